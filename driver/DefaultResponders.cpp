/*
 * Gives port 0 of each emulated device its own new instrument, and every other port no responder
 * at all.
 */
#include "driver/DefaultResponders.h"

#include "driver/ZelkInstrument.h"

namespace PLOME_M {
namespace driver {

std::shared_ptr<PortResponder> createDefaultResponder(const DeviceInfo&, uint32_t port)
{
    if (port == 0)
        return std::make_shared<ZelkInstrument>();
    return nullptr;
}

} // namespace driver
} // namespace PLOME_M
