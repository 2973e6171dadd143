/*
 * Implements one object that is the component, the audio processor and the edit controller at
 * once. Buses live in four lists, tagged by media type and direction, that getBusList picks; every
 * bus query and edit then bounds-checks the index against that list. Lifecycle, parameters and the
 * reference count come from EditControllerEx1. Processing accepts only 32-bit samples, and process
 * and setProcessing answer kNotImplemented here.
 */
#include "plugin/SingleComponentEffect.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace PLOME_M {

tresult EditorStateRoute::setEditorState(IBStream* state)
{
    // The base is named explicitly: an unqualified setState would reach the final route override,
    // which calls setEditorState again and recurses without end.
    return EditControllerEx1::setState(state);
}

tresult EditorStateRoute::getEditorState(IBStream* state)
{
    return EditControllerEx1::getState(state);
}

// Without an override, the host's IComponent::setState and getState both get kNotImplemented.
tresult ProcessorStateRoute::setProcessorState(IBStream*)
{
    return kNotImplemented;
}

tresult ProcessorStateRoute::getProcessorState(IBStream*)
{
    return kNotImplemented;
}

// Each list is created empty and carries its media type and direction.
SingleComponentEffect::SingleComponentEffect()
    : audioInputs(kAudio, kInput)
    , audioOutputs(kAudio, kOutput)
    , eventInputs(kEvent, kInput)
    , eventOutputs(kEvent, kOutput)
{
}

SingleComponentEffect::~SingleComponentEffect() = default;

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr,
                                               BusType busType, int32 flags)
{
    // owned() adopts the new bus's single reference, so the list is its only owner and the
    // returned pointer stays valid only while the bus stays in the list.
    auto* bus = new AudioBus(name, busType, flags, arr);
    audioInputs.emplace_back(owned(bus));
    return bus;
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr,
                                                BusType busType, int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    audioOutputs.emplace_back(owned(bus));
    return bus;
}

EventBus* SingleComponentEffect::addEventInput(const TChar* name, int32 channels,
                                               BusType busType, int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    eventInputs.emplace_back(owned(bus));
    return bus;
}

EventBus* SingleComponentEffect::addEventOutput(const TChar* name, int32 channels,
                                                BusType busType, int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    eventOutputs.emplace_back(owned(bus));
    return bus;
}

tresult SingleComponentEffect::removeAudioBusses()
{
    // Clearing a list releases its buses; pointers returned by the add methods dangle afterwards.
    audioInputs.clear();
    audioOutputs.clear();
    return kResultOk;
}

tresult SingleComponentEffect::removeEventBusses()
{
    eventInputs.clear();
    eventOutputs.clear();
    return kResultOk;
}

void SingleComponentEffect::removeAllBusses()
{
    removeAudioBusses();
    removeEventBusses();
}

// Any media type other than audio or event gives null, which callers turn into a zero count or
// kInvalidArgument.
BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir)
{
    if (type == kAudio)
        return dir == kInput ? &audioInputs : &audioOutputs;
    if (type == kEvent)
        return dir == kInput ? &eventInputs : &eventOutputs;
    return nullptr;
}

tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context)
{
    return EditControllerEx1::initialize(context);
}

tresult PLUGIN_API SingleComponentEffect::terminate()
{
    // Parameters and buses are released before the base's terminate, so a later query reports no
    // buses.
    parameters.removeAll();
    removeAllBusses();
    return EditControllerEx1::terminate();
}

tresult PLUGIN_API SingleComponentEffect::getControllerClassId(TUID)
{
    // No separate controller: the host finds IEditController on this object.
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::setIoMode(IoMode)
{
    return kNotImplemented;
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    BusList* list = getBusList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir,
                                                     int32 index, BusInfo& info)
{
    BusList* list = getBusList(type, dir);
    // The same bounds check guards every indexed access; index 0 on an empty list is
    // kInvalidArgument.
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    // The query supplies mediaType and direction; the bus fills in the rest.
    info.mediaType = type;
    info.direction = dir;
    return list->at(index)->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir,
                                                      int32 index, TBool state)
{
    BusList* list = getBusList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    // Any index in range is accepted and the state is stored on the bus as given.
    list->at(index)->setActive(state);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::setActive(TBool)
{
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs,
                                                             int32 numIns,
                                                             SpeakerArrangement* outputs,
                                                             int32 numOuts)
{
    // Counts and arrays are checked before anything changes. More arrangements than buses gives
    // kResultFalse with nothing applied; fewer apply to the first buses and leave the rest as they
    // were. For example, 2 inputs against 1 input bus changes nothing.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    if (numIns > static_cast<int32>(audioInputs.size())
        || numOuts > static_cast<int32>(audioOutputs.size()))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i) {
        // An entry that is not an AudioBus is skipped silently, and the call still returns
        // kResultTrue.
        if (auto* bus = FCast<AudioBus>(audioInputs[i].get()))
            bus->setArrangement(inputs[i]);
    }
    for (int32 i = 0; i < numOuts; ++i) {
        if (auto* bus = FCast<AudioBus>(audioOutputs[i].get()))
            bus->setArrangement(outputs[i]);
    }
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index,
                                                            SpeakerArrangement& arr)
{
    // Only audio lists are consulted, because event buses have no speaker arrangement.
    BusList* list = getBusList(kAudio, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    // If the entry is not an AudioBus, the result is kResultFalse and arr is left untouched.
    if (auto* bus = FCast<AudioBus>(list->at(index).get())) {
        arr = bus->getArrangement();
        return kResultTrue;
    }
    return kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API SingleComponentEffect::getLatencySamples()
{
    return 0;
}

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // A 64-bit setup is refused and the previously accepted processSetup is kept.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setProcessing(TBool)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::process(ProcessData&)
{
    return kNotImplemented;
}

uint32 PLUGIN_API SingleComponentEffect::getTailSamples()
{
    return kNoTail;
}

uint32 PLUGIN_API SingleComponentEffect::getProcessContextRequirements()
{
    return processContextRequirements;
}

tresult PLUGIN_API SingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    // Only these three faces are answered here. Every other iid, IEditController included, goes to
    // EditControllerEx1, so all faces return one identity.
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE(iid, obj, IProcessContextRequirements::iid, IProcessContextRequirements)
    return EditControllerEx1::queryInterface(iid, obj);
}

} // namespace PLOME_M
