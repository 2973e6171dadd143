#include "qtpatches/BusyScope.h"

#include "qtpatches/PluginMode.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <private/qobject_p.h>
#include <private/qthread_p.h>

#include <glib.h>

#include <vector>

namespace PLOME_M {

namespace {

struct Work
{
    std::function<void()> run;
    bool outsideQt;
};

// Plain thread-locals only: one with a destructor would keep the module from unloading. In the
// static block (initial-exec): a host that unloads the module leaves no dynamic block behind,
// whose stale entry LeakSanitizer's thread walk at exit trips over.
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_locked = false;
__attribute__((tls_model("initial-exec"))) thread_local bool t_running = false; // the queue is being worked through on this thread
__attribute__((tls_model("initial-exec"))) thread_local std::vector<Work>* t_waiting = nullptr;

// The ways back from the thread's loop; the application's thread only.
GSource* s_idle = nullptr;
QObject* s_runner = nullptr;
bool s_posted = false;

// Nested event deliveries of Qt on the application's thread (the only caller): a handler of
// ours, or the host's, is running. Read from the thread data of the application object, which
// lives there.
int deliveryLevel()
{
    QCoreApplication* app = QCoreApplication::instance();
    QThreadData* data = app ? QObjectPrivate::get(app)->threadData.loadRelaxed() : nullptr;
    return data ? data->scopeLevel : 0;
}

bool onApplicationThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void runWaiting(bool fromLoop);

gboolean runFromIdle(gpointer)
{
    g_source_unref(s_idle);
    s_idle = nullptr;
    runWaiting(true);
    return G_SOURCE_REMOVE;
}

class Runner : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        s_posted = false;
        runWaiting(true);
        return true;
    }
};

// Once the delivery that holds the thread is over.
void runLater()
{
    // The host's loop is dispatching a source of the default main context: it comes back to an
    // idle source there once the delivery is over.
    GSource* current = g_main_current_source();
    if (PluginMode::isOwnApplication() && current && g_source_get_context(current) == g_main_context_default()) {
        if (!s_idle) {
            s_idle = g_idle_source_new();
            g_source_set_priority(s_idle, G_PRIORITY_DEFAULT);
            g_source_set_callback(s_idle, runFromIdle, nullptr, nullptr);
            g_source_attach(s_idle, g_main_context_default());
        }
        return;
    }
    if (!s_runner)
        s_runner = new Runner;
    if (!s_posted) {
        s_posted = true;
        QCoreApplication::postEvent(s_runner, new QEvent(QEvent::User));
    }
}

// fromLoop: called back by the thread's loop, whose delivery of the call is not a frame of ours.
void runWaiting(bool fromLoop)
{
    if (t_running)
        return; // the outer pass goes on with the queue
    t_running = true;
    while (t_waiting && t_depth == 0 && !t_locked) {
        if (t_waiting->empty()) {
            delete t_waiting;
            t_waiting = nullptr;
            break;
        }
        const bool inDelivery = onApplicationThread() && deliveryLevel() > 0;
        const bool ownApplication = PluginMode::isOwnApplication();
        if (inDelivery && (!fromLoop || (t_waiting->front().outsideQt && ownApplication))) {
            runLater();
            break;
        }
        Work work = std::move(t_waiting->front());
        t_waiting->erase(t_waiting->begin());
        work.run();
    }
    t_running = false;
}

} // namespace

BusyScope::BusyScope()
{
    ++t_depth;
}

BusyScope::~BusyScope()
{
    if (--t_depth == 0)
        runWaiting(false);
}

bool BusyScope::busy()
{
    return t_depth > 0 || t_locked;
}

void BusyScope::whenIdle(std::function<void()> work, bool outsideQt)
{
    if (!busy() && !t_running
        && !(outsideQt && PluginMode::isOwnApplication() && onApplicationThread() && deliveryLevel() > 0)) {
        work();
        return;
    }
    if (!t_waiting)
        t_waiting = new std::vector<Work>;
    t_waiting->push_back({std::move(work), outsideQt});
    if (!busy())
        runWaiting(false);
}

void BusyScope::setLocked(bool locked)
{
    t_locked = locked;
    if (!locked && t_depth == 0)
        runWaiting(false);
}

bool BusyScope::locked()
{
    return t_locked;
}

void BusyScope::flush()
{
    runWaiting(true);
    if (s_idle) {
        g_source_destroy(s_idle);
        g_source_unref(s_idle);
        s_idle = nullptr;
    }
    if (s_runner) {
        QCoreApplication::removePostedEvents(s_runner);
        delete s_runner;
        s_runner = nullptr;
        s_posted = false;
    }
}

} // namespace PLOME_M
