#include "smf/SmfEvent.h"

#include "smf/File.h"
#include "smf/VariableLengthInt.h"

namespace SmfConverter_PLOME_M {

SmfEvent::~SmfEvent() = default;

int SmfEvent::writeToFile(unsigned char channel, File& file) const
{
    if (channel > 15 || doCheckData() != 0)
        return 2;
    unsigned char status = m_status;
    if (status >= 0x80 && status <= 0xEF)
        status = static_cast<unsigned char>((status & 0xF0) + channel);
    if (!file.writeByte(status))
        return 1;
    return doWriteDataToFile(file);
}

namespace {

int checkBytes(unsigned char d0, unsigned char d1)
{
    return (d0 >= 0x80 || d1 >= 0x80) ? 2 : 0;
}

int writeBytes(File& file, unsigned char d0, unsigned char d1)
{
    const unsigned char bytes[2] = {d0, d1};
    return file.write(bytes, 1, 2) == 2 ? 0 : 1;
}

} // namespace

int NoteOnSmfEvent::doCheckData() const
{
    return checkBytes(m_note, m_velocity);
}

int NoteOnSmfEvent::doWriteDataToFile(File& file) const
{
    return writeBytes(file, m_note, m_velocity);
}

int NoteOffSmfEvent::doCheckData() const
{
    return checkBytes(m_note, m_velocity);
}

int NoteOffSmfEvent::doWriteDataToFile(File& file) const
{
    return writeBytes(file, m_note, m_velocity);
}

int PolyAfterTouchSmfEvent::doCheckData() const
{
    return checkBytes(m_note, m_pressure);
}

int PolyAfterTouchSmfEvent::doWriteDataToFile(File& file) const
{
    return writeBytes(file, m_note, m_pressure);
}

int ControlChangeSmfEvent::doCheckData() const
{
    return checkBytes(m_controller, m_value);
}

int ControlChangeSmfEvent::doWriteDataToFile(File& file) const
{
    return writeBytes(file, m_controller, m_value);
}

int PitchBendSmfEvent::doCheckData() const
{
    return checkBytes(m_d0, m_d1);
}

int PitchBendSmfEvent::doWriteDataToFile(File& file) const
{
    return writeBytes(file, m_d0, m_d1);
}

int ProgramChangeSmfEvent::doCheckData() const
{
    return m_program >= 0x80 ? 2 : 0;
}

int ProgramChangeSmfEvent::doWriteDataToFile(File& file) const
{
    return file.writeByte(m_program) ? 0 : 1;
}

int ChannelAfterTouchSmfEvent::doCheckData() const
{
    return m_pressure >= 0x80 ? 2 : 0;
}

int ChannelAfterTouchSmfEvent::doWriteDataToFile(File& file) const
{
    return file.writeByte(m_pressure) ? 0 : 1;
}

SystemExclusiveSmfEvent::SystemExclusiveSmfEvent(const unsigned char* bytes, unsigned long size)
    : SmfEvent(0xF0)
{
    if (bytes && size)
        m_data.assign(bytes, bytes + size);
}

int SystemExclusiveSmfEvent::checkDataBytes(const unsigned char* first, const unsigned char* last)
{
    for (const unsigned char* p = first; p && p < last; ++p) {
        if (*p >= 0x80)
            return -1;
    }
    return 0;
}

int SystemExclusiveSmfEvent::doCheckData() const
{
    if (m_data.empty() || m_data.back() != 0xF7)
        return 2;
    if (m_data.size() - 1 > VariableLengthInt::MaxSmfValue)
        return 2;
    const unsigned char* first = m_data.data();
    return checkDataBytes(first, first + m_data.size() - 1) == 0 ? 0 : 2;
}

int SystemExclusiveSmfEvent::doWriteDataToFile(File& file) const
{
    if (m_data.empty())
        return 2;
    if (VariableLengthInt::writeToFile(static_cast<unsigned int>(m_data.size()), file) != 0)
        return 1;
    return file.write(m_data.data(), 1, m_data.size()) == m_data.size() ? 0 : 1;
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
    if (m_type >= 0x80)
        return 2;
    return m_data.size() > VariableLengthInt::MaxSmfValue ? 2 : 0;
}

int MetaSmfEvent::doWriteDataToFile(File& file) const
{
    if (!file.writeByte(m_type))
        return 1;
    if (VariableLengthInt::writeToFile(static_cast<unsigned int>(m_data.size()), file) != 0)
        return 1;
    if (m_data.empty())
        return 0;
    return file.write(m_data.data(), 1, m_data.size()) == m_data.size() ? 0 : 1;
}

const MetaSmfEvent* asMeta(const SmfEvent* event, unsigned char type)
{
    if (!event || !event->isMeta())
        return nullptr;
    const MetaSmfEvent* meta = static_cast<const MetaSmfEvent*>(event);
    return meta->getCode() == type ? meta : nullptr;
}

MetaSmfEvent* asMeta(SmfEvent* event, unsigned char type)
{
    return const_cast<MetaSmfEvent*>(asMeta(static_cast<const SmfEvent*>(event), type));
}

} // namespace SmfConverter_PLOME_M
