// The plug-in in a host whose main loop is GLib's default main context (zelk_glib_host, a
// process of its own), serving the plug-in's run loop there or on a context of its own that its
// loop iterates: no host source runs inside a plug-in callback, the instrument's state reaches
// the host, and the host's deletion of the only instance, scheduled just before such a callback,
// crashes nothing, with the editor open or closed, offscreen and on the test's virtual X server.
#include "tests/host/HostProcess.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <string>
#include <vector>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;

namespace {

// "edits <n>", "nested <n>" and the exit status of the host's runs with the editor closed and
// open, its run loop served on the default context or on one of its own; 139 or an ASan report
// end a run otherwise.
void expectCleanRuns(bool ownContext)
{
    for (bool editor : {false, true}) {
        std::vector<std::string> args{ZELK_GLIB_HOST};
        if (editor)
            args.push_back("editor");
        if (ownContext)
            args.push_back("own-context");
        SCOPED_TRACE(editor ? "editor" : "no editor");
        HostProcess host(args);
        ASSERT_TRUE(host.started());
        const std::string edits = host.value("edits", 90000);
        EXPECT_TRUE(!edits.empty() && edits != "0") << "the instrument's state never reached the host";
        const std::string nested = host.value("nested", 30000);
        EXPECT_EQ(nested, "0") << "host sources dispatched inside the plug-in's callbacks";
        EXPECT_EQ(host.waitExit(30000), 0) << "-1: still running; -2: ended by a signal";
    }
}

// The test's display left out: offscreen.
class Offscreen
{
public:
    Offscreen() { unsetenv("DISPLAY"); }

private:
    const zelktest::ScopedEnv m_display{"DISPLAY"};
    const zelktest::ScopedEnv m_platform{"QT_QPA_PLATFORM", "offscreen"};
};

} // namespace

TEST(HostGLibLoop, DeletingTheInstanceOffscreen)
{
    const Offscreen offscreen;
    expectCleanRuns(false);
}

TEST(HostGLibLoop, DeletingTheInstanceOffscreenWithTheRunLoopOnAContextOfTheHosts)
{
    const Offscreen offscreen;
    expectCleanRuns(true);
}

TEST_F(HostEditor, DeletingTheInstanceInAGLibHostOnX)
{
    expectCleanRuns(false);
}

TEST_F(HostEditor, DeletingTheInstanceInAGLibHostOnXWithTheRunLoopOnAContextOfTheHosts)
{
    expectCleanRuns(true);
}
