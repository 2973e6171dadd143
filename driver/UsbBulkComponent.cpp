// The USB bulk driver component: emulated ZELK instruments behind the driver interfaces.
//
// One process-wide bus holds the attached devices. Every callback runs on the bus's own
// dispatcher thread, never inside a call of the interfaces. A port's observer hears
// nothing after the port's close or last release, and no observer hears anything after
// the last release of the driver it came through; both wait for a callback in progress.

#include "driver/DefaultResponders.h"
#include "driver/DriverControl.h"
#include "driver/ZelkInstrument.h"
#include "link/DeviceIdentity.h"
#include "link/UsbBulkDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// C linkage and default visibility keep the exported names unmangled and visible, so dlsym can
// find the factory and the control function.
#define ZELK_EXPORT extern "C" __attribute__((visibility("default")))

namespace PLOME_M {
namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

// The chunk size used when no pacing has been set, when 0 is given, and after reset.
constexpr size_t DefaultChunkBytes = 512;
// Once 1 MiB (1048576 bytes) has been assembled, the next data byte drops the whole message, so
// the responder never sees it.
constexpr size_t MaxAssembledMessage = 1u << 20;

// Shared by the bus list, device objects and channels. A detached device stays reachable through
// them after it leaves the list, with attached set to false.
struct Device
{
    DeviceInfo info;
    bool attached = true;
    // Built for at most 64 ports. A write to a higher port is logged, but nothing answers it.
    std::vector<std::shared_ptr<PortResponder>> responders; // one per port
};

// One driver instance made by the factory.
struct DriverState
{
    // Set false under m_mutex by retireDriver. run() and hasWorkLocked skip a driver that is not
    // alive.
    bool alive = true; // false once its last reference is gone
    IUsbBulkObserver* observer = nullptr;
    // One time stamp per pending event. run() serves the earliest time stamp across all drivers
    // and channels.
    std::deque<Clock::time_point> changes; // pending device-change events
};

// Either one chunk of reply bytes or one malformed event. It is delivered no earlier than due.
struct Delivery
{
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool malformed = false;
    MalformedPortEvent kind = MalformedPortEvent::NullParam1;
};

// One opened port object.
struct Channel
{
    // Keeps the device alive while the port object exists, even after the device is removed from
    // the list.
    std::shared_ptr<Device> device;
    uint32_t index = 0;
    // The driver the port was opened through. retireDriver uses it to wait for a delivery in
    // progress on this channel.
    std::shared_ptr<DriverState> driver;
    // Set by the PortObject constructor. run() passes it back to the observer as the port of each
    // event.
    IUsbBulkPort* port = nullptr;
    IUsbBulkPortObserver* observer = nullptr;
    uint32_t mask = 0;
    bool closed = false;
    // Kept in due order, because each new item's due is at least lastDue.
    std::deque<Delivery> pending;
    Clock::time_point lastDue{};

    // Written bytes cut into messages for the responder; guarded by writeMutex.
    std::mutex writeMutex;
    // Kept between writes, so a message split over several writes still reaches the responder
    // whole.
    std::vector<uint8_t> assembly;
    bool inMessage = false;
};

// True only for 0xF0, data bytes below 0x80, then 0xF7. F0 7E F7 and the bare F0 F7 pass; F0 80 F7
// fails. Only the written log uses this flag.
bool isSingleMessage(const unsigned char* bytes, size_t length)
{
    if (length < 2 || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7)
        return false;
    for (size_t i = 1; i + 1 < length; ++i)
        if (bytes[i] >= 0x80)
            return false;
    return true;
}

class Bus;
// Declared early so the members below can refer to the single instance.
Bus& bus();

// The one bus: devices, drivers, channels, queues, counters and planned failures, all guarded by
// m_mutex. The dispatcher thread in run() makes every observer call. m_cv wakes the dispatcher,
// waitIdle and waitNotInFlight.
class Bus final : public DriverControl
{
public:
    Bus()
    {
        // Called without the lock, because no other thread exists yet.
        addDeviceLocked(DeviceVenderId, PlomeProductId, u"ZELK", 1);
        // Holding the lock while the thread starts keeps run() blocked until m_dispatcherId is
        // set. waitNotInFlight depends on that id to recognise the dispatcher.
        std::lock_guard<std::mutex> lock(m_mutex); // run() starts by taking it
        std::thread worker([this] { run(); });
        m_dispatcherId = worker.get_id();
        worker.detach(); // lives as long as the process
    }

    // ---- call accounting ----

    // Counts a call of op; answers true when it is planned to fail.
    bool callFails(DriverOperation op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int i = static_cast<int>(op);
        // Every call is counted, including calls that fail later on a bad argument.
        const int n = ++m_calls[i];
        // Fails calls in the window [from, from + count). With calls at 3, failCall(op, 2, 2) sets
        // from to 5, so calls 5 and 6 fail. With the default zeros nothing fails.
        return n >= m_failFrom[i] && n < m_failFrom[i] + m_failCount[i];
    }

    // Changed by the interface objects' constructors and destructors without m_mutex, hence
    // atomic.
    std::atomic<int> liveDrivers{0};
    std::atomic<int> liveDevices{0};
    std::atomic<int> livePorts{0};

    // ---- used by the interface objects ----

    std::shared_ptr<DriverState> newDriver()
    {
        auto state = std::make_shared<DriverState>();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once listed, the driver gets device-change events from fireChangeLocked.
        m_drivers.push_back(state);
        return state;
    }

    void registerDriverObserver(const std::shared_ptr<DriverState>& state, IUsbBulkObserver* observer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A driver that has been retired keeps a null observer.
        if (state->alive)
            state->observer = observer;
    }

    // Makes the driver deaf, then waits for any callback in progress that belongs to it. That is
    // either a device-change event of its own or a delivery on a channel opened through it. Once
    // this returns, none of its observers is called again.
    void retireDriver(const std::shared_ptr<DriverState>& state)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        state->alive = false;
        state->observer = nullptr;
        state->changes.clear();
        m_drivers.erase(std::remove(m_drivers.begin(), m_drivers.end(), state), m_drivers.end());
        waitNotInFlight(lock, [&] {
            return m_inFlightDriver == state.get() || (m_inFlightChannel && m_inFlightChannel->driver == state);
        });
    }

    int32_t fillDeviceList(UsbBulkDeviceList* list)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t count = m_devices.size();
        unsigned char* records = nullptr;
        if (count > 0) {
            // Zero-filled, so a name shorter than the record ends in a 0 unit. With no devices the
            // list gets a null pointer and a count of 0.
            records = static_cast<unsigned char*>(std::calloc(count, UsbBulkDeviceRecordSize));
            if (!records)
                return UsbBulkErrorGeneral;
        }
        for (size_t i = 0; i < count; ++i) {
            unsigned char* record = records + i * UsbBulkDeviceRecordSize;
            const DeviceInfo& info = m_devices[i]->info;
            // Copies the ids in host byte order.
            std::memcpy(record + UsbBulkRecordVendorIdOffset, &info.vendorId, 2);
            std::memcpy(record + UsbBulkRecordProductIdOffset, &info.productId, 2);
            // A name longer than UsbBulkRecordNameUnits is cut short. Each unit is 2 bytes.
            const size_t units = std::min<size_t>(info.name.size(), UsbBulkRecordNameUnits);
            std::memcpy(record + UsbBulkRecordNameOffset, info.name.data(), units * 2);
        }
        list->count = static_cast<uint32_t>(count);
        list->reserved = 0;
        list->records = records;
        return UsbBulkOk;
    }

    // An index into the current list, which shifts when a device is removed. Answers null past the
    // end.
    std::shared_ptr<Device> deviceAt(uint32_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_devices.size())
            return nullptr;
        return m_devices[index];
    }

    bool attached(const std::shared_ptr<Device>& device)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return device->attached;
    }

    // What a device object's getPortCount says of its device.
    bool answersForDevice(const std::shared_ptr<Device>& device)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A detached device answers only while setGoneDevicesAnswer is on.
        return device->attached || m_goneDevicesAnswer;
    }

    int32_t registerPortObserver(const std::shared_ptr<Channel>& channel, uint32_t mask,
                                 IUsbBulkPortObserver* observer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A closed channel, or a detached device, can no longer become a delivery target.
        if (channel->closed)
            return UsbBulkErrorClosed;
        if (!channel->device->attached)
            return UsbBulkErrorDeviceGone;
        channel->observer = observer;
        channel->mask = mask;
        // Registering again replaces the observer and mask without listing the channel twice.
        if (std::find(m_channels.begin(), m_channels.end(), channel) == m_channels.end())
            m_channels.push_back(channel);
        return UsbBulkOk;
    }

    // Silences a port: nothing more is delivered to its observer once this returns.
    void closeChannel(const std::shared_ptr<Channel>& channel)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Marks the channel closed and drops its queue. Items queued afterwards are refused
        // because closed is checked.
        channel->closed = true;
        channel->observer = nullptr;
        channel->pending.clear();
        m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), channel), m_channels.end());
        // Waits only if the dispatcher is in a callback on this very channel. On the dispatcher
        // thread it returns at once.
        waitNotInFlight(lock, [&] { return m_inFlightChannel == channel.get(); });
    }

    // Logs each accepted write whole and copies the responder and device info under m_mutex. It
    // then feeds the bytes to the responder under the channel's writeMutex alone, and queues the
    // replies afterwards. So a reply never reaches an observer inside write, and writes to one
    // channel are assembled one at a time.
    int32_t write(const std::shared_ptr<Channel>& channel, const unsigned char* bytes, int32_t length)
    {
        std::shared_ptr<PortResponder> responder;
        DeviceInfo info;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (channel->closed)
                return UsbBulkErrorClosed;
            if (!channel->device->attached)
                return UsbBulkErrorDeviceGone;
            m_written.push_back(WrittenMessage{channel->device->info.id, channel->index,
                                               std::vector<uint8_t>(bytes, bytes + length),
                                               isSingleMessage(bytes, static_cast<size_t>(length)),
                                               std::this_thread::get_id()});
            if (channel->index < channel->device->responders.size())
                responder = channel->device->responders[channel->index];
            info = channel->device->info;
        }

        // Gathers replies during the write instead of queueing them at once, since m_mutex is not
        // held here. Null or empty replies are dropped.
        class Collector final : public ReplySink
        {
        public:
            void reply(const unsigned char* b, size_t n, unsigned int delayMs) override
            {
                if (b && n > 0)
                    replies.push_back({std::vector<uint8_t>(b, b + n), delayMs});
            }
            std::vector<std::pair<std::vector<uint8_t>, unsigned int>> replies;
        } sink;

        {
            std::lock_guard<std::mutex> writeLock(channel->writeMutex);
            for (int32_t i = 0; i < length; ++i) {
                const uint8_t b = bytes[i];
                // A new 0xF0 throws away any message still unfinished.
                if (b == 0xF0) {
                    channel->assembly.assign(1, 0xF0);
                    channel->inMessage = true;
                } else if (b == 0xF7) {
                    // A 0xF7 without an open message only clears the state.
                    if (channel->inMessage) {
                        channel->assembly.push_back(0xF7);
                        if (responder)
                            responder->messageWritten(info, channel->index, channel->assembly.data(),
                                                      channel->assembly.size(), sink);
                    }
                    channel->inMessage = false;
                    channel->assembly.clear();
                } else if (b >= 0xF8) {
                    // real time: passes through a message
                } else if (b >= 0x80) {
                    channel->inMessage = false;
                    channel->assembly.clear();
                } else if (channel->inMessage) {
                    if (channel->assembly.size() >= MaxAssembledMessage) {
                        channel->inMessage = false;
                        channel->assembly.clear();
                    } else {
                        channel->assembly.push_back(b);
                    }
                }
            }
        }

        if (!sink.replies.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Checks again, because the port may have closed or the device gone while the
            // responder ran unlocked. In that case the replies are discarded.
            if (!channel->closed && channel->device->attached) {
                for (auto& r : sink.replies)
                    queueLocked(*channel, r.first, r.second);
                m_cv.notify_all();
            }
        }
        return UsbBulkOk;
    }

    // ---- DriverControl ----

    void reset(bool withDefaultDevice) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One change event goes out if there was any device to remove or the default device is
        // added.
        const bool changed = !m_devices.empty() || withDefaultDevice;
        // Marks every device gone and empties the queues of their channels. The channels stay
        // listed, but deliverable() is now false for them.
        for (auto& device : m_devices)
            detachLocked(device);
        m_devices.clear();
        if (withDefaultDevice)
            addDeviceLocked(DeviceVenderId, PlomeProductId, u"ZELK", 1);
        // The new default device gets fresh responders, so earlier setResponder calls do not
        // survive a reset.
        m_written.clear();
        m_results.clear();
        for (int i = 0; i < static_cast<int>(DriverOperation::Count); ++i) {
            m_calls[i] = 0;
            m_failFrom[i] = 0;
            m_failCount[i] = 0;
        }
        m_chunkBytes = DefaultChunkBytes;
        m_chunkInterval = 0;
        m_goneDevicesAnswer = false;
        if (changed)
            fireChangeLocked(1);
    }

    int addDevice(uint16_t vendorId, uint16_t productId, const std::u16string& name, uint32_t portCount) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ids come from a counter that reset does not rewind, so no id is ever given out twice.
        const int id = addDeviceLocked(vendorId, productId, name, portCount);
        fireChangeLocked(1);
        return id;
    }

    bool removeDevice(int deviceId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
            if ((*it)->info.id == deviceId) {
                // Detach before erase: device objects and channels that still hold the device see
                // it as gone.
                detachLocked(*it);
                m_devices.erase(it);
                fireChangeLocked(1);
                return true;
            }
        }
        return false;
    }

    int replaceDevice(int deviceId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
            if ((*it)->info.id == deviceId) {
                const DeviceInfo old = (*it)->info;
                detachLocked(*it);
                m_devices.erase(it);
                // The new device gets a new id and fresh responders, placed at the end of the
                // list. Both change events carry one time stamp and are queued only after both
                // steps, under one lock.
                const int id = addDeviceLocked(old.vendorId, old.productId, old.name, old.portCount);
                fireChangeLocked(2);
                return id;
            }
        }
        return -1;
    }

    void setGoneDevicesAnswer(bool answer) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_goneDevicesAnswer = answer;
    }

    std::vector<DeviceInfo> devices() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<DeviceInfo> out;
        for (auto& d : m_devices)
            out.push_back(d->info);
        return out;
    }

    void fireDeviceChange(int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fireChangeLocked(count);
    }

    // Queues on every registered channel of (device, port) whose device is attached. Empty bytes
    // queue nothing but still count as found.
    bool injectBytes(int deviceId, uint32_t port, const std::vector<uint8_t>& bytes, unsigned int delayMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool any = false;
        for (auto& channel : m_channels) {
            if (channel->device->info.id != deviceId || channel->index != port || !channel->device->attached)
                continue;
            if (!bytes.empty())
                queueLocked(*channel, bytes, delayMs);
            any = true;
        }
        m_cv.notify_all();
        return any;
    }

    bool sendMalformedPortEvent(int deviceId, uint32_t port, MalformedPortEvent kind) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool any = false;
        for (auto& channel : m_channels) {
            if (channel->device->info.id != deviceId || channel->index != port || !channel->device->attached)
                continue;
            Delivery d;
            // Due now or after the channel's last queued item, whichever is later, so the event
            // never overtakes earlier data. It is never cut into chunks.
            d.due = std::max(Clock::now(), channel->lastDue);
            d.malformed = true;
            d.kind = kind;
            channel->lastDue = d.due;
            channel->pending.push_back(std::move(d));
            any = true;
        }
        m_cv.notify_all();
        return any;
    }

    std::vector<int32_t> observerResults() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

    // A null responder makes the port answer nothing. A port beyond the responder list is ignored
    // silently. Open channels pick up the change at their next write, because write reads the
    // responder each time.
    void setResponder(int deviceId, uint32_t port, std::shared_ptr<PortResponder> responder) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& device : m_devices) {
            if (device->info.id == deviceId && port < device->responders.size())
                device->responders[port] = responder;
        }
    }

    void setPacing(size_t chunkBytes, unsigned int chunkIntervalMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A chunk size of 0 falls back to the default.
        m_chunkBytes = chunkBytes > 0 ? chunkBytes : DefaultChunkBytes;
        m_chunkInterval = chunkIntervalMs;
    }

    std::vector<WrittenMessage> writtenMessages() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

    void clearWrittenMessages() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.clear();
    }

    DriverObjectCounts liveObjects() override
    {
        return DriverObjectCounts{liveDrivers.load(), liveDevices.load(), livePorts.load()};
    }

    // Replaces any earlier plan for op. Unknown operations are ignored, nth below 1 counts as 1,
    // and a negative count as 0.
    void failCall(DriverOperation op, int nth, int count) override
    {
        const int i = static_cast<int>(op);
        if (i < 0 || i >= static_cast<int>(DriverOperation::Count))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failFrom[i] = m_calls[i] + std::max(nth, 1);
        m_failCount[i] = std::max(count, 0);
    }

    int callCount(DriverOperation op) override
    {
        const int i = static_cast<int>(op);
        if (i < 0 || i >= static_cast<int>(DriverOperation::Count))
            return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[i];
    }

    bool waitIdle(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Also waits for items that are queued but not yet due, so a long delay can run out the
        // timeout.
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return !m_busy && !hasWorkLocked(); });
    }

    bool setInstrumentSettings(int deviceId, const InstrumentSettings& settings) override
    {
        // Each instrument call below first finds the instrument under m_mutex, then calls it
        // without the bus lock.
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            instrument->setSettings(settings);
        return instrument != nullptr;
    }

    bool instrumentSettings(int deviceId, InstrumentSettings& settings) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            settings = instrument->settings();
        return instrument != nullptr;
    }

    bool addInstrumentFault(int deviceId, const InstrumentFault& fault) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            instrument->addFault(fault);
        return instrument != nullptr;
    }

    bool clearInstrumentFaults(int deviceId) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            instrument->clearFaults();
        return instrument != nullptr;
    }

    bool instrumentActivity(int deviceId, InstrumentActivity& activity) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            activity = instrument->activity();
        return instrument != nullptr;
    }

    bool instrumentPerformance(int deviceId, std::vector<std::vector<uint8_t>>& messages) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            messages = instrument->performance();
        return instrument != nullptr;
    }

    bool setInstrumentPerformance(int deviceId, const std::vector<std::vector<uint8_t>>& messages) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            instrument->setPerformance(messages);
        return instrument != nullptr;
    }

    // Answers true even when the instrument has received no send yet; the messages then come back
    // empty.
    bool instrumentLastSend(int deviceId, std::vector<std::vector<uint8_t>>& messages) override
    {
        auto instrument = instrumentOf(deviceId);
        if (instrument)
            messages = instrument->lastSend();
        return instrument != nullptr;
    }

private:
    // The instrument on port 0 of an attached device; null when port 0 answers otherwise.
    std::shared_ptr<ZelkInstrument> instrumentOf(int deviceId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& device : m_devices)
            if (device->info.id == deviceId && !device->responders.empty())
                return std::dynamic_pointer_cast<ZelkInstrument>(device->responders[0]);
        return nullptr;
    }

    // The caller holds m_mutex; in the constructor, no other thread exists yet.
    int addDeviceLocked(uint16_t vendorId, uint16_t productId, const std::u16string& name, uint32_t portCount)
    {
        auto device = std::make_shared<Device>();
        device->info = DeviceInfo{m_nextDeviceId++, vendorId, productId, name, portCount};
        // Ports beyond 64 get no responder entry.
        const uint32_t responders = std::min<uint32_t>(portCount, 64);
        for (uint32_t p = 0; p < responders; ++p)
            device->responders.push_back(createDefaultResponder(device->info, p));
        m_devices.push_back(device);
        return device->info.id;
    }

    void detachLocked(const std::shared_ptr<Device>& device)
    {
        device->attached = false;
        for (auto& channel : m_channels)
            if (channel->device == device)
                channel->pending.clear();
    }

    // Only live drivers with an observer get events. A driver that registers later does not
    // receive earlier ones. All count events share one time stamp.
    void fireChangeLocked(int count)
    {
        const Clock::time_point now = Clock::now();
        for (auto& driver : m_drivers) {
            if (!driver->alive || !driver->observer)
                continue;
            for (int i = 0; i < count; ++i)
                driver->changes.push_back(now);
        }
        m_cv.notify_all();
    }

    void queueLocked(Channel& channel, const std::vector<uint8_t>& bytes, unsigned int delayMs)
    {
        // The first chunk is due no earlier than the channel's last queued item. For 1200 bytes,
        // 512-byte chunks and a 10 ms interval from time t, the chunks are 512, 512 and 176 bytes,
        // due at t, t+10 and t+20. Empty bytes queue nothing.
        Clock::time_point due = std::max(Clock::now() + std::chrono::milliseconds(delayMs), channel.lastDue);
        for (size_t at = 0; at < bytes.size(); at += m_chunkBytes) {
            const size_t n = std::min(m_chunkBytes, bytes.size() - at);
            Delivery d;
            d.due = due;
            d.bytes.assign(bytes.begin() + at, bytes.begin() + at + n);
            channel.pending.push_back(std::move(d));
            channel.lastDue = due;
            due += std::chrono::milliseconds(m_chunkInterval);
        }
    }

    bool deliverable(const Channel& channel) const
    {
        // All four conditions are needed: a closed port, a missing observer, a detached device or
        // a retired driver each stop delivery.
        return !channel.closed && channel.observer && channel.device->attached && channel.driver->alive;
    }

    // Counts queued items whatever their due time.
    bool hasWorkLocked() const
    {
        for (auto& driver : m_drivers)
            if (driver->alive && driver->observer && !driver->changes.empty())
                return true;
        for (auto& channel : m_channels)
            if (deliverable(*channel) && !channel->pending.empty())
                return true;
        return false;
    }

    template <typename Pred>
    void waitNotInFlight(std::unique_lock<std::mutex>& lock, Pred inFlight)
    {
        // The dispatcher waiting for its own callback would never wake.
        if (std::this_thread::get_id() == m_dispatcherId)
            return; // a callback closing its own port
        // Returns once no callback runs, or the running one is not for this target.
        m_cv.wait(lock, [&] { return !m_busy || !inFlight(); });
    }

    // Holds m_mutex except while calling an observer, so a callback can call back into the bus.
    // Each pass serves the single earliest item. On a tie a driver event wins, because channels
    // replace the choice only when strictly earlier.
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            Clock::time_point best = Clock::time_point::max();
            std::shared_ptr<DriverState> driver;
            std::shared_ptr<Channel> channel;
            for (auto& d : m_drivers) {
                if (d->alive && d->observer && !d->changes.empty() && d->changes.front() < best) {
                    best = d->changes.front();
                    driver = d;
                }
            }
            for (auto& c : m_channels) {
                if (deliverable(*c) && !c->pending.empty() && c->pending.front().due < best) {
                    best = c->pending.front().due;
                    channel = c;
                    // A strictly earlier channel item drops the driver chosen before it.
                    driver.reset();
                }
            }
            if (!driver && !channel) {
                // Wakes waitIdle before sleeping with nothing left to do.
                m_cv.notify_all(); // idle
                m_cv.wait(lock);
                continue;
            }
            if (best > Clock::now()) {
                // Scans again after waking, because earlier work may have been queued meanwhile.
                m_cv.wait_until(lock, best);
                continue;
            }

            // m_busy and the in-flight pointers let retireDriver, closeChannel and waitIdle tell
            // which callback is running.
            m_busy = true;
            if (driver) {
                // Taken off the queue before unlocking, so a retire during the call cannot clear
                // it twice.
                driver->changes.pop_front();
                IUsbBulkObserver* observer = driver->observer;
                m_inFlightDriver = driver.get();
                lock.unlock();
                observer->Event(UsbBulkEventDevicesChanged);
                lock.lock();
            } else {
                // Moved out before unlocking, so closeChannel clearing the queue does not touch
                // the item being delivered.
                Delivery d = std::move(channel->pending.front());
                channel->pending.pop_front();
                IUsbBulkPortObserver* observer = channel->observer;
                IUsbBulkPort* port = channel->port;
                m_inFlightChannel = channel.get();
                lock.unlock();
                const int32_t result = deliver(observer, port, d);
                lock.lock();
                // Only malformed events record a result, in delivery order.
                if (d.malformed)
                    m_results.push_back(result);
            }
            m_inFlightDriver = nullptr;
            m_inFlightChannel = nullptr;
            m_busy = false;
            m_cv.notify_all();
        }
    }

    // Passes a pointer to a local UsbBulkPortData as param1. It and its bytes are valid only for
    // the duration of the call.
    static int32_t deliver(IUsbBulkPortObserver* observer, IUsbBulkPort* port, const Delivery& d)
    {
        // A real 16-byte buffer, so the zero and oversized lengths point at memory that exists.
        static const unsigned char filler[16] = {};
        UsbBulkPortData data{};
        if (!d.malformed) {
            data.length = static_cast<uint32_t>(d.bytes.size());
            data.bytes = d.bytes.data();
            return observer->Event(port, UsbBulkPortEventData, reinterpret_cast<unsigned long>(&data), 0);
        }
        switch (d.kind) {
        case MalformedPortEvent::NullParam1:
            return observer->Event(port, UsbBulkPortEventData, 0, 0);
        case MalformedPortEvent::NullBytes:
            data.length = 5;
            data.bytes = nullptr;
            break;
        case MalformedPortEvent::ZeroLength:
            data.length = 0;
            data.bytes = filler;
            break;
        case MalformedPortEvent::OversizedLength:
            data.length = 0xFFFFFFFFu;
            data.bytes = filler;
            break;
        case MalformedPortEvent::StatusEvent:
            return observer->Event(port, UsbBulkPortEventStatus, 0, 0);
        case MalformedPortEvent::UnknownEvent:
            return observer->Event(port, static_cast<_USBBULKPORT_EVENT>(99), 0, 0);
        }
        return observer->Event(port, UsbBulkPortEventData, reinterpret_cast<unsigned long>(&data), 0);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::shared_ptr<Device>> m_devices;
    std::vector<std::shared_ptr<DriverState>> m_drivers;
    std::vector<std::shared_ptr<Channel>> m_channels; // registered and not closed
    int m_nextDeviceId = 1;
    std::thread::id m_dispatcherId;
    bool m_busy = false;
    DriverState* m_inFlightDriver = nullptr;
    Channel* m_inFlightChannel = nullptr;
    size_t m_chunkBytes = DefaultChunkBytes;
    unsigned int m_chunkInterval = 0;
    bool m_goneDevicesAnswer = false;
    std::vector<WrittenMessage> m_written;
    std::vector<int32_t> m_results;
    int m_calls[static_cast<int>(DriverOperation::Count)] = {};
    int m_failFrom[static_cast<int>(DriverOperation::Count)] = {};
    int m_failCount[static_cast<int>(DriverOperation::Count)] = {};
};

Bus& bus()
{
    // Function-local static initialisation runs once, even when the factory and the control
    // function race to be first.
    static Bus* instance = new Bus; // never destroyed: its thread runs until the process ends
    return *instance;
}

// ---- interface objects ----

class PortObject final : public IUsbBulkPort
{
public:
    // The reference count starts at 1; that reference belongs to whoever openPort handed the
    // object to.
    explicit PortObject(std::shared_ptr<Channel> channel) : m_channel(std::move(channel))
    {
        m_channel->port = this;
        ++bus().livePorts;
    }

    int32_t QueryInterface(CFUUIDBytes, void** out) override
    {
        // Counted, but a planned failure changes nothing: the answer is always no interface.
        bus().callFails(DriverOperation::QueryInterface);
        if (out)
            *out = nullptr;
        return UsbBulkErrorNoInterface;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t left = --m_refs;
        if (left == 0) {
            // Closes the channel, which waits for a delivery in progress, before the object that
            // observers receive as the port is deleted.
            bus().closeChannel(m_channel);
            delete this;
        }
        return left;
    }

    int32_t registerObserver(uint32_t mask, IUsbBulkPortObserver* observer) override
    {
        // A planned failure is used up before the arguments are checked, even with a null
        // observer.
        if (bus().callFails(DriverOperation::RegisterPortObserver))
            return UsbBulkErrorGeneral;
        if (!observer)
            return UsbBulkErrorBadArgument;
        return bus().registerPortObserver(m_channel, mask, observer);
    }

    int32_t write(uint32_t, int32_t length, const unsigned char* bytes, uint32_t) override
    {
        if (bus().callFails(DriverOperation::Write))
            return UsbBulkErrorGeneral;
        // The first and last parameters are ignored; a null buffer or a length of 0 or less is
        // refused.
        if (!bytes || length <= 0)
            return UsbBulkErrorBadArgument;
        return bus().write(m_channel, bytes, length);
    }

    int32_t close(uint32_t) override
    {
        // A close planned to fail still closes. Later writes get UsbBulkErrorClosed until the last
        // Release deletes the object.
        const bool fail = bus().callFails(DriverOperation::Close);
        bus().closeChannel(m_channel);
        return fail ? UsbBulkErrorGeneral : UsbBulkOk;
    }

private:
    ~PortObject()
    {
        --bus().livePorts;
    }

    std::shared_ptr<Channel> m_channel;
    std::atomic<int32_t> m_refs{1};
};

// Carries the driver state into every channel it opens, so retiring that driver also waits for
// their deliveries.
class DeviceObject final : public IUsbBulkDevice
{
public:
    DeviceObject(std::shared_ptr<Device> device, std::shared_ptr<DriverState> driver)
        : m_device(std::move(device))
        , m_driver(std::move(driver))
    {
        ++bus().liveDevices;
    }

    int32_t QueryInterface(CFUUIDBytes, void** out) override
    {
        bus().callFails(DriverOperation::QueryInterface);
        if (out)
            *out = nullptr;
        return UsbBulkErrorNoInterface;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    int32_t getPortCount(uint32_t* count) override
    {
        if (bus().callFails(DriverOperation::GetPortCount))
            return UsbBulkErrorGeneral;
        if (!count)
            return UsbBulkErrorBadArgument;
        // A detached device answers gone, unless setGoneDevicesAnswer is on.
        if (!bus().answersForDevice(m_device))
            return UsbBulkErrorDeviceGone;
        *count = m_device->info.portCount;
        return UsbBulkOk;
    }

    int32_t openPort(uint32_t portIndex, IUsbBulkPort** port) override
    {
        if (bus().callFails(DriverOperation::OpenPort))
            return UsbBulkErrorGeneral;
        if (!port)
            return UsbBulkErrorBadArgument;
        *port = nullptr;
        if (!bus().attached(m_device))
            return UsbBulkErrorDeviceGone;
        if (portIndex >= m_device->info.portCount)
            return UsbBulkErrorNotFound;
        // Each open makes its own channel. Two opens of one port both receive injected bytes, once
        // each has registered an observer.
        auto channel = std::make_shared<Channel>();
        channel->device = m_device;
        channel->index = portIndex;
        channel->driver = m_driver;
        *port = new PortObject(std::move(channel));
        return UsbBulkOk;
    }

private:
    ~DeviceObject()
    {
        --bus().liveDevices;
    }

    std::shared_ptr<Device> m_device;
    std::shared_ptr<DriverState> m_driver;
    std::atomic<int32_t> m_refs{1};
};

class DriverObject final : public IUsbBulkDriver
{
public:
    DriverObject() : m_state(bus().newDriver())
    {
        ++bus().liveDrivers;
    }

    int32_t QueryInterface(CFUUIDBytes iid, void** out) override
    {
        // The one interface object here that honours a planned QueryInterface failure.
        if (bus().callFails(DriverOperation::QueryInterface)) {
            if (out)
                *out = nullptr;
            return UsbBulkErrorGeneral;
        }
        if (!out)
            return UsbBulkErrorBadArgument;
        // Only the driver type id is answered; a success adds a reference for the caller.
        if (iid != UsbBulkDriverTypeUUID) {
            *out = nullptr;
            return UsbBulkErrorNoInterface;
        }
        AddRef();
        *out = static_cast<IUsbBulkDriver*>(this);
        return UsbBulkOk;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t left = --m_refs;
        if (left == 0) {
            // Waits for this driver's callbacks to finish before the object is deleted.
            bus().retireDriver(m_state);
            delete this;
        }
        return left;
    }

    int32_t getDeviceList(UsbBulkDeviceList* list) override
    {
        if (bus().callFails(DriverOperation::GetDeviceList))
            return UsbBulkErrorGeneral;
        if (!list)
            return UsbBulkErrorBadArgument;
        return bus().fillDeviceList(list);
    }

    int32_t openDevice(uint32_t deviceIndex, IUsbBulkDevice** device) override
    {
        if (bus().callFails(DriverOperation::OpenDevice))
            return UsbBulkErrorGeneral;
        if (!device)
            return UsbBulkErrorBadArgument;
        *device = nullptr;
        // Looks the device up by its current position in the list.
        std::shared_ptr<Device> d = bus().deviceAt(deviceIndex);
        if (!d)
            return UsbBulkErrorNotFound;
        *device = new DeviceObject(std::move(d), m_state);
        return UsbBulkOk;
    }

    // The mask is ignored; a second observer replaces the first.
    int32_t registerObserver(uint32_t, IUsbBulkObserver* observer) override
    {
        if (bus().callFails(DriverOperation::RegisterObserver))
            return UsbBulkErrorGeneral;
        if (!observer)
            return UsbBulkErrorBadArgument;
        bus().registerDriverObserver(m_state, observer);
        return UsbBulkOk;
    }

private:
    ~DriverObject()
    {
        --bus().liveDrivers;
    }

    std::shared_ptr<DriverState> m_state;
    std::atomic<int32_t> m_refs{1};
};

} // namespace
} // namespace driver
} // namespace PLOME_M

ZELK_EXPORT void* HalvexPlugInFactory(const PLOME_M::CFUUIDBytes* factoryId, const PLOME_M::CFUUIDBytes* typeId)
{
    using namespace PLOME_M;
    // Counted before the ids are checked, so a planned failure applies to any request.
    if (driver::bus().callFails(driver::DriverOperation::CreateInstance))
        return nullptr;
    if (!factoryId || !typeId || *factoryId != UsbBulkDriverFactoryUUID || *typeId != UsbBulkDriverTypeUUID)
        return nullptr;
    // The new driver object carries one reference, which the caller owns.
    return static_cast<IUnknown*>(new driver::DriverObject);
}

ZELK_EXPORT PLOME_M::driver::DriverControl* HalvexUSBBulkControl()
{
    // The same bus the driver objects use; the first call made to either entry point creates it
    // and starts its dispatcher.
    return &PLOME_M::driver::bus();
}
