// Header and track chunk framing of a Standard MIDI File.
#pragma once

namespace SmfConverter_PLOME_M {

class File;

class SmfFileWriter
{
public:
    // "MThd", length 6, format, a track count of 0 (see closeHeaderChunk) and the division. 0 or 1.
    static int openHeaderChunk(File& file, unsigned short format, unsigned short division);
    // Writes the track count at offset 10 and returns to the end. 0 or 1.
    static int closeHeaderChunk(File& file, unsigned short trackCount);
    // "MTrk" and a zero length; `dataStart` is the position behind them. 0 or 1.
    static int openTrackChunk(File& file, long& dataStart);
    // Writes the length of the data since `dataStart` in front of it and returns to the end. 0 or 1.
    static int closeTrackChunk(File& file, long dataStart);
};

} // namespace SmfConverter_PLOME_M
