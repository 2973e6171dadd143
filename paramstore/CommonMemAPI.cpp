/*
 * Keeps a parameter store's records, integer and double ones in separate maps keyed by id, and
 * converts values between raw, normalized [0, 1] and text forms. Each conversion uses the record's
 * own callback when one is set, and otherwise a linear or plain-number rule; results are clamped
 * to the record's range. Records are declared through the append methods. initialize() then builds
 * id-indexed type tables that replace the map lookups in isIntParam and isDblParam. Ids declared
 * after initialize() are not in those tables.
 */
#include "paramstore/CommonMemAPI.h"

#include "paramstore/MemUtil.h"

#include <cmath>
#include <limits>

namespace PLOME_M {

CommonMemAPI::CommonMemAPI() = default;

// The maps own their records, and each one is deleted here.
CommonMemAPI::~CommonMemAPI()
{
    qDeleteAll(m_intParams);
    qDeleteAll(m_dblParams);
}

// ---- clamping -------------------------------------------------------------

int CommonMemAPI::adjustInt(const IntParam& param, int value)
{
    // An int always fits the 64-bit path, which does the clamping.
    return adjustIntWide(param, value);
}

int CommonMemAPI::adjustIntWide(const IntParam& param, qint64 value)
{
    // A record whose minimum exceeds its maximum clamps to the swapped pair; with minimum 10 and
    // maximum 0, 15 becomes 10 and -3 becomes 0.
    qint64 low = param.minimum;
    qint64 high = param.maximum;
    if (!(param.minimum < param.maximum)) {
        low = param.maximum;
        high = param.minimum;
    }
    // Both bounds come from int fields, so these narrowing casts keep their value.
    if (value < low)
        return int(low);
    if (value > high)
        return int(high);
    return int(value);
}

double CommonMemAPI::adjustDbl(const DblParam& param, double value)
{
    double low = param.minimum;
    double high = param.maximum;
    if (!(param.minimum < param.maximum)) {
        low = param.maximum;
        high = param.minimum;
    }
    // NaN fails every comparison below, so it is sent to the upper bound explicitly.
    if (std::isnan(value))
        return high;
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

double CommonMemAPI::adjustNormalized(double normalized)
{
    // NaN becomes 1.0, the top of the range, just as adjustDbl sends it to the upper bound.
    if (std::isnan(normalized))
        return 1.0;
    if (normalized < 0.0)
        return 0.0;
    if (normalized > 1.0)
        return 1.0;
    return normalized;
}

bool CommonMemAPI::compareDisableAttribute(int attribute, int mask)
{
    // True when the attribute has none of the mask's bits; attribute 0b0110 with mask 0b0001 gives
    // true, and with mask 0b0010 gives false.
    return (attribute & mask) == 0;
}

// ---- records --------------------------------------------------------------

const CommonMemAPI::IntParam* CommonMemAPI::intRecord(unsigned int id) const
{
    // The type check comes first, so after initialize() the table decides; a key missing from the
    // map still yields null.
    return isIntParam(id) ? m_intParams.value(id, nullptr) : nullptr;
}

CommonMemAPI::IntParam* CommonMemAPI::intRecord(unsigned int id)
{
    return isIntParam(id) ? m_intParams.value(id, nullptr) : nullptr;
}

const CommonMemAPI::DblParam* CommonMemAPI::dblRecord(unsigned int id) const
{
    return isDblParam(id) ? m_dblParams.value(id, nullptr) : nullptr;
}

CommonMemAPI::DblParam* CommonMemAPI::dblRecord(unsigned int id)
{
    return isDblParam(id) ? m_dblParams.value(id, nullptr) : nullptr;
}

bool CommonMemAPI::isIntParam(unsigned int id) const
{
    if (!m_typeTablesBuilt)
        return m_intParams.contains(id);
    // Ids past the end of the table, that is above m_maxId, are not parameters.
    return id < m_isIntTable.size() && m_isIntTable[id];
}

bool CommonMemAPI::isDblParam(unsigned int id) const
{
    if (!m_typeTablesBuilt)
        return m_dblParams.contains(id);
    return id < m_isDblTable.size() && m_isDblTable[id];
}

// ---- integer values -------------------------------------------------------

#define INT_FIELD_GETTER(name, field)                              \
    int CommonMemAPI::name(unsigned int id, bool* ok) const        \
    {                                                              \
        const IntParam* p = intRecord(id);                         \
        setResult(ok, p != nullptr);                               \
        return p ? p->field : 0;                                   \
    }

// Each getter reports whether the id names an integer record, and answers 0 for any other id.
INT_FIELD_GETTER(getIntMinimum, minimum)
INT_FIELD_GETTER(getIntMaximum, maximum)
INT_FIELD_GETTER(getIntInitial, initial)
INT_FIELD_GETTER(getIntDefault, defaultValue)
#undef INT_FIELD_GETTER

void CommonMemAPI::setIntDefault(unsigned int id, int value, bool* ok)
{
    IntParam* p = intRecord(id);
    setResult(ok, p != nullptr);
    // A new default is clamped to the record's range; an unknown id changes nothing.
    if (p)
        p->defaultValue = adjustInt(*p, value);
}

double CommonMemAPI::convertIntToNormalized(unsigned int id, int value, bool* ok) const
{
    const IntParam* p = intRecord(id);
    if (!p) {
        setResult(ok, false);
        return 0.0;
    }
    double r;
    // A callback that clears its flag fails the conversion; otherwise its result is still clamped
    // to [0, 1].
    if (p->toNormalized) {
        bool local = true;
        r = p->toNormalized(id, value, &local);
        if (!local) {
            setResult(ok, false);
            return 0.0;
        }
    } else {
        // Differences in 64 bits: a wide range must not overflow.
        const double num = double(qint64(value) - qint64(p->minimum));
        const double den = double(qint64(p->maximum) - qint64(p->minimum));
        // With minimum 0, maximum 10 and value 5 the result is 0.5; in a one-value range a value
        // below it gives 0 and one at or above gives 1. Values outside the range clamp to 0 or 1
        // afterwards.
        r = den != 0.0 ? num / den : (num < 0.0 ? 0.0 : 1.0);
    }
    setResult(ok, true);
    return adjustNormalized(r);
}

int CommonMemAPI::convertIntFromNormalized(unsigned int id, double normalized, bool* ok) const
{
    const IntParam* p = intRecord(id);
    if (!p) {
        setResult(ok, false);
        return 0;
    }
    // The input is clamped to [0, 1] before any callback sees it.
    const double n = adjustNormalized(normalized);
    if (p->fromNormalized) {
        bool local = true;
        const int v = p->fromNormalized(id, n, &local);
        if (!local) {
            setResult(ok, false);
            return 0;
        }
        setResult(ok, true);
        // Callback results are clamped to the record's range as well.
        return adjustInt(*p, v);
    }
    // Each value owns an equal share of [0, 1]; 1.0 lands one past the end
    // and is clamped. The sum is formed in 64 bits and clamped before narrowing.
    qint64 span = qint64(p->maximum) - qint64(p->minimum);
    // For 0..9 the span becomes 10: 0.5 maps to 5, and 1.0 maps to 10, which clamps to 9. For
    // minimum 10 and maximum 0 the span is -11, so 0.5 gives trunc(-5.5) = -5 and the value 5.
    span = span > 0 ? span + 1 : span - 1;
    const qint64 offset = qint64(std::trunc(n * double(span)));
    setResult(ok, true);
    return adjustIntWide(*p, qint64(p->minimum) + offset);
}

QString CommonMemAPI::convertIntToString(unsigned int id, int value, bool* ok) const
{
    const IntParam* p = intRecord(id);
    if (!p) {
        setResult(ok, false);
        return QString();
    }
    // A custom formatter answers and reports on its own, and its input is not clamped first.
    if (p->toString)
        return p->toString(id, value, ok);
    setResult(ok, true);
    // The default text is the clamped value in base 10 followed by the units; 150 on range 0..127
    // with units "ms" gives "127ms".
    return QString::number(adjustInt(*p, value), 10) + p->units;
}

int CommonMemAPI::convertIntFromString(unsigned int id, const QString& text, bool* ok) const
{
    const IntParam* p = intRecord(id);
    if (!p) {
        setResult(ok, false);
        return 0;
    }
    int v = 0;
    if (p->fromString) {
        bool local = true;
        v = p->fromString(id, text, &local);
        if (!local) {
            setResult(ok, false);
            return 0;
        }
    } else {
        QString body = text;
        // A units suffix is removed case-insensitively before parsing; with units "ms", the text
        // "120MS" leaves "120".
        if (!p->units.isEmpty() && body.endsWith(p->units, Qt::CaseInsensitive))
            body.chop(p->units.size());
        bool parsed = false;
        // Text that toInt rejects, such as "12.5" or an empty body, fails the conversion.
        v = body.toInt(&parsed, 10);
        if (!parsed) {
            setResult(ok, false);
            return 0;
        }
    }
    setResult(ok, true);
    // Parsed values and callback values are both clamped to the record's range.
    return adjustInt(*p, v);
}

// ---- double values --------------------------------------------------------

#define DBL_FIELD_GETTER(name, field)                              \
    double CommonMemAPI::name(unsigned int id, bool* ok) const     \
    {                                                              \
        const DblParam* p = dblRecord(id);                         \
        setResult(ok, p != nullptr);                               \
        return p ? p->field : 0.0;                                 \
    }

// These follow the same contract as the integer getters, answering 0.0 for an unknown id.
DBL_FIELD_GETTER(getDblMinimum, minimum)
DBL_FIELD_GETTER(getDblMaximum, maximum)
DBL_FIELD_GETTER(getDblInitial, initial)
DBL_FIELD_GETTER(getDblDefault, defaultValue)
#undef DBL_FIELD_GETTER

void CommonMemAPI::setDblDefault(unsigned int id, double value, bool* ok)
{
    DblParam* p = dblRecord(id);
    setResult(ok, p != nullptr);
    // The new default is clamped to the record's range; an unknown id changes nothing.
    if (p)
        p->defaultValue = adjustDbl(*p, value);
}

double CommonMemAPI::convertDblToNormalized(unsigned int id, double value, bool* ok) const
{
    const DblParam* p = dblRecord(id);
    if (!p) {
        setResult(ok, false);
        return 0.0;
    }
    double r;
    if (p->toNormalized) {
        bool local = true;
        r = p->toNormalized(id, value, &local);
        if (!local) {
            setResult(ok, false);
            return 0.0;
        }
    } else {
        const double num = value - p->minimum;
        const double den = p->maximum - p->minimum;
        // A one-value range: 1 at or above the value, 0 below it.
        r = den != 0.0 ? num / den : (num < 0.0 ? 0.0 : 1.0);
    }
    setResult(ok, true);
    // A value outside the range, such as 12 on 0..10, clamps to 1.0.
    return adjustNormalized(r);
}

double CommonMemAPI::convertDblFromNormalized(unsigned int id, double normalized, bool* ok) const
{
    const DblParam* p = dblRecord(id);
    if (!p) {
        setResult(ok, false);
        return 0.0;
    }
    const double n = adjustNormalized(normalized);
    double v;
    if (p->fromNormalized) {
        bool local = true;
        v = p->fromNormalized(id, n, &local);
        if (!local) {
            setResult(ok, false);
            return 0.0;
        }
    } else {
        // A linear map: 0.25 on range 20..100 gives 0.25 * 80 + 20 = 40.
        v = n * (p->maximum - p->minimum) + p->minimum;
    }
    setResult(ok, true);
    return adjustDbl(*p, v);
}

QString CommonMemAPI::convertDblToString(unsigned int id, double value, bool* ok) const
{
    const DblParam* p = dblRecord(id);
    if (!p) {
        setResult(ok, false);
        return QString();
    }
    if (p->toString)
        return p->toString(id, value, ok);
    setResult(ok, true);
    // Six significant digits, in fixed or exponent form as 'g' chooses; 1234567.0 becomes
    // "1.23457e+06" followed by the units.
    return QString::number(adjustDbl(*p, value), 'g', 6) + p->units;
}

double CommonMemAPI::convertDblFromString(unsigned int id, const QString& text, bool* ok) const
{
    const DblParam* p = dblRecord(id);
    if (!p) {
        setResult(ok, false);
        return 0.0;
    }
    double v = 0.0;
    if (p->fromString) {
        bool local = true;
        v = p->fromString(id, text, &local);
        if (!local) {
            setResult(ok, false);
            return 0.0;
        }
    } else {
        QString body = text;
        if (!p->units.isEmpty() && body.endsWith(p->units, Qt::CaseInsensitive))
            body.chop(p->units.size());
        bool parsed = false;
        v = body.toDouble(&parsed);
        if (!parsed) {
            setResult(ok, false);
            return 0.0;
        }
    }
    setResult(ok, true);
    return adjustDbl(*p, v);
}

// ---- composites (every step through the operation table) ------------------

double CommonMemAPI::getNormalized(unsigned int id, bool* ok) const
{
    bool got = false;
    // Integer records are checked first; the double records are consulted only when the id is not
    // an integer parameter.
    if (isIntParam(id)) {
        // A failed read of the current value fails the whole call before any conversion runs.
        const int v = getIntCurrent(id, &got);
        if (!got) {
            setResult(ok, false);
            return 0.0;
        }
        return convertIntToNormalized(id, v, ok);
    }
    if (isDblParam(id)) {
        const double v = getDblCurrent(id, &got);
        if (!got) {
            setResult(ok, false);
            return 0.0;
        }
        return convertDblToNormalized(id, v, ok);
    }
    setResult(ok, false);
    return 0.0;
}

bool CommonMemAPI::setNormalized(unsigned int id, double normalized, bool notify, bool* ok)
{
    // The setter receives a value already converted and clamped to the record's range.
    const double n = adjustNormalized(normalized);
    bool converted = false;
    if (isIntParam(id)) {
        const int v = convertIntFromNormalized(id, n, &converted);
        if (!converted) {
            setResult(ok, false);
            return false;
        }
        // notify and ok pass through to the setter, whose answer becomes the result.
        return setIntCurrent(id, v, notify, ok);
    }
    if (isDblParam(id)) {
        const double v = convertDblFromNormalized(id, n, &converted);
        if (!converted) {
            setResult(ok, false);
            return false;
        }
        return setDblCurrent(id, v, notify, ok);
    }
    setResult(ok, false);
    return false;
}

QString CommonMemAPI::getNumString(unsigned int id, bool* ok) const
{
    bool got = false;
    if (isIntParam(id)) {
        const int v = getIntCurrent(id, &got);
        if (!got) {
            setResult(ok, false);
            return QString();
        }
        return convertIntToString(id, v, ok);
    }
    if (isDblParam(id)) {
        const double v = getDblCurrent(id, &got);
        if (!got) {
            setResult(ok, false);
            return QString();
        }
        return convertDblToString(id, v, ok);
    }
    setResult(ok, false);
    return QString();
}

bool CommonMemAPI::setNumString(unsigned int id, const QString& text, bool notify, bool* ok)
{
    bool converted = false;
    if (isIntParam(id)) {
        const int v = convertIntFromString(id, text, &converted);
        if (!converted) {
            setResult(ok, false);
            return false;
        }
        return setIntCurrent(id, v, notify, ok);
    }
    if (isDblParam(id)) {
        const double v = convertDblFromString(id, text, &converted);
        if (!converted) {
            setResult(ok, false);
            return false;
        }
        return setDblCurrent(id, v, notify, ok);
    }
    setResult(ok, false);
    return false;
}

QString CommonMemAPI::convertNormalizedToString(unsigned int id, double normalized, bool* ok) const
{
    // The normalized position is turned into a raw value and that value is formatted; on 0..9 with
    // no callbacks, 0.5 shows "5" followed by the units.
    const double n = adjustNormalized(normalized);
    bool converted = false;
    if (isIntParam(id)) {
        const int v = convertIntFromNormalized(id, n, &converted);
        if (!converted) {
            setResult(ok, false);
            return QString();
        }
        return convertIntToString(id, v, ok);
    }
    if (isDblParam(id)) {
        const double v = convertDblFromNormalized(id, n, &converted);
        if (!converted) {
            setResult(ok, false);
            return QString();
        }
        return convertDblToString(id, v, ok);
    }
    setResult(ok, false);
    return QString();
}

double CommonMemAPI::convertNormalizedFromString(unsigned int id, const QString& text, bool* ok) const
{
    bool converted = false;
    if (isIntParam(id)) {
        const int v = convertIntFromString(id, text, &converted);
        if (!converted) {
            setResult(ok, false);
            return 0.0;
        }
        // The text is parsed and clamped to the range before it is normalized.
        return convertIntToNormalized(id, v, ok);
    }
    if (isDblParam(id)) {
        const double v = convertDblFromString(id, text, &converted);
        if (!converted) {
            setResult(ok, false);
            return 0.0;
        }
        return convertDblToNormalized(id, v, ok);
    }
    setResult(ok, false);
    return 0.0;
}

// ---- tables and queries ---------------------------------------------------

void CommonMemAPI::initialize()
{
    // The tables are indexed by id, so their size is the largest declared id plus one; ids 3 and
    // 70 give 71 entries.
    const size_t size = size_t(m_maxId) + 1;
    m_isIntTable.assign(size, false);
    m_isDblTable.assign(size, false);
    for (auto it = m_intParams.cbegin(); it != m_intParams.cend(); ++it)
        m_isIntTable[it.key()] = true;
    for (auto it = m_dblParams.cbegin(); it != m_dblParams.cend(); ++it)
        m_isDblTable[it.key()] = true;
    // From here on, isIntParam and isDblParam consult only these tables.
    m_typeTablesBuilt = true;
}

QList<unsigned int> CommonMemAPI::getParamIDList() const
{
    // Ids come in declaration order, as noteDeclaredId appended them.
    return m_idList;
}

int CommonMemAPI::getParamAttribute(unsigned int id, bool* ok) const
{
    // Each query checks the integer records, then the double ones, and reports failure with a zero
    // or empty answer for any other id.
    if (isIntParam(id)) {
        setResult(ok, true);
        return m_intParams.value(id)->attribute;
    }
    if (isDblParam(id)) {
        setResult(ok, true);
        return m_dblParams.value(id)->attribute;
    }
    setResult(ok, false);
    return 0;
}

QString CommonMemAPI::getParamUnits(unsigned int id, bool* ok) const
{
    if (isIntParam(id)) {
        setResult(ok, true);
        return m_intParams.value(id)->units;
    }
    if (isDblParam(id)) {
        setResult(ok, true);
        return m_dblParams.value(id)->units;
    }
    setResult(ok, false);
    return QString();
}

QString CommonMemAPI::getParamName(unsigned int id, bool* ok) const
{
    bool known = false;
    const QStringList path = getParamPath(id, &known);
    setResult(ok, known);
    // The name is the last element of the path; an empty path or an unknown id gives an empty
    // string.
    return path.isEmpty() ? QString() : path.last();
}

QStringList CommonMemAPI::getParamPath(unsigned int id, bool* ok) const
{
    if (isIntParam(id)) {
        setResult(ok, true);
        return m_intParams.value(id)->path;
    }
    if (isDblParam(id)) {
        setResult(ok, true);
        return m_dblParams.value(id)->path;
    }
    setResult(ok, false);
    return QStringList();
}

// ---- declaration ----------------------------------------------------------

void CommonMemAPI::noteDeclaredId(unsigned int id)
{
    m_idList.append(id);
    // m_maxId sets the size of the tables initialize() builds.
    if (id > m_maxId)
        m_maxId = id;
}

void CommonMemAPI::appendIntParam(unsigned int id, int minimum, int maximum, int defaultValue, int attribute,
                                  const QString& units, const QStringList& path, const QString& name,
                                  IntToStringFunc toString, IntFromStringFunc fromString,
                                  IntToNormalizedFunc toNormalized, IntFromNormalizedFunc fromNormalized)
{
    Q_UNUSED(name)
    noteDeclaredId(id);
    auto* p = new IntParam;
    p->minimum = minimum;
    p->maximum = maximum;
    // The initial, default and current values all start at the declared default, without clamping.
    p->initial = defaultValue;
    p->defaultValue = defaultValue;
    p->current = defaultValue;
    p->attribute = attribute;
    p->units = units;
    p->path = path;
    p->toString = toString;
    p->fromString = fromString;
    p->toNormalized = toNormalized;
    p->fromNormalized = fromNormalized;
    // Redeclaring an id replaces the earlier record and deletes it; when there was none, deleting
    // null does nothing.
    delete m_intParams.value(id, nullptr);
    m_intParams.insert(id, p);
}

void CommonMemAPI::appendDblParam(unsigned int id, double minimum, double maximum, double defaultValue,
                                  int attribute, const QString& units, const QStringList& path,
                                  const QString& name, DblToStringFunc toString, DblFromStringFunc fromString,
                                  DblToNormalizedFunc toNormalized, DblFromNormalizedFunc fromNormalized)
{
    Q_UNUSED(name)
    noteDeclaredId(id);
    auto* p = new DblParam;
    p->minimum = minimum;
    p->maximum = maximum;
    p->initial = defaultValue;
    p->defaultValue = defaultValue;
    p->current = defaultValue;
    p->attribute = attribute;
    p->units = units;
    p->path = path;
    p->toString = toString;
    p->fromString = fromString;
    p->toNormalized = toNormalized;
    p->fromNormalized = fromNormalized;
    delete m_dblParams.value(id, nullptr);
    m_dblParams.insert(id, p);
}

void CommonMemAPI::appendProgramChangeParam(unsigned int id, int minimum, int maximum, int defaultValue,
                                            const QStringList& path, const QString& name,
                                            ProgramInfoFunc programCallback1, ProgramInfoFunc programCallback2,
                                            ProgramNameFunc programCallback3, IntToStringFunc toString,
                                            IntFromStringFunc fromString)
{
    // Program change parameters carry no units and no normalization callbacks, so the linear rules
    // apply to them.
    appendIntParam(id, minimum, maximum, defaultValue,
                   kParamKindProgramChange | kParamStepped | kParamStored | kParamHostVisible, QString(), path,
                   name, toString, fromString, nullptr, nullptr);
    // Only the non-null program callbacks are recorded.
    if (programCallback1)
        m_programCallbacks1.insert(id, programCallback1);
    if (programCallback2)
        m_programCallbacks2.insert(id, programCallback2);
    if (programCallback3)
        m_programCallbacks3.insert(id, programCallback3);
}

void CommonMemAPI::appendBypassParam(unsigned int id, const QStringList& path, const QString& name,
                                     IntToStringFunc toString, IntFromStringFunc fromString)
{
    // Declares an integer on 0..1 that starts at 0.
    appendIntParam(id, 0, 1, 0, kParamKindBypass | kParamStepped | kParamStored | kParamHostVisible, QString(),
                   path, name, toString, fromString, nullptr, nullptr);
}

} // namespace PLOME_M
