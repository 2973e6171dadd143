// The event dispatcher of the plug-in's own Qt application: the platform's dispatcher does the
// work, and this one, wrapped around it, keeps one descriptor readable whenever Qt has work for
// the application's thread, so that a host's run loop that sleeps until a registered descriptor
// is readable wakes for Qt too.
//
// What makes the descriptor readable:
// - every wake-up of the dispatcher: an event posted from any thread, and each batch of X
//   events that Qt's own reader thread takes off the X connection (that thread reads the
//   connection's descriptor itself, so the descriptor is not one to watch from outside);
// - a timer of the application's thread coming due (a timer descriptor armed for the nearest);
// - a socket notifier's descriptor becoming ready.
// Processing events empties it; work left afterwards makes it readable again a few times, so a
// pass that served only part of the sources is followed by another. Installed before the
// application is created and deleted after it.
//
// The platform's dispatcher inside is the one Qt chooses: its GLib one keeps Qt's sources on the
// default GLib main context (QAppServer.h says who iterates it), its UNIX one (with QT_NO_GLIB in
// the host's environment) serves Qt's own sources alone.
#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cstdint>

typedef struct _GSource GSource;

namespace PLOME_M {

class WakeDispatcher : public QAbstractEventDispatcher
{
public:
    WakeDispatcher();
    ~WakeDispatcher() override;

    WakeDispatcher(const WakeDispatcher&) = delete;
    WakeDispatcher& operator=(const WakeDispatcher&) = delete;

    // The application thread's dispatcher when it is one of these, else null.
    static WakeDispatcher* current();

    // Readable while Qt has work for the application's thread; -1 when the descriptors could
    // not be made (the dispatcher then only forwards).
    int wakeDescriptor() const { return m_poll; }

    // True when the platform's dispatcher keeps Qt's sources on the default GLib main context.
    bool servesMainContext() const { return m_mainContext.load(); }

    // Empties the descriptor without processing: for a pump that declines to run, whose work
    // the pass already running (or a later one) serves.
    void clearWake();
    // Empties the descriptor and keeps it so (wake-ups wait, socket descriptors are left out)
    // until the default GLib main context next runs a source of ours there: for a pump declined
    // inside the host's own iteration of that context, which delivers Qt's work itself, so that
    // a host serving a context of its own there until nothing is ready gets back to it.
    // Application thread only.
    void holdForMainContext();

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    // Any thread.
    void wakeUp() override;
    void interrupt() override;
    void flush() override;
    void startingUp() override;
    void closingDown() override;

private:
    // The platform's dispatcher, made once the platform is up; null before.
    QAbstractEventDispatcher* platform() const;
    // Makes the descriptor readable (any thread).
    void signal();
    // Empties the wake-up and timer descriptors.
    void drain();
    // Arms the timer descriptor for the nearest timer due, or disarms it.
    void armTimers();
    void watchSocket(int fd);
    // Ends a hold; a wake-up that waited is made now.
    void resume();
    static int resumeFromMainContext(void* self);

    mutable std::atomic<QAbstractEventDispatcher*> m_platform{nullptr};
    mutable std::atomic<bool> m_mainContext{false};
    std::atomic<bool> m_signalled{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_heldWake{false}; // a wake-up came while held
    GSource* m_resume = nullptr; // on the default main context while held
    // Wakes for work left by a pass since the last wake-up from outside.
    static constexpr int MaxRewakes = 3;
    std::atomic<int> m_rewakes{0};
    // Wake-ups running now, and whether the destructor closed the descriptors to new ones.
    std::atomic<int> m_waking{0};
    std::atomic<bool> m_closed{false};
    int64_t m_armed = 0; // absolute deadline the timer descriptor holds (ns), 0 when disarmed
    int m_poll = -1;  // epoll over the three kinds of source
    int m_wake = -1;  // eventfd, written by wakeUp
    int m_timer = -1; // timerfd for the nearest timer
    QSet<int> m_timers;                          // ids registered on this thread
    QHash<int, QSet<QSocketNotifier*>> m_sockets; // descriptor: its notifiers
};

} // namespace PLOME_M
