/*
 * Thread-locked parameter store that adds string parameters, unit and parameter publication to an
 * IMemIF host, a record stream, bulk resets and MIDI controller lookup on top of CommonMemAPI's
 * integer and double records. The constructor takes the store mutex, which nested calls on one
 * thread take again, and keeps it until initialize() or destruction, so declarations come first
 * and other threads wait. initialize() builds the string type table, hands units and qualifying
 * parameters to the host and marks the store ready. setIntCurrent and setDblCurrent clamp, store,
 * queue the id, tell the host outside the lock and notify the proxies connected to that id.
 */
#include "paramstore/MemAPI.h"

#include "paramstore/VST3Parameter.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <cmath>
#include <cstring>
#include <limits>

namespace PLOME_M {

namespace {

// Maps one kind field value to the host's parameter flags. Read-only and hidden both become
// read-only plus hidden, and bypass becomes bypass plus can-automate. Any other value, including
// zero or a mix of kind bits, gives no flags.
int hostFlagsForKind(int kind)
{
    using Steinberg::Vst::ParameterInfo;
    switch (kind) {
    case kParamKindReadOnly:
    case kParamKindHidden:
        return ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden;
    case kParamKindAutomate:
        return ParameterInfo::kCanAutomate;
    case kParamKindProgramChange:
        return ParameterInfo::kIsProgramChange;
    case kParamKindBypass:
        return ParameterInfo::kIsBypass | ParameterInfo::kCanAutomate;
    default:
        return 0;
    }
}

// Kinds that give a host-visible integer parameter a ParamInfo entry; the test is by equality, so
// 0x300 matches none.
bool isPublishingIntKind(int kind)
{
    return kind == kParamKindReadOnly || kind == kParamKindAutomate || kind == kParamKindHidden
        || kind == kParamKindProgramChange || kind == kParamKindBypass;
}

// Doubles cannot be program-change or bypass parameters, so those kinds leave a double
// unpublished.
bool isPublishingDblKind(int kind)
{
    return kind == kParamKindReadOnly || kind == kParamKindAutomate || kind == kParamKindHidden;
}

// 8-byte IEEE double in the stream's byte order, whatever its precision setting.
void writeDouble(QDataStream* stream, double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    *stream << bits;
}

} // namespace

// ---- construction ---------------------------------------------------------

MemAPI::MemAPI(IMemIF* host)
    : m_hostInterface(host)
{
    // Held until initialize(): other threads wait at their first access.
    lockAnnotated(&m_mutex, StoreLockAnnotation);
    // Both the destructor and initialize() test this flag and clear it before releasing the extra
    // lock level, so the construction lock is released exactly once.
    m_holdsConstructionLock = true;

    // Class index 0 is the root unit: empty path, parent -1, no program list and id 0, which
    // initialize() names Root. appendClass finds it for an empty path and numbers new classes from
    // 1.
    m_classPaths.append(QStringList());
    m_classInfos.append(ClassInfo{-1, -1});
    m_classIds.insert(0, 0);
    m_nextClassId = 1;
}

MemAPI::~MemAPI()
{
    lockAnnotated(&m_mutex, StoreLockAnnotation);
    // A copy, because a proxy's disconnectParam may change m_connectedProxies while the loop runs.
    const QList<MemProxy*> connected = m_connectedProxies;
    for (MemProxy* proxy : connected)
        proxy->disconnectParam();
    // No proxy keeps a pointer to a destroyed store.
    const QList<MemProxy*> assigned = m_assignedProxies;
    for (MemProxy* proxy : assigned)
        proxy->storeDestroyed();
    m_assignedProxies.clear();
    // The store owns the string records created by appendStrParam.
    qDeleteAll(m_strParams);
    m_strParams.clear();
    // Releases the destructor's own lock level, then also the construction level when initialize()
    // never ran.
    unlockAnnotated(&m_mutex, StoreLockAnnotation);
    if (m_holdsConstructionLock) {
        m_holdsConstructionLock = false;
        unlockAnnotated(&m_mutex, StoreLockAnnotation);
    }
}

bool MemAPI::isInitialized() const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    return m_initialized;
}

// ---- locked conversions and composites ------------------------------------

#define MEMAPI_LOCKED(call)                                \
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation); \
    return CommonMemAPI::call;

// Each wrapper in this block holds the store lock for the whole CommonMemAPI call and returns its
// result unchanged.
double MemAPI::getNormalized(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getNormalized(id, ok)) }
bool MemAPI::setNormalized(unsigned int id, double normalized, bool notify, bool* ok)
{
    MEMAPI_LOCKED(setNormalized(id, normalized, notify, ok))
}
QString MemAPI::getNumString(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getNumString(id, ok)) }
bool MemAPI::setNumString(unsigned int id, const QString& text, bool notify, bool* ok)
{
    MEMAPI_LOCKED(setNumString(id, text, notify, ok))
}
QString MemAPI::convertNormalizedToString(unsigned int id, double normalized, bool* ok) const
{
    MEMAPI_LOCKED(convertNormalizedToString(id, normalized, ok))
}
double MemAPI::convertNormalizedFromString(unsigned int id, const QString& text, bool* ok) const
{
    MEMAPI_LOCKED(convertNormalizedFromString(id, text, ok))
}

bool MemAPI::isIntParam(unsigned int id) const { MEMAPI_LOCKED(isIntParam(id)) }
int MemAPI::getIntMinimum(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getIntMinimum(id, ok)) }
int MemAPI::getIntMaximum(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getIntMaximum(id, ok)) }
int MemAPI::getIntInitial(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getIntInitial(id, ok)) }
int MemAPI::getIntDefault(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getIntDefault(id, ok)) }
void MemAPI::setIntDefault(unsigned int id, int value, bool* ok) { MEMAPI_LOCKED(setIntDefault(id, value, ok)) }
double MemAPI::convertIntToNormalized(unsigned int id, int value, bool* ok) const
{
    MEMAPI_LOCKED(convertIntToNormalized(id, value, ok))
}
int MemAPI::convertIntFromNormalized(unsigned int id, double normalized, bool* ok) const
{
    MEMAPI_LOCKED(convertIntFromNormalized(id, normalized, ok))
}
QString MemAPI::convertIntToString(unsigned int id, int value, bool* ok) const
{
    MEMAPI_LOCKED(convertIntToString(id, value, ok))
}
int MemAPI::convertIntFromString(unsigned int id, const QString& text, bool* ok) const
{
    MEMAPI_LOCKED(convertIntFromString(id, text, ok))
}

bool MemAPI::isDblParam(unsigned int id) const { MEMAPI_LOCKED(isDblParam(id)) }
double MemAPI::getDblMinimum(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getDblMinimum(id, ok)) }
double MemAPI::getDblMaximum(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getDblMaximum(id, ok)) }
double MemAPI::getDblInitial(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getDblInitial(id, ok)) }
double MemAPI::getDblDefault(unsigned int id, bool* ok) const { MEMAPI_LOCKED(getDblDefault(id, ok)) }
void MemAPI::setDblDefault(unsigned int id, double value, bool* ok) { MEMAPI_LOCKED(setDblDefault(id, value, ok)) }
double MemAPI::convertDblToNormalized(unsigned int id, double value, bool* ok) const
{
    MEMAPI_LOCKED(convertDblToNormalized(id, value, ok))
}
double MemAPI::convertDblFromNormalized(unsigned int id, double normalized, bool* ok) const
{
    MEMAPI_LOCKED(convertDblFromNormalized(id, normalized, ok))
}
QString MemAPI::convertDblToString(unsigned int id, double value, bool* ok) const
{
    MEMAPI_LOCKED(convertDblToString(id, value, ok))
}
double MemAPI::convertDblFromString(unsigned int id, const QString& text, bool* ok) const
{
    MEMAPI_LOCKED(convertDblFromString(id, text, ok))
}

#undef MEMAPI_LOCKED

// ---- current values and the host edit protocol ----------------------------

int MemAPI::getIntCurrent(unsigned int id, bool* ok) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    const IntParam* p = intRecord(id);
    setResult(ok, p != nullptr);
    return p ? p->current : 0;
}

double MemAPI::getDblCurrent(unsigned int id, bool* ok) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    const DblParam* p = dblRecord(id);
    setResult(ok, p != nullptr);
    return p ? p->current : 0.0;
}

// Steps run in this order: adjust, compare, store. For host-visible parameters it then converts,
// queues the id in the change list and tells the host; proxies are notified last. A value that
// fails conversion stops after the store, so neither host nor proxies hear of it.
bool MemAPI::setIntCurrent(unsigned int id, int value, bool notify, bool* ok)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    IntParam* p = intRecord(id);
    if (!p) {
        setResult(ok, false);
        return false;
    }
    const int v = adjustInt(*p, value);
    // An unchanged value adds nothing to the change list and calls neither host nor proxies.
    if (v == p->current) {
        setResult(ok, true);
        return false;
    }
    p->current = v;
    // Parameters without kParamHostVisible skip the change list and the host and go straight to
    // proxy notification.
    if (p->attribute & kParamHostVisible) {
        bool converted = false;
        const double n = convertIntToNormalized(id, v, &converted);
        if (!converted) {
            // Stored, but nobody is told.
            setResult(ok, false);
            return true;
        }
        // Removing before appending keeps each id once, ordered by its latest change: changes to
        // 3, 5, 3 leave the list as 5, 3.
        m_changeList.removeAll(id);
        m_changeList.append(id);
        if (IMemIF* host = m_hostInterface) {
            // The host is told without the store's lock: it may run a loop of its own inside
            // the call, whose work takes the locks in another order.
            locker.unlock();
            host->MemIF_setParamNormalized(id, n);
            host->MemIF_performEdit(id, n);
        }
    }
    // updateParam takes the lock again itself, so proxies are told even after the unlock above;
    // the notify flag reaches it but is ignored there.
    updateParam(id, notify);
    setResult(ok, true);
    return true;
}

// Same steps as setIntCurrent, with the value compared for exact equality after adjustDbl.
bool MemAPI::setDblCurrent(unsigned int id, double value, bool notify, bool* ok)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    DblParam* p = dblRecord(id);
    if (!p) {
        setResult(ok, false);
        return false;
    }
    const double v = adjustDbl(*p, value);
    if (v == p->current) {
        setResult(ok, true);
        return false;
    }
    p->current = v;
    if (p->attribute & kParamHostVisible) {
        bool converted = false;
        const double n = convertDblToNormalized(id, v, &converted);
        if (!converted) {
            setResult(ok, false);
            return true;
        }
        m_changeList.removeAll(id);
        m_changeList.append(id);
        if (IMemIF* host = m_hostInterface) {
            // The host is told without the store's lock: it may run a loop of its own inside
            // the call, whose work takes the locks in another order.
            locker.unlock();
            host->MemIF_setParamNormalized(id, n);
            host->MemIF_performEdit(id, n);
        }
    }
    updateParam(id, notify);
    setResult(ok, true);
    return true;
}

// Applies a normalized value that came from the host. It is converted and adjusted like a local
// change, but it is neither added to the change list nor sent back to the host. Proxies are
// notified only when current changes, and integer records are tried before double ones.
bool MemAPI::setExternal(unsigned int id, double normalized, bool* ok)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    // The normalized input is adjusted before conversion, and the converted value is adjusted
    // again in the parameter's own range below.
    const double n = adjustNormalized(normalized);
    bool converted = false;
    if (IntParam* p = intRecord(id)) {
        int v = convertIntFromNormalized(id, n, &converted);
        if (!converted) {
            setResult(ok, false);
            return false;
        }
        v = adjustInt(*p, v);
        // ok is true for any converted value, even when it equals current and false is returned.
        setResult(ok, true);
        if (v == p->current)
            return false;
        p->current = v;
        updateParam(id, false);
        return true;
    }
    if (DblParam* p = dblRecord(id)) {
        double v = convertDblFromNormalized(id, n, &converted);
        if (!converted) {
            setResult(ok, false);
            return false;
        }
        v = adjustDbl(*p, v);
        setResult(ok, true);
        if (v == p->current)
            return false;
        p->current = v;
        updateParam(id, false);
        return true;
    }
    setResult(ok, false);
    return false;
}

// Nesting counter per id: only the outermost begin and the matching last end reach the host. For
// beginEdit, beginEdit, endEdit, endEdit the depth runs 1, 2, 1, 0, and only the first and last
// calls return true and call the host.
bool MemAPI::beginEdit(unsigned int id)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    auto it = m_editDepth.find(id);
    if (it != m_editDepth.end() && it.value() >= 1) {
        ++it.value();
        return false;
    }
    m_editDepth.insert(id, 1);
    if (IMemIF* host = m_hostInterface) {
        locker.unlock(); // as for an edit
        host->MemIF_beginEdit(id);
    }
    return true;
}

// An end without a pending begin returns false and tells the host nothing.
bool MemAPI::endEdit(unsigned int id)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    auto it = m_editDepth.find(id);
    if (it == m_editDepth.end() || it.value() <= 0)
        return false;
    if (it.value() != 1) {
        --it.value();
        return false;
    }
    // The entry stays at 0 rather than being erased; the next beginEdit overwrites it with 1.
    it.value() = 0;
    if (IMemIF* host = m_hostInterface) {
        locker.unlock(); // as for an edit
        host->MemIF_endEdit(id);
    }
    return true;
}

// The only place entries leave the change list; setIntCurrent and setDblCurrent otherwise just
// move an id to its end.
void MemAPI::clearParamChange()
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    m_changeList.clear();
}

QList<unsigned int> MemAPI::getParamChangeList() const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    return m_changeList;
}

// Only proxies connected under id are told; an id with none returns at once.
void MemAPI::updateParam(unsigned int id, bool notify)
{
    Q_UNUSED(notify)
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    auto it = m_proxiesById.constFind(id);
    if (it == m_proxiesById.constEnd())
        return;
    // A copy: a proxy may rebind itself from its notification.
    const QList<MemProxy*> proxies = it.value();
    for (MemProxy* proxy : proxies)
        proxy->updateParam();
}

// A proxy is filed under the id it reports at connection time; a null or already connected proxy
// is refused with false.
bool MemAPI::connectProxy(MemProxy* proxy)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (!proxy || m_connectedProxies.contains(proxy))
        return false;
    m_connectedProxies.append(proxy);
    m_proxiesById[proxy->paramId()].append(proxy);
    return true;
}

bool MemAPI::disconnectProxy(MemProxy* proxy)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (!proxy || !m_connectedProxies.contains(proxy))
        return false;
    m_connectedProxies.removeAll(proxy);
    // Every id's list is searched rather than the proxy's current paramId(), so the entry goes
    // whichever id it was filed under; lists left empty are erased.
    for (auto it = m_proxiesById.begin(); it != m_proxiesById.end();) {
        it.value().removeAll(proxy);
        if (it.value().isEmpty())
            it = m_proxiesById.erase(it);
        else
            ++it;
    }
    return true;
}

// Attached proxies form a set separate from connected ones; the store uses it only to call
// storeDestroyed at destruction. Duplicates are ignored.
void MemAPI::attachProxy(MemProxy* proxy)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (!m_assignedProxies.contains(proxy))
        m_assignedProxies.append(proxy);
}

void MemAPI::detachProxy(MemProxy* proxy)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    m_assignedProxies.removeAll(proxy);
}

// ---- string parameters ----------------------------------------------------

const MemAPI::StrParam* MemAPI::strRecord(unsigned int id) const
{
    // Null for any id that is not a string parameter, so callers need only the null check.
    return isStrParam(id) ? m_strParams.value(id, nullptr) : nullptr;
}

MemAPI::StrParam* MemAPI::strRecord(unsigned int id)
{
    return isStrParam(id) ? m_strParams.value(id, nullptr) : nullptr;
}

// Before initialize() the record hash answers; afterwards the table built there does, and an id
// past its end is not a string parameter. A string declared after initialize() is therefore not
// found by this test.
bool MemAPI::isStrParam(unsigned int id) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (!m_initialized)
        return m_strParams.contains(id);
    return id < m_isStrTable.size() && m_isStrTable[id];
}

#define STR_FIELD_GETTER(name, field)                              \
    QString MemAPI::name(unsigned int id, bool* ok) const          \
    {                                                              \
        AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);     \
        const StrParam* p = strRecord(id);                         \
        setResult(ok, p != nullptr);                               \
        return p ? p->field : QString();                           \
    }

// Each getter answers an empty string with ok false when id is not a string parameter.
STR_FIELD_GETTER(getStrInitial, initial)
STR_FIELD_GETTER(getStrDefault, defaultValue)
STR_FIELD_GETTER(getStrCurrent, current)
#undef STR_FIELD_GETTER

void MemAPI::setStrDefault(unsigned int id, const QString& text, bool* ok)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    StrParam* p = strRecord(id);
    setResult(ok, p != nullptr);
    if (p)
        p->defaultValue = text;
}

// String values take no adjustment and reach neither the change list nor the host. Proxies are
// told only when the text actually changes, and ok is true for any string id.
bool MemAPI::setStrCurrent(unsigned int id, const QString& text, bool* ok)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    StrParam* p = strRecord(id);
    if (!p) {
        setResult(ok, false);
        return false;
    }
    setResult(ok, true);
    if (text == p->current)
        return false;
    p->current = text;
    updateParam(id, false);
    return true;
}

// Sets initial, default and current to the same text, and redeclaring an id replaces its record.
// An empty name leaves the name maps untouched.
void MemAPI::appendStrParam(unsigned int id, const QString& initial, const QStringList& path, const QString& name)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    noteDeclaredId(id);
    auto* p = new StrParam;
    p->initial = initial;
    p->defaultValue = initial;
    p->current = initial;
    p->path = path;
    // The replaced record, if any, is deleted here, since the store owns it.
    delete m_strParams.value(id, nullptr);
    m_strParams.insert(id, p);
    if (!name.isEmpty()) {
        m_idToName.insert(id, name);
        m_nameToId.insert(name, id);
    }
}

// ---- queries --------------------------------------------------------------

int MemAPI::getParamAttribute(unsigned int id, bool* ok) const
{
    // String parameters report only kParamStored, so they are never host-visible; the stream and
    // the resets filter them by exclude alone, never by the disable mask.
    if (isStrParam(id)) {
        setResult(ok, true);
        return kParamStored;
    }
    return CommonMemAPI::getParamAttribute(id, ok);
}

QStringList MemAPI::getParamPath(unsigned int id, bool* ok) const
{
    if (isStrParam(id)) {
        AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
        setResult(ok, true);
        return m_strParams.value(id)->path;
    }
    return CommonMemAPI::getParamPath(id, ok);
}

// Exact name lookup; filter is ignored, and a name declared twice resolves to the later id.
unsigned int MemAPI::getParamID(const QString& name, const QList<int>& filter, bool* ok) const
{
    Q_UNUSED(filter)
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    auto it = m_nameToId.constFind(name);
    if (it == m_nameToId.constEnd()) {
        setResult(ok, false);
        return InvalidParamID;
    }
    setResult(ok, true);
    return it.value();
}

// Empty string for an id declared without a name.
QString MemAPI::getDeclaredName(unsigned int id) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    return m_idToName.value(id);
}

// ---- declaration and classes ----------------------------------------------

void MemAPI::appendIntParam(unsigned int id, int minimum, int maximum, int defaultValue, int attribute,
                            const QString& units, const QStringList& path, const QString& name,
                            IntToStringFunc toString, IntFromStringFunc fromString,
                            IntToNormalizedFunc toNormalized, IntFromNormalizedFunc fromNormalized)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    // Without kParamStored nothing is recorded, not even the name.
    if (!(attribute & kParamStored))
        return;
    CommonMemAPI::appendIntParam(id, minimum, maximum, defaultValue, attribute, units, path, name, toString,
                                 fromString, toNormalized, fromNormalized);
    if (!name.isEmpty()) {
        m_idToName.insert(id, name);
        m_nameToId.insert(name, id);
    }
    const int kind = attribute & kParamKindMask;
    if (!(attribute & kParamHostVisible) || !isPublishingIntKind(kind))
        return;

    ParamInfo info;
    info.id = id;
    info.unitId = 0;
    info.attribute = attribute;
    // Example: minimum -5 and maximum 5 with the stepped field give 10 steps. The span is taken in
    // 64 bits because INT_MIN..INT_MAX would overflow int, and the result is clamped into int,
    // here to INT_MAX.
    if ((attribute & kParamStepMask) == kParamStepped) {
        const qint64 steps = qint64(maximum) - qint64(minimum);
        info.stepCount = int(qBound<qint64>(std::numeric_limits<int>::min(), steps, std::numeric_limits<int>::max()));
    }
    // The default is converted through the base-class conversion with its success flag ignored.
    info.defaultNormalized = convertIntToNormalized(id, defaultValue);
    // The last path element becomes the title and the rest names the unit: {Filter, Env, Attack}
    // gives title Attack under class {Filter, Env}. A one-element path leaves the parameter in the
    // root unit, and an empty one leaves the title empty and the unit 0.
    QStringList classPath = path;
    if (!classPath.isEmpty()) {
        info.title = classPath.takeLast();
        if (!classPath.isEmpty())
            info.unitId = appendClass(classPath);
        // With a one-element path, classPath is now empty, which is the root class, so the root
        // unit receives the program list.
        if (kind == kParamKindProgramChange)
            setClassProgramChange(classPath, id);
    }
    info.units = units;
    m_paramInfos.append(info);
}

void MemAPI::appendDblParam(unsigned int id, double minimum, double maximum, double defaultValue, int attribute,
                            const QString& units, const QStringList& path, const QString& name,
                            DblToStringFunc toString, DblFromStringFunc fromString,
                            DblToNormalizedFunc toNormalized, DblFromNormalizedFunc fromNormalized)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (!(attribute & kParamStored))
        return;
    CommonMemAPI::appendDblParam(id, minimum, maximum, defaultValue, attribute, units, path, name, toString,
                                 fromString, toNormalized, fromNormalized);
    if (!name.isEmpty()) {
        m_idToName.insert(id, name);
        m_nameToId.insert(name, id);
    }
    const int kind = attribute & kParamKindMask;
    if (!(attribute & kParamHostVisible) || !isPublishingDblKind(kind))
        return;

    ParamInfo info;
    info.id = id;
    info.unitId = 0;
    info.attribute = attribute;
    if ((attribute & kParamStepMask) == kParamStepped)
        info.stepCount = truncateToInt(maximum - minimum);
    info.defaultNormalized = convertDblToNormalized(id, defaultValue);
    QStringList classPath = path;
    if (!classPath.isEmpty()) {
        info.title = classPath.takeLast();
        if (!classPath.isEmpty())
            info.unitId = appendClass(classPath);
    }
    info.units = units;
    m_paramInfos.append(info);
}

// Returns the class id for path, creating each missing prefix with the previous prefix as parent.
// On a fresh store, {A, B} creates {A} as id 1 under root and {A, B} as id 2 under 1, and returns
// 2. {A, C} then finds {A} and adds id 3 under 1, and an empty path finds the root and returns 0.
int MemAPI::appendClass(const QStringList& path)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    const int existing = m_classPaths.indexOf(path);
    if (existing >= 0)
        return m_classIds.value(existing);

    int running = 0;
    for (int length = 1; length <= path.size(); ++length) {
        const QStringList prefix = path.mid(0, length);
        const int index = m_classPaths.indexOf(prefix);
        if (index >= 0) {
            running = m_classIds.value(index);
            continue;
        }
        // m_classIds maps a class's index in m_classPaths to its id, while m_classInfos runs
        // parallel to m_classPaths.
        m_classIds.insert(m_classPaths.size(), m_nextClassId);
        m_classPaths.append(prefix);
        m_classInfos.append(ClassInfo{running, -1});
        running = m_nextClassId;
        ++m_nextClassId;
    }
    return running;
}

// Only the first program-change parameter of an existing class becomes its program list; later
// ones and unknown paths return false without recording the id.
bool MemAPI::setClassProgramChange(const QStringList& path, unsigned int id)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    const int index = m_classPaths.indexOf(path);
    if (index < 0)
        return false;
    ClassInfo& info = m_classInfos[index];
    if (info.programListId != -1)
        return false;
    info.programListId = int(id);
    m_programChangeIds.append(id);
    return true;
}

// ---- publication ----------------------------------------------------------

void MemAPI::publishParameter(const ParamInfo& info, int flags)
{
    Steinberg::Vst::ParameterInfo pi;
    // Zeroing first leaves every field not set below, and the unused tails of the strings, at
    // zero; the short title is always empty.
    std::memset(&pi, 0, sizeof pi);
    pi.id = info.id;
    copyToString128(info.title, pi.title);
    copyToString128(QString(), pi.shortTitle);
    copyToString128(info.units, pi.units);
    pi.stepCount = info.stepCount;
    pi.defaultNormalizedValue = info.defaultNormalized;
    pi.unitId = info.unitId;
    pi.flags = flags;
    // Each parameter object is handed to the host, which takes ownership per IMemIF; with no host
    // it is released at once.
    auto* parameter = new VST3Parameter(pi, this);
    if (m_hostInterface)
        m_hostInterface->MemIF_addParameter(parameter);
    else
        parameter->release();
}

// Runs once. Every declaration must come before it, because units and parameters are published
// only here and the string type table is built only here.
void MemAPI::initialize()
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (m_initialized)
        return;

    CommonMemAPI::initialize();
    // Sized to m_maxId + 1 so that each declared string id indexes in range.
    m_isStrTable.assign(size_t(m_maxId) + 1, false);
    for (auto it = m_strParams.cbegin(); it != m_strParams.cend(); ++it)
        m_isStrTable[it.key()] = true;

    for (int index = 0; index < m_classPaths.size(); ++index) {
        Steinberg::Vst::UnitInfo ui;
        std::memset(&ui, 0, sizeof ui);
        // A unit is created for every class index, root included; the id falls back to the index
        // when no mapping exists.
        ui.id = m_classIds.value(index, index);
        ui.parentUnitId = m_classInfos.at(index).parentId;
        const QStringList& path = m_classPaths.at(index);
        copyToString128(path.isEmpty() ? QStringLiteral("Root") : path.last(), ui.name);
        ui.programListId = m_classInfos.at(index).programListId;
        auto* unit = new Steinberg::Vst::Unit(ui);
        if (m_hostInterface)
            m_hostInterface->MemIF_addUnit(unit);
        else
            unit->release();
    }

    // Automatable parameters first, then all others; each in declaration order.
    for (const ParamInfo& info : qAsConst(m_paramInfos)) {
        if ((info.attribute & kParamKindMask) == kParamKindAutomate)
            publishParameter(info, hostFlagsForKind(kParamKindAutomate));
    }
    for (const ParamInfo& info : qAsConst(m_paramInfos)) {
        // Kinds were already narrowed at declaration, so each remaining entry is read-only,
        // hidden, program-change or bypass.
        const int kind = info.attribute & kParamKindMask;
        if (kind != kParamKindAutomate)
            publishParameter(info, hostFlagsForKind(kind));
    }

    // The flag is set before the lock is dropped, so the first thread to get through sees a ready
    // store; releasing the construction level is what lets waiting threads in.
    m_initialized = true;
    locker.unlock();
    if (m_holdsConstructionLock) {
        m_holdsConstructionLock = false;
        unlockAnnotated(&m_mutex, StoreLockAnnotation);
    }
}

// ---- record stream and bulk initialisation --------------------------------

void MemAPI::getStream(QDataStream* stream, int disableMask, QList<unsigned int> exclude) const
{
    // Writes one record per parameter as a qint32 id and a qint32 byte size, then the value. The
    // size is 4 for an int's current value, 8 for a double's raw bits, and the UTF-8 byte count
    // for a string. Integers come first, then doubles, then strings, each in hash order; int id 7
    // with current 3 is written as 7, 4, 3.
    if (!stream)
        return;
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    for (auto it = m_intParams.cbegin(); it != m_intParams.cend(); ++it) {
        // A parameter whose attribute shares a bit with disableMask is left out, as is any
        // excluded id.
        if (!compareDisableAttribute(it.value()->attribute, disableMask) || exclude.contains(it.key()))
            continue;
        *stream << qint32(it.key()) << qint32(4) << qint32(it.value()->current);
    }
    for (auto it = m_dblParams.cbegin(); it != m_dblParams.cend(); ++it) {
        if (!compareDisableAttribute(it.value()->attribute, disableMask) || exclude.contains(it.key()))
            continue;
        *stream << qint32(it.key()) << qint32(8);
        writeDouble(stream, it.value()->current);
    }
    for (auto it = m_strParams.cbegin(); it != m_strParams.cend(); ++it) {
        if (exclude.contains(it.key()))
            continue;
        // The size is the UTF-8 byte count, not the character count, so non-ASCII text is longer
        // than its QString length.
        const QByteArray bytes = it.value()->current.toUtf8();
        *stream << qint32(it.key()) << qint32(bytes.size());
        stream->writeRawData(bytes.constData(), bytes.size());
    }
}

// Applies the records as current values, so each changed parameter goes through the host and proxy
// notification of the current-value setters.
void MemAPI::setStream(QDataStream* stream, int disableMask, QList<unsigned int> exclude)
{
    readRecords(stream, disableMask, exclude, false);
}

// Applies the records through the default setters instead of the current-value setters.
void MemAPI::setStreamToDefault(QDataStream* stream, int disableMask, QList<unsigned int> exclude)
{
    readRecords(stream, disableMask, exclude, true);
}

// Records up to the end of the stream, applied only when the stream is whole: a malformed
// record (cut short, a negative size, a size beyond what the stream holds) sets the stream's
// status and nothing of the stream is applied.
void MemAPI::readRecords(QDataStream* stream, int disableMask, const QList<unsigned int>& exclude, bool toDefault)
{
    QVector<StreamRecord> records;
    if (!readStreamRecords(stream, std::numeric_limits<qint32>::max(), &records))
        return;
    const QDataStream::ByteOrder order = stream->byteOrder();
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    for (const StreamRecord& record : records) {
        const unsigned int id = record.id;
        qint32 intValue = 0;
        double dblValue = 0.0;
        // A branch is taken only when the id has that type and its value also decodes as that
        // type; otherwise the later branches are tried.
        if (isIntParam(id) && streamRecordInt(record.value, order, &intValue)) {
            // Filtering uses the parameter's own attribute, the same test getStream applies when
            // writing.
            if (!compareDisableAttribute(m_intParams.value(id)->attribute, disableMask) || exclude.contains(id))
                continue;
            // Each accepted record goes either to the default setter or, with notify true, through
            // the full change path of setIntCurrent.
            if (toDefault)
                setIntDefault(id, intValue);
            else
                setIntCurrent(id, intValue, true);
        } else if (isDblParam(id) && streamRecordDouble(record.value, order, &dblValue)) {
            if (!compareDisableAttribute(m_dblParams.value(id)->attribute, disableMask) || exclude.contains(id))
                continue;
            if (toDefault)
                setDblDefault(id, dblValue);
            else
                setDblCurrent(id, dblValue, true);
        } else if (isStrParam(id) && !exclude.contains(id)) {
            const QString text = streamRecordText(record.value);
            if (toDefault)
                setStrDefault(id, text);
            else
                setStrCurrent(id, text);
        }
        // Any other record (unknown id, excluded string, a size that does not fit) is skipped.
    }
}

// Resets current values to each parameter's initial value under the same filters as getStream. It
// goes through the current-value setters, so the changes reach the host and proxies.
void MemAPI::initializeParam(int disableMask, QList<unsigned int> exclude)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    for (auto it = m_intParams.cbegin(); it != m_intParams.cend(); ++it) {
        if (compareDisableAttribute(it.value()->attribute, disableMask) && !exclude.contains(it.key()))
            setIntCurrent(it.key(), it.value()->initial, true);
    }
    for (auto it = m_dblParams.cbegin(); it != m_dblParams.cend(); ++it) {
        if (compareDisableAttribute(it.value()->attribute, disableMask) && !exclude.contains(it.key()))
            setDblCurrent(it.key(), it.value()->initial, true);
    }
    for (auto it = m_strParams.cbegin(); it != m_strParams.cend(); ++it) {
        if (!exclude.contains(it.key()))
            setStrCurrent(it.key(), it.value()->initial);
    }
}

// Resets each default to the parameter's initial value under the same filters.
void MemAPI::initializeToDefault(int disableMask, QList<unsigned int> exclude)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    for (auto it = m_intParams.cbegin(); it != m_intParams.cend(); ++it) {
        if (compareDisableAttribute(it.value()->attribute, disableMask) && !exclude.contains(it.key()))
            setIntDefault(it.key(), it.value()->initial);
    }
    for (auto it = m_dblParams.cbegin(); it != m_dblParams.cend(); ++it) {
        if (compareDisableAttribute(it.value()->attribute, disableMask) && !exclude.contains(it.key()))
            setDblDefault(it.key(), it.value()->initial);
    }
    for (auto it = m_strParams.cbegin(); it != m_strParams.cend(); ++it) {
        if (!exclude.contains(it.key()))
            setStrDefault(it.key(), it.value()->initial);
    }
}

// ---- MIDI controller assignment -------------------------------------------

void MemAPI::assignControlChangeParam(unsigned int id, int controller, int channel)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    // Invalid input returns without any error report.
    if (controller < 0 || controller > 119 || channel < -1 || channel > 15)
        return;
    m_controlChangeMap[controller].insert(channel, id);
}

void MemAPI::assignAfterTouchParam(unsigned int id, int channel)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (channel < -1 || channel > 15)
        return;
    m_afterTouchMap.insert(channel, id);
}

void MemAPI::assignPitchBendParam(unsigned int id, int channel)
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    if (channel < -1 || channel > 15)
        return;
    m_pitchBendMap.insert(channel, id);
}

namespace {
// Looks up the exact channel first, then the -1 entry. With channel 2 mapped to id 9 and -1 to id
// 4, channel 2 gives 9 and channel 5 gives 4; with neither present the answer is InvalidParamID
// with ok false.
unsigned int lookupChannel(const QHash<int, unsigned int>& map, int channel, bool* ok)
{
    auto it = map.constFind(channel);
    if (it == map.constEnd())
        it = map.constFind(-1);
    if (it == map.constEnd()) {
        setResult(ok, false);
        return InvalidParamID;
    }
    setResult(ok, true);
    return it.value();
}
} // namespace

// A controller with no assignment at all answers InvalidParamID before any channel is looked at.
unsigned int MemAPI::getControlChangeParamID(int controller, int channel, bool* ok) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    auto it = m_controlChangeMap.constFind(controller);
    if (it == m_controlChangeMap.constEnd()) {
        setResult(ok, false);
        return InvalidParamID;
    }
    return lookupChannel(it.value(), channel, ok);
}

unsigned int MemAPI::getAfterTouchParamID(int channel, bool* ok) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    return lookupChannel(m_afterTouchMap, channel, ok);
}

unsigned int MemAPI::getPitchBendParamID(int channel, bool* ok) const
{
    AnnotatedLocker locker(&m_mutex, StoreLockAnnotation);
    return lookupChannel(m_pitchBendMap, channel, ok);
}

// The MIDI reset requests do nothing in this store.
void MemAPI::allSoundsOff() {}
void MemAPI::resetAllControllers() {}
void MemAPI::allNotesOff() {}

} // namespace PLOME_M
