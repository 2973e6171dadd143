// The editor in a host whose loop wakes only for descriptors (zelk_fd_host, a process of its own
// on the test's virtual X server): painted once attached (the time it took is printed), switching
// pages on a click, and the host ending by itself with status 0 on a close request.
#include "tests/host/HostProcess.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;
using namespace hosttest::editor;

namespace {

using Clock = std::chrono::steady_clock;

// The share of a picture's pixels that are not black.
double paintedShare(const HostDisplay::Picture& picture)
{
    if (picture.pixels.empty())
        return 0;
    return double(picture.countOther(0, 0, picture.width, picture.height, 0x000000)) / double(picture.pixels.size());
}

} // namespace

TEST_F(HostEditor, PaintsSwitchesPagesAndClosesInAHostThatWakesOnlyForDescriptors)
{
    HostProcess host({ZELK_FD_HOST});
    ASSERT_TRUE(host.started());
    const std::string windowText = host.value("window", WaitMs);
    ASSERT_FALSE(windowText.empty()) << "the host did not open its window";
    const Window window = Window(std::stoul(windowText));
    const std::string attachingText = host.value("attaching", WaitMs);
    ASSERT_FALSE(attachingText.empty()) << "the host did not attach the editor";
    const Clock::time_point attaching{std::chrono::nanoseconds(std::stoll(attachingText))};
    const std::string attachedText = host.value("attached", WaitMs);
    ASSERT_FALSE(attachedText.empty()) << "attached did not return";
    const Clock::time_point attached{std::chrono::nanoseconds(std::stoll(attachedText))};

    // Painted: most of the 640x480 is no longer the host window's black. Looked at from this
    // process, which wakes nothing in the host.
    HostDisplay::Picture picture;
    Clock::time_point painted{};
    const auto end = Clock::now() + std::chrono::milliseconds(WaitMs);
    while (Clock::now() < end) {
        picture = x().picture(window, 0, 0, 640, 480);
        if (paintedShare(picture) > 0.5) {
            painted = Clock::now();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::filesystem::create_directories(ZELK_HOST_SCREENSHOT_DIR);
    picture.save(std::string(ZELK_HOST_SCREENSHOT_DIR) + "/descriptor-host-painted.png");
    ASSERT_NE(painted, Clock::time_point{}) << "the editor stayed black; painted share " << paintedShare(picture);
    using std::chrono::milliseconds;
    const auto firstPaintMs = std::chrono::duration_cast<milliseconds>(painted - attaching).count();
    const auto buildMs = std::chrono::duration_cast<milliseconds>(attached - attaching).count();
    RecordProperty("attached_to_first_paint_ms", int(firstPaintMs));
    std::printf("attached to first painted frame: %lld ms (%lld ms of them inside attached)\n",
                static_cast<long long>(firstPaintMs), static_cast<long long>(buildMs));

    // A click on the "Import" tab shows the Import page.
    auto tabsShown = [&] { return x().pixel(window, FirstTabX, TabY) == SelectedTab; };
    for (auto until = Clock::now() + std::chrono::milliseconds(WaitMs); !tabsShown() && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const HostDisplay::Picture recall = x().picture(window, 0, 0, 640, 480);
    x().click(window, tabCentreX(1), TabCentreY);
    bool switched = false;
    for (auto until = Clock::now() + std::chrono::milliseconds(WaitMs); !switched && Clock::now() < until;) {
        switched = x().pixel(window, SecondTabX, TabY) == SelectedTab && x().pixel(window, FirstTabX, TabY) != SelectedTab;
        if (!switched)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const HostDisplay::Picture import = x().picture(window, 0, 0, 640, 480);
    import.save(std::string(ZELK_HOST_SCREENSHOT_DIR) + "/descriptor-host-import.png");
    EXPECT_TRUE(switched) << "the click on the Import tab did not switch pages";
    // The page area above the tabs changed with the page.
    EXPECT_GT(import.countChanged(recall, 0, 41, 640, 374), 640 * 374 / 20);

    // A close request, as a window manager sends it: the host ends by itself, status 0.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x().display(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(x().display(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x().display(), window, False, NoEventMask, &close);
    XSync(x().display(), False);
    EXPECT_EQ(host.waitExit(WaitMs * 2), 0) << "-1: still running; -2: ended by a signal";
}
