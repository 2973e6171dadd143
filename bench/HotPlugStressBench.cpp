// A second instrument coming and going around the open one while it receives, sends and
// lists: every Success is checked against the emulated instrument's data.
//
// The main thread plays the host and runs the model's transfers one after another; another
// thread attaches and detaches a second instrument, of the open one's name or another,
// every 20 to 250 ms. Printed: transfers done and failed, device changes, Successes whose
// data differs from the instrument's, and drops of the open link (its port closed, the
// chosen entry lost, or Online left other than by a failed transfer); each failure and
// drop is also told on stderr.
//
//   bench_hot_plug_stress [seconds]   (120 unless given)
#include "BenchSupport.h"
#include "driver/DriverControl.h"
#include "instrument/ModelMemAPI.h"
#include "link/BulkLibTransfer.h"
#include "tests/protocol/ProtocolTestSupport.h"
#include "tests/support/TestHost.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace PLOME_M;
using bench::Clock;
using bench::runLoopUntil;
using ProtocolTest::Bytes;

namespace {

// The order sets the rotation, since the loop takes transfer n as kind n % KindCount; KindCount is
// the number of kinds and the size of every array below.
enum Kind { ReceivePerformance, SendPerformance, SongList, PatternList, KindCount };
const char* const KindNames[KindCount] = {"performance receives", "performance sends", "song lists",
                                          "pattern lists"};

// Counts per Kind, indexed by the Kind value; drops count for the whole run, whatever the kind.
struct Figures
{
    int done[KindCount] = {};
    int failed[KindCount] = {};
    int mismatches[KindCount] = {};
    int drops = 0;
};

// Counts every time the link leaves Online.
class LinkWatch : public ModelMemAPIAssistant
{
public:
    // Only a step from Online to some other state counts; further non-Online reports find m_online
    // false and add nothing until Online is reported again.
    void connectionStateChanged(ConnectionState state) override
    {
        if (state != Online && m_online)
            ++leftOnline;
        m_online = state == Online;
    }
    // Marks the link Online without waiting for a report, so the next report of any other state
    // counts as leaving.
    void arm() { m_online = true; }
    std::atomic<int> leftOnline{0};

private:
    std::atomic<bool> m_online{false};
};

// Reads back the performance the control holds for the device and joins its messages into one byte
// string, which is compared with the edit buffer that was sent.
Bytes instrumentDump(driver::DriverControl& control, int device)
{
    std::vector<std::vector<uint8_t>> messages;
    control.instrumentPerformance(device, messages);
    return ProtocolTest::joined(messages);
}

// The list the model took over (in its own order) names what the instrument's settings do.
bool listMatches(const ModelMemAPI& model, const std::vector<std::string>& names)
{
    // Both lists are trimmed and sorted, so order and surrounding spaces are ignored; a name that
    // appears twice must appear twice on both sides.
    QStringList taken, expected;
    for (const ContentInfo& entry : model.contentList())
        taken.append(entry.name.trimmed());
    for (const std::string& name : names)
        expected.append(QString::fromUtf8(name.c_str()).trimmed());
    taken.sort();
    expected.sort();
    return taken == expected;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so "abc" ends in the usage message and status 2.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 2;
    }
    // Made first: it sets the environment, builds the application and resets the emulated
    // instrument; control() is null when the driver component was not found.
    bench::Run run(argc, argv, ZELK_BENCH_DRIVER_PATH);
    driver::DriverControl* control = run.control();
    if (!control)
        return 2;
    // The first device the control lists is the one whose data every check reads.
    const int device = control->devices().front().id;
    driver::InstrumentSettings settings;
    // Read once; its song and pattern names are what the list transfers must deliver.
    control->instrumentSettings(device, settings);

    zelktest::TestHost host;
    Figures figures;
    std::atomic<int> changes{0};
    {
        // The model lives in this block, so it is gone before control->reset(false) at the end.
        ModelMemAPI model(&host);
        model.initialize();
        // Kept so that a later deviceAtIndex() different from it shows the chosen entry was lost.
        const int index = model.deviceIndexFromDeviceName(QStringLiteral("ZELK"));
        LinkWatch watch;
        model.registerModelMemAPIAssistant(&watch);
        model.setDeviceAtIndex(index);
        if (!runLoopUntil([&] { return model.connectionState() == Online; }, 5000)) {
            std::fprintf(stderr, "the emulated instrument never came Online\n");
            return 2;
        }
        watch.arm();

        std::atomic<bool> stop{false};
        // Each step flips one of two slots at random: it attaches a second device when the slot
        // holds -1, and otherwise removes the device whose id the slot holds.
        std::thread plugger([&] {
            // A fixed seed repeats the same sequence of plugs and delays in every run.
            std::mt19937 random(31);
            int second[2] = {-1, -1}; // of the open one's name, of another
            const char16_t* names[2] = {u"ZELK", u"ZELK+"};
            while (!stop) {
                const int which = static_cast<int>(random() % 2);
                if (second[which] < 0) {
                    second[which] = control->addDevice(DeviceVenderId, PlomeProductId, names[which], 1);
                } else {
                    control->removeDevice(second[which]);
                    second[which] = -1;
                }
                ++changes;
                // 20 + (0..230) gives a pause of 20 to 250 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 231));
            }
            // Removes any second instrument still attached, so only the default one remains.
            for (int id : second)
                if (id >= 0)
                    control->removeDevice(id);
        });

        // Put on the instrument before each send; afterwards the check reads the instrument's data
        // back.
        const std::vector<Bytes> there = ProtocolTest::largePerformance("Already There       ", 4, 30, 3);
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        unsigned char seed = 0;
        for (int n = 0; Clock::now() < end; ++n) {
            // Rotates receive, send, song list, pattern list: n = 6 is a song list.
            const Kind kind = static_cast<Kind>(n % KindCount);
            // After a drop, chosen again as a user would.
            if (model.deviceAtIndex() != index)
                model.setDeviceAtIndex(model.deviceIndexFromDeviceName(QStringLiteral("ZELK")));
            // Not Online again within 5 s counts as a drop; clearing the choice makes the next
            // pass choose the instrument again.
            if (!runLoopUntil([&] { return model.connectionState() == Online; }, 5000)) {
                ++figures.drops;
                model.setDeviceAtIndex(NoAssignDevPortListIndex);
                continue;
            }
            // Cleared here so that only a leave during this transfer is counted.
            watch.leftOnline = 0;

            std::vector<Bytes> served;
            if (kind == ReceivePerformance) {
                char name[21];
                // "Stress " is 7 characters and %13d pads to 13, so 20 characters plus the
                // terminator fill the 21 bytes.
                std::snprintf(name, sizeof name, "Stress %13d", n);
                served = ProtocolTest::largePerformance(name, 100 + n % 40, 200, seed++);
                control->setInstrumentPerformance(device, served);
            } else if (kind == SendPerformance) {
                control->setInstrumentPerformance(device, there);
            }
            // Taken before the transfer starts: for a send, this is what the instrument must hold
            // afterwards.
            const QString sending = model.getStrCurrent(kPerformanceEditBufferData);
            bool started = false;
            const auto began = Clock::now();
            switch (kind) {
            case ReceivePerformance:
                started = model.startReceivingPerformanceData();
                break;
            case SendPerformance:
                started = model.startSendingPerformanceData();
                break;
            case SongList:
                started = model.startReceivingContentList(SongContent);
                break;
            case PatternList:
                started = model.startReceivingContentList(PatternContent);
                break;
            case KindCount:
                break;
            }
            // A transfer that does not start counts as failed only; done and the data checks are
            // skipped.
            if (!started) {
                ++figures.failed[kind];
                continue;
            }
            // A transfer still running after 15 s ends the whole loop, not just this pass.
            if (!runLoopUntil([&] { return model.communicationState() == Idle; }, 15000)) {
                std::fprintf(stderr, "a transfer never ended\n");
                break;
            }
            // Lets the emulated driver finish before its data is read for the checks.
            control->waitIdle(2000);
            // Counted for every transfer that ended, so a started transfer that failed shows in
            // both done and failed.
            ++figures.done[kind];
            const int result = model.getIntCurrent(kCommunicationResult);
            // Any failed transfer leaves Online by the model's rule; the link drops when it
            // leaves Online otherwise, loses the chosen entry or closes the port.
            const bool dropped = (watch.leftOnline > 0 && result == Success) || model.deviceAtIndex() != index
                || control->liveObjects().ports != 1;
            // A failure is not itself a drop: after a failed result, leaving Online is allowed,
            // and only a lost choice or a port count other than 1 counts.
            if (dropped) {
                ++figures.drops;
                std::fprintf(stderr, "open link dropped at transfer %d (%s): state %d, chosen %d\n", n,
                             KindNames[kind], model.connectionState(), model.deviceAtIndex());
            }
            if (result != Success) {
                ++figures.failed[kind];
                std::fprintf(stderr, "transfer %d (%s) failed after %.0f ms: result 0x%x\n", n, KindNames[kind],
                             bench::msSince(began), result);
                continue;
            }
            bool same = true;
            switch (kind) {
            case ReceivePerformance:
                // The served messages, joined and turned to Latin-1, must equal the edit buffer
                // exactly.
                same = model.getStrCurrent(kPerformanceEditBufferData) == ProtocolTest::latin1(ProtocolTest::joined(served));
                break;
            case SendPerformance:
                same = ProtocolTest::latin1(instrumentDump(*control, device)) == sending;
                break;
            case SongList:
                same = listMatches(model, settings.songNames);
                break;
            case PatternList:
                same = listMatches(model, settings.patternNames);
                break;
            case KindCount:
                break;
            }
            if (!same)
                ++figures.mismatches[kind];
        }
        // The plugging thread is stopped and joined before the last wait, so no device change
        // comes after the transfers.
        stop = true;
        plugger.join();
        // Waits up to 10 s for a transfer still under way before the assistant is removed.
        runLoopUntil([&] { return model.communicationState() == Idle; }, 10000);
        model.unregisterModelMemAPIAssistant(&watch);
    }
    control->reset(false);

    int done = 0, failed = 0, mismatches = 0;
    std::printf("A second instrument coming and going around the open one, %d s\n", seconds);
    std::printf("  %-22s %8s %8s %12s\n", "", "done", "failed", "mismatches");
    for (int k = 0; k < KindCount; ++k) {
        std::printf("  %-22s %8d %8d %12d\n", KindNames[k], figures.done[k], figures.failed[k], figures.mismatches[k]);
        done += figures.done[k];
        failed += figures.failed[k];
        mismatches += figures.mismatches[k];
    }
    std::printf("  %-22s %8d %8d %12d\n", "all transfers", done, failed, mismatches);
    std::printf("  device changes %d, open-link drops %d\n", changes.load(), figures.drops);
    // Status 1 on any mismatch or drop; failed transfers alone leave the status 0.
    return mismatches == 0 && figures.drops == 0 ? 0 : 1;
}
