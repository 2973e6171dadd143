// Limits the size of every file the process writes, for a scope, with SIGXFSZ ignored so that a
// write past the limit fails instead of ending the process; both are given back on exit.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace zelktest {

class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_saved = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        if (m_saved) {
            struct rlimit small = m_previous;
            small.rlim_cur = bytes;
            m_limited = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        }
    }
    ~ScopedFileSizeLimit()
    {
        if (m_saved)
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool limited() const { return m_limited; }

private:
    void (*m_previousHandler)(int) = SIG_DFL;
    struct rlimit m_previous = {};
    bool m_saved = false;
    bool m_limited = false;
};

} // namespace zelktest
