#include "plugin/QAppServer.h"

#include "qtpatches/BusyScope.h"
#include "qtpatches/HostEventFilter.h"
#include "qtpatches/PluginMode.h"
#include "ui/UIDefines.h"
#include "plugin/ProcessExit.h"
#include "plugin/WakeDispatcher.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugview.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <glib.h>

// Generated from the model_editor resource collection.
int qInitResources_model_editor();
int qCleanupResources_model_editor();

void initResource()
{
    qInitResources_model_editor();
}

void cleanupResource()
{
    qCleanupResources_model_editor();
}

using Steinberg::FUnknown;
using Steinberg::IPtr;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::Linux::IEventHandler;
using Steinberg::Linux::IRunLoop;
using Steinberg::Linux::ITimerHandler;

namespace PLOME_M {

QMutex QAppServer::m_mutex;
QAtomicInt QAppServer::m_refCount;
CApplication* QAppServer::m_pQApplication = nullptr;

CApplication::CApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

CApplication::~CApplication() = default;

namespace {

// Qt keeps the argument count and vector for the application's lifetime, and takes the options
// it reads out of them.
int s_argc = 0;
char s_programName[] = "";
char s_platformOption[] = "-platform";
QByteArray s_platform;
char* s_argv[4] = {};

// Counting and interface query of an object handed to the host's run loop.
template <typename Face>
class RunLoopHandler : public Face
{
public:
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, Face::iid, Face)
        QUERY_INTERFACE(iid, obj, FUnknown::iid, Face)
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~RunLoopHandler() = default;

private:
    std::atomic<uint32> m_refs{1};
};

// The host run loop calls this; it only pumps.
class PumpTimerHandler : public RunLoopHandler<ITimerHandler>
{
public:
    void PLUGIN_API onTimer() override { QAppServer::pump(); }
};

// Watches the application dispatcher's wake-up descriptor for the host run loop; on a wake it
// pumps, which also empties the descriptor. A call for another descriptor, or after the handler
// was unregistered, does nothing.
class PumpEventHandler : public RunLoopHandler<IEventHandler>
{
public:
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override
    {
        const int watched = m_fd.load();
        if (watched >= 0 && fd == watched)
            QAppServer::pump();
    }
    // The descriptor a run loop took; -1 while none has it.
    void watch(int fd) { m_fd = fd; }

private:
    std::atomic<int> m_fd{-1};
};

struct RunLoopOffer
{
    const void* owner;
    IPtr<IRunLoop> runLoop;
};

// Process-wide pump state; every member is guarded by QAppServer::m_mutex.
struct Pump
{
    bool enabled = false;
    std::vector<RunLoopOffer> offers; // oldest first
    IPtr<IRunLoop> active;            // registered with handler (and events, when it took them)
    PumpTimerHandler* handler = nullptr;
    PumpEventHandler* events = nullptr;
    bool eventsRegistered = false;
    QPointer<QTimer> timer;           // the fallback in a host's own application
    bool timerRunning = false;
    // The fallback in the plug-in's own application: sources on the default GLib main
    // context, dispatched by a host that iterates it (never by the plug-in).
    GSource* contextWake = nullptr;
    GSource* contextTimer = nullptr;
};

Pump* s_pTimer = nullptr;
// Offers and withdrawals asked under the pump's lock (a host calling from inside a run-loop call
// of ours), carried out once the lock is free: one for each owner, the newest, and a request made
// meanwhile without the lock drops it, so that a run loop withdrawn is never referenced again. A
// null run loop withdraws. Guarded by QAppServer::m_mutex.
std::vector<RunLoopOffer> s_waiting;
// The run loop of the factory's host context, referenced; offered to every new pump first.
IRunLoop* s_factoryRunLoop = nullptr;
const char s_factoryOwner = 0;
bool s_ownsApplication = false;
QThread* s_creatorThread = nullptr;
// Set when a declined pump emptied the descriptor: the pass running then signals again.
std::atomic<bool> s_owed{false};
// The last reference went while a call of ours was on the stack: the application goes once the
// outermost has returned, unless a new reference came first.
bool s_teardownPending = false;
// Deleted after the application, once Qt's threads that wake it are gone.
WakeDispatcher* s_dispatcher = nullptr;
// The message handler before the plug-in's own application took Qt's messages.
QtMessageHandler s_previousHandler = nullptr;

// The host's terminal is the host's: Qt's own notes (a drop's late answer, a missing runtime
// folder) stay out of it. A fatal one is still told before Qt aborts.
void keepQuiet(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg)
        return;
    if (s_previousHandler)
        s_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Calls into the host made since the innermost pump began: a pump asked from inside one is the
// host running a loop of its own there (a modal question), and serves Qt's work meanwhile.
// Application thread only.
__attribute__((tls_model("initial-exec"))) thread_local int t_hostCallsInPump = 0;
// GLib's dispatch depth on this thread (g_main_depth) when the innermost call into the host began.
__attribute__((tls_model("initial-exec"))) thread_local int t_hostCallDepth = 0;
int s_pumpDepth = 0;

// True when the host's loop may be dispatching a source of the default GLib main context on this
// thread right now, at any depth, and Qt's sources wait there too (Qt's GLib dispatcher): that
// loop dispatches them itself. The host's dispatches are all of them outside a pass of ours, and
// inside one those since the innermost call into the host (the ones below are the pass's). GLib
// tells how deep dispatches of any context nest on the thread, and the innermost source alone:
// one dispatch is the default context's when that source is; under two or more, the outer
// sources cannot be seen and may be that context's (a host serving a context of its own from
// inside its loop), so the host is taken to iterate it. (Ownership tells nothing: Qt's GLib
// dispatcher holds the context for good.)
bool hostIteratesQtSources()
{
    WakeDispatcher* dispatcher = WakeDispatcher::current();
    if (!dispatcher || !dispatcher->servesMainContext())
        return false;
    const int hostDispatches = g_main_depth() - (s_pumpDepth > 0 ? t_hostCallDepth : 0);
    if (hostDispatches >= 2)
        return true;
    GSource* current = g_main_current_source();
    return hostDispatches == 1 && current && g_source_get_context(current) == g_main_context_default();
}

// A call into the host's run loop, made under the lock.
template <typename Call>
auto callRunLoop(Call call)
{
    QAppServer::HostCall busy;
    return call();
}

// Runs fn on the timer's thread: at once when that is this thread, else queued there.
template <typename Fn>
void onTimerThread(QTimer* timer, Fn fn)
{
    if (timer->thread() == QThread::currentThread())
        fn();
    else
        QMetaObject::invokeMethod(timer, fn, Qt::QueuedConnection);
}

void startFallbackTimer(Pump& pump)
{
    if (!pump.timer) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        auto* timer = new QTimer;
        // In a host's own application only a safety net: the host's loop delivers Qt's work.
        timer->setInterval(s_ownsApplication ? QAppServer::PumpIntervalMs : QAppServer::SafetyIntervalMs);
        QObject::connect(timer, &QTimer::timeout, timer, [] { QAppServer::pump(); });
        if (timer->thread() != app->thread())
            timer->moveToThread(app->thread());
        pump.timer = timer;
    }
    QTimer* timer = pump.timer.data();
    onTimerThread(timer, [timer] { timer->start(); });
    pump.timerRunning = true;
}

void stopFallbackTimer(Pump& pump)
{
    if (pump.timer && pump.timerRunning) {
        QTimer* timer = pump.timer.data();
        onTimerThread(timer, [timer] { timer->stop(); });
    }
    pump.timerRunning = false;
}

gboolean pumpFromContext(gpointer)
{
    QAppServer::pump();
    return G_SOURCE_CONTINUE;
}

gboolean pumpFromContextFd(gint, GIOCondition, gpointer)
{
    QAppServer::pump();
    return G_SOURCE_CONTINUE;
}

void detachSource(GSource*& source)
{
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
}

// The plug-in's own application without a host run loop: a host iterating the default GLib
// main context wakes the pump for Qt's work and, as a safety net, now and then.
void attachContextSources(Pump& pump)
{
    if (pump.contextWake || pump.contextTimer)
        return;
    WakeDispatcher* dispatcher = WakeDispatcher::current();
    const int fd = dispatcher ? dispatcher->wakeDescriptor() : -1;
    GMainContext* context = g_main_context_default();
    if (fd >= 0) {
        pump.contextWake = g_unix_fd_source_new(fd, G_IO_IN);
        g_source_set_callback(pump.contextWake, G_SOURCE_FUNC(pumpFromContextFd), nullptr, nullptr);
        g_source_attach(pump.contextWake, context);
    }
    pump.contextTimer = g_timeout_source_new(fd >= 0 ? QAppServer::SafetyIntervalMs : QAppServer::PumpIntervalMs);
    g_source_set_callback(pump.contextTimer, pumpFromContext, nullptr, nullptr);
    g_source_attach(pump.contextTimer, context);
}

void detachContextSources(Pump& pump)
{
    detachSource(pump.contextWake);
    detachSource(pump.contextTimer);
}

void startFallback(Pump& pump)
{
    if (s_ownsApplication && WakeDispatcher::current())
        attachContextSources(pump);
    else if (!pump.timerRunning)
        startFallbackTimer(pump);
}

void stopFallback(Pump& pump)
{
    detachContextSources(pump);
    stopFallbackTimer(pump);
}

void unregisterRunLoop(Pump& pump)
{
    if (pump.active) {
        IPtr<IRunLoop> runLoop = pump.active;
        pump.active = nullptr;
        if (pump.eventsRegistered) {
            pump.events->watch(-1);
            pump.eventsRegistered = false;
            callRunLoop([&] { return runLoop->unregisterEventHandler(pump.events); });
        }
        callRunLoop([&] { return runLoop->unregisterTimer(pump.handler); });
    }
}

// The run loop watches the dispatcher's wake-up descriptor when it takes it; the timer is then
// only a safety net. A run loop that refuses the descriptor keeps the 10 ms timer alone, unless
// the application is the host's.
bool registerWith(Pump& pump, const IPtr<IRunLoop>& runLoop)
{
    WakeDispatcher* dispatcher = WakeDispatcher::current();
    const int fd = dispatcher ? dispatcher->wakeDescriptor() : -1;
    bool events = false;
    if (fd >= 0) {
        pump.events->watch(fd);
        events = callRunLoop([&] { return runLoop->registerEventHandler(pump.events, fd); }) == Steinberg::kResultOk;
        if (!events)
            pump.events->watch(-1);
    }
    // A host's own application delivers Qt's work from its own loop: a safety net there too.
    const uint32 interval = events || !s_ownsApplication ? QAppServer::SafetyIntervalMs : QAppServer::PumpIntervalMs;
    if (callRunLoop([&] { return runLoop->registerTimer(pump.handler, interval); }) != Steinberg::kResultOk) {
        if (events) {
            pump.events->watch(-1);
            callRunLoop([&] { return runLoop->unregisterEventHandler(pump.events); });
        }
        return false;
    }
    pump.active = runLoop;
    pump.eventsRegistered = events;
    return true;
}

// Makes the newest offer that accepts the timer the source, else the fallback.
void choosePumpSource(Pump& pump)
{
    if (!pump.enabled)
        return;
    for (auto it = pump.offers.rbegin(); it != pump.offers.rend(); ++it) {
        if (pump.active == it->runLoop)
            return;
        // A copy: a host calling back may change the offers meanwhile.
        const IPtr<IRunLoop> runLoop = it->runLoop;
        stopFallback(pump);
        unregisterRunLoop(pump);
        if (registerWith(pump, runLoop))
            return;
    }
    unregisterRunLoop(pump);
    startFallback(pump);
}

void stopPump(Pump& pump)
{
    unregisterRunLoop(pump);
    pump.offers.clear();
    stopFallback(pump);
    if (QTimer* timer = pump.timer.data()) {
        if (timer->thread() == QThread::currentThread())
            delete timer;
        else
            timer->deleteLater();
    }
    if (pump.handler) {
        pump.handler->release();
        pump.handler = nullptr;
    }
    if (pump.events) {
        pump.events->release();
        pump.events = nullptr;
    }
}

IPtr<IRunLoop> runLoopOf(FUnknown* source)
{
    IPtr<IRunLoop> runLoop;
    if (!source)
        return runLoop;
    IRunLoop* raw = nullptr;
    if (source->queryInterface(IRunLoop::iid, reinterpret_cast<void**>(&raw)) == Steinberg::kResultOk
        && raw)
        runLoop = Steinberg::owned(raw);
    return runLoop;
}

bool offerRunLoopLocked(const void* owner, const IPtr<IRunLoop>& runLoop)
{
    if (!s_pTimer)
        return false;
    Pump& pump = *s_pTimer;
    for (auto it = pump.offers.begin(); it != pump.offers.end(); ++it) {
        if (it->owner == owner) {
            pump.offers.erase(it);
            break;
        }
    }
    if (runLoop)
        pump.offers.push_back({owner, runLoop});
    choosePumpSource(pump);
    return bool(runLoop);
}

// Forgets the owner's request that waits for the lock, with its reference on a run loop.
void dropWaitingLocked(const void* owner)
{
    for (auto it = s_waiting.begin(); it != s_waiting.end(); ++it) {
        if (it->owner == owner) {
            s_waiting.erase(it);
            return;
        }
    }
}

void withdrawLocked(const void* owner)
{
    if (!s_pTimer)
        return;
    Pump& pump = *s_pTimer;
    for (auto it = pump.offers.begin(); it != pump.offers.end(); ++it) {
        if (it->owner != owner)
            continue;
        const IPtr<IRunLoop> withdrawn = it->runLoop;
        pump.offers.erase(it);
        // The same loop offered by another owner (an instance's context and the factory's)
        // and next in line: the registration stays as it is.
        if (pump.active == withdrawn && (pump.offers.empty() || pump.offers.back().runLoop != withdrawn))
            unregisterRunLoop(pump); // while the owner's run loop is still alive
        choosePumpSource(pump);
        return;
    }
}

// Restores the process locale on scope exit (Qt's application constructor sets it from the
// environment).
class LocaleGuard
{
public:
    LocaleGuard()
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            m_saved = current;
    }
    ~LocaleGuard()
    {
        if (!m_saved.empty())
            std::setlocale(LC_ALL, m_saved.c_str());
    }

private:
    std::string m_saved;
};

QByteArray platformName(const QByteArray& value)
{
    const int colon = value.indexOf(':');
    return (colon < 0 ? value : value.left(colon)).trimmed();
}

CApplication* createApplication()
{
    const QByteArray requested = qgetenv("QT_QPA_PLATFORM");
    const QByteArray name = platformName(requested);
    const bool headless = name == "offscreen" || name == "minimal";
    s_platform = QAppServer::choosePlatform(requested, !headless && QAppServer::canOpenDisplay());
    // The platform as an argument, which Qt prefers to its variable: the host's environment is
    // only read, never written, since its other threads read it meanwhile. No program name, as
    // before: the application's name stays empty.
    s_argc = 3;
    s_argv[0] = s_programName;
    s_argv[1] = s_platformOption;
    s_argv[2] = s_platform.data();
    s_argv[3] = nullptr;

    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
    CApplication* app = nullptr;
    {
        LocaleGuard locale;
        // Our dispatcher around the platform's, so that a host run loop can wait for Qt's work.
        if (!QThread::currentThread()->eventDispatcher())
            QThread::currentThread()->setEventDispatcher(new WakeDispatcher);
        // Default application flags: older flag values make every top-level widget create its
        // native window at construction.
        app = new CApplication(s_argc, s_argv);
    }
    // Native input reaches the widgets within the call that delivered it.
    QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
    return app;
}

} // namespace

QByteArray QAppServer::choosePlatform(const QByteArray& requested, bool displayAvailable)
{
    const QByteArray name = platformName(requested);
    if (name == "offscreen" || name == "minimal")
        return requested;
    if (name == "xcb" && displayAvailable)
        return requested;
    return displayAvailable ? QByteArray("xcb") : QByteArray("offscreen");
}

bool QAppServer::canOpenDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    void* lib = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!lib)
        return false;
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        ok = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    dlclose(lib);
    return ok;
}

// The pump's lock, known to the thread that holds it: a host calling back into the plug-in
// from inside a run-loop call made under it finds its work deferred instead of a deadlock.
// Taken again by the thread that holds it (a host asking from inside such a call), it only
// reads on: what would change the pump then is deferred by the caller.
class QAppServer::Lock
{
public:
    Lock()
        : m_outer(!BusyScope::locked())
    {
        if (m_outer) {
            QAppServer::m_mutex.lock();
            BusyScope::setLocked(true);
        }
    }
    ~Lock()
    {
        if (!m_outer)
            return;
        QAppServer::m_mutex.unlock();
        BusyScope::setLocked(false); // runs what waited for the lock
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    const bool m_outer;
};

QAppServer::HostCall::HostCall()
    : m_outerDepth(t_hostCallDepth)
{
    ++t_hostCallsInPump;
    t_hostCallDepth = g_main_depth();
}

QAppServer::HostCall::~HostCall()
{
    --t_hostCallsInPump;
    t_hostCallDepth = m_outerDepth;
}

bool QAppServer::busy()
{
    return BusyScope::busy();
}

void QAppServer::whenIdle(std::function<void()> work)
{
    BusyScope::whenIdle(std::move(work));
}

QAppServer::QAppServer(FUnknown* hostContext)
{
    // Made from inside a run-loop call of ours: the host's context is asked now, offered later.
    IPtr<IRunLoop> contextLoop = runLoopOf(hostContext);
    const bool calledBack = BusyScope::locked();
    Lock lock;
    if (m_refCount.loadAcquire() == 0) {
        QCoreApplication* existing = QCoreApplication::instance();
        bool loopRuns = false;
        s_teardownPending = false; // a reference came before the deferred teardown ran
        if (!existing) {
            // Qt's messages of the plug-in's own application; a host's own keeps its handler.
            s_previousHandler = qInstallMessageHandler(keepQuiet);
            m_pQApplication = createApplication();
            s_ownsApplication = true;
            s_creatorThread = QThread::currentThread();
            // Taken from the application's children: it is deleted after the application.
            s_dispatcher = WakeDispatcher::current();
            if (s_dispatcher)
                s_dispatcher->setParent(nullptr);
        } else {
            // Ours when an earlier shut-down on another thread had to leave it alive.
            s_ownsApplication = m_pQApplication && existing == m_pQApplication;
            if (!s_ownsApplication && existing->thread() == QThread::currentThread())
                loopRuns = existing->thread()->loopLevel() > 0;
        }
        PluginMode::setOwnApplication(s_ownsApplication);
        PluginMode::setHostApplication(!s_ownsApplication);
        if (!s_pTimer) { // else left by a shut-down during exit
            s_pTimer = new Pump;
            s_pTimer->handler = new PumpTimerHandler;
            s_pTimer->events = new PumpEventHandler;
            if (s_factoryRunLoop)
                s_pTimer->offers.push_back({&s_factoryOwner, IPtr<IRunLoop>(s_factoryRunLoop)});
        }
        s_pTimer->enabled = !loopRuns;
        qInitResources_model_editor();
        // The editor asks for a family that Debian ships under another name.
        UI::installFontSubstitution();
        choosePumpSource(*s_pTimer);
        // In a host's own application too: the text fields need it there as well.
        HostEventFilter::install();
    }
    m_refCount.ref();
    // After the application is up: the exit handler then runs before Qt's for what it set up.
    watchProcessExit();
    if (contextLoop) {
        if (calledBack)
            deferLocked(this, contextLoop);
        else
            offerRunLoopLocked(this, contextLoop);
    }
}

QAppServer::~QAppServer()
{
    const void* owner = this;
    if (BusyScope::locked()) {
        // Released by a host calling back from inside a run-loop call of ours.
        dropWaitingLocked(owner);
        BusyScope::whenIdle([owner] { dropReference(owner); });
        return;
    }
    dropReference(owner);
}

void QAppServer::dropReference(const void* owner)
{
    Lock lock;
    dropWaitingLocked(owner);
    withdrawLocked(owner);
    if (m_refCount.deref())
        return;
    s_waiting.clear();

    if (processExiting()) {
        // Qt's exit handlers may have torn down its process-wide data already: the host's run
        // loop lets go of the pump, and the application and its timer are left to the process.
        if (s_pTimer) {
            s_pTimer->enabled = false;
            s_pTimer->offers.clear();
            unregisterRunLoop(*s_pTimer);
            detachContextSources(*s_pTimer);
        }
        return;
    }

    // The host's run loops let go of the pump now, while they are sure to be alive.
    if (s_pTimer) {
        stopPump(*s_pTimer);
        delete s_pTimer;
        s_pTimer = nullptr;
    }
    // Once the lock is free; when a pump or another call of ours is on this thread's stack and
    // may still use the application, once the outermost has returned, and never inside one of
    // Qt's event deliveries.
    s_teardownPending = true;
    BusyScope::whenIdle([] {
        Lock again;
        if (s_teardownPending && m_refCount.loadAcquire() == 0)
            takeDownLocked();
    }, true);
}

void QAppServer::takeDownLocked()
{
    s_teardownPending = false;
    qCleanupResources_model_editor();
    HostEventFilter::uninstall();
    if (!s_ownsApplication)
        UI::removeFontSubstitution(); // the host's font table as it was

    // Only the creating thread may take the application down; elsewhere it stays.
    if (s_ownsApplication && m_pQApplication && QThread::currentThread() == s_creatorThread) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete m_pQApplication;
        m_pQApplication = nullptr;
        s_creatorThread = nullptr;
        delete s_dispatcher;
        s_dispatcher = nullptr;
        // Given back unless someone installed another one meanwhile.
        const QtMessageHandler current = qInstallMessageHandler(s_previousHandler);
        if (current != keepQuiet)
            qInstallMessageHandler(current);
        s_previousHandler = nullptr;
    }
    s_ownsApplication = false;
    PluginMode::setOwnApplication(false);
    PluginMode::setHostApplication(false);
}

QCoreApplication* QAppServer::application()
{
    Lock lock;
    return m_refCount.loadAcquire() > 0 ? QCoreApplication::instance() : nullptr;
}

bool QAppServer::hasWidgetApplication()
{
    return qobject_cast<QApplication*>(application()) != nullptr;
}

bool QAppServer::ownsApplication()
{
    Lock lock;
    return m_refCount.loadAcquire() > 0 && s_ownsApplication;
}

int QAppServer::referenceCount()
{
    return m_refCount.loadAcquire();
}

bool QAppServer::offerRunLoop(const void* owner, FUnknown* source)
{
    IPtr<IRunLoop> runLoop = runLoopOf(source);
    if (BusyScope::locked()) {
        deferLocked(owner, runLoop);
        return bool(runLoop);
    }
    Lock lock;
    dropWaitingLocked(owner);
    return s_pTimer && offerRunLoopLocked(owner, runLoop);
}

void QAppServer::withdrawRunLoop(const void* owner)
{
    if (BusyScope::locked()) {
        deferLocked(owner, IPtr<IRunLoop>());
        return;
    }
    Lock lock;
    dropWaitingLocked(owner);
    withdrawLocked(owner);
}

void QAppServer::offerContext(FUnknown* hostContext)
{
    offerRunLoop(this, hostContext);
}

void QAppServer::deferLocked(const void* owner, const IPtr<IRunLoop>& runLoop)
{
    dropWaitingLocked(owner);
    s_waiting.push_back({owner, runLoop});
    BusyScope::whenIdle([owner] {
        Lock lock;
        for (auto it = s_waiting.begin(); it != s_waiting.end(); ++it) {
            if (it->owner != owner)
                continue;
            const IPtr<IRunLoop> runLoop = it->runLoop;
            s_waiting.erase(it);
            if (runLoop)
                offerRunLoopLocked(owner, runLoop);
            else
                withdrawLocked(owner);
            return;
        }
    });
}

bool QAppServer::setFactoryContext(FUnknown* context)
{
    IPtr<IRunLoop> runLoop = runLoopOf(context);
    if (BusyScope::locked()) {
        BusyScope::whenIdle([runLoop] { setFactoryRunLoop(runLoop); });
        return bool(runLoop);
    }
    setFactoryRunLoop(runLoop);
    return bool(runLoop);
}

void QAppServer::setFactoryRunLoop(const IPtr<IRunLoop>& runLoop)
{
    Lock lock;
    // Unregistered from the old run loop before it is let go.
    withdrawLocked(&s_factoryOwner);
    if (s_factoryRunLoop)
        s_factoryRunLoop->release();
    s_factoryRunLoop = runLoop.get();
    if (s_factoryRunLoop)
        s_factoryRunLoop->addRef();
    if (runLoop)
        offerRunLoopLocked(&s_factoryOwner, runLoop);
}

bool QAppServer::wakesOnDescriptor()
{
    Lock lock;
    return s_pTimer && s_pTimer->active && s_pTimer->eventsRegistered;
}

QAppServer::PumpSource QAppServer::pumpSource()
{
    Lock lock;
    if (!s_pTimer)
        return PumpSource::None;
    if (s_pTimer->active)
        return PumpSource::HostRunLoop;
    if (s_pTimer->contextWake || s_pTimer->contextTimer)
        return PumpSource::MainContext;
    return s_pTimer->timerRunning ? PumpSource::QtTimer : PumpSource::None;
}

IRunLoop* QAppServer::activeRunLoop()
{
    Lock lock;
    return s_pTimer ? s_pTimer->active.get() : nullptr;
}

void QAppServer::pump()
{
    QCoreApplication* app = QCoreApplication::instance();
    const bool here = app && app->thread() == QThread::currentThread();
    // Declined: off the application's thread; while a Qt event loop runs there (it delivers
    // everything itself); inside the host's own iteration of the GLib main context that holds
    // Qt's sources, at any depth (the host dispatches them); and inside a pass of ours, unless
    // the host runs a loop of its own from a call the pass made.
    const bool loopRuns = here && QThread::currentThread()->loopLevel() > 0;
    const bool hostLoopInPass = s_pumpDepth > 0 && t_hostCallsInPump > 0;
    if (here && !loopRuns && (s_pumpDepth == 0 || hostLoopInPass) && hostIteratesQtSources()) {
        if (!hostLoopInPass) { // else the pass's own end sends them
            // Deletions deferred outside any delivery wait for an explicit call: Qt's sources
            // never send them.
            const BusyScope busy;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Held after that send, which wakes the dispatcher when it passed other posted events:
        // a host that serves a context of its own until nothing is ready would call again at
        // once, for ever. Its iteration of the default context delivers those events.
        if (WakeDispatcher* dispatcher = WakeDispatcher::current()) {
            dispatcher->holdForMainContext();
            if (hostLoopInPass)
                s_owed = true;
        }
        return;
    }
    const bool decline = !here || loopRuns || (s_pumpDepth > 0 && t_hostCallsInPump == 0);
    if (decline) {
        // The descriptor is emptied, so that a host loop waiting on it does not call again at
        // once; what it announced is served by the pass running here, which then signals once
        // more, or by whoever delivers Qt's work meanwhile.
        if (WakeDispatcher* dispatcher = WakeDispatcher::current()) {
            dispatcher->clearWake();
            if (here && s_pumpDepth > 0)
                s_owed = true;
        }
        return;
    }
    const int hostCalls = t_hostCallsInPump;
    t_hostCallsInPump = 0;
    ++s_pumpDepth;
    {
        BusyScope busy; // Qt's work may call the host, which may release the last instance
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        --s_pumpDepth;
        t_hostCallsInPump = hostCalls;
        if (s_pumpDepth == 0 && s_owed.exchange(false)) {
            if (WakeDispatcher* dispatcher = WakeDispatcher::current())
                dispatcher->wakeUp();
        }
    }
}

} // namespace PLOME_M
