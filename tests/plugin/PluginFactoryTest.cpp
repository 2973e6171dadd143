/*
 * Checks the VST3 factory that getPluginFactory builds around a creation function. It covers what
 * the factory reports through IPluginFactory, IPluginFactory3 and the three class-info calls, and
 * that createInstance hands back only the asked interface and frees the object otherwise. It also
 * checks that gPluginFactory follows the factory's reference count and that moduleEntry and
 * moduleExit nest. Instance keeps a static count of live objects, so the tests can see each
 * creation and destruction.
 */
#include "plugin/PluginFactory.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/ipluginbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Steinberg;

namespace {

// A plain object standing in for the plug-in class.
class Instance : public FObject
{
public:
    // The count rises and falls with each construction and destruction, so a leaked or doubly
    // freed object shows as an unexpected value.
    Instance() { ++alive; }
    ~Instance() override { --alive; }
    static int alive;
};
int Instance::alive = 0;

FUnknown* createInstance(void*)
{
    // unknownCast gives the FUnknown face of the new object, carrying the single reference it was
    // constructed with; whoever receives it must release it.
    return (new Instance)->unknownCast();
}

// Narrows each UTF-16 unit to a char by truncation, which is enough to compare ASCII names; it
// stops at the terminating zero, so the input must be terminated.
std::string text16(const char16* s)
{
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

} // namespace

TEST(PluginFactory, FactoryAndClassInformation)
{
    IPluginFactory* factory = PLOME_M::getPluginFactory(&createInstance);
    ASSERT_NE(factory, nullptr);

    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Halvex Corporation");
    EXPECT_STREQ(info.url, " ");
    EXPECT_STREQ(info.email, " ");
    EXPECT_EQ(info.flags, 16);

    IPluginFactory3* factory3 = nullptr;
    // queryInterface adds a reference of its own, released separately from the factory's first one
    // at the end of the test.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)),
              kResultOk);
    ASSERT_EQ(factory3->countClasses(), 1);
    PClassInfo2 c2;
    ASSERT_EQ(factory3->getClassInfo2(0, &c2), kResultOk);
    EXPECT_EQ(c2.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(c2.category, "Audio Module Class");
    EXPECT_STREQ(c2.name, "ZELK Rudidod");
    EXPECT_EQ(c2.classFlags, 0u);
    EXPECT_STREQ(c2.subCategories, "Instrument");
    EXPECT_STREQ(c2.vendor, "");
    EXPECT_STREQ(c2.version, "1.2.0");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.7.1");
    PClassInfoW cw;
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(text16(cw.name), "ZELK Rudidod");
    EXPECT_EQ(text16(cw.sdkVersion), "VST 3.7.1");
    // The Unicode and 8-bit class infos must describe the same class id.
    EXPECT_EQ(std::memcmp(cw.cid, c2.cid, sizeof(TUID)), 0);
    PClassInfo c1;
    ASSERT_EQ(factory3->getClassInfo(0, &c1), kResultOk);
    EXPECT_STREQ(c1.name, "ZELK Rudidod");
    // Index 1 is past the only class, so the request is rejected rather than filled.
    EXPECT_EQ(factory3->getClassInfo2(1, &c2), kInvalidArgument);

    // Creation: the asked interface, or nothing and no leak.
    FUnknown* object = nullptr;
    ASSERT_EQ(factory3->createInstance(reinterpret_cast<const char*>(c2.cid), FUnknown::iid,
                                       reinterpret_cast<void**>(&object)),
              kResultOk);
    EXPECT_EQ(Instance::alive, 1);
    object->release();
    // Starts non-null so the test can see the factory clear the out pointer when creation fails.
    void* none = reinterpret_cast<void*>(1);
    // The new instance lacks IPluginFactory, so the call reports kNoInterface, and the alive count
    // below shows the object made for the attempt was freed.
    EXPECT_EQ(factory3->createInstance(reinterpret_cast<const char*>(c2.cid),
                                       IPluginFactory::iid, &none),
              kNoInterface);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Instance::alive, 0);

    factory3->release();
    factory->release();
}

TEST(PluginFactory, GlobalPointerLivesAsLongAsTheFactory)
{
    // The previous test released every reference, so no global factory remains.
    EXPECT_EQ(PLOME_M::gPluginFactory, nullptr);
    IPluginFactory* first = PLOME_M::getPluginFactory(nullptr);
    EXPECT_EQ(PLOME_M::gPluginFactory, first);
    EXPECT_EQ(first->countClasses(), 0); // no plug-in class given, none offered
    IPluginFactory* second = PLOME_M::getPluginFactory(nullptr);
    // A second call returns the same factory with one more reference; the global is cleared only
    // when the last reference goes.
    EXPECT_EQ(second, first);
    first->release();
    EXPECT_EQ(PLOME_M::gPluginFactory, second);
    second->release();
    EXPECT_EQ(PLOME_M::gPluginFactory, nullptr);

    // Once the old factory is gone, the next call builds and records a new one.
    IPluginFactory* fresh = PLOME_M::getPluginFactory(nullptr);
    EXPECT_EQ(PLOME_M::gPluginFactory, fresh);
    fresh->release();
    EXPECT_EQ(PLOME_M::gPluginFactory, nullptr);
}

TEST(PluginFactory, ModuleEntryAndExitBalance)
{
    int handle = 0;
    EXPECT_FALSE(PLOME_M::moduleExit()); // no entry yet
    EXPECT_TRUE(PLOME_M::moduleEntry(&handle));
    // A null handle counts as another entry without replacing the stored handle; the handle is
    // cleared only when exits balance entries, and an extra exit fails.
    EXPECT_TRUE(PLOME_M::moduleEntry(nullptr));
    EXPECT_EQ(PLOME_M::moduleHandle(), &handle);
    EXPECT_TRUE(PLOME_M::moduleExit());
    EXPECT_EQ(PLOME_M::moduleHandle(), &handle);
    EXPECT_TRUE(PLOME_M::moduleExit());
    EXPECT_EQ(PLOME_M::moduleHandle(), nullptr);
    EXPECT_FALSE(PLOME_M::moduleExit());
}
