// Keeps the process's C locale for a scope and puts it back, every category, on exit.
#pragma once

#include <clocale>
#include <string>

namespace zelktest {

class ScopedLocale
{
public:
    ScopedLocale()
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            m_old = current;
    }
    ~ScopedLocale()
    {
        if (!m_old.empty())
            std::setlocale(LC_ALL, m_old.c_str());
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string m_old; // the composite name when the categories differ, which setlocale takes back
};

} // namespace zelktest
