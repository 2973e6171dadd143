/*
 * A fixed-capacity ring of bytes: write stores as much as fits and read hands back as much as is
 * held, each wrapping at the end of the storage. The held count changes only through an atomic add
 * with a barrier, made after the bytes are copied. The shown read and write never take the mutex.
 */
#include "link/CircularBuffer.h"

#include "platform/PlugIn.h"

#include <algorithm>
#include <cstring>

namespace PLOME_M {

// A capacity of zero or less gives capacity 0 with a one-byte allocation, so write then stores
// nothing.
CircularBuffer::CircularBuffer(int capacity, bool recursiveMutex)
    : m_writePos(0)
    , m_readPos(0)
    , m_count(0)
    , m_buffer(new unsigned char[capacity > 0 ? capacity : 1])
    , m_capacity(capacity > 0 ? capacity : 0)
    , m_mutex(recursiveMutex ? QMutex::Recursive : QMutex::NonRecursive)
{
}

CircularBuffer::~CircularBuffer()
{
    delete[] m_buffer;
}

int CircularBuffer::avail() const
{
    // Adding zero reads the count under the barrier.
    return interlockedExchangeAdd(0);
}

int CircularBuffer::interlockedExchangeAdd(int amount) const
{
    return AtomicAdd32Barrier(amount, &m_count);
}

int CircularBuffer::write(const unsigned char* bytes, int length)
{
    // With capacity 8 and 6 bytes held, a write of 5 stores only 2.
    length = std::min(length, m_capacity - avail());
    if (length <= 0 || !bytes)
        return 0;
    // With capacity 8, writePos 6 and length 4: 2 bytes go to 6..7, 2 to 0..1, and writePos
    // becomes 2.
    const int first = std::min(length, m_capacity - m_writePos);
    std::memcpy(m_buffer + m_writePos, bytes, first);
    if (length > first)
        std::memcpy(m_buffer, bytes + first, length - first);
    m_writePos += length;
    if (m_writePos >= m_capacity)
        m_writePos -= m_capacity;
    interlockedExchangeAdd(length);
    return length;
}

int CircularBuffer::read(unsigned char* bytes, int length)
{
    length = std::min(length, avail());
    if (length <= 0)
        return 0;
    const int first = std::min(length, m_capacity - m_readPos);
    // With null bytes nothing is copied, yet the read position still advances, so the bytes are
    // dropped.
    if (bytes) {
        std::memcpy(bytes, m_buffer + m_readPos, first);
        if (length > first)
            std::memcpy(bytes + first, m_buffer, length - first);
    }
    m_readPos += length;
    if (m_readPos >= m_capacity)
        m_readPos -= m_capacity;
    interlockedExchangeAdd(-length);
    return length;
}

} // namespace PLOME_M
