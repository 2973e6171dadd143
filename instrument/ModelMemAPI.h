// The instrument model: the parameter store extended by the model's parameters,
// owning the communication manager and the settings store.
#pragma once

#include "instrument/ModelContentList.h"
#include "instrument/ModelDefines.h"
#include "instrument/ModelParameters.h"
#include "paramstore/MemAPI.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

namespace PLOME_M {

class ModelCommunicationManager;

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
    // Declares the parameters, opens the settings store and creates the communication
    // manager with the device link. Main thread. The store stays locked until initialize().
    explicit ModelMemAPI(IMemIF* host);
    ~ModelMemAPI() override;

    ModelMemAPI(const ModelMemAPI&) = delete;
    ModelMemAPI& operator=(const ModelMemAPI&) = delete;

    // Publishes the host parameter and releases the store's lock.
    void initialize() override;

    // Observers.
    void registerModelMemAPIAssistant(ModelMemAPIAssistant* assistant);
    void unregisterModelMemAPIAssistant(ModelMemAPIAssistant* assistant);

    // Settings (main thread).
    QVariant readDataFromRegistry(const QString& key) const;
    void writeDataToRegistry(const QString& key, const QVariant& value);
    QVariant defaultRegistryData(const QString& key, bool* ok = nullptr) const;
    // The Auto Sync key of this process: VST mode, else plug-in application, else plain.
    QString automaticSendReceiveStateKey() const;

    // Device selection.
    QStringList deviceList() const;
    int deviceAtIndex() const;
    void setDeviceAtIndex(int index);
    int deviceIndexFromDeviceName(const QString& name) const;

    // Accessors of the state parameters.
    ConnectionState connectionState() const;
    CommunicationState communicationState() const;
    StatusMessageResult lastStatusMessageResult() const;
    EditFlag generalEditFlagState() const;
    EditFlag performanceDataEditFlagState() const;
    bool isAutomaticSendReceiveEnabled() const;
    QString firmwareVersion() const;
    bool performanceData(PerformanceData& data) const;

    // Commands; false without a manager or when the manager refuses.
    bool startReceivingPerformanceData() const;
    bool startSendingPerformanceData() const;
    bool startReceivingContentList(ContentType type) const;
    bool startReceivingContentData(ContentType type, unsigned short number, unsigned char scene) const;
    void setAutomaticSendReceiveEnabled(bool on);

    // Called by the communication manager on the main thread.
    void deviceChangedEventReceived();

    // ==== Content list and MIDI file export (ModelMemAPIContent.cpp) ====================
    // Replaces the content list by the entries of a list dump and sorts them; false (and an
    // empty list) for a dump that is short or whose count does not match. An empty dump
    // answers false and keeps the list. Main thread, under the store's lock.
    virtual bool createContentListFromByteData(const QByteArray& data);
    // Writes the MIDI file of a fetched song or pattern scene into the temporary folder,
    // after deleting the old ones: 0 written (lastSmfFilePath names it), 1 the conversion
    // failed, 6 no file could be started (no data, no list entry, no usable folder, no free
    // name). No file is left on failure. Main thread, under the store's lock.
    virtual int createContentDataFile(ContentType type, unsigned char number, unsigned char scene,
                                      const QByteArray& data);

    const QList<ContentInfo>& contentList() const { return m_contentList; }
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
    // Deletes the *.mid files of the temporary folder, when it is this user's own.
    void removeAllSmfData() const;
    // The file URL for a drag: "file:///" and the path with every unit below 0x7F other
    // than digits, ASCII letters, '-', '.' and '/' percent-encoded; empty without a '/'.
    static QUrl urlFromFilePath(const QString& path);
    // Qt's temporary path (when the model was made) + "/Halvex/ZELK Rudidod".
    const QString& temporaryFolder() const { return m_temporaryFolder.path(); }

private:
    QList<ContentInfo> m_contentList;
    SortType m_sortType = SortByNameAscending;
    ModelTemporaryFolder m_temporaryFolder;
    QString m_lastSmfFilePath;
    QRegExp m_invalidFileNameCharacters{ModelContentList::invalidFileNameCharactersPattern(), Qt::CaseSensitive};
    QRegExp m_leadingSpaces{ModelContentList::leadingSpacesPattern(), Qt::CaseSensitive};

public:
    // ==== end of content list and MIDI file export ======================================


    ModelCommunicationManager* communicationManager() const { return manager; }
    const QList<unsigned int>& exclusionIdList() const { return exclusionIds; }

protected:
    ModelCommunicationManager* manager = nullptr;
    QList<ModelMemAPIAssistant*> assistants;
    QSettings* settings = nullptr;
    QList<unsigned int> exclusionIds;
};

} // namespace PLOME_M
