// Every kind of transfer, and the host and file state calls that wait for one, with the open
// instrument going in the middle of it: removed, replugged, replaced by another at once, or
// left behind a port that refuses writes. The transfer ends at once with a failure, the link
// is Offline with nothing chosen, and the next performance file load does not wait for it.
#include "ModelTestSupport.h"

#include "tests/support/JoinGuard.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace modeltest;

namespace {

using Clock = std::chrono::steady_clock;

// The longest a lost transfer may take to end, from the link's learning of the going to the
// views being told on the main thread.
constexpr auto EndBound = std::chrono::milliseconds(1000);
// Replies held back this long: none comes before the instrument goes.
constexpr unsigned int HeldBackMs = 2500;

enum class Going { Removed, Replugged, ReplacedByAnother, RefusesWrites };

class ModelUnplug : public Recorded<ModelDevice>
{
protected:
    void SetUp() override
    {
        Recorded::SetUp();
        if (HasFatalFailure())
            return;
        model->setAutomaticSendReceiveEnabled(false);
        ASSERT_NO_FATAL_FAILURE(goOnline());
        // A performance of the instrument's own to send, and a file to load afterwards.
        const QByteArray dump = instrumentDump();
        model->setStrCurrent(kPerformanceEditBufferData, QString::fromLatin1(dump.constData(), dump.size()));
        model->setStrCurrent(kPerformanceName, QStringLiteral("Held"));
        model->setIntCurrent(kProtocolVersion, makeVersionWord(1, 1, 2), false);
        loadPath = filePath(QStringLiteral("after.K3V"));
        ASSERT_TRUE(writeBytes(loadPath, containerOf(writeState(*model))));
    }

    void goOnline()
    {
        const int index = model->deviceList().indexOf(QStringLiteral("ZELK"));
        ASSERT_GT(index, 0);
        if (model->deviceAtIndex() != index)
            model->setDeviceAtIndex(index);
        ASSERT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online && param(kCommunicationState) == Idle; }));
        InstrumentSettings s;
        ASSERT_TRUE(control->instrumentSettings(deviceId, s));
        s.blockPayloadBytes = 16; // lists and contents of several blocks
        ASSERT_TRUE(control->setInstrumentSettings(deviceId, s));
    }

    int heard(InstrumentRequest request)
    {
        InstrumentActivity a;
        return control->instrumentActivity(deviceId, a) ? a.requests[int(request)] : -1;
    }

    // The open instrument goes; answers the id of the instrument of its name that is there
    // afterwards, -1 for none. Any thread.
    int letGo(Going going)
    {
        switch (going) {
        case Going::Removed:
            control->removeDevice(deviceId);
            return -1;
        case Going::Replugged:
            return control->replaceDevice(deviceId);
        case Going::ReplacedByAnother:
            control->removeDevice(deviceId);
            other = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK+", 1);
            return -1;
        case Going::RefusesWrites:
            control->setGoneDevicesAnswer(true);
            return control->replaceDevice(deviceId);
        }
        return -1;
    }

    struct Row
    {
        const char* what;
        InstrumentRequest request; // the reply held back
        int heldFrom;              // from this message of it on
        bool autoSync;
        std::function<void()> run; // main thread: starts the transfer, or blocks in a state call
        std::function<bool()> reported; // a result of the state call that comes after the transfer's
        std::function<void()> check;
    };

    struct Stored
    {
        QString dump, name;
        bool operator==(const Stored& o) const { return dump == o.dump && name == o.name; }
    };
    Stored stored() { return Stored{text(kPerformanceEditBufferData), text(kPerformanceName)}; }

    void runTable(Going going)
    {
        const QString savePath = filePath(QStringLiteral("saved.K3V"));
        const QByteArray elsewhere = stateStream(0x01000000, makeVersionWord(1, 1, 2), QStringLiteral("Elsewhere"),
                                                 QStringLiteral("Loaded"), QStringLiteral("2026-12-16 12:00"),
                                                 qbytes(sampleDump()));
        Stored before;
        QByteArray state;
        const std::vector<Row> rows = {
            {"performance receive", InstrumentRequest::Performance, 1, false,
             [&] { ASSERT_TRUE(model->startReceivingPerformanceData()); }, nullptr,
             [&] { EXPECT_TRUE(stored() == before); }},
            {"performance send", InstrumentRequest::PerformanceSend, 0, true,
             [&] { ASSERT_TRUE(model->startSendingPerformanceData()); }, nullptr,
             [&] { EXPECT_FALSE(model->isAutomaticSendReceiveEnabled()); }},
            {"song list", InstrumentRequest::SongList, 1, false,
             [&] { ASSERT_TRUE(model->startReceivingContentList(SongContent)); }, nullptr, nullptr},
            {"pattern list", InstrumentRequest::PatternList, 1, false,
             [&] { ASSERT_TRUE(model->startReceivingContentList(PatternContent)); }, nullptr, nullptr},
            {"song export", InstrumentRequest::Song, 1, false,
             [&] { ASSERT_TRUE(model->startReceivingContentData(SongContent, 1, 0)); }, nullptr, nullptr},
            // The host's call blocks the main thread while the instrument goes.
            {"host state save", InstrumentRequest::Performance, 1, true, [&] { state = writeState(*model); },
             nullptr,
             [&] {
                 const QByteArray dump = recordValue(state, kPerformanceEditBufferData);
                 EXPECT_EQ(QString::fromLatin1(dump.constData(), dump.size()), before.dump);
                 EXPECT_TRUE(stored() == before);
             }},
            {"host state load while a send runs", InstrumentRequest::PerformanceSend, 0, true,
             [&] {
                 ASSERT_TRUE(model->startSendingPerformanceData());
                 EXPECT_EQ(readState(*model, elsewhere), QDataStream::Ok);
             },
             [&] { return recorder.count("fileLoadFinished") > 0; },
             [&] {
                 EXPECT_EQ(recorder.values("fileLoadFinished"), std::vector<int>{FileOk});
                 EXPECT_EQ(text(kPerformanceName), QStringLiteral("Loaded"));
             }},
            {"file save", InstrumentRequest::Performance, 1, true,
             [&] { ASSERT_TRUE(model->saveFileAtPath(savePath)); },
             [&] { return recorder.count("fileSaveFinished") > 0; },
             [&] { EXPECT_EQ(recorder.values("fileSaveFinished"), std::vector<int>{FileOk}); }},
        };

        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ASSERT_NO_FATAL_FAILURE(goOnline());
            model->setAutomaticSendReceiveEnabled(row.autoSync);
            // The setting is written to disk now, not in the events that tell the result.
            QCoreApplication::processEvents();
            InstrumentFault held;
            held.kind = InstrumentFaultKind::Delay;
            held.request = row.request;
            held.message = row.heldFrom;
            held.delayMs = HeldBackMs;
            ASSERT_TRUE(control->addInstrumentFault(deviceId, held));
            before = stored();
            const int heardBefore = heard(row.request);
            recorder.clear();
            // When the views heard of the end: the main thread may be busy otherwise afterwards.
            Clock::time_point toldAt;
            recorder.onEvent = [&](const Notification& n) {
                if (n.name == "communicationEnded" && toldAt == Clock::time_point())
                    toldAt = Clock::now();
            };

            // The instrument goes once it has answered the first part of the request.
            std::atomic<bool> stop{false};
            std::atomic<int> nextId{-1};
            std::atomic<bool> learnt{false};
            Clock::time_point learntAt;
            std::thread plugger([&] {
                while (!stop && heard(row.request) <= heardBefore)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (stop)
                    return;
                const int writes = control->callCount(DriverOperation::Write);
                nextId = letGo(going);
                // Such a port tells of its going only when it refuses the next write.
                while (going == Going::RefusesWrites && !stop && control->callCount(DriverOperation::Write) == writes)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                learntAt = Clock::now();
                learnt = true;
            });
            zelktest::JoinGuard guard(plugger, [&] { stop = true; });

            row.run();
            const bool ended = pumpUntil([&] {
                return learnt && param(kCommunicationState) == Idle && recorder.count("communicationEnded") > 0;
            });
            const auto endedAt = ended ? toldAt : Clock::now();
            recorder.onEvent = nullptr;
            stop = true;
            plugger.join();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - learntAt);
            // A save then writes and flushes its file, as long as the disk takes.
            EXPECT_TRUE(!row.reported || pumpUntil(row.reported)) << "the state call never reported";
            const auto reportedAt = Clock::now();
            // The next rows run all the same: the selection below ends a transfer left open.
            EXPECT_TRUE(ended) << "no result " << took.count() << " ms after the instrument went";
            if (ended) {
                EXPECT_LE(took, EndBound) << "ended " << took.count() << " ms after the instrument went";
                pumpFor(200); // nothing more comes of it
                EXPECT_EQ(recorder.values("communicationEnded"), std::vector<int>{ResultFailureFlag | TimeOutError});
                // A state set off the main thread is told as it is when the view hears of it.
                const std::vector<int> states = recorder.values("communicationState");
                EXPECT_TRUE(!states.empty() && states.back() == Idle);
                EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
                EXPECT_EQ(param(kCommunicationState), Idle);
                EXPECT_EQ(param(kConnectionState), Offline);
                // Released, or the "No Assign" entry where a state load named no device here.
                EXPECT_LE(model->deviceAtIndex(), NoAssignDevPortListIndex);
                if (row.check)
                    row.check();
            }

            // Plugged in again: nothing is chosen until a load names it.
            if (nextId < 0) {
                if (other >= 0)
                    control->removeDevice(other);
                other = -1;
                nextId = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK", 1);
            }
            deviceId = nextId;
            pumpFor(100);
            EXPECT_EQ(param(kConnectionState), Offline);
            EXPECT_LE(model->deviceAtIndex(), NoAssignDevPortListIndex);

            // The file save's row loads what it saved.
            const bool saved = QFile::exists(savePath);
            const QString path = saved ? savePath : loadPath;
            model->setAutomaticSendReceiveEnabled(false);
            QElapsedTimer clock;
            clock.start();
            EXPECT_TRUE(model->loadFileAtPath(path));
            const qint64 loadMs = clock.elapsed();
            const auto reportMs = std::chrono::duration_cast<std::chrono::milliseconds>(reportedAt - learntAt).count();
            std::printf("[ figures  ] %s: ended %lld ms after the going, the next file load took %lld ms\n", row.what,
                        static_cast<long long>(took.count()), static_cast<long long>(loadMs));
            if (row.reported)
                std::printf("[ figures  ] %s: the state call reported %lld ms after the going\n", row.what,
                            static_cast<long long>(reportMs));
            // A load that waited for the lost transfer takes the whole wait for idle.
            EXPECT_LT(loadMs, CommunicationMessageWaitingTime);
            if (saved) {
                EXPECT_TRUE(stored() == before) << "the file holds what the model held";
            }
            QFile::remove(savePath);
        }
    }

    QString loadPath;
    int other = -1;
};

} // namespace

TEST_F(ModelUnplug, EveryTransferEndsWhenTheInstrumentIsRemoved)
{
    runTable(Going::Removed);
}

TEST_F(ModelUnplug, EveryTransferEndsWhenTheInstrumentIsReplugged)
{
    runTable(Going::Replugged);
}

TEST_F(ModelUnplug, EveryTransferEndsWhenAnotherInstrumentTakesItsPlace)
{
    runTable(Going::ReplacedByAnother);
}

TEST_F(ModelUnplug, EveryTransferEndsWhenItsPortRefusesWrites)
{
    runTable(Going::RefusesWrites);
}
