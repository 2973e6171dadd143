// The editor in a host whose loop wakes only for descriptors (zelk_fd_host, a process of its own
// on the test's virtual X server): painted soon after attached, switching pages on a click, and
// the host ending by itself with status 0 on a close request.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

extern char** environ;

using namespace hosttest;
using namespace hosttest::editor;

namespace {

using Clock = std::chrono::steady_clock;

// From the return of attached (which builds the editor window) to a painted editor: sound code
// takes 30 to 200 ms, under the sanitizers on a loaded two-core machine too; a loop that never
// wakes for Qt takes forever. Wide, so a slow machine cannot fail it.
constexpr int FirstPaintBoundMs = 3000;

// The running host program and the lines it prints.
class HostProcess
{
public:
    HostProcess()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const char* argv[] = {ZELK_FD_HOST, nullptr};
        if (posix_spawn(&m_pid, ZELK_FD_HOST, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~HostProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }

    bool started() const { return m_pid > 0; }

    // The value after "<key> " on the next line that starts so, within ms; empty when none came.
    std::string value(const std::string& key, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t newline;
            while ((newline = m_buffer.find('\n')) != std::string::npos) {
                const std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                if (line.compare(0, key.size() + 1, key + " ") == 0)
                    return line.substr(key.size() + 1);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd reader{m_out, POLLIN, 0};
            if (left <= 0 || poll(&reader, 1, int(left)) <= 0)
                return std::string();
            char chunk[256];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            m_buffer.append(chunk, size_t(n));
        }
    }

    // The exit status once the process ended by itself within ms; -1 while it runs, -2 when a
    // signal ended it.
    int waitExit(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < end);
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_exited = false;
    std::string m_buffer;
};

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
    HostProcess host;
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
    EXPECT_LT(firstPaintMs - buildMs, FirstPaintBoundMs);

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
