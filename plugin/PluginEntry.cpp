// Entry points of the plug-in module; the only symbols it exports.
#include "plugin/PluginFactory.h"
#include "plugin/VST3Simple.h"

#define ZELK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr PLOME_M::CreateInstanceFunc kCreatePlugin = &VST3Simple::createInstance;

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
