// A host with a Qt application of its own whose run loop is made of Qt timers and socket
// notifiers: the application's loop delivers the plug-in's Qt work (the instrument comes online,
// which the host hears as an edit), so an idle instance calls into the run loop only now and then,
// with its editor closed and open. Each case in a process of its own, the instance made before the
// host's loop runs.
#include "tests/host/QtHost.h"

#include "pluginterfaces/gui/iplugview.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace hosttest;
using namespace Steinberg;

namespace {

// The window over which the calls are counted, and the most allowed in it: about 10 a second,
// where a 10 ms timer makes 100. A loaded machine makes fewer, never more.
constexpr int MeasureSeconds = 10;
constexpr long MostCallsPerSecond = 10;

int runIdle(bool editorOpen)
{
    alarm(100);
    auto fail = [](int status, const char* what) {
        std::fprintf(stderr, "idle Qt host: %s\n", what);
        return status;
    };
    QtHost host;
    QtRunLoop& loop = host.loop;
    Instance& plugin = host.plugin;
    FrameOn frame(&loop);
    if (const char* error = host.start())
        return fail(61, error);
    IPtr<IPlugView> view;
    if (editorOpen) {
        view = owned(plugin.controller->createView(Vst::ViewType::kEditor));
        if (!view || view->setFrame(&frame) != kResultOk
            || view->attached(nullptr, kPlatformTypeX11EmbedWindowID) != kResultOk)
            return fail(62, "the editor did not open");
    }
    if (!QtRunLoop::run(15000, [&] { return host.flagEdits() > 0; }))
        return fail(63, "the instrument never came online");

    const long callsBefore = loop.calls;
    QtRunLoop::run(MeasureSeconds * 1000);
    const long calls = loop.calls - callsBefore;
    std::fprintf(stderr, "run-loop calls in %d s: %ld\n", MeasureSeconds, calls);
    if (calls > MostCallsPerSecond * MeasureSeconds)
        return fail(64, "the idle instance kept calling into the host's run loop");

    if (view) {
        view->removed();
        view->setFrame(nullptr);
        view = nullptr;
    }
    plugin.controller->setComponentHandler(nullptr);
    if (plugin.component->terminate() != kResultOk)
        return fail(66, "terminate failed");
    if (loop.handlerCount() != 0 || loop.timerCount() != 0)
        return fail(67, "terminate left something registered with the run loop");
    return 0;
}

} // namespace

TEST(HostQtApplication, AnIdleInstanceSeldomCallsTheHostsRunLoop)
{
    const ScopedDeathTestStyle style("threadsafe");
    for (const bool editorOpen : {false, true})
        EXPECT_EXIT(std::exit(runIdle(editorOpen)), testing::ExitedWithCode(0), cleanOutput())
            << (editorOpen ? "editor open" : "editor closed");
}
