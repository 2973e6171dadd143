// Framing of the host state blobs of both channels: a little-endian 32-bit payload length,
// then the payload (a little-endian Qt data stream of version 17).
#pragma once

#include "pluginterfaces/base/ibstream.h"

#include <QByteArray>

class QDataStream;

namespace PLOME_M {

// Largest payload read or written; a longer length word is refused.
constexpr Steinberg::uint32 MaxStatePayloadSize = 64u * 1024u * 1024u;
// Bytes asked from the host's stream in one read.
constexpr Steinberg::int32 StateReadPieceSize = 64 * 1024;
// The data stream version of the payload (Qt 5.6).
constexpr int StateStreamVersion = 17;

// Reads one blob. *complete is set only when a whole payload (N > 0) was read into payload;
// the answer is then kResultOk. Otherwise payload is left empty and the answer is the host's:
// a failed read of the length word gives the stream's result, a length word shorter than 4 bytes
// or N = 0 kResultOk, a length over MaxStatePayloadSize or a short payload kResultFalse.
// The payload is read in pieces as it arrives, never allocated from the length word.
Steinberg::tresult readStateBlob(Steinberg::IBStream* stream, QByteArray& payload, bool* complete);

// Writes the length word, then the payload when it is not empty. A failed write gives the
// stream's result; a write that takes fewer bytes than given, or a payload over
// MaxStatePayloadSize, gives kResultFalse.
Steinberg::tresult writeStateBlob(Steinberg::IBStream* stream, const QByteArray& payload);

// Sets the payload's data stream format on a stream.
void prepareStateStream(QDataStream& stream);

} // namespace PLOME_M
