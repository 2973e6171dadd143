// System-exclusive messages exchanged with the instrument: request templates,
// addresses, bulk dump layout, checksum, 7-in-8 decoding and the version value.
#pragma once

#include "link/DeviceIdentity.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace PLOME_M {

constexpr unsigned char SysExStartByte = 0xF0;
constexpr unsigned char SysExEndByte = 0xF7;

// Byte 2: high nibble = kind, low nibble = device number.
constexpr unsigned char MessageKindMask = 0xF0;
constexpr unsigned char BulkDumpKind = 0x00;
constexpr unsigned char ParameterChangeKind = 0x10;
constexpr unsigned char DumpRequestKind = 0x20;
constexpr unsigned char ParameterRequestKind = 0x30;

// Requests: F0, ManufacturerId, kind, GroupId1, GroupId2, ModelId, address high, middle, low, F7.
constexpr int RequestMessageSize = 10;
constexpr int RequestAddressLowOffset = 8;

inline constexpr unsigned char StatusRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x30, GroupId1, GroupId2, ModelId, 0x0A, 0x00, 0x00, 0xF7};
inline constexpr unsigned char VersionCheckRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x20, GroupId1, GroupId2, ModelId, 0x0B, 0x00, 0x00, 0xF7};
inline constexpr unsigned char PerformanceEditBufferRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x20, GroupId1, GroupId2, ModelId, 0x0E, 0x25, 0x00, 0xF7};
inline constexpr unsigned char SongListRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x20, GroupId1, GroupId2, ModelId, 0x0D, 0x00, 0x00, 0xF7};
inline constexpr unsigned char PatternListRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x20, GroupId1, GroupId2, ModelId, 0x0D, 0x40, 0x00, 0xF7};
inline constexpr unsigned char SongDataRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x20, GroupId1, GroupId2, ModelId, 0x0C, 0x00, 0x00, 0xF7};
inline constexpr unsigned char PatternDataRequestMessage[RequestMessageSize] = {
    0xF0, ManufacturerId, 0x20, GroupId1, GroupId2, ModelId, 0x0C, 0x40, 0x00, 0xF7};

// Copies a data request template (SongDataRequestMessage or PatternDataRequestMessage)
// into out and writes the low 8 bits of number into its address low byte.
// Returns false, writing nothing, when that byte is 0x80 or more: it could not
// travel inside a system-exclusive message.
bool makeContentDataRequestMessage(const unsigned char* requestTemplate, unsigned short number,
                                   unsigned char* out);

// Addresses (high, middle, low).
inline constexpr unsigned char StatusMessageAddress[3] = {0x0A, 0x00, 0x00};
inline constexpr unsigned char VersionCheckMessageAddress[3] = {0x0B, 0x00, 0x00};
inline constexpr unsigned char AcknowledgeMessageAddress[3] = {0x0B, 0x10, 0x00};
inline constexpr unsigned char SongListMessageAddress[3] = {0x0D, 0x00, 0x00};
inline constexpr unsigned char PatternListMessageAddress[3] = {0x0D, 0x40, 0x00};
inline constexpr unsigned char SongDataMessageAddress[3] = {0x0C, 0x00, 0x00};     // low = song number
inline constexpr unsigned char PatternDataMessageAddress[3] = {0x0C, 0x40, 0x00};  // low = pattern number
inline constexpr unsigned char PerformanceEditBufferHeaderAddress[3] = {0x0E, 0x25, 0x00};
inline constexpr unsigned char PerformanceEditBufferFooterAddress[3] = {0x0F, 0x25, 0x00};
inline constexpr unsigned char PerformanceNameAddress[3] = {0x30, 0x40, 0x00};
constexpr unsigned char PerformanceBlockFirstHighAddress = 0x30;
constexpr unsigned char PerformanceBlockLastHighAddress = 0x5F;

// Data of the acknowledge (message offsets 11-14).
inline constexpr unsigned char AcknowledgeMessageData[4] = {0x00, 0x0F, 0x25, 0x00};

// Parameter change: address at offsets 6-8, data from offset 9.
constexpr int ParameterChangeAddressOffset = 6;
constexpr int ParameterChangeDataOffset = 9;
constexpr int ParameterChangeMinimumSize = 10;

// Bulk dump layout.
constexpr int BulkDumpCountHighOffset = 5;
constexpr int BulkDumpCountLowOffset = 6;
constexpr int BulkDumpModelIdOffset = 7;
constexpr int BulkDumpAddressOffset = 8;
constexpr int BulkDumpDataOffset = 11;
constexpr int BulkDumpOverhead = 9;            // message size = byte count + 9
constexpr int BulkDumpMinimumSize = 13;        // header or footer: byte count 4, no data
constexpr int VersionReplyMinimumSize = 21;    // 8 version bytes at 11-18
constexpr int AcknowledgeMinimumSize = 17;     // 4 data bytes at 11-14
constexpr int BlockMinimumSize = 17;           // block count and index at 11-14
constexpr int PerformanceNameLength = 20;
constexpr int NameBlockMinimumSize = 33;       // name at 11-30

// List and content blocks: data = block count (2), block index (2), 7-in-8 payload.
constexpr int BlockCountOffset = 11;
constexpr int BlockIndexOffset = 13;
constexpr int BlockPayloadOffset = 15;

// True when the message is at least 5 bytes long and starts with
// F0, ManufacturerId, any kind byte, GroupId1, GroupId2.
bool isInstrumentMessage(const unsigned char* message, std::size_t length);

// (-(sum of bytes 7 to length - 3)) & 0x7F; 0 when length < 10.
unsigned char bulkDumpCheckSum(const unsigned char* message, std::size_t length);

// Framing of one bulk dump of this instrument family (the caller has checked the identity).
enum BulkDumpFormat : int {
    BulkDumpValid = 0,
    BulkDumpChecksumError = 1,
    BulkDumpFormatError = 2,
};

// In this order: shorter than 13 bytes -> format error; a byte of 0x80 or more
// in bytes 7 to length - 3 -> format error; wrong checksum -> checksum error;
// byte 7 not modelId, byte count + 9 not length, or last byte not F7 -> format error.
BulkDumpFormat checkBulkDumpFormat(const unsigned char* message, std::size_t length, unsigned char modelId);

// 14-bit value from two 7-bit bytes, high first.
inline unsigned short read14(const unsigned char* p)
{
    return static_cast<unsigned short>((p[0] & 0x7F) * 128 + (p[1] & 0x7F));
}

// 7-in-8 decoding: groups of a lead byte and up to 7 data bytes; data byte j
// takes bit 6 - j of the lead as its top bit. Appends the decoded bytes to out.
void decode7in8(const unsigned char* payload, std::size_t size, QByteArray& out);

// The version value: bytes 11-18 of the version reply, big-endian.
quint64 versionValueFromReply(const unsigned char* message, std::size_t length, bool* ok = nullptr);
// Firmware word: the top 32 bits of the value.
constexpr int firmwareVersionFromVersionValue(quint64 value)
{
    return static_cast<int>(static_cast<uint32_t>(value >> 32));
}
// Protocol version word: the low 32 bits shifted left by 8 (major, minor, patch, 0).
constexpr int protocolVersionFromVersionValue(quint64 value)
{
    return static_cast<int>(static_cast<uint32_t>(value << 8));
}

} // namespace PLOME_M
