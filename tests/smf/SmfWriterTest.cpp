// Standard MIDI Files written by the conversion entry points: track layout, names, tempo, the three
// writing modes, merged channels, failures and truncated input.
#include "smf/File.h"
#include "smf/SmfConverter.h"
#include "smf/SmfFileWriter.h"
#include "smf/Track.h"
#include "tests/smf/LargeContents.h"
#include "tests/smf/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace SmfConverter_PLOME_M;
using namespace SmfTest;

namespace {

// convertSong and convertPattern expect the conversion to report Converted. They then read the
// written file back with the strict reader. Both checks are non-fatal, so a failure still returns
// a possibly empty record, and the later ASSERT on the track count stops the test.
class SmfWriter : public ScratchFolderTest
{
protected:
    SmfFileRecord convertSong(const SequenceBlobBuilder& b, const std::string& file = "out.mid")
    {
        EXPECT_EQ(Interface::songToSmf(b.data(), b.size(), path(file).c_str()), Interface::Converted);
        return parsed(file);
    }
    SmfFileRecord convertPattern(const SequenceBlobBuilder& b, unsigned char scene, const std::string& file = "out.mid")
    {
        EXPECT_EQ(Interface::patternToSmf(b.data(), b.size(), scene, path(file).c_str()), Interface::Converted);
        return parsed(file);
    }
    SmfFileRecord parsed(const std::string& file)
    {
        SmfFileRecord smf;
        std::string error;
        EXPECT_TRUE(readSmfFile(path(file), smf, &error)) << error;
        return smf;
    }
};

// The exact conductor chunk expected: "MTrk", length 11, a Set Tempo at delta 0 with a 3-byte
// big-endian value, then End of Track. 8 + 11 = 19 bytes, so tests compare bytes 14 to 33 of the
// file, right after the header.
std::vector<uint8_t> conductorTrackBytes(uint32_t tempo)
{
    return {'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xFF, 0x51, 0x03, uint8_t(tempo >> 16), uint8_t(tempo >> 8),
            uint8_t(tempo), 0x00, 0xFF, 0x2F, 0x00};
}

// Every note-on (velocity above 0) is followed, later in the track, by a note-off of its note; answers
// the first one that is not, or an empty text.
std::string unendedNote(const SmfTrackRecord& track)
{
    const std::vector<SmfEventRecord>& e = track.events;
    for (std::size_t i = 0; i < e.size(); ++i) {
        // Note-ons of velocity 0 are themselves note-offs and start no note.
        if (!e[i].isNoteOn() || e[i].data[1] == 0)
            continue;
        bool ended = false;
        for (std::size_t j = i + 1; j < e.size() && !ended; ++j) {
            // Either a 0x80 event or a note-on of velocity 0 ends the note, but only on the same
            // channel and note number. The inner loop stops at the first such event.
            const bool off = e[j].isNoteOff() || (e[j].isNoteOn() && e[j].data[1] == 0);
            ended = off && e[j].channel() == e[i].channel() && e[j].data[0] == e[i].data[0];
        }
        if (!ended)
            return "note " + std::to_string(e[i].data[0]) + " at tick " + std::to_string(e[i].tick);
    }
    return std::string();
}

// Expects n from 0 to 99. For example 2 gives "02" and 16 gives "16", the form the channel tracks
// are named in.
std::string twoDigits(int n)
{
    return std::string(1, char('0' + n / 10)) + char('0' + n % 10);
}

} // namespace

// Phrases on channels 0 and 9 land in tracks 1 and 10. Track 0 is the conductor, and track c + 1
// holds channel c, which gives 17 tracks in all.
TEST_F(SmfWriter, SongOnTwoChannelsGivesSeventeenNamedTracks)
{
    EventStream a;
    a.name(0, "A").programChange(0, 5).note(0, 60, 100, 64, 480).sysex(10, {0x43, 0x10, 0x4C, 0xF7}).meta(0, 0x7F, {1, 2});
    EventStream b;
    b.name(0, "B").note(0, 36, 127, 0, 120);
    SequenceBlobBuilder blob = songBlob({{0, "A", 0}, {9, "B", 0}}, {a, b}, "Song");
    const SmfFileRecord smf = convertSong(blob);

    EXPECT_EQ(smf.format, 1);
    EXPECT_EQ(smf.trackCount, 17);
    EXPECT_EQ(smf.division, 480);
    ASSERT_EQ(smf.tracks.size(), 17u);

    // Header, then a conductor track with the default tempo 500000 (no Set Tempo in the song).
    const std::vector<uint8_t> bytes = readFileBytes(path());
    // Format 1, 17 tracks, and division 0x01E0, which is 480 ticks.
    const std::vector<uint8_t> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 17, 0x01, 0xE0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14), header);
    const std::vector<uint8_t> conductor = conductorTrackBytes(500000);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 14 + 19), conductor);
    // 0x07A120 is 500000, the default tempo, in big-endian order.
    EXPECT_EQ(conductor[12], 0x07);
    EXPECT_EQ(conductor[13], 0xA1);
    EXPECT_EQ(conductor[14], 0x20);

    // Channel 0's track carries the song's name, not its phrase's name "A".
    EXPECT_EQ(smf.tracks[1].name(), "Song");
    EXPECT_EQ(messages(smf.tracks[1]),
              (std::vector<Msg>{{0, 0xC0, 5, 0}, {0, 0x90, 60, 100}, {480, 0x80, 60, 64}}));
    const SmfTrackRecord& first = smf.tracks[1];
    auto sysex = std::find_if(first.events.begin(), first.events.end(), [](const SmfEventRecord& e) { return e.status == 0xF0; });
    ASSERT_NE(sysex, first.events.end());
    EXPECT_EQ(sysex->tick, 10u);
    EXPECT_EQ(sysex->data, (std::vector<uint8_t>{0x43, 0x10, 0x4C, 0xF7}));
    auto meta = std::find_if(first.events.begin(), first.events.end(), [](const SmfEventRecord& e) { return e.isMeta(0x7F); });
    ASSERT_NE(meta, first.events.end());
    EXPECT_EQ(meta->data, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(first.events.back().isMeta(0x2F));
    // End of Track lands on the last note-off at 480, not on the system exclusive at 10.
    EXPECT_EQ(first.events.back().tick, 480u);

    // Channel 9's track is named "10", and its messages carry channel 9 in the status, as in 0x99
    // and 0x89.
    EXPECT_EQ(smf.tracks[10].name(), "10");
    EXPECT_EQ(messages(smf.tracks[10]), (std::vector<Msg>{{0, 0x99, 36, 127}, {120, 0x89, 36, 0}}));
    // Channels without a phrase still get a track, named by their 1-based number in two digits
    // (channel 1 is "02"), with only a name and End of Track at tick 0.
    for (int c = 1; c < 16; ++c) {
        if (c == 9)
            continue;
        const SmfTrackRecord& t = smf.tracks[c + 1];
        EXPECT_EQ(t.name(), twoDigits(c + 1));
        ASSERT_EQ(t.events.size(), 2u) << "name and End of Track only";
        EXPECT_TRUE(t.events[1].isMeta(0x2F));
        EXPECT_EQ(t.events[1].tick, 0u);
    }
}

// The first track has no Set Tempo. The second track's first Set Tempo decides the conductor
// tempo, even when unreadable, because the valid 300000 after it never appears in any row.
TEST_F(SmfWriter, ConductorTempo)
{
    struct Row
    {
        std::vector<uint8_t> setTempo; // on the second track; the first has none
        uint32_t expected;
    };
    const Row rows[] = {
        {{0x06, 0x1A, 0x80}, 400000},
        {{0x01, 0x06, 0x1A, 0x80}, 0x061A80}, // low 24 bits of a 4-byte value
        {{0x03, 0xE8}, 1000},
        {{}, 500000},                        // unreadable lengths give the default, never tempo 0
        {{1, 2, 3, 4, 5}, 500000},
        {{0x00, 0x00, 0x00}, 500000},        // tempo 0 would make the file invalid
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.setTempo.size());
        EventStream a;
        a.name(0, "A").programChange(0, 1);
        EventStream b;
        b.name(0, "B").meta(0, 0x51, r.setTempo).tempo(0, 300000);
        convertSong(songBlob({{0, "A", 0}, {1, "B", 0}}, {a, b}));
        const std::vector<uint8_t> bytes = readFileBytes(path());
        // 33 bytes is the 14-byte header plus the 19-byte conductor chunk.
        ASSERT_GE(bytes.size(), 33u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 33), conductorTrackBytes(r.expected));
    }
}

TEST_F(SmfWriter, PatternShorterThanTheSceneIsRepeated)
{
    EventStream a;
    // 4/4 at 480 ticks makes a 1920-tick measure. Notes start at 0 (gate 240) and 960 (gate 480),
    // and End of Track falls at 1920, half the 3840-tick scene.
    a.name(0, "A").timeSignature(0, 4, 2).note(0, 60, 100, 64, 240).note(960, 64, 90, 32, 480).endOfTrack(960);
    const SmfFileRecord smf = convertPattern(patternBlob({{0, 3840}}, {{0, "A", 0}}, {a}), 0);
    ASSERT_EQ(smf.tracks.size(), 17u);
    const SmfTrackRecord& t = smf.tracks[1];
    EXPECT_EQ(t.name(), "Beat");
    // The second pass repeats each message 1920 ticks later. The third pass starts exactly at the
    // scene's end, so its note-on at 3840 is kept and closed at once with velocity 0.
    EXPECT_EQ(messages(t), (std::vector<Msg>{
                               {0, 0x90, 60, 100},    {240, 0x80, 60, 64},  {960, 0x90, 64, 90},
                               {1440, 0x80, 64, 32},  {1920, 0x90, 60, 100}, {2160, 0x80, 60, 64},
                               {2880, 0x90, 64, 90},  {3360, 0x80, 64, 32}, {3840, 0x90, 60, 100},
                               {3840, 0x80, 60, 0},
                           }));
    EXPECT_TRUE(t.events.back().isMeta(0x2F));
    EXPECT_EQ(t.events.back().tick, 3840u);
    EXPECT_EQ(std::count_if(t.events.begin(), t.events.end(), [](const SmfEventRecord& e) { return e.isMeta(0x58); }), 1)
        << "meta events are not repeated";
    // Empty channel tracks of a pattern are named "<scene + 1>-<channel + 1>", here scene 0.
    EXPECT_EQ(smf.tracks[2].name(), "1-02");
    EXPECT_EQ(smf.tracks[16].name(), "1-16");
}

TEST_F(SmfWriter, PatternLongerThanTheSceneIsCut)
{
    EventStream a;
    // Note 60 lasts 0 to 1920, and note 64 runs from 1000 to 3000. Note 62 and program change 5
    // fall at 1920, program change 6 at 1921, and End of Track at 3840, twice the 1920-tick scene.
    a.name(0, "A")
        .timeSignature(0, 4, 2)
        .note(0, 60, 100, 64, 1920)
        .note(1000, 64, 100, 64, 2000)
        .note(920, 62, 100, 64, 240)
        .programChange(0, 5)
        .programChange(1, 6)
        .endOfTrack(1919);
    const SmfFileRecord smf = convertPattern(patternBlob({{0, 1920}}, {{0, "A", 0}}, {a}), 0);
    ASSERT_EQ(smf.tracks.size(), 17u);
    const SmfTrackRecord& t = smf.tracks[1];
    // Events after 1920 are dropped: program change 6 and the natural ends of notes 64 and 62.
    // Notes still sounding at 1920 get a note-off of velocity 0 there, while note 60, ending
    // exactly at 1920, keeps its velocity 64.
    EXPECT_EQ(messages(t), (std::vector<Msg>{
                               {0, 0x90, 60, 100},
                               {1000, 0x90, 64, 100},
                               {1920, 0x80, 60, 64},
                               {1920, 0x90, 62, 100},
                               {1920, 0xC0, 5, 0},
                               {1920, 0x80, 64, 0}, // still sounding at the end of the scene
                               {1920, 0x80, 62, 0},
                           }));
    EXPECT_TRUE(t.events.back().isMeta(0x2F));
    EXPECT_EQ(t.events.back().tick, 1920u);
}

TEST_F(SmfWriter, PatternOfTheSceneLengthIsWrittenAsIs)
{
    // Eight scenes of one measure; scene 7 starts at 13440. "B" sits in scene 0 and is left out.
    std::vector<std::pair<uint32_t, uint32_t>> scenes;
    for (uint32_t i = 0; i < 8; ++i)
        scenes.push_back({i * 1920, (i + 1) * 1920});
    EventStream a;
    // The End of Track at 1900 lies inside one 4/4 measure of 1920 ticks, the scene's length, so
    // the track is written once. Its End of Track stays at 1900.
    a.name(0, "A").timeSignature(0, 4, 2).note(0, 60, 100, 64, 100).endOfTrack(1900);
    EventStream b;
    b.name(0, "B").note(0, 40, 100, 64, 100).endOfTrack(1920);
    const SmfFileRecord smf = convertPattern(patternBlob(scenes, {{0, "A", 13440}, {1, "B", 0}}, {a, b}), 7);
    ASSERT_EQ(smf.tracks.size(), 17u);
    const SmfTrackRecord& t = smf.tracks[1];
    EXPECT_EQ(t.name(), "Beat");
    EXPECT_EQ(messages(t), (std::vector<Msg>{{0, 0x90, 60, 100}, {100, 0x80, 60, 64}}));
    EXPECT_TRUE(t.events.back().isMeta(0x2F));
    EXPECT_EQ(t.events.back().tick, 1900u) << "End of Track at its own tick";
    // Channel 1's track gets scene 8's prefix and holds only its name and End of Track.
    EXPECT_EQ(smf.tracks[2].name(), "8-02");
    EXPECT_EQ(smf.tracks[2].events.size(), 2u);
    EXPECT_EQ(smf.tracks[16].name(), "8-16");
}

TEST_F(SmfWriter, TracksSharingAChannelAreMerged)
{
    // Both phrases are on channel 3, so they merge into track 4, named "04". Their messages
    // interleave by tick: B's note at 50 ends at 1050, and its control change falls at 50 + 450 =
    // 500.
    EventStream a;
    a.name(0, "A").tempo(0, 400000).programChange(0, 1).note(0, 60, 100, 64, 100);
    EventStream b;
    b.name(0, "B").tempo(0, 300000).note(50, 62, 100, 64, 1000).controlChange(450, 7, 90);
    const SmfFileRecord smf = convertSong(songBlob({{3, "A", 0}, {3, "B", 0}}, {a, b}));
    ASSERT_EQ(smf.tracks.size(), 17u);
    const SmfTrackRecord& t = smf.tracks[4];
    EXPECT_EQ(t.name(), "04");
    EXPECT_EQ(messages(t), (std::vector<Msg>{
                               {0, 0xC3, 1, 0},
                               {0, 0x93, 60, 100},
                               {50, 0x93, 62, 100},
                               {100, 0x83, 60, 64},
                               {500, 0xB3, 7, 90},
                               {1050, 0x83, 62, 64},
                           }));
    int tempos = 0, names = 0, ends = 0;
    for (const SmfEventRecord& e : t.events) {
        tempos += e.isMeta(0x51);
        names += e.isMeta(0x03);
        ends += e.isMeta(0x2F);
    }
    // The merged track keeps one tempo, one name and one End of Track, as the test expects, with
    // End of Track at the last note-off, 1050.
    EXPECT_EQ(tempos, 1) << "only the first track's meta events";
    EXPECT_EQ(names, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(t.events.back().tick, 1050u);
    const std::vector<uint8_t> bytes = readFileBytes(path());
    // The conductor takes A's 400000. B's 300000 does not reach it.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.begin() + 33), conductorTrackBytes(400000));
}

TEST_F(SmfWriter, MergedPatternTrackLastsAsLongAsItsLongestTrack)
{
    // The second track is twice as long as the first, and as long as the scene: written once, as-is.
    {
        // A lasts 1920 ticks. B's note runs from 2880 to 3840, where its End of Track also falls
        // (2880 + 960), so the merged track is 3840 ticks, the scene's length.
        EventStream a;
        a.name(0, "A").timeSignature(0, 4, 2).note(0, 60, 100, 64, 100).endOfTrack(1920);
        EventStream b;
        b.name(0, "B").timeSignature(0, 4, 2).note(2880, 62, 100, 64, 960).endOfTrack(960);
        const SmfFileRecord smf = convertPattern(patternBlob({{0, 3840}}, {{0, "A", 0}, {0, "B", 0}}, {a, b}), 0);
        ASSERT_EQ(smf.tracks.size(), 17u);
        const SmfTrackRecord& t = smf.tracks[1];
        EXPECT_EQ(messages(t), (std::vector<Msg>{
                                   {0, 0x90, 60, 100}, {100, 0x80, 60, 64}, {2880, 0x90, 62, 100}, {3840, 0x80, 62, 64}}));
        EXPECT_EQ(t.events.back().tick, 3840u);
    }
    // Both shorter than the scene: repeated with the longer track's length.
    {
        // A ends at 960 and B at 1000 + 920 = 1920. The merged length of 1920 is half the scene,
        // so both are repeated together with a 1920 offset, and A's note at 3840 is closed there
        // with velocity 0.
        EventStream a;
        a.name(0, "A").note(0, 60, 100, 64, 100).endOfTrack(960);
        EventStream b;
        b.name(0, "B").note(1000, 62, 100, 64, 100).endOfTrack(920);
        const SmfFileRecord smf =
            convertPattern(patternBlob({{0, 3840}}, {{0, "A", 0}, {0, "B", 0}}, {a, b}), 0, "second.mid");
        ASSERT_EQ(smf.tracks.size(), 17u);
        const SmfTrackRecord& t = smf.tracks[1];
        EXPECT_EQ(messages(t), (std::vector<Msg>{
                                   {0, 0x90, 60, 100},    {100, 0x80, 60, 64},   {1000, 0x90, 62, 100},
                                   {1100, 0x80, 62, 64},  {1920, 0x90, 60, 100}, {2020, 0x80, 60, 64},
                                   {2920, 0x90, 62, 100}, {3020, 0x80, 62, 64},  {3840, 0x90, 60, 100},
                                   {3840, 0x80, 60, 0},
                               }));
        EXPECT_EQ(t.events.back().tick, 3840u);
    }
}

TEST_F(SmfWriter, TrackWithoutChannelMessagesGetsItsNameAsText)
{
    // Channel 4 gets only meta events. The written track starts with a text event and a name, both
    // "05", then the Set Tempo, then End of Track: 4 events.
    EventStream a;
    a.name(0, "A").tempo(0, 600000);
    const SmfFileRecord smf = convertSong(songBlob({{4, "A", 0}}, {a}));
    ASSERT_EQ(smf.tracks.size(), 17u);
    const SmfTrackRecord& t = smf.tracks[5];
    ASSERT_EQ(t.events.size(), 4u);
    EXPECT_TRUE(t.events[0].isMeta(0x01));
    EXPECT_EQ(t.events[0].text(), "05");
    EXPECT_TRUE(t.events[1].isMeta(0x03));
    EXPECT_EQ(t.events[1].text(), "05");
    EXPECT_TRUE(t.events[2].isMeta(0x51));
}

TEST_F(SmfWriter, TrackOfOnlyAnEndOfTrackCannotBeCutOrRepeated)
{
    // A pattern track of only an End of Track at 1920, with no time signature.
    EventStream s;
    s.endOfTrack(1920);
    struct Row
    {
        unsigned int length;
        int code;
    };
    // Asking for 960 or 3840 ticks, which would need a cut or a repeat, answers 2. Its own length
    // 1920, or 0, answers 0. A fresh Track is built for every row.
    for (const Row& r : {Row{960, 2}, Row{3840, 2}, Row{1920, 0}, Row{0, 0}}) {
        Track t(s.bytes().data(), s.bytes().size(), false);
        t.setChannelNumber(0);
        File file;
        ASSERT_TRUE(file.open(path().c_str()));
        EXPECT_EQ(t.writeSmfDataToFile(file, r.length), r.code) << r.length;
    }
    Track unassigned(s.bytes().data(), s.bytes().size(), false);
    File file;
    ASSERT_TRUE(file.open(path().c_str()));
    // Without a channel number set, writing answers BadData. After that, closing a track chunk on
    // the same file answers WriteFailed.
    EXPECT_EQ(unassigned.writeSmfDataToFile(file, 0), SmfResult::BadData) << "no channel";
    EXPECT_EQ(SmfFileWriter::closeTrackChunk(file, 2), SmfResult::WriteFailed);
}

TEST_F(SmfWriter, FailureLeavesNoFileAndBadPathsAnswerMinusOne)
{
    const SequenceBlobBuilder good = songBlob({{0, "A", 0}}, {EventStream().name(0, "A").programChange(0, 1)});
    // An earlier file at the path is not left behind half written.
    { std::FILE* f = std::fopen(path().c_str(), "wb"); ASSERT_NE(f, nullptr); std::fputs("old", f); std::fclose(f); }
    // A header with the wrong chunk name.
    const Bytes bad = {'P', 'H', 'h', 'd', 0, 0, 0, 2, 0, 0};
    EXPECT_EQ(Interface::songToSmf(reinterpret_cast<const char*>(bad.data()), int(bad.size()), path().c_str()),
        Interface::NotConverted);
    EXPECT_FALSE(exists());
    // A song blob has no pattern attribute, so converting it as a pattern fails.
    EXPECT_EQ(Interface::patternToSmf(good.data(), good.size(), 0, path().c_str()),
        Interface::NotConverted); // no pattern attribute
    EXPECT_FALSE(exists());
    EXPECT_EQ(Interface::songToSmf(good.data(), -1, path().c_str()), Interface::NotConverted);
    EXPECT_FALSE(exists());
    EXPECT_EQ(Interface::songToSmf(nullptr, 10, path().c_str()), Interface::NotConverted);
    EXPECT_FALSE(exists());

    // A path inside a folder that does not exist, a null path, and wide-character paths each
    // answer NotConverted.
    EXPECT_EQ(
        Interface::songToSmf(good.data(), good.size(), path("missing/folder.mid").c_str()), Interface::NotConverted);
    EXPECT_EQ(
        Interface::songToSmf(good.data(), good.size(), static_cast<const char*>(nullptr)), Interface::NotConverted);
    EXPECT_EQ(Interface::songToSmf(good.data(), good.size(), L"/tmp/wide.mid"), Interface::NotConverted);
    EXPECT_EQ(Interface::patternToSmf(good.data(), good.size(), 0, L"/tmp/wide.mid"), Interface::NotConverted);

    // The same data converts once the path is usable, so the failures above came from the paths.
    EXPECT_EQ(Interface::songToSmf(good.data(), good.size(), path().c_str()), Interface::Converted);
    EXPECT_TRUE(exists());
}

// Each prefix of a song and a pattern blob is converted. A prefix that stops inside a chunk, or
// the empty one, must fail and leave no file. A prefix ending on a chunk boundary may fail or
// succeed, but on success its file must pass the strict reader.
TEST_F(SmfWriter, EveryPrefixThatCutsAChunkFailsAndNoneFaults)
{
    EventStream a;
    a.name(0, "A").timeSignature(0, 4, 2).note(0, 60, 100, 64, 240).sysex(10, {0x43, 0x10, 0xF7})
        .nrpn(0, 1, 2, 3, 4).programChangeWithBank(0, 5, 6, 7).endOfTrack(1910);
    EventStream b;
    b.name(0, "B").note(0, 40, 100, 64, 2000).endOfTrack(3840);
    const SequenceBlobBuilder pattern = patternBlob({{0, 1920}, {0, 3840}}, {{0, "A", 0}, {1, "B", 0}}, {a, b});
    const SequenceBlobBuilder song = songBlob({{0, "A", 0}, {1, "B", 0}}, {a, b});

    for (const SequenceBlobBuilder* blob : {&pattern, &song}) {
        const bool isPattern = blob == &pattern;
        const std::set<std::size_t> starts(blob->chunkStarts().begin(), blob->chunkStarts().end());
        // The whole blob must convert (code 0); the pattern uses scene 1.
        ASSERT_EQ(isPattern ? Interface::patternToSmf(blob->data(), blob->size(), 1, path().c_str())
                            : Interface::songToSmf(blob->data(), blob->size(), path().c_str()),
                  0);
        for (int n = 0; n < blob->size(); ++n) {
            // A buffer of exactly n bytes, so that any read past the prefix is caught.
            std::unique_ptr<char[]> prefix(new char[static_cast<std::size_t>(n)]);
            std::copy(blob->data(), blob->data() + n, prefix.get());
            const int rc = isPattern ? Interface::patternToSmf(prefix.get(), n, 1, path().c_str())
                                     : Interface::songToSmf(prefix.get(), n, path().c_str());
            // n == 0 is tested apart because the set of starts may hold 0.
            if (starts.count(static_cast<std::size_t>(n)) == 0 || n == 0) {
                EXPECT_EQ(rc, Interface::NotConverted) << "prefix of " << n << " bytes";
                EXPECT_FALSE(exists()) << n;
            } else if (rc == 0) {
                SmfFileRecord smf;
                std::string error;
                EXPECT_TRUE(readSmfFile(path(), smf, &error)) << n << ": " << error;
            }
        }
    }
}

// Four threads each convert the same blob 20 times into their own file. Each result must match the
// single-threaded reference byte for byte.
TEST_F(SmfWriter, ConcurrentConversionsDoNotInteract)
{
    EventStream a;
    a.name(0, "A").tempo(0, 450000).note(0, 60, 100, 64, 240).nrpn(10, 1, 2, 3, 4);
    EventStream b;
    b.name(0, "B").note(5, 40, 100, 64, 2000).pitchBend(7, 0, 64);
    const SequenceBlobBuilder blob = songBlob({{0, "A", 0}, {7, "B", 0}}, {a, b});
    ASSERT_EQ(Interface::songToSmf(blob.data(), blob.size(), path("reference.mid").c_str()), Interface::Converted);
    const std::vector<uint8_t> reference = readFileBytes(path("reference.mid"));

    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> failures(4, 0);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            const std::string file = path("t" + std::to_string(i) + ".mid");
            for (int k = 0; k < 20; ++k) {
                if (Interface::songToSmf(blob.data(), blob.size(), file.c_str()) != 0 || readFileBytes(file) != reference)
                    ++failures[static_cast<std::size_t>(i)];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST_F(SmfWriter, NotesOfLengthZeroEndAtTheirOwnTick)
{
    // Note 60 of gate 0 at 0; note 62 struck at 0 and again at 480 (where its first note ends); at 480
    // also a note of gate 0 and a program change; note 64 of gate 0 at 960, the last tick.
    EventStream a;
    // Note 60 has gate 0 at 0. Note 62 plays 0 to 480, then again 480 to 720. Note 61 has gate 0
    // at 480, next to a program change. Note 64 has gate 0 at 960, the last tick.
    a.name(0, "A")
        .note(0, 60, 100, 10, 0)
        .note(0, 62, 90, 20, 480)
        .note(480, 62, 80, 30, 240)
        .note(0, 61, 70, 40, 0)
        .programChange(0, 3)
        .note(480, 64, 60, 50, 0);
    const SmfFileRecord smf = convertSong(songBlob({{0, "A", 0}}, {a}));
    ASSERT_EQ(smf.tracks.size(), 17u);
    const SmfTrackRecord& t = smf.tracks[1];
    // Each gate-0 note-off comes straight after its own note-on at the same tick. At 480 the first
    // note 62's note-off is written before the new note 62 starts, so the second note is not cut.
    EXPECT_EQ(messages(t), (std::vector<Msg>{
                               {0, 0x90, 60, 100}, {0, 0x80, 60, 10}, {0, 0x90, 62, 90},
                               {480, 0x80, 62, 20}, // the re-struck note is not cut: its first note-off comes first
                               {480, 0x90, 62, 80}, {480, 0x90, 61, 70}, {480, 0x80, 61, 40}, {480, 0xC0, 3, 0},
                               {720, 0x80, 62, 30}, {960, 0x90, 64, 60}, {960, 0x80, 64, 50},
                           }));
    // Every note-on has a later note-off, so no note hangs.
    EXPECT_EQ(unendedNote(t), "");
    EXPECT_EQ(t.events.back().tick, 960u);
}

TEST_F(SmfWriter, PatternNotesAtTheSceneEndEndThere)
{
    // A note at the scene's end (1920) is kept, as the cut rules keep every event at the scene's end,
    // and ends there: at the end of a track as long as the scene (its note-off is pulled back to the
    // end), in a track that is cut (it is still sounding), and as a note of gate 0 at the end of a track
    // that is repeated.
    struct Row
    {
        const char* what;
        uint32_t trackEnd;
        uint32_t sceneLength;
        uint32_t gate;
        std::vector<Msg> expected;
    };
    const Row rows[] = {
        {"as-is", 1920, 1920, 480,
         {{0, 0x90, 60, 100}, {100, 0x80, 60, 64}, {1920, 0x90, 62, 90}, {1920, 0x80, 62, 32}}},
        {"cut", 3840, 1920, 480,
         {{0, 0x90, 60, 100}, {100, 0x80, 60, 64}, {1920, 0x90, 62, 90}, {1920, 0x80, 62, 0}}},
        {"repeated", 1920, 3840, 0,
         {{0, 0x90, 60, 100}, {100, 0x80, 60, 64}, {1920, 0x90, 62, 90}, {1920, 0x80, 62, 32},
          {1920, 0x90, 60, 100}, {2020, 0x80, 60, 64}, {3840, 0x90, 62, 90}, {3840, 0x80, 62, 32},
          {3840, 0x90, 60, 100}, {3840, 0x80, 60, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EventStream a;
        // The End of Track delta of trackEnd - 1920 puts it at trackEnd, since the second note is
        // already at 1920.
        a.name(0, "A").note(0, 60, 100, 64, 100).note(1920, 62, 90, 32, r.gate).endOfTrack(r.trackEnd - 1920);
        const SmfFileRecord smf = convertPattern(patternBlob({{0, r.sceneLength}}, {{0, "A", 0}}, {a}), 0);
        ASSERT_EQ(smf.tracks.size(), 17u);
        const SmfTrackRecord& t = smf.tracks[1];
        EXPECT_EQ(messages(t), r.expected);
        EXPECT_EQ(unendedNote(t), "");
        // In each of the three rows the track ends at the scene's end.
        EXPECT_EQ(t.events.back().tick, r.sceneLength);
    }
}

TEST_F(SmfWriter, ContentsBeyondTheFileBudgetFailAndLeaveNoFile)
{
    struct Row
    {
        const char* what;
        SequenceBlobBuilder blob;
    };
    // Each of these pattern blobs is built to exceed the file's limits.
    const Row rows[] = {
        {"many small events", manySmallEventsPattern()},
        {"one large system exclusive", largeSysexPattern(1)},
        {"sixteen large system exclusives", largeSysexPattern(16)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        {
            File file;
            ASSERT_TRUE(file.open(path("codes.mid").c_str()));
            // Converting straight into a File answers BadData. The file records that its budget
            // was exceeded and never grows past MaxBytes.
            EXPECT_EQ(Interface::convertPattern(r.blob.bytes().data(), r.blob.bytes().size(), 0, file),
                      SmfResult::BadData)
                << "the code of data that cannot be written";
            EXPECT_TRUE(file.budgetExceeded());
            EXPECT_LE(file.size(), File::MaxBytes);
            file.discard();
        }
        // Through the entry point the same data answers NotConverted and leaves no file.
        EXPECT_EQ(Interface::patternToSmf(r.blob.data(), r.blob.size(), 0, path().c_str()), Interface::NotConverted);
        EXPECT_FALSE(exists());
    }
}

TEST_F(SmfWriter, TheFileHoldsItsBudgetExactly)
{
    {
        File file;
        ASSERT_TRUE(file.open(path().c_str()));
        // Exactly MaxEvents events are accepted, and the budget flag stays clear until a take
        // fails.
        for (unsigned long i = 0; i < File::MaxEvents; ++i)
            ASSERT_TRUE(file.takeEvent()) << i;
        EXPECT_FALSE(file.budgetExceeded());
        EXPECT_FALSE(file.takeEvent());
        EXPECT_TRUE(file.budgetExceeded());
    }
    File file;
    ASSERT_TRUE(file.open(path().c_str()));
    const std::vector<unsigned char> block(1 << 20, 0x5A);
    // Writes 1 MiB blocks up to MaxBytes. The check on size() below shows that this fills the
    // budget exactly.
    for (unsigned long i = 0; i < File::MaxBytes / block.size(); ++i)
        ASSERT_EQ(file.write(block.data(), 1, block.size()), block.size());
    EXPECT_FALSE(file.budgetExceeded());
    // Once the budget is full, both a single byte and a 1-byte write are refused, and the refusal
    // sets the flag.
    EXPECT_FALSE(file.writeByte(0));
    EXPECT_EQ(file.write(block.data(), 1, 1), 0u);
    EXPECT_TRUE(file.budgetExceeded());
    EXPECT_EQ(file.size(), File::MaxBytes);
    // Within the buffer, chunk lengths are written back at their place.
    EXPECT_EQ(file.seek(4, SEEK_SET), 0);
    // Seeking back to offset 4 and writing 4 bytes leaves the position at 8, so a chunk length can
    // be patched in place.
    EXPECT_TRUE(file.writeUInt32(0x01020304));
    EXPECT_EQ(file.tell(), 8);
    // A seek past the end, or before the start (8 - 9 = -1), answers -1.
    EXPECT_EQ(file.seek(1, SEEK_END), -1);
    EXPECT_EQ(file.seek(-9, SEEK_CUR), -1);
    file.discard();
    // A missing file and an empty one both read back as 0 bytes.
    EXPECT_EQ(readFileBytes(path()).size(), 0u) << "a discarded file keeps nothing";
}

TEST_F(SmfWriter, AFullDiskFailsTheConversionAndTheFileIsRemoved)
{
    // Writes to /dev/full fail as if the disk were full. The test is skipped where that device is
    // not writable.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // Writes through the link fail as on a full disk; removing the path removes only the link.
    ASSERT_EQ(::symlink("/dev/full", path().c_str()), 0);
    const SequenceBlobBuilder blob = longSong(2, 2000);
    EXPECT_EQ(Interface::songToSmf(blob.data(), blob.size(), path().c_str()), Interface::NotConverted);
    // The failed conversion removes the link at the output path, and /dev/full itself stays
    // writable.
    EXPECT_FALSE(std::filesystem::is_symlink(m_folder / "out.mid"));
    EXPECT_FALSE(exists());
    EXPECT_EQ(::access("/dev/full", W_OK), 0);
}
