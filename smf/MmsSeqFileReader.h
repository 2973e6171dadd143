// Reader of the instrument's track event streams.
#pragma once

#include "smf/MemFile.h"
#include "smf/SmfResult.h"
#include "smf/VariableLengthInt.h"

#include <cstring>

namespace SmfConverter_PLOME_M {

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
    // Reads one event: Success, or BadData for a short read, a body longer than the data left, or an unknown code.
    // On failure the event holds no body. Inline: it runs once for every event of a track.
    static int readEvent(MemFile& file, MmsEvent& event);
    // Releases the body of a system-exclusive or meta event.
    static void destroyEventInternalMemory(MmsEvent& event)
    {
        if (event.code == MmsEventCode::SystemExclusive || event.code == MmsEventCode::Meta) {
            delete[] event.body;
            event.body = nullptr;
        }
    }

private:
    // Number of data bytes that follow the code byte directly, or -1 for a code not in the table.
    static int fixedDataBytes(unsigned char code);
};

inline int MmsSeqFileReader::fixedDataBytes(unsigned char code)
{
    switch (code) {
    case MmsEventCode::Note:
    case MmsEventCode::ProgramChangeWithBank:
        return 3;
    case MmsEventCode::PolyPressure:
    case MmsEventCode::ControlChange:
    case MmsEventCode::ControlChange2:
    case MmsEventCode::ControlChange3:
    case MmsEventCode::PitchBend:
        return 2;
    case MmsEventCode::Nrpn:
    case MmsEventCode::Rpn:
        return 4;
    case MmsEventCode::ProgramChange:
    case MmsEventCode::ChannelPressure:
    case MmsEventCode::Meta: // the type byte
        return 1;
    case MmsEventCode::SystemExclusive:
        return 0;
    default:
        return -1;
    }
}

// The event is parsed straight from the block; every length is checked against the bytes left before
// it is used, and the cursor moves only when the whole event was read.
inline int MmsSeqFileReader::readEvent(MemFile& file, MmsEvent& event)
{
    event.body = nullptr;
    event.value = 0;
    const unsigned char* const start = file.getCurrentPointer();
    if (!start)
        return SmfResult::BadData;
    const unsigned char* const end = start + file.remaining();
    const unsigned char* p = start;

    unsigned int delta = 0;
    if (!VariableLengthInt::decode(p, end, delta) || p == end)
        return SmfResult::BadData;
    const unsigned char code = *p++;
    const int fixed = fixedDataBytes(code);
    if (fixed < 0 || end - p < fixed)
        return SmfResult::BadData;
    for (int i = 0; i < fixed; ++i)
        event.data[i] = p[i];
    p += fixed;

    if (code == MmsEventCode::Note) {
        if (!VariableLengthInt::decode(p, end, event.value))
            return SmfResult::BadData;
    } else if (code == MmsEventCode::SystemExclusive || code == MmsEventCode::Meta) {
        if (!VariableLengthInt::decode(p, end, event.value))
            return SmfResult::BadData;
        if (static_cast<unsigned long long>(event.value) > static_cast<unsigned long long>(end - p))
            return SmfResult::BadData;
        if (event.value != 0) {
            event.body = new unsigned char[event.value];
            std::memcpy(event.body, p, event.value);
            p += event.value;
        }
    }
    file.skip(static_cast<unsigned long>(p - start));
    event.deltaTime = delta;
    event.code = code;
    return SmfResult::Success;
}

} // namespace SmfConverter_PLOME_M
