/*
 * Declares every parameter of the model on its store and fills the defaults of the settings keys.
 * The constructor reaches the model only through its MemAPI base, because the model is not yet
 * fully built when this base runs. Each int parameter gets its range, its default, one of the two
 * flag sets below and its own name as key; the string parameters get only a default and a name.
 */
#include "instrument/ModelParameters.h"

#include "instrument/ModelMemAPI.h"
#include "instrument/ModelVersionRules.h"
#include "link/BulkLibTransfer.h"

#include <QStandardPaths>

namespace PLOME_M {

// Key names of the settings store, declared extern in the header.
const QString DeviceName = QStringLiteral("DeviceName");
const QString AutomaticSendReceiveState = QStringLiteral("AutomaticSendReceiveState");
const QString AutomaticSendReceiveStateForVST = QStringLiteral("AutomaticSendReceiveStateForVST");
const QString AutomaticSendReceiveStateForAudioUnit = QStringLiteral("AutomaticSendReceiveStateForAudioUnit");
const QString WorkingDirectory = QStringLiteral("WorkingDirectory");
const QString WindowPosition = QStringLiteral("WindowPosition");

// May be empty on a platform with no documents location, which the constructor checks before using
// it.
QStringList DefaultDocumentList = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);

namespace {
constexpr int StoreOnly = kParamStored | kParamStepped | kParamKindReadOnly;                  // 0x122
// kGeneralEditFlag is the only parameter declared here with kParamHostVisible; every other int
// parameter uses StoreOnly.
constexpr int HostHidden = kParamHostVisible | kParamStored | kParamStepped | kParamKindHidden; // 0x423
} // namespace

ModelParameters::ModelParameters(ModelMemAPI* model)
{
    // The model is still being built: reach it through its store base only.
    MemAPI* store = model;
    // Empty string and empty list passed as the same two arguments to every int declaration.
    const QString none;
    const QStringList root;

    store->appendIntParam(kConnectionState, 0, 2, Offline, StoreOnly, none, root, QStringLiteral("kConnectionState"));
    store->appendIntParam(kCommunicationState, 0, 7, Idle, StoreOnly, none, root,
                          QStringLiteral("kCommunicationState"));
    // Range 0 to NoCommunicationResult with that value as default, so the parameter starts as "no
    // transfer has ended yet".
    store->appendIntParam(kCommunicationResult, 0, NoCommunicationResult, NoCommunicationResult, StoreOnly, none,
                          root, QStringLiteral("kCommunicationResult"));
    // Ready is both the minimum and the default, so the status never goes below it.
    store->appendIntParam(kStatusMessageResult, Ready, StatusMessageResultMaximum, Ready, StoreOnly, none, root,
                          QStringLiteral("kStatusMessageResult"));
    // Displayed through convertFirmwareVersionToString; the bound 0x7F7F7F7F keeps each of the
    // four bytes within 0 to 0x7F.
    store->appendIntParam(kFirmwareVersion, 0, 0x7F7F7F7F, 0, StoreOnly, none, root,
                          QStringLiteral("kFirmwareVersion"), convertFirmwareVersionToString);
    store->appendIntParam(kGeneralEditFlag, 0, 1, EditFlagClear, HostHidden, none, root,
                          QStringLiteral("kGeneralEditFlag"));
    store->appendIntParam(kPerformanceDataEditFlag, 0, 1, EditFlagClear, StoreOnly, none, root,
                          QStringLiteral("kPerformanceDataEditFlag"));
    store->appendIntParam(kGeneralEditFlagForApp, 0, 1, EditFlagClear, StoreOnly, none, root,
                          QStringLiteral("kGeneralEditFlagForApp"));
    // The minimum equals the product's own version, so any value below 1.0.0 is out of range.
    store->appendIntParam(kFileFormatVersion, ProductFileFormatVersion, 0x7FFFFFFF, ProductFileFormatVersion,
                          StoreOnly, none, root, QStringLiteral("kFileFormatVersion"));
    store->appendStrParam(kDeviceName, QString::fromLatin1(NoAssignPortName), root, QStringLiteral("kDeviceName"));
    // Automatic send and receive is on by default.
    store->appendIntParam(kAutomaticSendReceive, 0, 1, 1, StoreOnly, none, root,
                          QStringLiteral("kAutomaticSendReceive"));
    store->appendIntParam(kProtocolVersion, 0, 0x7F7F7F7F, 0, StoreOnly, none, root,
                          QStringLiteral("kProtocolVersion"));
    store->appendStrParam(kPerformanceName, QString(), root, QStringLiteral("kPerformanceName"));
    store->appendStrParam(kPerformanceDataAcquisitionDate, QString(), root,
                          QStringLiteral("kPerformanceDataAcquisitionDate"));
    store->appendStrParam(kPerformanceEditBufferData, QString(), root, QStringLiteral("kPerformanceEditBufferData"));

    registryDefaults.insert(DeviceName, QStringLiteral("ZELK"));
    registryDefaults.insert(AutomaticSendReceiveState, 1);
    registryDefaults.insert(AutomaticSendReceiveStateForVST, 1);
    registryDefaults.insert(AutomaticSendReceiveStateForAudioUnit, 0);
    // Without a documents location WorkingDirectory has no default; otherwise the first location
    // is used.
    if (!DefaultDocumentList.isEmpty())
        registryDefaults.insert(WorkingDirectory, DefaultDocumentList.first());
}

// Empties the defaults before the hash itself is destroyed with the object.
ModelParameters::~ModelParameters()
{
    registryDefaults.clear();
}

} // namespace PLOME_M
