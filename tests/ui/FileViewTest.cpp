// The Load and Save page with a real model and the real message box: the typed names a save
// accepts, pasted control characters, the longest name, the overwrite question, loads of
// missing, corrupt and good files, failed saves, the working folder, the path as the folders
// list it, and no keyboard load while a transfer runs.
#include "tests/ui/UiTestSupport.h"

#include "instrument/ModelParameters.h"
#include "ui/FileTreeView.h"
#include "ui/FileView.h"
#include "ui/MessageView.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UITextDefines.h"
#include "tests/support/QtMessageLog.h"

#include <unistd.h>

#include <QDir>
#include <QFile>

using namespace PLOME_M;
using namespace uitest;

namespace {

// The expected message texts. shownMessage compares the box's label against these word for word,
// so they must match the page's wording exactly.
const QString FileNotFoundText = "File not found.";
const QString FolderNotFoundText = "Folder not found.";
const QString InvalidNameText = "Invalid file name.";

} // namespace

// The fixture puts one Load/Save page on the real model with a real MessageView. page and messages
// start null and are set by makePage, or by a test that builds its own page.
class FileViewTest : public UiModelTest
{
protected:
    void makePage()
    {
        // create() has to come first because it provides model and window. The working folder goes
        // into the registry before the FileView is built, so the page opens on the temporary
        // folder.
        create();
        model->writeDataToRegistry(WorkingDirectory, files.path());
        messages = new MessageView(window.get());
        page = new FileView(window.get(), model.get(), messages);
        page->move(0, 41);
        page->show();
        // The box is hidden after the page is shown, so each test starts with no message showing.
        messages->hide();
        QApplication::processEvents();
    }
    // Both fields are set directly rather than through key events. Any text, control characters
    // included, reaches the page exactly as given.
    void type(const QString& location, const QString& name)
    {
        page->locationField()->setText(location);
        page->fileNameField()->setText(name);
    }
    // Clicks Save or Load, whichever setType chose. It then runs pending events, so a shown
    // message or a started save is visible to the next check.
    void execute()
    {
        clickAt(page->executeButton());
        QApplication::processEvents();
    }
    // Returns an empty string when no box is shown, so comparing it with QString() asserts that no
    // message appeared.
    QString shownMessage() const { return messages->isShown() ? messages->textLabel()->text() : QString(); }
    void dismiss()
    {
        // Clicks only when a box is up, so dismiss can follow any execute whether or not a message
        // came.
        if (messages->isShown())
            clickAt(messages->dismissButton());
        QApplication::processEvents();
    }
    // Waits for the saving thread to report; true when it reports success.
    bool waitSave(Recorder& recorder)
    {
        // pumpUntil gives false on timeout. Then the result is false without any report having
        // arrived.
        const bool done = pumpUntil([&] { return recorder.count("fileSaveFinished") > 0; });
        // Only the last report counts, so a recorder that sees several saves judges the latest
        // one. Any value other than FileOk gives false.
        return done && recorder.values("fileSaveFinished").back() == FileOk;
    }

    // Created with window as parent rather than owned by the fixture.
    FileView* page = nullptr;
    MessageView* messages = nullptr;
};

// Each row either writes exactly the listed file into the working folder or shows Invalid file
// name and writes nothing. "perf" gains ".K3V". "lower.k3v" is kept as typed. "perf.txt" becomes
// "perf.txt.K3V".
TEST_F(FileViewTest, SaveNameTable)
{
    makePage();
    page->setType(FileView::SaveType);
    EXPECT_EQ(page->executeButton()->text(), QString("Save"));
    // The "sub" folder exists, so "../escape.K3V" and "sub/inner" name reachable places. Their
    // refusal therefore comes from the name check, not from a missing folder.
    ASSERT_TRUE(QDir(files.path()).mkdir("sub"));
    const struct
    {
        const char* typed;
        const char* written; // the file that appears, or null
        // Null for rows that are expected to save.
        const QString* message;
    } table[] = {
        {"perf", "perf.K3V", nullptr},
        {"lower.k3v", "lower.k3v", nullptr},
        {"perf.txt", "perf.txt.K3V", nullptr},
        {"  .perf", nullptr, &InvalidNameText},
        {"a:b", nullptr, &InvalidNameText},
        {"yen\u00A5", nullptr, &InvalidNameText},
        {"", nullptr, &InvalidNameText},
        {"../escape.K3V", nullptr, &InvalidNameText},
        {"sub/inner", nullptr, &InvalidNameText},
        {"/abs.K3V", nullptr, &InvalidNameText},
    };
    for (const auto& row : table) {
        const QString typed = QString::fromUtf8(row.typed);
        SCOPED_TRACE(typed.toStdString());
        // A snapshot of the folder, so refused rows can be shown to have added no file.
        const QStringList before = QDir(files.path()).entryList(QDir::Files);
        // A fresh recorder for each row, so waitSave sees only this row's report.
        Recorder recorder;
        model->registerModelMemAPIAssistant(&recorder);
        type(files.path() + "/sub/..", typed);
        // This second call replaces both fields, so the save is made with files.path() itself as
        // the location.
        type(files.path(), typed);
        execute();
        if (row.message) {
            EXPECT_EQ(shownMessage(), *row.message);
            dismiss();
        } else {
            EXPECT_EQ(shownMessage(), QString());
            EXPECT_TRUE(waitSave(recorder));
            EXPECT_TRUE(QFileInfo::exists(files.path() + "/" + row.written));
            // lastSavePath holds the path as written, with the appended extension.
            EXPECT_EQ(page->lastSavePath(), files.path() + "/" + row.written);
        }
        model->unregisterModelMemAPIAssistant(&recorder);
        // Rows that write a file change the listing, so only refused rows are compared with the
        // snapshot.
        if (!row.written) {
            EXPECT_EQ(QDir(files.path()).entryList(QDir::Files), before);
        }
    }
    // After all rows, nothing may exist in the folder above the working folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(files.path() + "/../escape.K3V").absoluteFilePath()));
    EXPECT_TRUE(QDir(files.path() + "/sub").entryList(QDir::Files).isEmpty());

    // Locations that name no folder: missing, empty and relative.
    for (const QString& location : {files.path() + "/missing", QString(), QString("relative/dir")}) {
        SCOPED_TRACE(location.toStdString());
        type(location, "perf2");
        execute();
        EXPECT_EQ(shownMessage(), FolderNotFoundText);
        dismiss();
    }
    // The relative location must not have been resolved against the process's current directory.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("perf2.K3V")));
}

// A paste can bring control characters into the name (the field's insert keeps U+0000). They
// are refused at once, before any overwrite question: "a" U+0000 "b" would otherwise be cut
// to the existing "a" and replace it. A path holding U+0000 reaches no file call, which would
// warn on the terminal. The longest name the folder takes saves and leaves only its file.
TEST_F(FileViewTest, PastedControlCharactersAreRefusedAndTheLongestNameSaves)
{
    makePage();
    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);
    const QString good = files.path() + "/good.K3V";
    // The model saves a real file directly. The recorder is then cleared, so the final counts
    // cover only the pasted names.
    ASSERT_TRUE(model->saveFileAtPath(good));
    ASSERT_TRUE(waitSave(recorder));
    recorder.clear();
    // "a" exists, so a name cut at U+0000 from "a" U+0000 "b" would hit it.
    ASSERT_TRUE(writeBytes(files.path() + "/a", "kept"));
    // A file whose name holds a newline, so the newline row names an existing file. If the row
    // were not refused first, it would bring the overwrite question.
    const QString lineBreak = files.path() + "/line\nbreak.K3V";
    ASSERT_TRUE(writeBytes(lineBreak, "OLD"));
    // The listing includes hidden entries and is sorted by name. Any stray file, even a dotfile,
    // changes it.
    const auto entries = [&] {
        return QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    };
    const QStringList before = entries();
    const QString nul(QChar(0));
    // Captures Qt messages from here on. take() at the end must return none.
    zelktest::QtMessageLog log;

    page->setType(FileView::SaveType);
    const struct
    {
        const char* what;
        QString pasted;
    } names[] = {
        {"zero before an existing name", "a" + nul + "b"},
        {"zero with the extension", "a" + nul + "b.K3V"},
        {"newline, the file exists", "line\nbreak"},
        {"tab", "tab\tname"},
        {"escape", "escape\x1B"},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.what);
        page->locationField()->setText(files.path());
        page->fileNameField()->clear();
        // insert, not setText, is used because insert keeps U+0000. The ASSERT proves the field
        // holds the pasted text whole, so the refusal that follows comes from the page.
        page->fileNameField()->insert(row.pasted);
        ASSERT_EQ(page->fileNameField()->text(), row.pasted);
        execute();
        EXPECT_EQ(shownMessage(), InvalidNameText);
        dismiss();
    }
    // A U+0000 in the location gives Folder not found instead of reaching a file call.
    type(files.path() + nul + "/inner", "perf");
    execute();
    EXPECT_EQ(shownMessage(), FolderNotFoundText);
    dismiss();

    page->setType(FileView::LoadType);
    // Load with U+0000 in either the name or the location reports File not found.
    for (const auto& typed : {std::make_pair(files.path(), "good.K3V" + nul + "x"),
                              std::make_pair(files.path() + nul + "/x", QString("good.K3V"))}) {
        type(typed.first, typed.second);
        execute();
        EXPECT_EQ(shownMessage(), FileNotFoundText);
        dismiss();
    }

    // The predicate never holds, so this just runs events for 200 ms. Any stray background save or
    // load gets the chance to report.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(recorder.count("fileSaveFinished"), 0);
    EXPECT_EQ(recorder.count("fileLoadFinished"), 0);
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(readBytes(files.path() + "/a"), QByteArray("kept"));
    EXPECT_EQ(readBytes(lineBreak), QByteArray("OLD"));
    EXPECT_EQ(log.take().join('\n').toStdString(), "");

    // The page adds the extension to a name that then has the folder's longest length.
    const long longest = ::pathconf(QFile::encodeName(files.path()).constData(), _PC_NAME_MAX);
    // Keeps longest - 4 above four letters.
    ASSERT_GT(longest, 8);
    const QString name(int(longest) - 4, QLatin1Char('p'));
    page->setType(FileView::SaveType);
    type(files.path(), name);
    execute();
    EXPECT_EQ(shownMessage(), QString());
    EXPECT_TRUE(waitSave(recorder));
    // The expected listing is the earlier one plus the new file, sorted so it can be compared with
    // entries().
    QStringList after = before;
    after << name + ".K3V";
    after.sort();
    EXPECT_EQ(entries(), after);
    EXPECT_EQ(page->lastSavePath(), files.path() + "/" + name + ".K3V");
    model->unregisterModelMemAPIAssistant(&recorder);
}

TEST_F(FileViewTest, OverwriteCancelThenOverwriteSavesOnce)
{
    makePage();
    page->setType(FileView::SaveType);
    const QString target = files.path() + "/old.K3V";
    ASSERT_TRUE(writeBytes(target, "OLD"));
    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);

    // "old" gains the extension and so names the existing file, which brings the question.
    type(files.path(), "old");
    execute();
    EXPECT_EQ(shownMessage(), QString("\"old.K3V\" will be overwritten."));
    EXPECT_EQ(messages->actionButton()->text(), QString("Overwrite"));
    EXPECT_EQ(messages->dismissButton()->text(), QString("Cancel"));
    clickAt(messages->dismissButton());
    // Runs events for 200 ms after Cancel, so a save started anyway would show in the count and
    // the bytes.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(readBytes(target), QByteArray("OLD"));
    EXPECT_EQ(recorder.count("fileSaveFinished"), 0);

    // A second Save asks again. This time the action button, Overwrite, is clicked.
    execute();
    ASSERT_TRUE(messages->isShown());
    clickAt(messages->actionButton());
    EXPECT_TRUE(waitSave(recorder));
    EXPECT_NE(readBytes(target), QByteArray("OLD"));
    // A model save writes content beginning with this text, which shows the file is now the new
    // save and not the old bytes.
    EXPECT_TRUE(readBytes(target).startsWith("HALVEX-HSFC"));

    // The answered question's connection is gone: another box's answer saves nothing.
    messages->showMessage(MessageView::NormalMessage, "other", UIText::OverwriteButton, UIText::CancelButton);
    clickAt(messages->actionButton());
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(recorder.count("fileSaveFinished"), 1);
    model->unregisterModelMemAPIAssistant(&recorder);
}

TEST_F(FileViewTest, LoadMissingCorruptAndGoodFile)
{
    makePage();
    // Missing, and an empty name (the location is a folder, not a file).
    for (const QString& name : {QString("missing.K3V"), QString(), QString("../x.K3V")}) {
        type(files.path(), name);
        execute();
        EXPECT_EQ(shownMessage(), FileNotFoundText) << name.toStdString();
        dismiss();
    }
    // The file begins with the same text a model save writes, yet is not a saved file. It exists,
    // so the failure is a load error.
    ASSERT_TRUE(writeBytes(files.path() + "/bad.K3V", "HALVEX-HSFC but not a file"));
    type(files.path(), "bad.K3V");
    execute();
    EXPECT_EQ(shownMessage(), QString("File load error."));
    // targetPath keeps the path of the file that failed.
    EXPECT_EQ(page->targetPath(), files.path() + "/bad.K3V");
    dismiss();

    // A good file, written by the model itself.
    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);
    // A folder name containing a space. The load must set both fields, store the folder as the
    // working folder in the registry and make the loaded file the tree's current item.
    ASSERT_TRUE(QDir(files.path()).mkdir("Perf Folder"));
    const QString good = files.path() + "/Perf Folder/good.K3V";
    ASSERT_TRUE(model->saveFileAtPath(good));
    ASSERT_TRUE(waitSave(recorder));
    model->unregisterModelMemAPIAssistant(&recorder);
    type(files.path() + "/Perf Folder", "good.K3V");
    execute();
    EXPECT_EQ(shownMessage(), QString());
    EXPECT_EQ(page->fileNameField()->text(), QString("good.K3V"));
    EXPECT_EQ(page->locationField()->text(), files.path() + "/Perf Folder");
    EXPECT_EQ(model->readDataFromRegistry(WorkingDirectory).toString(), files.path() + "/Perf Folder");
    EXPECT_EQ(page->treeView()->fileInfoAtIndex(page->treeView()->currentIndex()).filePath(), good);
}

TEST_F(FileViewTest, FailedSaveLeavesWhatWasThere)
{
    makePage();
    page->setType(FileView::SaveType);
    // A folder in the way: the question comes, the save fails, the folder stays.
    ASSERT_TRUE(QDir(files.path()).mkpath("taken.K3V/inside"));
    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);
    type(files.path(), "taken.K3V");
    execute();
    ASSERT_TRUE(messages->isShown());
    clickAt(messages->actionButton());
    QApplication::processEvents();
    // The failure may show at once as a message or arrive later as the saving thread's report.
    // Either is accepted, but the folder and its contents must remain.
    if (!shownMessage().isEmpty()) {
        EXPECT_EQ(shownMessage(), QString("File save error."));
    } else {
        EXPECT_FALSE(waitSave(recorder));
    }
    EXPECT_TRUE(QFileInfo(files.path() + "/taken.K3V/inside").isDir());
    model->unregisterModelMemAPIAssistant(&recorder);
}

TEST_F(FileViewTest, SaveIntoReadOnlyFolderReportsTheError)
{
    // Permission bits do not stop the super-user, so for that user the test would prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    makePage();
    page->setType(FileView::SaveType);
    const QString folder = files.path() + "/locked";
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(writeBytes(folder + "/kept.K3V", "OLD"));
    // Leaves the folder readable and searchable only, so no file in it can be created or replaced.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);
    type(folder, "new");
    execute();
    const bool refused = shownMessage() == QString("File save error.");
    // Accepted if the refusal comes as an immediate message or as a failed report.
    EXPECT_TRUE(refused || !waitSave(recorder));
    type(folder, "kept");
    execute();
    // "kept" exists, so the question may come. It is answered with Overwrite if shown, and
    // kept.K3V must still hold OLD.
    if (messages->isShown() && messages->actionButton()->isVisible())
        clickAt(messages->actionButton());
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(readBytes(folder + "/kept.K3V"), QByteArray("OLD"));
    // Gives the owner write permission again.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    model->unregisterModelMemAPIAssistant(&recorder);
}

TEST_F(FileViewTest, StaleWorkingFolderIsReplacedByTheDefault)
{
    create();
    model->writeDataToRegistry(WorkingDirectory, files.path() + "/gone");
    // No message view. The constructor alone must replace a stored folder that no longer exists
    // with an existing folder and write it back to the registry.
    auto* view = new FileView(window.get(), model.get(), nullptr);
    const QString stored = model->readDataFromRegistry(WorkingDirectory).toString();
    EXPECT_NE(stored, files.path() + "/gone");
    EXPECT_TRUE(QFileInfo(stored).isDir()) << stored.toStdString();
    delete view;
}

TEST_F(FileViewTest, ActualFilePathCases)
{
    const QString root = files.path();
    // "Cafe" followed by U+0301, the combining acute accent, is the decomposed form. The result
    // must keep that form, built from names as the folder lists them.
    const QString decomposed = QString::fromUtf8("Cafe\u0301");
    ASSERT_TRUE(QDir(root).mkpath(decomposed + "/x"));
    ASSERT_TRUE(writeBytes(root + "/Twin.K3V", "a"));
    ASSERT_TRUE(writeBytes(root + "/twin.K3V", "b"));
    // Built with the names as listed, not with their composed form.
    EXPECT_EQ(FileView::actualFilePath(root + "/" + decomposed + "/x"), root + "/" + decomposed + "/x");
    // Both "Twin.K3V" and "twin.K3V" are present. The path keeps the capital form as given.
    EXPECT_EQ(FileView::actualFilePath(root + "/Twin.K3V"), root + "/Twin.K3V");
    // A path that does not exist comes back unchanged.
    EXPECT_EQ(FileView::actualFilePath(root + "/missing"), root + "/missing");
    EXPECT_EQ(FileView::actualFilePath(root + "//" + decomposed), root);
    // The root stays "/".
    EXPECT_EQ(FileView::actualFilePath("/"), QString("/"));
    EXPECT_EQ(FileView::actualFileName(QFileInfo(root + "/Twin.K3V")), QString("Twin.K3V"));
}

TEST_F(FileViewTest, TreeSelectionFillsTheFields)
{
    makePage();
    ASSERT_TRUE(writeBytes(files.path() + "/pick.K3V", "x"));
    type(files.path(), "typed");
    // Selecting a folder fills only the location. The typed name stays.
    page->treeView()->updateSelection(files.path());
    QApplication::processEvents();
    EXPECT_EQ(page->fileNameField()->text(), QString("typed")) << "a folder fills only the location";
    // Selecting a file fills both fields.
    page->treeView()->updateSelection(files.path() + "/pick.K3V");
    QApplication::processEvents();
    EXPECT_EQ(page->fileNameField()->text(), QString("pick.K3V"));
    EXPECT_EQ(page->locationField()->text(), files.path());
    // Switching to Save and back to Load keeps the selected name and sets the button text to Load.
    page->setType(FileView::SaveType);
    page->setType(FileView::LoadType);
    EXPECT_EQ(page->fileNameField()->text(), QString("pick.K3V"));
    EXPECT_EQ(page->executeButton()->text(), QString("Load"));
}

// Records, at every paint of the tree that shows rows, whether the current item lies whole in
// the viewport.
class TreePaintWatch : public QObject
{
public:
    // The filter goes on the viewport because a scroll area's paint events are delivered to its
    // viewport, not to the view.
    explicit TreePaintWatch(FileTreeView* tree)
        : m_tree(tree)
    {
        tree->viewport()->installEventFilter(this);
    }
    int framesWithRows = 0;
    int framesWithoutCurrent = 0;
    QString firstFrameCurrent;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Paints made while the root has no rows yet are skipped.
        if (event->type() == QEvent::Paint && m_tree->model()->rowCount(m_tree->rootIndex()) > 0) {
            const QModelIndex current = m_tree->currentIndex();
            // The post-increment makes this true only for the first paint with rows, which records
            // the current item's path.
            if (framesWithRows++ == 0)
                firstFrameCurrent = m_tree->fileInfoAtIndex(current).filePath();
            // The item's whole rectangle has to lie inside the viewport, so a partly visible item
            // counts as out of view.
            if (!m_tree->viewport()->rect().contains(m_tree->visualRect(current)))
                ++framesWithoutCurrent;
        }
        // Passes the event on, so the paint still happens.
        return QObject::eventFilter(watched, event);
    }

private:
    FileTreeView* m_tree;
};

// The tree opens on the working folder: from its first frame with rows, and while the many
// folders above it are still being read in, the folder is in view; no later scroll has to
// bring it there.
TEST_F(FileViewTest, FirstFrameShowsTheWorkingFolder)
{
    create();
    // Creates forty folders named a00 to a39 (arg pads 7 to "07"). They sort before "zz", so the
    // working folder lies far down the tree.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(QDir(files.path()).mkpath(QStringLiteral("a%1/inner").arg(i, 2, 10, QLatin1Char('0'))));
    const QString working = files.path() + "/zz/Live Set";
    ASSERT_TRUE(QDir(files.path()).mkpath("zz/Live Set/Encores"));
    ASSERT_TRUE(writeBytes(working + "/Ballad.K3V", "x"));
    model->writeDataToRegistry(WorkingDirectory, working);
    messages = new MessageView(window.get());
    page = new FileView(window.get(), model.get(), messages);
    page->move(0, 41);
    TreePaintWatch watch(page->treeView());
    page->show();
    messages->hide();
    // Past the tree's second scroll, so the frames before it count too.
    pumpUntil([&] { return watch.framesWithRows > 0; });
    pumpUntil([] { return false; }, 1000);

    EXPECT_GT(watch.framesWithRows, 0);
    EXPECT_EQ(watch.firstFrameCurrent, working);
    EXPECT_EQ(watch.framesWithoutCurrent, 0) << "of " << watch.framesWithRows << " frames";
    EXPECT_EQ(page->locationField()->text(), working);
}

// The fixture's model works against the emulated instrument that control steers.
class FileViewDeviceTest : public UiDeviceTest
{
};

TEST_F(FileViewDeviceTest, KeyboardStartsNoLoadWhileATransferRuns)
{
    create();
    ASSERT_TRUE(waitOnline());
    auto* messages = new MessageView(window.get());
    messages->hide();
    auto* page = new FileView(window.get(), model.get(), messages);
    page->move(0, 41);
    page->show();
    const QString path = files.path() + "/perf.K3V";
    Recorder recorder;
    model->registerModelMemAPIAssistant(&recorder);
    // Saves a real file and selects it in the tree, so Return on the tree has a file it could
    // load.
    ASSERT_TRUE(model->saveFileAtPath(path));
    ASSERT_TRUE(pumpUntil([&] { return recorder.count("fileSaveFinished") > 0; }));
    page->treeView()->updateSelection(path);
    QApplication::processEvents();

    control->setPacing(16, 40);
    ASSERT_TRUE(model->startReceivingPerformanceData());
    // The transfer must still be running when Return is pressed. Otherwise the key press proves
    // nothing.
    ASSERT_NE(model->communicationState(), Idle);
    // During the transfer, Return must start no load and show no message.
    QTest::keyClick(page->treeView(), Qt::Key_Return);
    EXPECT_EQ(recorder.count("fileLoadFinished"), 0);
    EXPECT_FALSE(messages->isShown());
    control->setPacing(512, 0);
    // waitCommunication may return false, in which case events are run until the state is Idle.
    ASSERT_TRUE(model->waitCommunication(DefaultWaitMs) || pumpUntil([&] { return model->communicationState() == Idle; }));
    QTest::keyClick(page->treeView(), Qt::Key_Return);
    // Exactly one load once the model is idle.
    EXPECT_EQ(recorder.count("fileLoadFinished"), 1) << "idle again: Return loads";
    model->unregisterModelMemAPIAssistant(&recorder);
    delete page;
}
