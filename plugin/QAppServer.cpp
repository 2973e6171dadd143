#include "plugin/QAppServer.h"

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
#include <dlfcn.h>
#include <string>
#include <vector>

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

// Qt keeps a reference to the argument count for the application's lifetime.
int s_argc = 0;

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
    QPointer<QTimer> timer;           // the fallback, on the application's thread
    bool timerRunning = false;
};

Pump* s_pTimer = nullptr;
// The run loop of the factory's host context, referenced; offered to every new pump first.
IRunLoop* s_factoryRunLoop = nullptr;
const char s_factoryOwner = 0;
bool s_ownsApplication = false;
QThread* s_creatorThread = nullptr;
std::atomic<bool> s_inPump{false};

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
        timer->setInterval(QAppServer::PumpIntervalMs);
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

void unregisterRunLoop(Pump& pump)
{
    if (pump.active) {
        if (pump.eventsRegistered) {
            pump.events->watch(-1);
            pump.active->unregisterEventHandler(pump.events);
            pump.eventsRegistered = false;
        }
        pump.active->unregisterTimer(pump.handler);
        pump.active = nullptr;
    }
}

// Besides the timer, the run loop may watch the dispatcher's wake-up descriptor; a run loop
// that refuses it keeps the timer alone.
void registerWakeDescriptor(Pump& pump)
{
    WakeDispatcher* dispatcher = WakeDispatcher::current();
    const int fd = dispatcher ? dispatcher->wakeDescriptor() : -1;
    if (fd < 0 || !pump.active)
        return;
    pump.events->watch(fd);
    pump.eventsRegistered = pump.active->registerEventHandler(pump.events, fd) == Steinberg::kResultOk;
    if (!pump.eventsRegistered)
        pump.events->watch(-1);
}

// Makes the newest offer that accepts the timer the source, else the QTimer.
void choosePumpSource(Pump& pump)
{
    if (!pump.enabled)
        return;
    for (auto it = pump.offers.rbegin(); it != pump.offers.rend(); ++it) {
        if (pump.active == it->runLoop)
            return;
        stopFallbackTimer(pump);
        unregisterRunLoop(pump);
        if (it->runLoop->registerTimer(pump.handler, QAppServer::PumpIntervalMs)
            == Steinberg::kResultOk) {
            pump.active = it->runLoop;
            registerWakeDescriptor(pump);
            return;
        }
    }
    unregisterRunLoop(pump);
    if (!pump.timerRunning)
        startFallbackTimer(pump);
}

void stopPump(Pump& pump)
{
    unregisterRunLoop(pump);
    pump.offers.clear();
    stopFallbackTimer(pump);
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

bool offerLocked(const void* owner, FUnknown* source)
{
    return s_pTimer && offerRunLoopLocked(owner, runLoopOf(source));
}

void withdrawLocked(const void* owner)
{
    if (!s_pTimer)
        return;
    Pump& pump = *s_pTimer;
    for (auto it = pump.offers.begin(); it != pump.offers.end(); ++it) {
        if (it->owner != owner)
            continue;
        // Unregister while the owner's run loop is still alive, before anything else.
        if (pump.active == it->runLoop)
            unregisterRunLoop(pump);
        pump.offers.erase(it);
        choosePumpSource(pump);
        return;
    }
}

// Restores an environment variable on scope exit.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char* name, const QByteArray& value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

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
    const QByteArray platform =
        QAppServer::choosePlatform(requested, !headless && QAppServer::canOpenDisplay());

    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
    CApplication* app = nullptr;
    {
        LocaleGuard locale;
        EnvironmentGuard environment("QT_QPA_PLATFORM", platform);
        // Our dispatcher around the platform's, so that a host run loop can wait for Qt's work.
        if (!QThread::currentThread()->eventDispatcher())
            QThread::currentThread()->setEventDispatcher(new WakeDispatcher);
        // Default application flags: older flag values make every top-level widget create its
        // native window at construction.
        app = new CApplication(s_argc, nullptr);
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

QAppServer::QAppServer(FUnknown* hostContext)
{
    QMutexLocker lock(&m_mutex);
    if (m_refCount.loadAcquire() == 0) {
        QCoreApplication* existing = QCoreApplication::instance();
        bool loopRuns = false;
        if (!existing) {
            m_pQApplication = createApplication();
            s_ownsApplication = true;
            s_creatorThread = QThread::currentThread();
        } else {
            // Ours when an earlier shut-down on another thread had to leave it alive.
            s_ownsApplication = m_pQApplication && existing == m_pQApplication;
            if (!s_ownsApplication && existing->thread() == QThread::currentThread())
                loopRuns = existing->thread()->loopLevel() > 0;
        }
        PluginMode::setOwnApplication(s_ownsApplication);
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
    if (hostContext)
        offerLocked(this, hostContext);
}

QAppServer::~QAppServer()
{
    QMutexLocker lock(&m_mutex);
    withdrawLocked(this);
    if (m_refCount.deref())
        return;

    if (processExiting()) {
        // Qt's exit handlers may have torn down its process-wide data already: the host's run
        // loop lets go of the pump, and the application and its timer are left to the process.
        if (s_pTimer) {
            s_pTimer->enabled = false;
            s_pTimer->offers.clear();
            unregisterRunLoop(*s_pTimer);
        }
        return;
    }

    if (s_pTimer) {
        stopPump(*s_pTimer);
        delete s_pTimer;
        s_pTimer = nullptr;
    }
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
    }
    s_ownsApplication = false;
    PluginMode::setOwnApplication(false);
}

QCoreApplication* QAppServer::application()
{
    QMutexLocker lock(&m_mutex);
    return m_refCount.loadAcquire() > 0 ? QCoreApplication::instance() : nullptr;
}

bool QAppServer::hasWidgetApplication()
{
    return qobject_cast<QApplication*>(application()) != nullptr;
}

bool QAppServer::ownsApplication()
{
    QMutexLocker lock(&m_mutex);
    return m_refCount.loadAcquire() > 0 && s_ownsApplication;
}

int QAppServer::referenceCount()
{
    return m_refCount.loadAcquire();
}

bool QAppServer::offerRunLoop(const void* owner, FUnknown* source)
{
    QMutexLocker lock(&m_mutex);
    return offerLocked(owner, source);
}

void QAppServer::withdrawRunLoop(const void* owner)
{
    QMutexLocker lock(&m_mutex);
    withdrawLocked(owner);
}

bool QAppServer::setFactoryContext(FUnknown* context)
{
    QMutexLocker lock(&m_mutex);
    IPtr<IRunLoop> runLoop = runLoopOf(context);
    // Unregistered from the old run loop before it is let go.
    withdrawLocked(&s_factoryOwner);
    if (s_factoryRunLoop)
        s_factoryRunLoop->release();
    s_factoryRunLoop = runLoop.get();
    if (s_factoryRunLoop)
        s_factoryRunLoop->addRef();
    if (runLoop)
        offerRunLoopLocked(&s_factoryOwner, runLoop);
    return bool(runLoop);
}

bool QAppServer::wakesOnDescriptor()
{
    QMutexLocker lock(&m_mutex);
    return s_pTimer && s_pTimer->active && s_pTimer->eventsRegistered;
}

QAppServer::PumpSource QAppServer::pumpSource()
{
    QMutexLocker lock(&m_mutex);
    if (!s_pTimer)
        return PumpSource::None;
    if (s_pTimer->active)
        return PumpSource::HostRunLoop;
    return s_pTimer->timerRunning ? PumpSource::QtTimer : PumpSource::None;
}

IRunLoop* QAppServer::activeRunLoop()
{
    QMutexLocker lock(&m_mutex);
    return s_pTimer ? s_pTimer->active.get() : nullptr;
}

void QAppServer::pump()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread())
        return;
    if (QThread::currentThread()->loopLevel() > 0)
        return; // a running event loop delivers everything itself
    if (s_inPump.exchange(true))
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    s_inPump = false;
}

} // namespace PLOME_M
