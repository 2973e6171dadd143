// Time-ordered MIDI event lists: conversion of a track event stream, note-off merging and moving
// events between tracks.
//
// Storage: a list keeps its entries in one contiguous vector. A channel message is held in its entry;
// other events are made in a pool of large blocks (SmfEventPool), so no event costs a heap allocation
// of its own, and the entry names them by index. Events moved into another list stay in the pool they
// were made in; the receiving list shares that pool, so every event lives as long as any list that
// holds it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace SmfConverter_PLOME_M {

class SmfEvent;
class SystemExclusiveSmfEvent;
class MetaSmfEvent;

// A channel message's written form without its channel: status in bits 0 to 7, data bytes in bits 8
// to 15 and 16 to 23 (the second 0 for program change and channel pressure). Never 0.
constexpr unsigned int channelMessageForm(unsigned char status, unsigned char d0, unsigned char d1 = 0)
{
    return static_cast<unsigned int>(status) | (static_cast<unsigned int>(d0) << 8)
        | (static_cast<unsigned int>(d1) << 16);
}

// An entry of a list: 8 bytes, so that a long track's list stays small.
struct SmfEventContainerElement
{
    // Set in `message` when it names an event of the list (system exclusive and meta events) by its
    // index in the list's events rather than holding a channel message's written form.
    static constexpr unsigned int OtherEvent = 0x80000000u;

    // Left unset: room that is written before it is read (a list grown to take a merge).
    SmfEventContainerElement() {}
    SmfEventContainerElement(unsigned int time_, unsigned int message_) : time(time_), message(message_) {}

    bool isChannelMessage() const { return (message & OtherEvent) == 0; }

    unsigned int time; // absolute, in ticks
    // The channelMessageForm of a channel message (below OtherEvent), or OtherEvent with the index of
    // the entry's event in its list.
    unsigned int message;
};
static_assert(sizeof(SmfEventContainerElement) == 8, "list entries are 8 bytes");

// A note-off before it is merged into its list: its written form and the index of its note-on in the
// list.
struct SmfNoteOff
{
    // Left unset: room that is written before it is read.
    SmfNoteOff() {}

    unsigned int time;
    unsigned int noteOn;
    unsigned int message;
};

// Owns events made in large blocks. Events that hold memory of their own (system exclusive and meta
// events) are destroyed with the pool; the others need no destructor call and go with their block.
class SmfEventPool
{
public:
    SmfEventPool() = default;
    ~SmfEventPool();
    SmfEventPool(const SmfEventPool&) = delete;
    SmfEventPool& operator=(const SmfEventPool&) = delete;

    template <typename T, typename... Args>
    T* make(Args&&... args)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t), "pool blocks are max-aligned");
        void* place = allocate(sizeof(T));
        T* event = new (place) T(std::forward<Args>(args)...);
        if constexpr (ownsMemory<T>()) {
            try {
                m_owning.push_back(event);
            } catch (...) {
                event->~T();
                throw;
            }
        }
        return event;
    }

    bool isEmpty() const { return m_blocks.empty(); }

private:
    template <typename T>
    static constexpr bool ownsMemory()
    {
        return std::is_same<T, SystemExclusiveSmfEvent>::value || std::is_same<T, MetaSmfEvent>::value;
    }
    void* allocate(std::size_t size)
    {
        size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        if (size > m_left)
            grow(size);
        void* place = m_next;
        m_next += size;
        m_left -= size;
        return place;
    }
    void grow(std::size_t size);

    std::vector<std::unique_ptr<unsigned char[]>> m_blocks;
    std::vector<SmfEvent*> m_owning;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextBlockSize = 4096;
};

// Entries in nondecreasing time order, with the pool their events are made in.
class SmfEventList
{
public:
    typedef std::vector<SmfEventContainerElement> Elements;
    typedef Elements::iterator iterator;
    typedef Elements::const_iterator const_iterator;

    SmfEventList() : m_pool(std::make_shared<SmfEventPool>()) {}
    SmfEventList(const SmfEventList&) = delete;
    SmfEventList& operator=(const SmfEventList&) = delete;

    iterator begin() { return m_elements.begin(); }
    iterator end() { return m_elements.end(); }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }
    std::size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.empty(); }
    SmfEventContainerElement& front() { return m_elements.front(); }
    SmfEventContainerElement& back() { return m_elements.back(); }
    const SmfEventContainerElement& front() const { return m_elements.front(); }
    const SmfEventContainerElement& back() const { return m_elements.back(); }
    const SmfEventContainerElement& operator[](std::size_t i) const { return m_elements[i]; }
    Elements& elements() { return m_elements; }

    // An event in this list's pool; it belongs to no entry until one is added.
    template <typename T, typename... Args>
    T* make(Args&&... args)
    {
        return m_pool->make<T>(std::forward<Args>(args)...);
    }
    // The `message` of an entry for `event` (made in this list's pool or in one it shares).
    unsigned int addEvent(SmfEvent* event)
    {
        const unsigned int index = static_cast<unsigned int>(m_events.size());
        m_events.push_back(event);
        return OtherEventIndex | index;
    }
    // The entry's event; null for a channel message.
    SmfEvent* event(const SmfEventContainerElement& element) const
    {
        return element.isChannelMessage() ? nullptr : m_events[element.message & ~OtherEventIndex];
    }
    void push_back(unsigned int time, SmfEvent* event) { m_elements.emplace_back(time, addEvent(event)); }
    void reserve(std::size_t count) { m_elements.reserve(count); }
    // The pool this list makes its events in.
    SmfEventPool& pool() { return *m_pool; }
    // Keeps the events of `other` alive as long as this list, for entries taken from it.
    void shareStorageOf(const SmfEventList& other);
    // False when no Set Tempo event was ever added, so that the tempo need not be looked for.
    bool mayHoldTempo() const { return m_mayHoldTempo; }
    void noteTempo() { m_mayHoldTempo = true; }

private:
    static constexpr unsigned int OtherEventIndex = SmfEventContainerElement::OtherEvent;

    Elements m_elements;
    std::vector<SmfEvent*> m_events;
    bool m_mayHoldTempo = false;
    std::shared_ptr<SmfEventPool> m_pool;
    std::vector<std::shared_ptr<SmfEventPool>> m_sharedPools;
};

// Latest tick an event may stand at: the largest delta a Standard MIDI File can hold.
constexpr unsigned int MaxEventTicks = 0x0FFFFFFF;

// True when a's time is below b's.
bool compareSmfEventTime(const SmfEventContainerElement& a, const SmfEventContainerElement& b);

// Inserts a copy of `element` before the first entry, from `from` on, whose time is at or above the
// element's, or at the end; answers the position of the inserted entry.
SmfEventList::iterator insertEvent(const SmfEventContainerElement& element, SmfEventList& events,
                                   SmfEventList::iterator from);

class SmfEventCreator
{
public:
    // Converts a track event stream; null when it cannot be read or holds no event. With both pointers
    // a pattern list is made and its end time and measure length are stored through them; with null
    // pointers a song list.
    static SmfEventList* create(const unsigned char* data, unsigned long size, unsigned int* endTime,
                                unsigned int* measureTicks);
    // Deletes the list and, with its last holder, every event.
    static void destory(SmfEventList* events);
};

class SmfEventMerge
{
public:
    // Moves the time-sorted note-offs, each later than its note-on, into `events`, each before the
    // entries at or after its tick. With `endTime`, later note-offs are pulled back to it, but never
    // before their own note-on; one pulled back to its note-on's tick goes directly behind that
    // note-on, so that the note ends.
    static void run(std::vector<SmfNoteOff>& noteOffs, SmfEventList& events, const unsigned int* endTime);
};

class SmfEventMove
{
public:
    // Moves the non-meta entries (and with `first` the meta entries but End of Track) of `source` into
    // `destination` after its entries of equal or lower time; the destination ends with one End of Track
    // at its last entry's time.
    static void run(SmfEventList& source, SmfEventList& destination, bool first);
};

} // namespace SmfConverter_PLOME_M
