// The real receive time-out (5 s, fires within 5 to 10 s).
#include "CommTestSupport.h"

#include <atomic>

using namespace commtest;
using namespace ProtocolTest;
using Clock = std::chrono::steady_clock;

namespace {

// The time-out fires within two of its periods; the rest is room for a loaded machine.
constexpr int TimeOutWaitMs = 2 * CommunicationMessageWaitingTime + DefaultWaitMs;

class CommRealTimeout : public CommFixture
{
protected:
    // The emulated instrument answers.
    bool scriptedReplies() const override { return false; }

    void addFault(InstrumentFaultKind kind, InstrumentRequest request)
    {
        InstrumentFault f;
        f.kind = kind;
        f.request = request;
        ASSERT_TRUE(control->addInstrumentFault(deviceId, f));
    }

    void SetUp() override
    {
        CommFixture::SetUp();
        if (HasFatalFailure())
            return;
        goOnline();
    }
};

} // namespace

// The instrument falls silent after the header: the receive time-out still runs. The
// main thread is blocked in stream-waiting mode and, seeing Idle, starts the next
// transfer; the queued main-thread half of the old time-out then leaves it alone.
TEST_F(CommRealTimeout, HeaderFollowedBySilenceStillEnds)
{
    addFault(InstrumentFaultKind::SilentAfterHeader, InstrumentRequest::Performance);
    addFault(InstrumentFaultKind::Mute, InstrumentRequest::SongList);
    manager->fileStreamWaiting = true;
    const auto started = Clock::now();
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(blockUntil([&] { return manager->isPerformanceDataHeaderProcessingOfReceived(); }));
    ASSERT_TRUE(blockUntil([&] { return param(kCommunicationState) == Idle; }, TimeOutWaitMs));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_GE(waited, CommunicationMessageWaitingTime - 50);
    manager->fileStreamWaiting = false;

    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    pumpFor(300);
    EXPECT_EQ(param(kCommunicationState), ReceivingSongList);
    EXPECT_TRUE(manager->isCompletedCommunication(AnalyzeSongListComplete));

    // That one fails the ordinary way.
    std::thread([this] { communicationTimeoutCallback(manager); }).join();
    manager->communicationTimeout();
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_EQ(param(kCommunicationState), Idle);
}

// The model (and with it the manager) is destroyed while the timer thread's callback is
// inside the manager: destruction waits for it and returns promptly.
TEST_F(CommRealTimeout, DestroyingTheManagerWhileACallbackRuns)
{
    std::atomic<bool> inCallback{false};
    model->setHook([&](unsigned int id) {
        if (id == kCommunicationState && !isMainThreadRunning() && !inCallback.exchange(true))
            QThread::msleep(300);
    });
    addFault(InstrumentFaultKind::Mute, InstrumentRequest::Performance);
    manager->fileStreamWaiting = true;
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(pumpUntil([&] { return inCallback.load(); }, TimeOutWaitMs));

    const auto before = Clock::now();
    model.reset();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count(), 4000);
}
