// Loads the built bundle as a host does (dlopen, ModuleEntry, GetPluginFactory) and creates
// plug-in instances through the factory; only the module's entry points and COM interfaces
// are used.
#pragma once

#include "platform/PlugIn.h"
#include "tests/host/HostSupport.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace hosttest {

inline std::string bundleModulePath()
{
    return ZELK_BUNDLE_MODULE;
}

inline std::string bundleBinaryFolder()
{
    const std::string module = bundleModulePath();
    return module.substr(0, module.rfind('/'));
}

// The driver component that the bundle carries, outside the folder that hosts scan for plug-ins.
inline std::string bundleDriverPath()
{
    return PLOME_M::BundleDriverPath(bundleBinaryFolder());
}

class Bundle
{
public:
    explicit Bundle(const std::string& module = bundleModulePath())
    {
        m_handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            m_error = dlerror();
            return;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(m_handle, "ModuleEntry"));
        m_exit = reinterpret_cast<bool (*)()>(dlsym(m_handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(m_handle, "GetPluginFactory"));
        if (!entry || !m_exit || !getFactory) {
            m_error = "missing entry point";
            return;
        }
        if (!entry(m_handle)) {
            m_error = "ModuleEntry failed";
            return;
        }
        m_entered = true;
        m_factory = getFactory();
    }
    ~Bundle()
    {
        if (m_factory)
            m_factory->release();
        if (m_entered)
            m_exit();
        if (m_handle)
            dlclose(m_handle);
    }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    IPluginFactory* factory() const { return m_factory; }
    const std::string& error() const { return m_error; }
    void* handle() const { return m_handle; }

    // The class id of the factory's first class.
    bool classId(TUID cid) const
    {
        PClassInfo info;
        if (!m_factory || m_factory->getClassInfo(0, &info) != kResultOk)
            return false;
        std::memcpy(cid, info.cid, sizeof(TUID));
        return true;
    }

private:
    void* m_handle = nullptr;
    bool (*m_exit)() = nullptr;
    bool m_entered = false;
    IPluginFactory* m_factory = nullptr;
    std::string m_error;
};

// One plug-in instance as the host holds it: the component, then the other faces queried.
struct Instance
{
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;

    explicit operator bool() const { return component && processor && controller; }
};

inline Instance createInstance(const Bundle& bundle)
{
    Instance instance;
    TUID cid;
    if (!bundle.classId(cid))
        return instance;
    Vst::IComponent* component = nullptr;
    if (bundle.factory()->createInstance(reinterpret_cast<const char*>(cid), Vst::IComponent::iid,
                                         reinterpret_cast<void**>(&component))
            != kResultOk
        || !component)
        return instance;
    instance.component = owned(component);
    instance.processor = queryFace<Vst::IAudioProcessor>(component);
    instance.controller = queryFace<Vst::IEditController>(component);
    return instance;
}

// The host's deletion of an instance: its view, when open, removed, unframed and released, then
// terminate and the host's references released. Answers terminate's result.
inline tresult releaseInstance(Instance& instance, IPlugView*& view)
{
    if (view) {
        view->removed();
        view->setFrame(nullptr);
        view->release();
        view = nullptr;
    }
    const tresult terminated = instance.component->terminate();
    instance = Instance();
    return terminated;
}

// A host context, the bundle and one instance initialised with that context: where a case with
// one running plug-in starts. The context outlives the instance.
struct InitialisedPlugin
{
    HostContext host;
    Bundle bundle;
    Instance plugin = createInstance(bundle);
    tresult initialised = plugin ? plugin.component->initialize(&host) : kResultFalse;

    // False when a step failed; bundle.error() tells a bundle that did not load.
    explicit operator bool() const { return bundle.factory() && plugin && initialised == kResultOk; }
};

// Component state of an instance as the bytes the host would store.
inline std::vector<unsigned char> componentState(Vst::IComponent* component, tresult* result = nullptr)
{
    MemoryStream stream;
    const tresult r = component->getState(&stream);
    if (result)
        *result = r;
    return stream.data;
}

inline tresult setComponentState(Vst::IComponent* component, const std::vector<unsigned char>& blob)
{
    MemoryStream stream(blob);
    return component->setState(&stream);
}

// The settings file of this process (the test main points XDG_CONFIG_HOME at a fresh folder).
inline std::string settingsFilePath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return std::string(config ? config : "") + "/Halvex/ZELKConnect.conf";
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records of the model's state payload: int32 id, int32 size, value; little-endian.
inline void appendWord(std::vector<unsigned char>& out, uint32 word)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(word >> (8 * i)));
}

inline void appendIntRecord(std::vector<unsigned char>& out, uint32 id, int32 value)
{
    appendWord(out, id);
    appendWord(out, 4);
    appendWord(out, uint32(value));
}

inline void appendTextRecord(std::vector<unsigned char>& out, uint32 id, const std::string& text)
{
    appendWord(out, id);
    appendWord(out, uint32(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

inline uint32 readWord(const std::vector<unsigned char>& bytes, size_t at)
{
    return uint32(bytes[at]) | (uint32(bytes[at + 1]) << 8) | (uint32(bytes[at + 2]) << 16)
           | (uint32(bytes[at + 3]) << 24);
}

// The records of a component state blob by id; empty when the blob is malformed.
inline std::map<uint32, std::vector<unsigned char>> stateRecords(const std::vector<unsigned char>& blob)
{
    std::map<uint32, std::vector<unsigned char>> records;
    if (blob.size() < 4 || blob.size() != 4 + size_t(readWord(blob, 0)))
        return records;
    size_t at = 4;
    while (at < blob.size()) {
        if (blob.size() - at < 8)
            return {};
        const uint32 id = readWord(blob, at);
        const uint32 size = readWord(blob, at + 4);
        at += 8;
        if (blob.size() - at < size || records.count(id))
            return {};
        records[id].assign(blob.begin() + long(at), blob.begin() + long(at + size));
        at += size;
    }
    return records;
}

inline bool contains(const std::vector<unsigned char>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace hosttest
