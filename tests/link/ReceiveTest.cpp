// The receive side: the port-data and device-change rings and the port observer's checks.
#include "LinkTestSupport.h"

#include <atomic>
#include <thread>

using namespace linktest;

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
        ASSERT_EQ(transfer->openDevPort(1), 0);
    }
    void TearDown() override
    {
        transfer.reset();
    }

    int device = 0;
    RecordingListener listener;
    std::unique_ptr<BulkLibTransfer> transfer;
};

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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.changes(), 961);
    listener.onDeviceChange = nullptr;
}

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
