// Hosts that end the plug-in while the process exits: from an atexit handler, from a static
// object's destructor, on another thread, or not at all. Each case runs in a child process that
// must leave with its own status, without a sanitizer report and within its alarm; and a host
// that unloads and reloads the bundle in one process gets a clean second start.
#include "tests/host/BundleHost.h"
#include "tests/host/OwnProcess.h"

#include <gmock/gmock.h>

#include <dirent.h>
#include <thread>
#include <unistd.h>

using namespace hosttest;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A child that does not finish its exit within this time is killed by SIGALRM.
constexpr unsigned ExitAlarmSeconds = 30;

// The names of this process's threads.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.push_back(readFile(std::string("/proc/self/task/") + entry->d_name + "/comm"));
        }
        closedir(dir);
    }
    return names;
}

// Qt names every thread it starts after its class; the emulating driver's own thread keeps the
// process's name and lives as long as the process.
int qtThreadCount()
{
    const std::string main = readFile("/proc/self/comm");
    const std::vector<std::string> names = threadNames();
    return int(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n != main; }));
}

// A joined QThread's system thread may take a moment to end after wait() returned.
bool qtThreadsGone()
{
    for (int i = 0; i < 200 && qtThreadCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return qtThreadCount() == 0;
}

// The host as one object: bundle, context and instances, taken down in the order a host would.
struct ExitingHost
{
    ExitingHost() = default;
    ~ExitingHost() { shutDown(); }

    Instance& add()
    {
        instances.push_back(createInstance(*bundle));
        return instances.back();
    }
    bool start(Instance& instance) { return instance && instance.component->initialize(&context) == kResultOk; }

    // terminate (as often as asked) and release every instance, then the bundle. A thread that
    // the plug-in started and that still runs afterwards makes the process leave with status 9.
    void shutDown(int terminateCalls = 1)
    {
        for (Instance& instance : instances) {
            for (int i = 0; i < terminateCalls && instance.component; ++i) {
                if (instance.component->terminate() != kResultOk)
                    _exit(8);
            }
        }
        instances.clear();
        bundle.reset();
        if (!qtThreadsGone())
            _exit(9);
    }

    std::unique_ptr<Bundle> bundle = std::make_unique<Bundle>();
    HostContext context;
    std::vector<Instance> instances;
};

ExitingHost* s_host = nullptr;

// A host object of static storage made before the bundle is loaded, as a host's global would be:
// exit() destroys it after the exit handlers of everything the plug-in and Qt set up.
struct StaticHost
{
    explicit StaticHost(void (*end)(ExitingHost&)) : end(end) {}
    ~StaticHost()
    {
        if (host)
            end(*host);
        delete host;
    }
    void (*end)(ExitingHost&);
    ExitingHost* host = nullptr;
};

// Starts an instance that is up with the emulated instrument's link running.
ExitingHost* startHost(ExitingHost* host)
{
    if (!host->bundle->factory())
        _exit(10);
    if (!host->start(host->add()))
        _exit(11);
    host->context.runLoop.run(200);
    return host;
}

class HostExit : public testing::Test
{
protected:
    const ScopedDeathTestStyle style{"threadsafe"};
};

} // namespace

TEST_F(HostExit, TerminateAndReleaseFromAnAtexitHandler)
{
    EXPECT_EXIT(
        {
            alarm(ExitAlarmSeconds);
            s_host = startHost(new ExitingHost);
            std::atexit([] {
                delete s_host;
                s_host = nullptr;
            });
            std::exit(3);
        },
        testing::ExitedWithCode(3), cleanOutput());
}

// The three ways a host's static object ends the plug-in from its destructor.
struct StaticCase
{
    const char* name;
    void (*end)(ExitingHost&);
    bool withFailedInstance; // a second instance whose initialize failed
    int status;
};

TEST_F(HostExit, TerminateAndReleaseFromAStaticDestructor)
{
    const StaticCase cases[] = {
        {"main thread", [](ExitingHost& host) { host.shutDown(); }, false, 4},
        {"another thread", [](ExitingHost& host) { std::thread([&] { host.shutDown(); }).join(); }, false, 6},
        {"terminate twice, one failed initialize", [](ExitingHost& host) { host.shutDown(2); }, true, 7},
    };
    for (const StaticCase& c : cases) {
        EXPECT_EXIT(
            {
                alarm(ExitAlarmSeconds);
                static StaticHost holder(c.end);
                holder.host = startHost(new ExitingHost);
                if (c.withFailedInstance) {
                    Instance& failed = holder.host->add();
                    if (!failed || failed.component->initialize(nullptr) == kResultOk)
                        _exit(12);
                }
                std::exit(c.status);
            },
            testing::ExitedWithCode(c.status), cleanOutput())
            << c.name;
    }
}

TEST_F(HostExit, ExitWithAnInstanceNeverTerminated)
{
    EXPECT_EXIT(
        {
            alarm(ExitAlarmSeconds);
            s_host = startHost(new ExitingHost);
            std::exit(5);
        },
        testing::ExitedWithCode(5), cleanOutput());
}

TEST(HostReload, UnloadAndReloadStartsAfresh)
{
    // Each round loads the bundle, brings the plug-in up with the emulated instrument until the
    // model blinks its edit flag through the host's run loop, and takes everything down again;
    // in a process of its own, since it counts Qt's threads and other cases leave some behind.
    inOwnProcess([] {
        for (int round = 0; round < 2; ++round) {
            Bundle bundle;
            ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
            Instance p = createInstance(bundle);
            ASSERT_TRUE(p);
            HostContext host;
            ComponentHandler handler;
            ASSERT_EQ(p.component->initialize(&host), kResultOk) << round;
            ASSERT_EQ(p.controller->setComponentHandler(&handler), kResultOk);
            EXPECT_EQ(p.controller->getParameterCount(), 1);
            EXPECT_EQ(host.runLoop.timerCount(), 1u) << round;
            EXPECT_TRUE(host.runLoop.run(15000, [&] { return handler.count(Edit::Perform, 6) > 0; })) << round;
            tresult result = kResultFalse;
            EXPECT_EQ(lengthWord(componentState(p.component, &result)) > 0, true) << round;
            EXPECT_EQ(result, kResultOk) << round;

            p.controller->setComponentHandler(nullptr);
            EXPECT_EQ(p.component->terminate(), kResultOk);
            EXPECT_EQ(host.runLoop.timerCount(), 0u) << round;
            EXPECT_TRUE(qtThreadsGone()) << round << testing::PrintToString(threadNames());
            p = Instance();
            EXPECT_EQ(host.refs.load(), 0) << round;
            EXPECT_EQ(handler.refs.load(), 0) << round;
        }
    });
}
