// The host's two state channels through the loaded bundle, with the emulated instrument that
// the bundle's own driver component provides.
#include "tests/host/BundleHost.h"

#include "driver/DriverControl.h"
#include "instrument/ModelParameterIds.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace hosttest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using PLOME_M::driver::DriverControl;
using PLOME_M::kDeviceName;
using PLOME_M::kFileFormatVersion;
using PLOME_M::kGeneralEditFlag;
using PLOME_M::kPerformanceDataAcquisitionDate;
using PLOME_M::kPerformanceName;
using PLOME_M::kProtocolVersion;

namespace {

// The emulating driver inside the bundle; the plug-in loads the same copy.
DriverControl* driverControl()
{
    // The function-local static opens the bundle's driver once, on the first call. Every later
    // test gets the same handle, a null one included, so each test asserts it before use.
    static DriverControl* control =
        PLOME_M::driver::OpenDriverControl(bundleDriverPath().c_str());
    return control;
}

// One plug-in instance with a host context and a component handler of its own. The members are
// built in declaration order, host and handler before p. They are destroyed in reverse, so the
// instance is released while both are still alive.
struct Running
{
    // createInstance may fail; p then tests false, and both start() and the destructor check it
    // before touching the interfaces.
    explicit Running(const Bundle& bundle) : p(createInstance(bundle)) {}
    // Order matters: the component is initialised with the host context first, and only then does
    // the controller get the handler that records edits. False on a missing instance or on either
    // call failing.
    bool start()
    {
        if (!p || p.component->initialize(&host) != kResultOk)
            return false;
        return p.controller->setComponentHandler(&handler) == kResultOk;
    }
    ~Running()
    {
        // The teardown undoes start() in reverse. The handler is detached first, so nothing
        // reports to it while the controller and then the component terminate.
        if (p) {
            p.controller->setComponentHandler(nullptr);
            p.controller->terminate();
            p.component->terminate();
        }
    }
    // The model blinks its host-visible flag while Auto Sync is on and the instrument ready.
    bool waitOnline(int ms)
    {
        // Runs the host's run loop for at most ms. It ends as soon as the handler has recorded one
        // performEdit of the edit flag, which is how the instance shows the instrument is online.
        return host.runLoop.run(ms, [this] { return handler.count(Edit::Perform, kGeneralEditFlag) > 0; });
    }

    // Kept in the fixture so that the context and the handler outlive every call into the
    // instance.
    HostContext host;
    ComponentHandler handler;
    Instance p;
};

} // namespace

TEST(HostState, RoundTripWithTheEmulatedInstrument)
{
    DriverControl* control = driverControl();
    ASSERT_NE(control, nullptr);
    // reset(true) brings up an emulated instrument; the other tests call reset(false) to run
    // without one.
    control->reset(true);
    // The emulation's first device; at(0) throws if it lists none.
    const int device = control->devices().at(0).id;
    std::vector<std::vector<uint8_t>> original;
    ASSERT_TRUE(control->instrumentPerformance(device, original));
    // At least two entries are needed: front and back together later make an edit buffer that
    // differs from the original.
    ASSERT_GE(original.size(), 2u);

    Bundle bundle;
    std::vector<unsigned char> saved;
    {
        Running first(bundle);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitOnline(5000)) << "the instrument never came online";

        // Saving: Auto Sync fetches the performance first; hosts ask twice.
        tresult result = kResultFalse;
        saved = componentState(first.p.component, &result);
        ASSERT_EQ(result, kResultOk);
        // A state blob is a 4-byte length word followed by exactly that many payload bytes. A
        // length word of 200, for example, means 204 bytes in all.
        ASSERT_EQ(saved.size(), 4 + size_t(lengthWord(saved)));
        EXPECT_TRUE(contains(saved, "Emulated Performance"));
        EXPECT_TRUE(contains(saved, "ZELK"));
        const std::vector<unsigned char> again = componentState(first.p.component, &result);
        EXPECT_EQ(result, kResultOk);
        EXPECT_EQ(again.size(), 4 + size_t(lengthWord(again)));
        EXPECT_TRUE(contains(again, "Emulated Performance"));

        PLOME_M::driver::InstrumentActivity activity;
        ASSERT_TRUE(control->instrumentActivity(device, activity));
        // Each of the two saves fetched the performance from the instrument, so the driver counts
        // two requests.
        EXPECT_EQ(activity.requests[int(PLOME_M::driver::InstrumentRequest::Performance)], 2);
    }

    // The instrument's edit buffer changes meanwhile; opening the project sends the stored one.
    ASSERT_TRUE(control->setInstrumentPerformance(device, {original.front(), original.back()}));
    {
        Running second(bundle);
        ASSERT_TRUE(second.start());
        // As a host opening a project after start-up: the instrument is up by then.
        ASSERT_TRUE(second.waitOnline(5000)) << "the instrument never came online";
        // The restore arrives after the instrument is online, so the stored performance is sent to
        // it.
        ASSERT_EQ(setComponentState(second.p.component, saved), kResultOk);
        PLOME_M::driver::InstrumentActivity activity;
        // Polls the driver's activity on every turn of the loop, for up to 3 s, until it reports a
        // stored send.
        second.host.runLoop.run(3000, [&] {
            return control->instrumentActivity(device, activity) && activity.sendsStored > 0;
        });
        // Exactly one send; a second would mean the restore was replayed.
        EXPECT_EQ(activity.sendsStored, 1);
        std::vector<std::vector<uint8_t>> restored;
        ASSERT_TRUE(control->instrumentPerformance(device, restored));
        // The instrument holds the saved performance again, not the two-entry buffer set in
        // between.
        EXPECT_EQ(restored, original);

        // Saving again fetches the same performance: the records match but for the
        // acquisition time, which is that of the new fetch.
        const std::vector<unsigned char> resaved = componentState(second.p.component);
        // Same size, because the only record allowed to differ is the acquisition time.
        EXPECT_EQ(resaved.size(), saved.size());
        std::map<uint32, std::vector<unsigned char>> before = stateRecords(saved);
        std::map<uint32, std::vector<unsigned char>> after = stateRecords(resaved);
        // The first save held six records.
        EXPECT_EQ(before.size(), 6u);
        before.erase(kPerformanceDataAcquisitionDate);
        after.erase(kPerformanceDataAcquisitionDate);
        EXPECT_EQ(after, before);
    }
    // Leaves the emulation as it was reset at the start, for the tests that follow.
    control->reset(true);
}

TEST(HostState, BadBlobsChangeNothing)
{
    // No instrument: saving writes what the plug-in holds, without a fetch.
    DriverControl* control = driverControl();
    ASSERT_NE(control, nullptr);
    // reset(false): no instrument, so getState writes what the instance holds.
    control->reset(false);

    Bundle bundle;
    Running plugin(bundle);
    ASSERT_TRUE(plugin.start());
    Instance& p = plugin.p;

    // A known state first.
    std::vector<unsigned char> payload;
    appendIntRecord(payload, kFileFormatVersion, 0x01000000);
    appendIntRecord(payload, kProtocolVersion, 0);
    appendTextRecord(payload, kDeviceName, "No Assign");
    appendTextRecord(payload, kPerformanceName, "Known Name");
    ASSERT_EQ(setComponentState(p.component, stateBlob(uint32(payload.size()), payload)), kResultOk);
    // The reference that every bad case below must leave unchanged.
    const std::vector<unsigned char> known = componentState(p.component);
    ASSERT_TRUE(contains(known, "Known Name"));

    // A different state whose blob goes wrong in each way.
    std::vector<unsigned char> other;
    appendTextRecord(other, kPerformanceName, "Other Name");
    // n is the payload length of "other". The assertion below keeps n under 60, so both the
    // 60-byte and the 1000-byte copies hold all of "other" followed by zeros.
    const uint32 n = uint32(other.size());
    // Only the first half of the payload, so the stream ends before its length word is met.
    std::vector<unsigned char> cut(other.begin(), other.begin() + other.size() / 2);
    std::vector<unsigned char> huge = other;
    huge.resize(1000, 0);
    std::vector<unsigned char> sixty = other;
    sixty.resize(60, 0);

    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        tresult expected;
        int failReadAt = 0;
        int32 readPiece = 0;
    };
    // Whole blobs whose record streams are damaged: the 80 bytes of a state whose last
    // record, a performance name, claims 100 bytes and holds 3; then a state of three
    // records cut at several places, its length word matching each cut.
    const std::vector<unsigned char> cutName = {
        0x4c, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xea, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xe9, 0x03, 0x00, 0x00,
        0x09, 0x00, 0x00, 0x00, 0x4e, 0x6f, 0x20, 0x41, 0x73, 0x73, 0x69, 0x67, 0x6e, 0xeb, 0x03, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0xec, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xed, 0x03, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0xeb, 0x03, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63};
    // The table must stay exactly 80 bytes for its case to mean what it claims.
    ASSERT_EQ(cutName.size(), 80u);
    std::vector<unsigned char> three;
    appendIntRecord(three, kProtocolVersion, 0x01010000);
    appendTextRecord(three, kPerformanceName, "Other Name");
    appendIntRecord(three, kFileFormatVersion, 0x01000000);
    // The last record of "three" is an integer record taking 12 bytes, so nameEnd is where the
    // name record ends. From there, nameEnd+4 cuts just after the next id, nameEnd+6 cuts inside
    // its header, and nameEnd-4 cuts inside the name's text.
    const size_t nameEnd = three.size() - 12;
    // The length word always matches the cut, so only the record stream is damaged, never the
    // framing.
    const auto cutAt = [&three](size_t n) {
        return stateBlob(uint32(n), std::vector<unsigned char>(three.begin(), three.begin() + n));
    };

    // A failing read of the length word gives kInternalError, while short or damaged payloads give
    // kResultFalse. An empty stream, three bytes, or a zero length word give kResultOk, and still
    // change nothing.
    const Case cases[] = {
        {"the 80 bytes", cutName, kResultFalse},
        {"cut inside an integer record's value", cutAt(three.size() - 2), kResultFalse},
        {"cut inside a string record's text", cutAt(nameEnd - 4), kResultFalse},
        {"cut inside a record header", cutAt(nameEnd + 6), kResultFalse},
        {"cut after an id alone", cutAt(nameEnd + 4), kResultFalse},
        {"empty stream", {}, kResultOk},
        {"three bytes", {1, 0, 0}, kResultOk},
        {"zero length", stateBlob(0, other), kResultOk},
        {"length 100, 60 bytes", stateBlob(100, sixty), kResultFalse},
        {"half the payload", stateBlob(n, cut), kResultFalse},
        {"length word read fails", stateBlob(n, other), kInternalError, 1},
        {"payload read fails", stateBlob(n, other), kResultFalse, 2},
        {"payload read fails later", stateBlob(n, other), kResultFalse, 3, 4},
        {"length over the cap", stateBlob(64u * 1024u * 1024u + 1u, huge), kResultFalse},
        {"largest length", stateBlob(0xFFFFFFFFu, huge), kResultFalse},
    };
    ASSERT_LT(n, 60u);
    for (const Case& c : cases) {
        MemoryStream stream(c.bytes);
        stream.failReadAt = c.failReadAt;
        stream.readPiece = c.readPiece;
        EXPECT_EQ(p.component->setState(&stream), c.expected) << c.what;
        // Even a length word of 0xFFFFFFFF never makes a single read larger than 64 KiB.
        EXPECT_LE(stream.largestRead, 64 * 1024) << c.what;
        // The state read back equals the known snapshot after each case, whatever the result code.
        EXPECT_EQ(componentState(p.component), known) << c.what;
    }

    // A stream that ends between two records is whole: an older project with fewer records.
    EXPECT_EQ(setComponentState(p.component, cutAt(nameEnd)), kResultOk);
    // The cut at nameEnd ends the stream exactly between records, which counts as a complete,
    // shorter project.
    EXPECT_TRUE(contains(componentState(p.component), "Other Name"));

    // A payload that arrives in small pieces is read whole.
    MemoryStream trickle(stateBlob(n, other));
    // Reads hand over at most 4 bytes each, so the payload must be assembled from many reads.
    trickle.readPiece = 4;
    EXPECT_EQ(p.component->setState(&trickle), kResultOk);
    EXPECT_TRUE(contains(componentState(p.component), "Other Name"));
}

TEST(HostState, ShortOrFailedWritesAreErrors)
{
    DriverControl* control = driverControl();
    ASSERT_NE(control, nullptr);
    control->reset(false);
    Bundle bundle;
    Running plugin(bundle);
    ASSERT_TRUE(plugin.start());
    Instance& p = plugin.p;

    MemoryStream full;
    ASSERT_EQ(p.component->getState(&full), kResultOk);
    // The length word of an unrestricted save, used to size the cut below.
    const uint32 n = lengthWord(full.data);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(full.data.size(), 4 + size_t(n));
    // The payload is a little-endian stream: the first record id is below 0x10000.
    EXPECT_EQ(full.data[6], 0);
    EXPECT_EQ(full.data[7], 0);

    struct Case
    {
        const char* what;
        int64 writeLimit;
        int failWriteAt;
        tresult expected;
    };
    // writeLimit -1 leaves the size unlimited and lets failWriteAt fail the first or second write.
    // A refused write gives kInternalError, while a short write gives kResultFalse. Example: 4 + n
    // - 1 takes all but the payload's last byte.
    const Case cases[] = {
        {"length word cut", 3, 0, kResultFalse},
        {"nothing taken", 0, 0, kResultFalse},
        {"payload cut", 4 + int64(n) - 1, 0, kResultFalse},
        {"length word write fails", -1, 1, kInternalError},
        {"payload write fails", -1, 2, kInternalError},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        stream.writeLimit = c.writeLimit;
        stream.failWriteAt = c.failWriteAt;
        EXPECT_EQ(p.component->getState(&stream), c.expected) << c.what;
    }
}

TEST(HostState, EditorStateIsKeptWhileNoEditorIsOpen)
{
    DriverControl* control = driverControl();
    ASSERT_NE(control, nullptr);
    control->reset(false);
    Bundle bundle;
    Running plugin(bundle);
    ASSERT_TRUE(plugin.start());
    IEditController* controller = plugin.p.controller;

    MemoryStream empty;
    ASSERT_EQ(controller->getState(&empty), kResultOk);
    // With nothing stored, the editor state is a zero length word alone.
    EXPECT_EQ(empty.data, std::vector<unsigned char>({0, 0, 0, 0}));

    const std::vector<unsigned char> blob = stateBlob(5, {1, 2, 3, 4, 5});
    MemoryStream in(blob);
    ASSERT_EQ(controller->setState(&in), kResultOk);
    MemoryStream out;
    ASSERT_EQ(controller->getState(&out), kResultOk);
    // The blob comes back byte for byte.
    EXPECT_EQ(out.data, blob);

    // An empty or broken blob keeps the saved copy; the component channel is another one.
    MemoryStream zero(stateBlob(0, {}));
    // A zero-length blob is accepted, yet the check below shows it kept the earlier copy.
    EXPECT_EQ(controller->setState(&zero), kResultOk);
    MemoryStream shortBlob(stateBlob(9, {7, 7}));
    // A length word of 9 with only 2 bytes behind it is refused.
    EXPECT_EQ(controller->setState(&shortBlob), kResultFalse);
    MemoryStream still;
    ASSERT_EQ(controller->getState(&still), kResultOk);
    EXPECT_EQ(still.data, blob);
    // The editor blob never shows up in the component's state.
    EXPECT_FALSE(contains(componentState(plugin.p.component), std::string("\x01\x02\x03\x04\x05")));
}

TEST(HostState, RestoreWhileProcessingRuns)
{
    DriverControl* control = driverControl();
    ASSERT_NE(control, nullptr);
    control->reset(false);
    Bundle bundle;
    Running plugin(bundle);
    ASSERT_TRUE(plugin.start());
    Instance& p = plugin.p;
    // Realtime processing of 128-sample blocks of 32-bit samples at 44100 Hz.
    ProcessSetup setup{kRealtime, kSample32, 128, 44100.0};
    ASSERT_EQ(p.processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(p.component->setActive(true), kResultOk);
    p.processor->setProcessing(true);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread audio([&] {
        std::vector<float> left(128, 1.0f), right(128, 1.0f);
        float* channels[] = {left.data(), right.data()};
        while (!stop) {
            AudioBusBuffers out{};
            out.numChannels = 2;
            out.channelBuffers32 = channels;
            ProcessData data;
            data.symbolicSampleSize = kSample32;
            data.numSamples = 128;
            data.numOutputs = 1;
            data.outputs = &out;
            // The left channel is filled with 1.0 beforehand, so a call counts only when process
            // wrote a zero into it.
            if (p.processor->process(data) == kResultOk && left[0] == 0.0f)
                ++calls;
            // Refills the first sample, so the next call must write it again to be counted.
            left[0] = 1.0f;
        }
    });
    // However slowly the audio thread is scheduled, short of never.
    auto waitCalls = [&](int count) {
        // Each wait is bounded at 10 s, so a stalled audio thread fails the check instead of
        // hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls.load() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls.load() >= count;
    };
    // Processing must be running before the restores begin.
    EXPECT_TRUE(waitCalls(1));
    std::vector<unsigned char> payload;
    appendTextRecord(payload, kPerformanceName, "During Processing");
    // Five restores made from this thread while the audio thread keeps calling process, each one
    // checked by reading the state back.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(setComponentState(p.component, stateBlob(uint32(payload.size()), payload)), kResultOk);
        EXPECT_TRUE(contains(componentState(p.component), "During Processing"));
    }
    // At least one more counted call after the restores shows processing went on.
    EXPECT_TRUE(waitCalls(calls.load() + 1));
    stop = true;
    // The audio thread is joined before processing stops and the component is deactivated, so no
    // process call overlaps that teardown.
    audio.join();
    p.processor->setProcessing(false);
    p.component->setActive(false);
}
