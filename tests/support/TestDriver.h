// The emulating driver component of the build tree (ZELK_TEST_DRIVER_PATH, from
// zelk_use_test_driver) behind the loader's variable, unless that is set already.
#pragma once

#include "driver/DriverControl.h"
#include "platform/PlugIn.h"

#include <cstdlib>

namespace zelktest {

inline const char* driverPath()
{
    const char* path = std::getenv(PLOME_M::UsbBulkDriverPathVariable);
    if (!path || !*path) {
        setenv(PLOME_M::UsbBulkDriverPathVariable, ZELK_TEST_DRIVER_PATH, 1);
        path = std::getenv(PLOME_M::UsbBulkDriverPathVariable);
    }
    return path;
}

// The component's control interface, opened once per process.
inline PLOME_M::driver::DriverControl* driverControl()
{
    static PLOME_M::driver::DriverControl* control = PLOME_M::driver::OpenDriverControl(driverPath());
    return control;
}

} // namespace zelktest
