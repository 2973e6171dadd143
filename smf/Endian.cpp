/*
 * Detects the machine's byte order and reverses 2- or 4-byte items in place, to turn numbers
 * between the machine's order and a declared order.
 */
#include "smf/Endian.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace SmfConverter_PLOME_M {

Endian::Type Endian::systemType()
{
    const uint16_t probe = 1;
    unsigned char first = 0;
    // On a little-endian machine the low byte of 1 is stored first, so it reads 1.
    std::memcpy(&first, &probe, 1);
    return first == 1 ? LittleEndian : BigEndian;
}

void Endian::reverse(void* data, std::size_t itemSize, std::size_t count)
{
    if (!data || (itemSize != 2 && itemSize != 4))
        return;
    unsigned char* p = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < count; ++i, p += itemSize) {
        if (itemSize == 2) {
            std::swap(p[0], p[1]);
        } else {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    }
}

} // namespace SmfConverter_PLOME_M
