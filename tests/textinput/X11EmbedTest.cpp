// The editor embedded in a plain X11 window of a "host", under a virtual X server: typing in a
// text field with real X key events, the focus hand-over, and keys that go on to the host.
#include "editorbase/NativeView.h"
#include "platform/NativeTextField.h"
#include "plugin/QAppServer.h"
#include "qtpatches/LineEdit.h"
#include "qtpatches/PluginMode.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/textinput/KeyTaker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// Last: Xlib's macros (None, KeyPress, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using PLOME_M::LineEdit;
using PLOME_M::NativeTextField;
using PLOME_M::PluginMode;
using PLOME_M::QAppServer;
using zelktest::KeyTaker;

namespace {

template <typename Done>
bool waitFor(Done done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The host: its own X connection and a plain top-level window, then the plug-in's application
// and an editor embedded in that window.
class X11Host : public testing::Test
{
protected:
    void SetUp() override
    {
        PluginMode::resetForTesting();
        if (!m_server.exportForQt())
            GTEST_SKIP() << "no virtual X server: " << m_server.error();
        m_display = XOpenDisplay(m_server.name().c_str());
        ASSERT_NE(m_display, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(m_display, &event, &error, &major, &minor));
        const Window root = DefaultRootWindow(m_display);
        m_host = XCreateSimpleWindow(m_display, root, 0, 0, 640, 400, 0, 0, 0x202020);
        XSelectInput(m_display, m_host, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_host);
        XSync(m_display, False);
        XSetInputFocus(m_display, m_host, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }

    void TearDown() override
    {
        PLOME_M::removeSuperView(m_editor.get()); // and deletes the wrapper of the host's window
        m_editor.reset();
        m_app.reset();
        if (m_display) {
            XDestroyWindow(m_display, m_host);
            XCloseDisplay(m_display);
        }
    }

    // The plug-in side: the shared application on this display and an editor in the host.
    void embedEditor()
    {
        m_app = std::make_unique<QAppServer>();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        m_editor = std::make_unique<QWidget>();
        m_editor->setGeometry(0, 0, 640, 400);
        m_edit = new LineEdit(m_editor.get());
        m_edit->setGeometry(40, 40, 240, 28);
        m_edit->setText("old");
        m_taker = new KeyTaker(m_editor.get());
        m_taker->setGeometry(40, 100, 100, 28);
        ASSERT_TRUE(PLOME_M::addSubView(quint64(m_host), m_editor.get()));
        m_editor->show();
        ASSERT_TRUE(waitFor([&] { return m_editor->windowHandle()->isExposed(); }));
        m_window = Window(m_editor->winId());
    }

    Window inputFocus() const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }

    // Moves the pointer to widget's point at (its centre by default).
    void movePointer(QWidget* widget, QPoint at = QPoint(-1, -1))
    {
        const QPoint point = widget->mapTo(m_editor.get(), at.x() < 0 ? widget->rect().center() : at);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), point.x(), point.y(), &x, &y, &child);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    }

    void click(QWidget* widget)
    {
        movePointer(widget);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

    // As a host under a window manager: every press of the first button in the host's window
    // waits in the host's grab, and the host gives the X focus to a focus window of its own,
    // stamped with the press's time.
    void takeFocusOnPresses()
    {
        XSetWindowAttributes attributes = {};
        m_hostFocus = XCreateWindow(m_display, m_host, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                                    &attributes);
        XSelectInput(m_display, m_hostFocus, KeyPressMask);
        XMapWindow(m_display, m_hostFocus);
        XGrabButton(m_display, Button1, AnyModifier, m_host, False, ButtonPressMask, GrabModeSync, GrabModeAsync,
                    None, None);
        XSync(m_display, False);
    }
    // The stamp of the host's answer to a press: the press's time, or CurrentTime (the server's
    // time then, later than the press), as many window managers and toolkits give.
    enum class Stamp { PressTime, Now };
    // A click through the host: it takes the focus before the press goes on to the editor, or,
    // with answerLater, not yet (hostAnswers then does, as a toolkit whose focus window takes
    // the focus once the window manager's message has reached it).
    void clickThroughHost(QWidget* widget, QPoint at, bool answerLater = false, Stamp stamp = Stamp::PressTime)
    {
        movePointer(widget, at);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XSync(m_display, False);
        XEvent press;
        ASSERT_TRUE(XCheckTypedWindowEvent(m_display, m_host, ButtonPress, &press));
        m_pressTime = press.xbutton.time;
        if (!answerLater)
            hostAnswers(stamp);
        XAllowEvents(m_display, ReplayPointer, m_pressTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }
    void hostAnswers(Stamp stamp = Stamp::PressTime)
    {
        XSetInputFocus(m_display, m_hostFocus, RevertToParent, stamp == Stamp::Now ? CurrentTime : m_pressTime);
        XSync(m_display, False);
    }


    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }

    // Key presses that reached the host's windows since the last call.
    std::vector<KeySym> hostKeyPresses()
    {
        std::vector<KeySym> keys;
        XSync(m_display, False);
        XEvent event;
        for (const Window window : {m_host, m_hostFocus})
            while (window && XCheckTypedWindowEvent(m_display, window, KeyPress, &event))
                keys.push_back(XLookupKeysym(&event.xkey, 0));
        return keys;
    }
    // The key presses that reach the host's windows from now on, once count of them came (or
    // those that came within the wait).
    std::vector<KeySym> awaitHostKeyPresses(size_t count)
    {
        std::vector<KeySym> keys;
        waitFor([&] {
            for (KeySym k : hostKeyPresses())
                keys.push_back(k);
            return keys.size() >= count;
        });
        return keys;
    }

    zelktest::VirtualDisplay m_server;
    Display* m_display = nullptr;
    Window m_host = 0;
    Window m_hostFocus = 0; // the host's focus window, once takeFocusOnPresses
    Time m_pressTime = 0;   // of the last click through the host
    Window m_window = 0;
    std::unique_ptr<QAppServer> m_app;
    std::unique_ptr<QWidget> m_editor;
    LineEdit* m_edit = nullptr;
    KeyTaker* m_taker = nullptr;
};

} // namespace

TEST_F(X11Host, TypingInAFieldCommitsAndGivesTheFocusBackToTheHost)
{
    PluginMode::enableVSTPluginMode(); // a VST 3 host: keys from X reach Qt only in the field
    embedEditor();
    ASSERT_EQ(inputFocus(), m_host);

    click(m_edit);
    ASSERT_TRUE(waitFor([&] { return m_edit->isTextFieldOpen(); }));
    auto* field = NativeTextField::fromHandle(m_edit->textField());
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(waitFor([&] { return inputFocus() == m_window; })) << "the field takes the X focus";
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }));

    for (const KeySym symbol : {XK_h, XK_e, XK_l, XK_l, XK_o, XK_space, XK_2})
        key(symbol);
    ASSERT_TRUE(waitFor([&] { return field->text() == "hello 2"; })) << field->text().toStdString();
    EXPECT_TRUE(hostKeyPresses().empty()) << "keys in the field stay there";

    key(XK_Return);
    ASSERT_TRUE(waitFor([&] { return !m_edit->isTextFieldOpen(); }));
    EXPECT_EQ(m_edit->text(), "hello 2");
    EXPECT_EQ(m_edit->cursorPosition(), 0);
    ASSERT_TRUE(waitFor([&] { return inputFocus() == m_host; })) << "the host has the focus back";

    // Escape in a second field restores the text and hands the focus back as well.
    click(m_edit);
    ASSERT_TRUE(waitFor([&] { return inputFocus() == m_window && m_edit->isTextFieldOpen(); }));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != nullptr; }));
    key(XK_x);
    key(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return !m_edit->isTextFieldOpen(); }));
    EXPECT_EQ(m_edit->text(), "hello 2");
    EXPECT_TRUE(waitFor([&] { return inputFocus() == m_host; }));
}

TEST_F(X11Host, TheOpenFieldKeepsTheKeyboardThroughClicksInItAndNothingElse)
{
    PluginMode::enableVSTPluginMode();
    embedEditor();
    takeFocusOnPresses();
    clickThroughHost(m_edit, m_edit->rect().center());
    ASSERT_TRUE(waitFor([&] { return m_edit->isTextFieldOpen() && inputFocus() == m_window; }));
    auto* field = NativeTextField::fromHandle(m_edit->textField());
    ASSERT_NE(field, nullptr);
    for (const KeySym symbol : {XK_a, XK_b})
        key(symbol);
    ASSERT_TRUE(waitFor([&] { return field->text() == "ab"; })) << field->text().toStdString();

    // A click in the field: the host takes the focus, the field takes it back and the cursor
    // goes where the click was (before the b).
    const int betweenAandB = field->textMargins().left() + 1 + field->fontMetrics().horizontalAdvance('a');
    clickThroughHost(field, QPoint(betweenAandB, field->height() / 2));
    ASSERT_TRUE(waitFor([&] { return inputFocus() == m_window; })) << "the host kept the focus";
    // A second answer to the same press (a toolkit's focus window after the window manager's)
    // is older than the field's focus and changes nothing.
    hostAnswers();
    EXPECT_EQ(inputFocus(), m_window) << "a second answer to the press took the focus";
    key(XK_space);
    ASSERT_TRUE(waitFor([&] { return field->text() == "a b"; })) << field->text().toStdString();

    // The host's answer after the field has had the press (the cursor went to the end): the
    // focus comes back as soon as it leaves.
    clickThroughHost(field, QPoint(field->width() - 4, field->height() / 2), true);
    ASSERT_TRUE(waitFor([&] { return field->cursorPosition() == 3; }));
    hostAnswers();
    ASSERT_TRUE(waitFor([&] { return inputFocus() == m_window; })) << "the host kept the focus";
    key(XK_c);
    ASSERT_TRUE(waitFor([&] { return field->text() == "a bc"; })) << field->text().toStdString();
    EXPECT_TRUE(m_edit->isTextFieldOpen());
    EXPECT_TRUE(hostKeyPresses().empty());

    // Qt's window losing its activation while the field has the X focus (as Qt's own late
    // deactivation, or an embedder's focus-out message) closes nothing; the window is active
    // again, so that the X focus really going to the host commits (after a key in the field,
    // the host's own choice).
    QWindowSystemInterface::handleWindowActivated(nullptr);
    QWindowSystemInterface::flushWindowSystemEvents();
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    EXPECT_TRUE(m_edit->isTextFieldOpen());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == m_editor.get(); }));
    XSetInputFocus(m_display, m_host, RevertToParent, CurrentTime);
    XSync(m_display, False);
    ASSERT_TRUE(waitFor([&] { return !m_edit->isTextFieldOpen(); }));
    EXPECT_EQ(m_edit->text(), "a bc");
    EXPECT_EQ(inputFocus(), m_host);

    // Even before a key, the focus stays where it went with the pointer elsewhere (on the host's
    // own controls), or in another top-level window (as a window manager's switch by key).
    const Window other = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 700, 0, 100, 100, 0, 0, 0);
    XMapWindow(m_display, other);
    XSync(m_display, False);
    struct Case
    {
        const char* name;
        QWidget* pointer;
        Window focus;
    };
    for (const Case& c : {Case{"host's controls", m_taker, m_hostFocus}, Case{"other window", m_edit, other}}) {
        SCOPED_TRACE(c.name);
        clickThroughHost(m_edit, m_edit->rect().center());
        ASSERT_TRUE(waitFor([&] { return m_edit->isTextFieldOpen() && inputFocus() == m_window; }));
        movePointer(c.pointer);
        XSetInputFocus(m_display, c.focus, RevertToParent, CurrentTime);
        XSync(m_display, False);
        ASSERT_TRUE(waitFor([&] { return !m_edit->isTextFieldOpen(); }));
        EXPECT_EQ(inputFocus(), c.focus);
    }
    XDestroyWindow(m_display, other);
}

// The click that opens the field and a click in the open field each give it the keyboard,
// however the host answers the click: before the press reaches the editor or after it,
// stamped with the press's time or with CurrentTime, or not at all. A focus the host moves by
// program after its answer (without one, once the time for an answer is over) stays with it.
TEST_F(X11Host, ClicksInTheFieldKeepTheKeyboardWhateverTheHostsAnswer)
{
    PluginMode::enableVSTPluginMode();
    embedEditor();
    takeFocusOnPresses();
    enum class When { Before, After, Never };
    struct Answer
    {
        const char* name;
        When when;
        Stamp stamp;
    };
    const Answer answers[] = {
        {"before the press, the press's time", When::Before, Stamp::PressTime},
        {"after the press, the press's time", When::After, Stamp::PressTime},
        {"before the press, CurrentTime", When::Before, Stamp::Now},
        {"after the press, CurrentTime", When::After, Stamp::Now},
        {"none", When::Never, Stamp::Now},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        hostKeyPresses();
        // A click through the host, answered as the row says once the press has reached the
        // editor (pressed) or before; then the field has the keyboard.
        QPointer<NativeTextField> field;
        auto click = [&](QWidget* widget, QPoint at, const std::function<bool()>& pressed) {
            clickThroughHost(widget, at, answer.when != When::Before, answer.stamp);
            ASSERT_TRUE(waitFor(pressed)) << "the press did not reach the editor";
            if (answer.when == When::After)
                hostAnswers(answer.stamp);
            ASSERT_TRUE(waitFor([&] { return inputFocus() == m_window || !m_edit->isTextFieldOpen(); }));
            ASSERT_TRUE(m_edit->isTextFieldOpen()) << "the field closed";
            ASSERT_EQ(inputFocus(), m_window) << "the host kept the keyboard";
            field = NativeTextField::fromHandle(m_edit->textField());
            ASSERT_NE(field, nullptr);
        };
        auto typed = [&](KeySym symbol, const char* text) {
            key(symbol);
            ASSERT_TRUE(waitFor([&] { return field && field->text() == text; }))
                << "the key did not reach the field: " << (field ? field->text().toStdString() : "closed");
        };

        // The click that opens the field (its text selected), then a click before the text.
        ASSERT_NO_FATAL_FAILURE(click(m_edit, m_edit->rect().center(), [&] { return m_edit->isTextFieldOpen(); }));
        ASSERT_NO_FATAL_FAILURE(typed(XK_a, "a"));
        ASSERT_NO_FATAL_FAILURE(click(field, QPoint(field->textMargins().left() + 1, field->height() / 2),
                                      [&] { return field && field->cursorPosition() == 0; }));
        ASSERT_NO_FATAL_FAILURE(typed(XK_b, "ba"));
        EXPECT_TRUE(hostKeyPresses().empty()) << "a key in the field reached the host";

        // A click after the text; then the host moves the focus into its own window.
        ASSERT_NO_FATAL_FAILURE(click(field, QPoint(field->width() - 4, field->height() / 2),
                                      [&] { return field && field->cursorPosition() == 2; }));
        if (answer.when == When::Never)
            waitFor([] { return false; }, NativeTextField::AnswerWindowMs + 500);
        XSetInputFocus(m_display, m_hostFocus, RevertToParent, CurrentTime);
        XSync(m_display, False);
        ASSERT_TRUE(waitFor([&] { return !m_edit->isTextFieldOpen(); })) << "the field took the focus back";
        EXPECT_EQ(m_edit->text(), "ba");
        EXPECT_EQ(inputFocus(), m_hostFocus);
        key(XK_c);
        EXPECT_EQ(awaitHostKeyPresses(1), std::vector<KeySym>{XK_c});
    }
}

TEST_F(X11Host, KeysFromXGoToTheHostInAVst3Host)
{
    PluginMode::enableVSTPluginMode();
    embedEditor();
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == m_editor->windowHandle(); }));
    m_taker->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == m_taker; }));

    key(XK_a);
    EXPECT_EQ(awaitHostKeyPresses(1), std::vector<KeySym>{XK_a});
    EXPECT_TRUE(m_taker->pressed.empty()) << "Qt does not see it";
}

TEST_F(X11Host, RefusedKeysAndSpaceGoOnToTheHostWithTheAttributeAlone)
{
    embedEditor(); // the attribute without the flag: an Audio Unit wrapper or a host without a name
    ASSERT_TRUE(QCoreApplication::testAttribute(Qt::AA_PluginApplication));
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == m_editor->windowHandle(); }));
    m_taker->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == m_taker; }));

    for (const KeySym symbol : {XK_a, XK_space, XK_F5, XK_b})
        key(symbol);
    ASSERT_TRUE(waitFor([&] { return m_taker->pressed.size() == 4; }));
    EXPECT_EQ(m_taker->pressed, (std::vector<int>{Qt::Key_A, Qt::Key_Space, Qt::Key_F5, Qt::Key_B}));
    EXPECT_EQ(awaitHostKeyPresses(2), (std::vector<KeySym>{XK_space, XK_F5}));
}
