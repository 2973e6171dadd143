// The model's parameter table, its records and the keys of its settings.
#pragma once

#include "instrument/ModelDefines.h"
#include "instrument/ModelParameterIds.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace PLOME_M {

class ModelMemAPI;

// Initial kCommunicationResult: no transfer has ended yet.
constexpr int NoCommunicationResult = 0x10006;
// Upper bound of kStatusMessageResult.
constexpr int StatusMessageResultMaximum = 0x1000C;
// Version word 1.0.0.
constexpr int ProductFileFormatVersion = 0x01000000;

// Keys of the settings store.
extern const QString DeviceName;
extern const QString AutomaticSendReceiveState;
extern const QString AutomaticSendReceiveStateForVST;
extern const QString AutomaticSendReceiveStateForAudioUnit;
extern const QString WorkingDirectory;
extern const QString WindowPosition;

// The platform's documents locations, read once at start.
extern QStringList DefaultDocumentList;

// One entry of the instrument's song or pattern list.
struct ContentInfo
{
    unsigned short number = 0;
    unsigned int timeStamp = 0;
    bool arpRecState = false;
    unsigned char importableScenes = 0;
    QString name;
};

struct PerformanceData
{
    bool hasData = false;
    QString name;
    QString acquisitionDate;
};

// Second base of the model: declares the parameters on the model's store and
// registers the defaults of the settings.
class ModelParameters
{
public:
    explicit ModelParameters(ModelMemAPI* model);
    ~ModelParameters();

    ModelParameters(const ModelParameters&) = delete;
    ModelParameters& operator=(const ModelParameters&) = delete;

    int productFileFormatVersion() const { return ProductFileFormatVersion; }

protected:
    // Key -> default value; a key without an entry has no default.
    QHash<QString, QVariant> registryDefaults;
};

} // namespace PLOME_M
