/*
 * Runs a background thread that sends one fixed message through the link at a regular interval
 * while a request is active, and emits timeOut with the tag when the previous send got no reply by
 * the next tick. The thread sleeps on a condition variable until m_nextTick; callers re-plan by
 * changing the tick under the mutex and bumping m_wakeSerial, which ends the wait early so it
 * starts over with the new time. replyReceived is consumed and cleared on each tick. The signal
 * and the send happen with the mutex released, so the setters do not wait on the link.
 */
#include "instrument/ModelRegularlyRequest.h"

#include "link/BulkLibTransfer.h"
#include "platform/ThreadAnnotations.h"

#include <algorithm>

namespace PLOME_M {

// An interval of 0 or less becomes 1 ms; the message is copied so the caller's buffer need not
// outlive the object, and the thread starts at once.
ModelRegularlyRequest::ModelRegularlyRequest(BulkLibTransfer* link, const unsigned char* message, int length,
                                             int interval)
    : m_link(link)
    , m_interval(interval > 0 ? interval : 1)
    , m_wakeSerial(0)
    , m_tag(0)
    , m_nextTick(Clock::now() + std::chrono::milliseconds(m_interval))
    , m_firstTickPending(false)
    , m_hasSent(false)
    , m_lastSentTag(0)
{
    if (message && length > 0)
        m_message.assign(message, message + length);
    start(QThread::LowPriority);
}

ModelRegularlyRequest::~ModelRegularlyRequest()
{
    {
        // The stop flag is set under the mutex so the thread cannot test its wait predicate
        // between the store and the notify and then sleep through the notify.
        std::lock_guard<std::mutex> lock(m_mutex);
        stopRequested.store(true);
    }
    m_wake.notify_all();
    waitForThread(this);
}

void ModelRegularlyRequest::startRequest(quint64 tag)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tag = tag;
        // A second start while active only updates the tag; the first tick is planned only on the
        // change from inactive to active.
        if (requestActive.exchange(true))
            return;
        planFirstTick(Clock::now());
    }
    m_wake.notify_all();
}

// Does not wake the thread; on its next tick the thread sees the request inactive and skips the
// send.
void ModelRegularlyRequest::stopRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    requestActive.store(false);
    m_firstTickPending = false;
}

void ModelRegularlyRequest::planFirstTick(Clock::time_point now)
{
    // Requests of one tag never come closer together than the interval.
    Clock::time_point at = now;
    // For a new tag the first request goes out at once; for the same tag it waits out the interval
    // since the last send, so a send at t with 500 ms and a restart at t + 200 give a first tick
    // at t + 500.
    if (m_hasSent && m_lastSentTag == m_tag)
        at = std::max(now, m_lastSent + std::chrono::milliseconds(m_interval));
    m_nextTick = at;
    m_firstTickPending = true;
    // Bumping the serial ends the thread's current wait so it picks up the new tick.
    ++m_wakeSerial;
}

void ModelRegularlyRequest::setTimeInterval(int milliseconds)
{
    setTimeInterval(milliseconds, true);
}

void ModelRegularlyRequest::setTimeInterval(int milliseconds, bool activate)
{
    if (milliseconds <= 0)
        milliseconds = 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With an unchanged interval only deactivation has an effect; activating does not start a
        // request.
        if (milliseconds == m_interval) {
            if (!activate) {
                requestActive.store(false);
                m_firstTickPending = false;
            }
            return;
        }
        m_interval = milliseconds;
        const bool activating = activate && !requestActive.load();
        requestActive.store(activate);
        const auto now = Clock::now();
        if (!activate) {
            m_firstTickPending = false;
            m_nextTick = now + std::chrono::milliseconds(m_interval);
            ++m_wakeSerial;
        } else if (activating || m_firstTickPending) {
            planFirstTick(now);
        } else {
            m_nextTick = now + std::chrono::milliseconds(m_interval);
            ++m_wakeSerial;
        }
    }
    m_wake.notify_all();
}

int ModelRegularlyRequest::timeInterval() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interval;
}

void ModelRegularlyRequest::sendMessage()
{
    if (m_link && !m_message.empty())
        m_link->outputBulkPortData(m_message.data(), static_cast<int>(m_message.size()));
}

void ModelRegularlyRequest::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!stopRequested.load()) {
        const unsigned serial = m_wakeSerial;
        // Returns true when the serial changed or a stop was asked, and false when m_nextTick was
        // reached.
        const bool woken = m_wake.wait_until(lock, m_nextTick, [&] {
            return stopRequested.load() || m_wakeSerial != serial;
        });
        if (stopRequested.load())
            break;
        // Re-planned meanwhile: wait for the new tick.
        if (woken)
            continue;
        const auto now = Clock::now();
        // The next tick is planned before the active check, so an inactive object still wakes once
        // per interval.
        m_nextTick = now + std::chrono::milliseconds(m_interval);
        if (!requestActive.load())
            continue;

        // A tick: judge the previous request, then send the next one.
        const quint64 tag = m_tag;
        // Read and cleared in one step, so a reply arriving after this point counts for the
        // request sent below.
        const bool unanswered = !replyReceived.exchange(false);
        m_firstTickPending = false;
        m_hasSent = true;
        m_lastSent = now;
        m_lastSentTag = tag;
        // Unlocked around the signal and the send so the setters can run meanwhile.
        lock.unlock();
        if (unanswered)
            emit timeOut(tag);
        sendMessage();
        lock.lock();
    }
    lock.unlock();
    announceThreadEnd(this);
}

} // namespace PLOME_M
