#include "driver/DefaultResponders.h"

namespace PLOME_M {
namespace driver {

std::shared_ptr<PortResponder> createDefaultResponder(const DeviceInfo&, uint32_t)
{
    return nullptr;
}

} // namespace driver
} // namespace PLOME_M
