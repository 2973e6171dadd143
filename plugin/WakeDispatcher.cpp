#include "plugin/WakeDispatcher.h"

#include "platform/ThreadAnnotations.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <qpa/qplatformintegration.h>
#include <private/qguiapplication_p.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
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
    // Threads that woke it are joined by now, through waits ThreadSanitizer cannot see.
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
    made = integration->createEventDispatcher();
    if (!made)
        return nullptr;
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
    if (complete)
        drain();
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
    if (m_poll < 0)
        return;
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
    if (QAbstractEventDispatcher* inner = m_platform.load())
        inner->wakeUp();
    m_rewakes = 0;
    signal();
    announceRelease(this);
}

void WakeDispatcher::signal()
{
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

void WakeDispatcher::drain()
{
    if (m_wake < 0)
        return;
    // Cleared first: a wake-up from here on writes again.
    m_signalled = false;
    readEmpty(m_wake);
    readEmpty(m_timer);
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
    itimerspec when{};
    if (nearest != INT_MAX) {
        // A zero value would disarm: a timer due now fires after a nanosecond.
        when.it_value.tv_sec = nearest / 1000;
        when.it_value.tv_nsec = nearest > 0 ? long(nearest % 1000) * 1000000L : 1;
    }
    timerfd_settime(m_timer, 0, &when, nullptr);
}

} // namespace PLOME_M
