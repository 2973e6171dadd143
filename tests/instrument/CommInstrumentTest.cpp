// The communication manager against the emulated instrument of the driver component.
#include "CommTestSupport.h"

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
    bool waitIdle(int timeoutMs = 5000)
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
    ASSERT_TRUE(model->startSendingPerformanceData());
    ASSERT_TRUE(waitIdle(2000));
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
    ASSERT_TRUE(waitIdle(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_TRUE(model->lists.empty());
}
