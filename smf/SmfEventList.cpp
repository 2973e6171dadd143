#include "smf/SmfEventList.h"

#include "smf/MemFile.h"
#include "smf/MmsSeqFileReader.h"
#include "smf/SmfEvent.h"

#include <iterator>

namespace SmfConverter_PLOME_M {

namespace {

// Owns a list until it is handed on.
class ListHolder
{
public:
    ListHolder() : m_list(new SmfEventList) {}
    ~ListHolder() { SmfEventCreator::destory(m_list); }
    ListHolder(const ListHolder&) = delete;
    ListHolder& operator=(const ListHolder&) = delete;
    SmfEventList& operator*() { return *m_list; }
    SmfEventList* release()
    {
        SmfEventList* list = m_list;
        m_list = nullptr;
        return list;
    }

private:
    SmfEventList* m_list;
};

// Releases the body of a read event at scope exit.
struct EventBodyGuard
{
    MmsEvent& event;
    ~EventBodyGuard() { MmsSeqFileReader::destroyEventInternalMemory(event); }
};

void append(SmfEventList& list, unsigned int time, SmfEvent* event)
{
    try {
        list.push_back(SmfEventContainerElement{time, event});
    } catch (...) {
        delete event;
        throw;
    }
}

unsigned int measureLength(unsigned char nn, unsigned char dd)
{
    // 2 to the power dd kept to 8 bits.
    const unsigned int d = dd < 8 ? (1u << dd) : 0u;
    if (d == 0)
        return 0;
    return static_cast<unsigned int>(nn * (4.0 / d) * 480.0);
}

} // namespace

bool compareSmfEventTime(const SmfEventContainerElement& a, const SmfEventContainerElement& b)
{
    return a.time < b.time;
}

SmfEventList::iterator insertEvent(const SmfEventContainerElement& element, SmfEventList& events,
                                   SmfEventList::iterator from)
{
    SmfEventList::iterator pos = from;
    while (pos != events.end() && pos->time < element.time)
        ++pos;
    events.insert(pos, element);
    return pos;
}

SmfEventList* SmfEventCreator::create(const unsigned char* data, unsigned long size, unsigned int* endTime,
                                      unsigned int* measureTicks)
{
    const bool pattern = endTime && measureTicks;
    ListHolder result;
    ListHolder noteOffs;
    MemFile file(data, size, Endian::BigEndian);

    unsigned int t = 0;
    unsigned int end = 0;
    unsigned int measure = 0;
    bool anyEvent = false;
    bool endMet = false;

    while (!file.eof()) {
        MmsEvent ev;
        if (MmsSeqFileReader::readEvent(file, ev) != 0)
            return nullptr;
        EventBodyGuard guard{ev};
        anyEvent = true;
        if (static_cast<unsigned long long>(t) + ev.deltaTime > MaxEventTicks)
            return nullptr;
        t += ev.deltaTime;

        const unsigned char* d = ev.data;
        switch (ev.code) {
        case MmsEventCode::Note:
            if (static_cast<unsigned long long>(t) + ev.value > MaxEventTicks)
                return nullptr;
            append(*result, t, new NoteOnSmfEvent(d[0], d[1]));
            append(*noteOffs, t + ev.value, new NoteOffSmfEvent(d[0], d[2]));
            break;
        case MmsEventCode::PolyPressure:
            append(*result, t, new PolyAfterTouchSmfEvent(d[0], d[1]));
            break;
        case MmsEventCode::ControlChange:
        case MmsEventCode::ControlChange2:
        case MmsEventCode::ControlChange3:
            append(*result, t, new ControlChangeSmfEvent(d[0], d[1]));
            break;
        case MmsEventCode::Nrpn:
        case MmsEventCode::Rpn: {
            const bool nrpn = ev.code == MmsEventCode::Nrpn;
            append(*result, t, new ControlChangeSmfEvent(nrpn ? 98 : 100, d[0]));
            append(*result, t, new ControlChangeSmfEvent(nrpn ? 99 : 101, d[1]));
            if (d[2] != 0xFF)
                append(*result, t, new ControlChangeSmfEvent(38, d[2]));
            if (d[3] != 0xFF)
                append(*result, t, new ControlChangeSmfEvent(6, d[3]));
            break;
        }
        case MmsEventCode::ProgramChange:
            append(*result, t, new ProgramChangeSmfEvent(d[0]));
            break;
        case MmsEventCode::ProgramChangeWithBank:
            append(*result, t, new ControlChangeSmfEvent(0, d[1]));
            append(*result, t, new ControlChangeSmfEvent(32, d[2]));
            append(*result, t, new ProgramChangeSmfEvent(d[0]));
            break;
        case MmsEventCode::ChannelPressure:
            append(*result, t, new ChannelAfterTouchSmfEvent(d[0]));
            break;
        case MmsEventCode::PitchBend:
            append(*result, t, new PitchBendSmfEvent(d[0], d[1]));
            break;
        case MmsEventCode::SystemExclusive:
            append(*result, t, new SystemExclusiveSmfEvent(ev.body, ev.value));
            break;
        case MmsEventCode::Meta: {
            const unsigned char type = d[0];
            if (type == MetaType::EndOfTrack) {
                if (!pattern)
                    break;
                end = t;
                endMet = true;
            } else if (type == MetaType::TimeSignature && pattern && ev.value >= 2) {
                measure = measureLength(ev.body[0], ev.body[1]);
            }
            append(*result, t, new MetaSmfEvent(type, ev.body, ev.value));
            break;
        }
        default:
            return nullptr;
        }
    }
    if (!anyEvent)
        return nullptr;

    (*noteOffs).sort(compareSmfEventTime); // std::list::sort is stable
    // A pattern track without End of Track has no end to pull its note-offs back to.
    SmfEventMerge::run(*noteOffs, *result, (pattern && endMet) ? &end : nullptr);

    if (!pattern) {
        const unsigned int last = (*result).empty() ? 0 : (*result).back().time;
        append(*result, last, new MetaSmfEvent(MetaType::EndOfTrack));
    } else {
        *endTime = end;
        *measureTicks = measure;
    }
    return result.release();
}

void SmfEventCreator::destory(SmfEventList* events)
{
    if (!events)
        return;
    for (SmfEventContainerElement& element : *events)
        delete element.event;
    delete events;
}

void SmfEventMerge::run(SmfEventList& noteOffs, SmfEventList& events, const unsigned int* endTime)
{
    SmfEventList::iterator from = events.begin();
    while (!noteOffs.empty()) {
        SmfEventList::iterator off = noteOffs.begin();
        if (endTime && *endTime < off->time)
            off->time = *endTime;
        while (from != events.end() && from->time < off->time)
            ++from;
        // Moves the entry itself, so the event has one owner at every moment.
        events.splice(from, noteOffs, off);
    }
}

void SmfEventMove::run(SmfEventList& source, SmfEventList& destination, bool first)
{
    if (!destination.empty() && asMeta(destination.back().event, MetaType::EndOfTrack)) {
        delete destination.back().event;
        destination.pop_back();
    }
    SmfEventList::iterator pos = destination.begin();
    for (SmfEventList::iterator it = source.begin(); it != source.end();) {
        SmfEventList::iterator next = std::next(it);
        const SmfEvent* event = it->event;
        const bool move = !event->isMeta() || (first && !asMeta(event, MetaType::EndOfTrack));
        if (move) {
            while (pos != destination.end() && pos->time <= it->time)
                ++pos;
            destination.splice(pos, source, it);
        }
        it = next;
    }
    const unsigned int last = destination.empty() ? 0 : destination.back().time;
    append(destination, last, new MetaSmfEvent(MetaType::EndOfTrack));
}

} // namespace SmfConverter_PLOME_M
