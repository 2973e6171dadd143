// Time-ordered MIDI event lists: conversion of a track event stream, note-off merging and moving
// events between tracks.
#pragma once

#include <list>

namespace SmfConverter_PLOME_M {

class SmfEvent;

struct SmfEventContainerElement
{
    unsigned int time; // absolute, in ticks
    SmfEvent* event;   // owned by the list's owner
};

// Kept in nondecreasing time order.
typedef std::list<SmfEventContainerElement> SmfEventList;

// Latest tick an event may stand at: the largest delta a Standard MIDI File can hold.
constexpr unsigned int MaxEventTicks = 0x0FFFFFFF;

// True when a's time is below b's.
bool compareSmfEventTime(const SmfEventContainerElement& a, const SmfEventContainerElement& b);

// Inserts a copy of `element` before the first entry, from `from` on, whose time is at or above the
// element's, or at the end; answers the position at which the search stopped.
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
    // Deletes every event, then the list.
    static void destory(SmfEventList* events);
};

class SmfEventMerge
{
public:
    // Moves the time-sorted note-offs into `events`, each before the entries at or after its tick;
    // with `endTime`, later note-offs are pulled back to it.
    static void run(SmfEventList& noteOffs, SmfEventList& events, const unsigned int* endTime);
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
