// Strict reader of Standard MIDI Files, for tests. Header only, standard library only.
// Rejects running status, track data that does not end with exactly one End of Track, chunk lengths
// that do not fit, and a header track count that differs from the track chunks found.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace SmfTest {

// One parsed event. The record keeps the delta as written and also the absolute tick, so tests can
// compare either. Meta and system exclusive events keep only their payload in data; their type and
// length bytes are not stored.
struct SmfEventRecord
{
    // The running sum of every delta since the track start. Each delta holds at most 28 bits, so a
    // wide type keeps a long track's sum from wrapping.
    uint64_t tick = 0;   // absolute
    uint32_t delta = 0;
    uint8_t status = 0;  // as written (channel messages carry their channel)
    uint8_t metaType = 0; // meta events only
    std::vector<uint8_t> data; // bytes after the status (meta: after type and length; sysex: after length)

    // The status test comes first. metaType stays 0 on events that are not meta, so isMeta(0) is
    // false for a channel message.
    bool isMeta(uint8_t type) const { return status == 0xFF && metaType == type; }
    // 0x80 to 0xEF are channel voice messages; 0xF0 and above are system exclusive, other system
    // messages or meta events.
    bool isChannelMessage() const { return status >= 0x80 && status <= 0xEF; }
    uint8_t kind() const { return static_cast<uint8_t>(status & 0xF0); }
    uint8_t channel() const { return static_cast<uint8_t>(status & 0x0F); }
    // A note-on of velocity 0 passes this check too. Callers that treat it as a note-off test
    // data[1] themselves, as unendedNote does.
    bool isNoteOn() const { return kind() == 0x90 && isChannelMessage(); }
    bool isNoteOff() const { return kind() == 0x80 && isChannelMessage(); }
    std::string text() const { return std::string(data.begin(), data.end()); }
};

struct SmfTrackRecord
{
    std::vector<SmfEventRecord> events;

    // Text of the first sequence/track name event; empty when there is none.
    std::string name() const
    {
        // The first name event wins. With names "first" then "second", the answer is "first".
        for (const SmfEventRecord& e : events) {
            if (e.isMeta(0x03))
                return e.text();
        }
        return std::string();
    }
    bool hasName() const
    {
        for (const SmfEventRecord& e : events) {
            if (e.isMeta(0x03))
                return true;
        }
        return false;
    }
    // After a successful parse the last event is the one End of Track, so this is its tick. An
    // empty track gives 0.
    uint64_t endTick() const { return events.empty() ? 0 : events.back().tick; }
    std::vector<SmfEventRecord> channelMessages() const
    {
        std::vector<SmfEventRecord> out;
        for (const SmfEventRecord& e : events) {
            if (e.isChannelMessage())
                out.push_back(e);
        }
        return out;
    }
};

// trackCount is the value stored in the header. parseSmf fails when it differs from the number of
// MTrk chunks, so after success it equals tracks.size().
struct SmfFileRecord
{
    uint16_t format = 0;
    uint16_t trackCount = 0;
    uint16_t division = 0;
    std::vector<SmfTrackRecord> tracks;
};

namespace detail {

// Reads a variable-length quantity, 7 bits per byte, high group first, as long as bit 7 is set. It
// takes at most 4 bytes, so the result fits in 28 bits. For example 0x81 0x00 gives (1 << 7) | 0 =
// 128. pos is advanced past each byte read, also on failure.
inline bool readVlq(const std::vector<uint8_t>& d, std::size_t& pos, std::size_t end, uint32_t& value,
                    std::string& error)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end) {
            error = "quantity past the end";
            return false;
        }
        const uint8_t b = d[pos++];
        value = (value << 7) | (b & 0x7F);
        // A clear top bit ends the quantity. A fifth byte is never read: a 4th byte with bit 7 set
        // is an error.
        if ((b & 0x80) == 0)
            return true;
    }
    error = "quantity longer than 4 bytes";
    return false;
}

// There is no bounds check here. parseSmf calls it only after checking that the header has 14
// bytes, or that at least 8 bytes of a chunk header remain.
inline uint32_t be32(const std::vector<uint8_t>& d, std::size_t p)
{
    return (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
}

inline uint16_t be16(const std::vector<uint8_t>& d, std::size_t p)
{
    return static_cast<uint16_t>((d[p] << 8) | d[p + 1]);
}

// Parses the events of one chunk's body, [pos, end), into track. pos is taken by value, so the
// caller moves past the chunk by its declared length. It fails with a text in error on the first
// breach of the strict rules.
inline bool parseTrack(const std::vector<uint8_t>& d, std::size_t pos, std::size_t end, SmfTrackRecord& track,
                       std::string& error)
{
    uint64_t tick = 0;
    // Set by the End of Track event. Any further event fails at the top of the loop, and ending
    // the loop without it fails after, so each track has exactly one End of Track, as its last
    // event.
    bool ended = false;
    while (pos < end) {
        if (ended) {
            error = "event after End of Track";
            return false;
        }
        SmfEventRecord e;
        if (!readVlq(d, pos, end, e.delta, error))
            return false;
        tick += e.delta;
        e.tick = tick;
        if (pos >= end) {
            error = "missing status";
            return false;
        }
        e.status = d[pos++];
        // Running status is rejected. Every event must repeat its status byte, so a data byte
        // found here is an error.
        if (e.status < 0x80) {
            error = "running status or data byte as status";
            return false;
        }
        std::size_t dataLength = 0;
        // Meta events are read as type byte, variable-length length, then data. System exclusive
        // (0xF0) and escape (0xF7) events have just a length and data.
        if (e.status == 0xFF) {
            if (pos >= end) {
                error = "missing meta type";
                return false;
            }
            e.metaType = d[pos++];
            uint32_t length = 0;
            if (!readVlq(d, pos, end, length, error))
                return false;
            dataLength = length;
        } else if (e.status == 0xF0 || e.status == 0xF7) {
            uint32_t length = 0;
            if (!readVlq(d, pos, end, length, error))
                return false;
            dataLength = length;
        } else if (e.status >= 0xF1) {
            error = "system message in a track";
            return false;
        } else {
            const uint8_t kind = e.status & 0xF0;
            // Program change (0xC_) and channel pressure (0xD_) carry one data byte; the other
            // channel kinds carry two. For example 0xC3 gives 1 and 0x93 gives 2.
            dataLength = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        }
        // Every read above checked pos against end, so pos <= end here. The subtraction cannot
        // wrap, while pos + dataLength could for a length near 2^32.
        if (dataLength > end - pos) {
            error = "event data past the end of the track";
            return false;
        }
        e.data.assign(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + dataLength));
        pos += dataLength;
        // Channel data bytes must stay below 0x80. A byte with bit 7 set would be a status byte in
        // a real stream.
        if (e.isChannelMessage()) {
            for (uint8_t b : e.data) {
                if (b >= 0x80) {
                    error = "channel data byte with bit 7";
                    return false;
                }
            }
        }
        if (e.isMeta(0x2F))
            ended = true;
        track.events.push_back(e);
    }
    if (!ended) {
        error = "track without End of Track";
        return false;
    }
    return true;
}

} // namespace detail

// Parses a whole file into file, which is reset first. On failure it holds the tracks parsed
// before the bad one. The error text is stored only when errorOut is non-null.
inline bool parseSmf(const std::vector<uint8_t>& d, SmfFileRecord& file, std::string* errorOut = nullptr)
{
    std::string error;
    auto fail = [&](const std::string& why) {
        if (errorOut)
            *errorOut = why;
        return false;
    };
    file = SmfFileRecord();
    // The header must be exactly 14 bytes: "MThd", length 6, then format, track count and division
    // as 16-bit big-endian values.
    if (d.size() < 14 || std::string(d.begin(), d.begin() + 4) != "MThd" || detail::be32(d, 4) != 6)
        return fail("bad header chunk");
    file.format = detail::be16(d, 8);
    file.trackCount = detail::be16(d, 10);
    file.division = detail::be16(d, 12);
    std::size_t pos = 14;
    // Chunks follow back to back to the end of the data. Any chunk other than MTrk, or a trailing
    // fragment shorter than a chunk header, fails.
    while (pos < d.size()) {
        if (d.size() - pos < 8)
            return fail("short track chunk header");
        if (std::string(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + 4)) != "MTrk")
            return fail("chunk other than MTrk");
        const uint32_t length = detail::be32(d, pos + 4);
        pos += 8;
        if (length > d.size() - pos)
            return fail("track chunk past the end of the file");
        SmfTrackRecord track;
        if (!detail::parseTrack(d, pos, pos + length, track, error))
            return fail("track " + std::to_string(file.tracks.size()) + ": " + error);
        file.tracks.push_back(track);
        pos += length;
    }
    if (file.tracks.size() != file.trackCount)
        return fail("track count in the header differs from the chunks");
    return true;
}

// Answers an empty vector when the file cannot be opened, and parseSmf then rejects it as a bad
// header. A read error ends the loop just as the end of the file does.
inline std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

inline bool readSmfFile(const std::string& path, SmfFileRecord& file, std::string* error = nullptr)
{
    return parseSmf(readFileBytes(path), file, error);
}

} // namespace SmfTest
