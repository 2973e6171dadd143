#include "smf/MmsSeqFileReader.h"

#include "smf/MemFile.h"
#include "smf/VariableLengthInt.h"

namespace SmfConverter_PLOME_M {

namespace {

bool readBytes(MemFile& file, unsigned char* dst, int count)
{
    for (int i = 0; i < count; ++i) {
        if (file.read(dst + i, 1, 1) != 1)
            return false;
    }
    return true;
}

// Reads a body of `length` bytes; the length is checked against the data left before anything is
// allocated.
int readBody(MemFile& file, unsigned int length, unsigned char*& body)
{
    body = nullptr;
    if (static_cast<unsigned long long>(length) > static_cast<unsigned long long>(file.remaining()))
        return 2;
    if (length == 0)
        return 0;
    unsigned char* buffer = new unsigned char[length];
    for (unsigned int i = 0; i < length; ++i) {
        if (file.read(buffer + i, 1, 1) != 1) {
            delete[] buffer;
            return 2;
        }
    }
    body = buffer;
    return 0;
}

} // namespace

int MmsSeqFileReader::readEvent(MemFile& file, MmsEvent& event)
{
    unsigned int delta = 0;
    unsigned char code = 0;
    if (VariableLengthInt::readFromFile(delta, file) != 0)
        return 2;
    if (file.read(&code, 1, 1) != 1)
        return 2;

    event.body = nullptr;
    event.value = 0;
    switch (code) {
    case MmsEventCode::Note:
        if (!readBytes(file, event.data, 3))
            return 2;
        if (VariableLengthInt::readFromFile(event.value, file) != 0)
            return 2;
        break;
    case MmsEventCode::PolyPressure:
    case MmsEventCode::ControlChange:
    case MmsEventCode::ControlChange2:
    case MmsEventCode::ControlChange3:
    case MmsEventCode::PitchBend:
        if (!readBytes(file, event.data, 2))
            return 2;
        break;
    case MmsEventCode::Nrpn:
    case MmsEventCode::Rpn:
        if (!readBytes(file, event.data, 4))
            return 2;
        break;
    case MmsEventCode::ProgramChange:
    case MmsEventCode::ChannelPressure:
        if (!readBytes(file, event.data, 1))
            return 2;
        break;
    case MmsEventCode::ProgramChangeWithBank:
        if (!readBytes(file, event.data, 3))
            return 2;
        break;
    case MmsEventCode::SystemExclusive:
        if (VariableLengthInt::readFromFile(event.value, file) != 0)
            return 2;
        if (readBody(file, event.value, event.body) != 0)
            return 2;
        break;
    case MmsEventCode::Meta:
        if (!readBytes(file, event.data, 1))
            return 2;
        if (VariableLengthInt::readFromFile(event.value, file) != 0)
            return 2;
        if (readBody(file, event.value, event.body) != 0)
            return 2;
        break;
    default:
        return 2;
    }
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
