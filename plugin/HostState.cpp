/*
 * Moves one length-prefixed blob between a host's IBStream and a QByteArray, and sets the
 * QDataStream format of the payload. readStateBlob reads the 4-byte length and refuses anything
 * over MaxStatePayloadSize. It then reads in StateReadPieceSize pieces into a local buffer, which
 * replaces payload only once it is complete. writeStateBlob writes the same length word and loops
 * until the stream has taken every byte.
 */
#include "plugin/HostState.h"

#include <QDataStream>

#include <algorithm>

using namespace Steinberg;

namespace PLOME_M {

tresult readStateBlob(IBStream* stream, QByteArray& payload, bool* complete)
{
    // Cleared first, so that every early return leaves payload empty and *complete false.
    payload.clear();
    if (complete)
        *complete = false;
    if (!stream)
        return kInvalidArgument;

    unsigned char word[4] = {0, 0, 0, 0};
    int32 got = 0;
    const tresult lengthResult = stream->read(word, 4, &got);
    if (lengthResult != kResultOk)
        return lengthResult;
    if (got < 4)
        return kResultOk;
    // Little-endian: the bytes 01 00 01 00 give 1 + 65536 = 65537.
    const uint32 length = uint32(word[0]) | (uint32(word[1]) << 8) | (uint32(word[2]) << 16)
                          | (uint32(word[3]) << 24);
    if (length == 0)
        return kResultOk;
    if (length > MaxStatePayloadSize)
        return kResultFalse;

    QByteArray data;
    char piece[StateReadPieceSize];
    uint32 left = length;
    // Any failing, empty or oversized read ends with kResultFalse. A length of 70000 is asked for
    // as 65536 and then 4464 bytes, when the stream gives each piece whole.
    while (left > 0) {
        const int32 ask = int32(std::min<uint32>(left, uint32(StateReadPieceSize)));
        int32 read = 0;
        if (stream->read(piece, ask, &read) != kResultOk || read <= 0 || read > ask)
            return kResultFalse;
        data.append(piece, read);
        left -= uint32(read);
    }
    payload = data;
    if (complete)
        *complete = true;
    return kResultOk;
}

tresult writeStateBlob(IBStream* stream, const QByteArray& payload)
{
    if (!stream)
        return kInvalidArgument;
    if (uint64(payload.size()) > MaxStatePayloadSize)
        return kResultFalse;
    const uint32 length = uint32(payload.size());
    const unsigned char word[4] = {static_cast<unsigned char>(length & 0xFF),
                                   static_cast<unsigned char>((length >> 8) & 0xFF),
                                   static_cast<unsigned char>((length >> 16) & 0xFF),
                                   static_cast<unsigned char>((length >> 24) & 0xFF)};
    int32 wrote = 0;
    const tresult lengthResult = stream->write(const_cast<unsigned char*>(word), 4, &wrote);
    if (lengthResult != kResultOk)
        return lengthResult;
    if (wrote != 4)
        return kResultFalse;

    const char* data = payload.constData();
    uint32 left = length;
    while (left > 0) {
        int32 taken = 0;
        // A stream may take only part of the buffer; the loop resumes where it stopped, and a
        // count of 0 ends it with kResultFalse instead of retrying forever.
        const tresult result = stream->write(const_cast<char*>(data), int32(left), &taken);
        if (result != kResultOk)
            return result;
        if (taken <= 0 || uint32(taken) > left)
            return kResultFalse;
        data += taken;
        left -= uint32(taken);
    }
    return kResultOk;
}

void prepareStateStream(QDataStream& stream)
{
    stream.setVersion(StateStreamVersion);
    stream.setByteOrder(QDataStream::LittleEndian);
}

} // namespace PLOME_M
