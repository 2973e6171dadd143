/*
 * A text control bound to a store parameter. setValue first checks the validator, then writes to
 * the bound parameter (a numeric one through setNumString, a string one through setStrCurrent),
 * or, while unconnected, to m_text, calling updateParam only when the text changes. value() reads
 * back the same way and gives an empty string for any other kind of parameter.
 */
#include "editorbase/MemStringControl.h"

namespace PLOME_M {

MemStringControl::MemStringControl() = default;

MemStringControl::~MemStringControl() = default;

void MemStringControl::setValue(const QString& text)
{
    if (!m_validator.isEmpty() && !m_validator.exactMatch(text))
        return;
    if (isConnected()) {
        if (isIntParam() || isDblParam())
            setNumString(text);
        else if (isStrParam())
            setStrCurrent(text);
        return;
    }
    if (text == m_text)
        return;
    m_text = text;
    updateParam();
}

QString MemStringControl::value() const
{
    if (!isConnected())
        return m_text;
    if (isIntParam() || isDblParam())
        return getNumString();
    if (isStrParam())
        return getStrCurrent();
    return QString();
}

} // namespace PLOME_M
