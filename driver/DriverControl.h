// Control interface of the emulating USB bulk driver component, for tests and tools.
// Reach it by opening the same component file (dlopen shares the loaded copy) and calling
// the exported C function named DriverControlSymbol.
#pragma once

#include "driver/PortResponder.h"
#include "driver/ZelkInstrumentSettings.h"

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace PLOME_M {
namespace driver {

// Operations whose calls are counted and can be made to fail.
enum class DriverOperation : int {
    CreateInstance,       // the exported factory
    QueryInterface,       // of any object
    GetDeviceList,
    OpenDevice,
    RegisterObserver,     // driver
    GetPortCount,
    OpenPort,
    RegisterPortObserver, // port
    Write,
    Close,                // a failing close still closes
    Count
};

struct DriverObjectCounts
{
    int drivers;
    int devices;
    int ports;
};

struct WrittenMessage
{
    int deviceId;
    uint32_t port;
    std::vector<uint8_t> bytes; // exactly what one write carried
    bool singleMessage;         // 0xF0, data bytes only, 0xF7
    std::thread::id writer;     // the thread that called write
};

// Port data events that break the rules, to test an observer.
enum class MalformedPortEvent : int {
    NullParam1,      // event 1, param1 null
    NullBytes,       // event 1, data with a null byte pointer and length 5
    ZeroLength,      // event 1, data of length 0
    OversizedLength, // event 1, length 0xFFFFFFFF over a 16-byte buffer
    StatusEvent,     // event 4, param1 0
    UnknownEvent,    // event 99, param1 0
};

class DriverControl
{
public:
    // Removes every device, then adds the default one ("ZELK", the instrument's ids, one
    // port) when asked; clears the written log, call counts, planned failures, observer
    // results and responders, restores the default pacing and lets gone devices answer
    // no more. Live drivers hear of a change.
    virtual void reset(bool withDefaultDevice) = 0;

    // Attaches a device at the end of the list; answers its id. A name of 770 or more
    // units fills the record without a terminating 0.
    virtual int addDevice(uint16_t vendorId, uint16_t productId, const std::u16string& name,
                          uint32_t portCount) = 0;
    // Detaches a device: its ports fail writes and deliver nothing more.
    virtual bool removeDevice(int deviceId) = 0;
    virtual std::vector<DeviceInfo> devices() = 0;
    // Sends count device-change events to every driver observer without a change.
    virtual void fireDeviceChange(int count) = 0;
    // Detaches a device and attaches a new one with its ids, name and ports at the end of
    // the list in one step, as a quick replug does: no driver hears of the change before
    // both are done. Answers the new device's id, -1 for an unknown device.
    virtual int replaceDevice(int deviceId) = 0;
    // When on, the device objects of a detached device still answer getPortCount with its
    // count, as those of a driver whose device objects outlive their devices; off by reset.
    virtual void setGoneDevicesAnswer(bool answer) = 0;

    // Queues bytes for every open port object of (device, port), paced in chunks; false
    // when none is open.
    virtual bool injectBytes(int deviceId, uint32_t port, const std::vector<uint8_t>& bytes,
                             unsigned int delayMs = 0) = 0;
    virtual bool sendMalformedPortEvent(int deviceId, uint32_t port, MalformedPortEvent kind) = 0;
    // What the observers answered to the malformed events, in order.
    virtual std::vector<int32_t> observerResults() = 0;

    // The responder of (device, port); null for none. Replaces the default one.
    virtual void setResponder(int deviceId, uint32_t port, std::shared_ptr<PortResponder> responder) = 0;
    // Deliveries are cut into chunks of chunkBytes, chunkIntervalMs apart (512, 0 by default).
    virtual void setPacing(size_t chunkBytes, unsigned int chunkIntervalMs) = 0;

    virtual std::vector<WrittenMessage> writtenMessages() = 0;
    virtual void clearWrittenMessages() = 0;

    virtual DriverObjectCounts liveObjects() = 0;

    // The nth call of op from now (1 = the next one) and the count - 1 after it fail.
    virtual void failCall(DriverOperation op, int nth, int count = 1) = 0;
    virtual int callCount(DriverOperation op) = 0;

    // Waits until every queued event has been delivered and no callback runs.
    virtual bool waitIdle(int timeoutMs) = 0;

    // ---- the emulated instrument that answers on port 0 of every device ----
    // Each device gets a fresh one with the default settings when it is attached. These
    // answer false (and change nothing) for an unknown device or a port 0 whose responder
    // was replaced.
    virtual bool setInstrumentSettings(int deviceId, const InstrumentSettings& settings) = 0;
    virtual bool instrumentSettings(int deviceId, InstrumentSettings& settings) = 0;
    // Faults stay until cleared or used up, and apply in the order added.
    virtual bool addInstrumentFault(int deviceId, const InstrumentFault& fault) = 0;
    virtual bool clearInstrumentFaults(int deviceId) = 0;
    virtual bool instrumentActivity(int deviceId, InstrumentActivity& activity) = 0;
    // The edit buffer, header to footer; setting it takes the messages unchecked.
    virtual bool instrumentPerformance(int deviceId, std::vector<std::vector<uint8_t>>& messages) = 0;
    virtual bool setInstrumentPerformance(int deviceId, const std::vector<std::vector<uint8_t>>& messages) = 0;
    // The latest performance send as the instrument received it, from its header on,
    // whether a footer ended it or not; empty before the first.
    virtual bool instrumentLastSend(int deviceId, std::vector<std::vector<uint8_t>>& messages) = 0;

protected:
    ~DriverControl() = default;
};

constexpr const char* DriverControlSymbol = "HalvexUSBBulkControl";
using DriverControlFunction = DriverControl* (*)();

// Opens the component file and answers its control interface, or null.
inline DriverControl* OpenDriverControl(const char* componentPath)
{
    if (!componentPath || !*componentPath)
        return nullptr;
    void* handle = dlopen(componentPath, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        return nullptr;
    auto control = reinterpret_cast<DriverControlFunction>(dlsym(handle, DriverControlSymbol));
    return control ? control() : nullptr;
}

} // namespace driver
} // namespace PLOME_M
