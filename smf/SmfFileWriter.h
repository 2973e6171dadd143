// Header and track chunk framing of a Standard MIDI File.
#pragma once

#include "smf/SmfResult.h"

namespace SmfConverter_PLOME_M {

class File;

class SmfFileWriter
{
public:
    // "MThd", length 6, format, a track count of 0 (see closeHeaderChunk) and the division. Success or WriteFailed.
    static int openHeaderChunk(File& file, unsigned short format, unsigned short division);
    // Writes the track count at offset 10 and returns to the end. Success or WriteFailed.
    static int closeHeaderChunk(File& file, unsigned short trackCount);
    // "MTrk" and a zero length; `dataStart` is the position behind them. Success or WriteFailed.
    static int openTrackChunk(File& file, long& dataStart);
    // Writes the length of the data since `dataStart` in front of it and returns to the end. Success or WriteFailed.
    static int closeTrackChunk(File& file, long dataStart);
};

} // namespace SmfConverter_PLOME_M
