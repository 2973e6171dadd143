// How long the host's state calls and a device selection take with the emulated
// instrument, beside the instrument's own reply times through the link.
//
// The main thread plays the host: between calls it runs its events as a run loop does, and
// a state call blocks it. Printed: median and worst of each figure, and the goals:
//   Auto Sync getState      <= 2 x the performance's transfer through the link
//   setState                <= 50 ms + version and status reply times
//   selection to Online     <= 50 ms + version and status reply times
#include "BenchSupport.h"
#include "driver/DriverControl.h"
#include "instrument/ModelMemAPI.h"
#include "instrument/ModelStateCall.h"
#include "instrument/ModelSysExProtocol.h"
#include "link/BulkLibMidiParser.h"
#include "link/BulkLibTransfer.h"
#include "platform/PlugIn.h"
#include "tests/support/TestHost.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

using namespace PLOME_M;
using bench::Clock;
using bench::msSince;
using bench::runLoopFor;
using bench::runLoopUntil;

namespace {

// Each figure gets this many samples. With 10, the median is the sixth-smallest sample, because
// median() takes index size / 2 after sorting.
constexpr int Rounds = 10;
// The same mask goes to ModelStateCall and to getStream or setStream, in both the save and the
// restore, so the restore reads what the save wrote.
constexpr int StateMask = 1024;

// Holds the timings of one figure in milliseconds, in the order they were taken.
struct Figure
{
    std::vector<double> samples;
    double median() const
    {
        // Sorts a copy, so samples keep their order and worst() needs no sort.
        std::vector<double> s = samples;
        std::sort(s.begin(), s.end());
        // For an even count this takes the upper of the two middle values: 10 samples give s[5].
        // An empty figure reads as 0.
        return s.empty() ? 0.0 : s[s.size() / 2];
    }
    // The largest sample, or 0 when there are none.
    double worst() const { return samples.empty() ? 0.0 : *std::max_element(samples.begin(), samples.end()); }
};

// Counts the complete system-exclusive messages that arrive on the port.
class MessageCounter : public BulkLibTransferAssistant
{
public:
    // Bytes can arrive in chunks (the emulated port delivers 512-byte pieces by default). The
    // parser keeps its state between calls, so a message split over chunks is counted once, when
    // its end arrives. Only complete messages whose status is 0xF0 are counted.
    void receiveData(const unsigned char* bytes, int length) override
    {
        std::vector<BulkLibMidiParser::Event> events;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parser.parse(bytes, static_cast<unsigned int>(length), events);
        for (const auto& e : events)
            if (e.result == BulkLibMidiParser::ParseComplete && e.status == 0xF0)
                ++m_count;
        // Wakes waitFor so it rechecks the total.
        m_condition.notify_all();
    }
    void receiveDeviceChange() override {}

    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // The count is a running total, not a count since the call, so callers pass a baseline plus
    // the number expected. Answers false when the timeout passes first.
    bool waitFor(int count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    BulkLibMidiParser m_parser;
    int m_count = 0;
};

// Request to the last message of its reply, through the link alone.
Figure replyTime(BulkLibTransfer& link, MessageCounter& counter, const unsigned char* request, int messages)
{
    Figure f;
    for (int i = 0; i < Rounds; ++i) {
        // The baseline is read before the request goes out, so a reply that arrives early still
        // counts towards this round.
        const int before = counter.count();
        const auto start = Clock::now();
        link.outputBulkPortData(request, RequestMessageSize);
        // A round that times out still records its time, so a lost reply shows up as a worst
        // figure near 5000 ms.
        if (!counter.waitFor(before + messages, 5000))
            std::fprintf(stderr, "no complete reply\n");
        f.samples.push_back(msSince(start));
        // This pause between rounds falls outside the timed span.
        QThread::msleep(20);
    }
    return f;
}

QByteArray getState(ModelMemAPI& model)
{
    // The stream settings here (Qt_5_6, little-endian) must match setState's, or the restore would
    // not read the saved bytes the same way.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream.setByteOrder(QDataStream::LittleEndian);
    // The call object is built before getStream and finished after it, so the time measured in
    // main covers all three steps.
    ModelStateCall call(model, ModelStateCall::Writing, &stream, StateMask);
    model.getStream(&stream, StateMask);
    call.finish();
    return bytes;
}

void setState(ModelMemAPI& model, const QByteArray& bytes)
{
    // The stream reads the saved bytes and does not change them.
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_5_6);
    stream.setByteOrder(QDataStream::LittleEndian);
    ModelStateCall call(model, ModelStateCall::Reading, &stream, StateMask);
    model.setStream(&stream, StateMask);
    call.finish();
}

void print(const char* name, const Figure& f)
{
    std::printf("  %-34s median %8.1f ms   worst %8.1f ms\n", name, f.median(), f.worst());
}

} // namespace

int main(int argc, char** argv)
{
    // A null control ends the run with exit code 2 before anything is measured.
    bench::Run run(argc, argv, ZELK_BENCH_DRIVER_PATH);
    driver::DriverControl* control = run.control();
    if (!control)
        return 2;
    // Takes the first device the component lists.
    const int device = control->devices().front().id;
    std::vector<std::vector<uint8_t>> performance;
    // The number of messages in the performance is how many complete messages the transfer figure
    // waits for.
    control->instrumentPerformance(device, performance);

    // The instrument's own reply times through the link.
    Figure versionReply, statusReply, transfer;
    {
        // The link lists only devices with these vendor and product ids.
        QList<QPair<uint16_t, uint16_t>> accepted{qMakePair(DeviceVenderId, PlomeProductId)};
        BulkLibTransfer link(accepted);
        MessageCounter counter;
        link.registerBulkLibAssistant(&counter);
        QStringList names;
        link.getDevPortNameList(names);
        if (link.openDevPort(names.indexOf(QStringLiteral("ZELK"))) != OpenDevPortOk) {
            std::fprintf(stderr, "cannot open the emulated instrument\n");
            return 2;
        }
        versionReply = replyTime(link, counter, VersionCheckRequestMessage, 1);
        statusReply = replyTime(link, counter, StatusRequestMessage, 1);
        // Each transfer round ends when every message of the performance has arrived.
        transfer = replyTime(link, counter, PerformanceEditBufferRequestMessage, int(performance.size()));
        // Opening the no-device index releases the port before the model opens the device itself.
        link.openDevPort(NoAssignDevPortListIndex);
        link.unregisterBulkLibAssistant(&counter);
    }

    zelktest::TestHost host;
    Figure selection, get, set;
    {
        ModelMemAPI model(&host);
        model.initialize();
        // Auto Sync is switched on before any round, so every selection, save and restore below
        // runs with it.
        model.setAutomaticSendReceiveEnabled(true);
        const int index = model.deviceIndexFromDeviceName(QStringLiteral("ZELK"));

        for (int i = 0; i < Rounds; ++i) {
            // Each round first deselects and runs events for 300 ms, so the timed selection always
            // starts from no device.
            model.setDeviceAtIndex(NoAssignDevPortListIndex);
            runLoopFor(300);
            const auto start = Clock::now();
            model.setDeviceAtIndex(index);
            if (!runLoopUntil([&] { return model.connectionState() == Online; }, 5000))
                std::fprintf(stderr, "never online\n");
            selection.samples.push_back(msSince(start));
        }

        QByteArray saved;
        for (int i = 0; i < Rounds; ++i) {
            // The result of this wait is not checked. A round that times out is timed anyway.
            runLoopUntil([&] { return model.connectionState() == Online && model.communicationState() == Idle; },
                         5000);
            runLoopFor(100);
            const auto start = Clock::now();
            // Only the last round's bytes are kept; the restore rounds use them.
            saved = getState(model);
            get.samples.push_back(msSince(start));
        }

        for (int i = 0; i < Rounds; ++i) {
            // The previous restore's send ends first; the instrument is ready again.
            runLoopUntil([&] { return model.connectionState() == Online && model.communicationState() == Idle; },
                         10000);
            runLoopFor(300);
            const auto start = Clock::now();
            setState(model, saved);
            set.samples.push_back(msSince(start));
            // A restore that turns Auto Sync off is reported but still timed.
            if (!model.isAutomaticSendReceiveEnabled())
                std::fprintf(stderr, "Auto Sync was switched off by a restore\n");
        }
        // Waits for the last restore's traffic to end before the model is destroyed at the end of
        // the scope.
        runLoopUntil([&] { return model.communicationState() == Idle; }, 10000);
    }
    // Removes every device, the default one included, and does not add it back.
    control->reset(false);

    // The medians of the two replies, subtracted below to leave the time the host spends beyond
    // the instrument itself.
    const double replies = versionReply.median() + statusReply.median();
    std::printf("Emulated instrument, %d rounds each\n", Rounds);
    std::printf("Through the link alone:\n");
    print("version reply", versionReply);
    print("status reply", statusReply);
    print("performance transfer", transfer);
    std::printf("Through the model, main thread as the host's:\n");
    print("Auto Sync getState", get);
    print("setState", set);
    print("selection to Online", selection);
    std::printf("Goals (medians):\n");
    std::printf("  getState / transfer           %6.2f   (goal <= 2)\n", get.median() / transfer.median());
    std::printf("  setState - replies            %6.1f ms (goal <= 50 ms)\n", set.median() - replies);
    std::printf("  selection - replies           %6.1f ms (goal <= 50 ms)\n", selection.median() - replies);
    return 0;
}
