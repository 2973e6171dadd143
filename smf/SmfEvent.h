// MIDI events as they are written into a Standard MIDI File.
#pragma once

#include "smf/File.h"
#include "smf/SmfResult.h"

#include <vector>

namespace SmfConverter_PLOME_M {

namespace MetaType {
// These are the meta event type bytes that follow the 0xFF status.
constexpr unsigned char Text = 0x01;
constexpr unsigned char SequenceName = 0x03;
constexpr unsigned char EndOfTrack = 0x2F;
constexpr unsigned char SetTempo = 0x51;
constexpr unsigned char TimeSignature = 0x58;
} // namespace MetaType

// The base of every event. The status byte names the kind, and writeToFile and channelMessageData
// cast to the subclass by that byte.
class SmfEvent
{
public:
    explicit SmfEvent(unsigned char status) : m_status(status) {}
    virtual ~SmfEvent();

    // Copying is deleted, so events are passed around only by pointer or reference.
    SmfEvent(const SmfEvent&) = delete;
    SmfEvent& operator=(const SmfEvent&) = delete;

    // Success when the data may be written, else BadData.
    virtual int doCheckData() const = 0;
    // Writes the bytes after the status byte; Success, WriteFailed or BadData.
    virtual int doWriteDataToFile(File& file) const = 0;

    unsigned char getStatus() const { return m_status; }
    // This covers 0x80 to 0xEF, that is every channel-message status with any channel. System
    // exclusive (0xF0) and meta (0xFF) fall outside it.
    bool isChannelMessage() const { return m_status >= 0x80 && m_status <= 0xEF; }
    bool isMeta() const { return m_status == 0xFF; }

    // Status byte (with `channel` in channel messages) and data; BadData for a channel above 15 or
    // bad data, WriteFailed for a failed write.
    int writeToFile(unsigned char channel, File& file) const;

private:
    // For channel messages this holds the high nibble with 0 for the channel, and the channel is
    // added only while writing.
    unsigned char m_status;
};

// Both data bytes must be below 0x80, and a velocity of 0 is accepted.
class NoteOnSmfEvent final : public SmfEvent
{
public:
    NoteOnSmfEvent(unsigned char note, unsigned char velocity) : SmfEvent(0x90), m_note(note), m_velocity(velocity) {}
    int doCheckData() const override
    {
        return (m_note >= 0x80 || m_velocity >= 0x80) ? SmfResult::BadData : SmfResult::Success;
    }
    int doWriteDataToFile(File& file) const override
    {
        // The && skips the velocity byte once the note byte fails, but a byte already written
        // stays in the file.
        return file.writeByte(m_note) && file.writeByte(m_velocity) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getNoteNumber() const { return m_note; }
    unsigned char getVelocity() const { return m_velocity; }

private:
    unsigned char m_note;
    unsigned char m_velocity;
};

// This has the same two data bytes and the same 7-bit rule as a note-on, under status 0x80.
class NoteOffSmfEvent final : public SmfEvent
{
public:
    NoteOffSmfEvent(unsigned char note, unsigned char velocity) : SmfEvent(0x80), m_note(note), m_velocity(velocity) {}
    int doCheckData() const override
    {
        return (m_note >= 0x80 || m_velocity >= 0x80) ? SmfResult::BadData : SmfResult::Success;
    }
    int doWriteDataToFile(File& file) const override
    {
        return file.writeByte(m_note) && file.writeByte(m_velocity) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getNoteNumber() const { return m_note; }
    unsigned char getVelocity() const { return m_velocity; }

private:
    unsigned char m_note;
    unsigned char m_velocity;
};

// This holds a note and a pressure, each below 0x80, under status 0xA0.
class PolyAfterTouchSmfEvent final : public SmfEvent
{
public:
    PolyAfterTouchSmfEvent(unsigned char note, unsigned char pressure)
        : SmfEvent(0xA0)
        , m_note(note)
        , m_pressure(pressure)
    {
    }
    int doCheckData() const override
    {
        return (m_note >= 0x80 || m_pressure >= 0x80) ? SmfResult::BadData : SmfResult::Success;
    }
    int doWriteDataToFile(File& file) const override
    {
        return file.writeByte(m_note) && file.writeByte(m_pressure) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getNoteNumber() const { return m_note; }
    unsigned char getPressure() const { return m_pressure; }

private:
    unsigned char m_note;
    unsigned char m_pressure;
};

// This holds a controller number and a value, each below 0x80, under status 0xB0.
class ControlChangeSmfEvent final : public SmfEvent
{
public:
    ControlChangeSmfEvent(unsigned char controller, unsigned char value)
        : SmfEvent(0xB0)
        , m_controller(controller)
        , m_value(value)
    {
    }
    int doCheckData() const override
    {
        return (m_controller >= 0x80 || m_value >= 0x80) ? SmfResult::BadData : SmfResult::Success;
    }
    int doWriteDataToFile(File& file) const override
    {
        return file.writeByte(m_controller) && file.writeByte(m_value) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getController() const { return m_controller; }
    unsigned char getValue() const { return m_value; }

private:
    unsigned char m_controller;
    unsigned char m_value;
};

// The two bytes are kept and written in the order given; no 14-bit value is split or joined here.
class PitchBendSmfEvent final : public SmfEvent
{
public:
    PitchBendSmfEvent(unsigned char d0, unsigned char d1) : SmfEvent(0xE0), m_d0(d0), m_d1(d1) {}
    int doCheckData() const override
    {
        return (m_d0 >= 0x80 || m_d1 >= 0x80) ? SmfResult::BadData : SmfResult::Success;
    }
    int doWriteDataToFile(File& file) const override
    {
        return file.writeByte(m_d0) && file.writeByte(m_d1) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getD0() const { return m_d0; }
    unsigned char getD1() const { return m_d1; }

private:
    unsigned char m_d0;
    unsigned char m_d1;
};

// Program and channel pressure each carry one data byte, so channelMessageData answers 1 for them.
class ProgramChangeSmfEvent final : public SmfEvent
{
public:
    explicit ProgramChangeSmfEvent(unsigned char program) : SmfEvent(0xC0), m_program(program) {}
    int doCheckData() const override { return m_program >= 0x80 ? SmfResult::BadData : SmfResult::Success; }
    int doWriteDataToFile(File& file) const override
    {
        return file.writeByte(m_program) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getProgram() const { return m_program; }

private:
    unsigned char m_program;
};

class ChannelAfterTouchSmfEvent final : public SmfEvent
{
public:
    explicit ChannelAfterTouchSmfEvent(unsigned char pressure) : SmfEvent(0xD0), m_pressure(pressure) {}
    int doCheckData() const override { return m_pressure >= 0x80 ? SmfResult::BadData : SmfResult::Success; }
    int doWriteDataToFile(File& file) const override
    {
        return file.writeByte(m_pressure) ? SmfResult::Success : SmfResult::WriteFailed;
    }
    unsigned char getPressure() const { return m_pressure; }

private:
    unsigned char m_pressure;
};

// The bytes are copied into m_data at construction, so the caller's buffer need not outlive the
// event.
class SystemExclusiveSmfEvent final : public SmfEvent
{
public:
    // `bytes`: everything after the 0xF0 status, ending with 0xF7.
    SystemExclusiveSmfEvent(const unsigned char* bytes, unsigned long size);
    int doCheckData() const override;
    int doWriteDataToFile(File& file) const override;
    // 0 when every byte of [first, last) is below 0x80, else -1.
    static int checkDataBytes(const unsigned char* first, const unsigned char* last);
    const std::vector<unsigned char>& data() const { return m_data; }

private:
    std::vector<unsigned char> m_data;
};

// This holds a type byte and data of any length up to VariableLengthInt::MaxSmfValue, where data
// may be empty, as for End of Track.
class MetaSmfEvent final : public SmfEvent
{
public:
    explicit MetaSmfEvent(unsigned char type);
    MetaSmfEvent(unsigned char type, const unsigned char* bytes, unsigned long size);
    int doCheckData() const override;
    int doWriteDataToFile(File& file) const override;

    unsigned char getCode() const { return m_type; }
    // This answers null for empty data, so callers can test the pointer instead of the size.
    const unsigned char* getDataPointer() const { return m_data.empty() ? nullptr : m_data.data(); }
    unsigned long getDataSize() const { return static_cast<unsigned long>(m_data.size()); }
    // This replaces the whole data; a null pointer or a size of 0 leaves it empty.
    void setData(const unsigned char* bytes, unsigned long size);

private:
    unsigned char m_type;
    std::vector<unsigned char> m_data;
};

// The meta event of `type`, or null when `event` is not such a meta event.
inline const MetaSmfEvent* asMeta(const SmfEvent* event, unsigned char type)
{
    // This is safe to call with null, and the status is tested before the cast, which is correct
    // only while each status-0xFF event is a MetaSmfEvent.
    if (!event || !event->isMeta())
        return nullptr;
    const MetaSmfEvent* meta = static_cast<const MetaSmfEvent*>(event);
    return meta->getCode() == type ? meta : nullptr;
}
inline MetaSmfEvent* asMeta(SmfEvent* event, unsigned char type)
{
    // The non-const form reuses the const one, and dropping const is sound because the event
    // passed in was not const.
    return const_cast<MetaSmfEvent*>(asMeta(static_cast<const SmfEvent*>(event), type));
}

// The data bytes of a channel message into `data`: answers their number (1 or 2), or 0 for a
// system-exclusive or meta event.
inline unsigned int channelMessageData(const SmfEvent& event, unsigned char (&data)[2])
{
    // The whole status byte is matched, so a status carrying a channel, such as 0x93, would answer
    // 0; the constructors store channel 0.
    switch (event.getStatus()) {
    case 0x80: {
        const NoteOffSmfEvent& e = static_cast<const NoteOffSmfEvent&>(event);
        data[0] = e.getNoteNumber();
        data[1] = e.getVelocity();
        return 2;
    }
    case 0x90: {
        const NoteOnSmfEvent& e = static_cast<const NoteOnSmfEvent&>(event);
        data[0] = e.getNoteNumber();
        data[1] = e.getVelocity();
        return 2;
    }
    case 0xA0: {
        const PolyAfterTouchSmfEvent& e = static_cast<const PolyAfterTouchSmfEvent&>(event);
        data[0] = e.getNoteNumber();
        data[1] = e.getPressure();
        return 2;
    }
    case 0xB0: {
        const ControlChangeSmfEvent& e = static_cast<const ControlChangeSmfEvent&>(event);
        data[0] = e.getController();
        data[1] = e.getValue();
        return 2;
    }
    case 0xC0:
        // With one data byte, data[1] is left untouched.
        data[0] = static_cast<const ProgramChangeSmfEvent&>(event).getProgram();
        return 1;
    case 0xD0:
        data[0] = static_cast<const ChannelAfterTouchSmfEvent&>(event).getPressure();
        return 1;
    case 0xE0: {
        const PitchBendSmfEvent& e = static_cast<const PitchBendSmfEvent&>(event);
        data[0] = e.getD0();
        data[1] = e.getD1();
        return 2;
    }
    // Nothing is written into `data` here.
    default:
        return 0;
    }
}

} // namespace SmfConverter_PLOME_M
