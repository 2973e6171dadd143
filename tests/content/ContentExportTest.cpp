// Export of songs and patterns into the temporary folder: file names, serial numbers,
// failures, the checks of the two folders, the user's own folder beside another's, and the
// drag URL.
#include "tests/content/ContentTestSupport.h"
#include "tests/content/HelperProcess.h"
#include "tests/smf/LargeContents.h"

#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace contenttest {
namespace {

// Exports through createContentDataFile without a device: setList supplies the entries, and
// expectRead checks that a written file reads back as a MIDI file.
class ContentExport : public ContentModelTest
{
protected:
    // Feeds listDump of the entries to createContentListFromByteData, so exports find their
    // entries without a device.
    void setList(const std::vector<ListEntry>& entries)
    {
        ASSERT_TRUE(model->createContentListFromByteData(listDump(entries)));
    }

    // division defaults to 480; format 1 with 17 tracks is the conductor plus one track per
    // channel.
    void expectRead(const QString& path, uint16_t division = 480)
    {
        SmfTest::SmfFileRecord file;
        std::string error;
        ASSERT_TRUE(SmfTest::readSmfFile(QFile::encodeName(path).toStdString(), file, &error)) << error;
        EXPECT_EQ(file.format, 1);
        EXPECT_EQ(file.trackCount, 17);
        EXPECT_EQ(file.division, division);
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat st;
        // lstat reports a link itself rather than its target, and 07777 keeps permission, set-id
        // and sticky bits; 0 stands for a path that cannot be examined.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        return st.st_mode & 07777;
    }
};

// One row: the list entry's name, type, number and scene, and the file name expected for it.
struct NameCase
{
    const char* listName; // UTF-8
    ContentType type;
    unsigned char number;
    unsigned char scene;
    const char* fileName; // UTF-8
};

class ContentExportNames : public ContentExport, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P(ContentExportNames, FileNameFollowsTheEntry)
{
    const NameCase& c = GetParam();
    // A second entry with another number makes the export pick its entry by number; the last field
    // 0xFF allows every scene.
    setList({{c.number, 1, c.listName, 0, 0xFF}, {200, 2, "Other", 0, 0xFF}});
    const QByteArray data = c.type == SongContent ? validSong() : validPattern(4);
    ASSERT_EQ(model->createContentDataFile(c.type, c.number, c.scene, data), Success);

    const QString expected = folder() + QLatin1Char('/') + QString::fromUtf8(c.fileName);
    EXPECT_EQ(model->lastSmfFilePath(), expected);
    EXPECT_EQ(fileNamesIn(folder()), std::vector<std::string>{c.fileName});
    expectRead(expected);
}

// Leading spaces are dropped but a leading tab and trailing spaces stay; a leading '.' becomes '_'
// (only one: ..x.y gives _.x.y); forbidden characters, including the one after j, become '_'; a
// name left blank falls back to NewSong or NewPattern with number + 1, e.g. 254 gives 255;
// patterns add '-' and scene + 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentExportNames,
    ::testing::Values(NameCase{"  My:Song", SongContent, 0, 0, "My_Song.mid"},
                      NameCase{".beat", PatternContent, 1, 2, "_beat-3.mid"},
                      NameCase{"   ", SongContent, 9, 0, "NewSong10.mid"},
                      NameCase{"", SongContent, 0, 0, "NewSong1.mid"},
                      NameCase{"", PatternContent, 0, 0, "NewPattern1-1.mid"},
                      NameCase{"  ", PatternContent, 254, 3, "NewPattern255-4.mid"},
                      NameCase{"a\\b/c:d*e?f\"g<h>i|j\xC2\xA5k", SongContent, 3, 0, "a_b_c_d_e_f_g_h_i_j_k.mid"},
                      NameCase{"..x.y", SongContent, 4, 0, "_.x.y.mid"},
                      NameCase{" .hidden", PatternContent, 5, 0, "_hidden-1.mid"},
                      NameCase{"Caf\xC3\xA9 Groove ", SongContent, 6, 0, "Caf\xC3\xA9 Groove .mid"},
                      NameCase{"\t tab", SongContent, 7, 0, "\t tab.mid"},
                      NameCase{"/", SongContent, 8, 0, "_.mid"}));

TEST_F(ContentExport, TakenNamesGetSerialNumbers)
{
    // Serials start at _0 and count past every entry that holds a name, whatever its kind.
    setList({{2, 1, "My Song", 0, 0}});
    const QByteArray song = validSong();
    ASSERT_EQ(model->createContentDataFile(SongContent, 2, 0, song), Success);
    EXPECT_EQ(model->lastSmfFilePath(), folder() + QStringLiteral("/My Song.mid"));

    // Entries that the clean-up leaves (folders are not files) keep their names taken.
    ASSERT_TRUE(QFile::remove(model->lastSmfFilePath()));
    // A folder now holds the plain name, so the next export takes the first serial, _0.
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("My Song.mid")));
    ASSERT_EQ(model->createContentDataFile(SongContent, 2, 0, song), Success);
    EXPECT_EQ(model->lastSmfFilePath(), folder() + QStringLiteral("/My Song_0.mid"));
    expectRead(model->lastSmfFilePath());

    ASSERT_TRUE(QFile::remove(model->lastSmfFilePath()));
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("My Song_0.mid")));
    // A dangling link takes a name too: nothing is written through it.
    ASSERT_EQ(::symlink("/nonexistent/target.mid", QFile::encodeName(folder() + "/My Song_1.mid").constData()), 0);
    // My Song_0.mid is a folder and My Song_1.mid a dangling link, so the serial goes on to _2.
    ASSERT_EQ(model->createContentDataFile(SongContent, 2, 0, song), Success);
    EXPECT_EQ(model->lastSmfFilePath(), folder() + QStringLiteral("/My Song_2.mid"));
    // The link's target stays absent, so the export did not follow the link.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nonexistent/target.mid")));

    // Only the last export is left beside the folders and the link.
    EXPECT_EQ(fileNamesIn(folder()),
              (std::vector<std::string>{"My Song.mid", "My Song_0.mid", "My Song_1.mid", "My Song_2.mid"}));
    // isFile also rules out a link or a folder under the last name.
    EXPECT_TRUE(QFileInfo(folder() + "/My Song_2.mid").isFile());

    QString name;
    // Answers the next free serial, 3, since 0, 1 and 2 are taken.
    EXPECT_TRUE(model->addSerialNumberToFilename(QDir(folder()), QStringLiteral("My Song"), name));
    EXPECT_EQ(name, QStringLiteral("My Song_3.mid"));
    // Even a base that nothing takes gets a serial: Free_0.mid, not Free.mid.
    EXPECT_TRUE(model->addSerialNumberToFilename(QDir(folder()), QStringLiteral("Free"), name));
    EXPECT_EQ(name, QStringLiteral("Free_0.mid"));
}

TEST_F(ContentExport, FailuresLeaveNoFileAndNoPath)
{
    // Entry 2 allows scenes 0 to 2 (0x07); 261 differs from 5 by 256, which the later lookup of
    // number 5 must not match.
    setList({{1, 1, "Song", 0, 0}, {2, 1, "Beat", 0, 0x07}, {261, 1, "High", 0, 0}});
    // This first export leaves a file and a path for the failures to clear.
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    ASSERT_FALSE(model->lastSmfFilePath().isEmpty());

    // The converter refuses, and the file it began is gone, as is the earlier one.
    EXPECT_EQ(model->createContentDataFile(SongContent, 1, 0, QByteArray("not a song")), ContentConversionError);
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    EXPECT_TRUE(fileNamesIn(folder()).empty());

    // A scene the pattern does not have, and a song handed over as a pattern.
    EXPECT_EQ(model->createContentDataFile(PatternContent, 2, 5, validPattern(3)), ContentConversionError);
    EXPECT_EQ(model->createContentDataFile(PatternContent, 2, 0, validSong()), ContentConversionError);
    EXPECT_TRUE(fileNamesIn(folder()).empty());

    // With a numbered name the numbered file is removed, the taken entry stays.
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("Song.mid")));
    // Song.mid is taken by a folder, so the export goes to Song_0.mid; the first 40 bytes of a
    // song fail to convert and that file goes too.
    EXPECT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong().left(40)), ContentConversionError);
    EXPECT_EQ(fileNamesIn(folder()), std::vector<std::string>{"Song.mid"});

    // No file can be started: no data, no entry (261 is not 5), and the path stays empty.
    ASSERT_EQ(model->createContentDataFile(PatternContent, 2, 1, validPattern(3)), Success);
    EXPECT_EQ(model->createContentDataFile(SongContent, 1, 0, QByteArray()), ContentFileNotStarted);
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    EXPECT_EQ(model->createContentDataFile(SongContent, 5, 0, validSong()), ContentFileNotStarted);
    EXPECT_EQ(model->createContentDataFile(SongContent, 3, 0, validSong()), ContentFileNotStarted);
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    // Only the folder survives: even a failure before any file is started removes the earlier
    // export.
    EXPECT_EQ(fileNamesIn(folder()), std::vector<std::string>{"Song.mid"});
}

TEST_F(ContentExport, ContentsBeyondTheFileBudgetAreConversionErrors)
{
    // Patterns the instrument could send that would repeat into files of hundreds of megabytes.
    setList({{2, 1, "Beat", 0, 0x01}});
    // Both oversized patterns must come back as ContentConversionError with nothing left; the
    // small pattern at the end shows the model still converts afterwards.
    EXPECT_EQ(model->createContentDataFile(PatternContent, 2, 0, bytesOf(SmfTest::manySmallEventsPattern())),
              ContentConversionError);
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    EXPECT_TRUE(fileNamesIn(folder()).empty());
    EXPECT_EQ(model->createContentDataFile(PatternContent, 2, 0, bytesOf(SmfTest::largeSysexPattern(16))),
              ContentConversionError);
    EXPECT_TRUE(fileNamesIn(folder()).empty());

    ASSERT_EQ(model->createContentDataFile(PatternContent, 2, 0, validPattern(1)), Success);
    expectRead(model->lastSmfFilePath());
}

TEST_F(ContentExport, CleanUpDeletesOnlyMidiFiles)
{
    setList({{1, 1, "Song", 0, 0}});
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    for (const char* name : {"a.mid", "B.MID", "c.Mid", "keep.midi", "keep.txt", "mid"}) {
        QFile f(folder() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder named like a MIDI file is not removed.
    ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral("dir.mid")));
    model->removeSmfDataKeepingDropped();
    // The suffix check ignores case: a.mid, B.MID and c.Mid go, while keep.midi, keep.txt and the
    // bare name mid stay.
    EXPECT_EQ(fileNamesIn(folder()), (std::vector<std::string>{"dir.mid", "keep.midi", "keep.txt", "mid"}));
    // The path is not cleared by the clean-up itself.
    EXPECT_FALSE(model->lastSmfFilePath().isEmpty());
}

TEST_F(ContentExport, TheModelCleansUpWhenMadeAndWhenDeleted)
{
    setList({{1, 1, "Song", 0, 0}});
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    const QString left = model->lastSmfFilePath();
    // Destroying the model removes its export.
    model.reset();
    EXPECT_FALSE(QFileInfo::exists(left));

    {
        QFile f(folder() + QStringLiteral("/left over.mid"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Creating a model removes a .mid left from before and starts with no path.
    createModel();
    EXPECT_TRUE(fileNamesIn(folder()).empty());
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
}

TEST_F(ContentExport, FoldersAreMadePrivateAndOnlyWhenExporting)
{
    // The folder is known before anything is exported, and clean-up alone does not create it.
    EXPECT_EQ(model->temporaryFolder(), folder());
    model->removeSmfDataKeepingDropped();
    EXPECT_FALSE(QFileInfo::exists(makerFolder()));

    // Modes come from mkdir, not from the umask: nothing is opened up.
    const mode_t oldMask = ::umask(0);
    setList({{1, 1, "Song", 0, 0}});
    const int result = model->createContentDataFile(SongContent, 1, 0, validSong());
    ::umask(oldMask);
    // The umask is put back before asserting, so a failing export cannot leave it at 0 for later
    // tests.
    ASSERT_EQ(result, Success);
    EXPECT_EQ(modeOf(makerFolder()), 0700u);
    EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(ContentExport, OpenFoldersOfTheUserAreClosed)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(makerFolder()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    setList({{1, 1, "Song", 0, 0}});
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    // Folders already there with looser modes, 0777 and 0755, are narrowed to 0700 by the export.
    EXPECT_EQ(modeOf(makerFolder()), 0700u);
    EXPECT_EQ(modeOf(folder()), 0700u);
}

// A folder in place of one of the two that is not this user's own.
enum class Intruder { MakerLink, ProductLink, MakerFile, ProductFile };

class ContentExportFolders : public ContentExport, public ::testing::WithParamInterface<Intruder>
{
};

TEST_P(ContentExportFolders, ForeignFoldersAreNeitherWrittenNorCleanedAndTheUsersOwnTakesTheExport)
{
    // The target holds what a link would lead to.
    const QString elsewhere = tempBase + QStringLiteral("/elsewhere");
    // elsewhere copies the layout under the maker folder, so a link at either level would lead to
    // a folder holding victim.mid.
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/ZELK Rudidod")));
    const QString victim = elsewhere + QStringLiteral("/ZELK Rudidod/victim.mid");
    const QString victimTop = elsewhere + QStringLiteral("/victim.mid");
    // Both files start empty, so a size of 0 afterwards shows nothing was written through a link.
    for (const QString& p : {victim, victimTop}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // The link kinds point the maker or product folder at elsewhere; the file kinds put plain
    // files where those folders go.
    switch (GetParam()) {
    case Intruder::MakerLink:
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(makerFolder()).constData()), 0);
        break;
    case Intruder::ProductLink:
        ASSERT_TRUE(QDir().mkpath(makerFolder()));
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder()).constData()), 0);
        break;
    case Intruder::MakerFile: {
        QFile f(makerFolder());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        break;
    }
    case Intruder::ProductFile: {
        ASSERT_TRUE(QDir().mkpath(makerFolder()));
        QFile f(folder());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        break;
    }
    }

    // The entry is named victim so its export would collide with the files under elsewhere.
    setList({{1, 1, "victim", 0, 0}});
    EXPECT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    // The export goes to ownFolder() instead of folder().
    EXPECT_EQ(model->lastSmfFilePath(), ownFolder() + QStringLiteral("/victim.mid"));
    model->removeSmfDataKeepingDropped();
    // Clean-up empties the own folder but reaches nothing under elsewhere.
    EXPECT_TRUE(fileNamesIn(ownFolder()).empty());
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    EXPECT_EQ(QFileInfo(victimTop).size(), 0);
    // elsewhere still holds only what the test put there.
    EXPECT_EQ(fileNamesIn(elsewhere), (std::vector<std::string>{"ZELK Rudidod", "victim.mid"}));
    EXPECT_EQ(fileNamesIn(elsewhere + QStringLiteral("/ZELK Rudidod")), std::vector<std::string>{"victim.mid"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentExportFolders,
                         ::testing::Values(Intruder::MakerLink, Intruder::ProductLink, Intruder::MakerFile,
                                           Intruder::ProductFile));

TEST_F(ContentExport, FoldersOfAnotherOwnerGiveWayToTheirOwn)
{
    // Seen with the owner check of another user: the folders this user made are not its.
    ModelTemporaryFolder mine(tempBase, ::geteuid());
    // For the current euid the folder is base/Halvex/ZELK Rudidod, and make() creates it with mode
    // 0700.
    ASSERT_TRUE(mine.make());
    EXPECT_EQ(mine.state(), ModelTemporaryFolder::Usable);
    // That user's own folder instead, which this user makes as its own.
    ModelTemporaryFolder other(tempBase, ::geteuid() + 1);
    EXPECT_EQ(other.state(), ModelTemporaryFolder::Missing);
    // Another uid's path adds -uid to the first level, e.g. Halvex-1001 for uid 1001.
    EXPECT_EQ(other.path(), tempBase + QStringLiteral("/Halvex-") + QString::number(::geteuid() + 1)
                                + QStringLiteral("/ZELK Rudidod"));
    // make() fails for that uid and the state turns Refused, while this user's folder keeps its
    // mode.
    EXPECT_FALSE(other.make());
    EXPECT_EQ(other.state(), ModelTemporaryFolder::Refused);
    EXPECT_EQ(modeOf(mine.path()), 0700u);

    // A base that does not exist yet is Missing, and make() creates the whole chain.
    ModelTemporaryFolder fresh(tempBase + QStringLiteral("/not/made/yet"), ::geteuid());
    EXPECT_EQ(fresh.state(), ModelTemporaryFolder::Missing);
    EXPECT_EQ(fresh.path(), tempBase + QStringLiteral("/not/made/yet/Halvex/ZELK Rudidod"));
    EXPECT_TRUE(fresh.make());
    EXPECT_EQ(fresh.state(), ModelTemporaryFolder::Usable);
}

TEST_F(ContentExport, AnotherUsersFolderSendsTheExportToTheUsersOwn)
{
    if (::geteuid() != 0 || !::getpwnam("nobody"))
        GTEST_SKIP() << "needs root, and the user nobody, to have another user make the shared folder";
    // A temporary folder that every user shares, as /tmp is.
    ASSERT_EQ(::chmod(QFile::encodeName(tempBase).constData(), 01777), 0);
    // 01777 on the base is world-writable with the sticky bit; 0711 on its parent lets other users
    // pass through without listing it.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(tempBase).path()).constData(), 0711), 0);
    const QString theirs = folder() + QStringLiteral("/Theirs.mid");
    // The helper, run as nobody, makes the maker folder, the product folder and Theirs.mid; 4 or 5
    // means it could not create them in tempBase.
    const int made = runHelper({QStringLiteral("as-nobody"), makerFolder(), folder(), theirs}, settingsFolder());
    if (made == 4 || made == 5)
        GTEST_SKIP() << "the user nobody cannot make a folder in " << qPrintable(tempBase);
    ASSERT_EQ(made, 0);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(makerFolder()).constData(), &st), 0);
    // The maker folder now belongs to nobody.
    ASSERT_EQ(st.st_uid, ::getpwnam("nobody")->pw_uid);

    // Nothing of theirs is opened, changed or deleted, whatever this user does.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_ALL_EVENTS includes opening, reading and closing, so even a look inside these paths would
    // queue an event.
    for (const QString& path : {makerFolder(), folder(), theirs})
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_ALL_EVENTS), 0);

    // The model was made before their folder was, this one after it.
    setList({{1, 1, "Song", 0, 0}});
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    const QString dropped = model->lastSmfFilePath();
    // The export goes to the user's own folder, not to folder().
    EXPECT_EQ(dropped, ownFolder() + QStringLiteral("/Song.mid"));
    EXPECT_TRUE(model->fileDragStarted(dropped));
    // The final listing shows Song.mid kept beside .dropped after this completed drop.
    EXPECT_TRUE(model->fileDragEnded(dropped, true));
    // This export is not left over: the new model's export below takes Song_0.mid.
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    model.reset();
    createModel();
    // Made after their folder exists, the new model answers the own folder from the start.
    EXPECT_EQ(model->temporaryFolder(), ownFolder());
    setList({{1, 1, "Song", 0, 0}});
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    // Song.mid, kept as dropped, is still taken, hence _0.
    EXPECT_EQ(model->lastSmfFilePath(), ownFolder() + QStringLiteral("/Song_0.mid"));
    model->removeSmfDataKeepingDropped();

    char events[4096];
    // With IN_NONBLOCK, read fails instead of waiting when no event is queued.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "an event on the other user's folder";
    ::close(watch);
    // Listed only after the watch is closed, so the test's own reads raise no event.
    EXPECT_EQ(fileNamesIn(makerFolder()), std::vector<std::string>{"ZELK Rudidod"});
    EXPECT_EQ(fileNamesIn(folder()), std::vector<std::string>{"Theirs.mid"});
    EXPECT_EQ(QFileInfo(theirs).size(), 4);
    // removeSmfDataKeepingDropped removed Song_0.mid but kept the dropped Song.mid.
    EXPECT_EQ(fileNamesIn(ownFolder()), (std::vector<std::string>{".dropped", "Song.mid"}));
    EXPECT_EQ(modeOf(ownMakerFolder()), 0700u);
    EXPECT_EQ(modeOf(ownFolder()), 0700u);
}

class ContentExportFolderOnce : public ContentExport
{
};

TEST_F(ContentExportFolderOnce, TheFolderIsComputedWhenTheModelIsMade)
{
    const QString before = model->temporaryFolder();
    const zelktest::ScopedEnv temporary("TMPDIR", QFile::encodeName(tempBase + QStringLiteral("/moved")).constData());
    // Changing TMPDIR after the model is made leaves its folder as it was.
    EXPECT_EQ(model->temporaryFolder(), before);
    setList({{1, 1, "Song", 0, 0}});
    ASSERT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), Success);
    EXPECT_TRUE(model->lastSmfFilePath().startsWith(before + QLatin1Char('/')));
    // Nothing is created under the new TMPDIR.
    EXPECT_FALSE(QFileInfo::exists(tempBase + QStringLiteral("/moved")));
}

TEST_F(ContentExportFolderOnce, NoTemporaryPathMeansNoExport)
{
    // Qt has no temporary path for a TMPDIR that names no folder.
    const bool rootHadOne = QFileInfo::exists(QStringLiteral("/Halvex"));
    const zelktest::ScopedEnv temporary("TMPDIR", QFile::encodeName(tempBase + QStringLiteral("/missing")).constData());
    model.reset();
    createModel();
    setList({{1, 1, "Song", 0, 0}});
    // A model made under that TMPDIR has no folder and starts no file.
    EXPECT_EQ(model->createContentDataFile(SongContent, 1, 0, validSong()), ContentFileNotStarted);
    EXPECT_TRUE(model->lastSmfFilePath().isEmpty());
    if (!rootHadOne) {
        // A missing temporary path must not fall back to a folder at the root.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Halvex")));
    }
    // An empty base is refused outright, and a relative base makes nothing relative to the working
    // folder.
    EXPECT_EQ(ModelTemporaryFolder(QString(), ::geteuid()).state(), ModelTemporaryFolder::Refused);
    EXPECT_FALSE(ModelTemporaryFolder(QStringLiteral("relative"), ::geteuid()).make());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
    // A base holding U+0000 would be cut to the folder before it, which is the user's own.
    const ModelTemporaryFolder cut(tempBase + QChar(0) + QStringLiteral("/cut"), ::geteuid());
    EXPECT_EQ(cut.state(), ModelTemporaryFolder::Refused);
    EXPECT_FALSE(cut.make());
}

struct UrlCase
{
    const char* path;    // UTF-8
    const char* encoded; // the URL as fully encoded text; empty for an empty URL
};

class ContentUrl : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(ContentUrl, EncodesTheWholePath)
{
    const QString path = QString::fromUtf8(GetParam().path);
    const QUrl url = ModelMemAPI::urlFromFilePath(path);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), GetParam().encoded);
    // An empty expected text stands for an empty URL, which skips the checks below.
    if (*GetParam().encoded) {
        EXPECT_TRUE(url.isValid());
        EXPECT_TRUE(url.isLocalFile());
        // A '#' or '?' in the path must stay in the path, not turn into a fragment or a query.
        EXPECT_TRUE(url.fragment().isNull());
        EXPECT_TRUE(url.query().isNull());
        // Back to the path.
        if (path.startsWith(QLatin1Char('/'))) {
            EXPECT_EQ(url.toLocalFile(), path); // no extra slash: GLib reads it back the same
        }
    }
}

// '%' is escaped even before hex digits, so %41 stays literal; '_' and '~' stay as they are; each
// UTF-8 byte and the tab are percent-encoded; a relative path gets a leading slash, while a
// relative path with '#' and the empty path give an empty URL.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentUrl,
    ::testing::Values(
        UrlCase{"/tmp/Halvex/ZELK Rudidod/a b#c.mid", "file:///tmp/Halvex/ZELK%20Rudidod/a%20b%23c.mid"},
        UrlCase{"/tmp/we#ird?/50%/x.mid", "file:///tmp/we%23ird%3F/50%25/x.mid"},
        UrlCase{"/tmp/%41/%zz.mid", "file:///tmp/%2541/%25zz.mid"},
        UrlCase{"/t/a&b=c;d+e,f@g!h$i'j(k)l*m.mid", "file:///t/a%26b%3Dc%3Bd%2Be%2Cf%40g%21h%24i%27j%28k%29l%2Am.mid"},
        UrlCase{"/t/[x]{y}^`\\|<>\".mid", "file:///t/%5Bx%5D%7By%7D%5E%60%5C%7C%3C%3E%22.mid"},
        UrlCase{"/t/under_score~tilde.mid", "file:///t/under_score~tilde.mid"},
        UrlCase{"/caf\xC3\xA9/\xC3\xA9t\xC3\xA9.mid", "file:///caf%C3%A9/%C3%A9t%C3%A9.mid"},
        UrlCase{"/t/\xF0\x9F\x8E\xB5.mid", "file:///t/%F0%9F%8E%B5.mid"},
        UrlCase{"/t/tab\there.mid", "file:///t/tab%09here.mid"},
        UrlCase{"rel/a.mid", "file:///rel/a.mid"},
        UrlCase{"/a.mid", "file:///a.mid"},
        UrlCase{"a#b.mid", ""},
        UrlCase{"", ""}));

} // namespace
} // namespace contenttest
