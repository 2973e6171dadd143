// The emulating driver component through its interfaces alone: loading, the callback
// contract and object lifetimes.
#include "LinkTestSupport.h"

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

// Returns the component's driver interface, or null when loading, creation or the query fails. The
// IUnknown from the factory is released after the query, which added its own reference, so the
// caller holds exactly one reference and must Release it.
IUsbBulkDriver* createDriver()
{
    CFPlugInRef plugIn = PlugInCreate(std::getenv(UsbBulkDriverPathVariable));
    if (!plugIn)
        return nullptr;
    PlugInRelease(plugIn);
    auto* unknown = static_cast<IUnknown*>(PlugInInstanceCreate(UsbBulkDriverFactoryUUID, UsbBulkDriverTypeUUID));
    if (!unknown)
        return nullptr;
    void* driver = nullptr;
    // The result is not checked: a failed query leaves driver null, as the factory test shows, and
    // the caller's null check catches that.
    unknown->QueryInterface(UsbBulkDriverTypeUUID, &driver);
    unknown->Release();
    return static_cast<IUsbBulkDriver*>(driver);
}

// Set by the test thread around its write and close calls. Because it is thread_local, an observer
// that reads true is running on that same thread inside one of those calls.
thread_local bool insideCall = false;

// The test owns the observer, so AddRef and Release do nothing. Event flags a call made during a
// write or close, or one made after closed is set, sums the data lengths, and sleeps so that
// deliveries back up.
class CountingPortObserver : public IUsbBulkPortObserver
{
public:
    int32_t QueryInterface(CFUUIDBytes, void**) override { return UsbBulkErrorUnsupported; }
    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t Event(IUsbBulkPort*, _USBBULKPORT_EVENT, unsigned long param1, unsigned long) override
    {
        if (insideCall)
            insideWrite = true;
        if (closed)
            afterClose = true;
        // param1 holds a pointer to the delivered data, or 0 for an event that carries none.
        if (const auto* data = reinterpret_cast<const UsbBulkPortData*>(param1))
            bytes += data->length;
        // At least 200 µs per event keeps most deliveries queued when a port is closed or the
        // driver is released.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // events is incremented last, so a waiter that sees events > 0 also sees the flags and
        // byte count of that event.
        ++events;
        return 0;
    }
    std::atomic<int> events{0};
    std::atomic<size_t> bytes{0};
    std::atomic<bool> closed{false}, afterClose{false}, insideWrite{false};
};

// Counts device-change events and records the thread the last event of any kind came on.
class CountingObserver : public IUsbBulkObserver
{
public:
    int32_t QueryInterface(CFUUIDBytes, void**) override { return UsbBulkErrorUnsupported; }
    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t Event(_USBBULK_EVENT event) override
    {
        if (event == UsbBulkEventDevicesChanged)
            ++changes;
        thread = std::this_thread::get_id();
        return 0;
    }
    std::atomic<int> changes{0};
    std::atomic<std::thread::id> thread{};
};

} // namespace

using ComponentTest = LinkTest;

TEST_F(ComponentTest, FactoryAnswersOnlyItsOwnIdentifiers)
{
    CFPlugInRef plugIn = PlugInCreate(std::getenv(UsbBulkDriverPathVariable));
    ASSERT_NE(plugIn, nullptr);
    PlugInRelease(plugIn); // the component stays loaded
    CFUUIDBytes wrong = UsbBulkDriverTypeUUID;
    // Flipping one bit of the last byte gives an identifier that matches neither the factory nor
    // the type.
    wrong.bytes[15] ^= 1;
    EXPECT_EQ(PlugInInstanceCreate(wrong, UsbBulkDriverTypeUUID), nullptr);
    EXPECT_EQ(PlugInInstanceCreate(UsbBulkDriverFactoryUUID, wrong), nullptr);

    auto* unknown = static_cast<IUnknown*>(PlugInInstanceCreate(UsbBulkDriverFactoryUUID, UsbBulkDriverTypeUUID));
    ASSERT_NE(unknown, nullptr);
    // out points at itself, so a failed query has to overwrite it visibly with null.
    void* out = &out;
    EXPECT_LT(unknown->QueryInterface(wrong, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(unknown->QueryInterface(UsbBulkDriverTypeUUID, &out), 0);
    // The query returns the same object with one more reference.
    EXPECT_EQ(out, static_cast<void*>(unknown));
    EXPECT_EQ(control->liveObjects().drivers, 1);
    unknown->Release();
    // The driver survives the first Release because the query added a reference; the second
    // Release brings it to zero.
    EXPECT_EQ(control->liveObjects().drivers, 1);
    static_cast<IUsbBulkDriver*>(out)->Release();
    EXPECT_EQ(control->liveObjects().drivers, 0);
}

TEST_F(ComponentTest, DefaultBusHasOneZelkInstrument)
{
    // reset(true) fills the bus with its default device instead of leaving it empty as the fixture
    // does.
    control->reset(true);
    IUsbBulkDriver* driver = createDriver();
    ASSERT_NE(driver, nullptr);
    UsbBulkDeviceList list{};
    // list.records is allocated by the driver and freed by the caller with std::free after
    // reading.
    ASSERT_EQ(driver->getDeviceList(&list), 0);
    ASSERT_EQ(list.count, 1u);
    uint16_t vendor, product;
    // memcpy reads the 16-bit fields without an aligned access into the byte records.
    std::memcpy(&vendor, list.records + UsbBulkRecordVendorIdOffset, 2);
    std::memcpy(&product, list.records + UsbBulkRecordProductIdOffset, 2);
    EXPECT_EQ(vendor, DeviceVenderId);
    EXPECT_EQ(product, PlomeProductId);
    // The record holds the name as a null-terminated UTF-16 string.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(list.records + UsbBulkRecordNameOffset)), u"ZELK");
    std::free(list.records);
    IUsbBulkDevice* device = nullptr;
    ASSERT_EQ(driver->openDevice(0, &device), 0);
    uint32_t ports = 0;
    EXPECT_EQ(device->getPortCount(&ports), 0);
    EXPECT_EQ(ports, 1u);
    device->Release();
    driver->Release();
}

TEST_F(ComponentTest, NoCallbackInsideWriteOrAfterClose)
{
    // Each request is answered with 256 bytes, so 20 requests make 5120 bytes due in all.
    constexpr int ReplyBytes = 256;
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    // Byte by byte, 200 us each at the least: the replies take over a second to deliver, far
    // longer than this thread takes from the first delivery to the close on a loaded machine.
    auto responder = std::make_shared<ScriptedResponder>();
    responder->addRule({0xF0}, Bytes(ReplyBytes, 0x01));
    control->setResponder(id, 0, responder);
    control->setPacing(1, 0);

    IUsbBulkDriver* driver = createDriver();
    ASSERT_NE(driver, nullptr);
    IUsbBulkDevice* device = nullptr;
    IUsbBulkPort* port = nullptr;
    ASSERT_EQ(driver->openDevice(0, &device), 0);
    ASSERT_EQ(device->openPort(0, &port), 0);
    CountingPortObserver observer;
    ASSERT_EQ(port->registerObserver(UsbBulkObservePortEvents, &observer), 0);

    const Bytes request = sysex(8);
    // Every write runs with insideCall set, so an event fired from within write would set
    // insideWrite.
    for (int i = 0; i < 20; ++i) {
        insideCall = true;
        ASSERT_EQ(port->write(UsbBulkOutPipe, static_cast<int32_t>(request.size()), request.data(), 0), 0);
        insideCall = false;
    }
    // Waits for the first delivery, so the close comes while the rest are still queued.
    ASSERT_TRUE(eventually([&] { return observer.events > 0; }));
    insideCall = true;
    port->close(UsbBulkCloseAbortPipes); // deliveries are still queued
    insideCall = false;
    // closed is set only after close returns, so any event counted from then on marks afterClose.
    observer.closed = true;
    const int heard = observer.events;
    // Fewer events than the 5120 reply bytes shows that the close cut the queue short.
    EXPECT_LT(heard, 20 * ReplyBytes);
    // After the close, the port refuses writes with a negative result and the control refuses to
    // inject bytes.
    EXPECT_LT(port->write(UsbBulkOutPipe, static_cast<int32_t>(request.size()), request.data(), 0), 0);
    EXPECT_FALSE(control->injectBytes(id, 0, {0x01}));
    // Gives queued work up to 1000 ms to drain, so an event that slipped through the close would
    // show in the count.
    control->waitIdle(1000);
    EXPECT_EQ(observer.events, heard);
    EXPECT_FALSE(observer.afterClose);
    EXPECT_FALSE(observer.insideWrite);
    // All 20 requests reached the responder, even though their replies were cut short.
    EXPECT_EQ(responder->received().size(), 20u);

    port->Release();
    device->Release();
    driver->Release();
    // After the three releases, no port, device or driver object is left alive.
    EXPECT_EQ(control->liveObjects().ports + control->liveObjects().devices + control->liveObjects().drivers, 0);
}

TEST_F(ComponentTest, ChildObjectsOutliveTheDriverAndHearNothingAfterIt)
{
    // The device has two ports; the port opened below is port 1.
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 2);
    control->setPacing(1, 0);
    IUsbBulkDriver* driver = createDriver();
    ASSERT_NE(driver, nullptr);
    IUsbBulkDevice* device = nullptr;
    IUsbBulkPort* port = nullptr;
    ASSERT_EQ(driver->openDevice(0, &device), 0);
    ASSERT_EQ(device->openPort(1, &port), 0);
    CountingPortObserver observer;
    ASSERT_EQ(port->registerObserver(UsbBulkObservePortEvents, &observer), 0);
    // Over a second and a half of deliveries, byte by byte: most are still queued at the release.
    constexpr int Injected = 8000;
    ASSERT_TRUE(control->injectBytes(id, 1, Bytes(Injected, 0x05)));
    ASSERT_TRUE(eventually([&] { return observer.events > 0; }));

    // The driver is released while its device and port are still referenced.
    driver->Release(); // first
    const int heard = observer.events;
    control->waitIdle(1000);
    // Even with most of the 8000 bytes still queued, no event reaches the observer after the
    // driver's release.
    EXPECT_EQ(observer.events, heard);
    EXPECT_LT(heard, Injected);

    IUsbBulkPort* second = nullptr;
    // The device still opens new ports after its driver is gone.
    ASSERT_EQ(device->openPort(0, &second), 0);
    device->Release(); // before its ports
    const Bytes m = sysex(6);
    EXPECT_EQ(second->write(UsbBulkOutPipe, static_cast<int32_t>(m.size()), m.data(), 0), 0);
    EXPECT_EQ(port->write(UsbBulkOutPipe, static_cast<int32_t>(m.size()), m.data(), 0), 0);
    // Both writes reach the emulated bus: ports keep working after their device and driver are
    // released.
    EXPECT_EQ(control->writtenMessages().size(), 2u);
    // The port is released without a close, and the live counts still reach zero.
    port->Release(); // never closed
    second->Release();
    EXPECT_EQ(control->liveObjects().ports + control->liveObjects().devices + control->liveObjects().drivers, 0);
}

TEST_F(ComponentTest, HotPlugIsAnnouncedAndARemovedDeviceGoesSilent)
{
    IUsbBulkDriver* driver = createDriver();
    ASSERT_NE(driver, nullptr);
    CountingObserver observer;
    ASSERT_EQ(driver->registerObserver(UsbBulkObserveDeviceChanges, &observer), 0);

    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    ASSERT_TRUE(eventually([&] { return observer.changes == 1; }));
    // Device changes are announced on a thread other than the test's.
    EXPECT_NE(observer.thread.load(), std::this_thread::get_id());

    IUsbBulkDevice* device = nullptr;
    IUsbBulkPort* port = nullptr;
    ASSERT_EQ(driver->openDevice(0, &device), 0);
    ASSERT_EQ(device->openPort(0, &port), 0);
    // none starts out non-null, so the failed open of index 1 on a one-port device must write
    // null.
    IUsbBulkPort* none = port;
    EXPECT_LT(device->openPort(1, &none), 0);
    EXPECT_EQ(none, nullptr);
    CountingPortObserver portObserver;
    ASSERT_EQ(port->registerObserver(UsbBulkObservePortEvents, &portObserver), 0);

    ASSERT_TRUE(control->removeDevice(id));
    // Removing the device is announced as the second change.
    ASSERT_TRUE(eventually([&] { return observer.changes == 2; }));
    const Bytes m = sysex(6);
    EXPECT_LT(port->write(UsbBulkOutPipe, static_cast<int32_t>(m.size()), m.data(), 0), 0);
    EXPECT_FALSE(control->injectBytes(id, 0, {0x01}));
    uint32_t count = 0;
    EXPECT_LT(device->getPortCount(&count), 0);
    // The port observer heard nothing at all, before or after the removal.
    EXPECT_EQ(portObserver.events, 0);

    port->close(UsbBulkCloseAbortPipes);
    port->Release();
    device->Release();
    driver->Release();
    control->addDevice(DeviceVenderId, PlomeProductId, u"B", 1);
    control->waitIdle(1000);
    // Adding a device after the driver's last release must not bring a third change.
    EXPECT_EQ(observer.changes, 2); // nothing after the driver's last release
}

// A device replaced at once: one list without the old device, the new one at the end, and
// the old device's object telling that it went, unless gone devices are set to answer; its
// open port refuses writes as gone either way.
TEST_F(ComponentTest, ReplacedDeviceAndGoneDevicesThatAnswer)
{
    // Device a gets two ports, so the replacement's port count can be checked against it.
    const int a = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 2);
    control->addDevice(DeviceVenderId, PlomeProductId, u"B", 1);
    IUsbBulkDriver* driver = createDriver();
    ASSERT_NE(driver, nullptr);
    IUsbBulkDevice* device = nullptr;
    ASSERT_EQ(driver->openDevice(0, &device), 0);
    IUsbBulkPort* open = nullptr;
    ASSERT_EQ(device->openPort(1, &open), 0);
    const Bytes m = sysex(6);
    ASSERT_EQ(open->write(UsbBulkOutPipe, static_cast<int32_t>(m.size()), m.data(), 0), 0);

    // The replacement gets a new, higher id. A second replace of the old id returns -1 because
    // that id is no longer on the bus.
    const int replaced = control->replaceDevice(a);
    ASSERT_GT(replaced, a);
    EXPECT_EQ(control->replaceDevice(a), -1);
    const auto devices = control->devices();
    ASSERT_EQ(devices.size(), 2u);
    // The replacement keeps a's name and port count and sits last in the list.
    EXPECT_EQ(devices[1].id, replaced);
    EXPECT_EQ(devices[1].name, u"A");
    EXPECT_EQ(devices[1].portCount, 2u);

    uint32_t count = 0;
    // The device object opened on a now reports it gone.
    EXPECT_EQ(device->getPortCount(&count), UsbBulkErrorDeviceGone);
    control->setGoneDevicesAnswer(true);
    // With gone devices set to answer, the count comes from the old device: 2.
    EXPECT_EQ(device->getPortCount(&count), 0);
    EXPECT_EQ(count, 2u);
    IUsbBulkPort* port = nullptr;
    EXPECT_EQ(device->openPort(0, &port), UsbBulkErrorDeviceGone); // only the count answers
    EXPECT_EQ(open->write(UsbBulkOutPipe, static_cast<int32_t>(m.size()), m.data(), 0), UsbBulkErrorDeviceGone);
    // Only the write made before the replacement was recorded.
    EXPECT_EQ(control->writtenMessages().size(), 1u);
    open->close(UsbBulkCloseAbortPipes);
    open->Release();
    control->reset(false);
    // After the reset, the old device's count no longer answers.
    EXPECT_EQ(device->getPortCount(&count), UsbBulkErrorDeviceGone);
    device->Release();
    driver->Release();
}
