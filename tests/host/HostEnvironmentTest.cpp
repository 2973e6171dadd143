// The process environment belongs to the host: a host whose threads read it and start children
// while its main thread initialises and terminates the only instance five times (zelk_env_host,
// a process of its own, whose own setenv, unsetenv, putenv and clearenv count every call from
// the bundle and the libraries it brings) sees no write, no crash, and the same environment
// after each cycle; its children inherit the host's platform and nothing else. Offscreen and on
// the test's virtual X server, with the platform named, unnamed or one that is not there.
#include "tests/host/HostProcess.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <string>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;

namespace {

struct EnvironmentCase
{
    const char* name;
    const char* platform; // QT_QPA_PLATFORM as the host has it; null: unset
};

void expectEnvironmentUntouched(const EnvironmentCase& c, bool withDisplay)
{
    SCOPED_TRACE(c.name);
    zelktest::ScopedEnv platform("QT_QPA_PLATFORM");
    if (c.platform)
        platform.set(c.platform);
    else
        unsetenv("QT_QPA_PLATFORM");
    HostProcess host({ZELK_ENV_HOST});
    ASSERT_TRUE(host.started());
    const std::string cycles = host.value("cycles", 100000);
    EXPECT_EQ(cycles, "5") << "the host did not finish its cycles";
    if (!cycles.empty()) {
        // The last cycle's editor in the host window: the platform is still the display's.
        EXPECT_EQ(host.value("embedded", 1000), withDisplay ? "1" : "0");
        EXPECT_EQ(host.value("changed", 1000), "0");
        EXPECT_EQ(host.value("difference", 1000), "none");
        EXPECT_NE(host.value("reads", 1000), "0");
        EXPECT_NE(host.value("children", 1000), "0");
        EXPECT_EQ(host.value("inherited", 1000), "0") << "a child saw the plug-in's platform or QT_NO_GLIB";
        const std::string writes = host.value("writes", 1000);
        EXPECT_EQ(writes, "0") << "written: " << host.value("written", 1000);
    }
    EXPECT_EQ(host.waitExit(30000), 0) << "-1: still running; -2: ended by a signal";
}

} // namespace

TEST(HostEnvironment, NoWriteWhileHostThreadsUseItOffscreen)
{
    zelktest::ScopedEnv display("DISPLAY");
    unsetenv("DISPLAY");
    const EnvironmentCase cases[] = {
        {"offscreen named", "offscreen"},
        {"no platform named", nullptr},
    };
    for (const EnvironmentCase& c : cases)
        expectEnvironmentUntouched(c, false);
}

TEST_F(HostEditor, NoWriteToTheEnvironmentWhileHostThreadsUseItOnX)
{
    const EnvironmentCase cases[] = {
        {"xcb named", "xcb"},
        {"no platform named", nullptr},
        {"another platform named", "wayland"},
    };
    for (const EnvironmentCase& c : cases)
        expectEnvironmentUntouched(c, true);
}
