// Wake-ups of the host's main thread that an idle plug-in adds: the built bundle in a host loop
// that sleeps in poll() until a descriptor is ready or a timer is due, once as a host that takes
// the plug-in's descriptor and once as one that refuses it (timers only), and in a host with a Qt
// application of its own whose run loop is made of Qt timers and socket notifiers, each against
// the same loop without the plug-in. The instrument is the bundle's emulated one, online; the
// editor is closed, then open and idle (offscreen unless QT_QPA_PLATFORM says otherwise).
//
//   bench_idle_wakeups [seconds [module]]   (10 s a measurement by default, after 3 s to settle;
//                                            module: another build's bundle module to compare)
//
// Each row runs in a process of its own and prints the main thread's wake-ups a second (its
// voluntary context switches: each sleep of the loop ends in one), the run loop's calls into the
// plug-in a second and the main thread's processor time as a share of one core.
#include "instrument/ModelParameterIds.h"
#include "tests/host/BundleHost.h"
#include "tests/host/QtRunLoop.h"

#include "pluginterfaces/gui/iplugview.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace hosttest;
using namespace Steinberg;
using Clock = std::chrono::steady_clock;

namespace {

// A host loop: poll() on the plug-in's descriptors (when it takes them) until the nearest timer.
class BenchRunLoop : public RunLoopObject
{
public:
    explicit BenchRunLoop(bool takesDescriptors) : m_takes(takesDescriptors) {}

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!m_takes)
            return kNotImplemented;
        handler->addRef();
        m_handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        auto it = std::find_if(m_handlers.begin(), m_handlers.end(), [&](const Handler& h) { return h.handler == handler; });
        if (it == m_handlers.end())
            return kResultFalse;
        it->handler->release();
        m_handlers.erase(it);
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        handler->addRef();
        m_timers.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.handler == handler; });
        if (it == m_timers.end())
            return kResultFalse;
        it->handler->release();
        m_timers.erase(it);
        return kResultOk;
    }

    // Runs until the time given; returns the wake-ups.
    long runUntil(Clock::time_point end)
    {
        long wakes = 0;
        while (Clock::now() < end) {
            Clock::time_point until = end;
            for (const Timer& t : m_timers)
                until = std::min(until, t.due);
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            std::vector<pollfd> fds;
            const std::vector<Handler> handlers = m_handlers;
            for (const Handler& h : handlers)
                fds.push_back({h.fd, POLLIN, 0});
            const int ready = poll(fds.data(), nfds_t(fds.size()), int(std::max<long long>(0, waitMs + 1)));
            if (Clock::now() >= end && ready <= 0)
                break;
            ++wakes;
            for (size_t i = 0; i < handlers.size(); ++i) {
                if (fds[i].revents && registered(handlers[i].handler)) {
                    ++calls;
                    handlers[i].handler->onFDIsSet(handlers[i].fd);
                }
            }
            const auto now = Clock::now();
            const std::vector<Timer> timers = m_timers;
            for (const Timer& t : timers) {
                auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& m) { return m.handler == t.handler; });
                if (it == m_timers.end() || it->due > now)
                    continue;
                it->due = now + it->interval;
                ++calls;
                t.handler->onTimer();
            }
        }
        return wakes;
    }

    // The calls into the plug-in's handlers.
    long calls = 0;

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    bool registered(Linux::IEventHandler* handler) const
    {
        return std::any_of(m_handlers.begin(), m_handlers.end(), [&](const Handler& h) { return h.handler == handler; });
    }

    bool m_takes;
    std::vector<Handler> m_handlers;
    std::vector<Timer> m_timers;
};

// The main thread's processor seconds and voluntary context switches so far.
struct ThreadUse
{
    double seconds;
    long sleeps;

    static ThreadUse now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                    + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                usage.ru_nvcsw};
    }
};

enum class Host { TakesDescriptor, TimersOnly, QtApplication };
enum class Plugin { None, EditorClosed, EditorOpen };

// The host's loop and what it counts: run(ms) runs it that long, calls() tells its calls into
// the plug-in.
struct HostLoop
{
    Linux::IRunLoop* runLoop;
    std::function<void(int ms)> run;
    std::function<long()> calls;
};

// One measurement; prints its row. Exit status 0 when it measured.
int measure(Host kind, Plugin plugin, int seconds, const std::string& module)
{
    int argc = 0;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QtRunLoop> qtLoop;
    std::unique_ptr<BenchRunLoop> pollLoop;
    HostLoop loop;
    if (kind == Host::QtApplication) {
        app = std::make_unique<QApplication>(argc, nullptr);
        qtLoop = std::make_unique<QtRunLoop>();
        loop = {qtLoop.get(), [](int ms) { QtRunLoop::run(ms); }, [&] { return qtLoop->calls; }};
    } else {
        pollLoop = std::make_unique<BenchRunLoop>(kind == Host::TakesDescriptor);
        loop = {pollLoop.get(), [&](int ms) { pollLoop->runUntil(Clock::now() + std::chrono::milliseconds(ms)); },
                [&] { return pollLoop->calls; }};
    }
    NamedHost context(u"Idle Bench Host", loop.runLoop);
    FrameOn frame(loop.runLoop);
    ComponentHandler handler;
    std::unique_ptr<Bundle> bundle;
    Instance instance;
    IPlugView* view = nullptr;
    bool online = true;
    if (plugin != Plugin::None) {
        bundle = std::make_unique<Bundle>(module);
        instance = createInstance(*bundle);
        if (!instance || instance.component->initialize(&context) != kResultOk)
            return 2;
        instance.controller->setComponentHandler(&handler);
        if (plugin == Plugin::EditorOpen) {
            view = instance.controller->createView(Vst::ViewType::kEditor);
            if (!view || view->setFrame(&frame) != kResultOk || view->attached(nullptr, kPlatformTypeX11EmbedWindowID) != kResultOk)
                return 3;
        }
    }
    loop.run(3000);
    if (plugin != Plugin::None)
        online = handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag) > 0; // blinks only while ready

    const ThreadUse before = ThreadUse::now();
    const long callsBefore = loop.calls();
    const auto start = Clock::now();
    loop.run(seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const ThreadUse after = ThreadUse::now();
    const long calls = loop.calls() - callsBefore;

    const char* host = kind == Host::TakesDescriptor ? "takes descriptor"
                       : kind == Host::TimersOnly    ? "timers only"
                                                     : "Qt application";
    const char* what = plugin == Plugin::None ? "no plug-in" : plugin == Plugin::EditorClosed ? "editor closed" : "editor open";
    std::printf("%-17s %-14s %10.1f %10.1f %12.2f %s\n", host, what, double(after.sleeps - before.sleeps) / wall,
                double(calls) / wall, 100.0 * (after.seconds - before.seconds) / wall,
                online ? "" : "(instrument not online)");
    std::fflush(stdout);

    if (view) {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    if (instance) {
        instance.controller->setComponentHandler(nullptr);
        instance.component->terminate();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string module = argc > 2 ? argv[2] : bundleModulePath();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A fresh home and settings, outside /tmp, whose churn the open editor's folder tree would
    // follow; Auto Sync on, so that the model blinks its host parameter while the instrument is
    // ready (the busiest idle it has).
    char home[] = "/var/tmp/zelk-idle-bench.XXXXXX";
    if (!mkdtemp(home))
        return 1;
    const std::string config = std::string(home) + "/config";
    setenv("HOME", home, 1);
    setenv("TMPDIR", home, 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home, 1);
    std::filesystem::create_directories(config + "/Halvex");
    std::ofstream(config + "/Halvex/ZELKConnect.conf") << "[General]\nAutomaticSendReceiveStateForVST=1\n";
    std::printf("%s\n%-17s %-14s %10s %10s %12s\n", module.c_str(), "host", "plug-in", "wakes/s", "calls/s",
                "main CPU %");
    int status = 0;
    for (Host host : {Host::TakesDescriptor, Host::TimersOnly, Host::QtApplication}) {
        for (Plugin plugin : {Plugin::None, Plugin::EditorClosed, Plugin::EditorOpen}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0)
                _exit(measure(host, plugin, seconds, module));
            int childStatus = 0;
            waitpid(child, &childStatus, 0);
            if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
                std::printf("measurement failed (status %d)\n", childStatus);
                status = 1;
            }
        }
    }
    std::filesystem::remove_all(home);
    return status;
}
