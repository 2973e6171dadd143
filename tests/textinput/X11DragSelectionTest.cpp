// The data of the Import page's drag under XdndSelection, served from the clipboard's thread, by
// the selection rules: against a requestor on an X connection of its own under the test's own
// virtual X server, which asks with the times a drop target uses. Each drag takes the selection
// at the time that Qt's drag takes it (Qt's connection's time, set here as the event that starts
// a drag would); Qt's drag itself does not run, so the take-over is ours alone.
#include "platform/X11Clipboard.h"
#include "platform/X11DragSelection.h"

#include <QDrag>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <qpa/qplatformnativeinterface.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/textinput/X11ClientTest.h"
#include "tests/support/X11Selection.h"

using PLOME_M::x11::Clipboard;
using PLOME_M::x11::DragOffers;
using PLOME_M::x11::DragSelection;
using zelktest::X11Selection;

namespace {

// The longest wait for an answer or a change, under load and sanitizers.
constexpr int WaitMs = 10000;

const std::string One = "file:///tmp/ONE.mid";
const std::string Two = "file:///tmp/TWO.mid";

// What a request got: a refusal, a text, or (TIMESTAMP) a time.
struct Answer
{
    bool answered = false;
    bool refused = true;
    std::string value;
    Time time = 0;
};

// A drag of Qt's with one URL and the service of its data; the drag's deletion is what Qt does
// when the target has finished the drop.
struct Drag
{
    QPointer<QDrag> drag;
    std::unique_ptr<DragSelection> selection;
};

class X11DragSelection : public zelktest::X11ClientTest
{
protected:
    void SetUp() override
    {
        X11ClientTest::SetUp();
        if (!ready())
            return;
        m_stampWindow = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        m_other = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(m_display, m_stampWindow, PropertyChangeMask);
        XSync(m_display, False);
        m_xdnd = std::make_unique<X11Selection>(m_display, m_window, "XdndSelection");
        m_primary = std::make_unique<X11Selection>(m_display, m_window, "PRIMARY");
    }

    void TearDown() override
    {
        for (Drag* drag : {&m_first, &m_second}) {
            drag->selection.reset();
            delete drag->drag.data();
        }
        X11ClientTest::TearDown();
    }

    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    // The server's time, from a change of a property of the requestor's; later than the last one.
    Time serverTime()
    {
        for (;;) {
            XChangeProperty(m_display, m_stampWindow, atom("ZELK_TEST_STAMP"), XA_INTEGER, 32, PropModeAppend, nullptr,
                            0);
            XEvent event;
            XWindowEvent(m_display, m_stampWindow, PropertyChangeMask, &event);
            if (event.xproperty.time > m_lastTime + 1) {
                m_lastTime = event.xproperty.time;
                return m_lastTime;
            }
            QThread::msleep(2);
        }
    }

    // Qt's connection has handled an event of time, as the press and the move that start a drag.
    static void setQtTime(Time time)
    {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        // Handed out under another type, as Qt's native functions are; void (*)() casts back.
        using SetAppTime = void (*)(QScreen*, uint32_t);
        const auto set = reinterpret_cast<SetAppTime>(
            reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen("setapptime")));
        ASSERT_NE(set, nullptr);
        set(QGuiApplication::primaryScreen(), uint32_t(time));
    }

    // The service's part of a drag that Qt's connection starts at time, until its take-over.
    void start(Drag& drag, const std::string& url, Time time)
    {
        ASSERT_NO_FATAL_FAILURE(setQtTime(time));
        begin(drag, url);
        ASSERT_TRUE(until([&] { return ask("text/uri-list", CurrentTime).value == url + "\r\n"; }))
            << "the drag at " << time << " did not take the selection";
    }
    void begin(Drag& drag, const std::string& url)
    {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl(QString::fromStdString(url))});
        drag.drag = new QDrag(QCoreApplication::instance());
        drag.drag->setMimeData(mime);
        drag.selection = std::make_unique<DragSelection>(drag.drag.data());
    }

    // Converts target of XdndSelection at time, as a drop target does.
    Answer ask(const char* target, Time time)
    {
        Answer answer;
        answer.refused = !m_xdnd->read(target, answer.value, WaitMs, &answer.answered, time);
        if (!answer.refused && std::string(target) == "TIMESTAMP" && answer.value.size() >= sizeof(long))
            answer.time = Time(*reinterpret_cast<const unsigned long*>(answer.value.data()));
        return answer;
    }

    // Qt's events, as the drag's loop runs them, until done holds or the time is up.
    static bool until(const std::function<bool()>& done, int ms = WaitMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(5);
        }
        return true;
    }

    // Returns once the clipboard's thread has carried out every command given before.
    void handled()
    {
        const std::string text = "Barrier " + std::to_string(++m_barriers);
        ASSERT_TRUE(Clipboard::setText(QClipboard::Selection, QString::fromStdString(text)));
        bool answered = false;
        ASSERT_TRUE(until([&] {
            std::string value;
            return m_primary->read("UTF8_STRING", value, WaitMs, &answered) && value == text;
        })) << (answered ? "the clipboard's thread did not take PRIMARY" : "the clipboard's thread did not answer");
    }

    Window owner() const { return XGetSelectionOwner(m_display, atom("XdndSelection")); }

    // Another client owns XdndSelection from the server's time now (its window answers nothing:
    // nobody asks it).
    void takeAsAnotherClient()
    {
        XSetSelectionOwner(m_display, atom("XdndSelection"), m_other, serverTime());
        XSync(m_display, False);
        ASSERT_EQ(owner(), m_other);
    }

    Window m_stampWindow = 0;
    Window m_other = 0;
    Time m_lastTime = 0;
    int m_barriers = 0;
    std::unique_ptr<X11Selection> m_xdnd;
    std::unique_ptr<X11Selection> m_primary;
    Drag m_first;
    Drag m_second;
};

TEST_F(X11DragSelection, ARequestGetsTheDataOfTheDragThatOwnedTheSelectionAtItsTime)
{
    const Time first = serverTime();
    ASSERT_NO_FATAL_FAILURE(start(m_first, One, first));
    const std::vector<std::string> targets = m_xdnd->targets(WaitMs);
    for (const char* target : {"TARGETS", "TIMESTAMP", "text/uri-list"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), target), targets.end()) << target;

    // A target's requests at each time: none expected is a refusal.
    struct Case
    {
        const char* what;
        const char* target;
        Time time;
        std::string uri; // or, for TIMESTAMP, the time
        Time owned;
    };
    const auto check = [&](const Case& c) {
        const Answer answer = ask(c.target, c.time);
        EXPECT_TRUE(answer.answered) << c.what << ": no answer";
        if (c.owned) {
            EXPECT_EQ(answer.time, c.owned) << c.what;
        } else if (c.uri.empty()) {
            EXPECT_TRUE(answer.refused) << c.what << ": got \"" << answer.value << "\"";
        } else {
            EXPECT_EQ(answer.value, c.uri + "\r\n") << c.what;
        }
    };
    for (const Case& c : {
             Case{"before the drag owned it", "text/uri-list", first - 1, "", 0},
             Case{"its TIMESTAMP before it owned it", "TIMESTAMP", first - 1, "", 0},
             Case{"at its time", "text/uri-list", first, One, 0},
             Case{"at CurrentTime", "text/uri-list", CurrentTime, One, 0},
             Case{"its TIMESTAMP", "TIMESTAMP", first + 1, "", first},
         })
        check(c);

    // Dropped; its target has not finished. The next drag takes the selection over.
    m_first.selection->finished(Qt::CopyAction);
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    const Time second = serverTime();
    ASSERT_NO_FATAL_FAILURE(start(m_second, Two, second));
    for (const Case& c : {
             Case{"before either owned it", "text/uri-list", first - 1, "", 0},
             Case{"at the second's time", "text/uri-list", second, Two, 0},
             Case{"at CurrentTime", "text/uri-list", CurrentTime, Two, 0},
             Case{"the second's TIMESTAMP", "TIMESTAMP", CurrentTime, "", second},
         })
        check(c);
    // A late request of the first drop's target: its own file while it is kept, then a refusal.
    for (const Time late : {first, second - 1}) {
        const Answer answer = ask("text/uri-list", late);
        EXPECT_TRUE(answer.answered);
        EXPECT_NE(answer.value, Two + "\r\n") << "the first drop's request at " << late << " got the second's file";
        if (sinceDrop.elapsed() < DragOffers::KeptDropMs) {
            EXPECT_EQ(answer.value, One + "\r\n") << "at " << late;
        }
        const Answer owned = ask("TIMESTAMP", late);
        if (!owned.refused) {
            EXPECT_EQ(owned.time, first) << "at " << late;
        }
    }

    // The first drop's target finished: Qt deletes its drag, and the first's data goes.
    delete m_first.drag.data();
    EXPECT_TRUE(until([&] { return ask("text/uri-list", second - 1).refused; }))
        << "the first drop's data stayed after its target finished";
    EXPECT_EQ(ask("text/uri-list", second).value, Two + "\r\n");

    // The second drop's target never finishes: its data goes after a few seconds all the same,
    // and the selection has no owner.
    m_second.selection->finished(Qt::CopyAction);
    EXPECT_TRUE(until([&] { return owner() == 0; }, WaitMs + DragOffers::KeptDropMs))
        << "a drop that its target never finished kept the selection";
}

TEST_F(X11DragSelection, ANewerOwnerKeepsTheSelection)
{
    // Another client takes it later than the drag took it, before our take-over.
    const Time drag = serverTime();
    ASSERT_NO_FATAL_FAILURE(setQtTime(drag));
    begin(m_first, One);
    ASSERT_NO_FATAL_FAILURE(takeAsAnotherClient());
    for (int round = 0; round < 10; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents); // the take-over's zero timer
    ASSERT_NO_FATAL_FAILURE(handled());
    EXPECT_EQ(owner(), m_other) << "the drag took the selection from a newer owner";
    m_first.selection->finished(Qt::IgnoreAction);
    ASSERT_NO_FATAL_FAILURE(handled());
    EXPECT_EQ(owner(), m_other) << "the drag's give-up cleared a newer owner";
    XSetSelectionOwner(m_display, atom("XdndSelection"), 0, CurrentTime);
    XSync(m_display, False);

    // Another client takes it after our take-over, and the drag ends without a drop.
    ASSERT_NO_FATAL_FAILURE(start(m_second, Two, serverTime()));
    ASSERT_NO_FATAL_FAILURE(takeAsAnotherClient());
    m_second.selection->finished(Qt::IgnoreAction);
    ASSERT_NO_FATAL_FAILURE(handled());
    EXPECT_EQ(owner(), m_other) << "the drag's give-up cleared a newer owner";
}

} // namespace
