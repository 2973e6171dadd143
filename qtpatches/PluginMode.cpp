#include "qtpatches/PluginMode.h"

#include <QCoreApplication>
#include <atomic>

namespace PLOME_M {

namespace {
std::atomic<bool> s_vstPluginModeEnabled{false};
std::atomic<bool> s_ownApplication{false};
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

void PluginMode::resetForTesting()
{
    s_vstPluginModeEnabled.store(false);
}

} // namespace PLOME_M
