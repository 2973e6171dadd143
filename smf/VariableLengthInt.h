// Variable-length quantities: 7 bits a byte, most significant group first, bit 7 set on all but the last.
#pragma once

namespace SmfConverter_PLOME_M {

class File;
class MemFile;

class VariableLengthInt
{
public:
    // Largest value a Standard MIDI File quantity (four bytes) can hold.
    static constexpr unsigned int MaxSmfValue = 0x0FFFFFFF;

    // 0, or 2 when the data ends before a byte without bit 7. The value is gathered in 32 bits.
    static int readFromFile(unsigned int& value, MemFile& file);
    // Writes 1 to 5 bytes; 1 when a byte could not be written.
    static int writeToFile(unsigned int value, File& file);
    // Encodes into `out` (5 bytes at most); answers the number of bytes.
    static unsigned int encode(unsigned int value, unsigned char* out);
};

} // namespace SmfConverter_PLOME_M
