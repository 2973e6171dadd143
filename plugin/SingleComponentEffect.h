// Component, audio processor and edit controller on one object.
//
// IComponent and IEditController both declare setState/getState with the same signature. The two
// route classes below give each interface's pair an operation of its own:
//   IComponent::setState / getState       -> setProcessorState / getProcessorState
//   IEditController::setState / getState  -> setEditorState / getEditorState
// Subclasses override the routed operations, never setState/getState themselves.
#pragma once

#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace PLOME_M {

// The controller's state pair of the host (IEditController).
class EditorStateRoute : public Steinberg::Vst::EditControllerEx1
{
public:
    // Reached from the host's IEditController::setState and getState through the final overrides
    // below; by default these forward to EditControllerEx1's own pair.
    virtual Steinberg::tresult setEditorState(Steinberg::IBStream* state);
    virtual Steinberg::tresult getEditorState(Steinberg::IBStream* state);

    // Because this override is final, a subclass that declares setState fails to compile, so a
    // subclass can only change behaviour through setEditorState.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final
    {
        return setEditorState(state);
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final
    {
        return getEditorState(state);
    }
};

// The component's state pair of the host (IComponent).
class ProcessorStateRoute : public Steinberg::Vst::IComponent
{
public:
    // The default implementations answer kNotImplemented, so a subclass with processor state must
    // override both.
    virtual Steinberg::tresult setProcessorState(Steinberg::IBStream* state);
    virtual Steinberg::tresult getProcessorState(Steinberg::IBStream* state);

    // This override belongs to IComponent's table. With both routes as bases, each interface's
    // setState call lands in its own routed operation, although the two signatures are identical.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final
    {
        return setProcessorState(state);
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final
    {
        return getProcessorState(state);
    }
};

// Joins the controller (via EditorStateRoute) with the component, processor and
// context-requirements interfaces. The reference count and identity are those of
// EditControllerEx1.
class SingleComponentEffect : public EditorStateRoute,
                              public ProcessorStateRoute,
                              public Steinberg::Vst::IAudioProcessor,
                              public Steinberg::Vst::IProcessContextRequirements
{
public:
    // All four bus lists start empty; buses are added by the subclass.
    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // Buses; the lists own them.
    Steinberg::Vst::AudioBus* addAudioInput(
        const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
        Steinberg::Vst::BusType busType = Steinberg::Vst::kMain,
        Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::AudioBus* addAudioOutput(
        const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
        Steinberg::Vst::BusType busType = Steinberg::Vst::kMain,
        Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    // The returned pointer is owned by the list and stays valid until the buses are removed or
    // terminate runs.
    Steinberg::Vst::EventBus* addEventInput(
        const Steinberg::Vst::TChar* name, Steinberg::int32 channels = 16,
        Steinberg::Vst::BusType busType = Steinberg::Vst::kMain,
        Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::EventBus* addEventOutput(
        const Steinberg::Vst::TChar* name, Steinberg::int32 channels = 16,
        Steinberg::Vst::BusType busType = Steinberg::Vst::kMain,
        Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    // Releases the audio buses in both directions and always returns kResultOk; removeEventBusses
    // does the same for event buses.
    Steinberg::tresult removeAudioBusses();
    Steinberg::tresult removeEventBusses();

    // IPluginBase (both faces)
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Releases the parameters and all buses, then runs the base's terminate.
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    // Accepts no I/O mode and answers kNotImplemented for every one.
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type,
                                            Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type,
                                             Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index,
                                             Steinberg::Vst::BusInfo& info) override;
    // Offers no routing information and answers kNotImplemented.
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type,
                                              Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index,
                                              Steinberg::TBool state) override;
    // Accepts either state, keeps nothing and returns kResultOk.
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir,
                                                    Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    // Only kSample32 is accepted; setupProcessing uses the same test to refuse 64-bit setups.
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    // Returns kNotImplemented unless a subclass overrides it; writeSilence is one way to give the
    // host a valid block.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IProcessContextRequirements
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // FUnknown: one reference count and one identity for every face.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // addRef and release on every face use EditControllerEx1's single count, so releasing through
    // any interface affects the same object.
    REFCOUNT_METHODS(Steinberg::Vst::EditControllerEx1)
    OBJ_METHODS(SingleComponentEffect, Steinberg::Vst::EditControllerEx1)

protected:
    // Returns one of the four lists, or null for any other media type.
    Steinberg::Vst::BusList* getBusList(Steinberg::Vst::MediaType type,
                                        Steinberg::Vst::BusDirection dir);
    void removeAllBusses();

    // Holds the last setup that setupProcessing accepted; it is zero-initialised until then.
    Steinberg::Vst::ProcessSetup processSetup{};
    // Returned as is by getProcessContextRequirements, so zero requests none of the
    // process-context fields until a subclass sets flags.
    Steinberg::uint32 processContextRequirements = 0;
    // Each list holds owning references, so clearing a list or destroying the object frees its
    // buses.
    Steinberg::Vst::BusList audioInputs;
    Steinberg::Vst::BusList audioOutputs;
    Steinberg::Vst::BusList eventInputs;
    Steinberg::Vst::BusList eventOutputs;
};

} // namespace PLOME_M
