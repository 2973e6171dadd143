/*
 * A numeric control bound to a store parameter, with two ways of working. While unconnected it
 * keeps its own value, range and default in local fields; these are rounded to whole numbers for
 * IntegerValue and clamped between the bounds. Once connected, every getter and setter goes to the
 * bound parameter through MemProxy, chosen by m_rangeType: a normalized value in 0..1, or the
 * parameter's plain int or double units. Local setters call updateParam() after a real change only
 * while unconnected. A getter whose range type and parameter kind match no branch returns 0.0.
 */
#include "editorbase/MemRangeControl.h"

#include "paramstore/MemUtil.h"

#include <algorithm>
#include <cmath>

namespace PLOME_M {

namespace {

// Direction of one step across the bounds: +1 when they rise, -1 when they fall, 0 when they are
// equal; sign(0, 100) is 1.0 and sign(100, 0) is -1.0.
double sign(double low, double high)
{
    if (low < high)
        return 1.0;
    if (low > high)
        return -1.0;
    return 0.0;
}

} // namespace

MemRangeControl::MemRangeControl() = default;

MemRangeControl::~MemRangeControl() = default;

bool MemRangeControl::isIntParam() const
{
    // Unconnected, the answer comes from m_valueType alone, so a DoubleValue control reports false
    // here.
    return isConnected() ? MemProxy::isIntParam() : m_valueType == IntegerValue;
}

bool MemRangeControl::isDblParam() const
{
    return isConnected() ? MemProxy::isDblParam() : m_valueType == DoubleValue;
}

double MemRangeControl::rounded(double value) const
{
    // Halves round up: 2.5 becomes 3 and -2.5 becomes -2.
    return m_valueType == IntegerValue ? std::floor(value + 0.5) : value;
}

double MemRangeControl::clamped(double value) const
{
    // The bounds are ordered here because setMinimum and setMaximum store what they get; with
    // minimum 10 and maximum 0, the value 15 clamps to 10.
    const double low = std::min(m_minimum, m_maximum);
    const double high = std::max(m_minimum, m_maximum);
    return std::min(std::max(value, low), high);
}

void MemRangeControl::clampLocalValues()
{
    m_value = clamped(m_value);
    m_defaultValue = clamped(m_defaultValue);
}

void MemRangeControl::setRangeType(RangeType type)
{
    // When connected, value(), minimum() and the other getters now read a different face of the
    // parameter, so observers are refreshed.
    m_rangeType = type;
    if (isConnected())
        updateParam();
}

void MemRangeControl::setValueType(ValueType type)
{
    m_valueType = type;
    // When connected, the bound parameter decides int or double, and the local fields stay as they
    // are.
    if (isConnected())
        return;
    // The bounds and value pass through their setters again so they are rounded to the new type;
    // switching to IntegerValue with a maximum of 99.6 stores 100.
    setRange(m_minimum, m_maximum);
    setValue(m_value);
    m_defaultValue = clamped(rounded(m_defaultValue));
}

void MemRangeControl::setRange(double first, double second)
{
    // A NaN would pass through the comparisons below, since every comparison with it is false.
    if (std::isnan(first) || std::isnan(second))
        return;
    const double a = rounded(first);
    const double b = rounded(second);
    // The arguments may come in either order: setRange(10, 0) stores 0..10.
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    // Unchanged bounds skip both the clamping and the notification.
    if (low == m_minimum && high == m_maximum)
        return;
    m_minimum = low;
    m_maximum = high;
    clampLocalValues();
    if (!isConnected())
        updateParam();
}

void MemRangeControl::setMinimum(double value)
{
    if (std::isnan(value))
        return;
    // There is no reordering against m_maximum: a minimum above it is kept as given, and clamped()
    // orders the two.
    const double v = rounded(value);
    if (v == m_minimum)
        return;
    m_minimum = v;
    clampLocalValues();
    if (!isConnected())
        updateParam();
}

void MemRangeControl::setMaximum(double value)
{
    if (std::isnan(value))
        return;
    const double v = rounded(value);
    if (v == m_maximum)
        return;
    m_maximum = v;
    clampLocalValues();
    if (!isConnected())
        updateParam();
}

void MemRangeControl::adjustRange()
{
    // Clamps the local value and default into the current bounds again, then notifies while
    // unconnected.
    clampLocalValues();
    if (!isConnected())
        updateParam();
}

void MemRangeControl::setValue(double value)
{
    if (std::isnan(value))
        return;
    // When connected, the value goes to the parameter and m_value is left untouched.
    if (isConnected()) {
        if (m_rangeType == NormalizedRange) {
            // The normalized face accepts only 0..1; 1.4 is sent as 1.0.
            setNormalized(std::min(std::max(value, 0.0), 1.0));
        } else if (m_rangeType == PlainRange) {
            if (MemProxy::isIntParam()) {
                // Rounded, then clamped into the parameter's range before it becomes an int.
                const double low = getIntMinimum();
                const double high = getIntMaximum();
                const double v = std::floor(value + 0.5);
                setIntCurrent(roundToInt(std::min(std::max(v, std::min(low, high)), std::max(low, high))));
            } else if (MemProxy::isDblParam()) {
                // A double parameter gets the value as given, with no clamping here.
                setDblCurrent(value);
            }
        }
        return;
    }
    // With IntegerValue and range 0..100, setValue(100.7) rounds to 101 and then clamps to 100.
    const double v = clamped(rounded(value));
    if (v == m_value)
        return;
    m_value = v;
    updateParam();
}

void MemRangeControl::setDefaultValue(double value)
{
    if (std::isnan(value))
        return;
    // The default is stored without updateParam.
    m_defaultValue = clamped(rounded(value));
}

double MemRangeControl::value() const
{
    if (!isConnected())
        return m_value;
    if (m_rangeType == NormalizedRange)
        return getNormalized();
    if (m_rangeType == PlainRange) {
        if (MemProxy::isIntParam())
            return getIntCurrent();
        if (MemProxy::isDblParam())
            return getDblCurrent();
    }
    return 0.0;
}

double MemRangeControl::minimum() const
{
    if (!isConnected())
        return m_minimum;
    // In NormalizedRange this falls through to 0.0, the lower end of 0..1.
    if (m_rangeType == PlainRange) {
        if (MemProxy::isIntParam())
            return getIntMinimum();
        if (MemProxy::isDblParam())
            return getDblMinimum();
    }
    return 0.0;
}

double MemRangeControl::maximum() const
{
    if (!isConnected())
        return m_maximum;
    if (m_rangeType == NormalizedRange)
        return 1.0;
    if (m_rangeType == PlainRange) {
        if (MemProxy::isIntParam())
            return getIntMaximum();
        if (MemProxy::isDblParam())
            return getDblMaximum();
    }
    return 0.0;
}

double MemRangeControl::defaultValue() const
{
    if (!isConnected())
        return m_defaultValue;
    if (m_rangeType == NormalizedRange) {
        // A normalized default goes through the parameter's own conversion of its plain default.
        if (MemProxy::isIntParam())
            return convertIntToNormalized(getIntDefault());
        if (MemProxy::isDblParam())
            return convertDblToNormalized(getDblDefault());
    } else if (m_rangeType == PlainRange) {
        if (MemProxy::isIntParam())
            return getIntDefault();
        if (MemProxy::isDblParam())
            return getDblDefault();
    }
    return 0.0;
}

double MemRangeControl::getStep() const
{
    if (!isConnected()) {
        // An integer control steps by one unit toward the maximum; a double control steps by a
        // hundredth of the span, so 0..50 gives 0.5, and the step is negative when the minimum is
        // above the maximum.
        if (m_valueType == IntegerValue)
            return sign(m_minimum, m_maximum);
        if (m_valueType == DoubleValue)
            return (m_maximum - m_minimum) / 100.0;
        return 0.0;
    }
    const bool isInt = MemProxy::isIntParam();
    const bool isDbl = MemProxy::isDblParam();
    if (m_rangeType == NormalizedRange) {
        if (isInt) {
            // The span in 64 bits: a full int range does not overflow, a one-value range has no step.
            const long long span = static_cast<long long>(getIntMaximum()) - getIntMinimum();
            // An int range of 0..127 gives a normalized step of 1/127.
            return span == 0 ? 0.0 : 1.0 / static_cast<double>(span);
        }
        // A double parameter seen through the normalized face always steps by 0.01.
        return isDbl ? 0.01 : 0.0;
    }
    if (m_rangeType == PlainRange) {
        if (isInt)
            return sign(getIntMinimum(), getIntMaximum());
        if (isDbl)
            return (getDblMaximum() - getDblMinimum()) / 100.0;
    }
    return 0.0;
}

} // namespace PLOME_M
