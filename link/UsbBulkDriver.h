// Interfaces of the USB bulk driver component and the records it hands out.
// Shared by the device link and the driver component itself.
#pragma once

#include "platform/PlugIn.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// 16-byte identifier; its memory is the identifier's byte form (CFUUIDBytes).
struct H_GUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    H_GUID() : data1(0), data2(0), data3(0), data4{} {}
    H_GUID(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
           uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
        : data1(d1), data2(d2), data3(d3), data4{b0, b1, b2, b3, b4, b5, b6, b7}
    {
    }
};
static_assert(sizeof(H_GUID) == 16, "H_GUID is 16 bytes");

namespace PLOME_M {

inline CFUUIDBytes UUIDBytesFromGuid(const H_GUID& guid)
{
    CFUUIDBytes bytes;
    std::memcpy(bytes.bytes, &guid, sizeof bytes.bytes);
    return bytes;
}

inline H_GUID GuidFromUUIDBytes(const CFUUIDBytes& bytes)
{
    H_GUID guid;
    std::memcpy(&guid, bytes.bytes, sizeof bytes.bytes);
    return guid;
}

// 6E1A3C52-8F47-4B0D-9C21-5A7E0B3D94F1
constexpr CFUUIDBytes UsbBulkDriverTypeUUID = {
    {0x6E, 0x1A, 0x3C, 0x52, 0x8F, 0x47, 0x4B, 0x0D, 0x9C, 0x21, 0x5A, 0x7E, 0x0B, 0x3D, 0x94, 0xF1}};
// B3D27F10-4C6A-4E89-A15B-2F08C97D6E34
constexpr CFUUIDBytes UsbBulkDriverFactoryUUID = {
    {0xB3, 0xD2, 0x7F, 0x10, 0x4C, 0x6A, 0x4E, 0x89, 0xA1, 0x5B, 0x2F, 0x08, 0xC9, 0x7D, 0x6E, 0x34}};

// Result codes. Negative is a failure, 0 success.
constexpr int32_t UsbBulkOk = 0;
constexpr int32_t UsbBulkErrorGeneral = -1;
constexpr int32_t UsbBulkErrorBadArgument = -2;
constexpr int32_t UsbBulkErrorNotFound = -3;
constexpr int32_t UsbBulkErrorDeviceGone = -4;
constexpr int32_t UsbBulkErrorClosed = -5;
constexpr int32_t UsbBulkErrorNoInterface = static_cast<int32_t>(0x80000004u);
constexpr int32_t UsbBulkErrorUnsupported = static_cast<int32_t>(0x80000008u);

// Driver events.
enum _USBBULK_EVENT : uint32_t {
    UsbBulkEventDevicesChanged = 1, // the attached devices changed
};

// Port events. param1 of UsbBulkPortEventData points to a UsbBulkPortData.
enum _USBBULKPORT_EVENT : uint32_t {
    UsbBulkPortEventData = 1,   // bytes arrived
    UsbBulkPortEventStatus = 4, // pipe status note; param1 holds a status code
};

// Arguments the link passes.
constexpr uint32_t UsbBulkObserveDeviceChanges = 1;  // driver registerObserver: event mask
constexpr uint32_t UsbBulkObservePortEvents = 7;     // port registerObserver: mask of events 1, 2, 4
constexpr uint32_t UsbBulkOutPipe = 1;               // port write: pipe number
constexpr uint32_t UsbBulkWriteDefaultTimeout = 0;   // port write: 0 = the component's default
constexpr uint32_t UsbBulkCloseAbortPipes = 3;       // port close: abort both pipes

// Device list as getDeviceList fills it.
struct UsbBulkDeviceList
{
    uint32_t count;         // offset 0
    uint32_t reserved;      // offset 4
    unsigned char* records; // offset 8: count records, malloc'ed by the component, freed by the caller
};
static_assert(offsetof(UsbBulkDeviceList, records) == 8, "device list layout");

// One device record.
constexpr int UsbBulkDeviceRecordSize = 1564;
constexpr int UsbBulkRecordVendorIdOffset = 16;  // uint16
constexpr int UsbBulkRecordProductIdOffset = 18; // uint16
constexpr int UsbBulkRecordNameOffset = 24;      // NUL-terminated UTF-16
constexpr int UsbBulkRecordNameUnits = (UsbBulkDeviceRecordSize - UsbBulkRecordNameOffset) / 2;

// Bytes of one port data event; valid during the callback only.
struct UsbBulkPortData
{
    uint32_t length;            // offset 0
    uint32_t reserved;          // offset 4
    const unsigned char* bytes; // offset 8
};
static_assert(offsetof(UsbBulkPortData, bytes) == 8, "port data layout");

// Every interface: first word of an object points to its operation table; slots as declared.
class IUnknown
{
public:
    virtual int32_t QueryInterface(CFUUIDBytes iid, void** out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IUsbBulkObserver : public IUnknown
{
public:
    virtual int32_t Event(_USBBULK_EVENT event) = 0;

protected:
    ~IUsbBulkObserver() = default;
};

class IUsbBulkPort;

class IUsbBulkPortObserver : public IUnknown
{
public:
    virtual int32_t Event(IUsbBulkPort* port, _USBBULKPORT_EVENT event, unsigned long param1,
                          unsigned long param2) = 0;

protected:
    ~IUsbBulkPortObserver() = default;
};

class IUsbBulkPort : public IUnknown
{
public:
    virtual int32_t registerObserver(uint32_t eventMask, IUsbBulkPortObserver* observer) = 0;
    virtual int32_t write(uint32_t pipe, int32_t length, const unsigned char* bytes, uint32_t timeout) = 0;
    virtual int32_t close(uint32_t flags) = 0;

protected:
    ~IUsbBulkPort() = default;
};

class IUsbBulkDevice : public IUnknown
{
public:
    virtual int32_t getPortCount(uint32_t* count) = 0;
    virtual int32_t openPort(uint32_t portIndex, IUsbBulkPort** port) = 0;

protected:
    ~IUsbBulkDevice() = default;
};

class IUsbBulkDriver : public IUnknown
{
public:
    virtual int32_t getDeviceList(UsbBulkDeviceList* list) = 0;
    virtual int32_t openDevice(uint32_t deviceIndex, IUsbBulkDevice** device) = 0;
    virtual int32_t registerObserver(uint32_t eventMask, IUsbBulkObserver* observer) = 0;

protected:
    ~IUsbBulkDriver() = default;
};

} // namespace PLOME_M
