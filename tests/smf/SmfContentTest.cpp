// Reading the sequence data: byte cursor, variable-length quantities, chunk chain, attributes and the
// result codes of malformed data.
#include "smf/ContentBase.h"
#include "smf/File.h"
#include "smf/MemFile.h"
#include "smf/SmfConverter.h"
#include "smf/Track.h"
#include "smf/VariableLengthInt.h"
#include "tests/smf/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace SmfConverter_PLOME_M;
using namespace SmfTest;

TEST(SmfMemFile, ReadsBigEndianItemsAndSeeksWithinTheBlock)
{
    // Seven bytes, so the reads below leave exactly one byte after the first two items and only
    // five bytes for the four-byte items.
    const unsigned char data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x41};
    MemFile f(data, sizeof data, Endian::BigEndian);
    unsigned short s = 0;
    ASSERT_EQ(f.read(&s, 2, 1), 1u);
    EXPECT_EQ(s, 0x1234);
    unsigned int words[2] = {0, 0};
    EXPECT_EQ(f.read(words, 4, 2), 1u); // only one whole item is left
    // The item is assembled big-endian from the four bytes after 0x1234, so its low byte is the
    // 0x00 at offset 5.
    EXPECT_EQ(words[0], 0x56789A00u);
    // Only the whole item advances the cursor: 2 + 4 = 6, and the second, incomplete item consumes
    // nothing.
    EXPECT_EQ(f.position(), 6u);
    // One byte is left, less than one four-byte item, so no item is read.
    EXPECT_EQ(f.read(words, 4, 1), 0u);

    // Back from 6 to 5, where the last two bytes start.
    EXPECT_EQ(f.seek(-1, MemFile::FromCurrent), 0);
    // 5 - 8 would fall before the start of the block, so the seek is refused.
    EXPECT_EQ(f.seek(-8, MemFile::FromCurrent), -1);
    // 5 + 3 = 8 is past the 7-byte end, so it is refused too.
    EXPECT_EQ(f.seek(3, MemFile::FromCurrent), -1);
    // An origin of 2 is not accepted here, even with a zero offset.
    EXPECT_EQ(f.seek(0, 2), -1);
    // None of the refused seeks has moved the cursor.
    EXPECT_EQ(f.position(), 5u);
    std::string str;
    // Asked for 100 bytes, it returns the 2 that are left, the zero byte included, and stops at
    // the end.
    EXPECT_EQ(f.readString(str, 100), 2u);
    EXPECT_EQ(str, std::string("\0A", 2));
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.seek_fromTop(7), 0); // the end itself is a valid target
    EXPECT_EQ(f.seek_fromTop(8), -1);
    // Offsets at the limits of a 64-bit signed value are refused rather than wrapping around to a
    // position inside the block.
    EXPECT_EQ(f.seek(0x7FFFFFFFFFFFFFFFL, MemFile::FromCurrent), -1);
    EXPECT_EQ(f.seek(-0x7FFFFFFFFFFFFFFFL - 1, MemFile::FromCurrent), -1);

    MemFile little(data, sizeof data, Endian::LittleEndian);
    ASSERT_EQ(little.read(&s, 2, 1), 1u);
    // The expected value follows the host's byte order as reported by Endian::systemType().
    EXPECT_EQ(s, Endian::systemType() == Endian::LittleEndian ? 0x3412 : 0x1234);
}

TEST(SmfVariableLengthInt, EncodesAndReadsBack)
{
    struct Row
    {
        unsigned int value;
        std::vector<unsigned char> bytes;
    };
    // Each row pairs a value with its encoding: 0x80 splits into the groups 1 and 0, written 0x81
    // 0x00; 0xFFFFFFFF needs five groups, the first holding only the top four bits (0x0F | 0x80 =
    // 0x8F).
    const Row rows[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Row& r : rows) {
        unsigned char out[5];
        const unsigned int n = VariableLengthInt::encode(r.value, out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + n), r.bytes) << r.value;
        MemFile f(r.bytes.data(), r.bytes.size(), Endian::BigEndian);
        // Starts at 1, not 0, so a read that never writes the value fails the row for 0.
        unsigned int back = 1;
        EXPECT_EQ(VariableLengthInt::readFromFile(back, f), SmfResult::Success);
        EXPECT_EQ(back, r.value);
        // Dropping the last byte leaves only bytes with bit 7 set, so the quantity never ends
        // inside the data and the read must report BadData.
        if (r.bytes.size() > 1) {
            MemFile cut(r.bytes.data(), r.bytes.size() - 1, Endian::BigEndian);
            EXPECT_EQ(VariableLengthInt::readFromFile(back, cut), SmfResult::BadData) << r.value;
        }
    }
}

namespace {

// One track named "A" with a single note at tick 0 held for 240 ticks, ending at 1920: the content
// every valid row converts.
EventStream trackA()
{
    EventStream s;
    s.name(0, "A").note(0, 60, 100, 0, 240).endOfTrack(1920);
    return s;
}

SequenceBlobBuilder validSong()
{
    // Phrase "A" under track attribute 0 at tick 0, matching the one track of trackA().
    return songBlob({{0, "A", 0}}, {trackA()});
}

SequenceBlobBuilder validPattern()
{
    // The same track in a pattern with a single scene given as the pair (0, 1920).
    return patternBlob({{0, 1920}}, {{0, "A", 0}}, {trackA()});
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a phrase attribute body by hand so that its counts can disagree with the bytes that
// follow. The skipped bytes are written only when the count is below 16: with 0xFFFFFFF0 only the
// four count bytes appear, and the count claims bytes the body lacks.
Bytes phraseBody(uint32_t skipped, uint32_t nameLength, const std::string& name, const Bytes& position)
{
    Bytes body;
    appendBe32(body, skipped);
    appendBytes(body, Bytes(skipped < 16 ? skipped : 0, 0));
    appendBe32(body, nameLength);
    appendString(body, name);
    appendBytes(body, position);
    return body;
}

// Seven bytes: kind, four-byte ticks, two-byte resolution, as appendPosition() writes them.
Bytes position(uint8_t kind, uint32_t ticks, uint16_t resolution)
{
    Bytes out;
    SequenceBlobBuilder::appendPosition(out, Position{ticks, resolution, kind});
    return out;
}

// Pattern attribute body with raw scene bytes.
Bytes patternBody(uint32_t skipped, uint8_t scenes, const Bytes& sceneBytes)
{
    // Writes the count, then count + 3 zero bytes when the count is below 16 and only the three
    // unused bytes otherwise, then the scene count and the raw scene bytes, which need not hold
    // that many scenes.
    Bytes body;
    appendBe32(body, skipped);
    appendBytes(body, Bytes(skipped < 16 ? skipped + 3 : 3, 0));
    body.push_back(scenes);
    appendBytes(body, sceneBytes);
    return body;
}

SequenceBlobBuilder songWithTrack(const EventStream& s)
{
    return songBlob({{0, "A", 0}}, {s});
}

// The pattern attribute is given as raw bytes; ptnaFirst puts it before the phrase header to test
// how the order of the two chunks matters.
SequenceBlobBuilder patternWithAttribute(const Bytes& ptnaBody, bool ptnaFirst = false)
{
    SequenceBlobBuilder b;
    if (ptnaFirst)
        b.chunk("PTNa", ptnaBody);
    b.phraseHeader(480, "Beat");
    if (!ptnaFirst)
        b.chunk("PTNa", ptnaBody);
    b.trackAttributes({{0, "A", 0}});
    b.track(trackA());
    return b;
}

// One malformed or valid input: `pattern` chooses convertPattern() over convertSong(), `scene` is
// the scene passed to it, and `code` is the result it must return, 0 for a good conversion.
struct CodeRow
{
    const char* what;
    bool pattern;
    unsigned char scene;
    std::function<Bytes()> blob;
    int code;
};

const std::vector<CodeRow>& codeRows()
{
    // Built once on first use and kept for the process. Here 16 track attributes are refused while
    // 20 are accepted, and a second PHhd or PTNa is skipped without being read, so its one-byte
    // body does no harm.
    static const std::vector<CodeRow> rows = {
        {"valid song", false, 0, [] { return validSong().bytes(); }, 0},
        {"valid pattern", true, 0, [] { return validPattern().bytes(); }, 0},
        {"empty block", false, 0, [] { return Bytes{}; }, 2},
        {"3 trailing bytes", false, 0, [] { return concat(validSong().bytes(), {1, 2, 3}); }, 2},
        {"7 trailing bytes", true, 0, [] { return concat(validPattern().bytes(), {1, 2, 3, 4, 5, 6, 7}); }, 2},
        {"chunk body past the end", false, 0, [] { return concat(validSong().bytes(), {'X', 'X', 'X', 'X', 0, 0, 0, 9, 1}); }, 2},
        {"chunk size 0xFFFFFFFF", false, 0, [] { return concat(validSong().bytes(), {'X', 'X', 'X', 'X', 0xFF, 0xFF, 0xFF, 0xFF}); }, 2},
        {"unknown chunk skipped", false, 0, [] { return validSong().chunk("ABCD", {1, 2, 3}).chunk("ZERO", {}).bytes(); }, 0},
        {"empty PHhd", false, 0, [] { SequenceBlobBuilder b; b.chunk("PHhd", {}); return concat(b.bytes(), validSong().bytes()); }, 1},
        {"second PHhd skipped unparsed", false, 0, [] { return validSong().chunk("PHhd", {1}).bytes(); }, 0},
        {"PHRa before any TRKa", false, 0, [] { SequenceBlobBuilder b; b.phraseHeader(480, "S").phraseAttribute("A", 0); return concat(b.bytes(), validSong().bytes()); }, 2},
        {"16 TRKa", false, 0, [] { SequenceBlobBuilder b; b.phraseHeader(480, "S").trackAttributes({{0, "A", 0}}, 480, 16).track(trackA()); return b.bytes(); }, 2},
        {"20 TRKa", false, 0, [] { SequenceBlobBuilder b; b.phraseHeader(480, "S").trackAttributes({{0, "A", 0}}, 480, 20).track(trackA()); return b.bytes(); }, 0},
        {"TRKa of 3 bytes", false, 0, [] { return validSong().chunk("TRKa", {0, 0, 0}).bytes(); }, 1},
        {"PHRa position of kind 2", false, 0, [] { return validSong().chunk("PHRa", phraseBody(0, 1, "A", position(2, 0, 480))).bytes(); }, 1},
        {"PHRa position cut short", false, 0, [] { return validSong().chunk("PHRa", phraseBody(0, 1, "A", {1, 0, 0})).bytes(); }, 1},
        {"PHRa skip count past the body", false, 0, [] { return validSong().chunk("PHRa", phraseBody(0xFFFFFFF0u, 1, "A", position(1, 0, 480))).bytes(); }, 2},
        {"PHRa name length past the body", false, 0, [] { return validSong().chunk("PHRa", phraseBody(0, 0xFFFFFFFFu, "A", position(1, 0, 480))).bytes(); }, 2},
        {"unknown event code", false, 0, [] { return songWithTrack(EventStream().name(0, "A").raw({0x00, 0x92, 1, 2})).bytes(); }, 2},
        {"empty track stream", false, 0, [] { return validSong().track(EventStream()).bytes(); }, 2},
        {"sysex past the end", false, 0, [] { return songWithTrack(EventStream().name(0, "A").raw({0x00, 0xF0, 0x06, 0x43, 0xF7})).bytes(); }, 2},
        {"sysex without F7", false, 0, [] { return songWithTrack(EventStream().name(0, "A").sysex(0, {0x43, 0x10})).bytes(); }, 2},
        {"empty sysex", false, 0, [] { return songWithTrack(EventStream().name(0, "A").sysex(0, {})).bytes(); }, 2},
        {"note number with bit 7", false, 0, [] { return songWithTrack(EventStream().name(0, "A").note(0, 0x80, 1, 0, 1)).bytes(); }, 2},
        {"meta type with bit 7", false, 0, [] { return songWithTrack(EventStream().name(0, "A").meta(0, 0x80, {})).bytes(); }, 2},
        {"song without tracks", false, 0, [] { SequenceBlobBuilder b; b.phraseHeader(480, "S").trackAttributes({}); return b.bytes(); }, 2},
        {"song without header", false, 0, [] { SequenceBlobBuilder b; b.trackAttributes({{0, "A", 0}}).track(trackA()); return b.bytes(); }, 2},
        {"resolution 0", false, 0, [] { return songBlob({{0, "A", 0}}, {trackA()}, "S", 0).bytes(); }, 2},
        {"resolution 0x8000", false, 0, [] { return songBlob({{0, "A", 0}}, {trackA()}, "S", 0x8000).bytes(); }, 2},
        {"PTNa before PHhd", true, 0, [] { return patternWithAttribute(patternBody(0, 1, concat(position(1, 0, 480), position(1, 1920, 480))), true).bytes(); }, 3},
        {"PTNa before PHhd, resolutions 0", true, 0, [] { return patternWithAttribute(patternBody(0, 1, concat(position(1, 0, 0), position(1, 1920, 0))), true).bytes(); }, 0},
        {"PTNa end of kind 2", true, 0, [] { return patternWithAttribute(patternBody(0, 1, concat(position(1, 0, 480), position(2, 1920, 480)))).bytes(); }, 3},
        {"PTNa begin of kind 2", true, 0, [] { return patternWithAttribute(patternBody(0, 1, concat(position(2, 0, 480), position(1, 1920, 480)))).bytes(); }, 1},
        {"PTNa resolution differs", true, 0, [] { return patternWithAttribute(patternBody(0, 1, concat(position(1, 0, 480), position(1, 1920, 96)))).bytes(); }, 3},
        {"PTNa skip count past the body", true, 0, [] { return patternWithAttribute(patternBody(0xFFFFFFFFu, 1, concat(position(1, 0, 480), position(1, 1920, 480)))).bytes(); }, 2},
        {"PTNa scene count past the body", true, 0, [] { return patternWithAttribute(patternBody(0, 2, concat(position(1, 0, 480), position(1, 1920, 480)))).bytes(); }, 2},
        {"PTNa of 2 bytes", true, 0, [] { return patternWithAttribute({0, 0}).bytes(); }, 1},
        {"PTNa with no scenes", true, 0, [] { return patternWithAttribute(patternBody(0, 0, {})).bytes(); }, 2},
        {"second PTNa skipped unparsed", true, 0, [] { return validPattern().chunk("PTNa", {1}).bytes(); }, 0},
        {"scene out of range", true, 1, [] { return validPattern().bytes(); }, 2},
        {"pattern without PTNa", true, 0, [] { return songBlob({{0, "A", 0}}, {trackA()}).bytes(); }, 2},
        {"scene whose tracks end at 0", true, 0, [] { return patternBlob({{0, 1920}}, {{0, "A", 0}}, {EventStream().name(0, "A").note(0, 60, 1, 0, 10).endOfTrack(0)}).bytes(); }, 2},
        {"scene ends before it begins", true, 0, [] { return patternBlob({{1920, 0}}, {{0, "A", 1920}}, {trackA()}).bytes(); }, 2},
        {"repetition beyond its bound", true, 0, [] { return patternBlob({{0, 0x0FFFFFFF}}, {{0, "A", 0}}, {EventStream().name(0, "A").note(0, 60, 1, 0, 1).endOfTrack(1)}).bytes(); }, 2},
        {"repetition of meta events only beyond its bound", true, 0, [] { return patternBlob({{0, 0x0FFFFFFF}}, {{0, "A", 0}}, {EventStream().name(0, "A").tempo(0, 500000).endOfTrack(1)}).bytes(); }, 2},
        {"events after the end overlap the repetition", true, 0, [] { return patternBlob({{0, 3840}}, {{0, "A", 0}}, {EventStream().name(0, "A").note(0, 60, 1, 0, 10).endOfTrack(960).programChange(40, 1)}).bytes(); }, 2},
    };
    return rows;
}

class SmfResultCodes : public ScratchFolderTest
{
};

} // namespace

TEST_F(SmfResultCodes, MalformedDataTable)
{
    // Every row runs through both interfaces, the one writing into an open File and the one
    // writing to a path, so that the two cannot disagree on what they accept.
    for (const CodeRow& row : codeRows()) {
        SCOPED_TRACE(row.what);
        const Bytes blob = row.blob();
        // Starts at -1 so that a conversion that never ran cannot pass as a success.
        int code = -1;
        {
            File file;
            ASSERT_TRUE(file.open(path("codes.mid").c_str()));
            code = row.pattern ? Interface::convertPattern(blob.data(), blob.size(), row.scene, file)
                               : Interface::convertSong(blob.data(), blob.size(), file);
        }
        EXPECT_EQ(code, row.code);

        const char* data = reinterpret_cast<const char*>(blob.data());
        const int size = static_cast<int>(blob.size());
        // This interface takes the data as a char pointer and an int size and reduces the result
        // to 0 or -1.
        const int answer = row.pattern ? Interface::patternToSmf(data, size, row.scene, path().c_str())
                                       : Interface::songToSmf(data, size, path().c_str());
        // Any nonzero code, whatever its value, must come back as -1.
        EXPECT_EQ(answer, row.code == 0 ? 0 : -1);
        EXPECT_EQ(exists(), row.code == 0) << "a failed conversion leaves no file";
        if (row.code == 0) {
            SmfFileRecord smf;
            std::string error;
            EXPECT_TRUE(readSmfFile(path(), smf, &error)) << error;
            // Seventeen tracks even for the row with 20 attributes, so attributes past the
            // seventeenth add no output tracks.
            EXPECT_EQ(smf.tracks.size(), 17u);
        }
    }
}

TEST(SmfContentModel, ChannelsPhrasePositionsAndNames)
{
    // Two tracks named "A": only the first is matched. "B" sits at 960 under channel 5, "C" matches no phrase.
    // A later phrase of the same name overwrites an earlier match.
    SequenceBlobBuilder b;
    // The name holds a zero byte to show that the whole rest of the body is kept; the two leading
    // fields are nonzero to show that they are not read.
    b.phraseHeader(96, std::string("My\0Song", 7), 0x1234, 0x5678);
    // Twenty attributes at resolution 96. "A" sits under attributes 2 and 16, and "B" twice under
    // 5, at 480 and then at 960.
    b.trackAttributes({{2, "A", 0}, {5, "B", 480}, {5, "B", 960}, {16, "A", 0}}, 96, 20);
    b.trackAttribute(9).phraseAttribute("C", 0); // an 18th attribute and later are not used
    // Five tracks: the second uses the "NTrk" id, and the last has no name event, so it can match
    // no phrase.
    b.track(EventStream().name(0, "A").programChange(0, 1))
        .track(EventStream().name(0, "A").programChange(0, 2), "NTrk")
        .track(EventStream().name(0, "B").tempo(0, 400000))
        .track(EventStream().name(0, "C").programChange(0, 3))
        .track(EventStream().programChange(0, 4));
    Song song;
    ASSERT_EQ(song.initialize(b.bytes().data(), b.bytes().size()), SmfResult::Success);
    EXPECT_EQ(song.getResolution(), 96);
    EXPECT_EQ(song.getName(), std::string("My\0Song", 7));
    // Both chunk ids count as tracks: 5 in all.
    ASSERT_EQ(song.getTrackCount(), 5);
    // Index 5 is one past the last track, so it gives null rather than a track.
    EXPECT_EQ(song.getTrack(5), nullptr);
    EXPECT_EQ(song.getTrack(0)->getChannelNumber(), 16); // attribute 16 matched last
    EXPECT_EQ(song.getTrack(0)->getPhraseLocationTicks(), 0);
    // The second track named "A" gets neither a channel nor a phrase position, since only the
    // first track of a name is matched.
    EXPECT_EQ(song.getTrack(1)->getChannelNumber(), Track::NoChannel);
    EXPECT_EQ(song.getTrack(1)->getPhraseLocationTicks(), Track::NoPhraseLocation);
    EXPECT_EQ(song.getTrack(2)->getChannelNumber(), 5);
    // The later phrase of "B", at 960, replaced the one at 480.
    EXPECT_EQ(song.getTrack(2)->getPhraseLocationTicks(), 960);
    // "C" is placed only under the 18th attribute, which is not read, so its track stays without a
    // channel.
    EXPECT_EQ(song.getTrack(3)->getChannelNumber(), Track::NoChannel);
    EXPECT_EQ(song.findTrack("B"), song.getTrack(2));
    EXPECT_EQ(song.findTrack("missing"), nullptr);
    unsigned int tempo = 0;
    // The tempo comes from the set-tempo event of track "B", the only one in the song.
    EXPECT_EQ(song.getBeatTime(tempo), 0);
    EXPECT_EQ(tempo, 400000u);
    EXPECT_EQ(song.setup(0), SmfResult::Success);
    std::string name;
    // After setup(0), the first track carries the song's name from the header, the zero byte
    // included.
    ASSERT_EQ(song.getTrack(0)->getName(name), 0);
    EXPECT_EQ(name, std::string("My\0Song", 7));
}

TEST(SmfContentModel, PatternSetupNamesTheSceneAndSharesItsMeasure)
{
    // Scene 1 starts at 1920. "X" (3/4, ends 0) gives the measure; "Y" ends at 1000 and is named;
    // "Z" (no time signature, ends 2000) takes the 3/4 measure: 2000 becomes 2880.
    SequenceBlobBuilder b;
    b.phraseHeader(480, "Beat");
    // Two scenes: 0 to 1920 and 1920 to 5760.
    b.patternAttribute({{Position{0}, Position{1920}}, {Position{1920}, Position{5760}}});
    b.trackAttributes({{0, "X", 1920}, {1, "Y", 1920}, {2, "Z", 1920}, {3, "W", 0}});
    b.track(EventStream().name(0, "X").timeSignature(0, 3, 2).endOfTrack(0))
        .track(EventStream().name(0, "Y").note(0, 60, 1, 0, 10).endOfTrack(1000))
        .track(EventStream().name(0, "Z").endOfTrack(2000))
        .track(EventStream().name(0, "W").timeSignature(0, 4, 2).endOfTrack(100));
    Pattern pattern;
    ASSERT_EQ(pattern.initialize(b.bytes().data(), b.bytes().size()), SmfResult::Success);
    // The loop counter equals the number of scenes.
    EXPECT_EQ(pattern.getPatternLoopCounter(), 2u);
    ASSERT_NE(pattern.getPatternBeginCounter(1), nullptr);
    EXPECT_EQ(pattern.getPatternBeginCounter(1)->ticks, 1920u);
    EXPECT_EQ(pattern.getPatternEndCounter(1)->ticks, 5760u);
    // Index 2 is past the two scenes, so it gives null.
    EXPECT_EQ(pattern.getPatternEndCounter(2), nullptr);
    // Sets up the second scene, the one at 1920, which is where X, Y and Z are placed.
    ASSERT_EQ(pattern.setup(1), SmfResult::Success);
    std::string name;
    pattern.getTrack(1)->getName(name);
    // Track 1 is "Y"; after setup it carries the header's name "Beat" instead of its own.
    EXPECT_EQ(name, "Beat");
    pattern.getTrack(2)->getName(name);
    EXPECT_EQ(name, "Z");
    // With 3/4 at 480 ticks a quarter note, a measure is 3 × 480 = 1440 ticks, so Y's end at 1000
    // is rounded up to one whole measure.
    EXPECT_EQ(pattern.getTrack(1)->getEndOfTrackTime(), 1440u);
    // Z's 2000 is more than one measure (1440), so it becomes two: 2 × 1440 = 2880.
    EXPECT_EQ(pattern.getTrack(2)->getEndOfTrackTime(), 2880u);
    EXPECT_EQ(pattern.getTrack(3)->getEndOfTrackTime(), 1920u); // other scene: untouched
}
