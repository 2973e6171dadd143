// Fault switches and pacing of the emulated instrument, seen through the real link.
#include "EmulatorSupport.h"

#include <atomic>
#include <thread>

using namespace emutest;

namespace {

unsigned int blockIndex(const Bytes& m)
{
    return m.size() >= 17 ? m[13] * 128u + m[14] : ~0u;
}

// Only messages at address 0C 00 00 are counted, so an inserted foreign message does not shift the
// sequence.
std::vector<unsigned int> blockIndices(const std::vector<Bytes>& messages)
{
    std::vector<unsigned int> out;
    for (const Bytes& m : messages)
        if (hasAddress(m, 0x0C, 0x00, 0x00))
            out.push_back(blockIndex(m));
    return out;
}

// This builds the expected order 0 … count-1, which the fault tests then edit.
std::vector<unsigned int> sequence(unsigned int count)
{
    std::vector<unsigned int> out(count);
    for (unsigned int i = 0; i < count; ++i)
        out[i] = i;
    return out;
}

struct Outcome
{
    std::vector<Bytes> replies;
    Classified classified;
    // The value stays -1 when no reply arrives, as with a mute fault.
    std::chrono::milliseconds firstAfter{-1}; // first reply after the request
};

// message selects which reply the fault acts on (0 is the first), and delayMs applies to the delay
// fault.
InstrumentFault fault(InstrumentFaultKind kind, InstrumentRequest request, int message = 0, unsigned int delayMs = 0)
{
    InstrumentFault f;
    f.kind = kind;
    f.request = request;
    f.message = message;
    f.delayMs = delayMs;
    return f;
}

class EmulatorFaultTest : public EmulatorTest
{
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        InstrumentSettings s = settings();
        // With 64-byte payloads the default song spans at least four blocks. That leaves room for
        // faults on block 1 and for swapping blocks 1 and 2.
        s.blockPayloadBytes = 64;
        apply(s);
        // The reference is recorded before any fault is set, and the rows compare against it.
        reference = run(contentRequest(false, 0), 0);
        ASSERT_GE(reference.replies.size(), 4u);
        ASSERT_EQ(reference.classified.results.back(), AnalyzeSongDataComplete);
    }

    // run measures from just before the send to the first reply that is not a version reply. The
    // wait is bounded by the fence.
    Outcome run(const Bytes& message, uint8_t requestedNumber = NoRequestedContentNumber)
    {
        const auto sentAt = Clock::now();
        client->send(message);
        EXPECT_TRUE(client->fence());
        Outcome o;
        for (const Arrival& a : client->arrivals()) {
            // Version replies at 0B 00 00 are what fence triggers, so they are neither replies nor
            // counted for timing.
            if (hasAddress(a.bytes, 0x0B, 0x00, 0x00))
                continue;
            if (o.replies.empty())
                o.firstAfter = std::chrono::duration_cast<std::chrono::milliseconds>(a.at - sentAt);
            o.replies.push_back(a.bytes);
        }
        // take empties the client's buffer, so the next run starts with nothing left over.
        client->take();
        o.classified = classify(o.replies, requestedNumber);
        return o;
    }

    Outcome reference;
};

} // namespace

TEST_F(EmulatorFaultTest, SwitchesDoWhatTheySay)
{
    // With four reference blocks, skipOne becomes {0,2,3}, twice becomes {0,1,1,2,3} and swapped
    // becomes {0,2,1,3}.
    const unsigned int blocks = static_cast<unsigned int>(reference.replies.size());
    const QByteArray data = reference.classified.contentData;
    const Bytes song = contentRequest(false, 0);
    // A song counts as unfinished when no reply was classified as a completed song.
    auto noCompletion = [](const Outcome& o) { return o.classified.count(AnalyzeSongDataComplete) == 0; };
    std::vector<unsigned int> skipOne = sequence(blocks);
    skipOne.erase(skipOne.begin() + 1);
    std::vector<unsigned int> twice = sequence(blocks);
    twice.insert(twice.begin() + 1, 1u);
    std::vector<unsigned int> swapped = sequence(blocks);
    std::swap(swapped[1], swapped[2]);

    struct Row
    {
        const char* what;
        InstrumentFault fault;
        Bytes request;
        std::function<void(const Outcome&)> check;
    };
    const std::vector<Row> rows = {
        {"mute", fault(InstrumentFaultKind::Mute, InstrumentRequest::Song), song,
         [&](const Outcome& o) { EXPECT_TRUE(o.replies.empty()); }},
        {"silent after the first block", fault(InstrumentFaultKind::SilentAfterHeader, InstrumentRequest::Song), song,
         [&](const Outcome& o) { EXPECT_EQ(o.classified.results, std::vector<int>{AnalyzeSongDataBlock}); }},
        {"checksum", fault(InstrumentFaultKind::BadChecksum, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             // The reply count is unchanged, but the second reply is spoiled, so its checksum
             // fails and the song never completes.
             ASSERT_EQ(o.replies.size(), blocks);
             EXPECT_EQ(o.classified.results[1], AnalyzeChecksumError);
             EXPECT_TRUE(noCompletion(o));
         }},
        {"model id", fault(InstrumentFaultKind::BadModelId, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             ASSERT_EQ(o.replies.size(), blocks);
             EXPECT_EQ(o.classified.results[1], AnalyzeFormatError);
             EXPECT_TRUE(noCompletion(o));
         }},
        {"drop", fault(InstrumentFaultKind::DropMessage, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             // Block 1 never arrives, so the index sequence jumps from 0 to 2.
             EXPECT_EQ(blockIndices(o.replies), skipOne);
             EXPECT_TRUE(noCompletion(o));
         }},
        {"repeat", fault(InstrumentFaultKind::RepeatMessage, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) { EXPECT_EQ(blockIndices(o.replies), twice); }},
        {"swap", fault(InstrumentFaultKind::SwapWithNext, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             EXPECT_EQ(blockIndices(o.replies), swapped);
             EXPECT_TRUE(noCompletion(o));
         }},
        {"block count 0", fault(InstrumentFaultKind::ZeroBlockCount, InstrumentRequest::Song), song,
         [&](const Outcome& o) {
             // Every reply carries a block count of zero, so the first is classified as complete
             // and no content is collected.
             ASSERT_EQ(o.replies.size(), blocks);
             for (const Bytes& m : o.replies)
                 EXPECT_EQ(m[11] * 128 + m[12], 0);
             EXPECT_EQ(o.classified.results[0], AnalyzeSongDataComplete);
             EXPECT_TRUE(o.classified.contentData.isEmpty());
         }},
        // A status byte inside a message ends it in the parser: the block never arrives whole.
        {"byte with bit 7", fault(InstrumentFaultKind::HighDataByte, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             EXPECT_EQ(blockIndices(o.replies), skipOne);
             EXPECT_TRUE(noCompletion(o));
         }},
        {"foreign message", fault(InstrumentFaultKind::ForeignBefore, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             // One extra message, with maker byte 0x7D, is inserted before block 1. It is ignored,
             // and the song still completes with exactly the reference data.
             ASSERT_EQ(o.replies.size(), blocks + 1);
             EXPECT_EQ(o.replies[1][1], 0x7D);
             EXPECT_EQ(o.classified.results[1], AnalyzeIgnore);
             EXPECT_EQ(o.classified.results.back(), AnalyzeSongDataComplete);
             EXPECT_EQ(o.classified.contentData, data);
         }},
        {"truncated", fault(InstrumentFaultKind::Truncate, InstrumentRequest::Song, 1), song,
         [&](const Outcome& o) {
             ASSERT_EQ(o.replies.size(), blocks);
             // The spoiled reply keeps half its length plus one byte: a 40-byte block becomes 21
             // bytes.
             EXPECT_EQ(o.replies[1].size(), reference.replies[1].size() / 2 + 1);
             const int r = o.classified.results[1]; // what the cut leaves at the checksum's place decides
             EXPECT_TRUE(r == AnalyzeChecksumError || r == AnalyzeFormatError) << r;
         }},
        {"delay", fault(InstrumentFaultKind::Delay, InstrumentRequest::Song, 0, 250), song,
         [&](const Outcome& o) {
             // The first reply may not come sooner than the 250 ms delay, and the data must still
             // match the reference.
             EXPECT_GE(o.firstAfter.count(), 250);
             EXPECT_EQ(o.classified.contentData, data);
         }},
        {"status model id", fault(InstrumentFaultKind::BadModelId, InstrumentRequest::Status),
         request(StatusRequestMessage),
         [&](const Outcome& o) { EXPECT_EQ(o.classified.results, std::vector<int>{AnalyzeFormatError}); }},
        {"performance silent after the header",
         fault(InstrumentFaultKind::SilentAfterHeader, InstrumentRequest::Performance),
         request(PerformanceEditBufferRequestMessage),
         [&](const Outcome& o) { EXPECT_EQ(o.classified.results, std::vector<int>{AnalyzePerformanceHeader}); }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Faults are cleared before each row, so exactly one switch is active per row.
        ASSERT_TRUE(control->clearInstrumentFaults(device));
        ASSERT_TRUE(control->addInstrumentFault(device, row.fault));
        // Requested number 0 matches the song 0 that every song row asks for.
        row.check(run(row.request, 0));
    }
}

TEST_F(EmulatorFaultTest, MutedAcknowledgeStillStoresTheSend)
{
    // A mute on performance sends suppresses only the acknowledge. The store counter still shows
    // the send was kept.
    ASSERT_TRUE(control->addInstrumentFault(device, fault(InstrumentFaultKind::Mute, InstrumentRequest::PerformanceSend)));
    std::vector<Bytes> performance;
    ASSERT_TRUE(control->instrumentPerformance(device, performance));
    Bytes all;
    for (const Bytes& m : performance)
        all.insert(all.end(), m.begin(), m.end());
    EXPECT_TRUE(run(all).replies.empty());
    InstrumentActivity activity;
    ASSERT_TRUE(control->instrumentActivity(device, activity));
    EXPECT_EQ(activity.sendsStored, 1);
}

TEST_F(EmulatorFaultTest, FaultWithACountIsUsedUp)
{
    InstrumentFault f = fault(InstrumentFaultKind::BadChecksum, InstrumentRequest::Song, 0);
    // times = 1 limits the fault to a single reply: the first run sees the checksum error and the
    // second equals the reference.
    f.times = 1;
    ASSERT_TRUE(control->addInstrumentFault(device, f));
    EXPECT_EQ(run(contentRequest(false, 0), 0).classified.results[0], AnalyzeChecksumError);
    EXPECT_EQ(run(contentRequest(false, 0), 0).classified.results, reference.classified.results);
    // Other requests were never touched.
    EXPECT_EQ(run(request(StatusRequestMessage)).classified.results, std::vector<int>{AnalyzeStatus});
}

namespace {

bool isLastBlock(const Bytes& m)
{
    // The last block is the one whose index + 1 reaches the block count. With a count of zero any
    // block counts as last. Messages shorter than 17 bytes never do.
    return m.size() >= 17 && blockIndex(m) + 1 >= m[11] * 128u + m[12];
}

size_t totalSize(const std::vector<Bytes>& messages)
{
    size_t n = 0;
    for (const Bytes& m : messages)
        n += m.size();
    return n;
}

class EmulatorPacingTest : public EmulatorTest
{
protected:
    // A song of more than twice what the link's receive ring holds.
    void bigSong(unsigned int bytesPerMs)
    {
        InstrumentSettings s = settings();
        // 600 notes per track make the song large enough to exceed the ring, as the checks against
        // 7680 * 2 require.
        s.notesPerTrack = 600;
        s.bytesPerMs = bytesPerMs;
        apply(s);
    }

    std::vector<Bytes> receiveSong(int timeoutMs = 10000)
    {
        client->send(contentRequest(false, 0));
        EXPECT_TRUE(client->waitFor(
            [](const std::vector<Arrival>& a) { return !a.empty() && isLastBlock(a.back().bytes); }, timeoutMs));
        return client->take();
    }
};

} // namespace

// At 16 bytes a millisecond the ring holds near half a second of the reply: the reader's stall
// and a loaded machine's delays stay far inside it, and a reply sent in a burst still fills it.
TEST_F(EmulatorPacingTest, PacedReplyOutlastsAStalledReader)
{
    bigSong(16);
    std::atomic<bool> stalled{false};
    // exchange returns the previous flag, so only the first callback sleeps 40 ms and later ones
    // pass straight through.
    client->onData = [&](const unsigned char*, int) {
        if (!stalled.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    const std::vector<Bytes> replies = receiveSong();
    // The song must exceed 7680 * 2 = 15360 bytes, so an unpaced burst could not fit the ring.
    EXPECT_GT(totalSize(replies), 7680u * 2);
    const Classified r = classify(replies, 0);
    EXPECT_EQ(r.results.back(), AnalyzeSongDataComplete);
    EXPECT_FALSE(r.hasError());
}

TEST_F(EmulatorPacingTest, BurstOverflowsTheRingOfAStalledReader)
{
    // The full song is first received at the default pacing, to learn its total size in bytes.
    bigSong(settings().bytesPerMs);
    const size_t songBytes = totalSize(receiveSong());
    ASSERT_GT(songBytes, 7680u * 2);

    // The same song is set up again with bigSong(0), the burst case.
    bigSong(0);
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool reading = false;
    bool open = false;
    // The first callback signals that the reader is inside it and then blocks until open, at most
    // 10 s. Later callbacks find open already true.
    client->onData = [&](const unsigned char*, int) {
        std::unique_lock<std::mutex> lock(gateMutex);
        reading = true;
        gateCv.notify_all();
        gateCv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    };
    // Counting from here measures only the bytes of this reply.
    const size_t before = client->byteCount();
    client->send(contentRequest(false, 0));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        // The test waits until the reader is stuck in its callback, so every following chunk meets
        // a stalled reader.
        ASSERT_TRUE(gateCv.wait_for(lock, std::chrono::seconds(5), [&] { return reading; }));
    }
    ASSERT_TRUE(control->waitIdle(10000)); // every chunk went to the link while its reader stood still
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateCv.notify_all();
    // After the gate opens, the fence waits until whatever survived has been delivered.
    ASSERT_TRUE(client->fence());
    const size_t received = client->byteCount() - before;
    EXPECT_LT(received, songBytes);
    // The received bytes must not exceed one chunk plus a full ring plus the fence's reply, so the
    // song can never complete.
    EXPECT_LE(received, 7680u + 512u + 64u); // one chunk in the reader, a ring full, the fence
    EXPECT_EQ(classify(client->take(), 0).count(AnalyzeSongDataComplete), 0);
}
