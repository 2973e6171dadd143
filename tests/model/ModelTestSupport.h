// Shared pieces of the model tests: a host that counts the edits of its one parameter, an
// observer that records every notification, a model with a few probes, state streams and
// performance files built by hand, and a fixture with isolated settings and temporary
// path on the emulated bus.
#pragma once

#include "tests/instrument/CommTestSupport.h"
#include "tests/model/PerformanceFileBuilder.h"

#include "instrument/ModelEventDispatcher.h"
#include "instrument/ModelVersionRules.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <atomic>
#include <string>
#include <utility>

namespace modeltest {

using namespace commtest;
using ProtocolTest::Bytes;

// Counts what the store tells the host about kGeneralEditFlag; any thread.
class CountingHost : public TestHost
{
public:
    bool MemIF_performEdit(unsigned int id, double value) override
    {
        if (id == kGeneralEditFlag) {
            ++edits;
            lastValue = value;
        }
        return true;
    }
    std::atomic<int> edits{0};
    std::atomic<double> lastValue{0.0};
};

struct Notification
{
    std::string name;
    int value = 0;
    QString text;
    bool onMain = true;
};

// Records every notification with the thread it came on.
class Recorder : public ModelMemAPIAssistant
{
public:
    void connectionStateChanged(ConnectionState s) override { note("connectionState", s); }
    void communicationStateChanged(CommunicationState s) override { note("communicationState", s); }
    void communicationEnded(CommunicationResult r) override { note("communicationEnded", r); }
    void statusMessageResultChanged(StatusMessageResult r) override { note("statusMessageResult", r); }
    void firmwareVersionReceived(const QString& v) override { note("firmwareVersion", 0, v); }
    void generalEditFlagStateChanged(EditFlag f) override { note("generalEditFlag", f); }
    void performanceDataEditFlagStateChanged(EditFlag f) override { note("performanceDataEditFlag", f); }
    void deviceStateChanged() override { note("deviceState", 0); }
    void deviceIndexChanged() override { note("deviceIndex", 0); }
    void performanceNameChanged(const QString& n) override { note("performanceName", 0, n); }
    void performanceAcquisitionDateChanged(const QString& d) override { note("acquisitionDate", 0, d); }
    void automaticSendReceiveStateChanged(bool on) override { note("autoSync", on ? 1 : 0); }
    void fileLoadFinished(int r) override { note("fileLoadFinished", r); }
    void fileSaveFinished(int r) override { note("fileSaveFinished", r); }

    int count(const std::string& name) const
    {
        int n = 0;
        for (const Notification& e : events)
            n += e.name == name;
        return n;
    }
    std::vector<int> values(const std::string& name) const
    {
        std::vector<int> out;
        for (const Notification& e : events)
            if (e.name == name)
                out.push_back(e.value);
        return out;
    }
    std::vector<QString> texts(const std::string& name) const
    {
        std::vector<QString> out;
        for (const Notification& e : events)
            if (e.name == name)
                out.push_back(e.text);
        return out;
    }
    bool allOnMain() const
    {
        for (const Notification& e : events)
            if (!e.onMain)
                return false;
        return true;
    }
    void clear() { events.clear(); }

    std::vector<Notification> events;
    std::function<void(const Notification&)> onEvent;

private:
    void note(const char* name, int value, const QString& text = QString())
    {
        events.push_back(Notification{name, value, text, isMainThreadRunning()});
        if (onEvent)
            onEvent(events.back());
    }
};

// The model with a few probes for the tests. Only without a device: a subclass's
// construction would race with the link threads that the model's constructor starts.
class ProbeModel : public ModelMemAPI
{
public:
    using ModelMemAPI::ModelMemAPI;
    ~ProbeModel() override { shutDownThreads(); }

    void setRestoring(bool on) { restoringState = on; }
    int assistantSlots() const { return assistants.size(); }
    void setLoadResult(int result) { m_lastLoadResult = result; }
};

// ---- state streams --------------------------------------------------------

inline void prepare(QDataStream& s)
{
    s.setVersion(QDataStream::Qt_5_6);
    s.setByteOrder(QDataStream::LittleEndian);
}

// The three writing steps, as the plug-in runs them.
inline QByteArray writeState(ModelMemAPI& model)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    prepare(s);
    model.getPreStream(&s, kParamKindHidden, {});
    model.getStream(&s, kParamKindHidden, {});
    model.getPostStream(&s, kParamKindHidden, {});
    return bytes;
}

// The three reading steps; answers the stream's status after the middle one.
inline QDataStream::Status readState(ModelMemAPI& model, const QByteArray& bytes)
{
    QDataStream s(bytes);
    prepare(s);
    model.setPreStream(&s, kParamKindHidden, {});
    model.setStream(&s, kParamKindHidden, {});
    const QDataStream::Status status = s.status();
    model.setPostStream(&s, kParamKindHidden, {});
    return status;
}

inline QByteArray qbytes(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

struct ParsedRecord
{
    qint32 id;
    QByteArray value;
};

// Splits a well-formed state stream; fails the test on a malformed one.
inline std::vector<ParsedRecord> parseRecords(const QByteArray& bytes)
{
    std::vector<ParsedRecord> out;
    int at = 0;
    while (at < bytes.size()) {
        EXPECT_GE(bytes.size() - at, 8);
        if (bytes.size() - at < 8)
            break;
        const qint32 id = qFromLittleEndian<qint32>(bytes.constData() + at);
        const qint32 size = qFromLittleEndian<qint32>(bytes.constData() + at + 4);
        at += 8;
        EXPECT_GE(size, 0);
        EXPECT_LE(size, bytes.size() - at);
        if (size < 0 || size > bytes.size() - at)
            break;
        out.push_back(ParsedRecord{id, bytes.mid(at, size)});
        at += size;
    }
    return out;
}

// The value of the record id in a well-formed state stream; fails the test without one.
inline QByteArray recordValue(const QByteArray& state, unsigned int id)
{
    for (const ParsedRecord& r : parseRecords(state))
        if (r.id == qint32(id))
            return r.value;
    ADD_FAILURE() << "no record " << id;
    return QByteArray();
}

// A stored performance dump of the instrument's form, with bytes 0x00 inside.
inline Bytes sampleDump(const char (&name)[21] = "Stored Performance  ")
{
    using namespace ProtocolTest;
    return concat({header(), nameBlock(name, {0x00, 0x01, 0x7F}), bulkDump(0x31, 0x00, 0x00, {0, 0, 9}), footer()});
}

// A state that the model writes: versions, device name, performance.
inline QByteArray stateStream(int fileVersion, int protocol, const QString& device, const QString& name,
                              const QString& date, const QByteArray& dump)
{
    return intRecord(kFileFormatVersion, fileVersion) + intRecord(kProtocolVersion, protocol)
        + record(kDeviceName, device.toUtf8()) + record(kPerformanceName, name.toUtf8())
        + record(kPerformanceDataAcquisitionDate, date.toUtf8()) + record(kPerformanceEditBufferData, dump);
}

// ---- performance files ----------------------------------------------------

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- fixture --------------------------------------------------------------

// A model on the emulated bus with settings and Qt's temporary path in a folder of the
// test's own. Without a device the bus is empty; with one, the default "ZELK" answers as
// the emulated instrument.
class ModelCore : public ::testing::Test
{
protected:
    virtual bool withDevice() const { return false; }

    void SetUp() override
    {
        control = driverControl();
        ASSERT_NE(control, nullptr) << "driver component not found; set " << UsbBulkDriverPathVariable;
        control->reset(withDevice());
        if (withDevice()) {
            ASSERT_FALSE(control->devices().empty());
            deviceId = control->devices().front().id;
        }
        ASSERT_TRUE(files.isValid());
    }

    void TearDown() override
    {
        model.reset();
        if (control)
            control->reset(false);
    }

    void create()
    {
        if (withDevice())
            model = std::make_unique<ModelMemAPI>(&host);
        else
            model = std::make_unique<ProbeModel>(&host);
        model->initialize();
    }

    ProbeModel* probe()
    {
        EXPECT_FALSE(withDevice());
        return withDevice() ? nullptr : static_cast<ProbeModel*>(model.get());
    }

    int param(unsigned int id) const { return model->getIntCurrent(id); }
    QString text(unsigned int id) const { return model->getStrCurrent(id); }
    QString filePath(const QString& name) const { return files.path() + QLatin1Char('/') + name; }

    bool waitOnline(int timeoutMs = DefaultWaitMs)
    {
        return pumpUntil([&] { return param(kConnectionState) == Online; }, timeoutMs);
    }

    InstrumentActivity activity()
    {
        InstrumentActivity a;
        EXPECT_TRUE(control->instrumentActivity(deviceId, a));
        return a;
    }

    QByteArray instrumentDump()
    {
        std::vector<std::vector<uint8_t>> messages;
        EXPECT_TRUE(control->instrumentPerformance(deviceId, messages));
        QByteArray all;
        for (const auto& m : messages)
            all.append(reinterpret_cast<const char*>(m.data()), int(m.size()));
        return all;
    }

    IsolatedSettings settings;
    QTemporaryDir files;
    CountingHost host;
    std::unique_ptr<ModelMemAPI> model;
    DriverControl* control = nullptr;
    int deviceId = -1;
};

// The same with the default device "ZELK" on the bus, answered by the emulated instrument.
class ModelDevice : public ModelCore
{
protected:
    bool withDevice() const override { return true; }
};

// One of the fixtures above with its model made at set-up and every notification recorded.
template <class Fixture>
class Recorded : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        this->create();
        this->model->registerModelMemAPIAssistant(&recorder);
    }
    void TearDown() override
    {
        if (this->model)
            this->model->unregisterModelMemAPIAssistant(&recorder);
        Fixture::TearDown();
    }

    Recorder recorder;
};

} // namespace modeltest
