// Read cursor over a borrowed, read-only byte block.
#pragma once

#include "smf/Endian.h"

#include <string>

namespace SmfConverter_PLOME_M {

class MemFile
{
public:
    enum Origin { FromTop = 0, FromCurrent = 1 };

    MemFile(const unsigned char* data, unsigned long size, Endian::Type type);
    virtual ~MemFile();

    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    // Copies up to `count` whole items; multi-byte items are turned into the machine's order.
    // Answers the number of items copied.
    unsigned long read(void* dst, unsigned long itemSize, unsigned long count);
    // Appends up to `count` bytes unchanged; answers the number appended.
    unsigned long readString(std::string& str, unsigned long count);

    // 0 on success; -1 for a target outside [0, size] or an unknown origin (position unchanged).
    int seek(long offset, int origin);
    int seek_fromTop(long offset);
    int seek_fromCurrent(long offset);

    const unsigned char* getCurrentPointer() const { return m_data ? m_data + m_position : nullptr; }
    bool eof() const { return m_position >= m_size; }
    void changeEndian(void* data, unsigned long itemSize, unsigned long count) const;

    unsigned long size() const { return m_size; }
    unsigned long position() const { return m_position; }
    // Bytes left behind the cursor.
    unsigned long remaining() const { return m_position < m_size ? m_size - m_position : 0; }
    // Moves the cursor `count` bytes on, at most to the end.
    void skip(unsigned long count) { m_position += count < remaining() ? count : remaining(); }

private:
    const unsigned char* m_data;
    unsigned long m_size;
    Endian::Type m_type;
    unsigned long m_position;
};

} // namespace SmfConverter_PLOME_M
