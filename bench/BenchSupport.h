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

// Settings and exported files of the run go below home; the driver component is the build
// tree's unless the loader's variable names one. Call before the application is made.
inline void useHomeAndDriver(const QTemporaryDir& home, const char* buildTreeDriver)
{
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
    setenv("TMPDIR", home.path().toLocal8Bit().constData(), 1);
    const char* driver = std::getenv(PLOME_M::UsbBulkDriverPathVariable);
    if (!driver || !*driver)
        setenv(PLOME_M::UsbBulkDriverPathVariable, buildTreeDriver, 1);
}

// The emulating driver's control interface, its bus reset to the default instrument; null
// (and said so) when the component is not found.
inline PLOME_M::driver::DriverControl* defaultInstrumentBus()
{
    PLOME_M::driver::DriverControl* control =
        PLOME_M::driver::OpenDriverControl(std::getenv(PLOME_M::UsbBulkDriverPathVariable));
    if (!control)
        std::fprintf(stderr, "driver component not found; set %s\n", PLOME_M::UsbBulkDriverPathVariable);
    else
        control->reset(true);
    return control;
}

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
