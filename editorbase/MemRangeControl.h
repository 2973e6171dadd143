// Numeric control face over a store parameter, with a local range while unbound.
#pragma once

#include "paramstore/MemProxy.h"

namespace PLOME_M {

class MemRangeControl : public MemProxy
{
public:
    enum RangeType : int { PlainRange = 0, NormalizedRange = 1 };
    enum ValueType : int { IntegerValue = 0, DoubleValue = 1 };

    MemRangeControl();
    ~MemRangeControl() override;

    // Connected: the bound parameter's kind; unconnected: the value type.
    bool isIntParam() const override;
    bool isDblParam() const override;

    void setRangeType(RangeType type);
    void setValueType(ValueType type);
    // A NaN argument changes nothing in any of these.
    void setRange(double first, double second);
    void setValue(double value);
    void setDefaultValue(double value);
    void setMinimum(double value);
    void setMaximum(double value);
    void adjustRange();

    double value() const;
    double minimum() const;
    double maximum() const;
    double defaultValue() const;
    double getStep() const;

    RangeType rangeType() const { return m_rangeType; }
    ValueType valueType() const { return m_valueType; }

private:
    // floor(x + 0.5) with IntegerValue, else x.
    double rounded(double value) const;
    // Into the closed interval between the local bounds, whichever is larger.
    double clamped(double value) const;
    void clampLocalValues();

    RangeType m_rangeType = NormalizedRange;
    ValueType m_valueType = IntegerValue;
    double m_value = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_defaultValue = 0.0;
};

} // namespace PLOME_M
