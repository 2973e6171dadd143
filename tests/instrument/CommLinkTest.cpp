// The communication manager's link half: device selection, version check, status.
#include "CommTestSupport.h"

using namespace commtest;

namespace {

class CommLink : public CommFixture
{
protected:
    // Values of one parameter as the main thread saw them change.
    void watch(unsigned int id)
    {
        watched = id;
        model->setHook([this](unsigned int changed) {
            if (changed != watched || !isMainThreadRunning())
                return;
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.push_back(model->getIntCurrent(changed));
        });
    }
    std::vector<int> seenValues()
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen;
    }

    unsigned int watched = 0;
    std::mutex seenMutex;
    std::vector<int> seen;
};

struct VersionCase
{
    const char* name;
    uint32_t firmware;
    unsigned char major, minor, patch;
    int stored; // kProtocolVersion of the stored performance
    bool accepted;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommVersion : public CommLink, public ::testing::WithParamInterface<VersionCase>
{
};

} // namespace

TEST_P(CommVersion, VersionReplyDecidesStatusPolling)
{
    const VersionCase& c = GetParam();
    model->setIntCurrent(kProtocolVersion, c.stored, false);
    scriptVersion(c.firmware, c.major, c.minor, c.patch);
    scriptStatus(0);
    watch(kConnectionState);

    model->setDeviceAtIndex(indexOf(QStringLiteral("ZELK")));
    EXPECT_EQ(param(kConnectionState), NotReady);
    ASSERT_TRUE(pumpUntil([&] { return param(kFirmwareVersion) == static_cast<int>(c.firmware); }));

    if (c.accepted) {
        // The main thread's handling of the ready status follows the port-data thread's.
        ASSERT_TRUE(pumpUntil([&] {
            const std::vector<int> s = seenValues();
            return !s.empty() && s.back() == Online;
        }));
        EXPECT_EQ(param(kStatusMessageResult), Ready);
        EXPECT_TRUE(manager->isCompatibleProtocolVersionWithDevice(c.stored));
        EXPECT_FALSE(model->firmwareVersion().isEmpty());
        // Online only after NotReady, never before the version was known.
        const std::vector<int> states = seenValues();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), NotReady);
        // Auto Sync on: a ready status marks the project changed.
        EXPECT_TRUE(pumpUntil([&] { return param(kGeneralEditFlagForApp) == 1; }));
    } else {
        // FirmwareVersionError stays: no status polling, the status time-out leaves it.
        pumpFor(1300);
        EXPECT_EQ(param(kStatusMessageResult), FirmwareVersionError);
        EXPECT_EQ(param(kConnectionState), NotReady);
        EXPECT_EQ(responder->receivedCount(statusRequest()), 0);
        manager->statusTimeout();
        EXPECT_EQ(param(kStatusMessageResult), FirmwareVersionError);
        for (int s : seenValues())
            EXPECT_NE(s, Online);
    }
    EXPECT_TRUE(manager->isFirmwareVerisonProcessingOfReceived());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommVersion,
    ::testing::Values(VersionCase{"Protocol110", 0x00020000, 1, 1, 0, 0, true},
                      VersionCase{"Protocol105", 0x00020000, 1, 0, 5, 0, false},
                      VersionCase{"Protocol203", 0x00020000, 2, 0, 3, 0, true},
                      VersionCase{"Protocol210", 0x00020000, 2, 1, 0, 0, false},
                      VersionCase{"Firmware0117", 0x00017F7F, 1, 1, 0, 0, false},
                      VersionCase{"Firmware0250", 0x02050001, 1, 1, 0x7F, 0, true},
                      VersionCase{"Stored100Device110", 0x00020000, 1, 1, 0, makeVersionWord(1, 0, 0), true},
                      VersionCase{"Stored100Device100", 0x00020000, 1, 0, 0, makeVersionWord(1, 0, 0), false},
                      VersionCase{"Stored200Device110", 0x00020000, 1, 1, 0, makeVersionWord(2, 0, 0), true},
                      VersionCase{"Stored300Device110", 0x00020000, 1, 1, 0, makeVersionWord(3, 0, 0), false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(CommLink, BusyThenReady)
{
    scriptVersion();
    auto replies = std::make_shared<std::atomic<int>>(0);
    responder->on(statusRequest(), [replies](const Bytes&, ReplySink& sink) {
        const Bytes r = ProtocolTest::statusReply(++*replies <= 2 ? 1 : 0);
        sink.reply(r.data(), r.size());
    });
    watch(kStatusMessageResult);

    model->setDeviceAtIndex(indexOf(QStringLiteral("ZELK")));
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == Busy; }));
    EXPECT_EQ(param(kConnectionState), NotReady);
    ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
    EXPECT_EQ(param(kStatusMessageResult), Ready);
    const std::vector<int> results = seenValues();
    const auto busy = std::find(results.begin(), results.end(), int(Busy));
    ASSERT_NE(busy, results.end());
    EXPECT_NE(std::find(busy, results.end(), int(Ready)), results.end());
}

TEST_F(CommLink, SilentInstrumentGivesNoReplyErrorAndRecovers)
{
    model->setDeviceAtIndex(indexOf(QStringLiteral("ZELK")));
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == (ResultFailureFlag | NoReplyError); }));
    EXPECT_EQ(param(kConnectionState), NotReady);
    // The version request goes on; an answer brings the link up.
    goOnline();
    EXPECT_EQ(param(kStatusMessageResult), Ready);

    // Status replies stop: the status poll times out.
    responder->silence(statusRequest());
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == (ResultFailureFlag | NoReplyError); }));
    EXPECT_EQ(param(kConnectionState), NotReady);
}

TEST_F(CommLink, FailedOpenGivesPortOpenError)
{
    const int index = indexOf(QStringLiteral("ZELK"));
    // The start-up selection sends its version request at once; let it arrive first.
    pumpFor(200);
    const int versionRequestsBefore = responder->receivedCount(versionRequest());
    control->failCall(DriverOperation::OpenPort, 1);
    model->clearChanges();
    model->setDeviceAtIndex(index);
    EXPECT_EQ(param(kStatusMessageResult), ResultFailureFlag | PortOpenError);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_GE(model->changeCount(kStatusMessageResult), 1);
    pumpFor(800);
    EXPECT_EQ(responder->receivedCount(versionRequest()), versionRequestsBefore);
    EXPECT_EQ(param(kStatusMessageResult), ResultFailureFlag | PortOpenError);

    // The next selection opens it.
    goOnline();
    EXPECT_EQ(model->getStrCurrent(kDeviceName), QStringLiteral("ZELK"));
    model->setDeviceAtIndex(NoAssignDevPortListIndex);
    EXPECT_EQ(param(kConnectionState), Offline);
    EXPECT_EQ(model->getStrCurrent(kDeviceName), QStringLiteral("No Assign"));
    EXPECT_EQ(model->deviceAtIndex(), NoAssignDevPortListIndex);
}

TEST_F(CommLink, SelectingNoDeviceDuringATransferEndsIt)
{
    goOnline();
    ASSERT_TRUE(model->startReceivingPerformanceData());
    EXPECT_EQ(param(kCommunicationState), ReceivingPerformance);
    model->setDeviceAtIndex(NoAssignDevPortListIndex);
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_EQ(param(kCommunicationState), Idle);
    EXPECT_EQ(param(kConnectionState), Offline);
    EXPECT_EQ(param(kStatusMessageResult), Ready);
    responder->clearReceived();
    pumpFor(700);
    EXPECT_EQ(param(kConnectionState), Offline);
    EXPECT_TRUE(responder->received().empty());
}

// A newly selected device is NotReady at once and is not polled for its status before
// its version is known, even after a transfer changed the status interval.
TEST_F(CommLink, NewDeviceIsNeverOnlineBeforeItsVersion)
{
    goOnline();
    const Bytes dump = ProtocolTest::concat({ProtocolTest::header(), ProtocolTest::nameBlock("Stale Online        "),
                                             ProtocolTest::footer()});
    responder->reply(bytesOf(PerformanceEditBufferRequestMessage), dump);
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(pumpUntil([&] { return param(kCommunicationState) == Idle; }));
    ASSERT_EQ(param(kCommunicationResult), Success);
    ASSERT_EQ(param(kConnectionState), Online);

    auto silent = std::make_shared<TestResponder>();
    const int other = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK Second", 1);
    control->setResponder(other, 0, silent);
    const int index = indexOf(QStringLiteral("ZELK Second"));
    ASSERT_GT(index, 0);

    model->setDeviceAtIndex(index);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_EQ(param(kFirmwareVersion), 0);
    pumpFor(1300);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_GE(silent->receivedCount(versionRequest()), 1);
    EXPECT_EQ(silent->receivedCount(statusRequest()), 0);
    // Unsolicited ready statuses are not taken before the version.
    control->injectBytes(other, 0, ProtocolTest::statusReply(0));
    pumpFor(200);
    EXPECT_EQ(param(kConnectionState), NotReady);

    // Its version arrives: then it is polled and becomes ready.
    scriptVersion(0x00020000, 1, 1, 0, silent.get());
    scriptStatus(0, silent.get());
    ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
}

// The old device's version reply is on its way to the manager at the moment of the switch
// (sent while the selection runs, so it waits for the manager's lock or in the receive
// ring): the newly selected device never takes it for its own.
TEST_F(CommLink, TheOldDevicesReplyQueuedAtTheSwitchIsNeverSeenByTheNewSelection)
{
    goOnline();
    auto silent = std::make_shared<TestResponder>();
    const int other = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK Second", 1);
    control->setResponder(other, 0, silent);
    const int index = indexOf(QStringLiteral("ZELK Second"));
    ASSERT_GT(index, 0);

    bool switching = true;
    bool injected = false;
    model->setHook([&](unsigned int id) {
        // Inside the selection, with the old port still open.
        if (!switching || id != kFirmwareVersion || !isMainThreadRunning())
            return;
        switching = false;
        injected = control->injectBytes(deviceId, 0, ProtocolTest::versionReply(0x00020500, 1, 1, 0));
        control->waitIdle(2000);
    });
    model->setDeviceAtIndex(index);
    model->setHook(nullptr);
    ASSERT_TRUE(injected);

    pumpFor(700);
    EXPECT_EQ(param(kFirmwareVersion), 0);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_FALSE(manager->isFirmwareVerisonProcessingOfReceived());
    EXPECT_GE(silent->receivedCount(versionRequest()), 1);
    EXPECT_EQ(silent->receivedCount(statusRequest()), 0);
}

TEST_F(CommLink, StaleStatusAndVersionResultsOfAnEarlierSelectionAreDropped)
{
    goOnline();
    // The same device again; this time it does not answer its version request.
    responder->silence(versionRequest());
    model->setDeviceAtIndex(indexOf(QStringLiteral("ZELK")));
    ASSERT_EQ(param(kConnectionState), NotReady);
    // Results queued for the selection before: a ready status, a version, poll time-outs.
    emit manager->successNotification(AnalyzeStatus, QVariant(0), 0, false, false, 1);
    emit manager->successNotification(AnalyzeVersion, QVariant(qulonglong(0x0002000000010100ull)), 0, false, false, 1);
    manager->statusTimeout(1);
    manager->firmwareVersionTimeout(1);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_EQ(param(kFirmwareVersion), 0);
    EXPECT_EQ(param(kStatusMessageResult), Ready);
    EXPECT_FALSE(manager->isCompatibleProtocolVersionWithDevice(0));
}

TEST_F(CommLink, DeviceListAndDeviceChanges)
{
    const QStringList names = model->deviceList();
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names.first(), QStringLiteral("No Assign"));
    EXPECT_EQ(model->deviceIndexFromDeviceName(QStringLiteral("ZELK")), names.indexOf(QStringLiteral("ZELK")));
    EXPECT_EQ(model->deviceIndexFromDeviceName(QStringLiteral("Nothing")), 0);

    struct Observer : ModelMemAPIAssistant
    {
        void connectionStateChanged(ConnectionState) override {}
        void deviceStateChanged() override { ++changes; }
        void deviceIndexChanged() override { ++selections; }
        int changes = 0;
        int selections = 0;
    } observer;
    model->registerModelMemAPIAssistant(&observer);
    control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK Late", 1);
    ASSERT_TRUE(pumpUntil([&] { return observer.changes >= 1; }));
    pumpFor(100);
    EXPECT_EQ(observer.changes, 1);
    EXPECT_EQ(model->deviceList().size(), names.size() + 1);
    model->setDeviceAtIndex(0);
    EXPECT_EQ(observer.selections, 1);
    model->unregisterModelMemAPIAssistant(&observer);
}
