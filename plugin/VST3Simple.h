// The plug-in object: VST 3 component, audio processor and edit controller in one, and the
// host interface of the parameter store. It owns the instrument model and its reference on
// the shared Qt application from initialize to terminate.
//
// Both IComponent and IEditController declare setState/getState; SingleComponentEffect routes
// the component pair to setProcessorState/getProcessorState and the controller pair to
// setEditorState/getEditorState, which this class overrides.
#pragma once

#include "paramstore/IMemIF.h"
#include "plugin/QAppServer.h"
#include "plugin/SingleComponentEffect.h"

#include <optional>

class QByteArray;

namespace PLOME_M {
class Editor;
class ModelMemAPI;
} // namespace PLOME_M

// The editor window's size.
extern const Steinberg::int32 EditorWindowWidth;
extern const Steinberg::int32 EditorWindowHeight;

class VST3Simple : public PLOME_M::SingleComponentEffect, public PLOME_M::IMemIF
{
public:
    VST3Simple();
    ~VST3Simple() override;

    VST3Simple(const VST3Simple&) = delete;
    VST3Simple& operator=(const VST3Simple&) = delete;

    // The factory's creation function: a new object as its IAudioProcessor face.
    static Steinberg::FUnknown* createInstance(void* context);

    // IPluginBase. A second initialize answers kResultFalse and changes nothing; a failed one
    // undoes what it made. terminate may be called any number of times.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IEditController
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult setEditorState(Steinberg::IBStream* state) override;
    Steinberg::tresult getEditorState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID tag,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID tag,
                                                        Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;

    // IComponent
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult setProcessorState(Steinberg::IBStream* state) override;
    Steinberg::tresult getProcessorState(Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    // IMemIF
    bool MemIF_addParameter(Steinberg::Vst::Parameter* parameter) override;
    bool MemIF_addUnit(Steinberg::Vst::Unit* unit) override;
    bool MemIF_beginEdit(unsigned int id) override;
    bool MemIF_performEdit(unsigned int id, double normalized) override;
    bool MemIF_endEdit(unsigned int id) override;
    bool MemIF_setParamNormalized(unsigned int id, double normalized) override;
    bool MemIF_setDirty(unsigned char dirty) override;

    // The editor view records the editor it opened (replaying the saved editor state into it)
    // and null before it destroys it (saving the editor's state first).
    void setEditor(PLOME_M::Editor* editor);

    PLOME_M::ModelMemAPI* model() const { return m_pModel; }
    PLOME_M::Editor* editor() const { return m_pEditor; }

private:
    // Deletes what initialize made, in the reverse order.
    void releaseOwned();
    Steinberg::tresult terminateNow();

    // A call into the host: the host may release this object or terminate it meanwhile, and
    // both wait until every frame of ours around the call has returned.
    class HostCallScope
    {
    public:
        explicit HostCallScope(VST3Simple* self) : m_self(self) { m_self->addRef(); }
        ~HostCallScope();
        HostCallScope(const HostCallScope&) = delete;
        HostCallScope& operator=(const HostCallScope&) = delete;

    private:
        VST3Simple* m_self;
        std::optional<PLOME_M::QAppServer::HostCall> m_call{std::in_place};
    };

    // A terminate asked from inside a call of ours, carried out once that call has returned; the
    // context goes at once. An initialize meanwhile keeps the instance, on its new context.
    bool m_terminatePending = false;
    PLOME_M::QAppServer* m_pQAppServer = nullptr;
    PLOME_M::ModelMemAPI* m_pModel = nullptr;
    PLOME_M::Editor* m_pEditor = nullptr;
    QByteArray* m_pEditorState = nullptr;
};
