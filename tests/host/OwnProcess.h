// Cases that run in a process of their own: a death test's child in gtest's threadsafe style,
// which starts the test program afresh, so that what the plug-in leaves process-wide (its mode
// flag, a loaded bundle, Qt's threads) reaches no other case.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace hosttest {

// Nothing a sanitizer or a failed check would print.
inline auto cleanOutput()
{
    return testing::AllOf(testing::Not(testing::HasSubstr("Sanitizer")),
                          testing::Not(testing::HasSubstr("runtime error")));
}

// gtest's death test style, process-wide, for a scope.
class ScopedDeathTestStyle
{
public:
    explicit ScopedDeathTestStyle(const char* style) : m_previous(GTEST_FLAG_GET(death_test_style))
    {
        GTEST_FLAG_SET(death_test_style, style);
    }
    ~ScopedDeathTestStyle() { GTEST_FLAG_SET(death_test_style, m_previous); }
    ScopedDeathTestStyle(const ScopedDeathTestStyle&) = delete;
    ScopedDeathTestStyle& operator=(const ScopedDeathTestStyle&) = delete;

private:
    std::string m_previous;
};

// Runs body in a process of its own; the case fails when a check in it failed (its messages go
// to the child's standard output) or a sanitizer reported.
inline void inOwnProcess(const std::function<void()>& body)
{
    const ScopedDeathTestStyle style("threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), cleanOutput());
}

} // namespace hosttest
