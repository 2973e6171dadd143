// Output file: the whole Standard MIDI File is built in one memory buffer, then written to a C file
// stream at close with a single write. Multi-byte numbers are written in the declared byte order.
//
// One file is one conversion, and it carries the conversion's budget: at most MaxEvents events and
// MaxBytes bytes. Past either, nothing more is written and budgetExceeded() answers true.
#pragma once

#include "smf/Endian.h"
#include "smf/SmfResult.h"

#include <cstdio>

namespace SmfConverter_PLOME_M {

class File
{
public:
    static constexpr unsigned long MaxEvents = 4194304;
    static constexpr unsigned long MaxBytes = 32ul << 20;

    explicit File(Endian::Type type = Endian::BigEndian);
    // Closes the file as close() does.
    virtual ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` for writing in binary mode, creating or emptying it.
    bool open(const char* path);
    bool isOpen() const { return m_stream != nullptr; }
    // Writes the buffer and closes; Success when everything reached the file, else WriteFailed.
    int close();
    // Closes without writing the buffer (the file stays as open() left it: empty).
    void discard();

    // Writes `count` items of `itemSize` bytes at the position, each turned from the machine's order
    // into the declared order; answers the number of items written.
    unsigned long write(const void* data, unsigned long itemSize, unsigned long count);
    bool writeByte(unsigned char value)
    {
        if (m_position >= m_capacity)
            return write(&value, 1, 1) == 1;
        m_buffer[m_position++] = value;
        if (m_position > m_size)
            m_size = m_position;
        return true;
    }
    // Room for `bytes` more at the position, to be filled directly and handed back with commit();
    // null when the buffer cannot grow (past the budget, or without memory). Nothing counts as
    // written before commit().
    unsigned char* claim(unsigned long bytes)
    {
        if (m_capacity - m_position >= bytes)
            return m_buffer + m_position;
        // Near the budget's end the room is refused without counting as exceeded: the bytes may
        // still fit when written one by one.
        if (bytes > MaxBytes || m_position > MaxBytes - bytes)
            return nullptr;
        return reserve(bytes) ? m_buffer + m_position : nullptr;
    }
    // Whether the position is behind the last byte written, so that claimed room holds nothing yet.
    bool atEnd() const { return m_position == m_size; }
    // Takes the bytes from the claimed room up to `end` as written.
    void commit(unsigned char* end)
    {
        m_position = static_cast<unsigned long>(end - m_buffer);
        if (m_position > m_size)
            m_size = m_position;
    }
    bool writeUInt16(unsigned short value);
    bool writeUInt32(unsigned int value);

    // Position, or -1 when the file is not open.
    long tell();
    // SEEK_SET, SEEK_CUR or SEEK_END within the bytes written so far; 0 on success.
    int seek(long offset, int origin);

    // Counts one more event against the budget; false (and nothing counted) past MaxEvents.
    bool takeEvent()
    {
        if (m_events >= MaxEvents) {
            m_budgetExceeded = true;
            return false;
        }
        ++m_events;
        return true;
    }
    // Events the budget still takes.
    unsigned long eventsLeft() const { return MaxEvents - m_events; }
    // Counts `count` events at once; at most eventsLeft().
    void takeEvents(unsigned long count) { m_events += count; }
    // Whether `events` and `bytes` more would stay within the budget; when not, the budget counts as
    // exceeded.
    bool willFit(unsigned long long events, unsigned long long bytes)
    {
        if (events > MaxEvents - m_events || bytes > MaxBytes - m_size)
            m_budgetExceeded = true;
        return !m_budgetExceeded;
    }
    bool budgetExceeded() const { return m_budgetExceeded; }
    unsigned long eventCount() const { return m_events; }
    unsigned long size() const { return m_size; }

private:
    // Makes room for `bytes` more at the position; false past the budget or without memory.
    bool reserve(unsigned long bytes);
    void release();

    Endian::Type m_type;
    std::FILE* m_stream;
    unsigned char* m_buffer;
    unsigned long m_capacity;
    unsigned long m_size;
    unsigned long m_position;
    unsigned long m_events;
    bool m_budgetExceeded;
};

} // namespace SmfConverter_PLOME_M
