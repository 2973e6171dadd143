#include "smf/File.h"

#include <cstring>

namespace SmfConverter_PLOME_M {

File::File(Endian::Type type) : m_type(type), m_stream(nullptr)
{
}

File::~File()
{
    close();
}

bool File::open(const char* path)
{
    close();
    if (!path)
        return false;
    m_stream = std::fopen(path, "wb");
    return m_stream != nullptr;
}

int File::close()
{
    if (!m_stream)
        return 0;
    const bool failed = std::ferror(m_stream) != 0;
    const int rc = std::fclose(m_stream);
    m_stream = nullptr;
    return (failed || rc != 0) ? 1 : 0;
}

unsigned long File::write(const void* data, unsigned long itemSize, unsigned long count)
{
    if (!m_stream || !data || itemSize == 0 || count == 0)
        return 0;
    if (m_type == Endian::systemType() || (itemSize != 2 && itemSize != 4))
        return std::fwrite(data, itemSize, count, m_stream);

    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned long written = 0;
    for (; written < count; ++written, p += itemSize) {
        unsigned char item[4];
        std::memcpy(item, p, itemSize);
        Endian::reverse(item, itemSize, 1);
        if (std::fwrite(item, itemSize, 1, m_stream) != 1)
            break;
    }
    return written;
}

bool File::writeByte(unsigned char value)
{
    return write(&value, 1, 1) == 1;
}

bool File::writeUInt16(unsigned short value)
{
    return write(&value, 2, 1) == 1;
}

bool File::writeUInt32(unsigned int value)
{
    return write(&value, 4, 1) == 1;
}

long File::tell()
{
    return m_stream ? std::ftell(m_stream) : -1;
}

int File::seek(long offset, int origin)
{
    if (!m_stream)
        return -1;
    return std::fseek(m_stream, offset, origin) == 0 ? 0 : -1;
}

} // namespace SmfConverter_PLOME_M
