// Wakes the model's bounded waits when something they may be waiting for changed: a
// parameter, the manager's awaited replies, a result queued to the main thread.
//
// A waiter notes the count before it tests its condition and then waits for the count to
// move on, so a change between the test and the wait is never missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace PLOME_M {

class ModelChangeSignal
{
public:
    // Any thread; takes only the signal's own lock (it comes after every other lock).
    void notify()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_condition.notify_all();
    }

    uint64_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

    // Returns once the count differs from seen, or after at most ms milliseconds.
    void waitForChange(uint64_t seen, int ms) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [&] { return m_count != seen; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    uint64_t m_count = 0; // guarded by m_mutex
};

} // namespace PLOME_M
