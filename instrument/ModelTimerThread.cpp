/*
 * Runs the time-out loop. run() repeats whole periods on the timer thread. startTimer, stopTimer
 * and the destructor only change flags under m_mutex, and the loop reads those flags at the end of
 * each period.
 */
#include "instrument/ModelTimerThread.h"

#include "platform/ThreadAnnotations.h"

#include <chrono>

namespace PLOME_M {

// A non-positive interval becomes 1 ms, so each period ends at a deadline in the future.
ModelTimerThread::ModelTimerThread(int interval)
    : m_interval(interval > 0 ? interval : 1)
{
}

ModelTimerThread::~ModelTimerThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that run() cannot miss it between its test and its wait.
        m_stopRequested = true;
    }
    m_wake.notify_all();
    waitForThread(this);
}

void ModelTimerThread::startTimer(quint64 tag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tag = tag;
    // Marks the running period as spoiled, so the firing comes at the end of the next whole
    // period: with 100 ms, arming 30 ms into a period fires 170 ms later.
    m_timerRestarted = true;
    m_timerArmed = true;
}

void ModelTimerThread::stopTimer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timerArmed = false;
}

bool ModelTimerThread::isTimerArmed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timerArmed;
}

void ModelTimerThread::setTimeoutCallback(TimeoutCallback callback, QObject* object)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = callback;
    m_callbackObject = object;
}

void ModelTimerThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopRequested) {
        // One period; only a period without a (re)start may end in a firing.
        m_timerRestarted = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_interval);
        // The predicate tests only the stop, so arming or stopping does not cut the period short,
        // and a spurious wake goes back to waiting.
        m_wake.wait_until(lock, deadline, [&] { return m_stopRequested; });
        if (m_stopRequested)
            break;
        if (!m_timerArmed || m_timerRestarted)
            continue;

        // Disarmed before the callback runs, so a callback that re-arms keeps its new arming.
        m_timerArmed = false;
        const quint64 tag = m_tag;
        // Released so that the callback or a directly connected slot may call startTimer or
        // stopTimer without a deadlock.
        lock.unlock();
        TimeoutCallback callback;
        QObject* object;
        {
            std::lock_guard<std::mutex> guard(m_callbackMutex);
            callback = m_callback;
            object = m_callbackObject;
        }
        // Called outside m_callbackMutex, which is why setTimeoutCallback does not wait for a
        // callback that is running.
        if (callback)
            callback(object, tag);
        emit timeOut(tag);
        lock.lock();
    }
    lock.unlock();
    announceThreadEnd(this);
}

} // namespace PLOME_M
