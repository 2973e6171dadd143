// Re-opening ports while large sends run: no port thread may be left dead, nothing queued
// for one port may reach another, and every write is one whole message.
#include "LinkTestSupport.h"

#include "tests/support/JoinGuard.h"

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

constexpr uint8_t PingTag = 0x01;
constexpr uint8_t NoiseTag = 0x7F;

// Answers a ping F0 01 seq port F7 with F0 02 seq port F7.
class PingResponder : public PortResponder
{
public:
    void messageWritten(const DeviceInfo&, uint32_t, const unsigned char* bytes, size_t length,
                        ReplySink& sink) override
    {
        if (length == 5 && bytes[1] == PingTag) {
            const unsigned char reply[5] = {0xF0, 0x02, bytes[2], bytes[3], 0xF7};
            sink.reply(reply, 5);
        }
    }
};

} // namespace

using StressTest = LinkTest;

// A port re-opened right after its release must come back with live threads.
TEST_F(StressTest, ReopenedPortAlwaysAnswers)
{
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    control->setResponder(id, 0, std::make_shared<PingResponder>());
    RecordingListener listener; // outlives the link, also when an assertion ends the test
    auto t = makeTransfer();
    t->registerBulkLibAssistant(&listener);
    for (int i = 0; i < 500; ++i) {
        control->clearWrittenMessages();
        ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
        const uint8_t seq = static_cast<uint8_t>(i & 0x7F), high = static_cast<uint8_t>(i >> 7);
        send(*t, {0xF0, PingTag, seq, high, 0xF7});
        ASSERT_TRUE(listener.waitForBytes({0xF0, 0x02, seq, high, 0xF7})) << "no reply in round " << i;
        const Bytes large = sysex(4200, 0x10, seq); // the last bytes go through the output thread
        send(*t, large);
        ASSERT_TRUE(eventually([&] { return !writtenTo(id).empty() && writtenTo(id).back().bytes == large; }))
            << "large send lost in round " << i;
    }
    t->unregisterBulkLibAssistant(&listener);
}

TEST_F(StressTest, ReopenDuringLargeSends)
{
    const int ids[2] = {control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1),
                        control->addDevice(DeviceVenderId, PlomeProductId, u"B", 1)};
    for (int id : ids)
        control->setResponder(id, 0, std::make_shared<PingResponder>());
    RecordingListener listener; // outlives the link, also when an assertion ends the test
    auto t = makeTransfer();
    t->registerBulkLibAssistant(&listener);

    std::atomic<bool> stop{false};
    std::thread noise([&] { // large sends from another thread, to whichever port is open
        for (int i = 0; i < 400 && !stop; ++i) {
            const Bytes m = concat({sysex(20000 + (i % 7) * 3000, NoiseTag), sysex(700, NoiseTag)});
            send(*t, m);
        }
    });
    zelktest::JoinGuard noiseGuard(noise, [&] { stop = true; });

    const int rounds = 60;
    for (int i = 0; i < rounds; ++i) {
        const int target = i % 2;
        const uint8_t tag = static_cast<uint8_t>(0x10 + target);
        ASSERT_EQ(t->openDevPort(1 + target), OpenDevPortOk) << i;

        // The port-data thread lives: a ping is answered.
        const Bytes ping{0xF0, PingTag, static_cast<uint8_t>(i), static_cast<uint8_t>(target), 0xF7};
        send(*t, ping);
        ASSERT_TRUE(listener.waitForBytes({0xF0, 0x02, static_cast<uint8_t>(i), static_cast<uint8_t>(target), 0xF7}))
            << "no reply in round " << i;

        // The output thread lives: a large message gets through whole.
        const Bytes large = sysex(30000, tag, static_cast<uint8_t>(i));
        send(*t, large);
        ASSERT_TRUE(eventually([&] {
            for (const WrittenMessage& m : writtenTo(ids[target]))
                if (m.bytes == large)
                    return true;
            return false;
        })) << "large send lost in round " << i;

        // Left queued while the next round closes the port.
        send(*t, concat({sysex(9000, tag, i), sysex(9000, tag, i), sysex(9000, tag, i), sysex(9000, tag, i)}));
    }
    stop = true;
    noise.join();
    t->releaseDevPort();
    control->waitIdle(2000);

    for (int target = 0; target < 2; ++target) {
        for (const WrittenMessage& m : writtenTo(ids[target])) {
            ASSERT_TRUE(m.singleMessage);
            const uint8_t tag = m.bytes[1];
            EXPECT_TRUE(tag == PingTag || tag == NoiseTag || tag == 0x10 + target)
                << "message for the other port reached port " << target;
        }
    }
    t.reset();
    EXPECT_EQ(control->liveObjects().ports + control->liveObjects().devices + control->liveObjects().drivers, 0);
}
