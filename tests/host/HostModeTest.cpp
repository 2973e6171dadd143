// The host-name rule of the plug-in mode flag. The flag is process-wide and never cleared,
// so each case runs in a process of its own, also when the program runs whole; the flag shows
// in the Auto Sync settings key that the model writes.
#include "tests/host/BundleHost.h"
#include "tests/host/OwnProcess.h"

#include "instrument/ModelParameterIds.h"
#include "tests/support/ScopedEnv.h"

#include <string>

using namespace hosttest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using PLOME_M::kDeviceName;
using PLOME_M::kFileFormatVersion;

namespace {

// Initialises with the context, then restores a project of a newer file format, which switches
// Auto Sync off and so writes the setting under the key of this process. Answers the settings.
std::string settingsAfterRestore(FUnknown* context)
{
    // No instrument: nothing waits for one.
    const zelktest::ScopedEnv noInstrument("ZELK_USBBULK_DRIVER", "/nonexistent/HalvexUSBBulk.so");
    Bundle bundle;
    Instance p = createInstance(bundle);
    EXPECT_TRUE(p);
    if (!p)
        return std::string();
    EXPECT_EQ(p.component->initialize(context), kResultOk);
    std::vector<unsigned char> payload;
    appendIntRecord(payload, kFileFormatVersion, 0x01000100);
    appendTextRecord(payload, kDeviceName, "No Assign");
    EXPECT_EQ(setComponentState(p.component, stateBlob(uint32(payload.size()), payload)), kResultOk);
    EXPECT_EQ(p.component->terminate(), kResultOk);
    return readFile(settingsFilePath());
}

void expectKey(const std::string& settings, bool vstMode)
{
    const bool vst = settings.find("AutomaticSendReceiveStateForVST=0") != std::string::npos;
    const bool audioUnit = settings.find("AutomaticSendReceiveStateForAudioUnit=0") != std::string::npos;
    EXPECT_EQ(vst, vstMode) << settings;
    EXPECT_EQ(audioUnit, !vstMode) << settings;
    EXPECT_EQ(settings.find("AutomaticSendReceiveState="), std::string::npos) << settings;
}

// A context that offers nothing but itself.
class BareContext : public FUnknown
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT
};

} // namespace

TEST(HostMode, AudioUnitWrapperLeavesTheFlagUnset)
{
    inOwnProcess([] {
        HostContext host(u"VST3-AU Wrapper");
        expectKey(settingsAfterRestore(&host), false);
        EXPECT_GE(host.nameCalls.load(), 1);
    });
}

TEST(HostMode, WrapperNameInOtherCaseSetsTheFlag)
{
    inOwnProcess([] {
        HostContext host(u"vst3-au wrapper");
        expectKey(settingsAfterRestore(&host), true);
    });
}

TEST(HostMode, AnyOtherHostSetsTheFlag)
{
    inOwnProcess([] {
        HostContext host(u"VST3-AU Wrapper 2");
        expectKey(settingsAfterRestore(&host), true);
    });
}

TEST(HostMode, HostWithoutANameSetsTheFlag)
{
    inOwnProcess([] {
        HostContext host(u"VST3-AU Wrapper", true, false);
        expectKey(settingsAfterRestore(&host), true);
        EXPECT_GE(host.nameCalls.load(), 1);
    });
}

TEST(HostMode, HostWithoutApplicationInterfaceLeavesTheFlagUnset)
{
    inOwnProcess([] {
        HostContext host(u"ZELK Test Host", false);
        expectKey(settingsAfterRestore(&host), false);
        EXPECT_EQ(host.nameCalls.load(), 0);

        BareContext bare;
        expectKey(settingsAfterRestore(&bare), false);
    });
}
