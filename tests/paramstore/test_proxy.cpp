/*
 * Exercises a proxy that binds to one parameter of a store by id or by name, using a CountingProxy
 * whose updates counter records each notification it receives. The fixture fills a LoggingStore
 * with an int (id 1), a double (id 2) and a string (id 3) parameter, initializes it, and empties
 * the event log. The tests cover answers while unconnected, a table of connect, rebind and
 * disconnect steps, forwarding of getters and setters to the store, and lifetime. A proxy needs
 * both a store from assignParam and a target from setId or setNamedAddress before it connects, and
 * destroying either side must leave no pointer in the other.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace PLOME_M;
using namespace ps_test;
using E = Event;

namespace {

class ParamStoreProxy : public ::testing::Test
{
protected:
    // log.take() throws away the events produced while declaring and initializing, so each test's
    // log checks see only events from the test body.
    void SetUp() override
    {
        store->appendIntParam(1, 0, 10, 2, 0x122, "", {"i"}, "intName");
        store->appendDblParam(2, 0, 1, 0.5, 0x122, "", {"d"}, "dblName");
        store->appendStrParam(3, "text", {"s"}, "strName");
        store->initialize();
        log.take();
    }
    EventLog log;
    RecordingHost host{&log};
    // Declared after log and host, so it is built after them and destroyed before them; the
    // unique_ptr lets tests destroy the store early with reset().
    std::unique_ptr<LoggingStore> store = std::make_unique<LoggingStore>(&host, &log);
};

// Checks every call of an unconnected proxy. Each one returns its type's zero value (0, 0.0 or an
// empty QString) or false, and clears the ok flag.
void expectUnconnectedAnswers(CountingProxy& p)
{
    bool ok = true;
    // failed() reports whether the call just before it cleared ok, then sets ok back to true so
    // the next check starts fresh; a call that left ok untouched would count as not failing.
    auto failed = [&ok] {
        const bool f = !ok;
        ok = true;
        return f;
    };
    EXPECT_EQ(p.getNormalized(&ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_FALSE(p.setNormalized(0.5, &ok));
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getNumString(&ok), QString());
    EXPECT_TRUE(failed());
    EXPECT_FALSE(p.setNumString("1", &ok));
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getIntMinimum(&ok), 0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getIntMaximum(&ok), 0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getIntDefault(&ok), 0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getIntCurrent(&ok), 0);
    EXPECT_TRUE(failed());
    EXPECT_FALSE(p.setIntCurrent(3, &ok));
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertIntToNormalized(3, &ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertIntFromNormalized(0.5, &ok), 0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertIntToString(3, &ok), QString());
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertIntFromString("3", &ok), 0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getDblMinimum(&ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getDblMaximum(&ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getDblDefault(&ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getDblCurrent(&ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_FALSE(p.setDblCurrent(0.1, &ok));
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertDblToNormalized(0.1, &ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertDblFromNormalized(0.1, &ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertDblToString(0.1, &ok), QString());
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.convertDblFromString("0.1", &ok), 0.0);
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getStrDefault(&ok), QString());
    EXPECT_TRUE(failed());
    EXPECT_EQ(p.getStrCurrent(&ok), QString());
    EXPECT_TRUE(failed());
    EXPECT_FALSE(p.setStrCurrent("x", &ok));
    EXPECT_TRUE(failed());
    // The edit bracket and the type queries take no flag and simply answer false.
    EXPECT_FALSE(p.beginEdit());
    EXPECT_FALSE(p.endEdit());
    EXPECT_FALSE(p.isIntParam());
    EXPECT_FALSE(p.isDblParam());
    EXPECT_FALSE(p.isStrParam());
    // Null flags are allowed.
    EXPECT_EQ(p.getIntCurrent(), 0);
}

} // namespace

TEST_F(ParamStoreProxy, UnconnectedAnswers)
{
    // A default-constructed proxy has id 0 and no store.
    CountingProxy fresh;
    EXPECT_FALSE(fresh.isConnected());
    EXPECT_EQ(fresh.paramId(), 0u);
    EXPECT_EQ(fresh.memAPI(), nullptr);
    expectUnconnectedAnswers(fresh);
    EXPECT_TRUE(fresh.connectParam()); // no store: nothing to do

    CountingProxy assigned;
    EXPECT_TRUE(assigned.assignParam(store.get())); // no target
    EXPECT_FALSE(assigned.isConnected());
    // Assigning a store without a target must not send any notification.
    EXPECT_EQ(assigned.updates, 0);
    expectUnconnectedAnswers(assigned);
}

TEST_F(ParamStoreProxy, StateTransitionsTable)
{
    CountingProxy p;
    // The rows run on the same proxy in order, so each row depends on the state the earlier rows
    // left. After each action the test checks the answer, the connection state, the bound id and
    // the running notification count.
    struct Step
    {
        const char* what;
        std::function<bool()> action; // answer, or true for void actions
        bool answer;
        bool connected;
        unsigned int id;
        int updates; // notifications so far
    };
    // Traced: each rebind while connected adds one notification (setId(1) gives 1, strName gives
    // id 3 and count 2). A name on an unconnected proxy reports id 0 until connectParam resolves
    // it (dblName gives 2). Reassigning the store connects and notifies (3), the unknown id row
    // ends at 4 although connectParam fails, and assignParam(nullptr) answers false.
    const std::vector<Step> steps = {
        {"assign without target", [&] { return p.assignParam(store.get()); }, true, false, 0, 0},
        {"setId while unconnected", [&] { p.setId(2); return true; }, true, false, 2, 0},
        {"connect by id", [&] { return p.connectParam(); }, true, true, 2, 0},
        {"setId while connected rebinds", [&] { p.setId(1); return true; }, true, true, 1, 1},
        {"name while connected rebinds", [&] { p.setNamedAddress("strName"); return true; }, true, true, 3, 2},
        {"empty name disconnects", [&] { p.setNamedAddress(""); return true; }, true, false, 0, 2},
        {"unknown name stays unconnected", [&] { p.setNamedAddress("nope"); return p.connectParam(); }, false,
         false, 0, 2},
        {"known name while unconnected", [&] { p.setNamedAddress("dblName"); return true; }, true, false, 0, 2},
        {"connect by name", [&] { return p.connectParam(); }, true, true, 2, 2},
        {"disconnect keeps no id of a name", [&] { p.disconnectParam(); return true; }, true, false, 0, 2},
        {"reassign connects and notifies", [&] { return p.assignParam(store.get()); }, true, true, 2, 3},
        {"unknown id fails", [&] { p.setId(42); return p.connectParam(); }, false, false, 0, 4},
        {"assign away from the store", [&] { return p.assignParam(nullptr); }, false, false, 0, 4},
    };
    // The row's text is streamed into each expectation, so a failure names the row it came from.
    for (const Step& step : steps) {
        EXPECT_EQ(step.action(), step.answer) << step.what;
        EXPECT_EQ(p.isConnected(), step.connected) << step.what;
        EXPECT_EQ(p.paramId(), step.id) << step.what;
        EXPECT_EQ(p.updates, step.updates) << step.what;
    }
}

TEST_F(ParamStoreProxy, ConnectedForwardersReachTheStoreWithoutNotify)
{
    CountingProxy p;
    p.setNamedAddress("intName");
    ASSERT_TRUE(p.assignParam(store.get()));
    EXPECT_TRUE(p.isIntParam());
    EXPECT_FALSE(p.isDblParam());
    EXPECT_EQ(p.paramId(), 1u);
    // The counter and log are reset after connecting, so only the setters below are counted.
    p.updates = 0;
    log.take();

    bool ok = false;
    EXPECT_TRUE(p.setIntCurrent(7, &ok));
    EXPECT_TRUE(ok);
    // The setter's change shows as one UpdateParam for id 1, and the proxy's count rises through
    // the store's change hook.
    EXPECT_EQ(log.take(), (std::vector<Event>{{E::UpdateParam, 1, 0}}));
    EXPECT_EQ(p.updates, 1); // told by the store
    // Setting the value it already has answers false but leaves ok true, so an unchanged value is
    // not an error.
    EXPECT_FALSE(p.setIntCurrent(7, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.getIntCurrent(), 7);
    EXPECT_EQ(p.getIntMaximum(), 10);
    EXPECT_EQ(p.getIntDefault(), 2);
    EXPECT_EQ(p.convertIntToString(3), QString("3"));
    // Normalized 0.0 maps to the minimum 0, which differs from 7, so the store logs one more
    // update.
    EXPECT_TRUE(p.setNormalized(0.0));
    EXPECT_EQ(log.take(), (std::vector<Event>{{E::UpdateParam, 1, 0}}));
    EXPECT_TRUE(p.setNumString("4"));
    EXPECT_EQ(store->getIntCurrent(1), 4);
    EXPECT_FALSE(p.setDblCurrent(0.3, &ok)); // wrong type: the store's own answer
    EXPECT_FALSE(ok);

    // A change made elsewhere reaches every proxy of the id, in connection order.
    CountingProxy second;
    second.setId(1);
    second.assignParam(store.get());
    p.updates = second.updates = 0;
    // Changed on the store directly, not through either proxy.
    store->setIntCurrent(1, 9, true);
    EXPECT_EQ(p.updates, 1);
    EXPECT_EQ(second.updates, 1);
    store->setIntCurrent(2, 9, true); // other id
    EXPECT_EQ(p.updates, 1);

    // On a connected proxy the edit bracket succeeds, unlike the unconnected answers.
    EXPECT_TRUE(p.beginEdit());
    EXPECT_TRUE(p.endEdit());
}

TEST_F(ParamStoreProxy, StringProxy)
{
    CountingProxy p;
    p.setId(3);
    ASSERT_TRUE(p.assignParam(store.get()));
    EXPECT_TRUE(p.isStrParam());
    EXPECT_EQ(p.getStrCurrent(), QString("text"));
    EXPECT_EQ(p.getStrDefault(), QString("text"));
    EXPECT_TRUE(p.setStrCurrent("other"));
    // The string setter writes through to the store; the default stays the declared value.
    EXPECT_EQ(store->getStrCurrent(3), QString("other"));
}

TEST_F(ParamStoreProxy, StoreRefusesDoubleConnectAndUnknownDisconnect)
{
    // The store keeps its own list of connected proxies: connecting one that is already listed
    // fails, and disconnect succeeds only once per listed proxy.
    CountingProxy p;
    p.setId(1);
    ASSERT_TRUE(p.assignParam(store.get()));
    EXPECT_FALSE(store->connectProxy(&p));
    CountingProxy stranger;
    EXPECT_FALSE(store->disconnectProxy(&stranger));
    EXPECT_TRUE(store->disconnectProxy(&p));
    EXPECT_FALSE(store->disconnectProxy(&p));
}

TEST_F(ParamStoreProxy, DestroyedStoreLeavesNoPointerBehind)
{
    // Three ways of holding the store: connected by id, assigned without a target, and assigned
    // with a name the store does not know (assignParam answers false). After reset(), none of them
    // may keep the store pointer.
    CountingProxy connected, assignedOnly, byName;
    connected.setId(1);
    ASSERT_TRUE(connected.assignParam(store.get()));
    assignedOnly.assignParam(store.get()); // no target: unconnected, but holds the store
    byName.setNamedAddress("nope");
    EXPECT_FALSE(byName.assignParam(store.get()));

    store.reset();

    for (CountingProxy* p : {&connected, &assignedOnly, &byName}) {
        EXPECT_EQ(p->memAPI(), nullptr);
        EXPECT_FALSE(p->isConnected());
        EXPECT_TRUE(p->connectParam()); // must not reach the freed store
        EXPECT_FALSE(p->isConnected());
        bool ok = true;
        EXPECT_EQ(p->getIntCurrent(&ok), 0);
        EXPECT_FALSE(ok);
        // setId and setNamedAddress without a store must not reach the freed store either.
        p->setId(2);
        p->setNamedAddress("intName");
    }
    // The name set last replaces the id, and a proxy that is not connected reports 0 for a name
    // target.
    EXPECT_EQ(connected.paramId(), 0u);
}

TEST_F(ParamStoreProxy, DestroyedProxyLeavesTheStore)
{
    {
        // p is connected and q only assigned; both go out of scope while the store lives on.
        CountingProxy p;
        p.setId(1);
        ASSERT_TRUE(p.assignParam(store.get()));
        CountingProxy q;
        q.assignParam(store.get());
    }
    // Neither the change hook nor the store's destruction touches the dead proxies.
    EXPECT_TRUE(store->setIntCurrent(1, 5, true));
    store.reset();
}

TEST_F(ParamStoreProxy, MovingBetweenStores)
{
    EventLog log2;
    RecordingHost host2(&log2);
    // A plain MemAPI with its own host and a different range and default for the same name, so the
    // value that is read shows which store answered.
    auto other = std::make_unique<MemAPI>(&host2);
    other->appendIntParam(1, 0, 100, 50, 0x122, "", {"i"}, "intName");
    other->initialize();

    CountingProxy p;
    p.setNamedAddress("intName");
    ASSERT_TRUE(p.assignParam(store.get()));
    EXPECT_EQ(p.getIntCurrent(), 2);
    // Assigning a second store resolves the name there (default 50) and moves the proxy off the
    // first store.
    ASSERT_TRUE(p.assignParam(other.get()));
    EXPECT_EQ(p.getIntCurrent(), 50);
    EXPECT_TRUE(store->connectProxy(&p)); // no longer connected to the first store
    EXPECT_TRUE(store->disconnectProxy(&p));

    store.reset(); // the first store no longer knows the proxy
    EXPECT_EQ(p.memAPI(), other.get());
    EXPECT_TRUE(p.isConnected());
    // Destroying the second store clears the proxy's pointer as well.
    other.reset();
    EXPECT_EQ(p.memAPI(), nullptr);
}
