/*
 * Converts a song or one pattern scene from the instrument's sequence data into a format-1
 * Standard MIDI File at a path. Each public entry runs its conversion through convertToPath, which
 * opens the File and closes or discards it, removing the path on failure. A conversion parses the
 * content (initialize, then setup), writes the header, a conductor track holding one tempo and one
 * track for each channel. It then closes the header with the track count.
 */
#include "smf/SmfConverter.h"

#include "smf/ContentBase.h"
#include "smf/File.h"
#include "smf/SmfFileWriter.h"
#include "smf/Track.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace SmfConverter_PLOME_M {

namespace {

// 120 beats per minute.
constexpr unsigned int DefaultTempo = 500000;
// Format 1: the conductor track and the channel tracks play at the same time.
constexpr unsigned short SmfFormat = 1;

// Ticks per quarter note: nonzero, and bit 15 clear (set would mean SMPTE time).
bool isValidDivision(unsigned short resolution)
{
    return resolution != 0 && (resolution & 0x8000) == 0;
}

std::string channelTrackName(const ContentBase& content, unsigned char scene, unsigned int channel)
{
    if (channel == 0)
        return content.getName();
    // Other channels are named by their one-based number in two digits, prefixed outside a song by
    // the one-based scene and a dash: channel 4 in scene 2 gives "3-05", and in a song "05".
    std::string name;
    if (scene != Interface::SongScene) {
        name += static_cast<char>('1' + scene);
        name += '-';
    }
    const unsigned int number = channel + 1;
    name += static_cast<char>('0' + number / 10);
    name += static_cast<char>('0' + number % 10);
    return name;
}

int writeConductorTrack(const ContentBase& content, File& file)
{
    unsigned int tempo = DefaultTempo;
    // A failed tempo lookup falls back to 120 beats per minute rather than failing the conversion.
    if (content.getBeatTime(tempo) != 0)
        tempo = DefaultTempo;
    // The tempo meta event holds only three bytes, so higher bits are dropped; when nothing is
    // left, the default is used.
    tempo &= 0xFFFFFF;
    if (tempo == 0)
        tempo = DefaultTempo; // a tempo of 0 would make the file invalid

    long start = 0;
    if (SmfFileWriter::openTrackChunk(file, start) != SmfResult::Success)
        return SmfResult::WriteFailed;
    // Both events, the tempo and the end of track, are counted against the budget before any byte
    // is written.
    if (!file.takeEvent() || !file.takeEvent())
        return SmfResult::BadData;
    // Delta 0 set-tempo meta event (FF 51, length 3, tempo high byte first), then delta 0 end of
    // track (FF 2F 00).
    const unsigned char bytes[] = {0x00, 0xFF, 0x51, 0x03, static_cast<unsigned char>(tempo >> 16),
                                   static_cast<unsigned char>(tempo >> 8), static_cast<unsigned char>(tempo),
                                   0x00, 0xFF, 0x2F, 0x00};
    if (file.write(bytes, 1, sizeof bytes) != sizeof bytes)
        return SmfResult::WriteFailed;
    return SmfFileWriter::closeTrackChunk(file, start);
}

int writeTrackChunk(Track& track, File& file, unsigned int length)
{
    long start = 0;
    if (SmfFileWriter::openTrackChunk(file, start) != SmfResult::Success)
        return SmfResult::WriteFailed;
    const int rc = track.writeSmfDataToFile(file, length);
    if (rc != SmfResult::Success)
        return rc;
    return SmfFileWriter::closeTrackChunk(file, start);
}

// A failure that comes from the file's budget is data that cannot be written.
int budgetResult(const File& file, int rc)
{
    // When the budget was exceeded, a failing result is reported as BadData, so oversized content
    // is told apart from a file error.
    return rc != SmfResult::Success && file.budgetExceeded() ? SmfResult::BadData : rc;
}

// Opens the file, runs the conversion and closes it; a failed conversion leaves no file behind.
template <typename Convert>
int convertToPath(const char* path, Convert convert)
{
    if (!path || !*path)
        return Interface::NotConverted;
    int rc = SmfResult::WriteFailed;
    {
        File file(Endian::BigEndian);
        if (!file.open(path))
            return Interface::NotConverted;
        // Any exception from parsing or writing, such as a failed allocation, counts as bad data.
        try {
            rc = convert(file);
        } catch (...) {
            rc = SmfResult::BadData;
        }
        if (rc == SmfResult::Success)
            rc = file.close();
        else
            file.discard(); // nothing of a failed conversion is written
    }
    // On any failure the path, which open() created empty, is removed, so only a complete file
    // stays.
    if (rc != SmfResult::Success) {
        std::remove(path);
        return Interface::NotConverted;
    }
    return Interface::Converted;
}

} // namespace

int Interface::songToSmf(const char* data, int size, const char* path)
{
    return convertToPath(path, [&](File& file) -> int {
        // A negative size, or a null pointer with bytes to read, is refused before parsing; size 0
        // with null data passes as an empty block.
        if (size < 0 || (size > 0 && !data))
            return SmfResult::BadData;
        return convertSong(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(size), file);
    });
}

int Interface::patternToSmf(const char* data, int size, unsigned char scene, const char* path)
{
    return convertToPath(path, [&](File& file) -> int {
        if (size < 0 || (size > 0 && !data))
            return SmfResult::BadData;
        return convertPattern(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long>(size), scene,
                              file);
    });
}

// Wide-character paths always answer NotConverted.
int Interface::songToSmf(const char*, int, const wchar_t*)
{
    return NotConverted;
}

int Interface::patternToSmf(const char*, int, unsigned char, const wchar_t*)
{
    return NotConverted;
}

int Interface::convertSong(const unsigned char* data, unsigned long size, File& file)
{
    Song song;
    int rc = song.initialize(data, size);
    if (rc != SmfResult::Success)
        return rc;
    rc = song.setup(SongScene);
    if (rc != SmfResult::Success)
        return rc;
    // Checked before the header is written, because the header's division field cannot hold zero
    // or an SMPTE value.
    if (!isValidDivision(song.getResolution()))
        return SmfResult::BadData;
    rc = SmfFileWriter::openHeaderChunk(file, SmfFormat, song.getResolution());
    if (rc != SmfResult::Success)
        return rc;
    unsigned short trackCount = 0;
    rc = writeContentDataToSmf(song, file, SongScene, 0, 0, trackCount);
    if (rc != SmfResult::Success)
        return budgetResult(file, rc);
    return SmfFileWriter::closeHeaderChunk(file, trackCount);
}

int Interface::convertPattern(const unsigned char* data, unsigned long size, unsigned char scene, File& file)
{
    Pattern pattern;
    int rc = pattern.initialize(data, size);
    if (rc != SmfResult::Success)
        return rc;
    rc = pattern.setup(scene);
    if (rc != SmfResult::Success)
        return rc;
    return budgetResult(file, writePatternToSmf(pattern, file, scene));
}

int Interface::writePatternToSmf(Pattern& pattern, File& file, unsigned char scene)
{
    if (!isValidDivision(pattern.getResolution()))
        return SmfResult::BadData;
    int rc = SmfFileWriter::openHeaderChunk(file, SmfFormat, pattern.getResolution());
    if (rc != SmfResult::Success)
        return rc;
    const Counter* begin = pattern.getPatternBeginCounter(scene);
    const Counter* end = pattern.getPatternEndCounter(scene);
    if (!begin || !end)
        return SmfResult::BadData;
    if (end->ticks < begin->ticks)
        return SmfResult::BadData; // a scene cannot end before it begins
    unsigned short trackCount = 0;
    // Only tracks at the scene's begin tick are gathered, and the length is end minus begin: begin
    // 960 and end 4800 give 3840 ticks.
    rc = writeContentDataToSmf(pattern, file, scene, static_cast<int>(begin->ticks), end->ticks - begin->ticks,
                               trackCount);
    if (rc != SmfResult::Success)
        return rc;
    return SmfFileWriter::closeHeaderChunk(file, trackCount);
}

int Interface::writeContentDataToSmf(ContentBase& content, File& file, unsigned char scene, int phraseLocation,
                                     unsigned int length, unsigned short& trackCount)
{
    int rc = writeConductorTrack(content, file);
    if (rc != SmfResult::Success)
        return rc;
    // Starts at 1 for the conductor track and grows by one for each channel, so a success reports
    // ChannelCount + 1.
    trackCount = 1;

    for (unsigned int channel = 0; channel < ChannelCount; ++channel) {
        std::vector<Track*> gathered;
        for (const std::unique_ptr<Track>& track : content.tracks()) {
            if (track->getChannelNumber() == channel && track->getPhraseLocationTicks() == phraseLocation)
                gathered.push_back(track.get());
        }
        const std::string name = channelTrackName(content, scene, channel);
        const unsigned char c = static_cast<unsigned char>(channel);

        // A channel without tracks still gets an empty chunk, so the number of tracks stays fixed.
        if (gathered.empty()) {
            Track track(c, 0, 0, &name);
            rc = writeTrackChunk(track, file, length);
        } else if (gathered.size() == 1) {
            Track& track = *gathered.front();
            if (!track.hasChannelMessage())
                track.appendTextEvent(name.data(), name.size());
            track.changeName(name);
            rc = writeTrackChunk(track, file, length);
        } else {
            const Track& first = *gathered.front();
            // Several tracks are merged into a new track with the first one's end and measure
            // time; only the first move passes true.
            Track merged(c, first.getEndOfTrackTime(), first.getOneMeasureTime(), nullptr);
            for (std::size_t i = 0; i < gathered.size(); ++i) {
                gathered[i]->moveEventTo(merged, i == 0);
                // The merged track lasts as long as the longest of its tracks.
                merged.extendEndOfTrackTime(gathered[i]->getEndOfTrackTime());
            }
            merged.changeName(name);
            rc = writeTrackChunk(merged, file, length);
        }
        if (rc != SmfResult::Success)
            return rc;
        ++trackCount;
    }
    return SmfResult::Success;
}

} // namespace SmfConverter_PLOME_M
