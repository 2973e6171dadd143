/*
 * Keeps one object's binding to a single parameter of a store. The target is an id or a registered
 * name, given through setId or setNamedAddress, and the store is given through assignParam.
 * connectParam resolves the target, caches whether it is an int, double or string parameter, and
 * registers the proxy with the store; disconnectStep undoes that registration. Every forwarder
 * works only while a store is set and the proxy is connected, and otherwise reports failure
 * through ok. updateParam tells the subclass about a rebinding that involves a proxy which was
 * bound or becomes bound.
 */
#include "paramstore/MemProxy.h"

#include "paramstore/MemAPI.h"

namespace PLOME_M {

MemProxy::MemProxy() = default;

MemProxy::~MemProxy()
{
    // Unregisters first, while m_memAPI is still valid, then leaves the store's proxies. After
    // storeDestroyed, m_memAPI is null, so neither call reaches the destroyed store.
    disconnectStep();
    if (m_memAPI)
        m_memAPI->detachProxy(this);
}

// The default hook does nothing. assignParam calls it after the new store is set and before
// connectParam.
void MemProxy::updateMemAPI() {}

// ---- binding ---------------------------------------------------------------

void MemProxy::clearBinding()
{
    // Drops the resolved binding, the id included. The named address and m_targetSet are left as
    // they are.
    m_connected = false;
    m_paramId = 0;
    m_isInt = m_isDbl = m_isStr = false;
}

void MemProxy::disconnectStep()
{
    // There is nothing to undo unless a store is set and the proxy is connected.
    if (!isBound())
        return;
    m_memAPI->disconnectProxy(this);
    m_connected = false;
    m_isInt = m_isDbl = m_isStr = false;
    // An id found through a name is dropped, because the name is looked up again on the next
    // connect. An id set directly is kept as the target.
    if (!m_namedAddress.isEmpty())
        m_paramId = 0;
}

void MemProxy::storeDestroyed()
{
    // Only the live state is dropped. The target (name or id) and m_targetSet stay, so assigning
    // another store later binds the same parameter again.
    m_memAPI = nullptr;
    m_connected = false;
    m_isInt = m_isDbl = m_isStr = false;
}

void MemProxy::disconnectParam()
{
    disconnectStep();
}

bool MemProxy::connectParam()
{
    // No store, or no target (below), counts as success with nothing bound.
    if (!m_memAPI)
        return true;
    disconnectStep();
    if (!m_targetSet)
        return true;

    // By name, the store resolves the name through m_filter. The kind flags are then cached for
    // the id it found.
    if (!m_namedAddress.isEmpty()) {
        bool found = false;
        const unsigned int id = m_memAPI->getParamID(m_namedAddress, m_filter, &found);
        if (found) {
            m_connected = true;
            m_paramId = id;
            m_isInt = m_memAPI->isIntParam(id);
            m_isDbl = m_memAPI->isDblParam(id);
            m_isStr = m_memAPI->isStrParam(id);
            // If the store refuses the registration, control falls through to clearBinding and
            // false.
            if (m_memAPI->connectProxy(this))
                return true;
        }
    } else {
        // By id, the id is bound only when the store reports it as one of the three kinds.
        m_isInt = m_memAPI->isIntParam(m_paramId);
        m_isDbl = m_memAPI->isDblParam(m_paramId);
        m_isStr = m_memAPI->isStrParam(m_paramId);
        if (m_isInt || m_isDbl || m_isStr) {
            m_connected = true;
            m_memAPI->connectProxy(this);
            return true;
        }
    }
    // A name that was not found, a refused registration, or an id of no known kind leaves the
    // proxy unbound, with the id reset to 0.
    clearBinding();
    return false;
}

bool MemProxy::assignParam(MemAPI* store, const QList<int>& filter)
{
    // Captured before disconnectStep, so that updateParam can also report a binding that is lost.
    const bool wasConnected = isBound();
    disconnectStep();
    // Detach and attach happen only when the store really changes. Assigning the same store again
    // keeps its registration.
    if (store != m_memAPI) {
        if (m_memAPI)
            m_memAPI->detachProxy(this);
        m_memAPI = store;
        if (m_memAPI)
            m_memAPI->attachProxy(this);
    }
    m_filter = filter;

    bool result = false;
    if (m_memAPI) {
        updateMemAPI();
        result = connectParam();
    }
    // Runs when the proxy was bound before or is bound now, so a lost binding is reported as well
    // as a new one. The result only tells whether connectParam succeeded, and it is false with a
    // null store.
    if (wasConnected || m_connected)
        updateParam();
    return result;
}

void MemProxy::setId(unsigned int id)
{
    // Only a proxy that was bound rebinds at once. Otherwise the new id is just stored as the
    // target for a later connectParam.
    const bool wasConnected = isBound();
    disconnectStep();
    m_paramId = id;
    m_namedAddress.clear();
    m_targetSet = true;
    if (wasConnected) {
        connectParam();
        updateParam();
    } else {
        m_connected = false;
        m_isInt = m_isDbl = m_isStr = false;
    }
}

void MemProxy::setNamedAddress(const QString& name)
{
    const bool wasConnected = isBound();
    disconnectStep();
    m_namedAddress = name;
    // An empty name clears the target entirely.
    m_targetSet = !name.isEmpty();
    // An empty name, or a proxy that was not bound, leaves nothing bound and the id at 0. A later
    // connectParam looks the name up.
    if (!name.isEmpty() && wasConnected) {
        connectParam();
        updateParam();
    } else {
        clearBinding();
    }
}

bool MemProxy::beginEdit()
{
    // False without a binding; otherwise the store's answer for the bound id.
    return isBound() ? m_memAPI->beginEdit(m_paramId) : false;
}

bool MemProxy::endEdit()
{
    return isBound() ? m_memAPI->endEdit(m_paramId) : false;
}

// ---- forwarders --------------------------------------------------------------

#define PROXY_FORWARD(expr, neutral) \
    if (!isBound()) {                \
        setResult(ok, false);        \
        return neutral;              \
    }                                \
    return m_memAPI->expr;

// Each forwarder expands PROXY_FORWARD. Unbound, it sets *ok false and returns the neutral value
// (0, 0.0, an empty string or false). Bound, it passes ok on to the store and returns the store's
// answer.
double MemProxy::getNormalized(bool* ok) const { PROXY_FORWARD(getNormalized(m_paramId, ok), 0.0) }
bool MemProxy::setNormalized(double normalized, bool* ok)
{
    PROXY_FORWARD(setNormalized(m_paramId, normalized, false, ok), false)
}
QString MemProxy::getNumString(bool* ok) const { PROXY_FORWARD(getNumString(m_paramId, ok), QString()) }
bool MemProxy::setNumString(const QString& text, bool* ok)
{
    PROXY_FORWARD(setNumString(m_paramId, text, false, ok), false)
}

// The kind flags are the ones cached by the last connectParam, not asked of the store. Every
// disconnect path shown clears them to false.
bool MemProxy::isIntParam() const { return m_isInt; }
int MemProxy::getIntMinimum(bool* ok) const { PROXY_FORWARD(getIntMinimum(m_paramId, ok), 0) }
int MemProxy::getIntMaximum(bool* ok) const { PROXY_FORWARD(getIntMaximum(m_paramId, ok), 0) }
int MemProxy::getIntDefault(bool* ok) const { PROXY_FORWARD(getIntDefault(m_paramId, ok), 0) }
int MemProxy::getIntCurrent(bool* ok) const { PROXY_FORWARD(getIntCurrent(m_paramId, ok), 0) }
bool MemProxy::setIntCurrent(int value, bool* ok) { PROXY_FORWARD(setIntCurrent(m_paramId, value, false, ok), false) }
double MemProxy::convertIntToNormalized(int value, bool* ok) const
{
    PROXY_FORWARD(convertIntToNormalized(m_paramId, value, ok), 0.0)
}
int MemProxy::convertIntFromNormalized(double normalized, bool* ok) const
{
    PROXY_FORWARD(convertIntFromNormalized(m_paramId, normalized, ok), 0)
}
QString MemProxy::convertIntToString(int value, bool* ok) const
{
    PROXY_FORWARD(convertIntToString(m_paramId, value, ok), QString())
}
int MemProxy::convertIntFromString(const QString& text, bool* ok) const
{
    PROXY_FORWARD(convertIntFromString(m_paramId, text, ok), 0)
}

bool MemProxy::isDblParam() const { return m_isDbl; }
double MemProxy::getDblMinimum(bool* ok) const { PROXY_FORWARD(getDblMinimum(m_paramId, ok), 0.0) }
double MemProxy::getDblMaximum(bool* ok) const { PROXY_FORWARD(getDblMaximum(m_paramId, ok), 0.0) }
double MemProxy::getDblDefault(bool* ok) const { PROXY_FORWARD(getDblDefault(m_paramId, ok), 0.0) }
double MemProxy::getDblCurrent(bool* ok) const { PROXY_FORWARD(getDblCurrent(m_paramId, ok), 0.0) }
bool MemProxy::setDblCurrent(double value, bool* ok)
{
    PROXY_FORWARD(setDblCurrent(m_paramId, value, false, ok), false)
}
double MemProxy::convertDblToNormalized(double value, bool* ok) const
{
    PROXY_FORWARD(convertDblToNormalized(m_paramId, value, ok), 0.0)
}
double MemProxy::convertDblFromNormalized(double normalized, bool* ok) const
{
    PROXY_FORWARD(convertDblFromNormalized(m_paramId, normalized, ok), 0.0)
}
QString MemProxy::convertDblToString(double value, bool* ok) const
{
    PROXY_FORWARD(convertDblToString(m_paramId, value, ok), QString())
}
double MemProxy::convertDblFromString(const QString& text, bool* ok) const
{
    PROXY_FORWARD(convertDblFromString(m_paramId, text, ok), 0.0)
}

bool MemProxy::isStrParam() const { return m_isStr; }
QString MemProxy::getStrDefault(bool* ok) const { PROXY_FORWARD(getStrDefault(m_paramId, ok), QString()) }
QString MemProxy::getStrCurrent(bool* ok) const { PROXY_FORWARD(getStrCurrent(m_paramId, ok), QString()) }
bool MemProxy::setStrCurrent(const QString& text, bool* ok) { PROXY_FORWARD(setStrCurrent(m_paramId, text, ok), false) }

#undef PROXY_FORWARD

} // namespace PLOME_M
