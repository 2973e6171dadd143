// Bulk dump utilities: message view, splitter, header and footer checks, address
// rewrite, the check of a stored dump before sending, and the arpeggio renumbering.
#include "ProtocolTestSupport.h"

#include "instrument/ModelDefines.h"
#include "instrument/ModelMidiDataAnalyzer.h"
#include "instrument/ModelSysExProtocol.h"
#include "instrument/SysExUtil.h"

#include <gtest/gtest.h>

#include <random>

using namespace PLOME_M;
using namespace ProtocolTest;
using namespace SysExUtil_PLOME_M;

namespace {

// This is a 17-byte dump at 31 02 03. The layout is: byte count at offsets 5 and 6, model id at 7,
// address at 8 to 10, four data bytes at 11 to 14, checksum at 15 and F7 at 16. The byte count is
// 3 + 4 + 1 = 8.
const Bytes kBlock = bulkDump(0x31, 0x02, 0x03, {0x11, 0x22, 0x33, 0x44});

// The message is taken by value, so shared inputs such as kBlock and header() stay unchanged.
Bytes withByte(Bytes m, std::size_t index, unsigned char value)
{
    m[index] = value;
    return m;
}

Bytes truncated(Bytes m, std::size_t size)
{
    m.resize(size);
    return m;
}

Bytes resealed(Bytes m)
{
    // The checksum is recomputed over bytes 7 up to the checksum. A deliberately corrupted byte
    // count or data byte then still has a matching checksum, so only the intended fault is left.
    m[m.size() - 2] = checksumOf(m, 7, m.size() - 2);
    return m;
}

int convert(Bytes& dump, unsigned char modelId = ModelId, int protocol = makeVersionWord(1, 1, 0))
{
    // Every stored dump is rewritten to address 25 00. Unless told otherwise, the protocol is
    // 1.1.0.
    return convertBulk(dump.data(), dump.size(), modelId, protocol, 0x25, 0x00);
}

// Splits a buffer into messages with the library's splitter.
std::vector<Bytes> split(Bytes& buffer)
{
    std::vector<Bytes> out;
    SysExParser parser(buffer.data(), buffer.size());
    SysExMessage m;
    // parse returns 0 for each message it finds. The bytes are copied out because the view points
    // into buffer, as the write tests below show.
    while (parser.parse(m) == 0)
        out.emplace_back(m.getData(), m.getData() + m.getDataSize());
    return out;
}

// An arpeggio dump of the conversion model: 105 bytes at 31 6x 00 with eight 14-bit
// words at message offsets 80, 83, ..., 101.
Bytes arpeggioBlock(const std::vector<unsigned short>& words, unsigned char middle = 0x60, unsigned char low = 0x00,
                    unsigned char model = ArpeggioConversionModelId)
{
    // 92 data bytes plus 13 framing bytes make the 105-byte message. The framing is F0,
    // manufacturer, kind, two group ids, two count bytes, model id, three address bytes, checksum
    // and F7.
    Bytes data(92, 0x01);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Data starts at message offset 11, so message offset 80 + 3i is data index 69 + 3i.
        const std::size_t p = 80 + 3 * i - 11;
        // The high 7 bits come first. 6292 = 49 * 128 + 20 is stored as 0x31, 0x14.
        data[p] = static_cast<unsigned char>(words[i] >> 7);
        data[p + 1] = static_cast<unsigned char>(words[i] & 0x7F);
    }
    Bytes m = bulkDump(0x31, middle, low, data, 0, model);
    EXPECT_EQ(m.size(), 105u);
    return m;
}

std::vector<unsigned short> wordsOf(const Bytes& m)
{
    std::vector<unsigned short> words;
    for (std::size_t p = 80; p <= 101; p += 3)
        words.push_back(static_cast<unsigned short>(m[p] * 128 + m[p + 1]));
    return words;
}

} // namespace

TEST(ProtocolSysExUtil, MessageViewAccessors)
{
    Bytes m = kBlock;
    SysExMessage v(m.data(), m.size());
    // The byte count covers the three address bytes, four data bytes and the checksum. The address
    // puts its high byte, 0x31, in the lowest 8 bits.
    EXPECT_EQ(v.getBulkDumpByteCount(), 8);
    EXPECT_EQ(v.getBulkDumpModelId(), ModelId);
    EXPECT_EQ(v.getBulkDumpAddress(), 0x030231u) << "address high byte in the lowest 8 bits";
    EXPECT_EQ(v.getDataSize(), m.size());
    // compareHeadData returns 0 when the given bytes match the start of the message. It returns -1
    // when they differ or are longer than the message.
    EXPECT_EQ(v.compareHeadData(messageHead, 5), 0);
    EXPECT_EQ(v.compareHeadData(m.data(), m.size()), 0);
    EXPECT_EQ(v.compareHeadData(m.data(), m.size() + 1), -1);
    const unsigned char otherHead[5] = {0xF0, ManufacturerId, 0x01, GroupId1, GroupId2};
    EXPECT_EQ(v.compareHeadData(otherHead, 5), -1);

    // Sentinels on views too short for a field, and on the empty view.
    for (unsigned long size = 0; size <= 11; ++size) {
        SysExMessage s(m.data(), size);
        EXPECT_EQ(s.getBulkDumpByteCount(), size < 7 ? 0xFFFF : 8) << size;
        EXPECT_EQ(s.getBulkDumpModelId(), size < 8 ? 0xFF : ModelId) << size;
        EXPECT_EQ(s.getBulkDumpAddress(), size < 11 ? 0xFFFFFFu : 0x030231u) << size;
    }
    // On a default-constructed view every operation fails with -1, and readWord leaves its output,
    // 77, unchanged.
    SysExMessage empty;
    unsigned short word = 77;
    EXPECT_EQ(empty.getBulkDumpByteCount(), 0xFFFF);
    EXPECT_EQ(empty.compareHeadData(messageHead, 0), -1);
    EXPECT_EQ(empty.readWord(0, word), -1);
    EXPECT_EQ(empty.writeWord(0, 1), -1);
    EXPECT_EQ(empty.refreshBulkDumpCheckSum(), -1);
    EXPECT_EQ(word, 77);
}

TEST(ProtocolSysExUtil, WordsAtTheMessageEnd)
{
    Bytes m = kBlock;  // 17 bytes
    SysExMessage v(m.data(), m.size());
    unsigned short word = 0;
    // A word needs position + 1 to be inside the 17 bytes, so 15 works and 16 does not. ~0ul
    // checks that position + 1 does not wrap around to a valid index.
    EXPECT_EQ(v.readWord(11, word), 0);
    EXPECT_EQ(word, 0x11 * 128 + 0x22);
    EXPECT_EQ(v.readWord(15, word), 0) << "position + 1 is the last byte";
    EXPECT_EQ(v.readWord(16, word), -1);
    EXPECT_EQ(v.readWord(~0ul, word), -1);
    EXPECT_EQ(v.writeWord(16, 5), -1);
    EXPECT_EQ(v.writeWord(~0ul, 5), -1);
    // The failed writes left the buffer untouched.
    EXPECT_EQ(m, kBlock);
    // 6340 = 49 * 128 + 68, so it is written as 0x31, 0x44.
    EXPECT_EQ(v.writeWord(11, 6340), 0);
    EXPECT_EQ(m[11], 0x31);
    EXPECT_EQ(m[12], 0x44);
}

TEST(ProtocolSysExUtil, RefreshCheckSum)
{
    Bytes m = withByte(kBlock, 12, 0x7E);
    SysExMessage v(m.data(), m.size());
    // The checksum is rewritten in place, and the result matches the one resealed() computes.
    EXPECT_EQ(v.refreshBulkDumpCheckSum(), 0);
    EXPECT_EQ(m, resealed(withByte(kBlock, 12, 0x7E)));
    EXPECT_EQ(checkBulkDumpFormat(m.data(), m.size(), ModelId), BulkDumpValid);

    // A size that is not byte count + 9 changes nothing.
    Bytes bad = withByte(kBlock, 6, 9);
    const Bytes before = bad;
    SysExMessage b(bad.data(), bad.size());
    EXPECT_EQ(b.refreshBulkDumpCheckSum(), -1);
    EXPECT_EQ(bad, before);
    SysExMessage shortView(bad.data(), 6);
    EXPECT_EQ(shortView.refreshBulkDumpCheckSum(), -1);

    // Byte count 0: the checksum sits at offset 7 and is written as 0.
    Bytes zero = {0xF0, ManufacturerId, 0x00, GroupId1, GroupId2, 0x00, 0x00, 0x55, 0xF7};
    SysExMessage z(zero.data(), zero.size());
    EXPECT_EQ(z.refreshBulkDumpCheckSum(), 0);
    EXPECT_EQ(zero[7], 0x00);
}

TEST(ProtocolSysExUtil, SplitterTable)
{
    struct Row { const char* name; Bytes buffer; std::vector<Bytes> messages; };
    const Row rows[] = {
        {"stray F7, restarted F0", {0xF7, 0xF0, 0x01, 0xF0, 0x02, 0xF7}, {{0xF0, 0x02, 0xF7}}},
        {"two messages with junk", {0x01, 0xF0, 0x05, 0xF7, 0x7F, 0xF0, 0xF7, 0x02}, {{0xF0, 0x05, 0xF7}, {0xF0, 0xF7}}},
        {"unclosed", {0xF0, 0x01, 0x02}, {}},
        {"empty", {}, {}},
    };
    for (Row r : rows)
        EXPECT_EQ(split(r.buffer), r.messages) << r.name;

    Bytes buffer = {0xF0, 0x01, 0xF7};
    SysExParser parser(buffer.data(), buffer.size());
    SysExMessage m;
    EXPECT_EQ(parser.parse(m), 0);
    EXPECT_EQ(parser.parse(m), -1);
    // After the last message, parse keeps returning -1 instead of reading past the end.
    EXPECT_EQ(parser.parse(m), -1) << "stays at the end";
    SysExParser none(nullptr, 10);
    EXPECT_EQ(none.parse(m), -1);
}

TEST(ProtocolSysExUtil, HeaderAndFooterChecks)
{
    struct Row { const char* name; Bytes message; int header; int footer; };
    // Both checks return 0 on a match and 1 otherwise. The middle and low address may be any 7-bit
    // value, while a top bit in an address or checksum byte, a missing F7 or a length other than
    // 13 fails.
    const Row rows[] = {
        {"header", header(), 0, 1},
        {"footer", footer(), 1, 0},
        {"header at another address", header(0x30, 0x10), 0, 1},
        {"byte count 00 05", withByte(header(), 6, 0x05), 1, 1},
        {"byte 2 = 01", withByte(header(), 2, 0x01), 1, 1},
        {"another model", header(0x25, 0x00, ArpeggioConversionModelId), 1, 1},
        {"address middle 0x80", withByte(header(), 9, 0x80), 1, 1},
        {"checksum 0x80", withByte(footer(), 11, 0x80), 1, 1},
        {"no F7", withByte(footer(), 12, 0x00), 1, 1},
        {"12 bytes", truncated(header(), 12), 1, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(checkHeaderMessage(r.message.data(), r.message.size(), ModelId), r.header) << r.name;
        EXPECT_EQ(checkFooterMessage(r.message.data(), r.message.size(), ModelId), r.footer) << r.name;
    }
    EXPECT_EQ(checkHeaderMessage(nullptr, 13, ModelId), 1);
    // The checksum value itself is not looked at by these checks.
    EXPECT_EQ(checkHeaderMessage(withByte(header(), 11, 0x00).data(), 13, ModelId), 0);
    const Bytes arp = header(0x25, 0x00, ArpeggioConversionModelId);
    // The model id to compare against is a parameter, so the conversion model's header passes when
    // that id is given.
    EXPECT_EQ(checkHeaderMessage(arp.data(), arp.size(), ArpeggioConversionModelId), 0);

    Bytes h = header(0x30, 0x00);
    EXPECT_EQ(calcCheckSum(h.data()), h[11]);
    // setMessageAddress also rewrites the checksum, because the result equals header() byte for
    // byte, checksum included.
    setMessageAddress(h.data(), 0x25, 0x00);
    EXPECT_EQ(h, header());

    Bytes buffer(40, 0);
    // The footer is taken as the last 13 bytes: 40 - 13 = 27. An exactly 13-byte buffer points at
    // its start. A shorter buffer or a null pointer gives null.
    EXPECT_EQ(calcFooterMessagePointer(buffer.data(), 40), buffer.data() + 27);
    EXPECT_EQ(calcFooterMessagePointer(buffer.data(), 13), buffer.data());
    EXPECT_EQ(calcFooterMessagePointer(buffer.data(), 12), nullptr);
    EXPECT_EQ(calcFooterMessagePointer(nullptr, 40), nullptr);
}

TEST(ProtocolSysExUtil, AddressRewrite)
{
    // Only the header and footer are moved to 25 00. The data block keeps its own address and
    // checksum.
    Bytes dump = concat({header(0x30, 0x00), kBlock, footer(0x30, 0x00)});
    EXPECT_EQ(convert(dump), 0);
    EXPECT_EQ(dump, concat({header(), kBlock, footer()})) << "header and footer at 25 00, block untouched";

    Bytes same = concat({header(), footer()});
    // A dump that is already at the target address comes back unchanged.
    EXPECT_EQ(changeBulkAddress(same.data(), same.size(), ModelId, 0x25, 0x00), 0);
    EXPECT_EQ(same, concat({header(), footer()}));

    Bytes moved = concat({header(), kBlock, footer()});
    // Any pair of 7-bit bytes may be used as the new address, not only 25 00.
    EXPECT_EQ(changeBulkAddress(moved.data(), moved.size(), ModelId, 0x7F, 0x01), 0);
    EXPECT_EQ(moved, concat({header(0x7F, 0x01), kBlock, footer(0x7F, 0x01)}));
}

TEST(ProtocolSysExUtil, StoredDumpCheckRefusesWhatTheInstrumentWouldNotHaveSent)
{
    Bytes requestInside(SongListRequestMessage, SongListRequestMessage + RequestMessageSize);
    Bytes otherMaker = kBlock;
    // Flipping the low bit gives an id that differs from the real one in a single bit.
    otherMaker[1] = static_cast<unsigned char>(ManufacturerId ^ 1);
    Bytes foreignModel = bulkDump(0x31, 0, 0, {1, 2}, 0, ArpeggioConversionModelId);

    struct Row { const char* name; Bytes dump; };
    // Together with the next test, these rows show what a stored dump must be. It starts with
    // exactly one header and ends with exactly one footer, with nothing in between except bulk
    // dumps of this maker and model. Each of those needs a correct byte count and checksum, 7-bit
    // data and a high address from 0x30 to 0x5F.
    const Row rows[] = {
        {"no footer", concat({header(), kBlock})},
        {"no header", concat({kBlock, footer()})},
        {"footer first", concat({footer(), kBlock, header()})},
        {"header only", header()},
        {"header twice, no footer", concat({header(), header()})},
        {"a byte before the header", concat({{0x00}, header(), footer()})},
        {"a byte after the footer", concat({header(), footer(), {0x00}})},
        {"a byte between messages", concat({header(), {0x42}, kBlock, footer()})},
        {"a stray F7 between messages", concat({header(), {0xF7}, footer()})},
        {"a request inside", concat({header(), requestInside, footer()})},
        {"a status message inside", concat({header(), statusReply(0), footer()})},
        {"a parameter change to 0E", concat({header(), withByte(kBlock, 2, 0x10), footer()})},
        {"another maker's block", concat({header(), otherMaker, footer()})},
        {"another model's block", concat({header(), foreignModel, footer()})},
        {"block checksum wrong", concat({header(), withByte(kBlock, 15, kBlock[15] ^ 1), footer()})},
        {"block byte count wrong", concat({header(), resealed(withByte(kBlock, 6, 7)), footer()})},
        {"block truncated", concat({header(), Bytes(kBlock.begin(), kBlock.end() - 2), {0xF7}, footer()})},
        {"block with a data byte of 0x80", concat({header(), withByte(kBlock, 12, 0x80), footer()})},
        {"block shorter than 13 bytes", concat({header(), {0xF0, ManufacturerId, 0, GroupId1, GroupId2, 0, 1, ModelId,
                                                           static_cast<unsigned char>((0x80 - ModelId) & 0x7F), 0xF7},
                                                footer()})},
        {"second header inside", concat({header(), header(), footer()})},
        {"footer inside", concat({header(), footer(), kBlock, footer()})},
        {"version address inside", concat({header(), versionReply(0x00020000, 1, 1, 0), footer()})},
        {"acknowledge inside", concat({header(), acknowledge(), footer()})},
        {"list block inside", concat({header(), songListBlock(1, 0, "abc"), footer()})},
        {"block at 0x60", concat({header(), bulkDump(0x60, 0, 0, {1}), footer()})},
        {"block at 0x2F", concat({header(), bulkDump(0x2F, 0, 0, {1}), footer()})},
        {"header checksum wrong", concat({withByte(header(), 11, header()[11] ^ 1), footer()})},
        {"footer of device 1", concat({header(), withByte(footer(), 2, 0x01)})},
        {"header with data", concat({bulkDump(0x0E, 0x25, 0x00, {1}), footer()})},
        {"footer not closed", concat({header(), truncated(footer(), 12)})},
        {"nested F0", concat({header(), {0xF0}, kBlock, footer()})},
        {"empty", {}},
    };
    // Each dump is refused by both checks and left byte for byte as it was, so the check finishes
    // before any address is rewritten.
    for (const Row& r : rows) {
        Bytes dump = r.dump;
        EXPECT_EQ(checkPerformanceDump(dump.data(), dump.size(), ModelId), 1) << r.name;
        EXPECT_EQ(convert(dump), 1) << r.name;
        EXPECT_EQ(dump, r.dump) << r.name << ": a refused dump is left as it was";
    }
    Bytes good = concat({header(), kBlock, footer()});
    // An address byte with its top bit set is refused, and the buffer stays unchanged.
    EXPECT_EQ(changeBulkAddress(good.data(), good.size(), ModelId, 0x80, 0x00), 1) << "address bytes must be 7-bit";
    EXPECT_EQ(changeBulkAddress(good.data(), good.size(), ModelId, 0x25, 0xFF), 1);
    EXPECT_EQ(good, concat({header(), kBlock, footer()}));
    // A null buffer is refused whatever size is given.
    EXPECT_EQ(convertBulk(nullptr, 40, ModelId, 0, 0x25, 0), 1);
}

TEST(ProtocolSysExUtil, StoredDumpCheckAcceptsEveryReceivedDump)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        ModelMidiDataAnalyzer a;
        a.acceptingData = true;
        std::vector<Bytes> messages = {header()};
        // There are 0 to 11 blocks, each with up to 299 random 7-bit bytes, a high address from
        // 0x30 to 0x5F and random middle and low bytes. This covers the range the refusal table
        // leaves open.
        const int blocks = static_cast<int>(rng() % 12);
        for (int i = 0; i < blocks; ++i) {
            Bytes data(rng() % 300);
            for (auto& b : data)
                b = static_cast<unsigned char>(rng() & 0x7F);
            const auto ah = static_cast<unsigned char>(0x30 + rng() % 0x30);
            messages.push_back(bulkDump(ah, rng() & 0x7F, rng() & 0x7F, data, rng() & 0x0F));
        }
        // The optional name block goes directly after the header.
        if (rng() % 2)
            messages.insert(messages.begin() + 1, nameBlock("Name of performance1", {}, rng() & 0x0F));
        messages.push_back(footer());

        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Bytes& m = messages[i];
            const int r = a.analyze(m.data(), static_cast<int>(m.size()));
            // The analyzer must report the header first, the footer last and a block for
            // everything between.
            ASSERT_EQ(r, i == 0 ? AnalyzePerformanceHeader
                                : i + 1 == messages.size() ? AnalyzePerformanceFooter : AnalyzePerformanceBlock);
            // Replies of other kinds interleave with the dump without entering it.
            const Bytes s = statusReply(rng() & 1);
            a.analyze(s.data(), static_cast<int>(s.size()));
        }

        // performanceDump is a QString. Latin-1 maps each code point up to 0xFF to one byte, so
        // the original bytes come back.
        const QByteArray stored = a.performanceDump.toLatin1();
        Bytes dump(stored.begin(), stored.end());
        const Bytes before = dump;
        // Every dump the analyzer recorded must pass the pre-send check. It must also stay
        // unchanged, because header and footer are already at 25 00.
        ASSERT_EQ(convert(dump), 0) << "round " << round;
        EXPECT_EQ(dump, before) << "already at 25 00";
        EXPECT_EQ(split(dump), messages);
    }
}

TEST(ProtocolArpeggio, TableBoundaries)
{
    // The table has 10001 entries, one for each index from 0 to 10000.
    ASSERT_EQ(arpeggioNumberConvertTableV120toV130_size, 10001u);
    ASSERT_EQ(arpeggioNumberConvertTableV120toV130.size(), 10001u);
    struct Row { unsigned short index, entry; };
    // The rows pick the index pairs where the gap between index and entry changes. At index 6292
    // the entry jumps from equal to 6340, 48 higher.
    const Row rows[] = {
        {0, 0},         {6291, 6291},   {6292, 6340},   {6797, 6845},   {6798, 6852},   {6979, 7033},
        {6980, 7108},   {7348, 7476},   {7349, 7494},   {7886, 8031},   {7887, 8036},   {8104, 8253},
        {8105, 8310},   {8316, 8521},   {8317, 8546},   {8557, 8786},   {8558, 8789},   {8644, 8875},
        {8645, 8881},   {8886, 9122},   {8887, 9125},   {9451, 9689},   {9452, 9691},   {10000, 10239},
    };
    for (const Row& r : rows)
        EXPECT_EQ(arpeggioNumberConvertTableV120toV130[r.index], r.entry) << r.index;
    // The entries rise strictly, so no two indices map to the same number.
    for (std::size_t i = 1; i < arpeggioNumberConvertTableV120toV130.size(); ++i)
        ASSERT_GT(arpeggioNumberConvertTableV120toV130[i], arpeggioNumberConvertTableV120toV130[i - 1]) << i;
    // Every entry stays below 0x4000, so it fits back into a 14-bit word.
    EXPECT_LT(arpeggioNumberConvertTableV120toV130[10000], 0x4000);
}

TEST(ProtocolArpeggio, RenumberingOfAConversionDump)
{
    const std::vector<unsigned short> words = {6291, 6292, 10000, 10001, 0, 9451, 9452, 16383};
    // Words up to 10000 are replaced by their table entry. 10001 and 16383 lie beyond the table
    // and are kept.
    const std::vector<unsigned short> converted = {6291, 6340, 10239, 10001, 0, 9689, 9691, 16383};
    const Bytes block = arpeggioBlock(words, 0x6A);
    const Bytes h = header(0x25, 0x00, ArpeggioConversionModelId);
    const Bytes f = footer(0x30, 0x00, ArpeggioConversionModelId);

    // Protocols 1.2.x, 1.0.0 and 0 all lead to renumbering.
    for (int protocol : {makeVersionWord(1, 2, 0xFF), makeVersionWord(1, 0, 0), 0}) {
        Bytes dump = concat({h, block, f});
        ASSERT_EQ(convert(dump, ArpeggioConversionModelId, protocol), 0);
        const std::vector<Bytes> messages = split(dump);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(wordsOf(messages[1]), converted);
        // The second word, 6340, is stored as 0x31, 0x44.
        EXPECT_EQ(messages[1][80 + 3], 0x31);
        EXPECT_EQ(messages[1][80 + 4], 0x44);
        EXPECT_EQ(checkBulkDumpFormat(messages[1].data(), messages[1].size(), ArpeggioConversionModelId), BulkDumpValid)
            << "checksum recomputed";
        // The footer, given at 30 00, comes out at 25 00 with the conversion model id kept.
        EXPECT_EQ(messages[2], footer(0x25, 0x00, ArpeggioConversionModelId));
    }

    // A newer protocol, or the instrument's own model, never renumbers.
    Bytes newer = concat({h, block, f});
    ASSERT_EQ(convert(newer, ArpeggioConversionModelId, makeVersionWord(1, 3, 0)), 0);
    EXPECT_EQ(wordsOf(split(newer)[1]), words);

    const Bytes ownBlock = arpeggioBlock(words, 0x60, 0x00, ModelId);
    for (int protocol : {0, makeVersionWord(1, 0, 0), makeVersionWord(1, 2, 0)}) {
        Bytes own = concat({header(), ownBlock, footer()});
        ASSERT_EQ(convert(own, ModelId, protocol), 0);
        EXPECT_EQ(split(own)[1], ownBlock);
    }
}

TEST(ProtocolArpeggio, OnlyArpeggioDumpsAreRenumbered)
{
    const std::vector<unsigned short> words = {6292, 6292, 6292, 6292, 6292, 6292, 6292, 6292};
    struct Row { const char* name; Bytes block; bool converted; };
    // 93 data bytes give a 106-byte message with byte count 97, so it is not the 105-byte arpeggio
    // layout.
    Bytes otherCount = bulkDump(0x31, 0x60, 0x00, Bytes(93, 1), 0, ArpeggioConversionModelId);
    // According to the rows, only 31 6x 00 with byte 2 equal to 0 and the 105-byte length is
    // treated as an arpeggio dump. 5F, 70 and a low byte of 01 are all left out.
    const Row rows[] = {
        {"31 60 00", arpeggioBlock(words, 0x60), true},
        {"31 6F 00", arpeggioBlock(words, 0x6F), true},
        {"31 70 00", arpeggioBlock(words, 0x70), false},
        {"31 5F 00", arpeggioBlock(words, 0x5F), false},
        {"31 60 01", arpeggioBlock(words, 0x60, 0x01), false},
        {"device 3", resealed(withByte(arpeggioBlock(words), 2, 0x03)), false},
        {"byte count 97", otherCount, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(checkBulkDumpMessage(SysExMessage(const_cast<unsigned char*>(r.block.data()), r.block.size())),
                  r.converted)
            << r.name;
        // A junk byte and a stray F7 before the block and a byte after it show that the block is
        // found inside a buffer with other bytes around it.
        Bytes buffer = concat({{0x00, 0xF7}, r.block, {0x12}});
        convertBulkArpeggioNumber(buffer.data(), buffer.size(), ArpeggioConversionModelId, 0);
        const Bytes after(buffer.begin() + 2, buffer.end() - 1);
        // Every word was 6292, so each becomes 6340. The block must still pass its checksum, so
        // the checksum has been recomputed.
        if (r.converted) {
            EXPECT_EQ(wordsOf(after), std::vector<unsigned short>(8, 6340)) << r.name;
            EXPECT_EQ(checkBulkDumpFormat(after.data(), after.size(), ArpeggioConversionModelId), BulkDumpValid);
        } else {
            EXPECT_EQ(after, r.block) << r.name;
        }
    }
    Bytes buffer = arpeggioBlock(words);
    const Bytes before = buffer;
    // With the instrument's own model id, or with protocol 1.3.0, the buffer stays exactly as it
    // was.
    convertBulkArpeggioNumber(buffer.data(), buffer.size(), ModelId, 0);
    EXPECT_EQ(buffer, before);
    convertBulkArpeggioNumber(buffer.data(), buffer.size(), ArpeggioConversionModelId, makeVersionWord(1, 3, 0));
    EXPECT_EQ(buffer, before);
}
