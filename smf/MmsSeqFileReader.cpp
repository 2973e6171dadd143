#include "smf/MmsSeqFileReader.h"

#include "smf/MemFile.h"
#include "smf/VariableLengthInt.h"

#include <cstring>

namespace SmfConverter_PLOME_M {

namespace {

// Number of data bytes that follow the code byte directly, or -1 for a code not in the table.
int fixedDataBytes(unsigned char code)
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

} // namespace

// The event is parsed straight from the block; every length is checked against the bytes left before
// it is used, and the cursor moves only when the whole event was read.
int MmsSeqFileReader::readEvent(MemFile& file, MmsEvent& event)
{
    event.body = nullptr;
    event.value = 0;
    const unsigned char* const start = file.getCurrentPointer();
    if (!start)
        return 2;
    const unsigned char* const end = start + file.remaining();
    const unsigned char* p = start;

    unsigned int delta = 0;
    if (!VariableLengthInt::decode(p, end, delta) || p == end)
        return 2;
    const unsigned char code = *p++;
    const int fixed = fixedDataBytes(code);
    if (fixed < 0 || end - p < fixed)
        return 2;
    for (int i = 0; i < fixed; ++i)
        event.data[i] = p[i];
    p += fixed;

    if (code == MmsEventCode::Note) {
        if (!VariableLengthInt::decode(p, end, event.value))
            return 2;
    } else if (code == MmsEventCode::SystemExclusive || code == MmsEventCode::Meta) {
        if (!VariableLengthInt::decode(p, end, event.value))
            return 2;
        if (static_cast<unsigned long long>(event.value) > static_cast<unsigned long long>(end - p))
            return 2;
        if (event.value != 0) {
            event.body = new unsigned char[event.value];
            std::memcpy(event.body, p, event.value);
            p += event.value;
        }
    }
    file.skip(static_cast<unsigned long>(p - start));
    event.deltaTime = delta;
    event.code = code;
    return 0;
}

void MmsSeqFileReader::destroyEventInternalMemory(MmsEvent& event)
{
    if (event.code == MmsEventCode::SystemExclusive || event.code == MmsEventCode::Meta) {
        delete[] event.body;
        event.body = nullptr;
    }
}

} // namespace SmfConverter_PLOME_M
