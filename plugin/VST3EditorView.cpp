#include "plugin/VST3EditorView.h"

#include "editorbase/Editor.h"
#include "editorbase/NativeView.h"
#include "plugin/EditorFactory.h"
#include "plugin/QAppServer.h"
#include "plugin/VST3Simple.h"
#include "plugin/VstKeys.h"
#include "qtpatches/HostEventFilter.h"
#include "ui/ModelEditor.h"

#include <QApplication>
#include <QKeyEvent>

#include <cstdint>
#include <cstring>

using namespace Steinberg;
using namespace PLOME_M;

namespace PLOME_M {

namespace {

EditorFactory s_editorFactory = nullptr;

} // namespace

EditorFactory editorFactory()
{
    return s_editorFactory ? s_editorFactory : &createModelEditor;
}

EditorFactory setEditorFactory(EditorFactory factory)
{
    const EditorFactory previous = editorFactory();
    s_editorFactory = factory;
    return previous;
}

} // namespace PLOME_M

namespace {

// Host key codes 1 to 57 and their Qt keys; codes above have none.
const int virKeyPair[57][2] = {
    {KEY_BACK, Qt::Key_Backspace},
    {KEY_TAB, Qt::Key_Tab},
    {KEY_CLEAR, Qt::Key_Clear},
    {KEY_RETURN, Qt::Key_Return},
    {KEY_PAUSE, Qt::Key_Pause},
    {KEY_ESCAPE, Qt::Key_Escape},
    {KEY_SPACE, Qt::Key_Space}, // never looked up: space stays with the host
    {KEY_NEXT, Qt::Key_unknown},
    {KEY_END, Qt::Key_End},
    {KEY_HOME, Qt::Key_Home},
    {KEY_LEFT, Qt::Key_Left},
    {KEY_UP, Qt::Key_Up},
    {KEY_RIGHT, Qt::Key_Right},
    {KEY_DOWN, Qt::Key_Down},
    {KEY_PAGEUP, Qt::Key_PageUp},
    {KEY_PAGEDOWN, Qt::Key_PageDown},
    {KEY_SELECT, Qt::Key_Select},
    {KEY_PRINT, Qt::Key_Printer},
    {KEY_ENTER, Qt::Key_Return},
    {KEY_SNAPSHOT, Qt::Key_Print},
    {KEY_INSERT, Qt::Key_Insert},
    {KEY_DELETE, Qt::Key_Delete},
    {KEY_HELP, Qt::Key_Help},
    {KEY_NUMPAD0, Qt::Key_0},
    {KEY_NUMPAD1, Qt::Key_1},
    {KEY_NUMPAD2, Qt::Key_2},
    {KEY_NUMPAD3, Qt::Key_3},
    {KEY_NUMPAD4, Qt::Key_4},
    {KEY_NUMPAD5, Qt::Key_5},
    {KEY_NUMPAD6, Qt::Key_6},
    {KEY_NUMPAD7, Qt::Key_7},
    {KEY_NUMPAD8, Qt::Key_8},
    {KEY_NUMPAD9, Qt::Key_9},
    {KEY_MULTIPLY, Qt::Key_Asterisk},
    {KEY_ADD, Qt::Key_Plus},
    {KEY_SEPARATOR, Qt::Key_Comma},
    {KEY_SUBTRACT, Qt::Key_Minus},
    {KEY_DECIMAL, Qt::Key_Period},
    {KEY_DIVIDE, Qt::Key_Slash},
    {KEY_F1, Qt::Key_F1},
    {KEY_F2, Qt::Key_F2},
    {KEY_F3, Qt::Key_F3},
    {KEY_F4, Qt::Key_F4},
    {KEY_F5, Qt::Key_F5},
    {KEY_F6, Qt::Key_F6},
    {KEY_F7, Qt::Key_F7},
    {KEY_F8, Qt::Key_F8},
    {KEY_F9, Qt::Key_F9},
    {KEY_F10, Qt::Key_F10},
    {KEY_F11, Qt::Key_F11},
    {KEY_F12, Qt::Key_F12},
    {KEY_NUMLOCK, Qt::Key_NumLock},
    {KEY_SCROLL, Qt::Key_ScrollLock},
    {KEY_SHIFT, Qt::Key_Shift},
    {KEY_CONTROL, Qt::Key_Control},
    {KEY_ALT, Qt::Key_Alt},
    {KEY_EQUALS, Qt::Key_Equal},
};

// Function and arrow keys arrive with characters of this private-use range; they type nothing.
constexpr char16 FunctionKeyFirst = 0xF700;
constexpr char16 FunctionKeyLast = 0xF8FF;

bool widgetsAvailable()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// True for window and the widgets of other windows (popups) whose parents lead to it.
bool belongsTo(const QWidget* widget, const QWidget* window)
{
    for (; widget && window; widget = widget->parentWidget())
        if (widget == window)
            return true;
    return false;
}

// The application's active popup, when it is one of window's; a host's own stays open.
void closeActivePopup(const QWidget* window)
{
    if (!widgetsAvailable())
        return;
    QWidget* popup = QApplication::activePopupWidget();
    if (popup && belongsTo(popup, window))
        popup->close();
}

// What the key types, as Qt's own key events carry it: nothing for a key without a character
// (the host sends 0 for it), for a function or arrow key, or with Ctrl or Meta held (a shortcut).
QString keyText(char16 key, int16 modifiers)
{
    if (key == 0 || (key >= FunctionKeyFirst && key <= FunctionKeyLast))
        return QString();
    if (modifiers & (kVstCommandKey | kVstControlKey))
        return QString();
    return QString(QChar(key));
}

Qt::KeyboardModifiers qtModifiers(int16 modifiers)
{
    Qt::KeyboardModifiers result = Qt::NoModifier;
    if (modifiers & kVstShiftKey)
        result |= Qt::ShiftModifier;
    if (modifiers & kVstAlternateKey)
        result |= Qt::AltModifier;
    if (modifiers & kVstCommandKey)
        result |= Qt::ControlModifier;
    if (modifiers & kVstControlKey)
        result |= Qt::MetaModifier;
    return result;
}

} // namespace

VST3EditorView::VST3EditorView(VST3Simple* simple, ModelMemAPI* model, ViewRect* size)
    : EditorView(simple, size)
    , m_pSimple(simple)
    , m_pModel(model)
{
    for (const auto& pair : virKeyPair)
        m_keyMap.insert(pair[0], Qt::Key(pair[1]));
}

VST3EditorView::~VST3EditorView()
{
    m_keyMap.clear();
    try {
        QAppServer::withdrawRunLoop(this);
        destroyEditor();
    } catch (...) {
    }
}

tresult PLUGIN_API VST3EditorView::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Vst::IParameterFinder::iid)) {
        addRef();
        *obj = static_cast<Vst::IParameterFinder*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid)) {
        addRef();
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API VST3EditorView::addRef()
{
    return ++m_refCount;
}

uint32 PLUGIN_API VST3EditorView::release()
{
    const uint32 left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API VST3EditorView::isPlatformTypeSupported(FIDString type)
{
    if (!type)
        return kInvalidArgument;
    if (std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0)
        return kResultOk;
    if (std::strcmp(type, kPlatformTypeNSView) == 0 || std::strcmp(type, kPlatformTypeHIView) == 0)
        return kResultFalse;
    return kNotImplemented;
}

tresult PLUGIN_API VST3EditorView::attached(void* parent, FIDString)
{
    // The host may release the view from inside the run-loop offer below, and terminate the
    // plug-in from inside what the new widgets do: both wait until this call has returned.
    const IPtr<IPlugView> keep(this);
    const QAppServer::HostCall busy;
    if (m_editor)
        return kResultOk;
    if (!m_pSimple || !widgetsAvailable())
        return kResultFalse;
    // A terminated plug-in has no model; a re-initialised one has a new one.
    m_pModel = m_pSimple->model();
    if (!m_pModel)
        return kResultFalse;
    // The plug-in keeps the state of one editor: another view of it that is open keeps its own.
    if (m_pSimple->editor())
        return kResultFalse;
    try {
        const quint64 hostView = quint64(reinterpret_cast<std::uintptr_t>(parent));
        m_editor = editorFactory()(hostView, m_pModel);
        if (!m_editor)
            return kResultFalse;
        if (!m_nativeWidget)
            m_nativeWidget = new QWidget(nullptr);
        m_nativeWidget->setGeometry(0, 0, EditorWindowWidth, EditorWindowHeight);
        m_editor->setParent(m_nativeWidget);
        addSubView(hostView, m_nativeWidget); // false where the platform cannot embed: top-level then
        m_nativeWidget->show();
        // In a host's own application the input filter is for this window alone.
        HostEventFilter::watch(m_nativeWidget);
        QEvent embedding(QEvent::EmbeddingControl);
        QCoreApplication::sendEvent(m_editor, &embedding);
        m_pSimple->setEditor(m_editor);
        QAppServer::offerRunLoop(this, plugFrame);
        return kResultOk;
    } catch (...) {
        try {
            destroyEditor();
        } catch (...) {
        }
        return kResultFalse;
    }
}

tresult PLUGIN_API VST3EditorView::removed()
{
    // attached in reverse: the pump's source first, the holder of the editor last.
    const IPtr<IPlugView> keep(this);
    try {
        QAppServer::withdrawRunLoop(this);
        closeActivePopup(m_nativeWidget);
        destroyEditor();
    } catch (...) {
    }
    return kResultOk;
}

void VST3EditorView::destroyEditor()
{
    if (Editor* editor = m_editor.data()) {
        if (m_pSimple && m_pSimple->editor() == editor)
            m_pSimple->setEditor(nullptr);
        // Hidden before the editor takes its holder out of the host's window, so that the holder
        // never shows as a window of its own on the way out.
        if (m_nativeWidget)
            m_nativeWidget->hide();
        // Asked from inside a call of ours (a key the editor is still handling): deleted once
        // that call has returned.
        if (QAppServer::busy())
            editor->deleteLater();
        else
            delete editor;
        m_editor = nullptr;
    }
    if (QWidget* holder = m_nativeWidget.data()) {
        removeSuperView(holder);
        if (QAppServer::busy())
            holder->deleteLater();
        else
            delete holder;
        m_nativeWidget = nullptr;
    }
}

tresult PLUGIN_API VST3EditorView::onWheel(float)
{
    return kNotImplemented;
}

tresult PLUGIN_API VST3EditorView::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKeyEventToQt(QEvent::KeyPress, key, keyCode, modifiers);
}

tresult PLUGIN_API VST3EditorView::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKeyEventToQt(QEvent::KeyRelease, key, keyCode, modifiers);
}

int VST3EditorView::qtKeyFor(char16 key, int16 keyCode) const
{
    if (keyCode != 0) {
        const auto entry = m_keyMap.constFind(keyCode);
        if (entry != m_keyMap.constEnd())
            return *entry;
    }
    // Qt names a letter key by its upper-case letter (Qt::Key_A is 'A'), whichever case it types;
    // every other character is its own key code.
    const QChar character(key);
    return character.isLetter() ? int(character.toUpper().unicode()) : int(key);
}

tresult VST3EditorView::sendKeyEventToQt(QEvent::Type type, char16 key, int16 keyCode, int16 modifiers)
{
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return kResultFalse;
    if (keyCode == KEY_SPACE)
        return kResultFalse;
    if (!m_editor || !widgetsAvailable())
        return kResultFalse;
    // A widget's reaction may reach the host, which may answer with terminate.
    const IPtr<IPlugView> keep(this);
    const QAppServer::HostCall busy;
    // Only to a widget of this editor: the focus may be a host's widget or another editor's.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !belongsTo(focus, m_nativeWidget))
        return kResultFalse;
    try {
        QKeyEvent event(type, qtKeyFor(key, keyCode), qtModifiers(modifiers), keyText(key, modifiers),
                        false, 1);
        const bool delivered = QCoreApplication::sendEvent(focus, &event);
        return delivered && event.isAccepted() ? kResultOk : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API VST3EditorView::onSize(ViewRect* newSize)
{
    if (!m_editor)
        return EditorView::onSize(newSize);
    if (newSize)
        m_editor->setGeometry(0, 0, newSize->right, newSize->bottom);
    return kResultOk;
}

tresult PLUGIN_API VST3EditorView::onFocus(TBool state)
{
    if (!widgetsAvailable())
        return kResultOk;
    const IPtr<IPlugView> keep(this);
    const QAppServer::HostCall busy;
    if (state) {
        QApplication::setActiveWindow(m_editor ? m_editor.data() : nullptr);
    } else {
        // Only the editor's own window and popups: another window (a host's) stays as it is.
        closeActivePopup(m_nativeWidget);
        if (QWidget* active = QApplication::activeWindow(); active && belongsTo(active, m_nativeWidget))
            QApplication::setActiveWindow(nullptr);
    }
    return kResultOk;
}

tresult PLUGIN_API VST3EditorView::setFrame(IPlugFrame* frame)
{
    const IPtr<IPlugView> keep(this);
    // The new offer replaces the old one, so the old frame's run loop lets go of the pump's
    // handlers before the base may release that frame.
    if (m_editor)
        QAppServer::offerRunLoop(this, frame);
    return EditorView::setFrame(frame);
}

tresult PLUGIN_API VST3EditorView::findParameter(int32 xPos, int32 yPos, Vst::ParamID& resultTag)
{
    if (!m_editor)
        return kResultFalse;
    bool found = false;
    const quint32 id = m_editor->findParameter(xPos, yPos, &found);
    if (!found)
        return kResultFalse;
    resultTag = id;
    return kResultOk;
}

tresult PLUGIN_API VST3EditorView::setContentScaleFactor(ScaleFactor)
{
    return kResultFalse;
}

Editor* VST3EditorView::editor() const
{
    return m_editor.data();
}

QWidget* VST3EditorView::nativeWidget() const
{
    return m_nativeWidget.data();
}
