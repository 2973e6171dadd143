// The plug-in in a host whose main loop is GLib's default main context (zelk_glib_host, a
// process of its own): no host source runs inside a plug-in callback, and the host's deletion
// of the only instance, scheduled just before such a callback, crashes nothing, with the editor
// open or closed, offscreen and on the test's virtual X server.
#include "tests/host/HostProcess.h"

#include <cstdlib>
#include <string>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;

namespace {

// "nested <n>" and the exit status of one run; 139 or an ASan report end it otherwise.
void expectCleanRun(const char* mode)
{
    std::vector<std::string> args{ZELK_GLIB_HOST};
    if (mode)
        args.push_back(mode);
    HostProcess host(args);
    ASSERT_TRUE(host.started());
    const std::string nested = host.value("nested", 90000);
    EXPECT_EQ(nested, "0") << "host sources dispatched inside the plug-in's callbacks";
    EXPECT_EQ(host.waitExit(30000), 0) << "-1: still running; -2: ended by a signal";
}

} // namespace

TEST(HostGLibLoop, DeletingTheInstanceOffscreen)
{
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* mode : {static_cast<const char*>(nullptr), "editor"}) {
        SCOPED_TRACE(mode ? mode : "no editor");
        expectCleanRun(mode);
    }
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
}

TEST_F(HostEditor, DeletingTheInstanceInAGLibHostOnX)
{
    for (const char* mode : {static_cast<const char*>(nullptr), "editor"}) {
        SCOPED_TRACE(mode ? mode : "no editor");
        expectCleanRun(mode);
    }
}
