/*
 * Builds, recognises and checks the instrument's system-exclusive messages as laid out in its
 * header: filling a request, the identity test, the 7-bit checksum, bulk dump framing, 7-in-8
 * decoding and reading the version value. Every function takes a raw pointer and a length, and
 * refuses a null pointer or a message that is too short before it reads any byte.
 */
#include "instrument/ModelSysExProtocol.h"

#include "instrument/ModelDefines.h"

#include <algorithm>
#include <cstring>

namespace PLOME_M {

bool makeContentDataRequestMessage(const unsigned char* requestTemplate, unsigned short number,
                                   unsigned char* out)
{
    if (!requestTemplate || !out)
        return false;
    // Only the low 8 bits are used, so 0x0105 gives the same address low byte, 0x05, as 0x0005.
    const unsigned char low = static_cast<unsigned char>(number & 0xFF);
    if (low & 0x80)
        return false;
    // out must have room for RequestMessageSize (10) bytes.
    std::memcpy(out, requestTemplate, RequestMessageSize);
    out[RequestAddressLowOffset] = low;
    return true;
}

bool isInstrumentMessage(const unsigned char* message, std::size_t length)
{
    // Byte 2, which holds the kind and device number, is not compared.
    return message && length >= 5 && message[0] == SysExStartByte && message[1] == ManufacturerId
        && message[3] == GroupId1 && message[4] == GroupId2;
}

unsigned char bulkDumpCheckSum(const unsigned char* message, std::size_t length)
{
    if (!message || length < 10)
        return 0;
    unsigned sum = 0;
    for (std::size_t i = BulkDumpModelIdOffset; i <= length - 3; ++i)
        sum += message[i];
    // The result added to the sum gives a multiple of 128: a sum of 0x85 yields 0x7B, and 0x85 +
    // 0x7B = 0x100.
    return static_cast<unsigned char>((0u - sum) & 0x7F);
}

BulkDumpFormat checkBulkDumpFormat(const unsigned char* message, std::size_t length, unsigned char modelId)
{
    if (!message || length < static_cast<std::size_t>(BulkDumpMinimumSize))
        return BulkDumpFormatError;
    // The sum wraps at 256, but the low 7 bits are the same as those of a wider sum, and they are
    // the only bits compared.
    unsigned char sum = 0;
    for (std::size_t i = BulkDumpModelIdOffset; i <= length - 3; ++i) {
        if (message[i] & 0x80)
            return BulkDumpFormatError;
        sum = static_cast<unsigned char>(sum + message[i]);
    }
    const unsigned char expected = static_cast<unsigned char>((0u - sum) & 0x7F);
    if (message[length - 2] != expected)
        return BulkDumpChecksumError;
    if (message[BulkDumpModelIdOffset] != modelId)
        return BulkDumpFormatError;
    const std::size_t count = static_cast<std::size_t>(message[BulkDumpCountHighOffset]) * 128
        + message[BulkDumpCountLowOffset];
    // A header or footer has a count of 4 and is 13 bytes long.
    if (count + BulkDumpOverhead != length)
        return BulkDumpFormatError;
    if (message[length - 1] != SysExEndByte)
        return BulkDumpFormatError;
    return BulkDumpValid;
}

void decode7in8(const unsigned char* payload, std::size_t size, QByteArray& out)
{
    if (!payload)
        return;
    std::size_t pos = 0;
    while (pos < size) {
        const unsigned char lead = payload[pos++];
        // The last group may be short: a 10-byte payload is a lead with 7 data bytes, then a lead
        // with 1, giving 8 decoded bytes. A trailing lone lead gives nothing.
        const std::size_t n = std::min<std::size_t>(7, size - pos);
        for (std::size_t j = 0; j < n; ++j) {
            // Shifting by j + 1 moves lead bit 6 - j into bit 7; for example, j = 0 takes bit 6.
            const unsigned char top = static_cast<unsigned char>((lead << (j + 1)) & 0x80);
            out.append(static_cast<char>(top | payload[pos + j]));
        }
        pos += n;
    }
}

quint64 versionValueFromReply(const unsigned char* message, std::size_t length, bool* ok)
{
    if (!message || length < static_cast<std::size_t>(VersionReplyMinimumSize)) {
        if (ok)
            *ok = false;
        return 0;
    }
    quint64 value = 0;
    // Bytes are read from BulkDumpDataOffset on, and the first one ends up most significant.
    for (int i = 0; i <= VersionByteCount; ++i)
        value = (value << 8) | message[BulkDumpDataOffset + i];
    if (ok)
        *ok = true;
    return value;
}

} // namespace PLOME_M
