// Large songs and patterns for the conversion's budget tests and its benchmark. Header only,
// standard library only.
#pragma once

#include "tests/smf/SequenceBlobBuilder.h"

#include <string>
#include <vector>

namespace SmfTest {

// Seventeen track attributes; attribute i < 16 carries channel i and places the track named "T<i>"
// (one per track given) at tick 0.
inline SequenceBlobBuilder blobWithTracks(const std::vector<EventStream>& tracks, bool pattern, uint32_t sceneLength)
{
    SequenceBlobBuilder b;
    b.phraseHeader(480, pattern ? "Beat" : "Song");
    if (pattern)
        b.patternAttribute({{Position{0, 480, 1}, Position{sceneLength, 480, 1}}});
    std::vector<PhraseRef> phrases;
    for (unsigned int i = 0; i < tracks.size(); ++i)
        phrases.push_back(PhraseRef{i, "T" + std::to_string(i), 0});
    b.trackAttributes(phrases, 480);
    for (const EventStream& t : tracks)
        b.track(t);
    return b;
}

// Sixteen tracks of 63 controller events at tick 0 that end after one tick, in a scene of 65535
// ticks: every track repeats 65535 times, about 4.1 million events each.
inline SequenceBlobBuilder manySmallEventsPattern()
{
    std::vector<EventStream> tracks(16);
    for (unsigned int i = 0; i < tracks.size(); ++i) {
        tracks[i].name(0, "T" + std::to_string(i));
        for (uint8_t c = 0; c < 63; ++c)
            tracks[i].controlChange(0, c, 64);
        tracks[i].endOfTrack(1);
    }
    return blobWithTracks(tracks, true, 65535);
}

// `trackCount` tracks, each of one system-exclusive event of 2000 bytes that ends after one tick, in a
// scene of 65535 ticks: 131 MB a track.
inline SequenceBlobBuilder largeSysexPattern(unsigned int trackCount)
{
    Bytes sysex(2000, 0x11);
    sysex.front() = 0x43;
    sysex.back() = 0xF7;
    std::vector<EventStream> tracks(trackCount);
    for (unsigned int i = 0; i < trackCount; ++i)
        tracks[i].name(0, "T" + std::to_string(i)).sysex(0, sysex).endOfTrack(1);
    return blobWithTracks(tracks, true, 65535);
}

// A song of `trackCount` tracks of `notes` notes each, on channels 0 to trackCount - 1: two-note
// chords whose second note is the shorter, so the note-offs do not come in the order of the notes.
inline SequenceBlobBuilder longSong(unsigned int trackCount, unsigned int notes)
{
    std::vector<EventStream> tracks(trackCount);
    for (unsigned int i = 0; i < trackCount; ++i) {
        EventStream& t = tracks[i];
        t.name(0, "T" + std::to_string(i)).programChange(0, static_cast<uint8_t>(i));
        for (unsigned int k = 0; k < notes; ++k) {
            const bool chordRoot = k % 2 == 0;
            t.note(chordRoot ? 240 : 0, static_cast<uint8_t>(36 + (k * 7) % 48), static_cast<uint8_t>(64 + k % 60), 64,
                   chordRoot ? 200 : 100);
        }
    }
    return blobWithTracks(tracks, false, 0);
}

} // namespace SmfTest
