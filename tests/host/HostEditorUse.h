// The editor of a plug-in instance open in a host window of ours on a virtual X server, against
// the emulated instrument of the bundle's driver component: the fixture of the tests that use
// the editor end to end with real clicks and key presses, and the places they click.
#pragma once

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

namespace hosttest {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace hosttest::editor;
using PLOME_M::driver::DriverControl;
using PLOME_M::driver::InstrumentActivity;
using PLOME_M::driver::InstrumentRequest;
using PLOME_M::driver::InstrumentSettings;
using Messages = std::vector<std::vector<uint8_t>>;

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
// Inside the first letter of a name in the field.
constexpr int NameTextX = 111;
constexpr int ExecuteX = 573, ExecuteY = 85;
// Inside the message box, left of its text: the box's black fill.
constexpr int BoxX = 125, BoxY = 120;
constexpr int OverwriteX = 414, ButtonsY = 311;
} // namespace files

constexpr int SettleMs = 4000;
// Longer than Qt's double-click interval: a click after it starts a click of its own.
constexpr int DoubleClickPauseMs = 700;

constexpr int RecallTab = 0, SetupTab = 2, LoadTab = 3, SaveTab = 4;

// The emulating driver inside the bundle; the plug-in loads the same copy.
inline DriverControl* driverControl()
{
    static DriverControl* control =
        PLOME_M::driver::OpenDriverControl(bundleDriverPath().c_str());
    return control;
}

inline Messages performance(const std::string& name)
{
    return PLOME_M::driver::zelk::defaultPerformance(name);
}

inline std::string screenshotFolder()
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
        x().watchKeys(window);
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
    // The host takes the X input focus into a focus window of its own at every click in its
    // window (before the click reaches the editor), as a host under a window manager does.
    void hostTakesFocusOnClicks()
    {
        focusWindow = x().createFocusWindow(window);
        x().watchKeys(focusWindow);
        x().takeFocusOnPress(window, focusWindow);
    }
    bool hostHasFocus()
    {
        const Window focus = x().inputFocus();
        return focus == window || (focusWindow && focus == focusWindow);
    }
    // The key presses that reached the host's windows since the last call: from the X server
    // while the host has the focus, or handed over by the plug-in.
    std::vector<KeySym> hostKeys()
    {
        std::vector<KeySym> keys = x().keyPresses(window);
        if (focusWindow)
            for (KeySym key : x().keyPresses(focusWindow))
                keys.push_back(key);
        return keys;
    }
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
    Window focusWindow = 0; // the host's own focus window, once hostTakesFocusOnClicks
};

} // namespace hosttest
