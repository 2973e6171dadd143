// The view that the host attaches to its window. It builds the editor window (EditorFactory.h)
// inside a widget of its own, embeds that widget's native window in the host's X11 window, passes
// size, focus and the keys the host forwards to Qt, answers which parameter lies under the mouse,
// and lets the plug frame's run loop drive the Qt pump while it is attached.
//
// Ownership: from attached to removed (or the view's destruction) the view owns the editor window
// and the widget that holds it. VST3Simple::terminate may delete both first; the guarded pointers
// then read empty and the view deletes nothing twice. Every operation runs on the host's main
// thread, the thread of the shared Qt application.
#pragma once

#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstplugview.h"

#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <atomic>

class VST3Simple;

namespace PLOME_M {
class Editor;
class ModelMemAPI;
} // namespace PLOME_M

class VST3EditorView : public Steinberg::Vst::EditorView,
                       public Steinberg::Vst::IParameterFinder,
                       public Steinberg::IPlugViewContentScaleSupport
{
public:
    // size is the view's initial size, which getSize keeps answering.
    VST3EditorView(VST3Simple* simple, PLOME_M::ModelMemAPI* model, Steinberg::ViewRect* size);

    VST3EditorView(const VST3EditorView&) = delete;
    VST3EditorView& operator=(const VST3EditorView&) = delete;

    // FUnknown: the view's own count, 1 at construction.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    ~VST3EditorView() override;

    // IPlugView. Only "X11EmbedWindowID" is taken; "NSView" and "HIView" are refused
    // (kResultFalse), anything else is kNotImplemented.
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    // parent is the host's X11 window; where the platform cannot embed (offscreen) the editor
    // stays a top-level window.
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    // The frame's run loop follows a frame that changes while attached.
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;

    // IParameterFinder
    Steinberg::tresult PLUGIN_API findParameter(Steinberg::int32 xPos, Steinberg::int32 yPos,
                                                Steinberg::Vst::ParamID& resultTag) override;

    // IPlugViewContentScaleSupport: scaling is not supported.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // A host key as a Qt key event for the focus widget; kResultOk only when the widget took it.
    // The space key always stays with the host. Keys arrive as Qt's own would: a letter as its
    // Qt::Key_A to Qt::Key_Z with the typed character (either case) as text, other characters as
    // their own code, table keys as the table says; no text with Ctrl or Meta held, nor for a
    // key whose character is 0.
    virtual Steinberg::tresult sendKeyEventToQt(QEvent::Type type, Steinberg::char16 key,
                                                Steinberg::int16 keyCode, Steinberg::int16 modifiers);

    bool changeScreenDpi(float) { return true; }

    // The editor window and the widget holding it while attached, else null.
    PLOME_M::Editor* editor() const;
    QWidget* nativeWidget() const;

private:
    // The Qt key for the host's character and key code.
    int qtKeyFor(Steinberg::char16 key, Steinberg::int16 keyCode) const;
    // Deletes the editor (saving its state into the plug-in first) and then its holder.
    void destroyEditor();

    std::atomic<Steinberg::uint32> m_refCount{1};
    VST3Simple* m_pSimple;
    PLOME_M::ModelMemAPI* m_pModel;
    QPointer<PLOME_M::Editor> m_editor;
    QPointer<QWidget> m_nativeWidget;
    QHash<int, Qt::Key> m_keyMap;
};
