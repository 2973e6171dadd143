// Binds an object (typically a control) to one parameter of a store, found
// by its registered name or by its id.
#pragma once

#include <QList>
#include <QString>

namespace PLOME_M {

class MemAPI;

class MemProxy
{
public:
    MemProxy();
    // Disconnects from the store when connected.
    virtual ~MemProxy();

    MemProxy(const MemProxy&) = delete;
    MemProxy& operator=(const MemProxy&) = delete;

    // Hook called before binding to a newly assigned store.
    virtual void updateMemAPI();

    // Forwarders: the store's operation of the same name for the bound id when
    // connected; otherwise the flag is set false and a neutral answer returned.
    virtual double getNormalized(bool* ok = nullptr) const;
    virtual bool setNormalized(double normalized, bool* ok = nullptr);
    virtual QString getNumString(bool* ok = nullptr) const;
    virtual bool setNumString(const QString& text, bool* ok = nullptr);

    virtual bool isIntParam() const;
    virtual int getIntMinimum(bool* ok = nullptr) const;
    virtual int getIntMaximum(bool* ok = nullptr) const;
    virtual int getIntDefault(bool* ok = nullptr) const;
    virtual int getIntCurrent(bool* ok = nullptr) const;
    virtual bool setIntCurrent(int value, bool* ok = nullptr);
    virtual double convertIntToNormalized(int value, bool* ok = nullptr) const;
    virtual int convertIntFromNormalized(double normalized, bool* ok = nullptr) const;
    virtual QString convertIntToString(int value, bool* ok = nullptr) const;
    virtual int convertIntFromString(const QString& text, bool* ok = nullptr) const;

    virtual bool isDblParam() const;
    virtual double getDblMinimum(bool* ok = nullptr) const;
    virtual double getDblMaximum(bool* ok = nullptr) const;
    virtual double getDblDefault(bool* ok = nullptr) const;
    virtual double getDblCurrent(bool* ok = nullptr) const;
    virtual bool setDblCurrent(double value, bool* ok = nullptr);
    virtual double convertDblToNormalized(double value, bool* ok = nullptr) const;
    virtual double convertDblFromNormalized(double normalized, bool* ok = nullptr) const;
    virtual QString convertDblToString(double value, bool* ok = nullptr) const;
    virtual double convertDblFromString(const QString& text, bool* ok = nullptr) const;

    virtual bool isStrParam() const;
    virtual QString getStrDefault(bool* ok = nullptr) const;
    virtual QString getStrCurrent(bool* ok = nullptr) const;
    virtual bool setStrCurrent(const QString& text, bool* ok = nullptr);

    // The bound parameter's current value changed, or the binding changed.
    virtual void updateParam() = 0;

    bool assignParam(MemAPI* store, const QList<int>& filter = QList<int>());
    void setNamedAddress(const QString& name);
    void setId(unsigned int id);
    bool connectParam();
    void disconnectParam();

    bool beginEdit();
    bool endEdit();

    bool isConnected() const { return m_connected; }
    unsigned int paramId() const { return m_paramId; }
    MemAPI* memAPI() const { return m_memAPI; }
    QString namedAddress() const { return m_namedAddress; }
    bool isTargetSet() const { return m_targetSet; }

private:
    friend class MemAPI;

    bool isBound() const { return m_memAPI && m_connected; }
    void disconnectStep();
    void clearBinding();
    // Called by a store that is being destroyed.
    void storeDestroyed();

    QString m_namedAddress;
    MemAPI* m_memAPI = nullptr;
    QList<int> m_filter;
    bool m_targetSet = false;
    bool m_connected = false;
    unsigned int m_paramId = 0;
    bool m_isInt = false;
    bool m_isDbl = false;
    bool m_isStr = false;
};

} // namespace PLOME_M
