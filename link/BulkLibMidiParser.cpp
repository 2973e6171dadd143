/*
 * Turns MIDI bytes, fed in arbitrary pieces, into events and keeps a partial message across parse
 * calls. Status bytes go to parseStatus, which starts, ends or interrupts messages. Data bytes go
 * to parseData, which fills a three-byte short message or the growing system-exclusive buffer and
 * emits the message when it is complete. Channel statuses are kept as running status, so data
 * bytes without a new status repeat the last channel message. Real-time bytes are emitted at once
 * without disturbing the message in progress.
 */
#include "link/BulkLibMidiParser.h"

namespace PLOME_M {

BulkLibMidiParser::BulkLibMidiParser()
{
    reset();
}

BulkLibMidiParser::~BulkLibMidiParser() = default;

void BulkLibMidiParser::reset()
{
    m_runningStatus = 0;
    m_dataCount = 0;
    m_message[0] = m_message[1] = m_message[2] = 0;
    // Swapping with an empty vector frees the buffer, which clear() would keep.
    std::vector<uint8_t>().swap(m_exclusive);
    m_currentStatus = 0;
    m_lengthClass = NoLength;
    m_family = ResetFamily;
}

void BulkLibMidiParser::parse(const unsigned char* bytes, unsigned int length, std::vector<Event>& events)
{
    if (!bytes)
        return;
    for (unsigned int i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x80)
            parseStatus(b, events);
        else
            parseData(b, events);
    }
}

void BulkLibMidiParser::startShortMessage(uint8_t status, int lengthClass, int family)
{
    m_currentStatus = status;
    m_message[0] = status;
    m_dataCount = 1;
    m_lengthClass = lengthClass;
    m_family = family;
}

void BulkLibMidiParser::abandonExclusive()
{
    if (!m_exclusive.empty())
        std::vector<uint8_t>().swap(m_exclusive);
}

void BulkLibMidiParser::giveUpExclusive(std::vector<Event>& events)
{
    if (m_reportsLostExclusive && m_currentStatus == 0xF0)
        events.push_back(Event{0, {}, ParseLostExclusive});
}

void BulkLibMidiParser::parseStatus(uint8_t b, std::vector<Event>& events)
{
    // Every status byte that ends a message in progress, but real time, 0xF4, 0xF5,
    // 0xF7, 0xF9 and 0xFD.
    if (b < 0xF4 || b == 0xF6)
        giveUpExclusive(events);

    if (b < 0xF0) {
        const uint8_t kind = b & 0xF0;
        // Program change (0xCn) and channel pressure (0xDn) carry one data byte, and the other
        // channel messages carry two.
        const int lengthClass = (kind == 0xC0 || kind == 0xD0) ? OneDataByte : TwoDataBytes;
        m_runningStatus = b;
        abandonExclusive();
        startShortMessage(b, lengthClass, ChannelFamily);
        return;
    }

    switch (b) {
    // A new 0xF0 always starts an empty buffer, and one already in progress was reported lost just
    // above. clear() keeps the capacity for the next long message.
    case 0xF0:
        m_runningStatus = 0;
        m_currentStatus = 0xF0;
        m_exclusive.clear();
        m_exclusive.push_back(0xF0);
        m_lengthClass = Exclusive;
        m_family = SystemFamily;
        break;
    case 0xF1:
    case 0xF3:
        m_runningStatus = 0;
        abandonExclusive();
        startShortMessage(b, OneDataByte, SystemFamily);
        break;
    case 0xF2:
        m_runningStatus = 0;
        abandonExclusive();
        startShortMessage(b, TwoDataBytes, SystemFamily);
        break;
    // These only cancel running status; a message in progress keeps going.
    case 0xF4:
    case 0xF5:
        m_runningStatus = 0;
        break;
    case 0xF6:
        m_runningStatus = 0;
        m_dataCount = 0;
        events.push_back(Event{0xF6, {}, ParseComplete});
        abandonExclusive();
        m_currentStatus = 0;
        break;
    // Inside a system-exclusive message the buffer is emitted whole, 0xF0 through 0xF7, with
    // status 0xF0. Outside one, the byte is reported as stray, and any short message it cuts is
    // dropped without an event.
    case 0xF7:
        m_runningStatus = 0;
        if (m_currentStatus == 0xF0) {
            m_exclusive.push_back(0xF7);
            pushSystemExclusive(m_exclusive.data(), static_cast<unsigned int>(m_exclusive.size()), events);
        } else {
            receiveUnknownData(&b, 1, ParseStrayEndOfExclusive, events);
            m_dataCount = 0;
        }
        std::vector<uint8_t>().swap(m_exclusive);
        m_currentStatus = 0;
        break;
    // 0xF9 and 0xFD are ignored altogether.
    case 0xF9:
    case 0xFD:
        break;
    default: // 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF: real time, may sit inside any message
        events.push_back(Event{b, {}, ParseComplete});
        break;
    }
}

void BulkLibMidiParser::emitShortMessage(std::vector<Event>& events)
{
    // System common events carry the status byte in their data, but channel events carry only the
    // data bytes. For example, 0x90 0x3C 0x40 gives status 0x90 with data {0x3C, 0x40}, while 0xF2
    // 0x01 0x02 gives status 0xF2 with data {0xF2, 0x01, 0x02}.
    if (m_family == SystemFamily)
        pushSystemCommon(m_message, m_dataCount, events);
    else
        pushChannelMessage(m_currentStatus, m_message + 1, m_dataCount - 1u, events);
    // Clearing the current status makes the next data byte start over from running status, so 0x90
    // 0x3C 0x40 0x3E 0x40 yields two note events. After a system common message there is no
    // running status, and data bytes are dropped until a status byte comes.
    m_currentStatus = 0;
    m_dataCount = 0;
}

void BulkLibMidiParser::parseData(uint8_t b, std::vector<Event>& events)
{
    if (m_currentStatus == 0) {
        if (m_runningStatus == 0)
            return; // no status to belong to
        // Only channel statuses become running status, so the length class is still theirs.
        m_currentStatus = m_runningStatus;
        m_message[0] = m_runningStatus;
        m_dataCount = 1;
    }

    switch (m_lengthClass) {
    case OneDataByte:
        m_message[1] = b;
        m_dataCount = 2;
        emitShortMessage(events);
        break;
    case TwoDataBytes:
        if (m_dataCount == 2) {
            m_message[2] = b;
            m_dataCount = 3;
            emitShortMessage(events);
        } else {
            m_message[1] = b;
            m_dataCount = 2;
        }
        break;
    case Exclusive:
        // At 65534 buffered bytes the byte is kept, since 65535 < 65536. At 65535 no room is left
        // for 0xF7, so the message is given up and its remaining data bytes are dropped; its 0xF7
        // then arrives as a stray end.
        if (m_exclusive.size() + 1 >= MaxExclusiveLength) {
            // No room left for this byte and the closing 0xF7: give the message up.
            giveUpExclusive(events);
            abandonExclusive();
            m_currentStatus = 0;
            break;
        }
        m_exclusive.push_back(b);
        break;
    default:
        // A status whose length class is unknown has no room for data, so each such byte is
        // reported on its own.
        receiveUnknownData(&b, 1, ParseDataWithoutStatus, events);
        break;
    }
}

void BulkLibMidiParser::pushChannelMessage(unsigned char status, const unsigned char* data, unsigned int count,
                                           std::vector<Event>& events)
{
    Event e{status, {}, ParseComplete};
    if (data && count > 0)
        e.data.assign(data, data + count);
    events.push_back(std::move(e));
}

void BulkLibMidiParser::pushSystemCommon(const unsigned char* bytes, unsigned int count, std::vector<Event>& events)
{
    if (!bytes || count == 0)
        return;
    // The event status is the first byte, and a one-byte message has empty data.
    Event e{bytes[0], {}, ParseComplete};
    if (count > 1)
        e.data.assign(bytes, bytes + count);
    events.push_back(std::move(e));
}

void BulkLibMidiParser::pushSystemExclusive(const unsigned char* bytes, unsigned int count,
                                            std::vector<Event>& events)
{
    // A system-exclusive message is reported like system common: status 0xF0, with every byte,
    // both ends included, in data.
    pushSystemCommon(bytes, count, events);
}

void BulkLibMidiParser::receiveUnknownData(const unsigned char* bytes, unsigned int count, Result result,
                                           std::vector<Event>& events)
{
    // Status 0 marks events that are not messages.
    Event e{0, {}, result};
    if (bytes && count > 0)
        e.data.assign(bytes, bytes + count);
    events.push_back(std::move(e));
}

} // namespace PLOME_M
