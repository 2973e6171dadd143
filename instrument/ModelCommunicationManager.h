// The protocol with the instrument: device selection, version and status polling,
// transfers of the performance, the content lists and the contents, their results and
// time-outs. Owns the device link, the pollers, the time-out threads, the reply
// classifier and a parser for received bytes.
#pragma once

#include "instrument/ModelDefines.h"
#include "link/BulkLibTransfer.h"

#include <QByteArray>
#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <mutex>

namespace PLOME_M {

class BulkLibMidiParser;
class ModelMemAPI;
class ModelMidiDataAnalyzer;
class ModelRegularlyRequest;
class ModelTimerThread;

enum ProcessAfterReceiving : int {
    ProcessIntermediate = 1, // must arrive before the final reply
    ProcessFinal = 2,        // completes the transfer
};

// The time-out threads' callback: communicationTimeout(tag) of the manager, on the timer thread.
void communicationTimeoutCallback(QObject* object, quint64 tag = 0);

class ModelCommunicationManager : public QObject, public BulkLibTransferAssistant
{
    Q_OBJECT

public:
    // Creates the device link and the threads; opens no device. Main thread.
    explicit ModelCommunicationManager(ModelMemAPI* model);
    // Stops the threads and closes the link; never waits for its own lock while a
    // thread of its own needs it.
    ~ModelCommunicationManager() override;

    // Re-lists the device ports; entry 0 is "No Assign". Main thread.
    QStringList& deviceList();
    int deviceAtIndex() const;
    // Selects the port at index of the last list; 0 closes the link.
    void setDeviceAtIndex(int index);
    bool isEqualDeviceVersion(int version);
    void updateConnectionStatus(ConnectionState state);

    // Transfers; false when not started (not idle, not online, nothing to send). What cannot
    // be sent ends at once, queued to the main thread: a content number above 127 in the
    // song or pattern import error (the start answers true), a stored dump that cannot be
    // converted as a send time-out does (the start answers false).
    bool startReceivingPerformanceData();
    bool startSendingPerformanceData();
    bool startReceivingContentList(ContentType type);
    bool startReceivingContentData(ContentType type, unsigned short number, unsigned char scene);

    // BulkLibTransferAssistant, on the link's threads.
    void receiveData(const unsigned char* data, int length) override;
    void receiveDeviceChange() override;
    // Received bytes lost, or a write of a send failed: ends the transfer in progress.
    void receiveError(BulkLibError error) override;

    void communicationErrorOccured();
    void clearCommunicationStatus();
    bool isCompletedCommunication(int result);
    bool successNotificationForFileStreamWaiting(int result);
    bool isPerformanceDataHeaderProcessingOfReceived();
    bool isPerformanceDataFooterProcessingOfReceived();
    bool isFirmwareVerisonProcessingOfReceived();
    void setCommunicationResult(CommunicationResult result, bool notifyAlways);
    void setCommunicationState(CommunicationState state, bool notifyAlways);
    int communicationState();
    void resetCommunicationTimer();
    void stopAndStartCommunicationTimer();

    // For a wait that blocks the main thread: runs the manager's results (completions,
    // errors, time-outs) that are queued to the main thread, in their order. Main thread
    // only (false elsewhere); call it without the store's lock.
    bool deliverQueuedResults();

    // Stream-waiting mode: final replies and time-outs are completed on the thread where
    // they happen, for a main thread that blocks and waits.
    std::atomic<bool> fileStreamWaiting{false};

signals:
    // `serial` names the transfer (or, for the version and status exchanges, the device
    // selection) the result belongs to; a result of an earlier one is dropped.
    void successNotification(int result, QVariant value, unsigned int subValue, bool isFinished, bool dataWritten,
                             quint64 serial);
    void errorNotification(int result, quint64 serial);
    void deviceStateChangedNotification();

public slots:
    // A serial of 0 stands for the current transfer or device selection (direct calls).
    void statusTimeout(quint64 serial = 0);
    void firmwareVersionTimeout(quint64 serial = 0);
    void communicationTimeout(quint64 serial = 0);
    void errorHandling(int result, quint64 serial = 0);
    void successHandling(int result, QVariant value, unsigned int subValue, bool isFinished, bool dataWritten,
                         quint64 serial = 0);
    void deviceStateChangedEventReceived();
    bool isCompatibleProtocolVersionWithDevice(int version);

private:
    enum TransferOutcome { NoTransfer, TransferOpen, TransferCompleted, TransferFailed };

    // A transfer whose final reply came, kept until the main thread has taken it over.
    struct Completion
    {
        int result;
        QByteArray data; // the list or content as it came
    };

    bool beginTransfer();
    void openTransfer();
    void endTransfer();
    bool acceptsTransferResult(quint64 serial) const;
    // Ends the transfer just opened with result, queued to the main thread.
    void failAtStart(int result);
    // Ends the transfer whose device the link let go, on the thread that learned it.
    void failTransferOfLostLink();
    void timeoutSteps();
    void handleVersionReply();
    void handleStatusReply();
    void askRefusedDeviceAgain();
    void releaseLostDevice();
    ConnectionState handleVersion(const QVariant& value, bool onMain);
    void handleStatus(int status);
    void handleFooter(bool dataWritten, bool onMain);
    bool statusPollingAllowed() const;
    void activateStatusPolling();
    void setStatusInterval(int milliseconds);
    void restartReceiveTimer();
    void failTakeOver(int code, bool earlier);
    void wakeModelWaiters();
    int param(unsigned int id) const;
    bool setParam(unsigned int id, int value);
    void setParamNotifyAlways(unsigned int id, int value);
    void notifyParam(unsigned int id);

    ModelMemAPI* m_model;
    BulkLibTransfer* m_transfer = nullptr;
    ModelRegularlyRequest* statusRequest = nullptr;
    ModelRegularlyRequest* versionRequest = nullptr;
    ModelTimerThread* receiveTimer = nullptr;
    ModelTimerThread* sendTimer = nullptr;
    ModelMidiDataAnalyzer* m_analyzer = nullptr;
    BulkLibMidiParser* m_parser = nullptr;
    QStringList deviceNames;
    QMultiHash<int, ProcessAfterReceiving> pendingReplies;
    mutable std::recursive_mutex m_mutex;
    int deviceProtocolVersion;
    bool noDeviceSelected = true;

    // Guarded by the mutex.
    bool m_closing = false;
    bool m_versionAccepted = false; // the selected device passed its version check
    quint64 m_serialCounter = 0;
    quint64 m_deviceSerial = 0;     // the current device selection
    quint64 m_transferSerial = 0;   // the current transfer (or none)
    TransferOutcome m_outcome = NoTransfer;
    QHash<quint64, Completion> m_completions; // by transfer serial, until taken over
};

} // namespace PLOME_M
