/*
 * Tests a MIDI byte parser that cuts bytes into events, each with a status, data bytes and a
 * result code, even when the bytes arrive over many parse calls. It also tests a fixed-size ring
 * buffer. Most cases are tables run through parseAll, which feeds every call of a case to one
 * fresh parser, and are compared with same; describe turns events into text for failure messages.
 * Further tests check that events are appended to the caller's vector and that reset drops an
 * unfinished message. They also check that the output never depends on where the stream is split,
 * that an exclusive message has a length cap, and that an abandoned exclusive message can be
 * reported.
 */
#include "link/BulkLibMidiParser.h"
#include "link/CircularBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using PLOME_M::BulkLibMidiParser;
using PLOME_M::CircularBuffer;
using Bytes = std::vector<uint8_t>;
using Event = BulkLibMidiParser::Event;

namespace {

// Short names for the result codes, so that the expected events in the tables stay on one line.
constexpr auto Complete = BulkLibMidiParser::ParseComplete;
constexpr auto Stray = BulkLibMidiParser::ParseStrayEndOfExclusive;

// One parser serves every call, so running status and an open exclusive message carry from one
// call to the next, and all events collect in a single vector.
std::vector<Event> parseAll(const std::vector<Bytes>& calls)
{
    BulkLibMidiParser parser;
    std::vector<Event> events;
    for (const Bytes& c : calls)
        parser.parse(c.data(), static_cast<unsigned int>(c.size()), events);
    return events;
}

std::string describe(const std::vector<Event>& events)
{
    std::string s;
    // Each formatted piece fits in 8 bytes for two hex digits, or for a result of up to two
    // digits; snprintf cuts a longer piece short instead of writing past the buffer.
    char buf[8];
    for (const Event& e : events) {
        // Status 0x90 with data 3C 40 and result 0 prints as "{90 [ 3C 40 ] 0}".
        std::snprintf(buf, sizeof buf, "{%02X [", e.status);
        s += buf;
        for (uint8_t b : e.data) {
            std::snprintf(buf, sizeof buf, " %02X", b);
            s += buf;
        }
        std::snprintf(buf, sizeof buf, " ] %d}", static_cast<int>(e.result));
        s += buf;
    }
    return s;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Order matters: the events must match position by position, so the same events in a different
// order count as different.
bool same(const std::vector<Event>& a, const std::vector<Event>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].status != b[i].status || a[i].data != b[i].data || a[i].result != b[i].result)
            return false;
    return true;
}

// Each entry of calls is passed to its own parse call, so a case can put a message across a call
// boundary or include an empty call.
struct ParserCase
{
    const char* name;
    std::vector<Bytes> calls;
    std::vector<Event> expected;
};

} // namespace

TEST(BulkLibMidiParser, CutsStreamsIntoMessages)
{
    // In these cases a channel message's data leaves out the status byte, while system common and
    // exclusive data keep it. Real-time bytes become events with no data at once, even in the
    // middle of an exclusive message. A stray F7 comes out under status 0.
    const std::vector<ParserCase> cases = {
        {"running status", {{0x90, 0x3C, 0x40, 0x3E, 0x41, 0x40}},
         {{0x90, {0x3C, 0x40}, Complete}, {0x90, {0x3E, 0x41}, Complete}}},
        {"exclusive over two calls", {{0xF0, 0x7D, 0x10}, {0x00, 0xF7}},
         {{0xF0, {0xF0, 0x7D, 0x10, 0x00, 0xF7}, Complete}}},
        {"real time inside exclusive", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}},
         {{0xF8, {}, Complete}, {0xF0, {0xF0, 0x01, 0x02, 0xF7}, Complete}}},
        {"stray end of exclusive", {{0xF7}}, {{0x00, {0xF7}, Stray}}},
        {"system common", {{0xF2, 0x10, 0x20, 0xF3, 0x05, 0xF1, 0x60}},
         {{0xF2, {0xF2, 0x10, 0x20}, Complete}, {0xF3, {0xF3, 0x05}, Complete}, {0xF1, {0xF1, 0x60}, Complete}}},
        {"program change with running status", {{0xC5, 0x07, 0x08}},
         {{0xC5, {0x07}, Complete}, {0xC5, {0x08}, Complete}}},
        {"tune request abandons", {{0x90, 0x3C, 0xF6, 0x40}}, {{0xF6, {}, Complete}}},
        {"F4 clears running status only", {{0x90, 0x3C, 0xF4, 0x40, 0x3C, 0x40}},
         {{0x90, {0x3C, 0x40}, Complete}}},
        {"data without status", {{0x00, 0x7F}}, {}},
        {"undefined F9 FD ignored", {{0xF0, 0x01, 0xF9, 0xFD, 0xF7}}, {{0xF0, {0xF0, 0x01, 0xF7}, Complete}}},
        {"F0 discards unfinished exclusive", {{0xF0, 0x01, 0x02, 0xF0, 0x03, 0xF7}},
         {{0xF0, {0xF0, 0x03, 0xF7}, Complete}}},
        {"channel status abandons exclusive", {{0xF0, 0x01, 0x80, 0x10, 0x20, 0xF7}},
         {{0x80, {0x10, 0x20}, Complete}, {0x00, {0xF7}, Stray}}},
        {"empty exclusive", {{0xF0, 0xF7}}, {{0xF0, {0xF0, 0xF7}, Complete}}},
        {"exclusive clears running status", {{0x90, 0x01, 0x02, 0xF0, 0xF7, 0x03, 0x04}},
         {{0x90, {0x01, 0x02}, Complete}, {0xF0, {0xF0, 0xF7}, Complete}}},
        {"all real-time bytes", {{0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}},
         {{0xF8, {}, Complete}, {0xFA, {}, Complete}, {0xFB, {}, Complete}, {0xFC, {}, Complete},
          {0xFE, {}, Complete}, {0xFF, {}, Complete}}},
        {"zero-length call", {{}, {0xF7}, {}}, {{0x00, {0xF7}, Stray}}},
    };
    for (const ParserCase& c : cases) {
        const std::vector<Event> got = parseAll(c.calls);
        EXPECT_TRUE(same(got, c.expected)) << c.name << ": got " << describe(got) << " expected "
                                           << describe(c.expected);
    }
}

// The events vector starts with one entry, which shows that parse only appends. The start bytes
// abandon the exclusive message with 0x90 and leave 0x90 0x3C waiting for its second data byte.
TEST(BulkLibMidiParser, KeepsTheEventsSeenAndResetDropsUnfinished)
{
    BulkLibMidiParser parser;
    std::vector<Event> events{{0x99, {1}, Complete}};
    const Bytes start{0xF0, 0x01, 0x02, 0x90, 0x3C};
    parser.parse(start.data(), static_cast<unsigned int>(start.size()), events);
    ASSERT_EQ(events.size(), 1u); // appended to, never cleared
    // Reset drops the waiting 0x90 0x3C and its running status, so the next 0x40 is data without a
    // status and the F7 is stray.
    parser.reset();
    const Bytes rest{0x40, 0xF7};
    parser.parse(rest.data(), static_cast<unsigned int>(rest.size()), events);
    EXPECT_TRUE(same(events, {{0x99, {1}, Complete}, {0x00, {0xF7}, Stray}})) << describe(events);
}

// The events of a stream never depend on how it is cut into calls.
TEST(BulkLibMidiParser, SameEventsWhateverTheSplit)
{
    // 302 bytes: F0, 300 data bytes with a clock byte at body position 100, then F7. The & 0x7F
    // keeps every other byte below 0x80, so none reads as a status.
    Bytes longExclusive{0xF0};
    for (int i = 0; i < 300; ++i)
        longExclusive.push_back(i == 100 ? 0xF8 : static_cast<uint8_t>(i & 0x7F));
    longExclusive.push_back(0xF7);
    const Bytes stream = concat({
        {0x90, 0x3C, 0x40, 0x3E, 0x41, 0xF8, 0x42, 0x43},
        {0xF0, 0x7D, 0x10, 0xFE, 0x00, 0xF7},
        {0xC5, 0x07, 0x08, 0xF7},
        longExclusive,
        {0xF2, 0x10, 0xFA, 0x20, 0xF6, 0xB0, 0x07, 0xF4, 0x64, 0x33},
        {0xF0, 0x01, 0x02, 0x80, 0x3C, 0x00, 0xF1, 0x60, 0xF3, 0x05, 0xF9, 0xE0, 0x00, 0x40, 0x01, 0x02},
        {0xF0, 0xF7, 0x11, 0xD3, 0x7F, 0x00, 0xF0, 0x01},
    });

    const std::vector<Event> reference = parseAll({stream});
    // Makes sure the reference stream yields enough events that the split comparisons below test
    // something.
    ASSERT_GE(reference.size(), 15u) << describe(reference);

    // Cuts at both ends, 0 and size, also check an empty first or second call.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        const Bytes a(stream.begin(), stream.begin() + cut), b(stream.begin() + cut, stream.end());
        ASSERT_TRUE(same(parseAll({a, b}), reference)) << "cut at " << cut;
    }
    std::vector<Bytes> single;
    for (uint8_t byte : stream)
        single.push_back({byte});
    ASSERT_TRUE(same(parseAll(single), reference)) << "byte by byte";

    // A fixed seed makes a failing round repeat on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<Bytes> calls;
        size_t at = 0;
        while (at < stream.size()) {
            // Pieces are 0 to 11 bytes long, so empty calls are included; min shortens the last
            // piece to what is left, and a zero draw only adds an empty call before the loop moves
            // on.
            const size_t n = std::min<size_t>(stream.size() - at, rng() % 12);
            calls.emplace_back(stream.begin() + at, stream.begin() + at + n);
            at += n;
        }
        ASSERT_TRUE(same(parseAll(calls), reference)) << "random split, round " << round;
    }
}

TEST(BulkLibMidiParser, AbandonsAnExclusiveMessageOverTheCap)
{
    // The cap must hold at least 16383 data bytes plus 9 more, 16392 bytes in all.
    const unsigned int cap = BulkLibMidiParser::MaxExclusiveLength;
    ASSERT_GE(cap, 16383u + 9u);

    // Builds a message of exactly total bytes: F0, then 0x11 filler, then F7.
    auto message = [](size_t total) {
        Bytes m(total, 0x11);
        m.front() = 0xF0;
        m.back() = 0xF7;
        return m;
    };
    const Bytes fits = message(cap);
    const Bytes over = message(cap + 1);
    const Bytes after{0xF0, 0x05, 0xF7};

    std::vector<Event> events = parseAll({fits});
    ASSERT_EQ(events.size(), 1u);
    // Exclusive data counts both the F0 and the F7, so a message of exactly cap bytes comes out
    // cap bytes long.
    EXPECT_EQ(events[0].data.size(), cap);

    // The long one is given up; its end is then a stray byte, and parsing goes on.
    events = parseAll({Bytes(over.begin(), over.begin() + 1000), Bytes(over.begin() + 1000, over.end()), after});
    EXPECT_TRUE(same(events, {{0x00, {0xF7}, Stray}, {0xF0, after, Complete}})) << events.size();
}

// Asked to, the parser marks where it gave up an unfinished exclusive message.
TEST(BulkLibMidiParser, ReportsLostExclusiveWhereItEnds)
{
    // A Lost event has status 0 and no data, and it comes before the event whose byte made the
    // parser give up the open exclusive message.
    constexpr auto Lost = BulkLibMidiParser::ParseLostExclusive;
    Bytes over(BulkLibMidiParser::MaxExclusiveLength + 1, 0x11);
    over.front() = 0xF0;
    over.back() = 0xF7;
    // F5 is dropped inside an exclusive message just like F4, F9 and FD. An interrupted channel
    // message is never reported as lost, and neither is a status byte that arrives when no
    // exclusive message is open.
    const std::vector<ParserCase> cases = {
        {"channel status", {{0xF0, 0x01, 0x92, 0x3C, 0x40}},
         {{0x00, {}, Lost}, {0x92, {0x3C, 0x40}, Complete}}},
        {"a new exclusive", {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}, {{0x00, {}, Lost}, {0xF0, {0xF0, 0x02, 0xF7}, Complete}}},
        {"an exclusive with nothing yet", {{0xF0, 0xF0, 0xF7}}, {{0x00, {}, Lost}, {0xF0, {0xF0, 0xF7}, Complete}}},
        {"system common", {{0xF0, 0x01, 0xF3, 0x05}}, {{0x00, {}, Lost}, {0xF3, {0xF3, 0x05}, Complete}}},
        {"tune request", {{0xF0, 0x01, 0xF6}}, {{0x00, {}, Lost}, {0xF6, {}, Complete}}},
        {"over the cap", {over}, {{0x00, {}, Lost}, {0x00, {0xF7}, Stray}}},
        {"real time, F4, F5, F9, FD keep it", {{0xF0, 0x01, 0xF8, 0xF4, 0xF5, 0xF9, 0xFD, 0x02, 0xF7}},
         {{0xF8, {}, Complete}, {0xF0, {0xF0, 0x01, 0x02, 0xF7}, Complete}}},
        {"a short message cut is no exclusive", {{0x90, 0x3C, 0xF6, 0x80, 0x01, 0x02}},
         {{0xF6, {}, Complete}, {0x80, {0x01, 0x02}, Complete}}},
        {"nothing open", {{0xF0, 0x01, 0xF7, 0x90, 0xF0, 0xF7}},
         {{0xF0, {0xF0, 0x01, 0xF7}, Complete}, {0xF0, {0xF0, 0xF7}, Complete}}},
    };
    for (const ParserCase& c : cases) {
        BulkLibMidiParser parser;
        parser.setReportsLostExclusive(true);
        parser.reset(); // keeps the setting
        std::vector<Event> got;
        for (const Bytes& call : c.calls)
            parser.parse(call.data(), static_cast<unsigned int>(call.size()), got);
        EXPECT_TRUE(same(got, c.expected)) << c.name << ": got " << describe(got) << " expected "
                                           << describe(c.expected);
    }
}

TEST(CircularBuffer, WrapsSkipsAndClampsToFreeSpace)
{
    CircularBuffer ring(8, false);
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    const unsigned char six[6] = {6, 7, 8, 9, 10, 11};
    unsigned char out[8] = {};

    EXPECT_EQ(ring.write(five, 5), 5);
    EXPECT_EQ(ring.read(out, 5), 5);
    EXPECT_EQ(ring.write(six, 6), 6); // 3 at the end, 3 at the start
    EXPECT_EQ(ring.avail(), 6);
    // Reading into a null buffer still takes the bytes out, so the next read starts at 9.
    EXPECT_EQ(ring.read(nullptr, 3), 3); // skipped
    // Only 3 bytes are left, so a request for 8 returns 3.
    EXPECT_EQ(ring.read(out, 8), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{9, 10, 11}));

    EXPECT_EQ(ring.write(six, 6), 6);
    EXPECT_EQ(ring.write(five, 5), 2); // only the free space
    EXPECT_EQ(ring.avail(), 8);
    // The ring is full, so even a single byte is refused.
    EXPECT_EQ(ring.write(five, 1), 0);
    EXPECT_EQ(ring.read(out, 8), 8);
    // The ring gives back bytes in the order they were written: six in full, then the first two of
    // five, which were all that fit.
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{6, 7, 8, 9, 10, 11, 1, 2}));
    // An empty ring returns 0 rather than waiting.
    EXPECT_EQ(ring.read(out, 1), 0);
    // A negative length writes nothing.
    EXPECT_EQ(ring.write(five, -1), 0);
}
