// Output file: a C file stream whose multi-byte numbers are written in the declared byte order.
#pragma once

#include "smf/Endian.h"

#include <cstdio>

namespace SmfConverter_PLOME_M {

class File
{
public:
    explicit File(Endian::Type type = Endian::BigEndian);
    virtual ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` for writing in binary mode, creating or emptying it.
    bool open(const char* path);
    bool isOpen() const { return m_stream != nullptr; }
    // Flushes and closes; 0 when everything reached the file, else 1.
    int close();

    // Writes `count` items of `itemSize` bytes, each turned from the machine's order into the declared
    // order; answers the number of items written.
    unsigned long write(const void* data, unsigned long itemSize, unsigned long count);
    bool writeByte(unsigned char value);
    bool writeUInt16(unsigned short value);
    bool writeUInt32(unsigned int value);

    // Position, or -1 on failure.
    long tell();
    // SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
    int seek(long offset, int origin);

private:
    Endian::Type m_type;
    std::FILE* m_stream;
};

} // namespace SmfConverter_PLOME_M
