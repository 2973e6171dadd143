// Byte order of data blocks and files, and in-place byte reversal.
#pragma once

#include <cstddef>

namespace SmfConverter_PLOME_M {

class Endian
{
public:
    enum Type { BigEndian = 0, LittleEndian = 1 };

    // Byte order of the running machine.
    static Type systemType();

    // Reverses the bytes of each of `count` items of 2 or 4 bytes; other item sizes are left alone.
    static void reverse(void* data, std::size_t itemSize, std::size_t count);
};

} // namespace SmfConverter_PLOME_M
