// Reader of the instrument's track event streams.
#pragma once

namespace SmfConverter_PLOME_M {

class MemFile;

// One decoded event of a track event stream.
struct MmsEvent
{
    unsigned int deltaTime = 0;
    unsigned char code = 0;
    unsigned char data[4] = {0, 0, 0, 0};
    // Gate time of a note; body length of a system-exclusive or meta event.
    unsigned int value = 0;
    // Body of a system-exclusive or meta event (owned; see destroyEventInternalMemory).
    unsigned char* body = nullptr;
};

namespace MmsEventCode {
constexpr unsigned char Note = 0x91;
constexpr unsigned char PolyPressure = 0xA0;
constexpr unsigned char ControlChange = 0xB0;
constexpr unsigned char Nrpn = 0xB1;
constexpr unsigned char Rpn = 0xB2;
constexpr unsigned char ControlChange2 = 0xB3;
constexpr unsigned char ControlChange3 = 0xB4;
constexpr unsigned char ProgramChange = 0xC0;
constexpr unsigned char ProgramChangeWithBank = 0xC1;
constexpr unsigned char ChannelPressure = 0xD0;
constexpr unsigned char PitchBend = 0xE0;
constexpr unsigned char SystemExclusive = 0xF0;
constexpr unsigned char Meta = 0xFF;
} // namespace MmsEventCode

class MmsSeqFileReader
{
public:
    // Reads one event: 0, or 2 for a short read, a body longer than the data left, or an unknown code.
    // On failure the event holds no body.
    static int readEvent(MemFile& file, MmsEvent& event);
    // Releases the body of a system-exclusive or meta event.
    static void destroyEventInternalMemory(MmsEvent& event);
};

} // namespace SmfConverter_PLOME_M
