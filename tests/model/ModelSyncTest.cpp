// The model end to end against the emulated instrument: Auto Sync on project save and
// restore, performance files that fetch and send, checked sends, and shutdown while the
// instrument talks.
#include "ModelTestSupport.h"

#include <QElapsedTimer>

using namespace modeltest;

namespace {

InstrumentFault fault(InstrumentFaultKind kind, InstrumentRequest request, unsigned int delayMs = 0)
{
    InstrumentFault f;
    f.kind = kind;
    f.request = request;
    f.delayMs = delayMs;
    return f;
}

// A restore waits at most for the version and then for the ready status (a second each): the
// bound leaves a loaded machine room and stays far below the 10 s wait for a transfer.
constexpr qint64 RestoreBoundMs = FirmwareViersionMessageWatingTime + StatusMessageWaitingTime + 3000;

class ModelSync : public Recorded<ModelDevice>
{
protected:
    void SetUp() override
    {
        Recorded::SetUp();
        if (HasFatalFailure())
            return;
        zelk = model->deviceList().indexOf(QStringLiteral("ZELK"));
        ASSERT_GT(zelk, 0);
    }

    void holdOldPerformance()
    {
        model->setStrCurrent(kPerformanceName, QStringLiteral("Old"));
        model->setStrCurrent(kPerformanceDataAcquisitionDate, QStringLiteral("2020-01-01 00:00"));
        model->setStrCurrent(kPerformanceEditBufferData, ProtocolTest::latin1(sampleDump("Old Performance     ")));
    }

    void addFault(const InstrumentFault& f) { ASSERT_TRUE(control->addInstrumentFault(deviceId, f)); }

    // A state of this instrument's protocol for "ZELK".
    QByteArray stateFor(const Bytes& dump)
    {
        return stateStream(0x01000000, makeVersionWord(1, 1, 2), QStringLiteral("ZELK"), QStringLiteral("Stored"),
                           QStringLiteral("2026-12-15 12:00"), qbytes(dump));
    }

    // No message of the dump reached the instrument.
    void expectNothingOfTheDumpWritten()
    {
        const Bytes head = ProtocolTest::header();
        for (const WrittenMessage& m : control->writtenMessages()) {
            EXPECT_FALSE(m.bytes.size() >= head.size() && std::equal(head.begin(), head.end(), m.bytes.begin()));
            EXPECT_EQ(std::find(m.bytes.begin(), m.bytes.end(), 0x90), m.bytes.end());
        }
        EXPECT_EQ(activity().requests[int(InstrumentRequest::PerformanceSend)], 0);
    }

    int zelk = -1;
};

} // namespace

TEST_F(ModelSync, ModelSyncProjectSaveFetchesTheNewPerformance)
{
    ASSERT_TRUE(waitOnline());
    holdOldPerformance();
    recorder.clear();

    // The host's call blocks the main thread: nothing is pumped meanwhile. It ends with the
    // footer; a call that waited for the footer's time-out takes longer than the bound.
    QElapsedTimer clock;
    clock.start();
    const QByteArray state = writeState(*model);
    EXPECT_LT(clock.elapsed(), PerformanceFooterMessageWaitingTime);
    EXPECT_EQ(recordValue(state, kPerformanceEditBufferData), instrumentDump());
    EXPECT_EQ(QString::fromUtf8(recordValue(state, kPerformanceName)).trimmed(), QStringLiteral("Emulated Performance"));
    EXPECT_EQ(recordValue(state, kProtocolVersion), le32(makeVersionWord(1, 1, 2)));
    EXPECT_EQ(activity().requests[int(InstrumentRequest::Performance)], 1);
    EXPECT_EQ(param(kPerformanceDataEditFlag), 0);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);

    // Stored on the port-data thread; the views hear of it on the main thread only.
    ASSERT_TRUE(pumpUntil([&] { return recorder.count("communicationEnded") >= 1; }));
    EXPECT_TRUE(recorder.allOnMain());
    EXPECT_EQ(recorder.texts("performanceName").back().trimmed(), QStringLiteral("Emulated Performance"));
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(param(kCommunicationState), Idle);
}

// Waits for the receive time-out (5 to 10 s).
TEST_F(ModelSync, ModelSyncSilentInstrumentKeepsTheOldPerformanceWithinTheBound)
{
    ASSERT_TRUE(waitOnline());
    holdOldPerformance();
    addFault(fault(InstrumentFaultKind::Mute, InstrumentRequest::Performance));

    QElapsedTimer clock;
    clock.start();
    const QByteArray state = writeState(*model);
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 4500);
    // The header and footer waits together, with room for a loaded machine.
    EXPECT_LE(elapsed, PerformanceHeaderMessageWaitingTime + PerformanceFooterMessageWaitingTime + 4000);
    EXPECT_EQ(recordValue(state, kPerformanceEditBufferData), qbytes(sampleDump("Old Performance     ")));
    EXPECT_EQ(recordValue(state, kPerformanceName), QByteArray("Old"));
    EXPECT_EQ(param(kCommunicationState), Idle);
}

TEST_F(ModelSync, ModelSyncRestoreReselectsTheDeviceAndSendsTheStoredPerformance)
{
    ASSERT_TRUE(waitOnline());
    model->setDeviceAtIndex(NoAssignDevPortListIndex);
    ASSERT_TRUE(pumpUntil([&] { return model->connectionState() == Offline; }));
    control->setInstrumentPerformance(deviceId, {ProtocolTest::header(), ProtocolTest::footer()});
    recorder.clear();

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(readState(*model, stateFor(sampleDump())), QDataStream::Ok);
    EXPECT_LT(clock.elapsed(), RestoreBoundMs);
    EXPECT_EQ(model->deviceAtIndex(), zelk);
    EXPECT_EQ(model->connectionState(), Online);
    EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{FileOk});
    // Restoring never marks the project changed; afterwards a ready status reply with Auto
    // Sync on may (the first status request now goes out at once).
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);

    ASSERT_TRUE(pumpUntil([&] { return activity().sendsStored == 1; }));
    EXPECT_EQ(instrumentDump(), qbytes(sampleDump()));
    ASSERT_TRUE(pumpUntil([&] { return param(kCommunicationState) == Idle; }));
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
}

TEST_F(ModelSync, ModelSyncAnInstrumentNotReadyWithinASecondTurnsAutoSyncOff)
{
    InstrumentSettings s;
    ASSERT_TRUE(control->instrumentSettings(deviceId, s));
    s.status = InstrumentStatus::Busy;
    ASSERT_TRUE(control->setInstrumentSettings(deviceId, s));
    model->setDeviceAtIndex(NoAssignDevPortListIndex);
    pumpFor(100);
    recorder.clear();

    QElapsedTimer clock;
    clock.start();
    readState(*model, stateFor(sampleDump()));
    EXPECT_GE(clock.elapsed(), StatusMessageWaitingTime);
    EXPECT_LT(clock.elapsed(), RestoreBoundMs);
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), 0);
    EXPECT_EQ(recorder.values("autoSync"), std::vector<int>{0});
    EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{FileOk});
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    pumpFor(300);
    EXPECT_EQ(activity().requests[int(InstrumentRequest::PerformanceSend)], 0);
}

// The send path checks the dump: a crafted one never reaches the instrument.
TEST_F(ModelSync, ModelSyncACraftedProjectDumpIsNeverSent)
{
    using namespace ProtocolTest;
    ASSERT_TRUE(waitOnline());
    control->clearWrittenMessages();
    readState(*model, stateFor(concat({header(), {0x90, 0x40, 0x7F}, footer()})));
    pumpFor(700);
    expectNothingOfTheDumpWritten();
}

TEST_F(ModelSync, ModelSyncACraftedFileDumpIsNeverSent)
{
    using namespace ProtocolTest;
    ASSERT_TRUE(waitOnline());
    // Another maker's message between header and footer.
    const Bytes foreign = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const QString path = filePath(QStringLiteral("crafted.K3V"));
    ASSERT_TRUE(writeBytes(path, containerOf(stateFor(concat({header(), foreign, footer()})))));
    control->clearWrittenMessages();
    EXPECT_TRUE(model->loadFileAtPath(path));
    pumpFor(700);
    expectNothingOfTheDumpWritten();
    EXPECT_EQ(text(kPerformanceName), QStringLiteral("Stored"));
}

// Save fetches from the instrument; loading the file later sends that performance back.
TEST_F(ModelSync, ModelSyncFileSaveFetchesAndFileLoadSends)
{
    ASSERT_TRUE(waitOnline());
    const QByteArray fetched = instrumentDump();
    const QString path = filePath(QStringLiteral("live.K3V"));
    ASSERT_TRUE(model->saveFileAtPath(path));
    ASSERT_TRUE(pumpUntil([&] { return recorder.count("fileSaveFinished") == 1; }));
    EXPECT_EQ(recorder.values("fileSaveFinished"), std::vector<int>{FileOk});
    const QByteArray file = readBytes(path);
    ASSERT_GT(file.size(), 0x80);
    EXPECT_EQ(recordValue(file.mid(0x80), kPerformanceEditBufferData), fetched);
    EXPECT_EQ(text(kPerformanceEditBufferData).toLatin1(), fetched);

    control->setInstrumentPerformance(deviceId, {ProtocolTest::header(), ProtocolTest::footer()});
    ASSERT_TRUE(pumpUntil([&] { return param(kCommunicationState) == Idle; }));
    recorder.clear();
    ASSERT_TRUE(model->loadFileAtPath(path));
    EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{FileOk});
    ASSERT_TRUE(pumpUntil([&] { return activity().sendsStored == 1; }));
    EXPECT_EQ(instrumentDump(), fetched);
}

// The model destroyed while a save waits for the instrument, with a second save accepted
// meanwhile: both are written, whole, before the model goes; no result reaches anyone.
TEST_F(ModelSync, ModelSyncDestroyingTheModelDuringASaveWritesItAndTheNextOne)
{
    ASSERT_TRUE(waitOnline());
    InstrumentFault late = fault(InstrumentFaultKind::Delay, InstrumentRequest::Performance, 600);
    late.times = 1;
    addFault(late);
    const QString first = filePath(QStringLiteral("late.K3V"));
    const QString second = filePath(QStringLiteral("next.K3V"));
    ASSERT_TRUE(model->saveFileAtPath(first));
    ASSERT_TRUE(blockUntil([&] { return activity().requests[int(InstrumentRequest::Performance)] == 1; }));
    ASSERT_TRUE(model->saveFileAtPath(second));

    // Attached while the model goes, so a result it still sent would be counted.
    model.reset();
    for (const QString& path : {first, second}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray file = readBytes(path);
        ASSERT_GT(file.size(), 0x80);
        EXPECT_EQ(file.mid(0x64, 4), be32(quint32(file.size() - 0x80)));
        EXPECT_EQ(file.mid(0x7C, 4), be32(quint32(file.size() - 0x80)));
        EXPECT_EQ(recordValue(file.mid(0x80), kPerformanceEditBufferData), instrumentDump());
    }
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    pumpFor(100);
    EXPECT_EQ(recorder.count("fileSaveFinished"), 0);
}

TEST_F(ModelSync, ModelSyncDestroyingWhileTheInstrumentStreamsStatusReplies)
{
    ASSERT_TRUE(waitOnline());
    Bytes burst;
    for (int i = 0; i < 400; ++i) {
        const Bytes reply = ProtocolTest::statusReply(0);
        burst.insert(burst.end(), reply.begin(), reply.end());
    }
    std::atomic<bool> stop{false};
    std::thread streamer([&] {
        while (!stop && control->injectBytes(deviceId, 0, burst))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    pumpFor(200);
    model->unregisterModelMemAPIAssistant(&recorder);
    QElapsedTimer clock;
    clock.start();
    model.reset();
    // A destruction that the stream keeps busy never returns; a sound one returns far sooner.
    EXPECT_LT(clock.elapsed(), DefaultWaitMs);
    stop = true;
    streamer.join();
}

TEST_F(ModelSync, ModelSyncDestroyingWhileATransferIsPending)
{
    ASSERT_TRUE(waitOnline());
    addFault(fault(InstrumentFaultKind::SilentAfterHeader, InstrumentRequest::Performance));
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(pumpUntil([&] { return model->communicationManager()->isPerformanceDataHeaderProcessingOfReceived(); }));
    model->unregisterModelMemAPIAssistant(&recorder);
    QElapsedTimer clock;
    clock.start();
    model.reset();
    // Far below the footer's 10 s time-out that a destruction waiting for the transfer would take.
    EXPECT_LT(clock.elapsed(), 6000);
}
