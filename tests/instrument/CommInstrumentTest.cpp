// The communication manager against the emulated instrument of the driver component.
#include "CommTestSupport.h"

#include "tests/support/JoinGuard.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

using namespace commtest;
using namespace ProtocolTest;

namespace {

InstrumentFault fault(InstrumentFaultKind kind, InstrumentRequest request, int message = 0)
{
    InstrumentFault f;
    f.kind = kind;
    f.request = request;
    f.message = message;
    return f;
}

class CommInstrument : public CommFixture
{
protected:
    bool scriptedReplies() const override { return false; }

    InstrumentSettings settings()
    {
        InstrumentSettings s;
        EXPECT_TRUE(control->instrumentSettings(deviceId, s));
        return s;
    }
    void apply(const InstrumentSettings& s) { ASSERT_TRUE(control->setInstrumentSettings(deviceId, s)); }
    void addFault(const InstrumentFault& f) { ASSERT_TRUE(control->addInstrumentFault(deviceId, f)); }
    InstrumentActivity activity()
    {
        InstrumentActivity a;
        EXPECT_TRUE(control->instrumentActivity(deviceId, a));
        return a;
    }
    Bytes instrumentDump()
    {
        std::vector<std::vector<uint8_t>> messages;
        EXPECT_TRUE(control->instrumentPerformance(deviceId, messages));
        Bytes all;
        for (const auto& m : messages)
            all.insert(all.end(), m.begin(), m.end());
        return all;
    }
    bool waitIdle(int timeoutMs = DefaultWaitMs)
    {
        return pumpUntil([&] { return param(kCommunicationState) == Idle; }, timeoutMs);
    }
    void select()
    {
        model->setDeviceAtIndex(indexOf(QStringLiteral("ZELK")));
    }
};

} // namespace

TEST_F(CommInstrument, ComesOnlineAndReceivesItsPerformance)
{
    goOnline();
    EXPECT_EQ(model->firmwareVersion(), QStringLiteral("1.10.0"));
    EXPECT_EQ(param(kStatusMessageResult), Ready);

    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(model->getStrCurrent(kPerformanceEditBufferData), latin1(instrumentDump()));
    EXPECT_EQ(model->getStrCurrent(kPerformanceName).trimmed(), QStringLiteral("Emulated Performance"));
    EXPECT_EQ(param(kProtocolVersion), makeVersionWord(1, 1, 2));
    EXPECT_EQ(activity().requests[int(InstrumentRequest::Performance)], 1);
}

TEST_F(CommInstrument, SendsTheStoredPerformanceBack)
{
    goOnline();
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(waitIdle());
    const Bytes received = instrumentDump();
    // Something else in the instrument's edit buffer, then the stored one goes back.
    control->setInstrumentPerformance(deviceId, {header(), footer()});

    ASSERT_TRUE(model->startSendingPerformanceData());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(activity().sendsStored, 1);
    EXPECT_EQ(instrumentDump(), received);
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());

    // An acknowledge with a broken checksum ends the send at once, Auto Sync goes off.
    addFault(fault(InstrumentFaultKind::BadChecksum, InstrumentRequest::PerformanceSend));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->startSendingPerformanceData());
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs));
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
}

TEST_F(CommInstrument, RefusedVersionsGiveFirmwareVersionError)
{
    InstrumentSettings s = settings();
    s.protocolMajor = 1;
    s.protocolMinor = 0;
    s.protocolPatch = 5;
    apply(s);
    select();
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == FirmwareVersionError; }));
    pumpFor(1200);
    EXPECT_EQ(param(kStatusMessageResult), FirmwareVersionError);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_EQ(activity().requests[int(InstrumentRequest::Status)], 0);

    // A device change asks it once more: it answers as before and stays refused.
    const int judged = model->changeCount(kFirmwareVersion);
    control->fireDeviceChange(1);
    ASSERT_TRUE(pumpUntil([&] { return model->changeCount(kFirmwareVersion) > judged; }));
    EXPECT_EQ(param(kStatusMessageResult), FirmwareVersionError);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_EQ(model->deviceAtIndex(), indexOf(QStringLiteral("ZELK")));
    EXPECT_EQ(activity().requests[int(InstrumentRequest::Status)], 0);

    // An older firmware on the next selection.
    s.protocolMinor = 1;
    s.firmwareVersion = 0x00017F00;
    apply(s);
    select();
    ASSERT_TRUE(pumpUntil([&] { return param(kFirmwareVersion) == 0x00017F00; }));
    EXPECT_EQ(param(kStatusMessageResult), FirmwareVersionError);
}

TEST_F(CommInstrument, BusyThenReady)
{
    InstrumentSettings s = settings();
    s.status = InstrumentStatus::Busy;
    apply(s);
    select();
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == Busy; }));
    pumpFor(600);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_FALSE(model->startReceivingContentList(SongContent));

    s.status = InstrumentStatus::Ready;
    apply(s);
    ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
    EXPECT_EQ(param(kStatusMessageResult), Ready);
}

TEST_F(CommInstrument, SilenceGivesNoReplyError)
{
    addFault(fault(InstrumentFaultKind::Mute, InstrumentRequest::Version));
    select();
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == (ResultFailureFlag | NoReplyError); }));
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_EQ(param(kFirmwareVersion), 0);

    control->clearInstrumentFaults(deviceId);
    ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online && param(kStatusMessageResult) == Ready; }));
    InstrumentSettings s = settings();
    s.status = InstrumentStatus::Silent;
    apply(s);
    ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == (ResultFailureFlag | NoReplyError); }));
    EXPECT_EQ(param(kConnectionState), NotReady);
}

TEST_F(CommInstrument, ListsAndContents)
{
    goOnline();
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(model->contentList().size(), 3);

    // A list that the model does not take over.
    model->listAnswer = 0;
    ASSERT_TRUE(model->startReceivingContentList(PatternContent));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), PatternImportError);
    EXPECT_EQ(param(kConnectionState), Online);
    model->listAnswer = -1;

    // A song of the list, handed to the model with its number, exported as a MIDI file.
    ASSERT_TRUE(model->startReceivingContentData(SongContent, 2, 0));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    ASSERT_EQ(model->contents.size(), 1u);
    EXPECT_EQ(model->contents[0].type, SongContent);
    EXPECT_EQ(model->contents[0].number, 2);
    EXPECT_FALSE(model->contents[0].data.isEmpty());
    EXPECT_TRUE(QFile::exists(model->lastSmfFilePath())) << model->lastSmfFilePath().toStdString();

    // A pattern scene: the pattern list first, then pattern 1, scene 2.
    ASSERT_TRUE(model->startReceivingContentList(PatternContent));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    ASSERT_TRUE(model->startReceivingContentData(PatternContent, 1, 2));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    ASSERT_EQ(model->contents.size(), 2u);
    EXPECT_EQ(model->contents[1].type, PatternContent);
    EXPECT_EQ(model->contents[1].number, 1);
    EXPECT_EQ(model->contents[1].scene, 2);

    // Blocks that announce no data: nothing to convert.
    addFault(fault(InstrumentFaultKind::ZeroBlockCount, InstrumentRequest::Pattern));
    ASSERT_TRUE(model->startReceivingContentData(PatternContent, 0, 0));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), ContentConversionError);
}

TEST_F(CommInstrument, ChecksumErrorInAListEndsItAtOnce)
{
    InstrumentSettings s = settings();
    s.blockPayloadBytes = 16; // several blocks
    apply(s);
    goOnline();
    model->listAnswer = 1;
    addFault(fault(InstrumentFaultKind::BadChecksum, InstrumentRequest::SongList, 1));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs));
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_TRUE(model->lists.empty());
}

namespace {

class CommInstrumentLoss : public CommInstrument
{
protected:
    // Replies at a quarter of the default pace: the link's receive ring then holds half a second
    // of a large dump, so the port-data thread keeps up under ThreadSanitizer on a loaded
    // machine and only the faults lose a block.
    void SetUp() override
    {
        CommInstrument::SetUp();
        if (HasFatalFailure())
            return;
        InstrumentSettings s = settings();
        s.bytesPerMs = 16;
        apply(s);
    }

    struct Stored
    {
        QString dump, name, date;
        bool operator==(const Stored& o) const { return dump == o.dump && name == o.name && date == o.date; }
    };
    Stored stored()
    {
        return Stored{model->getStrCurrent(kPerformanceEditBufferData), model->getStrCurrent(kPerformanceName),
                      model->getStrCurrent(kPerformanceDataAcquisitionDate)};
    }
    void serve(const std::vector<Bytes>& messages)
    {
        ASSERT_TRUE(control->setInstrumentPerformance(deviceId, messages));
    }
    void receiveWhole(const std::vector<Bytes>& messages, const char (&name)[21])
    {
        ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
        ASSERT_TRUE(model->startReceivingPerformanceData());
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(param(kCommunicationResult), Success);
        EXPECT_EQ(model->getStrCurrent(kPerformanceEditBufferData), latin1(joined(messages)));
        EXPECT_EQ(model->getStrCurrent(kPerformanceName), QString::fromLatin1(name, 20));
    }
};

} // namespace

// A dump that loses a block on the way in, or brings one twice, stores nothing: the
// previous performance stays, the result is an error, and the next receive works. A lost
// name block never gets as far as "a dump without a name block keeps the name".
TEST_F(CommInstrumentLoss, ReceiveThatLosesOrRepeatsABlockStoresNothing)
{
    const InstrumentSettings paced = settings();
    goOnline();
    const char first[21] = "Before The Faults   ";
    const std::vector<Bytes> before = largePerformance(first, 60, 200, 1);
    ASSERT_GT(joined(before).size(), 7680u * 3 / 2); // more than the link's receive ring holds
    serve(before);
    receiveWhole(before, first);

    // Holds the manager's lock, so that its port-data thread stands still while the
    // instrument's whole reply reaches the link.
    std::atomic<bool> holdReader{false};
    model->setHook([&](unsigned int id) {
        if (id == kCommunicationResult && holdReader.exchange(false))
            control->waitIdle(DefaultWaitMs);
    });

    struct Row
    {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> whileReceiving;
    };
    auto withFault = [&](InstrumentFaultKind kind, int message) {
        return [=] { addFault(fault(kind, InstrumentRequest::Performance, message)); };
    };
    const std::vector<Row> rows = {
        {"bit 7 inside the name block", withFault(InstrumentFaultKind::HighDataByte, 2), nullptr},
        {"bit 7 inside a data block", withFault(InstrumentFaultKind::HighDataByte, 7), nullptr},
        {"a block twice", withFault(InstrumentFaultKind::RepeatMessage, 7), nullptr},
        {"a block dropped by the full receive ring",
         [&] {
             InstrumentSettings burst = paced;
             burst.bytesPerMs = 0;      // the whole reply at once
             burst.replyDelayMs = 300;  // after the reader is held up
             apply(burst);
         },
         [&] {
             holdReader = true;
             manager->setCommunicationResult(static_cast<CommunicationResult>(param(kCommunicationResult)), true);
             EXPECT_FALSE(holdReader) << "the reader was never held up";
         }},
    };

    unsigned char seed = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char name[21];
        std::snprintf(name, sizeof name, "%-20.20s", row.what);
        const std::vector<Bytes> next = largePerformance(name, 60, 200, seed++);
        serve(next);
        const Stored previous = stored();
        row.arrange();
        ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));

        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(model->startReceivingPerformanceData());
        if (row.whileReceiving)
            row.whileReceiving();
        model->clearChanges(); // the result comes queued, after this
        ASSERT_TRUE(waitIdle());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs))
            << "not a time-out";
        EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
        EXPECT_TRUE(stored() == previous) << model->getStrCurrent(kPerformanceName).toStdString();
        pumpFor(300); // nothing more comes of it
        EXPECT_EQ(model->changeCount(kCommunicationResult), 1);
        EXPECT_TRUE(stored() == previous);

        control->clearInstrumentFaults(deviceId);
        apply(paced);
        receiveWhole(next, name);
    }
    model->setHook(nullptr);
}

// A send whose 23rd driver write fails stops there: the footer never reaches the
// instrument, whose edit buffer stays as it was, the send ends with an error at once, and
// the next send goes through whole.
TEST_F(CommInstrumentLoss, SendWithAFailedWriteLeavesTheInstrumentAlone)
{
    goOnline();
    const char name[21] = "Sent In Many Pieces ";
    const std::vector<Bytes> dump = largePerformance(name, 60, 200, 9);
    ASSERT_GT(joined(dump).size(), 2u * BulkPortOutputDataSize);
    serve(dump);
    receiveWhole(dump, name);
    const char otherName[21] = "Already There       ";
    const std::vector<Bytes> there = largePerformance(otherName, 4, 30, 3);
    serve(there);
    const int storedBefore = activity().sendsStored;

    control->failCall(DriverOperation::Write, 23);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->startSendingPerformanceData());
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs))
        << "not a time-out";
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    control->waitIdle(DefaultWaitMs);
    EXPECT_EQ(instrumentDump(), joined(there));
    EXPECT_EQ(activity().sendsStored, storedBefore);

    // What arrived is the dump up to the failed write, and nothing after it.
    std::vector<std::vector<uint8_t>> arrived;
    ASSERT_TRUE(control->instrumentLastSend(deviceId, arrived));
    ASSERT_GE(arrived.size(), 20u);
    ASSERT_LT(arrived.size(), dump.size() - 1);
    for (size_t i = 0; i < arrived.size(); ++i)
        EXPECT_EQ(arrived[i], dump[i]) << i;

    ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
    ASSERT_TRUE(model->startSendingPerformanceData());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(instrumentDump(), joined(dump));
    EXPECT_EQ(activity().sendsStored, storedBefore + 1);
    ASSERT_TRUE(control->instrumentLastSend(deviceId, arrived));
    EXPECT_EQ(arrived, dump);
}

namespace {

// The open instrument with others coming and going around it.
class CommInstrumentHotPlug : public CommInstrumentLoss
{
protected:
    // Attaches an instrument of that name when id is -1, else detaches it.
    void toggle(const char16_t* name, int& id)
    {
        if (id < 0) {
            id = control->addDevice(DeviceVenderId, PlomeProductId, name, 1);
        } else {
            ASSERT_TRUE(control->removeDevice(id));
            id = -1;
        }
    }
    // The model's device changes, as the Setup page hears them: the list rebuilt, then the
    // entry shown as chosen.
    struct ChangeCounter : ModelMemAPIAssistant
    {
        explicit ChangeCounter(ModelMemAPI& m) : model(m) {}
        void connectionStateChanged(ConnectionState) override {}
        void deviceStateChanged() override
        {
            model.deviceList();
            shown = model.deviceAtIndex();
            ++changes;
        }
        ModelMemAPI& model;
        int changes = 0;
        int shown = InvalidDevPortListIndex;
    };
};

} // namespace

// A device change while a large performance travels, the instrument's event alone or
// another instrument coming or going, of another name or of its own: the transfer ends in
// an error, or with exactly the instrument's data on both sides; the link stays on it.
TEST_F(CommInstrumentHotPlug, TransfersThroughDeviceChangesAroundThem)
{
    goOnline();
    const int index = model->deviceAtIndex();
    ASSERT_GT(index, 0);
    const std::vector<Bytes> there = largePerformance("Already There       ", 4, 30, 3);
    int other = -1, same = -1;
    struct Row
    {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Row> rows = {
        {"the event alone", [&] { control->fireDeviceChange(1); }},
        {"another instrument attached or detached", [&] { toggle(u"ZELK+", other); }},
        {"one of its name attached or detached", [&] { toggle(u"ZELK", same); }},
    };
    unsigned char seed = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int received = 0, sent = 0;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            char name[21];
            std::snprintf(name, sizeof name, "%-17.17s %02d", row.what, round);
            const std::vector<Bytes> dump = largePerformance(name, 120, 200, seed++);
            ASSERT_GT(joined(dump).size(), 6u * BulkPortOutputDataSize);
            serve(dump);
            const Stored previous = stored();
            ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
            ASSERT_TRUE(model->startReceivingPerformanceData());
            row.act();
            ASSERT_TRUE(waitIdle());
            if (param(kCommunicationResult) == Success) {
                ++received;
                EXPECT_TRUE(model->getStrCurrent(kPerformanceEditBufferData) == latin1(joined(dump)));
            } else {
                EXPECT_TRUE(stored() == previous);
            }

            serve(there);
            const QString sending = model->getStrCurrent(kPerformanceEditBufferData);
            ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
            ASSERT_TRUE(model->startSendingPerformanceData());
            row.act();
            ASSERT_TRUE(waitIdle());
            control->waitIdle(DefaultWaitMs);
            if (param(kCommunicationResult) == Success) {
                ++sent;
                EXPECT_TRUE(latin1(instrumentDump()) == sending)
                    << "the instrument holds " << splitMessages(instrumentDump()).size() << " messages of "
                    << dump.size();
            } else {
                EXPECT_EQ(instrumentDump(), joined(there));
            }
            EXPECT_EQ(model->deviceAtIndex(), index);
        }
        EXPECT_GT(received, 0);
        EXPECT_GT(sent, 0);
    }

    // The event, then a write of the send fails: the send ends in its error at once.
    serve(there);
    ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
    control->failCall(DriverOperation::Write, 23);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->startSendingPerformanceData());
    control->fireDeviceChange(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs))
        << "not a time-out";
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    control->waitIdle(DefaultWaitMs);
    EXPECT_EQ(instrumentDump(), joined(there));
    EXPECT_EQ(model->deviceAtIndex(), index);
}

// A second instrument of the open one's name comes and goes, again and again, while the
// open one receives and lists: the link never leaves Online and every transfer succeeds.
TEST_F(CommInstrumentHotPlug, ASecondInstrumentOfItsNameComesAndGoes)
{
    goOnline();
    const int index = model->deviceAtIndex();
    std::atomic<int> notOnline{0};
    model->setHook([&](unsigned int id) {
        if (id == kConnectionState && param(kConnectionState) != Online)
            ++notOnline;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> toggles{0};
    std::thread plugger([&] {
        int second = -1;
        for (int i = 0; !stop; ++i) {
            toggle(u"ZELK", second);
            ++toggles;
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + (i * 37) % 80));
        }
        if (second >= 0)
            control->removeDevice(second);
    });
    zelktest::JoinGuard guard(plugger, [&] { stop = true; });

    const std::vector<std::function<bool()>> transfers = {
        [&] { return model->startReceivingPerformanceData(); },
        [&] { return model->startReceivingContentList(SongContent); },
        [&] { return model->startReceivingContentList(PatternContent); },
    };
    // Three seconds of transfers, each kind once at the least, and as long as the plugger needs
    // for its toggles however slowly it is scheduled.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto giveUp = end + std::chrono::milliseconds(DefaultWaitMs);
    int done = 0;
    while (std::chrono::steady_clock::now() < end || done < int(transfers.size()) || toggles <= 4) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the plugger stood still after " << toggles << " toggles";
        ASSERT_TRUE(transfers[done % transfers.size()]()) << "transfer " << done;
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(param(kCommunicationResult), Success) << "transfer " << done;
        ++done;
    }
    stop = true;
    plugger.join();
    model->setHook(nullptr);
    EXPECT_EQ(notOnline, 0);
    EXPECT_EQ(param(kConnectionState), Online);
    EXPECT_EQ(model->deviceAtIndex(), index);
    EXPECT_GT(toggles, 4);
}

// The open instrument removed and one of its name attached before the device-change thread
// looks, as a quick replug does: the link is released and Offline, and the Setup page shows
// none chosen, never the new one while nothing reaches it; choosing it brings it Online. With a driver
// whose gone device objects still answer, the old port tells when it refuses the next
// request: a status request, or the version request that asks a refused instrument again.
TEST_F(CommInstrumentHotPlug, TheOpenInstrumentReplacedAtOnceIsReleased)
{
    struct Row
    {
        const char* what;
        bool goneAnswer;
        bool refused; // the open instrument's version was refused: nothing polls it
    };
    const std::vector<Row> rows = {
        {"online", false, false},
        {"refused", false, true},
        {"online, objects that outlive their devices", true, false},
        {"refused, objects that outlive their devices", true, true},
    };
    ChangeCounter counter(*model);
    model->registerModelMemAPIAssistant(&counter);
    for (const Row& row : rows) {
        control->setGoneDevicesAnswer(row.goneAnswer);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(round));
            goOnline();
            EXPECT_GT(activity().requests[int(InstrumentRequest::Status)], 0);
            if (row.refused) {
                InstrumentSettings s = settings();
                s.protocolMinor = 0;
                apply(s);
                select();
                ASSERT_TRUE(pumpUntil([&] { return param(kStatusMessageResult) == FirmwareVersionError; }));
            }
            const int heard = counter.changes;
            deviceId = control->replaceDevice(deviceId);
            ASSERT_GT(deviceId, 0);
            ASSERT_TRUE(pumpUntil([&] {
                return counter.changes > heard && counter.shown == InvalidDevPortListIndex
                    && model->deviceAtIndex() == InvalidDevPortListIndex;
            }));
            EXPECT_EQ(control->liveObjects().ports, 0);
            // Nothing chosen: Offline, and it stays so when the polls would have timed out.
            EXPECT_TRUE(pumpUntil([&] { return param(kConnectionState) == Offline; }));
            pumpFor(StatusRequestInterval + StatusMessageWaitingTime);
            EXPECT_EQ(param(kConnectionState), Offline);
            EXPECT_EQ(param(kStatusMessageResult), Ready);
        }
    }
    model->unregisterModelMemAPIAssistant(&counter);
}
