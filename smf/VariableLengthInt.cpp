/*
 * Reads and writes variable-length quantities: readFromFile lets decode consume bytes from the
 * memory file's position and skips just those, moving nothing on failure; encode writes 7-bit
 * groups.
 */
#include "smf/VariableLengthInt.h"

#include "smf/MemFile.h"

namespace SmfConverter_PLOME_M {

int VariableLengthInt::readFromFile(unsigned int& value, MemFile& file)
{
    const unsigned char* p = file.getCurrentPointer();
    const unsigned char* start = p;
    if (!p || !decode(p, p + file.remaining(), value))
        return SmfResult::BadData;
    file.skip(static_cast<unsigned long>(p - start));
    return SmfResult::Success;
}

unsigned int VariableLengthInt::encode(unsigned int value, unsigned char* out)
{
    unsigned char groups[5];
    unsigned int n = 0;
    // Groups gather least significant first; e.g. 0x4000 gives 0x00, 0x00, 0x01, written out as
    // 0x81 0x80 0x00.
    do {
        groups[n++] = static_cast<unsigned char>(value & 0x7Fu);
        value >>= 7;
    } while (value != 0);
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned char g = groups[n - 1 - i];
        out[i] = (i + 1 < n) ? static_cast<unsigned char>(g | 0x80u) : g;
    }
    return n;
}

} // namespace SmfConverter_PLOME_M
