#include "smf/VariableLengthInt.h"

#include "smf/File.h"
#include "smf/MemFile.h"

namespace SmfConverter_PLOME_M {

int VariableLengthInt::readFromFile(unsigned int& value, MemFile& file)
{
    unsigned int result = 0;
    for (;;) {
        unsigned char byte = 0;
        if (file.read(&byte, 1, 1) != 1)
            return 2;
        result = (result << 7) | (byte & 0x7Fu);
        if ((byte & 0x80u) == 0)
            break;
    }
    value = result;
    return 0;
}

unsigned int VariableLengthInt::encode(unsigned int value, unsigned char* out)
{
    unsigned char groups[5];
    unsigned int n = 0;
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

int VariableLengthInt::writeToFile(unsigned int value, File& file)
{
    unsigned char bytes[5];
    const unsigned int n = encode(value, bytes);
    return file.write(bytes, 1, n) == n ? 0 : 1;
}

} // namespace SmfConverter_PLOME_M
