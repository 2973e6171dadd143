// The model in a plug-in application (this binary sets Qt's attribute before the
// application object exists; each case runs in its own process, so the VST flag set by a
// case stays its own): the blink timer, the Auto Sync key of the host kind and loads that
// mark the project as changed.
#include "ModelTestSupport.h"

#include "qtpatches/PluginMode.h"

using namespace modeltest;

namespace {

QVariant storedSetting(const QString& key)
{
    QSettings s(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
    return s.value(key);
}

} // namespace

TEST_F(ModelDevice, ModelPluginBlinkRunsOnlyWhileOnlineAndAutoSyncIsOn)
{
    PluginMode::enableVSTPluginMode();
    ASSERT_TRUE(PluginMode::isPluginApplication());
    create();
    ASSERT_TRUE(model->hasGeneralEditFlagTimer());
    ASSERT_TRUE(model->isAutomaticSendReceiveEnabled());
    EXPECT_FALSE(model->isGeneralEditFlagTimerRunning()); // not Online yet

    ASSERT_TRUE(waitOnline());
    // Started by the reaction, which runs when the main thread delivers it.
    EXPECT_TRUE(pumpUntil([&] { return model->isGeneralEditFlagTimerRunning(); }));
    int before = host.edits;
    EXPECT_TRUE(pumpUntil([&] { return host.edits - before >= 2; }));

    model->setAutomaticSendReceiveEnabled(false);
    EXPECT_FALSE(model->isGeneralEditFlagTimerRunning());
    pumpFor(100);
    before = host.edits;
    const int flag = param(kGeneralEditFlag);
    pumpFor(800);
    EXPECT_EQ(host.edits, before);
    EXPECT_EQ(param(kGeneralEditFlag), flag); // keeps what it had last

    model->setAutomaticSendReceiveEnabled(true);
    EXPECT_TRUE(model->isGeneralEditFlagTimerRunning());
    model->setDeviceAtIndex(NoAssignDevPortListIndex);
    ASSERT_TRUE(pumpUntil([&] { return model->connectionState() == Offline; }));
    EXPECT_FALSE(model->isGeneralEditFlagTimerRunning());
}

TEST_F(ModelCore, ModelPluginAudioUnitHostUsesItsOwnKey)
{
    create();
    EXPECT_EQ(model->automaticSendReceiveStateKey(), AutomaticSendReceiveStateForAudioUnit);
    // Its default is off; restoring it marks nothing.
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    EXPECT_EQ(host.edits, 0);

    model->setAutomaticSendReceiveEnabled(true);
    EXPECT_FALSE(model->isGeneralEditFlagTimerRunning()); // no device
    model.reset();
    EXPECT_EQ(storedSetting(AutomaticSendReceiveStateForAudioUnit).toInt(), 1);
    EXPECT_FALSE(storedSetting(AutomaticSendReceiveState).isValid());
    EXPECT_FALSE(storedSetting(AutomaticSendReceiveStateForVST).isValid());
}

TEST_F(ModelCore, ModelPluginVSTHostUsesItsOwnKey)
{
    PluginMode::enableVSTPluginMode();
    create();
    EXPECT_EQ(model->automaticSendReceiveStateKey(), AutomaticSendReceiveStateForVST);
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
    model->setAutomaticSendReceiveEnabled(false);
    model.reset();
    EXPECT_EQ(storedSetting(AutomaticSendReceiveStateForVST).toInt(), 0);
    EXPECT_FALSE(storedSetting(AutomaticSendReceiveState).isValid());
    EXPECT_FALSE(storedSetting(AutomaticSendReceiveStateForAudioUnit).isValid());
}

TEST_F(ModelCore, ModelPluginALoadedFileMarksTheProjectChangedARestoreDoesNot)
{
    PluginMode::enableVSTPluginMode();
    create();
    const QByteArray state = stateStream(0x01000100, makeVersionWord(1, 1, 2), QStringLiteral("Elsewhere"),
                                         QStringLiteral("Loaded"), QStringLiteral("2026-12-15 13:00"),
                                         qbytes(sampleDump()));
    // A project restore, even one that switches Auto Sync off.
    readState(*model, state);
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    EXPECT_EQ(model->lastLoadResult(), NewerFileVersionError);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(host.edits, 0);

    // A failed load marks nothing; a load does.
    const QString path = filePath(QStringLiteral("set.K3V"));
    ASSERT_TRUE(writeBytes(path, containerOf(state).left(0x70)));
    EXPECT_FALSE(model->loadFileAtPath(path));
    EXPECT_EQ(host.edits, 0);
    ASSERT_TRUE(writeBytes(path, containerOf(state)));
    EXPECT_TRUE(model->loadFileAtPath(path));
    EXPECT_EQ(param(kGeneralEditFlagForApp), 1);
    EXPECT_EQ(host.edits, 1);
    EXPECT_EQ(param(kGeneralEditFlag), 1);
}
