/*
 * Builds the byte streams this driver sends to or stores for the instrument, all generated
 * deterministically from a name and content number. These comprise system-exclusive bulk dumps
 * with a 7-bit checksum, single-parameter changes, multi-block dumps packed 7-in-8, content-list
 * encodings, and song and pattern sequence files. blockDumps feeds pack7in8 output through
 * bulkDump, which fills its checksum via refreshChecksum and dumpChecksum. songSequence and
 * patternSequence write tagged chunks through chunk(), using the attribute helpers and an Events
 * stream for each track body. songEntries, patternEntries and contentPosition all map list
 * positions to numbers through contentNumber, so they agree on numbering.
 */
#include "driver/ZelkContent.h"

#include "link/DeviceIdentity.h"

#include <algorithm>

namespace PLOME_M {
namespace driver {
namespace zelk {

namespace {

// Writes the low 16 bits of v, high byte first; higher bits are dropped, so 65536 is written as 00
// 00.
void be16(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void be32(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Splits v into 7-bit groups, most significant first, setting bit 7 on every group but the last;
// e.g. 200 becomes 0x81 0x48. Five slots cover all 32 bits.
void vlq(Bytes& out, uint32_t v)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0)
        out.push_back(n > 0 ? static_cast<uint8_t>(groups[n] | 0x80) : groups[n]);
}

void text(Bytes& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
}

// id must supply at least four characters; the length field counts only the body, not the 8-byte
// tag and length header.
void chunk(Bytes& out, const char* id, const Bytes& body)
{
    out.insert(out.end(), id, id + 4);
    be32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Position record: a one-byte unit marker, a 32-bit tick count, then the resolution those ticks
// are measured in.
void position(Bytes& out, uint32_t ticks)
{
    out.push_back(1); // in ticks
    be32(out, ticks);
    be16(out, Resolution);
}

// The name goes in with no length prefix or terminator, so its end is found only from the chunk
// length.
Bytes phraseHeader(const std::string& name, unsigned int number)
{
    Bytes body;
    be16(body, 1);
    be16(body, number);
    be16(body, Resolution);
    text(body, name);
    return body;
}

Bytes trackAttribute(uint8_t channel)
{
    return Bytes{0, 0, 0, channel};
}

// Unlike the header, this name is length-prefixed and is followed by the phrase's start position.
Bytes phraseAttribute(const std::string& name, uint32_t ticks, uint8_t index)
{
    Bytes body;
    be32(body, 2);
    body.push_back(0);
    body.push_back(index);
    be32(body, static_cast<uint32_t>(name.size()));
    text(body, name);
    position(body, ticks);
    return body;
}

// Track event stream in the instrument's encoding.
class Events
{
public:
    // Meta event: delta, 0xFF, type, body length as a variable-length number, then the body.
    void meta(uint32_t delta, uint8_t type, const Bytes& body)
    {
        head(delta, 0xFF);
        m_b.push_back(type);
        vlq(m_b, static_cast<uint32_t>(body.size()));
        m_b.insert(m_b.end(), body.begin(), body.end());
    }
    void name(const std::string& s) { meta(0, 0x03, Bytes(s.begin(), s.end())); }
    void tempo(uint32_t bpm)
    {
        // Tempo is stored as microseconds per quarter note; 120 bpm gives 500000, written as 07 A1
        // 20.
        const uint32_t us = 60000000u / bpm;
        meta(0, 0x51, {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)});
    }
    // Standard MIDI time-signature body for 4/4.
    void fourFour() { meta(0, 0x58, {4, 2, 24, 8}); }
    void endOfTrack(uint32_t delta) { meta(delta, 0x2F, {}); }
    // Unlike a standard note-on, each note carries its release velocity and gate length, so no
    // note-off event follows.
    void note(uint32_t delta, uint8_t note, uint8_t velocity, uint8_t release, uint32_t gate)
    {
        head(delta, 0x91);
        m_b.insert(m_b.end(), {note, velocity, release});
        vlq(m_b, gate);
    }
    // Data bytes go in raw; the caller must pass the count the status byte expects.
    void code(uint32_t delta, uint8_t code, std::initializer_list<uint8_t> data)
    {
        head(delta, code);
        m_b.insert(m_b.end(), data);
    }
    // afterStatus must already include the closing 0xF7; the length counts every byte after the
    // 0xF0.
    void sysex(uint32_t delta, const Bytes& afterStatus)
    {
        head(delta, 0xF0);
        vlq(m_b, static_cast<uint32_t>(afterStatus.size()));
        m_b.insert(m_b.end(), afterStatus.begin(), afterStatus.end());
    }
    const Bytes& bytes() const { return m_b; }

private:
    // Every event starts with its delta time from the previous event, then the status byte.
    void head(uint32_t delta, uint8_t c)
    {
        vlq(m_b, delta);
        m_b.push_back(c);
    }
    Bytes m_b;
};

// Channel 9 marks a drum part: noteOf ignores baseNote there and walks a fixed kit instead.
struct Part
{
    uint8_t channel;
    const char* role;
    uint8_t baseNote;
};

const Part SongParts[] = {{0, "Lead", 60}, {1, "Bass", 36}, {9, "Drums", 36}};
const Part PatternParts[] = {{9, "Drums", 36}, {1, "Bass", 36}};
constexpr int TrackAttributeCount = 17;
constexpr unsigned int MaxNotes = 20000;

// Always between 64 and 127; k=1, number=2 gives 64 + 27 = 91.
uint8_t velocityOf(unsigned int k, unsigned int number)
{
    return static_cast<uint8_t>(64 + (k * 13 + number * 7) % 64);
}

uint8_t noteOf(const Part& part, unsigned int k, unsigned int number)
{
    static const uint8_t drumKit[] = {36, 42, 38, 42, 36, 46, 38, 42};
    static const uint8_t scale[] = {0, 2, 4, 5, 7, 9, 11, 12};
    if (part.channel == 9)
        return drumKit[k % 8];
    // Walks a major scale above baseNote, offset by number; Lead (60) with k=0, number=3 plays 65.
    return static_cast<uint8_t>(part.baseNote + scale[(k + number) % 8]);
}

// Song phrases look like "S4 Lead"; scene -1 omits the suffix, while scene 1 of pattern 4 gives
// "P4-2 Drums".
std::string phraseName(char kind, unsigned int number, int scene, const Part& part)
{
    std::string s(1, kind);
    s += std::to_string(number);
    if (scene >= 0)
        s += "-" + std::to_string(scene + 1);
    s += " ";
    s += part.role;
    return s;
}

// Only the first track carries tempo (100 to 170 bpm by number), time signature and the
// system-exclusive setup; the second gets its own control events. Each track then ends with a
// different closing event.
Bytes songTrack(const Part& part, int index, unsigned int number, unsigned int notes, const std::string& phrase)
{
    Events e;
    e.name(phrase);
    if (index == 0) {
        e.tempo(100 + (number % 8) * 10);
        e.fourFour();
        e.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
        e.code(0, 0xC1, {static_cast<uint8_t>((number * 8 + 1) & 0x7F), 0, 0});
    } else if (index == 1) {
        e.code(0, 0xC0, {33});
        e.code(0, 0xB1, {0x01, 0x02, 0xFF, 0x40});
        e.code(0, 0xB2, {0x00, 0x00, 0x00, 0x02});
    }
    e.code(0, 0xB0, {7, 100});
    e.code(0, 0xB3, {10, static_cast<uint8_t>(32 + index * 32)});
    // Notes sit 240 ticks apart, with gates cycling 200, 240, 280, 320.
    for (unsigned int k = 0; k < notes; ++k)
        e.note(k == 0 ? 0 : 240, noteOf(part, k, number), velocityOf(k, number), 64, 200 + (k % 4) * 40);
    if (index == 0)
        e.code(120, 0xE0, {0x00, 0x40});
    else if (index == 1)
        e.code(120, 0xD0, {40});
    else
        e.code(120, 0xA0, {42, 30});
    e.code(0, 0xB4, {64, 0});
    e.endOfTrack(480);
    return e.bytes();
}

// Builds one scene's part lasting exactly endTicks; only the first part of scene 0 sets tempo, and
// drums get no program change.
Bytes patternTrack(const Part& part, int index, unsigned int number, int scene, unsigned int notes,
                   uint32_t endTicks, const std::string& phrase)
{
    Events e;
    e.name(phrase);
    e.fourFour();
    if (index == 0 && scene == 0)
        e.tempo(120 + (number % 4) * 5);
    if (part.channel != 9)
        e.code(0, 0xC0, {static_cast<uint8_t>((number + 38) & 0x7F)});
    // Clamps notes to 1..endTicks/2, so step is at least 2 ticks when endTicks >= 2, and never
    // divides by zero even when endTicks is 0.
    notes = std::max(1u, std::min(notes, endTicks / 2));
    const uint32_t step = endTicks / notes;
    uint32_t at = 0;
    for (unsigned int k = 0; k < notes; ++k) {
        // Notes land at absolute times k*step and are emitted as differences; endTicks=1000 with 3
        // notes places them at 0, 333 and 666.
        const uint32_t when = k * step;
        e.note(when - at, noteOf(part, k + static_cast<unsigned int>(scene), number), velocityOf(k, number), 64,
               std::max<uint32_t>(1, step / 2));
        at = when;
    }
    // Pads the final delta so the track lasts endTicks: 1000 - 666 = 334 in the example above.
    e.endOfTrack(endTicks - at);
    return e.bytes();
}

// Even-indexed scenes last one bar and odd-indexed scenes two.
uint32_t sceneLength(unsigned int scene)
{
    return (1 + scene % 2) * BarTicks;
}

} // namespace

// Sums from the model byte (index 7) up to but not including the checksum and 0xF7, then returns
// the 7-bit two's complement. Messages under 10 bytes yield 0.
uint8_t dumpChecksum(const Bytes& message)
{
    if (message.size() < 10)
        return 0;
    unsigned int sum = 0;
    for (size_t i = 7; i + 2 < message.size(); ++i)
        sum += message[i];
    // Makes the sum plus checksum a multiple of 128; a sum of 0x85 gives 0x7B, and 0x85 + 0x7B =
    // 0x100.
    return static_cast<uint8_t>((0u - sum) & 0x7F);
}

void refreshChecksum(Bytes& message)
{
    if (message.size() >= 10)
        message[message.size() - 2] = dumpChecksum(message);
}

// count spans the model byte, three address bytes and the data, split into two 7-bit bytes; counts
// of 16384 or more wrap.
Bytes bulkDump(uint8_t device, uint8_t ah, uint8_t am, uint8_t al, const Bytes& data)
{
    const size_t count = 4 + data.size();
    Bytes m{0xF0,
            ManufacturerId,
            static_cast<uint8_t>(device & 0x0F),
            GroupId1,
            GroupId2,
            static_cast<uint8_t>((count >> 7) & 0x7F),
            static_cast<uint8_t>(count & 0x7F),
            ModelId,
            ah,
            am,
            al};
    m.insert(m.end(), data.begin(), data.end());
    // Placeholder checksum, overwritten by refreshChecksum once the message is complete.
    m.push_back(0);
    m.push_back(0xF7);
    refreshChecksum(m);
    return m;
}

// Marks the device byte with 0x10 and, unlike bulkDump, carries no byte count or checksum.
Bytes parameterChange(uint8_t device, uint8_t ah, uint8_t am, uint8_t al, uint8_t value)
{
    return Bytes{0xF0, ManufacturerId, static_cast<uint8_t>(0x10 | (device & 0x0F)), GroupId1, GroupId2, ModelId,
                 ah,   am,             al,                                          value,    0xF7};
}

// Each group of up to 7 bytes is preceded by a byte holding their top bits, first byte at 0x40;
// 0x81 0x02 becomes 40 01 02. Output is size + ceil(size/7) bytes.
Bytes pack7in8(const uint8_t* data, size_t size)
{
    Bytes out;
    out.reserve(size + (size + 6) / 7);
    for (size_t at = 0; at < size; at += 7) {
        const size_t n = std::min<size_t>(7, size - at);
        uint8_t lead = 0;
        for (size_t j = 0; j < n; ++j)
            if (data[at + j] & 0x80)
                lead = static_cast<uint8_t>(lead | (0x40 >> j));
        out.push_back(lead);
        for (size_t j = 0; j < n; ++j)
            out.push_back(static_cast<uint8_t>(data[at + j] & 0x7F));
    }
    return out;
}

// Each block body starts with the total block count and the block index, each as two 7-bit bytes,
// followed by that block's packed slice.
std::vector<Bytes> blockDumps(uint8_t device, uint8_t ah, uint8_t am, uint8_t al, const Bytes& data,
                              size_t payloadBytes)
{
    constexpr size_t MaxBlocks = 0x3FFF;
    payloadBytes = std::max<size_t>(payloadBytes, 1);
    // Enlarges the payload until at most 0x3FFF blocks are needed, so count>>7 always fits in 7
    // bits.
    payloadBytes = std::max(payloadBytes, (data.size() + MaxBlocks - 1) / MaxBlocks);
    const size_t count = std::max<size_t>(1, (data.size() + payloadBytes - 1) / payloadBytes);
    std::vector<Bytes> blocks;
    blocks.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        Bytes body{static_cast<uint8_t>(count >> 7), static_cast<uint8_t>(count & 0x7F),
                   static_cast<uint8_t>(index >> 7), static_cast<uint8_t>(index & 0x7F)};
        const size_t at = index * payloadBytes;
        // Empty data still yields one block carrying only the count and index.
        if (at < data.size()) {
            const Bytes packed = pack7in8(data.data() + at, std::min(payloadBytes, data.size() - at));
            body.insert(body.end(), packed.begin(), packed.end());
        }
        blocks.push_back(bulkDump(device, ah, am, al, body));
    }
    return blocks;
}

// Layout: entry count, then per entry its number, time stamp, length-prefixed name, status, a zero
// byte and the importable-scene mask. All values are big-endian.
Bytes encodeContentList(const std::vector<ContentEntry>& entries)
{
    Bytes out;
    be16(out, static_cast<uint32_t>(entries.size()));
    for (const ContentEntry& e : entries) {
        be16(out, e.number);
        be32(out, e.timeStamp);
        be16(out, static_cast<uint32_t>(e.name.size()));
        text(out, e.name);
        be16(out, e.status);
        out.push_back(0);
        out.push_back(e.importableScenes);
    }
    return out;
}

// Past the end of numbers, counting continues from the last one: with {5, 9}, i=3 gives 11. An
// empty list gives i itself.
uint16_t contentNumber(const std::vector<uint16_t>& numbers, size_t i)
{
    if (i < numbers.size())
        return numbers[i];
    return numbers.empty() ? static_cast<uint16_t>(i) : static_cast<uint16_t>(numbers.back() + (i - numbers.size() + 1));
}

// Linear search over the first count positions, including the extrapolated ones; returns -1 when
// absent.
int contentPosition(const std::vector<uint16_t>& numbers, size_t count, unsigned int number)
{
    for (size_t i = 0; i < count; ++i) {
        if (contentNumber(numbers, i) == number)
            return static_cast<int>(i);
    }
    return -1;
}

// At most MaxContents entries; the time stamp advances by ((n*5)%7) whole days and the status
// alternates with n's parity.
std::vector<ContentEntry> songEntries(const std::vector<std::string>& names, const std::vector<uint16_t>& numbers)
{
    std::vector<ContentEntry> entries;
    for (size_t i = 0; i < names.size() && i < MaxContents; ++i) {
        const uint32_t day = 86400;
        const uint16_t n = contentNumber(numbers, i);
        entries.push_back(ContentEntry{n, 1700000000u + static_cast<uint32_t>((n * 5) % 7) * day, names[i],
                                       static_cast<uint16_t>(n % 2), 0});
    }
    return entries;
}

std::vector<ContentEntry> patternEntries(const std::vector<std::string>& names, const std::vector<uint16_t>& numbers)
{
    std::vector<ContentEntry> entries;
    for (size_t i = 0; i < names.size() && i < MaxContents; ++i) {
        const uint16_t n = contentNumber(numbers, i);
        const unsigned int scenes = patternSceneCount(n);
        // Sets one bit per scene; n=4 has 6 scenes, giving 0x3F.
        entries.push_back(ContentEntry{n, 1710000000u + static_cast<uint32_t>(n) * 3600u, names[i], 0,
                                       static_cast<uint8_t>((1u << scenes) - 1)});
    }
    return entries;
}

// Ranges from 2 to 8 scenes.
unsigned int patternSceneCount(unsigned int number)
{
    return 2 + number % 7;
}

Bytes songSequence(const std::string& name, unsigned int number, unsigned int notesPerTrack)
{
    Bytes out;
    chunk(out, "PHhd", phraseHeader(name, number));
    std::vector<std::string> phrases;
    for (const Part& part : SongParts)
        phrases.push_back(phraseName('S', number, -1, part));
    // Seventeen track-attribute chunks, the last reusing channel 0; each of the first sixteen is
    // followed by the phrase attributes of parts on its channel.
    for (int i = 0; i < TrackAttributeCount; ++i) {
        chunk(out, "TRKa", trackAttribute(static_cast<uint8_t>(i < 16 ? i : 0)));
        for (size_t p = 0; p < phrases.size(); ++p)
            if (i < 16 && SongParts[p].channel == i)
                chunk(out, "PHRa", phraseAttribute(phrases[p], 0, static_cast<uint8_t>(p)));
    }
    // Note count grows with the content number and is capped at MaxNotes.
    const unsigned int notes = std::min(notesPerTrack * (number + 1), MaxNotes);
    for (size_t p = 0; p < phrases.size(); ++p)
        chunk(out, "CTrk", songTrack(SongParts[p], static_cast<int>(p), number, notes, phrases[p]));
    return out;
}

Bytes patternSequence(const std::string& name, unsigned int number, unsigned int notesPerTrack)
{
    const unsigned int scenes = std::min(patternSceneCount(number), MaxScenes);
    std::vector<uint32_t> begins;
    uint32_t at = 0;
    // Scene starts accumulate the alternating lengths: 0, 1 bar, 3 bars, 4 bars and so on.
    for (unsigned int s = 0; s < scenes; ++s) {
        begins.push_back(at);
        at += sceneLength(s);
    }

    Bytes out;
    chunk(out, "PHhd", phraseHeader(name, number));
    // Bass on channel 1 comes before drums on channel 9, so its phrase attributes precede the
    // drums' despite the PatternParts order.
    for (int i = 0; i < TrackAttributeCount; ++i) {
        chunk(out, "TRKa", trackAttribute(static_cast<uint8_t>(i < 16 ? i : 0)));
        if (i >= 16)
            continue;
        for (unsigned int s = 0; s < scenes; ++s)
            for (const Part& part : PatternParts)
                if (part.channel == i)
                    chunk(out, "PHRa", phraseAttribute(phraseName('P', number, static_cast<int>(s), part), begins[s],
                                                       static_cast<uint8_t>(s)));
    }

    // Pattern attribute: four zero bytes, three zero bytes, the scene count, then each scene's
    // start and end positions.
    Bytes attribute;
    be32(attribute, 0);
    attribute.insert(attribute.end(), {0, 0, 0});
    attribute.push_back(static_cast<uint8_t>(scenes));
    for (unsigned int s = 0; s < scenes; ++s) {
        position(attribute, begins[s]);
        position(attribute, begins[s] + sceneLength(s));
    }
    chunk(out, "PTNa", attribute);

    const unsigned int notes = std::min(notesPerTrack * (number + 1), MaxNotes);
    for (unsigned int s = 0; s < scenes; ++s) {
        int index = 0;
        for (const Part& part : PatternParts) {
            // The first part fills the scene; the second plays one bar, repeated to the scene's end.
            const uint32_t end = index == 0 ? sceneLength(s) : BarTicks;
            chunk(out, "CTrk",
                  patternTrack(part, index, number, static_cast<int>(s), notes, end,
                               phraseName('P', number, static_cast<int>(s), part)));
            ++index;
        }
    }
    return out;
}

// Eight bulk dumps to device 0, opened and closed by empty dumps at different addresses; the other
// blocks carry index-derived filler.
std::vector<Bytes> defaultPerformance(const std::string& name)
{
    auto block = [](uint8_t ah, uint8_t am, size_t size, unsigned int seed) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>((i * 5 + seed) & 0x7F);
        return bulkDump(0, ah, am, 0x00, data);
    };

    // The name is padded with spaces or cut to 20 characters, with non-ASCII bytes replaced by
    // '?', then followed by 12 filler bytes.
    Bytes nameData(20, ' ');
    for (size_t i = 0; i < name.size() && i < 20; ++i)
        nameData[i] = static_cast<uint8_t>(name[i]) < 0x80 ? static_cast<uint8_t>(name[i]) : '?';
    for (unsigned int i = 0; i < 12; ++i)
        nameData.push_back(static_cast<uint8_t>(i * 3));

    return {bulkDump(0, 0x0E, 0x25, 0x00, {}),
            block(0x30, 0x00, 64, 1),
            bulkDump(0, 0x30, 0x40, 0x00, nameData),
            block(0x31, 0x00, 48, 2),
            block(0x31, 0x60, 92, 3),
            block(0x40, 0x00, 128, 4),
            block(0x5F, 0x00, 16, 5),
            bulkDump(0, 0x0F, 0x25, 0x00, {})};
}

} // namespace zelk
} // namespace driver
} // namespace PLOME_M
