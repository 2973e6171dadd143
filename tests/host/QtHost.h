// A host with a Qt application of its own whose run loop is made of its Qt timers and socket
// notifiers, and one instance of the bundle started on it. Application thread only; one per
// process.
#pragma once

#include "tests/host/HostEditCall.h"
#include "tests/host/QtRunLoop.h"

#include <QApplication>

namespace hosttest {

struct QtHost
{
    int argc = 0;
    QApplication app{argc, nullptr};
    QtRunLoop loop;
    NamedHost context{u"Qt Host", &loop};
    ComponentHandler handler;
    Bundle bundle;
    Instance plugin;

    // Loads the bundle and starts the instance with the handler: null, or what failed.
    const char* start()
    {
        if (!bundle.factory())
            return bundle.error().c_str();
        plugin = createInstance(bundle);
        if (!plugin || plugin.component->initialize(&context) != kResultOk
            || plugin.controller->setComponentHandler(&handler) != kResultOk)
            return "the instance did not start";
        return nullptr;
    }

    int flagEdits() { return handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag); }
};

} // namespace hosttest
