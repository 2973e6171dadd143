// Entry points of the plug-in module; the only symbols it exports.
#include "plugin/PluginFactory.h"

#define ZELK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The plug-in class joins the factory here once it exists; until then the factory offers none.
constexpr PLOME_M::CreateInstanceFunc kCreatePlugin = nullptr;

} // namespace

ZELK_EXPORT bool ModuleEntry(void* sharedLibraryHandle)
{
    return PLOME_M::moduleEntry(sharedLibraryHandle);
}

ZELK_EXPORT bool ModuleExit()
{
    return PLOME_M::moduleExit();
}

ZELK_EXPORT Steinberg::IPluginFactory* GetPluginFactory()
{
    return PLOME_M::getPluginFactory(kCreatePlugin);
}
