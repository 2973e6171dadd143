// Conversion of the instrument's song and pattern sequence data into Standard MIDI Files (format 1:
// a conductor track with the tempo, then one track for each MIDI channel 0 to 15).
#pragma once

#include "smf/SmfResult.h"

namespace SmfConverter_PLOME_M {

class ContentBase;
class File;
class Pattern;

class Interface
{
public:
    // Answers of the entry points.
    enum EntryResult : int { Converted = 0, NotConverted = -1 };

    // Converted when the file at `path` was written completely, NotConverted on any failure (no file
    // is left then).
    static int songToSmf(const char* data, int size, const char* path);
    // The same for one scene of a pattern.
    static int patternToSmf(const char* data, int size, unsigned char scene, const char* path);
    // Wide-character paths are not supported: always NotConverted.
    static int songToSmf(const char* data, int size, const wchar_t* path);
    static int patternToSmf(const char* data, int size, unsigned char scene, const wchar_t* path);

    // The steps behind the entry points, answering SmfResult codes. `file` must be open.
    static int convertSong(const unsigned char* data, unsigned long size, File& file);
    static int convertPattern(const unsigned char* data, unsigned long size, unsigned char scene, File& file);
    // Writes the conductor track and the sixteen channel tracks of the tracks at `phraseLocation`.
    static int writeContentDataToSmf(ContentBase& content, File& file, unsigned char scene, int phraseLocation,
                                     unsigned int length, unsigned short& trackCount);
    // Writes a whole pattern file for one scene.
    static int writePatternToSmf(Pattern& pattern, File& file, unsigned char scene);

    // Scene number of a song in the channel track names.
    static constexpr unsigned char SongScene = 255;
    static constexpr unsigned short ChannelCount = 16;
};

} // namespace SmfConverter_PLOME_M
