// The device link's front object: binds the USB bulk driver component, keeps the list of
// device ports, opens one port at a time, sends complete system-exclusive messages to it
// and hands received bytes and device changes to its listeners.
#pragma once

#include "link/BulkLibMidiParser.h"
#include "link/DeviceIdentity.h"
#include "link/UsbBulkDriver.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace PLOME_M {

constexpr const char* NoAssignPortName = "No Assign";
constexpr int NoAssignDevPortListIndex = 0;
constexpr int InvalidDevPortListIndex = -1;
constexpr int InvalidDevIndex = -1;
constexpr int InvalidPortIndex = -1;
constexpr int BulkInMaxEventNum = 960;
constexpr int BulkPortInMaxEventNum = 960;
constexpr int BulkPortOutputDataSize = 4096;
constexpr int BulkPortOutputBufferSize = 700000;

// Answers of BulkLibTransfer::openDevPort.
constexpr int OpenDevPortOk = 0;
constexpr int OpenDevPortFailed = 3;

// Answers of GetPlugInRef.
constexpr int PlugInRefOk = 0;
constexpr int PlugInRefNotFound = -18;

// Ports a device may report before it is taken as broken and left out of the list.
constexpr uint32_t BulkMaxPortsPerDevice = 256;

enum BulkLibError {
    BulkLibNoError = 0,
    BulkLibDriverError = 1,
    BulkLibPortError = 2,
    BulkLibReceiveError = 3, // received bytes were dropped here, between the deliveries around it
    BulkLibWriteError = 4,   // a write of the output thread failed; the rest of that send was dropped
};

// Listener of the device link. Never deleted through this interface.
class BulkLibTransferAssistant
{
public:
    // Bytes from the open port, on the port-data thread; valid during the call only.
    virtual void receiveData(const unsigned char* bytes, int length) = 0;
    // The attached devices changed, or the open port refused a write as its device's going;
    // on the device-change thread, after the link reacted.
    virtual void receiveDeviceChange() = 0;
    // A fault of the link, on the thread that met it (receive errors on the port-data
    // thread, in order with the bytes).
    virtual void receiveError(BulkLibError error) {}

protected:
    ~BulkLibTransferAssistant() = default;
};

class BulkLibTransfer;
class BulkEventPusherThread;
class BulkPortEventPusherThread;
class UsbBulkPortOutputThread;

class UsbBulkObserver : public IUsbBulkObserver
{
public:
    explicit UsbBulkObserver(BulkLibTransfer* transfer) : m_transfer(transfer) {}
    int32_t QueryInterface(CFUUIDBytes iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t Event(_USBBULK_EVENT event) override;
    virtual ~UsbBulkObserver();

private:
    BulkLibTransfer* m_transfer;
};

class UsbBulkPortObserver : public IUsbBulkPortObserver
{
public:
    explicit UsbBulkPortObserver(BulkLibTransfer* transfer) : m_transfer(transfer) {}
    int32_t QueryInterface(CFUUIDBytes iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t Event(IUsbBulkPort* port, _USBBULKPORT_EVENT event, unsigned long param1,
                  unsigned long param2) override;
    virtual ~UsbBulkPortObserver();

private:
    BulkLibTransfer* m_transfer;
};

class BulkLibTransfer
{
public:
    struct DevPort
    {
        int devIndex;  // position in the component's device list
        int portIndex; // port on that device
        QString name;  // the device's name
    };

    // Binds the driver and starts the device-change thread. An empty list accepts every device.
    explicit BulkLibTransfer(QList<QPair<uint16_t, uint16_t>>& accepted);
    ~BulkLibTransfer();

    BulkLibTransfer(const BulkLibTransfer&) = delete;
    BulkLibTransfer& operator=(const BulkLibTransfer&) = delete;

    // Rebuilds the list and returns every name, "No Assign" first. The current list index
    // follows the chosen entry to its new place, or becomes InvalidDevPortListIndex when its
    // device is no longer listed.
    void getDevPortNameList(QStringList& names);
    // Closes the open port, then opens the one at listIndex: OpenDevPortOk when open (or
    // listIndex is NoAssignDevPortListIndex), OpenDevPortFailed when opening failed.
    int openDevPort(int listIndex);
    void releaseDevPort();
    // Sends; only complete system-exclusive messages reach the port. After a failed write
    // nothing more of the send is written. False when no port is open or a write on this
    // thread failed; a write that fails later on the output thread is told to the
    // listeners (BulkLibWriteError).
    bool outputBulkPortData(const unsigned char* bytes, int length);
    void registerBulkLibAssistant(BulkLibTransferAssistant* assistant);
    void unregisterBulkLibAssistant(BulkLibTransferAssistant* assistant);
    int currentDevPortListIndex() const { return m_currentDevPortListIndex.load(); }
    // Inside receiveData: whether the bytes come from the port that is open now (false once
    // it was released, even when the same port was opened again). A listener that selects
    // ports under a lock of its own asks under that lock.
    bool isCurrentPortData();
    // A copy of the list as last built.
    QList<DevPort> devPortList();

    // Called by the link's threads.
    void releaseConnectedDevPort();
    void outputDeviceChange();
    void outputReceiveData(const unsigned char* bytes, int length);
    // False when a write failed.
    bool outputBulkPortOutputThreadData(const unsigned char* bytes, int length);
    bool outputWhileParsing(const unsigned char* bytes, int length);

    void startBulkPusherThread();
    void startBulkPortPusherThread();
    void startBulkPortOutputThread();
    void stopBulkPusherThread();
    void stopBulkPortPusherThread();
    void stopBulkPortOutputThread();
    bool checkDeviceVenderProductID(QPair<uint16_t, uint16_t> ids) const;
    // Tells the listeners; call it without the port lock.
    void outputError(BulkLibError error);

private:
    friend class UsbBulkObserver;
    friend class UsbBulkPortObserver;
    friend class UsbBulkPortOutputThread;

    // The chosen entry as a rebuilt list can still tell it: its device's name, its port, and
    // the other listed devices of that name around it. Devices keep their order in the
    // component's list; one attached goes after them. While the port is open, each of those
    // others is held by its own device object, null where none could be had.
    struct ChosenPort
    {
        bool chosen = false;
        QString name;
        int portIndex = InvalidPortIndex;
        QList<IUsbBulkDevice*> before;
        QList<IUsbBulkDevice*> after;
        int rank() const { return before.size(); }
        int sameNamed() const { return before.size() + 1 + after.size(); }
    };
    // A device of the component's list: enough to tell that the list has not changed.
    struct DeviceRecord
    {
        uint16_t vendorId;
        uint16_t productId;
        QString name;
        bool operator==(const DeviceRecord& o) const
        {
            return vendorId == o.vendorId && productId == o.productId && name == o.name;
        }
    };
    static ChosenPort chosenPortAt(const QList<DevPort>& list, int listIndex);
    // The chosen entry's place in the list as built now, -1 when its device went away (or a
    // device of its name went and which one cannot be told); follows it there.
    int followChosenPort();
    // Holds the listed devices of the chosen name other than the one at rank; false when
    // the component's list changed meanwhile (nothing is then held).
    bool holdNamesakes(const QList<int>& devices, int rank);
    void releaseNamesakes();
    // A write answered that the open port's device went: its port is closed on the
    // device-change thread, even when the device's object goes on answering.
    void notePortGone();

    // Rebuilds the list; false when the component's list cannot be had.
    bool createDevPortList();
    bool openDevPortFromDevPortList(int listIndex);
    // Ports of the accepted devices in the component's current list, -1 when the list
    // cannot be had. With entries, appends one per port; with records, every device.
    int countAcceptedPorts(QList<DevPort>* entries, QList<DeviceRecord>* records = nullptr);
    bool readDeviceRecords(QList<DeviceRecord>& records);

    QList<QPair<uint16_t, uint16_t>> m_accepted;
    QList<DevPort> m_devPortList;
    QList<DeviceRecord> m_devRecords; // the component's list m_devPortList was built from
    int m_totalPorts;
    std::atomic<int> m_currentDevPortListIndex;
    ChosenPort m_chosen; // set by openDevPort, cleared by releaseDevPort
    bool m_portGone;     // set by notePortGone, cleared by releaseDevPort
    IUsbBulkDriver* m_driver;
    IUsbBulkDevice* m_device;
    IUsbBulkPort* m_port;
    UsbBulkObserver* m_observer;
    UsbBulkPortObserver* m_portObserver;
    BulkEventPusherThread* m_eventThread;
    BulkPortEventPusherThread* m_portEventThread;
    UsbBulkPortOutputThread* m_outputThread;
    QList<BulkLibTransferAssistant*> m_assistants;
    BulkLibMidiParser* m_parser;
    QMutex m_portLock;
    QMutex m_listenerLock;
    std::atomic<bool> m_closing;
    QMutex m_sendLock; // serialises sends; taken before the port lock
};

// Driver binding: PlugInRefOk with the component's plug-in in *out, PlugInRefNotFound when
// none was found or out is null.
int GetPlugInRef(CFPlugInRef* out);

} // namespace PLOME_M

PLOME_M::IUnknown* CreateIUnknown(const H_GUID& type, const H_GUID& factory);
unsigned short* CreateOLEString(const unsigned short* text, int length);
unsigned short* CreateOLEString(const unsigned short* text);
int wideStrLen(const unsigned short* text);
int InterlockedExchangeAdd(int* value, int amount);
int InterlockedIncrement(int* value);
int InterlockedDecrement(int* value);
