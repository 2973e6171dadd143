// Cuts a MIDI byte stream that arrives in arbitrary pieces into whole messages.
#pragma once

#include <cstdint>
#include <vector>

namespace PLOME_M {

class BulkLibMidiParser
{
public:
    enum Result {
        ParseComplete = 1,            // a complete message
        ParseDataWithoutStatus = 4,   // a data byte for which no message length is known
        ParseStrayEndOfExclusive = 5, // 0xF7 outside a system-exclusive message
        ParseLostExclusive = 6,       // an unfinished system-exclusive message was given up
    };

    struct Event
    {
        uint8_t status;
        std::vector<uint8_t> data;
        Result result;
    };

    // Longest system-exclusive message kept, 0xF0 and 0xF7 included; a longer one is
    // abandoned like a message cut by a status byte.
    static constexpr unsigned int MaxExclusiveLength = 65536;

    BulkLibMidiParser();
    virtual ~BulkLibMidiParser();

    // Consumes every byte; appends one event per message or stray byte, in stream order.
    void parse(const unsigned char* bytes, unsigned int length, std::vector<Event>& events);
    // Back to the reset state; an unfinished message is lost.
    void reset();
    // With reporting on, a system-exclusive message given up before its 0xF7 (cut by a
    // status byte, restarted by 0xF0, longer than MaxExclusiveLength) leaves an event
    // {0, empty, ParseLostExclusive} where it ended. Off for a new parser; reset keeps it.
    void setReportsLostExclusive(bool on) { m_reportsLostExclusive = on; }

    void pushChannelMessage(unsigned char status, const unsigned char* data, unsigned int count,
                            std::vector<Event>& events);
    void pushSystemCommon(const unsigned char* bytes, unsigned int count, std::vector<Event>& events);
    void pushSystemExclusive(const unsigned char* bytes, unsigned int count, std::vector<Event>& events);
    void receiveUnknownData(const unsigned char* bytes, unsigned int count, Result result,
                            std::vector<Event>& events);

private:
    enum LengthClass { OneDataByte = 1, TwoDataBytes = 2, Exclusive = 3, NoLength = 4 };
    enum Family { ChannelFamily = 0, SystemFamily = 1, ResetFamily = 2 };

    void parseStatus(uint8_t b, std::vector<Event>& events);
    void parseData(uint8_t b, std::vector<Event>& events);
    void startShortMessage(uint8_t status, int lengthClass, int family);
    void emitShortMessage(std::vector<Event>& events);
    void abandonExclusive();
    void giveUpExclusive(std::vector<Event>& events);

    uint8_t m_runningStatus;
    uint8_t m_dataCount;
    uint8_t m_message[3];
    std::vector<uint8_t> m_exclusive;
    uint8_t m_currentStatus;
    int m_lengthClass;
    int m_family;
    bool m_reportsLostExclusive = false;
};

} // namespace PLOME_M
