// Variable-length quantities: 7 bits a byte, most significant group first, bit 7 set on all but the last.
#pragma once

#include "smf/File.h"
#include "smf/SmfResult.h"

namespace SmfConverter_PLOME_M {

class MemFile;

class VariableLengthInt
{
public:
    // Largest value a Standard MIDI File quantity (four bytes) can hold.
    static constexpr unsigned int MaxSmfValue = 0x0FFFFFFF;

    // Success, or BadData when the data ends before a byte without bit 7. The value is gathered in 32 bits.
    static int readFromFile(unsigned int& value, MemFile& file);
    // Reads one quantity from [p, end) and moves `p` behind it; false (p unchanged) when the data
    // ends before a byte without bit 7.
    static bool decode(const unsigned char*& p, const unsigned char* end, unsigned int& value)
    {
        if (p < end && *p < 0x80) { // one byte, as most deltas are
            value = *p++;
            return true;
        }
        unsigned int result = 0;
        for (const unsigned char* q = p; q < end; ++q) {
            result = (result << 7) | (*q & 0x7Fu);
            if ((*q & 0x80u) == 0) {
                p = q + 1;
                value = result;
                return true;
            }
        }
        return false;
    }
    // Writes 1 to 5 bytes; WriteFailed when a byte could not be written.
    static int writeToFile(unsigned int value, File& file)
    {
        if (value < 0x80)
            return file.writeByte(static_cast<unsigned char>(value)) ? SmfResult::Success : SmfResult::WriteFailed;
        unsigned char bytes[5];
        const unsigned int n = encode(value, bytes);
        return file.write(bytes, 1, n) == n ? SmfResult::Success : SmfResult::WriteFailed;
    }
    // Encodes into `out` (5 bytes at most); answers the number of bytes.
    static unsigned int encode(unsigned int value, unsigned char* out);
    // Encodes a value of at most MaxSmfValue into `out` (4 bytes at most); answers the end.
    static unsigned char* put(unsigned int value, unsigned char* out)
    {
        if (value >= 0x200000) {
            if (value >= 0x10000000)
                return out + encode(value, out);
            *out++ = static_cast<unsigned char>(0x80u | (value >> 21));
        }
        if (value >= 0x4000)
            *out++ = static_cast<unsigned char>(0x80u | ((value >> 14) & 0x7Fu));
        if (value >= 0x80)
            *out++ = static_cast<unsigned char>(0x80u | ((value >> 7) & 0x7Fu));
        *out++ = static_cast<unsigned char>(value & 0x7Fu);
        return out;
    }
};

} // namespace SmfConverter_PLOME_M
