// A one-shot time-out on a thread of its own: once armed, it fires when a whole period
// passes without a stop or restart, first calling its callback on its own thread, then
// signalling timeOut.
#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class QObject;

namespace PLOME_M {

class ModelTimerThread : public QThread
{
    Q_OBJECT

public:
    // Called on the timer thread with the callback object and the tag of the arming.
    using TimeoutCallback = void (*)(QObject* object, quint64 tag);

    // Does not start the thread; the owner does.
    explicit ModelTimerThread(int interval);
    ~ModelTimerThread() override;

    // Arms, or re-arms: fires between one and two intervals later unless stopped or
    // restarted first. `tag` is handed to the callback and the signal of this arming.
    void startTimer(quint64 tag = 0);
    void stopTimer();
    bool isTimerArmed() const;
    int interval() const { return m_interval; }

    // Null clears it. A callback already running is not waited for.
    void setTimeoutCallback(TimeoutCallback callback, QObject* object);

signals:
    void timeOut(quint64 tag);

protected:
    void run() override;

private:
    const int m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;  // guarded by m_mutex, as are the three below
    bool m_timerArmed = false;
    bool m_timerRestarted = false;
    quint64 m_tag = 0;

    std::mutex m_callbackMutex;
    TimeoutCallback m_callback = nullptr;
    QObject* m_callbackObject = nullptr;
};

} // namespace PLOME_M
