// Base of an audio processor with a stereo-to-mono path, and a list of timed MIDI-like events.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace PLOME_M {

class Processor
{
public:
    Processor() = default;
    virtual ~Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Every subclass tells its sample rate handling here.
    virtual void setSampleRate(double sampleRate) = 0;
    virtual void setMaxSamplesPerBlock(int maxSamples);
    virtual void setTempo(double tempo);
    virtual void setSongPosition(double position, double barPosition);
    // The subclass's processing into two channels of count samples.
    virtual void stereoProcess(int count, float* left, float* right, bool* flags, bool flag) = 0;
    // Processes in stereo and writes the mean of both channels to output.
    // A count of zero or less, or no output, does nothing.
    virtual void monoProcess(int count, float* output, bool* flags, bool flag);

protected:
    int m_capacity = 0; // samples in each work buffer
    std::vector<float> m_left;
    std::vector<float> m_right;
};

struct ProcessorEvent
{
    enum Kind : int32_t {
        NoteOn = 0,
        NoteOff = 1,
        BinaryData = 2,
        AllSoundsOff = 3,
        ResetAllControllers = 4,
        AllNotesOff = 5,
    };

    int32_t kind = NoteOn;
    // NoteOn: channel, pitch, velocity, noteId, tuning; NoteOff: the first four.
    int channel = 0;
    int pitch = 0;
    float velocity = 0.0f;
    int noteId = 0;
    float tuning = 0.0f;
    // BinaryData: byte count and bytes (not copied; they must outlive the list).
    int size = 0;
    const unsigned char* data = nullptr;
};

class ProcessorEventList
{
public:
    void appendNoteOn(int position, int channel, int pitch, float velocity, int noteId, float tuning);
    void appendNoteOff(int position, int channel, int pitch, float velocity, int noteId);
    void appendBinaryData(int position, int size, const unsigned char* data);
    void appendAllSoundsOff(int position);
    void appendResetAllControllers(int position);
    void appendAllNotesOff(int position);

    // Ascending positions; the events of one position in the order they were added.
    std::map<int32_t, std::vector<ProcessorEvent>> events;

private:
    void append(int position, const ProcessorEvent& event);
};

} // namespace PLOME_M
