/*
 * Checks how the store talks to its host. It covers which host calls and change notifications each
 * set operation produces and in what order, how values set by the host are stored without echo,
 * how nested edit gestures collapse to one begin and end pair, and that defaults notify nobody.
 * The fixture declares host-visible, store-only, string and refusing parameters, initializes and
 * clears the log, so each check sees only its own events through LoggingStore and RecordingHost.
 * Lock tests show the store blocking other threads until initialize and serializing writers
 * through storeMutex. A MIDI test checks controller, pitch-bend and aftertouch assignment with
 * channel fallbacks.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace PLOME_M;
using namespace ps_test;
using E = Event;

namespace {

class ParamStoreHostProtocol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.appendIntParam(1, 0, 127, 0, 0x223, "", {"visible"}, "");  // host-visible, automatable
        store.appendIntParam(2, 0, 127, 0, 0x122, "", {"internal"}, ""); // store only
        store.appendDblParam(3, 0, 10, 0, 0x203, "", {"dbl"}, "");       // host-visible double
        store.appendStrParam(4, "init", {"str"}, "");
        store.appendIntParam(5, 0, 9, 0, 0x223, "", {"five"}, "");
        store.appendIntParam(7, 0, 9, 0, 0x223, "", {"seven"}, "");
        store.appendIntParam(9, 0, 9, 0, 0x223, "", {"refusing"}, "", nullptr, nullptr, refuse);
        store.initialize();
        // Drops the events from initialize, so each row compares only its own calls.
        log.take();
    }

    // toNormalized callback for id 9 that always fails.
    static double refuse(unsigned int, int, bool* ok)
    {
        *ok = false;
        return 0.0;
    }

    EventLog log;
    RecordingHost host{&log};
    LoggingStore store{&host, &log};
};

} // namespace

TEST_F(ParamStoreHostProtocol, SetCurrentCallOrderAndChangeDetection)
{
    struct Row
    {
        const char* what;
        std::function<bool(bool*)> call;
        bool result;
        bool ok;
        std::vector<Event> events;
    };
    // Rows run in order on one store, so each row sees the value the previous row left. A
    // host-visible write sends setParamNormalized, then performEdit, then updateParam. Rewriting
    // the current value, or a value that clamps to it (900 after 500 gives 127), sends nothing and
    // returns false. Store-only and string writes only call updateParam, and the string update
    // logs notify 0.
    const std::vector<Row> rows = {
        {"visible int", [&](bool* ok) { return store.setIntCurrent(1, 64, true, ok); }, true, true,
         {{E::SetParamNormalized, 1, 64.0 / 127}, {E::PerformEdit, 1, 64.0 / 127}, {E::UpdateParam, 1, 1}}},
        {"unchanged int", [&](bool* ok) { return store.setIntCurrent(1, 64, true, ok); }, false, true, {}},
        {"clamped int", [&](bool* ok) { return store.setIntCurrent(1, 500, false, ok); }, true, true,
         {{E::SetParamNormalized, 1, 1.0}, {E::PerformEdit, 1, 1.0}, {E::UpdateParam, 1, 0}}},
        {"clamped again", [&](bool* ok) { return store.setIntCurrent(1, 900, false, ok); }, false, true, {}},
        {"store-only int", [&](bool* ok) { return store.setIntCurrent(2, 3, true, ok); }, true, true,
         {{E::UpdateParam, 2, 1}}},
        {"visible double", [&](bool* ok) { return store.setDblCurrent(3, 2.5, true, ok); }, true, true,
         {{E::SetParamNormalized, 3, 0.25}, {E::PerformEdit, 3, 0.25}, {E::UpdateParam, 3, 1}}},
        {"unchanged double", [&](bool* ok) { return store.setDblCurrent(3, 2.5, true, ok); }, false, true, {}},
        {"NaN double takes the top", [&](bool* ok) { return store.setDblCurrent(3, std::nan(""), true, ok); },
         true, true, {{E::SetParamNormalized, 3, 1.0}, {E::PerformEdit, 3, 1.0}, {E::UpdateParam, 3, 1}}},
        {"string", [&](bool* ok) { return store.setStrCurrent(4, "next", ok); }, true, true,
         {{E::UpdateParam, 4, 0}}},
        {"equal string", [&](bool* ok) { return store.setStrCurrent(4, "next", ok); }, false, true, {}},
        {"wrong type", [&](bool* ok) { return store.setIntCurrent(4, 1, true, ok); }, false, false, {}},
        {"undeclared", [&](bool* ok) { return store.setDblCurrent(99, 1, true, ok); }, false, false, {}},
        // Normalization refused: the value stays stored, nobody is told.
        {"refused normalization", [&](bool* ok) { return store.setIntCurrent(9, 4, true, ok); }, true, false, {}},
    };
    for (const Row& row : rows) {
        // ok starts opposite to the expected result, so each row proves that the call wrote it.
        bool ok = !row.ok;
        EXPECT_EQ(row.call(&ok), row.result) << row.what;
        EXPECT_EQ(ok, row.ok) << row.what;
        EXPECT_EQ(log.take(), row.events) << row.what;
    }
    // Id 9 kept 4 although its normalization failed. Only ids 1 and 3 entered the change list; the
    // store-only, string and refused writes did not.
    EXPECT_EQ(store.getIntCurrent(9), 4);
    EXPECT_EQ(store.getParamChangeList(), (QList<unsigned int>{1, 3}));
}

// Returning false from every host call neither rolls back the value nor suppresses the three
// events.
TEST_F(ParamStoreHostProtocol, HostAnswersDoNotUndoTheStore)
{
    host.answer = false;
    EXPECT_TRUE(store.setIntCurrent(1, 10, true));
    EXPECT_EQ(store.getIntCurrent(1), 10);
    EXPECT_EQ(log.take().size(), 3u);
}

// Setting id 5 again moves it to the end, so the sequence 5, 7, 5 yields 7, 5.
TEST_F(ParamStoreHostProtocol, ChangeListKeepsEachIdOnceMostRecentLast)
{
    store.setIntCurrent(5, 1, true);
    store.setIntCurrent(7, 1, true);
    store.setIntCurrent(5, 2, true);
    store.setIntCurrent(2, 1, true); // not host-visible
    EXPECT_EQ(store.getParamChangeList(), (QList<unsigned int>{7, 5}));
    store.clearParamChange();
    EXPECT_TRUE(store.getParamChangeList().isEmpty());
}

// The store converts the host's normalized value and stores it. It calls updateParam with notify
// false, never calls back into the host and never touches the change list. 64.2/128 times 127 is
// about 63.7, which rounds to 64, equal to what 0.5 stored, so that row returns false. 1.5 clamps
// to 127, and id 2 at 0.0 is unchanged.
TEST_F(ParamStoreHostProtocol, SetExternalStoresWithoutEcho)
{
    struct Row { unsigned int id; double normalized; bool result; bool ok; std::vector<Event> events; };
    const std::vector<Row> rows = {
        {1, 0.5, true, true, {{E::UpdateParam, 1, 0}}},
        {1, 64.2 / 128, false, true, {}},             // maps to the current 64
        {1, 1.5, true, true, {{E::UpdateParam, 1, 0}}}, // acts as 1.0
        {1, 1.0, false, true, {}},
        {3, std::nan(""), true, true, {{E::UpdateParam, 3, 0}}},
        {2, 0.0, false, true, {}},
        {4, 0.5, false, false, {}}, // string
        {99, 0.5, false, false, {}},
    };
    for (const Row& row : rows) {
        bool ok = !row.ok;
        EXPECT_EQ(store.setExternal(row.id, row.normalized, &ok), row.result) << row.id << " " << row.normalized;
        EXPECT_EQ(ok, row.ok) << row.id;
        EXPECT_EQ(log.take(), row.events) << row.id << " " << row.normalized;
    }
    EXPECT_EQ(store.getIntCurrent(1), 127);
    EXPECT_EQ(store.getDblCurrent(3), 10.0);
    EXPECT_TRUE(store.getParamChangeList().isEmpty());
}

// Only the outermost begin and the final matching end reach the host. An end with no open gesture
// returns false and sends nothing.
TEST_F(ParamStoreHostProtocol, NestedEditsReachTheHostOnceEach)
{
    EXPECT_FALSE(store.endEdit(3)); // never begun
    EXPECT_TRUE(store.beginEdit(3));
    EXPECT_FALSE(store.beginEdit(3));
    EXPECT_FALSE(store.beginEdit(3));
    EXPECT_FALSE(store.endEdit(3));
    EXPECT_FALSE(store.endEdit(3));
    EXPECT_TRUE(store.endEdit(3));
    EXPECT_FALSE(store.endEdit(3)); // depth 0
    EXPECT_TRUE(store.beginEdit(3)); // a new gesture
    EXPECT_TRUE(store.endEdit(3));
    EXPECT_EQ(log.take(), (std::vector<Event>{{E::BeginEdit, 3, 0}, {E::EndEdit, 3, 0}, {E::BeginEdit, 3, 0},
                                              {E::EndEdit, 3, 0}}));
}

// Defaults clamp (400 to 127, -4 to 0) without touching the current value. A string default leaves
// the current and initial strings alone, and a mismatched type sets ok to false. None of these
// calls logs an event.
TEST_F(ParamStoreHostProtocol, DefaultsClampAndNotifyNobody)
{
    bool ok = false;
    store.setIntDefault(1, 400, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.getIntDefault(1), 127);
    EXPECT_EQ(store.getIntCurrent(1), 0);
    store.setDblDefault(3, -4, &ok);
    EXPECT_EQ(store.getDblDefault(3), 0.0);
    store.setStrDefault(4, "dflt", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.getStrDefault(4), QString("dflt"));
    EXPECT_EQ(store.getStrCurrent(4), QString("init"));
    EXPECT_EQ(store.getStrInitial(4), QString("init"));
    store.setStrDefault(1, "x", &ok);
    EXPECT_FALSE(ok);
    store.setIntDefault(4, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.take().empty());
}

// Until initialize the store keeps other threads out while the constructing thread can still
// write. Once released, the reader sees the 8 written in the meantime.
TEST(ParamStoreLock, SecondThreadWaitsUntilInitialize)
{
    EventLog log;
    RecordingHost host(&log);
    MemAPI store(&host);
    store.appendIntParam(1, 0, 10, 7, kParamStored, "", {"p"}, "");

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int> seen{-1};
    std::thread reader([&] {
        started = true;
        seen = store.getIntCurrent(1);
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    // Gives the reader time to finish if it were not blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the store answered before initialize";
    // The constructing thread still works inside the store meanwhile.
    EXPECT_TRUE(store.setIntCurrent(1, 8, false));
    store.initialize();
    reader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(seen.load(), 8);
}

// Holding storeMutex across the read and the write makes each increment atomic. Four threads times
// 500 gives 2000 real changes. Each change makes two host calls, and a plain MemAPI logs no
// UpdateParam.
TEST(ParamStoreLock, ConcurrentWritersKeepEveryUpdate)
{
    EventLog log;
    RecordingHost host(&log);
    MemAPI store(&host);
    store.appendIntParam(1, 0, 1000000, 0, 0x223, "", {"counter"}, "");
    store.initialize();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 500; ++i) {
                QMutexLocker locker(store.storeMutex());
                store.setIntCurrent(1, store.getIntCurrent(1) + 1, false);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(store.getIntCurrent(1), 2000);
    EXPECT_EQ(log.take().size(), 4000u); // setParamNormalized + performEdit per change
}

TEST(ParamStoreLock, SecondInitializeDoesNothing)
{
    EventLog log;
    RecordingHost host(&log);
    {
        MemAPI store(&host);
        store.appendIntParam(1, 0, 1, 0, 0x223, "", {"p"}, "");
        EXPECT_FALSE(store.isInitialized());
        store.initialize();
        // A second initialize publishes nothing more: one parameter and the root unit stay.
        store.initialize();
        EXPECT_TRUE(store.isInitialized());
        EXPECT_EQ(host.parameters.size(), 1u);
        EXPECT_EQ(host.units.size(), 1u);
        // The lock is free for other threads afterwards.
        std::thread other([&store] { EXPECT_TRUE(store.setIntCurrent(1, 1, false)); });
        other.join();
    }
    // A store destroyed before initialize releases its construction hold.
    { MemAPI unused(&host); }
}

// Controller 120, channel 16, controller -1 and channel -2 are ignored, so 120/0 and 10/16 stay
// unassigned. An assignment to channel -1 is the fallback for every channel without its own entry:
// 10/3 finds 5, while other channels of controller 10, including queries for 16 and -1, find 6.
TEST(ParamStoreMidiAssignment, MapsAndFallbacks)
{
    EventLog log;
    RecordingHost host(&log);
    MemAPI store(&host);
    store.initialize();
    store.assignControlChangeParam(7, 120, 0);
    store.assignControlChangeParam(7, 10, 16);
    store.assignControlChangeParam(7, -1, 0);
    store.assignControlChangeParam(7, 10, -2);
    bool ok = true;
    EXPECT_EQ(store.getControlChangeParamID(120, 0, &ok), InvalidParamID);
    EXPECT_FALSE(ok);
    EXPECT_EQ(store.getControlChangeParamID(10, 16, &ok), InvalidParamID);
    EXPECT_FALSE(ok);

    store.assignControlChangeParam(5, 10, 3);
    store.assignControlChangeParam(6, 10, -1);
    store.assignControlChangeParam(8, 0, 15);
    struct Row { int controller, channel; unsigned int id; };
    const Row rows[] = {{10, 3, 5},  {10, 4, 6}, {10, 16, 6}, {10, -1, 6}, {11, 3, InvalidParamID},
                        {0, 15, 8},  {0, 14, InvalidParamID}, {119, 0, InvalidParamID}};
    for (const Row& row : rows) {
        EXPECT_EQ(store.getControlChangeParamID(row.controller, row.channel, &ok), row.id)
            << row.controller << "/" << row.channel;
        EXPECT_EQ(ok, row.id != InvalidParamID);
    }

    EXPECT_EQ(store.getPitchBendParamID(0, &ok), InvalidParamID);
    EXPECT_FALSE(ok);
    // Channel -1 covers all channels, so even a query for channel 16 gets 3.
    store.assignPitchBendParam(3, -1);
    store.assignPitchBendParam(4, 16); // out of range: nothing
    for (int channel : {0, 5, 15, 16}) {
        EXPECT_EQ(store.getPitchBendParamID(channel, &ok), 3u) << channel;
        EXPECT_TRUE(ok);
    }
    store.assignAfterTouchParam(8, 2);
    // A second assignment to the same channel replaces the first.
    store.assignAfterTouchParam(9, 2);
    EXPECT_EQ(store.getAfterTouchParamID(2, &ok), 9u);
    EXPECT_EQ(store.getAfterTouchParamID(3, &ok), InvalidParamID);
    EXPECT_FALSE(ok);

    // These are only called; nothing is checked afterward.
    store.allSoundsOff();
    store.resetAllControllers();
    store.allNotesOff();
}
