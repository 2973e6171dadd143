// The responder each emulated port gets when it is attached: the instrument on port 0.
#pragma once

#include "driver/PortResponder.h"

#include <memory>

namespace PLOME_M {
namespace driver {

// Null for a port that answers nothing.
std::shared_ptr<PortResponder> createDefaultResponder(const DeviceInfo& device, uint32_t port);

} // namespace driver
} // namespace PLOME_M
