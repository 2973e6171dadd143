// Loading of plug-in components: shared objects that export one C factory function.
// A loaded component stays in the process until it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PLOME_M {

// A 16-byte identifier in its byte form.
struct CFUUIDBytes
{
    uint8_t bytes[16];
};

inline bool operator==(const CFUUIDBytes& a, const CFUUIDBytes& b)
{
    for (int i = 0; i < 16; ++i)
        if (a.bytes[i] != b.bytes[i])
            return false;
    return true;
}
inline bool operator!=(const CFUUIDBytes& a, const CFUUIDBytes& b) { return !(a == b); }

// The factory every component exports under PlugInFactorySymbol (C linkage).
// Answers a new instance (an IUnknown with one reference) or null when it does not
// make the factory or the type asked for.
using PlugInFactoryFunction = void* (*)(const CFUUIDBytes* factoryId, const CFUUIDBytes* typeId);
constexpr const char* PlugInFactorySymbol = "HalvexPlugInFactory";

struct PlugInRecord;
using CFPlugInRef = PlugInRecord*;

// Opens the component at path (dlopen, never unloaded); null when the file is missing,
// cannot be loaded or exports no factory. The factory is registered for
// PlugInInstanceCreate; it stays registered after PlugInRelease.
CFPlugInRef PlugInCreate(const std::string& path);

// Drops the reference; the component stays loaded.
void PlugInRelease(CFPlugInRef plugIn);

// Asks every registered factory, in load order, for an instance; null when none answers.
void* PlugInInstanceCreate(const CFUUIDBytes& factoryId, const CFUUIDBytes& typeId);

// The folder of the shared object (or program) that holds this code.
std::string PlugInOwnModuleDirectory();

// Where the USB bulk driver component is looked for, in order: UsbBulkDriverFileName in the
// maker's two folders, then the bundle's copy, BundleDriverFileName in the folder
// BundleDriverFolder of the bundle's Resources folder (BundleResourcesFolder, beside the folder
// of the plug-in's module). The copy's name does not end in ".so", so that hosts scanning the
// bundle for plug-ins pass it by. When the environment variable UsbBulkDriverPathVariable is
// set and not empty, its value is the only place.
constexpr const char* UsbBulkDriverFileName = "HalvexUSBBulk.so";
constexpr const char* UsbBulkDriverPathVariable = "ZELK_USBBULK_DRIVER";
constexpr const char* BundleResourcesFolder = "Resources";
constexpr const char* BundleDriverFolder = "Driver";
constexpr const char* BundleDriverFileName = "HalvexUSBBulk.driver";
std::vector<std::string> UsbBulkDriverLocations();

// The bundle's Resources folder for the folder of a module in it (Contents/x86_64-linux gives
// Contents/Resources); empty for an empty folder.
std::string BundleResourcesDirectory(const std::string& moduleDirectory);
// The bundle's copy of the driver component for the folder of a module in it
// (Contents/Resources/Driver/HalvexUSBBulk.driver); empty for an empty folder.
std::string BundleDriverPath(const std::string& moduleDirectory);

// Full-barrier 32-bit atomic addition; answers the new value.
inline int32_t AtomicAdd32Barrier(int32_t amount, int32_t* value)
{
    return __atomic_add_fetch(value, amount, __ATOMIC_SEQ_CST);
}

} // namespace PLOME_M
