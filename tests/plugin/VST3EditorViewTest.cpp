// The editor view with the plug-in object linked in, on the offscreen platform: platform types,
// attaching and removing with the editor state replayed, the run-loop hand-over, hosts that
// skip removed or terminate first, key forwarding, parameter lookup, size and focus.
#include "editorbase/NativeView.h"
#include "plugin/EditorFactory.h"
#include "plugin/QAppServer.h"
#include "plugin/VST3EditorView.h"
#include "plugin/VST3Simple.h"
#include "plugin/VstKeys.h"
#include "tests/host/HostSupport.h"
#include "tests/plugin/PluginObjectSupport.h"

#include "instrument/ModelMemAPI.h"
#include "platform/NativeTextField.h"
#include "ui/FileTreeView.h"
#include "ui/FileView.h"
#include "ui/ModelEditor.h"
#include "ui/UIColorDefines.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace Steinberg;
using namespace Steinberg::Vst;
using Steinberg::Linux::IRunLoop;
using hosttest::HostContext;
using hosttest::PlugFrame;
using hosttest::stateBlob;
using PLOME_M::QAppServer;
using zelktest::editorState;
using zelktest::PluginObject;
using zelktest::ProxyWidget;
using zelktest::RecordingEditor;

namespace {

// Editors made by the recording factory, newest last.
QList<QPointer<RecordingEditor>> s_made;

// Creates a RecordingEditor for the host handle and ignores the model. Its QPointer goes into
// s_made, so tests can count creations and see deletions when the pointer turns null.
PLOME_M::Editor* recordingFactory(quint64 hostView, PLOME_M::ModelMemAPI*)
{
    auto* editor = new RecordingEditor(hostView);
    s_made.append(editor);
    return editor;
}

// Makes every attach fail for want of an editor.
PLOME_M::Editor* nullFactory(quint64, PLOME_M::ModelMemAPI*)
{
    return nullptr;
}

// Takes every key event it is sent, unless told to ignore them.
class KeyWidget : public QWidget
{
public:
    // StrongFocus lets setFocus make this widget QApplication::focusWidget, which is where the
    // view sends forwarded keys.
    explicit KeyWidget(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

    struct Key
    {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        // False for events the application sends rather than the window system; the tests expect
        // every forwarded key to arrive this way.
        bool spontaneous;
    };
    QList<Key> keys;
    bool ignore = false;

protected:
    void keyPressEvent(QKeyEvent* e) override { take(e); }
    void keyReleaseEvent(QKeyEvent* e) override { take(e); }

private:
    void take(QKeyEvent* e)
    {
        keys.append({e->type(), e->key(), e->modifiers(), e->text(), e->spontaneous()});
        // The accept flag is what the view reads back. With ignore set, the key still arrives but
        // onKeyDown reports kResultFalse, so the host keeps it.
        e->setAccepted(!ignore);
    }
};

// An initialised plug-in, its view and the recording factory in place.
class PluginEditorView : public PluginObject
{
protected:
    // Installs the recording factory and keeps the previous one for TearDown, then initialises the
    // plug-in with the host context and makes a view. s_made is cleared so counts start at zero in
    // each test.
    void SetUp() override
    {
        PluginObject::SetUp();
        s_made.clear();
        m_previousFactory = PLOME_M::setEditorFactory(&recordingFactory);
        plugin = owned(new VST3Simple);
        ASSERT_EQ(plugin->initialize(&host), kResultOk);
        view = createView();
        ASSERT_TRUE(view);
    }
    // The view is dropped before the plug-in is terminated. terminate runs only if a test has not
    // already released the plug-in; calling it on an already terminated plug-in is accepted. The
    // previous factory is restored so other tests see the default.
    void TearDown() override
    {
        view = nullptr;
        if (plugin)
            plugin->terminate();
        plugin = nullptr;
        PLOME_M::setEditorFactory(m_previousFactory);
    }

    // createView hands out one reference, which owned adopts. The cast relies on VST3Simple making
    // a VST3EditorView for kEditor; any other type gives null.
    IPtr<VST3EditorView> createView()
    {
        IPlugView* raw = plugin->createView(ViewType::kEditor);
        return raw ? owned(static_cast<VST3EditorView*>(raw)) : nullptr;
    }

    // Valid only while the recording factory made the editor. Tests that use the built-in editor
    // call view->editor() instead.
    RecordingEditor* editor() { return static_cast<RecordingEditor*>(view->editor()); }

    HostContext host;
    PlugFrame frame;
    IPtr<VST3Simple> plugin;
    IPtr<VST3EditorView> view;

private:
    PLOME_M::EditorFactory m_previousFactory = nullptr;
};

// An offscreen platform has no host window to embed in: any handle will do.
void* const HostWindow = reinterpret_cast<void*>(std::uintptr_t(0x2a00001));

} // namespace

TEST_F(PluginEditorView, FacesSizeAndPlatformTypes)
{
    // Only the kEditor type makes a view; any other string or null gives none.
    EXPECT_EQ(plugin->createView("other"), nullptr);
    EXPECT_EQ(plugin->createView(nullptr), nullptr);

    ViewRect size;
    // Before anything is attached, the view reports 640 x 480 from the origin.
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.top, 0);
    EXPECT_EQ(size.right, 640);
    EXPECT_EQ(size.bottom, 480);

    struct Case
    {
        const char* type;
        tresult result;
    };
    // Only the exact X11EmbedWindowID string is supported. NSView and HIView are answered
    // kResultFalse, and the rest, including the lower-case spelling and the empty string,
    // kNotImplemented, so the match is case-sensitive.
    for (const Case& c : {Case{"X11EmbedWindowID", kResultOk}, Case{"NSView", kResultFalse},
                          Case{"HIView", kResultFalse}, Case{"HWND", kNotImplemented},
                          Case{"UIView", kNotImplemented}, Case{"x11embedwindowid", kNotImplemented},
                          Case{"", kNotImplemented}})
        EXPECT_EQ(view->isPlatformTypeSupported(c.type), c.result) << '"' << c.type << '"';

    // Every face answers for the one object with one count.
    IPtr<IParameterFinder> finder = hosttest::queryFace<IParameterFinder>(static_cast<IPlugView*>(view.get()));
    // Each face is queried through a different one, to show that any face reaches any other and
    // the same object.
    IPtr<IPlugViewContentScaleSupport> scale = hosttest::queryFace<IPlugViewContentScaleSupport>(static_cast<IPlugView*>(view.get()));
    IPtr<IPlugView> plugView = hosttest::queryFace<IPlugView>(finder.get());
    IPtr<FUnknown> unknown = hosttest::queryFace<FUnknown>(scale.get());
    ASSERT_TRUE(finder && scale && plugView && unknown);
    EXPECT_EQ(plugView.get(), static_cast<IPlugView*>(view.get()));
    EXPECT_EQ(unknown.get(), static_cast<FUnknown*>(static_cast<IPlugView*>(view.get())));
    void* other = view.get();
    // The output is pre-filled with a non-null pointer so the test can see that an unsupported
    // interface clears it as well as returning kNoInterface.
    EXPECT_EQ(view->queryInterface(IEditController::iid, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);
    // 6 is the fixture's reference plus the four queried IPtrs plus this addRef; release brings it
    // back to 5.
    EXPECT_EQ(view->addRef(), 6u);
    EXPECT_EQ(view->release(), 5u);

    // Wheel input is not handled and a content scale factor is refused, while changeScreenDpi
    // reports success.
    EXPECT_EQ(view->onWheel(1.0f), kNotImplemented);
    EXPECT_EQ(scale->setContentScaleFactor(2.0f), kResultFalse);
    EXPECT_TRUE(view->changeScreenDpi(2.0f));
}

TEST_F(PluginEditorView, AttachRemoveAndAttachAgainReplayTheEditorState)
{
    // The stored editor state is replayed on attach: the new editor receives its payload "abc".
    hosttest::MemoryStream in(stateBlob(3, {'a', 'b', 'c'}));
    ASSERT_EQ(plugin->setEditorState(&in), kResultOk);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    // With no editor open, the run loop that pumps Qt is the one from the host context given to
    // initialize.
    IRunLoop* contextLoop = QAppServer::activeRunLoop();
    EXPECT_EQ(contextLoop, static_cast<IRunLoop*>(&host.runLoop));

    // attach asks the factory for an editor and passes the window handle through unchanged as
    // hostView.
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_EQ(s_made.size(), 1);
    QPointer<RecordingEditor> first = s_made.at(0);
    ASSERT_EQ(editor(), first.data());
    EXPECT_EQ(first->hostView(), quint64(0x2a00001));
    EXPECT_EQ(plugin->editor(), first.data());
    // The saved state is delivered exactly once, and one embedding event reaches the editor.
    ASSERT_EQ(first->received.size(), 1);
    EXPECT_EQ(first->received.at(0), QByteArray("abc"));
    EXPECT_EQ(first->embeddingEvents, 1);
    // Offscreen the holder stays a top-level window, shown, with the editor inside.
    QPointer<QWidget> holder = view->nativeWidget();
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isWindow());
    EXPECT_TRUE(holder->isVisible());
    EXPECT_EQ(holder->geometry().size(), QSize(640, 480));
    EXPECT_EQ(first->parentWidget(), holder.data());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->geometry(), QRect(0, 0, 640, 480));
    // The frame's run loop drives the pump while the editor is open.
    EXPECT_EQ(QAppServer::activeRunLoop(), static_cast<IRunLoop*>(&frame.runLoop));
    // Attaching moves the pump timer from the host context's loop to the frame's loop, leaving
    // exactly one timer.
    EXPECT_EQ(frame.runLoop.timerCount(), 1u);
    EXPECT_EQ(host.runLoop.timerCount(), 0u);
    int delivered = 0;
    // A queued call posted to qApp only runs if Qt events are processed, so its delivery through
    // the frame loop shows the pump works.
    QMetaObject::invokeMethod(qApp, [&] { ++delivered; }, Qt::QueuedConnection);
    EXPECT_TRUE(frame.runLoop.run(1000, [&] { return delivered == 1; }));

    // Attached already: nothing new.
    EXPECT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(s_made.size(), 1);

    // Removing saves what the editor wrote and undoes everything attached did.
    first->toWrite = "xyz";
    // On removed, the editor writes toWrite and the plug-in keeps it as its editor state. The
    // editor and its holder are deleted, which nulls both QPointers. The timer is dropped and the
    // pump returns to the host context's loop.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(holder.isNull());
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_EQ(view->nativeWidget(), nullptr);
    EXPECT_EQ(plugin->editor(), nullptr);
    EXPECT_EQ(editorState(*plugin), stateBlob(3, {'x', 'y', 'z'}));
    EXPECT_EQ(frame.runLoop.timerCount(), 0u);
    EXPECT_EQ(QAppServer::activeRunLoop(), contextLoop);
    EXPECT_EQ(view->removed(), kResultOk); // twice is harmless

    // Attached again: a new editor and holder, and the saved state replayed.
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    // A second attach makes a new editor through the factory, and that editor receives the state
    // saved by the last removed, "xyz".
    ASSERT_EQ(s_made.size(), 2);
    RecordingEditor* second = s_made.at(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(editor(), second);
    ASSERT_EQ(second->received.size(), 1);
    EXPECT_EQ(second->received.at(0), QByteArray("xyz"));
    EXPECT_NE(view->nativeWidget(), nullptr);
    EXPECT_EQ(frame.runLoop.timerCount(), 1u);

    // A frame given while attached takes over the pump; none hands it back.
    PlugFrame later;
    // setFrame while attached moves the pump to the new frame's loop. setFrame(nullptr) moves it
    // to the host context's loop, not back to the first frame.
    view->setFrame(&later);
    EXPECT_EQ(QAppServer::activeRunLoop(), static_cast<IRunLoop*>(&later.runLoop));
    EXPECT_EQ(frame.runLoop.timerCount(), 0u);
    view->setFrame(nullptr);
    EXPECT_EQ(QAppServer::activeRunLoop(), contextLoop);
    EXPECT_EQ(later.runLoop.timerCount(), 0u);
    EXPECT_EQ(view->removed(), kResultOk);
    // After setFrame(nullptr) and removed, the view holds no reference to the later frame.
    EXPECT_EQ(later.refs.load(), 0);
}

TEST_F(PluginEditorView, HostsThatSkipRemovedOrTerminateFirst)
{
    // Released while attached: the view cleans up as removed would.
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    QPointer<RecordingEditor> editorOfReleased = editor();
    QPointer<QWidget> holder = view->nativeWidget();
    // Dropping the last reference while attached does what removed does: editor and holder are
    // deleted, the plug-in forgets the editor and the timer goes.
    view = nullptr;
    EXPECT_TRUE(editorOfReleased.isNull());
    EXPECT_TRUE(holder.isNull());
    EXPECT_EQ(plugin->editor(), nullptr);
    EXPECT_EQ(frame.runLoop.timerCount(), 0u);

    // One editor per plug-in: a second view waits until the first is removed.
    view = createView();
    // Two views of one plug-in: only the first to attach gets an editor. The second gets
    // kResultFalse and the factory is not called, so s_made counts the released view's editor and
    // this one.
    IPtr<VST3EditorView> second = createView();
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(second->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(second->editor(), nullptr);
    EXPECT_EQ(s_made.size(), 2);
    // Removing a view that never attached succeeds and leaves the first view's editor in place.
    EXPECT_EQ(second->removed(), kResultOk);
    EXPECT_EQ(plugin->editor(), view->editor());
    second = nullptr;

    // Terminated with the view attached: the plug-in deletes the editor, the view nothing twice.
    QPointer<RecordingEditor> open = editor();
    holder = view->nativeWidget();
    // terminate with a view attached deletes the editor and holder itself. The view's editor
    // becomes null, so the later removed has nothing left to delete.
    EXPECT_EQ(plugin->terminate(), kResultOk);
    EXPECT_TRUE(open.isNull());
    EXPECT_TRUE(holder.isNull());
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_EQ(view->removed(), kResultOk);
    // Without a model, attach fails, focus calls still succeed and keys go back to the host.
    EXPECT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultFalse); // no model
    EXPECT_EQ(view->onFocus(true), kResultOk);
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);

    // Initialised again, the old view works with the new model.
    ASSERT_EQ(plugin->initialize(&host), kResultOk);
    // After a fresh initialize, the same view attaches again and the plug-in records the new
    // editor.
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(plugin->editor(), view->editor());
    EXPECT_EQ(plugin->terminate(), kResultOk);
    view = nullptr; // released after terminate, without removed
    plugin = nullptr;
    // Once the view and plug-in are gone, nothing holds the Qt application server any more.
    EXPECT_EQ(QAppServer::referenceCount(), 0);
}

TEST_F(PluginEditorView, NoEditorFromTheFactoryMeansNoAttachment)
{
    PLOME_M::setEditorFactory(&nullFactory);
    // A factory that returns null leaves the view unattached: no holder, no editor on the plug-in,
    // and removed still succeeds.
    EXPECT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->nativeWidget(), nullptr);
    EXPECT_EQ(plugin->editor(), nullptr);
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(PluginEditorView, TheBuiltInEditorWindowIsShown)
{
    // Clearing the factory restores the built-in createModelEditor.
    PLOME_M::setEditorFactory(nullptr);
    EXPECT_EQ(PLOME_M::editorFactory(), &PLOME_M::createModelEditor);
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    PLOME_M::Editor* shown = view->editor();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(plugin->editor(), shown);
    // With no state set, the plug-in's editor state reads as four zero bytes while the built-in
    // editor is open.
    EXPECT_EQ(editorState(*plugin), std::vector<unsigned char>({0, 0, 0, 0}));
    // The editor window itself, painted with its first tab selected.
    EXPECT_NE(dynamic_cast<PLOME_M::ModelEditor*>(shown), nullptr);
    // grab renders at the device pixel ratio, so both the expected size and the sampled points are
    // scaled by it. Near the bottom edge, x 5 must show the main tab background and x 133 a
    // different colour.
    const QImage picture = shown->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    EXPECT_EQ(picture.size(), QSize(640, 480) * ratio);
    EXPECT_EQ(picture.pixelColor(QPoint(5, 475) * ratio), Color::MainTabBackground);
    EXPECT_NE(picture.pixelColor(QPoint(133, 475) * ratio), Color::MainTabBackground);
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(PluginEditorView, KeysReachTheFocusWidget)
{
    // No editor, then no focus widget: the host keeps the key.
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
    // Attached, but with no active window there is still no focus widget, so the key is not taken.
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);

    // A focusable child of the editor. onFocus(true) activates the editor's window, and setFocus
    // then makes this widget the key target.
    auto* target = new KeyWidget(editor());
    target->setGeometry(10, 10, 100, 30);
    target->show();
    ASSERT_EQ(view->onFocus(true), kResultOk);
    target->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), target);

    using PLOME_M::kVstAlternateKey;
    using PLOME_M::kVstCommandKey;
    using PLOME_M::kVstControlKey;
    using PLOME_M::kVstShiftKey;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    struct Case
    {
        const char* what;
        bool press;
        char16 character;
        int16 code;
        int16 modifiers;
        tresult result;
        int key; // -1: nothing reaches the widget
        Qt::KeyboardModifiers qtModifiers;
        QString text;
    };
    // Letters arrive as Qt::Key_A to Key_Z whatever their case, typing what the host typed;
    // other characters are their own key; a key whose character is 0 types nothing.
    const Case cases[] = {
        {"a", true, 'a', 0, 0, kResultOk, Qt::Key_A, none, "a"},
        {"a released", false, 'a', 0, 0, kResultOk, Qt::Key_A, none, "a"},
        {"z", true, 'z', 0, 0, kResultOk, Qt::Key_Z, none, "z"},
        {"Shift A", true, 'A', 0, kVstShiftKey, kResultOk, Qt::Key_A, Qt::ShiftModifier, "A"},
        {"Shift Z released", false, 'Z', 0, kVstShiftKey, kResultOk, Qt::Key_Z, Qt::ShiftModifier, "Z"},
        {"Ctrl a", true, 'a', 0, kVstCommandKey, kResultOk, Qt::Key_A, Qt::ControlModifier, ""},
        {"Ctrl Shift Z", true, 'Z', 0, kVstCommandKey | kVstShiftKey, kResultOk, Qt::Key_Z,
         Qt::ControlModifier | Qt::ShiftModifier, ""},
        {"Meta x", true, 'x', 0, kVstControlKey, kResultOk, Qt::Key_X, Qt::MetaModifier, ""},
        {"Alt e acute", true, 0xE9, 0, kVstAlternateKey, kResultOk, Qt::Key_Eacute, Qt::AltModifier,
         QString(QChar(0xE9))},
        {"all four", true, 'q', 0, kVstShiftKey | kVstAlternateKey | kVstCommandKey | kVstControlKey, kResultOk,
         Qt::Key_Q, Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier, ""},
        {"digit 7", true, '7', 0, 0, kResultOk, Qt::Key_7, none, "7"},
        {"exclamation mark", true, '!', 0, kVstShiftKey, kResultOk, Qt::Key_Exclam, Qt::ShiftModifier, "!"},
        {"Return", true, '\r', PLOME_M::KEY_RETURN, 0, kResultOk, Qt::Key_Return, none, "\r"},
        {"Return without character", true, 0, PLOME_M::KEY_RETURN, 0, kResultOk, Qt::Key_Return, none, ""},
        {"Enter", true, '\r', PLOME_M::KEY_ENTER, 0, kResultOk, Qt::Key_Return, none, "\r"},
        {"Escape", true, 0x1B, PLOME_M::KEY_ESCAPE, 0, kResultOk, Qt::Key_Escape, none, QString(QChar(0x1B))},
        {"Escape without character", true, 0, PLOME_M::KEY_ESCAPE, 0, kResultOk, Qt::Key_Escape, none, ""},
        {"F1", true, 0, PLOME_M::KEY_F1, 0, kResultOk, Qt::Key_F1, none, ""},
        {"F12 private-use character", true, 0xF70F, PLOME_M::KEY_F12, 0, kResultOk, Qt::Key_F12, none, ""},
        {"Shift F5", true, 0, PLOME_M::KEY_F5, kVstShiftKey, kResultOk, Qt::Key_F5, Qt::ShiftModifier, ""},
        {"left arrow", true, 0, PLOME_M::KEY_LEFT, 0, kResultOk, Qt::Key_Left, none, ""},
        {"up arrow private-use character", true, 0xF700, PLOME_M::KEY_UP, 0, kResultOk, Qt::Key_Up, none, ""},
        {"Shift right arrow", true, 0, PLOME_M::KEY_RIGHT, kVstShiftKey, kResultOk, Qt::Key_Right,
         Qt::ShiftModifier, ""},
        {"down arrow released", false, 0, PLOME_M::KEY_DOWN, 0, kResultOk, Qt::Key_Down, none, ""},
        {"Next", true, 0, PLOME_M::KEY_NEXT, 0, kResultOk, Qt::Key_unknown, none, ""},
        {"numpad 3", true, '3', PLOME_M::KEY_NUMPAD3, 0, kResultOk, Qt::Key_3, none, "3"},
        {"code without entry", true, 'x', 58, 0, kResultOk, Qt::Key_X, none, "x"},
        {"character 0 without code", true, 0, 0, 0, kResultOk, 0, none, ""},
        {"space", true, ' ', PLOME_M::KEY_SPACE, 0, kResultFalse, -1, none, ""},
        {"space released", false, ' ', PLOME_M::KEY_SPACE, 0, kResultFalse, -1, none, ""},
        {"Shift space", true, ' ', PLOME_M::KEY_SPACE, kVstShiftKey, kResultFalse, -1, none, ""},
        {"Command space", false, ' ', PLOME_M::KEY_SPACE, kVstCommandKey, kResultFalse, -1, none, ""},
    };
    // The case table shows the mapping. Command maps to Control and Control to Meta. Control and
    // Meta combinations type no text. A private-use character is dropped when the host code is
    // known. Code 58 has no table entry and falls back to the character. Next maps to Key_unknown.
    // Space is never forwarded, so the host keeps it, pressed or released.
    for (const Case& c : cases) {
        target->keys.clear();
        const tresult result =
            c.press ? view->onKeyDown(c.character, c.code, c.modifiers) : view->onKeyUp(c.character, c.code, c.modifiers);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.key < 0) {
            EXPECT_TRUE(target->keys.isEmpty()) << c.what;
            continue;
        }
        // Every forwarded key must arrive exactly once, as a non-spontaneous press or release
        // whose key, modifiers and text match the row.
        ASSERT_EQ(target->keys.size(), 1) << c.what;
        const KeyWidget::Key& got = target->keys.at(0);
        EXPECT_EQ(got.type, c.press ? QEvent::KeyPress : QEvent::KeyRelease) << c.what;
        EXPECT_EQ(got.key, c.key) << c.what;
        EXPECT_EQ(got.modifiers, c.qtModifiers) << c.what;
        EXPECT_EQ(got.text, c.text) << c.what;
        EXPECT_FALSE(got.spontaneous) << c.what;
    }

    // Only presses and releases are forwarded; a key the widget leaves goes back to the host.
    target->keys.clear();
    // Only key presses and releases are forwarded; any other event type is refused before it
    // reaches the widget.
    EXPECT_EQ(view->sendKeyEventToQt(QEvent::ShortcutOverride, 'a', 0, 0), kResultFalse);
    EXPECT_TRUE(target->keys.isEmpty());
    // The ignored key still reaches the widget once, but the view reports it unhandled so the host
    // can act on it.
    target->ignore = true;
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
    EXPECT_EQ(target->keys.size(), 1);
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(PluginEditorView, KeyTable)
{
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    auto* target = new KeyWidget(editor());
    target->show();
    view->onFocus(true);
    target->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), target);

    // Host codes 1 to 57 in order; 0 marks the space key, which never reaches Qt.
    const int expected[57] = {
        Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Clear, Qt::Key_Return, Qt::Key_Pause, Qt::Key_Escape,
        0, Qt::Key_unknown, Qt::Key_End, Qt::Key_Home, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right,
        Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Select, Qt::Key_Printer,
        Qt::Key_Return, Qt::Key_Print, Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Help,
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
        Qt::Key_Asterisk, Qt::Key_Plus, Qt::Key_Comma, Qt::Key_Minus, Qt::Key_Period, Qt::Key_Slash,
        Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7,
        Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12,
        Qt::Key_NumLock, Qt::Key_ScrollLock, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Equal};
    // Each code from 1 to 60 is sent with a private-use character, so the text is always empty.
    // Codes 1 to 57 take their key from the table. Codes 58 to 60 fall back to the character
    // itself as the key, and the space code is refused.
    for (int code = 1; code <= 60; ++code) {
        target->keys.clear();
        const tresult result = view->onKeyDown(char16(0xF8FF), int16(code), 0);
        if (code == PLOME_M::KEY_SPACE) {
            EXPECT_EQ(result, kResultFalse);
            EXPECT_TRUE(target->keys.isEmpty());
            continue;
        }
        EXPECT_EQ(result, kResultOk) << code;
        ASSERT_EQ(target->keys.size(), 1) << code;
        // Codes after the table keep the character.
        EXPECT_EQ(target->keys.at(0).key, code <= 57 ? expected[code - 1] : 0xF8FF) << code;
        EXPECT_EQ(target->keys.at(0).text, QString()) << code;
    }
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(PluginEditorView, ForwardedShortcutsActInTheSaveFileNameField)
{
    // The built-in editor is used, so the real Save page and its file-name field exist.
    PLOME_M::setEditorFactory(nullptr);
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    QWidget* top = view->nativeWidget();
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(view->onFocus(true), kResultOk);

    // The "Save" tab, then the file-name field, clicked through the window.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(128 * 4 + 64, 448));
    // Only the page shown after the tab click is visible, and that page supplies the file-name
    // field.
    PLOME_M::FileNameLineEdit* name = nullptr;
    for (PLOME_M::FileView* page : top->findChildren<PLOME_M::FileView*>())
        if (page->isVisible())
            name = page->fileNameField();
    ASSERT_NE(name, nullptr) << "no Save page shown";
    // Clicking the line edit opens a native text field that takes focus; fromHandle finds that
    // widget from the line edit's handle.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, name->mapTo(top, name->rect().center()));
    PLOME_M::NativeTextField* field = PLOME_M::NativeTextField::fromHandle(name->textField());
    ASSERT_NE(field, nullptr) << "the native field did not open";
    ASSERT_EQ(QApplication::focusWidget(), field);

    using PLOME_M::kVstCommandKey;
    using PLOME_M::kVstShiftKey;
    // Sends a press and then a release, as a host would, and returns only the press result.
    auto press = [&](char16 character, int16 modifiers, int16 code = 0) {
        const tresult down = view->onKeyDown(character, code, modifiers);
        view->onKeyUp(character, code, modifiers);
        return down;
    };
    // Typed as the host forwards it: Ctrl+A selects what the field opened with, the letters
    // replace it.
    EXPECT_EQ(press('a', kVstCommandKey), kResultOk);
    // Capitals are sent with Shift, as a host reports them, so "Tune5" replaces the text selected
    // by Ctrl+A.
    for (const char c : std::string("Tune5"))
        EXPECT_EQ(press(char16(c), c >= 'A' && c <= 'Z' ? kVstShiftKey : 0), kResultOk) << c;
    EXPECT_EQ(field->text(), "Tune5");

    // Ctrl+A and Ctrl+X empty it, Ctrl+V puts the text back.
    EXPECT_EQ(press('a', kVstCommandKey), kResultOk);
    EXPECT_EQ(press('x', kVstCommandKey), kResultOk);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "Tune5");
    EXPECT_EQ(press('v', kVstCommandKey), kResultOk);
    EXPECT_EQ(field->text(), "Tune5");

    // Ctrl+C copies the selection; Ctrl+Z is the field's own (undo is off there).
    EXPECT_EQ(press('a', kVstCommandKey), kResultOk);
    EXPECT_EQ(press('c', kVstCommandKey), kResultOk);
    // End moves the cursor after the selection, so the paste appends and gives "Tune5Tune5".
    EXPECT_EQ(press(0, 0, PLOME_M::KEY_END), kResultOk);
    EXPECT_EQ(press('v', kVstCommandKey), kResultOk);
    EXPECT_EQ(field->text(), "Tune5Tune5");
    EXPECT_EQ(press('z', kVstCommandKey), kResultOk);
    EXPECT_EQ(field->text(), "Tune5Tune5");

    // Return commits the text into the line edit.
    EXPECT_EQ(press('\r', 0, PLOME_M::KEY_RETURN), kResultOk);
    // Return commits the native field's text into the line edit that opened it.
    EXPECT_EQ(name->text(), "Tune5Tune5");
    EXPECT_EQ(view->removed(), kResultOk);
}

TEST_F(PluginEditorView, FindParameterSizeAndFocus)
{
    // Pre-filled so the test can see that a failed lookup leaves the tag untouched.
    ParamID tag = 12345;
    // Before attaching there is no editor to search, so the lookup fails.
    EXPECT_EQ(view->findParameter(250, 50, tag), kResultFalse);
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);

    // The bound widget covers x 200 to 300 and is connected to the general edit flag parameter;
    // the unbound one covers x 0 to 100 and has no parameter.
    auto* bound = new ProxyWidget(editor());
    bound->setGeometry(200, 0, 100, 100);
    bound->assignParam(plugin->model());
    bound->setId(PLOME_M::kGeneralEditFlag);
    ASSERT_TRUE(bound->connectParam());
    auto* unbound = new ProxyWidget(editor());
    unbound->setGeometry(0, 0, 100, 100);
    bound->show();
    unbound->show();
    // (250, 50) lies inside the bound widget and yields its parameter id. (50, 50) hits the
    // unbound widget and (600, 400) hits neither, so both fail and leave the tag alone.
    EXPECT_EQ(view->findParameter(250, 50, tag), kResultOk);
    EXPECT_EQ(tag, ParamID(PLOME_M::kGeneralEditFlag));
    tag = 12345;
    EXPECT_EQ(view->findParameter(50, 50, tag), kResultFalse);
    EXPECT_EQ(view->findParameter(600, 400, tag), kResultFalse);
    EXPECT_EQ(tag, 12345u);
    // Disconnected before the editor, and the widget with it, is deleted.
    bound->disconnectParam();

    // The editor takes the new size; the view keeps reporting the size it was made with.
    ViewRect large(0, 0, 800, 600);
    // While attached, onSize resizes the editor, but getSize keeps reporting the size the view was
    // made with.
    EXPECT_EQ(view->onSize(&large), kResultOk);
    EXPECT_EQ(editor()->geometry(), QRect(0, 0, 800, 600));
    ViewRect reported;
    view->getSize(&reported);
    EXPECT_EQ(reported.right, 640);
    EXPECT_EQ(reported.bottom, 480);
    ViewRect offset(10, 20, 700, 500); // left and top are not used
    // The size is taken from right and bottom as they stand, so this rect gives 700 x 500 at the
    // origin, not 690 x 480.
    EXPECT_EQ(view->onSize(&offset), kResultOk);
    EXPECT_EQ(editor()->geometry(), QRect(0, 0, 700, 500));
    // The host's frame asks the same way.
    ViewRect asked(0, 0, 660, 490);
    // The frame's resizeView reaches the same path as onSize.
    EXPECT_EQ(frame.resizeView(view.get(), &asked), kResultOk);
    EXPECT_EQ(editor()->geometry(), QRect(0, 0, 660, 490));

    // Focus: the editor's window becomes Qt's active window; losing focus closes a popup.
    EXPECT_EQ(view->onFocus(true), kResultOk);
    // onFocus(true) makes the editor's holder Qt's active window.
    EXPECT_EQ(QApplication::activeWindow(), view->nativeWidget());
    // A popup owned by the editor. Losing focus closes it and clears the active window.
    QMenu* menu = new QMenu(editor());
    menu->addAction("one");
    menu->popup(QPoint(20, 20));
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    EXPECT_EQ(view->onFocus(false), kResultOk);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    view->onFocus(true);
    menu->popup(QPoint(20, 20));
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    EXPECT_EQ(view->removed(), kResultOk); // closes the popup too, then deletes it with the editor
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // After removed there is no window to activate, yet the focus call still succeeds.
    EXPECT_EQ(view->onFocus(true), kResultOk);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);

    // Detached, the size is the view's own again.
    EXPECT_EQ(view->onSize(&large), kResultOk);
    // Detached, getSize reports the size from the last onSize.
    view->getSize(&reported);
    EXPECT_EQ(reported.right, 800);
    EXPECT_EQ(reported.bottom, 600);
}

TEST_F(PluginEditorView, MapFromGlobalCountsFromTheNativeFrame)
{
    // A null widget maps every point to the origin.
    EXPECT_EQ(PLOME_M::mapFromGlobalForQt5(nullptr, QPoint(5, 5)), QPoint(0, 0));

    QWidget top;
    top.setGeometry(100, 50, 300, 200);
    auto* child = new QWidget(&top);
    child->setGeometry(10, 10, 50, 50);
    // No native window yet: a zero frame.
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // Before the window is shown there is no native frame. x is unchanged, and y becomes the
    // global y plus the window height minus the screen height.
    EXPECT_EQ(PLOME_M::mapFromGlobalForQt5(child, QPoint(30, 40)), QPoint(30, 200 - screenHeight + 40));

    top.show();
    ASSERT_NE(top.windowHandle(), nullptr);
    const QRect frame = top.windowHandle()->frameGeometry();
    // Once shown, each point maps as its offset from the native frame's origin plus the window
    // height minus the frame height. The child's own offset of 10, 10 is not subtracted.
    for (const QPoint global : {QPoint(130, 80), QPoint(100, 50), QPoint(399, 249)})
        EXPECT_EQ(PLOME_M::mapFromGlobalForQt5(child, global),
                  QPoint(global.x() - frame.x(), global.y() - frame.y() + 200 - frame.height()))
            << global.x() << "," << global.y();

    // Without a frame around the window, Qt's own mapping agrees.
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    frameless.setGeometry(200, 120, 100, 80);
    frameless.show();
    // Without a frame, frame and geometry agree, so (230, 150) maps to (30, 30), the same as Qt's
    // own mapping.
    ASSERT_EQ(frameless.windowHandle()->frameGeometry(), frameless.geometry());
    EXPECT_EQ(PLOME_M::mapFromGlobalForQt5(&frameless, QPoint(230, 150)), QPoint(30, 30));
}

TEST_F(PluginEditorView, AHostThatTerminatesFromInsideAKeysReactionFreesTheEditorAfterTheKey)
{
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(HostWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
    auto* target = new KeyWidget(editor());
    target->setGeometry(10, 10, 100, 30);
    target->show();
    ASSERT_EQ(view->onFocus(true), kResultOk);
    target->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), target);

    // The widget's reaction reaches the host, which closes the view and terminates the plug-in
    // there; the widget handles the rest of its key after that.
    QPointer<KeyWidget> watched = target;
    // Set from inside the key's handling, to record whether the target widget still existed at
    // that moment.
    bool aliveAfter = false;
    // Runs during once, on the first key press, and exchange clears it so no later event runs it
    // again. Returning false lets the press go on to the widget's own handler.
    struct Reaction : QObject
    {
        std::function<void()> during;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress && during)
                std::exchange(during, nullptr)();
            return false;
        }
    } reaction;
    // The host removes the view and terminates the plug-in from inside the key's dispatch, as a
    // host might when reacting to the key.
    reaction.during = [&] {
        view->removed();
        plugin->terminate();
        aliveAfter = !watched.isNull();
    };
    target->installEventFilter(&reaction);
    view->onKeyDown('a', 0, 0);
    // The widget outlived the host's reaction and was freed only after the key was handled. By the
    // end the model is gone and nothing holds the Qt application server.
    EXPECT_TRUE(aliveAfter); // still there for the rest of its handling
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(plugin->model(), nullptr);
    EXPECT_EQ(QAppServer::referenceCount(), 0);
}
