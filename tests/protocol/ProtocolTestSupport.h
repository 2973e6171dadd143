// Encoders of the instrument's side of the protocol, written independently of the
// library, for building test messages.
#pragma once

#include "link/DeviceIdentity.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ProtocolTest {

using Bytes = std::vector<unsigned char>;

// Builds instrument-side protocol messages as byte vectors. Almost every builder wraps bulkDump,
// which frames the data as: the head bytes, a count split into two 7-bit bytes, the model and
// three address bytes, the data, a checksum and F7. checksumOf returns the value that brings the
// sum of the covered bytes up to a multiple of 128; for example, a sum of 130 leaves 2 and gives
// 126, while a sum of 0 gives 0 because of the outer modulo. statusReply builds its message by
// hand, with no count and no checksum. largePerformance returns one message per entry, and joined
// or concat flatten such lists into a single stream.
inline unsigned char checksumOf(const Bytes& bytes, std::size_t from, std::size_t to)
{
    int sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += bytes[i];
    return static_cast<unsigned char>((128 - (sum % 128)) % 128);
}

// A bulk dump: F0 M 0n G1 G2 countH countL model ah am al data.. checksum F7.
inline Bytes bulkDump(unsigned char ah, unsigned char am, unsigned char al, const Bytes& data = {},
                      unsigned char device = 0, unsigned char model = PLOME_M::ModelId)
{
    // The count covers the model byte, the three address bytes and the data, so three data bytes
    // give 7; a count of 200 is sent as 1 then 72.
    const std::size_t count = data.size() + 4;
    const unsigned char head[] = {0xF0, PLOME_M::ManufacturerId, static_cast<unsigned char>(device & 0x0F),
                                  PLOME_M::GroupId1, PLOME_M::GroupId2, static_cast<unsigned char>(count >> 7),
                                  static_cast<unsigned char>(count & 0x7F), model, ah, am, al};
    Bytes m;
    // The total length is the eleven head bytes plus the data plus the checksum and F7, which
    // comes to count + 9.
    m.reserve(count + 9);
    for (unsigned char b : head)
        m.push_back(b);
    for (unsigned char b : data)
        m.push_back(b);
    // The checksum covers everything from the model byte (index 7) to the end of the data, so the
    // framing and count bytes are not included.
    m.push_back(checksumOf(m, 7, m.size()));
    m.push_back(0xF7);
    return m;
}

inline Bytes header(unsigned char am = 0x25, unsigned char al = 0x00, unsigned char model = PLOME_M::ModelId)
{
    // The header and the footer are data-less dumps that differ only in the high address, 0x0E
    // versus 0x0F.
    return bulkDump(0x0E, am, al, {}, 0, model);
}

inline Bytes footer(unsigned char am = 0x25, unsigned char al = 0x00, unsigned char model = PLOME_M::ModelId)
{
    return bulkDump(0x0F, am, al, {}, 0, model);
}

inline Bytes nameBlock(const char (&name)[21], const Bytes& rest = {}, unsigned char device = 0)
{
    // Only the 20 characters of the name are copied; the array's 21st slot, its terminator, is
    // dropped.
    Bytes data(name, name + 20);
    for (unsigned char b : rest)
        data.push_back(b);
    return bulkDump(0x30, 0x40, 0x00, data, device);
}

inline Bytes statusReply(unsigned char status, unsigned char device = 0)
{
    // The device goes into the low bits alongside 0x10, and the single status byte follows a fixed
    // 0A 00 00 address.
    return {0xF0, PLOME_M::ManufacturerId, static_cast<unsigned char>(0x10 | device), PLOME_M::GroupId1,
            PLOME_M::GroupId2, PLOME_M::ModelId, 0x0A, 0x00, 0x00, status, 0xF7};
}

// Version reply: firmware word, one unused byte, protocol major, minor, patch.
inline Bytes versionReply(uint32_t firmware, unsigned char major, unsigned char minor, unsigned char patch,
                          unsigned char unused = 0)
{
    // The firmware word is sent most significant byte first.
    return bulkDump(0x0B, 0x00, 0x00,
                    {static_cast<unsigned char>(firmware >> 24), static_cast<unsigned char>(firmware >> 16),
                     static_cast<unsigned char>(firmware >> 8), static_cast<unsigned char>(firmware), unused, major,
                     minor, patch});
}

inline Bytes acknowledge(const Bytes& data = {0x00, 0x0F, 0x25, 0x00})
{
    return bulkDump(0x0B, 0x10, 0x00, data);
}

inline Bytes pack7in8(const QByteArray& plain)
{
    Bytes out;
    // Each group of up to 7 bytes is preceded by a lead byte that holds their top bits, with the
    // group's first byte at bit 6. For example, 0x80 'A' packs to 0x40 0x00 0x41. A short final
    // group still gets its lead byte, and empty input gives empty output.
    for (int g = 0; g < plain.size(); g += 7) {
        const int n = qMin(7, plain.size() - g);
        unsigned char lead = 0;
        Bytes group;
        for (int j = 0; j < n; ++j) {
            const auto b = static_cast<unsigned char>(plain[g + j]);
            if (b & 0x80)
                lead |= static_cast<unsigned char>(1 << (6 - j));
            group.push_back(b & 0x7F);
        }
        out.push_back(lead);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

// One list or content block: block count, block index, packed payload.
inline Bytes block(unsigned char ah, unsigned char am, unsigned char al, unsigned count, unsigned index,
                   const QByteArray& plain, unsigned char device = 0)
{
    // The block count and the block index are each split into two 7-bit bytes ahead of the packed
    // payload.
    Bytes data = {static_cast<unsigned char>((count >> 7) & 0x7F), static_cast<unsigned char>(count & 0x7F),
                  static_cast<unsigned char>((index >> 7) & 0x7F), static_cast<unsigned char>(index & 0x7F)};
    const Bytes packed = pack7in8(plain);
    data.insert(data.end(), packed.begin(), packed.end());
    return bulkDump(ah, am, al, data, device);
}

inline Bytes songListBlock(unsigned count, unsigned index, const QByteArray& plain)
{
    return block(0x0D, 0x00, 0x00, count, index, plain);
}
inline Bytes patternListBlock(unsigned count, unsigned index, const QByteArray& plain)
{
    return block(0x0D, 0x40, 0x00, count, index, plain);
}
inline Bytes songBlock(unsigned char number, unsigned count, unsigned index, const QByteArray& plain)
{
    return block(0x0C, 0x00, number, count, index, plain);
}
inline Bytes patternBlock(unsigned char number, unsigned count, unsigned index, const QByteArray& plain)
{
    return block(0x0C, 0x40, number, count, index, plain);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline QString latin1(const Bytes& bytes)
{
    // Latin-1 maps each byte to exactly one character, so the string's length matches the vector's
    // size.
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

inline QByteArray plainBytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A performance of the instrument's layout: header, a first block, the name block, `blocks`
// blocks of `bytes` data bytes each, footer. Data bytes stay below 0x40, so that one given
// bit 7 reads as a channel status.
inline std::vector<Bytes> largePerformance(const char (&name)[21], unsigned int blocks, size_t bytes, unsigned char seed)
{
    auto data = [&](unsigned int index) {
        Bytes d(bytes);
        for (size_t i = 0; i < bytes; ++i)
            d[i] = static_cast<unsigned char>((i * 7 + index * 3 + seed) & 0x3F);
        return d;
    };
    std::vector<Bytes> out{header(), bulkDump(0x30, 0x00, 0x00, data(0)), nameBlock(name, {1, 2, 3})};
    for (unsigned int i = 0; i < blocks; ++i)
        out.push_back(bulkDump(static_cast<unsigned char>(0x31 + i / 16), static_cast<unsigned char>((i % 16) * 8),
                               0x00, data(i + 1)));
    out.push_back(footer());
    return out;
}

inline Bytes joined(const std::vector<Bytes>& messages)
{
    Bytes all;
    for (const Bytes& m : messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

} // namespace ProtocolTest
