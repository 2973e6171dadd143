// The model's state hooks: the record stream of its stored parameters and the steps
// around it that fetch the performance before a write and send it after a read.
#include "instrument/ModelMemAPI.h"

#include "instrument/ModelCommunicationManager.h"
#include "instrument/ModelVersionRules.h"
#include "link/BulkLibTransfer.h"
#include "paramstore/MemUtil.h"
#include "platform/ThreadAnnotations.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QIODevice>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <limits>

namespace PLOME_M {

// ---- waits ----------------------------------------------------------------

bool ModelMemAPI::waitUntil(int limit, const std::function<bool()>& cond)
{
    const bool onMain = isMainThreadRunning();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Noted before the test: a change after it ends the wait below at once.
        const uint64_t seen = m_changeSignal.count();
        // No queued signal reaches a blocked main thread: run the manager's own.
        if (onMain && manager)
            manager->deliverQueuedResults();
        if (cond())
            return true;
        const qint64 left = limit - clock.elapsed();
        if (left <= 0 || m_waitsEnded)
            return false;
        m_changeSignal.waitForChange(seen, int(std::min<qint64>(left, OneLoopWaitingTime)));
    }
}

bool ModelMemAPI::waitCommunication(int limit)
{
    const auto idle = [this] { return communicationState() == Idle; };
    if (idle())
        return true;
    return waitUntil(limit, idle);
}

bool ModelMemAPI::isValidFileFormatVersion(int version) const
{
    const int product = productFileFormatVersion();
    return versionMajor(version) <= versionMajor(product) && versionMinor(version) <= versionMinor(product)
        && versionPatch(version) <= versionPatch(product);
}

void ModelMemAPI::setStreamWaiting(bool on)
{
    if (manager)
        manager->fileStreamWaiting = on;
}

// ---- the stream lock --------------------------------------------------------

void ModelMemAPI::takeStreamLock()
{
    streamLock.lock();
    m_streamLockOwner = std::this_thread::get_id();
}

void ModelMemAPI::releaseStreamLock() noexcept
{
    if (m_streamLockOwner.load() != std::this_thread::get_id())
        return;
    m_streamLockOwner = std::thread::id();
    streamLock.unlock();
}

void ModelMemAPI::abandonStateCall() noexcept
{
    // Another thread's call is not this one's to close.
    if (m_streamLockOwner.load() != std::this_thread::get_id())
        return;
    setStreamWaiting(false);
    restoringState = false;
    releaseStreamLock();
}

// ---- writing --------------------------------------------------------------

void ModelMemAPI::getPreStream(QDataStream*, int, QList<unsigned int>)
{
    takeStreamLock();
    try {
        m_lastLoadResult = FileOk;
        restoringState = true;
        setIntCurrent(kFileFormatVersion, productFileFormatVersion(), false);
        if (!manager || m_waitsEnded || connectionState() != Online || getIntCurrent(kAutomaticSendReceive) != 1)
            return;

        setStreamWaiting(true);
        waitCommunication(FileStreamWatingTime);
        if (manager->startReceivingPerformanceData()) {
            // Without the header the footer may still come; a time-out of the transfer ends
            // both waits early. The parameters hold the new performance only when the
            // footer was processed in time.
            waitUntil(PerformanceHeaderMessageWaitingTime,
                      [this] { return manager->isPerformanceDataHeaderProcessingOfReceived(); });
            waitUntil(PerformanceFooterMessageWaitingTime,
                      [this] { return manager->isPerformanceDataFooterProcessingOfReceived(); });
        }
        setStreamWaiting(false);
    } catch (...) {
        abandonStateCall();
        throw;
    }
}

void ModelMemAPI::getStream(QDataStream* stream, int disableMask, QList<unsigned int>) const
{
    if (!stream)
        return;
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    const QList<unsigned int> ids = getParamIDList();
    for (unsigned int id : ids) {
        if (!isIntParam(id) || exclusionIds.contains(id) || !compareDisableAttribute(getParamAttribute(id), disableMask))
            continue;
        *stream << qint32(id) << qint32(4) << qint32(getIntCurrent(id));
    }
    for (unsigned int id : ids) {
        if (!isDblParam(id) || exclusionIds.contains(id) || !compareDisableAttribute(getParamAttribute(id), disableMask))
            continue;
        const double value = getDblCurrent(id);
        quint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        *stream << qint32(id) << qint32(8) << bits;
    }
    for (unsigned int id : ids) {
        if (!isStrParam(id) || exclusionIds.contains(id))
            continue;
        // The dump travels byte for byte, zero bytes included.
        const QString text = getStrCurrent(id);
        const QByteArray bytes = id == kPerformanceEditBufferData ? text.toLatin1() : text.toUtf8();
        *stream << qint32(id) << qint32(bytes.size());
        stream->writeRawData(bytes.constData(), bytes.size());
    }
}

void ModelMemAPI::getPostStream(QDataStream*, int, QList<unsigned int>)
{
    const auto close = qScopeGuard([this] { abandonStateCall(); });
    setIntCurrent(kPerformanceDataEditFlag, EditFlagClear, false);
    restoringState = false;
    // After restoringState is cleared, or the guard refuses it.
    setIntCurrent(kGeneralEditFlagForApp, EditFlagClear, false);
}

// ---- reading --------------------------------------------------------------

void ModelMemAPI::setPreStream(QDataStream*, int, QList<unsigned int>)
{
    takeStreamLock();
    try {
        // Before restoringState is set, or the guard refuses it.
        setIntCurrent(kGeneralEditFlagForApp, EditFlagClear, false);
        restoringState = true;
        setIntCurrent(kPerformanceDataEditFlag, EditFlagClear, false);
        setStreamWaiting(true);
        // After a time-out the restore goes on all the same.
        waitCommunication(FileStreamWatingTime);
        setStreamWaiting(false);
    } catch (...) {
        abandonStateCall();
        throw;
    }
}

bool ModelMemAPI::isWholeStream(QDataStream* stream)
{
    return readStreamRecords(stream, PerformanceFileMaximumDataLength, nullptr);
}

// Records up to the end of the stream, applied only when the stream is whole: a malformed
// record (cut short, a negative size, a size beyond what the stream holds or above the cap)
// sets the stream's status and nothing of the stream is applied.
void ModelMemAPI::setStream(QDataStream* stream, int disableMask, QList<unsigned int>)
{
    QVector<StreamRecord> records;
    if (!readStreamRecords(stream, PerformanceFileMaximumDataLength, &records))
        return;
    const QDataStream::ByteOrder order = stream->byteOrder();
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    for (const StreamRecord& record : records) {
        const unsigned int id = record.id;
        const bool excluded = exclusionIds.contains(id);
        const bool passes = !excluded && compareDisableAttribute(getParamAttribute(id), disableMask);
        qint32 intValue = 0;
        double dblValue = 0.0;
        if (isIntParam(id) && streamRecordInt(record.value, order, &intValue)) {
            if (passes)
                setIntCurrent(id, intValue, true);
        } else if (isDblParam(id) && streamRecordDouble(record.value, order, &dblValue)) {
            if (passes)
                setDblCurrent(id, dblValue, true);
        } else if (isStrParam(id) && !excluded) {
            // The dump travels byte for byte, zero bytes included.
            setStrCurrent(id, id == kPerformanceEditBufferData
                                  ? QString::fromLatin1(record.value.constData(), record.value.size())
                                  : streamRecordText(record.value));
        }
        // Unknown or excluded ids and sizes that do not fit the type are skipped.
    }
}

void ModelMemAPI::setPostStream(QDataStream*, int, QList<unsigned int>)
{
    // Closes the call also when a step below throws.
    const auto close = qScopeGuard([this] { abandonStateCall(); });
    const int protocol = getIntCurrent(kProtocolVersion);
    const int index = manager ? manager->deviceList().indexOf(getStrCurrent(kDeviceName)) : InvalidDevPortListIndex;
    const bool deviceMatched = index > NoAssignDevPortListIndex;

    setStreamWaiting(deviceMatched);
    setDeviceAtIndex(index < NoAssignDevPortListIndex ? NoAssignDevPortListIndex : index);
    m_lastLoadResult = FileOk;

    const bool newerFile = !isValidFileFormatVersion(getIntCurrent(kFileFormatVersion));
    const int compatibility =
        protocol == UnconfirmedProtocolVersion ? ProtocolVersionCompatible : checkProtocolVersionCompatibility(protocol);
    if (compatibility != ProtocolVersionCompatible || newerFile) {
        setIntCurrent(kAutomaticSendReceive, 0, false);
        m_lastLoadResult = compatibility == ProtocolVersionOlder ? OlderProtocolVersionError : NewerFileVersionError;
    }

    if (deviceMatched && manager) {
        waitUntil(FirmwareViersionMessageWatingTime, [this] { return manager->isFirmwareVerisonProcessingOfReceived(); });
        setStreamWaiting(false);
        if (!manager->isCompatibleProtocolVersionWithDevice(protocol)) {
            setIntCurrent(kAutomaticSendReceive, 0, false);
        } else if (!newerFile && getIntCurrent(kAutomaticSendReceive) == 1) {
            if (waitUntil(StatusMessageWaitingTime, [this] { return connectionState() == Online; }))
                manager->startSendingPerformanceData();
            else
                setIntCurrent(kAutomaticSendReceive, 0, false);
        }
    }

    setStreamWaiting(false);
    restoringState = false;
    if (!loadingFromFile.load()) {
        const int result = m_lastLoadResult.load();
        forEachAssistant([result](ModelMemAPIAssistant* a) { a->fileLoadFinished(result); });
    }
}

} // namespace PLOME_M
