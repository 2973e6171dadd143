// The send path: direct writes, the output thread, the send-side parser and closing.
#include "LinkTestSupport.h"

#include "tests/support/JoinGuard.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

// Holds the writer inside write for messages with the given tag until released.
class BlockingResponder : public PortResponder
{
public:
    explicit BlockingResponder(uint8_t tag) : m_tag(tag) {}
    void messageWritten(const DeviceInfo&, uint32_t, const unsigned char* bytes, size_t length,
                        ReplySink&) override
    {
        if (length > 1 && bytes[1] == m_tag) {
            entered.open();
            release.wait();
        }
    }
    Gate entered, release;

private:
    uint8_t m_tag;
};

// Slows every write down a little, so that bytes wait in the output ring.
class SlowResponder : public PortResponder
{
public:
    void messageWritten(const DeviceInfo&, uint32_t, const unsigned char*, size_t, ReplySink&) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
};

// Puts the calling thread on one CPU; with idle set also at the idle scheduling class, so
// that it runs there only while the other thread on that CPU waits. Restores on destruction.
class CpuPin
{
public:
    CpuPin(int cpu, bool idle)
    {
        m_saved = pthread_getaffinity_np(pthread_self(), sizeof m_original, &m_original) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ok = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        if (idle) {
            sched_param param{};
            ok = ok && pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
        }
    }
    ~CpuPin()
    {
        if (m_saved)
            pthread_setaffinity_np(pthread_self(), sizeof m_original, &m_original);
    }
    bool ok = false;

private:
    cpu_set_t m_original;
    bool m_saved = false;
};

} // namespace

class SendTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        if (HasFatalFailure())
            return;
        device = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
        other = control->addDevice(DeviceVenderId, PlomeProductId, u"B", 1);
        transfer = makeTransfer();
        ASSERT_EQ(transfer->openDevPort(1), OpenDevPortOk);
    }
    void TearDown() override
    {
        transfer.reset();
    }

    std::vector<Bytes> messagesTo(int id)
    {
        std::vector<Bytes> out;
        for (const WrittenMessage& m : writtenTo(id)) {
            EXPECT_TRUE(m.singleMessage);
            out.push_back(m.bytes);
        }
        return out;
    }

    int device = 0;
    int other = 0;
    std::unique_ptr<BulkLibTransfer> transfer;
};

TEST_F(SendTest, UpTo4096BytesAreWrittenOnTheCallersThread)
{
    struct Case
    {
        size_t size;
        bool direct;
    };
    for (const Case c : {Case{4096, true}, Case{4097, false}}) {
        control->clearWrittenMessages();
        const Bytes m = sysex(c.size);
        send(*transfer, m);
        ASSERT_TRUE(eventually([&] { return writtenTo(device).size() == 1; })) << c.size;
        const WrittenMessage w = writtenTo(device)[0];
        EXPECT_EQ(w.bytes, m);
        EXPECT_EQ(w.writer == std::this_thread::get_id(), c.direct) << c.size;
    }
}

TEST_F(SendTest, MessageAcrossThePieceBoundaryIsWrittenWholeOnce)
{
    const Bytes a = sysex(3000, 1), b = sysex(2000, 2), c = sysex(9000, 3);
    send(*transfer, concat({a, b, c}));
    ASSERT_TRUE(eventually([&] { return writtenTo(device).size() >= 3; }));
    control->waitIdle(1000);
    const auto written = writtenTo(device);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].bytes, a);
    EXPECT_EQ(written[0].writer, std::this_thread::get_id());
    EXPECT_EQ(written[1].bytes, b);
    EXPECT_NE(written[1].writer, std::this_thread::get_id());
    EXPECT_EQ(written[2].bytes, c);
}

TEST_F(SendTest, OnlyCompleteExclusiveMessagesAreWritten)
{
    send(*transfer, {0x90, 0x3C, 0x40, 0xF8, 0xF7, 0xF0, 0x01, 0x02, 0xF7, 0xC0, 0x05, 0xF0, 0x03, 0xF8,
                     0x04, 0xF7, 0xF2, 0x10, 0x20, 0xFE, 0xF6, 0xF0, 0x05, 0xF7, 0xF0, 0x06});
    send(*transfer, {0x07, 0xF7, 0xB0, 0x01, 0x02});
    EXPECT_EQ(messagesTo(device), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7},
                                                      {0xF0, 0x03, 0x04, 0xF7},
                                                      {0xF0, 0x05, 0xF7},
                                                      {0xF0, 0x06, 0x07, 0xF7}}));
}

TEST_F(SendTest, ShortSendQueuesBehindWaitingBytes)
{
    auto blocker = std::make_shared<BlockingResponder>(0x11);
    control->setResponder(device, 0, blocker);
    const Bytes a = sysex(5000, 0x11), b = sysex(6000, 0x12), c = sysex(10, 0x13);
    send(*transfer, concat({a, b}));
    ASSERT_TRUE(blocker->entered.wait()); // the output thread is inside the write of a

    std::thread shortSender([&] { send(*transfer, c); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    blocker->release.open();
    shortSender.join();
    ASSERT_TRUE(eventually([&] { return writtenTo(device).size() == 3; }));
    EXPECT_EQ(messagesTo(device), (std::vector<Bytes>{a, b, c}));
}

TEST_F(SendTest, FailedWriteDropsTheRestOfTheSend)
{
    control->failCall(DriverOperation::Write, 1);
    send(*transfer, concat({sysex(100, 1), sysex(4900, 2)}));
    send(*transfer, {0xF0, 0x7F}); // unfinished; a later failure must drop it
    control->failCall(DriverOperation::Write, 1);
    send(*transfer, {0xF7, 0xF0, 0x03, 0xF7});
    send(*transfer, sysex(10, 4));
    ASSERT_TRUE(eventually([&] { return !writtenTo(device).empty(); }));
    control->waitIdle(1000);
    EXPECT_EQ(messagesTo(device), std::vector<Bytes>{sysex(10, 4)});
}

// A failed write on the output thread ends its own send there: nothing after it, above all
// not the send's last message, while a send queued behind it still goes out whole.
TEST_F(SendTest, FailedWriteOnTheOutputThreadEndsItsWholeSend)
{
    RecordingListener listener;
    transfer->registerBulkLibAssistant(&listener);
    auto blocker = std::make_shared<BlockingResponder>(0x11);
    control->setResponder(device, 0, blocker);
    std::vector<Bytes> dump{sysex(3000, 0x10), sysex(3000, 0x11)};
    for (uint8_t i = 0; i < 5; ++i)
        dump.push_back(sysex(1000, 0x12, i));
    dump.push_back(sysex(13, 0x1F)); // the closing message
    Bytes all;
    for (const Bytes& m : dump)
        all.insert(all.end(), m.begin(), m.end());

    EXPECT_TRUE(transfer->outputBulkPortData(all.data(), static_cast<int>(all.size())));
    ASSERT_TRUE(blocker->entered.wait()); // the output thread is inside the write of 0x11
    control->failCall(DriverOperation::Write, 1); // the first 0x12
    // Another send made meanwhile waits for the port and still goes out whole.
    const Bytes behind = sysex(10, 0x20);
    std::thread other([&] { EXPECT_TRUE(transfer->outputBulkPortData(behind.data(), 10)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    blocker->release.open();
    other.join();

    ASSERT_TRUE(eventually([&] { return !listener.errors().empty(); }));
    ASSERT_TRUE(eventually([&] { return writtenTo(device).size() == 3; }));
    control->waitIdle(1000);
    EXPECT_EQ(messagesTo(device), (std::vector<Bytes>{dump[0], dump[1], behind}));
    ASSERT_EQ(listener.errors().size(), 1u);
    EXPECT_EQ(listener.errors()[0].error, BulkLibWriteError);

    // The next send starts clean.
    control->clearWrittenMessages();
    EXPECT_TRUE(transfer->outputBulkPortData(all.data(), static_cast<int>(all.size())));
    ASSERT_TRUE(eventually([&] { return writtenTo(device).size() == dump.size(); }));
    EXPECT_EQ(messagesTo(device), dump);
    EXPECT_EQ(listener.errors().size(), 1u);
    transfer->unregisterBulkLibAssistant(&listener);
}

// A send still waiting for room in the ring when one of its writes fails gives up the rest
// and answers false; so does a send whose first write fails on the caller's thread.
TEST_F(SendTest, FailedWriteReleasesItsWaitingSender)
{
    auto blocker = std::make_shared<BlockingResponder>(0x31);
    control->setResponder(device, 0, blocker);
    Bytes many;
    for (int i = 0; i < 800; ++i) { // more than the output ring holds
        const Bytes m = sysex(1000, i == 5 ? 0x31 : 0x30, static_cast<uint8_t>(i));
        many.insert(many.end(), m.begin(), m.end());
    }
    std::atomic<int> answer{-1};
    std::thread sender([&] { answer = transfer->outputBulkPortData(many.data(), static_cast<int>(many.size())); });
    ASSERT_TRUE(blocker->entered.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the sender fills the ring
    control->failCall(DriverOperation::Write, 1);
    blocker->release.open();
    sender.join();
    EXPECT_EQ(answer, 0);
    control->waitIdle(1000);
    EXPECT_EQ(writtenTo(device).size(), 6u);

    control->clearWrittenMessages();
    control->failCall(DriverOperation::Write, 1);
    const Bytes one = sysex(10, 0x32);
    EXPECT_FALSE(transfer->outputBulkPortData(one.data(), 10));
    EXPECT_TRUE(transfer->outputBulkPortData(one.data(), 10));
    EXPECT_EQ(messagesTo(device), std::vector<Bytes>{one});
}

TEST_F(SendTest, NothingIsSentAfterRelease)
{
    transfer->releaseDevPort();
    send(*transfer, sysex(10));
    send(*transfer, sysex(10000));
    ASSERT_EQ(transfer->openDevPort(2), OpenDevPortOk);
    send(*transfer, sysex(10, 9));
    ASSERT_TRUE(eventually([&] { return writtenTo(other).size() == 1; }));
    EXPECT_TRUE(writtenTo(device).empty());
}

// Bytes queued for one port never reach the next one, and a sender waiting for room is
// let go when the port closes. The sender shares a CPU with this thread at idle priority,
// so it looks at the ring again only after the port has been re-opened.
TEST_F(SendTest, ClosingDropsQueuedBytesAndReleasesAWaitingSender)
{
    control->setResponder(device, 0, std::make_shared<SlowResponder>());
    Bytes many;
    for (int i = 0; i < 3000; ++i) { // 3 MB, far more than the output ring holds
        const Bytes m = sysex(1000, 0x21, static_cast<uint8_t>(i));
        many.insert(many.end(), m.begin(), m.end());
    }

    const int cpu = sched_getcpu();
    CpuPin pin(cpu, false);
    std::atomic<bool> senderDone{false}, senderPinned{false};
    std::thread sender([&] {
        CpuPin idle(cpu, true);
        senderPinned = idle.ok;
        send(*transfer, many);
        senderDone = true;
    });
    zelktest::JoinGuard senderGuard(sender, [&] { transfer->releaseDevPort(); }); // lets a waiting sender go
    ASSERT_TRUE(eventually([&] { return writtenTo(device).size() >= 20; }, 20000));
    EXPECT_FALSE(senderDone); // waiting for room

    ASSERT_EQ(transfer->openDevPort(2), OpenDevPortOk); // close the first port, open the other
    sender.join();
    if (!pin.ok || !senderPinned)
        std::printf("note: threads not pinned; the close races the sender\n");
    const size_t reachedFirst = writtenTo(device).size();
    EXPECT_LT(reachedFirst, 3000u); // the rest was dropped

    send(*transfer, sysex(5000, 0x22));
    ASSERT_TRUE(eventually([&] { return !writtenTo(other).empty(); }));
    control->waitIdle(1000);
    EXPECT_EQ(messagesTo(other), std::vector<Bytes>{sysex(5000, 0x22)});
    EXPECT_EQ(writtenTo(device).size(), reachedFirst);
}
