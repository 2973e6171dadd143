// Wake-ups of the host's main thread that an idle plug-in adds: the built bundle in a host loop
// that sleeps in poll() until a descriptor is ready or a timer is due, once as a host that takes
// the plug-in's descriptor and once as one that refuses it (timers only), each against the same
// loop without the plug-in. The instrument is the bundle's emulated one, online; the editor is
// closed, then open and idle (offscreen unless QT_QPA_PLATFORM says otherwise).
//
//   bench_idle_wakeups [seconds [module]]   (10 s a measurement by default, after 3 s to settle;
//                                            module: another build's bundle module to compare)
//
// Each row runs in a process of its own and prints the loop's wake-ups a second and the main
// thread's processor time as a share of one core.
#include "instrument/ModelParameterIds.h"
#include "tests/host/BundleHost.h"

#include "pluginterfaces/gui/iplugview.h"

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
            for (size_t i = 0; i < handlers.size(); ++i)
                if (fds[i].revents && registered(handlers[i].handler))
                    handlers[i].handler->onFDIsSet(handlers[i].fd);
            const auto now = Clock::now();
            const std::vector<Timer> timers = m_timers;
            for (const Timer& t : timers) {
                auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& m) { return m.handler == t.handler; });
                if (it == m_timers.end() || it->due > now)
                    continue;
                it->due = now + it->interval;
                t.handler->onTimer();
            }
        }
        return wakes;
    }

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

double threadSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

enum class Plugin { None, EditorClosed, EditorOpen };

// One measurement; prints its row. Exit status 0 when it measured.
int measure(bool takesDescriptors, Plugin plugin, int seconds, const std::string& module)
{
    BenchRunLoop loop(takesDescriptors);
    NamedHost context(u"Idle Bench Host", &loop);
    FrameOn frame(&loop);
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
    loop.runUntil(Clock::now() + std::chrono::seconds(3));
    if (plugin != Plugin::None)
        online = handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag) > 0; // blinks only while ready

    const double cpuBefore = threadSeconds();
    const auto start = Clock::now();
    const long wakes = loop.runUntil(start + std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = threadSeconds() - cpuBefore;

    const char* host = takesDescriptors ? "takes descriptor" : "timers only";
    const char* what = plugin == Plugin::None ? "no plug-in" : plugin == Plugin::EditorClosed ? "editor closed" : "editor open";
    std::printf("%-17s %-14s %10.1f %12.2f %s\n", host, what, double(wakes) / wall, 100.0 * cpu / wall,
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
    std::printf("%s\n%-17s %-14s %10s %12s\n", module.c_str(), "host", "plug-in", "wakes/s", "main CPU %");
    int status = 0;
    for (bool takes : {true, false}) {
        for (Plugin plugin : {Plugin::None, Plugin::EditorClosed, Plugin::EditorOpen}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0)
                _exit(measure(takes, plugin, seconds, module));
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
