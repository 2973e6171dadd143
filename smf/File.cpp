/*
 * Keeps the output in a growable heap buffer with its own position and size, and hands it to the
 * stream only in close(). write() copies items into room made by reserve(), then turns them into
 * the declared order there. The buffer starts at 64 KiB, doubles, and is capped at MaxBytes.
 * seek() and tell() move only within the buffer, so earlier bytes can be rewritten in place.
 */
#include "smf/File.h"

#include <cstdlib>
#include <cstring>

namespace SmfConverter_PLOME_M {

namespace {

constexpr unsigned long InitialCapacity = 64ul << 10;

} // namespace

File::File(Endian::Type type)
    : m_type(type), m_stream(nullptr), m_buffer(nullptr), m_capacity(0), m_size(0), m_position(0), m_events(0),
      m_budgetExceeded(false)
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
    if (!m_stream) {
        release();
        return SmfResult::Success;
    }
    // The buffer reaches the stream only here; a short write or a stream error gives WriteFailed,
    // and the buffer is released either way.
    bool failed = m_size != 0 && std::fwrite(m_buffer, 1, m_size, m_stream) != m_size;
    failed = std::ferror(m_stream) != 0 || failed;
    const int rc = std::fclose(m_stream);
    m_stream = nullptr;
    release();
    return (failed || rc != 0) ? SmfResult::WriteFailed : SmfResult::Success;
}

void File::discard()
{
    if (m_stream)
        std::fclose(m_stream);
    m_stream = nullptr;
    release();
}

void File::release()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_size = 0;
    m_position = 0;
}

bool File::reserve(unsigned long bytes)
{
    if (!m_stream)
        return false;
    // Written as two comparisons so that position plus bytes is never computed past MaxBytes; a
    // request that would pass it counts against the budget.
    if (bytes > MaxBytes || m_position > MaxBytes - bytes) {
        m_budgetExceeded = true;
        return false;
    }
    const unsigned long needed = m_position + bytes;
    if (needed <= m_capacity)
        return true;
    unsigned long capacity = m_capacity ? m_capacity : InitialCapacity;
    // Doubling keeps growth amortized: an empty buffer needing 100 KiB starts at 64 KiB and
    // becomes 128 KiB.
    while (capacity < needed)
        capacity *= 2;
    if (capacity > MaxBytes)
        capacity = MaxBytes;
    void* grown = std::realloc(m_buffer, capacity);
    if (!grown)
        return false;
    m_buffer = static_cast<unsigned char*>(grown);
    m_capacity = capacity;
    return true;
}

unsigned long File::write(const void* data, unsigned long itemSize, unsigned long count)
{
    if (!m_stream || !data || itemSize == 0 || count == 0)
        return 0;
    // Divides instead of multiplying, so itemSize times count cannot wrap around before the check.
    if (count > MaxBytes / itemSize) {
        m_budgetExceeded = true;
        return 0;
    }
    const unsigned long bytes = itemSize * count;
    if (!reserve(bytes))
        return 0;
    unsigned char* out = m_buffer + m_position;
    std::memcpy(out, data, bytes);
    // The copy in the buffer is reversed, so the caller's data stays in machine order.
    if (m_type != Endian::systemType())
        Endian::reverse(out, itemSize, count);
    m_position += bytes;
    if (m_position > m_size)
        m_size = m_position;
    return count;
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
    return m_stream ? static_cast<long>(m_position) : -1;
}

int File::seek(long offset, int origin)
{
    if (!m_stream)
        return -1;
    long base;
    if (origin == SEEK_SET)
        base = 0;
    else if (origin == SEEK_CUR)
        base = static_cast<long>(m_position);
    else if (origin == SEEK_END)
        base = static_cast<long>(m_size);
    else
        return -1;
    // Both lie within [0, MaxBytes], so the sum cannot overflow for any offset that lands inside.
    if (offset < -base || offset > static_cast<long>(m_size) - base)
        return -1;
    m_position = static_cast<unsigned long>(base + offset);
    return 0;
}

} // namespace SmfConverter_PLOME_M
