/*
 * Supplies the Processor's default hooks and its mono path, which mixes the stereo output down
 * through two work buffers. ProcessorEventList's append methods each fill one kind of
 * ProcessorEvent and file it under its sample position.
 */
#include "plugin/Processor.h"

#include <algorithm>
#include <new>

namespace PLOME_M {

// These defaults ignore their arguments; subclasses override them as needed.
void Processor::setMaxSamplesPerBlock(int) {}

void Processor::setTempo(double) {}

void Processor::setSongPosition(double, double) {}

void Processor::monoProcess(int count, float* output, bool* flags, bool flag)
{
    if (count <= 0 || !output)
        return;
    // The buffers only grow: after 512 samples, calls with 256 reuse them, and a call with 1024
    // resizes both.
    if (count > m_capacity) {
        try {
            m_left.resize(static_cast<size_t>(count));
            m_right.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc&) {
            // On allocation failure the output is silence and m_capacity stays unchanged, so the
            // next call tries again.
            std::fill(output, output + count, 0.0f);
            return;
        }
        m_capacity = count;
    }
    stereoProcess(count, m_left.data(), m_right.data(), flags, flag);
    // For example, left 0.4 and right 0.2 give 0.3.
    for (int i = 0; i < count; ++i)
        output[i] = (m_left[static_cast<size_t>(i)] + m_right[static_cast<size_t>(i)]) * 0.5f;
}

void ProcessorEventList::append(int position, const ProcessorEvent& event)
{
    // operator[] creates an empty vector for a new position, and push_back keeps the events of one
    // position in the order they were added.
    events[position].push_back(event);
}

void ProcessorEventList::appendNoteOn(int position, int channel, int pitch, float velocity,
                                      int noteId, float tuning)
{
    ProcessorEvent e;
    e.kind = ProcessorEvent::NoteOn;
    e.channel = channel;
    e.pitch = pitch;
    e.velocity = velocity;
    e.noteId = noteId;
    e.tuning = tuning;
    append(position, e);
}

void ProcessorEventList::appendNoteOff(int position, int channel, int pitch, float velocity,
                                       int noteId)
{
    ProcessorEvent e;
    e.kind = ProcessorEvent::NoteOff;
    e.channel = channel;
    e.pitch = pitch;
    e.velocity = velocity;
    e.noteId = noteId;
    append(position, e);
}

void ProcessorEventList::appendBinaryData(int position, int size, const unsigned char* data)
{
    ProcessorEvent e;
    e.kind = ProcessorEvent::BinaryData;
    e.size = size;
    // Only the pointer is stored, so the bytes are not copied.
    e.data = data;
    append(position, e);
}

void ProcessorEventList::appendAllSoundsOff(int position)
{
    ProcessorEvent e;
    e.kind = ProcessorEvent::AllSoundsOff;
    append(position, e);
}

void ProcessorEventList::appendResetAllControllers(int position)
{
    ProcessorEvent e;
    e.kind = ProcessorEvent::ResetAllControllers;
    append(position, e);
}

void ProcessorEventList::appendAllNotesOff(int position)
{
    ProcessorEvent e;
    e.kind = ProcessorEvent::AllNotesOff;
    append(position, e);
}

} // namespace PLOME_M
