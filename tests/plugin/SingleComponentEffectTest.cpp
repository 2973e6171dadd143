/*
 * Tests one object that answers as component, audio processor, edit controller and the other
 * plug-in faces at once. State calls made through IComponent must reach the processor-state pair,
 * and those made through IEditController must reach the editor-state pair. All queried faces must
 * share one identity and one reference count. Bus setup and speaker arrangements must follow the
 * host-facing rules. A recording subclass keeps the name of the last state hook it ran and the
 * stream it got.
 */
#include "plugin/SingleComponentEffect.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Records which state operation each face reached.
class Effect : public PLOME_M::SingleComponentEffect
{
public:
    // Each hook returns its own code, 10 to 13, so the call's result shows which override ran and
    // not only that one did.
    tresult setProcessorState(IBStream* s) override { return record("setProcessorState", s, 10); }
    tresult getProcessorState(IBStream* s) override { return record("getProcessorState", s, 11); }
    tresult setEditorState(IBStream* s) override { return record("setEditorState", s, 12); }
    tresult getEditorState(IBStream* s) override { return record("getEditorState", s, 13); }

    std::string last;
    IBStream* lastStream = nullptr;

private:
    // Stores the hook name and the stream pointer as they arrive; nothing reads the stream.
    tresult record(const char* name, IBStream* s, tresult result)
    {
        last = name;
        lastStream = s;
        return result;
    }
};

// queryInterface adds a reference on success, and owned adopts it without adding another, so each
// returned IPtr holds exactly one reference. Any result other than kResultOk gives null.
template <typename I>
IPtr<I> query(FUnknown* object)
{
    I* face = nullptr;
    if (object->queryInterface(I::iid, reinterpret_cast<void**>(&face)) != kResultOk)
        return nullptr;
    return owned(face);
}

} // namespace

TEST(SingleComponentEffect, EachInterfaceReachesItsOwnStatePair)
{
    IPtr<Effect> effect = owned(new Effect);
    // The overrides only store and compare this pointer, so an arbitrary address is enough.
    auto* fakeStream = reinterpret_cast<IBStream*>(0x1234);

    IPtr<IComponent> component = query<IComponent>(effect->unknownCast());
    IPtr<IEditController> controller = query<IEditController>(effect->unknownCast());
    ASSERT_TRUE(component && controller);

    // Each row sets exactly one of the two member pointers; the loop picks the face by whichever
    // is non-null.
    struct Call
    {
        tresult (PLUGIN_API IComponent::*componentOp)(IBStream*);
        tresult (PLUGIN_API IEditController::*controllerOp)(IBStream*);
        const char* expected;
        tresult result;
    };
    const Call calls[] = {
        {&IComponent::setState, nullptr, "setProcessorState", 10},
        {&IComponent::getState, nullptr, "getProcessorState", 11},
        {nullptr, &IEditController::setState, "setEditorState", 12},
        {nullptr, &IEditController::getState, "getEditorState", 13},
    };
    for (const Call& c : calls) {
        // Cleared first, so a call that reaches no hook leaves last empty and fails the name check
        // instead of passing on a stale value.
        effect->last.clear();
        const tresult r = c.componentOp ? (component.get()->*c.componentOp)(fakeStream)
                                        : (controller.get()->*c.controllerOp)(fakeStream);
        EXPECT_EQ(effect->last, c.expected);
        EXPECT_EQ(effect->lastStream, fakeStream);
        EXPECT_EQ(r, c.result);
    }
}

TEST(SingleComponentEffect, OneObjectOneCountForEveryFace)
{
    IPtr<Effect> effect = owned(new Effect);
    FUnknown* unknown = effect->unknownCast();
    IPtr<IComponent> component = query<IComponent>(unknown);
    IPtr<IAudioProcessor> processor = query<IAudioProcessor>(component);
    IPtr<IEditController> controller = query<IEditController>(processor);
    IPtr<IUnitInfo> units = query<IUnitInfo>(controller);
    IPtr<IPluginBase> base = query<IPluginBase>(units);
    IPtr<IProcessContextRequirements> requirements = query<IProcessContextRequirements>(base);
    IPtr<FUnknown> identity = query<FUnknown>(component);
    ASSERT_TRUE(component && processor && controller && units && base && requirements && identity);
    EXPECT_EQ(identity.get(), query<FUnknown>(controller).get());

    // Every face shares one count: 8 references besides the owner's.
    EXPECT_EQ(effect->addRef(), 9u);
    // Undoes the test's own addRef so the IPtr releases balance at the end; 9 is the owner's
    // reference plus the seven queried IPtrs plus this addRef.
    effect->release();
}

TEST(SingleComponentEffect, BusesAndArrangements)
{
    IPtr<Effect> effect = owned(new Effect);
    // Initialised with a null context, which still succeeds; the buses are added afterwards.
    ASSERT_EQ(effect->initialize(nullptr), kResultOk);
    effect->addAudioInput(STR16("Stereo In"), SpeakerArr::kStereo);
    effect->addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo);
    // An event input with one channel; getBusInfo below reports that channel count and the
    // default-active flag.
    effect->addEventInput(STR16("Midi In"), 1);

    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kOutput), 0);
    BusInfo info{};
    ASSERT_EQ(effect->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
    // Only one audio output exists, so index 1 is out of range and gives kInvalidArgument rather
    // than kResultFalse.
    EXPECT_EQ(effect->getBusInfo(kAudio, kOutput, 1, info), kInvalidArgument);

    SpeakerArrangement mono = SpeakerArr::kMono;
    // One mono input and one mono output match the bus counts, so the arrangement is accepted and
    // output 0 then reports mono.
    EXPECT_EQ(effect->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(effect->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kMono);
    // Claiming two inputs when only one audio input exists is refused with kResultFalse.
    EXPECT_EQ(effect->setBusArrangements(&mono, 2, &mono, 1), kResultFalse);

    EXPECT_EQ(effect->terminate(), kResultOk);
    // terminate drops the buses, so the counts fall back to 0.
    EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 0);
}
