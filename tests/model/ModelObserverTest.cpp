// The model's observers, its change reactions on the main thread, the guard on the
// application edit flag and what construction restores.
#include "ModelTestSupport.h"

#include <QElapsedTimer>

using namespace modeltest;

namespace {

// Calls into a shared log so that the order across observers shows.
class Named : public ModelMemAPIAssistant
{
public:
    // The log is held by reference, so it must outlive the observer; each test declares its log
    // before its observers.
    Named(const char* name, std::vector<std::string>& log) : name(name), log(log) {}
    void connectionStateChanged(ConnectionState) override {}
    // The name is logged before onCall runs, so a call in which the observer unregisters itself
    // still shows in the log.
    void automaticSendReceiveStateChanged(bool) override
    {
        log.push_back(name);
        if (onCall)
            onCall();
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void()> onCall;
};

// A fresh QSettings is opened on each call, so it reads what is stored at that moment; the tests
// call it after model.reset() to see what the model left in the user settings.
QVariant storedSetting(const QString& key)
{
    QSettings s(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
    return s.value(key);
}

} // namespace

TEST_F(ModelCore, ModelObserversOrderDuplicatesAndUnregistration)
{
    create();
    std::vector<std::string> log;
    Named a("a", log), b("b", log);
    model->registerModelMemAPIAssistant(&a);
    model->registerModelMemAPIAssistant(&b);
    // A second registration of the same observer adds a second entry, so a hears each notification
    // twice, in registration order.
    model->registerModelMemAPIAssistant(&a);

    // Auto Sync notifies only on a change (see the Auto Sync case), so this relies on it being on
    // after create().
    model->setAutomaticSendReceiveEnabled(false);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"}));

    // One unregistration clears both entries of a.
    log.clear();
    model->unregisterModelMemAPIAssistant(&a);
    // Switching back is a change again, so the remaining entry is notified.
    model->setAutomaticSendReceiveEnabled(true);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));

    // Registering drops the cleared entries: the list does not grow.
    for (int i = 0; i < 5; ++i) {
        model->registerModelMemAPIAssistant(&a);
        model->unregisterModelMemAPIAssistant(&a);
    }
    model->registerModelMemAPIAssistant(&a);
    // Two slots are b and the newest a; if cleared entries were kept, the count would be higher.
    EXPECT_EQ(probe()->assistantSlots(), 2);
    model->unregisterModelMemAPIAssistant(&a);
    // Both are removed before the stack observers go out of scope, so the model keeps no pointer
    // to a destroyed object.
    model->unregisterModelMemAPIAssistant(&b);
}

TEST_F(ModelCore, ModelObserversUnregisteringInsideANotification)
{
    create();
    std::vector<std::string> log;
    Named a("a", log), b("b", log);
    // The lambda captures a by reference and removes it during its own first notification.
    a.onCall = [&] { model->unregisterModelMemAPIAssistant(&a); };
    model->registerModelMemAPIAssistant(&a);
    model->registerModelMemAPIAssistant(&b);
    model->registerModelMemAPIAssistant(&a);

    // a's second entry is cleared by its first call; b still hears it.
    model->setAutomaticSendReceiveEnabled(false);
    // The third entry, a again, was cleared while the list was being walked, so it is skipped
    // rather than called on an unregistered observer.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    log.clear();
    model->setAutomaticSendReceiveEnabled(true);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    // Only b is left; a removed itself during the first notification.
    model->unregisterModelMemAPIAssistant(&b);
}

TEST_F(ModelCore, ModelDispatchEachParameterReachesItsNotification)
{
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);

    model->setIntCurrent(kConnectionState, NotReady, false);
    model->setIntCurrent(kCommunicationState, ReceivingSongList, false);
    model->setIntCurrent(kCommunicationResult, ResultFailureFlag | TimeOutError, false);
    model->setIntCurrent(kStatusMessageResult, Busy, false);
    model->setIntCurrent(kFirmwareVersion, 0x02050001, false);
    model->setStrCurrent(kPerformanceName, QStringLiteral("Night Set"));
    model->setStrCurrent(kPerformanceDataAcquisitionDate, QStringLiteral("2026-12-15 10:00"));
    // These have no notification.
    model->setIntCurrent(kFileFormatVersion, 0x01000100, false);
    model->setIntCurrent(kProtocolVersion, 0x01010000, false);
    model->setStrCurrent(kPerformanceEditBufferData, QStringLiteral("x"));

    EXPECT_EQ(r.values("connectionState"), std::vector<int>{NotReady});
    EXPECT_EQ(r.values("communicationState"), std::vector<int>{ReceivingSongList});
    EXPECT_EQ(r.values("communicationEnded"), std::vector<int>{ResultFailureFlag | TimeOutError});
    EXPECT_EQ(r.values("statusMessageResult"), std::vector<int>{Busy});
    EXPECT_EQ(r.texts("firmwareVersion"), std::vector<QString>{QStringLiteral("2.50.1")});
    EXPECT_EQ(r.texts("performanceName"), std::vector<QString>{QStringLiteral("Night Set")});
    EXPECT_EQ(r.texts("acquisitionDate"), std::vector<QString>{QStringLiteral("2026-12-15 10:00")});
    // Seven parameters above have notifications and the three that follow add none, so the count
    // is exactly 7.
    EXPECT_EQ(r.events.size(), 7u);
    // None of these parameters is the edit flag, so the host sees no edit.
    EXPECT_EQ(host.edits, 0);
    model->unregisterModelMemAPIAssistant(&r);
}

TEST_F(ModelCore, ModelDispatchBackgroundChangesReachObserversOnlyOnTheMainThread)
{
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    // The thread is joined before any check, so every change has been posted but none has been
    // delivered yet.
    std::thread([&] {
        model->setStrCurrent(kPerformanceName, QStringLiteral("first"));
        model->setStrCurrent(kPerformanceName, QStringLiteral("second"));
        model->setIntCurrent(kConnectionState, NotReady, false);
    }).join();
    // Reactions run only when the main thread processes events, which has not happened yet.
    EXPECT_TRUE(r.events.empty());

    // The connection state was posted last, so the test waits for it to arrive.
    ASSERT_TRUE(pumpUntil([&] { return r.count("connectionState") == 1; }));
    EXPECT_TRUE(r.allOnMain());
    // Each posted change reads the value when its reaction runs.
    EXPECT_EQ(r.texts("performanceName"), (std::vector<QString>{QStringLiteral("second"), QStringLiteral("second")}));
    EXPECT_EQ(r.values("connectionState"), std::vector<int>{NotReady});
    model->unregisterModelMemAPIAssistant(&r);
}

TEST_F(ModelCore, ModelDispatchChangesStillPostedAtDestructionAreDropped)
{
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    std::thread([&] {
        // Fifty alternating changes leave plenty of posted reactions in the queue when the model
        // goes away.
        for (int i = 0; i < 50; ++i)
            model->setIntCurrent(kCommunicationState, i % 2 ? ReceivingSongList : Idle, false);
    }).join();
    // The model is destroyed while its reactions are still queued; the processEvents call that
    // follows delivers whatever survives, and nothing reaches r.
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.events.empty());
}

TEST_F(ModelCore, ModelEditFlagRisingEdgesToggleTheHostFlag)
{
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    struct Step
    {
        int set;
        int hostFlag; // kGeneralEditFlag afterwards
        int edits;    // host edits so far
    };
    // Only rising edges of the app flag count. 0→1 toggles the host flag to 1 (one edit); 1 again
    // does nothing; 1→0 does nothing; 0→1 toggles the host flag back to 0 (two edits); the final 0
    // does nothing.
    const Step steps[] = {{1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {1, 0, 2}, {0, 0, 2}};
    for (const Step& s : steps) {
        model->setIntCurrent(kGeneralEditFlagForApp, s.set, false);
        EXPECT_EQ(param(kGeneralEditFlag), s.hostFlag);
        EXPECT_EQ(host.edits, s.edits);
    }
    // The notification follows the app flag on each change, with repeats dropped, so the values
    // are 1, 0, 1, 0 and not the host flag's 1, 0.
    EXPECT_EQ(r.values("generalEditFlag"), (std::vector<int>{1, 0, 1, 0}));

    // Auto Sync and the device name mark the project as changed.
    model->setAutomaticSendReceiveEnabled(false);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 1);
    // The app flag was 0 after the last step, so Auto Sync gives a rising edge and a third edit.
    EXPECT_EQ(host.edits, 3);
    // Clearing the flag first lets the device name produce a new rising edge.
    model->setIntCurrent(kGeneralEditFlagForApp, 0, false);
    model->setStrCurrent(kDeviceName, QStringLiteral("ZELK+"));
    EXPECT_EQ(param(kGeneralEditFlagForApp), 1);
    EXPECT_EQ(host.edits, 4);
    EXPECT_EQ(model->readDataFromRegistry(DeviceName).toString(), QStringLiteral("ZELK+"));
    model->unregisterModelMemAPIAssistant(&r);
}

TEST_F(ModelCore, ModelEditFlagIsRefusedWhileRestoring)
{
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    // The probe forces the restoring state so that the guard applies.
    probe()->setRestoring(true);

    // ok starts as true, so the expectation below shows that the call wrote false into it.
    bool ok = true;
    EXPECT_FALSE(model->setIntCurrent(kGeneralEditFlagForApp, 1, false, &ok));
    EXPECT_FALSE(ok);
    // The refused value is not stored and no reaction runs.
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_TRUE(r.events.empty());

    // Auto Sync still stores its setting and tells the views, but marks nothing.
    model->setAutomaticSendReceiveEnabled(false);
    EXPECT_EQ(r.values("autoSync"), std::vector<int>{0});
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), 0);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(param(kGeneralEditFlag), 0);
    EXPECT_EQ(host.edits, 0);
    // Other parameters are not guarded.
    EXPECT_TRUE(model->setIntCurrent(kPerformanceDataEditFlag, 1, false));

    probe()->setRestoring(false);
    // Once restoring ends the flag is accepted, and the refused attempts counted for nothing: this
    // is the first edit.
    EXPECT_TRUE(model->setIntCurrent(kGeneralEditFlagForApp, 1, false, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(host.edits, 1);
    model->unregisterModelMemAPIAssistant(&r);
}

TEST_F(ModelCore, ModelAutoSyncWritesThePlainKeyOnlyOnAChange)
{
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    // No blink timer exists in this test's application.
    EXPECT_FALSE(model->hasGeneralEditFlagTimer());
    EXPECT_EQ(model->automaticSendReceiveStateKey(), AutomaticSendReceiveState);

    model->setAutomaticSendReceiveEnabled(false);
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), 0);
    model->setAutomaticSendReceiveEnabled(true);
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), 1);
    EXPECT_EQ(r.values("autoSync"), (std::vector<int>{0, 1}));

    // Its current value again: no settings write, no notification.
    model->writeDataToRegistry(AutomaticSendReceiveState, 5);
    model->setAutomaticSendReceiveEnabled(true);
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), 5);
    EXPECT_EQ(r.count("autoSync"), 2);
    model->unregisterModelMemAPIAssistant(&r);
    model.reset();
    // After destruction the plain key still holds 5, and the plug-in keys were never written.
    EXPECT_EQ(storedSetting(AutomaticSendReceiveState).toInt(), 5);
    EXPECT_FALSE(storedSetting(AutomaticSendReceiveStateForVST).isValid());
    EXPECT_FALSE(storedSetting(AutomaticSendReceiveStateForAudioUnit).isValid());
}

TEST_F(ModelCore, ModelPerformanceFlagClearsAStaleLoadResult)
{
    create();
    probe()->setLoadResult(NewerFileVersionError);
    // Clearing the performance flag leaves the stored load result alone; only setting it to 1
    // resets it to FileOk.
    model->setIntCurrent(kPerformanceDataEditFlag, 0, false);
    EXPECT_EQ(model->lastLoadResult(), NewerFileVersionError);
    model->setIntCurrent(kPerformanceDataEditFlag, 1, false);
    EXPECT_EQ(model->lastLoadResult(), FileOk);
}

TEST_F(ModelDevice, ModelLifetimeReopensZelkAndMarksNothingChanged)
{
    // Auto Sync stored off: restoring it runs its reaction, which is refused the edit flag.
    {
        // The block closes the QSettings before create(), so the value is written before
        // construction restores it.
        QSettings s(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
        s.setValue(AutomaticSendReceiveState, 0);
    }
    create();
    const int zelk = model->deviceList().indexOf(QStringLiteral("ZELK"));
    ASSERT_GT(zelk, 0);
    EXPECT_EQ(model->deviceAtIndex(), zelk);
    EXPECT_EQ(text(kDeviceName), QStringLiteral("ZELK"));
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    // Restoring has ended by the time construction returns.
    EXPECT_FALSE(model->isRestoringState());
    // Restoring Auto Sync as off ran its reaction, but the edit flag was refused, so neither flag
    // is set.
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(param(kGeneralEditFlag), 0);

    ASSERT_TRUE(waitOnline());
    EXPECT_EQ(model->firmwareVersion(), QStringLiteral("1.10.0"));
    // Reaching Online marks nothing either.
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(host.edits, 0);
    EXPECT_EQ(storedSetting(DeviceName).toString(), QStringLiteral("ZELK"));
}

TEST_F(ModelDevice, ModelLifetimeUnknownDeviceNameSelectsNoDevice)
{
    {
        QSettings s(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
        // This name is not in the device list.
        s.setValue(DeviceName, QStringLiteral("ZELK 2"));
    }
    create();
    EXPECT_EQ(model->deviceAtIndex(), NoAssignDevPortListIndex);
    EXPECT_EQ(text(kDeviceName), QString::fromLatin1(NoAssignPortName));
    EXPECT_EQ(model->connectionState(), Offline);
    // With no device selected, no port is opened.
    EXPECT_EQ(control->callCount(DriverOperation::OpenPort), 0);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(host.edits, 0);
    // The lookup does not settle for the listed name it starts with.
    EXPECT_EQ(model->deviceIndexFromDeviceName(QStringLiteral("ZELK 2")), NoAssignDevPortListIndex);
    EXPECT_GT(model->deviceIndexFromDeviceName(QStringLiteral("ZELK")), 0);
}

// The store stays locked until initialize(): a link thread that got the version reply
// waits for it inside the manager's lock while the model is destroyed.
TEST_F(ModelDevice, ModelLifetimeDestroyingAModelThatWasNeverInitialized)
{
    // The model is constructed without create(), so initialize() is never called.
    model = std::make_unique<ModelMemAPI>(&host);
    // The test waits until the device has seen at least one version request from the link thread.
    ASSERT_TRUE(blockUntil([&] {
        InstrumentActivity a;
        return control->instrumentActivity(deviceId, a) && a.requests[int(InstrumentRequest::Version)] >= 1;
    }));
    // The pause gives the link thread time to get the reply and wait on the store while holding
    // the manager's lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QElapsedTimer clock;
    clock.start();
    model.reset();
    // A destruction that deadlocks never returns; a sound one returns far sooner.
    EXPECT_LT(clock.elapsed(), DefaultWaitMs);
    // The uninitialized model passed no parameters to the host.
    EXPECT_TRUE(host.parameters.empty());
}
