// Event conversion, note-off merging, moving between tracks and the track's own operations.
#include "smf/SmfEvent.h"
#include "smf/SmfEventList.h"
#include "smf/Track.h"
#include "tests/smf/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

using namespace SmfConverter_PLOME_M;
using SmfTest::EventStream;

// Records the largest array allocation, to show that lengths read from the data are checked before
// anything is allocated.
namespace {
std::atomic<std::size_t> g_largestArrayAllocation{0};
}

void* operator new[](std::size_t size)
{
    std::size_t seen = g_largestArrayAllocation.load();
    while (size > seen && !g_largestArrayAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// (time, status, first byte, second byte); meta events give their type as first byte.
struct Entry
{
    unsigned int time;
    unsigned char status;
    unsigned char a;
    unsigned char b;
    bool operator==(const Entry& o) const { return std::tie(time, status, a, b) == std::tie(o.time, o.status, o.a, o.b); }
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "{" << e.time << ", 0x" << std::hex << int(e.status) << ", 0x" << int(e.a) << ", 0x" << int(e.b)
              << std::dec << "}";
}

Entry describe(const SmfEventList& list, const SmfEventContainerElement& element)
{
    if (element.isChannelMessage()) {
        // Status and data bytes of the written form; the second is 0 for one data byte.
        const unsigned int form = element.message;
        return Entry{element.time, static_cast<unsigned char>(form), static_cast<unsigned char>(form >> 8),
                     static_cast<unsigned char>(form >> 16)};
    }
    const SmfEvent* e = list.event(element);
    Entry out{element.time, e->getStatus(), 0, 0};
    if (auto m = dynamic_cast<const MetaSmfEvent*>(e))
        out.a = m->getCode();
    return out;
}

std::vector<Entry> entries(const Track& track)
{
    std::vector<Entry> out;
    if (const SmfEventList* list = track.getEventList()) {
        for (const SmfEventContainerElement& element : *list)
            out.push_back(describe(*list, element));
    }
    return out;
}

Track songTrack(const EventStream& s)
{
    return Track(s.bytes().data(), s.bytes().size(), true);
}

constexpr unsigned char Meta = 0xFF;
constexpr unsigned char Eot = 0x2F;

} // namespace

TEST(SmfEventConversion, NoteOffPrecedesEventsAtItsTickAndEqualOffsKeepOrder)
{
    // Note 60 at 100 with gate 50; notes 62 and 61 at 150 (gate 10 each); program change at 160.
    EventStream s;
    s.note(100, 60, 100, 64, 50).note(50, 62, 90, 1, 10).note(0, 61, 80, 2, 10).programChange(10, 7);
    Track t = songTrack(s);
    ASSERT_EQ(t.getResult(), SmfResult::Success);
    const std::vector<Entry> expected = {
        {100, 0x90, 60, 100}, {150, 0x80, 60, 64}, {150, 0x90, 62, 90}, {150, 0x90, 61, 80},
        {160, 0x80, 62, 1},   {160, 0x80, 61, 2},  {160, 0xC0, 7, 0},   {160, Meta, Eot, 0},
    };
    EXPECT_EQ(entries(t), expected);
}

TEST(SmfEventConversion, NoteOffsNeverGoBeforeTheirOwnNoteOn)
{
    // Gate 0 at 0 and at 150 (where note 61 ends); End of Track at 200; note 63 starts at the end and
    // note 64 after it, so pulling their note-offs back stops at their note-ons.
    EventStream s;
    s.note(0, 60, 100, 1, 0)
        .note(100, 61, 100, 2, 50)
        .note(50, 62, 100, 3, 0)
        .endOfTrack(50)
        .note(0, 63, 100, 4, 100)
        .note(100, 64, 100, 5, 10);
    Track t(s.bytes().data(), s.bytes().size(), false);
    const std::vector<Entry> expected = {
        {0, 0x90, 60, 100},   {0, 0x80, 60, 1},     {100, 0x90, 61, 100}, {150, 0x80, 61, 2},
        {150, 0x90, 62, 100}, {150, 0x80, 62, 3},   {200, Meta, Eot, 0},  {200, 0x90, 63, 100},
        {200, 0x80, 63, 4},   {300, 0x90, 64, 100}, {300, 0x80, 64, 5},
    };
    EXPECT_EQ(entries(t), expected);
    // In a song the same notes keep their gates; a note of gate 0 still ends behind its note-on.
    const std::vector<Entry> song = {
        {0, 0x90, 60, 100},   {0, 0x80, 60, 1},     {100, 0x90, 61, 100}, {150, 0x80, 61, 2},
        {150, 0x90, 62, 100}, {150, 0x80, 62, 3},   {200, 0x90, 63, 100}, {300, 0x80, 63, 4},
        {300, 0x90, 64, 100}, {310, 0x80, 64, 5},   {310, Meta, Eot, 0},
    };
    EXPECT_EQ(entries(songTrack(s)), song);
}

TEST(SmfEventConversion, NoteOffsAreSortedStablyNearlyInOrderOrFarFromIt)
{
    // Two notes a tick of equal gate (their note-offs tie and must keep their order): gates growing
    // slowly (nearly in order) and shrinking fast (every note-off passes all earlier ones).
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        EventStream s;
        std::vector<Entry> offs;
        for (unsigned int k = 0; k < 300; ++k) {
            const unsigned int gate = reversed ? 2 * (300 - k) : 10 + (k % 3) * 2;
            const unsigned char note = static_cast<unsigned char>(20 + k % 50);
            s.note(k == 0 ? 0 : 1, note, 100, 1, gate).note(0, note, 100, 2, gate);
            offs.push_back({k + gate, 0x80, note, 1});
            offs.push_back({k + gate, 0x80, note, 2});
        }
        std::stable_sort(offs.begin(), offs.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
        std::vector<Entry> written;
        for (const Entry& e : entries(songTrack(s))) {
            if (e.status == 0x80)
                written.push_back(e);
        }
        EXPECT_EQ(written, offs);
    }
}

TEST(SmfEventConversion, SongDropsItsEndOfTrackEventsAndEndsAtTheLastEntry)
{
    EventStream s;
    s.note(0, 60, 100, 0, 960).endOfTrack(10).endOfTrack(10);
    Track t = songTrack(s);
    const std::vector<Entry> expected = {{0, 0x90, 60, 100}, {960, 0x80, 60, 0}, {960, Meta, Eot, 0}};
    EXPECT_EQ(entries(t), expected);
    EXPECT_EQ(t.getEndOfTrackTime(), 0u);
}

TEST(SmfEventConversion, PatternPullsLateNoteOffsBackToItsEnd)
{
    EventStream s;
    s.timeSignature(0, 4, 2).note(1900, 60, 100, 0, 100).endOfTrack(20);
    Track t(s.bytes().data(), s.bytes().size(), false);
    const std::vector<Entry> expected = {
        {0, Meta, 0x58, 0}, {1900, 0x90, 60, 100}, {1920, 0x80, 60, 0}, {1920, Meta, Eot, 0}};
    EXPECT_EQ(entries(t), expected);
    EXPECT_EQ(t.getEndOfTrackTime(), 1920u);
    EXPECT_EQ(t.getOneMeasureTime(), 1920u);
}

TEST(SmfEventConversion, PatternWithoutEndOfTrackKeepsNoteOffsAtTheirTicks)
{
    // Without an End of Track the end time is unknown (0); pulling note-offs back to it would put them
    // in front of their note-ons.
    EventStream s;
    s.note(100, 60, 100, 0, 50);
    Track t(s.bytes().data(), s.bytes().size(), false);
    const std::vector<Entry> expected = {{100, 0x90, 60, 100}, {150, 0x80, 60, 0}};
    EXPECT_EQ(entries(t), expected);
    EXPECT_EQ(t.getEndOfTrackTime(), 0u);
}

TEST(SmfEventConversion, ParameterAndBankEventsBecomeControlChangeRuns)
{
    EventStream s;
    s.nrpn(0, 0x01, 0x02, 0xFF, 0x40)
        .rpn(10, 0x00, 0x00, 0x05, 0x02)
        .nrpn(10, 0x03, 0x04, 0x11, 0xFF)
        .programChangeWithBank(10, 5, 63, 2)
        .controlChange(10, 7, 100, 0xB3)
        .controlChange(0, 10, 64, 0xB4);
    Track t = songTrack(s);
    const std::vector<Entry> expected = {
        {0, 0xB0, 98, 1},   {0, 0xB0, 99, 2},   {0, 0xB0, 6, 64},                                          // NRPN
        {10, 0xB0, 100, 0}, {10, 0xB0, 101, 0}, {10, 0xB0, 38, 5}, {10, 0xB0, 6, 2},                       // RPN
        {20, 0xB0, 98, 3},  {20, 0xB0, 99, 4},  {20, 0xB0, 38, 0x11},                                      // NRPN, no MSB
        {30, 0xB0, 0, 63},  {30, 0xB0, 32, 2},  {30, 0xC0, 5, 0},                                          // bank
        {40, 0xB0, 7, 100}, {40, 0xB0, 10, 64}, {40, Meta, Eot, 0},
    };
    EXPECT_EQ(entries(t), expected);
}

TEST(SmfEventConversion, TimeSignatureGivesTheMeasureLengthAndEndIsRounded)
{
    struct Row
    {
        unsigned char nn, dd;
        unsigned int end;
        unsigned int measure, roundedEnd;
    };
    const Row rows[] = {
        {3, 2, 1440, 1440, 1440}, {6, 3, 1000, 1440, 1440}, {4, 2, 2000, 1920, 3840},
        {4, 2, 3840, 1920, 3840}, {7, 3, 100, 1680, 1680},  {4, 8, 2000, 0, 2000}, // 2^8 kept to 8 bits is 0
        {0, 2, 700, 0, 700},
    };
    for (const Row& r : rows) {
        EventStream s;
        s.timeSignature(0, r.nn, r.dd).endOfTrack(r.end);
        Track t(s.bytes().data(), s.bytes().size(), false);
        EXPECT_EQ(t.getOneMeasureTime(), r.measure) << int(r.nn) << "/" << int(r.dd);
        EXPECT_EQ(t.getEndOfTrackTime(), r.roundedEnd) << int(r.nn) << "/" << int(r.dd);
    }
    // A time signature of one byte leaves the measure length alone; a song ignores time signatures.
    EventStream shortSig;
    shortSig.timeSignature(0, 4, 2).meta(0, 0x58, {3}).endOfTrack(2000);
    Track t(shortSig.bytes().data(), shortSig.bytes().size(), false);
    EXPECT_EQ(t.getOneMeasureTime(), 1920u);
    Track song = songTrack(shortSig);
    EXPECT_EQ(song.getOneMeasureTime(), 0u);
    EXPECT_EQ(song.getEndOfTrackTime(), 0u);
}

TEST(SmfEventConversion, NamesTextsAndTempo)
{
    EventStream s;
    s.name(0, "first").name(0, "second").programChange(0, 1);
    Track t = songTrack(s);
    std::string name;
    ASSERT_EQ(t.getName(name), 0);
    EXPECT_EQ(name, "first");
    t.changeName("renamed");
    ASSERT_EQ(t.getName(name), 0);
    EXPECT_EQ(name, "renamed");
    EXPECT_TRUE(t.hasChannelMessage());
    t.appendTextEvent("txt", 3);
    EXPECT_EQ(entries(t).front(), (Entry{0, Meta, 0x01, 0}));
    EXPECT_EQ(entries(t)[2], (Entry{0, Meta, 0x03, 0})); // second name untouched, still in place

    unsigned int tempo = 7;
    EXPECT_EQ(t.getBeatTime(tempo), -1);
    EXPECT_EQ(tempo, 7u);

    struct Row
    {
        std::vector<uint8_t> bytes;
        unsigned int tempo;
    };
    const Row rows[] = {
        {{0x07, 0xA1, 0x20}, 500000}, {{0x03, 0xE8}, 1000},     {{0x01}, 1},
        {{0x00, 0x07, 0xA1, 0x20}, 500000}, {{}, 500000},        {{1, 2, 3, 4, 5}, 500000}, // unreadable: default
    };
    for (const Row& r : rows) {
        EventStream ts;
        ts.meta(0, 0x51, r.bytes).tempo(10, 123456);
        Track tt = songTrack(ts);
        unsigned int value = 0;
        EXPECT_EQ(tt.getBeatTime(value), 0);
        EXPECT_EQ(value, r.tempo) << r.bytes.size() << " bytes";
    }
}

TEST(SmfEventConversion, UnreadableStreamsGiveNoList)
{
    const std::vector<std::vector<uint8_t>> streams = {
        {},                             // no event
        {0x00, 0x92, 0x01},             // unknown code
        {0x00, 0x91, 60, 100},          // note cut short
        {0x00, 0xF0, 0x05, 0x01, 0xF7}, // system exclusive past the end
        {0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xF7}, // length 0xFFFFFFFF: rejected before allocating
        {0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, // meta length 0xFFFFFFFF
        {0x80},                                           // delta cut short
        {0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01, 0x01, 0xC0, 0x01}, // ticks beyond what a file can hold
        {0x00, 0x91, 60, 100, 0, 0x81, 0x80, 0x80, 0x80, 0x00}, // gate beyond what a file can hold
    };
    g_largestArrayAllocation = 0;
    for (const std::vector<uint8_t>& s : streams) {
        Track song(s.data(), s.size(), true);
        Track pattern(s.data(), s.size(), false);
        EXPECT_EQ(song.getResult(), SmfResult::BadData) << ::testing::PrintToString(s);
        EXPECT_EQ(pattern.getResult(), SmfResult::BadData) << ::testing::PrintToString(s);
    }
    EXPECT_LT(g_largestArrayAllocation.load(), std::size_t(1) << 20);
    // A zero-length system exclusive is read (and only fails when written).
    const std::vector<uint8_t> emptySysex = {0x00, 0xF0, 0x00};
    EXPECT_EQ(Track(emptySysex.data(), emptySysex.size(), true).getResult(), SmfResult::Success);
}

TEST(SmfEventConversion, MovingTracksInterleavesByTimeAndLeavesOneEndOfTrack)
{
    EventStream a;
    a.name(0, "A").tempo(0, 400000).note(0, 60, 100, 0, 100).programChange(100, 3).endOfTrack(0);
    EventStream b;
    b.name(0, "B").programChange(100, 9).note(0, 62, 100, 0, 400);
    Track ta(a.bytes().data(), a.bytes().size(), false);
    Track tb(b.bytes().data(), b.bytes().size(), false);
    Track merged(0, 0, 0, nullptr);
    ta.moveEventTo(merged, true);
    tb.moveEventTo(merged, false);
    const std::vector<Entry> expected = {
        {0, Meta, 0x03, 0},  {0, Meta, 0x51, 0},  {0, 0x90, 60, 100}, {100, 0x80, 60, 0}, {100, 0xC0, 3, 0},
        {100, 0xC0, 9, 0},   {100, 0x90, 62, 100}, {500, 0x80, 62, 0}, {500, Meta, Eot, 0},
    };
    EXPECT_EQ(entries(merged), expected);
    // What was not taken stays behind: A's End of Track, B's name.
    EXPECT_EQ(entries(ta), (std::vector<Entry>{{100, Meta, Eot, 0}}));
    EXPECT_EQ(entries(tb), (std::vector<Entry>{{0, Meta, 0x03, 0}}));
}

TEST(SmfEventConversion, NameOnlyTrack)
{
    const std::string name = "1-02";
    Track t(3, 2000, 1920, &name);
    EXPECT_EQ(entries(t), (std::vector<Entry>{{0, Meta, 0x03, 0}, {0, Meta, Eot, 0}}));
    EXPECT_EQ(t.getEndOfTrackTime(), 3840u);
    EXPECT_EQ(t.getChannelNumber(), 3);
    Track unnamed(0, 0, 0, nullptr);
    EXPECT_EQ(entries(unnamed), (std::vector<Entry>{{0, Meta, Eot, 0}}));
}
