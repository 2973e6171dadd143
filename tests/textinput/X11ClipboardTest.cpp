// Copy, cut and paste of the native text field on X11, against another client of a virtual X
// server that owns and reads the selections on its own connection from the main thread, as a
// host's toolkit does beside the plug-in's Qt: it answers requests only between two rounds of
// Qt's events, and it reads the field's text with a synchronous request that holds the thread.
#include "platform/NativeTextField.h"
#include "platform/X11Clipboard.h"
#include "qtpatches/LineEdit.h"
#include "tests/support/VirtualDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

// Xlib names a macro KeyPress.
constexpr QEvent::Type QtKeyPress = QEvent::KeyPress;

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/textinput/X11ClientTest.h"
#include "tests/support/X11Selection.h"

using PLOME_M::LineEdit;
using PLOME_M::NativeTextField;
using Clipboard = PLOME_M::x11::Clipboard;
using zelktest::X11Selection;
using Answer = zelktest::X11Selection::Answer;

namespace {

// The longest wait for an answer or a text, under load and sanitizers.
constexpr int WaitMs = 10000;

class X11ClipboardField : public zelktest::X11ClientTest
{
protected:
    void SetUp() override
    {
        X11ClientTest::SetUp();
        if (!ready())
            return;
        m_clipboard = std::make_unique<X11Selection>(m_display, m_window, "CLIPBOARD");
        m_primary = std::make_unique<X11Selection>(m_display, m_window, "PRIMARY");
        m_editor = std::make_unique<QWidget>();
        m_editor->setGeometry(0, 0, 400, 200);
        m_edit = new LineEdit(m_editor.get());
        m_edit->setGeometry(20, 20, 300, 28);
        m_editor->show();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_edit, &press);
        m_field = NativeTextField::fromHandle(m_edit->textField());
        ASSERT_NE(m_field, nullptr);
    }

    void TearDown() override
    {
        m_editor.reset();
        X11ClientTest::TearDown();
        Clipboard::setTimeoutMs(Clipboard::DefaultTimeoutMs);
    }

    void shortcut(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QKeyEvent event(QtKeyPress, key, modifiers);
        QCoreApplication::sendEvent(m_field, &event);
    }
    void release(Qt::MouseButton button)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(5, 5), button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_field, &event);
    }

    // The main thread as a host's loop: a round of Qt's events, then the other client's
    // answers, until done holds or ms passed. The longest round goes into m_longestRoundMs.
    bool run(const std::function<bool()>& done, int ms = WaitMs)
    {
        QElapsedTimer total;
        total.start();
        while (!done()) {
            if (total.elapsed() > ms)
                return false;
            QElapsedTimer round;
            round.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            m_longestRoundMs = qMax(m_longestRoundMs, round.elapsed());
            m_clipboard->serve();
            m_primary->serve();
            QThread::msleep(5);
        }
        return true;
    }
    void pause(int ms)
    {
        run([] { return false; }, ms);
    }
    // A round of Qt's events that waited for the owner lasted the whole time-out at least.
    void expectNoRoundWaitedForTheOwner()
    {
        EXPECT_LT(m_longestRoundMs, Clipboard::timeoutMs()) << "a round of Qt's events waited for the owner";
    }

    // Copies text in the field and waits until the other client reads it from our clipboard.
    void copied(const std::string& text)
    {
        m_field->setText(QString::fromStdString(text));
        m_field->selectAll();
        shortcut(Qt::Key_C);
        // The owner is asked only once it is ours: a read of the other client's own would wait.
        ASSERT_TRUE(run([&] {
            std::string value;
            const Window owner = m_clipboard->owner();
            return owner != 0 && owner != m_window && m_clipboard->read("UTF8_STRING", value, WaitMs)
                && value == text;
        })) << "\"" << text << "\" was not offered";
    }
    // Pastes the other client's text into the empty field.
    void pasted(const std::string& text)
    {
        m_clipboard->own(text);
        m_field->clear();
        shortcut(Qt::Key_V);
        ASSERT_TRUE(run([&] { return m_field->text() == QString::fromStdString(text); }))
            << "pasted \"" << m_field->text().toStdString() << "\" for \"" << text << "\"";
    }

    std::unique_ptr<X11Selection> m_clipboard;
    std::unique_ptr<X11Selection> m_primary;
    std::unique_ptr<QWidget> m_editor;
    LineEdit* m_edit = nullptr;
    NativeTextField* m_field = nullptr;
    qint64 m_longestRoundMs = 0;
};

TEST_F(X11ClipboardField, CopiedAndCutTextIsReadWhileTheMainThreadWaitsInTheRequest)
{
    // Each read below holds the main thread until the answer comes: only our own thread can
    // answer it.
    const QString text = QString::fromUtf8("Tun\xc3\xa9 5 \xe2\x99\xaa");
    m_field->setText(text);
    m_field->selectAll();
    shortcut(Qt::Key_C);
    ASSERT_TRUE(run([&] { return m_clipboard->owner() != 0; })) << "nobody took the clipboard";
    EXPECT_EQ(m_field->text(), text);

    const std::vector<std::string> targets = m_clipboard->targets(WaitMs);
    for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), target), targets.end()) << target;
    struct Case
    {
        const char* target;
        QByteArray expected;
    };
    const Case cases[] = {
        {"UTF8_STRING", text.toUtf8()},
        {"TEXT", text.toUtf8()},
        {"STRING", text.toLatin1()}, // Latin-1, "?" for what it lacks
    };
    for (const Case& c : cases) {
        std::string value;
        ASSERT_TRUE(m_clipboard->read(c.target, value, WaitMs)) << c.target << ": no answer";
        EXPECT_EQ(QByteArray::fromStdString(value), c.expected) << c.target;
    }
    std::string value;
    EXPECT_FALSE(m_clipboard->read("image/png", value, WaitMs)) << "a target that is not offered";

    // Cut: the field loses the text, the owner's answer has it.
    m_field->setText("Cut Take");
    m_field->selectAll();
    shortcut(Qt::Key_X);
    EXPECT_EQ(m_field->text(), "");
    ASSERT_TRUE(run([&] {
        std::string cut;
        return m_clipboard->read("UTF8_STRING", cut, WaitMs) && cut == "Cut Take";
    }, WaitMs)) << "the cut text was not offered";

    // A selection made with the left button is offered as PRIMARY, and Qt's own clipboard
    // never owns it meanwhile: a read at once is answered (by us, or refused by the server
    // while nobody owns it yet).
    m_field->setText("Primary Take");
    m_field->selectAll();
    release(Qt::LeftButton);
    bool answered = false;
    m_primary->read("UTF8_STRING", value, WaitMs, &answered);
    EXPECT_TRUE(answered) << "PRIMARY was owned by a window that the main thread serves";
    ASSERT_TRUE(run([&] {
        std::string primary;
        return m_primary->read("UTF8_STRING", primary, WaitMs) && primary == "Primary Take";
    }, WaitMs)) << "the selection was not offered as PRIMARY";
    EXPECT_EQ(m_clipboard->requests(), 0);
}

TEST_F(X11ClipboardField, PastesTheOwnersTextWhenItArrivesWithoutHoldingTheMainThread)
{
    const std::string large(1536 * 1024, 'k');
    struct Case
    {
        const char* name;
        std::string bytes;
        Answer answer;
        bool primary; // pasted by a middle click
        QString expected;
    };
    const std::string invalid = "ab\xff\xfe\xc3(cd\xe2\x82";
    const Case cases[] = {
        {"UTF-8 text", "Take \xc3\xa4 2", Answer::Utf8, false, QString::fromUtf8("Take \xc3\xa4 2")},
        {"Latin-1 only", "Caf\xe9", Answer::StringOnly, false, QString::fromUtf8("Caf\xc3\xa9")},
        {"not valid UTF-8", invalid, Answer::Utf8, false, QString::fromUtf8(invalid.data(), int(invalid.size()))},
        {"over 1 MB at once", large, Answer::Utf8, false, QString(m_field->maxLength(), 'k')},
        {"over 1 MB in pieces", large, Answer::Incremental, false, QString(m_field->maxLength(), 'k')},
        {"PRIMARY by a middle click", "Middle", Answer::Utf8, true, "Middle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_field->clear();
        m_longestRoundMs = 0;
        X11Selection& owner = c.primary ? *m_primary : *m_clipboard;
        owner.own(c.bytes, c.answer);
        if (c.primary)
            release(Qt::MiddleButton);
        else
            shortcut(Qt::Key_V);
        EXPECT_TRUE(run([&] { return m_field->text() == c.expected; }))
            << "got " << m_field->text().size() << " characters: " << m_field->text().left(40).toStdString();
        expectNoRoundWaitedForTheOwner();
    }

    // A refusal (of UTF8_STRING, then of STRING) inserts nothing, and soon.
    m_field->setText("Kept");
    m_clipboard->own("Refused", Answer::Refuse);
    const int before = m_clipboard->requests();
    shortcut(Qt::Key_V);
    ASSERT_TRUE(run([&] { return m_clipboard->requests() >= before + 2; })) << "STRING was not asked for";
    pause(300);
    EXPECT_EQ(m_field->text(), "Kept");
}

TEST_F(X11ClipboardField, AnOwnerThatNeverAnswersGetsNothingInsertedAfterTheTimeOut)
{
    Clipboard::setTimeoutMs(2000);
    m_clipboard->own("Late", Answer::Never);
    m_field->setText("Selected");
    m_field->selectAll();
    shortcut(Qt::Key_V);
    // Typing goes on meanwhile: the letter replaces the selection at once.
    QCoreApplication::postEvent(m_field, new QKeyEvent(QtKeyPress, Qt::Key_X, Qt::NoModifier, "x"));
    ASSERT_TRUE(run([&] { return m_field->text() == "x" && m_clipboard->requests() == 1; }))
        << m_field->text().toStdString();
    pause(2000 + 800);
    EXPECT_EQ(m_field->text(), "x");
    expectNoRoundWaitedForTheOwner();

    // An answer after the time-out is dropped; the next paste works.
    m_clipboard->answerHeld(Answer::Utf8);
    pause(500);
    EXPECT_EQ(m_field->text(), "x");
    m_clipboard->setAnswer(Answer::Utf8);
    shortcut(Qt::Key_V);
    EXPECT_TRUE(run([&] { return m_field->text() == "xLate"; })) << m_field->text().toStdString();
}

TEST_F(X11ClipboardField, ALateAnswerIsNeverTakenByALaterPaste)
{
    // PRIMARY of our own: the clipboard's thread answers a read of it after handling every event
    // that reached it before, and hands the results of those to the main thread first.
    ASSERT_TRUE(Clipboard::setText(QClipboard::Selection, "Barrier"));
    ASSERT_TRUE(run([&] { return m_primary->owner() != 0; })) << "nobody took PRIMARY";
    const auto handled = [&] {
        std::string value;
        ASSERT_TRUE(m_primary->read("UTF8_STRING", value, WaitMs)) << "the clipboard's thread did not answer";
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_clipboard->serve();
    };

    // More pastes than the clipboard has properties to ask in, each timed out while the owner
    // holds its request (one that timed out before it asked leaves none, and another follows).
    constexpr size_t Late = 8;
    Clipboard::setTimeoutMs(300);
    m_clipboard->own("", Answer::Never);
    for (int paste = 0; m_clipboard->held() < Late; ++paste) {
        ASSERT_LT(paste, 4 * int(Late)) << "the owner saw " << m_clipboard->held() << " requests";
        bool ended = false;
        ASSERT_TRUE(Clipboard::requestText(QClipboard::Clipboard, m_edit, [&](const QString& text) {
            ended = true;
            EXPECT_TRUE(text.isNull()) << "paste " << paste << " got \"" << text.toStdString() << "\"";
        }));
        ASSERT_TRUE(run([&] { return ended; })) << "paste " << paste << " never ended";
        ASSERT_NO_FATAL_FAILURE(handled()); // its request reached the owner, if it was sent
    }

    // The next paste waits longer than the test: the owner answers every held request first,
    // each with a text of its own, then this one's.
    const size_t held = m_clipboard->held();
    Clipboard::setTimeoutMs(3 * WaitMs);
    m_field->clear();
    shortcut(Qt::Key_V);
    ASSERT_TRUE(run([&] { return m_clipboard->held() == held + 1; })) << "the paste did not ask";
    for (size_t i = 0; i < held; ++i)
        m_clipboard->answerHeldWith(i, "Answer " + std::to_string(i + 1));
    ASSERT_NO_FATAL_FAILURE(handled());
    EXPECT_EQ(m_field->text().toStdString(), "") << "a late answer was pasted";
    const std::string own = "Answer " + std::to_string(held + 1);
    m_clipboard->answerHeldWith(held, own);
    EXPECT_TRUE(run([&] { return m_field->text() == QString::fromStdString(own); }))
        << "pasted \"" << m_field->text().toStdString() << "\" for \"" << own << "\"";
}

TEST_F(X11ClipboardField, CopyAndPasteWorkAgainAfterTheClipboardsConnectionIsKilled)
{
    struct Case
    {
        const char* name;
        bool pasteFirst;
    };
    for (const Case& c : {Case{"a copy first", false}, Case{"a paste first", true}}) {
        SCOPED_TRACE(c.name);
        // Another client kills the connection of the clipboard's window, which owns a copy.
        ASSERT_NO_FATAL_FAILURE(copied("Before"));
        XKillClient(m_display, m_clipboard->owner());
        XSync(m_display, False);
        ASSERT_EQ(m_clipboard->owner(), Window(0)) << "the server kept the killed client's selection";
        if (c.pasteFirst) {
            ASSERT_NO_FATAL_FAILURE(pasted("Host Take"));
        }
        ASSERT_NO_FATAL_FAILURE(copied("After"));
        ASSERT_NO_FATAL_FAILURE(pasted("Host Take 2"));
    }
}

TEST_F(X11ClipboardField, CopyAndPasteInsideTheFieldAnswerFromMemory)
{
    m_field->setText("Tune5");
    m_field->selectAll();
    shortcut(Qt::Key_C);
    m_field->end(false);
    shortcut(Qt::Key_V);
    // The other client never runs here: nothing but our own thread can answer.
    QElapsedTimer waited;
    waited.start();
    while (m_field->text() != "Tune5Tune5" && waited.elapsed() < WaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(m_field->text(), "Tune5Tune5");
    EXPECT_EQ(m_clipboard->requests(), 0);

    // Shift+Insert pastes too.
    shortcut(Qt::Key_Insert, Qt::ShiftModifier);
    waited.restart();
    while (m_field->text() != "Tune5Tune5Tune5" && waited.elapsed() < WaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(m_field->text(), "Tune5Tune5Tune5");
}

// The plug-in may join a Qt application of the host's, told its display with -display rather
// than by DISPLAY: the clipboard goes to the server of Qt's connection.
TEST(X11ClipboardDisplay, CopiesToTheDisplayOfQtsApplicationNotTheEnvironments)
{
    zelktest::VirtualDisplay named; // by DISPLAY
    zelktest::VirtualDisplay used;  // by -display
    if (!named.exportForQt() || used.name().empty())
        GTEST_SKIP() << "no virtual X servers: " << named.error() << used.error();
    std::string program = "clipboard_test";
    std::string option = "-display";
    std::string display = used.name();
    char* argv[] = {program.data(), option.data(), display.data(), nullptr};
    int argc = 3;
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(Clipboard::setText(QClipboard::Clipboard, "Display Take"));

    Display* qts = XOpenDisplay(used.name().c_str());
    Display* other = XOpenDisplay(named.name().c_str());
    ASSERT_NE(qts, nullptr);
    ASSERT_NE(other, nullptr);
    const Window reader = XCreateSimpleWindow(qts, DefaultRootWindow(qts), 0, 0, 10, 10, 0, 0, 0);
    X11Selection clipboard(qts, reader);
    QElapsedTimer waited;
    waited.start();
    while (clipboard.owner() == 0 && waited.elapsed() < WaitMs)
        QThread::msleep(5);
    std::string text;
    EXPECT_TRUE(clipboard.read("UTF8_STRING", text, WaitMs)) << "no owner on Qt's display";
    EXPECT_EQ(text, "Display Take");
    EXPECT_EQ(XGetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False)), Window(0))
        << "the copy went to DISPLAY's server";
    XCloseDisplay(other);
    XCloseDisplay(qts);
}

} // namespace
