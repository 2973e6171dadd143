// Text control face over a store parameter, with a local text while unbound.
#pragma once

#include "paramstore/MemProxy.h"

#include <QRegExp>
#include <QString>

namespace PLOME_M {

class MemStringControl : public MemProxy
{
public:
    MemStringControl();
    ~MemStringControl() override;

    // Ignored when the validator is set and does not match the whole text. Connected: a
    // numeric parameter takes the text through its string conversion, a string parameter as it is.
    void setValue(const QString& text);
    QString value() const;

protected:
    // Empty: every text passes. Subclasses set it.
    QRegExp m_validator;

private:
    QString m_text;
};

} // namespace PLOME_M
