// MIDI files that a drop handed to a host: kept through exports and the model's lifetimes,
// never overwritten, recorded by name inside the folder only; damaged and unreadable records.
#include "tests/content/ContentTestSupport.h"

#include "instrument/ModelDroppedFiles.h"

#include <QFile>
#include <QFileInfo>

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
    ModelDroppedFiles::State readRecord(QSet<QString>& names) const
    {
        if (!QFileInfo::exists(record())) {
            names.clear();
            return ModelDroppedFiles::Missing;
        }
        return ModelDroppedFiles::parse(contentsOf(record()), names);
    }
};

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
    QSet<QString> names;
    EXPECT_EQ(readRecord(names), ModelDroppedFiles::Whole);
    EXPECT_EQ(names, (QSet<QString>{QStringLiteral("Song.mid"), QStringLiteral("Other.mid")}));
    model->removeAllSmfData();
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
    model->removeAllSmfData();
    EXPECT_TRUE(fileNamesIn(folder()).empty());
}

struct RecordCase
{
    const char* bytes;
    ModelDroppedFiles::State state;
    std::vector<const char*> names; // UTF-8, when whole
};

TEST(DroppedFileRecord, LinesOfTheRecord)
{
    using S = ModelDroppedFiles;
    const RecordCase cases[] = {
        {"Long%20Road.mid\n", S::Whole, {"Long Road.mid"}},
        {"a.mid\nB.MID\nCaf%C3%A9.mid\n", S::Whole, {"a.mid", "B.MID", "Caf\xC3\xA9.mid"}},
        {"", S::Damaged, {}},                  // the plug-in removes an empty record
        {"a.mid\nLong%20Ro", S::Damaged, {}},   // cut short
        {"a.mid\n\nb.mid\n", S::Damaged, {}},  // an empty line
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
        QSet<QString> names{QStringLiteral("left over")};
        EXPECT_EQ(ModelDroppedFiles::parse(QByteArray(c.bytes), names), c.state) << c.bytes;
        if (c.state == S::Whole) {
            QSet<QString> expected;
            for (const char* n : c.names)
                expected.insert(QString::fromUtf8(n));
            EXPECT_EQ(names, expected) << c.bytes;
        }
    }

    // Whatever an export may be called reads back as written.
    const QSet<QString> awkward{QStringLiteral("\t tab.mid"), QStringLiteral("a\nb.mid"), QStringLiteral("100%.mid"),
                                QString::fromUtf8("Caf\xC3\xA9 Groove .mid"), QStringLiteral("x.MID")};
    QSet<QString> back;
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
    QSet<QString> names;
    EXPECT_EQ(readRecord(names), ModelDroppedFiles::Whole);
    EXPECT_EQ(names, (QSet<QString>{QStringLiteral("Song.mid"), QStringLiteral("Other.mid")}));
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

} // namespace
} // namespace contenttest
