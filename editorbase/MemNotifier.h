// Turns changes of one store parameter into the Qt signal update().
#pragma once

#include "paramstore/MemProxy.h"

#include <QObject>
#include <QString>

Q_DECLARE_INTERFACE(PLOME_M::MemProxy, "MemProxy")

namespace PLOME_M {

class MemAPI;

using NormalizedValue = double;

class MemNotifier : public QObject, public MemProxy
{
    Q_OBJECT
    Q_INTERFACES(PLOME_M::MemProxy)

public:
    // Assigned to the store; the two last ones also bind to the parameter and emit update() once.
    MemNotifier(MemAPI* store, QObject* parent);
    MemNotifier(MemAPI* store, const QString& namedAddress, QObject* parent);
    MemNotifier(MemAPI* store, quint32 id, QObject* parent);
    ~MemNotifier() override;

signals:
    // Emitted on the thread that changed the value, with the store's lock held: connect with a
    // queued connection to reach the main thread.
    void update();

public slots:
    bool setNormalized(PLOME_M::NormalizedValue normalized, bool* pResult = nullptr) override;
    bool setNumString(const QString& string, bool* pResult = nullptr) override;
    bool setIntCurrent(int intValue, bool* pResult = nullptr) override;
    bool setDblCurrent(double dblValue, bool* pResult = nullptr) override;
    bool setStrCurrent(const QString& strValue, bool* pResult = nullptr) override;
    void updateParam() override;
};

} // namespace PLOME_M
