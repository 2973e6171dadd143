/*
 * Reads from a borrowed byte block with a cursor that never passes its end. read() copies only
 * whole items that fit and converts them through changeEndian, readString() copies raw bytes, and
 * seek() accepts only targets within [0, size].
 */
#include "smf/MemFile.h"

#include <cstring>

namespace SmfConverter_PLOME_M {

// A null block counts as empty, so every read answers 0.
MemFile::MemFile(const unsigned char* data, unsigned long size, Endian::Type type)
    : m_data(data), m_size(data ? size : 0), m_type(type), m_position(0)
{
}

MemFile::~MemFile() = default;

unsigned long MemFile::read(void* dst, unsigned long itemSize, unsigned long count)
{
    if (!dst || itemSize == 0 || count == 0)
        return 0;
    // Partial items are not read: with 7 bytes left and itemSize 2, at most 3 items are copied and
    // one byte stays behind the cursor.
    const unsigned long whole = remaining() / itemSize;
    const unsigned long n = count < whole ? count : whole;
    if (n == 0)
        return 0;
    const unsigned long bytes = n * itemSize;
    std::memcpy(dst, m_data + m_position, bytes);
    m_position += bytes;
    // A lone byte has no order; Endian::reverse would also leave 1-byte items alone.
    if (bytes != 1)
        changeEndian(dst, itemSize, n);
    return n;
}

unsigned long MemFile::readString(std::string& str, unsigned long count)
{
    const unsigned long left = remaining();
    const unsigned long n = count < left ? count : left;
    if (n == 0)
        return 0;
    str.append(reinterpret_cast<const char*>(m_data + m_position), n);
    m_position += n;
    return n;
}

int MemFile::seek(long offset, int origin)
{
    unsigned long base;
    if (origin == FromTop)
        base = 0;
    else if (origin == FromCurrent)
        base = m_position;
    else
        return -1;

    unsigned long target;
    if (offset >= 0) {
        const unsigned long forward = static_cast<unsigned long>(offset);
        // Compared as a subtraction, so base plus forward is never computed when it could pass the
        // end.
        if (base > m_size || forward > m_size - base)
            return -1;
        target = base + forward;
    } else {
        // -(offset + 1) + 1 avoids negating the most negative value.
        const unsigned long back = static_cast<unsigned long>(-(offset + 1)) + 1;
        if (back > base)
            return -1;
        target = base - back;
    }
    m_position = target;
    return 0;
}

int MemFile::seek_fromTop(long offset)
{
    return seek(offset, FromTop);
}

int MemFile::seek_fromCurrent(long offset)
{
    return seek(offset, FromCurrent);
}

void MemFile::changeEndian(void* data, unsigned long itemSize, unsigned long count) const
{
    if (m_type != Endian::systemType())
        Endian::reverse(data, itemSize, count);
}

} // namespace SmfConverter_PLOME_M
