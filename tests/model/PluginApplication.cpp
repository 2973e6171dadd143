// This test binary runs as a plug-in application: Qt's attribute is set before the test
// main creates the application object.
#include <QCoreApplication>

namespace {
const bool s_pluginApplication = [] {
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
    return true;
}();
} // namespace
