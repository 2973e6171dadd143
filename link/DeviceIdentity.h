// Identity of the ZELK instrument: USB ids and system-exclusive ids.
// Shared by the device link, the instrument model and the driver component.
#pragma once

#include <cstdint>

namespace PLOME_M {

// USB vendor and product id of the instrument.
constexpr uint16_t DeviceVenderId = 0x2B1C;
constexpr uint16_t PlomeProductId = 0x0414;

// System-exclusive identity bytes (all below 0x80).
constexpr unsigned char ManufacturerId = 0x4C;
constexpr unsigned char GroupId1 = 0x21;
constexpr unsigned char GroupId2 = 0x05;
constexpr unsigned char ModelId = 0x33;
constexpr unsigned char ArpeggioConversionModelId = 0x32;

} // namespace PLOME_M
