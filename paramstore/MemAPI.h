// The parameter store: typed, numbered parameters in classes, published to
// the host through IMemIF, guarded by one recursive lock.
#pragma once

#include "paramstore/CommonMemAPI.h"
#include "paramstore/IMemAPI.h"
#include "paramstore/IMemIF.h"
#include "paramstore/MemProxy.h"
#include "paramstore/MemUtil.h"
#include "platform/ThreadAnnotations.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <vector>

// Declares a parameter store that adds string parameters, name and MIDI lookups, host edit
// gestures, proxies and a record stream to CommonMemAPI's int and double parameters. Every
// parameter is keyed by an unsigned id, and most accessors return a value while reporting success
// through an optional ok pointer. Lookup tables map names, control-change controller and channel
// pairs, after-touch channels and pitch-bend channels back to ids. String parameters sit in their
// own table of records that strRecord reads. One recursive mutex guards all of this; the
// constructor takes it and initialize releases it, so initialize must follow construction on the
// same thread.
class QDataStream;

namespace PLOME_M {

class MemAPI : public CommonMemAPI
{
public:
    // The string counterpart of the int and double getter triplets: initial, defaultValue and
    // current back getStrInitial, getStrDefault and getStrCurrent, and path is the path
    // appendStrParam takes.
    struct StrParam
    {
        QString initial;
        QString defaultValue;
        QString current;
        QStringList path;
    };

    // The per-parameter record that publishParameter reads; defaultNormalized sits on the same
    // normalized scale that getNormalized and setNormalized use.
    struct ParamInfo
    {
        unsigned int id = 0;
        int unitId = 0;
        int attribute = 0;
        int stepCount = 0;
        double defaultNormalized = 0.0;
        QString title;
        QString units;
    };

    // Both fields start at -1, which no class id can be, because m_nextClassId begins at 1.
    struct ClassInfo
    {
        int parentId = -1;
        int programListId = -1;
    };

    // Takes the store lock; initialize() releases it.
    explicit MemAPI(IMemIF* host);
    ~MemAPI() override;

    // The store lock, for derived classes that make several operations atomic. Whoever
    // takes it announces it as the store does:
    // AnnotatedLocker locker(storeMutex(), StoreLockAnnotation).
    QMutex* storeMutex() const { return &m_mutex; }
    // Every AnnotatedLocker on storeMutex() passes this one value, so all holders of the store
    // lock announce it the same way.
    static constexpr LockAnnotation StoreLockAnnotation = LockAnnotation::HappensBefore;
    bool isInitialized() const;

    // Conversions and composites, under the lock.
    double getNormalized(unsigned int id, bool* ok = nullptr) const override;
    bool setNormalized(unsigned int id, double normalized, bool notify, bool* ok = nullptr) override;
    QString getNumString(unsigned int id, bool* ok = nullptr) const override;
    bool setNumString(unsigned int id, const QString& text, bool notify, bool* ok = nullptr) override;
    QString convertNormalizedToString(unsigned int id, double normalized, bool* ok = nullptr) const override;
    double convertNormalizedFromString(unsigned int id, const QString& text, bool* ok = nullptr) const override;

    // In the int group, minimum and maximum bound the parameter, and each convert call can route
    // through the matching callback given to appendIntParam.
    bool isIntParam(unsigned int id) const override;
    int getIntMinimum(unsigned int id, bool* ok = nullptr) const override;
    int getIntMaximum(unsigned int id, bool* ok = nullptr) const override;
    int getIntInitial(unsigned int id, bool* ok = nullptr) const override;
    int getIntDefault(unsigned int id, bool* ok = nullptr) const override;
    int getIntCurrent(unsigned int id, bool* ok = nullptr) const override;
    void setIntDefault(unsigned int id, int value, bool* ok = nullptr) override;
    bool setIntCurrent(unsigned int id, int value, bool notify, bool* ok = nullptr) override;
    double convertIntToNormalized(unsigned int id, int value, bool* ok = nullptr) const override;
    int convertIntFromNormalized(unsigned int id, double normalized, bool* ok = nullptr) const override;
    QString convertIntToString(unsigned int id, int value, bool* ok = nullptr) const override;
    int convertIntFromString(unsigned int id, const QString& text, bool* ok = nullptr) const override;

    // The double group mirrors the int group one for one, with callbacks from appendDblParam.
    bool isDblParam(unsigned int id) const override;
    double getDblMinimum(unsigned int id, bool* ok = nullptr) const override;
    double getDblMaximum(unsigned int id, bool* ok = nullptr) const override;
    double getDblInitial(unsigned int id, bool* ok = nullptr) const override;
    double getDblDefault(unsigned int id, bool* ok = nullptr) const override;
    double getDblCurrent(unsigned int id, bool* ok = nullptr) const override;
    void setDblDefault(unsigned int id, double value, bool* ok = nullptr) override;
    bool setDblCurrent(unsigned int id, double value, bool notify, bool* ok = nullptr) override;
    double convertDblToNormalized(unsigned int id, double value, bool* ok = nullptr) const override;
    double convertDblFromNormalized(unsigned int id, double normalized, bool* ok = nullptr) const override;
    QString convertDblToString(unsigned int id, double value, bool* ok = nullptr) const override;
    double convertDblFromString(unsigned int id, const QString& text, bool* ok = nullptr) const override;

    // Builds the type tables, publishes units and parameters, releases the lock.
    // Runs once, on the constructing thread; a second call does nothing.
    void initialize() override;

    int getParamAttribute(unsigned int id, bool* ok = nullptr) const override;
    QStringList getParamPath(unsigned int id, bool* ok = nullptr) const override;

    // The four conversion callbacks default to nullptr, so an int parameter can be declared with
    // none of them; name feeds the lookups behind getParamID and getDeclaredName.
    void appendIntParam(unsigned int id, int minimum, int maximum, int defaultValue, int attribute,
                        const QString& units, const QStringList& path, const QString& name,
                        IntToStringFunc toString = nullptr, IntFromStringFunc fromString = nullptr,
                        IntToNormalizedFunc toNormalized = nullptr,
                        IntFromNormalizedFunc fromNormalized = nullptr) override;
    void appendDblParam(unsigned int id, double minimum, double maximum, double defaultValue, int attribute,
                        const QString& units, const QStringList& path, const QString& name,
                        DblToStringFunc toString = nullptr, DblFromStringFunc fromString = nullptr,
                        DblToNormalizedFunc toNormalized = nullptr,
                        DblFromNormalizedFunc fromNormalized = nullptr) override;

    void assignControlChangeParam(unsigned int id, int controller, int channel) override;
    void assignAfterTouchParam(unsigned int id, int channel) override;
    void assignPitchBendParam(unsigned int id, int channel) override;

    // Host edit gestures; only the outermost begin and end of an id reach the host.
    virtual bool beginEdit(unsigned int id);
    virtual bool endEdit(unsigned int id);
    // A normalized value from the host: stored, never echoed to the host.
    virtual bool setExternal(unsigned int id, double normalized, bool* ok = nullptr);
    virtual void clearParamChange();
    virtual QList<unsigned int> getParamChangeList() const;

    virtual bool isStrParam(unsigned int id) const;
    virtual QString getStrInitial(unsigned int id, bool* ok = nullptr) const;
    virtual QString getStrDefault(unsigned int id, bool* ok = nullptr) const;
    virtual QString getStrCurrent(unsigned int id, bool* ok = nullptr) const;
    virtual void setStrDefault(unsigned int id, const QString& text, bool* ok = nullptr);
    virtual bool setStrCurrent(unsigned int id, const QString& text, bool* ok = nullptr);

    // The returned id alone cannot signal a miss, since any unsigned value can be a declared id,
    // so callers that need to know must pass ok.
    virtual unsigned int getParamID(const QString& name, const QList<int>& filter = QList<int>(),
                                    bool* ok = nullptr) const;
    // The name a parameter was declared with (empty when it was declared without one).
    QString getDeclaredName(unsigned int id) const;
    virtual unsigned int getControlChangeParamID(int controller, int channel, bool* ok = nullptr) const;
    virtual unsigned int getAfterTouchParamID(int channel, bool* ok = nullptr) const;
    virtual unsigned int getPitchBendParamID(int channel, bool* ok = nullptr) const;

    // Record stream (int32 id, int32 size, value bytes) and bulk initialisation.
    virtual void initializeParam(int disableMask, QList<unsigned int> exclude = QList<unsigned int>());
    virtual void setStream(QDataStream* stream, int disableMask, QList<unsigned int> exclude = QList<unsigned int>());
    virtual void getStream(QDataStream* stream, int disableMask,
                           QList<unsigned int> exclude = QList<unsigned int>()) const;
    virtual void initializeToDefault(int disableMask, QList<unsigned int> exclude = QList<unsigned int>());
    virtual void setStreamToDefault(QDataStream* stream, int disableMask,
                                    QList<unsigned int> exclude = QList<unsigned int>());

    // Unlike the int and double declarations, a string parameter has no range and no conversion
    // callbacks, only initial text, a path and a name.
    virtual void appendStrParam(unsigned int id, const QString& initial, const QStringList& path,
                                const QString& name);

    virtual void allSoundsOff();
    virtual void resetAllControllers();
    virtual void allNotesOff();

    // Connecting is separate from attaching: attachProxy records every proxy bound to this store,
    // while m_connectedProxies and m_proxiesById hold only connected ones.
    virtual bool connectProxy(MemProxy* proxy);
    virtual bool disconnectProxy(MemProxy* proxy);
    // Change hook: called after every change of a current value, with the lock held.
    virtual void updateParam(unsigned int id, bool notify);

    // Class bookkeeping of the publishing declarations.
    int appendClass(const QStringList& path);
    // The class is found by the same path given to appendClass, and the bool result reports the
    // outcome.
    bool setClassProgramChange(const QStringList& path, unsigned int id);

protected:
    // const and non-const overloads of one lookup into m_strParams, so both readers and setters
    // share it.
    const StrParam* strRecord(unsigned int id) const;
    StrParam* strRecord(unsigned int id);

    // Recursive so that a method holding the lock can call other locking methods, and so a derived
    // class can hold storeMutex() across several calls that each lock it again.
    mutable QMutex m_mutex{QMutex::Recursive};

    IMemIF* m_hostInterface = nullptr;
    QList<QStringList> m_classPaths;
    QList<ClassInfo> m_classInfos;
    QHash<int, int> m_classIds;
    // Starts at 1, which keeps class ids apart from the -1 defaults in ClassInfo.
    int m_nextClassId = 1;
    QList<unsigned int> m_programChangeIds;
    QList<ParamInfo> m_paramInfos;

    bool m_initialized = false;
    // m_idToName and m_nameToId are the two directions of one mapping and must change together, or
    // getParamID and getDeclaredName disagree.
    QHash<unsigned int, QString> m_idToName;
    QHash<QString, unsigned int> m_nameToId;
    QHash<int, QHash<int, unsigned int>> m_controlChangeMap;
    QHash<int, unsigned int> m_afterTouchMap;
    QHash<int, unsigned int> m_pitchBendMap;
    QHash<unsigned int, StrParam*> m_strParams;
    // std::vector<bool> packs its entries as bits, so an element is a proxy value and not a bool
    // reference.
    std::vector<bool> m_isStrTable;
    // A nesting count per id: only the change from zero to one in beginEdit and from one to zero
    // in endEdit reaches the host.
    QHash<unsigned int, int> m_editDepth;
    QList<MemProxy*> m_connectedProxies;
    QHash<unsigned int, QList<MemProxy*>> m_proxiesById;
    // The ids read by getParamChangeList and emptied by clearParamChange.
    QList<unsigned int> m_changeList;

private:
    friend class MemProxy;

    // Every proxy whose store is this one, connected or not: cleared on destruction.
    void attachProxy(MemProxy* proxy);
    void detachProxy(MemProxy* proxy);

    // Takes the same stream, mask and exclude list as setStream and setStreamToDefault, plus
    // toDefault, the flag that tells those two callers apart.
    void readRecords(QDataStream* stream, int disableMask, const QList<unsigned int>& exclude, bool toDefault);
    // flags travels with each ParamInfo as it is published through the host interface during
    // initialize.
    void publishParameter(const ParamInfo& info, int flags);

    // The proxies that attachProxy records; the destructor clears them so none keeps pointing at a
    // destroyed store.
    QList<MemProxy*> m_assignedProxies;
    // Notes that the lock the constructor took is still held, so initialize knows whether there is
    // a lock to release, and a second call finds none.
    bool m_holdsConstructionLock = false;
};

} // namespace PLOME_M
