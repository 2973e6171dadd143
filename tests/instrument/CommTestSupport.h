// Shared pieces of the instrument model tests: an isolated settings store, a host that
// takes the published objects, a model that records its change hook and content hand-overs,
// the emulating driver's control interface and main-thread waits.
#pragma once


#include "driver/DriverControl.h"
#include "instrument/ModelCommunicationManager.h"
#include "instrument/ModelMemAPI.h"
#include "instrument/ModelMidiDataAnalyzer.h"
#include "instrument/ModelSysExProtocol.h"
#include "paramstore/MemUtil.h"
#include "platform/PlugIn.h"
#include "tests/protocol/ProtocolTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace commtest {

using namespace PLOME_M;
using namespace PLOME_M::driver;
using ProtocolTest::Bytes;

using zelktest::driverControl;
using zelktest::TestHost;

// Settings of this process, and Qt's temporary path (where MIDI files are exported),
// go to a temporary folder of its own.
class IsolatedSettings
{
public:
    IsolatedSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        const QString temporary = m_dir.path() + QStringLiteral("/tmp");
        QDir().mkpath(temporary);
        m_temporary.set(QFile::encodeName(temporary).constData());
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    zelktest::ScopedEnv m_temporary{"TMPDIR"};
};

struct Change
{
    unsigned int id;
    bool onMain;
};

struct ContentCall
{
    ContentType type;
    unsigned char number;
    unsigned char scene;
    QByteArray data;
};

// The model with its change hook recorded; content hand-overs are recorded and, when
// asked, answered by the test instead of the model.
class TestModel : public ModelMemAPI
{
public:
    using ModelMemAPI::ModelMemAPI;
    // The model's threads end before this object's members do.
    ~TestModel() override { stopThreads(this, 0); }

    void updateParam(unsigned int id, bool notify) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changes.push_back(Change{id, isMainThreadRunning()});
        }
        ModelMemAPI::updateParam(id, notify);
        std::function<void(unsigned int)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = onChange;
        }
        if (hook)
            hook(id);
    }

    bool createContentListFromByteData(const QByteArray& data) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lists.push_back(data);
        return listAnswer < 0 ? ModelMemAPI::createContentListFromByteData(data) : listAnswer == 1;
    }

    int createContentDataFile(ContentType type, unsigned char number, unsigned char scene,
                              const QByteArray& data) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            contents.push_back(ContentCall{type, number, scene, data});
        }
        return contentAnswer < 0 ? ModelMemAPI::createContentDataFile(type, number, scene, data) : contentAnswer;
    }

    std::vector<Change> changes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    void clearChanges()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.clear();
    }
    int changeCount(unsigned int id, bool onMainOnly = true)
    {
        int n = 0;
        for (const Change& c : changes())
            if (c.id == id && (c.onMain || !onMainOnly))
                ++n;
        return n;
    }
    void setHook(std::function<void(unsigned int)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        onChange = std::move(hook);
    }

    int listAnswer = -1;    // -1: the model's own answer; 0 refuse, 1 take over
    int contentAnswer = -1; // -1: the model's own answer
    std::vector<QByteArray> lists;
    std::vector<ContentCall> contents;

private:
    // The model's own shutDownThreads() where it has one, else the manager goes first.
    template <typename M>
    static auto stopThreads(M* m, int) -> decltype(m->shutDownThreads(), void())
    {
        m->shutDownThreads();
    }
    template <typename M>
    static void stopThreads(M* m, long)
    {
        delete m->manager;
        m->manager = nullptr;
    }

    std::mutex m_mutex;
    std::vector<Change> m_changes;
    std::function<void(unsigned int)> onChange;
};

// A wait's default bound: far above a reply's round trip under ThreadSanitizer on a loaded
// 2-core machine, and still the end of a wait for a reply that never comes.
constexpr int DefaultWaitMs = 10000;

// No transfer that a time-out ends is over sooner than this after its start (the receive
// time-out, and the status poller's interval during a send): one that ended sooner ended on
// its own, however slow the machine.
constexpr int EarliestTimeOutMs = CommunicationMessageWaitingTime;
static_assert(StatusMessageWaitingTimeForSendingPerformanceData >= EarliestTimeOutMs, "a send's status time-out");

// Runs the main thread's events until cond holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& cond, int timeoutMs = DefaultWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// Waits without running the main thread's events, as a host call that blocks it.
inline bool blockUntil(const std::function<bool()>& cond, int timeoutMs = DefaultWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(5);
    }
    return true;
}

inline Bytes bytesOf(const unsigned char* message, std::size_t length = RequestMessageSize)
{
    return Bytes(message, message + length);
}

// Splits a byte stream into its F0 ... F7 messages.
inline std::vector<Bytes> splitMessages(const Bytes& all)
{
    std::vector<Bytes> out;
    Bytes current;
    bool inside = false;
    for (unsigned char b : all) {
        if (b == 0xF0) {
            current.assign(1, b);
            inside = true;
        } else if (inside) {
            current.push_back(b);
            if (b == 0xF7) {
                out.push_back(current);
                inside = false;
            }
        }
    }
    return out;
}

// Answers by the first rule whose prefix starts the message; rules can be replaced
// while the test runs.
class TestResponder : public PortResponder
{
public:
    using Handler = std::function<void(const Bytes& message, ReplySink& sink)>;

    void on(const Bytes& prefix, Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Rule& r : m_rules) {
            if (r.prefix == prefix) {
                r.handler = std::move(handler);
                return;
            }
        }
        m_rules.push_back(Rule{prefix, std::move(handler)});
    }
    void reply(const Bytes& prefix, const Bytes& answer)
    {
        on(prefix, [answer](const Bytes&, ReplySink& sink) { sink.reply(answer.data(), answer.size()); });
    }
    void silence(const Bytes& prefix)
    {
        on(prefix, [](const Bytes&, ReplySink&) {});
    }
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int receivedCount(const Bytes& prefix)
    {
        int n = 0;
        for (const Bytes& m : received())
            if (m.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), m.begin()))
                ++n;
        return n;
    }
    void clearReceived()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

    void messageWritten(const DeviceInfo&, uint32_t, const unsigned char* bytes, size_t length,
                        ReplySink& sink) override
    {
        Bytes message(bytes, bytes + length);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(message);
            for (const Rule& r : m_rules) {
                if (r.prefix.size() <= length && std::equal(r.prefix.begin(), r.prefix.end(), bytes)) {
                    handler = r.handler;
                    break;
                }
            }
        }
        if (handler)
            handler(message, sink);
    }

private:
    struct Rule
    {
        Bytes prefix;
        Handler handler;
    };
    std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<Bytes> m_received;
};

inline const Bytes& statusRequest()
{
    static const Bytes b = bytesOf(StatusRequestMessage);
    return b;
}
inline const Bytes& versionRequest()
{
    static const Bytes b = bytesOf(VersionCheckRequestMessage);
    return b;
}

// A model on the emulated bus, with settings in a temporary folder. The default device
// "ZELK" (one port) answers through `responder`.
class CommFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control = driverControl();
        ASSERT_NE(control, nullptr) << "driver component not found; set " << UsbBulkDriverPathVariable;
        control->reset(true);
        ASSERT_FALSE(control->devices().empty());
        deviceId = control->devices().front().id;
        responder = std::make_shared<TestResponder>();
        // Otherwise port 0 keeps the emulated instrument.
        if (scriptedReplies())
            control->setResponder(deviceId, 0, responder);
        // The model is built with no device: a device opened by its constructor could reply
        // into this derived test model before its own part exists. goOnline() selects one.
        QSettings(QSettings::UserScope, QStringLiteral("Halvex"), QStringLiteral("ZELKConnect"))
            .setValue(DeviceName, QString::fromLatin1(NoAssignPortName));
        createModel();
    }

    // Replies scripted by the test (true) or those of the emulated instrument.
    virtual bool scriptedReplies() const { return true; }

    void TearDown() override
    {
        model.reset();
        if (control)
            control->reset(false);
    }

    void createModel()
    {
        model = std::make_unique<TestModel>(&host);
        // Before any device is selected: the store is locked until then.
        model->initialize();
        manager = model->communicationManager();
    }

    int indexOf(const QString& name)
    {
        return model->deviceList().indexOf(name);
    }

    int param(unsigned int id) { return model->getIntCurrent(id); }

    void scriptVersion(uint32_t firmware = 0x00020000, unsigned char major = 1, unsigned char minor = 1,
                       unsigned char patch = 0, TestResponder* r = nullptr)
    {
        (r ? r : responder.get())->reply(versionRequest(), ProtocolTest::versionReply(firmware, major, minor, patch));
    }
    void scriptStatus(unsigned char status, TestResponder* r = nullptr)
    {
        (r ? r : responder.get())->reply(statusRequest(), ProtocolTest::statusReply(status));
    }

    // Selects "ZELK" and waits for Online; scripted: version 00 02 00 00 / 1.1.0, always ready.
    void goOnline()
    {
        if (scriptedReplies()) {
            scriptVersion();
            scriptStatus(0);
        }
        const int index = indexOf(QStringLiteral("ZELK"));
        ASSERT_GT(index, 0);
        model->setDeviceAtIndex(index);
        ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
    }

    std::vector<Bytes> writtenMessagesTo(int device)
    {
        Bytes all;
        for (const WrittenMessage& m : control->writtenMessages())
            if (m.deviceId == device)
                all.insert(all.end(), m.bytes.begin(), m.bytes.end());
        return splitMessages(all);
    }

    IsolatedSettings settings;
    TestHost host;
    std::unique_ptr<TestModel> model;
    ModelCommunicationManager* manager = nullptr;
    DriverControl* control = nullptr;
    int deviceId = -1;
    std::shared_ptr<TestResponder> responder;
};

} // namespace commtest
