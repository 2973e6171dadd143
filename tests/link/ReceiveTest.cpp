// The receive side: the port-data and device-change rings and the port observer's checks.
#include "LinkTestSupport.h"

#include <atomic>
#include <thread>

using namespace linktest;

// Each test starts with one device added and its port opened as port 1, with the shared listener
// registered on the transfer; tests inject bytes to that device's port 0.
class ReceiveTest : public LinkTest
{
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        if (HasFatalFailure())
            return;
        device = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
        transfer = makeTransfer();
        transfer->registerBulkLibAssistant(&listener);
        // The port must open before any injection, or the injected bytes have no reader.
        ASSERT_EQ(transfer->openDevPort(1), OpenDevPortOk);
    }
    void TearDown() override
    {
        transfer.reset();
    }

    int device = 0;
    RecordingListener listener;
    std::unique_ptr<BulkLibTransfer> transfer;
};

// A callback of 7677 bytes is dropped whole, with no part of it delivered; the marker shows that
// the ring still takes later bytes.
TEST_F(ReceiveTest, PortDataRingTakes7676BytesAtOnceNot7677)
{
    control->setPacing(8192, 0); // each injection is one callback
    const Bytes fits(7676, 0x11), tooBig(7677, 0x22), marker{0x33};
    ASSERT_TRUE(control->injectBytes(device, 0, fits));
    ASSERT_TRUE(listener.waitForChunks(1));
    ASSERT_TRUE(control->injectBytes(device, 0, tooBig));
    ASSERT_TRUE(control->injectBytes(device, 0, marker));
    ASSERT_TRUE(listener.waitForBytes(marker));
    EXPECT_EQ(listener.chunks(), (std::vector<Bytes>{fits, marker}));
}

// Bytes lost on the way in are told to the listeners in their place among the deliveries.
TEST_F(ReceiveTest, LostCallbacksAreToldWhereTheyWere)
{
    using ErrorAt = RecordingListener::ErrorAt;
    control->setPacing(8192, 0); // each injection is one callback
    // delivered lists chunk sizes in order, and each ErrorAt pairs an error code with a number
    // that places it among those deliveries.
    struct Case
    {
        const char* what;
        bool holdReader; // the first chunk keeps the port-data thread until all are queued
        std::vector<size_t> injections;
        std::vector<size_t> delivered;
        std::vector<ErrorAt> errors;
    };
    // In "ring full" the reader holds the 10 and 7000 bytes are queued; 1000 more would make 8000,
    // over 7676, so they are lost at place 2, while 100 still fits at 7100. In the second case the
    // 2000 lost after that are folded into the same error, and in "nothing lost" 7600 bytes fit.
    const std::vector<Case> cases = {
        {"ring full", true, {10, 7000, 1000, 100}, {10, 7000, 100}, {{BulkLibReceiveError, 2}}},
        {"losses before the reader comes are one", true, {10, 7000, 1000, 100, 2000}, {10, 7000, 100},
         {{BulkLibReceiveError, 2}}},
        {"callback larger than the ring", false, {7677, 50}, {50}, {{BulkLibReceiveError, 0}}},
        {"nothing lost", true, {10, 7000, 600}, {10, 7000, 600}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingListener mine;
        // entered tells the test that the reader is inside the first callback; release lets that
        // callback return.
        Gate entered, release;
        std::atomic<bool> first{true};
        if (c.holdReader) {
            mine.onData = [&](const unsigned char*, int) {
                // exchange makes sure that only the first callback blocks; later deliveries go
                // straight through.
                if (first.exchange(false)) {
                    entered.open();
                    release.wait();
                }
            };
        }
        transfer->registerBulkLibAssistant(&mine);
        for (size_t i = 0; i < c.injections.size(); ++i) {
            ASSERT_TRUE(control->injectBytes(device, 0, Bytes(c.injections[i], static_cast<uint8_t>(i + 1))));
            if (i == 0 && c.holdReader) {
                ASSERT_TRUE(entered.wait());
            }
        }
        ASSERT_TRUE(control->waitIdle(5000)); // every callback has queued or dropped its bytes
        release.open();
        const Bytes marker{0x7E};
        // The marker is sent after release, so once it arrives every chunk queued before it has
        // been delivered; it is then removed from the sizes.
        ASSERT_TRUE(control->injectBytes(device, 0, marker));
        ASSERT_TRUE(mine.waitForBytes(marker));
        transfer->unregisterBulkLibAssistant(&mine);

        std::vector<size_t> sizes;
        for (const Bytes& chunk : mine.chunks())
            sizes.push_back(chunk.size());
        sizes.pop_back(); // the marker
        EXPECT_EQ(sizes, c.delivered);
        EXPECT_EQ(mine.errors(), c.errors);
    }
}

// One record is held in the callback and then 961 more are fired. Only 960 fit in the ring, so 1 +
// 960 = 961 are heard and the last one is dropped.
TEST_F(ReceiveTest, DeviceChangeRingHolds960Records)
{
    Gate entered, release;
    std::atomic<int> heard{0};
    listener.onDeviceChange = [&] {
        if (++heard == 1) {
            entered.open();
            release.wait();
        }
    };
    control->fireDeviceChange(1);
    ASSERT_TRUE(entered.wait()); // the device-change thread is held up
    control->fireDeviceChange(961);
    ASSERT_TRUE(control->waitIdle(10000)); // every callback has queued or dropped its record
    release.open();
    ASSERT_TRUE(listener.waitForChanges(961, 10000));
    // Waits a little so that any delivery beyond 961 would show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.changes(), 961);
    // Clears the callback, which refers to gates on this test's stack.
    listener.onDeviceChange = nullptr;
}

// Each malformed event gets the observer's answer shown beside it, and none of them may queue
// bytes: the only chunk delivered is the 0x44 sent afterwards.
TEST_F(ReceiveTest, MalformedPortEventsQueueNothing)
{
    const std::vector<std::pair<MalformedPortEvent, int32_t>> cases = {
        {MalformedPortEvent::NullParam1, UsbBulkErrorUnsupported},
        {MalformedPortEvent::NullBytes, 0},
        {MalformedPortEvent::ZeroLength, 0},
        {MalformedPortEvent::OversizedLength, 0},
        {MalformedPortEvent::StatusEvent, 0},
        {MalformedPortEvent::UnknownEvent, UsbBulkErrorUnsupported},
    };
    std::vector<int32_t> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(control->sendMalformedPortEvent(device, 0, c.first));
        expected.push_back(c.second);
    }
    ASSERT_TRUE(control->injectBytes(device, 0, {0x44}));
    ASSERT_TRUE(listener.waitForBytes({0x44}));
    EXPECT_EQ(control->observerResults(), expected);
    EXPECT_EQ(listener.chunks(), std::vector<Bytes>{{0x44}});
}

// Both observers count no references and leave the out pointer untouched; out points to itself so
// that any write to it would show. The device observer answers Unsupported to event value 2.
TEST_F(ReceiveTest, ObserversAnswerQueryInterfaceAndCountNothing)
{
    UsbBulkObserver deviceObserver(transfer.get());
    UsbBulkPortObserver portObserver(transfer.get());
    void* out = &out;
    EXPECT_EQ(deviceObserver.QueryInterface(UsbBulkDriverTypeUUID, &out), UsbBulkErrorUnsupported);
    EXPECT_EQ(out, &out);
    EXPECT_EQ(portObserver.QueryInterface(UsbBulkDriverTypeUUID, &out), UsbBulkErrorUnsupported);
    EXPECT_EQ(out, &out);
    EXPECT_EQ(deviceObserver.AddRef(), 0);
    EXPECT_EQ(deviceObserver.Release(), 0);
    EXPECT_EQ(portObserver.AddRef(), 0);
    EXPECT_EQ(portObserver.Release(), 0);
    EXPECT_EQ(deviceObserver.Event(static_cast<_USBBULK_EVENT>(2)), UsbBulkErrorUnsupported);
}
