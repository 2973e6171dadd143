// The poller and the one-shot time-out thread, with short intervals.
#include "CommTestSupport.h"

#include "instrument/ModelRegularlyRequest.h"
#include "instrument/ModelTimerThread.h"
#include "link/BulkLibTransfer.h"

#include <atomic>

using namespace commtest;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds on promptness are far below the periods they guard against (2 s and more), and
// bounds on lateness far above a thread's wake-up on a loaded machine under ThreadSanitizer.
int elapsedMs(Clock::time_point since)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Counts time-outs on the emitting thread.
struct TimeOutCounter
{
    std::atomic<int> count{0};
    std::atomic<quint64> lastTag{0};
};

void countTimeOuts(ModelRegularlyRequest& poller, TimeOutCounter& counter)
{
    QObject::connect(
        &poller, &ModelRegularlyRequest::timeOut, &poller,
        [&counter](quint64 tag) {
            counter.lastTag = tag;
            ++counter.count;
        },
        Qt::DirectConnection);
}

const unsigned char Message[] = {0xF0, 0x7D, 0x01, 0xF7};

const Bytes Request{Message, Message + sizeof Message};

// A poller's link: the open port of the default device, answered by `responder`, which hears
// each request inside the poller's own write. The bus is emptied again at the end.
struct PollerPort
{
    PollerPort()
    {
        control = driverControl();
        if (!control)
            return;
        control->reset(true);
        control->setResponder(control->devices().front().id, 0, responder);
        QList<QPair<uint16_t, uint16_t>> accepted{qMakePair(DeviceVenderId, PlomeProductId)};
        link = std::make_unique<BulkLibTransfer>(accepted);
        QStringList names;
        link->getDevPortNameList(names);
        open = link->openDevPort(1) == OpenDevPortOk;
    }
    ~PollerPort()
    {
        if (control)
            control->reset(false);
    }

    DriverControl* control = nullptr;
    std::shared_ptr<TestResponder> responder = std::make_shared<TestResponder>();
    std::unique_ptr<BulkLibTransfer> link;
    bool open = false;
};

} // namespace

TEST(CommPoller, NeverActivatedNeitherSendsNorSignals)
{
    PollerPort port;
    ASSERT_TRUE(port.open);
    DriverControl* control = port.control;
    TimeOutCounter counter;
    {
        ModelRegularlyRequest poller(port.link.get(), Message, 4, 20);
        poller.replyReceived = false;
        countTimeOuts(poller, counter);
        QThread::msleep(200);
        EXPECT_TRUE(control->writtenMessages().empty());
        EXPECT_EQ(counter.count.load(), 0);

        // Active: one write per tick.
        poller.startRequest(7);
        EXPECT_TRUE(blockUntil([&] { return control->writtenMessages().size() >= 3; }));
        poller.stopRequest();
    }
    const std::vector<WrittenMessage> written = control->writtenMessages();
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(written.front().bytes, Request);
    // Nobody answered: the ticks signalled, with the activation's tag.
    EXPECT_GE(counter.count.load(), 2);
    EXPECT_EQ(counter.lastTag.load(), 7u);
}

// Each request is answered inside the poller's write, before the tick that judges it: however
// late any thread runs, no tick meets an unanswered request while the answers go on.
TEST(CommPoller, AnsweredRequestsNeverSignal)
{
    PollerPort port;
    ASSERT_TRUE(port.open);
    // Before the poller: its thread answers until the poller is gone.
    TimeOutCounter counter;
    std::atomic<bool> answering{true};
    std::atomic<int> answered{0};
    std::atomic<bool> answeredElsewhere{false};
    ModelRegularlyRequest poller(port.link.get(), Message, 4, 40);
    countTimeOuts(poller, counter);
    port.responder->on(Request, [&](const Bytes&, ReplySink&) {
        if (QThread::currentThread() != &poller)
            answeredElsewhere = true;
        if (answering) {
            poller.replyReceived = true;
            ++answered;
        }
    });
    poller.startRequest();
    ASSERT_TRUE(blockUntil([&] { return answered.load() >= 6; }));
    // Taken while every request so far has had its answer.
    EXPECT_EQ(counter.count.load(), 0);
    answering = false;

    // Silence from now on: the next ticks signal.
    EXPECT_TRUE(blockUntil([&] { return counter.count.load() >= 2; }));
    EXPECT_FALSE(answeredElsewhere.load());
}

TEST(CommPoller, IntervalChangeActivatesOnlyWhenTheIntervalDiffers)
{
    ModelRegularlyRequest poller(nullptr, Message, 4, 500);
    poller.setTimeInterval(500);
    EXPECT_FALSE(poller.isRequestActive());
    poller.setTimeInterval(1000);
    EXPECT_TRUE(poller.isRequestActive());
    EXPECT_EQ(poller.timeInterval(), 1000);
    // The form that keeps a poller off.
    poller.setTimeInterval(500, false);
    EXPECT_FALSE(poller.isRequestActive());
    poller.startRequest();
    poller.setTimeInterval(500, false);
    EXPECT_FALSE(poller.isRequestActive());
}

// Intervals of 20 s and more: no tick of theirs can fall inside the test.
TEST(CommPoller, IntervalChangeReturnsAtOnceAndTakesEffectWithinOneTick)
{
    TimeOutCounter counter;
    ModelRegularlyRequest poller(nullptr, Message, 4, 20000);
    countTimeOuts(poller, counter);
    poller.replyReceived = false;
    poller.startRequest();
    // The activation's first tick comes at once and judges the unanswered request.
    ASSERT_TRUE(blockUntil([&] { return counter.count.load() == 1; }));

    for (int interval : {30000, 20000, 25000}) {
        const auto before = Clock::now();
        poller.setTimeInterval(interval);
        EXPECT_LT(elapsedMs(before), 5000) << interval;
        QThread::msleep(20);
    }
    EXPECT_EQ(counter.count.load(), 1);

    // A short interval: ticks start within about one new interval, not the old one.
    const auto before = Clock::now();
    poller.setTimeInterval(50);
    EXPECT_TRUE(blockUntil([&] { return counter.count.load() >= 2; }));
    EXPECT_LT(elapsedMs(before), 10000);
}

// Every tick of a silent poller signals: the signal times are its request times.
TEST(CommPoller, AnActivationSendsAtOnceAndThenKeepsTheInterval)
{
    constexpr int Interval = 2000;
    // A time is taken in the handler, after the poller's own reading: each may lag that by a
    // scheduling delay, so a gap between two of them may look shorter by the difference. A
    // request sent at once instead comes within a few milliseconds.
    constexpr auto AtLeastInterval = std::chrono::milliseconds(Interval - Interval / 4);
    ModelRegularlyRequest poller(nullptr, Message, 4, Interval);
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, quint64>> ticks;
    QObject::connect(
        &poller, &ModelRegularlyRequest::timeOut, &poller,
        [&](quint64 tag) {
            std::lock_guard<std::mutex> lock(mutex);
            ticks.emplace_back(Clock::now(), tag);
        },
        Qt::DirectConnection);
    const auto tickCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.size();
    };
    const auto tickAt = [&](std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks.at(i);
    };
    poller.replyReceived = false;

    const auto activated = Clock::now();
    poller.startRequest(1);
    ASSERT_TRUE(blockUntil([&] { return tickCount() >= 2; }));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tickAt(0).first - activated).count(),
              Interval / 2);
    EXPECT_GE(tickAt(1).first - tickAt(0).first, AtLeastInterval);

    // Stopped and started again with the same tag: not closer than the interval.
    poller.stopRequest();
    const auto last = tickAt(1).first;
    poller.startRequest(1);
    ASSERT_TRUE(blockUntil([&] { return tickCount() >= 3; }));
    EXPECT_GE(tickAt(2).first - last, AtLeastInterval);

    // A new tag (a new device selection): at once again.
    poller.stopRequest();
    const auto again = Clock::now();
    poller.startRequest(2);
    ASSERT_TRUE(blockUntil([&] { return tickCount() >= 4; }));
    EXPECT_EQ(tickAt(3).second, 2u);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tickAt(3).first - again).count(),
              Interval / 2);

    // Activated by a new interval: at once as well, and an interval change of an active
    // poller adds no tick.
    poller.stopRequest();
    QThread::msleep(Interval + 300);
    const std::size_t before = tickCount();
    const auto changed = Clock::now();
    poller.setTimeInterval(Interval + 100);
    ASSERT_TRUE(blockUntil([&] { return tickCount() > before; }));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tickAt(before).first - changed).count(),
              Interval / 2);
    poller.setTimeInterval(Interval + 200);
    QThread::msleep(Interval / 4);
    EXPECT_EQ(tickCount(), before + 1);
}

TEST(CommPoller, DestructionIsPromptWhileWaiting)
{
    // The bound is far below the interval: a loaded machine may be slow to join.
    auto* poller = new ModelRegularlyRequest(nullptr, Message, 4, 60000);
    poller->startRequest();
    QThread::msleep(30);
    const auto before = Clock::now();
    delete poller;
    EXPECT_LT(elapsedMs(before), 5000);
}

namespace {

struct Firing
{
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    std::vector<quint64> tags;
    std::vector<bool> onTimerThread;
    QThread* timer = nullptr;
    std::atomic<int> signalCount{0};
    std::atomic<bool> callbackBeforeSignal{true};

    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(times.size());
    }
};

void recordFiring(QObject* object, quint64 tag)
{
    auto* firing = reinterpret_cast<Firing*>(object->property("firing").value<void*>());
    std::lock_guard<std::mutex> lock(firing->mutex);
    firing->times.push_back(Clock::now());
    firing->tags.push_back(tag);
    firing->onTimerThread.push_back(QThread::currentThread() == firing->timer);
    if (firing->signalCount.load() != static_cast<int>(firing->times.size()) - 1)
        firing->callbackBeforeSignal = false;
}

class CommTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        holder.setProperty("firing", QVariant::fromValue<void*>(&firing));
        timer = std::make_unique<ModelTimerThread>(Interval);
        firing.timer = timer.get();
        timer->setTimeoutCallback(recordFiring, &holder);
        QObject::connect(
            timer.get(), &ModelTimerThread::timeOut, timer.get(), [this](quint64) { ++firing.signalCount; },
            Qt::DirectConnection);
        timer->start();
    }

    // A second: a restart every fifth of it, or a stop 30 ms after a start, keeps clear of a
    // whole period on a loaded machine; two wake-ups late stay far below half of it.
    static constexpr int Interval = 1000;
    static constexpr int Late = Interval / 2;
    QObject holder;
    Firing firing;
    std::unique_ptr<ModelTimerThread> timer;
};

} // namespace

TEST_F(CommTimer, FiresOnceBetweenOneAndTwoIntervalsOnItsThread)
{
    for (int round = 0; round < 5; ++round) {
        const auto armed = Clock::now();
        timer->startTimer(100 + round);
        ASSERT_TRUE(blockUntil([&] { return firing.count() == round + 1; }));
        std::lock_guard<std::mutex> lock(firing.mutex);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(firing.times.back() - armed).count();
        EXPECT_GE(after, Interval) << round;
        EXPECT_LE(after, 2 * Interval + Late) << round;
        EXPECT_EQ(firing.tags.back(), 100u + round);
        EXPECT_TRUE(firing.onTimerThread.back());
    }
    // At most once per start; the callback comes before the signal.
    QThread::msleep(3 * Interval);
    EXPECT_EQ(firing.count(), 5);
    EXPECT_TRUE(blockUntil([&] { return firing.signalCount.load() == 5; }));
    EXPECT_TRUE(firing.callbackBeforeSignal.load());
    EXPECT_FALSE(timer->isTimerArmed());
}

TEST_F(CommTimer, RestartsPushItOutAndStopCancels)
{
    // Restarts over more than two periods: a first arming that fired regardless would fire
    // among them.
    timer->startTimer();
    auto last = Clock::now();
    for (int i = 0; i < 12; ++i) {
        QThread::msleep(Interval / 5);
        last = Clock::now();
        timer->startTimer();
    }
    EXPECT_EQ(firing.count(), 0);
    ASSERT_TRUE(blockUntil([&] { return firing.count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(firing.mutex);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(firing.times.back() - last).count();
        EXPECT_GE(after, Interval);
        EXPECT_LE(after, 2 * Interval + Late);
    }

    timer->startTimer();
    QThread::msleep(30);
    timer->stopTimer();
    QThread::msleep(3 * Interval);
    EXPECT_EQ(firing.count(), 1);

    // Stop and start inside one period counts as a restart.
    timer->startTimer();
    const auto restarted = Clock::now();
    QThread::msleep(50);
    timer->stopTimer();
    const auto again = Clock::now();
    timer->startTimer();
    ASSERT_TRUE(blockUntil([&] { return firing.count() == 2; }));
    std::lock_guard<std::mutex> lock(firing.mutex);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(firing.times.back() - again).count(), Interval);
    (void)restarted;
}

TEST(CommTimerLifetime, DestructionIsPromptWhileArmed)
{
    auto* timer = new ModelTimerThread(60000);
    timer->start();
    timer->startTimer();
    QThread::msleep(30);
    const auto before = Clock::now();
    delete timer;
    EXPECT_LT(elapsedMs(before), 5000);
    // Never started: nothing to join.
    delete new ModelTimerThread(5000);
}
