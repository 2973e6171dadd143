// The Import page's drag to another process, for real: the whole editor against the emulated
// instrument on a virtual X server, a song tile and a pattern scene pressed, moved and released
// with XTest over the window of our drop target, which reads the dropped URL as Qt and GLib do
// (Qt waiting on its main thread for the data). And a drop on a window of the same application,
// as into a host's own Qt 5 application. After each, the drag's selection has no owner.
#include "tests/drag/DragDisplay.h"
#include "tests/support/JoinGuard.h"
#include "tests/ui/ImportTestSupport.h"

#include "ui/ContentItemWidget.h"
#include "ui/ContentSelector.h"
#include "ui/ImportView.h"
#include "ui/MainTabButton.h"
#include "ui/MainTabView.h"
#include "ui/ModelEditor.h"
#include "ui/PlomeButton.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Last: Xlib's macros (None, KeyPress, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace uitest {
namespace {

using namespace std::chrono_literals;
using PLOME_M::ImportView;
using PLOME_M::ModelEditor;
using PLOME_M::PatternItemWidget;

// Where our drop target's window lies, beside the editor's.
const QRect TargetGeometry(700, 100, 300, 300);
// The longest wait for one step under load and sanitizers; a failing case ends within it.
constexpr int WaitMs = 15000;

// Moves the pointer from `from` to `to` (root coordinates) in steps with the button held, then
// releases it there. Qt's drag drops only once the target's answer to a position has come back,
// and sends the next position only after that answer: so the pointer keeps moving at `to` until
// the target has accepted two positions (`overs`), however slow either process is. Runs on a
// thread of its own with its own connection, since the drag's loop holds the main thread; a drag
// still running long after the release is cancelled with Escape, so the case fails instead of
// hanging. With cancel, Escape comes before the release.
void pressEscape(Display* display)
{
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XFlush(display);
}

void moveAndRelease(const std::string& name, QPoint from, QPoint to, const std::atomic<int>& overs,
                    const std::atomic<bool>& done, bool cancel)
{
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return;
    constexpr int Steps = 20;
    for (int i = 1; i <= Steps; ++i) {
        const QPoint at = from + (to - from) * i / Steps;
        XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(40ms);
    }
    const auto answered = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (int i = 0; overs < 2 && !done && std::chrono::steady_clock::now() < answered; ++i) {
        XTestFakeMotionEvent(display, -1, to.x() + i % 2, to.y(), CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(60ms);
    }
    if (cancel)
        pressEscape(display);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    if (!done)
        pressEscape(display);
    XCloseDisplay(display);
}

// A window of the test's own application that takes URL drops. Some hosts (Qtractor) accept
// the positions and read the URL but leave the drop event itself unaccepted: exec then returns
// IgnoreAction though the file was taken.
class SameApplicationTarget : public QWidget
{
public:
    explicit SameApplicationTarget(bool acceptsDrop) : m_acceptsDrop(acceptsDrop) { setAcceptDrops(true); }

    std::atomic<int> overs{0};
    QList<QUrl> dropped;
    bool hasDropped = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        event->acceptProposedAction();
        ++overs;
    }
    void dropEvent(QDropEvent* event) override
    {
        dropped = event->mimeData()->urls();
        hasDropped = true;
        if (m_acceptsDrop)
            event->acceptProposedAction();
    }

private:
    const bool m_acceptsDrop;
};

class ImportDrag : public ImportDeviceTest
{
protected:
    void SetUp() override
    {
        if (dragtest::displayName().empty())
            GTEST_SKIP() << "no virtual X server: " << dragtest::displayError();
        ImportDeviceTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        window->hide(); // the editor is a window of its own here
        m_display = XOpenDisplay(dragtest::displayName().c_str());
        ASSERT_NE(m_display, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(m_display, &event, &error, &major, &minor));

        QObject::connect(&m_target, &QProcess::readyReadStandardOutput, [this] {
            while (m_target.canReadLine()) {
                m_lines.push_back(QString::fromUtf8(m_target.readLine()).chopped(1));
                if (m_lines.back() == QLatin1String("over"))
                    ++m_overs;
            }
        });
        m_target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_target.start(QStringLiteral(ZELK_DROP_TARGET),
                       {QString::number(TargetGeometry.x()), QString::number(TargetGeometry.y()),
                        QString::number(TargetGeometry.width()), QString::number(TargetGeometry.height())});
        ASSERT_TRUE(pumpUntil([&] { return !linesStarting("ready ").isEmpty(); }, WaitMs))
            << "the drop target did not show its window";
    }

    void TearDown() override
    {
        editor.reset();
        if (m_target.state() != QProcess::NotRunning) {
            m_target.terminate();
            if (!m_target.waitForFinished(5000))
                m_target.kill();
            m_target.waitForFinished(5000);
        }
        if (m_display)
            XCloseDisplay(m_display);
        ImportDeviceTest::TearDown();
    }

    // The emulated instrument's lists, then the whole editor showing the Import page.
    void openImportPage(int songs, int patterns)
    {
        setContentLists(songs, patterns);
        create();
        ASSERT_TRUE(waitOnline());
        editor = std::make_unique<ModelEditor>(0, model.get());
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        page = editor->tabView()->importPage();
        click(editor->tabView()->tabButton(1));
        ASSERT_TRUE(pumpUntil([&] { return page->isVisible(); }, WaitMs));
        ASSERT_TRUE(waitList(SongContent, songs, WaitMs));
    }

    // pos of widget on the screen, as X sees it.
    QPoint rootPoint(const QWidget* widget, QPoint pos = QPoint(-1, -1)) const
    {
        const QPoint at = windowPoint(widget, pos);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, Window(widget->window()->winId()), DefaultRootWindow(m_display), at.x(),
                              at.y(), &x, &y, &child);
        return QPoint(x, y);
    }

    void click(const QWidget* widget, QPoint pos = QPoint(-1, -1))
    {
        const QPoint at = rootPoint(widget, pos);
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

    QStringList linesStarting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& line : m_lines)
            if (line.startsWith(prefix))
                out.push_back(line.mid(prefix.size()));
        return out;
    }

    // Presses tile at pos, waits for its export, drags to `to` (root coordinates) and lets go
    // there once the target accepted two positions (overs), or cancels the drag there; true
    // when dropped() came and the drag is over. The exported file in m_exported. exec returns
    // the copy unless cancelled or the target left the drop itself unaccepted.
    bool dragTo(const QWidget* tile, QPoint pos, QPoint to, const std::atomic<int>& overs,
                const std::function<bool()>& dropped, bool cancel = false, bool dropAccepted = true)
    {
        const QPoint from = rootPoint(tile, pos);
        XTestFakeMotionEvent(m_display, -1, from.x(), from.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XFlush(m_display);
        if (!pumpUntil([&] { return page->pressedIndex() >= 0; }, WaitMs)) {
            ADD_FAILURE() << "the press did not arrive";
            return false;
        }
        if (!pumpUntil([&] { return page->isDataReady(); }, WaitMs)) {
            ADD_FAILURE() << param(kCommunicationResult);
            return false;
        }
        m_exported = model->lastSmfFilePath();
        EXPECT_FALSE(m_exported.isEmpty());

        std::atomic<bool> done{false};
        page->setDragRunner([this](QDrag* drag) {
            m_dragRan = true;
            return m_dragResult = drag->exec(Qt::CopyAction);
        });
        std::thread mover(moveAndRelease, dragtest::displayName(), from, to, std::cref(overs), std::cref(done),
                          cancel);
        zelktest::JoinGuard join(mover, [&] { done = true; });
        // Checked only between passes of the outer loop, that is after the drag's own loop
        // returned; the release comes to the page once the drag is over.
        const bool ended = pumpUntil([&] {
            return dropped() && page->pressedIndex() < 0 && !page->isDragStarted();
        }, 2 * WaitMs);
        done = true;
        EXPECT_EQ(m_dragResult, cancel || !dropAccepted ? Qt::IgnoreAction : Qt::CopyAction);
        // Given up once the target finished the drop and Qt deleted the drag (later, as the
        // plug-in's pump does).
        const Atom selection = XInternAtom(m_display, "XdndSelection", False);
        EXPECT_TRUE(pumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return XGetSelectionOwner(m_display, selection) == 0;
        }, WaitMs)) << "the drag's selection kept its owner";
        return ended;
    }

    // Drags tile at pos onto the target process; then checks what it received against the
    // exported file.
    void dragToTarget(const QWidget* tile, QPoint pos)
    {
        const bool ended = dragTo(tile, pos, TargetGeometry.center(), m_overs,
                                  [&] { return !linesStarting("dropped ").isEmpty(); });
        EXPECT_TRUE(ended) << "the drop did not arrive; target said:\n" << qPrintable(m_lines.join('\n'))
                           << "\npressed " << page->pressedIndex() << " drag " << page->isDragStarted()
                           << " ran " << m_dragRan << " result " << m_dragResult;
        const QString exported = m_exported;

        EXPECT_EQ(linesStarting("dropped "), QStringList{QStringLiteral("1")});
        const QStringList urls = linesStarting("url ");
        ASSERT_EQ(urls.size(), 1) << qPrintable(m_lines.join('\n'));
        const QStringList fields = urls[0].split('\t');
        ASSERT_EQ(fields.size(), 3) << qPrintable(urls[0]);
        EXPECT_TRUE(fields[0].startsWith(QStringLiteral("file:///"))) << qPrintable(fields[0]);
        EXPECT_EQ(fields[1], exported) << "Qt reads " << qPrintable(fields[0]);
        EXPECT_EQ(fields[2], exported) << "GLib reads " << qPrintable(fields[0]);
        QFile file(exported);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.read(4), QByteArray("MThd"));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy or drag cursor stays";
        // The target took the file: the clean-up of later exports leaves it.
        model->removeSmfDataKeepingDropped();
        EXPECT_TRUE(QFileInfo::exists(exported));
    }

    Display* m_display = nullptr;
    QProcess m_target;
    QStringList m_lines;
    std::atomic<int> m_overs{0};
    bool m_dragRan = false;
    Qt::DropAction m_dragResult = Qt::IgnoreAction;
    QString m_exported;
    std::unique_ptr<ModelEditor> editor;
    ImportView* page = nullptr;
};

TEST_F(ImportDrag, ASongTileDropsItsMidiFileOnAnotherProcess)
{
    openImportPage(5, 3);
    dragToTarget(page->songItem(2), QPoint(50, 20));
    EXPECT_TRUE(model->lastSmfFilePath().endsWith(QStringLiteral("/Song 002.mid")))
        << qPrintable(model->lastSmfFilePath());
}

TEST_F(ImportDrag, ASongTileDropsItsMidiFileOnAWindowOfTheSameApplication)
{
    openImportPage(5, 3);
    // The file stays whether the target accepts the drop or only takes its URL (TearDown).
    for (const bool acceptsDrop : {true, false}) {
        SCOPED_TRACE(acceptsDrop ? "drop accepted" : "drop left unaccepted");
        SameApplicationTarget target(acceptsDrop);
        target.setGeometry(QRect(TargetGeometry.x(), TargetGeometry.bottom() + 40, 300, 200));
        target.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
        const QPoint to = rootPoint(&target, QPoint(150, 100));
        EXPECT_TRUE(dragTo(page->songItem(1), QPoint(50, 20), to, target.overs, [&] { return target.hasDropped; },
                           false, acceptsDrop))
            << "the drop did not arrive; result " << m_dragResult;
        ASSERT_EQ(target.dropped.size(), 1);
        EXPECT_EQ(target.dropped[0].toLocalFile(), m_exported);
        const QString taken = m_exported;
        // A later press exports anew, which clears the exports no target took.
        model->removeSmfDataKeepingDropped();
        EXPECT_TRUE(QFileInfo::exists(taken)) << qPrintable(taken);
    }
}

TEST_F(ImportDrag, ACancelledDragDropsNothing)
{
    openImportPage(5, 3);
    EXPECT_TRUE(dragTo(page->songItem(0), QPoint(50, 20), TargetGeometry.center(), m_overs,
                       [&] { return m_overs >= 2; }, true));
    EXPECT_EQ(linesStarting("dropped "), QStringList());
}

TEST_F(ImportDrag, APatternSceneDropsItsMidiFileOnAnotherProcess)
{
    openImportPage(2, 3);
    click(page->contentSelector()->button(1));
    ASSERT_TRUE(waitList(PatternContent, 3, WaitMs));
    PatternItemWidget* tile = page->patternItem(1); // three scenes
    ASSERT_TRUE(tile->isVisible());
    dragToTarget(tile, QPoint(PatternItemWidget::sceneLeft(1) + 5, 80));
    EXPECT_TRUE(model->lastSmfFilePath().endsWith(QStringLiteral("/Pattern 001-2.mid")))
        << qPrintable(model->lastSmfFilePath());
}

} // namespace
} // namespace uitest
