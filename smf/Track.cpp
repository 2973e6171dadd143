#include "smf/Track.h"

#include "smf/File.h"
#include "smf/SmfEvent.h"
#include "smf/VariableLengthInt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace SmfConverter_PLOME_M {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "channel runs store written forms in memory order");

// Tempo of a content without a usable Set Tempo event: 120 beats per minute.
constexpr unsigned int DefaultTempo = 500000;

// The entry's meta event of `type`; channel messages are none.
MetaSmfEvent* entryMeta(const SmfEventList& list, const SmfEventContainerElement& element, unsigned char type)
{
    return asMeta(list.event(element), type);
}

bool isMetaEntry(const SmfEventList& list, const SmfEventContainerElement& element)
{
    return !element.isChannelMessage() && list.event(element)->isMeta();
}

// A note-on adds its note to the sounding ones (duplicates allowed), a note-off takes the first equal
// one away.
void updateSounding(std::vector<unsigned char>& sounding, unsigned char status, unsigned char note)
{
    if (status == 0x90) {
        sounding.push_back(note);
    } else if (status == 0x80) {
        std::vector<unsigned char>::iterator it = std::find(sounding.begin(), sounding.end(), note);
        if (it != sounding.end())
            sounding.erase(it);
    }
}

// The delta and a channel message (`status` with its channel) of `count` data bytes: 0, 1 for a
// failed write, 2 past the file's budget or for a data byte of 0x80 or above.
int writeChannelMessage(unsigned int delta, unsigned char status, const unsigned char* data, unsigned int count,
                        File& file)
{
    if (delta > VariableLengthInt::MaxSmfValue)
        return SmfResult::BadData;
    if (!file.takeEvent())
        return SmfResult::BadData;
    if (data[0] >= 0x80 || (count == 2 && data[1] >= 0x80))
        return SmfResult::BadData;
    if (unsigned char* p = file.claim(7)) {
        p = VariableLengthInt::put(delta, p);
        *p++ = status;
        *p++ = data[0];
        if (count == 2)
            *p++ = data[1];
        file.commit(p);
        return SmfResult::Success;
    }
    // Near the end of the budget: byte by byte, so that the file fills to its last byte.
    int rc = VariableLengthInt::writeToFile(delta, file);
    if (rc == SmfResult::Success)
        rc = file.writeByte(status) && file.writeByte(data[0]) && (count < 2 || file.writeByte(data[1]))
            ? SmfResult::Success
            : SmfResult::WriteFailed;
    return rc == SmfResult::WriteFailed && file.budgetExceeded() ? SmfResult::BadData : rc;
}

// One entry with its delta: a channel message from its written form, any other entry through its event.
int writeEntry(unsigned int delta, const SmfEventContainerElement& element, const SmfEventList& list,
               unsigned char channel, File& file)
{
    if (!element.isChannelMessage())
        return Track::smfEvent_writeToFile(delta, *list.event(element), channel, file);
    if (channel > 15)
        return SmfResult::BadData;
    const unsigned int form = element.message;
    const unsigned char status = static_cast<unsigned char>(form);
    const unsigned char data[2] = {static_cast<unsigned char>(form >> 8), static_cast<unsigned char>(form >> 16)};
    return writeChannelMessage(delta, static_cast<unsigned char>(status + channel), data,
                               status == 0xC0 || status == 0xD0 ? 1 : 2, file);
}

// Writes the channel-message entries from `first` on straight into the buffer, as long as they come
// in a row, in order, and fit the room claimed for them; answers the first entry not written (`first`
// when none was), which then goes the entry-by-entry way. `lastTime` moves to the last written entry.
const SmfEventContainerElement* writeChannelRun(const SmfEventContainerElement* first,
                                                const SmfEventContainerElement* last, unsigned char channel,
                                                unsigned long long& lastTime, File& file)
{
    constexpr std::size_t RunEntries = 4096;
    constexpr unsigned long MaxEntryBytes = 7; // delta of at most 4 bytes, status and 2 data bytes
    const std::size_t n = std::min<std::size_t>(
        {static_cast<std::size_t>(last - first), RunEntries, static_cast<std::size_t>(file.eventsLeft())});
    // One byte more: a message is stored as four bytes, the last of which the next entry overwrites,
    // so the room must lie behind everything written.
    unsigned char* p = n != 0 && file.atEnd() ? file.claim(n * MaxEntryBytes + 1) : nullptr;
    if (!p)
        return first;
    unsigned long long time = lastTime;
    const SmfEventContainerElement* e = first;
    for (const SmfEventContainerElement* const end = first + n; e != end; ++e) {
        const unsigned int form = e->message;
        // Other events, data bytes of 0x80 and above and entries out of order are left to the
        // entry-by-entry way, which also reports the faults.
        if ((form & (SmfEventContainerElement::OtherEvent | 0x808000u)) != 0 || e->time < time
            || e->time - time > VariableLengthInt::MaxSmfValue)
            break;
        p = VariableLengthInt::put(static_cast<unsigned int>(e->time - time), p);
        // The written form holds the bytes in file order, the status's low half free for the channel.
        const std::uint32_t message = form + channel;
        std::memcpy(p, &message, sizeof message);
        p += (form & 0xE0u) == 0xC0u ? 2 : 3; // program change and channel pressure have one data byte
        time = e->time;
    }
    file.takeEvents(static_cast<unsigned long>(e - first));
    file.commit(p);
    lastTime = time;
    return e;
}

} // namespace

Track::Track(const unsigned char* data, unsigned long size, bool song)
    : m_channel(NoChannel), m_phraseLocation(NoPhraseLocation), m_events(nullptr), m_endTime(0), m_measureTime(0)
{
    m_events = SmfEventCreator::create(data, size, song ? nullptr : &m_endTime, song ? nullptr : &m_measureTime);
    adjustEndOfTrackTime();
}

Track::Track(unsigned char channel, unsigned int endTime, unsigned int measureTime, const std::string* name)
    : m_channel(channel), m_phraseLocation(NoPhraseLocation), m_events(nullptr), m_endTime(endTime),
      m_measureTime(measureTime)
{
    // The same path as the instrument's data: a name meta event and an End of Track, both at delta 0.
    std::vector<unsigned char> stream;
    if (name) {
        unsigned char vlq[5];
        const unsigned int n = VariableLengthInt::encode(static_cast<unsigned int>(name->size()), vlq);
        stream.insert(stream.end(), {0x00, 0xFF, MetaType::SequenceName});
        stream.insert(stream.end(), vlq, vlq + n);
        stream.insert(stream.end(), name->begin(), name->end());
    }
    stream.insert(stream.end(), {0x00, 0xFF, MetaType::EndOfTrack, 0x00});
    m_events = SmfEventCreator::create(stream.data(), stream.size(), nullptr, nullptr);
    adjustEndOfTrackTime();
}

Track::~Track()
{
    SmfEventCreator::destory(m_events);
}

void Track::extendEndOfTrackTime(unsigned int endTime)
{
    if (endTime > m_endTime) {
        m_endTime = endTime;
        adjustEndOfTrackTime();
    }
}

void Track::setOneMeasureTime(unsigned int ticks)
{
    m_measureTime = ticks;
    adjustEndOfTrackTime();
}

void Track::adjustEndOfTrackTime()
{
    const unsigned long long m = m_measureTime;
    const unsigned long long e = m_endTime;
    if (m == 0 || e % m == 0)
        return;
    const unsigned long long rounded = (e / m + 1) * m;
    m_endTime = rounded > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(rounded);
}

int Track::getName(std::string& name) const
{
    if (!m_events)
        return -1;
    for (const SmfEventContainerElement& element : *m_events) {
        if (const MetaSmfEvent* meta = entryMeta(*m_events, element, MetaType::SequenceName)) {
            const unsigned char* bytes = meta->getDataPointer();
            name.assign(bytes ? reinterpret_cast<const char*>(bytes) : "", meta->getDataSize());
            return 0;
        }
    }
    return -1;
}

void Track::changeName(const std::string& name)
{
    if (!m_events)
        return;
    for (const SmfEventContainerElement& element : *m_events) {
        if (MetaSmfEvent* meta = entryMeta(*m_events, element, MetaType::SequenceName)) {
            meta->setData(reinterpret_cast<const unsigned char*>(name.data()), name.size());
            return;
        }
    }
}

void Track::appendTextEvent(const char* text, unsigned long size)
{
    if (!m_events)
        return;
    MetaSmfEvent* event =
        m_events->make<MetaSmfEvent>(MetaType::Text, reinterpret_cast<const unsigned char*>(text), size);
    SmfEventList::Elements& elements = m_events->elements();
    const unsigned int message = m_events->addEvent(event);
    elements.insert(elements.begin(), SmfEventContainerElement(0, message));
}

bool Track::hasChannelMessage() const
{
    if (!m_events)
        return false;
    for (const SmfEventContainerElement& element : *m_events) {
        if (element.isChannelMessage() || m_events->event(element)->isChannelMessage())
            return true;
    }
    return false;
}

int Track::getBeatTime(unsigned int& tempo) const
{
    if (!m_events || !m_events->mayHoldTempo())
        return -1;
    for (const SmfEventContainerElement& element : *m_events) {
        const MetaSmfEvent* meta = entryMeta(*m_events, element, MetaType::SetTempo);
        if (!meta)
            continue;
        const unsigned long size = meta->getDataSize();
        if (size < 1 || size > 4) {
            // A tempo that cannot be read is no tempo of 0.
            tempo = DefaultTempo;
            return 0;
        }
        unsigned int value = 0;
        const unsigned char* bytes = meta->getDataPointer();
        for (unsigned long i = 0; i < size; ++i)
            value = (value << 8) | bytes[i];
        tempo = value;
        return 0;
    }
    return -1;
}

void Track::moveEventTo(Track& destination, bool first)
{
    if (m_events && destination.m_events)
        SmfEventMove::run(*m_events, *destination.m_events, first);
}

void Track::updateActiveNoteNumbers(std::vector<unsigned char>& sounding, const SmfEvent* event) const
{
    if (event && (event->getStatus() == 0x90 || event->getStatus() == 0x80)) {
        unsigned char data[2];
        channelMessageData(*event, data);
        updateSounding(sounding, event->getStatus(), data[0]);
    }
}

void Track::updateActiveNoteNumbers(std::vector<unsigned char>& sounding, const SmfEventContainerElement& element) const
{
    if (!element.isChannelMessage())
        updateActiveNoteNumbers(sounding, m_events->event(element));
    else
        updateSounding(sounding, static_cast<unsigned char>(element.message),
                       static_cast<unsigned char>(element.message >> 8));
}

int Track::smfEvent_writeToFile(unsigned int delta, const SmfEvent& event, unsigned char channel, File& file)
{
    // Channel messages, nearly all of a track, go straight into the buffer.
    unsigned char data[2];
    const unsigned int count = channel <= 15 ? channelMessageData(event, data) : 0;
    if (count != 0)
        return writeChannelMessage(delta, static_cast<unsigned char>((event.getStatus() & 0xF0) + channel), data, count,
                                   file);
    if (delta > VariableLengthInt::MaxSmfValue)
        return SmfResult::BadData;
    // Past the file's budget the conversion fails as data that cannot be written.
    if (!file.takeEvent())
        return SmfResult::BadData;
    int rc = VariableLengthInt::writeToFile(delta, file);
    if (rc == SmfResult::Success)
        rc = event.writeToFile(channel, file);
    return rc == SmfResult::WriteFailed && file.budgetExceeded() ? SmfResult::BadData : rc;
}

int Track::writeNoteOffToFile(File& file, unsigned int delta, std::vector<unsigned char>& sounding)
{
    for (unsigned char note : sounding) {
        const int rc = smfEvent_writeToFile(delta, NoteOffSmfEvent(note, 0), m_channel, file);
        if (rc != SmfResult::Success)
            return rc;
    }
    return SmfResult::Success;
}

int Track::writeSmfDataToFileRepeatedly(File& file, unsigned int length, std::vector<unsigned char>& sounding,
                                        unsigned long long& lastTime)
{
    const unsigned long long period = m_endTime;
    if (!m_events || m_events->empty() || period == 0)
        return SmfResult::BadData;
    const unsigned long long firstTime = m_events->front().time;
    for (unsigned long long k = 1;; ++k) {
        if (k * period + firstTime > length)
            return SmfResult::Success;
        if (k > MaxRepeatCount)
            return SmfResult::BadData;
        const unsigned long eventsBefore = file.eventCount();
        const unsigned long bytesBefore = file.size();
        for (const SmfEventContainerElement& element : *m_events) {
            const unsigned long long copyTime = k * period + element.time;
            if (copyTime > length)
                return SmfResult::Success;
            if (isMetaEntry(*m_events, element))
                continue;
            if (copyTime < lastTime)
                return SmfResult::BadData; // events beyond the end time overlap the next copy
            updateActiveNoteNumbers(sounding, element);
            // copyTime does not pass `length`, so the delta fits in 32 bits.
            const int rc =
                writeEntry(static_cast<unsigned int>(copyTime - lastTime), element, *m_events, m_channel, file);
            if (rc != SmfResult::Success)
                return rc;
            lastTime = copyTime;
        }
        if (k == 2) {
            // Every later whole copy writes what this one wrote, so a file that cannot hold them all
            // fails now rather than when it is full.
            const unsigned long long last = m_events->back().time;
            const unsigned long long whole = length >= last ? (length - last) / period : 0;
            if (whole > k
                && !file.willFit((whole - k) * (file.eventCount() - eventsBefore),
                                 (whole - k) * (file.size() - bytesBefore)))
                return SmfResult::BadData;
        }
    }
}

int Track::writeSmfDataToFile(File& file, unsigned int length)
{
    if (!m_events || m_channel == NoChannel || m_events->empty())
        return SmfResult::BadData;

    enum Mode { AsIs, Cut, Repeat };
    Mode mode = AsIs;
    if (length != 0) {
        if (m_endTime > length)
            mode = Cut;
        else if (m_endTime >= 1 && m_endTime < length)
            mode = Repeat;
    }
    if (mode == Repeat) {
        const unsigned long long firstTime = m_events->front().time;
        const unsigned long long copies = firstTime <= length ? (length - firstTime) / m_endTime : 0;
        if (copies > MaxRepeatCount)
            return SmfResult::BadData;
    }

    std::vector<unsigned char> sounding;
    unsigned long long lastTime = 0;
    const SmfEvent* heldEnd = nullptr;
    unsigned int heldEndTime = 0;
    bool written = false;

    // End of Track is held back in every mode and written once, last.
    const SmfEventContainerElement* next = m_events->elements().data();
    const SmfEventContainerElement* const last = next + m_events->size();
    while (next != last) {
        // Songs and whole patterns: runs of channel messages go straight into the buffer.
        if (mode == AsIs && m_channel <= 15) {
            const SmfEventContainerElement* const stop = writeChannelRun(next, last, m_channel, lastTime, file);
            if (stop != next) {
                next = stop;
                written = true;
                continue;
            }
        }
        const SmfEventContainerElement& element = *next++;
        if (const MetaSmfEvent* end = entryMeta(*m_events, element, MetaType::EndOfTrack)) {
            heldEnd = end;
            heldEndTime = element.time;
            continue;
        }
        if (mode == Cut && element.time > length)
            continue;
        if (element.time < lastTime)
            return SmfResult::BadData;
        const int rc = writeEntry(static_cast<unsigned int>(element.time - lastTime), element, *m_events, m_channel, file);
        if (rc != SmfResult::Success)
            return rc;
        lastTime = element.time;
        written = true;
        if (mode != AsIs)
            updateActiveNoteNumbers(sounding, element);
    }

    const MetaSmfEvent freshEnd(MetaType::EndOfTrack);
    const SmfEvent& endEvent = heldEnd ? *heldEnd : static_cast<const SmfEvent&>(freshEnd);

    if (mode == AsIs) {
        const unsigned long long endAt = std::max<unsigned long long>(heldEnd ? heldEndTime : 0, lastTime);
        return smfEvent_writeToFile(static_cast<unsigned int>(endAt - lastTime), endEvent, m_channel, file);
    }

    if (!written)
        return SmfResult::BadData;
    if (mode == Repeat) {
        const int rc = writeSmfDataToFileRepeatedly(file, length, sounding, lastTime);
        if (rc != SmfResult::Success)
            return rc;
    }
    if (lastTime > length)
        return SmfResult::BadData;

    // Close at `length`: note-offs of the sounding notes, then End of Track, all at that tick.
    unsigned long long delta = length - lastTime;
    for (unsigned char note : sounding) {
        const int rc = smfEvent_writeToFile(static_cast<unsigned int>(delta), NoteOffSmfEvent(note, 0), m_channel,
                                            file);
        if (rc != SmfResult::Success)
            return rc;
        delta = 0;
    }
    return smfEvent_writeToFile(static_cast<unsigned int>(delta), endEvent, m_channel, file);
}

} // namespace SmfConverter_PLOME_M
