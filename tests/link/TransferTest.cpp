// Device list, port opening, device changes, listeners and shutdown of the transport,
// against the emulating driver component and the link's real threads.
#include "LinkTestSupport.h"

#include "tests/support/ScopedEnv.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace linktest;

namespace {

// Each call has the transport rebuild its list, so some tests call this only for the rebuild,
// which can move or forget the chosen index.
QStringList names(BulkLibTransfer& t)
{
    QStringList n;
    t.getDevPortNameList(n);
    return n;
}

} // namespace

using DeviceListTest = LinkTest;

// The default filter lets through only the DeviceVenderId and PlomeProductId pair, while
// makeTransfer({}) lets every device through. Entry 0 is always "No Assign", with invalid device
// and port indices.
TEST_F(DeviceListTest, AcceptedPairsFilterDevices)
{
    control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK", 1);
    control->addDevice(0x1234, PlomeProductId, u"Other maker", 1);
    control->addDevice(DeviceVenderId, 0x0001, u"Other product", 1);
    control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK+", 1);

    auto filtered = makeTransfer();
    EXPECT_EQ(names(*filtered), (QStringList{"No Assign", "ZELK", "ZELK+"}));
    const auto list = filtered->devPortList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].devIndex, InvalidDevIndex);
    EXPECT_EQ(list[0].portIndex, InvalidPortIndex);
    // The devices were attached as 0 ZELK, 1 Other maker, 2 Other product and 3 ZELK+. The filter
    // skips 1 and 2, but ZELK+ keeps devIndex 3 even though it is only the second device listed.
    EXPECT_EQ(list[2].devIndex, 3); // position in the component's list

    // With the empty filter, all four devices appear in the order they were attached.
    auto all = makeTransfer({});
    EXPECT_EQ(names(*all), (QStringList{"No Assign", "ZELK", "Other maker", "Other product", "ZELK+"}));
}

// A device with two ports gets two list entries under one name, decoded from UTF-16 with the
// non-Latin characters kept. The port index is the list position minus one.
TEST_F(DeviceListTest, TwoPortsGiveTwoEntriesWithOneName)
{
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK \u00e9\u4e50", 2);
    auto t = makeTransfer();
    const auto list = t->devPortList();
    ASSERT_EQ(list.size(), 3);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(list[i].devIndex, 0);
        EXPECT_EQ(list[i].portIndex, i - 1);
        EXPECT_EQ(list[i].name, QString::fromUtf8("ZELK \u00e9\u4e50"));
    }

    // List index 2 is the device's second port, so the recorded write names port 1.
    ASSERT_EQ(t->openDevPort(2), OpenDevPortOk);
    send(*t, sysex(10));
    const auto written = control->writtenMessages();
    // This is checked without waiting, so a 10-byte send is already written when send returns.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].deviceId, id);
    EXPECT_EQ(written[0].port, 1u);
}

TEST_F(DeviceListTest, NameIsReadWithinTheRecord)
{
    // The name of 2000 units is longer than the record's name field, so no terminator follows it
    // inside the record. The list keeps exactly UsbBulkRecordNameUnits units and does not read
    // past the record.
    control->addDevice(DeviceVenderId, PlomeProductId, std::u16string(2000, u'N'), 1); // no terminator fits
    auto t = makeTransfer();
    const auto list = t->devPortList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].name, QString(UsbBulkRecordNameUnits, QChar('N')));
}

// Each case fails the nth call of one driver operation during one rebuild. A failed first
// OpenDevice drops A, a failed second GetPortCount drops B, and a failed GetDeviceList leaves only
// "No Assign".
TEST_F(DeviceListTest, DevicesThatFailAreLeftOut)
{
    struct Case
    {
        DriverOperation op;
        int nth;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {DriverOperation::OpenDevice, 1, {"No Assign", "B"}},
        {DriverOperation::GetPortCount, 2, {"No Assign", "A"}},
        {DriverOperation::GetDeviceList, 1, {"No Assign"}},
    };
    control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    control->addDevice(DeviceVenderId, PlomeProductId, u"B", 1);
    auto t = makeTransfer();
    // The cases share one transport, and each failure is used up by its own rebuild before the
    // next case is set.
    for (const Case& c : cases) {
        control->failCall(c.op, c.nth);
        EXPECT_EQ(names(*t), c.expected) << static_cast<int>(c.op);
    }
    // With no failure pending, the next rebuild lists both devices again.
    EXPECT_EQ(names(*t), (QStringList{"No Assign", "A", "B"}));
    // Devices opened only to build the list are closed again, also after a failed step.
    EXPECT_EQ(control->liveObjects().devices, 0);
}

// The index chosen by an open has to follow its entry through each rebuild, because entries can
// shift when devices come or go.
TEST_F(DeviceListTest, RebuildKeepsTheChosenEntryAtItsNewPlace)
{
    const int a = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto t = makeTransfer();
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
    // Index 1 stays at 1 because B's two entries are added after A.
    names(*t);
    EXPECT_EQ(t->currentDevPortListIndex(), 1);

    control->addDevice(DeviceVenderId, PlomeProductId, u"B", 2);
    EXPECT_EQ(names(*t), (QStringList{"No Assign", "A", "B", "B"}));
    EXPECT_EQ(t->currentDevPortListIndex(), 1);

    // Port 1 of B moves up when A goes.
    ASSERT_EQ(t->openDevPort(3), OpenDevPortOk);
    ASSERT_TRUE(control->removeDevice(a));
    // With A gone, B's entries move from 2 and 3 down to 1 and 2, so the chosen index 3 becomes 2.
    EXPECT_EQ(names(*t), (QStringList{"No Assign", "B", "B"}));
    EXPECT_EQ(t->currentDevPortListIndex(), 2);

    // No entry chosen: "No Assign" stays, an index outside the list is forgotten.
    ASSERT_EQ(t->openDevPort(NoAssignDevPortListIndex), OpenDevPortOk);
    control->addDevice(DeviceVenderId, PlomeProductId, u"C", 1);
    names(*t);
    EXPECT_EQ(t->currentDevPortListIndex(), NoAssignDevPortListIndex);
    // The open fails, yet index 9 is stored as the current index, as
    // OutOfRangeAnswers3AndHoldsNothing also shows. The next rebuild finds no such entry and
    // resets it to InvalidDevPortListIndex.
    ASSERT_EQ(t->openDevPort(9), OpenDevPortFailed);
    control->addDevice(DeviceVenderId, PlomeProductId, u"D", 1);
    names(*t);
    EXPECT_EQ(t->currentDevPortListIndex(), InvalidDevPortListIndex);
}

TEST_F(DeviceListTest, WithoutTheComponentOnlyNoAssignIsOffered)
{
    control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    // The variable points at a file that does not exist, so no driver loads for this transport.
    zelktest::ScopedEnv noDriver(UsbBulkDriverPathVariable, "/nonexistent/HalvexUSBBulk.so");
    auto t = makeTransfer();
    EXPECT_EQ(names(*t), QStringList{"No Assign"});
    EXPECT_EQ(t->openDevPort(1), OpenDevPortFailed);
    // Index 0 still opens, because choosing "No Assign" needs no driver.
    EXPECT_EQ(t->openDevPort(0), OpenDevPortOk);
    send(*t, sysex(10));
    // No driver instance was ever created, and the send is dropped without a write.
    EXPECT_EQ(control->callCount(DriverOperation::CreateInstance), 0);
    EXPECT_TRUE(control->writtenMessages().empty());
}

TEST(DriverSearch, MakersFoldersFirstThenTheBundlesCopyNamedAsNoSharedObject)
{
    zelktest::ScopedEnv unset(UsbBulkDriverPathVariable);
    // The variable is cleared explicitly so that the first lookup runs as if it were unset.
    unsetenv(UsbBulkDriverPathVariable);
    const std::vector<std::string> found = UsbBulkDriverLocations();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "/usr/local/lib/Halvex/HalvexUSBAudio/HalvexUSBBulk.so");
    EXPECT_EQ(found[1], "/usr/lib/Halvex/HalvexUSBAudio/HalvexUSBBulk.so");
    // The third place depends on where this test's own module lies, so it is computed here rather
    // than written out.
    EXPECT_EQ(found[2], BundleDriverPath(PlugInOwnModuleDirectory()));

    // The copy's folder for a module's folder; hosts that scan for "*.so" pass it by.
    struct Case
    {
        const char* module;
        const char* copy;
    };
    // BundleDriverPath drops the module folder's last component, ignoring a trailing slash, and
    // appends Resources/Driver/HalvexUSBBulk.driver. For example, "/x86_64-linux" has an empty
    // parent and gives "/Resources/Driver/HalvexUSBBulk.driver", while an empty module folder
    // gives an empty path.
    for (const Case& c : {Case{"/b/X.vst3/Contents/x86_64-linux", "/b/X.vst3/Contents/Resources/Driver/HalvexUSBBulk.driver"},
                          Case{"/b/X.vst3/Contents/x86_64-linux/", "/b/X.vst3/Contents/Resources/Driver/HalvexUSBBulk.driver"},
                          Case{"/x86_64-linux", "/Resources/Driver/HalvexUSBBulk.driver"},
                          Case{"", ""}})
        EXPECT_EQ(BundleDriverPath(c.module), c.copy) << c.module;

    // An empty variable counts as unset; a set one is the only place.
    unset.set("");
    EXPECT_EQ(UsbBulkDriverLocations(), found);
    unset.set("/elsewhere/driver");
    EXPECT_EQ(UsbBulkDriverLocations(), std::vector<std::string>{"/elsewhere/driver"});
}

// A fresh transport is made for each operation because both calls fail while the transport is
// being built. After that, it neither lists nor opens any device.
TEST_F(DeviceListTest, RefusedInstanceOrInterfaceLeavesTheTransportUnbound)
{
    control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    for (DriverOperation op : {DriverOperation::CreateInstance, DriverOperation::QueryInterface}) {
        control->failCall(op, 1);
        auto t = makeTransfer();
        EXPECT_EQ(names(*t), QStringList{"No Assign"});
        EXPECT_EQ(t->openDevPort(1), OpenDevPortFailed);
        t.reset();
        // Destroying the transport leaves no driver object alive, even though the driver was only
        // partly set up.
        EXPECT_EQ(control->liveObjects().drivers, 0);
    }
}

using OpenTest = LinkTest;

TEST_F(OpenTest, NoAssignClosesWithoutCallingTheDriver)
{
    control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto t = makeTransfer();
    // Switching to index 0 closes the port that index 1 opened.
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
    ASSERT_EQ(t->openDevPort(0), OpenDevPortOk);
    EXPECT_EQ(control->liveObjects().ports, 0);
    EXPECT_EQ(t->currentDevPortListIndex(), 0);

    // Call counts are taken for every DriverOperation below Count, so that any driver call made by
    // a second "No Assign" open would show up.
    std::vector<int> before;
    for (int op = 0; op < static_cast<int>(DriverOperation::Count); ++op)
        before.push_back(control->callCount(static_cast<DriverOperation>(op)));
    EXPECT_EQ(t->openDevPort(0), OpenDevPortOk);
    for (int op = 0; op < static_cast<int>(DriverOperation::Count); ++op)
        EXPECT_EQ(control->callCount(static_cast<DriverOperation>(op)), before[op]) << op;
    EXPECT_EQ(t->currentDevPortListIndex(), 0);
}

// Before each out-of-range open, index 1 is opened again. This shows that a failed open still
// first releases what was held.
TEST_F(OpenTest, OutOfRangeAnswers3AndHoldsNothing)
{
    control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto t = makeTransfer();
    // For the single-port device, 2 is one entry past the end, -1 is negative, and 100 is far
    // beyond the list.
    for (int index : {2, -1, 100}) {
        ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
        EXPECT_EQ(t->openDevPort(index), OpenDevPortFailed) << index;
        // The requested index is stored even though the open failed.
        EXPECT_EQ(t->currentDevPortListIndex(), index);
        EXPECT_EQ(control->liveObjects().devices, 0);
        EXPECT_EQ(control->liveObjects().ports, 0);
    }
}

// Each case fails one open step and lists what stays held after it. A failed OpenDevice holds
// nothing. A failure after the device opened holds the device. A failed observer registration
// holds both the device and the port. releaseDevPort frees everything in each case.
TEST_F(OpenTest, FailedStepKeepsWhatItGotUntilTheNextRelease)
{
    struct Case
    {
        DriverOperation op;
        int devicesHeld;
        int portsHeld;
    };
    const std::vector<Case> cases = {
        {DriverOperation::OpenDevice, 0, 0},
        {DriverOperation::GetPortCount, 1, 0},
        {DriverOperation::OpenPort, 1, 0},
        {DriverOperation::RegisterPortObserver, 1, 1},
    };
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto t = makeTransfer();
    for (const Case& c : cases) {
        control->failCall(c.op, 1);
        EXPECT_EQ(t->openDevPort(1), OpenDevPortFailed) << static_cast<int>(c.op);
        // The failed open still records index 1 as the current index.
        EXPECT_EQ(t->currentDevPortListIndex(), 1);
        EXPECT_EQ(control->liveObjects().devices, c.devicesHeld) << static_cast<int>(c.op);
        EXPECT_EQ(control->liveObjects().ports, c.portsHeld) << static_cast<int>(c.op);
        t->releaseDevPort();
        EXPECT_EQ(control->liveObjects().devices, 0);
        EXPECT_EQ(control->liveObjects().ports, 0);
    }

    // A port held by a half-done open has no output thread: a send larger than the ring
    // returns instead of waiting for room forever; only what the direct path completes
    // is written.
    control->failCall(DriverOperation::RegisterPortObserver, 1);
    ASSERT_EQ(t->openDevPort(1), OpenDevPortFailed);
    send(*t, sysex(900000));
    send(*t, sysex(10));
    t->releaseDevPort();
    const auto written = writtenTo(id);
    // Exactly one write arrives and it is the 10-byte message, so no part of the 900000-byte
    // message reached the device.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].bytes, sysex(10));
    control->clearWrittenMessages();

    // And the next open works normally.
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
    send(*t, sysex(5000, 0x22));
    // This is waited for, unlike the 10-byte send, because the output thread finishes a send this
    // large.
    EXPECT_TRUE(eventually([&] { return writtenTo(id).size() == 1; }));
}

// The scripted responder answers any message starting F0 01 with a 1500-byte reply. The listener
// notes whether any chunk arrives on the test thread.
TEST_F(OpenTest, RepliesArriveOnTheLinkThread)
{
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto responder = std::make_shared<ScriptedResponder>();
    const Bytes reply = sysex(1500, 0x33);
    // The 10-byte send below starts with F0 01 and so triggers this rule.
    responder->addRule({0xF0, 0x01}, reply);
    control->setResponder(id, 0, responder);

    auto t = makeTransfer();
    RecordingListener listener;
    std::atomic<bool> onTestThread{false};
    const auto testThread = std::this_thread::get_id();
    listener.onData = [&](const unsigned char*, int) {
        if (std::this_thread::get_id() == testThread)
            onTestThread = true;
    };
    t->registerBulkLibAssistant(&listener);
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
    send(*t, sysex(10, 0x01));
    ASSERT_TRUE(listener.waitForBytes(reply));
    EXPECT_EQ(listener.bytes(), reply);
    EXPECT_GT(listener.chunks().size(), 1u); // paced in chunks
    // No chunk was delivered on the calling thread, so received data is handed on from one of the
    // link's own threads.
    EXPECT_FALSE(onTestThread);
    t->unregisterBulkLibAssistant(&listener);
}

using DeviceChangeTest = LinkTest;

TEST_F(DeviceChangeTest, OnlyTheOpenDevicesGoingClosesItsPort)
{
    control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    const int b = control->addDevice(DeviceVenderId, PlomeProductId, u"B", 1);
    auto t = makeTransfer();
    RecordingListener listener;
    std::atomic<int> indexWhenHeard{-2};
    // The handler records the current index at the moment each change is heard. This shows whether
    // the port was closed before or after the listener was told.
    listener.onDeviceChange = [&] { indexWhenHeard = t->currentDevPortListIndex(); };
    t->registerBulkLibAssistant(&listener);
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);

    // Another device attached and removed again: the port stays open at its place.
    const int c = control->addDevice(DeviceVenderId, PlomeProductId, u"C", 1);
    ASSERT_TRUE(listener.waitForChanges(1));
    // C is attached after A and B, so A's entry at index 1 does not move.
    EXPECT_EQ(indexWhenHeard, 1);
    ASSERT_TRUE(control->removeDevice(c));
    ASSERT_TRUE(listener.waitForChanges(2));
    EXPECT_EQ(indexWhenHeard, 1);
    EXPECT_EQ(control->liveObjects().ports, 1);
    send(*t, sysex(10));
    EXPECT_EQ(control->writtenMessages().size(), 1u);

    // The open device removed: closed before the listener heard.
    ASSERT_EQ(t->openDevPort(2), OpenDevPortOk);
    ASSERT_TRUE(control->removeDevice(b));
    ASSERT_TRUE(listener.waitForChanges(3));
    // The index was already invalid inside the handler, so B's port was closed before the listener
    // was called.
    EXPECT_EQ(indexWhenHeard, InvalidDevPortListIndex);
    EXPECT_EQ(t->currentDevPortListIndex(), InvalidDevPortListIndex);
    EXPECT_EQ(control->liveObjects().ports, 0);
    EXPECT_EQ(control->liveObjects().devices, 0);

    // A device list that cannot be had closes the port as well.
    names(*t);
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
    control->failCall(DriverOperation::GetDeviceList, 1);
    // The change is fired by hand, and the failed GetDeviceList makes the transport unable to
    // confirm its device.
    control->fireDeviceChange(1);
    ASSERT_TRUE(listener.waitForChanges(4));
    EXPECT_EQ(control->liveObjects().ports, 0);
    t->unregisterBulkLibAssistant(&listener);
}

// The open device is told by its own device object, and by those of the devices of its
// name around it; a driver whose objects go on answering after their device went leaves
// it to name and place, which cannot tell which of one name went, and the open one
// replaced at once by one of its name to its port, which refuses the first write.
TEST_F(DeviceChangeTest, TheOpenDeviceIsToldByItsOwnObject)
{
    // Each row attaches devices by name, opens one by its position, performs one act, and gives
    // the list index expected afterwards. For example, in "one of its name before it goes", {A, A}
    // is opened at position 1 (index 2) and the A at position 0 is removed. Objects that tell move
    // the index to 1, but going by name cannot tell which A went, so the port is released (-1).
    enum Act { Fire, AddSameName, RemoveOther, RemoveOpen, Replace };
    struct Row
    {
        const char* what;
        std::vector<const char16_t*> devices; // attached in this order
        int open;                             // position among them
        Act act;
        int other; // position acted on
        int placeTold, placeByName; // list index afterwards, -1 released; objects that tell, or not
    };
    const std::vector<Row> rows = {
        {"the event alone", {u"A", u"B"}, 0, Fire, 0, 1, 1},
        {"another name before it goes", {u"B", u"A"}, 1, RemoveOther, 0, 1, 1},
        {"one of its name attached", {u"A"}, 0, AddSameName, 0, 1, 1},
        {"one of its name after it goes", {u"A", u"A"}, 0, RemoveOther, 1, 1, -1},
        {"one of its name before it goes", {u"A", u"A"}, 1, RemoveOther, 0, 1, -1},
        {"it goes, one of its name stays", {u"A", u"A"}, 0, RemoveOpen, 0, -1, -1},
        {"it goes, one of its name after it stays", {u"A", u"A"}, 1, RemoveOpen, 0, -1, -1},
        {"replaced at once by one of its name", {u"A"}, 0, Replace, 0, -1, -1},
        {"replaced at once beside one of its name", {u"A", u"A"}, 0, Replace, 0, -1, -1},
    };
    // Every row runs twice, first with objects that stop answering and then with objects that
    // outlive their devices. reset(false) empties the emulation before each run.
    for (bool goneAnswer : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (goneAnswer ? ", objects that outlive their devices" : ""));
            control->reset(false);
            control->setGoneDevicesAnswer(goneAnswer);
            std::vector<int> ids;
            for (const char16_t* name : row.devices)
                ids.push_back(control->addDevice(DeviceVenderId, PlomeProductId, name, 1));
            RecordingListener listener; // outlives the link
            auto t = makeTransfer();
            t->registerBulkLibAssistant(&listener);
            // A device's list index is its position plus one, because entry 0 is "No Assign".
            ASSERT_EQ(t->openDevPort(1 + row.open), OpenDevPortOk);
            int changes = 1;
            switch (row.act) {
            case Fire:
                control->fireDeviceChange(1);
                break;
            case AddSameName:
                control->addDevice(DeviceVenderId, PlomeProductId, row.devices[row.open], 1);
                break;
            case RemoveOther:
                ASSERT_TRUE(control->removeDevice(ids[row.other]));
                break;
            case RemoveOpen:
                ASSERT_TRUE(control->removeDevice(ids[row.open]));
                break;
            case Replace:
                ASSERT_GT(control->replaceDevice(ids[row.open]), 0);
                // A replacement is heard as two changes, the removal and the new attachment.
                changes = 2;
                break;
            }
            ASSERT_TRUE(listener.waitForChanges(changes));
            if (goneAnswer && row.act == Replace) {
                // Its own object answers as it did: the send tells, and the listener hears.
                control->clearWrittenMessages();
                send(*t, sysex(10));
                // The failed write adds one more change on top of the replacement's two.
                ASSERT_TRUE(listener.waitForChanges(changes + 1));
                EXPECT_TRUE(control->writtenMessages().empty());
            }
            const int expected = goneAnswer ? row.placeByName : row.placeTold;
            EXPECT_EQ(t->currentDevPortListIndex(), expected);
            // An open port counts as one live port object, and a released port as none.
            EXPECT_EQ(control->liveObjects().ports, expected < 0 ? 0 : 1);
            names(*t); // the Setup page's rebuild agrees
            EXPECT_EQ(t->currentDevPortListIndex(), expected);
            // Only when a port stays open is a send checked to reach the device that was first
            // opened, not the one that shares its name.
            if (expected > 0) {
                control->clearWrittenMessages();
                send(*t, sysex(10));
                EXPECT_EQ(writtenTo(ids[row.open]).size(), 1u);
            }
            t->unregisterBulkLibAssistant(&listener);
            t.reset();
            EXPECT_EQ(control->liveObjects().devices, 0);
        }
    }
}

// A device change that leaves the open port alone loses nothing in either direction: a
// message of a large send held in part by the send-side parser when the change comes goes
// out whole, and bytes arriving around it all reach the listener.
TEST_F(DeviceChangeTest, ADeviceChangeThatKeepsThePortLosesNoByte)
{
    struct Row
    {
        const char* what;
        // The act receives the ids of the differently named device and of the same-named device,
        // because they are only known once each run has attached them.
        std::function<void(int otherName, int sameName)> act;
    };
    const std::vector<Row> rows = {
        {"the event alone", [&](int, int) { control->fireDeviceChange(1); }},
        {"another instrument attached",
         [&](int, int) { control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK+", 1); }},
        {"another instrument detached", [&](int other, int) { ASSERT_TRUE(control->removeDevice(other)); }},
        {"one of its name attached", [&](int, int) { control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK", 1); }},
        {"one of its name detached", [&](int, int same) { ASSERT_TRUE(control->removeDevice(same)); }},
    };

    // 120 messages over several output pieces, cut a few bytes into one message at least
    // one piece from the start, where that piece also ends the message before it.
    std::vector<Bytes> messages;
    std::vector<size_t> offsets;
    Bytes all;
    for (int i = 0; i < 120; ++i) {
        offsets.push_back(all.size());
        // The lengths run from 150 to 349 bytes as (i * 37) % 200 varies. Each message carries i,
        // so a message that is reordered or merged shows up in the comparison.
        messages.push_back(sysex(150 + (i * 37) % 200, 0x20, static_cast<uint8_t>(i)));
        all.insert(all.end(), messages.back().begin(), messages.back().end());
    }
    ASSERT_GT(all.size(), 5u * BulkPortOutputDataSize);
    size_t cutMessage = 40;
    // This is true when the span from `from` to `to` crosses a piece boundary. With a piece size
    // of 1024, for example, from 2046 to 2051 is refused because byte 2045 is in piece 1 and byte
    // 2051 is in piece 2.
    const auto pieceStartsIn = [](size_t from, size_t to) {
        return from >= BulkPortOutputDataSize && (to / BulkPortOutputDataSize) != ((from - 1) / BulkPortOutputDataSize);
    };
    // The search starts at message 40 and moves on until the message starts after the first piece
    // and its first five bytes lie in the same piece as its start.
    while (offsets[cutMessage] < BulkPortOutputDataSize + 1 || pieceStartsIn(offsets[cutMessage], offsets[cutMessage] + 5))
        ++cutMessage;
    // The first call sends every message before the cut whole, plus five bytes that the parser
    // must hold.
    const size_t cut = offsets[cutMessage] + 5;
    // Paced over some 40 ms, and short of the receive ring even when it all comes at once.
    const Bytes incoming = sysex(6000, 0x30);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        control->reset(false);
        const int open = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK", 1);
        const int other = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK+", 1);
        const int same = control->addDevice(DeviceVenderId, PlomeProductId, u"ZELK", 1);
        control->setPacing(512, 3);
        RecordingListener listener; // outlives the link
        auto t = makeTransfer();
        t->registerBulkLibAssistant(&listener);
        ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);

        // Only the messages before the cut may be written, so the wait asks for exactly cutMessage
        // writes.
        t->outputBulkPortData(all.data(), static_cast<int>(cut));
        ASSERT_TRUE(eventually([&] { return writtenTo(open).size() == cutMessage; }));
        ASSERT_TRUE(control->injectBytes(open, 0, incoming));
        // The change is made only after the first incoming chunk arrives, so it falls while the
        // reply is still being received.
        ASSERT_TRUE(listener.waitForChunks(1));
        row.act(other, same);
        ASSERT_TRUE(listener.waitForChanges(1));
        // The rest of the data starts mid-message and only completes the five held bytes.
        t->outputBulkPortData(all.data() + cut, static_cast<int>(all.size() - cut));

        ASSERT_TRUE(eventually([&] { return writtenTo(open).size() >= messages.size(); }));
        const auto written = writtenTo(open);
        // An equal count and byte-exact messages in order show that the held bytes joined the rest
        // rather than being written or dropped on their own.
        ASSERT_EQ(written.size(), messages.size());
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(written[i].bytes, messages[i]) << "message " << i;
        EXPECT_TRUE(listener.waitForBytes(incoming));
        EXPECT_EQ(listener.bytes(), incoming);
        EXPECT_TRUE(listener.errors().empty());
        EXPECT_EQ(t->currentDevPortListIndex(), 1);
        EXPECT_EQ(control->liveObjects().ports, 1);
        t->unregisterBulkLibAssistant(&listener);
    }
}

using ListenerTest = LinkTest;

// The marker is registered last and the test relies on listeners being called in registration
// order. So once the marker has heard something, both deliveries to the listener registered twice
// have already happened.
TEST_F(ListenerTest, RegisteredTwiceHearsTwiceUnregisteringClearsBoth)
{
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto t = makeTransfer();
    RecordingListener twice, marker;
    t->registerBulkLibAssistant(&twice);
    t->registerBulkLibAssistant(&twice);
    t->registerBulkLibAssistant(&marker);
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);

    ASSERT_TRUE(control->injectBytes(id, 0, {0x01, 0x02}));
    ASSERT_TRUE(marker.waitForBytes({0x01, 0x02}));
    EXPECT_EQ(twice.bytes(), (Bytes{0x01, 0x02, 0x01, 0x02}));
    control->fireDeviceChange(1);
    ASSERT_TRUE(marker.waitForChanges(1));
    // One device change also reaches the listener registered twice two times.
    EXPECT_EQ(twice.changes(), 2);

    t->unregisterBulkLibAssistant(&twice);
    ASSERT_TRUE(control->injectBytes(id, 0, {0x03}));
    control->fireDeviceChange(1);
    ASSERT_TRUE(marker.waitForBytes({0x03}));
    ASSERT_TRUE(marker.waitForChanges(2));
    // After it is unregistered, the listener registered twice gets neither the new byte nor the
    // new change.
    EXPECT_EQ(twice.bytes().size(), 4u);
    EXPECT_EQ(twice.changes(), 2);

    t->registerBulkLibAssistant(&twice); // cleared slots are dropped first: heard once now
    ASSERT_TRUE(control->injectBytes(id, 0, {0x04}));
    ASSERT_TRUE(control->injectBytes(id, 0, {0x05}));
    ASSERT_TRUE(twice.waitForBytes({0x05}));
    // Bytes 0x04 and 0x05 each appear once, so the re-registration added a single slot.
    EXPECT_EQ(twice.bytes(), (Bytes{0x01, 0x02, 0x01, 0x02, 0x04, 0x05}));
    t->unregisterBulkLibAssistant(&twice);
    t->unregisterBulkLibAssistant(&marker);
}

using ShutdownTest = LinkTest;

// The first data call blocks inside the listener until the test lets it go. The second injection
// waits behind it.
TEST_F(ShutdownTest, WaitsForAListenerInsideReceiveDataAndStartsNoOther)
{
    const int id = control->addDevice(DeviceVenderId, PlomeProductId, u"A", 1);
    auto t = makeTransfer();
    RecordingListener listener;
    Gate entered, release;
    std::atomic<int> calls{0};
    listener.onData = [&](const unsigned char*, int) {
        if (++calls == 1) {
            entered.open();
            release.wait();
        }
    };
    t->registerBulkLibAssistant(&listener);
    ASSERT_EQ(t->openDevPort(1), OpenDevPortOk);
    ASSERT_TRUE(control->injectBytes(id, 0, {0x01}));
    ASSERT_TRUE(entered.wait());
    // injectBytes succeeds here because the port is still open. At the end of the test, after
    // shutdown, it fails.
    ASSERT_TRUE(control->injectBytes(id, 0, {0x02})); // queued behind the running call
    // waitIdle makes sure the second chunk has been taken up by the link before the transport is
    // destroyed.
    ASSERT_TRUE(control->waitIdle(5000));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        t.reset();
        destroyed = true;
    });
    // If destruction did not wait for the listener, the 50 ms pause would let the destroyer finish
    // and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed); // waits for the listener
    release.open();
    destroyer.join();
    // Shutdown dropped the queued 0x02 instead of calling the listener once more after it was
    // released.
    EXPECT_EQ(calls, 1); // the queued bytes were not delivered
    EXPECT_EQ(listener.bytes(), Bytes{0x01});
    EXPECT_EQ(control->liveObjects().drivers, 0);
    EXPECT_EQ(control->liveObjects().devices, 0);
    EXPECT_EQ(control->liveObjects().ports, 0);
    // After shutdown the device has no open port, so injected bytes are refused.
    EXPECT_FALSE(control->injectBytes(id, 0, {0x03}));
}
