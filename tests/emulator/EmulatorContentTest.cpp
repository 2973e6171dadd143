// Song and pattern lists and contents of the emulated instrument: block transfers through
// the real link, decoded by the project's classifier, converted by the project's converter.
#include "EmulatorSupport.h"

#include "smf/SmfConverter.h"
#include "tests/smf/SmfReader.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>

using namespace emutest;

namespace {

struct ListEntry
{
    unsigned int number;
    uint32_t timeStamp;
    std::string name;
    uint16_t status;
    uint8_t scenes;
};

// The list format: count, then number, time stamp, name length, name, status, unused, scenes.
bool decodeList(const QByteArray& data, std::vector<ListEntry>& entries)
{
    const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t size = static_cast<size_t>(data.size());
    // Fewer than two bytes cannot hold even the record count, so an empty or one-byte list fails
    // to decode instead of yielding zero entries.
    if (size < 2)
        return false;
    // The count is big-endian and is only checked at the end against the number of records read. A
    // list that claims two records but holds three fails just as one that holds one.
    const unsigned int count = (d[0] << 8) | d[1];
    size_t at = 2;
    // Records are read until the data is used up exactly, so a partial record at the end makes the
    // decode fail rather than being dropped.
    while (at < size) {
        // Eight fixed bytes come before the name: number (2), time stamp (4) and name length (2).
        if (size - at < 8)
            return false;
        ListEntry e;
        e.number = (d[at] << 8) | d[at + 1];
        e.timeStamp = (uint32_t(d[at + 2]) << 24) | (uint32_t(d[at + 3]) << 16) | (uint32_t(d[at + 4]) << 8) | d[at + 5];
        const size_t length = (d[at + 6] << 8) | d[at + 7];
        // A whole record is 12 + length bytes: the 8-byte head, the name, a 2-byte status, one
        // unused byte and the scenes byte. For "Third" (length 5) that is 17 bytes.
        if (size - at < 12 + length)
            return false;
        e.name.assign(reinterpret_cast<const char*>(d + at + 8), length);
        // The status sits right after the name. The byte at at + 10 + length is skipped, and the
        // scenes byte follows it.
        e.status = static_cast<uint16_t>((d[at + 8 + length] << 8) | d[at + 9 + length]);
        e.scenes = d[at + 11 + length];
        entries.push_back(e);
        at += 12 + length;
    }
    return entries.size() == count;
}

std::vector<uint8_t> readFile(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes 13 and 14 carry seven bits each, high part first: 0x01 0x05 gives 1 * 128 + 5 = 133. A
// message shorter than 17 bytes gives ~0u, which matches no real index.
unsigned int blockIndex(const Bytes& m)
{
    return m.size() >= 17 ? m[13] * 128u + m[14] : ~0u;
}

} // namespace

using EmulatorListTest = EmulatorTest;

TEST_F(EmulatorListTest, SongAndPatternListsDecodeInSeveralBlocks)
{
    InstrumentSettings s = settings();
    // Sixteen payload bytes split even the three-name lists into at least three blocks, which the
    // test then requires.
    s.blockPayloadBytes = 16; // several blocks even for a short list
    s.patternNames = {"Basic Beat", "Fill Break", "Third"};
    apply(s);

    struct Case
    {
        const unsigned char* request;
        int blockResult;
        int completeResult;
        const std::vector<std::string>* names;
        bool pattern;
    };
    // Each case pairs a request with the result expected for every block but the last, the result
    // expected for the last, and the names the decoded list must carry.
    const Case cases[] = {{SongListRequestMessage, AnalyzeSongListBlock, AnalyzeSongListComplete, &s.songNames, false},
                          {PatternListRequestMessage, AnalyzePatternListBlock, AnalyzePatternListComplete,
                           &s.patternNames, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? "patterns" : "songs");
        const std::vector<Bytes> replies = exchange(request(c.request));
        ASSERT_GE(replies.size(), 3u);
        // Blocks must arrive numbered 0, 1, 2, … in the order they were sent.
        for (size_t i = 0; i < replies.size(); ++i)
            EXPECT_EQ(blockIndex(replies[i]), i);
        const Classified r = classify(replies);
        // Every reply but the last is classified as a block and the last as the completed list, so
        // the count of block results is one less than the reply count.
        EXPECT_EQ(r.count(c.blockResult), static_cast<int>(replies.size()) - 1);
        EXPECT_EQ(r.results.back(), c.completeResult);

        std::vector<ListEntry> entries;
        // listData is what the classifier assembled from all the blocks' payloads.
        ASSERT_TRUE(decodeList(r.listData, entries));
        ASSERT_EQ(entries.size(), c.names->size());
        for (size_t i = 0; i < entries.size(); ++i) {
            // Entries are numbered from 0 in list order, the same index used to look up the
            // expected name.
            EXPECT_EQ(entries[i].number, i);
            EXPECT_EQ(entries[i].name, (*c.names)[i]);
            EXPECT_NE(entries[i].timeStamp, 0u);
            // Pattern n offers its 2 + n scenes; songs none.
            EXPECT_EQ(entries[i].scenes, c.pattern ? (1u << (2 + i)) - 1 : 0u);
        }
    }
}

using EmulatorContentTest = EmulatorTest;

TEST_F(EmulatorContentTest, EverySongAndPatternSceneBecomesAMidiFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const InstrumentSettings s = settings();

    struct Item
    {
        bool pattern;
        unsigned int number;
        std::string name;
    };
    std::vector<Item> items;
    // Songs come first and then patterns, each kind numbered from 0, so song 0 and pattern 0 are
    // separate items.
    for (unsigned int i = 0; i < s.songNames.size(); ++i)
        items.push_back({false, i, s.songNames[i]});
    for (unsigned int i = 0; i < s.patternNames.size(); ++i)
        items.push_back({true, i, s.patternNames[i]});

    for (const Item& item : items) {
        SCOPED_TRACE((item.pattern ? "pattern " : "song ") + std::to_string(item.number));
        const std::vector<Bytes> replies = exchange(contentRequest(item.pattern, static_cast<unsigned short>(item.number)));
        ASSERT_GE(replies.size(), 2u) << "the default contents span several blocks";
        // The requested number, narrowed to a byte, goes to the classifier together with the
        // replies.
        const Classified r = classify(replies, static_cast<uint8_t>(item.number));
        EXPECT_EQ(r.results.back(), item.pattern ? AnalyzePatternDataComplete : AnalyzeSongDataComplete);
        EXPECT_FALSE(r.hasError());
        ASSERT_FALSE(r.contentData.isEmpty());

        // Pattern n is converted once per scene, 2 + n times, the same count its list entry
        // offers. A song is converted once.
        const unsigned int scenes = item.pattern ? 2 + item.number : 1;
        for (unsigned int scene = 0; scene < scenes; ++scene) {
            // The bool pattern flag prints as 0 or 1. The last scene of pattern 2 (four scenes)
            // becomes "1-2-3.mid".
            const QString path = folder.filePath(QString("%1-%2-%3.mid").arg(item.pattern).arg(item.number).arg(scene));
            // The converter takes a narrow C path, so the path is encoded in the local 8-bit
            // encoding.
            const QByteArray local = path.toLocal8Bit();
            const int result = item.pattern
                ? SmfConverter_PLOME_M::Interface::patternToSmf(r.contentData.constData(), r.contentData.size(),
                                                                static_cast<unsigned char>(scene), local.constData())
                : SmfConverter_PLOME_M::Interface::songToSmf(r.contentData.constData(), r.contentData.size(),
                                                             local.constData());
            // Both converter calls report success as 0.
            ASSERT_EQ(result, 0) << "scene " << scene;
            ASSERT_TRUE(QFileInfo::exists(path));

            SmfTest::SmfFileRecord file;
            std::string error;
            ASSERT_TRUE(SmfTest::parseSmf(readFile(path), file, &error)) << error;
            // Each file must have 17 tracks and a division of 480, with the item's name on track
            // 1.
            EXPECT_EQ(file.trackCount, 17);
            EXPECT_EQ(file.division, 480);
            EXPECT_EQ(file.tracks[1].name(), item.name);
            // The parts the instrument plays: channel 1 always, channel 9 (drums) too.
            EXPECT_FALSE(file.tracks[2].channelMessages().empty());
            EXPECT_FALSE(file.tracks[10].channelMessages().empty());
        }
    }
}

TEST_F(EmulatorContentTest, NumberWithoutContentGetsOneEmptyBlock)
{
    const std::vector<Bytes> replies = exchange(contentRequest(false, 100));
    // A number without content gets exactly one reply.
    ASSERT_EQ(replies.size(), 1u);
    // Bytes 11 and 12 hold the block count in two seven-bit halves, the same pair isLastBlock
    // reads. Both are zero here.
    EXPECT_EQ(replies[0][11], 0);
    EXPECT_EQ(replies[0][12], 0);
    const Classified r = classify(replies, 100);
    // That single empty block is classified directly as a completed song and leaves no content
    // data.
    EXPECT_EQ(r.results, std::vector<int>{AnalyzeSongDataComplete});
    EXPECT_TRUE(r.contentData.isEmpty());
}
