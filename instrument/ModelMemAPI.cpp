#include "instrument/ModelMemAPI.h"

#include "instrument/ModelCommunicationManager.h"
#include "link/BulkLibTransfer.h"
#include "qtpatches/PluginMode.h"

#include <QSettings>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace PLOME_M {

namespace {

// Holds the store's lock for a scope, with the same annotations as the store's own
// (Debian's Qt is not instrumented for ThreadSanitizer).
class StoreLocker
{
public:
    explicit StoreLocker(QMutex* mutex) : m_mutex(mutex)
    {
        m_mutex->lock();
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(m_mutex);
#endif
    }
    ~StoreLocker()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(m_mutex);
#endif
        m_mutex->unlock();
    }
    StoreLocker(const StoreLocker&) = delete;
    StoreLocker& operator=(const StoreLocker&) = delete;

private:
    QMutex* m_mutex;
};

} // namespace

ModelMemAPI::ModelMemAPI(IMemIF* host)
    : MemAPI(host)
    , ModelParameters(this)
{
    for (unsigned int id = kAutomaticSendReceive; id <= kGeneralEditFlagForApp; ++id)
        exclusionIds.append(id);
    settings = new QSettings(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
    manager = new ModelCommunicationManager(this);
}

ModelMemAPI::~ModelMemAPI()
{
    // The manager goes first and without the store's lock: its port-data thread may be
    // waiting for that lock while the link waits for the port-data thread.
    ModelCommunicationManager* closing = manager;
    manager = nullptr;
    delete closing;

    StoreLocker locker(storeMutex());
    delete settings;
    settings = nullptr;
    assistants.clear();
    exclusionIds.clear();
}

void ModelMemAPI::initialize()
{
    MemAPI::initialize();
}

// ---- observers ------------------------------------------------------------

void ModelMemAPI::registerModelMemAPIAssistant(ModelMemAPIAssistant* assistant)
{
    assistants.removeAll(nullptr);
    assistants.append(assistant);
}

void ModelMemAPI::unregisterModelMemAPIAssistant(ModelMemAPIAssistant* assistant)
{
    for (int i = 0; i < assistants.size(); ++i) {
        if (assistants.at(i) == assistant)
            assistants[i] = nullptr;
    }
}

void ModelMemAPI::deviceChangedEventReceived()
{
    // The length is read again at each step: an observer may register or unregister.
    for (int i = 0; i < assistants.size(); ++i) {
        if (ModelMemAPIAssistant* a = assistants.at(i))
            a->deviceStateChanged();
    }
}

// ---- settings -------------------------------------------------------------

QVariant ModelMemAPI::readDataFromRegistry(const QString& key) const
{
    const QVariant fallback = registryDefaults.value(key);
    if (!settings)
        return fallback;
    return settings->value(key, fallback);
}

void ModelMemAPI::writeDataToRegistry(const QString& key, const QVariant& value)
{
    if (settings)
        settings->setValue(key, value);
}

QVariant ModelMemAPI::defaultRegistryData(const QString& key, bool* ok) const
{
    const auto it = registryDefaults.constFind(key);
    if (it == registryDefaults.constEnd()) {
        setResult(ok, false);
        return QVariant();
    }
    setResult(ok, true);
    return it.value();
}

QString ModelMemAPI::automaticSendReceiveStateKey() const
{
    if (PluginMode::isVSTPluginModeEnabled())
        return AutomaticSendReceiveStateForVST;
    if (PluginMode::isPluginApplication())
        return AutomaticSendReceiveStateForAudioUnit;
    return AutomaticSendReceiveState;
}

// ---- device selection -----------------------------------------------------

QStringList ModelMemAPI::deviceList() const
{
    return manager ? manager->deviceList() : QStringList();
}

int ModelMemAPI::deviceAtIndex() const
{
    return manager ? manager->deviceAtIndex() : InvalidDevPortListIndex;
}

void ModelMemAPI::setDeviceAtIndex(int index)
{
    if (manager)
        manager->setDeviceAtIndex(index);
    for (int i = 0; i < assistants.size(); ++i) {
        if (ModelMemAPIAssistant* a = assistants.at(i))
            a->deviceIndexChanged();
    }
}

int ModelMemAPI::deviceIndexFromDeviceName(const QString& name) const
{
    const int index = deviceList().indexOf(name);
    return index < 0 ? NoAssignDevPortListIndex : index;
}

// ---- accessors ------------------------------------------------------------

ConnectionState ModelMemAPI::connectionState() const
{
    return static_cast<ConnectionState>(getIntCurrent(kConnectionState));
}

CommunicationState ModelMemAPI::communicationState() const
{
    return static_cast<CommunicationState>(getIntCurrent(kCommunicationState));
}

StatusMessageResult ModelMemAPI::lastStatusMessageResult() const
{
    return static_cast<StatusMessageResult>(getIntCurrent(kStatusMessageResult));
}

EditFlag ModelMemAPI::generalEditFlagState() const
{
    return static_cast<EditFlag>(getIntCurrent(kGeneralEditFlagForApp));
}

EditFlag ModelMemAPI::performanceDataEditFlagState() const
{
    return static_cast<EditFlag>(getIntCurrent(kPerformanceDataEditFlag));
}

bool ModelMemAPI::isAutomaticSendReceiveEnabled() const
{
    return getIntCurrent(kAutomaticSendReceive) == 1;
}

QString ModelMemAPI::firmwareVersion() const
{
    StoreLocker locker(storeMutex());
    return convertIntToString(kFirmwareVersion, getIntCurrent(kFirmwareVersion));
}

bool ModelMemAPI::performanceData(PerformanceData& data) const
{
    StoreLocker locker(storeMutex());
    const QString date = getStrCurrent(kPerformanceDataAcquisitionDate);
    if (date.isEmpty()) {
        data.hasData = false;
        data.name = getStrDefault(kPerformanceName);
        data.acquisitionDate = getStrDefault(kPerformanceDataAcquisitionDate);
        return false;
    }
    data.hasData = true;
    data.name = getStrCurrent(kPerformanceName);
    data.acquisitionDate = date;
    return true;
}

// ---- commands -------------------------------------------------------------

bool ModelMemAPI::startReceivingPerformanceData() const
{
    return manager && manager->startReceivingPerformanceData();
}

bool ModelMemAPI::startSendingPerformanceData() const
{
    return manager && manager->startSendingPerformanceData();
}

bool ModelMemAPI::startReceivingContentList(ContentType type) const
{
    return manager && manager->startReceivingContentList(type);
}

bool ModelMemAPI::startReceivingContentData(ContentType type, unsigned short number, unsigned char scene) const
{
    return manager && manager->startReceivingContentData(type, number, scene);
}

void ModelMemAPI::setAutomaticSendReceiveEnabled(bool on)
{
    setIntCurrent(kAutomaticSendReceive, on ? 1 : 0, false);
}

} // namespace PLOME_M
