// Sets an environment variable for a scope and gives it back its old value, or none, on exit.
#pragma once

#include <cstdlib>
#include <string>

namespace zelktest {

class ScopedEnv
{
public:
    explicit ScopedEnv(const char* name) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_wasSet = true;
            m_old = old;
        }
    }
    ScopedEnv(const char* name, const char* value) : ScopedEnv(name) { set(value); }
    ~ScopedEnv()
    {
        if (m_wasSet)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const char* value) { setenv(m_name.c_str(), value, 1); }

private:
    std::string m_name;
    bool m_wasSet = false;
    std::string m_old;
};

} // namespace zelktest
