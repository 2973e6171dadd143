// Performance files without an instrument: the container, loading and its rejections,
// saving and its path and name checks, the longest names, and what a failed save leaves.
#include "ModelTestSupport.h"

#include "instrument/ModelFileSavingThread.h"
#include "tests/support/QtMessageLog.h"
#include "tests/support/ScopedFileSizeLimit.h"

#include <QElapsedTimer>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace modeltest;

namespace {

const QString OldName = QStringLiteral("Old Name");

class ModelFile : public Recorded<ModelCore>
{
protected:
    void holdOldState()
    {
        model->setIntCurrent(kProtocolVersion, makeVersionWord(1, 0, 3), false);
        model->setStrCurrent(kPerformanceName, OldName);
        model->setStrCurrent(kPerformanceDataAcquisitionDate, QStringLiteral("2020-01-01 00:00"));
        model->setStrCurrent(kPerformanceEditBufferData, ProtocolTest::latin1(sampleDump("Old Performance     ")));
        model->setIntCurrent(kPerformanceDataEditFlag, 1, false);
    }

    // Everything a load could change.
    QStringList snapshot()
    {
        QStringList s;
        for (unsigned int id : {kProtocolVersion, kFileFormatVersion, kPerformanceDataEditFlag,
                                kGeneralEditFlagForApp, kAutomaticSendReceive})
            s << QString::number(param(id));
        for (unsigned int id : {kDeviceName, kPerformanceName, kPerformanceDataAcquisitionDate,
                                kPerformanceEditBufferData})
            s << text(id);
        s << QString::number(model->lastLoadResult()) << QString::number(model->deviceAtIndex());
        return s;
    }

    // The next fileSaveFinished, or -1.
    int waitSaveResult(int timeoutMs = DefaultWaitMs)
    {
        const int before = recorder.count("fileSaveFinished");
        if (!pumpUntil([&] { return recorder.count("fileSaveFinished") > before; }, timeoutMs))
            return -1;
        return recorder.values("fileSaveFinished").back();
    }

    QStringList folderEntries() const
    {
        return QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QByteArray validState()
    {
        return stateStream(0x01000000, makeVersionWord(1, 1, 2), QStringLiteral("Elsewhere"),
                           QStringLiteral("Loaded"), QStringLiteral("2026-12-15 11:00"), qbytes(sampleDump()));
    }
};

} // namespace

TEST_F(ModelFile, ModelFileSavedLayoutAndLoadRoundTrip)
{
    model->setIntCurrent(kProtocolVersion, makeVersionWord(1, 1, 2), false);
    model->setStrCurrent(kPerformanceName, QStringLiteral("Saved"));
    model->setStrCurrent(kPerformanceDataAcquisitionDate, QStringLiteral("2026-12-15 11:00"));
    model->setStrCurrent(kPerformanceEditBufferData, ProtocolTest::latin1(sampleDump()));

    const QString path = filePath(QStringLiteral("set.K3V"));
    ASSERT_TRUE(model->saveFileAtPath(path));
    EXPECT_EQ(waitSaveResult(), FileOk);
    const QByteArray file = readBytes(path);
    const QByteArray state = writeState(*model);
    EXPECT_EQ(file, containerOf(state));
    ASSERT_GT(file.size(), 0x80);
    EXPECT_EQ(file.left(16), QByteArray("HALVEX-HSFC\0\0\0\0\0", 16));
    EXPECT_EQ(file.at(0x47), '\x50');
    EXPECT_EQ(file.at(0x4F), '\x6C');
    EXPECT_EQ(file.mid(0x64, 4), be32(quint32(file.size() - 0x80)));
    EXPECT_EQ(file.mid(0x7C, 4), be32(quint32(file.size() - 0x80)));
    // Nothing but the file is left in the folder.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("set.K3V")});

    // Another model loads it: exactly one fileLoadFinished(13).
    model->unregisterModelMemAPIAssistant(&recorder);
    model.reset();
    create();
    model->registerModelMemAPIAssistant(&recorder);
    recorder.clear();
    ASSERT_TRUE(model->loadFileAtPath(path));
    pumpFor(100);
    EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{FileOk});
    EXPECT_EQ(text(kPerformanceName), QStringLiteral("Saved"));
    EXPECT_EQ(text(kPerformanceDataAcquisitionDate), QStringLiteral("2026-12-15 11:00"));
    EXPECT_EQ(text(kPerformanceEditBufferData), ProtocolTest::latin1(sampleDump()));
    EXPECT_EQ(param(kProtocolVersion), makeVersionWord(1, 1, 2));
    EXPECT_EQ(text(kDeviceName), QString::fromLatin1(NoAssignPortName));
    // Outside a plug-in a load does not mark anything.
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(host.edits, 0);

    // The suffix test ignores case.
    const QString lower = filePath(QStringLiteral("copy.k3v"));
    ASSERT_TRUE(QFile::copy(path, lower));
    EXPECT_TRUE(model->loadFileAtPath(lower));
}

TEST_F(ModelFile, ModelFileReaderRejectsEveryBrokenFieldWithTheModelUnchanged)
{
    const QByteArray good = containerOf(validState());
    holdOldState();
    const QStringList before = snapshot();
    const QString path = filePath(QStringLiteral("broken.K3V"));
    for (const BrokenFile& row : brokenFiles(validState())) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeBytes(path, row.file));
        recorder.clear();
        EXPECT_FALSE(model->loadFileAtPath(path));
        EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{ResultFailureFlag | FileLoadError});
        EXPECT_EQ(snapshot(), before);
    }

    // The same file untouched loads.
    ASSERT_TRUE(writeBytes(path, good));
    EXPECT_TRUE(model->loadFileAtPath(path));
    EXPECT_EQ(text(kPerformanceName), QStringLiteral("Loaded"));
}

// The model reads a whole file of at most PerformanceFileMaximumSize bytes; bytes after the
// data count toward it.
TEST_F(ModelFile, ModelFileLargerThanTheMaximumIsRefused)
{
    const QByteArray good = containerOf(validState());
    const QString path = filePath(QStringLiteral("padded.K3V"));
    QByteArray padded = good;
    padded.append(int(PerformanceFileMaximumSize - good.size()), '\0');
    ASSERT_TRUE(writeBytes(path, padded));
    EXPECT_TRUE(model->loadFileAtPath(path));
    padded.append('\0');
    ASSERT_TRUE(writeBytes(path, padded));
    recorder.clear();
    EXPECT_FALSE(model->loadFileAtPath(path));
    EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{ResultFailureFlag | FileLoadError});
}

TEST_F(ModelFile, ModelFileEntryCountZeroOrLessLoadsNothing)
{
    holdOldState();
    probe()->setLoadResult(NewerFileVersionError);
    const QStringList before = snapshot();
    const QByteArray good = containerOf(validState());
    for (quint32 count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        const QString path = filePath(QStringLiteral("empty.K3V"));
        // Nothing after the count is looked at.
        ASSERT_TRUE(writeBytes(path, patched(good, 0x58, be32(count)).left(0x5C)));
        recorder.clear();
        EXPECT_TRUE(model->loadFileAtPath(path));
        EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{NewerFileVersionError});
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(ModelFile, ModelFileLoadRefusesWhatIsNoReadablePerformanceFile)
{
    holdOldState();
    const QStringList before = snapshot();
    const QByteArray good = containerOf(validState());
    ASSERT_TRUE(writeBytes(filePath(QStringLiteral("set.txt")), good));
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral("folder.K3V")));
    const QString pipe = filePath(QStringLiteral("pipe.K3V"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(filePath(QStringLiteral("missing.K3V")), filePath(QStringLiteral("dangling.K3V"))));

    for (const QString& name : {QStringLiteral("missing.K3V"), QStringLiteral("set.txt"), QStringLiteral("folder.K3V"),
                                QStringLiteral("pipe.K3V"), QStringLiteral("dangling.K3V"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        recorder.clear();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(model->loadFileAtPath(name.isEmpty() ? QString() : filePath(name)));
        EXPECT_LT(clock.elapsed(), DefaultWaitMs); // a named pipe does not block
        EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{ResultFailureFlag | FileLoadError});
        EXPECT_EQ(snapshot(), before);
    }

    // Through a symbolic link the target is read.
    ASSERT_TRUE(writeBytes(filePath(QStringLiteral("target.K3V")), good));
    ASSERT_TRUE(QFile::link(filePath(QStringLiteral("target.K3V")), filePath(QStringLiteral("link.K3V"))));
    EXPECT_TRUE(model->loadFileAtPath(filePath(QStringLiteral("link.K3V"))));
    EXPECT_EQ(text(kPerformanceName), QStringLiteral("Loaded"));
}

TEST_F(ModelFile, ModelFileSavePathChecks)
{
    const QString readOnly = filePath(QStringLiteral("locked.K3V"));
    ASSERT_TRUE(writeBytes(readOnly, "old"));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
    struct Row
    {
        QString path;
        bool accepted;
    };
    std::vector<Row> rows = {
        {QString(), false},
        {filePath(QStringLiteral("set.txt")), false},
        {filePath(QStringLiteral("set")), false},
        {filePath(QStringLiteral(".K3V")), false},
        {filePath(QStringLiteral("lower.k3v")), true},
    };
    // Permissions do not hold back the superuser.
    if (::geteuid() != 0)
        rows.push_back({readOnly, false});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(model->saveFileAtPath(row.path), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(waitSaveResult(), FileOk);
        }
    }
    pumpFor(100);
    EXPECT_EQ(recorder.count("fileSaveFinished"), 1);
    EXPECT_TRUE(QFileInfo::exists(filePath(QStringLiteral("lower.k3v"))));
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("set.txt"))));
    EXPECT_EQ(readBytes(readOnly), QByteArray("old"));

    // A folder that is gone: accepted, then a save error.
    EXPECT_TRUE(model->saveFileAtPath(filePath(QStringLiteral("gone/set.K3V"))));
    EXPECT_EQ(waitSaveResult(), ResultFailureFlag | FileSaveError);
}

TEST_F(ModelFile, ModelFileSavingThroughALinkWritesItsTargetAndKeepsThePermissions)
{
    const QString target = filePath(QStringLiteral("target.K3V"));
    const QString link = filePath(QStringLiteral("link.K3V"));
    ASSERT_TRUE(writeBytes(target, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(target, link));

    model->setStrCurrent(kPerformanceName, QStringLiteral("Through the link"));
    ASSERT_TRUE(model->saveFileAtPath(link));
    EXPECT_EQ(waitSaveResult(), FileOk);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readBytes(target), containerOf(writeState(*model)));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("link.K3V"), QStringLiteral("target.K3V")}));
}

// Saves asked for one right after another, also while a large one is written: every file is
// written whole, and every accepted request gets one result, in the order asked (a save into a
// folder that is gone fails in its place). A request for the file just asked for may join it.
TEST_F(ModelFile, ModelFileEveryAcceptedSaveIsWrittenAndAnswered)
{
    const struct
    {
        const char* name;
        int dumpBytes;
        std::vector<const char*> files; // in the order asked; "gone/" ones fail
    } rows[] = {
        {"two names back to back", 64, {"first.K3V", "second.K3V"}},
        {"three names during a large save", 24 << 20, {"large.K3V", "second.K3V", "third.K3V"}},
        {"the same name again during a large save", 4 << 20,
         {"large.K3V", "same.K3V", "same.K3V", "other.K3V", "same.K3V"}},
        {"a failure in between during a large save", 4 << 20, {"large.K3V", "gone/second.K3V", "third.K3V"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& entry : folderEntries())
            ASSERT_TRUE(QFile::remove(filePath(entry)));
        model->setStrCurrent(kPerformanceEditBufferData, QString(row.dumpBytes, QLatin1Char('x')));
        const QByteArray expected = containerOf(writeState(*model));
        std::vector<int> results;
        QStringList written;
        recorder.clear();
        for (const char* file : row.files) {
            const bool fails = std::strncmp(file, "gone/", 5) == 0;
            ASSERT_TRUE(model->saveFileAtPath(filePath(QString::fromUtf8(file))));
            results.push_back(fails ? ResultFailureFlag | FileSaveError : FileOk);
            if (!fails && !written.contains(QString::fromUtf8(file)))
                written.append(QString::fromUtf8(file));
        }
        EXPECT_TRUE(pumpUntil([&] { return recorder.count("fileSaveFinished") >= int(results.size()); }, 30000));
        pumpFor(100);
        EXPECT_EQ(recorder.values("fileSaveFinished"), results);
        written.sort();
        EXPECT_EQ(folderEntries(), written);
        for (const QString& file : written) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_TRUE(readBytes(filePath(file)) == expected);
        }
    }
}

// A write that fails part-way (the file size limit of the process) keeps the old file.
TEST_F(ModelFile, ModelFileAFailedOverwriteKeepsTheOldFile)
{
    const QString path = filePath(QStringLiteral("keep.K3V"));
    const QByteArray old = containerOf(validState());
    ASSERT_TRUE(writeBytes(path, old));
    model->setStrCurrent(kPerformanceEditBufferData, QString(4096, QLatin1Char('x')));

    bool accepted = false;
    int result = -1;
    {
        const zelktest::ScopedFileSizeLimit limit(1024);
        ASSERT_TRUE(limit.limited());
        accepted = model->saveFileAtPath(path);
        result = waitSaveResult();
    }

    EXPECT_TRUE(accepted);
    EXPECT_EQ(result, ResultFailureFlag | FileSaveError);
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("keep.K3V")});

    // Without the limit the same save replaces it.
    ASSERT_TRUE(model->saveFileAtPath(path));
    EXPECT_EQ(waitSaveResult(), FileOk);
    EXPECT_EQ(readBytes(path), containerOf(writeState(*model)));
}

// A control character is no part of a name that is written. U+0000 would end the path on its
// way to the file system, so that the entry named by what comes before it is hit: such a path
// is refused before any file call (Qt's own would warn on the terminal), also when loading.
TEST_F(ModelFile, ModelFileNamesWithControlCharactersAreRefused)
{
    const QByteArray good = containerOf(validState());
    ASSERT_TRUE(writeBytes(filePath(QStringLiteral("a")), "kept"));
    ASSERT_TRUE(writeBytes(filePath(QStringLiteral("set.K3V")), good));
    // Already there, so no check of the file system stands in for the name check.
    const QString lineBreak = filePath(QStringLiteral("line\nbreak.K3V"));
    ASSERT_TRUE(writeBytes(lineBreak, good));
    ASSERT_TRUE(QFile::link(lineBreak, filePath(QStringLiteral("link.K3V"))));
    holdOldState();
    const QStringList before = snapshot();
    const QStringList entries = folderEntries();
    const QString nul(QChar(0));

    zelktest::QtMessageLog log;
    const struct
    {
        QString path;
        bool cut; // holds U+0000: refused by the saving thread's own writer too
    } rows[] = {
        {filePath(QStringLiteral("a")) + nul + QStringLiteral("b.K3V"), true},
        {filePath(QStringLiteral("set.K3V")) + nul + QStringLiteral(".K3V"), true},
        {filePath(QStringLiteral("a")) + nul + QStringLiteral("/inner.K3V"), true},
        {lineBreak, false},
        {filePath(QStringLiteral("link.K3V")), false}, // the link's target holds the newline
        {filePath(QStringLiteral("tab\t.K3V")), false},
        {filePath(QStringLiteral("escape\x1B.K3V")), false},
        {filePath(QStringLiteral("delete\x7F.K3V")), false},
        {filePath(QStringLiteral("next line\u0085.K3V")), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_FALSE(model->saveFileAtPath(row.path));
        if (row.cut) {
            EXPECT_FALSE(ModelFileSavingThread::saveFile(model.get(), row.path));
            recorder.clear();
            EXPECT_FALSE(model->loadFileAtPath(row.path));
            EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{ResultFailureFlag | FileLoadError});
            QString original = QStringLiteral("stale");
            EXPECT_FALSE(model->originalFilePath(row.path, original));
            EXPECT_TRUE(original.isEmpty());
        }
    }
    pumpFor(100);
    EXPECT_EQ(recorder.count("fileSaveFinished"), 0);
    EXPECT_EQ(folderEntries(), entries);
    EXPECT_EQ(readBytes(filePath(QStringLiteral("a"))), QByteArray("kept"));
    EXPECT_EQ(readBytes(filePath(QStringLiteral("set.K3V"))), good);
    EXPECT_EQ(readBytes(lineBreak), good);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(log.take().join(QLatin1Char('\n')).toStdString(), "");
}

// The temporary file has a short name of its own beside the target: every name the folder
// takes saves, also over an old file, and one byte more fails with nothing left behind.
TEST_F(ModelFile, ModelFileLongestNamesSaveAndLeaveNoTemporaryFile)
{
    const long longest = ::pathconf(QFile::encodeName(files.path()).constData(), _PC_NAME_MAX);
    ASSERT_GT(longest, 8);
    const QString suffix = QStringLiteral(".K3V");
    // stem repeated, then filled up with 'a', to exactly bytes in the file system's encoding.
    const auto nameOf = [&](const QString& stem, long bytes) {
        QString name;
        while (QFile::encodeName(name + stem + suffix).size() <= bytes)
            name += stem;
        while (QFile::encodeName(name + suffix).size() < bytes)
            name += QLatin1Char('a');
        return name + suffix;
    };
    model->setStrCurrent(kPerformanceName, QStringLiteral("Long"));
    const QByteArray written = containerOf(writeState(*model));

    // One, two and three bytes a character.
    const QString stems[] = {QStringLiteral("a"), QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xE9\x9F\xB3")};
    for (const QString& stem : stems) {
        const QString name = nameOf(stem, longest);
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(QFile::encodeName(name).size(), longest);
        for (const char* round : {"new", "over the old file"}) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(model->saveFileAtPath(filePath(name)));
            EXPECT_EQ(waitSaveResult(), FileOk);
            EXPECT_EQ(folderEntries(), QStringList{name});
            EXPECT_EQ(readBytes(filePath(name)), written);
        }
        ASSERT_TRUE(QFile::remove(filePath(name)));
    }

    const QString tooLong = nameOf(QStringLiteral("a"), longest + 1);
    EXPECT_TRUE(model->saveFileAtPath(filePath(tooLong)));
    EXPECT_EQ(waitSaveResult(), ResultFailureFlag | FileSaveError);
    EXPECT_EQ(folderEntries(), QStringList());
}

// The model destroyed right after it accepted a save: the file is written, whole, before the
// model is gone, also over an old file; the result reaches no one.
TEST_F(ModelFile, ModelFileASaveAcceptedRightBeforeTheModelGoesIsWritten)
{
    const QString path = filePath(QStringLiteral("last.K3V"));
    for (const char* round : {"new", "over the old file"}) {
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(std::string(round) + ", round " + std::to_string(i));
            if (!model) {
                create();
                model->registerModelMemAPIAssistant(&recorder);
            }
            if (std::strcmp(round, "new") == 0)
                QFile::remove(path);
            else
                ASSERT_TRUE(writeBytes(path, containerOf(validState())));
            model->setStrCurrent(kPerformanceName, QStringLiteral("Round %1").arg(i));
            const QByteArray expected = containerOf(writeState(*model));
            recorder.clear();
            ASSERT_TRUE(model->saveFileAtPath(path));
            // Attached while the model goes, so a result it still sent would be counted.
            model.reset();
            EXPECT_EQ(readBytes(path), expected);
            EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("last.K3V")});
        }
    }
    pumpFor(100);
    EXPECT_EQ(recorder.count("fileSaveFinished"), 0);
}

namespace {

// A model whose file writes wait, after the fetch step, until the model's waits end.
class StallingModel : public ProbeModel
{
public:
    using ProbeModel::ProbeModel;
    ~StallingModel() override { shutDownThreads(); }

    void getPreStream(QDataStream* stream, int disableMask, QList<unsigned int> exclude) override
    {
        ProbeModel::getPreStream(stream, disableMask, exclude);
        stalled = true;
        waitUntil(10 * 60 * 1000, [] { return false; });
    }
    std::atomic<bool> stalled{false};
};

} // namespace

// A save that is not written within the bound is given up when the model goes, which takes
// about the bound: its target keeps the old file, no temporary file is left, and the saves
// accepted after it are dropped.
TEST_F(ModelFile, ModelFileASaveNotDoneWithinTheBoundLeavesTheOldFile)
{
    model->unregisterModelMemAPIAssistant(&recorder);
    model.reset();
    auto* stalling = new StallingModel(&host);
    model.reset(stalling);
    model->initialize();
    const QString path = filePath(QStringLiteral("keep.K3V"));
    const QByteArray old = containerOf(validState());
    ASSERT_TRUE(writeBytes(path, old));

    ASSERT_TRUE(model->saveFileAtPath(path));
    ASSERT_TRUE(blockUntil([&] { return stalling->stalled.load(); }));
    ASSERT_TRUE(model->saveFileAtPath(filePath(QStringLiteral("after.K3V"))));
    ASSERT_TRUE(model->saveFileAtPath(filePath(QStringLiteral("later.K3V"))));
    QElapsedTimer going;
    going.start();
    model.reset();
    const qint64 tookMs = going.elapsed();
    // Not before the bound; well before the stalled write's own ten minutes.
    EXPECT_GE(tookMs, SaveFinishingTime - 200);
    EXPECT_LT(tookMs, 15000);
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("keep.K3V")});
}
