#include "plugin/WakeDispatcher.h"

#include "platform/ThreadAnnotations.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <qpa/qplatformintegration.h>
#include <private/qguiapplication_p.h>

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace PLOME_M {

namespace {

// Reads a descriptor empty; both kinds hold one 8-byte counter.
void readEmpty(int fd)
{
    uint64_t value = 0;
    while (read(fd, &value, sizeof value) == ssize_t(sizeof value) || errno == EINTR) {
    }
}

uint32_t epollEvents(const QSet<QSocketNotifier*>& notifiers)
{
    uint32_t events = 0;
    for (const QSocketNotifier* n : notifiers) {
        switch (n->type()) {
        case QSocketNotifier::Read: events |= EPOLLIN; break;
        case QSocketNotifier::Write: events |= EPOLLOUT; break;
        case QSocketNotifier::Exception: events |= EPOLLPRI; break;
        }
    }
    return events;
}

} // namespace

WakeDispatcher::WakeDispatcher()
{
    m_poll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    bool ok = m_poll >= 0 && m_wake >= 0 && m_timer >= 0;
    for (int fd : {m_wake, m_timer}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ok = ok && epoll_ctl(m_poll, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    if (!ok) {
        for (int* fd : {&m_poll, &m_wake, &m_timer}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
}

WakeDispatcher::~WakeDispatcher()
{
    // Deleted only after the application (QAppServer takes it from the application's children):
    // the platform's connection is gone by then, and with it Qt's X reader thread, joined in
    // the connection's destructor through a wait ThreadSanitizer cannot see. A wake-up still
    // running elsewhere is waited for; a later one finds the descriptors closed to it.
    m_closed = true;
    while (m_waking.load() > 0)
        std::this_thread::yield();
    if (m_resume) {
        g_source_destroy(m_resume);
        g_source_unref(m_resume);
    }
    announceAcquire(this);
    delete m_platform.exchange(nullptr);
    for (int fd : {m_poll, m_wake, m_timer})
        if (fd >= 0)
            close(fd);
}

WakeDispatcher* WakeDispatcher::current()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    return dynamic_cast<WakeDispatcher*>(QAbstractEventDispatcher::instance(app->thread()));
}

QAbstractEventDispatcher* WakeDispatcher::platform() const
{
    QAbstractEventDispatcher* made = m_platform.load();
    if (made)
        return made;
    // Only the application's thread makes it, and only once the platform is up.
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    if (!integration || thread() != QThread::currentThread())
        return nullptr;
    // The platform's choice, as Qt makes it from the host's environment.
    made = integration->createEventDispatcher();
    if (!made)
        return nullptr;
    m_mainContext = made->inherits("QEventDispatcherGlib");
    auto* self = const_cast<WakeDispatcher*>(this);
    connect(made, &QAbstractEventDispatcher::aboutToBlock, self, &QAbstractEventDispatcher::aboutToBlock,
            Qt::DirectConnection);
    connect(made, &QAbstractEventDispatcher::awake, self, &QAbstractEventDispatcher::awake,
            Qt::DirectConnection);
    m_platform.store(made);
    return made;
}

bool WakeDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    QAbstractEventDispatcher* inner = platform();
    if (!inner)
        return false;
    // A call that leaves input or sockets out leaves the wake-up for the next full one.
    const bool complete = !(flags & (QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers));
    if (complete) {
        resume();
        drain();
    }
    const bool result = inner->processEvents(flags);
    // What one pass left (a GLib pass serves only the sources of the most urgent priority) gets
    // a few more wakes; not more, since a host's own GLib sources (an idle one) may stay pending.
    if (complete && inner->hasPendingEvents() && m_rewakes.load() < MaxRewakes) {
        ++m_rewakes;
        signal();
    }
    armTimers();
    return result;
}

bool WakeDispatcher::hasPendingEvents()
{
    QAbstractEventDispatcher* inner = platform();
    return inner && inner->hasPendingEvents();
}

void WakeDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    if (QAbstractEventDispatcher* inner = platform())
        inner->registerSocketNotifier(notifier);
    const int fd = int(notifier->socket());
    m_sockets[fd].insert(notifier);
    watchSocket(fd);
}

void WakeDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    if (QAbstractEventDispatcher* inner = platform())
        inner->unregisterSocketNotifier(notifier);
    const int fd = int(notifier->socket());
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return;
    it->remove(notifier);
    if (it->isEmpty())
        m_sockets.erase(it);
    watchSocket(fd);
}

void WakeDispatcher::watchSocket(int fd)
{
    if (m_poll < 0 || m_held.load())
        return; // a hold's end watches it
    const auto it = m_sockets.constFind(fd);
    if (it == m_sockets.constEnd()) {
        epoll_ctl(m_poll, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    epoll_event event{};
    event.events = epollEvents(*it);
    event.data.fd = fd;
    if (epoll_ctl(m_poll, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT)
        epoll_ctl(m_poll, EPOLL_CTL_ADD, fd, &event);
}

void WakeDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object)
{
    QAbstractEventDispatcher* inner = platform();
    if (!inner)
        return;
    inner->registerTimer(timerId, interval, timerType, object);
    m_timers.insert(timerId);
    armTimers();
}

bool WakeDispatcher::unregisterTimer(int timerId)
{
    m_timers.remove(timerId);
    QAbstractEventDispatcher* inner = platform();
    return inner && inner->unregisterTimer(timerId);
}

bool WakeDispatcher::unregisterTimers(QObject* object)
{
    QAbstractEventDispatcher* inner = platform();
    if (!inner)
        return false;
    for (const TimerInfo& info : inner->registeredTimers(object))
        m_timers.remove(info.timerId);
    return inner->unregisterTimers(object);
}

QList<QAbstractEventDispatcher::TimerInfo> WakeDispatcher::registeredTimers(QObject* object) const
{
    QAbstractEventDispatcher* inner = platform();
    return inner ? inner->registeredTimers(object) : QList<TimerInfo>();
}

int WakeDispatcher::remainingTime(int timerId)
{
    QAbstractEventDispatcher* inner = platform();
    return inner ? inner->remainingTime(timerId) : -1;
}

void WakeDispatcher::wakeUp()
{
    // Any thread: the platform's dispatcher is only read here, never made.
    ++m_waking;
    if (!m_closed.load()) {
        if (QAbstractEventDispatcher* inner = m_platform.load())
            inner->wakeUp();
        m_rewakes = 0;
        signal();
        announceRelease(this);
    }
    --m_waking;
}

void WakeDispatcher::signal()
{
    if (m_held.load()) {
        m_heldWake = true;
        // Checked again: a hold that ended before the flag was set may not have seen it.
        if (m_held.load())
            return;
    }
    if (m_wake >= 0 && !m_signalled.exchange(true)) {
        const uint64_t one = 1;
        while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

void WakeDispatcher::interrupt()
{
    if (QAbstractEventDispatcher* inner = platform())
        inner->interrupt();
}

void WakeDispatcher::flush()
{
    if (QAbstractEventDispatcher* inner = platform())
        inner->flush();
}

void WakeDispatcher::startingUp()
{
    if (QAbstractEventDispatcher* inner = platform())
        inner->startingUp();
}

void WakeDispatcher::closingDown()
{
    if (QAbstractEventDispatcher* inner = platform())
        inner->closingDown();
}

void WakeDispatcher::clearWake()
{
    drain();
}

void WakeDispatcher::holdForMainContext()
{
    if (m_poll < 0)
        return;
    if (!m_held.exchange(true)) {
        // Level-triggered: a ready socket would keep the descriptor readable until Qt reads it.
        for (auto it = m_sockets.constBegin(); it != m_sockets.constEnd(); ++it)
            epoll_ctl(m_poll, EPOLL_CTL_DEL, it.key(), nullptr);
        m_resume = g_idle_source_new();
        g_source_set_priority(m_resume, G_PRIORITY_DEFAULT);
        g_source_set_callback(m_resume, resumeFromMainContext, this, nullptr);
        g_source_attach(m_resume, g_main_context_default());
    }
    drain();
}

int WakeDispatcher::resumeFromMainContext(void* self)
{
    static_cast<WakeDispatcher*>(self)->resume();
    return G_SOURCE_REMOVE;
}

void WakeDispatcher::resume()
{
    if (!m_held.load())
        return;
    if (m_resume) {
        g_source_destroy(m_resume);
        g_source_unref(m_resume);
        m_resume = nullptr;
    }
    m_held = false;
    for (auto it = m_sockets.constBegin(); it != m_sockets.constEnd(); ++it)
        watchSocket(it.key());
    if (m_heldWake.exchange(false))
        signal();
}

void WakeDispatcher::drain()
{
    if (m_wake < 0)
        return;
    // Read first, cleared after: a wake-up between the two finds the flag still set and writes
    // nothing, and the work it announced is served by the pass that follows this call. Cleared
    // first, the read could swallow a wake-up whose write came after the clear, and with the
    // flag set again no later wake-up would write.
    readEmpty(m_wake);
    readEmpty(m_timer);
    m_signalled = false;
}

void WakeDispatcher::armTimers()
{
    if (m_timer < 0)
        return;
    QAbstractEventDispatcher* inner = m_platform.load();
    int nearest = INT_MAX;
    if (inner) {
        for (int id : qAsConst(m_timers)) {
            const int left = inner->remainingTime(id);
            if (left >= 0 && left < nearest)
                nearest = left;
        }
    }
    // Absolute deadlines, set again only when they change: an idle pass costs no system call.
    int64_t deadline = 0;
    if (nearest != INT_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // At least a nanosecond ahead: a zero value would disarm.
        deadline = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + int64_t(nearest) * 1000000 + 1;
        if (m_armed != 0 && std::llabs(deadline - m_armed) < 1000000)
            return;
    } else if (m_armed == 0) {
        return;
    }
    itimerspec when{};
    when.it_value.tv_sec = time_t(deadline / 1000000000);
    when.it_value.tv_nsec = long(deadline % 1000000000);
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &when, nullptr);
    m_armed = deadline;
}

} // namespace PLOME_M
