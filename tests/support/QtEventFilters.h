// The event filters installed on a Qt object, read from Qt's private data (link Qt5::CorePrivate).
#pragma once

#include <QObject>
#include <QPointer>
#include <private/qobject_p.h>

#include <vector>

namespace zelktest {

// Newest first, as Qt keeps them.
inline std::vector<QObject*> eventFilters(QObject* object)
{
    std::vector<QObject*> filters;
    QObjectPrivate* d = QObjectPrivate::get(object);
    if (d->extraData)
        for (const QPointer<QObject>& filter : d->extraData->eventFilters)
            if (filter)
                filters.push_back(filter.data());
    return filters;
}

} // namespace zelktest
