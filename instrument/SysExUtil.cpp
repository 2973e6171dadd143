/*
 * Checks and rewrites performance bulk dumps held in one byte buffer, changing everything in
 * place. SysExParser cuts the buffer into F0-to-F7 spans as SysExMessage objects; their accessors
 * read the bulk dump fields and answer sentinels or -1 when the message is too short.
 * checkPerformanceDump validates a whole dump: a header, blocks and a footer, back to back.
 * changeBulkAddress writes the header's and footer's middle and low address bytes, with their
 * checksums, only after that check passes. convertBulk then renumbers arpeggio numbers through a
 * table that is built at compile time from contiguous ranges.
 */
#include "instrument/SysExUtil.h"

#include "instrument/ModelSysExProtocol.h"
#include "link/DeviceIdentity.h"

#include <cstring>
#include <vector>

namespace SysExUtil_PLOME_M {

using PLOME_M::ArpeggioConversionModelId;
using PLOME_M::GroupId1;
using PLOME_M::GroupId2;
using PLOME_M::ManufacturerId;

// ---------------------------------------------------------------------------
// Arpeggio renumbering table, generated from its ranges: entry i = i + offset.
// ---------------------------------------------------------------------------

namespace {

// One run of the renumbering: every number from `from` to `to`, both included, moves up by
// `offset`.
struct ArpeggioRange
{
    unsigned short from;
    unsigned short to;
    unsigned short offset;
};

constexpr ArpeggioRange arpeggioRanges[] = {
    {0, 6291, 0},       {6292, 6797, 48},   {6798, 6979, 54},   {6980, 7348, 128},
    {7349, 7886, 145},  {7887, 8104, 149},  {8105, 8316, 205},  {8317, 8557, 229},
    {8558, 8644, 231},  {8645, 8886, 236},  {8887, 9451, 238},  {9452, 10000, 239},
};

// Evaluated by the static_assert below. The first range must start at 0, each later range right
// after the previous one, and the last must end at the table's final index, so an edited range
// that leaves a gap or an overlap does not compile.
constexpr bool arpeggioRangesCoverTable()
{
    unsigned long next = 0;
    for (const ArpeggioRange& r : arpeggioRanges) {
        if (r.from != next || r.to < r.from)
            return false;
        next = static_cast<unsigned long>(r.to) + 1;
    }
    return next == ArpeggioNumberConvertTableSize;
}
static_assert(arpeggioRangesCoverTable(), "arpeggio ranges must cover the table without gaps");

constexpr std::array<unsigned short, ArpeggioNumberConvertTableSize> makeArpeggioTable()
{
    // Value-initialised, so an entry that no range covers would stay 0; the check above rules that
    // out.
    std::array<unsigned short, ArpeggioNumberConvertTableSize> table{};
    // The index is unsigned long, so `i <= r.to` ends even when `to` is the largest unsigned
    // short.
    for (const ArpeggioRange& r : arpeggioRanges)
        for (unsigned long i = r.from; i <= r.to; ++i)
            table[i] = static_cast<unsigned short>(i + r.offset);
    return table;
}

constexpr std::array<unsigned short, ArpeggioNumberConvertTableSize> generatedArpeggioTable = makeArpeggioTable();
// 6292 falls in the second range, so 6292 + 48 = 6340; likewise 10000 + 239 = 10239.
static_assert(generatedArpeggioTable[6291] == 6291 && generatedArpeggioTable[6292] == 6340
                  && generatedArpeggioTable[10000] == 10239,
              "arpeggio table spot values");
// writeWord stores two 7-bit bytes, so each entry must stay below 16384.
static_assert(generatedArpeggioTable[10000] < 0x4000, "entries are 14-bit words");

// Message offsets of the arpeggio numbers in a converted dump.
constexpr unsigned long arpeggioWordPositions[] = {80, 83, 86, 89, 92, 95, 98, 101};

// With the 9 framing bytes such a message is 105 bytes long, and the last word position, 101,
// leaves room for its two bytes, the checksum and F7.
constexpr unsigned short ArpeggioDumpByteCount = 96;
// getBulkDumpAddress puts byte 8 lowest, so this mask and value select high byte 0x31, a middle
// byte from 0x60 to 0x6F and low byte 0; the middle byte's low nibble is ignored.
constexpr unsigned int ArpeggioDumpAddressMask = 0xFFF0FF;
constexpr unsigned int ArpeggioDumpAddress = 0x6031;
// Dumps with a protocol version word above this are left unconverted.
constexpr int ConversionProtocolVersionLimit = 0x0102FFFF;

// A header or footer: 9 framing bytes plus a byte count of 4.
constexpr unsigned long HeaderFooterSize = 13;

} // namespace

const std::array<unsigned short, ArpeggioNumberConvertTableSize> arpeggioNumberConvertTableV120toV130 =
    generatedArpeggioTable;
const unsigned long arpeggioNumberConvertTableV120toV130_size = ArpeggioNumberConvertTableSize;

// Kind byte 0x00: a bulk dump for device 0.
const unsigned char messageHead[5] = {0xF0, ManufacturerId, 0x00, GroupId1, GroupId2};

// ---------------------------------------------------------------------------
// SysExMessage
// ---------------------------------------------------------------------------

unsigned short SysExMessage::getBulkDumpByteCount() const
{
    // 0xFFFF matches no real count, since a count read from two 7-bit bytes is at most 16383.
    if (!data || size < 7)
        return 0xFFFF;
    return static_cast<unsigned short>(data[5] * 128 + data[6]);
}

unsigned char SysExMessage::getBulkDumpModelId() const
{
    if (!data || size < 8)
        return 0xFF;
    return data[7];
}

unsigned int SysExMessage::getBulkDumpAddress() const
{
    // Byte 8, the high address, lands in the lowest bits and byte 10 in the highest.
    if (!data || size < 11)
        return 0xFFFFFF;
    return static_cast<unsigned int>(data[8]) | static_cast<unsigned int>(data[9]) << 8
        | static_cast<unsigned int>(data[10]) << 16;
}

int SysExMessage::compareHeadData(const unsigned char* head, unsigned long length) const
{
    if (!data || !head || size < length)
        return -1;
    return std::memcmp(data, head, length) == 0 ? 0 : -1;
}

int SysExMessage::readWord(unsigned long position, unsigned short& word) const
{
    // The test position > size - 2 comes after size >= 2, so the subtraction cannot wrap; for size
    // 10, positions 0 to 8 are accepted.
    if (!data || size < 2 || position > size - 2)
        return -1;
    word = static_cast<unsigned short>(data[position] * 128 + data[position + 1]);
    return 0;
}

int SysExMessage::writeWord(unsigned long position, unsigned short word)
{
    if (!data || size < 2 || position > size - 2)
        return -1;
    // For example, 6340 = 49 * 128 + 68 is written as 0x31, 0x44; bits above the 14th are dropped.
    data[position] = static_cast<unsigned char>((word >> 7) & 0x7F);
    data[position + 1] = static_cast<unsigned char>(word & 0x7F);
    return 0;
}

int SysExMessage::refreshBulkDumpCheckSum()
{
    if (!data || size < 7)
        return -1;
    const unsigned long count = getBulkDumpByteCount();
    // Only a message whose length matches its byte count is touched, so the checksum index 7 +
    // count lies inside it.
    if (size != count + 9)
        return -1;
    // With no counted bytes the checksum sits at byte 7, and the empty sum gives 0.
    if (count == 0) {
        data[7] = 0;
        return 0;
    }
    unsigned sum = 0;
    // Sums byte 7 through the byte before the checksum, as bulkDumpCheckSum does; the result goes
    // one byte before F7.
    for (unsigned long i = 7; i <= 6 + count; ++i)
        sum += data[i];
    data[7 + count] = static_cast<unsigned char>((0u - sum) & 0x7F);
    return 0;
}

// ---------------------------------------------------------------------------
// SysExParser
// ---------------------------------------------------------------------------

int SysExParser::parse(SysExMessage& message)
{
    if (!data)
        return -1;
    // position and start persist, so each call resumes where the last one stopped, and a span may
    // have begun in an earlier call.
    while (position < size) {
        unsigned char* byte = data + position;
        ++position;
        // A later F0 restarts the span and drops an unterminated one; an F7 with no open span is
        // skipped.
        if (*byte == 0xF0) {
            start = byte;
        } else if (*byte == 0xF7 && start) {
            message = SysExMessage(start, static_cast<unsigned long>(byte - start) + 1);
            start = nullptr;
            return 0;
        }
    }
    // Also -1 when the buffer ends inside an open span.
    return -1;
}

// ---------------------------------------------------------------------------
// Header and footer
// ---------------------------------------------------------------------------

unsigned char calcCheckSum(const unsigned char* message)
{
    // For a 13-byte header or footer, this sums the model id and the high, middle and low address
    // bytes; the result belongs at byte 11.
    const unsigned sum = message[7] + message[8] + message[9] + message[10];
    return static_cast<unsigned char>((0u - sum) & 0x7F);
}

void setMessageAddress(unsigned char* message, unsigned char middle, unsigned char low)
{
    message[9] = middle;
    message[10] = low;
    // Written after the address bytes because it sums them.
    message[11] = calcCheckSum(message);
}

unsigned char* calcFooterMessagePointer(unsigned char* data, unsigned long size)
{
    // Points at the last 13 bytes; null when the buffer is shorter than 13 bytes.
    if (!data || size <= 12)
        return nullptr;
    return data + size - HeaderFooterSize;
}

int checkHeaderFooterMessage(const unsigned char* message, unsigned long size, unsigned char modelId,
                             unsigned char high)
{
    if (!message || size < HeaderFooterSize)
        return 1;
    // Kind 0x00, device 0 and byte count 0, 4. The checksum at byte 11 is only tested here as a
    // 7-bit byte; its value is checked by checkBulkDumpFormat inside checkPerformanceDump.
    const unsigned char form[8] = {0xF0, ManufacturerId, 0x00, GroupId1, GroupId2, 0x00, 0x04, modelId};
    if (std::memcmp(message, form, sizeof form) != 0)
        return 1;
    if (message[8] != high || message[9] >= 0x80 || message[10] >= 0x80 || message[11] >= 0x80
        || message[12] != 0xF7)
        return 1;
    return 0;
}

int checkHeaderMessage(const unsigned char* message, unsigned long size, unsigned char modelId)
{
    return checkHeaderFooterMessage(message, size, modelId, 0x0E);
}

int checkFooterMessage(const unsigned char* message, unsigned long size, unsigned char modelId)
{
    return checkHeaderFooterMessage(message, size, modelId, 0x0F);
}

// ---------------------------------------------------------------------------
// Whole dump
// ---------------------------------------------------------------------------

int checkPerformanceDump(const unsigned char* data, unsigned long size, unsigned char modelId)
{
    // Needs room for at least a header and a footer.
    if (!data || size < 2 * HeaderFooterSize)
        return 1;
    unsigned long position = 0;
    unsigned long messages = 0;
    while (position < size) {
        // Each message starts right where the previous one ended and holds no byte
        // of 0x80 or more between its F0 and its F7.
        if (data[position] != 0xF0)
            return 1;
        unsigned long end = position + 1;
        // The scan stops at the first byte of 0x80 or more, which must be this message's F7.
        while (end < size && data[end] < 0x80)
            ++end;
        if (end >= size || data[end] != 0xF7)
            return 1;
        const unsigned char* message = data + position;
        const unsigned long length = end - position + 1;
        const bool first = position == 0;
        const bool last = end + 1 == size;

        if (!PLOME_M::isInstrumentMessage(message, length)
            || (message[2] & PLOME_M::MessageKindMask) != PLOME_M::BulkDumpKind)
            return 1;
        if (PLOME_M::checkBulkDumpFormat(message, length, modelId) != PLOME_M::BulkDumpValid)
            return 1;
        // The first message must be the header and the last the footer. A single message takes the
        // header branch and then fails the count below.
        if (first) {
            if (checkHeaderMessage(message, length, modelId) != 0)
                return 1;
        } else if (last) {
            if (checkFooterMessage(message, length, modelId) != 0)
                return 1;
        } else {
            // The blocks between them must address high bytes 0x30 to 0x5F.
            const unsigned char high = message[PLOME_M::BulkDumpAddressOffset];
            if (high < PLOME_M::PerformanceBlockFirstHighAddress || high > PLOME_M::PerformanceBlockLastHighAddress)
                return 1;
        }
        ++messages;
        position = end + 1;
    }
    return messages >= 2 ? 0 : 1;
}

int changeBulkAddress(unsigned char* data, unsigned long size, unsigned char modelId, unsigned char middle,
                      unsigned char low)
{
    if (!data || size < HeaderFooterSize)
        return 1;
    // Both bytes must be 7-bit data bytes to travel inside the messages.
    if (middle >= 0x80 || low >= 0x80)
        return 1;
    unsigned char* footer = calcFooterMessagePointer(data, size);
    // Checks both ends, then the whole dump, all before any write, so a refused dump is left
    // unchanged.
    if (checkHeaderMessage(data, HeaderFooterSize, modelId) != 0
        || checkFooterMessage(footer, HeaderFooterSize, modelId) != 0)
        return 1;
    if (checkPerformanceDump(data, size, modelId) != 0)
        return 1;
    setMessageAddress(data, middle, low);
    // The footer gets the same middle and low bytes as the header, each with its own checksum.
    setMessageAddress(footer, middle, low);
    return 0;
}

bool checkBulkDumpMessage(const SysExMessage& message)
{
    // All five conditions must hold: the instrument head with the bulk dump kind and device 0,
    // byte count 96, length 105, the conversion model id and the masked address.
    return message.compareHeadData(messageHead, sizeof messageHead) == 0
        && message.getBulkDumpByteCount() == ArpeggioDumpByteCount
        && message.getDataSize() == ArpeggioDumpByteCount + 9ul
        && message.getBulkDumpModelId() == ArpeggioConversionModelId
        && (message.getBulkDumpAddress() & ArpeggioDumpAddressMask) == ArpeggioDumpAddress;
}

void convertBulkArpeggioNumber(unsigned char* data, unsigned long size, unsigned char modelId, int protocolVersion)
{
    // Only dumps of the conversion model with a protocol version word up to
    // ConversionProtocolVersionLimit are renumbered; others are left as they are.
    if (modelId != ArpeggioConversionModelId || protocolVersion > ConversionProtocolVersionLimit)
        return;

    std::vector<SysExMessage> messages;
    SysExParser parser(data, size);
    SysExMessage message;
    // All matching messages are collected in one scan before any word is rewritten.
    while (parser.parse(message) == 0) {
        if (checkBulkDumpMessage(message))
            messages.push_back(message);
    }

    for (SysExMessage& m : messages) {
        for (unsigned long position : arpeggioWordPositions) {
            unsigned short word = 0;
            // A message too short for a position ends its own word list; the next message is still
            // converted.
            if (m.readWord(position, word) != 0)
                break;
            // Words at or beyond the table size, up to 16383, are kept as they are.
            if (word < arpeggioNumberConvertTableV120toV130_size) {
                m.writeWord(position, arpeggioNumberConvertTableV120toV130[word]);
                // Refreshed after each written word, so the checksum matches the message wherever
                // the loop stops.
                m.refreshBulkDumpCheckSum();
            }
        }
    }
}

int convertBulk(unsigned char* data, unsigned long size, unsigned char modelId, int protocolVersion,
                unsigned char middle, unsigned char low)
{
    // Returns the address change's result; the renumbering runs only when that change succeeded,
    // and it has no result of its own.
    const int result = changeBulkAddress(data, size, modelId, middle, low);
    if (result == 0)
        convertBulkArpeggioNumber(data, size, modelId, protocolVersion);
    return result;
}

} // namespace SysExUtil_PLOME_M
