/*
 * Turns event objects into the bytes of a track in a Standard MIDI File. writeToFile writes the
 * status byte and then the data bytes. For the seven channel-message kinds, the status byte picks
 * the class, and the check and write are called without virtual dispatch. The channel goes into
 * the low four bits of the status. Other events are checked and written through the virtual calls
 * and keep their status byte unchanged. System-exclusive and meta events write a variable-length
 * byte count before their data.
 */
#include "smf/SmfEvent.h"

#include "smf/File.h"
#include "smf/VariableLengthInt.h"

namespace SmfConverter_PLOME_M {

SmfEvent::~SmfEvent() = default;

namespace {

// A kind whose class is known from its status: checked and written without a virtual call.
template <typename T>
int writeChannelMessage(const SmfEvent& event, unsigned char status, File& file)
{
    // The cast is correct only while each event with this status is of class T, as the
    // constructors of the shown subclasses ensure.
    const T& known = static_cast<const T&>(event);
    // Qualifying the call with T:: binds it at compile time, so no virtual call is made.
    if (known.T::doCheckData() != SmfResult::Success)
        return SmfResult::BadData;
    if (!file.writeByte(status))
        return SmfResult::WriteFailed;
    return known.T::doWriteDataToFile(file);
}

} // namespace

int SmfEvent::writeToFile(unsigned char channel, File& file) const
{
    // A channel above 15 would spill into the status nibble, for example 16 added to 0x90 would
    // give 0xA0.
    if (channel > 15)
        return SmfResult::BadData;
    // Example: m_status 0x90 and channel 3 give 0x93. The value is used only by the
    // channel-message cases.
    const unsigned char status = static_cast<unsigned char>((m_status & 0xF0) + channel);
    // The whole byte is matched, so channel messages must be stored with a low nibble of 0, as
    // their constructors set them.
    switch (m_status) {
    case 0x80:
        return writeChannelMessage<NoteOffSmfEvent>(*this, status, file);
    case 0x90:
        return writeChannelMessage<NoteOnSmfEvent>(*this, status, file);
    case 0xA0:
        return writeChannelMessage<PolyAfterTouchSmfEvent>(*this, status, file);
    case 0xB0:
        return writeChannelMessage<ControlChangeSmfEvent>(*this, status, file);
    case 0xC0:
        return writeChannelMessage<ProgramChangeSmfEvent>(*this, status, file);
    case 0xD0:
        return writeChannelMessage<ChannelAfterTouchSmfEvent>(*this, status, file);
    case 0xE0:
        return writeChannelMessage<PitchBendSmfEvent>(*this, status, file);
    default:
        break;
    }
    // System-exclusive (0xF0) and meta (0xFF) events end up here, and their status byte is written
    // as stored.
    if (doCheckData() != SmfResult::Success)
        return SmfResult::BadData;
    if (!file.writeByte(m_status))
        return SmfResult::WriteFailed;
    return doWriteDataToFile(file);
}

SystemExclusiveSmfEvent::SystemExclusiveSmfEvent(const unsigned char* bytes, unsigned long size)
    : SmfEvent(0xF0)
{
    // A null pointer or a size of 0 leaves the data empty, which doCheckData then rejects.
    if (bytes && size)
        m_data.assign(bytes, bytes + size);
}

int SystemExclusiveSmfEvent::checkDataBytes(const unsigned char* first, const unsigned char* last)
{
    // A null `first` skips the loop and answers 0.
    for (const unsigned char* p = first; p && p < last; ++p) {
        if (*p >= 0x80)
            return -1;
    }
    return 0;
}

int SystemExclusiveSmfEvent::doCheckData() const
{
    // The data must close with 0xF7.
    if (m_data.empty() || m_data.back() != 0xF7)
        return SmfResult::BadData;
    if (m_data.size() - 1 > VariableLengthInt::MaxSmfValue)
        return SmfResult::BadData;
    const unsigned char* first = m_data.data();
    // The closing 0xF7 is left out of the 7-bit check, because it is itself 0x80 or above.
    return checkDataBytes(first, first + m_data.size() - 1) == 0 ? SmfResult::Success : SmfResult::BadData;
}

int SystemExclusiveSmfEvent::doWriteDataToFile(File& file) const
{
    if (m_data.empty())
        return SmfResult::BadData;
    // The count includes the closing 0xF7. Example: data {0x43, 0x10, 0xF7} is written as F0 03 43
    // 10 F7.
    if (VariableLengthInt::writeToFile(static_cast<unsigned int>(m_data.size()), file) != SmfResult::Success)
        return SmfResult::WriteFailed;
    return file.write(m_data.data(), 1, m_data.size()) == m_data.size() ? SmfResult::Success : SmfResult::WriteFailed;
}

MetaSmfEvent::MetaSmfEvent(unsigned char type) : SmfEvent(0xFF), m_type(type)
{
}

MetaSmfEvent::MetaSmfEvent(unsigned char type, const unsigned char* bytes, unsigned long size)
    : SmfEvent(0xFF), m_type(type)
{
    setData(bytes, size);
}

void MetaSmfEvent::setData(const unsigned char* bytes, unsigned long size)
{
    if (bytes && size)
        m_data.assign(bytes, bytes + size);
    else
        m_data.clear();
}

int MetaSmfEvent::doCheckData() const
{
    // Only type bytes 0x00 to 0x7F pass.
    if (m_type >= 0x80)
        return SmfResult::BadData;
    return m_data.size() > VariableLengthInt::MaxSmfValue ? SmfResult::BadData : SmfResult::Success;
}

int MetaSmfEvent::doWriteDataToFile(File& file) const
{
    // The layout is FF, type, length, data. Example: End of Track is written as FF 2F 00.
    if (!file.writeByte(m_type))
        return SmfResult::WriteFailed;
    if (VariableLengthInt::writeToFile(static_cast<unsigned int>(m_data.size()), file) != SmfResult::Success)
        return SmfResult::WriteFailed;
    // Empty data writes only the length 0.
    if (m_data.empty())
        return SmfResult::Success;
    return file.write(m_data.data(), 1, m_data.size()) == m_data.size() ? SmfResult::Success : SmfResult::WriteFailed;
}

} // namespace SmfConverter_PLOME_M
