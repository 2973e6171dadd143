/*
 * Runs the link to the instrument: it opens the chosen port, checks the device's version, polls
 * its status, and carries request-and-reply transfers for performance data, song and pattern lists
 * and song and pattern data, reflecting each step in integer parameters of the model. Bytes arrive
 * in receiveData and are parsed into SysEx messages. The analyzer sorts them, and they are matched
 * against pendingReplies. Results go out through signals to this object's own slots; timer threads
 * report time-outs through communicationTimeout. One recursive mutex guards the shared state, and
 * m_closing turns most entries away once destruction starts. Serials from one counter tag each
 * device selection and each transfer, so late replies, time-outs and queued results of an earlier
 * one are dropped or handled as earlier.
 */
#include "instrument/ModelCommunicationManager.h"

#include "instrument/ModelMemAPI.h"
#include "instrument/ModelMidiDataAnalyzer.h"
#include "instrument/ModelRegularlyRequest.h"
#include "instrument/ModelSysExProtocol.h"
#include "instrument/ModelTimerThread.h"
#include "instrument/ModelVersionRules.h"
#include "instrument/SysExUtil.h"
#include "link/BulkLibMidiParser.h"
#include "paramstore/MemUtil.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScopeGuard>

#include <vector>

namespace PLOME_M {

using Lock = std::lock_guard<std::recursive_mutex>;

// The function form of communicationTimeout handed to the timer threads; an object that is not a
// ModelCommunicationManager is ignored.
void communicationTimeoutCallback(QObject* object, quint64 tag)
{
    if (auto* manager = qobject_cast<ModelCommunicationManager*>(object))
        manager->communicationTimeout(tag);
}

// ---- lifetime -------------------------------------------------------------

ModelCommunicationManager::ModelCommunicationManager(ModelMemAPI* model)
    : QObject(nullptr)
    , m_model(model)
    , deviceProtocolVersion(UnconfirmedProtocolVersion)
{
    // The protocol version starts as the model's default for kProtocolVersion when a model is
    // given, else as unconfirmed.
    if (m_model)
        deviceProtocolVersion = m_model->getIntDefault(kProtocolVersion);

    // These signals are emitted from the link's and timers' threads as well; with the default
    // connection their slots then run queued on this object's thread.
    connect(this, &ModelCommunicationManager::errorNotification, this, &ModelCommunicationManager::errorHandling);
    connect(this, &ModelCommunicationManager::successNotification, this,
            &ModelCommunicationManager::successHandling);
    connect(this, &ModelCommunicationManager::deviceStateChangedNotification, this,
            &ModelCommunicationManager::deviceStateChangedEventReceived);

    m_parser = new BulkLibMidiParser;
    // Lost exclusive messages come back as events, which receiveData turns into a failed transfer.
    m_parser->setReportsLostExclusive(true);
    m_analyzer = new ModelMidiDataAnalyzer;

    // The link accepts only devices with this vendor and product pair.
    QList<QPair<uint16_t, uint16_t>> accepted{qMakePair(DeviceVenderId, PlomeProductId)};
    m_transfer = new BulkLibTransfer(accepted);
    // From here the link may deliver bytes, which is why receiveData checks for null every helper
    // created below.
    m_transfer->registerBulkLibAssistant(this);

    // The serial passed to startRequest comes back with timeOut, so statusTimeout can drop a
    // time-out of an earlier selection.
    statusRequest = new ModelRegularlyRequest(m_transfer, StatusRequestMessage, RequestMessageSize,
                                              StatusRequestInterval);
    connect(statusRequest, &ModelRegularlyRequest::timeOut, this, &ModelCommunicationManager::statusTimeout);
    // After the queued slot call is posted: a blocked main thread's wait wakes to run it.
    const auto wake = [this] { wakeModelWaiters(); };
    connect(statusRequest, &ModelRegularlyRequest::timeOut, this, wake, Qt::DirectConnection);
    versionRequest = new ModelRegularlyRequest(m_transfer, VersionCheckRequestMessage, RequestMessageSize,
                                               FirmwareVersionRequestInterval);
    connect(versionRequest, &ModelRegularlyRequest::timeOut, this,
            &ModelCommunicationManager::firmwareVersionTimeout);
    connect(versionRequest, &ModelRegularlyRequest::timeOut, this, wake, Qt::DirectConnection);

    deviceNames.clear();

    // One timer thread bounds every receiving transfer's wait; each transfer arms it with its own
    // serial through startTimer.
    receiveTimer = new ModelTimerThread(CommunicationMessageWaitingTime);
    connect(receiveTimer, &ModelTimerThread::timeOut, this, &ModelCommunicationManager::communicationTimeout);
    connect(receiveTimer, &ModelTimerThread::timeOut, this, wake, Qt::DirectConnection);
    // Both the callback and the signal reach communicationTimeout; its checks of the serial and
    // m_outcome keep a transfer from being failed twice.
    receiveTimer->setTimeoutCallback(communicationTimeoutCallback, this);
    receiveTimer->start(QThread::InheritPriority);

    // A separate timer with its own waiting time bounds a performance send.
    sendTimer = new ModelTimerThread(CommunicationMessageWaitingTimeForSendingPerformanceData);
    connect(sendTimer, &ModelTimerThread::timeOut, this, &ModelCommunicationManager::communicationTimeout);
    connect(sendTimer, &ModelTimerThread::timeOut, this, wake, Qt::DirectConnection);
    sendTimer->setTimeoutCallback(communicationTimeoutCallback, this);
    sendTimer->start(QThread::InheritPriority);
}

ModelCommunicationManager::~ModelCommunicationManager()
{
    // After this no receiveData runs, and none is running.
    if (m_transfer)
        m_transfer->unregisterBulkLibAssistant(this);

    // The pointers are copied under the lock and deleted without it.
    ModelTimerThread* timers[2];
    ModelRegularlyRequest* pollers[2];
    {
        Lock lock(m_mutex);
        m_closing = true;
        timers[0] = sendTimer;
        timers[1] = receiveTimer;
        pollers[0] = versionRequest;
        pollers[1] = statusRequest;
    }
    // Joined without the lock: a firing timer may be waiting for it (and then does nothing).
    for (ModelTimerThread* t : timers) {
        // Cleared before the join, so a timer that fires meanwhile no longer calls back into this
        // object.
        if (t)
            t->setTimeoutCallback(nullptr, nullptr);
    }
    for (ModelTimerThread* t : timers)
        delete t;
    for (ModelRegularlyRequest* p : pollers)
        delete p;
    {
        Lock lock(m_mutex);
        sendTimer = nullptr;
        receiveTimer = nullptr;
        versionRequest = nullptr;
        statusRequest = nullptr;
    }
    // No thread of ours is left to use the link.
    delete m_transfer;
    // The rest is emptied under the lock, so a late locked entry finds only null helpers.
    Lock lock(m_mutex);
    m_transfer = nullptr;
    delete m_analyzer;
    m_analyzer = nullptr;
    delete m_parser;
    m_parser = nullptr;
    pendingReplies.clear();
    m_completions.clear();
}

// ---- parameter helpers ----------------------------------------------------

int ModelCommunicationManager::param(unsigned int id) const
{
    // 0 without a model.
    return m_model ? m_model->getIntCurrent(id) : 0;
}

bool ModelCommunicationManager::setParam(unsigned int id, int value)
{
    // False both without a model and when the store's setIntCurrent returns false.
    return m_model && m_model->setIntCurrent(id, value, false);
}

void ModelCommunicationManager::setParamNotifyAlways(unsigned int id, int value)
{
    // When setIntCurrent returns false, observers are still told through updateParam, even though
    // the value did not change.
    if (m_model && !m_model->setIntCurrent(id, value, false))
        m_model->updateParam(id, false);
}

void ModelCommunicationManager::notifyParam(unsigned int id)
{
    if (m_model)
        m_model->updateParam(id, false);
}

void ModelCommunicationManager::wakeModelWaiters()
{
    // Wakes threads blocked in the model's bounded waits, so they test their conditions again.
    if (m_model)
        m_model->wakeWaiters();
}

// ---- device list and selection --------------------------------------------

QStringList& ModelCommunicationManager::deviceList()
{
    // Refilled on every call; the returned reference stays valid, but its contents are replaced by
    // the next call.
    deviceNames.clear();
    if (m_transfer)
        m_transfer->getDevPortNameList(deviceNames);
    return deviceNames;
}

int ModelCommunicationManager::deviceAtIndex() const
{
    return m_transfer ? m_transfer->currentDevPortListIndex() : InvalidDevPortListIndex;
}

void ModelCommunicationManager::setDeviceAtIndex(int index)
{
    Lock lock(m_mutex);
    // Every helper must exist; nothing changes otherwise, or while closing.
    if (m_closing || !m_model || !m_analyzer || !m_transfer || !receiveTimer || !versionRequest || !statusRequest)
        return;

    versionRequest->stopRequest();
    statusRequest->stopRequest();
    m_analyzer->awaitingVersion = false;
    m_versionAccepted = false;
    // A new serial for this selection: pollers start with it, and the previous selection's replies
    // and time-outs carry an older one.
    m_deviceSerial = ++m_serialCounter;
    // A partial message of the previous port must not prefix the next one's bytes.
    m_parser->reset();

    // Firmware and protocol go back to unconfirmed until the new device answers.
    setParam(kFirmwareVersion, UnconfirmedFirmwareVersion);
    setParam(kStatusMessageResult, m_model->getIntDefault(kStatusMessageResult));
    deviceProtocolVersion = UnconfirmedProtocolVersion;

    clearCommunicationStatus();
    // A transfer that was still marked as running is reported as a timed-out failure.
    if (param(kCommunicationState) != Idle) {
        setParam(kCommunicationResult, resultWithFailureFlag(TimeOutError));
        setParam(kCommunicationState, Idle);
    }
    // Bumps the transfer serial, so queued results of the abandoned transfer no longer match.
    endTransfer();

    // Any index at or below NoAssignDevPortListIndex means no device; updateConnectionStatus then
    // forces Offline, which overrides the NotReady a failed open sets.
    noDeviceSelected = index <= NoAssignDevPortListIndex;
    const int opened = m_transfer->openDevPort(index);
    // A failed open shows PortOpenError with a notification, even when the value is unchanged.
    if (opened != OpenDevPortOk) {
        setParamNotifyAlways(kStatusMessageResult, resultWithFailureFlag(PortOpenError));
        updateConnectionStatus(NotReady);
    }
    if (index <= NoAssignDevPortListIndex) {
        updateConnectionStatus(Offline);
    } else if (opened == OpenDevPortOk) {
        // Not Online before this device's version is known.
        updateConnectionStatus(NotReady);
        m_analyzer->awaitingVersion = true;
        // Marked as answered, as in activateStatusPolling, so the new request is not judged by an
        // earlier one's missing reply.
        versionRequest->replyReceived = true;
        versionRequest->startRequest(m_deviceSerial);
    }

    if (!deviceNames.isEmpty() && index < deviceNames.size())
        m_model->setStrCurrent(kDeviceName, deviceNames.at(index));
}

// ---- version rules --------------------------------------------------------

bool ModelCommunicationManager::isCompatibleProtocolVersionWithDevice(int version)
{
    int device;
    {
        // The device version is read under the lock and compared without it.
        Lock lock(m_mutex);
        device = deviceProtocolVersion;
    }
    if (device == UnconfirmedProtocolVersion)
        return false;

    const unsigned major = versionMajor(device);
    const unsigned minor = versionMinor(device);
    const unsigned patch = versionPatch(device);
    const unsigned char* minimum = CompatibleMinimumProtocolVersion;
    // Compared level by level: a higher major passes whatever its minor and patch; only with an
    // equal major does the minor decide, and only with equal minors does the patch.
    if (major != minimum[0]) {
        if (major < minimum[0])
            return false;
    } else if (minor != minimum[1]) {
        if (minor < minimum[1])
            return false;
    } else if (patch < minimum[2]) {
        return false;
    }

    const auto sameLine = [&](const unsigned char* v) { return major == v[0] && minor == v[1]; };
    // Past the minimum, major.minor must also equal one of the two maximum lines; the patch is not
    // checked there.
    if (!sameLine(CompatibleMaximumPlusProtocolVersion) && !sameLine(CompatibleMaximumProtocolVersion))
        return false;

    // A version at or below UnconfirmedProtocolVersion asks only about the device, not about the
    // given version.
    if (version <= UnconfirmedProtocolVersion)
        return true;
    return checkProtocolVersionCompatibility(version) == ProtocolVersionCompatible;
}

bool ModelCommunicationManager::isEqualDeviceVersion(int version)
{
    Lock lock(m_mutex);
    // Only the upper 16 bits are compared, so 0x00010203 and 0x0001FFFF count as equal.
    return (static_cast<unsigned>(version) >> 16) == (static_cast<unsigned>(deviceProtocolVersion) >> 16);
}

// ---- connection state -----------------------------------------------------

bool ModelCommunicationManager::statusPollingAllowed() const
{
    // Polling needs a chosen device whose version was accepted.
    return !noDeviceSelected && m_versionAccepted;
}

void ModelCommunicationManager::activateStatusPolling()
{
    if (!statusRequest)
        return;
    // A fresh activation does not judge a request of an earlier one.
    if (!statusRequest->isRequestActive())
        statusRequest->replyReceived = true;
    // Started with the device serial, so statusTimeout drops time-outs of an earlier selection.
    statusRequest->startRequest(m_deviceSerial);
}

void ModelCommunicationManager::setStatusInterval(int milliseconds)
{
    if (!statusRequest)
        return;
    // Changing the interval would switch the poller on; it stays off until the
    // selected device passed its version check.
    if (!statusPollingAllowed()) {
        // The interval is stored with false, so the poller is not started.
        statusRequest->setTimeInterval(milliseconds, false);
        return;
    }
    // An inactive poller whose interval changes is first activated afresh, so its earlier request
    // is not judged.
    if (!statusRequest->isRequestActive() && statusRequest->timeInterval() != milliseconds)
        activateStatusPolling();
    statusRequest->setTimeInterval(milliseconds, true);
}

void ModelCommunicationManager::updateConnectionStatus(ConnectionState state)
{
    Lock lock(m_mutex);
    if (!m_model || !statusRequest || !versionRequest)
        return;
    // With no device, every requested state becomes Offline.
    if (noDeviceSelected)
        state = Offline;

    if (state == NotReady || state == Online) {
        if (statusPollingAllowed())
            activateStatusPolling();
    } else {
        if (param(kCommunicationState) != Idle)
            failTransferOfLostLink();
        statusRequest->stopRequest();
        versionRequest->stopRequest();
        if (m_analyzer)
            m_analyzer->awaitingVersion = false;
        m_versionAccepted = false;
        setParam(kStatusMessageResult, Ready);
    }
    // The connection state is notified even when it is unchanged.
    setParamNotifyAlways(kConnectionState, state);
}

void ModelCommunicationManager::statusTimeout(quint64 serial)
{
    Lock lock(m_mutex);
    if (m_closing || noDeviceSelected || !m_model || !statusRequest)
        return;
    // Serial 0 is taken as untagged; any other serial must be the current selection's.
    if (serial != 0 && serial != m_deviceSerial)
        return;
    setStatusInterval(StatusRequestInterval);
    // A refused version stays shown: a missing status reply does not overwrite
    // FirmwareVersionError.
    if (param(kStatusMessageResult) != FirmwareVersionError) {
        setParam(kStatusMessageResult, resultWithFailureFlag(NoReplyError));
        updateConnectionStatus(NotReady);
    }
}

void ModelCommunicationManager::firmwareVersionTimeout(quint64 serial)
{
    Lock lock(m_mutex);
    if (m_closing || noDeviceSelected || !m_model || !m_analyzer)
        return;
    // A tagged time-out counts only while this device's version is still awaited, so one arriving
    // after the reply is dropped.
    if (serial != 0 && (serial != m_deviceSerial || !m_analyzer->awaitingVersion))
        return;
    setParam(kStatusMessageResult, resultWithFailureFlag(NoReplyError));
    updateConnectionStatus(NotReady);
}

void ModelCommunicationManager::receiveDeviceChange()
{
    // Posted under m_mutex and taken under it, as the replies are: the hand-over of the
    // queued call is then one that ThreadSanitizer sees through Qt's hidden event lock.
    Lock lock(m_mutex);
    if (m_closing)
        return;
    // A released device is handled first, so askRefusedDeviceAgain finds noDeviceSelected already
    // set.
    releaseLostDevice();
    askRefusedDeviceAgain();
    emit deviceStateChangedNotification();
}

void ModelCommunicationManager::releaseLostDevice()
{
    // The link let the chosen device go (it closes the port before it tells): nothing is
    // chosen now, so the link is Offline until the user chooses again.
    if (noDeviceSelected || !m_transfer || m_transfer->currentDevPortListIndex() > NoAssignDevPortListIndex)
        return;
    noDeviceSelected = true;
    updateConnectionStatus(Offline);
}

void ModelCommunicationManager::askRefusedDeviceAgain()
{
    // A device whose version was refused is polled no more. Asked once more after a device
    // change, it answers as before; or it went, and its port refuses the write, which lets
    // the link close it even where the device's object outlives the device.
    if (noDeviceSelected || !m_analyzer || !versionRequest || m_analyzer->awaitingVersion
        || m_transfer->currentDevPortListIndex() <= NoAssignDevPortListIndex
        || param(kStatusMessageResult) != FirmwareVersionError)
        return;
    m_analyzer->awaitingVersion = true;
    versionRequest->replyReceived = true;
    versionRequest->startRequest(m_deviceSerial);
}

void ModelCommunicationManager::deviceStateChangedEventReceived()
{
    {
        Lock lock(m_mutex);
        if (m_closing)
            return;
    }
    // Observers run without the lock: they may ask the link for its device list.
    if (m_model)
        m_model->deviceChangedEventReceived();
}

// ---- transfers ------------------------------------------------------------

bool ModelCommunicationManager::beginTransfer()
{
    // All callers hold m_mutex. A transfer starts only from Idle while Online; during NotReady
    // this is false.
    if (m_closing || !m_model || !receiveTimer || !m_transfer)
        return false;
    if (param(kCommunicationState) != Idle || param(kConnectionState) != Online)
        return false;
    // Clears what an earlier transfer left behind: timers, pending replies and the analyzer's
    // flags.
    clearCommunicationStatus();
    return true;
}

void ModelCommunicationManager::openTransfer()
{
    // Transfer and device serials come from one counter, so no transfer serial ever equals a
    // device serial.
    m_transferSerial = ++m_serialCounter;
    m_outcome = TransferOpen;
}

void ModelCommunicationManager::endTransfer()
{
    // Ending a transfer also bumps the serial, so results tagged with the finished one no longer
    // match m_transferSerial.
    m_transferSerial = ++m_serialCounter;
    m_outcome = NoTransfer;
}

bool ModelCommunicationManager::startReceivingPerformanceData()
{
    Lock lock(m_mutex);
    if (!beginTransfer())
        return false;
    openTransfer();
    setParam(kCommunicationState, ReceivingPerformance);
    // The header is intermediate and only erases its entry; the footer completes the transfer only
    // once it is the last entry.
    pendingReplies.insert(AnalyzePerformanceHeader, ProcessIntermediate);
    pendingReplies.insert(AnalyzePerformanceFooter, ProcessFinal);
    setStatusInterval(StatusMessageWaitingTimeForReceivingPerformanceData);
    // The timer is armed and the table filled before the request goes out, so a prompt reply finds
    // both ready.
    receiveTimer->startTimer(m_transferSerial);
    m_transfer->outputBulkPortData(PerformanceEditBufferRequestMessage, RequestMessageSize);
    return true;
}

bool ModelCommunicationManager::startSendingPerformanceData()
{
    Lock lock(m_mutex);
    if (!sendTimer || !beginTransfer())
        return false;
    const QString stored = m_model->getStrCurrent(kPerformanceEditBufferData);
    // Refused before the state changes, although beginTransfer has already cleared leftover
    // status.
    if (stored.isEmpty())
        return false;

    openTransfer();
    setParam(kCommunicationState, SendingPerformance);
    pendingReplies.insert(AnalyzeAcknowledge, ProcessFinal);
    setStatusInterval(StatusMessageWaitingTimeForSendingPerformanceData);
    sendTimer->startTimer(m_transferSerial);

    QByteArray bytes = stored.toLatin1();
    // The Latin-1 bytes are converted in place with the model id and the current protocol version;
    // a result other than 0 means the dump cannot be sent.
    const int converted = SysExUtil_PLOME_M::convertBulk(reinterpret_cast<unsigned char*>(bytes.data()),
                                                         static_cast<unsigned long>(bytes.size()), ModelId,
                                                         param(kProtocolVersion), 0x25, 0x00);
    // A dump that cannot be sent ends the send at once, as its time-out would.
    if (converted != 0) {
        failAtStart(TimeOutError);
        return false;
    }
    if (!m_transfer->outputBulkPortData(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()))
        failAtStart(TimeOutError);
    return true;
}

void ModelCommunicationManager::failAtStart(int result)
{
    // What the transfer needs cannot go out: fail now, not at the time-out. The result
    // comes queued, as every other, and not inside the start.
    pendingReplies.clear();
    // Both timers stop and the outcome becomes TransferFailed, so neither a time-out nor a
    // malformed message fails it again.
    receiveTimer->stopTimer();
    sendTimer->stopTimer();
    m_outcome = TransferFailed;
    // Captured now: the queued errorHandling checks it against whatever transfer is current by
    // then.
    const quint64 serial = m_transferSerial;
    QMetaObject::invokeMethod(
        this, [this, serial, result] { errorHandling(result, serial); }, Qt::QueuedConnection);
}

bool ModelCommunicationManager::startReceivingContentList(ContentType type)
{
    Lock lock(m_mutex);
    if (!beginTransfer())
        return false;
    openTransfer();
    // One method serves both kinds of content; the type picks the state, the awaited reply and the
    // request message.
    const bool songs = type == SongContent;
    setParam(kCommunicationState, songs ? ReceivingSongList : ReceivingPatternList);
    pendingReplies.insert(songs ? AnalyzeSongListComplete : AnalyzePatternListComplete, ProcessFinal);
    receiveTimer->startTimer(m_transferSerial);
    m_transfer->outputBulkPortData(songs ? SongListRequestMessage : PatternListRequestMessage, RequestMessageSize);
    return true;
}

bool ModelCommunicationManager::startReceivingContentData(ContentType type, unsigned short number,
                                                          unsigned char scene)
{
    const bool songs = type == SongContent;
    unsigned char request[RequestMessageSize];
    // A larger number would alias another content or could not travel in the request.
    const bool sendable = number <= 127
        && makeContentDataRequestMessage(songs ? SongDataRequestMessage : PatternDataRequestMessage, number, request);

    Lock lock(m_mutex);
    if (!m_analyzer || !beginTransfer())
        return false;
    openTransfer();
    setParam(kCommunicationState, songs ? ReceivingSongData : ReceivingPatternData);
    if (!sendable) {
        // Nothing is asked of the instrument; the request ends at once in the import error.
        failAtStart(songs ? SongImportError : PatternImportError);
        return true;
    }
    pendingReplies.insert(songs ? AnalyzeSongDataComplete : AnalyzePatternDataComplete, ProcessFinal);
    // The scene requested here comes back as subValue in the success signal.
    m_analyzer->requestedNumber = request[RequestAddressLowOffset];
    m_analyzer->requestedScene = scene;
    receiveTimer->startTimer(m_transferSerial);
    m_transfer->outputBulkPortData(request, RequestMessageSize);
    return true;
}

void ModelCommunicationManager::clearCommunicationStatus()
{
    // The mutex is recursive, so callers that already hold it can call this.
    Lock lock(m_mutex);
    if (!receiveTimer || !sendTimer || !m_analyzer)
        return;
    // Restores the normal poll interval that a transfer may have changed.
    setStatusInterval(StatusRequestInterval);
    receiveTimer->stopTimer();
    sendTimer->stopTimer();
    pendingReplies.clear();
    // With these flags cleared, receiveData no longer re-arms the timer for partial messages.
    m_analyzer->performanceActive = false;
    m_analyzer->listActive = false;
    m_analyzer->contentActive = false;
    m_analyzer->requestedNumber = NoRequestedContentNumber;
}

bool ModelCommunicationManager::isCompletedCommunication(int result)
{
    Lock lock(m_mutex);
    // A final reply completes the transfer only when it is the single remaining entry; a footer
    // that arrives while the header is still pending gives false.
    if (pendingReplies.size() != 1)
        return false;
    const auto it = pendingReplies.constBegin();
    return it.key() == result && it.value() == ProcessFinal;
}

bool ModelCommunicationManager::isPerformanceDataHeaderProcessingOfReceived()
{
    Lock lock(m_mutex);
    // True once the header's entry is gone, whether the header arrived or no transfer awaits it.
    return !pendingReplies.contains(AnalyzePerformanceHeader);
}

bool ModelCommunicationManager::isPerformanceDataFooterProcessingOfReceived()
{
    Lock lock(m_mutex);
    return !pendingReplies.contains(AnalyzePerformanceFooter);
}

bool ModelCommunicationManager::isFirmwareVerisonProcessingOfReceived()
{
    Lock lock(m_mutex);
    // The version counts as handled once its poller is inactive.
    return versionRequest && !versionRequest->isRequestActive();
}

void ModelCommunicationManager::setCommunicationResult(CommunicationResult result, bool notifyAlways)
{
    Lock lock(m_mutex);
    if (notifyAlways)
        setParamNotifyAlways(kCommunicationResult, result);
    else
        setParam(kCommunicationResult, result);
}

void ModelCommunicationManager::setCommunicationState(CommunicationState state, bool notifyAlways)
{
    Lock lock(m_mutex);
    if (notifyAlways)
        setParamNotifyAlways(kCommunicationState, state);
    else
        setParam(kCommunicationState, state);
}

int ModelCommunicationManager::communicationState()
{
    return m_model ? m_model->getIntCurrent(kCommunicationState) : Idle;
}

void ModelCommunicationManager::resetCommunicationTimer()
{
    Lock lock(m_mutex);
    setStatusInterval(StatusRequestInterval);
}

void ModelCommunicationManager::stopAndStartCommunicationTimer()
{
    Lock lock(m_mutex);
    if (!receiveTimer || !statusRequest)
        return;
    receiveTimer->stopTimer();
    // Data flowing counts as a sign of life for the status poller as well.
    statusRequest->replyReceived = true;
    receiveTimer->startTimer(m_transferSerial);
}

void ModelCommunicationManager::restartReceiveTimer()
{
    // Only a transfer that is still open waits for more.
    if (m_outcome == TransferOpen)
        stopAndStartCommunicationTimer();
}

bool ModelCommunicationManager::deliverQueuedResults()
{
    // Only the main thread delivers; the queued slot calls posted to this object run now, so a
    // waiting main thread takes its results without returning to its event loop.
    if (!isMainThreadRunning())
        return false;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

// ---- receiving ------------------------------------------------------------

void ModelCommunicationManager::receiveData(const unsigned char* data, int length)
{
    // Empty input is dropped before taking the lock.
    if (!data || length <= 0)
        return;
    Lock lock(m_mutex);
    if (m_closing || !m_parser || !receiveTimer || !sendTimer || !m_analyzer || !versionRequest || !statusRequest)
        return;
    // Bytes of a port released meanwhile never reach the device selected since.
    if (m_transfer && !m_transfer->isCurrentPortData())
        return;

    std::vector<BulkLibMidiParser::Event> events;
    // The parser carries an unfinished message from one call to the next; events holds only
    // messages it has finished or reports as lost.
    m_parser->parse(data, static_cast<unsigned int>(length), events);
    // Awaited replies may have come: a wait tests its condition again.
    const auto wakeOnReturn = qScopeGuard([this] { wakeModelWaiters(); });
    if (events.empty()) {
        // A long message is still arriving.
        if (m_analyzer->performanceActive || m_analyzer->listActive || m_analyzer->contentActive)
            restartReceiveTimer();
        return;
    }

    for (const BulkLibMidiParser::Event& event : events) {
        if (event.result == BulkLibMidiParser::ParseLostExclusive) {
            // A reply cut short: what the transfer collects would miss it.
            communicationErrorOccured();
            continue;
        }
        // Only complete SysEx messages are analysed.
        if (event.result != BulkLibMidiParser::ParseComplete || event.status != SysExStartByte)
            continue;
        // Tells the analyzer whether any reply is awaited at all.
        m_analyzer->acceptingData = !pendingReplies.isEmpty();
        const int r = m_analyzer->analyze(event.data.data(), static_cast<int>(event.data.size()));

        if (r == AnalyzeVersion) {
            handleVersionReply();
            continue;
        }
        if (r == AnalyzeStatus) {
            handleStatusReply();
            continue;
        }
        if (r == AnalyzeIgnore)
            continue;
        // A result outside the transfer replies counts as malformed; communicationErrorOccured
        // ignores it when no transfer is open.
        if (r < AnalyzePerformanceHeader || r > AnalyzePatternDataComplete) {
            communicationErrorOccured();
            continue;
        }

        const auto it = pendingReplies.find(r);
        if (it == pendingReplies.end()) {
            // Blocks with more to come are not in the table; they keep the time-out away.
            if (r == AnalyzePerformanceBlock || r == AnalyzeSongListBlock || r == AnalyzeSongDataBlock
                || r == AnalyzePatternListBlock || r == AnalyzePatternDataBlock)
                restartReceiveTimer();
            continue;
        }

        // An awaited reply also counts as life for the status poller.
        statusRequest->replyReceived = true;
        if (it.value() == ProcessIntermediate) {
            pendingReplies.erase(it);
            sendTimer->stopTimer();
            // The receive time-out keeps running: an instrument that falls silent after
            // the header still ends the transfer.
            restartReceiveTimer();
            emit successNotification(r, m_analyzer->value, m_analyzer->requestedScene, false, false, m_transferSerial);
            continue;
        }

        // A final reply while other entries remain, such as a footer before its header, fails the
        // transfer.
        if (!isCompletedCommunication(r)) {
            communicationErrorOccured();
            continue;
        }
        receiveTimer->stopTimer();
        sendTimer->stopTimer();
        // Marked completed before the signal, so a time-out in between is refused by
        // acceptsTransferResult.
        m_outcome = TransferCompleted;
        const quint64 serial = m_transferSerial;
        const QVariant value = m_analyzer->value;
        const unsigned int scene = m_analyzer->requestedScene;
        // Taken over on the main thread even when the next transfer opens first.
        const bool list = r == AnalyzeSongListComplete || r == AnalyzePatternListComplete;
        // The collected bytes are kept by serial; successHandling takes them from m_completions.
        m_completions.insert(serial, Completion{r, list ? m_analyzer->listData : m_analyzer->contentData});
        // When another thread waits on a file stream, the data is stored right here; dataWritten
        // tells the main thread.
        const bool dataWritten = successNotificationForFileStreamWaiting(r);
        emit successNotification(r, value, scene, true, dataWritten, serial);
        // Removed after the emit, so pendingReplies is empty by the time successHandling checks
        // it.
        pendingReplies.remove(r);
    }
}

void ModelCommunicationManager::receiveError(BulkLibError error)
{
    Lock lock(m_mutex);
    if (m_closing || !m_parser)
        return;
    if (error == BulkLibReceiveError) {
        // Bytes before the gap make no message with those after it.
        m_parser->reset();
        communicationErrorOccured();
    } else if (error == BulkLibWriteError && param(kCommunicationState) == SendingPerformance) {
        // The rest of the send was dropped; the instrument keeps its edit buffer.
        communicationErrorOccured();
    }
}

void ModelCommunicationManager::handleVersionReply()
{
    // Both pollers stop until handleVersion judges the version; an accepted one starts status
    // polling again.
    versionRequest->stopRequest();
    versionRequest->replyReceived = true;
    m_analyzer->awaitingVersion = false;
    statusRequest->stopRequest();
    if (noDeviceSelected)
        return;
    setParam(kConnectionState, NotReady);
    const QVariant value = m_analyzer->value;
    const bool dataWritten = successNotificationForFileStreamWaiting(AnalyzeVersion);
    // Tagged with the device serial, so a reply that arrives after a new selection is dropped.
    emit successNotification(AnalyzeVersion, value, 0, false, dataWritten, m_deviceSerial);
}

void ModelCommunicationManager::handleStatusReply()
{
    // Before its version is accepted a device is never taken as ready.
    if (noDeviceSelected || m_analyzer->awaitingVersion || !m_versionAccepted)
        return;
    statusRequest->replyReceived = true;

    const int s = m_analyzer->value.toInt();
    const int c = param(kConnectionState);
    const int r = param(kStatusMessageResult);
    const int a = param(kAutomaticSendReceive);
    const int e = param(kGeneralEditFlagForApp);
    // held is true when the device is shown as busy or its version was refused.
    const bool held = r == Busy || r == FirmwareVersionError;

    bool goOn = false;
    // NotReady goes on unless the device reports non-zero while held. Online goes on for s == 1,
    // or for s == 0 with automatic send/receive on and no edit flag. Any other state ignores the
    // reply. Online, s = 0, a = 1, e = 0 goes on and stays Online.
    switch (c) {
    case NotReady:
        goOn = !(s != 0 && held);
        break;
    case Online:
        goOn = s == 1 || (s == 0 && a == 1 && e == 0);
        break;
    default:
        goOn = false;
        break;
    }
    if (!goOn)
        return;
    // Online only for s == 0 and not held; every other case is NotReady.
    setParam(kConnectionState, (s == 0 && !held) ? Online : NotReady);
    emit successNotification(AnalyzeStatus, QVariant(s), 0, false, false, m_deviceSerial);
}

bool ModelCommunicationManager::successNotificationForFileStreamWaiting(int result)
{
    // On the main thread nothing is done here; the queued signal's call handles it.
    if (isMainThreadRunning())
        return false;
    Lock lock(m_mutex);
    if (!fileStreamWaiting.load() || !m_analyzer)
        return false;
    // The serial is chosen so that successHandling's check matches.
    const quint64 serial = (result == AnalyzeVersion || result == AnalyzeStatus) ? m_deviceSerial : m_transferSerial;
    // Runs successHandling's off-main half at once, with dataWritten false, so the data is stored
    // now; the main thread's later call then only notifies.
    successHandling(result, m_analyzer->value, m_analyzer->requestedScene, true, false, serial);
    setParam(kCommunicationState, Idle);
    return true;
}

// ---- completion -----------------------------------------------------------

ConnectionState ModelCommunicationManager::handleVersion(const QVariant& value, bool onMain)
{
    // One value carries both firmware and protocol version; the helpers split it.
    const quint64 version = value.toULongLong();
    const int firmware = firmwareVersionFromVersionValue(version);
    deviceProtocolVersion = protocolVersionFromVersionValue(version);
    setParamNotifyAlways(kFirmwareVersion, firmware);

    ConnectionState next;
    bool statusSet = false;
    // Acceptance needs valid firmware and a device compatible with the model's kProtocolVersion; a
    // refused device is held at NotReady with FirmwareVersionError.
    if (isValidFirmwareVersion(firmware) && isCompatibleProtocolVersionWithDevice(param(kProtocolVersion))) {
        m_versionAccepted = true;
        activateStatusPolling();
        next = static_cast<ConnectionState>(param(kConnectionState));
    } else {
        m_versionAccepted = false;
        statusSet = setParam(kStatusMessageResult, FirmwareVersionError);
        next = NotReady;
    }
    // Off the main thread the next state is only returned; on it, the status result is notified
    // even when unchanged and the state is applied.
    if (onMain) {
        if (!statusSet)
            notifyParam(kStatusMessageResult);
        updateConnectionStatus(next);
    }
    return next;
}

void ModelCommunicationManager::handleStatus(int status)
{
    // A refused version stays until a new check.
    if (param(kStatusMessageResult) == FirmwareVersionError)
        return;
    setParam(kStatusMessageResult, status == 0 ? Ready : Busy);
    updateConnectionStatus(status == 0 ? Online : NotReady);
    // With automatic send/receive on, a ready device sets the app's edit flag.
    if (status == 0 && param(kAutomaticSendReceive) == 1)
        setParam(kGeneralEditFlagForApp, EditFlagSet);
}

void ModelCommunicationManager::handleFooter(bool dataWritten, bool onMain)
{
    bool nameChanged = false;
    bool dateChanged = false;
    // dataWritten means a file-stream thread already stored the performance; otherwise it is
    // stored now.
    if (!dataWritten) {
        setParam(kProtocolVersion, deviceProtocolVersion);
        nameChanged = m_model->setStrCurrent(kPerformanceName, m_analyzer->performanceName);
        dateChanged = m_model->setStrCurrent(kPerformanceDataAcquisitionDate, m_analyzer->acquisitionDate);
        m_model->setStrCurrent(kPerformanceEditBufferData, m_analyzer->performanceDump);
        setParam(kPerformanceDataEditFlag, EditFlagSet);
        setParam(kGeneralEditFlagForApp, EditFlagSet);
    }
    if (!onMain)
        return;
    // An unchanged name or date is still notified, on the main thread only.
    if (!nameChanged)
        notifyParam(kPerformanceName);
    if (!dateChanged)
        notifyParam(kPerformanceDataAcquisitionDate);
    if (dataWritten) {
        // Stored on another thread: tell the views now.
        notifyParam(kPerformanceDataEditFlag);
        notifyParam(kGeneralEditFlagForApp);
    }
}

void ModelCommunicationManager::successHandling(int result, QVariant value, unsigned int subValue, bool isFinished,
                                                bool dataWritten, quint64 serial)
{
    Lock lock(m_mutex);
    if (m_closing || !m_model || !statusRequest || !m_analyzer)
        return;
    const bool onMain = isMainThreadRunning();
    const bool deviceExchange = result == AnalyzeVersion || result == AnalyzeStatus;
    const bool list = result == AnalyzeSongListComplete || result == AnalyzePatternListComplete;
    // An earlier transfer: completed, but the next one opened before the main thread took
    // it over. It is still taken over and reported; the running one is left alone.
    bool earlier = false;
    // Taken from the analyzer by default; a finished transfer's stored copy replaces it below.
    QByteArray data = list ? m_analyzer->listData : m_analyzer->contentData;
    if (deviceExchange) {
        // Device replies must carry the current selection's serial, or 0.
        if (serial != 0 && serial != m_deviceSerial)
            return;
    } else if (isFinished && serial != 0) {
        const auto it = m_completions.find(serial);
        // A missing entry or one with another result was already taken over or never recorded, and
        // is dropped.
        if (it == m_completions.end() || it->result != result)
            return;
        data = it->data;
        earlier = serial != m_transferSerial;
        // Taken over once, on the main thread; the stream-waiting half leaves it.
        if (onMain)
            m_completions.erase(it);
    } else if (serial != 0 && serial != m_transferSerial) {
        return;
    }

    ConnectionState next = Online;
    switch (result) {
    case AnalyzeVersion:
        // A version reply that comes after deselection is ignored.
        if (noDeviceSelected)
            return;
        next = handleVersion(value, onMain);
        break;
    case AnalyzeStatus:
        handleStatus(value.toInt());
        break;
    case AnalyzePerformanceFooter:
        handleFooter(dataWritten, onMain);
        break;
    case AnalyzeAcknowledge:
        // An earlier transfer's acknowledge does not reset the running one's interval.
        if (!earlier)
            setStatusInterval(StatusRequestInterval);
        break;
    case AnalyzeSongListComplete:
    case AnalyzePatternListComplete:
        if (onMain && !data.isEmpty()) // an empty dump keeps the old list
            m_model->setContentListType(result == AnalyzeSongListComplete ? SongContent : PatternContent);
        // A list that cannot be built ends the take-over with the matching import error.
        if (onMain && !m_model->createContentListFromByteData(data)) {
            failTakeOver(result == AnalyzeSongListComplete ? SongImportError : PatternImportError, earlier);
            return;
        }
        break;
    case AnalyzeSongDataComplete:
    case AnalyzePatternDataComplete:
        if (onMain) {
            const bool songs = result == AnalyzeSongDataComplete;
            // The low byte of value is the content number, and the low byte of subValue is the
            // scene.
            const int c = m_model->createContentDataFile(songs ? SongContent : PatternContent,
                                                       static_cast<unsigned char>(value.toUInt() & 0xFF),
                                                       static_cast<unsigned char>(subValue & 0xFF), data);
            // Empty data gives ContentConversionError and ContentFileNotStarted gives the import
            // error; any other code is reported as it is.
            if (c != Success) {
                if (data.isEmpty())
                    failTakeOver(ContentConversionError, earlier);
                else if (c == ContentFileNotStarted)
                    failTakeOver(songs ? SongImportError : PatternImportError, earlier);
                else
                    failTakeOver(c, earlier);
                return;
            }
        }
        break;
    default:
        break;
    }

    // Intermediate results stop here.
    if (!isFinished)
        return;
    if (onMain) {
        setParamNotifyAlways(kCommunicationResult, Success);
        // Only the current transfer with nothing left to await goes back to Idle and ends.
        if (!earlier && pendingReplies.isEmpty()) {
            setParamNotifyAlways(kCommunicationState, Idle);
            endTransfer();
        }
    } else {
        // Off the main thread only the connection state is set; the result and the state wait for
        // the main thread.
        setParam(kConnectionState, next);
    }
}

void ModelCommunicationManager::failTakeOver(int code, bool earlier)
{
    // The running transfer is not ended for an earlier one's failure: only reported.
    if (earlier)
        setParamNotifyAlways(kCommunicationResult, code);
    else
        errorHandling(code);
}

// ---- failures and time-outs -----------------------------------------------

bool ModelCommunicationManager::acceptsTransferResult(quint64 serial) const
{
    if (m_closing)
        return false;
    // Serial 0 is taken as untagged.
    if (serial != 0 && serial != m_transferSerial)
        return false;
    // A transfer whose final reply was taken is not failed afterwards.
    return m_outcome != TransferCompleted;
}

void ModelCommunicationManager::errorHandling(int result, quint64 serial)
{
    Lock lock(m_mutex);
    // Tagged results of other transfers, or of completed ones, are dropped; an untagged call
    // passes even after completion.
    if (!acceptsTransferResult(serial) && serial != 0)
        return;
    if (m_closing || !m_model)
        return;

    // Cleared on any thread; the parameters are set only on the main thread.
    clearCommunicationStatus();
    if (!isMainThreadRunning())
        return;

    int code;
    // These four codes are reported as they are, TimeOutError with the failure flag; a failed
    // performance send also switches automatic send/receive off. Any other code becomes a flagged
    // time-out.
    if (result == ContentConversionError || result == TimeOutError || result == SongImportError
        || result == PatternImportError) {
        code = result == TimeOutError ? resultWithFailureFlag(TimeOutError) : result;
        setParamNotifyAlways(kCommunicationResult, code);
        if (param(kCommunicationState) == SendingPerformance)
            setParam(kAutomaticSendReceive, 0);
    } else {
        code = resultWithFailureFlag(TimeOutError);
        setParamNotifyAlways(kCommunicationResult, code);
    }
    // A flagged failure drops the link to NotReady, unless no device is chosen.
    if (hasResultFailureFlag(code) && !noDeviceSelected)
        updateConnectionStatus(NotReady);
    setParamNotifyAlways(kCommunicationState, Idle);
    endTransfer();
}

void ModelCommunicationManager::failTransferOfLostLink()
{
    // Any thread: the device-change thread learns of a device's going. No reply and no
    // time-out comes for the transfer now, so it ends here; off the main thread the views
    // hear of it through the model's posted changes.
    if (isMainThreadRunning()) {
        errorHandling(TimeOutError);
        return;
    }
    // A completed or failed transfer's own result is on its way to the main thread.
    if (m_closing || !m_model || m_outcome != TransferOpen)
        return;
    clearCommunicationStatus();
    if (param(kCommunicationState) == SendingPerformance)
        setParam(kAutomaticSendReceive, 0);
    setParamNotifyAlways(kCommunicationResult, resultWithFailureFlag(TimeOutError));
    setParamNotifyAlways(kCommunicationState, Idle);
    endTransfer();
}

void ModelCommunicationManager::communicationErrorOccured()
{
    Lock lock(m_mutex);
    // Nothing is running that a malformed message could end.
    if (m_closing || m_outcome != TransferOpen)
        return;
    pendingReplies.clear();
    if (receiveTimer)
        receiveTimer->stopTimer();
    if (sendTimer)
        sendTimer->stopTimer();
    // Marked failed so later messages of the same transfer are ignored here.
    m_outcome = TransferFailed;
    // Captured before timeoutSteps, whose errorHandling can end the transfer and bump the serial.
    const quint64 serial = m_transferSerial;
    timeoutSteps();
    // Reaches errorHandling again, queued when emitted off the main thread, with the failed
    // transfer's serial.
    emit errorNotification(TimeOutError, serial);
}

void ModelCommunicationManager::communicationTimeout(quint64 serial)
{
    Lock lock(m_mutex);
    if (!acceptsTransferResult(serial))
        return;
    if (!isMainThreadRunning()) {
        // The timer thread's half runs once per transfer.
        if (m_outcome != TransferOpen)
            return;
        // The main-thread half that follows is still accepted, since a failed outcome is not a
        // completed one.
        m_outcome = TransferFailed;
    }
    timeoutSteps();
}

void ModelCommunicationManager::timeoutSteps()
{
    const bool onMain = isMainThreadRunning();
    // A thread waiting on a file stream sees Idle at once.
    if (!onMain && fileStreamWaiting.load())
        setParam(kCommunicationState, Idle);
    setStatusInterval(StatusRequestInterval);
    // No reply is recorded only while the version poll is active, or when there is no version
    // poller.
    if (!versionRequest || versionRequest->isRequestActive())
        setParam(kStatusMessageResult, resultWithFailureFlag(NoReplyError));
    errorHandling(TimeOutError);
}

} // namespace PLOME_M
