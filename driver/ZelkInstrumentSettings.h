// Settings and fault switches of the emulated ZELK instrument that answers on port 0 of
// every emulated device. Reached through DriverControl.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PLOME_M {
namespace driver {

enum class InstrumentStatus : int {
    Ready,  // status reply 0
    Busy,   // status reply InstrumentSettings::busyValue
    Silent, // no status reply
};

// The replies of the instrument; faults name the reply they change.
enum class InstrumentRequest : int {
    Status,          // 0A 00 00, a parameter change
    Version,         // 0B 00 00
    Performance,     // 0E 25 00: header, blocks, footer
    PerformanceSend, // the acknowledge of a stored performance send
    SongList,        // 0D 00 00
    PatternList,     // 0D 40 00
    Song,            // 0C 00 nn
    Pattern,         // 0C 40 nn
    Count
};

// "message" is the position of a message in the reply, 0 for the first (a performance's
// header, a list's or content's first block).
enum class InstrumentFaultKind : int {
    Mute,              // no reply at all
    SilentAfterHeader, // only the first message
    BadChecksum,       // the message's checksum is off by one
    BadModelId,        // the message carries another model id (checksum made to match)
    DropMessage,       // the message is left out
    RepeatMessage,     // the message comes twice
    SwapWithNext,      // the message and the next change places
    ZeroBlockCount,    // every list or content block says block count 0 (checksums made to match)
    HighDataByte,      // the message's last byte before the checksum gets bit 7
    ForeignBefore,     // another maker's system-exclusive message comes before the message
    Truncate,          // the message is cut in half and closed with 0xF7
    Delay,             // the message and those after it come delayMs later
};

struct InstrumentFault
{
    InstrumentFaultKind kind = InstrumentFaultKind::Mute;
    InstrumentRequest request = InstrumentRequest::Status;
    int message = 0;
    unsigned int delayMs = 0; // Delay only
    int times = -1;           // replies it changes; -1 for every one
};

struct InstrumentSettings
{
    InstrumentStatus status = InstrumentStatus::Ready;
    uint8_t busyValue = 1;

    // Version reply: firmware as four bytes, most significant first (01 01 00 00 reads
    // "1.10.0"), and the protocol version. Bytes of 0x80 or more are sent as they are.
    uint32_t firmwareVersion = 0x01010000;
    uint8_t protocolMajor = 1;
    uint8_t protocolMinor = 1;
    uint8_t protocolPatch = 2;

    // Songs and patterns, in this order (at most 128 of each); names are
    // UTF-8. Pattern n has 2 + n % 7 scenes; song n and pattern n hold notesPerTrack * (n + 1)
    // notes on each of their tracks.
    std::vector<std::string> songNames{"Sunrise", "Caf\xC3\xA9 Groove", "Long Road"};
    std::vector<std::string> patternNames{"Basic Beat", "Fill Break"};
    unsigned int notesPerTrack = 16;
    // The numbers of the songs and patterns above, in their order, where they are not
    // numbered from 0: each name without one takes the number after the one before it. The
    // lists carry them (16 bits); a request asks by its 7-bit address byte.
    std::vector<uint16_t> songNumbers;
    std::vector<uint16_t> patternNumbers;

    // Decoded payload bytes in each list or content block (1 to 8192).
    unsigned int blockPayloadBytes = 256;

    // Pacing of every reply: a message goes out (bytes before it in the reply) / bytesPerMs
    // ms after the first, so that the link's receive ring keeps up. 0 sends the whole reply
    // at once (burst).
    unsigned int bytesPerMs = 64;
    unsigned int replyDelayMs = 0; // before every reply

    // After a stored performance send the status answers busy this long.
    unsigned int busyAfterSendMs = 0;
};

struct InstrumentActivity
{
    // Requests heard, muted ones included; PerformanceSend counts the sends that ended
    // with a footer, stored or not.
    int requests[static_cast<int>(InstrumentRequest::Count)] = {};
    int sendsStored = 0;
    int sendsRejected = 0; // a bad checksum, count, model id or address in the sequence
    int ignored = 0;       // messages that are no request of this instrument
};

} // namespace driver
} // namespace PLOME_M
