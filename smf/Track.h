// One track: a time-ordered MIDI event list with its channel, phrase position, end time and measure length.
#pragma once

#include "smf/SmfEvent.h"
#include "smf/SmfEventList.h"
#include "smf/SmfResult.h"

#include <string>
#include <vector>

namespace SmfConverter_PLOME_M {

class File;
class SmfEvent;

class Track
{
public:
    static constexpr unsigned char NoChannel = 255;
    static constexpr int NoPhraseLocation = -1;
    // Copies the repeat mode of writeSmfDataToFile makes at most, beyond which the track cannot be
    // written (a track of meta events alone writes nothing per copy). The events and bytes of the whole
    // file have their budget in File.
    static constexpr unsigned int MaxRepeatCount = 65536;

    // Converts a track event stream (a song list or a pattern list), then rounds the end time up to
    // whole measures.
    Track(const unsigned char* data, unsigned long size, bool song);
    // A track holding only `name` (when given) and an End of Track, both at tick 0.
    Track(unsigned char channel, unsigned int endTime, unsigned int measureTime, const std::string* name);
    virtual ~Track();

    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    void setChannelNumber(unsigned char channel) { m_channel = channel; }
    unsigned char getChannelNumber() const { return m_channel; }
    void setPhraseLocationTicks(int ticks) { m_phraseLocation = ticks; }
    int getPhraseLocationTicks() const { return m_phraseLocation; }
    unsigned int getEndOfTrackTime() const { return m_endTime; }
    // Raises the end time; used when several tracks are gathered into one.
    void extendEndOfTrackTime(unsigned int endTime);
    unsigned int getOneMeasureTime() const { return m_measureTime; }
    // Stores the measure length and, when it is not 0, rounds the end time up to whole measures.
    void setOneMeasureTime(unsigned int ticks);
    void adjustEndOfTrackTime();
    // BadData when the track has no event list, else Success.
    int getResult() const { return m_events ? SmfResult::Success : SmfResult::BadData; }
    const SmfEventList* getEventList() const { return m_events; }

    int getName(std::string& name) const;
    void changeName(const std::string& name);
    void appendTextEvent(const char* text, unsigned long size);
    bool hasChannelMessage() const;
    // 0 and the first Set Tempo's value, else -1 with `tempo` untouched.
    int getBeatTime(unsigned int& tempo) const;
    static bool isEndOfTrackEvent(const SmfEvent* event) { return asMeta(event, MetaType::EndOfTrack) != nullptr; }
    void moveEventTo(Track& destination, bool first);

    // Writes the events with their delta times (as-is, cut or repeat mode by `length`); Success,
    // WriteFailed, or BadData for a track that cannot be written.
    int writeSmfDataToFile(File& file, unsigned int length);
    void updateActiveNoteNumbers(std::vector<unsigned char>& sounding, const SmfEvent* event) const;
    void updateActiveNoteNumbers(std::vector<unsigned char>& sounding, const SmfEventContainerElement& element) const;
    int writeSmfDataToFileRepeatedly(File& file, unsigned int length, std::vector<unsigned char>& sounding,
                                     unsigned long long& lastTime);
    int writeNoteOffToFile(File& file, unsigned int delta, std::vector<unsigned char>& sounding);
    static int smfEvent_writeToFile(unsigned int delta, const SmfEvent& event, unsigned char channel, File& file);

private:
    unsigned char m_channel;
    int m_phraseLocation;
    SmfEventList* m_events;
    unsigned int m_endTime;
    unsigned int m_measureTime;
};

} // namespace SmfConverter_PLOME_M
