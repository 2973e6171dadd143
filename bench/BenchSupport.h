// What the benchmarks against the emulated instrument share: a home of their own, the
// driver component of the build tree, and a main thread that runs its events as a host's
// run loop does.
#pragma once

#include "driver/DriverControl.h"
#include "platform/PlugIn.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A run against the emulated instrument: settings and exported files go below a home of
// its own, the driver component is the build tree's unless the loader's variable names one,
// and then the application is made. control() is the emulating driver's bus, reset to the
// default instrument; null (and said so) when the home or the component is missing.
class Run
{
public:
    Run(int& argc, char** argv, const char* buildTreeDriver)
        : m_ready(prepare(m_home, buildTreeDriver))
        , m_app(argc, argv)
    {
        if (m_ready)
            m_control = PLOME_M::driver::OpenDriverControl(std::getenv(PLOME_M::UsbBulkDriverPathVariable));
        if (!m_control)
            std::fprintf(stderr, "driver component not found; set %s\n", PLOME_M::UsbBulkDriverPathVariable);
        else
            m_control->reset(true);
    }
    PLOME_M::driver::DriverControl* control() const { return m_control; }

private:
    static bool prepare(const QTemporaryDir& home, const char* buildTreeDriver)
    {
        if (!home.isValid())
            return false;
        setenv("HOME", home.path().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
        setenv("TMPDIR", home.path().toLocal8Bit().constData(), 1);
        const char* driver = std::getenv(PLOME_M::UsbBulkDriverPathVariable);
        if (!driver || !*driver)
            setenv(PLOME_M::UsbBulkDriverPathVariable, buildTreeDriver, 1);
        return true;
    }

    QTemporaryDir m_home; // first: the environment is set before the application is made
    bool m_ready;
    QCoreApplication m_app;
    PLOME_M::driver::DriverControl* m_control = nullptr;
};

// Runs the main thread's events until cond holds; false after timeoutMs.
inline bool runLoopUntil(const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

inline void runLoopFor(int ms)
{
    runLoopUntil([] { return false; }, ms);
}

} // namespace bench
