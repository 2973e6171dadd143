// The input filter: presses outside and inside an open field, and the key switches crossed
// with keys from the window system, keys the host forwards and keys typed in the field.
#include "platform/NativeTextField.h"
#include "qtpatches/HostEventFilter.h"
#include "qtpatches/LineEdit.h"
#include "qtpatches/PluginMode.h"
#include "tests/support/QtEventFilters.h"
#include "tests/textinput/KeyTaker.h"
#include "tests/textinput/WidgetTestSupport.h"

#include <QAction>
#include <QKeyEvent>
#include <QSignalSpy>

#include <algorithm>
#include <vector>

using PLOME_M::HostEventFilter;
using PLOME_M::LineEdit;
using PLOME_M::NativeTextField;
using PLOME_M::PluginMode;
using namespace zelktest;

namespace {

// Builds a shown window holding a KeyTaker and two line edits, installs the host filter and a key
// sink. Destroying it removes both, so each test or row starts with a fresh filter and an empty
// toHost.
struct Editor
{
    QWidget top;
    KeyTaker* taker = new KeyTaker(&top);
    LineEdit* edit = new LineEdit(&top);
    LineEdit* second = new LineEdit(&top);
    std::vector<int> toHost; // keys pressed that went on to the host

    Editor()
    {
        HostEventFilter::install();
        // The sink checks that each forwarded key comes from the top window. It records presses
        // only, so releases never show in toHost, and it always returns true.
        HostEventFilter::setHostKeySink([this](const QWindow* window, const QKeyEvent& key) {
            EXPECT_EQ(window, top.windowHandle());
            if (key.type() == QEvent::KeyPress)
                toHost.push_back(key.key());
            return true;
        });
        taker->setGeometry(10, 10, 100, 30);
        edit->setGeometry(30, 60, 200, 24);
        second->setGeometry(30, 120, 200, 24);
        showActive(top);
    }
    ~Editor()
    {
        // The sink is cleared before uninstalling, so the lambda capturing this is no longer held
        // once the Editor is gone.
        HostEventFilter::setHostKeySink(nullptr);
        HostEventFilter::uninstall();
    }
    // Turns the opaque handle from textField() back into the field widget.
    NativeTextField* field() const { return NativeTextField::fromHandle(edit->textField()); }
};

// The filter made by install(), or null.
QObject* filter()
{
    // A result of zero filters or of more than one both give null, so tests comparing against it
    // fail rather than pick one.
    const QList<HostEventFilter*> filters = QCoreApplication::instance()->findChildren<HostEventFilter*>();
    return filters.size() == 1 ? filters.front() : nullptr;
}

// Stock sets neither switch. AttributeAlone sets Qt::AA_PluginApplication only. AttributeAndFlag
// also calls enableVSTPluginMode.
enum class Mode { Stock, AttributeAlone, AttributeAndFlag };
enum class Source { WindowSystem, Host, InField };

void setMode(Mode mode)
{
    // Resetting first keeps a flag enabled by an earlier row from carrying into a Stock or
    // AttributeAlone row.
    PluginMode::resetForTesting();
    PluginMode::setOwnApplication(true); // the test main's application
    // Qt warns that the attribute belongs before the application; here it only switches.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The attribute is switched off again for Stock, so each call undoes the one before.
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, mode != Mode::Stock);
    // Putting the previous handler back right away keeps other messages visible.
    qInstallMessageHandler(previous);
    if (mode == Mode::AttributeAndFlag)
        PluginMode::enableVSTPluginMode();
}

const char* name(Mode mode)
{
    switch (mode) {
    case Mode::Stock: return "stock";
    case Mode::AttributeAlone: return "attribute alone";
    case Mode::AttributeAndFlag: return "attribute and flag";
    }
    // Reached only for a value outside the enumerators; the trace then shows an empty name.
    return "";
}

const char* name(Source source)
{
    switch (source) {
    case Source::WindowSystem: return "window system";
    case Source::Host: return "host";
    case Source::InField: return "in field";
    }
    return "";
}

} // namespace

TEST(HostInput, APressOutsideTheFieldCommitsItOneInsideLeavesItOpen)
{
    Editor e;
    e.edit->setText("start");
    clickOn(e.top, e.edit);
    ASSERT_TRUE(e.edit->isTextFieldOpen());
    typeText(e.top, "typed");

    // Inside: at the corners of the field too.
    for (const QPoint p : {QPoint(100, 12), QPoint(0, 0), QPoint(199, 23)}) {
        clickAt(e.top, e.edit, p);
        EXPECT_TRUE(e.edit->isTextFieldOpen()) << p.x() << "," << p.y();
    }
    EXPECT_EQ(e.field()->text(), "typed");

    // Just outside, on nothing: committed before the press is handled.
    clickAt(e.top, e.edit, QPoint(200, 12));
    EXPECT_FALSE(e.edit->isTextFieldOpen());
    EXPECT_EQ(e.edit->text(), "typed");

    // A press on another line edit commits the first field, then opens its own.
    clickOn(e.top, e.edit);
    typeText(e.top, "first");
    e.second->setText("second");
    clickOn(e.top, e.second);
    EXPECT_FALSE(e.edit->isTextFieldOpen());
    EXPECT_EQ(e.edit->text(), "first");
    EXPECT_TRUE(e.second->isTextFieldOpen());
    // The window's open field must now be the second edit's, not the first's.
    EXPECT_EQ(PLOME_M::findOpenTextField(&e.top), NativeTextField::fromHandle(e.second->textField()));

    // A right-button press outside commits too.
    typeText(e.top, "right");
    // (5, 190) is in window coordinates, left of every child, since the edits start at x 30 and
    // the taker at x 10.
    QTest::mousePress(e.top.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(5, 190));
    QTest::mouseRelease(e.top.windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(5, 190));
    EXPECT_FALSE(e.second->isTextFieldOpen());
    EXPECT_EQ(e.second->text(), "right");
}

TEST(HostInput, KeySwitchesByModeAndSource)
{
    struct Row
    {
        Mode mode;
        Source source;
        Qt::Key key;
        bool delivered; // Qt's widget (the taker or the field) sees the key
        bool toHost;
    };
    // The KeyTaker accepts letters and space and ignores F5.
    const Qt::Key letter = Qt::Key_A, space = Qt::Key_Space, refused = Qt::Key_F5;
    // In Stock, no key reaches the host. With the attribute alone, window-system space and F5
    // reach both the widget and the host, while letters stay in Qt. With the flag too, every
    // window-system key goes only to the host. In every mode, keys sent by the host or typed in
    // the field never reach the host.
    const std::vector<Row> rows = {
        {Mode::Stock, Source::WindowSystem, letter, true, false},
        {Mode::Stock, Source::WindowSystem, space, true, false},
        {Mode::Stock, Source::WindowSystem, refused, true, false},
        {Mode::Stock, Source::Host, letter, true, false},
        {Mode::Stock, Source::InField, space, true, false},
        {Mode::Stock, Source::InField, refused, true, false},

        {Mode::AttributeAlone, Source::WindowSystem, letter, true, false},
        {Mode::AttributeAlone, Source::WindowSystem, space, true, true},
        {Mode::AttributeAlone, Source::WindowSystem, refused, true, true},
        {Mode::AttributeAlone, Source::Host, letter, true, false},
        {Mode::AttributeAlone, Source::Host, space, true, false},
        {Mode::AttributeAlone, Source::Host, refused, true, false},
        {Mode::AttributeAlone, Source::InField, letter, true, false},
        {Mode::AttributeAlone, Source::InField, space, true, false},
        {Mode::AttributeAlone, Source::InField, refused, true, false},

        {Mode::AttributeAndFlag, Source::WindowSystem, letter, false, true},
        {Mode::AttributeAndFlag, Source::WindowSystem, space, false, true},
        {Mode::AttributeAndFlag, Source::WindowSystem, refused, false, true},
        {Mode::AttributeAndFlag, Source::Host, letter, true, false},
        {Mode::AttributeAndFlag, Source::Host, refused, true, false},
        {Mode::AttributeAndFlag, Source::InField, letter, true, false},
        {Mode::AttributeAndFlag, Source::InField, space, true, false},
        {Mode::AttributeAndFlag, Source::InField, refused, true, false},
    };
    for (const Row& row : rows) {
        // The mode is set before the row's Editor is built. Each row gets its own Editor, so
        // focus, the field and toHost never carry over.
        setMode(row.mode);
        Editor e;
        // Only the letter and space carry text. F5 gets none, so an in-field F5 row expects the
        // field to stay empty.
        const QString text = row.key == letter ? "a" : row.key == space ? " " : "";
        SCOPED_TRACE(std::string(name(row.mode)) + ", " + name(row.source) + ", key "
                     + std::to_string(row.key));
        if (row.source == Source::InField) {
            clickOn(e.top, e.edit);
            ASSERT_TRUE(e.field() && e.field()->hasFocus());
            // Clearing the field makes the later text check depend on this row's key alone.
            e.field()->clear();
        } else {
            // Host rows send to focusWidget(), so the taker must hold the focus for them to reach
            // it.
            e.taker->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), e.taker);
        }

        if (row.source == Source::Host) {
            // Host keys are sent straight to the focus widget, without going through the window as
            // typeKey's events do.
            QKeyEvent press(QEvent::KeyPress, row.key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(QApplication::focusWidget(), &press);
            QKeyEvent release(QEvent::KeyRelease, row.key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(QApplication::focusWidget(), &release);
        } else {
            typeKey(e.top, row.key, text);
        }

        if (row.source == Source::InField) {
            ASSERT_TRUE(e.edit->isTextFieldOpen());
            EXPECT_EQ(e.field()->text(), text);
        } else {
            // True exactly when the taker recorded this one key press and nothing else.
            EXPECT_EQ(e.taker->pressed == std::vector<int>{row.key}, row.delivered);
        }
        EXPECT_EQ(e.toHost == std::vector<int>{row.key}, row.toHost);
        // When nothing should reach the host, no other key may have been forwarded either.
        if (!row.toHost) {
            EXPECT_TRUE(e.toHost.empty());
        }
    }
    // Leaves the stock mode for the tests that follow.
    setMode(Mode::Stock);
}

TEST(HostInput, ShortcutsTakeNoKeyFromTheWindowSystemInAVst3Host)
{
    for (const Mode mode : {Mode::Stock, Mode::AttributeAlone, Mode::AttributeAndFlag}) {
        SCOPED_TRACE(name(mode));
        setMode(mode);
        Editor e;
        QAction action(&e.top);
        action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        e.top.addAction(&action);
        QSignalSpy triggered(&action, &QAction::triggered);
        e.taker->setFocus();
        typeKey(e.top, Qt::Key_S, QString(), Qt::ControlModifier);
        // Only with the flag is Control-S kept from the shortcut; in the two other modes the
        // action fires once.
        EXPECT_EQ(triggered.count(), mode == Mode::AttributeAndFlag ? 0 : 1);
        // (The Control key's own press goes to the host with the attribute: no widget takes it.)
        const long sToHost = std::count(e.toHost.begin(), e.toHost.end(), int(Qt::Key_S));
        EXPECT_EQ(sToHost, mode == Mode::AttributeAndFlag ? 1 : 0);
    }
    setMode(Mode::Stock);
}

// Two installs followed by a single uninstall leave nothing installed. So install adds no second
// filter and keeps no count.
TEST(HostInput, TheFilterIsInstalledOnce)
{
    HostEventFilter::install();
    HostEventFilter::install();
    EXPECT_TRUE(HostEventFilter::isInstalled());
    EXPECT_EQ(QCoreApplication::instance()->findChildren<HostEventFilter*>().size(), 1);
    HostEventFilter::uninstall();
    EXPECT_FALSE(HostEventFilter::isInstalled());
    EXPECT_TRUE(QCoreApplication::instance()->findChildren<HostEventFilter*>().isEmpty());
}

TEST(HostInput, InAHostsApplicationTheFilterActsOnWatchedWindowsAlone)
{
    // With the host owning the application, the filter exists but sits only on the windows passed
    // to watch.
    PluginMode::setOwnApplication(false);
    {
        Editor e; // its filter is made, but not installed on the host's application
        ASSERT_NE(filter(), nullptr);
        EXPECT_FALSE(HostEventFilter::filtersApplication());
        const std::vector<QObject*> hostFilters = eventFilters(QCoreApplication::instance());
        EXPECT_EQ(std::count(hostFilters.begin(), hostFilters.end(), filter()), 0);
        e.edit->setText("start");
        clickOn(e.top, e.edit);
        ASSERT_TRUE(e.edit->isTextFieldOpen());
        typeText(e.top, "typed");

        // A window not given to it (nor by a null widget): the press outside the field passes
        // by the filter.
        HostEventFilter::watch(nullptr);
        // watch(nullptr) puts the filter on no window.
        EXPECT_TRUE(eventFilters(e.top.windowHandle()).empty());
        clickAt(e.top, e.edit, QPoint(200, 12));
        EXPECT_TRUE(e.edit->isTextFieldOpen());

        // Watched (by any widget of it): committed as in the plug-in's own application.
        HostEventFilter::watch(e.second);
        // Watching through e.second, a child of top, puts exactly the one filter on top's QWindow.
        EXPECT_EQ(eventFilters(e.top.windowHandle()), std::vector<QObject*>{filter()});
        clickAt(e.top, e.edit, QPoint(200, 12));
        EXPECT_FALSE(e.edit->isTextFieldOpen());
        EXPECT_EQ(e.edit->text(), "typed");
    }
    // Restores the setting that setMode and the other tests use.
    PluginMode::setOwnApplication(true);
    {
        // The application's filter sees every window's events already: watching a window puts
        // no second copy of it in their way.
        Editor e;
        ASSERT_NE(filter(), nullptr);
        ASSERT_TRUE(HostEventFilter::filtersApplication());
        HostEventFilter::watch(e.second);
        // Already on the application, the filter is not added to the window, so it sees each event
        // once.
        EXPECT_TRUE(eventFilters(e.top.windowHandle()).empty());
        const std::vector<QObject*> filters = eventFilters(QCoreApplication::instance());
        EXPECT_EQ(std::count(filters.begin(), filters.end(), filter()), 1);
    }
}
