// Songs and patterns fetched from the emulated instrument become MIDI files that read back.
#include "tests/content/ContentTestSupport.h"

#include <QFile>
#include <QFileInfo>


namespace contenttest {
namespace {

using driver::InstrumentSettings;

// Each test goes online with the emulated instrument, starts transfers through the model and
// checks the MIDI files left in folder().
class ContentEndToEnd : public ContentModelTest
{
protected:
    // Answers true for the fixture's hook; goOnline below needs the device to appear in the
    // model's device list.
    bool withDevice() const override { return true; }

    void goOnline()
    {
        const int index = model->deviceList().indexOf(QStringLiteral("ZELK"));
        // Index 0 fails as well as the -1 of a missing name, so the device must not be the first
        // entry.
        ASSERT_GT(index, 0);
        model->setDeviceAtIndex(index);
        ASSERT_TRUE(pumpUntil([&] { return model->connectionState() == Online; }));
    }

    // Runs one transfer to its end and answers its result.
    int transfer(const std::function<bool()>& start)
    {
        // Negative answers stay apart from the model's result codes: -1 when the start call
        // refuses, -2 when pumpUntil gives up before the state is Idle.
        if (!start())
            return -1;
        if (!pumpUntil([&] { return model->communicationState() == Idle; }))
            return -2;
        return model->getIntCurrent(kCommunicationResult);
    }

    // Keeps the list's order, so comparing against a vector also checks the sorting.
    static std::vector<std::string> namesOf(const QList<ContentInfo>& list)
    {
        std::vector<std::string> out;
        for (const ContentInfo& info : list)
            out.push_back(info.name.toStdString());
        return out;
    }

    // Format 1, the conductor with the tempo, then one track per channel whose channel
    // messages are all on that channel; answers the note-ons per channel.
    static std::vector<int> readBack(const QString& path)
    {
        SmfTest::SmfFileRecord file;
        std::string error;
        EXPECT_TRUE(SmfTest::readSmfFile(QFile::encodeName(path).toStdString(), file, &error)) << error;
        EXPECT_EQ(file.format, 1);
        EXPECT_EQ(file.trackCount, 17);
        EXPECT_EQ(file.division, 480);
        std::vector<int> notes(16, 0);
        // After the failed expectations above, answers all zeros instead of indexing tracks that
        // are not there.
        if (file.tracks.size() != 17)
            return notes;
        bool tempo = false;
        // Once a Set Tempo (meta type 0x51) is seen, the flag stays true.
        for (const SmfTest::SmfEventRecord& e : file.tracks[0].events)
            tempo = tempo || e.isMeta(0x51);
        EXPECT_TRUE(tempo);
        for (int channel = 0; channel < 16; ++channel) {
            // Track channel + 1 belongs to channel, as track 0 is the conductor; e.g. channel 9 is
            // read from track 10.
            for (const SmfTest::SmfEventRecord& e : file.tracks[static_cast<size_t>(channel) + 1].channelMessages()) {
                EXPECT_EQ(e.channel(), channel);
                if (e.isNoteOn())
                    ++notes[static_cast<size_t>(channel)];
            }
        }
        return notes;
    }
};

TEST_F(ContentEndToEnd, SongAndPatternSceneBecomeMidiFiles)
{
    goOnline();

    // The song list, sorted by name; song n of the instrument has status n % 2.
    ASSERT_EQ(transfer([&] { return model->startReceivingContentList(SongContent); }), Success);
    EXPECT_EQ(namesOf(model->contentList()),
              (std::vector<std::string>{"Caf\xC3\xA9 Groove", "Long Road", "Sunrise"}));
    // Reordered by number, position i holds song i, so song 1 expects false and songs 0 and 2
    // true.
    model->setSortType(SortByNumberAscending);
    ASSERT_EQ(model->contentList().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(model->contentList()[i].number, i);
        EXPECT_EQ(model->contentList()[i].arpRecState, i % 2 == 0);
    }

    // Song 1: three parts (channels 0, 1 and 9), 16 * 2 notes each.
    ASSERT_EQ(transfer([&] { return model->startReceivingContentData(SongContent, 1, 0); }), Success);
    // The file takes the name of the entry numbered 1 plus .mid, inside folder().
    const QString song = folder() + QString::fromUtf8("/Caf\xC3\xA9 Groove.mid");
    ASSERT_EQ(model->lastSmfFilePath(), song);
    std::vector<int> notes = readBack(song);
    std::vector<int> expected(16, 0);
    // 32 is 16 * 2 notes for each of the three parts; every other channel must stay at 0.
    expected[0] = expected[1] = expected[9] = 32;
    EXPECT_EQ(notes, expected);
    // The drag URL of a path with a space and a non-ASCII name equals Qt's own fromLocalFile
    // encoding.
    EXPECT_EQ(ModelMemAPI::urlFromFilePath(song).toString(QUrl::FullyEncoded),
              QUrl::fromLocalFile(song).toString(QUrl::FullyEncoded));

    // The pattern list takes the place of the songs; pattern 1 has three scenes.
    ASSERT_EQ(transfer([&] { return model->startReceivingContentList(PatternContent); }), Success);
    EXPECT_EQ(namesOf(model->contentList()), (std::vector<std::string>{"Basic Beat", "Fill Break"}));
    // Bit n of importableScenes marks scene n; 0x07 covers scenes 0, 1 and 2.
    EXPECT_EQ(model->contentList()[1].importableScenes, 0x07);

    ASSERT_EQ(transfer([&] { return model->startReceivingContentData(PatternContent, 1, 2); }), Success);
    // Scene index 2 appears as -3: file names count scenes from 1.
    const QString pattern = folder() + QStringLiteral("/Fill Break-3.mid");
    ASSERT_EQ(model->lastSmfFilePath(), pattern);
    notes = readBack(pattern);
    EXPECT_GT(notes[9], 0);
    EXPECT_GT(notes[1], 0);
    // Channels 9 and 1 must carry notes; once they are cleared, the rest must be all zero.
    notes[9] = notes[1] = 0;
    EXPECT_EQ(notes, std::vector<int>(16, 0));
    // One exported file at a time.
    EXPECT_EQ(fileNamesIn(folder()), std::vector<std::string>{"Fill Break-3.mid"});

    // A scene the pattern does not have: the conversion fails and nothing is left.
    ASSERT_EQ(transfer([&] { return model->startReceivingContentData(PatternContent, 1, 5); }),
              ContentConversionError);
    // The failure also clears the path and removes the pattern file made just before.
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    EXPECT_TRUE(fileNamesIn(folder()).empty());

    // A pattern the instrument does not hold comes without data.
    ASSERT_EQ(transfer([&] { return model->startReceivingContentData(PatternContent, 1, 0); }), Success);
    // The Success just before leaves a file and a path, so the checks below show this failure
    // removes both.
    ASSERT_EQ(transfer([&] { return model->startReceivingContentData(PatternContent, 3, 0); }),
              ContentConversionError);
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    EXPECT_TRUE(fileNamesIn(folder()).empty());
}

TEST_F(ContentEndToEnd, EveryEmulatedSongAndSceneConverts)
{
    InstrumentSettings s;
    ASSERT_TRUE(control->instrumentSettings(control->devices().front().id, s));
    // Set before goOnline, so the lists fetched below carry these names; leading spaces, ':' and a
    // leading '.' each show in the file names.
    s.songNames = {"One", "  Two:2", ".three"};
    s.patternNames = {"A", "B", "C", "D", "E", "F", "G"};
    s.notesPerTrack = 4;
    ASSERT_TRUE(control->setInstrumentSettings(control->devices().front().id, s));
    goOnline();

    ASSERT_EQ(transfer([&] { return model->startReceivingContentList(SongContent); }), Success);
    const std::vector<std::string> songFiles{"One.mid", "Two_2.mid", "_three.mid"};
    for (unsigned short n = 0; n < 3; ++n) {
        ASSERT_EQ(transfer([&] { return model->startReceivingContentData(SongContent, n, 0); }), Success) << n;
        EXPECT_EQ(QFileInfo(model->lastSmfFilePath()).fileName().toStdString(), songFiles[n]);
        // The answer is unused; readBack's own expectations check each file.
        readBack(model->lastSmfFilePath());
    }

    ASSERT_EQ(transfer([&] { return model->startReceivingContentList(PatternContent); }), Success);
    ASSERT_EQ(model->contentList().size(), 7);
    // Loops over a copy, so it does not rest on the model's list staying the same while transfers
    // run.
    for (const ContentInfo& info : QList<ContentInfo>(model->contentList())) {
        for (unsigned char scene = 0; scene < 8; ++scene) {
            // Tries only scenes whose bit is set; e.g. a mask of 0x05 would give scenes 0 and 2.
            if (!(info.importableScenes & (1u << scene)))
                continue;
            ASSERT_EQ(transfer([&] { return model->startReceivingContentData(PatternContent, info.number, scene); }),
                      Success)
                << info.number << " " << int(scene);
            EXPECT_EQ(QFileInfo(model->lastSmfFilePath()).fileName(),
                      info.name + QLatin1Char('-') + QString::number(scene + 1) + SmfFileExtension);
            readBack(model->lastSmfFilePath());
        }
    }
}

} // namespace
} // namespace contenttest
