// The editor used end to end in a host window of ours on a virtual X server, against the
// emulated instrument of the bundle's driver component: every step is a real click or key
// press through XTest, and every check is something the host can see (the component state,
// the host parameter, the settings file, files on disk, what the instrument received, the
// window's pixels). A picture of the window is saved after each step.
#include "tests/host/HostEditorUse.h"

#include <atomic>
#include <poll.h>
#include <thread>

using namespace hosttest;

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

// A click inside the open name field places the cursor there, a double click selects a word,
// and the field keeps the keyboard: every key typed afterwards goes into the name, none to the
// host (whose space key starts its transport). The host takes the X focus at every click in its
// window, as under a window manager, before the click reaches the editor. On the Save page and
// on the Load page.
TEST_F(HostEditorUse, ClicksInsideTheOpenNameFieldKeepItAndTheKeys)
{
    ASSERT_TRUE(control->setInstrumentPerformance(device, performance("Typed In Steps")));
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(online());
    hostTakesFocusOnClicks();
    ASSERT_TRUE(clickTab(SaveTab)) << "tab SaveTab was not selected";
    hostKeys();

    const auto fieldHasFocus = [&] { return settles([&] { return !hostHasFocus(); }); };
    // Typing, clicking and typing again; a pause before each click keeps it from being taken
    // for the second half of a double click.
    const auto typeInSteps = [&](const std::string& first, const std::string& second) {
        click(files::NameFieldX, files::NameFieldY);
        ASSERT_TRUE(fieldHasFocus()) << "the name field did not take the X focus";
        ASSERT_TRUE(x().type(first));
        pause(DoubleClickPauseMs);
        // Right of the text: the cursor goes to its end.
        click(files::NameFieldX, files::NameFieldY);
        EXPECT_TRUE(fieldHasFocus()) << "the name field left the X focus with the host after a click in it";
        ASSERT_TRUE(x().type(second));
    };

    ASSERT_NO_FATAL_FAILURE(typeInSteps("one two", " three"));
    pause(200);
    snapshot("1-clicked-and-typed");
    // A double click on the first word selects it; typing replaces it.
    pause(DoubleClickPauseMs);
    click(files::NameTextX, files::NameFieldY);
    click(files::NameTextX, files::NameFieldY);
    EXPECT_TRUE(fieldHasFocus()) << "the name field left the X focus with the host after a double click in it";
    ASSERT_TRUE(x().type("zero"));
    pause(200);
    snapshot("2-word-replaced");
    EXPECT_EQ(hostKeys(), std::vector<KeySym>{}) << "keys typed in the field reached the host";
    ASSERT_TRUE(x().key(XK_Return));
    ASSERT_TRUE(waitFor([&] { return hostHasFocus(); })) << "the host did not get the X focus back";
    click(files::ExecuteX, files::ExecuteY);
    const std::string path = documents + "/zero two three.K3V";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path); })) << "no file at " << path;
    snapshot("3-saved");

    // The Load page names the saved file as well; its name typed again in steps loads it.
    ASSERT_TRUE(clickTab(LoadTab)) << "tab LoadTab was not selected";
    hostKeys();
    ASSERT_NO_FATAL_FAILURE(typeInSteps("zero two", " three.K3V"));
    pause(200);
    snapshot("4-load-typed");
    EXPECT_EQ(hostKeys(), std::vector<KeySym>{}) << "keys typed in the field reached the host";
    ASSERT_TRUE(x().key(XK_Return));
    ASSERT_TRUE(waitFor([&] { return hostHasFocus(); })) << "the host did not get the X focus back";
    const int sends = activity(device).sendsStored;
    click(files::ExecuteX, files::ExecuteY);
    const bool loaded = tabShown(RecallTab);
    snapshot("5-loaded");
    ASSERT_TRUE(loaded) << "the Recall page did not come after the load";
    EXPECT_TRUE(waitFor([&] { return activity(device).sendsStored == sends + 1; })) << "the load was not sent";
    EXPECT_EQ(xErrorCount(), 0);
}

namespace {

// A host's focus window that takes the X focus back whenever it loses it, on an X connection
// and a thread of its own, as a host that insists on keeping the keyboard; counts the losses.
class InsistingFocus
{
public:
    InsistingFocus(const char* displayName, Window focus)
        : m_display(XOpenDisplay(displayName))
        , m_focus(focus)
    {
        if (!m_display)
            return;
        XSelectInput(m_display, focus, FocusChangeMask);
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
    }
    ~InsistingFocus()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool started() const { return m_display != nullptr; }
    int losses() const { return m_losses; }

private:
    void run()
    {
        while (!m_stop) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == FocusOut && event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer) {
                    ++m_losses;
                    XSetInputFocus(m_display, m_focus, RevertToParent, CurrentTime);
                    XFlush(m_display);
                }
            }
            pollfd ready = {ConnectionNumber(m_display), POLLIN, 0};
            poll(&ready, 1, 20);
        }
    }

    Display* m_display;
    Window m_focus;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_losses{0};
    std::thread m_thread;
};

} // namespace

// The field takes the keyboard back only as the answer to a click: a focus the host moves by
// itself later stays with the host and commits the field, and a host that insists on the focus
// has it after one exchange. The host takes the X focus at every click in its window.
TEST_F(HostEditorUse, FocusTheHostTakesAfterAClickInTheNameFieldStaysWithTheHost)
{
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(online());
    hostTakesFocusOnClicks();
    ASSERT_TRUE(clickTab(SaveTab)) << "tab SaveTab was not selected";
    hostKeys();

    // Typed, then a click in the field (which keeps it); then the host moves the focus into its
    // own focus window five times, as by a shortcut or a dialog of its own.
    click(files::NameFieldX, files::NameFieldY);
    ASSERT_TRUE(settles([&] { return !hostHasFocus(); })) << "the name field did not take the X focus";
    ASSERT_TRUE(x().type("moved away"));
    pause(DoubleClickPauseMs);
    click(files::NameFieldX, files::NameFieldY);
    ASSERT_TRUE(settles([&] { return !hostHasFocus(); })) << "the name field left the X focus with the click in it";
    int stayed = 0;
    for (int move = 0; move < 5; ++move) {
        x().setInputFocus(focusWindow);
        pause(400);
        stayed += x().inputFocus() == focusWindow;
    }
    EXPECT_EQ(stayed, 5) << "the field took the focus back from the host";
    snapshot("1-host-took-focus");
    ASSERT_TRUE(x().key(XK_x));
    EXPECT_EQ(hostKeys(), std::vector<KeySym>{XK_x}) << "the key after the host's moves did not reach the host";
    // The field committed its name as it lost the focus.
    click(files::ExecuteX, files::ExecuteY);
    const std::string path = documents + "/moved away.K3V";
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(path); })) << "no file at " << path;

    // A host that takes the focus back whenever it loses it: the field opens, takes it, and
    // leaves it with the host.
    InsistingFocus insisting(DisplayString(x().display()), focusWindow);
    ASSERT_TRUE(insisting.started());
    pause(200);
    click(files::NameFieldX, files::NameFieldY);
    pause(2000);
    snapshot("2-insisting-host");
    EXPECT_LE(insisting.losses(), 3) << "the focus kept changing hands";
    EXPECT_TRUE(hostHasFocus());
    hostKeys();
    ASSERT_TRUE(x().key(XK_y));
    EXPECT_EQ(hostKeys(), std::vector<KeySym>{XK_y}) << "the key did not reach the insisting host";
    EXPECT_EQ(xErrorCount(), 0);
}
