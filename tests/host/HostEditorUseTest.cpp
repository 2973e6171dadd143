// The editor used end to end in a host window of ours on a virtual X server, against the
// emulated instrument of the bundle's driver component: every step is a real click or key
// press through XTest, and every check is something the host can see (the component state,
// the host parameter, the settings file, files on disk, what the instrument received, the
// window's pixels). A picture of the window is saved after each step.
#include "driver/DriverControl.h"
#include "driver/ZelkContent.h"
#include "instrument/ModelParameterIds.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

// Last: it brings Xlib, whose macros (Status, None) would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;
using namespace hosttest::editor;
using namespace Steinberg;
using namespace Steinberg::Vst;
using PLOME_M::driver::DriverControl;
using PLOME_M::driver::InstrumentActivity;
using PLOME_M::driver::InstrumentRequest;
using PLOME_M::driver::InstrumentSettings;
using Messages = std::vector<std::vector<uint8_t>>;

namespace {

// Places of the pages (window coordinates).
namespace recall {
constexpr int SendX = 320, SendY = 215;
constexpr int ReceiveX = 320, ReceiveY = 326;
constexpr int AutoSyncX = 582, AutoSyncY = 382;
// The Auto Sync switch and the performance name label as rectangles.
constexpr int SwitchLeft = 534, SwitchTop = 361, SwitchWidth = 96, SwitchHeight = 42;
constexpr int NameLeft = 16, NameTop = 72, NameWidth = 608, NameHeight = 38;
} // namespace recall
namespace setup {
constexpr int SelectorX = 320, SelectorY = 139;
// The popup list opens below the selector's bottom edge.
constexpr int ListTop = 155;
} // namespace setup
namespace files {
constexpr int NameFieldX = 303, NameFieldY = 67;
constexpr int ExecuteX = 573, ExecuteY = 85;
// Inside the message box, left of its text: the box's black fill.
constexpr int BoxX = 125, BoxY = 120;
constexpr int OverwriteX = 414, ButtonsY = 311;
} // namespace files

constexpr int SettleMs = 4000;

constexpr int RecallTab = 0, SetupTab = 2, LoadTab = 3, SaveTab = 4;

// The emulating driver inside the bundle; the plug-in loads the same copy.
DriverControl* driverControl()
{
    static DriverControl* control =
        PLOME_M::driver::OpenDriverControl(bundleDriverPath().c_str());
    return control;
}

Messages performance(const std::string& name)
{
    return PLOME_M::driver::zelk::defaultPerformance(name);
}

std::string screenshotFolder()
{
    return ZELK_HOST_SCREENSHOT_DIR;
}

// A plug-in instance whose editor is open in a host window of its own.
class HostEditorUse : public HostEditor
{
protected:
    void SetUp() override
    {
        HostEditor::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        control = driverControl();
        ASSERT_NE(control, nullptr);
        control->reset(true);
        device = control->devices().at(0).id;
        // A reply delay long enough for the busy curtain to be seen.
        InstrumentSettings settings;
        ASSERT_TRUE(control->instrumentSettings(device, settings));
        settings.replyDelayMs = 300;
        ASSERT_TRUE(control->setInstrumentSettings(device, settings));
        // The Load and Save pages start in the documents folder.
        documents = std::string(std::getenv("HOME")) + "/Documents";
        std::filesystem::create_directories(screenshotFolder());
        // No device choice or Auto Sync state of an earlier case in this process.
        std::error_code ignored;
        std::filesystem::remove(settingsFilePath(), ignored);
        std::filesystem::remove_all(documents, ignored);
        std::filesystem::create_directories(documents);
    }
    void TearDown() override
    {
        if (view) {
            view->removed();
            view = nullptr;
        }
        if (plugin) {
            plugin.controller->setComponentHandler(nullptr);
            plugin.component->terminate();
            plugin = Instance();
        }
        bundle.reset();
        if (control)
            control->reset(true);
        HostEditor::TearDown();
    }

    // Loads the bundle, starts an instance and opens its editor in a host window that has the
    // X input focus, as a host's window would.
    void openEditor()
    {
        bundle = std::make_unique<Bundle>();
        ASSERT_NE(bundle->factory(), nullptr) << bundle->error();
        plugin = createInstance(*bundle);
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin.component->initialize(&host), kResultOk);
        ASSERT_EQ(plugin.controller->setComponentHandler(&handler), kResultOk);
        view = createView(plugin);
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(&frame), kResultOk);
        window = x().createWindow(0, 0);
        x().setInputFocus(window);
        ASSERT_EQ(view->attached(windowHandle(window), kPlatformTypeX11EmbedWindowID), kResultOk);
        ASSERT_NE(shownEditor(frame.runLoop, window), 0u) << "no painted editor in the host window";
    }

    // Runs the host's loop (which drives the editor) until done holds, for at most ms.
    bool waitFor(const std::function<bool()>& done, int ms = WaitMs) { return frame.runLoop.run(ms, done); }
    // A shorter wait for what follows a state already reached, so that a run whose checks
    // all fail still ends soon.
    bool settles(const std::function<bool()>& done) { return waitFor(done, SettleMs); }
    void pause(int ms) { frame.runLoop.run(ms); }

    unsigned long pixel(int px, int py) { return x().pixel(window, px, py); }
    HostDisplay::Picture picture() { return x().picture(window, 0, 0, 640, 480); }
    // Saves the window as <test>-<step>.png under the build tree.
    void snapshot(const std::string& step)
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        EXPECT_TRUE(picture().save(screenshotFolder() + "/" + name + "-" + step + ".png")) << step;
    }

    void click(int px, int py) { x().click(window, px, py); }
    bool clickTab(int tab)
    {
        click(tabCentreX(tab), TabCentreY);
        return tabShown(tab);
    }
    bool tabShown(int tab)
    {
        return waitFor([&] { return pixel(tabCornerX(tab), TabY) == SelectedTab; });
    }
    bool online()
    {
        return waitFor([&] { return pixel(BadgeX, BadgeY) == BadgeOnline; });
    }

    InstrumentActivity activity(int id)
    {
        InstrumentActivity a;
        EXPECT_TRUE(control->instrumentActivity(id, a));
        return a;
    }
    int performanceRequests(int id) { return activity(id).requests[int(InstrumentRequest::Performance)]; }
    Messages editBuffer(int id)
    {
        Messages messages;
        EXPECT_TRUE(control->instrumentPerformance(id, messages));
        return messages;
    }

    // Clicks a button that starts a performance transfer and waits until the instrument has
    // seen it and the busy curtain has come and gone.
    testing::AssertionResult transferByClick(int px, int py, const std::function<bool()>& instrumentDone)
    {
        bool curtain = false;
        click(px, py);
        const bool done = waitFor([&] {
            const bool dimmed = pixel(BadgeX, BadgeY) != BadgeOnline;
            curtain = curtain || dimmed;
            return curtain && !dimmed && instrumentDone();
        });
        if (done)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the transfer did not end (curtain seen: " << curtain << ", badge "
                                           << std::hex << pixel(BadgeX, BadgeY) << std::dec
                                           << ", instrument done: " << instrumentDone() << ")";
    }

    // The records of the state the host stores with its project now.
    std::map<uint32, std::vector<unsigned char>> hostState()
    {
        tresult result = kResultFalse;
        const std::vector<unsigned char> blob = componentState(plugin.component, &result);
        EXPECT_EQ(result, kResultOk);
        return stateRecords(blob);
    }
    static std::string text(const std::map<uint32, std::vector<unsigned char>>& records, uint32 id)
    {
        const auto it = records.find(id);
        return it == records.end() ? std::string() : std::string(it->second.begin(), it->second.end());
    }
    static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    bool settingHolds(const std::string& line)
    {
        return waitFor([&] { return holds(readFile(settingsFilePath()), line); });
    }

    // Clicks the Auto Sync switch: the setting file gets the line, the switch's look changes.
    void toggleAutoSync(const std::string& storedLine)
    {
        const HostDisplay::Picture before = picture();
        click(recall::AutoSyncX, recall::AutoSyncY);
        ASSERT_TRUE(settingHolds(storedLine));
        EXPECT_TRUE(settles([&] {
            return picture().countChanged(before, recall::SwitchLeft, recall::SwitchTop, recall::SwitchWidth,
                                          recall::SwitchHeight)
                   > 100;
        })) << "the switch did not change";
    }

    DriverControl* control = nullptr;
    int device = -1;
    std::string documents;
    std::unique_ptr<Bundle> bundle;
    HostContext host;
    ComponentHandler handler;
    PlugFrame frame;
    Instance plugin;
    IPtr<IPlugView> view;
    Window window = 0;
};

} // namespace

TEST_F(HostEditorUse, ReceiveSendAutoSyncAndDeviceChoice)
{
    ASSERT_TRUE(control->setInstrumentPerformance(device, performance("Host Round Trip")));
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(online()) << "the badge never showed the instrument online";
    snapshot("1-online");

    // Auto Sync starts on in a VST 3 host: the host's edit flag blinks. Off by a click: the
    // switch changes, the setting is stored, and saving the project fetches nothing.
    EXPECT_TRUE(settles([&] { return handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag) > 0; }));
    ASSERT_NO_FATAL_FAILURE(toggleAutoSync("AutomaticSendReceiveStateForVST=0"));
    snapshot("2-auto-sync-off");
    const unsigned long nameBackground = pixel(recall::NameLeft - 2, recall::NameTop);
    EXPECT_EQ(picture().countOther(recall::NameLeft, recall::NameTop, recall::NameWidth, recall::NameHeight,
                                   nameBackground),
              0)
        << "a name is shown before anything was received";
    EXPECT_EQ(text(hostState(), PLOME_M::kPerformanceName), "");
    EXPECT_EQ(performanceRequests(device), 0);

    // Receive: the curtain dims the window while the performance comes; its name shows and
    // is in the host's state.
    ASSERT_TRUE(transferByClick(recall::ReceiveX, recall::ReceiveY, [&] { return performanceRequests(device) == 1; }));
    EXPECT_TRUE(settles([&] {
        return picture().countOther(recall::NameLeft, recall::NameTop, recall::NameWidth, recall::NameHeight,
                                    nameBackground)
               > 50;
    })) << "no name on the Recall page";
    snapshot("3-received");
    std::map<uint32, std::vector<unsigned char>> state = hostState();
    EXPECT_TRUE(holds(text(state, PLOME_M::kPerformanceName), "Host Round Trip")) << text(state, PLOME_M::kPerformanceName);
    EXPECT_FALSE(text(state, PLOME_M::kPerformanceEditBufferData).empty());
    EXPECT_EQ(performanceRequests(device), 1) << "saving with Auto Sync off fetched the performance";

    // Send: the instrument's edit buffer, changed meanwhile, gets the received performance back.
    ASSERT_TRUE(control->setInstrumentPerformance(device, performance("Changed On Device")));
    ASSERT_TRUE(transferByClick(recall::SendX, recall::SendY, [&] { return activity(device).sendsStored == 1; }));
    EXPECT_EQ(editBuffer(device), performance("Host Round Trip"));
    Messages lastSend;
    ASSERT_TRUE(control->instrumentLastSend(device, lastSend));
    EXPECT_EQ(lastSend, performance("Host Round Trip"));
    snapshot("4-sent");

    // Auto Sync on again: stored, and saving the project now fetches the instrument's
    // performance, which the page then shows.
    ASSERT_TRUE(control->setInstrumentPerformance(device, performance("Fetched By Host")));
    ASSERT_NO_FATAL_FAILURE(toggleAutoSync("AutomaticSendReceiveStateForVST=1"));
    const int blinks = handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag);
    EXPECT_TRUE(settles([&] { return handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag) > blinks; }))
        << "the host's edit flag does not change with Auto Sync on";
    state = hostState();
    EXPECT_EQ(performanceRequests(device), 2);
    EXPECT_TRUE(holds(text(state, PLOME_M::kPerformanceName), "Fetched By Host")) << text(state, PLOME_M::kPerformanceName);
    snapshot("5-auto-sync-on");

    // Device choice on the Setup page: a second instrument is attached and picked from the
    // popup list; the plug-in then talks to it and the host's state names it.
    const int second = control->addDevice(0x2B1C, 0x0414, u"ZELK+", 1);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(clickTab(SetupTab)) << "tab SetupTab was not selected";
    ASSERT_TRUE(online());
    pause(300); // the driver's change reports for the new device, each of which redraws the list
    const HostDisplay::Picture closed = picture();
    snapshot("6-setup");
    click(setup::SelectorX, setup::SelectorY);
    // The list, one row per entry ("No Assign", "ZELK/ZELK+", "ZELK+"), opens below the box.
    int rowHeight = 0;
    ASSERT_TRUE(waitFor([&] {
        const HostDisplay::Picture open = picture();
        int bottom = setup::ListTop;
        while (bottom < 400 && open.at(setup::SelectorX, bottom) != closed.at(setup::SelectorX, bottom))
            ++bottom;
        rowHeight = (bottom - setup::ListTop) / 3;
        return rowHeight >= 10;
    })) << "the device list did not open";
    snapshot("7-device-list");
    click(setup::SelectorX, setup::ListTop + 2 * rowHeight + rowHeight / 2);
    ASSERT_TRUE(settingHolds("DeviceName=ZELK+"));
    ASSERT_TRUE(waitFor([&] { return activity(second).requests[int(InstrumentRequest::Version)] > 0; }))
        << "the chosen instrument was not asked for its version";
    ASSERT_TRUE(online());
    EXPECT_TRUE(settles([&] { return picture().countChanged(closed, 160, 123, 140, 32) > 0; }))
        << "the selector still shows the first device";
    snapshot("8-device-chosen");
    state = hostState();
    EXPECT_EQ(text(state, PLOME_M::kDeviceName), "ZELK+");
    EXPECT_EQ(performanceRequests(second), 1) << "saving did not fetch from the chosen instrument";
    EXPECT_EQ(performanceRequests(device), 2);
    EXPECT_TRUE(holds(text(state, PLOME_M::kPerformanceName), PLOME_M::driver::zelk::DefaultPerformanceName));
    EXPECT_EQ(xErrorCount(), 0);
}

TEST_F(HostEditorUse, SaveAFileAndLoadItBack)
{
    ASSERT_TRUE(control->setInstrumentPerformance(device, performance("Saved To File")));
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(online());
    ASSERT_TRUE(transferByClick(recall::ReceiveX, recall::ReceiveY, [&] { return performanceRequests(device) == 1; }));

    // Save page: the location is the documents folder; the name is typed into the native
    // field, which holds the X input focus while it is open and commits on Return.
    ASSERT_TRUE(clickTab(SaveTab)) << "tab SaveTab was not selected";
    snapshot("1-save-page");
    click(files::NameFieldX, files::NameFieldY);
    ASSERT_TRUE(waitFor([&] { return x().inputFocus() != window; })) << "the name field did not take the X focus";
    ASSERT_TRUE(x().type("e2e Take"));
    pause(200);
    snapshot("2-typed");
    ASSERT_TRUE(x().key(XK_Return));
    ASSERT_TRUE(waitFor([&] { return x().inputFocus() == window; })) << "the host did not get the X focus back";
    click(files::ExecuteX, files::ExecuteY);
    const std::string path = documents + "/e2e Take.K3V";
    ASSERT_TRUE(waitFor([&] { return holds(readFile(path), "Saved To File"); })) << "no file at " << path;
    // With Auto Sync on the save fetched the instrument's performance first.
    EXPECT_EQ(performanceRequests(device), 2);
    snapshot("3-saved");
    // Only the file: no temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(documents))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"e2e Take.K3V"});

    // Saving again asks first; "Overwrite" writes a new file in its place.
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    click(files::ExecuteX, files::ExecuteY);
    ASSERT_TRUE(waitFor([&] { return pixel(files::BoxX, files::BoxY) == 0x000000; })) << "no overwrite question";
    snapshot("4-overwrite-question");
    click(files::OverwriteX, files::ButtonsY);
    struct stat after;
    ASSERT_TRUE(waitFor([&] { return ::stat(path.c_str(), &after) == 0 && after.st_ino != before.st_ino; }))
        << "the file was not written again";
    EXPECT_TRUE(settles([&] { return pixel(files::BoxX, files::BoxY) != 0x000000; })) << "the question stayed";
    EXPECT_TRUE(holds(readFile(path), "Saved To File"));
    EXPECT_EQ(performanceRequests(device), 3);

    // The plug-in takes another performance meanwhile.
    ASSERT_TRUE(control->setInstrumentPerformance(device, performance("Changed Meanwhile")));
    ASSERT_TRUE(clickTab(RecallTab)) << "tab RecallTab was not selected";
    ASSERT_TRUE(transferByClick(recall::ReceiveX, recall::ReceiveY, [&] { return performanceRequests(device) == 4; }));
    EXPECT_TRUE(holds(text(hostState(), PLOME_M::kPerformanceName), "Changed Meanwhile"));
    const int fetches = performanceRequests(device);

    // Load page: the fields still name the saved file. Loading it brings its performance back,
    // shows the Recall page, and with Auto Sync on sends it to the instrument.
    ASSERT_TRUE(clickTab(LoadTab)) << "tab LoadTab was not selected";
    snapshot("5-load-page");
    const int sends = activity(device).sendsStored;
    click(files::ExecuteX, files::ExecuteY);
    ASSERT_TRUE(tabShown(RecallTab)) << "the Recall page did not come after the load";
    ASSERT_TRUE(waitFor([&] { return activity(device).sendsStored == sends + 1; })) << "the load was not sent";
    EXPECT_TRUE(settles([&] { return pixel(BadgeX, BadgeY) == BadgeOnline; }));
    EXPECT_EQ(editBuffer(device), performance("Saved To File"));
    snapshot("6-loaded");
    // Saving the project fetches again, and finds what was loaded.
    EXPECT_TRUE(holds(text(hostState(), PLOME_M::kPerformanceName), "Saved To File"));
    EXPECT_EQ(performanceRequests(device), fetches + 1);
    EXPECT_EQ(xErrorCount(), 0);
}
