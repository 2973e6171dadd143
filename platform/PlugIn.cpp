/*
 * Loads plug-in shared objects with dlopen, looks up their exported factory and keeps one entry
 * per distinct library handle in a process-wide registry guarded by a mutex. PlugInCreate
 * registers the factory and also hands the caller its own record to release. PlugInInstanceCreate
 * asks the registered factories in load order without holding the lock. The path helpers build the
 * driver's search list from an environment variable, two fixed folders and the Resources folder
 * beside this module's folder.
 */
#include "platform/PlugIn.h"

#include <dlfcn.h>
#include <cstdlib>
#include <mutex>

namespace PLOME_M {

struct PlugInRecord
{
    void* handle;
    PlugInFactoryFunction factory;
};

namespace {

struct FactoryRegistry
{
    std::mutex mutex;
    std::vector<PlugInRecord> loaded; // one per library, in load order
};

FactoryRegistry& registry()
{
    static FactoryRegistry* r = new FactoryRegistry; // lives as long as the libraries
    return *r;
}

} // namespace

CFPlugInRef PlugInCreate(const std::string& path)
{
    if (path.empty())
        return nullptr;
    // RTLD_NODELETE keeps the factory pointers in the registry callable after the last dlclose of
    // their library.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        return nullptr;
    auto factory = reinterpret_cast<PlugInFactoryFunction>(dlsym(handle, PlugInFactorySymbol));
    if (!factory) {
        dlclose(handle);
        return nullptr;
    }
    FactoryRegistry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // dlopen returns the same handle for a library that is already loaded, so loading one path
        // twice adds no second registry entry.
        bool known = false;
        for (const PlugInRecord& rec : r.loaded)
            known = known || rec.handle == handle;
        if (!known)
            r.loaded.push_back({handle, factory});
    }
    // Each record holds one dlopen reference of its own, which PlugInRelease drops.
    return new PlugInRecord{handle, factory};
}

void PlugInRelease(CFPlugInRef plugIn)
{
    if (!plugIn)
        return;
    dlclose(plugIn->handle); // RTLD_NODELETE keeps the code mapped
    delete plugIn;
}

void* PlugInInstanceCreate(const CFUUIDBytes& factoryId, const CFUUIDBytes& typeId)
{
    // Calling copies outside the lock means a factory that loads another component does not block
    // on the registry's mutex.
    std::vector<PlugInFactoryFunction> factories;
    {
        FactoryRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const PlugInRecord& rec : r.loaded)
            factories.push_back(rec.factory);
    }
    for (PlugInFactoryFunction f : factories) {
        if (void* instance = f(&factoryId, &typeId))
            return instance;
    }
    return nullptr;
}

std::string PlugInOwnModuleDirectory()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&PlugInOwnModuleDirectory), &info) || !info.dli_fname)
        return std::string();
    std::string file(info.dli_fname);
    const std::string::size_type slash = file.rfind('/');
    if (slash == std::string::npos)
        return std::string(".");
    // "/usr/lib/x.so" gives "/usr/lib", "/x.so" gives "/", and a name without a slash gives ".".
    return file.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> UsbBulkDriverLocations()
{
    const char* forced = std::getenv(UsbBulkDriverPathVariable);
    if (forced && *forced)
        return {std::string(forced)};

    std::vector<std::string> paths{
        std::string("/usr/local/lib/Halvex/HalvexUSBAudio/") + UsbBulkDriverFileName,
        std::string("/usr/lib/Halvex/HalvexUSBAudio/") + UsbBulkDriverFileName,
    };
    const std::string bundleCopy = BundleDriverPath(PlugInOwnModuleDirectory());
    if (!bundleCopy.empty())
        paths.push_back(bundleCopy);
    return paths;
}

std::string BundleDriverPath(const std::string& moduleDirectory)
{
    const std::string resources = BundleResourcesDirectory(moduleDirectory);
    if (resources.empty())
        return std::string();
    return resources + "/" + BundleDriverFolder + "/" + BundleDriverFileName;
}

std::string BundleResourcesDirectory(const std::string& moduleDirectory)
{
    if (moduleDirectory.empty())
        return std::string();
    std::string folder = moduleDirectory;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string::size_type slash = folder.rfind('/');
    std::string contents;
    if (slash == std::string::npos)
        contents = ".";
    else
        contents = folder.substr(0, slash == 0 ? 1 : slash);
    // A parent of "/" is emptied so that "/x" gives "/Resources", not "//Resources", while "x"
    // gives "./Resources".
    return (contents == "/" ? std::string() : contents) + "/" + BundleResourcesFolder;
}

} // namespace PLOME_M
