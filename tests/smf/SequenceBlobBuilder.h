// Builder of the instrument's song and pattern sequence data, for tests.
// Header only, standard library only.
//
// A block is a chain of chunks: 4-byte id, 4-byte big-endian body size, body. Chunks used:
//   "PHhd"  u16 (unused), u16 (unused), u16 resolution, name bytes (rest of the body)
//   "TRKa"  3 bytes (unused), u8 MIDI channel
//   "PHRa"  u32 n, n bytes (unused), u32 L, L name bytes, position (u8 kind 1, u32 ticks, u16 resolution)
//   "PTNa"  u32 n, n + 3 bytes (unused), u8 scene count, per scene begin and end position (7 bytes each)
//   "CTrk"  track event stream (also "NTrk")
// A track event stream is a chain of events: variable-length delta, code byte, data (see EventStream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace SmfTest {

using Bytes = std::vector<uint8_t>;

inline void appendBe16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

inline void appendBe32(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// 7 bits a byte, most significant group first, bit 7 set on every byte but the last.
inline void appendVlq(Bytes& out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 0) {
        --n;
        out.push_back(n > 0 ? static_cast<uint8_t>(groups[n] | 0x80) : groups[n]);
    }
}

inline void appendBytes(Bytes& out, const Bytes& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void appendString(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// One track event stream in the instrument's encoding. Every event starts with its delta time.
class EventStream
{
public:
    // 0x91 note, velocity, release velocity, gate time (variable length).
    EventStream& note(uint32_t delta, uint8_t noteNumber, uint8_t velocity, uint8_t releaseVelocity, uint32_t gate)
    {
        head(delta, 0x91);
        m_bytes.insert(m_bytes.end(), {noteNumber, velocity, releaseVelocity});
        appendVlq(m_bytes, gate);
        return *this;
    }
    EventStream& polyPressure(uint32_t delta, uint8_t noteNumber, uint8_t pressure)
    {
        return twoBytes(delta, 0xA0, noteNumber, pressure);
    }
    // code 0xB0, 0xB3 or 0xB4.
    EventStream& controlChange(uint32_t delta, uint8_t controller, uint8_t value, uint8_t code = 0xB0)
    {
        return twoBytes(delta, code, controller, value);
    }
    // 0xB1: number LSB, number MSB, data entry LSB, data entry MSB (0xFF = absent).
    EventStream& nrpn(uint32_t delta, uint8_t numberLsb, uint8_t numberMsb, uint8_t dataLsb, uint8_t dataMsb)
    {
        head(delta, 0xB1);
        m_bytes.insert(m_bytes.end(), {numberLsb, numberMsb, dataLsb, dataMsb});
        return *this;
    }
    // 0xB2: same layout as nrpn.
    EventStream& rpn(uint32_t delta, uint8_t numberLsb, uint8_t numberMsb, uint8_t dataLsb, uint8_t dataMsb)
    {
        head(delta, 0xB2);
        m_bytes.insert(m_bytes.end(), {numberLsb, numberMsb, dataLsb, dataMsb});
        return *this;
    }
    EventStream& programChange(uint32_t delta, uint8_t program)
    {
        head(delta, 0xC0);
        m_bytes.push_back(program);
        return *this;
    }
    // 0xC1: program, bank select MSB, bank select LSB.
    EventStream& programChangeWithBank(uint32_t delta, uint8_t program, uint8_t bankMsb, uint8_t bankLsb)
    {
        head(delta, 0xC1);
        m_bytes.insert(m_bytes.end(), {program, bankMsb, bankLsb});
        return *this;
    }
    EventStream& channelPressure(uint32_t delta, uint8_t pressure)
    {
        head(delta, 0xD0);
        m_bytes.push_back(pressure);
        return *this;
    }
    EventStream& pitchBend(uint32_t delta, uint8_t d0, uint8_t d1) { return twoBytes(delta, 0xE0, d0, d1); }
    // 0xF0, length, the bytes after the 0xF0 status (they should end with 0xF7).
    EventStream& sysex(uint32_t delta, const Bytes& bytes)
    {
        head(delta, 0xF0);
        appendVlq(m_bytes, static_cast<uint32_t>(bytes.size()));
        appendBytes(m_bytes, bytes);
        return *this;
    }
    // 0xFF, type, length, bytes.
    EventStream& meta(uint32_t delta, uint8_t type, const Bytes& body)
    {
        head(delta, 0xFF);
        m_bytes.push_back(type);
        appendVlq(m_bytes, static_cast<uint32_t>(body.size()));
        appendBytes(m_bytes, body);
        return *this;
    }
    EventStream& name(uint32_t delta, const std::string& text) { return meta(delta, 0x03, Bytes(text.begin(), text.end())); }
    EventStream& text(uint32_t delta, const std::string& text) { return meta(delta, 0x01, Bytes(text.begin(), text.end())); }
    // Set Tempo in microseconds per quarter note, three bytes.
    EventStream& tempo(uint32_t delta, uint32_t microseconds)
    {
        return meta(delta, 0x51, {static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
                                  static_cast<uint8_t>(microseconds)});
    }
    // nn / 2^dd.
    EventStream& timeSignature(uint32_t delta, uint8_t nn, uint8_t dd, uint8_t cc = 24, uint8_t bb = 8)
    {
        return meta(delta, 0x58, {nn, dd, cc, bb});
    }
    EventStream& endOfTrack(uint32_t delta) { return meta(delta, 0x2F, {}); }
    EventStream& raw(const Bytes& bytes)
    {
        appendBytes(m_bytes, bytes);
        return *this;
    }

    const Bytes& bytes() const { return m_bytes; }

private:
    void head(uint32_t delta, uint8_t code)
    {
        appendVlq(m_bytes, delta);
        m_bytes.push_back(code);
    }
    EventStream& twoBytes(uint32_t delta, uint8_t code, uint8_t d0, uint8_t d1)
    {
        head(delta, code);
        m_bytes.insert(m_bytes.end(), {d0, d1});
        return *this;
    }

    Bytes m_bytes;
};

// A position inside the content (kind 1: ticks).
struct Position
{
    uint32_t ticks = 0;
    uint16_t resolution = 480;
    uint8_t kind = 1;
};

// A phrase placed under one of the track attributes written by trackAttributes().
struct PhraseRef
{
    unsigned int attribute; // index of the track attribute; attribute i (i < 16) carries channel i
    std::string name;       // matches the track whose first name event (meta 0x03) holds this text
    uint32_t ticks;         // phrase position
};

class SequenceBlobBuilder
{
public:
    // Any chunk, its body as given.
    SequenceBlobBuilder& chunk(const std::string& id, const Bytes& body)
    {
        m_chunkStarts.push_back(m_bytes.size());
        appendString(m_bytes, id.substr(0, 4));
        for (std::size_t i = id.size(); i < 4; ++i)
            m_bytes.push_back(' ');
        appendBe32(m_bytes, static_cast<uint32_t>(body.size()));
        appendBytes(m_bytes, body);
        return *this;
    }
    SequenceBlobBuilder& phraseHeader(uint16_t resolution, const std::string& name, uint16_t field0 = 0,
                                      uint16_t field1 = 0)
    {
        Bytes body;
        appendBe16(body, field0);
        appendBe16(body, field1);
        appendBe16(body, resolution);
        appendString(body, name);
        return chunk("PHhd", body);
    }
    SequenceBlobBuilder& trackAttribute(uint8_t channel, const Bytes& leading = {0, 0, 0})
    {
        Bytes body(leading);
        body.resize(3);
        body.push_back(channel);
        return chunk("TRKa", body);
    }
    SequenceBlobBuilder& phraseAttribute(const std::string& name, uint32_t ticks, uint16_t resolution = 480,
                                         const Bytes& leading = {}, uint8_t kind = 1)
    {
        Bytes body;
        appendBe32(body, static_cast<uint32_t>(leading.size()));
        appendBytes(body, leading);
        appendBe32(body, static_cast<uint32_t>(name.size()));
        appendString(body, name);
        appendPosition(body, Position{ticks, resolution, kind});
        return chunk("PHRa", body);
    }
    // Scenes as (begin, end) pairs.
    SequenceBlobBuilder& patternAttribute(const std::vector<std::pair<Position, Position>>& scenes,
                                          const Bytes& leading = {})
    {
        Bytes body;
        appendBe32(body, static_cast<uint32_t>(leading.size()));
        appendBytes(body, leading);
        body.insert(body.end(), {0, 0, 0});
        body.push_back(static_cast<uint8_t>(scenes.size()));
        for (const std::pair<Position, Position>& scene : scenes) {
            appendPosition(body, scene.first);
            appendPosition(body, scene.second);
        }
        return chunk("PTNa", body);
    }
    SequenceBlobBuilder& track(const EventStream& events, const std::string& id = "CTrk")
    {
        return chunk(id, events.bytes());
    }
    // `count` track attributes (attribute i has channel i), each followed by its phrases.
    SequenceBlobBuilder& trackAttributes(const std::vector<PhraseRef>& phrases, uint16_t resolution = 480,
                                         unsigned int count = 17)
    {
        for (unsigned int i = 0; i < count; ++i) {
            trackAttribute(static_cast<uint8_t>(i));
            for (const PhraseRef& phrase : phrases) {
                if (phrase.attribute == i)
                    phraseAttribute(phrase.name, phrase.ticks, resolution);
            }
        }
        return *this;
    }
    SequenceBlobBuilder& raw(const Bytes& bytes)
    {
        appendBytes(m_bytes, bytes);
        return *this;
    }

    const Bytes& bytes() const { return m_bytes; }
    const char* data() const { return reinterpret_cast<const char*>(m_bytes.data()); }
    int size() const { return static_cast<int>(m_bytes.size()); }
    // Offsets at which the chunks start, in order.
    const std::vector<std::size_t>& chunkStarts() const { return m_chunkStarts; }

    static void appendPosition(Bytes& out, const Position& position)
    {
        out.push_back(position.kind);
        appendBe32(out, position.ticks);
        appendBe16(out, position.resolution);
    }

private:
    Bytes m_bytes;
    std::vector<std::size_t> m_chunkStarts;
};

} // namespace SmfTest
