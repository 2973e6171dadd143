/*
 * Frames a Standard MIDI File's chunks: each open call writes a chunk header with a zero count or
 * length, and the matching close call seeks back, writes the real value, then returns to the end
 * position it read. Close must follow its open, with the file positioned at the chunk's end.
 */
#include "smf/SmfFileWriter.h"

#include "smf/File.h"

#include <cstdio>

namespace SmfConverter_PLOME_M {

int SmfFileWriter::openHeaderChunk(File& file, unsigned short format, unsigned short division)
{
    if (file.write("MThd", 1, 4) != 4)
        return SmfResult::WriteFailed;
    if (!file.writeUInt32(6) || !file.writeUInt16(format) || !file.writeUInt16(0) || !file.writeUInt16(division))
        return SmfResult::WriteFailed;
    return SmfResult::Success;
}

int SmfFileWriter::closeHeaderChunk(File& file, unsigned short trackCount)
{
    const long end = file.tell();
    // The header is 14 bytes, so a smaller position, or a failed tell's negative answer, means
    // there is no header to patch.
    if (end < 14)
        return SmfResult::WriteFailed;
    // Offset 10 is after "MThd" (4), the length (4) and the format (2).
    if (file.seek(10, SEEK_SET) != 0 || !file.writeUInt16(trackCount))
        return SmfResult::WriteFailed;
    return file.seek(end, SEEK_SET) == 0 ? SmfResult::Success : SmfResult::WriteFailed;
}

int SmfFileWriter::openTrackChunk(File& file, long& dataStart)
{
    if (file.write("MTrk", 1, 4) != 4 || !file.writeUInt32(0))
        return SmfResult::WriteFailed;
    const long position = file.tell();
    if (position < 0)
        return SmfResult::WriteFailed;
    dataStart = position;
    return SmfResult::Success;
}

int SmfFileWriter::closeTrackChunk(File& file, long dataStart)
{
    const long end = file.tell();
    if (dataStart < 4 || end < dataStart)
        return SmfResult::WriteFailed;
    const unsigned long long length = static_cast<unsigned long long>(end - dataStart);
    // Chunk lengths are 32-bit fields.
    if (length > 0xFFFFFFFFull)
        return SmfResult::WriteFailed;
    // The length field is the 4 bytes just before the data; for the first track, dataStart 22
    // seeks to 18.
    if (file.seek(dataStart - 4, SEEK_SET) != 0 || !file.writeUInt32(static_cast<unsigned int>(length)))
        return SmfResult::WriteFailed;
    return file.seek(end, SEEK_SET) == 0 ? SmfResult::Success : SmfResult::WriteFailed;
}

} // namespace SmfConverter_PLOME_M
