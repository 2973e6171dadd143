/*
 * Lets a QObject follow one parameter of a MemAPI store through the MemProxy base it derives from.
 * Each constructor starts from assignParam with an empty list. The id and named-address
 * constructors then bind, connect and call updateParam, which emits update once. The store-only
 * constructor does none of this. The destructor disconnects, and every setter only forwards to
 * MemProxy.
 */
#include "editorbase/MemNotifier.h"

#include "paramstore/MemAPI.h"

namespace PLOME_M {

MemNotifier::MemNotifier(MemAPI* store, QObject* parent)
    : QObject(parent)
{
    assignParam(store, QList<int>());
}

MemNotifier::MemNotifier(MemAPI* store, const QString& namedAddress, QObject* parent)
    : QObject(parent)
{
    assignParam(store, QList<int>());
    setNamedAddress(namedAddress);
    // Connects only once the address is set, then emits update through updateParam.
    connectParam();
    updateParam();
}

MemNotifier::MemNotifier(MemAPI* store, quint32 id, QObject* parent)
    : QObject(parent)
{
    assignParam(store, QList<int>());
    setId(id);
    connectParam();
    updateParam();
}

MemNotifier::~MemNotifier()
{
    disconnectParam();
}

bool MemNotifier::setNormalized(NormalizedValue normalized, bool* pResult)
{
    return MemProxy::setNormalized(normalized, pResult);
}

bool MemNotifier::setNumString(const QString& string, bool* pResult)
{
    return MemProxy::setNumString(string, pResult);
}

bool MemNotifier::setIntCurrent(int intValue, bool* pResult)
{
    return MemProxy::setIntCurrent(intValue, pResult);
}

bool MemNotifier::setDblCurrent(double dblValue, bool* pResult)
{
    return MemProxy::setDblCurrent(dblValue, pResult);
}

bool MemNotifier::setStrCurrent(const QString& strValue, bool* pResult)
{
    return MemProxy::setStrCurrent(strValue, pResult);
}

void MemNotifier::updateParam()
{
    emit update();
}

} // namespace PLOME_M
