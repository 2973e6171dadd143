// The model's parameter table, the settings store and the Auto Sync key.
#include "CommTestSupport.h"

#include "instrument/ModelVersionRules.h"
#include "qtpatches/PluginMode.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <QFile>

using namespace commtest;

namespace {

// A model without a device: settings in a temporary folder, the emulated bus empty.
class ModelFixture : public ::testing::Test
{
protected:
    // Each case starts with the plug-in mode cleared and the plug-in application attribute off.
    // When the driver control is found, the emulated bus is also reset to one without devices.
    void SetUp() override
    {
        PluginMode::resetForTesting();
        QCoreApplication::setAttribute(Qt::AA_PluginApplication, false);
        // driverControl() is null when the driver component can't be loaded, and then the bus
        // reset is skipped.
        if (DriverControl* control = driverControl())
            control->reset(false);
    }
    void TearDown() override
    {
        // The model is destroyed before the mode and attribute are cleared, so nothing of it is
        // left when the next case sets its own mode.
        model.reset();
        PluginMode::resetForTesting();
        QCoreApplication::setAttribute(Qt::AA_PluginApplication, false);
    }
    // Builds a fresh model on the fixture's host. create(false) gives a model that initialize()
    // has not yet run on.
    void create(bool initialize = true)
    {
        model = std::make_unique<TestModel>(&host);
        if (initialize)
            model->initialize();
    }

    // Declared first, so it is constructed before the host and model and destroyed after them,
    // because members are destroyed in reverse order.
    IsolatedSettings settings;
    TestHost host;
    std::unique_ptr<TestModel> model;
};

// One expected parameter. Text rows leave the integer fields at zero, and the test never reads
// them; only text rows use initialText.
struct Row
{
    unsigned int id;
    const char* name;
    bool text;
    int minimum;
    int maximum;
    int initial;
    int attribute;
    const char* initialText;
};

// The rows are in the order getParamIDList must return. kAutomaticSendReceive has id 0 but sits
// between 1001 and 1002, so the order is not sorted by id.
const Row Table[] = {
    {1, "kConnectionState", false, 0, 2, 0, 0x122, nullptr},
    {2, "kCommunicationState", false, 0, 7, 0, 0x122, nullptr},
    {3, "kCommunicationResult", false, 0, 0x10006, 0x10006, 0x122, nullptr},
    {4, "kStatusMessageResult", false, 7, 0x1000C, 7, 0x122, nullptr},
    {5, "kFirmwareVersion", false, 0, 0x7F7F7F7F, 0, 0x122, nullptr},
    {6, "kGeneralEditFlag", false, 0, 1, 0, 0x423, nullptr},
    {7, "kPerformanceDataEditFlag", false, 0, 1, 0, 0x122, nullptr},
    {8, "kGeneralEditFlagForApp", false, 0, 1, 0, 0x122, nullptr},
    {1000, "kFileFormatVersion", false, 0x01000000, 0x7FFFFFFF, 0x01000000, 0x122, nullptr},
    {1001, "kDeviceName", true, 0, 0, 0, 0, "No Assign"},
    {0, "kAutomaticSendReceive", false, 0, 1, 1, 0x122, nullptr},
    {1002, "kProtocolVersion", false, 0, 0x7F7F7F7F, 0, 0x122, nullptr},
    {1003, "kPerformanceName", true, 0, 0, 0, 0, ""},
    {1004, "kPerformanceDataAcquisitionDate", true, 0, 0, 0, 0, ""},
    {1005, "kPerformanceEditBufferData", true, 0, 0, 0, 0, ""},
};

} // namespace

TEST_F(ModelFixture, ModelParametersDeclaresTheTableInOrder)
{
    create();
    QList<unsigned int> order;
    for (const Row& row : Table)
        order.append(row.id);
    // Compares the whole id list, so an extra, missing or reordered parameter fails here.
    EXPECT_EQ(model->getParamIDList(), order);

    for (const Row& row : Table) {
        // Every failure below is tagged with the row's name.
        SCOPED_TRACE(row.name);
        bool ok = false;
        // Looks the parameter up by name with an empty second argument; ok must come back true for
        // every row.
        EXPECT_EQ(model->getParamID(QString::fromLatin1(row.name), {}, &ok), row.id);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(model->getParamPath(row.id).isEmpty());
        if (row.text) {
            // ASSERT ends the case at the first row of the wrong kind, since the typed reads below
            // would not apply to it.
            ASSERT_TRUE(model->isStrParam(row.id));
            EXPECT_EQ(model->getStrDefault(row.id), QString::fromLatin1(row.initialText));
            EXPECT_EQ(model->getStrCurrent(row.id), QString::fromLatin1(row.initialText));
            continue;
        }
        ASSERT_TRUE(model->isIntParam(row.id));
        EXPECT_EQ(model->getIntMinimum(row.id), row.minimum);
        EXPECT_EQ(model->getIntMaximum(row.id), row.maximum);
        EXPECT_EQ(model->getIntDefault(row.id), row.initial);
        // On a freshly initialized model, each current value equals its default.
        EXPECT_EQ(model->getIntCurrent(row.id), row.initial);
        EXPECT_EQ(model->getParamAttribute(row.id), row.attribute);
        EXPECT_TRUE(model->getParamUnits(row.id).isEmpty());
    }

    // Only the firmware version has a text conversion of its own.
    EXPECT_EQ(model->convertIntToString(kFirmwareVersion, 0x02050001),
              convertFirmwareVersionToString(kFirmwareVersion, 0x02050001, nullptr));
    // The firmware conversion gives the dotted form, while the protocol version below prints as
    // plain decimal.
    EXPECT_EQ(model->convertIntToString(kFirmwareVersion, 0x02050001), QStringLiteral("2.50.1"));
    EXPECT_EQ(model->convertIntToString(kProtocolVersion, 5), QStringLiteral("5"));

    // Equals the minimum and default of kFileFormatVersion in the table.
    EXPECT_EQ(model->productFileFormatVersion(), 0x01000000);
    // Holds id 0 and ids 1 through 8: every row of the table except the ids from 1000 up.
    EXPECT_EQ(model->exclusionIdList(), (QList<unsigned int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ModelFixture, ModelParametersPublishOnlyTheHiddenEditFlag)
{
    create();
    // Of all the table's parameters, only one reaches the host.
    ASSERT_EQ(host.parameters.size(), 1u);
    const Steinberg::Vst::ParameterInfo& info = host.parameters.front()->getInfo();
    EXPECT_EQ(info.id, kGeneralEditFlag);
    // One step matches the flag's range of 0 to 1.
    EXPECT_EQ(info.stepCount, 1);
    EXPECT_TRUE(info.flags & Steinberg::Vst::ParameterInfo::kIsReadOnly);
    EXPECT_TRUE(info.flags & Steinberg::Vst::ParameterInfo::kIsHidden);
}

TEST_F(ModelFixture, ModelParametersFileFormatVersionNeverBelowOneZeroZero)
{
    create();
    // A value below the minimum is not kept: the current value is raised to 0x01000000.
    model->setIntCurrent(kFileFormatVersion, 0x00090000, false);
    EXPECT_EQ(model->getIntCurrent(kFileFormatVersion), 0x01000000);
    model->setIntCurrent(kFileFormatVersion, 0x01020300, false);
    // A value above the minimum is stored as given.
    EXPECT_EQ(model->getIntCurrent(kFileFormatVersion), 0x01020300);
}

TEST_F(ModelFixture, ModelParametersFreshStateAccessors)
{
    create();
    EXPECT_EQ(model->connectionState(), Offline);
    EXPECT_EQ(model->communicationState(), Idle);
    EXPECT_EQ(model->lastStatusMessageResult(), Ready);
    // Matches the default of 1 for kAutomaticSendReceive in the table.
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
    PerformanceData data;
    // Giving the name a value first shows that performanceData clears its output even when it
    // returns false.
    data.name = QStringLiteral("x");
    EXPECT_FALSE(model->performanceData(data));
    EXPECT_FALSE(data.hasData);
    EXPECT_TRUE(data.name.isEmpty());
    EXPECT_TRUE(data.acquisitionDate.isEmpty());
    // Commands without an online device are refused.
    EXPECT_FALSE(model->startReceivingPerformanceData());
    EXPECT_FALSE(model->startReceivingContentList(SongContent));
}

TEST_F(ModelFixture, ModelSettingsDefaultsStoredValuesAndUnknownKeys)
{
    create();
    // The settings folder is isolated and empty, so every read here yields a default.
    EXPECT_EQ(model->readDataFromRegistry(DeviceName).toString(), QStringLiteral("ZELK"));
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), 1);
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveStateForVST).toInt(), 1);
    // The Audio Unit key defaults to 0, while the plain and VST keys default to 1.
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveStateForAudioUnit).toInt(), 0);
    // The working directory's default is the first entry of DefaultDocumentList, so it is checked
    // only when that list has one.
    if (!DefaultDocumentList.isEmpty()) {
        EXPECT_EQ(model->readDataFromRegistry(WorkingDirectory).toString(), DefaultDocumentList.first());
    }
    // A key without a default reads as an invalid QVariant.
    EXPECT_FALSE(model->readDataFromRegistry(WindowPosition).isValid());

    bool ok = true;
    // ok starts out true, so reading false afterwards shows the call wrote it.
    EXPECT_FALSE(model->defaultRegistryData(WindowPosition, &ok).isValid());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(model->defaultRegistryData(QStringLiteral("NoSuchKey")).isValid()); // null flag allowed
    EXPECT_EQ(model->defaultRegistryData(DeviceName, &ok).toString(), QStringLiteral("ZELK"));
    EXPECT_TRUE(ok);

    model->writeDataToRegistry(DeviceName, QStringLiteral("ZELK+"));
    model->writeDataToRegistry(AutomaticSendReceiveStateForVST, 0);
    EXPECT_EQ(model->readDataFromRegistry(DeviceName).toString(), QStringLiteral("ZELK+"));
    // The default is not changed by a stored value.
    EXPECT_EQ(model->defaultRegistryData(DeviceName).toString(), QStringLiteral("ZELK"));

    // Stored in the user's settings of organisation "Halvex", application "ZELKConnect".
    model.reset();
    // With the model gone, a separate QSettings on the same scope, organisation and application
    // must find both values, and its file must lie under the isolated folder.
    QSettings reread(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"));
    EXPECT_TRUE(reread.fileName().startsWith(settings.path())) << reread.fileName().toStdString();
    EXPECT_EQ(reread.value(DeviceName).toString(), QStringLiteral("ZELK+"));
    EXPECT_EQ(reread.value(AutomaticSendReceiveStateForVST).toInt(), 0);
    // A new model reads the stored name instead of the default.
    create();
    EXPECT_EQ(model->readDataFromRegistry(DeviceName).toString(), QStringLiteral("ZELK+"));
}

TEST_F(ModelFixture, ModelSettingsNoDocumentsLocationLeavesWorkingDirectoryWithoutDefault)
{
    // Cleared before create(), so the model is built with no documents location.
    DefaultDocumentList.clear();
    create();
    bool ok = true;
    EXPECT_FALSE(model->defaultRegistryData(WorkingDirectory, &ok).isValid());
    EXPECT_FALSE(ok);
    // With no default and nothing stored, the read gives an invalid value.
    EXPECT_FALSE(model->readDataFromRegistry(WorkingDirectory).isValid());
}

// The plug-in mode flag is never cleared in a process: each case runs in its own.
TEST_F(ModelFixture, ModelSettingsKeyOutsideAnyHost)
{
    create();
    // Neither the plug-in mode nor the attribute is set, so the plain key is chosen.
    EXPECT_EQ(model->automaticSendReceiveStateKey(), QStringLiteral("AutomaticSendReceiveState"));
}

TEST_F(ModelFixture, ModelSettingsKeyInPluginApplicationWithoutVSTMode)
{
    // The attribute is set before the model exists, while the plug-in mode flag is still clear.
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
    create();
    EXPECT_EQ(model->automaticSendReceiveStateKey(), QStringLiteral("AutomaticSendReceiveStateForAudioUnit"));
}

TEST_F(ModelFixture, ModelSettingsKeyInVSTMode)
{
    PluginMode::enableVSTPluginMode();
    create();
    EXPECT_EQ(model->automaticSendReceiveStateKey(), QStringLiteral("AutomaticSendReceiveStateForVST"));
    // The flag wins over the application attribute.
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
    // With both the flag and the attribute set, the VST key is still chosen.
    EXPECT_EQ(model->automaticSendReceiveStateKey(), QStringLiteral("AutomaticSendReceiveStateForVST"));
}

TEST_F(ModelFixture, ModelObserversDeviceChangeReachesEachObserverOnceOnTheMainThread)
{
    // Counts deviceStateChanged calls and records whether all of them ran on the main thread;
    // connection changes are ignored.
    struct Observer : ModelMemAPIAssistant
    {
        void connectionStateChanged(ConnectionState) override {}
        void deviceStateChanged() override
        {
            ++changes;
            // Once any call comes off the main thread, onMain stays false.
            onMain = onMain && isMainThreadRunning();
        }
        int changes = 0;
        bool onMain = true;
    };
    create();
    Observer first, second;
    model->registerModelMemAPIAssistant(&first);
    model->registerModelMemAPIAssistant(&second);
    ASSERT_NE(driverControl(), nullptr);
    // The change is delivered asynchronously, so the test pumps the event loop until both
    // observers have heard it.
    driverControl()->fireDeviceChange(1);
    ASSERT_TRUE(pumpUntil([&] { return first.changes >= 1 && second.changes >= 1; }));
    // A further 100 ms of pumping gives any duplicate delivery time to arrive before the counts
    // are checked.
    pumpFor(100);
    EXPECT_EQ(first.changes, 1);
    EXPECT_EQ(second.changes, 1);
    EXPECT_TRUE(first.onMain);
    // The observers are locals, and the model lives until TearDown, so they are unregistered
    // before they go out of scope.
    model->unregisterModelMemAPIAssistant(&first);
    model->unregisterModelMemAPIAssistant(&second);
}
