// Fixed-capacity byte ring with an atomic byte count.
// The ring's operations take no lock; its owner holds mutex() around every use.
#pragma once

#include <QMutex>

#include <cstdint>

namespace PLOME_M {

class CircularBuffer
{
public:
    CircularBuffer(int capacity, bool recursiveMutex);
    virtual ~CircularBuffer();

    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    int avail() const;
    // Writes min(length, free space) bytes; answers the number written.
    int write(const unsigned char* bytes, int length);
    // Takes min(length, avail) bytes; a null destination skips them. Answers the number taken.
    int read(unsigned char* bytes, int length);
    // Adds to the byte count atomically; answers the new count.
    int interlockedExchangeAdd(int amount) const;

    int capacity() const { return m_capacity; }
    QMutex* mutex() { return &m_mutex; }

private:
    int m_writePos;
    int m_readPos;
    mutable int32_t m_count;
    unsigned char* m_buffer;
    int m_capacity;
    QMutex m_mutex;
};

} // namespace PLOME_M
