/*
 * Implements the module's VST 3 factory: one CPluginFactory, shared through gPluginFactory. The
 * first getPluginFactory makes it, and each later call hands it out with another reference until
 * the last release clears the pointer under factoryMutex. Each registered class is kept in both
 * the 8-bit (PClassInfo2) and 16-bit (PClassInfoW) form. Both are made once at registration, so
 * the getClassInfo calls only copy. moduleEntry and moduleExit count loads and run setup on the
 * first and teardown on the last. The host context is passed on to QAppServer and held by a
 * reference until it is replaced or the factory dies.
 */
#include "plugin/PluginFactory.h"

#include "plugin/QAppServer.h"

#include "pluginterfaces/base/funknown.h"

#include <cstring>
#include <mutex>

using namespace Steinberg;

namespace PLOME_M {

// Read and written in this file only while factoryMutex is held.
IPluginFactory* gPluginFactory = nullptr;

namespace {

// Guards gPluginFactory against a factory that is being released on another thread.
std::mutex& factoryMutex()
{
    // A function-local static, so it exists at its first use whatever the order in which globals
    // are built.
    static std::mutex mutex;
    return mutex;
}

// Identity of the plug-in class; never change it, hosts store it in their projects.
const TUID kComponentClassId = INLINE_UID(0x5A454C4B, 0x52756469, 0x646F6401, 0x48616C76);

// Counts ModuleEntry calls not yet matched by ModuleExit; only the first entry and the last exit
// do any work.
std::atomic<int> s_moduleCount{0};
std::atomic<void*> s_moduleHandle{nullptr};

bool initModule()
{
    return true;
}

bool deinitModule()
{
    // Nothing of ours may run from the host's loop once the module is gone.
    BusyScope::flush();
    return true;
}

// Bounded copies between the 8-bit and 16-bit records; the result is always terminated.
template <size_t N, size_t M>
void widen(char16 (&dst)[N], const char8 (&src)[M])
{
    size_t i = 0;
    // Stops at src's terminator, at its end or after N - 1 characters, then zero-fills the rest;
    // each byte is widened as unsigned, so 0xE9 becomes U+00E9, not a negative value.
    for (; i + 1 < N && i < M && src[i]; ++i)
        dst[i] = static_cast<char16>(static_cast<unsigned char>(src[i]));
    for (; i < N; ++i)
        dst[i] = 0;
}

template <size_t N, size_t M>
void narrow(char8 (&dst)[N], const char16 (&src)[M])
{
    size_t i = 0;
    for (; i + 1 < N && i < M && src[i]; ++i)
        dst[i] = src[i] < 0x80 ? static_cast<char8>(src[i]) : '?';
    for (; i < N; ++i)
        dst[i] = 0;
}

template <size_t N, size_t M>
void copyText(char8 (&dst)[N], const char8 (&src)[M])
{
    size_t i = 0;
    for (; i + 1 < N && i < M && src[i]; ++i)
        dst[i] = src[i];
    for (; i < N; ++i)
        dst[i] = 0;
}

PClassInfoW toUnicode(const PClassInfo2& src)
{
    PClassInfoW dst;
    std::memcpy(dst.cid, src.cid, sizeof(TUID));
    dst.cardinality = src.cardinality;
    // The Unicode record keeps category and subCategories as 8-bit text, so these two are copied,
    // not widened.
    copyText(dst.category, src.category);
    widen(dst.name, src.name);
    dst.classFlags = src.classFlags;
    copyText(dst.subCategories, src.subCategories);
    widen(dst.vendor, src.vendor);
    widen(dst.version, src.version);
    widen(dst.sdkVersion, src.sdkVersion);
    return dst;
}

} // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info)
    : m_factoryInfo(info)
{
}

CPluginFactory::~CPluginFactory()
{
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        // Also covers a factory deleted other than through release, so getPluginFactory cannot
        // hand it out while it is torn down.
        if (gPluginFactory == this)
            gPluginFactory = nullptr;
    }
    if (m_hostContext) {
        // Its run loop leaves the pump before the context may go.
        QAppServer::setFactoryContext(nullptr);
        m_hostContext->release();
    }
}

bool CPluginFactory::addEntry(const Entry& entry)
{
    // Refused when there is no create function or when the class id is already there, so the first
    // registration of an id stays.
    if (!entry.create || isClassRegistered(entry.info2.cid))
        return false;
    m_classes.push_back(entry);
    return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateInstanceFunc create, void* context)
{
    if (!info)
        return false;
    // Only the fields that PClassInfo has are filled; the rest of the zeroed record stays empty,
    // and infoW is derived from it.
    Entry entry{};
    std::memcpy(entry.info2.cid, info->cid, sizeof(TUID));
    entry.info2.cardinality = info->cardinality;
    copyText(entry.info2.category, info->category);
    copyText(entry.info2.name, info->name);
    entry.infoW = toUnicode(entry.info2);
    entry.create = create;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateInstanceFunc create, void* context)
{
    if (!info)
        return false;
    Entry entry{};
    entry.info2 = *info;
    entry.infoW = toUnicode(*info);
    entry.create = create;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateInstanceFunc create, void* context)
{
    if (!info)
        return false;
    // The 8-bit record is derived from the 16-bit one, narrowing the name, vendor and version
    // texts.
    Entry entry{};
    entry.infoW = *info;
    std::memcpy(entry.info2.cid, info->cid, sizeof(TUID));
    entry.info2.cardinality = info->cardinality;
    copyText(entry.info2.category, info->category);
    narrow(entry.info2.name, info->name);
    entry.info2.classFlags = info->classFlags;
    copyText(entry.info2.subCategories, info->subCategories);
    narrow(entry.info2.vendor, info->vendor);
    narrow(entry.info2.version, info->version);
    narrow(entry.info2.sdkVersion, info->sdkVersion);
    entry.create = create;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::isClassRegistered(const TUID cid) const
{
    for (const Entry& entry : m_classes) {
        if (std::memcmp(entry.info2.cid, cid, sizeof(TUID)) == 0)
            return true;
    }
    return false;
}

void CPluginFactory::removeAllClasses()
{
    m_classes.clear();
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // Each line returns at once on a match; FUnknown is answered through IPluginFactory, and only
    // an unknown id goes on to the null result.
    QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef()
{
    return ++m_refCount;
}

uint32 PLUGIN_API CPluginFactory::release()
{
    uint32 left;
    {
        // Under the lock, so that getPluginFactory never takes a reference on a dying factory.
        std::lock_guard<std::mutex> lock(factoryMutex());
        left = --m_refCount;
        if (left == 0 && gPluginFactory == this)
            gPluginFactory = nullptr;
    }
    // The delete runs after the lock is released, because the destructor takes factoryMutex again
    // and std::mutex cannot be locked twice by one thread.
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = m_factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses()
{
    return static_cast<int32>(m_classes.size());
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& src = m_classes[static_cast<size_t>(index)].info2;
    *info = PClassInfo();
    std::memcpy(info->cid, src.cid, sizeof(TUID));
    info->cardinality = src.cardinality;
    std::memcpy(info->category, src.category, sizeof(info->category));
    std::memcpy(info->name, src.name, sizeof(info->name));
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = m_classes[static_cast<size_t>(index)].info2;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = m_classes[static_cast<size_t>(index)].infoW;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    // Only the first entry with a matching cid is used.
    for (const Entry& entry : m_classes) {
        if (std::memcmp(entry.info2.cid, cid, sizeof(TUID)) != 0)
            continue;
        FUnknown* instance = entry.create(entry.context);
        if (!instance)
            return kOutOfMemory;
        // FIDString is a char pointer, while queryInterface takes a TUID array, so the 16 bytes
        // are copied into one.
        TUID wanted;
        std::memcpy(wanted, iid, sizeof(TUID));
        const tresult result = instance->queryInterface(wanted, obj);
        // create's reference is dropped after the query; what stays alive is what queryInterface
        // put in *obj.
        instance->release();
        // An instance that lacks iid gives kNoInterface, whatever its own query returned.
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    // No registered class has cid.
    return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context)
{
    // The new context gets its reference before the old one is released, so setting the same
    // context again never lets its count fall to 0 in between.
    if (context)
        context->addRef();
    // The pump lets go of the old context's run loop before the old context is released.
    QAppServer::setFactoryContext(context);
    if (m_hostContext)
        m_hostContext->release();
    m_hostContext = context;
    return kResultOk;
}

PFactoryInfo pluginFactoryInfo()
{
    // The unicode flag tells the host that this factory's class texts are available in 16-bit form
    // through getClassInfoUnicode.
    return PFactoryInfo("Halvex Corporation", " ", " ", PFactoryInfo::kUnicode);
}

PClassInfo2 pluginComponentClassInfo()
{
    // kManyInstances lets the host create any number of instances of this one class.
    return PClassInfo2(kComponentClassId, PClassInfo::kManyInstances, "Audio Module Class",
                       "ZELK Rudidod", 0, "Instrument", "", "1.2.0", "VST 3.7.1");
}

IPluginFactory* getPluginFactory(CreateInstanceFunc createInstance)
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    // A later call returns the same factory with one more reference, which its caller must
    // release.
    if (gPluginFactory) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    // Built once, on the first call that has to make a factory.
    static const PFactoryInfo factoryInfo = pluginFactoryInfo();
    static const PClassInfo2 componentClass = pluginComponentClassInfo();
    auto* factory = new CPluginFactory(factoryInfo);
    // Without a create function the factory comes out with no classes.
    if (createInstance)
        factory->registerClass(&componentClass, createInstance, nullptr);
    gPluginFactory = factory;
    return factory;
}

bool moduleEntry(void* sharedLibraryHandle)
{
    // Only the first of nested entries stores the handle and runs setup; a second load, with the
    // count at 2, returns true at once.
    if (++s_moduleCount == 1) {
        s_moduleHandle = sharedLibraryHandle;
        return initModule();
    }
    return true;
}

bool moduleExit()
{
    // A compare-exchange loop keeps the count from going below 0: an exit without a matching entry
    // returns false and leaves it at 0. count holds the value before the decrement, so 1 means
    // this was the last exit.
    int count = s_moduleCount.load();
    do {
        if (count <= 0)
            return false;
    } while (!s_moduleCount.compare_exchange_weak(count, count - 1));
    if (count == 1) {
        s_moduleHandle = nullptr;
        return deinitModule();
    }
    return true;
}

void* moduleHandle()
{
    return s_moduleHandle;
}

} // namespace PLOME_M
