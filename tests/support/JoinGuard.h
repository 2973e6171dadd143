// Joins a thread when the scope ends, also when an assertion leaves the test early (a
// joinable std::thread would abort the process instead of reporting the failure).
// `release`, when given, first lets the thread finish (a stop flag, a closed port).
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace zelktest {

class JoinGuard
{
public:
    explicit JoinGuard(std::thread& thread, std::function<void()> release = {})
        : m_thread(thread), m_release(std::move(release))
    {
    }
    ~JoinGuard()
    {
        if (!m_thread.joinable())
            return;
        if (m_release)
            m_release();
        m_thread.join();
    }
    JoinGuard(const JoinGuard&) = delete;
    JoinGuard& operator=(const JoinGuard&) = delete;

private:
    std::thread& m_thread;
    std::function<void()> m_release;
};

} // namespace zelktest
