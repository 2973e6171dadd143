// The bundle as a host sees it: factory, instances, initialisation, buses, processing.
#include "tests/host/BundleHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedLocale.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace hosttest;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Each UTF-16 unit is narrowed to a char by truncation, so only ASCII names come out as written; s
// must be zero-terminated, since the loop stops only at the first zero unit.
std::string text16(const char16* s)
{
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// Bus names are compared as narrow strings; BusInfo::name is a zero-terminated String128, which
// text16 requires.
std::string busName(const BusInfo& info)
{
    return text16(info.name);
}

// Everything that only an initialised plug-in answers.
void expectUninitialisedAnswers(const Instance& p)
{
    // getState must refuse before initialize and also write nothing; the empty stream shows that
    // no partial state reached the host.
    MemoryStream out;
    EXPECT_EQ(p.component->getState(&out), kResultFalse);
    EXPECT_TRUE(out.data.empty());
    MemoryStream in(stateBlob(4, {1, 2, 3, 4}));
    // Both setState calls are given real bytes, so their refusal comes from the instance being
    // uninitialised, not from an empty stream.
    EXPECT_EQ(p.component->setState(&in), kResultFalse);
    MemoryStream editorOut;
    EXPECT_EQ(p.controller->getState(&editorOut), kResultFalse);
    MemoryStream editorIn(stateBlob(2, {9, 9}));
    EXPECT_EQ(p.controller->setState(&editorIn), kResultFalse);
    String128 text;
    // 'x' is a sentinel: after the refused call it must still be there, proving the plug-in did
    // not write into the host's buffer.
    text[0] = 'x';
    EXPECT_EQ(p.controller->getParamStringByValue(6, 0.5, text), kResultFalse);
    EXPECT_EQ(text[0], 'x');
    ParamValue value = 0;
    // A zero-terminated "1", the shortest string a host could ask to convert.
    TChar one[] = {'1', 0};
    EXPECT_EQ(p.controller->getParamValueByString(6, one, value), kResultFalse);
    // Before initialize there is no editor view and no parameter list; createView must answer null
    // rather than an unusable view.
    EXPECT_EQ(p.controller->createView(ViewType::kEditor), nullptr);
    EXPECT_EQ(p.controller->getParameterCount(), 0);
}

// Holds the sample storage and the per-channel pointer arrays that bus points into. A copy would
// keep bus aimed at the source's arrays, so each Buffers is used only where it is built.
struct Buffers
{
    Buffers(int32 channels, int32 samples, bool doubles)
    {
        for (int32 c = 0; c < channels; ++c) {
            // Eight samples past the block, filled with a marker (0.5f or 0.25), let a test see
            // both what was written and whether anything beyond numSamples was touched. Both
            // widths are filled whatever doubles says.
            f32.emplace_back(size_t(samples) + 8, 0.5f);
            f64.emplace_back(size_t(samples) + 8, 0.25);
        }
        for (auto& v : f32)
            p32.push_back(v.data());
        for (auto& v : f64)
            p64.push_back(v.data());
        bus.numChannels = channels;
        bus.silenceFlags = 0;
        // channelBuffers32 and channelBuffers64 share storage in the SDK's union, so only the
        // width under test is set.
        if (doubles)
            bus.channelBuffers64 = p64.data();
        else
            bus.channelBuffers32 = p32.data();
    }
    std::vector<std::vector<float>> f32;
    std::vector<std::vector<double>> f64;
    std::vector<float*> p32;
    std::vector<double*> p64;
    // Value-initialised, so every field not set in the constructor starts at zero.
    AudioBusBuffers bus{};
};

} // namespace

TEST(HostBundle, FactoryAndClassInformation)
{
    Bundle bundle;
    // On a load failure the message carries the dlopen error or the failing entry-point step from
    // Bundle.
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    EXPECT_EQ(bundle.factory()->countClasses(), 1);

    PFactoryInfo info;
    ASSERT_EQ(bundle.factory()->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Halvex Corporation");
    // The factory reports a single space, not an empty string, for both url and email.
    EXPECT_STREQ(info.url, " ");
    EXPECT_STREQ(info.email, " ");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

    // The newer factory faces must be reachable through queryInterface from the same factory and
    // describe class 0 consistently with the Unicode variant below.
    IPtr<IPluginFactory2> factory2 = queryFace<IPluginFactory2>(bundle.factory());
    ASSERT_TRUE(factory2);
    PClassInfo2 c;
    ASSERT_EQ(factory2->getClassInfo2(0, &c), kResultOk);
    EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "ZELK Rudidod");
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_STREQ(c.subCategories, "Instrument");
    EXPECT_STREQ(c.vendor, "");
    EXPECT_STREQ(c.version, "1.2.0");
    EXPECT_STREQ(c.sdkVersion, "VST 3.7.1");
    IPtr<IPluginFactory3> factory3 = queryFace<IPluginFactory3>(bundle.factory());
    ASSERT_TRUE(factory3);
    PClassInfoW w;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &w), kResultOk);
    EXPECT_EQ(text16(w.name), "ZELK Rudidod");
    EXPECT_EQ(text16(w.version), "1.2.0");

    // Nothing else is reachable by name.
    for (const char* name : {"EditorWindowWidth", "EditorWindowHeight", "InitModule", "DeinitModule",
                             "_ZN10VST3Simple14createInstanceEPv"})
        EXPECT_EQ(dlsym(bundle.handle(), name), nullptr) << name;

    // The driver component is in the bundle, but not beside the module.
    EXPECT_EQ(readFile(bundleDriverPath()).empty(), false);
    // The module's own folder must not hold the driver's shared object, since hosts would take it
    // for a plug-in.
    EXPECT_EQ(readFile(bundleBinaryFolder() + "/HalvexUSBBulk.so").empty(), true);
}

namespace {

// Every file of the folder's tree whose name ends in ".so", relative to the folder.
std::vector<std::string> sharedObjectNames(const std::string& folder)
{
    // recursive_directory_iterator throws if folder does not exist, which fails the test instead
    // of returning an empty list.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".so")
            names.push_back(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

} // namespace

TEST(HostBundle, InstalledBundleHoldsOnlyItsModuleWhereHostsLookAndFindsItsInstrument)
{
    // The install goes to a vst3 folder under TMPDIR, so the test never writes to the user's real
    // plug-in folders.
    const std::string dest = std::string(std::getenv("TMPDIR")) + "/vst3";
    // ZELK_INSTALL_SCRIPT and ZELK_BUILD_DIR are string literals joined at compile time; the
    // destination comes in through VST3_INSTALL_DIR and the script's output is discarded.
    const std::string command = "VST3_INSTALL_DIR='" + dest + "' '" ZELK_INSTALL_SCRIPT "' '" ZELK_BUILD_DIR "' >/dev/null";
    // A zero status from std::system means the shell ran the script and it exited with 0; on
    // failure the command is printed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string contents = dest + "/ZELK Rudidod.vst3/Contents";

    // Hosts take every shared object in the module's folder for a plug-in, and some scan the
    // whole bundle: ours is the only file anywhere in it named as one.
    EXPECT_EQ(sharedObjectNames(contents), std::vector<std::string>{"x86_64-linux/ZELK Rudidod.so"});
    // The driver lives under Resources/Driver, outside the architecture folder that hosts scan.
    EXPECT_TRUE(std::filesystem::is_regular_file(contents + "/Resources/Driver/HalvexUSBBulk.driver"));

    // Loaded from there, it finds the bundle's emulated instrument: with Auto Sync on and the
    // instrument ready, the model blinks its edit flag through the host's run loop.
    ASSERT_EQ(std::getenv("ZELK_USBBULK_DRIVER"), nullptr);
    // Loaded from the installed copy, not the build module, so the driver must be found relative
    // to the installed bundle.
    Bundle bundle(contents + "/x86_64-linux/ZELK Rudidod.so");
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    Instance plugin = createInstance(bundle);
    ASSERT_TRUE(plugin);
    // The context is declared after the instance, so it is destroyed first; terminate below
    // releases the plug-in's hold on it before that.
    HostContext host;
    ComponentHandler handler;
    ASSERT_EQ(plugin.component->initialize(&host), kResultOk);
    ASSERT_EQ(plugin.controller->setComponentHandler(&handler), kResultOk);
    // Pumps the host's run loop, with 15000 as the limit, until the handler has recorded a perform
    // edit on parameter 6.
    EXPECT_TRUE(host.runLoop.run(15000, [&] { return handler.count(Edit::Perform, 6) > 0; }))
        << "no instrument found from the installed bundle";
    // The handler is detached before terminate so the plug-in keeps no pointer to this stack
    // object.
    plugin.controller->setComponentHandler(nullptr);
    EXPECT_EQ(plugin.component->terminate(), kResultOk);
}

TEST(HostBundle, TwoInstancesWithRepeatedInitializeAndTerminate)
{
    Bundle bundle;
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    Instance a = createInstance(bundle);
    Instance b = createInstance(bundle);
    ASSERT_TRUE(a && b);
    // Each createInstance call must yield a separate object; only the component and controller
    // faces of one instance coincide.
    EXPECT_NE(a.component.get(), b.component.get());
    // Component and controller are one object.
    EXPECT_EQ(queryFace<FUnknown>(a.component).get(), queryFace<FUnknown>(a.controller).get());

    // Not initialised yet: nothing to answer.
    expectUninitialisedAnswers(a);

    // One context serves both instances, so its reference count below covers every hold either
    // instance took on it.
    HostContext host;
    ASSERT_EQ(a.component->initialize(&host), kResultOk);
    ASSERT_EQ(b.component->initialize(&host), kResultOk);
    // Recorded so a later initialize can be checked to rebuild the same parameter list.
    const int32 parameters = a.controller->getParameterCount();
    EXPECT_GE(parameters, 1);
    // The host initialises the controller face too; that call fails and undoes nothing.
    EXPECT_EQ(a.controller->initialize(&host), kResultFalse);
    // A second initialize on an already initialised component is refused as well.
    EXPECT_EQ(a.component->initialize(&host), kResultFalse);
    EXPECT_EQ(a.component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(a.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(a.component->getBusCount(kEvent, kInput), 1);
    // Audio in, audio out and one event input; the instrument has no event output.
    EXPECT_EQ(a.component->getBusCount(kEvent, kOutput), 0);
    EXPECT_EQ(a.controller->getParameterCount(), parameters);
    tresult stateResult = kResultFalse;
    const std::vector<unsigned char> state = componentState(a.component, &stateResult);
    EXPECT_EQ(stateResult, kResultOk);
    // The blob's leading length word covers exactly the bytes after it, the layout stateRecords
    // parses.
    EXPECT_EQ(state.size(), 4 + lengthWord(state));

    // The editor view, with the size of the editor window; no view of any other name.
    IPlugView* view = a.controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ViewRect size;
    EXPECT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 640);
    EXPECT_EQ(size.getHeight(), 480);
    // A release result of 0 shows the host held the view's only reference, so the view is
    // destroyed here.
    EXPECT_EQ(view->release(), 0u);
    EXPECT_EQ(a.controller->createView("other"), nullptr);
    // A null view type is refused like an unknown name.
    EXPECT_EQ(a.controller->createView(nullptr), nullptr);

    // The controller face's terminate succeeds and the component's terminate after it succeeds
    // too.
    EXPECT_EQ(a.controller->terminate(), kResultOk);
    EXPECT_EQ(a.component->terminate(), kResultOk);
    expectUninitialisedAnswers(a);
    // After terminate the buses are gone too: zero audio outputs.
    EXPECT_EQ(a.component->getBusCount(kAudio, kOutput), 0);

    // b keeps working while a is down, and a comes back after a new initialize.
    EXPECT_EQ(componentState(b.component, &stateResult).size(), state.size());
    EXPECT_EQ(stateResult, kResultOk);
    ASSERT_EQ(a.component->initialize(&host), kResultOk);
    EXPECT_EQ(a.component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(a.controller->getParameterCount(), parameters);
    EXPECT_EQ(a.component->terminate(), kResultOk);
    EXPECT_EQ(b.component->terminate(), kResultOk);
    // terminate on an instance that is already down still answers kResultOk.
    EXPECT_EQ(b.component->terminate(), kResultOk);

    a = Instance();
    b = Instance();
    // Once both instances are dropped, every reference the plug-in took on the context must have
    // been released.
    EXPECT_EQ(host.refs.load(), 0);
}

TEST(HostBundle, NullContextIsRefused)
{
    Bundle bundle;
    Instance p = createInstance(bundle);
    ASSERT_TRUE(p);
    // A null context is rejected and leaves the instance uninitialised, which the answers below
    // confirm; terminate still succeeds.
    EXPECT_EQ(p.component->initialize(nullptr), kInvalidArgument);
    expectUninitialisedAnswers(p);
    EXPECT_EQ(p.component->terminate(), kResultOk);

    HostContext host;
    ASSERT_EQ(p.component->initialize(&host), kResultOk);
    // Once initialised, each null stream or buffer argument is rejected with kInvalidArgument
    // instead of being dereferenced.
    EXPECT_EQ(p.component->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(p.component->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(p.controller->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(p.controller->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(p.controller->setComponentState(nullptr), kInvalidArgument);
    EXPECT_EQ(p.controller->getParamStringByValue(6, 0.0, nullptr), kInvalidArgument);
    ParamValue value = 0;
    EXPECT_EQ(p.controller->getParamValueByString(6, nullptr, value), kInvalidArgument);
    EXPECT_EQ(p.component->terminate(), kResultOk);
}

TEST(HostBundle, StereoBusesThatStayStereo)
{
    Bundle bundle;
    Instance p = createInstance(bundle);
    ASSERT_TRUE(p);
    HostContext host;
    ASSERT_EQ(p.component->initialize(&host), kResultOk);

    struct Expected
    {
        MediaType type;
        BusDirection dir;
        const char* name;
        int32 channels;
    };
    // One main bus per kind, all active by default, with these names and channel counts.
    for (const Expected& e : {Expected{kAudio, kInput, "Stereo In", 2}, Expected{kAudio, kOutput, "Stereo Out", 2},
                              Expected{kEvent, kInput, "Midi In", 1}}) {
        BusInfo info{};
        ASSERT_EQ(p.component->getBusInfo(e.type, e.dir, 0, info), kResultOk) << e.name;
        EXPECT_EQ(busName(info), e.name);
        EXPECT_EQ(info.channelCount, e.channels);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, uint32(BusInfo::kDefaultActive));
    }
    BusInfo none{};
    // Only index 0 exists on the audio output side; index 1 must fail.
    EXPECT_NE(p.component->getBusInfo(kAudio, kOutput, 1, none), kResultOk);

    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement surround = SpeakerArr::k51;
    // Mono and 5.1 requests are both answered kResultOk, yet the arrangement read back stays
    // stereo on both sides.
    EXPECT_EQ(p.processor->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
    EXPECT_EQ(p.processor->setBusArrangements(&surround, 1, &surround, 1), kResultOk);
    for (BusDirection dir : {kInput, kOutput}) {
        SpeakerArrangement arr = 0;
        ASSERT_EQ(p.processor->getBusArrangement(dir, 0, arr), kResultOk);
        EXPECT_EQ(arr, SpeakerArr::kStereo);
    }
    EXPECT_EQ(p.component->terminate(), kResultOk);
}

TEST(HostBundle, ProcessWritesSilenceOnlyWhereItMay)
{
    Bundle bundle;
    Instance p = createInstance(bundle);
    ASSERT_TRUE(p);
    HostContext host;
    ASSERT_EQ(p.component->initialize(&host), kResultOk);
    // 32-bit realtime processing, at most 256 samples per block, at 48000 Hz.
    ProcessSetup setup{kRealtime, kSample32, 256, 48000.0};
    ASSERT_EQ(p.processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    p.processor->setProcessing(true);

    // The same block is run once with 32-bit and once with 64-bit buffers.
    for (bool doubles : {false, true}) {
        Buffers out(2, 256, doubles);
        Buffers in(2, 256, doubles);
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = doubles ? kSample64 : kSample32;
        data.numSamples = 256;
        data.numInputs = 1;
        data.inputs = &in.bus;
        data.numOutputs = 1;
        data.outputs = &out.bus;
        ASSERT_EQ(p.processor->process(data), kResultOk);
        for (int c = 0; c < 2; ++c) {
            // Every sample inside the block must become exactly zero.
            for (int i = 0; i < 256; ++i) {
                if (doubles)
                    ASSERT_EQ(out.f64[c][i], 0.0) << c << ":" << i;
                else
                    ASSERT_EQ(out.f32[c][i], 0.0f) << c << ":" << i;
            }
            // Past the sample count nothing is touched.
            if (doubles)
                EXPECT_EQ(out.f64[c][256], 0.25);
            else
                EXPECT_EQ(out.f32[c][256], 0.5f);
        }
        // Bits 0 and 1 set: both output channels are flagged silent.
        EXPECT_EQ(out.bus.silenceFlags, 3u);
        // The input marker survives, so the input buffers were only read.
        EXPECT_EQ(in.f32[0][0], 0.5f); // inputs are not written
    }

    // The flush call without samples, calls without buffers or outputs: nothing written, OK.
    {
        Buffers out(2, 16, false);
        ProcessData flush;
        flush.symbolicSampleSize = kSample32;
        // numSamples 0 is a flush call: the output marker and silence flags must stay as they
        // were.
        flush.numSamples = 0;
        flush.numOutputs = 1;
        flush.outputs = &out.bus;
        EXPECT_EQ(p.processor->process(flush), kResultOk);
        EXPECT_EQ(out.f32[0][0], 0.5f);
        EXPECT_EQ(out.bus.silenceFlags, 0u);

        ProcessData noOutputs;
        noOutputs.numSamples = 64;
        noOutputs.numOutputs = 0;
        noOutputs.outputs = nullptr;
        EXPECT_EQ(p.processor->process(noOutputs), kResultOk);

        // Two channels announced but null channel pointers: process must not write through them,
        // for either sample size.
        AudioBusBuffers nullBuffers{};
        nullBuffers.numChannels = 2;
        ProcessData nulls;
        nulls.symbolicSampleSize = kSample32;
        nulls.numSamples = 64;
        nulls.numOutputs = 1;
        nulls.outputs = &nullBuffers;
        EXPECT_EQ(p.processor->process(nulls), kResultOk);
        nulls.symbolicSampleSize = kSample64;
        EXPECT_EQ(p.processor->process(nulls), kResultOk);

        // One output bus announced with a null outputs array.
        ProcessData nullOutputs;
        nullOutputs.numSamples = 64;
        nullOutputs.numOutputs = 1;
        nullOutputs.outputs = nullptr;
        EXPECT_EQ(p.processor->process(nullOutputs), kResultOk);
    }
    // Processing stops and the component is deactivated in the reverse order of setup.
    p.processor->setProcessing(false);
    p.component->setActive(false);
    EXPECT_EQ(p.component->terminate(), kResultOk);
}

TEST(HostBundle, ParameterValuesFromTheHostAreClamped)
{
    Bundle bundle;
    Instance p = createInstance(bundle);
    ASSERT_TRUE(p);
    HostContext host;
    ComponentHandler handler;
    ASSERT_EQ(p.component->initialize(&host), kResultOk);
    ASSERT_EQ(p.controller->setComponentHandler(&handler), kResultOk);
    ASSERT_GE(p.controller->getParameterCount(), 1);
    ParameterInfo info{};
    ASSERT_EQ(p.controller->getParameterInfo(0, info), kResultOk);
    // The id of the first parameter; the edit flag, as its title shows.
    const ParamID id = info.id;
    // A host's parameter scan sees a title: the edit flag's declared name, its path gives none.
    EXPECT_EQ(text16(info.title), "kGeneralEditFlag");
    EXPECT_EQ(text16(info.shortTitle), "");
    // The host must neither show this parameter nor write it.
    EXPECT_EQ(info.flags, ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden);

    // NaN is rejected and leaves the stored value a number.
    EXPECT_EQ(p.controller->setParamNormalized(id, std::nan("")), kInvalidArgument);
    EXPECT_FALSE(std::isnan(p.controller->getParamNormalized(id)));
    // Out-of-range values are clamped to [0, 1]: 7.5 gives 1.0, -3.0 gives 0.0, infinity gives
    // 1.0.
    p.controller->setParamNormalized(id, 7.5);
    EXPECT_EQ(p.controller->getParamNormalized(id), 1.0);
    p.controller->setParamNormalized(id, -3.0);
    EXPECT_EQ(p.controller->getParamNormalized(id), 0.0);
    p.controller->setParamNormalized(id, INFINITY);
    EXPECT_EQ(p.controller->getParamNormalized(id), 1.0);
    // An id no parameter has is refused rather than clamped.
    EXPECT_EQ(p.controller->setParamNormalized(0xFFFF0000u, 0.5), kResultFalse);

    String128 text{};
    text[0] = 'x';
    // NaN cannot be converted to text; the sentinel shows the buffer was left alone.
    EXPECT_EQ(p.controller->getParamStringByValue(id, std::nan(""), text), kResultFalse);
    EXPECT_EQ(text[0], 'x');
    for (double v : {-1e300, 0.0, 0.5, 1.0, 1e300}) {
        ASSERT_EQ(p.controller->getParamStringByValue(id, v, text), kResultOk) << v;
        // Even extreme values yield a string whose terminator falls inside the 128-unit buffer.
        EXPECT_LT(std::char_traits<char16>::length(text), 128u);
    }
    EXPECT_EQ(p.controller->getParamStringByValue(0xFFFF0000u, 0.5, text), kResultFalse);
    // Detached before terminate, as in the installed-bundle test.
    EXPECT_EQ(p.controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(p.component->terminate(), kResultOk);
}

TEST(HostBundle, InitializeKeepsTheHostLocale)
{
    // Qt would take the locale from the environment; the host chose another for numbers.
    const zelktest::ScopedEnv environment("LC_ALL", "C.UTF-8");
    const zelktest::ScopedLocale locale;
    // LC_ALL set to C.UTF-8 and then LC_NUMERIC to C makes the query report a mixed locale, which
    // the assertion below proves differs from the environment's.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(before, "C.UTF-8");

    Bundle bundle;
    Instance p = createInstance(bundle);
    ASSERT_TRUE(p);
    HostContext host;
    ASSERT_EQ(p.component->initialize(&host), kResultOk);
    // Neither initialize nor terminate may switch the process locale back to the environment's.
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    EXPECT_EQ(p.component->terminate(), kResultOk);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}
