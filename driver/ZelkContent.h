// What the emulated instrument holds and how it writes it: system-exclusive dumps, the
// 7-in-8 packing, the content lists, the songs' and patterns' sequence data and the
// default performance. Its own encoders, independent of the plug-in's protocol code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PLOME_M {
namespace driver {
namespace zelk {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t Resolution = 480;   // ticks per quarter note of every song and pattern
constexpr uint32_t BarTicks = 4 * 480; // one 4/4 bar
constexpr size_t MaxContents = 128;    // content numbers travel in one 7-bit address byte
constexpr unsigned int MaxScenes = 8;

// (-(sum of bytes 7 to n - 3)) & 0x7F; 0 for a message shorter than 10 bytes.
uint8_t dumpChecksum(const Bytes& message);
// Rewrites the checksum byte (n - 2) of a dump of 10 bytes or more.
void refreshChecksum(Bytes& message);

// F0, maker, 0x0n, group ids, byte count (model id, address and data), model id, address,
// data, checksum, F7.
Bytes bulkDump(uint8_t device, uint8_t ah, uint8_t am, uint8_t al, const Bytes& data);
// F0, maker, 0x1n, group ids, model id, address, value, F7.
Bytes parameterChange(uint8_t device, uint8_t ah, uint8_t am, uint8_t al, uint8_t value);

// Groups of up to 7 bytes, each a lead byte holding their top bits (bit 6 - j for byte j)
// followed by the bytes with bit 7 removed.
Bytes pack7in8(const uint8_t* data, size_t size);

// Cuts data into blocks at one address: block count and index (14 bits each, high 7 bits
// first), then up to payloadBytes of data packed 7 in 8. Empty data gives one block of
// count 1 with no payload.
std::vector<Bytes> blockDumps(uint8_t device, uint8_t ah, uint8_t am, uint8_t al, const Bytes& data,
                              size_t payloadBytes);

struct ContentEntry
{
    uint16_t number;
    uint32_t timeStamp;
    std::string name;
    uint16_t status; // 0: recorded with the arpeggio
    uint8_t importableScenes;
};

// Entry count, then per entry number, time stamp, name length, name, status word, one
// unused byte and the importable scenes; big-endian.
Bytes encodeContentList(const std::vector<ContentEntry>& entries);

// The number of the content at position i: numbers[i], or one above the number before it
// (from 0) where numbers has none.
uint16_t contentNumber(const std::vector<uint16_t>& numbers, size_t i);
// The position of the content with this number among count, or -1.
int contentPosition(const std::vector<uint16_t>& numbers, size_t count, unsigned int number);

std::vector<ContentEntry> songEntries(const std::vector<std::string>& names, const std::vector<uint16_t>& numbers);
std::vector<ContentEntry> patternEntries(const std::vector<std::string>& names, const std::vector<uint16_t>& numbers);
unsigned int patternSceneCount(unsigned int number);

// Sequence data: "PHhd", 17 "TRKa" each with the "PHRa" of its tracks, ("PTNa" for a pattern)
// and one "CTrk" per track. A song's tracks all sit at tick 0; each pattern scene has its own
// tracks at the scene's begin, each with a time signature and an End of Track after its start.
Bytes songSequence(const std::string& name, unsigned int number, unsigned int notesPerTrack);
Bytes patternSequence(const std::string& name, unsigned int number, unsigned int notesPerTrack);

// Header (0E 25 00), blocks at 30 00 00, 30 40 00 (the 20-byte name first), 31 00 00,
// 31 60 00, 40 00 00 and 5F 00 00, footer (0F 25 00). Shorter names are padded with spaces.
std::vector<Bytes> defaultPerformance(const std::string& name);
constexpr const char* DefaultPerformanceName = "Emulated Performance";

} // namespace zelk
} // namespace driver
} // namespace PLOME_M
