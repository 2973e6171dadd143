// The instrument model: the parameter store extended by the model's parameters. Owns the
// communication manager, the settings store, the observer list, the saving thread, the
// main-thread dispatcher, the edit-flag blink timer and the stream lock.
#pragma once

#include "instrument/ModelChangeSignal.h"
#include "instrument/ModelContentList.h"
#include "instrument/ModelDefines.h"
#include "instrument/ModelExportedFiles.h"
#include "instrument/ModelParameters.h"
#include "instrument/ModelPerformanceFile.h"
#include "paramstore/MemAPI.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

class QDataStream;
class QSettings;

namespace PLOME_M {

class CustomEventDispatcher;
class ModelCommunicationManager;
class ModelFileSavingThread;
class ModelGeneralEditFlagTimer;

// Observer of the model; called on the main thread only. Never deleted through it.
class ModelMemAPIAssistant
{
public:
    virtual void connectionStateChanged(ConnectionState state) = 0;
    virtual void communicationStateChanged(CommunicationState state) {}
    virtual void communicationEnded(CommunicationResult result) {}
    virtual void statusMessageResultChanged(StatusMessageResult result) {}
    virtual void firmwareVersionReceived(const QString& version) {}
    virtual void generalEditFlagStateChanged(EditFlag flag) {}
    virtual void performanceDataEditFlagStateChanged(EditFlag flag) {}
    virtual void deviceStateChanged() {}
    virtual void deviceIndexChanged() {}
    virtual void performanceNameChanged(const QString& name) {}
    virtual void performanceAcquisitionDateChanged(const QString& date) {}
    virtual void automaticSendReceiveStateChanged(bool on) {}
    virtual void fileLoadFinished(int result) {}
    virtual void fileSaveFinished(int result) {}

protected:
    ~ModelMemAPIAssistant() = default;
};

class ModelMemAPI : public MemAPI, public ModelParameters
{
public:
    // Declares the parameters, starts the saving thread, opens the settings store, creates
    // the communication manager with the device link, reopens the stored device and reads
    // the Auto Sync setting. Main thread. The store stays locked until initialize().
    explicit ModelMemAPI(IMemIF* host);
    // Joins the saving thread and shuts the manager down before it takes the store's lock.
    ~ModelMemAPI() override;

    ModelMemAPI(const ModelMemAPI&) = delete;
    ModelMemAPI& operator=(const ModelMemAPI&) = delete;

    // Publishes the host parameter and releases the store's lock.
    void initialize() override;

    // Finishes the saves accepted so far (at most SaveFinishingTime) and joins the saving
    // thread, then deletes the communication manager (the device link and
    // the manager's threads with it); idempotent. The destructor calls it first; a subclass
    // whose overrides the threads reach calls it in its own destructor. Afterwards the model
    // answers without an instrument.
    void shutDownThreads();

    // ---- project state hooks ----------------------------------------------
    // Each direction runs its three steps in order on one thread and one stream; the
    // stream lock is held from the first step to the last. The caller's mask is used by
    // the middle steps (1024 for the project and the file); its id list is not used, the
    // run-time ids 0 to 8 are always left out.
    // Writing: getPreStream fetches the performance first (Auto Sync on and Online).
    virtual void getPreStream(QDataStream* stream, int disableMask,
                              QList<unsigned int> exclude = QList<unsigned int>());
    void getStream(QDataStream* stream, int disableMask,
                   QList<unsigned int> exclude = QList<unsigned int>()) const override;
    virtual void getPostStream(QDataStream* stream, int disableMask,
                               QList<unsigned int> exclude = QList<unsigned int>());
    // Reading: setPostStream reselects the stored device and, with Auto Sync, sends the
    // stored performance to it.
    virtual void setPreStream(QDataStream* stream, int disableMask,
                              QList<unsigned int> exclude = QList<unsigned int>());
    // Applies the stream's records only when the stream is whole (isWholeStream).
    void setStream(QDataStream* stream, int disableMask, QList<unsigned int> exclude = QList<unsigned int>()) override;
    virtual void setPostStream(QDataStream* stream, int disableMask,
                               QList<unsigned int> exclude = QList<unsigned int>());

    // Whether the stream's records are whole: none cut short, none of a negative size or one
    // above the performance file's data cap. Reads the stream: the host's state call checks
    // a copy before its first step, so that a damaged state changes nothing (the performance
    // file reader checks its records as it reads the container).
    static bool isWholeStream(QDataStream* stream);

    // Closes a state call of the calling thread that did not reach its last step: releases
    // the stream lock and clears restoringState and the stream-waiting mode. Nothing when
    // this thread holds no state call. ModelStateCall calls it; never throws.
    void abandonStateCall() noexcept;

    // True when kCommunicationState is Idle, at once or within limit milliseconds.
    bool waitCommunication(int limit);
    // Ends the current step of every bounded wait, which then tests its condition again.
    // Any thread; called on every parameter change and by the manager.
    void wakeWaiters() { m_changeSignal.notify(); }
    // Ends every bounded wait, now and later, as a time-out would: a save given up when
    // the model goes. Any thread.
    void endWaits()
    {
        m_waitsEnded = true;
        wakeWaiters();
    }
    // No version byte (major, minor, patch) above the product's file-format version.
    bool isValidFileFormatVersion(int version) const;

    // ---- change dispatch ---------------------------------------------------
    // Reaction to a changed parameter; any thread (off the main thread it is posted).
    void updateParam(unsigned int id, bool notify) override;
    // Refuses kGeneralEditFlagForApp while a state is being restored.
    bool setIntCurrent(unsigned int id, int value, bool notify, bool* ok = nullptr) override;
    void startStopGeneralEditFlagTimer();
    // Called by the communication manager on the main thread.
    void deviceChangedEventReceived();

    // ---- observers ---------------------------------------------------------
    void registerModelMemAPIAssistant(ModelMemAPIAssistant* assistant);
    void unregisterModelMemAPIAssistant(ModelMemAPIAssistant* assistant);

    // ---- settings (main thread) ---------------------------------------------
    QVariant readDataFromRegistry(const QString& key) const;
    void writeDataToRegistry(const QString& key, const QVariant& value);
    QVariant defaultRegistryData(const QString& key, bool* ok = nullptr) const;
    // The Auto Sync key of this process: VST mode, else plug-in application, else plain.
    QString automaticSendReceiveStateKey() const;

    // ---- device selection --------------------------------------------------
    QStringList deviceList() const;
    int deviceAtIndex() const;
    void setDeviceAtIndex(int index);
    int deviceIndexFromDeviceName(const QString& name) const;

    // ---- accessors of the state parameters -----------------------------------
    ConnectionState connectionState() const;
    CommunicationState communicationState() const;
    StatusMessageResult lastStatusMessageResult() const;
    EditFlag generalEditFlagState() const;
    EditFlag performanceDataEditFlagState() const;
    bool isAutomaticSendReceiveEnabled() const;
    QString firmwareVersion() const;
    bool performanceData(PerformanceData& data) const;
    // Result of the last project restore or file load that applied a state: FileOk,
    // NewerFileVersionError or OlderProtocolVersionError.
    int lastLoadResult() const { return m_lastLoadResult.load(); }

    // ---- commands; false without a manager or when the manager refuses -------------
    bool startReceivingPerformanceData() const;
    bool startSendingPerformanceData() const;
    bool startReceivingContentList(ContentType type) const;
    bool startReceivingContentData(ContentType type, unsigned short number, unsigned char scene) const;
    void setAutomaticSendReceiveEnabled(bool on);

    // ---- performance file ----------------------------------------------------
    // Loads a K3V file on the calling (main) thread; one fileLoadFinished follows.
    bool loadFileAtPath(const QString& path);
    // Checks the path and hands it to the saving thread; fileSaveFinished follows.
    bool saveFileAtPath(const QString& path);
    // out = the target of a symbolic link at path (one level), else path; false when
    // nothing exists at path (out empty).
    bool originalFilePath(const QString& path, QString& out) const;
    bool readFromFile(FILE* file);
    bool writeToFile(FILE* file);
    void fileSaveFinishedEventReceived(bool ok);

    // ==== Content list and MIDI file export (ModelMemAPIContent.cpp) ====================
    // Replaces the content list by the entries of a list dump and sorts them; false (and an
    // empty list) for a dump that is short or whose count does not match. An empty dump
    // answers false and keeps the list. Main thread, under the store's lock.
    virtual bool createContentListFromByteData(const QByteArray& data);
    // Writes the MIDI file of a fetched song or pattern scene into the temporary folder,
    // after deleting the old ones that no drop took: Success when written (lastSmfFilePath
    // names it), ContentConversionError when the conversion failed, ContentFileNotStarted
    // when no file could be started (no data, no list entry, no usable folder, no free name).
    // No file is left on failure. Main thread, under the store's lock.
    virtual int createContentDataFile(ContentType type, unsigned char number, unsigned char scene,
                                      const QByteArray& data);

    const QList<ContentInfo>& contentList() const { return m_contentList; }
    // The kind of the list the content list was last decoded from; set by the manager
    // before it hands over a list dump, so a list is never taken for the other kind.
    ContentType contentListType() const { return m_contentListType; }
    void setContentListType(ContentType type) { m_contentListType = type; }
    SortType sortType() const { return m_sortType; }
    // Values outside the six orders are ignored.
    void setSortType(SortType type);
    void sortContentList();
    // The name of the first entry with this number; false (and an empty name) when none.
    bool contentName(unsigned char number, QString& name) const;
    // The first of baseName_0.mid, baseName_1.mid, ... that does not exist in the folder.
    bool addSerialNumberToFilename(const QDir& folder, const QString& baseName, QString& fileName) const;
    // Path of the last exported file; empty after a failed export.
    const QString& lastSmfFilePath() const { return m_lastSmfFilePath; }
    // Deletes the *.mid files of the temporary folder, when it is this user's own, except
    // those that a drop handed to a host, or still may (a drag is running, in this instance
    // or another, in this process or another: ModelDroppedFiles). Also when the model is made.
    void removeSmfDataKeepingDropped();
    // Records that an accepted drop handed the file at path, in the temporary folder, to a
    // host: no clean-up deletes it afterwards, and no export takes its name. False when path
    // is no MIDI file name in that folder, or when the record cannot be written now: the
    // model then holds the file and tries again at its next export or clean-up.
    bool keepDroppedFile(const QString& path);
    // The drag of an exported file starts, and ended: from the start on, no clean-up deletes
    // it; at the end, a drop that took it keeps it as keepDroppedFile does, and one that went
    // nowhere leaves it to this model's next clean-up. True when the record says so now
    // (else held and tried again, as above).
    bool fileDragStarted(const QString& path);
    bool fileDragEnded(const QString& path, bool dropped);
    // The file URL for a drag: "file:///" and the path with every unit below 0x7F other
    // than digits, ASCII letters, '-', '.' and '/' percent-encoded; empty without a '/'.
    static QUrl urlFromFilePath(const QString& path);
    // Qt's temporary path (when the model was made) + "/Halvex/ZELK Rudidod", or
    // "/Halvex-<user id>/ZELK Rudidod" when "Halvex" there is not this user's own.
    const QString& temporaryFolder() const { return m_temporaryFolder.path(); }

private:
    void cleanUpSmfData(bool last);
    // Holds a file of the temporary folder that this model did not export.
    bool adoptFile(const QString& path);

    QList<ContentInfo> m_contentList;
    ContentType m_contentListType = SongContent;
    SortType m_sortType = SortByNameAscending;
    ModelTemporaryFolder m_temporaryFolder;
    ModelExportedFiles m_exports;
    QString m_lastSmfFilePath;
    QRegExp m_invalidFileNameCharacters{ModelContentList::invalidFileNameCharactersPattern(), Qt::CaseSensitive};
    QRegExp m_leadingSpaces{ModelContentList::leadingSpacesPattern(), Qt::CaseSensitive};

public:
    // ==== end of content list and MIDI file export ======================================


    ModelCommunicationManager* communicationManager() const { return manager; }
    const QList<unsigned int>& exclusionIdList() const { return exclusionIds; }
    bool isRestoringState() const { return restoringState.load(); }
    bool hasGeneralEditFlagTimer() const { return generalEditFlagTimer != nullptr; }
    bool isGeneralEditFlagTimerRunning() const;

protected:
    // Calls f on every registered observer in order; entries cleared meanwhile are skipped.
    void forEachAssistant(const std::function<void(ModelMemAPIAssistant*)>& f);
    // Tests cond until it holds or limit ms passed; false on time-out. Between two tests it
    // waits for a change (wakeWaiters), at most OneLoopWaitingTime. On the main thread
    // each step first delivers the manager's queued results.
    bool waitUntil(int limit, const std::function<bool()>& cond);
    void setStreamWaiting(bool on);
    void reactToChange(unsigned int id);

    ModelCommunicationManager* manager = nullptr;
    QList<ModelMemAPIAssistant*> assistants;
    QSettings* settings = nullptr;
    QList<unsigned int> exclusionIds;
    std::atomic<bool> restoringState{false};
    std::atomic<int> m_lastLoadResult{FileOk};
    std::atomic<bool> loadingFromFile{false};
    ModelGeneralEditFlagTimer* generalEditFlagTimer = nullptr;
    ModelFileSavingThread* fileSavingThread = nullptr;
    // Read and cleared under the store's lock.
    CustomEventDispatcher* dispatcher = nullptr;
    // Held from the first to the last step of every state call, by streamLockOwner.
    std::mutex streamLock;
    std::atomic<std::thread::id> m_streamLockOwner{std::thread::id()};
    void takeStreamLock();
    void releaseStreamLock() noexcept;
    ModelChangeSignal m_changeSignal;
    std::atomic<bool> m_waitsEnded{false};
};

} // namespace PLOME_M
