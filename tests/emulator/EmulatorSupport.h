// The plug-in's side of the emulated instrument: the real device link to port 0 of the
// default "ZELK" device, the link's MIDI parser on the received bytes, and the project's
// reply classifier.
#pragma once

#include "driver/DriverControl.h"
#include "instrument/ModelMidiDataAnalyzer.h"
#include "instrument/ModelSysExProtocol.h"
#include "link/BulkLibMidiParser.h"
#include "link/BulkLibTransfer.h"
#include "tests/support/TestDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace emutest {

using namespace PLOME_M;
using namespace PLOME_M::driver;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using zelktest::driverControl;

inline Bytes request(const unsigned char* message)
{
    return Bytes(message, message + RequestMessageSize);
}

inline Bytes contentRequest(bool pattern, unsigned short number)
{
    Bytes m(RequestMessageSize);
    const bool ok = makeContentDataRequestMessage(pattern ? PatternDataRequestMessage : SongDataRequestMessage,
                                                  number, m.data());
    EXPECT_TRUE(ok);
    return m;
}

inline bool hasAddress(const Bytes& m, uint8_t ah, uint8_t am, uint8_t al)
{
    return m.size() >= 13 && (m[2] & 0xF0) == 0x00 && m[8] == ah && m[9] == am && m[10] == al;
}

struct Arrival
{
    Bytes bytes;
    Clock::time_point at;
};

// Listener on the open port: keeps every complete system-exclusive message in order.
class InstrumentClient : public BulkLibTransferAssistant
{
public:
    InstrumentClient()
    {
        QList<QPair<uint16_t, uint16_t>> accepted{qMakePair(DeviceVenderId, PlomeProductId)};
        m_transfer = std::make_unique<BulkLibTransfer>(accepted);
        QStringList names;
        m_transfer->getDevPortNameList(names);
        m_transfer->registerBulkLibAssistant(this);
        m_open = names.size() == 2 && m_transfer->openDevPort(1) == OpenDevPortOk;
    }

    ~InstrumentClient()
    {
        m_transfer->unregisterBulkLibAssistant(this);
        m_transfer.reset();
    }

    bool isOpen() const { return m_open; }

    void send(const Bytes& bytes) { m_transfer->outputBulkPortData(bytes.data(), static_cast<int>(bytes.size())); }

    void receiveData(const unsigned char* bytes, int length) override
    {
        if (onData)
            onData(bytes, length);
        std::vector<BulkLibMidiParser::Event> events;
        m_parser.parse(bytes, static_cast<unsigned int>(length), events);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_byteCount += static_cast<size_t>(length);
        for (BulkLibMidiParser::Event& e : events)
            if (e.result == BulkLibMidiParser::ParseComplete && e.status == 0xF0)
                m_messages.push_back(Arrival{std::move(e.data), Clock::now()});
        m_cv.notify_all();
    }
    void receiveDeviceChange() override {}

    bool waitFor(const std::function<bool(const std::vector<Arrival>&)>& done, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_messages); });
    }

    // Every reply to what was sent before has arrived once the reply to a version request
    // sent now is in: the instrument and the link keep the order.
    bool fence(int timeoutMs = 5000)
    {
        const size_t before = versionReplies();
        send(request(VersionCheckRequestMessage));
        return waitFor([&](const std::vector<Arrival>&) { return versionRepliesLocked() > before; }, timeoutMs);
    }

    // The messages so far but the version replies, and forgets them all.
    std::vector<Bytes> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Bytes> out;
        for (Arrival& a : m_messages)
            if (!hasAddress(a.bytes, 0x0B, 0x00, 0x00))
                out.push_back(std::move(a.bytes));
        m_messages.clear();
        return out;
    }

    std::vector<Arrival> arrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    size_t byteCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_byteCount;
    }

    // Runs before the bytes are parsed, on the link's port-data thread.
    std::function<void(const unsigned char*, int)> onData;

private:
    size_t versionReplies()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return versionRepliesLocked();
    }
    size_t versionRepliesLocked() const
    {
        size_t n = 0;
        for (const Arrival& a : m_messages)
            n += hasAddress(a.bytes, 0x0B, 0x00, 0x00) ? 1 : 0;
        return n;
    }

    std::unique_ptr<BulkLibTransfer> m_transfer;
    BulkLibMidiParser m_parser; // port-data thread only
    bool m_open = false;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Arrival> m_messages;
    size_t m_byteCount = 0;
};

// What the classifier made of a run of messages.
struct Classified
{
    std::vector<int> results;
    QByteArray listData;
    QByteArray contentData;
    QString performanceDump;
    QString performanceName;

    int count(int result) const
    {
        int n = 0;
        for (int r : results)
            n += r == result ? 1 : 0;
        return n;
    }
    bool hasError() const { return count(AnalyzeChecksumError) + count(AnalyzeFormatError) > 0; }
};

inline Classified classify(const std::vector<Bytes>& messages, uint8_t requestedNumber = NoRequestedContentNumber)
{
    ModelMidiDataAnalyzer analyzer;
    analyzer.requestedNumber = requestedNumber;
    Classified c;
    for (const Bytes& m : messages) {
        analyzer.acceptingData = true;
        c.results.push_back(analyzer.analyze(m.data(), static_cast<int>(m.size())));
    }
    c.listData = analyzer.listData;
    c.contentData = analyzer.contentData;
    c.performanceDump = analyzer.performanceDump;
    c.performanceName = analyzer.performanceName;
    return c;
}

// Every test starts with the default device alone, its instrument fresh, and the link open on it.
class EmulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control = driverControl();
        ASSERT_NE(control, nullptr) << "driver component not found; set " << UsbBulkDriverPathVariable;
        control->reset(true);
        ASSERT_EQ(control->devices().size(), 1u);
        device = control->devices()[0].id;
        client = std::make_unique<InstrumentClient>();
        ASSERT_TRUE(client->isOpen());
    }

    void TearDown() override { client.reset(); }

    InstrumentSettings settings()
    {
        InstrumentSettings s;
        EXPECT_TRUE(control->instrumentSettings(device, s));
        return s;
    }
    void apply(const InstrumentSettings& s) { ASSERT_TRUE(control->setInstrumentSettings(device, s)); }

    // Sends one request and answers what came back to it.
    std::vector<Bytes> exchange(const Bytes& message)
    {
        client->send(message);
        EXPECT_TRUE(client->fence());
        return client->take();
    }

    DriverControl* control = nullptr;
    int device = 0;
    std::unique_ptr<InstrumentClient> client;
};

} // namespace emutest
