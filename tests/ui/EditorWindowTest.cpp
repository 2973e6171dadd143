// The editor window over a real model: its header, tabs and pages, the blocker and the busy
// curtain for each communication state, dropped performance files, and the messages made from
// the model's results.
#include "tests/ui/UiTestSupport.h"

#include "qtpatches/PluginMode.h"
#include "tests/model/PerformanceFileBuilder.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "ui/ConnectionStateWidget.h"
#include "ui/FileTreeView.h"
#include "ui/FileView.h"
#include "ui/ImportView.h"
#include "ui/MessageView.h"
#include "ui/PerformanceRecallView.h"
#include "ui/PerformanceSendReceiveButton.h"
#include "ui/PlomeButton.h"
#include "ui/SettingsView.h"
#include "ui/TextLabel.h"
#include "ui/MainTabButton.h"
#include "ui/MainTabView.h"
#include "ui/ModelEditor.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMovie>
#include <QSignalSpy>
#include <QUrl>

#include <cstring>

using namespace uitest;
using PLOME_M::MainTabButton;
using PLOME_M::MainTabView;
using PLOME_M::ModelEditor;

namespace {

// Inside the first two tabs, away from their titles (window coordinates).
const QPoint kFirstTabCorner(5, 475);
const QPoint kSecondTabCorner(133, 475);

QString errorText(int result)
{
    return QString::fromUtf8(UIText::errorMessageWithResult(result));
}

std::unique_ptr<QMimeData> urlsData(const QList<QUrl>& urls)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

template <class Fixture>
class EditorFixture : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (!this->withDevice())
            this->create();
    }
    void TearDown() override
    {
        editor.reset();
        Fixture::TearDown();
    }

    ModelEditor* open()
    {
        editor = std::make_unique<ModelEditor>(0, this->model.get());
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        return editor.get();
    }

    MainTabView* tabs() const { return editor->tabView(); }
    MainTabButton* tab(int i) const { return tabs()->tabButton(i); }
    std::vector<QWidget*> pages() const
    {
        return {tabs()->recallPage(), tabs()->importPage(), tabs()->setupPage(), tabs()->filePage()};
    }
    int checkedTab() const
    {
        int checked = -1;
        for (int i = 0; i < MainTabView::TabCount; ++i)
            if (tab(i)->isChecked())
                checked = checked == -1 ? i : -2;
        return checked;
    }
    // The text of the message shown now; empty while none is.
    QString message() const
    {
        return editor->messageView()->isVisible() ? editor->messageView()->textLabel()->text() : QString();
    }

    // A drag entering the editor; true when the editor accepted it.
    bool dragEnter(const QMimeData* mime)
    {
        QDragEnterEvent event(QPoint(320, 240), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor.get(), &event);
        return event.isAccepted();
    }
    bool drop(const QMimeData* mime)
    {
        QDropEvent event(QPointF(320, 240), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor.get(), &event);
        return event.isAccepted();
    }

    void setCommunicationState(int state) { this->model->setIntCurrent(kCommunicationState, state, false); }

    // A performance file holding the model's state with this performance name.
    QString performanceFile(const QString& fileName, const QString& performanceName)
    {
        const QString before = this->text(kPerformanceName);
        this->model->setStrCurrent(kPerformanceName, performanceName);
        const QByteArray bytes = containerOf(writeState(*this->model));
        this->model->setStrCurrent(kPerformanceName, before);
        const QString path = this->filePath(fileName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::unique_ptr<ModelEditor> editor;
};

using EditorWindow = EditorFixture<UiModelTest>;
using EditorWindowOnline = EditorFixture<UiDeviceTest>;

} // namespace

TEST_F(EditorWindow, BuiltWithHeaderTabsAndRecallSelected)
{
    open();
    EXPECT_EQ(editor->size(), QSize(640, 480));
    EXPECT_EQ(editor->connectionStateWidget()->geometry(), QRect(13, 9, 124, 24));
    EXPECT_EQ(editor->connectionStateWidget()->state(), Offline);
    EXPECT_EQ(tabs()->geometry(), QRect(0, 41, 640, 439));
    EXPECT_EQ(QApplication::font().pixelSize(), 12);
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("M+ 1c"));
    for (int i = 0; i < MainTabView::TabCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tab(i)->geometry(), QRect(i * 128, 376, 128, 63));
        EXPECT_EQ(tab(i)->titleLines().join(QLatin1Char('\n')), QString::fromUtf8(UIText::MainTabs[i]));
        EXPECT_EQ(tab(i)->focusPolicy(), Qt::NoFocus);
    }
    for (QWidget* page : pages())
        EXPECT_EQ(page->geometry(), QRect(0, 0, 640, 374));
    EXPECT_EQ(checkedTab(), 0);
    EXPECT_TRUE(tabs()->recallPage()->isVisible());
    EXPECT_FALSE(tabs()->importPage()->isVisible());
    EXPECT_FALSE(tabs()->setupPage()->isVisible());
    EXPECT_FALSE(tabs()->filePage()->isVisible());
    EXPECT_FALSE(editor->messageView()->isVisible());
    EXPECT_FALSE(editor->inputBlocker()->isVisible());
    EXPECT_FALSE(editor->curtain()->isVisible());
    EXPECT_EQ(editor->curtain()->movie(), editor->metronome());
    EXPECT_TRUE(editor->metronome()->isValid());

    // Painted: the background, the selected tab filled, the others showing the background.
    const QImage image = grabWindow(editor.get());
    EXPECT_TRUE(sameColor(image.pixelColor(kFirstTabCorner), Color::MainTabBackground));
    EXPECT_FALSE(sameColor(image.pixelColor(kSecondTabCorner), Color::MainTabBackground, 6));
    const QImage background = QImage(QStringLiteral(":/images/background.png"));
    for (QPoint p : {kSecondTabCorner, QPoint(300, 20), QPoint(600, 200), QPoint(639, 479)})
        EXPECT_TRUE(sameColor(image.pixelColor(p), background.pixelColor(p * 2), 8)) << p.x() << "," << p.y();
    // Every tab but the first has a black separator on its left edge.
    for (int i = 0; i < MainTabView::TabCount; ++i)
        EXPECT_EQ(sameColor(image.pixelColor(i * 128, 470), Qt::black), i > 0) << i;
    // The badge's frame in the offline colour.
    EXPECT_TRUE(sameColor(image.pixelColor(73, 9), Color::ConnectionState[Offline]));

    // The editor state is empty both ways.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    editor->getStream(&out);
    editor->setStream(&out);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST_F(EditorWindow, FontIsTheWindowsAndTheApplicationsOnlyInThePluginsOwnApplication)
{
    using PLOME_M::PluginMode;
    const QFont editorFont = PLOME_M::UI::applicationFont();
    // A host's font that differs in every attribute the editor's leaves unset, too.
    QFont hostFont(QStringLiteral("DejaVu Serif"));
    hostFont.setPixelSize(17);
    hostFont.setItalic(true);
    hostFont.setWeight(QFont::Bold);
    std::vector<QString> ownFonts; // of every widget, in the plug-in's own application
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own application" : "host's application");
        QApplication::setFont(hostFont);
        PluginMode::setOwnApplication(own);
        open();
        EXPECT_EQ(QApplication::font() == hostFont, !own);
        EXPECT_EQ(QApplication::font() == editorFont, own);
        EXPECT_EQ(editor->font().family(), QStringLiteral("M+ 1c"));
        EXPECT_EQ(editor->font().pixelSize(), 12);
        EXPECT_EQ(editor->font().weight(), QFont::Normal);
        EXPECT_FALSE(editor->font().italic());
        EXPECT_EQ(QFontInfo(editor->font()).family(), QStringLiteral("M PLUS 1"));
        // Every widget, the tiles below the Import list's style sheet too, has the font it has
        // in the plug-in's own application.
        const QList<QWidget*> widgets = editor->findChildren<QWidget*>();
        for (int i = 0; i < widgets.size(); ++i) {
            const QString font = widgets[i]->font().toString();
            if (own) {
                ownFonts.push_back(font);
            } else if (i < int(ownFonts.size())) {
                EXPECT_EQ(font, ownFonts[size_t(i)]) << widgets[i]->metaObject()->className();
            }
        }
        EXPECT_EQ(size_t(widgets.size()), ownFonts.size());
        editor.reset();
        EXPECT_EQ(QApplication::font() == hostFont, !own);
    }
    PluginMode::setOwnApplication(true);
    QApplication::setFont(editorFont);
}

TEST_F(EditorWindow, TabClicksSwitchPagesAndLoadAndSaveShareTheFilePage)
{
    open();
    clickAt(tab(3));
    EXPECT_EQ(checkedTab(), 3);
    EXPECT_TRUE(tabs()->filePage()->isVisible());
    EXPECT_FALSE(tabs()->recallPage()->isVisible());
    PLOME_M::FileView* filePage = tabs()->filePage();
    EXPECT_EQ(filePage->type(), PLOME_M::FileView::LoadType);
    EXPECT_EQ(filePage->executeButton()->text(), QStringLiteral("Load"));

    clickAt(tab(4));
    EXPECT_EQ(checkedTab(), 4);
    EXPECT_EQ(tabs()->filePage(), filePage);
    EXPECT_TRUE(filePage->isVisible());
    EXPECT_EQ(filePage->type(), PLOME_M::FileView::SaveType);
    EXPECT_EQ(filePage->executeButton()->text(), QStringLiteral("Save"));
    const QImage image = grabWindow(editor.get());
    EXPECT_TRUE(sameColor(image.pixelColor(4 * 128 + 5, 475), Color::MainTabBackground));
    EXPECT_FALSE(sameColor(image.pixelColor(kFirstTabCorner), Color::MainTabBackground, 6));

    // The selected tab clicked again stays selected.
    clickAt(tab(4));
    EXPECT_EQ(checkedTab(), 4);

    const std::pair<int, QWidget*> others[] = {{1, tabs()->importPage()}, {2, tabs()->setupPage()},
                                               {0, tabs()->recallPage()}};
    for (const auto& [index, page] : others) {
        clickAt(tab(index));
        EXPECT_EQ(checkedTab(), index);
        EXPECT_TRUE(page->isVisible()) << index;
        EXPECT_FALSE(filePage->isVisible()) << index;
    }
}

TEST_F(EditorWindow, TabIndexOutsideTheTabs)
{
    open();
    tabs()->setTabAtIndexSelected(2);
    tabs()->setTabAtIndexSelected(5);
    EXPECT_EQ(checkedTab(), 2);
    EXPECT_TRUE(tabs()->setupPage()->isVisible());

    tabs()->setTabAtIndexSelected(-1);
    EXPECT_EQ(checkedTab(), -1);
    for (QWidget* page : pages())
        EXPECT_FALSE(page->isVisible());
}

TEST_F(EditorWindow, TabTitlesOfOneOrTwoLinesArePainted)
{
    open();
    MainTabButton* button = tab(0);
    const QRect inside(2, 2, 124, 59);
    const auto paintedPixels = [&] {
        return countOtherThan(grabWidget(button), inside, Color::MainTabBackground, 16);
    };
    EXPECT_GT(paintedPixels(), 0);
    button->setTabTitle(QStringLiteral("Two\nLines"));
    button->update();
    const QImage two = grabWidget(button);
    // One line above the middle, one below.
    EXPECT_GT(countOtherThan(two, QRect(2, 2, 124, 29), Color::MainTabBackground, 16), 0);
    EXPECT_GT(countOtherThan(two, QRect(2, 33, 124, 28), Color::MainTabBackground, 16), 0);
    // Three lines: nothing is painted, not even the selected fill.
    button->setTabTitle(QStringLiteral("a\nb\nc"));
    button->update();
    EXPECT_FALSE(sameColor(colorAt(button, QPoint(5, 34)), Color::MainTabBackground, 6));
    EXPECT_TRUE(sameColor(colorAt(button, QPoint(5, 34)), colorAt(tab(1), QPoint(5, 34)), 8));
}

// What each communication state puts over the window, and whether a click on a tab still
// gets through.
TEST_F(EditorWindow, CurtainAndBlockerForEachCommunicationState)
{
    struct Case
    {
        int state;
        bool blocker, curtain;
    };
    const Case cases[] = {
        {Idle, false, false},
        {1, false, false},
        {ReceivingPerformance, false, true},
        {Idle, false, false},
        {SendingPerformance, false, true},
        {ReceivingSongList, true, true}, // the curtain is left as it was
        {Idle, false, false},
        {ReceivingSongList, true, false},
        {ReceivingSongData, true, false},
        {ReceivingPatternList, true, false},
        {ReceivingPatternData, true, false},
        {8, false, false},
        {0x10002, false, false},
        {-1, false, false},
    };
    open();
    int tabToClick = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        editor->updateCurtainView(static_cast<CommunicationState>(c.state));
        EXPECT_EQ(editor->inputBlocker()->isVisible(), c.blocker);
        EXPECT_EQ(editor->curtain()->isVisible(), c.curtain);
        EXPECT_EQ(editor->metronome()->state() == QMovie::Running, c.curtain);

        // The curtain dims the whole window, tabs too; the blocker shows nothing.
        const int selected = checkedTab();
        const QColor corner = colorAt(editor.get(), QPoint(selected * 128 + 5, 475));
        EXPECT_TRUE(sameColor(corner, c.curtain ? QColor(33, 34, 33) : Color::MainTabBackground));

        // Either cover takes the click on a tab.
        clickAt(tab(tabToClick));
        EXPECT_EQ(checkedTab(), c.blocker || c.curtain ? selected : tabToClick);
        tabToClick = tabToClick % 4 + 1;
    }
}

TEST_F(EditorWindow, ModelCommunicationStateDrivesTheCurtain)
{
    open();
    setCommunicationState(ReceivingPerformance);
    EXPECT_TRUE(editor->curtain()->isVisible());
    // The metronome in the centre, at half its pixel size.
    EXPECT_EQ(editor->metronome()->currentPixmap().devicePixelRatio(), 2.0);
    EXPECT_EQ(editor->metronome()->currentPixmap().size(), QSize(140, 152));
    const QImage image = grabWindow(editor.get());
    EXPECT_GT(countOtherThan(image, QRect(285, 202, 70, 76), image.pixelColor(20, 20), 10), 0);
    setCommunicationState(ReceivingPatternData);
    EXPECT_TRUE(editor->inputBlocker()->isVisible());
    setCommunicationState(Idle);
    EXPECT_FALSE(editor->inputBlocker()->isVisible());
    EXPECT_FALSE(editor->curtain()->isVisible());
    // A new editor reads the current state.
    editor.reset();
    setCommunicationState(SendingPerformance);
    open();
    EXPECT_TRUE(editor->curtain()->isVisible());
}

TEST_F(EditorWindow, DragEnterAcceptsOnlyPerformanceFilesWhenIdle)
{
    open();
    struct Case
    {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    const QString dir = files.path() + QLatin1Char('/');
    const auto file = [&](const char* name) { return QUrl::fromLocalFile(dir + QString::fromUtf8(name)); };
    const Case cases[] = {
        {"upper case", {file("a.K3V")}, true},
        {"lower case", {file("a.k3v")}, true},
        {"mixed case", {file("a.k3V")}, true},
        {"missing file is left to the Load page", {file("missing/none.K3V")}, true},
        {"first of several counts", {file("a.K3V"), file("b.txt")}, true},
        {"first of several refused", {file("b.txt"), file("a.K3V")}, false},
        {"extension before another suffix", {file("a.K3V.txt")}, false},
        {"no dot", {file("K3V")}, false},
        {"other suffix", {file("a.mid")}, false},
        {"ends in K3V without a dot", {file("aK3V")}, false},
        {"web URL", {QUrl(QStringLiteral("https://example.com/a.K3V"))}, false},
        {"empty list", {}, false},
    };
    for (const Case& c : cases) {
        auto mime = urlsData(c.urls);
        EXPECT_EQ(dragEnter(mime.get()), c.accepted) << c.name;
    }
    // Text without URLs.
    QMimeData text;
    text.setText(dir + QStringLiteral("a.K3V"));
    EXPECT_FALSE(dragEnter(&text));

    auto good = urlsData({file("a.K3V")});
    // A transfer running.
    setCommunicationState(ReceivingSongList);
    EXPECT_FALSE(dragEnter(good.get()));
    setCommunicationState(Idle);
    EXPECT_TRUE(dragEnter(good.get()));
    // A modal dialog open.
    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(dragEnter(good.get()));
    EXPECT_FALSE(drop(good.get()));
    EXPECT_FALSE(editor->loadFileAtPath(files.path() + QStringLiteral("/a.K3V")));
    dialog.hide();
    EXPECT_TRUE(dragEnter(good.get()));
}

TEST_F(EditorWindow, StartUpMessageFromTheLastLoadResult)
{
    const std::pair<int, int> cases[] = {
        {0, 0}, {FileOk, 0}, {7, 0}, {NewerFileVersionError, NewerFileVersionError},
        {OlderProtocolVersionError, OlderProtocolVersionError},
        {ResultFailureFlag | FileLoadError, ResultFailureFlag | FileLoadError},
        // A failure without a text of its own: no empty message box.
        {ResultFailureFlag | FileOk, 0},
    };
    for (const auto& [result, shown] : cases) {
        SCOPED_TRACE(result);
        probe()->setLoadResult(result);
        open();
        EXPECT_EQ(message(), shown ? errorText(shown) : QString());
        if (shown) {
            EXPECT_FALSE(message().isEmpty());
        }
        editor.reset();
    }
    probe()->setLoadResult(NewerFileVersionError);
    open();
    EXPECT_EQ(message(), QStringLiteral("This file was previously saved by a newer version."));
}

TEST_F(EditorWindow, ResultsBecomeMessages)
{
    open();
    // A failed transfer reaches the editor through the model.
    model->setIntCurrent(kCommunicationResult, ResultFailureFlag | TimeOutError, false);
    EXPECT_EQ(message(), QStringLiteral("Time out error."));
    editor->fileLoadFinished(FileOk);
    EXPECT_EQ(message(), QString());
    // A result without the failure bit shows nothing, nor one whose code has no text.
    model->setIntCurrent(kCommunicationResult, 4, false);
    EXPECT_EQ(message(), QString());
    model->setIntCurrent(kCommunicationResult, ResultFailureFlag | Success, false);
    EXPECT_FALSE(editor->messageView()->isVisible());

    // A failed load is left to the Load page: neither the message nor the tab changes.
    tabs()->setTabAtIndexSelected(3);
    editor->fileLoadFinished(ResultFailureFlag | FileLoadError);
    EXPECT_EQ(message(), QString());
    EXPECT_EQ(checkedTab(), 3);
    // Any other load result is shown, and Recall selected.
    editor->fileLoadFinished(NewerFileVersionError);
    EXPECT_EQ(message(), errorText(NewerFileVersionError));
    EXPECT_EQ(checkedTab(), 0);
    // A good load hides the message.
    tabs()->setTabAtIndexSelected(4);
    editor->fileLoadFinished(FileOk);
    EXPECT_FALSE(editor->messageView()->isVisible());
    EXPECT_EQ(checkedTab(), 0);

    editor->fileSaveFinished(FileOk);
    EXPECT_EQ(message(), QString());
    editor->fileSaveFinished(ResultFailureFlag | FileSaveError);
    EXPECT_EQ(message(), QStringLiteral("File save error."));
    EXPECT_TRUE(editor->messageView()->isVisible());
}

// Saves that the model takes and its saving thread then fails: the editor shows the error
// when the thread's result arrives, and the file page keeps its fields.
TEST_F(EditorWindow, SaveThatFailsOnTheSavingThreadShowsTheError)
{
    struct Row
    {
        const char* name;
        const char* typed;
        bool folderInTheWay; // a folder of that name, replaced after "Overwrite"
        bool sizeLimit;      // the process may write only 1 KiB into a file
    };
    const Row rows[] = {
        {"a folder where the file goes", "taken", true, false},
        {"a write that stops part-way", "limited", false, true},
    };
    open();
    clickAt(tab(4));
    PLOME_M::FileView* page = tabs()->filePage();
    ASSERT_EQ(page->type(), PLOME_M::FileView::SaveType);
    model->setStrCurrent(kPerformanceEditBufferData, QString(4096, QLatin1Char('x')));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = filePath(QString::fromUtf8(row.typed) + QStringLiteral(".K3V"));
        if (row.folderInTheWay) {
            ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
        }
        page->locationField()->setText(files.path());
        page->fileNameField()->setText(QString::fromUtf8(row.typed));

        Recorder recorder;
        model->registerModelMemAPIAssistant(&recorder);
        bool finished = false;
        {
            std::unique_ptr<zelktest::ScopedFileSizeLimit> limit;
            if (row.sizeLimit) {
                limit = std::make_unique<zelktest::ScopedFileSizeLimit>(1024);
                ASSERT_TRUE(limit->limited());
            }
            clickAt(page->executeButton());
            if (row.folderInTheWay) {
                ASSERT_EQ(message(), QStringLiteral("\"%1.K3V\" will be overwritten.").arg(QString::fromUtf8(row.typed)));
                clickAt(editor->messageView()->actionButton());
            }
            // The model took the file: the failure comes from its saving thread.
            finished = pumpUntil([&] { return recorder.count("fileSaveFinished") > 0; });
        }
        model->unregisterModelMemAPIAssistant(&recorder);
        ASSERT_TRUE(finished);
        EXPECT_EQ(recorder.values("fileSaveFinished"), std::vector<int>{ResultFailureFlag | FileSaveError});
        EXPECT_TRUE(pumpUntil([&] { return message() == QStringLiteral("File save error."); })) << message().toStdString();
        EXPECT_EQ(page->fileNameField()->text(), QString::fromUtf8(row.typed));
        EXPECT_EQ(row.folderInTheWay, QFileInfo(target + QStringLiteral("/inside")).isDir());
        EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "a file was left";

        clickAt(editor->messageView()->dismissButton());
        EXPECT_FALSE(editor->messageView()->isVisible());
    }
}

// Names saved one right after another through the Save page, also while a large save is
// written and over a file already there: every file is written whole, each save gets one
// result, the last written name stays in the field, and a failed one shows its error.
TEST_F(EditorWindow, EverySaveAskedForOnTheSavePageIsWrittenAndAnswered)
{
    const struct
    {
        const char* name;
        int dumpBytes;
        std::vector<const char*> typed; // in the order asked; "taken" fails (a folder in the way)
    } rows[] = {
        {"two names back to back", 64, {"first", "second"}},
        {"three names during a large save", 24 << 20, {"large", "second", "third"}},
        {"the same name again over its old file during a large save", 4 << 20,
         {"large", "same", "same", "other", "same"}},
        {"a failure after two during a large save", 4 << 20, {"large", "second", "taken"}},
    };
    open();
    clickAt(tab(4));
    PLOME_M::FileView* page = tabs()->filePage();
    ASSERT_EQ(page->type(), PLOME_M::FileView::SaveType);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir folder(files.path());
        for (const QString& entry : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QFileInfo(folder.filePath(entry)).isDir() ? QDir(folder.filePath(entry)).removeRecursively()
                                                                  : folder.remove(entry));
        for (const char* typed : row.typed) {
            if (std::strcmp(typed, "same") == 0) {
                ASSERT_TRUE(writeBytes(filePath(QStringLiteral("same.K3V")), "old"));
            }
            if (std::strcmp(typed, "taken") == 0) {
                ASSERT_TRUE(QDir().mkpath(filePath(QStringLiteral("taken.K3V/inside"))));
            }
        }
        model->setStrCurrent(kPerformanceEditBufferData, QString(row.dumpBytes, QLatin1Char('x')));
        const QByteArray expected = containerOf(writeState(*model));

        Recorder recorder;
        model->registerModelMemAPIAssistant(&recorder);
        std::vector<int> results;
        QStringList written;
        for (const char* typed : row.typed) {
            const QString name = QString::fromUtf8(typed);
            page->locationField()->setText(files.path());
            page->fileNameField()->setText(name);
            clickAt(page->executeButton());
            if (name == QStringLiteral("same") || name == QStringLiteral("taken")) {
                EXPECT_EQ(message(), QStringLiteral("\"%1.K3V\" will be overwritten.").arg(name));
                clickAt(editor->messageView()->actionButton());
            }
            const bool fails = name == QStringLiteral("taken");
            if (!fails) {
                EXPECT_EQ(message(), QString());
            }
            results.push_back(fails ? ResultFailureFlag | FileSaveError : FileOk);
            if (!fails && !written.contains(name + QStringLiteral(".K3V")))
                written.append(name + QStringLiteral(".K3V"));
        }
        const bool finished = pumpUntil([&] { return recorder.count("fileSaveFinished") >= int(results.size()); }, 30000);
        pumpFor(100);
        model->unregisterModelMemAPIAssistant(&recorder);
        EXPECT_TRUE(finished);
        EXPECT_EQ(recorder.values("fileSaveFinished"), results);
        for (const QString& file : written) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_TRUE(readBytes(filePath(file)) == expected);
        }
        if (results.back() != FileOk)
            written.append(QStringLiteral("taken.K3V"));
        written.sort();
        EXPECT_EQ(QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), written);
        const bool failed = results.back() != FileOk;
        EXPECT_EQ(message(), failed ? QStringLiteral("File save error.") : QString());
        EXPECT_EQ(page->fileNameField()->text(), QString::fromUtf8(row.typed[row.typed.size() - (failed ? 2 : 1)]) + QStringLiteral(".K3V"));
        if (failed)
            clickAt(editor->messageView()->dismissButton());
    }
}

TEST_F(EditorWindowOnline, DropLoadsTheFileAndShowsRecall)
{
    create();
    open();
    ASSERT_TRUE(waitOnline());
    EXPECT_TRUE(pumpUntil([&] { return editor->connectionStateWidget()->state() == Online; }));
    // Without Auto Sync, so the instrument's own performance does not replace the loaded one.
    model->setAutomaticSendReceiveEnabled(false);
    EXPECT_TRUE(pumpUntil([&] { return model->communicationState() == Idle; }));
    EXPECT_TRUE(sameColor(colorAt(editor.get(), QPoint(73, 9)), Color::ConnectionState[Online]));

    const QString path = performanceFile(QStringLiteral("Dropped.K3V"), QStringLiteral("Dropped"));
    model->setStrCurrent(kPerformanceName, QStringLiteral("Before"));
    tabs()->setTabAtIndexSelected(2);
    // An error shown before the drop is hidden by it.
    editor->fileSaveFinished(ResultFailureFlag | FileSaveError);
    ASSERT_TRUE(editor->messageView()->isVisible());
    QSignalSpy dismissals(editor->messageView(), &PLOME_M::MessageView::dialogDismissed);

    // Only the first of the dropped files is loaded.
    auto mime = urlsData({QUrl::fromLocalFile(path), QUrl::fromLocalFile(filePath(QStringLiteral("other.K3V")))});
    ASSERT_TRUE(dragEnter(mime.get()));
    EXPECT_TRUE(drop(mime.get()));
    EXPECT_TRUE(pumpUntil([&] { return text(kPerformanceName) == QStringLiteral("Dropped"); }));
    EXPECT_TRUE(pumpUntil([&] { return checkedTab() == 0; }));
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(tabs()->recallPage()->isVisible());
    EXPECT_EQ(tabs()->recallPage()->nameLabel()->text(), QStringLiteral("Dropped"));
    // The message box's dismissal was reported.
    EXPECT_EQ(dismissals.count(), 1);

    // A drop that comes after a transfer started is neither loaded nor accepted.
    model->setStrCurrent(kPerformanceName, QStringLiteral("Before"));
    ASSERT_TRUE(dragEnter(mime.get()));
    setCommunicationState(ReceivingPerformance);
    EXPECT_FALSE(drop(mime.get()));
    pumpFor(100);
    EXPECT_EQ(text(kPerformanceName), QStringLiteral("Before"));
    setCommunicationState(Idle);

    // A file that cannot be read is refused.
    auto missing = urlsData({QUrl::fromLocalFile(filePath(QStringLiteral("missing.K3V")))});
    EXPECT_FALSE(drop(missing.get()));
}

// The instrument unplugged while the Recall page receives and while the Import page lists:
// the curtain (or the blocker) goes and the error shows at once, not after a time-out; the
// instrument plugged in again is chosen anew.
TEST_F(EditorWindowOnline, AnUnpluggedInstrumentLiftsTheCurtainWithItsError)
{
    struct Row
    {
        const char* what;
        int tabIndex;
        InstrumentRequest request; // held back after its first message
        bool dims;                 // the curtain, else the blocker
    };
    const Row rows[] = {
        {"Recall page, receive", 0, InstrumentRequest::Performance, true},
        {"Import page, song list", 1, InstrumentRequest::SongList, false},
    };
    create();
    model->setAutomaticSendReceiveEnabled(false);
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(waitOnline());
        ASSERT_TRUE(pumpUntil([&] { return model->communicationState() == Idle; }));
        InstrumentSettings s;
        ASSERT_TRUE(control->instrumentSettings(deviceId, s));
        s.blockPayloadBytes = 16;
        ASSERT_TRUE(control->setInstrumentSettings(deviceId, s));
        InstrumentFault held;
        held.kind = InstrumentFaultKind::Delay;
        held.request = row.request;
        held.message = 1;
        held.delayMs = 2500;
        ASSERT_TRUE(control->addInstrumentFault(deviceId, held));
        const int heard = activity().requests[int(row.request)];

        // The Import page asks for its list when it shows; the Recall page at its button.
        if (row.tabIndex == 0) {
            clickAt(tab(1));
            ASSERT_TRUE(pumpUntil([&] { return model->communicationState() == Idle; }));
            clickAt(tab(0));
            clickAt(tabs()->recallPage()->receiveButton());
        } else {
            clickAt(tab(0));
            clickAt(tab(row.tabIndex));
        }
        ASSERT_TRUE(pumpUntil([&] { return activity().requests[int(row.request)] > heard; }));
        pumpFor(100);
        EXPECT_EQ(editor->curtain()->isVisible(), row.dims);
        EXPECT_EQ(editor->inputBlocker()->isVisible(), !row.dims);

        const auto unplugged = std::chrono::steady_clock::now();
        ASSERT_TRUE(control->removeDevice(deviceId));
        ASSERT_TRUE(pumpUntil([&] {
            return !editor->curtain()->isVisible() && !editor->inputBlocker()->isVisible() && !message().isEmpty();
        }));
        const auto took = std::chrono::steady_clock::now() - unplugged;
        EXPECT_LE(took, std::chrono::milliseconds(1000))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(message(), QStringLiteral("Time out error."));
        EXPECT_EQ(editor->connectionStateWidget()->state(), Offline);

        // The window takes clicks again: the message's button, then the Setup page.
        clickAt(editor->messageView()->dismissButton());
        EXPECT_FALSE(editor->messageView()->isVisible());
        clickAt(tab(2));
        EXPECT_EQ(checkedTab(), 2);

        deviceId = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK", 1);
        ASSERT_TRUE(pumpUntil([&] { return model->deviceList().indexOf(QStringLiteral("ZELK")) > 0; }));
        model->setDeviceAtIndex(model->deviceList().indexOf(QStringLiteral("ZELK")));
    }
}
