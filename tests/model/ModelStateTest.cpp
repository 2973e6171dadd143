// The project state hooks without an instrument: the record stream, malformed streams,
// the version outcomes and the stream lock.
#include "ModelTestSupport.h"

#include "instrument/ModelStateCall.h"

#include <QElapsedTimer>

using namespace modeltest;

namespace {

const QString OldName = QStringLiteral("Old Name");
const QString OldDate = QStringLiteral("2020-01-01 00:00");

class ModelState : public ModelCore
{
protected:
    // Runs the base set-up first and creates the model only when it succeeded, so a missing driver
    // component stops the test before any model exists.
    void SetUp() override
    {
        ModelCore::SetUp();
        if (HasFatalFailure())
            return;
        create();
    }

    // Sets values that differ from every stream the tests apply, so each check can tell whether a
    // record was applied or ignored.
    void holdOldState()
    {
        // Version 1.0.3 is the marker that the damaged-stream rows look for when no record was
        // applied.
        model->setIntCurrent(kProtocolVersion, makeVersionWord(1, 0, 3), false);
        model->setStrCurrent(kPerformanceName, OldName);
        model->setStrCurrent(kPerformanceDataAcquisitionDate, OldDate);
        model->setStrCurrent(kPerformanceEditBufferData, ProtocolTest::latin1(sampleDump()));
    }

    // The middle step alone, on a stream over the bytes.
    QDataStream::Status applyRecords(const QByteArray& bytes)
    {
        // Only the middle step runs, with no pre or post step, so no load result is reported. The
        // returned status is the one the record reading left.
        QDataStream s(bytes);
        prepare(s);
        model->setStream(&s, kParamKindHidden, {});
        return s.status();
    }
};

// A type of its own, so EXPECT_THROW counts only the failures that the model below throws on
// purpose.
struct StepFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// All bits set, so it matches no parameter. It disarms the change trigger, and in the cases below
// it selects a throw in the middle step instead.
constexpr unsigned int NoId = ~0u;

// Throws from the step that changes the armed parameter, or from a middle step.
class ThrowingModel : public ProbeModel
{
public:
    using ProbeModel::ProbeModel;

    // The base update runs before the throw, so the parameter is already changed. The trigger is
    // disarmed before throwing, so it fires once per arming.
    void updateParam(unsigned int id, bool notify) override
    {
        ProbeModel::updateParam(id, notify);
        if (id == throwOnChange) {
            throwOnChange = NoId;
            throw StepFailure("a reaction failed");
        }
    }
    // Throws before anything is written or read, so the stream is left untouched.
    void getStream(QDataStream* stream, int mask, QList<unsigned int> ids) const override
    {
        if (throwInMiddle)
            throw StepFailure("writing failed");
        ProbeModel::getStream(stream, mask, ids);
    }
    void setStream(QDataStream* stream, int mask, QList<unsigned int> ids) override
    {
        if (throwInMiddle)
            throw StepFailure("reading failed");
        ProbeModel::setStream(stream, mask, ids);
    }

    unsigned int throwOnChange = NoId;
    bool throwInMiddle = false;
};

} // namespace

// A state call as the plug-in and the performance file run it, with a step that throws:
// the call is closed all the same, so the next save or load neither blocks nor finds the
// model still restoring.
TEST_F(ModelCore, ModelStateACallWithAThrowingStepLeavesNothingTaken)
{
    // The fixture's model is replaced by the throwing one. The raw pointer is kept to arm it,
    // while ownership moves to the fixture.
    auto owned = std::make_unique<ThrowingModel>(&host);
    ThrowingModel* throwing = owned.get();
    model = std::move(owned);
    model->initialize();
    // Taken once, before any arming, and reused as the input of every reading case and of the
    // follow-up calls.
    QByteArray saved = writeState(*model);
    ASSERT_FALSE(saved.isEmpty());

    struct Case
    {
        const char* name;
        ModelStateCall::Direction direction;
        unsigned int throwOnChange; // NoId: the middle step throws
    };
    // Each case names the parameter whose change throws. The first and last steps are reached by
    // arming a parameter that the step is expected to change: the file version and edit flag set
    // below, or the connection state for the last reading step.
    const Case cases[] = {
        {"writing, first step", ModelStateCall::Writing, kFileFormatVersion},
        {"writing, middle step", ModelStateCall::Writing, NoId},
        {"writing, last step", ModelStateCall::Writing, kPerformanceDataEditFlag},
        {"reading, first step", ModelStateCall::Reading, kPerformanceDataEditFlag},
        {"reading, middle step", ModelStateCall::Reading, NoId},
        {"reading, last step", ModelStateCall::Reading, kConnectionState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // So that the armed step changes its parameter.
        model->setIntCurrent(kFileFormatVersion, makeVersionWord(1, 0, 1), false);
        model->setIntCurrent(kPerformanceDataEditFlag, EditFlagSet, false);
        // The middle-step flag is derived from the same case, so exactly one of the two triggers
        // is armed.
        throwing->throwOnChange = c.throwOnChange;
        throwing->throwInMiddle = c.throwOnChange == NoId;

        QByteArray bytes = saved;
        // Writing goes into a copy of the saved bytes. Reading reads them.
        QDataStream s(&bytes, c.direction == ModelStateCall::Writing ? QIODevice::WriteOnly : QIODevice::ReadOnly);
        prepare(s);
        // When a step throws, finish() is never reached. Closing the call is then left to the
        // ModelStateCall itself while the exception leaves the block.
        EXPECT_THROW(
            {
                ModelStateCall call(*model, c.direction, &s, kParamKindHidden);
                if (c.direction == ModelStateCall::Writing)
                    model->getStream(&s, kParamKindHidden, {});
                else
                    model->setStream(&s, kParamKindHidden, {});
                call.finish();
            },
            StepFailure);
        // Disarms again in case the armed step never ran, so that the follow-up calls below cannot
        // throw.
        throwing->throwOnChange = NoId;
        throwing->throwInMiddle = false;

        EXPECT_FALSE(model->isRestoringState());
        EXPECT_FALSE(model->communicationManager()->fileStreamWaiting.load());
        // The next call, on another thread, is not kept waiting.
        std::atomic<bool> done{false};
        // A full read and write on another thread. A call left open would block it at its first
        // step.
        std::thread next([&] {
            readState(*model, saved);
            writeState(*model);
            done = true;
        });
        // Waits at most 2000 ms for the thread to finish.
        const bool finished = blockUntil([&] { return done.load(); }, 2000);
        EXPECT_TRUE(finished);
        if (!finished)
            model->abandonStateCall(); // frees the thread, so that the test ends
        next.join();
    }
    // The application edit flag is taken again once no restore runs.
    EXPECT_TRUE(model->setIntCurrent(kGeneralEditFlagForApp, EditFlagSet, false));
}

// With no device, the record stream holds exactly six records: two integers and four strings.
// Reading it back into a fresh model reproduces the same bytes.
TEST_F(ModelState, ModelStateWritesExactlyTheStoredRecordsAndRoundTripsByteForByte)
{
    const QByteArray dump = qbytes(sampleDump());
    // The dump contains a zero byte, so the round trip shows that the edit buffer is not cut
    // there, unlike the text records.
    ASSERT_TRUE(dump.contains('\0'));
    // Characters outside Latin-1 show that names are stored as UTF-8.
    const QString name = QStringLiteral("Nacht \u00C4 \u2713");
    // A held file version unlike the product's, so the first record shows that writing ignores it.
    model->setIntCurrent(kFileFormatVersion, 0x01000100, false);
    model->setIntCurrent(kProtocolVersion, makeVersionWord(1, 1, 2), false);
    model->setStrCurrent(kPerformanceName, name);
    model->setStrCurrent(kPerformanceDataAcquisitionDate, QStringLiteral("2026-12-15 09:30"));
    model->setStrCurrent(kPerformanceEditBufferData, ProtocolTest::latin1(sampleDump()));
    model->setIntCurrent(kPerformanceDataEditFlag, 1, false);
    model->setIntCurrent(kGeneralEditFlagForApp, 1, false);

    const QByteArray state = writeState(*model);
    const std::vector<ParsedRecord> records = parseRecords(state);
    ASSERT_EQ(records.size(), 6u);
    // Integers first, then strings; the run-time ids and the hidden flag never appear.
    EXPECT_EQ(records[0].id, qint32(kFileFormatVersion));
    EXPECT_EQ(records[0].value, le32(0x01000000)); // the product's, whatever was held
    EXPECT_EQ(records[1].id, qint32(kProtocolVersion));
    EXPECT_EQ(records[1].value, le32(makeVersionWord(1, 1, 2)));
    EXPECT_EQ(records[2].id, qint32(kDeviceName));
    // Without a device, the device name record holds the no-assignment port name.
    EXPECT_EQ(records[2].value, QByteArray(NoAssignPortName));
    EXPECT_EQ(records[3].id, qint32(kPerformanceName));
    EXPECT_EQ(records[3].value, name.toUtf8());
    EXPECT_EQ(records[4].id, qint32(kPerformanceDataAcquisitionDate));
    EXPECT_EQ(records[5].id, qint32(kPerformanceEditBufferData));
    EXPECT_EQ(records[5].value, dump);
    // Writing clears both edit flags.
    EXPECT_EQ(param(kPerformanceDataEditFlag), 0);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_FALSE(model->isRestoringState());

    // A second model restores it and writes the same bytes again.
    model.reset();
    // The new model shares the fixture's host, whose edit count keeps running. Hence the count is
    // taken just before the read.
    create();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    const int editsBefore = host.edits;
    EXPECT_EQ(readState(*model, state), QDataStream::Ok);
    EXPECT_EQ(text(kPerformanceName), name);
    EXPECT_EQ(text(kPerformanceEditBufferData).toLatin1(), dump);
    EXPECT_EQ(param(kProtocolVersion), makeVersionWord(1, 1, 2));
    EXPECT_EQ(r.values("fileLoadFinished"), std::vector<int>{FileOk});
    EXPECT_EQ(r.count("deviceIndex"), 1);
    // Restoring marks nothing as changed.
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(host.edits, editsBefore);
    // Byte for byte: the restored model writes exactly what it read.
    EXPECT_EQ(writeState(*model), state);
    model->unregisterModelMemAPIAssistant(&r);
}

TEST_F(ModelState, ModelStateRecordsThatApplyAndRecordsThatEndTheReading)
{
    holdOldState();
    const QByteArray good = record(kPerformanceName, "Good");
    struct Row
    {
        const char* name;
        QByteArray bad;
        bool endsReading;
    };
    // Each bad tail follows a good name record. For example, "size beyond the end" declares 100
    // bytes but carries 4. Rows that end the reading leave the good record unapplied too. The
    // others are skipped by their declared size, and the following protocol record of 7 still
    // applies.
    const Row rows[] = {
        {"negative size", le32(kPerformanceDataAcquisitionDate) + le32(-1) + "1999", true},
        {"size beyond the end", record(kPerformanceDataAcquisitionDate, "1999", 100), true},
        {"huge size", le32(kPerformanceEditBufferData) + le32(0x7FFFFFFF) + "F0F7", true},
        {"size above the cap", le32(kPerformanceEditBufferData) + le32(64 * 1024 * 1024 + 1), true},
        {"integer cut short", le32(kProtocolVersion) + le32(4) + QByteArray("\x01\x02", 2), true},
        {"header cut short", le32(kProtocolVersion) + QByteArray("\x04\x00", 2), true},
        {"id without size", le32(kProtocolVersion), true},
        // Skipped by their size; the reading goes on.
        {"integer of size 8", record(kProtocolVersion, QByteArray(8, '\x01')) + intRecord(kProtocolVersion, 7), false},
        {"unknown id", record(4711, "xyz") + intRecord(kProtocolVersion, 7), false},
        {"run-time id", intRecord(kAutomaticSendReceive, 0) + intRecord(kProtocolVersion, 7), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        holdOldState();
        // Turned on before each row, so the run-time id row can show that a stored 0 does not
        // switch it off.
        model->setAutomaticSendReceiveEnabled(true);
        const QDataStream::Status status = applyRecords(good + row.bad);
        // A damaged stream is applied not at all, not up to its damage.
        EXPECT_EQ(text(kPerformanceName), row.endsReading ? OldName : QStringLiteral("Good"));
        EXPECT_EQ(text(kPerformanceDataAcquisitionDate), OldDate);
        EXPECT_EQ(text(kPerformanceEditBufferData), ProtocolTest::latin1(sampleDump()));
        EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
        if (row.endsReading) {
            EXPECT_NE(status, QDataStream::Ok);
            EXPECT_EQ(param(kProtocolVersion), makeVersionWord(1, 0, 3));
        } else {
            EXPECT_EQ(status, QDataStream::Ok);
            EXPECT_EQ(param(kProtocolVersion), 7);
        }
    }

    // Texts stop at a zero byte; the dump keeps every byte.
    const QByteArray dump("\xF0\x00\x01\x00\xF7", 5);
    // "ZE\0LK" is read as "ZE", while the five-byte dump keeps its inner zero.
    EXPECT_EQ(applyRecords(record(kDeviceName, QByteArray("ZE\0LK", 5)) + record(kPerformanceEditBufferData, dump)),
              QDataStream::Ok);
    EXPECT_EQ(text(kDeviceName), QStringLiteral("ZE"));
    EXPECT_EQ(text(kPerformanceEditBufferData).toLatin1(), dump);
}

// One stored file version and protocol, the load result expected for them, and whether Auto Sync
// stays on after the load.
struct VersionCase
{
    const char* name;
    int fileVersion;
    int protocol;
    int result;
    bool autoSyncStays;
};

// Lets gtest print a case by its name.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModelStateVersion : public ModelState, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(ModelStateVersion, ModelStateVersionOutcome)
{
    const VersionCase& c = GetParam();
    Recorder r;
    model->registerModelMemAPIAssistant(&r);
    ASSERT_TRUE(model->isAutomaticSendReceiveEnabled());

    // Not attached: no device is selected and nothing is waited for.
    const QByteArray state = stateStream(c.fileVersion, c.protocol, QStringLiteral("Elsewhere"), QStringLiteral("Set"),
                                         QStringLiteral("2026-12-15 09:30"), qbytes(sampleDump()));
    // Without a device on the bus, the whole read must finish within a second.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(readState(*model, state), QDataStream::Ok);
    EXPECT_LT(clock.elapsed(), 1000);

    EXPECT_EQ(r.values("fileLoadFinished"), std::vector<int>{c.result});
    EXPECT_EQ(model->lastLoadResult(), c.result);
    EXPECT_EQ(model->isAutomaticSendReceiveEnabled(), c.autoSyncStays);
    EXPECT_EQ(model->readDataFromRegistry(AutomaticSendReceiveState).toInt(), c.autoSyncStays ? 1 : 0);
    // Applied all the same.
    EXPECT_EQ(text(kPerformanceName), QStringLiteral("Set"));
    EXPECT_EQ(param(kProtocolVersion), c.protocol);
    // "Elsewhere" is not on the empty bus, so no device is selected.
    EXPECT_EQ(model->deviceAtIndex(), NoAssignDevPortListIndex);
    EXPECT_EQ(text(kDeviceName), QString::fromLatin1(NoAssignPortName));
    // Switching Auto Sync off while restoring marks nothing.
    EXPECT_EQ(param(kGeneralEditFlagForApp), 0);
    EXPECT_EQ(host.edits, 0);
    EXPECT_FALSE(model->isRestoringState());
    model->unregisterModelMemAPIAssistant(&r);
}

// Example: 0x01000100 differs from 0x01000000 in the patch byte and is reported as newer. Protocol
// 1.2.0, which lies between the accepted 1.1 and 2.0, is also reported as newer. When both the
// file and the protocol are off, the older-protocol result wins. Each instance is named after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ModelStateVersion,
    ::testing::Values(VersionCase{"current", 0x01000000, 0, FileOk, true},
                      VersionCase{"protocol_1_1", 0x01000000, makeVersionWord(1, 1, 0), FileOk, true},
                      VersionCase{"protocol_2_0", 0x01000000, makeVersionWord(2, 0, 5), FileOk, true},
                      VersionCase{"newer_patch", 0x01000100, 0, NewerFileVersionError, false},
                      VersionCase{"newer_minor", 0x01010000, makeVersionWord(1, 1, 0), NewerFileVersionError, false},
                      VersionCase{"newer_major", 0x02000000, 0, NewerFileVersionError, false},
                      VersionCase{"older_protocol", 0x01000000, makeVersionWord(0, 9, 0), OlderProtocolVersionError,
                                  false},
                      VersionCase{"newer_protocol", 0x01000000, makeVersionWord(3, 0, 0), NewerFileVersionError,
                                  false},
                      VersionCase{"protocol_between_lines", 0x01000000, makeVersionWord(1, 2, 0),
                                  NewerFileVersionError, false},
                      VersionCase{"older_protocol_in_a_newer_file", 0x02000000, makeVersionWord(0, 9, 0),
                                  OlderProtocolVersionError, false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// Only the top three bytes must equal 01 00 00. A lower major, as in 0x00010000, fails just like a
// higher one.
TEST_F(ModelState, ModelStateIsValidFileFormatVersionComparesEachByte)
{
    EXPECT_TRUE(model->isValidFileFormatVersion(0x01000000));
    EXPECT_TRUE(model->isValidFileFormatVersion(0x010000FF)); // bits 0 to 7 are not used
    EXPECT_FALSE(model->isValidFileFormatVersion(0x01000100));
    EXPECT_FALSE(model->isValidFileFormatVersion(0x00010000));
    EXPECT_FALSE(model->isValidFileFormatVersion(0x02000000));
    // Expects a zero-length wait to report success when no instrument is on the bus.
    EXPECT_TRUE(model->waitCommunication(0));
}

TEST_F(ModelState, ModelStateWritingWithoutAnInstrumentDoesNotWait)
{
    ASSERT_TRUE(model->isAutomaticSendReceiveEnabled());
    QElapsedTimer clock;
    clock.start();
    writeState(*model);
    // Auto Sync is on but nothing is attached, so writing must end well before the stream wait.
    EXPECT_LT(clock.elapsed(), FileStreamWatingTime / 2); // the stream wait would take 10 s
    EXPECT_EQ(control->callCount(DriverOperation::Write), 0);
}

// A second state call waits for the first one's last step, on any thread.
TEST_F(ModelState, ModelStateCallsNeverInterleave)
{
    // Opens a write call with its first step on the test thread and leaves it open.
    QByteArray first;
    QDataStream s(&first, QIODevice::WriteOnly);
    prepare(s);
    model->getPreStream(&s, kParamKindHidden, {});

    std::atomic<bool> done{false};
    QByteArray second;
    std::thread other([&] {
        second = writeState(*model);
        done = true;
    });
    // Keeps the main loop running for 200 ms while the other thread's write is still held at its
    // first step.
    pumpFor(200);
    EXPECT_FALSE(done);
    // The open call reports the model as restoring, even though it is writing.
    EXPECT_TRUE(model->isRestoringState());
    // Finishing the middle and last steps closes the first call and releases the waiting thread.
    model->getStream(&s, kParamKindHidden, {});
    model->getPostStream(&s, kParamKindHidden, {});
    other.join();
    EXPECT_TRUE(done);
    // Nothing changed between the two calls, so both writes hold the same bytes.
    EXPECT_EQ(second, first);
    EXPECT_FALSE(model->isRestoringState());
}
