/*
 * Connects the program to a USB bulk MIDI driver loaded as a plug-in. It lists the ports of
 * accepted devices, opens one of them, and moves MIDI in both directions. Driver callbacks land in
 * two observers that only queue records: the device-change thread rechecks the open port and
 * notifies assistants, and the port thread forwards received bytes. Outgoing bytes pass through a
 * persistent parser so that only whole system-exclusive messages are written, either directly or
 * through an output thread when data is already waiting. m_portLock guards the port, device, list
 * and chosen-port state, and it is recursive because these methods call one another while holding
 * it; m_listenerLock guards the assistants. A chosen port is remembered by name, port index and
 * rank among same-named devices, so it can be found again after the list changes.
 */
#include "link/BulkLibTransfer.h"

#include "link/BulkEventPusherThread.h"
#include "platform/ThreadAnnotations.h"
#include "link/UsbBulkPortOutputThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace PLOME_M {

namespace {

// memcpy avoids an unaligned read, and the value keeps the host's byte order.
uint16_t readUInt16(const unsigned char* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The NUL-terminated UTF-16 name of a record, read within the record only.
QString readRecordName(const unsigned char* record)
{
    char16_t units[UsbBulkRecordNameUnits];
    std::memcpy(units, record + UsbBulkRecordNameOffset, sizeof units);
    // The scan stops at UsbBulkRecordNameUnits, so a name with no NUL is taken in full and nothing
    // past the record is read.
    int n = 0;
    while (n < UsbBulkRecordNameUnits && units[n] != 0)
        ++n;
    return QString::fromUtf16(units, n);
}

} // namespace

// ---- observers ----

int32_t UsbBulkObserver::QueryInterface(CFUUIDBytes, void**)
{
    return UsbBulkErrorUnsupported;
}

int32_t UsbBulkObserver::AddRef()
{
    // Reference counting does nothing here, because both observers are owned by the transfer and
    // deleted in its destructor.
    return 0;
}

int32_t UsbBulkObserver::Release()
{
    return 0;
}

int32_t UsbBulkObserver::Event(_USBBULK_EVENT event)
{
    // Only device-change events are handled. The single byte queued is a placeholder, since the
    // device-change thread ignores record contents.
    if (event != UsbBulkEventDevicesChanged)
        return UsbBulkErrorUnsupported;
    if (m_transfer && m_transfer->m_eventThread) {
        const unsigned char record = 1;
        m_transfer->m_eventThread->pushEvent(&record, 1);
    }
    return 0;
}

UsbBulkObserver::~UsbBulkObserver() = default;

int32_t UsbBulkPortObserver::QueryInterface(CFUUIDBytes, void**)
{
    return UsbBulkErrorUnsupported;
}

int32_t UsbBulkPortObserver::AddRef()
{
    return 0;
}

int32_t UsbBulkPortObserver::Release()
{
    return 0;
}

int32_t UsbBulkPortObserver::Event(IUsbBulkPort*, _USBBULKPORT_EVENT event, unsigned long param1, unsigned long)
{
    // Status events are accepted and dropped. Only data events carry bytes, through param1
    // pointing to a UsbBulkPortData.
    if (event == UsbBulkPortEventStatus)
        return 0;
    if (event != UsbBulkPortEventData || param1 == 0)
        return UsbBulkErrorUnsupported;
    BulkPortEventPusherThread* thread = m_transfer ? m_transfer->m_portEventThread : nullptr;
    if (!thread)
        return 0;
    const auto* data = reinterpret_cast<const UsbBulkPortData*>(param1);
    // A record must fit an empty ring with its 4-byte length; anything else is malformed.
    const uint32_t limit = static_cast<uint32_t>(thread->ringCapacity() - 4);
    if (!data->bytes || data->length == 0 || data->length > limit) {
        if (data->length > 0)
            thread->noteLostEvent(); // announced bytes that never reach the listeners
        return 0;
    }
    // If the ring has no room for this record right now, pushEvent turns it into a loss.
    thread->pushEvent(data->bytes, static_cast<int>(data->length));
    return 0;
}

UsbBulkPortObserver::~UsbBulkPortObserver() = default;

// ---- transport ----

BulkLibTransfer::BulkLibTransfer(QList<QPair<uint16_t, uint16_t>>& accepted)
    : m_accepted(accepted)
    , m_totalPorts(0)
    , m_currentDevPortListIndex(InvalidDevPortListIndex)
    , m_portGone(false)
    , m_driver(nullptr)
    , m_device(nullptr)
    , m_port(nullptr)
    , m_observer(new UsbBulkObserver(this))
    , m_portObserver(new UsbBulkPortObserver(this))
    , m_eventThread(nullptr)
    , m_portEventThread(nullptr)
    , m_outputThread(nullptr)
    , m_parser(nullptr)
    , m_portLock(QMutex::Recursive)
    , m_listenerLock(QMutex::Recursive)
    , m_closing(false)
{
    announceRecursiveMutex(&m_portLock);
    announceRecursiveMutex(&m_listenerLock);
    CFPlugInRef plugIn = nullptr;
    // An early return leaves m_driver and every later member null; readDeviceRecords then fails,
    // no port can open and outputBulkPortData refuses.
    if (GetPlugInRef(&plugIn) != PlugInRefOk)
        return;
    // Only the success of the lookup is used, and the reference is released at once.
    PlugInRelease(plugIn);

    const H_GUID type = GuidFromUUIDBytes(UsbBulkDriverTypeUUID);
    const H_GUID factory = GuidFromUUIDBytes(UsbBulkDriverFactoryUUID);
    IUnknown* instance = CreateIUnknown(type, factory);
    if (!instance)
        return;
    void* driver = nullptr;
    const int32_t result = instance->QueryInterface(UsbBulkDriverTypeUUID, &driver);
    // The IUnknown is dropped once the driver interface is obtained; the driver reference itself
    // is released in the destructor.
    instance->Release();
    if (result < 0 || !driver)
        return;
    m_driver = static_cast<IUsbBulkDriver*>(driver);

    // The device-change thread is made and started before the observer is registered, so the first
    // callback already has a ring to push into.
    m_eventThread = new BulkEventPusherThread(this, BulkInMaxEventNum * 5);
    m_eventThread->requestStart(QThread::TimeCriticalPriority);

    if (m_driver->registerObserver(UsbBulkObserveDeviceChanges, m_observer) < 0)
        return;

    createDevPortList();

    // The port threads are made here but started only when a port opens.
    m_portEventThread = new BulkPortEventPusherThread(this, BulkPortInMaxEventNum * 8);
    m_outputThread = new UsbBulkPortOutputThread(this, BulkPortOutputBufferSize);
    m_parser = new BulkLibMidiParser;
}

BulkLibTransfer::~BulkLibTransfer()
{
    // This is set first so deliveries still running on worker threads return before reaching
    // listeners or closing the port.
    m_closing.store(true);
    {
        AnnotatedLocker lock(&m_portLock);
        // The threads are only asked to stop here. Deleting them below happens after the port lock
        // is released, because their work, such as releaseConnectedDevPort or
        // outputBulkPortOutputThreadData, takes that lock.
        stopBulkPortOutputThread();
        stopBulkPortPusherThread();
        stopBulkPusherThread();
        if (m_driver) {
            m_driver->Release();
            m_driver = nullptr;
        }
        if (m_device) {
            m_device->Release();
            m_device = nullptr;
        }
        releaseNamesakes();
        if (m_port) {
            m_port->close(UsbBulkCloseAbortPipes);
            m_port->Release();
            m_port = nullptr;
        }
        // The component calls no observer after the driver's last release and the close.
        delete m_observer;
        m_observer = nullptr;
        delete m_portObserver;
        m_portObserver = nullptr;
    }
    delete m_outputThread;
    m_outputThread = nullptr;
    // Deleting a pusher thread waits for its loop, which finishes delivering what is queued;
    // m_closing keeps those deliveries from reaching anything.
    delete m_portEventThread;
    m_portEventThread = nullptr;
    delete m_eventThread;
    m_eventThread = nullptr;
    delete m_parser;
    m_parser = nullptr;

    {
        AnnotatedLocker lock(&m_listenerLock);
        m_assistants.clear();
    }
    retireMutex(&m_listenerLock);
    retireMutex(&m_portLock);
}

bool BulkLibTransfer::readDeviceRecords(QList<DeviceRecord>& records)
{
    records.clear();
    if (!m_driver)
        return false;
    UsbBulkDeviceList list;
    // Zeroing makes a driver that fills nothing leave count 0 and records null.
    std::memset(&list, 0, sizeof list);
    if (m_driver->getDeviceList(&list) != 0)
        return false;
    if (list.count > 0 && !list.records)
        return false; // a list without records is a failed call
    for (uint32_t i = 0; i < list.count; ++i) {
        // Records are fixed-size blocks in one buffer, and their fields are read by offset.
        const unsigned char* record = list.records + static_cast<size_t>(i) * UsbBulkDeviceRecordSize;
        records.append(DeviceRecord{readUInt16(record + UsbBulkRecordVendorIdOffset),
                                    readUInt16(record + UsbBulkRecordProductIdOffset), readRecordName(record)});
    }
    // The driver's buffer is released with free. With count 0 it may be null, which free accepts.
    std::free(list.records);
    return true;
}

int BulkLibTransfer::countAcceptedPorts(QList<DevPort>* entries, QList<DeviceRecord>* records)
{
    QList<DeviceRecord> read;
    if (!readDeviceRecords(read))
        return -1;
    int total = 0;
    for (int i = 0; i < read.size(); ++i) {
        const DeviceRecord& record = read.at(i);
        if (!checkDeviceVenderProductID(qMakePair(record.vendorId, record.productId)))
            continue;
        IUsbBulkDevice* device = nullptr;
        // Devices are opened by their place in the driver's list, and that place is the devIndex
        // stored for each port.
        if (m_driver->openDevice(static_cast<uint32_t>(i), &device) < 0 || !device) {
            if (device)
                device->Release();
            continue;
        }
        uint32_t ports = 0;
        // A device whose port count cannot be read, or exceeds BulkMaxPortsPerDevice, contributes
        // no ports.
        if (device->getPortCount(&ports) < 0 || ports > BulkMaxPortsPerDevice) {
            device->Release();
            continue;
        }
        total += static_cast<int>(ports);
        if (entries) {
            for (uint32_t j = 0; j < ports; ++j)
                entries->append(DevPort{i, static_cast<int>(j), record.name});
        }
        device->Release();
    }
    // Every record is returned, accepted or not, so holdNamesakes can compare the whole list
    // later.
    if (records)
        *records = read;
    return total;
}

bool BulkLibTransfer::createDevPortList()
{
    AnnotatedLocker lock(&m_portLock);
    m_devPortList.clear();
    m_devRecords.clear();
    m_totalPorts = 0;
    // The first entry is always the no-assign placeholder, so an unreadable list still leaves it
    // in place.
    m_devPortList.append(DevPort{InvalidDevIndex, InvalidPortIndex, QString::fromLatin1(NoAssignPortName)});
    const int total = countAcceptedPorts(&m_devPortList, &m_devRecords);
    // On failure m_totalPorts stays 0 and false is returned, with only the placeholder listed.
    if (total > 0)
        m_totalPorts = total;
    return total >= 0;
}

namespace {

// Device indexes of the listed devices of one name, in list order.
QList<int> devicesNamed(const QList<BulkLibTransfer::DevPort>& list, const QString& name)
{
    QList<int> devices;
    for (const BulkLibTransfer::DevPort& entry : list) {
        // devIndex < 0 skips the placeholder, and each device is listed once however many ports it
        // has.
        if (entry.devIndex >= 0 && entry.name == name && !devices.contains(entry.devIndex))
            devices.append(entry.devIndex);
    }
    return devices;
}

// What a held device object says of its device.
enum class Presence { Here, Gone, Unknown };

Presence presenceOf(IUsbBulkDevice* device)
{
    if (!device)
        return Presence::Unknown;
    uint32_t ports = 0;
    // The port count serves only as a probe. A device-gone error means the object's device was
    // unplugged, and any other error says nothing either way.
    const int32_t result = device->getPortCount(&ports);
    if (result == UsbBulkErrorDeviceGone)
        return Presence::Gone;
    return result < 0 ? Presence::Unknown : Presence::Here;
}

QList<Presence> presenceOf(const QList<IUsbBulkDevice*>& devices)
{
    QList<Presence> presence;
    for (IUsbBulkDevice* device : devices)
        presence.append(presenceOf(device));
    return presence;
}

// Tries at telling the open device in a list that does not change meanwhile.
constexpr int FollowAttempts = 4;

} // namespace

BulkLibTransfer::ChosenPort BulkLibTransfer::chosenPortAt(const QList<DevPort>& list, int listIndex)
{
    ChosenPort chosen;
    // The placeholder or an index out of range gives an empty record with chosen left false.
    if (listIndex <= NoAssignDevPortListIndex || listIndex >= list.size())
        return chosen;
    const DevPort& entry = list.at(listIndex);
    const QList<int> devices = devicesNamed(list, entry.name);
    const int rank = devices.indexOf(entry.devIndex);
    chosen.chosen = true;
    chosen.name = entry.name;
    chosen.portIndex = entry.portIndex;
    // Only slot counts are kept: one null for each same-named device before and after the chosen
    // one. For example, devices 1, 3 and 5 share a name and 3 is chosen, giving one slot on each
    // side.
    for (int i = 0; i < devices.size(); ++i) {
        if (i < rank)
            chosen.before.append(nullptr);
        else if (i > rank)
            chosen.after.append(nullptr);
    }
    return chosen;
}

void BulkLibTransfer::releaseNamesakes()
{
    AnnotatedLocker lock(&m_portLock);
    // Slots are nulled rather than removed, so their counts still give the chosen device's rank.
    for (QList<IUsbBulkDevice*>* held : {&m_chosen.before, &m_chosen.after}) {
        for (IUsbBulkDevice*& device : *held) {
            if (device)
                device->Release();
            device = nullptr;
        }
    }
}

bool BulkLibTransfer::holdNamesakes(const QList<int>& devices, int rank)
{
    AnnotatedLocker lock(&m_portLock);
    releaseNamesakes();
    m_chosen.before.clear();
    m_chosen.after.clear();
    QList<IUsbBulkDevice*> held;
    for (int i = 0; i < devices.size(); ++i) {
        // The chosen device itself is held through m_device, so its rank is skipped.
        if (i == rank)
            continue;
        IUsbBulkDevice* device = nullptr;
        if (m_driver->openDevice(static_cast<uint32_t>(devices.at(i)), &device) < 0) {
            if (device)
                device->Release();
            device = nullptr;
        }
        held.append(device);
    }
    // Opened by place: valid only when the places still hold the devices listed.
    QList<DeviceRecord> now;
    // Opening by index races with list changes. If the records now differ from m_devRecords, an
    // index may name another device, so every object just opened is dropped and only null slots
    // stay.
    const bool unchanged = readDeviceRecords(now) && now == m_devRecords;
    for (int i = 0; i < held.size(); ++i) {
        if (!unchanged && held.at(i)) {
            held.at(i)->Release();
            held[i] = nullptr;
        }
        (i < rank ? m_chosen.before : m_chosen.after).append(held.at(i));
    }
    return unchanged;
}

int BulkLibTransfer::followChosenPort()
{
    AnnotatedLocker lock(&m_portLock);
    // With nothing chosen, the list is only refreshed.
    if (!m_chosen.chosen) {
        createDevPortList();
        return InvalidDevPortListIndex;
    }
    // A pass is retried when any presence changes while the list is read, up to FollowAttempts;
    // the last pass takes what it has.
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= FollowAttempts;
        // The open device's own object first: a device that went is never taken for one of
        // its name attached since. Its port knows better than an object that outlives it.
        const auto ownPresence = [this] { return m_portGone ? Presence::Gone : presenceOf(m_device); };
        const Presence own = ownPresence();
        const QList<Presence> before = presenceOf(m_chosen.before);
        const QList<Presence> after = presenceOf(m_chosen.after);
        // own is sampled before the list is read, so a device already gone is never matched
        // against the new list.
        if (!createDevPortList() || own == Presence::Gone)
            return InvalidDevPortListIndex;
        if (!last
            && (ownPresence() != own || presenceOf(m_chosen.before) != before
                || presenceOf(m_chosen.after) != after))
            continue; // changed while the list was read

        const QList<int> devices = devicesNamed(m_devPortList, m_chosen.name);
        // here counts the chosen device plus every held namesake that is still present.
        const int here = 1 + before.count(Presence::Here) + after.count(Presence::Here);
        // Told by the objects when every one before it answers and the list holds every one
        // that says it is here; otherwise (objects that outlive their devices) by name and
        // place, which cannot tell which of its name went.
        const bool told = own == Presence::Here && !before.contains(Presence::Unknown) && here <= devices.size();
        // Without the objects' word, name and place can only work when at least as many same-named
        // devices are listed as when the port was chosen.
        if (!told && devices.size() < m_chosen.sameNamed())
            return InvalidDevPortListIndex;
        // Suppose the chosen device was the second of three alike and the first is unplugged. Then
        // before is [Gone] and after is [Here], so here = 2; two alike are listed, so rank becomes
        // 0 and the chosen device is now the first of its name.
        const int rank = told ? before.count(Presence::Here) : m_chosen.rank();
        const int device = devices.value(rank, InvalidDevIndex);
        int place = InvalidDevPortListIndex;
        for (int i = 0; i < m_devPortList.size(); ++i) {
            const DevPort& entry = m_devPortList.at(i);
            if (entry.devIndex == device && entry.portIndex == m_chosen.portIndex)
                place = i;
        }
        if (place < 0)
            return InvalidDevPortListIndex;
        if (m_port) {
            // With a port open, the namesakes are held again at the new rank; if the list changed
            // meanwhile, another pass is made.
            if (!holdNamesakes(devices, rank) && !last)
                continue;
        } else {
            // With no port open, the record is rebuilt from the place found, with null slots.
            releaseNamesakes();
            m_chosen = chosenPortAt(m_devPortList, place);
        }
        m_currentDevPortListIndex.store(place);
        return place;
    }
}

void BulkLibTransfer::getDevPortNameList(QStringList& names)
{
    AnnotatedLocker lock(&m_portLock);
    // The size and chosen flag are read before following, because following refreshes the list.
    const int before = m_devPortList.size();
    const bool chosen = m_chosen.chosen;
    const int place = followChosenPort();
    // A chosen port whose device went is closed by the device-change thread, which hears
    // of the change too.
    const bool lost = chosen ? place < 0
                             : before != m_devPortList.size()
                                   && m_currentDevPortListIndex.load() != NoAssignDevPortListIndex;
    if (lost)
        m_currentDevPortListIndex.store(InvalidDevPortListIndex);
    names.clear();
    for (const DevPort& entry : m_devPortList)
        names.append(entry.name);
}

QList<BulkLibTransfer::DevPort> BulkLibTransfer::devPortList()
{
    AnnotatedLocker lock(&m_portLock);
    return m_devPortList;
}

int BulkLibTransfer::openDevPort(int listIndex)
{
    AnnotatedLocker lock(&m_portLock);
    // Any open port is closed first, which also clears the previous choice.
    releaseDevPort();
    // The index is stored even when the open below fails.
    m_currentDevPortListIndex.store(listIndex);
    m_chosen = chosenPortAt(m_devPortList, listIndex);
    if (listIndex == NoAssignDevPortListIndex)
        return OpenDevPortOk;
    if (!openDevPortFromDevPortList(listIndex))
        return OpenDevPortFailed;
    // Namesakes are held from the start so followChosenPort can later tell which of them went.
    holdNamesakes(devicesNamed(m_devPortList, m_chosen.name), m_chosen.rank());
    return OpenDevPortOk;
}

bool BulkLibTransfer::openDevPortFromDevPortList(int listIndex)
{
    AnnotatedLocker lock(&m_portLock);
    if (!m_driver || listIndex < 0 || listIndex >= m_devPortList.size())
        return false;
    const DevPort entry = m_devPortList.at(listIndex);
    if (entry.devIndex < 0 || entry.portIndex < 0)
        return false;

    IUsbBulkDevice* device = nullptr;
    int32_t result = m_driver->openDevice(static_cast<uint32_t>(entry.devIndex), &device);
    m_device = device;
    if (result < 0 || !m_device)
        return false;
    uint32_t ports = 0;
    if (m_device->getPortCount(&ports) < 0)
        return false;
    IUsbBulkPort* port = nullptr;
    result = m_device->openPort(static_cast<uint32_t>(entry.portIndex), &port);
    m_port = port;
    if (result < 0 || !m_port)
        return false;
    // The observer is registered before the port thread starts, and callbacks in between are
    // queued into the ring, which already exists.
    if (m_port->registerObserver(UsbBulkObservePortEvents, m_portObserver) < 0)
        return false;
    startBulkPortPusherThread();
    startBulkPortOutputThread();
    return true;
}

void BulkLibTransfer::releaseDevPort()
{
    AnnotatedLocker lock(&m_portLock);
    // Both port threads are told to stop before anything of the port goes away.
    stopBulkPortOutputThread();
    stopBulkPortPusherThread();
    // Nothing meant for this port may reach the next one.
    if (m_outputThread)
        m_outputThread->discardPending();
    if (m_parser)
        m_parser->reset();
    if (m_port) {
        m_port->close(UsbBulkCloseAbortPipes);
        m_port->Release();
        m_port = nullptr;
    }
    // After the close no callback of the old port comes: what it queued is all there is.
    if (m_portEventThread)
        m_portEventThread->discardPending();
    if (m_device) {
        m_device->Release();
        m_device = nullptr;
    }
    releaseNamesakes();
    // This is reset along with the port, so the next port's own presence is probed afresh.
    m_portGone = false;
    m_currentDevPortListIndex.store(InvalidDevPortListIndex);
    m_chosen = ChosenPort();
}

void BulkLibTransfer::notePortGone()
{
    AnnotatedLocker lock(&m_portLock);
    // This runs only once per open port. One device-change record is queued, and that thread later
    // closes the port because m_portGone makes followChosenPort see it as gone. It is queued
    // rather than released here because the caller is in the middle of a write to this port.
    if (m_portGone || !m_port)
        return;
    m_portGone = true;
    if (m_eventThread) {
        const unsigned char record = 1;
        m_eventThread->pushEvent(&record, 1);
    }
}

bool BulkLibTransfer::isCurrentPortData()
{
    // Port data being delivered is current only if no discard has happened since it was taken from
    // the ring, meaning it came from the port open now.
    return m_portEventThread
        && m_portEventThread->deliveringGeneration() == m_portEventThread->generation();
}

void BulkLibTransfer::releaseConnectedDevPort()
{
    // Once the destructor has begun, nothing is closed here, since the destructor does it.
    if (m_closing.load())
        return;
    AnnotatedLocker lock(&m_portLock);
    // The send-side parser is left alone: it serves the port, and only the port's release
    // may drop a message it holds in part.
    if (!m_driver || !m_device)
        return;
    // Only the open device's own going closes its port (a list that cannot be had counts as
    // its going); other devices come and go around it.
    if (followChosenPort() < 0)
        releaseDevPort();
}

void BulkLibTransfer::registerBulkLibAssistant(BulkLibTransferAssistant* assistant)
{
    AnnotatedLocker lock(&m_listenerLock);
    // Slots nulled by unregister are compacted here and never during the output loops.
    m_assistants.removeAll(nullptr);
    m_assistants.append(assistant);
}

void BulkLibTransfer::unregisterBulkLibAssistant(BulkLibTransferAssistant* assistant)
{
    AnnotatedLocker lock(&m_listenerLock);
    for (int i = 0; i < m_assistants.size(); ++i) {
        // The slot is nulled rather than removed because the listener lock is recursive: an
        // assistant may unregister from inside a callback while an output loop walks the list by
        // index.
        if (m_assistants.at(i) == assistant)
            m_assistants[i] = nullptr;
    }
}

void BulkLibTransfer::outputDeviceChange()
{
    if (m_closing.load())
        return;
    AnnotatedLocker lock(&m_listenerLock);
    for (int i = 0; i < m_assistants.size(); ++i) {
        if (BulkLibTransferAssistant* a = m_assistants.at(i))
            a->receiveDeviceChange();
    }
}

void BulkLibTransfer::outputReceiveData(const unsigned char* bytes, int length)
{
    if (m_closing.load())
        return;
    AnnotatedLocker lock(&m_listenerLock);
    for (int i = 0; i < m_assistants.size(); ++i) {
        if (BulkLibTransferAssistant* a = m_assistants.at(i))
            a->receiveData(bytes, length);
    }
}

bool BulkLibTransfer::outputBulkPortData(const unsigned char* bytes, int length)
{
    if (!m_outputThread || !bytes || length <= 0)
        return false;
    // m_sendLock keeps concurrent senders from interleaving, so each send's direct part and queued
    // rest go out before the next send starts.
    AnnotatedLocker send(&m_sendLock);
    const unsigned char* rest;
    int restLength;
    unsigned int generation;
    {
        AnnotatedLocker lock(&m_portLock);
        if (!m_port)
            return false;
        // The generation is read under the port lock, tying the queued rest to the port open at
        // this moment.
        generation = m_outputThread->generation();
        // Bytes are written directly only when nothing is queued, so they never overtake earlier
        // bytes still waiting in the output thread. If BulkPortOutputDataSize were 256, 600 bytes
        // would have 256 written here and 344 queued.
        if (m_outputThread->isEmptyBuffer()) {
            const int first = std::min(length, BulkPortOutputDataSize);
            if (!outputWhileParsing(bytes, first))
                return false; // the rest is not queued
            if (length <= BulkPortOutputDataSize)
                return true;
            rest = bytes + first;
            restLength = length - first;
        } else {
            rest = bytes;
            restLength = length;
        }
    }
    // Cut short when a write of this send fails on the output thread meanwhile.
    return m_outputThread->pushEvent(rest, restLength, generation);
}

bool BulkLibTransfer::outputWhileParsing(const unsigned char* bytes, int length)
{
    AnnotatedLocker lock(&m_portLock);
    if (!m_parser || !m_port)
        return false;
    std::vector<BulkLibMidiParser::Event> events;
    if (bytes && length > 0)
        m_parser->parse(bytes, static_cast<unsigned int>(length), events);
    // Only complete system-exclusive messages are written; channel, common and real-time messages
    // and stray bytes are dropped. A message split across calls is finished by a later call,
    // because the parser keeps its state.
    for (const BulkLibMidiParser::Event& e : events) {
        if (e.result != BulkLibMidiParser::ParseComplete || e.status != 0xF0)
            continue;
        const int32_t result = m_port->write(UsbBulkOutPipe, static_cast<int32_t>(e.data.size()), e.data.data(),
                                             UsbBulkWriteDefaultTimeout);
        // After a failed write the parser is reset, so later bytes cannot complete a partial
        // message, and the remaining events of this call are not written.
        if (result != 0) {
            m_parser->reset();
            if (result == UsbBulkErrorDeviceGone)
                notePortGone();
            return false;
        }
    }
    return true;
}

bool BulkLibTransfer::outputBulkPortOutputThreadData(const unsigned char* bytes, int length)
{
    AnnotatedLocker lock(&m_portLock);
    // With no port open, the bytes are dropped and true is returned.
    return !m_port || outputWhileParsing(bytes, length);
}

void BulkLibTransfer::startBulkPusherThread()
{
    if (m_eventThread)
        m_eventThread->requestStart(QThread::TimeCriticalPriority);
}

void BulkLibTransfer::startBulkPortPusherThread()
{
    if (m_portEventThread)
        m_portEventThread->requestStart(QThread::TimeCriticalPriority);
}

void BulkLibTransfer::startBulkPortOutputThread()
{
    if (m_outputThread)
        m_outputThread->requestStart(QThread::TimeCriticalPriority);
}

void BulkLibTransfer::stopBulkPusherThread()
{
    if (m_eventThread)
        m_eventThread->requestTerminate();
}

void BulkLibTransfer::stopBulkPortPusherThread()
{
    if (m_portEventThread)
        m_portEventThread->requestTerminate();
}

void BulkLibTransfer::stopBulkPortOutputThread()
{
    if (m_outputThread)
        m_outputThread->requestTerminate();
}

bool BulkLibTransfer::checkDeviceVenderProductID(QPair<uint16_t, uint16_t> ids) const
{
    // An empty accepted list admits every device.
    return m_accepted.isEmpty() || m_accepted.contains(ids);
}

void BulkLibTransfer::outputError(BulkLibError error)
{
    if (m_closing.load())
        return;
    AnnotatedLocker lock(&m_listenerLock);
    for (int i = 0; i < m_assistants.size(); ++i) {
        if (BulkLibTransferAssistant* a = m_assistants.at(i))
            a->receiveError(error);
    }
}

// ---- driver binding ----

int GetPlugInRef(CFPlugInRef* out)
{
    if (!out)
        return PlugInRefNotFound;
    // The first location that yields a plug-in is used.
    for (const std::string& path : UsbBulkDriverLocations()) {
        if (CFPlugInRef plugIn = PlugInCreate(path)) {
            *out = plugIn;
            return PlugInRefOk;
        }
    }
    return PlugInRefNotFound;
}

} // namespace PLOME_M

PLOME_M::IUnknown* CreateIUnknown(const H_GUID& type, const H_GUID& factory)
{
    // The factory id is passed first, then the type.
    void* instance = PLOME_M::PlugInInstanceCreate(PLOME_M::UUIDBytesFromGuid(factory),
                                                   PLOME_M::UUIDBytesFromGuid(type));
    return static_cast<PLOME_M::IUnknown*>(instance);
}

unsigned short* CreateOLEString(const unsigned short* text, int length)
{
    if (!text || length < 0)
        length = 0;
    // The copy is allocated with malloc, one unit longer for the terminating zero. Null text or a
    // negative length gives an empty string.
    auto* copy = static_cast<unsigned short*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(unsigned short)));
    if (!copy)
        return nullptr;
    if (length > 0)
        std::memcpy(copy, text, static_cast<size_t>(length) * sizeof(unsigned short));
    copy[length] = 0;
    return copy;
}

unsigned short* CreateOLEString(const unsigned short* text)
{
    return CreateOLEString(text, wideStrLen(text));
}

int wideStrLen(const unsigned short* text)
{
    if (!text)
        return 0;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

int InterlockedExchangeAdd(int* value, int amount)
{
    // AtomicAdd32Barrier yields the value after the add, so subtracting amount gives the value
    // before it, which is what ExchangeAdd returns; Increment and Decrement return the new value.
    return PLOME_M::AtomicAdd32Barrier(amount, value) - amount;
}

int InterlockedIncrement(int* value)
{
    return PLOME_M::AtomicAdd32Barrier(1, value);
}

int InterlockedDecrement(int* value)
{
    return PLOME_M::AtomicAdd32Barrier(-1, value);
}
