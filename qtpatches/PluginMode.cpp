/*
 * Keeps the mode flags as process-wide atomics, so any thread may read or set them without a lock;
 * the plug-in application attribute is not stored here but read from Qt on each call.
 */
#include "qtpatches/PluginMode.h"

#include <QCoreApplication>
#include <atomic>

namespace PLOME_M {

namespace {
std::atomic<bool> s_vstPluginModeEnabled{false};
std::atomic<bool> s_ownApplication{false};
std::atomic<bool> s_hostApplication{false};
}

bool PluginMode::isVSTPluginModeEnabled()
{
    return s_vstPluginModeEnabled.load();
}

void PluginMode::enableVSTPluginMode()
{
    s_vstPluginModeEnabled.store(true);
}

bool PluginMode::isPluginApplication()
{
    return QCoreApplication::testAttribute(Qt::AA_PluginApplication);
}

bool PluginMode::isOwnApplication()
{
    return s_ownApplication.load();
}

void PluginMode::setOwnApplication(bool own)
{
    s_ownApplication.store(own);
}

bool PluginMode::isHostApplication()
{
    return s_hostApplication.load();
}

void PluginMode::setHostApplication(bool host)
{
    s_hostApplication.store(host);
}

// Restores the state a process starts in.
void PluginMode::resetForTesting()
{
    s_vstPluginModeEnabled.store(false);
    s_ownApplication.store(false);
    s_hostApplication.store(false);
}

} // namespace PLOME_M
