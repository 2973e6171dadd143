// Reply classifier: message table, framing precedence, gates, whole transfers and the
// length, identity and block-sequence rules.
#include "ProtocolTestSupport.h"

#include "instrument/ModelDefines.h"
#include "instrument/ModelMidiDataAnalyzer.h"
#include "instrument/ModelSysExProtocol.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace PLOME_M;
using namespace ProtocolTest;

namespace {

// Runs the message through analyze and returns its result code. The analyzer keeps its state
// between calls, so the order of feeds matters.
int feed(ModelMidiDataAnalyzer& a, const Bytes& m)
{
    // An exactly sized copy, so that a read past the end is caught.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[m.size()]);
    std::copy(m.begin(), m.end(), copy.get());
    // The size is cast because analyze takes an int length. An empty message gives a zero-length
    // allocation and a length of 0.
    return a.analyze(copy.get(), static_cast<int>(m.size()));
}

// Feeds the messages to one analyzer in order and returns one result code per message, so a
// transfer's state carries from each message into the next.
std::vector<int> feedAll(ModelMidiDataAnalyzer& a, std::initializer_list<Bytes> messages)
{
    std::vector<int> results;
    for (const Bytes& m : messages)
        results.push_back(feed(a, m));
    return results;
}

// Takes the message by value and returns the edited copy, so the caller's bytes stay as they were.
// The index must lie inside the message, since operator[] does not check it.
Bytes withByte(Bytes m, std::size_t index, unsigned char value)
{
    m[index] = value;
    return m;
}

// Re-seal a dump after an edit of its body (recompute the checksum).
Bytes resealed(Bytes m)
{
    // The checksum covers the bytes from index 7 up to, but not including, the second-to-last
    // byte, and is stored in that byte; the final byte is left alone. An edit inside that range
    // needs this step, or the message fails on its checksum instead of on the fault under test.
    m[m.size() - 2] = checksumOf(m, 7, m.size() - 2);
    return m;
}

// Holds the three analyzer inputs a table row sets before its message. The defaults, written
// Gates{}, accept data, await no version and request no content.
struct Gates
{
    bool accepting = true;
    bool awaiting = false;
    uint8_t requested = NoRequestedContentNumber;
};

} // namespace

// A new analyzer starts with acceptingData and awaitingVersion false, no request and nothing
// collected. A test must therefore set acceptingData before any dump, list or content reply is
// taken.
TEST(ProtocolAnalyzer, InitialMembers)
{
    ModelMidiDataAnalyzer a;
    EXPECT_FALSE(a.performanceActive);
    EXPECT_FALSE(a.listActive);
    EXPECT_FALSE(a.contentActive);
    EXPECT_TRUE(a.performanceDump.isEmpty());
    EXPECT_FALSE(a.value.isValid());
    EXPECT_EQ(a.requestedNumber, 0xFF);
    EXPECT_EQ(a.requestedScene, 0);
    EXPECT_FALSE(a.acceptingData);
    EXPECT_FALSE(a.awaitingVersion);
}

TEST(ProtocolAnalyzer, MessageTable)
{
    struct Row { const char* name; Bytes message; Gates gates; int expected; };
    // idle closes only acceptingData. awaiting and song7 each add one gate to the defaults.
    Gates idle;
    idle.accepting = false;
    Gates awaiting;
    awaiting.awaiting = true;
    Gates song7;
    song7.requested = 7;

    // XOR with 0x01 flips the lowest bit, so each identity byte differs from the expected one by
    // exactly one bit.
    Bytes otherMaker = statusReply(0);
    otherMaker[1] = static_cast<unsigned char>(ManufacturerId ^ 0x01);
    Bytes otherGroup = statusReply(0);
    otherGroup[4] = static_cast<unsigned char>(GroupId2 ^ 0x01);
    // Byte 1 lies before the checksummed range, so only the maker differs from a valid header. The
    // row shows that such a header is ignored even with data accepted.
    Bytes otherMakerDump = header();
    otherMakerDump[1] = static_cast<unsigned char>(ManufacturerId ^ 0x01);

    // Status replies are classified whatever the gates are. Version replies depend only on
    // awaitingVersion. Acknowledges, performance parts and lists need acceptingData, and content
    // blocks also need requestedNumber to match their number. A shut gate yields AnalyzeIgnore
    // before the length is judged, which is why the 17-byte version reply is a format error only
    // when awaited.
    const Row rows[] = {
        // status, no gate applies
        {"status ready", statusReply(0), idle, AnalyzeStatus},
        {"status busy", statusReply(1), idle, AnalyzeStatus},
        {"status any device", statusReply(0, 0x0B), idle, AnalyzeStatus},
        {"status at 0A 00 01", withByte(statusReply(0), 8, 0x01), idle, AnalyzeIgnore},
        {"parameter change of 9 bytes", Bytes{0xF0, ManufacturerId, 0x10, GroupId1, GroupId2, ModelId, 0x0A, 0, 0xF7},
         idle, AnalyzeFormatError},
        {"parameter change, wrong model", withByte(statusReply(0), 5, ModelId ^ 1), idle, AnalyzeFormatError},
        {"parameter change, no F7", withByte(statusReply(0), 10, 0x00), idle, AnalyzeFormatError},
        // identity
        {"another maker's status", otherMaker, idle, AnalyzeIgnore},
        {"another group's status", otherGroup, idle, AnalyzeIgnore},
        {"another maker's broken dump", otherMakerDump, Gates{}, AnalyzeIgnore},
        {"shorter than 5 bytes", Bytes{0xF0, ManufacturerId, 0x10, GroupId1}, idle, AnalyzeIgnore},
        {"not a system-exclusive start", withByte(statusReply(0), 0, 0x90), idle, AnalyzeIgnore},
        {"kind 0x20", Bytes(SongListRequestMessage, SongListRequestMessage + 10), Gates{}, AnalyzeIgnore},
        {"kind 0x40", withByte(header(), 2, 0x40), Gates{}, AnalyzeIgnore},
        // version, gated by awaitingVersion only
        {"version awaited", versionReply(0x00020000, 1, 1, 0), awaiting, AnalyzeVersion},
        {"version not awaited", versionReply(0x00020000, 1, 1, 0), Gates{}, AnalyzeIgnore},
        {"version awaited, idle", versionReply(0x00020000, 1, 1, 0), Gates{false, true, 0xFF}, AnalyzeVersion},
        {"version reply of 17 bytes", bulkDump(0x0B, 0, 0, {0, 2, 0, 0}), awaiting, AnalyzeFormatError},
        {"short version reply not awaited", bulkDump(0x0B, 0, 0, {0, 2, 0, 0}), Gates{}, AnalyzeIgnore},
        // acknowledge
        {"acknowledge", acknowledge(), Gates{}, AnalyzeAcknowledge},
        {"acknowledge, idle", acknowledge(), idle, AnalyzeIgnore},
        {"acknowledge 00 0F 25 01", acknowledge({0x00, 0x0F, 0x25, 0x01}), Gates{}, AnalyzeFormatError},
        {"acknowledge at 0B 11 00", bulkDump(0x0B, 0x11, 0x00, {0x00, 0x0F, 0x25, 0x00}), Gates{}, AnalyzeIgnore},
        {"acknowledge of 13 bytes", bulkDump(0x0B, 0x10, 0x00), Gates{}, AnalyzeFormatError},
        {"acknowledge of 16 bytes", acknowledge({0x00, 0x0F, 0x25}), Gates{}, AnalyzeFormatError},
        // performance
        {"header", header(), Gates{}, AnalyzePerformanceHeader},
        {"header, idle", header(), idle, AnalyzeIgnore},
        {"header at 0E 26 00", header(0x26), Gates{}, AnalyzeIgnore},
        {"header of device 1", resealed(withByte(header(), 2, 0x01)), Gates{}, AnalyzeFormatError},
        {"header with data", bulkDump(0x0E, 0x25, 0x00, {0x01}), Gates{}, AnalyzeFormatError},
        {"footer without header", footer(), Gates{}, AnalyzeIgnore},
        {"block without header", bulkDump(0x30, 0, 0, {1, 2}), Gates{}, AnalyzeIgnore},
        {"address 0x60", bulkDump(0x60, 0, 0, {1}), Gates{}, AnalyzeIgnore},
        {"address 0x2F", bulkDump(0x2F, 0, 0, {1}), Gates{}, AnalyzeIgnore},
        {"address 0x0A dump", bulkDump(0x0A, 0, 0, {0}), Gates{}, AnalyzeIgnore},
        // lists and content
        {"list block index 2 first", songListBlock(3, 2, "abc"), Gates{}, AnalyzeIgnore},
        {"list, idle", songListBlock(1, 0, "abc"), idle, AnalyzeIgnore},
        {"list at 0D 00 01", block(0x0D, 0x00, 0x01, 1, 0, "abc"), Gates{}, AnalyzeIgnore},
        {"list at 0D 20 00", block(0x0D, 0x20, 0x00, 1, 0, "abc"), Gates{}, AnalyzeIgnore},
        {"list block of 15 bytes", bulkDump(0x0D, 0x00, 0x00, {0, 1}), Gates{}, AnalyzeFormatError},
        {"list block without payload", songListBlock(1, 0, ""), Gates{}, AnalyzeFormatError},
        {"pattern list of one block", patternListBlock(1, 0, "abc"), Gates{}, AnalyzePatternListComplete},
        {"song 7 requested", songBlock(7, 1, 0, "abc"), song7, AnalyzeSongDataComplete},
        {"song 8 while 7 requested", songBlock(8, 1, 0, "abc"), song7, AnalyzeIgnore},
        {"pattern 7 requested", patternBlock(7, 2, 0, "abc"), song7, AnalyzePatternDataBlock},
        {"song, none requested", songBlock(7, 1, 0, "abc"), Gates{}, AnalyzeIgnore},
        {"song 7, idle", songBlock(7, 1, 0, "abc"), Gates{false, false, 7}, AnalyzeIgnore},
        {"content block of 16 bytes", bulkDump(0x0C, 0x00, 7, {0, 1, 0}), song7, AnalyzeFormatError},
        {"content at 0C 20 07", block(0x0C, 0x20, 7, 1, 0, "abc"), song7, AnalyzeIgnore},
    };
    // A fresh analyzer per row keeps the state one row collects from changing the next. The row
    // name is streamed into any failure message.
    for (const Row& r : rows) {
        ModelMidiDataAnalyzer a;
        a.acceptingData = r.gates.accepting;
        a.awaitingVersion = r.gates.awaiting;
        a.requestedNumber = r.gates.requested;
        EXPECT_EQ(feed(a, r.message), r.expected) << r.name;
    }
}

TEST(ProtocolAnalyzer, CollectedSingleValues)
{
    ModelMidiDataAnalyzer a;
    // A status reply stores its status byte in value as an int, whether it is 1 or 0x42.
    EXPECT_EQ(feed(a, statusReply(1)), AnalyzeStatus);
    EXPECT_EQ(a.value, QVariant(1));
    EXPECT_EQ(feed(a, statusReply(0x42)), AnalyzeStatus);
    EXPECT_EQ(a.value.toInt(), 0x42);

    a.awaitingVersion = true;
    EXPECT_EQ(feed(a, versionReply(0x00020500, 1, 1, 3, 0x66)), AnalyzeVersion);
    // For versionReply(0x00020500, 1, 1, 3, 0x66), the expected 0x0002050066010103 holds the
    // version word in the upper four bytes, then 0x66, then 1, 1 and 3 in the lowest three bytes.
    EXPECT_EQ(a.value.toULongLong(), Q_UINT64_C(0x0002050066010103));

    // Ignored and failed messages leave the value alone.
    a.awaitingVersion = false;
    // With awaitingVersion cleared the reply is ignored, so the value from the earlier version
    // reply must survive.
    EXPECT_EQ(feed(a, versionReply(0x00030000, 2, 0, 0)), AnalyzeIgnore);
    EXPECT_EQ(a.value.toULongLong(), Q_UINT64_C(0x0002050066010103));

    // setValue replaces the stored value directly, without any message.
    a.setValue(QVariant(5));
    EXPECT_EQ(a.value, QVariant(5));
}

TEST(ProtocolAnalyzer, FramingPrecedence)
{
    ModelMidiDataAnalyzer a;
    const Bytes good = bulkDump(0x30, 0x01, 0x02, {0x10, 0x20, 0x30});
    // A well-formed dump gives AnalyzeIgnore from checkMidiDataFormat, meaning no framing fault.
    // Each row below breaks one or two rules of this dump.
    ASSERT_EQ(a.checkMidiDataFormat(good.data(), static_cast<int>(good.size())), AnalyzeIgnore);

    struct Row { const char* name; Bytes message; int expected; };
    // Byte 7 lies inside the checksummed range, so changing the model id also breaks the checksum.
    // The row expects the checksum error to be reported ahead of the model error.
    Bytes badChecksumAndModel = withByte(good, 7, ModelId ^ 1);  // checksum no longer matches either
    Bytes highBitMatchingChecksum = good;
    highBitMatchingChecksum[11] = 0x90;                          // 0x90 and 0x10 sum alike modulo 128
    ASSERT_EQ(checksumOf(highBitMatchingChecksum, 7, good.size() - 2) & 0x7F, good[good.size() - 2]);
    // 0xA5 sets the high bit and, unlike 0x90, also changes the sum, since 0x25 is not 0x20. The
    // expected format error puts the 7-bit rule ahead of the checksum.
    Bytes highBitBadChecksum = withByte(good, 12, 0xA5);
    // Resealing makes the checksum right again, so only the model id is at fault.
    Bytes wrongModel = resealed(withByte(good, 7, ModelId ^ 1));
    // Raising byte 6 by one makes the declared count disagree with the data. The reseal leaves
    // that as the only fault.
    Bytes wrongCount = resealed(withByte(good, 6, good[6] + 1));
    // The checksum range stops before the last byte, so only the end marker is wrong.
    Bytes noF7 = withByte(good, good.size() - 1, 0x7F);

    // The 12-byte row cuts the dump off before its checksum and end marker. In the 10-byte row,
    // the checksum byte makes ModelId plus checksum a multiple of 128, yet a format error is still
    // expected.
    const Row rows[] = {
        {"checksum and model both wrong", badChecksumAndModel, AnalyzeChecksumError},
        {"data byte 0x90, checksum would match", highBitMatchingChecksum, AnalyzeFormatError},
        {"data byte 0xA5 and wrong checksum", highBitBadChecksum, AnalyzeFormatError},
        {"wrong checksum", withByte(good, good.size() - 2, good[good.size() - 2] ^ 1), AnalyzeChecksumError},
        {"wrong model id", wrongModel, AnalyzeFormatError},
        {"byte count one too high", wrongCount, AnalyzeFormatError},
        {"last byte not F7", noF7, AnalyzeFormatError},
        {"12-byte dump", Bytes(good.begin(), good.begin() + 12), AnalyzeFormatError},
        {"10-byte dump with checksum 0", Bytes{0xF0, ManufacturerId, 0, GroupId1, GroupId2, 0, 1, ModelId,
                                                static_cast<unsigned char>((0x80 - ModelId) & 0x7F), 0xF7},
         AnalyzeFormatError},
    };
    // One analyzer serves every row. With acceptingData set, analyze must report the same code as
    // checkMidiDataFormat, so framing is judged before the gates and the classification.
    for (const Row& r : rows) {
        EXPECT_EQ(a.checkMidiDataFormat(r.message.data(), static_cast<int>(r.message.size())), r.expected) << r.name;
        a.acceptingData = true;
        EXPECT_EQ(feed(a, r.message), r.expected) << r.name;
    }
    // A dump that fails framing is not classified even if its address would be of interest.
    a.awaitingVersion = true;
    Bytes version = versionReply(0x00020000, 1, 1, 0);
    // Flipping the low bit of the checksum byte spoils a reply that would otherwise be awaited.
    version[version.size() - 2] ^= 1;
    // The checksum error wins over the awaited classification, and value must stay invalid.
    EXPECT_EQ(feed(a, version), AnalyzeChecksumError);
    EXPECT_FALSE(a.value.isValid());
}

TEST(ProtocolAnalyzer, PerformanceSequence)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    // Twenty characters plus the terminating zero fill the 21-byte array. The expected name keeps
    // every space and the trailing "!".
    const char name[21] = "My Performance  01 !";
    const Bytes h = header();
    const Bytes n = nameBlock(name, {1, 2, 3}, 0x05);  // device number of a block is ignored
    const Bytes b1 = bulkDump(0x31, 0x00, 0x00, Bytes(100, 0x55), 0x0F);
    // 0x5F 7F 7F is the highest address tried that still counts as a block. The message table
    // ignores 0x2F and 0x60, so in these tests blocks run from 0x30 to 0x5F.
    const Bytes b2 = bulkDump(0x5F, 0x7F, 0x7F, {0x00});
    const Bytes f = footer();

    // before and after bracket the feeds so that the stamp can be bounded.
    const QDateTime before = QDateTime::currentDateTime();
    // The status reply in the middle is still classified as a status while the dump is open, yet
    // it is left out of performanceDump.
    EXPECT_EQ(feedAll(a, {h, n, statusReply(0), b1, b2, f}),
              (std::vector<int>{AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzeStatus,
                                AnalyzePerformanceBlock, AnalyzePerformanceBlock, AnalyzePerformanceFooter}));
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(a.performanceDump, latin1(concat({h, n, b1, b2, f}))) << "only the dump's messages, byte for byte";
    EXPECT_EQ(a.performanceName, QString::fromLatin1(name, 20)) << "20 Latin-1 characters, untrimmed";
    EXPECT_FALSE(a.performanceActive);
    const QDateTime stamp = QDateTime::fromString(a.acquisitionDate, QStringLiteral("yyyy-MM-dd hh:mm"));
    ASSERT_TRUE(stamp.isValid()) << a.acquisitionDate.toStdString();
    EXPECT_EQ(a.acquisitionDate.size(), 16);
    // The stamp has minute resolution, so it can fall up to 59 seconds before the feeds. For
    // example, feeds at 10:15:40 give a stamp of 10:15:00, which is earlier than before.
    // Subtracting 60 seconds keeps the check valid.
    EXPECT_GE(stamp, before.addSecs(-60));
    EXPECT_LE(stamp, after);

    // After the footer, blocks and footers are ignored and the dump stays.
    EXPECT_EQ(feedAll(a, {b1, f}), (std::vector<int>{AnalyzeIgnore, AnalyzeIgnore}));
    EXPECT_EQ(a.performanceDump, latin1(concat({h, n, b1, b2, f})));

    // A second header restarts the dump; a dump without a name block keeps the old name.
    EXPECT_EQ(feedAll(a, {h, b1, h, b2, f}),
              (std::vector<int>{AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzePerformanceHeader,
                                AnalyzePerformanceBlock, AnalyzePerformanceFooter}));
    EXPECT_EQ(a.performanceDump, latin1(concat({h, b2, f})));
    EXPECT_EQ(a.performanceName, QString::fromLatin1(name, 20));
}

// A block address that comes twice in one dump ends it: the dump would hold the block twice.
TEST(ProtocolAnalyzer, RepeatedBlockAddressIsAFormatError)
{
    const char name[21] = "Twice               ";
    const Bytes n = nameBlock(name);
    const Bytes b1 = bulkDump(0x31, 0x00, 0x00, {1, 2});
    const Bytes b2 = bulkDump(0x31, 0x00, 0x01, {3});
    const Bytes b1again = bulkDump(0x31, 0x00, 0x00, {4, 5, 6});
    struct Row { const char* name; std::vector<Bytes> messages; std::vector<int> expected; };
    const Row rows[] = {
        {"same block", {header(), b1, b2, b1, footer()},
         {AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzePerformanceBlock, AnalyzeFormatError,
          AnalyzeIgnore}},
        {"same address, other data", {header(), b1, b1again, footer()},
         {AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzeFormatError, AnalyzeIgnore}},
        {"name block twice", {header(), n, b1, n, footer()},
         {AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzePerformanceBlock, AnalyzeFormatError,
          AnalyzeIgnore}},
        // Any order is taken; each dump has its own addresses.
        {"out of order, then again in the next dump", {header(), b2, b1, footer(), header(), b1, b2, footer()},
         {AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzePerformanceBlock, AnalyzePerformanceFooter,
          AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzePerformanceBlock, AnalyzePerformanceFooter}},
        {"a new header starts afresh", {header(), b1, header(), b1, footer()},
         {AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzePerformanceHeader, AnalyzePerformanceBlock,
          AnalyzePerformanceFooter}},
    };
    for (const Row& r : rows) {
        ModelMidiDataAnalyzer a;
        a.acceptingData = true;
        // A known name, set before the feeds, shows whether a broken dump wrote its own name.
        a.performanceName = QStringLiteral("before");
        std::vector<int> results;
        for (const Bytes& m : r.messages)
            results.push_back(feed(a, m));
        EXPECT_EQ(results, r.expected) << r.name;
        EXPECT_FALSE(a.performanceActive) << r.name;
        // Rows ending in AnalyzeIgnore are the broken ones: their footer is ignored because the
        // format error already ended the dump. Only for those must the name still read "before".
        // The name-block-twice row shows that receiving a name block does not by itself commit the
        // name.
        if (results.back() == AnalyzeIgnore) {
            EXPECT_EQ(a.performanceName, QStringLiteral("before")) << r.name << ": the broken dump names nothing";
        }
    }
}

// The name of a dump that never reached its footer does not name the next one.
TEST(ProtocolAnalyzer, NameCountsOnlyForAWholeDump)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    const char first[21] = "First               ";
    const char broken[21] = "Broken              ";
    const Bytes b = bulkDump(0x31, 0x00, 0x00, {1});
    // A whole dump commits its name block's name when the footer arrives.
    EXPECT_EQ(feedAll(a, {header(), nameBlock(first), b, footer()}).back(), AnalyzePerformanceFooter);
    EXPECT_EQ(a.performanceName, QString::fromLatin1(first, 20));
    // Feeding b twice is a repeated address, so the dump ends with a format error and the pending
    // "Broken" name is dropped.
    EXPECT_EQ(feedAll(a, {header(), nameBlock(broken), b, b}).back(), AnalyzeFormatError);
    EXPECT_EQ(a.performanceName, QString::fromLatin1(first, 20));
    // Cut short by the next header, and then a dump without a name block.
    EXPECT_EQ(feedAll(a, {header(), nameBlock(broken), header(), b, footer()}).back(), AnalyzePerformanceFooter);
    EXPECT_EQ(a.performanceName, QString::fromLatin1(first, 20));
}

TEST(ProtocolAnalyzer, ShortNameBlockIsAPlainBlock)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    a.performanceName = QStringLiteral("kept");
    // Nineteen data bytes plus 13 framing bytes make 32, one byte short of a 20-character name.
    const Bytes shortName = bulkDump(0x30, 0x40, 0x00, Bytes(19, 'x'));  // 32 bytes
    ASSERT_EQ(shortName.size(), 32u);
    // The short block is collected as an ordinary block and leaves the name alone.
    EXPECT_EQ(feedAll(a, {header(), shortName}), (std::vector<int>{AnalyzePerformanceHeader, AnalyzePerformanceBlock}));
    EXPECT_EQ(a.performanceName, QStringLiteral("kept"));
    EXPECT_EQ(a.performanceDump, latin1(concat({header(), shortName})));
}

TEST(ProtocolAnalyzer, MalformedHeaderOrFooterEndsTheDump)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    // A new device byte with a fresh checksum gives a footer that is well sealed yet malformed.
    const Bytes footerOfDevice2 = resealed(withByte(footer(), 2, 0x02));
    // That footer ends the dump with a format error, so the good footer after it is ignored.
    EXPECT_EQ(feedAll(a, {header(), bulkDump(0x30, 0, 0, {1}), footerOfDevice2, footer()}),
              (std::vector<int>{AnalyzePerformanceHeader, AnalyzePerformanceBlock, AnalyzeFormatError, AnalyzeIgnore}));
    EXPECT_FALSE(a.performanceActive);
}

TEST(ProtocolAnalyzer, ListSequences)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    // Several of these values have the high bit set, which raw data bytes may not carry. listData
    // must hold them restored after decoding.
    const QByteArray p0 = plainBytes({0x80, 0x01, 0xFF, 0x7F, 0x00, 0x10, 0x20, 0x30});
    const QByteArray p1("second block");
    const QByteArray p2 = plainBytes({0xC0});

    // A list with a count of 3 ends at index 2: the first two blocks report a list block, and the
    // third reports completion.
    EXPECT_EQ(feedAll(a, {songListBlock(3, 0, p0), songListBlock(3, 1, p1), songListBlock(3, 2, p2)}),
              (std::vector<int>{AnalyzeSongListBlock, AnalyzeSongListBlock, AnalyzeSongListComplete}));
    EXPECT_EQ(a.listData, p0 + p1 + p2);
    EXPECT_FALSE(a.listActive);

    // The pattern list reuses listData and replaces the song list in it.
    EXPECT_EQ(feedAll(a, {patternListBlock(2, 0, p1), patternListBlock(2, 1, p0)}),
              (std::vector<int>{AnalyzePatternListBlock, AnalyzePatternListComplete}));
    EXPECT_EQ(a.listData, p1 + p0);

    // Index 0 restarts the list and clears what was collected.
    EXPECT_EQ(feedAll(a, {songListBlock(3, 0, p0), songListBlock(3, 1, p1), songListBlock(2, 0, p2),
                          songListBlock(2, 1, p2)}),
              (std::vector<int>{AnalyzeSongListBlock, AnalyzeSongListBlock, AnalyzeSongListBlock,
                                AnalyzeSongListComplete}));
    // After the restart only the two-block list counts, so listData holds p2 twice.
    EXPECT_EQ(a.listData, p2 + p2);

    // Large block counts and indices use both 7-bit halves.
    EXPECT_EQ(feedAll(a, {songListBlock(200, 0, p0)}), (std::vector<int>{AnalyzeSongListBlock}));
    EXPECT_EQ(a.listBlockCount, 200);
}

TEST(ProtocolAnalyzer, ContentSequences)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    // Each song block below carries content number 3, matching this request.
    a.requestedNumber = 3;
    a.requestedScene = 2;
    const QByteArray p0("song data, part one");
    const QByteArray p1 = plainBytes({0xFF, 0xFE, 0x00});
    EXPECT_EQ(feedAll(a, {songBlock(3, 2, 0, p0), songBlock(3, 2, 1, p1)}),
              (std::vector<int>{AnalyzeSongDataBlock, AnalyzeSongDataComplete}));
    // On completion contentData holds the decoded payloads and value takes the content number.
    // requestedNumber returns to 0xFF, while requestedScene is kept.
    EXPECT_EQ(a.contentData, p0 + p1);
    EXPECT_EQ(a.value, QVariant(3));
    EXPECT_EQ(a.requestedNumber, 0xFF) << "the request is used up";
    EXPECT_EQ(a.requestedScene, 2);
    // The request was used up, so a new block for song 3 is ignored.
    EXPECT_EQ(feed(a, songBlock(3, 1, 0, p0)), AnalyzeIgnore);

    // 0x7F is the largest number a single 7-bit byte can hold.
    a.requestedNumber = 0x7F;
    EXPECT_EQ(feedAll(a, {patternBlock(0x7F, 3, 0, p1), patternBlock(0x7F, 3, 1, p1), patternBlock(0x7F, 3, 2, p0)}),
              (std::vector<int>{AnalyzePatternDataBlock, AnalyzePatternDataBlock, AnalyzePatternDataComplete}));
    EXPECT_EQ(a.contentData, p1 + p1 + p0);
    EXPECT_EQ(a.value, QVariant(0x7F));

    // Block count 0: complete at once, nothing decoded, value and request unchanged.
    a.requestedNumber = 9;
    EXPECT_EQ(feed(a, songBlock(9, 0, 0, p0)), AnalyzeSongDataComplete);
    // contentData is emptied, even though it held the pattern payloads before.
    EXPECT_TRUE(a.contentData.isEmpty());
    EXPECT_EQ(a.value, QVariant(0x7F));
    EXPECT_EQ(a.requestedNumber, 9);
    EXPECT_FALSE(a.contentActive);

    // A last block that leaves the content empty is a format error.
    EXPECT_EQ(feed(a, patternBlock(9, 1, 0, QByteArray())), AnalyzeFormatError);
    EXPECT_FALSE(a.contentActive);
    // The failed block leaves requestedNumber at 9.
    EXPECT_EQ(a.requestedNumber, 9);
}

TEST(ProtocolAnalyzer, TransferWithAGapIsAFormatError)
{
    const QByteArray p("payload");
    struct Row { const char* name; std::vector<Bytes> blocks; std::vector<int> expected; };
    // Each block must carry the next index and the count given at index 0. A skipped index, a
    // repeated index or a changed count ends the transfer with a format error.
    const Row rows[] = {
        {"list skips an index", {songListBlock(3, 0, p), songListBlock(3, 2, p)},
         {AnalyzeSongListBlock, AnalyzeFormatError}},
        {"list repeats an index", {songListBlock(3, 0, p), songListBlock(3, 1, p), songListBlock(3, 1, p)},
         {AnalyzeSongListBlock, AnalyzeSongListBlock, AnalyzeFormatError}},
        {"list count shrinks", {patternListBlock(3, 0, p), patternListBlock(2, 1, p)},
         {AnalyzePatternListBlock, AnalyzeFormatError}},
        {"list count grows", {patternListBlock(2, 0, p), patternListBlock(3, 1, p)},
         {AnalyzePatternListBlock, AnalyzeFormatError}},
        {"song skips an index", {songBlock(4, 3, 0, p), songBlock(4, 3, 2, p)},
         {AnalyzeSongDataBlock, AnalyzeFormatError}},
        {"song count changes to 0", {songBlock(4, 3, 0, p), songBlock(4, 0, 1, p)},
         {AnalyzeSongDataBlock, AnalyzeFormatError}},
        {"pattern count changes", {patternBlock(4, 2, 0, p), patternBlock(4, 5, 1, p)},
         {AnalyzePatternDataBlock, AnalyzeFormatError}},
        // after the error the transfer is over: later blocks are ignored until an index 0
        {"list after a gap", {songListBlock(3, 0, p), songListBlock(3, 2, p), songListBlock(3, 3, p),
                              songListBlock(1, 0, p)},
         {AnalyzeSongListBlock, AnalyzeFormatError, AnalyzeIgnore, AnalyzeSongListComplete}},
        {"blocks before index 0 are ignored", {songListBlock(3, 1, p), songListBlock(3, 2, p), songListBlock(2, 0, p),
                                               songListBlock(2, 1, p)},
         {AnalyzeIgnore, AnalyzeIgnore, AnalyzeSongListBlock, AnalyzeSongListComplete}},
    };
    for (const Row& r : rows) {
        ModelMidiDataAnalyzer a;
        a.acceptingData = true;
        // Every content row uses number 4, so requestedNumber stays 4 only if no content transfer
        // completes.
        a.requestedNumber = 4;
        std::vector<int> results;
        for (const Bytes& b : r.blocks)
            results.push_back(feed(a, b));
        EXPECT_EQ(results, r.expected) << r.name;
        EXPECT_FALSE(a.listActive) << r.name;
        EXPECT_FALSE(a.contentActive) << r.name;
        EXPECT_EQ(a.requestedNumber, 4) << r.name << ": a broken content is never completed";
    }
}

TEST(ProtocolAnalyzer, MachinesAreIndependent)
{
    ModelMidiDataAnalyzer a;
    a.acceptingData = true;
    a.requestedNumber = 1;
    const QByteArray p("x");
    // One analyzer tracks a performance dump, a song list and a song transfer at once.
    // Interleaving their messages leaves each sequence intact.
    EXPECT_EQ(feedAll(a, {header(), songListBlock(2, 0, p), songBlock(1, 2, 0, p), bulkDump(0x30, 0, 0, {1}),
                          songListBlock(2, 1, p), songBlock(1, 2, 1, p), footer()}),
              (std::vector<int>{AnalyzePerformanceHeader, AnalyzeSongListBlock, AnalyzeSongDataBlock,
                                AnalyzePerformanceBlock, AnalyzeSongListComplete, AnalyzeSongDataComplete,
                                AnalyzePerformanceFooter}));
    // Gates close: nothing is collected while acceptingData is clear.
    a.acceptingData = false;
    EXPECT_EQ(feedAll(a, {header(), footer()}), (std::vector<int>{AnalyzeIgnore, AnalyzeIgnore}));
    // performanceDump still holds the dump from the first run.
    EXPECT_EQ(a.performanceDump, latin1(concat({header(), bulkDump(0x30, 0, 0, {1}), footer()})));
}

TEST(ProtocolAnalyzer, EveryPrefixOfAValidReplyIsRejected)
{
    const Bytes replies[] = {
        statusReply(0), versionReply(0x00020000, 1, 1, 0), acknowledge(), header(), footer(),
        nameBlock("12345678901234567890"), songListBlock(1, 0, "list"), songBlock(5, 1, 0, "song"),
    };
    for (const Bytes& full : replies) {
        // n stops below the full size, so the complete reply is never fed here.
        for (std::size_t n = 0; n < full.size(); ++n) {
            ModelMidiDataAnalyzer a;
            a.acceptingData = true;
            a.awaitingVersion = true;
            a.requestedNumber = 5;
            // Every gate is open and performanceActive is set, so a truncated reply that got past
            // framing would show up in performanceDump or value.
            a.performanceActive = true;
            const Bytes prefix(full.begin(), full.begin() + n);
            const int r = feed(a, prefix);
            // Under 5 bytes a message is too short to identify and is ignored. From 5 bytes on,
            // each prefix must be rejected as malformed or badly summed.
            if (n < 5) {
                EXPECT_EQ(r, AnalyzeIgnore) << n;
            } else {
                EXPECT_TRUE(r == AnalyzeFormatError || r == AnalyzeChecksumError) << n << " gave " << r;
            }
            EXPECT_TRUE(a.performanceDump.isEmpty());
            EXPECT_FALSE(a.value.isValid());
        }
    }
}

TEST(ProtocolAnalyzer, AnalyzeDataAloneChecksLengths)
{
    // analyzeData skips the framing; it must still never read past a short message.
    const Bytes fulls[] = {versionReply(0x00020000, 1, 1, 0), acknowledge(), nameBlock("12345678901234567890"),
                           songListBlock(1, 0, "list"), songBlock(5, 1, 0, "song"), statusReply(0)};
    for (const Bytes& full : fulls) {
        // n runs up to the full size, so the complete message is fed as well. Only the codes for
        // messages under 5 bytes are checked.
        for (std::size_t n = 0; n <= full.size(); ++n) {
            ModelMidiDataAnalyzer a;
            a.acceptingData = true;
            a.awaitingVersion = true;
            a.requestedNumber = 5;
            a.performanceActive = true;
            // An n of 0 gives a zero-length array, which C++ allows.
            std::unique_ptr<unsigned char[]> copy(new unsigned char[n]);
            std::copy(full.begin(), full.begin() + n, copy.get());
            const int r = a.analyzeData(copy.get(), static_cast<int>(n));
            if (n < 5) {
                EXPECT_EQ(r, AnalyzeIgnore);
            }
            QByteArray out;
            // decodeFileDump runs on every prefix too. Its output is not inspected; only its
            // memory accesses are exercised.
            a.decodeFileDump(copy.get(), static_cast<int>(n), out);
        }
    }
    ModelMidiDataAnalyzer a;
    // A null buffer with a positive length is ignored by each of the three entry points.
    EXPECT_EQ(a.analyze(nullptr, 20), AnalyzeIgnore);
    EXPECT_EQ(a.analyzeData(nullptr, 20), AnalyzeIgnore);
    EXPECT_EQ(a.checkMidiDataFormat(nullptr, 20), AnalyzeIgnore);
    const Bytes s = statusReply(0);
    // A negative length is ignored as well.
    EXPECT_EQ(a.analyze(s.data(), -1), AnalyzeIgnore);
}

TEST(ProtocolAnalyzer, DecodeFileDump)
{
    ModelMidiDataAnalyzer a;
    const QByteArray plain = plainBytes({0x80, 0x41, 0xFF, 1, 2, 3, 4, 5, 0x99});
    const Bytes b = songListBlock(1, 0, plain);
    // decodeFileDump appends to out, so "pre" stays in front of the decoded bytes.
    QByteArray out("pre");
    a.decodeFileDump(b.data(), static_cast<int>(b.size()), out);
    EXPECT_EQ(out, QByteArray("pre") + plain);
    // A byte count that claims more than the message holds decodes only what is there.
    Bytes lying = b;
    // Setting byte 5 to 0x7F makes the declared count larger than the message.
    lying[5] = 0x7F;
    QByteArray bounded;
    a.decodeFileDump(lying.data(), static_cast<int>(lying.size()), bounded);
    EXPECT_EQ(bounded, plain);
}
