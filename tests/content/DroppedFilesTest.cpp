// MIDI files that a drop handed to a host: kept through exports and the model's lifetimes,
// never overwritten, recorded by name inside the folder only; damaged and unreadable records;
// a dragged file against other instances and processes, a held lock, entries in the way.
#include "tests/content/ContentTestSupport.h"
#include "tests/content/HelperProcess.h"

#include "instrument/ModelDroppedFiles.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace contenttest {
namespace {

class ContentDropped : public ContentModelTest
{
protected:
    void SetUp() override
    {
        ContentModelTest::SetUp();
        setList();
    }

    void setList()
    {
        ASSERT_TRUE(model->createContentListFromByteData(listDump({{1, 1, "Song", 0, 0}, {2, 1, "Other", 0, 0}})));
    }

    // Exports the song numbered number and answers its path.
    QString exportSong(unsigned char number)
    {
        EXPECT_EQ(model->createContentDataFile(SongContent, number, 0, validSong()), Success);
        return model->lastSmfFilePath();
    }

    QString record() const { return folder() + QLatin1Char('/') + DroppedFileRecordName; }

    static QByteArray contentsOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(folder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The record as the model reads it now.
    ModelDroppedFiles::State readRecord(ModelDroppedFiles::Entries& entries) const
    {
        if (!QFileInfo::exists(record())) {
            entries.clear();
            return ModelDroppedFiles::Missing;
        }
        return ModelDroppedFiles::parse(contentsOf(record()), entries);
    }

    // Another instance in this process, made and deleted: a clean-up at each.
    void anotherInstanceHere()
    {
        ModelMemAPI other(&host);
        other.initialize();
    }

    // The same in another process.
    void anotherInstanceElsewhere()
    {
        EXPECT_EQ(runHelper({QStringLiteral("instances"), QStringLiteral("1")}, settingsFolder()), 0);
    }

    // The folder's lock as another process would hold it; -1 when not had.
    int lockFolder() const
    {
        const int fd = ::open(QFile::encodeName(folder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
};

ModelDroppedFiles::Entries droppedEntries(std::initializer_list<const char*> names)
{
    ModelDroppedFiles::Entries entries;
    for (const char* n : names)
        entries.insert(QString::fromUtf8(n), ModelDroppedFiles::Dropped);
    return entries;
}

TEST_F(ContentDropped, ADroppedFileOutlivesExportsAndModelsAndKeepsItsName)
{
    const QString dropped = exportSong(1);
    ASSERT_EQ(dropped, folder() + QStringLiteral("/Song.mid"));
    const QByteArray bytes = contentsOf(dropped);
    ASSERT_TRUE(bytes.startsWith("MThd"));
    ASSERT_TRUE(model->keepDroppedFile(dropped));

    // The next export of the same song takes another name; an export never dropped goes.
    EXPECT_EQ(exportSong(1), folder() + QStringLiteral("/Song_0.mid"));
    EXPECT_EQ(exportSong(2), folder() + QStringLiteral("/Other.mid"));
    EXPECT_EQ(fileNamesIn(folder()), (std::vector<std::string>{".dropped", "Other.mid", "Song.mid"}));

    // The model goes and another is made on the folder: the dropped file stays, whole.
    model.reset();
    EXPECT_EQ(fileNamesIn(folder()), (std::vector<std::string>{".dropped", "Song.mid"}));
    createModel();
    setList();
    EXPECT_EQ(contentsOf(dropped), bytes);
    EXPECT_EQ(exportSong(1), folder() + QStringLiteral("/Song_0.mid"));
    EXPECT_EQ(contentsOf(dropped), bytes);

    // A second instance on the same folder keeps it too.
    {
        ModelMemAPI other(&host);
        other.initialize();
        EXPECT_EQ(contentsOf(dropped), bytes);
    }
    EXPECT_EQ(contentsOf(dropped), bytes);

    // Deleted by someone else: the entry goes, and a new file of that name is no longer kept.
    ASSERT_TRUE(QFile::remove(dropped));
    EXPECT_EQ(exportSong(1), dropped);
    EXPECT_FALSE(QFileInfo::exists(record()));
    exportSong(2);
    EXPECT_EQ(fileNamesIn(folder()), std::vector<std::string>{"Other.mid"});
}

TEST_F(ContentDropped, EveryDroppedFileIsRecordedAndOnlyTheirs)
{
    const QString first = exportSong(1);
    ASSERT_TRUE(model->keepDroppedFile(first));
    const QString second = exportSong(2);
    ASSERT_TRUE(model->keepDroppedFile(second));
    exportSong(1);
    ModelDroppedFiles::Entries entries;
    EXPECT_EQ(readRecord(entries), ModelDroppedFiles::Whole);
    EXPECT_EQ(entries, droppedEntries({"Song.mid", "Other.mid"}));
    model->removeSmfDataKeepingDropped();
    EXPECT_EQ(fileNamesIn(folder()), (std::vector<std::string>{".dropped", "Other.mid", "Song.mid"}));
}

TEST_F(ContentDropped, OnlyMidiFileNamesOfTheFolderAreRecorded)
{
    const QString inside = exportSong(1);
    const QString outside = tempBase + QStringLiteral("/outside.mid");
    for (const QString& path :
         {outside, folder() + QStringLiteral("/../outside.mid"), folder() + QStringLiteral("/sub/x.mid"),
          folder() + QStringLiteral("/"), folder() + QStringLiteral("/.."), folder() + QStringLiteral("/x.txt"),
          folder() + QStringLiteral("/a") + QChar(0) + QStringLiteral(".mid"), QStringLiteral("Song.mid"),
          folder() + QStringLiteral("x/Song.mid")}) {
        EXPECT_FALSE(model->keepDroppedFile(path)) << qPrintable(path);
    }
    EXPECT_FALSE(QFileInfo::exists(record()));
    EXPECT_TRUE(QFileInfo::exists(inside));
    model->removeSmfDataKeepingDropped();
    EXPECT_TRUE(fileNamesIn(folder()).empty());
}

struct RecordCase
{
    std::string bytes;
    ModelDroppedFiles::State state;
    std::vector<std::pair<const char*, ModelDroppedFiles::Mark>> entries; // UTF-8, when whole
};

TEST(DroppedFileRecord, LinesOfTheRecord)
{
    using S = ModelDroppedFiles;
    const std::string longest = std::string(251, 'a') + ".mid"; // 255 bytes, the longest file name
    const RecordCase cases[] = {
        {"Long%20Road.mid\n", S::Whole, {{"Long Road.mid", S::Dropped}}},
        {"a.mid\nB.MID\nCaf%C3%A9.mid\n", S::Whole,
         {{"a.mid", S::Dropped}, {"B.MID", S::Dropped}, {"Caf\xC3\xA9.mid", S::Dropped}}},
        {"drag a.mid\nb.mid\n", S::Whole, {{"a.mid", S::InDrag}, {"b.mid", S::Dropped}}},
        {"drag%20a.mid\n", S::Whole, {{"drag a.mid", S::Dropped}}}, // a file named so
        {longest + "\n", S::Whole, {{longest.c_str(), S::Dropped}}},
        {"drag " + longest + "\n", S::Whole, {{longest.c_str(), S::InDrag}}},
        {"", S::Damaged, {}},                  // the plug-in removes an empty record
        {"a.mid\nLong%20Ro", S::Damaged, {}},   // cut short
        {"a.mid\n\nb.mid\n", S::Damaged, {}},  // an empty line
        {"a.mid\na.mid\n", S::Damaged, {}},     // a name twice
        {"a.mid\ndrag a.mid\n", S::Damaged, {}},
        {"drag \n", S::Damaged, {}},
        {"drag  a.mid\n", S::Damaged, {}},
        {"Drag a.mid\n", S::Damaged, {}},
        {"a" + longest + "\n", S::Damaged, {}}, // longer than any file name
        {std::string(3 * 1024 * 1024, 'a') + ".mid\n", S::Damaged, {}},
        {"..\n", S::Damaged, {}},
        {"%2E%2E\n", S::Damaged, {}},
        {"..%2Fout.mid\n", S::Damaged, {}},    // a separator
        {"%2Fetc%2Fx.mid\n", S::Damaged, {}},
        {"a%00.mid\n", S::Damaged, {}},
        {"a.txt\n", S::Damaged, {}},           // no MIDI file
        {"%FF.mid\n", S::Damaged, {}},         // no UTF-8
        {"%41.mid\n", S::Damaged, {}},         // not the form the plug-in writes
        {"a%2emid\n", S::Damaged, {}},
        {"a b.mid\n", S::Damaged, {}},
        {"a.mid\r\n", S::Damaged, {}},
        {"\x01\xFF\n", S::Damaged, {}},
    };
    for (const RecordCase& c : cases) {
        const std::string shown = c.bytes.substr(0, 80);
        S::Entries entries{{QStringLiteral("left over"), S::Dropped}};
        EXPECT_EQ(ModelDroppedFiles::parse(QByteArray::fromStdString(c.bytes), entries), c.state) << shown;
        if (c.state == S::Whole) {
            S::Entries expected;
            for (const auto& e : c.entries)
                expected.insert(QString::fromUtf8(e.first), e.second);
            EXPECT_EQ(entries, expected) << shown;
        }
    }

    // Whatever an export may be called reads back as written.
    const S::Entries awkward{{QStringLiteral("\t tab.mid"), S::Dropped},
                             {QStringLiteral("a\nb.mid"), S::InDrag},
                             {QStringLiteral("100%.mid"), S::Dropped},
                             {QString::fromUtf8("Caf\xC3\xA9 Groove .mid"), S::InDrag},
                             {QStringLiteral("drag x.MID"), S::Dropped}};
    S::Entries back;
    EXPECT_EQ(ModelDroppedFiles::parse(ModelDroppedFiles::format(awkward), back), S::Whole);
    EXPECT_EQ(back, awkward);
}

// A record that the folder holds instead of the plug-in's.
enum class Damage { CutShort, Empty, Garbage, NameOutside, TooLarge };

std::string damageName(const ::testing::TestParamInfo<Damage>& info)
{
    const char* names[] = {"CutShort", "Empty", "Garbage", "NameOutside", "TooLarge"};
    return names[static_cast<int>(info.param)];
}

class ContentDroppedDamage : public ContentDropped, public ::testing::WithParamInterface<Damage>
{
};

TEST_P(ContentDroppedDamage, KeepsEveryMidiFileAndIsWrittenWholeAgain)
{
    const QString dropped = exportSong(1);
    ASSERT_TRUE(model->keepDroppedFile(dropped));
    const QString fresh = exportSong(2);
    QByteArray bytes;
    switch (GetParam()) {
    case Damage::CutShort:
        bytes = contentsOf(record()).left(4);
        break;
    case Damage::Empty:
        break;
    case Damage::Garbage:
        bytes = QByteArray("\0\xFF\n\n/..", 7);
        break;
    case Damage::NameOutside:
        bytes = "..%2Foutside.mid\n";
        break;
    case Damage::TooLarge:
        bytes = QByteArray(4 * 1024 * 1024, 'a') + ".mid\n";
        break;
    }
    writeFile(DroppedFileRecordName, bytes);
    const QString outside = tempBase + QStringLiteral("/Halvex/outside.mid");
    writeFile(QStringLiteral("../outside.mid"), "MThd");

    EXPECT_EQ(exportSong(1), folder() + QStringLiteral("/Song_0.mid"));
    EXPECT_EQ(fileNamesIn(folder()), (std::vector<std::string>{".dropped", "Other.mid", "Song.mid", "Song_0.mid"}));
    ModelDroppedFiles::Entries entries;
    EXPECT_EQ(readRecord(entries), ModelDroppedFiles::Whole);
    EXPECT_EQ(entries, droppedEntries({"Song.mid", "Other.mid"}));
    EXPECT_EQ(contentsOf(outside), QByteArray("MThd"));

    // Whole again: what was never dropped goes as before.
    model.reset();
    EXPECT_EQ(fileNamesIn(folder()), (std::vector<std::string>{".dropped", "Other.mid", "Song.mid"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentDroppedDamage,
                         ::testing::Values(Damage::CutShort, Damage::Empty, Damage::Garbage, Damage::NameOutside,
                                           Damage::TooLarge),
                         damageName);

// Something in the record's place that cannot be read as one, or a folder that another
// process keeps locked.
enum class Blocker { Folder, Fifo, LinkOut, Unreadable, Locked };

std::string blockerName(const ::testing::TestParamInfo<Blocker>& info)
{
    const char* names[] = {"Folder", "Fifo", "LinkOut", "Unreadable", "Locked"};
    return names[static_cast<int>(info.param)];
}

class ContentDroppedBlocked : public ContentDropped, public ::testing::WithParamInterface<Blocker>
{
protected:
    int held = -1;
};

TEST_P(ContentDroppedBlocked, NothingIsDeletedAndNothingIsWrittenThroughIt)
{
    if (GetParam() == Blocker::Unreadable && ::geteuid() == 0)
        GTEST_SKIP() << "the owner's rights do not hold back root";
    const QString exported = exportSong(1);
    const QString elsewhere = tempBase + QStringLiteral("/elsewhere");
    const QByteArray recordName = QFile::encodeName(record());
    switch (GetParam()) {
    case Blocker::Folder:
        ASSERT_TRUE(QDir(folder()).mkdir(DroppedFileRecordName));
        break;
    case Blocker::Fifo:
        ASSERT_EQ(::mkfifo(recordName.constData(), 0600), 0);
        break;
    case Blocker::LinkOut: {
        QFile target(elsewhere);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
        target.write("Song.mid\n");
        target.close();
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), recordName.constData()), 0);
        break;
    }
    case Blocker::Unreadable:
        writeFile(DroppedFileRecordName, "Song.mid\n");
        ASSERT_EQ(::chmod(recordName.constData(), 0), 0);
        break;
    case Blocker::Locked:
        held = ::open(QFile::encodeName(folder()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        break;
    }

    EXPECT_EQ(exportSong(2), folder() + QStringLiteral("/Other.mid"));
    EXPECT_FALSE(model->keepDroppedFile(model->lastSmfFilePath()));
    EXPECT_EQ(exportSong(1), folder() + QStringLiteral("/Song_0.mid"));
    model.reset();
    EXPECT_TRUE(QFileInfo::exists(exported));
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/Other.mid")));
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/Song_0.mid")));
    if (GetParam() == Blocker::LinkOut) {
        EXPECT_EQ(contentsOf(elsewhere), QByteArray("Song.mid\n"));
        EXPECT_TRUE(QFileInfo(record()).isSymLink());
    }
    if (held >= 0)
        ::close(held);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContentDroppedBlocked,
                         ::testing::Values(Blocker::Folder, Blocker::Fifo, Blocker::LinkOut, Blocker::Unreadable,
                                           Blocker::Locked),
                         blockerName);

// Something else that acts on the folder while a file is dragged, or over its drop.
enum class Hostile {
    InstanceHere,        // another instance made and deleted during the drag, in this process
    InstanceElsewhere,   // the same in another process
    LockHeldOverTheDrop, // another holds the folder's lock from before the drag to after the drop
    FolderInTheWay,      // a folder where the record was once written before its rename
    OverlongLine,        // the record becomes one line of 3 MB, and a clean-up runs
};

std::string hostileName(const ::testing::TestParamInfo<Hostile>& info)
{
    const char* names[] = {"InstanceHere", "InstanceElsewhere", "LockHeldOverTheDrop", "FolderInTheWay",
                           "OverlongLine"};
    return names[static_cast<int>(info.param)];
}

class ContentDroppedHostile : public ContentDropped, public ::testing::WithParamInterface<Hostile>
{
};

TEST_P(ContentDroppedHostile, TheDraggedFileOutlivesEveryFollowingExportAndCleanUp)
{
    const QString dragged = exportSong(1);
    // Beside the folder, and above it: nothing there is touched.
    const QString beside = makerFolder() + QStringLiteral("/outside.mid");
    const QString above = tempBase + QStringLiteral("/outside.mid");
    writeFile(QStringLiteral("../outside.mid"), "MThd");
    writeFile(QStringLiteral("../../outside.mid"), "MThd");
    // A file of no instance, which only a damaged record keeps.
    const QString loose = folder() + QStringLiteral("/Loose.mid");
    const QByteArray bytes = contentsOf(dragged);
    ASSERT_TRUE(bytes.startsWith("MThd"));
    int held = -1;
    if (GetParam() == Hostile::LockHeldOverTheDrop) {
        held = lockFolder();
        ASSERT_GE(held, 0);
    }
    if (GetParam() == Hostile::FolderInTheWay) {
        ASSERT_TRUE(QDir(folder()).mkdir(QStringLiteral(".dropped.new")));
    }

    model->fileDragStarted(dragged);
    switch (GetParam()) {
    case Hostile::InstanceHere:
        anotherInstanceHere();
        break;
    case Hostile::InstanceElsewhere:
        anotherInstanceElsewhere();
        break;
    case Hostile::OverlongLine:
        writeFile(DroppedFileRecordName, QByteArray(3 * 1024 * 1024, 'a') + ".mid\n");
        writeFile(QStringLiteral("Loose.mid"), "MThd");
        anotherInstanceHere();
        break;
    case Hostile::LockHeldOverTheDrop:
    case Hostile::FolderInTheWay:
        break;
    }
    EXPECT_EQ(contentsOf(dragged), bytes) << "during the drag";
    model->fileDragEnded(dragged, true);
    if (held >= 0) {
        // Not recorded yet: held by the model, which tries again at its next export.
        EXPECT_EQ(exportSong(2), folder() + QStringLiteral("/Other.mid"));
        EXPECT_EQ(contentsOf(dragged), bytes) << "export while the lock is held";
        ::close(held);
    }

    const std::pair<const char*, std::function<void()>> following[] = {
        {"an export", [&] { exportSong(2); }},
        {"another export", [&] { exportSong(2); }},
        {"an instance here", [&] { anotherInstanceHere(); }},
        {"an instance elsewhere", [&] { anotherInstanceElsewhere(); }},
        {"the model deleted", [&] { model.reset(); }},
        {"a model made", [&] {
             createModel();
             setList();
         }},
        {"the same song exported", [&] { EXPECT_EQ(exportSong(1), folder() + QStringLiteral("/Song_0.mid")); }},
        {"a clean-up", [&] { model->removeSmfDataKeepingDropped(); }},
    };
    for (const auto& step : following) {
        step.second();
        EXPECT_EQ(contentsOf(dragged), bytes) << "after " << step.first;
        if (GetParam() == Hostile::OverlongLine) {
            EXPECT_TRUE(QFileInfo::exists(loose)) << "after " << step.first;
        }
    }
    ModelDroppedFiles::Entries entries;
    EXPECT_EQ(readRecord(entries), ModelDroppedFiles::Whole);
    EXPECT_EQ(entries.value(QStringLiteral("Song.mid"), ModelDroppedFiles::InDrag), ModelDroppedFiles::Dropped);
    EXPECT_EQ(contentsOf(beside), QByteArray("MThd"));
    EXPECT_EQ(contentsOf(above), QByteArray("MThd"));
}

INSTANTIATE_TEST_SUITE_P(Moments, ContentDroppedHostile,
                         ::testing::Values(Hostile::InstanceHere, Hostile::InstanceElsewhere,
                                           Hostile::LockHeldOverTheDrop, Hostile::FolderInTheWay,
                                           Hostile::OverlongLine),
                         hostileName);

TEST_F(ContentDropped, NothingRecordedIsLostWhileProcessesRecordAndMakeInstances)
{
    constexpr int Recorders = 3;
    constexpr int DropsEach = 80;
    QProcess maker;
    startHelper(maker, {QStringLiteral("instances"), QStringLiteral("0")}, settingsFolder());
    std::vector<std::unique_ptr<QProcess>> recorders;
    for (int i = 0; i < Recorders; ++i) {
        recorders.push_back(std::make_unique<QProcess>());
        startHelper(*recorders.back(),
                    {QStringLiteral("record"), QStringLiteral("Take %1").arg(i), QString::number(DropsEach)},
                    settingsFolder());
    }
    // This process makes instances too, until the recorders are done.
    const auto running = [&] {
        for (const auto& r : recorders) {
            if (r->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    };
    while (running()) {
        anotherInstanceHere();
        QCoreApplication::processEvents();
    }
    maker.closeWriteChannel();
    ASSERT_TRUE(maker.waitForFinished(60000));
    EXPECT_EQ(maker.exitCode(), 0);

    // A drop stays unsettled only when the folder's lock was not had within a second, twice.
    QStringList kept;
    int drops = 0;
    for (const auto& r : recorders) {
        EXPECT_EQ(r->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(r->exitCode(), 0);
        for (const QByteArray& line : r->readAllStandardOutput().split('\n')) {
            drops += line.isEmpty() ? 0 : 1;
            if (line.startsWith("kept "))
                kept.append(QString::fromUtf8(line.mid(5)));
        }
    }
    EXPECT_EQ(drops, Recorders * DropsEach);
    model.reset();
    ModelDroppedFiles::Entries entries;
    EXPECT_EQ(readRecord(entries), ModelDroppedFiles::Whole);
    for (const QString& path : kept) {
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
        EXPECT_EQ(entries.value(QFileInfo(path).fileName(), ModelDroppedFiles::InDrag), ModelDroppedFiles::Dropped)
            << qPrintable(path);
    }
}

// A process that ends without a word (a crash) while it holds an export: the system lets go
// of its lock. A file it never offered goes at the next clean-up; one whose drag was running
// may have dropped, and stays.
struct CrashCase
{
    const char* moment;
    bool kept;
};

TEST_F(ContentDropped, AProcessEndingAtOnceLeavesNoHoldButKeepsWhatItDragged)
{
    const CrashCase cases[] = {{"exported", false}, {"drag", true}};
    for (const CrashCase& c : cases) {
        QByteArray printed;
        ASSERT_EQ(runHelper({QStringLiteral("ends-in"), QLatin1String(c.moment), QStringLiteral("Crash")}, settingsFolder(),
                            &printed),
                  0)
            << c.moment;
        const QString path = QString::fromUtf8(printed.trimmed());
        ASSERT_TRUE(path.startsWith(folder() + QLatin1Char('/'))) << qPrintable(path);
        ASSERT_TRUE(QFileInfo::exists(path)) << c.moment;
        exportSong(2);
        anotherInstanceHere();
        EXPECT_EQ(QFileInfo::exists(path), c.kept) << c.moment;
    }
    model.reset();
    ModelDroppedFiles::Entries entries;
    EXPECT_EQ(readRecord(entries), ModelDroppedFiles::Whole);
    EXPECT_EQ(entries, droppedEntries({"Crash.mid"}));
}

} // namespace
} // namespace contenttest
