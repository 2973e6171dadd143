// Checks and rewrites a stored performance dump (header, blocks, footer) before it
// is sent back to the instrument. Everything works in place on the caller's buffer.
#pragma once

#include <array>
#include <cstddef>

namespace SysExUtil_PLOME_M {

// Non-owning view on one message, from F0 to F7.
class SysExMessage
{
public:
    SysExMessage() = default;
    SysExMessage(unsigned char* data, unsigned long size) : data(data), size(size) {}

    unsigned short getBulkDumpByteCount() const;   // byte 5 * 128 + byte 6; 0xFFFF when too short
    unsigned char getBulkDumpModelId() const;      // byte 7; 0xFF when too short
    unsigned int getBulkDumpAddress() const;       // byte 8 | byte 9 << 8 | byte 10 << 16; 0xFFFFFF when too short
    unsigned long getDataSize() const { return size; }
    const unsigned char* getData() const { return data; }

    int compareHeadData(const unsigned char* head, unsigned long length) const;
    int readWord(unsigned long position, unsigned short& word) const;
    int writeWord(unsigned long position, unsigned short word);
    int refreshBulkDumpCheckSum();

private:
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

// Splits a buffer into messages F0 ... F7; bytes outside a message are passed over,
// and a second F0 before an F7 restarts the message.
class SysExParser
{
public:
    SysExParser(unsigned char* data, unsigned long size) : data(data), size(size) {}

    // 0 and the next message, or -1 at the end of the buffer.
    int parse(SysExMessage& message);

private:
    unsigned char* data = nullptr;
    unsigned long size = 0;
    unsigned char* start = nullptr;
    unsigned long position = 0;
};

constexpr unsigned long ArpeggioNumberConvertTableSize = 10001;
extern const std::array<unsigned short, ArpeggioNumberConvertTableSize> arpeggioNumberConvertTableV120toV130;
extern const unsigned long arpeggioNumberConvertTableV120toV130_size;

// F0, ManufacturerId, 00, GroupId1, GroupId2.
extern const unsigned char messageHead[5];

// Checksum of a 13-byte header or footer: (-(byte 7 + byte 8 + byte 9 + byte 10)) & 0x7F.
unsigned char calcCheckSum(const unsigned char* message);
// Bytes 9 and 10 of a 13-byte header or footer, and its checksum.
void setMessageAddress(unsigned char* message, unsigned char middle, unsigned char low);
// The last 13 bytes, or null when size is 12 or less.
unsigned char* calcFooterMessagePointer(unsigned char* data, unsigned long size);

// 0 when the message is a 13-byte header/footer form of the given model with address high byte `high`.
int checkHeaderFooterMessage(const unsigned char* message, unsigned long size, unsigned char modelId,
                             unsigned char high);
int checkHeaderMessage(const unsigned char* message, unsigned long size, unsigned char modelId);
int checkFooterMessage(const unsigned char* message, unsigned long size, unsigned char modelId);

// 0 when the buffer holds exactly a performance dump of the given model, as the reply
// classifier accepts one: contiguous messages, nothing before, between or after them;
// each a well-formed bulk dump (identity, data bytes below 0x80, checksum, model id,
// byte count, F7); the first a header, the last a footer (13-byte form, byte 2 = 00),
// and every other one a performance block (address high byte 0x30-0x5F). 1 otherwise.
int checkPerformanceDump(const unsigned char* data, unsigned long size, unsigned char modelId);

// A 105-byte arpeggio dump of the conversion model at 31 6x 00.
bool checkBulkDumpMessage(const SysExMessage& message);

// Moves a performance dump to address middle/low: 0 when done, 1 (nothing changed) when
// the buffer is not a performance dump of the model (checkPerformanceDump) or middle or
// low is 0x80 or more.
int changeBulkAddress(unsigned char* data, unsigned long size, unsigned char modelId, unsigned char middle,
                      unsigned char low);
// Renumbers arpeggio references of a conversion-model dump made with protocol 1.2 or older.
void convertBulkArpeggioNumber(unsigned char* data, unsigned long size, unsigned char modelId, int protocolVersion);
// changeBulkAddress, then, when it succeeded, convertBulkArpeggioNumber. 0 success, 1 refused.
int convertBulk(unsigned char* data, unsigned long size, unsigned char modelId, int protocolVersion,
                unsigned char middle, unsigned char low);

} // namespace SysExUtil_PLOME_M
