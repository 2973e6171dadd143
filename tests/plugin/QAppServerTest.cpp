#include "plugin/QAppServer.h"
#include "tests/plugin/FakeRunLoop.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScopedLocale.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <random>
#include <utility>
#include <vector>
#include <string>
#include <thread>

using PLOME_M::QAppServer;
using Source = PLOME_M::QAppServer::PumpSource;
using zelktest::FakeHostObject;
using zelktest::FakeRunLoop;

namespace {

bool editorResourcesRegistered()
{
    return QDir(":/images").exists();
}

// Fires the host loop until done() or ten seconds have passed.
template <typename Done>
bool fireUntil(FakeRunLoop& loop, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        loop.fire();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Whether fd becomes readable within ms.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

// Posts a call to the application's thread from a thread of its own.
void postFromAnotherThread(bool& flag)
{
    std::thread([&] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { flag = true; }, Qt::QueuedConnection);
    }).join();
}

// Wakes the pump until the descriptor stays empty (what start-up left is delivered).
void settle(FakeRunLoop::IEventHandler* handler, int fd)
{
    for (int i = 0; i < 100 && readable(fd, 0); ++i)
        handler->onFDIsSet(fd);
}


// A pump whose host run loop watches its descriptor, settled.
struct DescriptorPump
{
    FakeRunLoop loop;
    FakeHostObject context{&loop};
    QAppServer server{&context};

    bool ready()
    {
        if (!QAppServer::wakesOnDescriptor() || loop.watches.empty())
            return false;
        settle(handler(), fd());
        return true;
    }
    FakeRunLoop::IEventHandler* handler() const { return loop.watches[0].handler; }
    int fd() const { return loop.watches[0].fd; }
};
} // namespace

TEST(QAppServer, InstancesShareOneApplicationAndPumpUntilTheLastGoes)
{
    EXPECT_TRUE(editorResourcesRegistered()); // from module load on
    auto first = std::make_unique<QAppServer>();
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(QAppServer::ownsApplication());
    EXPECT_TRUE(QAppServer::hasWidgetApplication());
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_PluginApplication));
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("M+ 1c")).contains(QStringLiteral("M PLUS 1"), Qt::CaseInsensitive));

    auto second = std::make_unique<QAppServer>();
    EXPECT_EQ(QAppServer::referenceCount(), 2);
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);

    first.reset();
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
    EXPECT_TRUE(editorResourcesRegistered());

    second.reset();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(QAppServer::pumpSource(), Source::None);
    EXPECT_FALSE(editorResourcesRegistered());

    // A later instance starts afresh.
    QAppServer third;
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
    EXPECT_TRUE(editorResourcesRegistered());
}

TEST(QAppServer, HostRunLoopDeliversQueuedCallsDeferredDeletionsAndTimers)
{
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    QAppServer server(&context);
    ASSERT_EQ(QAppServer::pumpSource(), Source::HostRunLoop);
    ASSERT_EQ(loop.timers.size(), 1u);
    // It watches Qt's descriptor too: the timer is only a safety net.
    EXPECT_EQ(loop.interval, unsigned(QAppServer::SafetyIntervalMs));

    bool queued = false;
    bool timerFired = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queued = true; },
                              Qt::QueuedConnection);
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    QTimer::singleShot(5, QCoreApplication::instance(), [&] { timerFired = true; });

    EXPECT_FALSE(queued);
    EXPECT_FALSE(doomed.isNull());
    EXPECT_TRUE(fireUntil(loop, [&] { return queued && doomed.isNull() && timerFired; }))
        << "queued " << queued << " deleted " << doomed.isNull() << " timer " << timerFired;
}

TEST(QAppServer, PumpNeverReentersItself)
{
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    QAppServer server(&context);

    bool second = false;
    bool secondRanInsideNestedPump = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { second = true; },
                                      Qt::QueuedConnection);
            loop.fire(); // the host calling back while a tick runs
            secondRanInsideNestedPump = second;
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(fireUntil(loop, [&] { return second; }));
    EXPECT_FALSE(secondRanInsideNestedPump);
}

TEST(QAppServer, AHostLoopInsideACallOfOursKeepsQtsWorkDelivered)
{
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    QAppServer server(&context);

    // A pass of ours calls the host, which runs a loop of its own there (a modal question),
    // serving the plug-in's run loop; a call posted from another thread meanwhile is delivered
    // inside that loop, and the pass around it is entered again by nothing else.
    bool posted = false;
    bool deliveredInsideHostLoop = false;
    int passes = 0;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            ++passes;
            const QAppServer::HostCall call;
            postFromAnotherThread(posted);
            deliveredInsideHostLoop = fireUntil(loop, [&] { return posted; });
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(fireUntil(loop, [&] { return passes > 0; }));
    EXPECT_TRUE(deliveredInsideHostLoop);
    EXPECT_EQ(passes, 1);
}

TEST(QAppServer, WithoutARunLoopAHostIteratingTheMainContextPumps)
{
    QAppServer server;
    ASSERT_EQ(QAppServer::pumpSource(), Source::MainContext);
    // A GLib host iterates the default main context; the pump's sources there deliver a call
    // posted from another thread, and a deletion deferred outside any event loop.
    bool queued = false;
    postFromAnotherThread(queued);
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((doomed || !queued) && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(doomed.isNull());
    EXPECT_TRUE(queued);
}

// A GLib host: its loop iterates the default main context and calls the plug-in's run-loop
// handlers from sources of its own there, as Ardour does, or from sources of a context of its own
// that a source of its loop iterates (and so on, one context inside the other).
struct GLibHostLoop
{
    FakeRunLoop* loop;
    int fd;
    FakeRunLoop::IEventHandler* handler;
    bool inPlugin = false;
    int nested = 0; // the host's sources dispatched while a plug-in callback ran
    int calls = 0;

    static gboolean onFd(gint, GIOCondition, gpointer self)
    {
        auto* host = static_cast<GLibHostLoop*>(self);
        ++host->calls;
        host->inPlugin = true;
        host->handler->onFDIsSet(host->fd);
        host->inPlugin = false;
        return G_SOURCE_CONTINUE;
    }
    static gboolean onTimer(gpointer self)
    {
        auto* host = static_cast<GLibHostLoop*>(self);
        ++host->calls;
        host->inPlugin = true;
        host->loop->fire();
        host->inPlugin = false;
        return G_SOURCE_CONTINUE;
    }
    static gboolean onIdle(gpointer self)
    {
        auto* host = static_cast<GLibHostLoop*>(self);
        if (host->inPlugin)
            ++host->nested;
        return G_SOURCE_CONTINUE;
    }
    // Serves an inner context of the host's from a source of the context around it.
    static gboolean serve(gpointer inner)
    {
        while (g_main_context_iteration(static_cast<GMainContext*>(inner), FALSE)) {
        }
        return G_SOURCE_CONTINUE;
    }
};

// The host's sources, attached to their contexts and destroyed with this.
class HostSources
{
public:
    ~HostSources()
    {
        for (GSource* source : m_sources) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        for (GMainContext* context : m_contexts)
            g_main_context_unref(context);
    }
    void add(GSource* source, GMainContext* context, GSourceFunc callback, gpointer data)
    {
        g_source_set_callback(source, callback, data, nullptr);
        g_source_attach(source, context);
        m_sources.push_back(source);
    }
    GMainContext* newContext() { return m_contexts.emplace_back(g_main_context_new()); }

private:
    std::vector<GSource*> m_sources;
    std::vector<GMainContext*> m_contexts;
};

TEST(QAppServer, APumpNeverDispatchesTheHostsMainContext)
{
    // The host's contexts between its loop on the default context and the plug-in's handlers.
    for (int own : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << own << " contexts of the host's own");
        FakeRunLoop loop;
        FakeHostObject context(&loop);
        QAppServer server(&context);
        ASSERT_TRUE(QAppServer::wakesOnDescriptor());
        GLibHostLoop host{&loop, loop.watches[0].fd, loop.watches[0].handler};

        // The host's sources: an idle one of its own on the default context that is always
        // ready, so that any iteration of the context inside a plug-in callback runs it; each
        // context of its own served from a source of the one around it; the plug-in's descriptor
        // and timer on the innermost.
        HostSources sources;
        sources.add(g_idle_source_new(), nullptr, GLibHostLoop::onIdle, &host);
        GMainContext* handlers = nullptr;
        for (int i = 0; i < own; ++i) {
            GMainContext* inner = sources.newContext();
            sources.add(g_timeout_source_new(1), handlers, GLibHostLoop::serve, inner);
            handlers = inner;
        }
        sources.add(g_unix_fd_source_new(host.fd, G_IO_IN), handlers, G_SOURCE_FUNC(GLibHostLoop::onFd), &host);
        sources.add(g_timeout_source_new(10), handlers, GLibHostLoop::onTimer, &host);

        // Qt's work still reaches the plug-in: a call posted from another thread, a timer, and
        // a deletion deferred outside any event loop.
        bool queued = false;
        bool timerFired = false;
        QPointer<QObject> doomed = new QObject;
        doomed->deleteLater();
        postFromAnotherThread(queued);
        QTimer::singleShot(0, QCoreApplication::instance(), [&] { timerFired = true; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(queued && timerFired && doomed.isNull()) && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, TRUE);
        // A little longer, so that the plug-in's callbacks run many times more.
        const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < later)
            g_main_context_iteration(nullptr, FALSE);
        EXPECT_TRUE(queued);
        EXPECT_TRUE(timerFired);
        EXPECT_TRUE(doomed.isNull());
        EXPECT_GT(host.calls, 0);
        EXPECT_EQ(host.nested, 0) << "in " << host.calls << " plug-in callbacks";
    }
}

TEST(QAppServer, AHostGLibLoopInsideACallOfOursKeepsItsSourcesOutOfOurCallbacks)
{
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    QAppServer server(&context);
    ASSERT_TRUE(QAppServer::wakesOnDescriptor());
    GLibHostLoop host{&loop, loop.watches[0].fd, loop.watches[0].handler};

    // A pass of ours calls the host, whose loop is not GLib's, and the host asks a question in a
    // loop on the default context there (a GTK dialog), which serves the plug-in's descriptor:
    // its idle source runs in that loop, never inside the plug-in's callback from it; Qt's work
    // is delivered meanwhile.
    bool posted = false;
    bool deliveredInsideHostLoop = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            const QAppServer::HostCall call;
            HostSources sources;
            sources.add(g_idle_source_new(), nullptr, GLibHostLoop::onIdle, &host);
            sources.add(g_unix_fd_source_new(host.fd, G_IO_IN), nullptr, G_SOURCE_FUNC(GLibHostLoop::onFd), &host);
            postFromAnotherThread(posted);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!posted && std::chrono::steady_clock::now() < end)
                g_main_context_iteration(nullptr, TRUE);
            for (int i = 0; i < 200; ++i)
                g_main_context_iteration(nullptr, FALSE);
            deliveredInsideHostLoop = posted;
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(fireUntil(loop, [&] { return deliveredInsideHostLoop; }));
    EXPECT_GT(host.calls, 0);
    EXPECT_EQ(host.nested, 0) << "in " << host.calls << " plug-in callbacks";
}

TEST(QAppServer, RunLoopSourcesHandOverAndFallBack)
{
    FakeRunLoop hostLoop;
    FakeRunLoop frameLoop;
    FakeHostObject context(&hostLoop);
    FakeHostObject frame(&frameLoop);
    FakeHostObject frameWithoutLoop(nullptr);
    int view = 0;
    {
        QAppServer server(&context);
        EXPECT_EQ(QAppServer::activeRunLoop(), &hostLoop);
        EXPECT_GT(hostLoop.refs, 0); // kept referenced while offered

        // The view hands its plug frame's run loop over: one source at a time.
        EXPECT_TRUE(QAppServer::offerRunLoop(&view, &frame));
        EXPECT_EQ(QAppServer::activeRunLoop(), &frameLoop);
        EXPECT_TRUE(hostLoop.timers.empty());
        EXPECT_EQ(frameLoop.timers.size(), 1u);

        // Removed view: unregistered before it goes, back to the host context's loop.
        QAppServer::withdrawRunLoop(&view);
        EXPECT_TRUE(frameLoop.timers.empty());
        EXPECT_EQ(frameLoop.refs, 0);
        EXPECT_EQ(QAppServer::activeRunLoop(), &hostLoop);
        EXPECT_EQ(hostLoop.timers.size(), 1u);

        // A frame without a run loop changes nothing.
        EXPECT_FALSE(QAppServer::offerRunLoop(&view, &frameWithoutLoop));
        EXPECT_EQ(QAppServer::activeRunLoop(), &hostLoop);
    }
    EXPECT_TRUE(hostLoop.timers.empty());
    EXPECT_EQ(hostLoop.refs, 0);
    EXPECT_EQ(frameLoop.refs, 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST(QAppServer, WithoutHostRunLoopTheMainContextTakesOverAndBack)
{
    FakeRunLoop frameLoop;
    FakeRunLoop refusingLoop;
    refusingLoop.refuse = true;
    FakeHostObject frame(&frameLoop);
    FakeHostObject refusingFrame(&refusingLoop);
    int view = 0;
    int otherView = 0;

    QAppServer server;
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
    QAppServer::offerRunLoop(&view, &frame);
    EXPECT_EQ(QAppServer::pumpSource(), Source::HostRunLoop);

    // A newer loop that refuses the timer leaves the working one in charge.
    QAppServer::offerRunLoop(&otherView, &refusingFrame);
    EXPECT_EQ(QAppServer::activeRunLoop(), &frameLoop);
    EXPECT_EQ(frameLoop.timers.size(), 1u);

    QAppServer::withdrawRunLoop(&view);
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
    EXPECT_TRUE(frameLoop.timers.empty());
    QAppServer::withdrawRunLoop(&otherView);
    EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
}

TEST(QAppServer, HostRunLoopWakesOnTheDescriptorOfQtsWork)
{
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    int owner = 0;
    QAppServer server;
    ASSERT_TRUE(QAppServer::offerRunLoop(&owner, &context));
    // The timer stays; the descriptor comes beside it.
    EXPECT_EQ(loop.timers.size(), 1u);
    ASSERT_EQ(loop.watches.size(), 1u);
    EXPECT_TRUE(QAppServer::wakesOnDescriptor());
    FakeRunLoop::IEventHandler* handler = loop.watches[0].handler;
    const int fd = loop.watches[0].fd;
    ASSERT_GE(fd, 0);
    settle(handler, fd);
    ASSERT_FALSE(readable(fd, 0));

    // A call posted from another thread makes it readable; a wake for another descriptor pumps
    // nothing, a wake for it delivers the call and empties it.
    bool queued = false;
    postFromAnotherThread(queued);
    EXPECT_TRUE(readable(fd, 0));
    handler->onFDIsSet(fd + 1000);
    handler->onFDIsSet(-1);
    EXPECT_FALSE(queued);
    handler->onFDIsSet(fd);
    EXPECT_TRUE(queued);
    settle(handler, fd);
    EXPECT_FALSE(readable(fd, 0));

    // A timer of the application's thread makes it readable when it is due, with nobody pumping.
    bool fired = false;
    QTimer::singleShot(50, QCoreApplication::instance(), [&] { fired = true; });
    EXPECT_TRUE(readable(fd, 10000));
    for (int i = 0; i < 100 && !fired; ++i) {
        handler->onFDIsSet(fd);
        readable(fd, 100);
    }
    EXPECT_TRUE(fired);

    // Withdrawn: handler and timer unregistered; a late wake through the old handler does nothing.
    handler->addRef();
    QAppServer::withdrawRunLoop(&owner);
    EXPECT_TRUE(loop.watches.empty());
    EXPECT_TRUE(loop.timers.empty());
    EXPECT_FALSE(QAppServer::wakesOnDescriptor());
    queued = false;
    postFromAnotherThread(queued);
    handler->onFDIsSet(fd);
    EXPECT_FALSE(queued);
    handler->release();
}

TEST(QAppServer, RunLoopThatRefusesTheDescriptorKeepsTheTimer)
{
    FakeRunLoop loop;
    loop.refuseEvents = true;
    FakeHostObject context(&loop);
    QAppServer server(&context);
    EXPECT_EQ(QAppServer::pumpSource(), Source::HostRunLoop);
    EXPECT_FALSE(QAppServer::wakesOnDescriptor());
    ASSERT_EQ(loop.timers.size(), 1u);
    bool queued = false;
    postFromAnotherThread(queued);
    EXPECT_TRUE(fireUntil(loop, [&] { return queued; }));
}

TEST(QAppServer, FactoryContextRunLoopIsTheOldestOffer)
{
    FakeRunLoop factoryLoop;
    FakeRunLoop instanceLoop;
    FakeHostObject factoryContext(&factoryLoop);
    FakeHostObject instanceContext(&instanceLoop);
    FakeHostObject withoutLoop(nullptr);

    // Given before any instance: kept for the first one.
    EXPECT_TRUE(QAppServer::setFactoryContext(&factoryContext));
    EXPECT_GT(factoryLoop.refs, 0);
    {
        QAppServer first;
        EXPECT_EQ(QAppServer::activeRunLoop(), &factoryLoop);
        EXPECT_EQ(factoryLoop.timers.size(), 1u);
        EXPECT_EQ(factoryLoop.watches.size(), 1u);
        {
            // An instance's own context is newer.
            QAppServer second(&instanceContext);
            EXPECT_EQ(QAppServer::activeRunLoop(), &instanceLoop);
            EXPECT_TRUE(factoryLoop.timers.empty());
            EXPECT_TRUE(factoryLoop.watches.empty());
        }
        EXPECT_EQ(QAppServer::activeRunLoop(), &factoryLoop);

        // Let go: unregistered before the factory can release it; given again: the newest.
        EXPECT_FALSE(QAppServer::setFactoryContext(&withoutLoop));
        EXPECT_TRUE(factoryLoop.timers.empty());
        EXPECT_TRUE(factoryLoop.watches.empty());
        EXPECT_EQ(factoryLoop.refs, 0);
        EXPECT_EQ(QAppServer::pumpSource(), Source::MainContext);
        EXPECT_TRUE(QAppServer::setFactoryContext(&factoryContext));
        EXPECT_EQ(QAppServer::activeRunLoop(), &factoryLoop);
    }
    EXPECT_TRUE(factoryLoop.timers.empty());
    EXPECT_TRUE(factoryLoop.watches.empty());
    // A later first instance finds it again.
    {
        QAppServer again;
        EXPECT_EQ(QAppServer::activeRunLoop(), &factoryLoop);
    }
    QAppServer::setFactoryContext(nullptr);
    EXPECT_EQ(factoryLoop.refs, 0);
    EXPECT_EQ(instanceLoop.refs, 0);
}

// Reads what the process writes to standard error while work runs.
template <typename Work>
std::string standardErrorOf(Work work)
{
    std::fflush(stderr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    const int saved = dup(2);
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    work();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[512];
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(pipeFds[0]);
    return text;
}

TEST(QAppServer, QtsMessagesStayOffTheHostsTerminalWhileTheApplicationIsOurs)
{
    const std::string during = standardErrorOf([] {
        QAppServer server;
        qWarning("a note of Qt's inside the host");
        qCritical("another one");
    });
    EXPECT_EQ(during.find("inside the host"), std::string::npos) << during;
    EXPECT_EQ(during.find("another one"), std::string::npos) << during;
    // The handler before it is back once the application went.
    const std::string after = standardErrorOf([] { qWarning("after the plug-in"); });
    EXPECT_NE(after.find("after the plug-in"), std::string::npos) << after;
}

TEST(QAppServer, HostLocaleAndPlatformVariableAreLeftAsTheHostHadThem)
{
    const zelktest::ScopedLocale locale;
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const zelktest::ScopedEnv language("LC_ALL", "C.UTF-8"); // Qt would take this one
    const zelktest::ScopedEnv platform("QT_QPA_PLATFORM", "wayland");
    const zelktest::ScopedEnv display("DISPLAY");
    unsetenv("DISPLAY");

    QAppServer server;
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
    // No display: offscreen, with the host's variable restored afterwards.
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("wayland"));
}

TEST(QAppServer, PlatformChoice)
{
    struct Case
    {
        const char* requested;
        bool display;
        const char* expected;
    };
    const Case cases[] = {
        {"", true, "xcb"},
        {"", false, "offscreen"},
        {"xcb", true, "xcb"},
        {"xcb", false, "offscreen"}, // a failing xcb start would abort the host
        {"offscreen", true, "offscreen"},
        {"minimal", false, "minimal"},
        {"minimal:enable_fonts", true, "minimal:enable_fonts"},
        {"wayland", true, "xcb"},
        {"wayland", false, "offscreen"},
        {"eglfs", false, "offscreen"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QAppServer::choosePlatform(c.requested, c.display), QByteArray(c.expected))
            << "requested '" << c.requested << "' display " << c.display;
    }
}

TEST(QAppServer, JoinsAnExistingCoreApplicationWithoutDeletingIt)
{
    int argc = 0;
    QCoreApplication hostApp(argc, nullptr);
    {
        QAppServer server;
        EXPECT_EQ(QAppServer::application(), &hostApp);
        EXPECT_FALSE(QAppServer::ownsApplication());
        EXPECT_FALSE(QAppServer::hasWidgetApplication()); // the model works without an editor
        EXPECT_EQ(QAppServer::pumpSource(), Source::QtTimer);
    }
    EXPECT_EQ(QCoreApplication::instance(), &hostApp);
}

TEST(QAppServer, DoesNotPumpAnApplicationWhoseLoopRuns)
{
    int argc = 0;
    QCoreApplication hostApp(argc, nullptr);
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    Source seen = Source::QtTimer;
    std::size_t registered = 1;
    QTimer::singleShot(0, &hostApp, [&] {
        {
            QAppServer server(&context);
            seen = QAppServer::pumpSource();
            registered = loop.timers.size();
        }
        hostApp.quit();
    });
    hostApp.exec();
    EXPECT_EQ(seen, Source::None);
    EXPECT_EQ(registered, 0u);
    EXPECT_EQ(loop.refs, 0);
}

TEST(QAppServer, ApplicationIsDeletedOnlyOnTheThreadThatCreatedIt)
{
    auto mainRef = std::make_unique<QAppServer>();
    QCoreApplication* app = QCoreApplication::instance();
    std::unique_ptr<QAppServer> otherRef;
    std::thread([&] { otherRef = std::make_unique<QAppServer>(); }).join();
    mainRef.reset();
    std::thread([&] { otherRef.reset(); }).join(); // the last reference, off the creating thread
    EXPECT_EQ(QAppServer::referenceCount(), 0);
    EXPECT_EQ(QCoreApplication::instance(), app);

    // Still ours: the next reference takes it over and the last one on this thread deletes it.
    {
        QAppServer again;
        EXPECT_TRUE(QAppServer::ownsApplication());
        EXPECT_EQ(QCoreApplication::instance(), app);
    }
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

namespace {

// Posts through a queued signal: Qt makes and frees each call's event itself, so nothing of the
// project's crosses Qt's posted-event queue, whose lock ThreadSanitizer cannot see.
class Poster : public QObject
{
    Q_OBJECT
signals:
    void post();
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    int delivered = 0; // main thread only
public slots:
    void take() { ++delivered; }
};

} // namespace

TEST(QAppServer, NoWakeUpIsLostWhileAnotherThreadPostsAtRandomMoments)
{
    DescriptorPump pump;
    ASSERT_TRUE(pump.ready());
    FakeRunLoop::IEventHandler* handler = pump.handler();
    const int fd = pump.fd();

    // The host waits for the descriptor alone; whenever a posted call is undelivered, it must
    // become readable.
    std::atomic<int> posted{0};
    std::atomic<bool> done{false};
    Poster sender;
    Receiver receiver;
    QObject::connect(&sender, &Poster::post, &receiver, &Receiver::take, Qt::QueuedConnection);
    const int& delivered = receiver.delivered;
    std::thread poster([&] {
        std::mt19937 random(7);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < end; ++i) {
            emit sender.post();
            ++posted;
            if (random() % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
        }
        done = true;
    });
    bool lost = false;
    while (!lost && !(done && delivered == posted)) {
        if (readable(fd, 5000)) {
            handler->onFDIsSet(fd);
            continue;
        }
        // Nothing for five seconds: a lost wake-up if calls wait while the descriptor is empty.
        lost = delivered < posted.load() && !readable(fd, 0);
    }
    poster.join();
    EXPECT_FALSE(lost) << "delivered " << delivered << " of " << posted.load();
    EXPECT_GT(posted.load(), 0);
}

TEST(QAppServer, ADeclinedPumpLeavesTheDescriptorEmpty)
{
    DescriptorPump pump;
    ASSERT_TRUE(pump.ready());
    FakeRunLoop::IEventHandler* handler = pump.handler();
    const int fd = pump.fd();

    // From inside a pass: the pass running serves the work, and the host is not called again
    // at once by a descriptor left readable.
    bool inner = false;
    bool emptyAfterDecline = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            postFromAnotherThread(inner);
            handler->onFDIsSet(fd);
            emptyAfterDecline = !readable(fd, 0);
        },
        Qt::QueuedConnection);
    handler->onFDIsSet(fd);
    EXPECT_TRUE(emptyAfterDecline);
    for (int i = 0; i < 100 && !inner && readable(fd, 100); ++i)
        handler->onFDIsSet(fd);
    EXPECT_TRUE(inner);

    // From a thread that is not the application's: nothing runs there, and the descriptor empties.
    settle(handler, fd);
    bool other = false;
    postFromAnotherThread(other);
    ASSERT_TRUE(readable(fd, 0));
    std::thread([&] { handler->onFDIsSet(fd); }).join();
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_FALSE(other);
}

TEST(QAppServer, TheLastReferenceDroppedInsideAPumpTakesTheApplicationDownAfterIt)
{
    FakeRunLoop loop;
    FakeHostObject context(&loop);
    auto server = std::make_unique<QAppServer>(&context);
    QCoreApplication* app = QCoreApplication::instance();
    bool aliveInside = false;
    QMetaObject::invokeMethod(
        app,
        [&] {
            server.reset(); // the host terminating the last instance from inside a pass
            aliveInside = QCoreApplication::instance() == app;
        },
        Qt::QueuedConnection);
    fireUntil(loop, [&] { return !server; });
    EXPECT_TRUE(aliveInside);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(loop.timers.empty());
    EXPECT_TRUE(loop.watches.empty());

    // A new first reference made inside the same pass keeps the application instead.
    server = std::make_unique<QAppServer>(&context);
    app = QCoreApplication::instance();
    std::unique_ptr<QAppServer> next;
    QMetaObject::invokeMethod(
        app,
        [&] {
            server.reset();
            next = std::make_unique<QAppServer>(&context);
        },
        Qt::QueuedConnection);
    fireUntil(loop, [&] { return bool(next); });
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_TRUE(QAppServer::ownsApplication());
    bool queued = false;
    postFromAnotherThread(queued);
    EXPECT_TRUE(fireUntil(loop, [&] { return queued; }));
}

namespace {

// A run loop that calls back into the plug-in from inside a registration, as a host may.
class CallingBackRunLoop : public FakeRunLoop
{
public:
    std::function<void()> onRegisterTimer;
    std::function<void()> onRegisterEvents;
    Steinberg::tresult PLUGIN_API registerTimer(ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override
    {
        const Steinberg::tresult result = FakeRunLoop::registerTimer(handler, ms);
        if (auto hook = std::exchange(onRegisterTimer, nullptr))
            hook();
        return result;
    }
    Steinberg::tresult PLUGIN_API registerEventHandler(IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override
    {
        const Steinberg::tresult result = FakeRunLoop::registerEventHandler(handler, fd);
        if (auto hook = std::exchange(onRegisterEvents, nullptr))
            hook();
        return result;
    }
};

// A frame whose run loop calls back from inside its registrations, and another host object.
class QAppServerCallBack : public testing::Test
{
protected:
    CallingBackRunLoop frameLoop;
    FakeHostObject frame{&frameLoop};
    FakeRunLoop otherLoop;
    FakeHostObject other{&otherLoop};
    int view = 0;
    int otherView = 0;
};

} // namespace

TEST_F(QAppServerCallBack, AHostCallingBackFromInsideARegistrationNeitherDeadlocksNorLeavesAnything)
{
    // The last reference dropped, and the view's offer withdrawn, from inside the registration.
    auto server = std::make_unique<QAppServer>();
    frameLoop.onRegisterEvents = [&] { QAppServer::offerRunLoop(&otherView, &other); };
    frameLoop.onRegisterTimer = [&] {
        QAppServer::withdrawRunLoop(&view);
        server.reset();
    };
    QAppServer::offerRunLoop(&view, &frame);
    EXPECT_FALSE(server);
    EXPECT_EQ(QAppServer::referenceCount(), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(frameLoop.timers.empty());
    EXPECT_TRUE(frameLoop.watches.empty());
    EXPECT_TRUE(otherLoop.timers.empty());
    EXPECT_EQ(frameLoop.refs, 0);
    EXPECT_EQ(otherLoop.refs, 0);
}

TEST_F(QAppServerCallBack, AnOfferWithdrawnFromInsideARegistrationLetsGoOfItsLoopAtOnce)
{
    QAppServer server;
    // Both wait for the lock; the withdrawal drops the waiting offer and its reference now.
    int refsAfterWithdrawal = -1;
    frameLoop.onRegisterTimer = [&] {
        QAppServer::offerRunLoop(&otherView, &other);
        QAppServer::withdrawRunLoop(&otherView);
        refsAfterWithdrawal = otherLoop.refs;
    };
    QAppServer::offerRunLoop(&view, &frame);
    EXPECT_EQ(refsAfterWithdrawal, 0);
    EXPECT_EQ(otherLoop.registrations, 0);
    EXPECT_EQ(QAppServer::activeRunLoop(), &frameLoop);
    QAppServer::withdrawRunLoop(&view);
    EXPECT_TRUE(frameLoop.timers.empty());
    EXPECT_EQ(frameLoop.refs, 0);
}

TEST(QAppServer, AnInstanceOfferOfTheFactorysLoopIsWithdrawnWithoutRegisteringAgain)
{
    CallingBackRunLoop loop;
    FakeHostObject context(&loop);
    ASSERT_TRUE(QAppServer::setFactoryContext(&context));
    {
        QAppServer first;
        QAppServer second(&context);
        EXPECT_EQ(loop.registrations, 1);
        EXPECT_EQ(loop.timers.size(), 1u);
    }
    // The second's withdrawal fell back to the same loop: the registration stayed.
    EXPECT_EQ(loop.registrations, 1);
    EXPECT_TRUE(loop.timers.empty());
    QAppServer::setFactoryContext(nullptr);
    EXPECT_EQ(loop.refs, 0);
}

#include "QAppServerTest.moc"
