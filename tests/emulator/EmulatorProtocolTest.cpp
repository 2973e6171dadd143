// Status, version and the performance edit buffer of the emulated instrument, through the
// real device link, read by the project's classifier.
#include "EmulatorSupport.h"

#include "instrument/ModelVersionRules.h"
#include "instrument/SysExUtil.h"

#include <thread>

using namespace emutest;

namespace {

// Latin-1 maps each character 0–255 to one byte, so a dump kept in a QString turns back into its
// raw bytes.
Bytes toBytes(const QString& latin1)
{
    const QByteArray raw = latin1.toLatin1();
    return Bytes(raw.begin(), raw.end());
}

// Each F0 restarts the current message, and each F7 closes it from the last F0 seen, so bytes
// between messages are dropped.
std::vector<Bytes> splitMessages(const Bytes& bytes)
{
    std::vector<Bytes> out;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0xF0)
            start = i;
        else if (bytes[i] == 0xF7)
            out.emplace_back(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(i) + 1);
    }
    return out;
}

Bytes concat(const std::vector<Bytes>& messages)
{
    Bytes all;
    for (const Bytes& m : messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

} // namespace

using EmulatorStatusTest = EmulatorTest;

TEST_F(EmulatorStatusTest, AnswersReadyBusyOrNothing)
{
    struct Case
    {
        InstrumentStatus status;
        uint8_t busyValue;
        int expected; // -1: no reply
    };
    // Ready answers 0, Busy answers the configured busyValue, and Silent sends nothing.
    const Case cases[] = {{InstrumentStatus::Ready, 1, 0},
                          {InstrumentStatus::Busy, 1, 1},
                          {InstrumentStatus::Busy, 2, 2},
                          {InstrumentStatus::Silent, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        InstrumentSettings s = settings();
        s.status = c.status;
        s.busyValue = c.busyValue;
        apply(s);
        const std::vector<Bytes> replies = exchange(request(StatusRequestMessage));
        if (c.expected < 0) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        // A status reply is 11 bytes long.
        EXPECT_EQ(replies[0].size(), 11u);
        ModelMidiDataAnalyzer analyzer;
        EXPECT_EQ(analyzer.analyze(replies[0].data(), static_cast<int>(replies[0].size())), AnalyzeStatus);
        EXPECT_EQ(analyzer.value.toInt(), c.expected);
    }
    InstrumentActivity activity;
    ASSERT_TRUE(control->instrumentActivity(device, activity));
    // All four requests are counted, including the one Silent left unanswered. The fence only
    // sends version requests, which are not counted here.
    EXPECT_EQ(activity.requests[static_cast<int>(InstrumentRequest::Status)], 4);
}

using EmulatorVersionTest = EmulatorTest;

TEST_F(EmulatorVersionTest, DefaultsPassTheRulesAndSettingsShowInTheReply)
{
    // The version is read directly rather than through fence, so the single arrival is the version
    // reply itself. The lambda returns 0 unless exactly one message came.
    auto version = [&]() -> quint64 {
        client->send(request(VersionCheckRequestMessage));
        EXPECT_TRUE(client->waitFor([](const std::vector<Arrival>& a) { return !a.empty(); }));
        const std::vector<Arrival> arrived = client->arrivals();
        client->take();
        if (arrived.size() != 1)
            return 0;
        const Bytes& m = arrived[0].bytes;
        EXPECT_EQ(m.size(), 21u);
        ModelMidiDataAnalyzer analyzer;
        // The analyzer is put in the awaiting-version state before it reads the 21-byte reply.
        analyzer.awaitingVersion = true;
        EXPECT_EQ(analyzer.analyze(m.data(), static_cast<int>(m.size())), AnalyzeVersion);
        return analyzer.value.toULongLong();
    };

    const quint64 v = version();
    const int firmware = firmwareVersionFromVersionValue(v);
    const int protocol = protocolVersionFromVersionValue(v);
    EXPECT_EQ(static_cast<uint32_t>(firmware), 0x01010000u);
    EXPECT_EQ(static_cast<uint32_t>(protocol), 0x01010200u);
    EXPECT_TRUE(isValidFirmwareVersion(firmware));
    EXPECT_EQ(checkProtocolVersionCompatibility(protocol), 0);
    bool ok = false;
    EXPECT_EQ(convertFirmwareVersionToString(0, firmware, &ok), QString("1.10.0"));
    EXPECT_TRUE(ok);

    InstrumentSettings s = settings();
    // Protocol 2.1.7 appears as 0x02010700 in the reply: major, minor and patch in successive
    // bytes, then a zero.
    s.firmwareVersion = 0x00020500;
    s.protocolMajor = 2;
    s.protocolMinor = 1;
    s.protocolPatch = 7;
    apply(s);
    const quint64 changed = version();
    EXPECT_EQ(static_cast<uint32_t>(firmwareVersionFromVersionValue(changed)), 0x00020500u);
    EXPECT_EQ(static_cast<uint32_t>(protocolVersionFromVersionValue(changed)), 0x02010700u);
    // The changed protocol major makes the compatibility check return 1, where the defaults
    // returned 0.
    EXPECT_EQ(checkProtocolVersionCompatibility(protocolVersionFromVersionValue(changed)), 1);
}

using EmulatorRequestTest = EmulatorTest;

TEST_F(EmulatorRequestTest, MessagesOfOtherModelsAndMakersAreIgnored)
{
    Bytes otherModel = request(StatusRequestMessage);
    // Each variant changes one thing: the model id at byte 5, the maker at byte 1, an address byte
    // at byte 7, or one byte too many before the closing F7.
    otherModel[5] = ArpeggioConversionModelId;
    Bytes otherMaker = request(StatusRequestMessage);
    otherMaker[1] = 0x7D;
    Bytes unknownAddress = request(VersionCheckRequestMessage);
    unknownAddress[7] = 0x01;
    Bytes longRequest = request(StatusRequestMessage);
    longRequest.insert(longRequest.end() - 1, 0x00);

    for (const Bytes& m : {otherModel, otherMaker, unknownAddress, longRequest})
        client->send(m);
    ASSERT_TRUE(client->fence());
    EXPECT_TRUE(client->take().empty());
    InstrumentActivity activity;
    ASSERT_TRUE(control->instrumentActivity(device, activity));
    // All four are counted as ignored, and none as a status request.
    EXPECT_EQ(activity.ignored, 4);
    EXPECT_EQ(activity.requests[static_cast<int>(InstrumentRequest::Status)], 0);
}

using EmulatorPerformanceTest = EmulatorTest;

TEST_F(EmulatorPerformanceTest, DumpRequestGivesADumpTheClassifierAccepts)
{
    const std::vector<Bytes> replies = exchange(request(PerformanceEditBufferRequestMessage));
    ASSERT_GE(replies.size(), 3u);
    const Classified c = classify(replies);
    EXPECT_EQ(c.results.front(), AnalyzePerformanceHeader);
    EXPECT_EQ(c.results.back(), AnalyzePerformanceFooter);
    // Every message between the header and the footer is a performance block.
    EXPECT_EQ(c.count(AnalyzePerformanceBlock), static_cast<int>(replies.size()) - 2);
    EXPECT_EQ(c.performanceName, QString("Emulated Performance"));
    EXPECT_EQ(replies.front().size(), 13u);
    EXPECT_EQ(replies.back().size(), 13u);

    Bytes dump = toBytes(c.performanceDump);
    // The classifier's dump is exactly the received messages, and it also equals the performance
    // the instrument holds.
    EXPECT_EQ(dump, concat(replies));
    std::vector<Bytes> stored;
    ASSERT_TRUE(control->instrumentPerformance(device, stored));
    EXPECT_EQ(dump, concat(stored));
    // What the plug-in would send back later.
    EXPECT_EQ(SysExUtil_PLOME_M::convertBulk(dump.data(), dump.size(), ModelId, 0x01010200, 0x25, 0x00), 0);
}

TEST_F(EmulatorPerformanceTest, SendIsAcknowledgedStoredAndServedAgain)
{
    // Busy far longer than the acknowledge's way to the first status request on a loaded machine.
    InstrumentSettings s = settings();
    s.busyAfterSendMs = 1000;
    apply(s);

    // Received, renamed and sent back as the plug-in does: one write, header to footer.
    const Classified received = classify(exchange(request(PerformanceEditBufferRequestMessage)));
    Bytes dump = toBytes(received.performanceDump);
    std::vector<Bytes> messages = splitMessages(dump);
    for (Bytes& m : messages) {
        // The message at 30 40 00 carries the name from byte 11. The 20-character name overwrites
        // it, and the checksum in the second-to-last byte is recomputed so the block stays valid.
        if (hasAddress(m, 0x30, 0x40, 0x00)) {
            const std::string name = "Sent From The Host  ";
            std::copy(name.begin(), name.end(), m.begin() + 11);
            m[m.size() - 2] = bulkDumpCheckSum(m.data(), m.size());
        }
    }
    dump = concat(messages);
    // The plug-in's own bulk conversion must accept the renamed dump before it is sent.
    ASSERT_EQ(SysExUtil_PLOME_M::convertBulk(dump.data(), dump.size(), ModelId, 0x01010200, 0x25, 0x00), 0);

    client->send(dump);
    ASSERT_TRUE(client->waitFor([](const std::vector<Arrival>& a) { return !a.empty(); }));
    // sentAt is taken after the acknowledge arrived, so sentAt + 1050 ms falls after the end of a
    // 1000 ms busy period that began no later than the acknowledge.
    const auto sentAt = Clock::now();
    const std::vector<Bytes> ack = client->take();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].size(), 17u);
    EXPECT_EQ(classify(ack).results, std::vector<int>{AnalyzeAcknowledge});

    std::vector<Bytes> stored;
    ASSERT_TRUE(control->instrumentPerformance(device, stored));
    EXPECT_EQ(concat(stored), dump);
    InstrumentActivity activity;
    ASSERT_TRUE(control->instrumentActivity(device, activity));
    EXPECT_EQ(activity.sendsStored, 1);
    EXPECT_EQ(activity.sendsRejected, 0);

    // Busy for a while after the send, then ready again.
    auto status = [&] {
        const std::vector<Bytes> r = exchange(request(StatusRequestMessage));
        // Byte 9 of the status reply holds the value. Any reply count other than one yields -1.
        return r.size() == 1 ? r[0][9] : -1;
    };
    EXPECT_EQ(status(), 1);
    std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(s.busyAfterSendMs + 50));
    EXPECT_EQ(status(), 0);

    // A new dump request must serve the renamed performance exactly as it was sent.
    const Classified again = classify(exchange(request(PerformanceEditBufferRequestMessage)));
    EXPECT_EQ(again.performanceName, QString("Sent From The Host  "));
    EXPECT_EQ(toBytes(again.performanceDump), dump);
}

TEST_F(EmulatorPerformanceTest, SendsWithAnyFaultAreRefusedWithoutAcknowledge)
{
    std::vector<Bytes> original;
    ASSERT_TRUE(control->instrumentPerformance(device, original));

    struct Case
    {
        const char* what;
        std::function<void(std::vector<Bytes>&)> spoil;
    };
    const Case cases[] = {
        {"block checksum", [](std::vector<Bytes>& m) { m[2][m[2].size() - 2] ^= 0x01; }},
        {"block byte count", [](std::vector<Bytes>& m) { m[1][6] ^= 0x01; }},
        {"footer model id",
         [](std::vector<Bytes>& m) {
             Bytes& f = m.back();
             f[7] = ArpeggioConversionModelId;
             // The checksum is recomputed, so only the footer's model id is wrong.
             f[11] = bulkDumpCheckSum(f.data(), f.size());
         }},
        {"header address",
         [](std::vector<Bytes>& m) {
             Bytes& h = m.front();
             h[9] = 0x30;
             // The header's address byte is changed, and its checksum is recomputed to keep it
             // otherwise valid.
             h[11] = bulkDumpCheckSum(h.data(), h.size());
         }},
        {"block outside the performance",
         [](std::vector<Bytes>& m) {
             Bytes& b = m[1];
             // Block 1 is moved to address 0D with a fresh checksum, placing it outside the
             // performance.
             b[8] = 0x0D;
             b[b.size() - 2] = bulkDumpCheckSum(b.data(), b.size());
         }},
    };
    int rejected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> messages = original;
        c.spoil(messages);
        client->send(concat(messages));
        ASSERT_TRUE(client->fence());
        EXPECT_TRUE(client->take().empty()); // no acknowledge
        InstrumentActivity activity;
        ASSERT_TRUE(control->instrumentActivity(device, activity));
        // Each spoiled send adds exactly one rejection, nothing is stored, and the held
        // performance stays the original.
        EXPECT_EQ(activity.sendsRejected, ++rejected);
        EXPECT_EQ(activity.sendsStored, 0);
        std::vector<Bytes> stored;
        ASSERT_TRUE(control->instrumentPerformance(device, stored));
        EXPECT_EQ(stored, original);
    }
}
