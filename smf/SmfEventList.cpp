#include "smf/SmfEventList.h"

#include "smf/MemFile.h"
#include "smf/MmsSeqFileReader.h"
#include "smf/SmfEvent.h"

#include <algorithm>
#include <iterator>

namespace SmfConverter_PLOME_M {

namespace {

constexpr std::size_t LargestPoolBlock = 256u << 10;

// Releases the body of a read event at scope exit.
struct EventBodyGuard
{
    MmsEvent& event;
    ~EventBodyGuard() { MmsSeqFileReader::destroyEventInternalMemory(event); }
};

unsigned int measureLength(unsigned char nn, unsigned char dd)
{
    // 2 to the power dd kept to 8 bits.
    const unsigned int d = dd < 8 ? (1u << dd) : 0u;
    if (d == 0)
        return 0;
    return static_cast<unsigned int>(nn * (4.0 / d) * 480.0);
}

// Stable sort by time. Note-offs come nearly in order (a note-off moves past the few shorter notes that
// start after it), so insertion from the back costs about one step each and no memory; when they are
// far from it, a merge sort takes over.
template <typename T>
void sortByTime(std::vector<T>& v)
{
    const std::size_t budget = 8 * v.size() + 64;
    std::size_t moves = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1].time <= v[i].time)
            continue;
        const T x = v[i];
        std::size_t j = i;
        for (; j > 0 && v[j - 1].time > x.time; --j) {
            v[j] = v[j - 1];
            if (++moves > budget) {
                // Equal entries never passed each other, so the merge sort keeps them in order.
                v[j - 1] = x;
                std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.time < b.time; });
                return;
            }
        }
        v[j] = x;
    }
}

// Fills a vector by index, grown in steps, so that adding an item is one test and stores straight
// into its place; finish() cuts the vector to the items added.
template <typename T>
class Filler
{
public:
    Filler(std::vector<T>& items, std::size_t room) : m_items(items) { m_items.resize(room); }
    T& next()
    {
        if (m_count == m_items.size())
            m_items.resize(m_items.size() * 2 + 16);
        return m_items[m_count++];
    }
    // Room for `count` more items from the answer on, filled directly and handed back with commit().
    T* room(std::size_t count)
    {
        if (m_items.size() - m_count < count)
            m_items.resize(std::max(m_items.size() * 2 + 16, m_count + count));
        return m_items.data() + m_count;
    }
    void commit(const T* end) { m_count = static_cast<std::size_t>(end - m_items.data()); }
    std::size_t size() const { return m_count; }
    void finish() { m_items.resize(m_count); }

private:
    std::vector<T>& m_items;
    std::size_t m_count = 0;
};

class EntrySink : public Filler<SmfEventContainerElement>
{
public:
    using Filler::Filler;
    void add(unsigned int time, unsigned int message)
    {
        SmfEventContainerElement& element = next();
        element.time = time;
        element.message = message;
    }
};

// Places a note that starts at `t`: its note-on at `entry` and, for a note of length 0, its note-off
// directly behind it; any other note-off goes to `off` with the index of its note-on, to wait for the
// merge. `note` holds the key, the velocity and the note-off's velocity. Both pointers move on.
inline void placeNote(SmfEventContainerElement*& entry, const SmfEventContainerElement* firstEntry, SmfNoteOff*& off,
                      unsigned int t, const unsigned char* note, unsigned int gate)
{
    const unsigned int offForm = channelMessageForm(0x80, note[0], note[2]);
    entry->time = t;
    entry->message = channelMessageForm(0x90, note[0], note[1]);
    ++entry;
    if (gate == 0) {
        entry->time = t;
        entry->message = offForm;
        ++entry;
    } else {
        off->time = t + gate;
        off->noteOn = static_cast<unsigned int>(entry - firstEntry - 1);
        off->message = offForm;
        ++off;
    }
}

void appendEndOfTrack(SmfEventList& list)
{
    const unsigned int last = list.empty() ? 0 : list.back().time;
    list.push_back(last, list.make<MetaSmfEvent>(MetaType::EndOfTrack));
}

} // namespace

SmfEventPool::~SmfEventPool()
{
    for (SmfEvent* event : m_owning)
        event->~SmfEvent();
}

void SmfEventPool::grow(std::size_t size)
{
    const std::size_t blockSize = std::max(size, m_nextBlockSize);
    m_blocks.emplace_back(new unsigned char[blockSize]);
    m_next = m_blocks.back().get();
    m_left = blockSize;
    if (m_nextBlockSize < LargestPoolBlock)
        m_nextBlockSize *= 2;
}

void SmfEventList::shareStorageOf(const SmfEventList& other)
{
    if (&other == this)
        return;
    const auto shares = [this](const std::shared_ptr<SmfEventPool>& pool) {
        return pool == m_pool || std::find(m_sharedPools.begin(), m_sharedPools.end(), pool) != m_sharedPools.end();
    };
    if (!other.m_pool->isEmpty() && !shares(other.m_pool))
        m_sharedPools.push_back(other.m_pool);
    for (const std::shared_ptr<SmfEventPool>& pool : other.m_sharedPools) {
        if (!shares(pool))
            m_sharedPools.push_back(pool);
    }
}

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
    return events.elements().insert(pos, element);
}

SmfEventList* SmfEventCreator::create(const unsigned char* data, unsigned long size, unsigned int* endTime,
                                      unsigned int* measureTicks)
{
    const bool pattern = endTime && measureTicks;
    std::unique_ptr<SmfEventList> result(new SmfEventList);
    SmfEventList& events = *result;
    // Every event takes at least three bytes of the stream, a note six: room for the common case. The
    // note-offs wait in their own records until the merge.
    std::vector<SmfNoteOff> noteOffs;
    Filler<SmfNoteOff> addedOffs(noteOffs, size / 6 + 1);
    EntrySink added(events.elements(), size / 3 + 2);
    MemFile file(data, size, Endian::BigEndian);

    unsigned int t = 0;
    unsigned int end = 0;
    unsigned int measure = 0;
    bool anyEvent = false;
    bool endMet = false;

    SmfEventPool& pool = events.pool();
    const auto addChannelMessage = [&](unsigned char status, unsigned char d0, unsigned char d1 = 0) {
        added.add(t, channelMessageForm(status, d0, d1));
    };
    while (!file.eof()) {
        // Notes, most of a track, are read straight from the block with the same checks as readEvent,
        // as long as they come in a row. A note takes at least six bytes: room for all that the rest
        // of the block can hold is claimed once.
        if (const unsigned char* const start = file.getCurrentPointer()) {
            const unsigned char* const stop = start + file.remaining();
            const std::size_t most = static_cast<std::size_t>(stop - start) / 6 + 1;
            SmfEventContainerElement* entry = added.room(2 * most);
            const SmfEventContainerElement* const firstEntry = entry - added.size();
            SmfNoteOff* off = addedOffs.room(most);
            const unsigned char* p = start;
            for (;;) {
                const unsigned char* q = p;
                unsigned int delta = 0;
                unsigned int gate = 0;
                if (!VariableLengthInt::decode(q, stop, delta) || stop - q < 4 || q[0] != MmsEventCode::Note)
                    break;
                const unsigned char* const note = q;
                q += 4;
                if (!VariableLengthInt::decode(q, stop, gate))
                    break;
                if (static_cast<unsigned long long>(t) + delta + gate > MaxEventTicks)
                    return nullptr;
                t += delta;
                placeNote(entry, firstEntry, off, t, note + 1, gate);
                p = q;
            }
            added.commit(entry);
            addedOffs.commit(off);
            if (p != start) {
                anyEvent = true;
                file.skip(static_cast<unsigned long>(p - start));
                continue;
            }
        }
        MmsEvent ev;
        if (MmsSeqFileReader::readEvent(file, ev) != SmfResult::Success)
            return nullptr;
        EventBodyGuard guard{ev};
        anyEvent = true;
        if (static_cast<unsigned long long>(t) + ev.deltaTime > MaxEventTicks)
            return nullptr;
        t += ev.deltaTime;

        const unsigned char* d = ev.data;
        switch (ev.code) {
        case MmsEventCode::Note: {
            if (static_cast<unsigned long long>(t) + ev.value > MaxEventTicks)
                return nullptr;
            SmfEventContainerElement* entry = added.room(2);
            SmfNoteOff* off = addedOffs.room(1);
            placeNote(entry, entry - added.size(), off, t, d, ev.value);
            added.commit(entry);
            addedOffs.commit(off);
            break;
        }
        case MmsEventCode::PolyPressure:
            addChannelMessage(0xA0, d[0], d[1]);
            break;
        case MmsEventCode::ControlChange:
        case MmsEventCode::ControlChange2:
        case MmsEventCode::ControlChange3:
            addChannelMessage(0xB0, d[0], d[1]);
            break;
        case MmsEventCode::Nrpn:
        case MmsEventCode::Rpn: {
            const bool nrpn = ev.code == MmsEventCode::Nrpn;
            addChannelMessage(0xB0, nrpn ? 98 : 100, d[0]);
            addChannelMessage(0xB0, nrpn ? 99 : 101, d[1]);
            if (d[2] != 0xFF)
                addChannelMessage(0xB0, 38, d[2]);
            if (d[3] != 0xFF)
                addChannelMessage(0xB0, 6, d[3]);
            break;
        }
        case MmsEventCode::ProgramChange:
            addChannelMessage(0xC0, d[0]);
            break;
        case MmsEventCode::ProgramChangeWithBank:
            addChannelMessage(0xB0, 0, d[1]);
            addChannelMessage(0xB0, 32, d[2]);
            addChannelMessage(0xC0, d[0]);
            break;
        case MmsEventCode::ChannelPressure:
            addChannelMessage(0xD0, d[0]);
            break;
        case MmsEventCode::PitchBend:
            addChannelMessage(0xE0, d[0], d[1]);
            break;
        case MmsEventCode::SystemExclusive:
            added.add(t, events.addEvent(pool.make<SystemExclusiveSmfEvent>(ev.body, ev.value)));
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
            } else if (type == MetaType::SetTempo) {
                events.noteTempo();
            }
            added.add(t, events.addEvent(pool.make<MetaSmfEvent>(type, ev.body, ev.value)));
            break;
        }
        default:
            return nullptr;
        }
    }
    if (!anyEvent)
        return nullptr;
    added.finish();
    addedOffs.finish();

    sortByTime(noteOffs);
    // A pattern track without End of Track has no end to pull its note-offs back to; a song's have none.
    SmfEventMerge::run(noteOffs, events, (pattern && endMet) ? &end : nullptr);

    if (!pattern) {
        appendEndOfTrack(events);
    } else {
        *endTime = end;
        *measureTicks = measure;
    }
    return result.release();
}

void SmfEventCreator::destory(SmfEventList* events)
{
    delete events;
}

void SmfEventMerge::run(std::vector<SmfNoteOff>& noteOffs, SmfEventList& events, const unsigned int* endTime)
{
    if (noteOffs.empty())
        return;
    constexpr unsigned int NoNoteOn = 0xFFFFFFFFu;
    const SmfEventList::Elements& in = events.elements();

    // Note-offs placed by their tick (still in order, since pulling back keeps the order) and those
    // pulled back to their note-on's tick, placed behind their note-ons.
    std::vector<SmfNoteOff>& timed = noteOffs;
    std::vector<SmfNoteOff> behind;
    if (endTime) {
        bool anyBehind = false;
        for (SmfNoteOff& off : timed) {
            if (off.time <= *endTime)
                continue;
            const bool linked = off.noteOn < in.size();
            off.time = linked ? std::max(*endTime, in[off.noteOn].time) : *endTime;
            if (linked && off.time == in[off.noteOn].time)
                anyBehind = true;
            else
                off.noteOn = NoNoteOn;
        }
        if (anyBehind) {
            std::vector<SmfNoteOff> byTick;
            byTick.reserve(timed.size());
            for (const SmfNoteOff& off : timed)
                (off.noteOn < in.size() && off.time == in[off.noteOn].time ? behind : byTick).push_back(off);
            timed.swap(byTick);
            std::stable_sort(behind.begin(), behind.end(),
                             [](const SmfNoteOff& a, const SmfNoteOff& b) { return a.noteOn < b.noteOn; });
        }
    }

    // Merged in place from the back: every entry moves only towards the end, by the number of
    // note-offs that go before it, so nothing is overwritten before it was read. Room for one entry
    // more is kept for the song's End of Track.
    SmfEventList::Elements& out = events.elements();
    const std::size_t count = out.size();
    out.reserve(count + timed.size() + behind.size() + 1);
    out.resize(count + timed.size() + behind.size());
    SmfEventContainerElement* const o = out.data();
    std::size_t w = out.size();
    std::size_t t = timed.size();
    std::size_t i = count;
    if (behind.empty()) {
        // Once the note-offs are placed, the entries before them are already in place.
        while (t > 0 && i > 0) {
            const unsigned int time = o[--i].time;
            for (; t > 0 && timed[t - 1].time > time; --t)
                o[--w] = SmfEventContainerElement(timed[t - 1].time, timed[t - 1].message);
            o[--w] = o[i];
        }
    } else {
        std::size_t b = behind.size();
        for (; i-- > 0;) {
            const unsigned int time = o[i].time;
            for (; t > 0 && timed[t - 1].time > time; --t)
                o[--w] = SmfEventContainerElement(timed[t - 1].time, timed[t - 1].message);
            for (; b > 0 && behind[b - 1].noteOn == i; --b)
                o[--w] = SmfEventContainerElement(behind[b - 1].time, behind[b - 1].message);
            o[--w] = o[i];
        }
    }
    for (; t > 0; --t)
        o[--w] = SmfEventContainerElement(timed[t - 1].time, timed[t - 1].message);
    noteOffs.clear();
}

void SmfEventMove::run(SmfEventList& source, SmfEventList& destination, bool first)
{
    if (!destination.empty() && asMeta(destination.event(destination.back()), MetaType::EndOfTrack))
        destination.elements().pop_back(); // its event goes with the pool

    SmfEventList::Elements moved;
    SmfEventList::Elements kept;
    for (const SmfEventContainerElement& element : source) {
        if (element.isChannelMessage()) {
            moved.push_back(element);
            continue;
        }
        SmfEvent* event = source.event(element);
        if (!event->isMeta() || (first && !asMeta(event, MetaType::EndOfTrack)))
            moved.emplace_back(element.time, destination.addEvent(event)); // named in the destination's events
        else
            kept.push_back(element);
    }
    if (!moved.empty()) {
        if (first && source.mayHoldTempo())
            destination.noteTempo();
        destination.shareStorageOf(source);
        // On equal times the destination's entries come first, the moved ones keep their order.
        SmfEventList::Elements merged;
        merged.reserve(destination.size() + moved.size());
        std::merge(destination.begin(), destination.end(), moved.begin(), moved.end(), std::back_inserter(merged),
                   compareSmfEventTime);
        destination.elements().swap(merged);
        source.elements().swap(kept);
    }
    appendEndOfTrack(destination);
}

} // namespace SmfConverter_PLOME_M
