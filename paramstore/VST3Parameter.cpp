/*
 * Adapts a store parameter to the host's parameter interface. Each conversion asks the store about
 * the id taken from the ParameterInfo, choosing the integer or double conversions by the
 * parameter's kind. Without a store, or when the store reports failure, the results fall back to
 * 0.0, to false, or to an untouched string.
 */
#include "paramstore/VST3Parameter.h"

#include "paramstore/MemUtil.h"

#include <QString>
#include <cmath>
#include <limits>

namespace PLOME_M {

VST3Parameter::VST3Parameter(const Steinberg::Vst::ParameterInfo& info, IMemAPI* store)
    : Steinberg::Vst::Parameter(info)
    , m_memAPI(store)
    , m_paramId(info.id)
{
}

VST3Parameter::~VST3Parameter() = default;

void VST3Parameter::toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const
{
    // The host's buffer is left unchanged when there is no store or no buffer, and when the
    // store's conversion fails.
    if (!m_memAPI || !string)
        return;
    bool ok = false;
    const QString text = m_memAPI->convertNormalizedToString(m_paramId, valueNormalized, &ok);
    if (!ok)
        return;
    copyToString128(text, string);
}

bool VST3Parameter::fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const
{
    if (!m_memAPI)
        return false;
    // A null host string reaches the store as empty text. valueNormalized is written even when the
    // store reports failure.
    const QString text = string ? QString::fromUtf16(reinterpret_cast<const char16_t*>(string)) : QString();
    bool ok = false;
    valueNormalized = m_memAPI->convertNormalizedFromString(m_paramId, text, &ok);
    return ok;
}

Steinberg::Vst::ParamValue VST3Parameter::toPlain(Steinberg::Vst::ParamValue valueNormalized) const
{
    if (!m_memAPI)
        return 0.0;
    bool ok = false;
    // Int is checked before double. A parameter of neither kind, such as a string one, maps to
    // 0.0.
    if (m_memAPI->isIntParam(m_paramId)) {
        const int v = m_memAPI->convertIntFromNormalized(m_paramId, valueNormalized, &ok);
        return ok ? double(v) : 0.0;
    }
    if (m_memAPI->isDblParam(m_paramId)) {
        const double v = m_memAPI->convertDblFromNormalized(m_paramId, valueNormalized, &ok);
        return ok ? v : 0.0;
    }
    return 0.0;
}

Steinberg::Vst::ParamValue VST3Parameter::toNormalized(Steinberg::Vst::ParamValue plainValue) const
{
    if (!m_memAPI)
        return 0.0;
    if (m_memAPI->isIntParam(m_paramId)) {
        // plain + 0.5 cut toward zero, saturated into the int range; NaN
        // counts as the top of it.
        const double shifted = std::isnan(plainValue) ? double(std::numeric_limits<int>::max()) : plainValue + 0.5;
        // Example: 2.5 becomes 3.0 and is cut to 3; -2.7 becomes -2.2 and is cut to -2; 1e10
        // saturates to INT_MAX.
        return m_memAPI->convertIntToNormalized(m_paramId, truncateToInt(shifted));
    }
    if (m_memAPI->isDblParam(m_paramId)) {
        // The fraction is dropped; the cut stays in double, so no value overflows.
        return m_memAPI->convertDblToNormalized(m_paramId, std::trunc(plainValue));
    }
    return 0.0;
}

} // namespace PLOME_M
