// The module's plug-in factory (IPluginFactory3), its class records and the module entry counting.
#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>
#include <vector>

namespace PLOME_M {

// Creates an instance of a registered class; returns its first reference (or null).
using CreateInstanceFunc = Steinberg::FUnknown* (*)(void* context);

class CPluginFactory : public Steinberg::IPluginFactory3
{
public:
    explicit CPluginFactory(const Steinberg::PFactoryInfo& info);
    virtual ~CPluginFactory();

    CPluginFactory(const CPluginFactory&) = delete;
    CPluginFactory& operator=(const CPluginFactory&) = delete;

    // Registration; false when the class id is already registered or no function is given.
    bool registerClass(const Steinberg::PClassInfo* info, CreateInstanceFunc create,
                       void* context = nullptr);
    bool registerClass(const Steinberg::PClassInfo2* info, CreateInstanceFunc create,
                       void* context = nullptr);
    bool registerClass(const Steinberg::PClassInfoW* info, CreateInstanceFunc create,
                       void* context = nullptr);
    bool isClassRegistered(const Steinberg::TUID cid) const;
    void removeAllClasses();

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginFactory
    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index,
                                               Steinberg::PClassInfo* info) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid,
                                                 Steinberg::FIDString iid, void** obj) override;
    // IPluginFactory2
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index,
                                                Steinberg::PClassInfo2* info) override;
    // IPluginFactory3
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index,
                                                      Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

    Steinberg::FUnknown* hostContext() const { return m_hostContext; }

private:
    struct Entry
    {
        Steinberg::PClassInfo2 info2;
        Steinberg::PClassInfoW infoW;
        CreateInstanceFunc create;
        void* context;
    };
    bool addEntry(const Entry& entry);

    Steinberg::PFactoryInfo m_factoryInfo;
    std::vector<Entry> m_classes;
    std::atomic<Steinberg::uint32> m_refCount{1};
    Steinberg::FUnknown* m_hostContext = nullptr; // referenced
};

// The module's factory while one exists; cleared when that factory is destroyed.
extern Steinberg::IPluginFactory* gPluginFactory;

// Factory and class records of the plug-in.
Steinberg::PFactoryInfo pluginFactoryInfo();
Steinberg::PClassInfo2 pluginComponentClassInfo();

// The body of GetPluginFactory: the existing factory with one more reference, or a new factory
// whose first reference is returned. The plug-in class is registered only when createInstance is
// given, so a module without its plug-in class offers no class at all.
Steinberg::IPluginFactory* getPluginFactory(CreateInstanceFunc createInstance);

// The bodies of ModuleEntry and ModuleExit: balanced counting, the first entry and the last exit
// run the module's start-up and shut-down. An exit without an entry answers false.
bool moduleEntry(void* sharedLibraryHandle);
bool moduleExit();
void* moduleHandle();

} // namespace PLOME_M
