// A host whose threads use the process environment while its main thread initialises and
// terminates the only plug-in instance five times: one thread reads it in a loop (getenv of
// names that are missing walks the whole array), another starts a child now and then that
// prints the environment it inherited. With a display, the last cycle also opens the editor in
// a window of the host's own.
//
// The program defines setenv, unsetenv, putenv and clearenv itself and exports them, so that
// every call from the bundle or the libraries it brings resolves to them: each counts while the
// bundle is loaded and forwards to the C library's.
//
// Standard output, one line each, in this order: "cycles <n>", "embedded <n>" (cycles whose
// editor showed in the host window), "changed <n>" (cycles after which the environment was not
// as before), "difference <first one, or none>", "reads <n>", "children <n>", "inherited <n>"
// (children that saw QT_QPA_PLATFORM or QT_NO_GLIB unlike the host's own), "writes <n>",
// "written <function:name,...>". Exit status 0 once it has printed them; another status names
// the step that failed.
#include "tests/host/BundleHost.h"

#include "pluginterfaces/gui/iplugview.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include "tests/host/ProgramWindow.h"

extern char** environ;

namespace {

std::atomic<bool> s_watching{false};
std::atomic<int> s_writes{0};
std::mutex s_writtenMutex;
std::set<std::string> s_written;

void noteWrite(const char* function, const char* name)
{
    if (!s_watching.load())
        return;
    ++s_writes;
    std::string entry = function;
    if (name) {
        const char* equals = std::strchr(name, '=');
        entry += ':' + (equals ? std::string(name, size_t(equals - name)) : std::string(name));
    }
    std::lock_guard<std::mutex> lock(s_writtenMutex);
    s_written.insert(entry);
}

template <typename Fn>
Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite)
{
    noteWrite("setenv", name);
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

int unsetenv(const char* name)
{
    noteWrite("unsetenv", name);
    static const auto real = next<int (*)(const char*)>("unsetenv");
    return real(name);
}

int putenv(char* string)
{
    noteWrite("putenv", string);
    static const auto real = next<int (*)(char*)>("putenv");
    return real(string);
}

int clearenv()
{
    noteWrite("clearenv", nullptr);
    static const auto real = next<int (*)()>("clearenv");
    return real();
}

} // extern "C"

using namespace hosttest;
using namespace Steinberg;

namespace {

constexpr int Cycles = 5;

std::vector<std::string> environmentNow()
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string firstDifference(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<std::string> gone;
    std::vector<std::string> come;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(come));
    if (!gone.empty())
        return "lost " + gone.front();
    if (!come.empty())
        return "gained " + come.front();
    return std::string();
}

// The value of name in a child's "NAME=value" lines; absent when missing.
bool lineValue(const std::string& text, const std::string& name, std::string& value)
{
    const std::string key = name + "=";
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, key.size(), key) == 0) {
            value = text.substr(at + key.size(), end - at - key.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The environment a new child gets, as /usr/bin/env prints it; false when it could not run.
bool childEnvironment(std::string& text)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char program[] = "/usr/bin/env";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct HostThreads
{
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> children{0};
    std::atomic<int> inherited{0};
    std::thread reader;
    std::thread spawner;

    HostThreads(const char* platform, bool noGlibSet)
    {
        reader = std::thread([this] {
            while (!stop.load()) {
                // Missing names: each lookup walks the whole array.
                std::getenv("ZELK_ENV_HOST_MISSING");
                std::getenv("QT_NO_GLIB");
                std::getenv("QT_QPA_PLATFORM");
                ++reads;
            }
        });
        const std::string expectedPlatform = platform ? platform : "";
        spawner = std::thread([this, expectedPlatform, noGlibSet, hasPlatform = platform != nullptr] {
            while (!stop.load()) {
                std::string text;
                if (childEnvironment(text)) {
                    std::string value;
                    const bool platformSeen = lineValue(text, "QT_QPA_PLATFORM", value);
                    const bool platformAsHost = platformSeen == hasPlatform && (!platformSeen || value == expectedPlatform);
                    const bool noGlibAsHost = lineValue(text, "QT_NO_GLIB", value) == noGlibSet;
                    if (!platformAsHost || !noGlibAsHost)
                        ++inherited;
                    ++children;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~HostThreads() { join(); }
    void join()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (spawner.joinable())
            spawner.join();
    }
};

bool hasChild(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    XSync(display, False);
    if (!XQueryTree(display, window, &root, &parent, &list, &count))
        return false;
    if (list)
        XFree(list);
    return count > 0;
}

int run()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string platformCopy = platform ? platform : "";
    const bool noGlibSet = std::getenv("QT_NO_GLIB") != nullptr;
    const ProgramWindow hostWindow;
    Display* const display = hostWindow.display;

    const std::vector<std::string> before = environmentNow();
    HostThreads threads(platform ? platformCopy.c_str() : nullptr, noGlibSet);
    int cycles = 0;
    int embedded = 0;
    int changed = 0;
    std::string difference;
    s_watching = true;
    {
        Bundle bundle;
        if (!bundle.factory())
            return 21;
        for (int cycle = 0; cycle < Cycles; ++cycle) {
            HostContext host;
            FrameOn frame(&host.runLoop);
            Instance plugin = createInstance(bundle);
            if (!plugin || plugin.component->initialize(&host) != kResultOk)
                return 22;
            host.runLoop.run(200);
            if (display && cycle == Cycles - 1) {
                IPtr<IPlugView> view = owned(plugin.controller->createView(Vst::ViewType::kEditor));
                if (!view || view->setFrame(&frame) != kResultOk)
                    return 23;
                if (view->attached(hostWindow.parent(), kPlatformTypeX11EmbedWindowID) != kResultOk)
                    return 24;
                if (host.runLoop.run(15000, [&] { return hasChild(display, hostWindow.window); }))
                    ++embedded;
                view->removed();
                view->setFrame(nullptr);
                view = nullptr;
                host.runLoop.run(15000, [&] { return !hasChild(display, hostWindow.window); });
            }
            if (plugin.component->terminate() != kResultOk)
                return 25;
            plugin = Instance();
            ++cycles;
            const std::string now = firstDifference(before, environmentNow());
            if (!now.empty()) {
                ++changed;
                if (difference.empty())
                    difference = now;
            }
        }
    }
    s_watching = false;
    // Whatever the timing, one child at least has looked.
    for (int i = 0; i < 500 && threads.children.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    threads.join();

    std::string written;
    for (const std::string& entry : s_written)
        written += (written.empty() ? "" : ",") + entry;
    std::printf("cycles %d\nembedded %d\nchanged %d\ndifference %s\n", cycles, embedded, changed,
                difference.empty() ? "none" : difference.c_str());
    std::printf("reads %ld\nchildren %d\ninherited %d\nwrites %d\nwritten %s\n", threads.reads.load(),
                threads.children.load(), threads.inherited.load(), s_writes.load(),
                written.empty() ? "none" : written.c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main()
{
    alarm(120);
    return run();
}
