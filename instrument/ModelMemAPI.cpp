/*
 * Implements the model's lifetime, the fan-out of parameter changes to observers, the settings
 * store, device selection and thin accessors and commands. The constructor builds the saving
 * thread, dispatcher, optional blink timer, settings and manager in that order, then restores the
 * stored device and Auto Sync with restoringState set, so the restore raises no edit flag. A
 * changed parameter enters updateParam. Off the main thread it is posted to the dispatcher. On the
 * main thread it is applied and reactToChange tells each observer through forEachAssistant.
 * Teardown runs shutDownThreads without the store's lock, then frees the rest under it.
 */
#include "instrument/ModelMemAPI.h"

#include "instrument/ModelCommunicationManager.h"
#include "instrument/ModelEventDispatcher.h"
#include "instrument/ModelFileSavingThread.h"
#include "link/BulkLibTransfer.h"
#include "platform/ThreadAnnotations.h"
#include "qtpatches/PluginMode.h"

#include <QCoreApplication>
#include <QSettings>

namespace PLOME_M {

// Period of the host edit flag's blink.
constexpr int GeneralEditFlagTimer = 500;

// ---- lifetime -------------------------------------------------------------

ModelMemAPI::ModelMemAPI(IMemIF* host)
    : MemAPI(host)
    , ModelParameters(this)
{
    fileSavingThread = new ModelFileSavingThread(this);
    dispatcher = new CustomEventDispatcher;
    fileSavingThread->start(QThread::InheritPriority);

    // Inside a host: the plug-in's own application has the attribute, a host's own has not.
    if (PluginMode::isPluginApplication() || PluginMode::isHostApplication())
        generalEditFlagTimer = new ModelGeneralEditFlagTimer(this, GeneralEditFlagTimer);

    // Every id from kAutomaticSendReceive to kGeneralEditFlagForApp inclusive; exclusionIdList
    // hands this list out.
    for (unsigned int id = kAutomaticSendReceive; id <= kGeneralEditFlagForApp; ++id)
        exclusionIds.append(id);
    settings = new QSettings(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
    manager = new ModelCommunicationManager(this);

    // Restoring the device and the Auto Sync setting marks nothing as changed.
    const QString name = readDataFromRegistry(DeviceName).toString();
    const int index = manager->deviceList().indexOf(name);
    // While set, setIntCurrent refuses kGeneralEditFlagForApp. It is cleared at 371, before the
    // MIDI clean-up.
    restoringState = true;
    manager->setDeviceAtIndex(index < NoAssignDevPortListIndex ? NoAssignDevPortListIndex : index);
    // The manager's setter is called directly, so observers are told here, as setDeviceAtIndex
    // would tell them.
    forEachAssistant([](ModelMemAPIAssistant* a) { a->deviceIndexChanged(); });
    setIntCurrent(kAutomaticSendReceive, readDataFromRegistry(automaticSendReceiveStateKey()).toInt(), false);
    restoringState = false;
    removeSmfDataKeepingDropped();
}

ModelMemAPI::~ModelMemAPI()
{
    // Without the store's lock: a link thread inside receiveData holds the manager's lock
    // and may be waiting for the store's, and a save may be waiting for the manager.
    shutDownThreads();

    // The threads are gone by now, so nothing else can reach these members while they are freed
    // under the store's lock.
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    delete settings;
    settings = nullptr;
    assistants.clear();
    exclusionIds.clear();
    // With last set, files that cannot be settled now are left to the record and the process
    // rather than deleted.
    cleanUpSmfData(true);
    delete generalEditFlagTimer;
    generalEditFlagTimer = nullptr;
    // Changes still posted to it go with it; none is posted after the pointer is cleared.
    CustomEventDispatcher* closing = dispatcher;
    dispatcher = nullptr;
    delete closing;
}

void ModelMemAPI::shutDownThreads()
{
    // A model that was never initialized still holds the store's construction lock, which
    // a link thread inside receiveData may be waiting for: release it, publishing to no one.
    if (!isInitialized()) {
        m_hostInterface = nullptr;
        MemAPI::initialize();
    }
    // Deleting the thread runs finishSaves(SaveFinishingTime) and joins it. This happens before
    // the manager goes, because a save may be waiting for the manager.
    delete fileSavingThread;
    fileSavingThread = nullptr;
    // The pointer is cleared before the delete, so calls made meanwhile find no manager and answer
    // their fallbacks. A second call deletes only null pointers, which keeps this idempotent.
    ModelCommunicationManager* closing = manager;
    manager = nullptr;
    delete closing;
}

void ModelMemAPI::initialize()
{
    MemAPI::initialize();
}

// ---- change dispatch ------------------------------------------------------

void ModelMemAPI::updateParam(unsigned int id, bool notify)
{
    // Waiters are woken on every thread, even when the reaction itself is only posted, so a
    // bounded wait tests its condition again at once.
    wakeWaiters();
    if (!isMainThreadRunning()) {
        // The dispatcher is read under the store's lock, as the destructor clears it under that
        // lock. Once it is cleared, a change from another thread is dropped.
        AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
        if (dispatcher)
            dispatcher->post(new UpdateParamPostEvent(this, id, notify));
        return;
    }
    MemAPI::updateParam(id, notify);
    reactToChange(id);
}

void ModelMemAPI::reactToChange(unsigned int id)
{
    switch (id) {
    // Raises the edit flag, stores the value under this process's Auto Sync key, tells observers,
    // then starts or stops the blink.
    case kAutomaticSendReceive: {
        // Refused while a state is restored.
        setIntCurrent(kGeneralEditFlagForApp, EditFlagSet, false);
        const int value = getIntCurrent(kAutomaticSendReceive);
        writeDataToRegistry(automaticSendReceiveStateKey(), value);
        forEachAssistant([value](ModelMemAPIAssistant* a) { a->automaticSendReceiveStateChanged(value != 0); });
        startStopGeneralEditFlagTimer();
        break;
    }
    case kConnectionState:
        forEachAssistant([this](ModelMemAPIAssistant* a) { a->connectionStateChanged(connectionState()); });
        startStopGeneralEditFlagTimer();
        break;
    case kCommunicationState:
        forEachAssistant([this](ModelMemAPIAssistant* a) { a->communicationStateChanged(communicationState()); });
        break;
    case kCommunicationResult:
        forEachAssistant([this](ModelMemAPIAssistant* a) {
            a->communicationEnded(static_cast<CommunicationResult>(getIntCurrent(kCommunicationResult)));
        });
        break;
    case kStatusMessageResult:
        forEachAssistant([this](ModelMemAPIAssistant* a) { a->statusMessageResultChanged(lastStatusMessageResult()); });
        break;
    case kFirmwareVersion:
        forEachAssistant([this](ModelMemAPIAssistant* a) { a->firmwareVersionReceived(firmwareVersion()); });
        break;
    case kPerformanceDataEditFlag: {
        const auto value = static_cast<EditFlag>(getIntCurrent(kPerformanceDataEditFlag));
        forEachAssistant([value](ModelMemAPIAssistant* a) { a->performanceDataEditFlagStateChanged(value); });
        // A new performance: an editor opened later shows no stale restore message.
        if (value == EditFlagSet)
            m_lastLoadResult = FileOk;
        break;
    }
    case kGeneralEditFlagForApp: {
        const auto value = static_cast<EditFlag>(getIntCurrent(kGeneralEditFlagForApp));
        forEachAssistant([value](ModelMemAPIAssistant* a) { a->generalEditFlagStateChanged(value); });
        // The rising edge marks the host project as changed.
        if (value == EditFlagSet)
            setIntCurrent(kGeneralEditFlag, getIntCurrent(kGeneralEditFlag) == 0 ? 1 : 0, false);
        break;
    }
    case kDeviceName:
        // The device name is stored under DeviceName, and the constructor reads it back from
        // there.
        setIntCurrent(kGeneralEditFlagForApp, EditFlagSet, false);
        writeDataToRegistry(DeviceName, getStrCurrent(kDeviceName));
        break;
    case kPerformanceName:
        forEachAssistant([this](ModelMemAPIAssistant* a) { a->performanceNameChanged(getStrCurrent(kPerformanceName)); });
        break;
    case kPerformanceDataAcquisitionDate:
        forEachAssistant([this](ModelMemAPIAssistant* a) {
            a->performanceAcquisitionDateChanged(getStrCurrent(kPerformanceDataAcquisitionDate));
        });
        break;
    default:
        break;
    }
}

bool ModelMemAPI::setIntCurrent(unsigned int id, int value, bool notify, bool* ok)
{
    // Only kGeneralEditFlagForApp is refused; the failure is reported through ok and the return
    // value.
    if (id == kGeneralEditFlagForApp && restoringState.load()) {
        setResult(ok, false);
        return false;
    }
    return MemAPI::setIntCurrent(id, value, notify, ok);
}

void ModelMemAPI::startStopGeneralEditFlagTimer()
{
    if (!generalEditFlagTimer)
        return;
    // The blink runs only with Auto Sync exactly 1 and the connection Online; any other
    // combination stops it.
    if (getIntCurrent(kAutomaticSendReceive) == 1 && getIntCurrent(kConnectionState) == Online)
        generalEditFlagTimer->start();
    else
        generalEditFlagTimer->stop();
}

bool ModelMemAPI::isGeneralEditFlagTimerRunning() const
{
    return generalEditFlagTimer && generalEditFlagTimer->isRunning();
}

void ModelMemAPI::deviceChangedEventReceived()
{
    forEachAssistant([](ModelMemAPIAssistant* a) { a->deviceStateChanged(); });
}

// ---- observers ------------------------------------------------------------

void ModelMemAPI::registerModelMemAPIAssistant(ModelMemAPIAssistant* assistant)
{
    // Cleared slots are dropped only here. Registering the same observer twice makes it called
    // twice, and unregistering clears every copy.
    assistants.removeAll(nullptr);
    assistants.append(assistant);
}

void ModelMemAPI::unregisterModelMemAPIAssistant(ModelMemAPIAssistant* assistant)
{
    // The list keeps its length, so a notification loop that runs keeps its place.
    for (int i = 0; i < assistants.size(); ++i) {
        if (assistants.at(i) == assistant)
            assistants[i] = nullptr;
    }
}

void ModelMemAPI::forEachAssistant(const std::function<void(ModelMemAPIAssistant*)>& f)
{
    // The length is read again at each step: an observer may register or unregister.
    for (int i = 0; i < assistants.size(); ++i) {
        if (ModelMemAPIAssistant* a = assistants.at(i))
            f(a);
    }
}

// ---- settings -------------------------------------------------------------

QVariant ModelMemAPI::readDataFromRegistry(const QString& key) const
{
    // A key without a default gives an empty QVariant. Once the destructor has freed the settings,
    // the default alone is answered.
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
        // ok tells a missing key apart from a default that is itself an empty QVariant.
        setResult(ok, false);
        return QVariant();
    }
    setResult(ok, true);
    return it.value();
}

QString ModelMemAPI::automaticSendReceiveStateKey() const
{
    // VST mode is tested before the plug-in application, so a VST process uses its own key even
    // when both hold.
    if (PluginMode::isVSTPluginModeEnabled())
        return AutomaticSendReceiveStateForVST;
    if (PluginMode::isPluginApplication())
        return AutomaticSendReceiveStateForAudioUnit;
    return AutomaticSendReceiveState;
}

// ---- device selection -----------------------------------------------------

QStringList ModelMemAPI::deviceList() const
{
    // After shutDownThreads the list is empty, and deviceAtIndex answers InvalidDevPortListIndex.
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
    // Observers are told even without a manager, when nothing actually changed.
    forEachAssistant([](ModelMemAPIAssistant* a) { a->deviceIndexChanged(); });
}

int ModelMemAPI::deviceIndexFromDeviceName(const QString& name) const
{
    const int index = deviceList().indexOf(name);
    // A name not in the list maps to NoAssignDevPortListIndex, as in the constructor's restore.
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
    // The lock keeps the value read and its conversion to text within one state of the store.
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    return convertIntToString(kFirmwareVersion, getIntCurrent(kFirmwareVersion));
}

bool ModelMemAPI::performanceData(PerformanceData& data) const
{
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    const QString date = getStrCurrent(kPerformanceDataAcquisitionDate);
    // An empty acquisition date means no performance was received. Then the defaults are reported
    // with hasData false, so callers can show placeholders.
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
    // Each command answers false once shutDownThreads has cleared the manager.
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
    // This goes through the override, so it is refused nothing but takes the same path as any Auto
    // Sync change.
    setIntCurrent(kAutomaticSendReceive, on ? 1 : 0, false);
}

} // namespace PLOME_M
