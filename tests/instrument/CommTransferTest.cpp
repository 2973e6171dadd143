// The communication manager's transfers: performance receive and send, lists, contents,
// failures, stream-waiting mode and the delivery of queued results.
#include "CommTestSupport.h"

#include <QDateTime>

using namespace commtest;
using namespace ProtocolTest;

namespace {

// The name is twenty characters, trailing space included, plus the terminating null. The receive
// tests compare it exactly with kPerformanceName, so the space has to survive the round trip
// through the manager.
const char PerformanceName[21] = "Live Set Number One ";

// Builds a whole dump as one byte sequence: header, name block, two bulk-dump blocks and footer,
// with am and al placed in both header and footer. The default 0x25 0x00 is the address the send
// test expects in the header and footer it sees written. Building a dump with other values gives a
// stored dump that the send has to re-address.
Bytes performanceDump(unsigned char am = 0x25, unsigned char al = 0x00)
{
    return concat({header(am, al), nameBlock(PerformanceName, {0x01, 0x02}), bulkDump(0x31, 0x00, 0x00, {1, 2, 3}),
                   bulkDump(0x32, 0x10, 0x00, {4, 5}), footer(am, al)});
}

Bytes prefixOf(const Bytes& message, std::size_t length)
{
    // The length is clamped to the message size, so asking for more bytes than there are yields
    // the whole message instead of running past its end. For example, a 4-byte message with length
    // 7 gives all 4 bytes.
    return Bytes(message.begin(), message.begin() + static_cast<long>(std::min(length, message.size())));
}

// Gives the request a template makes for one content number. The number must fit one byte; the
// callers here pass 3, 4, 5, 9 and 127.
Bytes contentRequest(const unsigned char* requestTemplate, unsigned char number)
{
    Bytes r = bytesOf(requestTemplate);
    r[RequestAddressLowOffset] = number;
    return r;
}

// Runs the timer thread's half of a time-out on a thread, then the main thread's half.
void timeOutNow(ModelCommunicationManager* manager, bool mainHalf = true)
{
    // The timer thread's half runs on a thread of its own, so the manager sees it coming from off
    // the main thread. The join makes it finish before the main half starts.
    std::thread timer([manager] { communicationTimeoutCallback(manager); });
    timer.join();
    // With mainHalf false the caller runs the main-thread half itself.
    // StreamWaitingTimeOutFreesTheWaiterAtOnce does this to check the state after the first half
    // alone.
    if (mainHalf)
        manager->communicationTimeout();
}

// Every test starts with the link online. Waits for the end of a transfer go through pumpUntil,
// whereas blockUntil runs no events, so queued main-thread results are delivered during the wait.
class CommTransfer : public CommFixture
{
protected:
    void SetUp() override
    {
        CommFixture::SetUp();
        // After a fatal failure in the base SetUp, goOnline is skipped and the test ends on that
        // failure.
        if (HasFatalFailure())
            return;
        goOnline();
    }

    // Pumps events until the transfer is back at Idle. It returns false if that does not happen
    // within timeoutMs.
    bool waitIdle(int timeoutMs = DefaultWaitMs)
    {
        return pumpUntil([&] { return param(kCommunicationState) == Idle; }, timeoutMs);
    }
};

} // namespace

TEST_F(CommTransfer, ReceivesThePerformance)
{
    const Bytes dump = performanceDump();
    // The whole dump is the answer to the one edit-buffer request.
    responder->reply(bytesOf(PerformanceEditBufferRequestMessage), dump);
    // Changes made while going online are cleared, so the counts below cover this transfer alone.
    model->clearChanges();
    ASSERT_TRUE(model->startReceivingPerformanceData());
    // Checked right after the call without pumping: the state is set inside the start call itself.
    EXPECT_EQ(param(kCommunicationState), ReceivingPerformance);
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(param(kProtocolVersion), makeVersionWord(1, 1, 0));
    EXPECT_EQ(model->getStrCurrent(kPerformanceName), QString::fromLatin1(PerformanceName));
    EXPECT_EQ(model->getStrCurrent(kPerformanceEditBufferData), latin1(dump));
    // The date depends on the clock, so it is only checked to parse in the display format.
    const QString date = model->getStrCurrent(kPerformanceDataAcquisitionDate);
    EXPECT_TRUE(QDateTime::fromString(date, QString::fromLatin1(AcquisitionDateDisplayFormat)).isValid())
        << date.toStdString();
    EXPECT_EQ(param(kPerformanceDataEditFlag), 1);
    EXPECT_EQ(param(kGeneralEditFlagForApp), 1);
    // Exactly one result announcement per transfer.
    EXPECT_EQ(model->changeCount(kCommunicationResult), 1);
    EXPECT_GE(model->changeCount(kPerformanceName), 1);
    PerformanceData data;
    EXPECT_TRUE(model->performanceData(data));
    EXPECT_EQ(data.name, QString::fromLatin1(PerformanceName));
    EXPECT_TRUE(manager->isPerformanceDataHeaderProcessingOfReceived());
    EXPECT_TRUE(manager->isPerformanceDataFooterProcessingOfReceived());

    // The same performance again: the result and the name are announced again although unchanged.
    model->clearChanges();
    // Same dump, same name: the counts below show that the manager announces even unchanged
    // values.
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(model->changeCount(kCommunicationResult), 1);
    EXPECT_EQ(model->changeCount(kPerformanceName), 1);
    // Two state changes, start and Idle, with nothing in between.
    EXPECT_EQ(model->changeCount(kCommunicationState), 2); // started, then Idle
}

TEST_F(CommTransfer, ASecondStartIsRefusedAndLeavesTheRunningOneAlone)
{
    ASSERT_TRUE(model->startReceivingPerformanceData());
    // Every kind of start is refused while a transfer runs, including sends and content fetches.
    EXPECT_FALSE(model->startReceivingPerformanceData());
    EXPECT_FALSE(model->startSendingPerformanceData());
    EXPECT_FALSE(model->startReceivingContentList(SongContent));
    EXPECT_FALSE(model->startReceivingContentData(PatternContent, 1, 0));
    EXPECT_EQ(param(kCommunicationState), ReceivingPerformance);
    // Nothing has arrived yet, so neither the header flag nor the footer flag is set.
    EXPECT_FALSE(manager->isPerformanceDataHeaderProcessingOfReceived());
    EXPECT_FALSE(manager->isPerformanceDataFooterProcessingOfReceived());
    // The refused starts wrote nothing: the request went out exactly once.
    EXPECT_EQ(responder->receivedCount(bytesOf(PerformanceEditBufferRequestMessage)), 1);

    // The running one still completes.
    control->injectBytes(deviceId, 0, performanceDump());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
}

TEST_F(CommTransfer, ContentRequestsCarryTypeNumberAndScene)
{
    model->contentAnswer = Success;
    // Nine bytes are split over two blocks, the first four and the remaining five, numbered 0 and
    // 1. The stored content must therefore be the two blocks joined in order.
    const QByteArray song = plainBytes({0x81, 0x02, 0x83, 0x04, 0x05, 0x06, 0x87, 0x08, 0x09});
    const QByteArray pattern = plainBytes({0x10, 0x20, 0x30});
    const Bytes songRequest = contentRequest(SongDataRequestMessage, 3);
    const Bytes patternRequest = contentRequest(PatternDataRequestMessage, 5);
    responder->reply(songRequest,
                     concat({songBlock(3, 2, 0, song.left(4)), songBlock(3, 2, 1, song.mid(4))}));
    responder->reply(patternRequest, patternBlock(5, 1, 0, pattern));

    // Number 3 and scene 2 are passed here and must reappear in model->contents.
    ASSERT_TRUE(model->startReceivingContentData(SongContent, 3, 2));
    EXPECT_EQ(param(kCommunicationState), ReceivingSongData);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    ASSERT_TRUE(model->startReceivingContentData(PatternContent, 5, 1));
    EXPECT_EQ(param(kCommunicationState), ReceivingPatternData);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);

    ASSERT_EQ(model->contents.size(), 2u);
    EXPECT_EQ(model->contents[0].type, SongContent);
    EXPECT_EQ(model->contents[0].number, 3);
    EXPECT_EQ(model->contents[0].scene, 2);
    EXPECT_EQ(model->contents[0].data, song);
    EXPECT_EQ(model->contents[1].type, PatternContent);
    EXPECT_EQ(model->contents[1].number, 5);
    EXPECT_EQ(model->contents[1].scene, 1);
    EXPECT_EQ(model->contents[1].data, pattern);
    // Each request was written once; the start did not repeat it.
    EXPECT_EQ(responder->receivedCount(songRequest), 1);
    EXPECT_EQ(responder->receivedCount(patternRequest), 1);

    // The model's own export: no list entry has this number, so no file is started (import
    // error); a dump without data is a conversion error.
    model->contentAnswer = -1;
    // Nothing is configured to reply to this request; the result comes from the model's answer
    // alone, and the link stays online.
    ASSERT_TRUE(model->startReceivingContentData(SongContent, 3, 0));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), SongImportError);
    EXPECT_EQ(param(kConnectionState), Online);
    // A pattern block with empty data.
    responder->reply(contentRequest(PatternDataRequestMessage, 9), patternBlock(9, 0, 0, QByteArray()));
    ASSERT_TRUE(model->startReceivingContentData(PatternContent, 9, 0));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), ContentConversionError);
}

TEST_F(CommTransfer, ContentNumbersAbove127EndAtOnceInTheImportError)
{
    responder->clearReceived();
    struct Row
    {
        ContentType type;
        CommunicationState state;
        CommunicationResult result;
    };
    // Each content type has its own receive state and its own import error.
    for (const Row& row : {Row{SongContent, ReceivingSongData, SongImportError},
                           Row{PatternContent, ReceivingPatternData, PatternImportError}}) {
        // 128 and 255 fit a byte but exceed 127; 300 and 0x1FF do not fit a byte at all.
        for (unsigned short number : {128, 255, 300, 0x1FF}) {
            SCOPED_TRACE(testing::Message() << "type " << int(row.type) << ", number " << number);
            // The start is accepted and the state set, yet the transfer ends without waiting for
            // any reply.
            ASSERT_TRUE(model->startReceivingContentData(row.type, number, 0));
            EXPECT_EQ(param(kCommunicationState), row.state);
            ASSERT_TRUE(waitIdle());
            EXPECT_EQ(param(kCommunicationResult), row.result);
            EXPECT_EQ(param(kConnectionState), Online);
        }
    }
    pumpFor(50);
    // Requests are counted by the first seven bytes of each template. A count of zero therefore
    // means no request of either kind, for any number, was written.
    EXPECT_EQ(responder->receivedCount(prefixOf(bytesOf(SongDataRequestMessage), 7)), 0);
    EXPECT_EQ(responder->receivedCount(prefixOf(bytesOf(PatternDataRequestMessage), 7)), 0);
    // 127 is the highest accepted number. Its request is counted without pumping, so it is written
    // during the start call.
    EXPECT_TRUE(model->startReceivingContentData(SongContent, 127, 0));
    EXPECT_EQ(responder->receivedCount(contentRequest(SongDataRequestMessage, 127)), 1);
}

TEST_F(CommTransfer, ListsRefusedByTheModelEndInImportErrors)
{
    const QByteArray list = plainBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    responder->reply(bytesOf(SongListRequestMessage), songListBlock(1, 0, list));
    // The pattern list comes in two blocks that both carry `list`, so the model receives list +
    // list.
    responder->reply(bytesOf(PatternListRequestMessage),
                     concat({patternListBlock(2, 0, list), patternListBlock(2, 1, list)}));
    // The model refuses every list handed to it.
    model->listAnswer = 0;

    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    EXPECT_EQ(param(kCommunicationState), ReceivingSongList);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), SongImportError);
    ASSERT_TRUE(model->startReceivingContentList(PatternContent));
    EXPECT_EQ(param(kCommunicationState), ReceivingPatternList);
    ASSERT_TRUE(waitIdle());
    // Each list type has its own import error.
    EXPECT_EQ(param(kCommunicationResult), PatternImportError);
    // No failure flag: the link is left alone.
    EXPECT_EQ(param(kConnectionState), Online);
    ASSERT_EQ(model->lists.size(), 2u);
    EXPECT_EQ(model->lists[0], list);
    EXPECT_EQ(model->lists[1], list + list);

    // The same song list succeeds once the model accepts it.
    model->listAnswer = 1;
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
}

TEST_F(CommTransfer, MalformedListEndsTheTransferAtOnce)
{
    model->listAnswer = 1;
    const QByteArray part = plainBytes({1, 2, 3, 4, 5, 6, 7, 8});
    // The checksum byte is corrupted in the second block only. The first block is valid.
    Bytes broken = songListBlock(3, 1, part);
    broken[broken.size() - 2] ^= 0x01; // checksum
    responder->reply(bytesOf(SongListRequestMessage), concat({songListBlock(3, 0, part), broken}));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    ASSERT_TRUE(waitIdle());
    // The transfer ends well before the earliest time-out, so the bad block itself ends it. The
    // result is still reported as TimeOutError.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs));
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    // The valid first block was not handed to the model either.
    EXPECT_TRUE(model->lists.empty());
    // A failed list leaves auto sync on, unlike a failed send.
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
    // The failure re-tests the link, which comes back.
    EXPECT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));

    // Blocks out of order are refused the same way.
    responder->reply(bytesOf(SongListRequestMessage), concat({songListBlock(3, 0, part), songListBlock(3, 2, part)}));
    const auto again = std::chrono::steady_clock::now();
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(EarliestTimeOutMs));
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_TRUE(model->lists.empty());
}

TEST_F(CommTransfer, MalformedMessagesWhileIdleEndNothing)
{
    Bytes broken = songListBlock(1, 0, plainBytes({1, 2, 3}));
    broken[broken.size() - 2] ^= 0x01;
    model->clearChanges();
    // A corrupted block with no transfer running.
    control->injectBytes(deviceId, 0, broken);
    pumpFor(300);
    // No result was announced and the link stayed online.
    EXPECT_EQ(model->changeCount(kCommunicationResult), 0);
    EXPECT_EQ(param(kConnectionState), Online);
}

TEST_F(CommTransfer, SendWritesTheDumpAtTheEditBufferAndEndsOnTheAcknowledge)
{
    // Stored from another address: the send moves header and footer to 25 00.
    const Bytes stored = performanceDump(0x10, 0x02);
    // Stored with header and footer at 10 02.
    model->setStrCurrent(kPerformanceEditBufferData, latin1(stored));
    model->setIntCurrent(kProtocolVersion, makeVersionWord(1, 1, 0), false);
    // The acknowledge is tied to the first 11 bytes of a footer. These include bytes 8 to 10,
    // which the last check below expects as 0F 25 00.
    responder->reply(prefixOf(footer(), 11), acknowledge());
    // Only the send's own writes are compared.
    control->clearWrittenMessages();

    ASSERT_TRUE(model->startSendingPerformanceData());
    EXPECT_EQ(param(kCommunicationState), SendingPerformance);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());

    std::vector<Bytes> sent;
    // Messages longer than 8 bytes with 0x00 at index 2 are the dump messages.
    // SendOfNothingOrOfABrokenDump uses the same test at index 2.
    for (const Bytes& m : writtenMessagesTo(deviceId))
        if (m.size() > 8 && m[2] == 0x00)
            sent.push_back(m);
    // The expected dump is the default one at 25 00, split into its messages. It differs from the
    // stored dump only in the address.
    const std::vector<Bytes> expected = splitMessages(performanceDump());
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], expected[i]) << i;
        // Each written message carries a checksum in its second-last byte, computed over bytes 7
        // up to that byte. The bytes are re-addressed, so the checksum must have been recomputed.
        EXPECT_EQ(sent[i][sent[i].size() - 2], checksumOf(sent[i], 7, sent[i].size() - 2)) << i;
    }
    EXPECT_EQ(Bytes(sent.front().begin() + 8, sent.front().begin() + 11), (Bytes{0x0E, 0x25, 0x00}));
    EXPECT_EQ(Bytes(sent.back().begin() + 8, sent.back().begin() + 11), (Bytes{0x0F, 0x25, 0x00}));
    // The stored dump itself is kept as it was.
    EXPECT_EQ(model->getStrCurrent(kPerformanceEditBufferData), latin1(stored));
}

TEST_F(CommTransfer, SendWithoutAcknowledgeTimesOutAndSwitchesAutoSyncOff)
{
    model->setStrCurrent(kPerformanceEditBufferData, latin1(performanceDump()));
    ASSERT_TRUE(model->startSendingPerformanceData());
    pumpFor(100);
    EXPECT_EQ(param(kCommunicationState), SendingPerformance);
    // Both halves of the time-out run.
    timeOutNow(manager);
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_EQ(param(kCommunicationState), Idle);
    // A failed send switches auto sync off.
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    // The failure marks the link NotReady, and the link comes back online on its own.
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_TRUE(pumpUntil([&] { return param(kConnectionState) == Online; }));
}

TEST_F(CommTransfer, SendOfNothingOrOfABrokenDump)
{
    // Nothing is stored: the send is refused before any state change.
    EXPECT_FALSE(model->startSendingPerformanceData());
    EXPECT_EQ(param(kCommunicationState), Idle);

    // Not a dump that can be sent: refused, and the send ends at once as its time-out
    // (7 s at the least) would end it.
    const Bytes noHeader = concat({nameBlock(PerformanceName), footer()});
    model->setStrCurrent(kPerformanceEditBufferData, latin1(noHeader));
    control->clearWrittenMessages();
    ASSERT_TRUE(model->isAutomaticSendReceiveEnabled());
    const auto started = std::chrono::steady_clock::now();
    // The start returns false yet leaves the state at SendingPerformance. The transfer then ends
    // through the failure path, well before any time-out.
    EXPECT_FALSE(model->startSendingPerformanceData());
    EXPECT_EQ(param(kCommunicationState), SendingPerformance);
    ASSERT_TRUE(waitIdle());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(EarliestTimeOutMs));
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    // Like a send that times out, this failure switches auto sync off.
    EXPECT_FALSE(model->isAutomaticSendReceiveEnabled());
    for (const Bytes& m : writtenMessagesTo(deviceId))
        EXPECT_NE(m[2], 0x00) << "a dump message was sent";
}

TEST_F(CommTransfer, ATimeOutDuringAListLeavesAutoSyncAlone)
{
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    // A list time-out sets the link NotReady but leaves auto sync on.
    timeOutNow(manager);
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
    EXPECT_EQ(param(kCommunicationState), Idle);
    EXPECT_EQ(param(kConnectionState), NotReady);
    EXPECT_TRUE(model->isAutomaticSendReceiveEnabled());
    // The version was had: no NoReplyError.
    EXPECT_NE(param(kStatusMessageResult), ResultFailureFlag | NoReplyError);
}

TEST_F(CommTransfer, StreamWaitingCompletesWhileTheMainThreadIsBlocked)
{
    const Bytes dump = performanceDump();
    responder->reply(bytesOf(PerformanceEditBufferRequestMessage), dump);
    // In stream-waiting mode the port-data thread completes the transfer while the main thread is
    // held.
    manager->fileStreamWaiting = true;
    model->clearChanges();
    ASSERT_TRUE(model->startReceivingPerformanceData());

    // A wait of the test's own that runs no events.
    ASSERT_TRUE(blockUntil([&] { return param(kCommunicationState) == Idle; }));
    EXPECT_EQ(model->getStrCurrent(kPerformanceEditBufferData), latin1(dump));
    EXPECT_EQ(model->getStrCurrent(kPerformanceName), QString::fromLatin1(PerformanceName));
    EXPECT_EQ(param(kProtocolVersion), makeVersionWord(1, 1, 0));
    EXPECT_EQ(param(kConnectionState), Online);
    // Announcements of kPerformanceName happen on the main thread, so none has happened while it
    // runs no events.
    EXPECT_EQ(model->changeCount(kPerformanceName), 0);

    manager->fileStreamWaiting = false;
    // Once events run again, the queued main-thread half is delivered and reports the result once.
    ASSERT_TRUE(pumpUntil([&] { return model->changeCount(kCommunicationResult) == 1; }));
    EXPECT_EQ(param(kCommunicationResult), Success);
    // Stored only once, on the port-data thread; announced on the main thread by the
    // model's posted reaction and again by the manager's repeat.
    const auto offMain = [&](unsigned int id) { return model->changeCount(id, false) - model->changeCount(id); };
    EXPECT_EQ(offMain(kPerformanceEditBufferData), 1);
    EXPECT_EQ(offMain(kPerformanceName), 1);
    // Two main-thread announcements, the model's posted reaction and the manager's repeat, for one
    // store.
    EXPECT_EQ(model->changeCount(kPerformanceName), 2);
    EXPECT_EQ(model->changeCount(kPerformanceDataEditFlag), 2);
}

TEST_F(CommTransfer, StreamWaitingTimeOutFreesTheWaiterAtOnce)
{
    manager->fileStreamWaiting = true;
    ASSERT_TRUE(model->startReceivingPerformanceData());
    // Only the timer thread's half runs. Even so, it puts the state back to Idle at once, which
    // frees the waiting main thread.
    timeOutNow(manager, false);
    EXPECT_EQ(param(kCommunicationState), Idle);
    manager->fileStreamWaiting = false;
    // The main-thread half, run afterwards, reports the failure.
    manager->communicationTimeout();
    EXPECT_EQ(param(kCommunicationResult), ResultFailureFlag | TimeOutError);
}

// A result queued for a transfer that the blocked main thread has already left behind
// (it saw Idle and started the next one) is still reported, but does not end or reset the
// next one.
TEST_F(CommTransfer, AnEarlierTransfersCompletionDoesNotEndTheNextOne)
{
    responder->reply(bytesOf(PerformanceEditBufferRequestMessage), performanceDump());
    manager->fileStreamWaiting = true;
    ASSERT_TRUE(model->startReceivingPerformanceData());
    // Idle is seen while the first transfer's completion is still queued.
    ASSERT_TRUE(blockUntil([&] { return param(kCommunicationState) == Idle; }));
    manager->fileStreamWaiting = false;

    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    // Cleared after the second start, so the count below covers only the stale delivery.
    model->clearChanges();
    ASSERT_TRUE(pumpUntil([&] { return model->changeCount(kCommunicationResult) >= 1; }));
    pumpFor(300);
    // The stale completion was reported but did not end the list transfer now running.
    EXPECT_EQ(param(kCommunicationState), ReceivingSongList);
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(model->changeCount(kCommunicationResult), 1);
    EXPECT_TRUE(manager->isCompletedCommunication(AnalyzeSongListComplete));

    // Stale failures of earlier transfers are dropped too.
    emit manager->errorNotification(TimeOutError, 1);
    manager->communicationTimeout(1);
    pumpFor(50);
    EXPECT_EQ(param(kCommunicationState), ReceivingSongList);
    EXPECT_TRUE(manager->isCompletedCommunication(AnalyzeSongListComplete));
}

// Both transfers complete on the port-data thread while the main thread is blocked; the
// queued main-thread handling of the first must not stand in for the second.
TEST_F(CommTransfer, QueuedCompletionsEachEndTheirOwnTransfer)
{
    model->listAnswer = 1;
    const QByteArray list = plainBytes({1, 2, 3, 4});
    responder->reply(bytesOf(PerformanceEditBufferRequestMessage), performanceDump());
    responder->reply(bytesOf(SongListRequestMessage), songListBlock(1, 0, list));
    manager->fileStreamWaiting = true;
    // Both transfers reach Idle while the main thread is held, leaving two completions queued.
    ASSERT_TRUE(model->startReceivingPerformanceData());
    ASSERT_TRUE(blockUntil([&] { return param(kCommunicationState) == Idle; }));
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    ASSERT_TRUE(blockUntil([&] { return param(kCommunicationState) == Idle; }));
    manager->fileStreamWaiting = false;

    ASSERT_TRUE(pumpUntil([&] { return !model->lists.empty(); }));
    pumpFor(100);
    // The list reached the model exactly once, from its own completion, and was not repeated by
    // the performance's.
    EXPECT_EQ(model->lists.size(), 1u);
    EXPECT_EQ(model->lists.front(), list);
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(param(kCommunicationState), Idle);
}

TEST_F(CommTransfer, QueuedResultsAreDeliveredDuringAWait)
{
    model->listAnswer = 1;
    responder->reply(bytesOf(SongListRequestMessage), songListBlock(1, 0, plainBytes({1, 2, 3})));
    ASSERT_TRUE(model->startReceivingContentList(SongContent));
    // The completion is queued to the blocked main thread.
    EXPECT_FALSE(blockUntil([&] { return param(kCommunicationState) == Idle; }, 300));
    bool offMain = true;
    // Called off the main thread, it returns false and delivers nothing.
    std::thread([&] { offMain = manager->deliverQueuedResults(); }).join();
    EXPECT_FALSE(offMain);

    EXPECT_TRUE(blockUntil(
        [&] {
            // Called on the main thread inside the wait, it delivers the queued completion.
            manager->deliverQueuedResults();
            return param(kCommunicationState) == Idle;
        }));
    EXPECT_EQ(param(kCommunicationResult), Success);
    EXPECT_EQ(model->lists.size(), 1u);
}

// A list or content completed on the port-data thread while the main thread is held, and a
// fetch opened from another thread before the main thread runs again (as a save on the
// saving thread would): the completion is still taken over and reported once, and the
// fetch goes on to its own end.
TEST_F(CommTransfer, ACompletionIsTakenOverAfterTheNextTransferOpened)
{
    model->listAnswer = 1;
    model->contentAnswer = Success;
    const QByteArray data = plainBytes({5, 6, 7, 8});
    const Bytes songRequest = contentRequest(SongDataRequestMessage, 4);
    responder->reply(bytesOf(SongListRequestMessage), songListBlock(1, 0, data));
    responder->reply(songRequest, songBlock(4, 1, 0, data));
    // The performance request gets no answer, so the fetch opened below stays open until its dump
    // is injected.
    responder->silence(bytesOf(PerformanceEditBufferRequestMessage));

    for (const bool list : {true, false}) {
        SCOPED_TRACE(list ? "list" : "content");
        manager->fileStreamWaiting = true;
        ASSERT_TRUE(list ? model->startReceivingContentList(SongContent)
                         : model->startReceivingContentData(SongContent, 4, 1));
        // Held: the completion's main-thread half stays queued.
        ASSERT_TRUE(blockUntil([&] { return param(kCommunicationState) == Idle; }));
        bool opened = false;
        // The fetch is opened from another thread while the completion is still queued.
        std::thread([&] { opened = model->startReceivingPerformanceData(); }).join();
        ASSERT_TRUE(opened);
        manager->fileStreamWaiting = false;
        // Cleared after the fetch opened, so the counts below cover only the taken-over
        // completion.
        model->clearChanges();

        ASSERT_TRUE(pumpUntil([&] { return model->changeCount(kCommunicationResult) >= 1; }));
        pumpFor(100);
        if (list) {
            ASSERT_EQ(model->lists.size(), 1u);
            EXPECT_EQ(model->lists.front(), data);
        } else {
            ASSERT_EQ(model->contents.size(), 1u);
            EXPECT_EQ(model->contents.front().number, 4);
            EXPECT_EQ(model->contents.front().scene, 1);
            EXPECT_EQ(model->contents.front().data, data);
        }
        EXPECT_EQ(param(kCommunicationResult), Success);
        EXPECT_EQ(model->changeCount(kCommunicationResult), 1);
        // The fetch was neither cancelled nor ended by it.
        EXPECT_EQ(param(kCommunicationState), ReceivingPerformance);
        EXPECT_FALSE(manager->isPerformanceDataFooterProcessingOfReceived());

        // The injected dump ends the fetch normally.
        ASSERT_TRUE(control->injectBytes(deviceId, 0, performanceDump()));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(model->getStrCurrent(kPerformanceName), QString::fromLatin1(PerformanceName));
        EXPECT_EQ(param(kCommunicationResult), Success);
        // Two results: the taken-over completion, then the fetch.
        EXPECT_EQ(model->changeCount(kCommunicationResult), 2);
        // The name is cleared so that the next round's name check can only pass on that round's
        // own dump.
        model->setStrCurrent(kPerformanceName, QString());
    }
}
