/*
 * Emulates the instrument on one port. messageWritten sorts each written system-exclusive message,
 * under the mutex, into either a request or a dump. Requests are answered through buildReply, and
 * dumps go to receiveDump. Every reply then passes through applyFaults, which changes it by the
 * active faults, and send, which hands each message to the sink with its delay. A performance send
 * runs as a small state machine over m_receiving, m_receiveFailed and m_received: a header starts
 * it, blocks are collected and checked, and a footer either swaps them into m_performance and
 * acknowledges, or rejects them.
 */
#include "driver/ZelkInstrument.h"

#include "driver/ZelkContent.h"
#include "link/DeviceIdentity.h"

#include <algorithm>

namespace PLOME_M {
namespace driver {

using zelk::Bytes;

namespace {

// Caps that sanitized applies to notesPerTrack and blockPayloadBytes.
constexpr unsigned int MaxNotesPerTrack = 4000;
constexpr unsigned int MaxBlockPayload = 8192;

bool isDump(const Bytes& m)
{
    // A dump has 0 in the high nibble of the command byte (0x0n, device in the low nibble), while
    // parameter changes carry 0x1n.
    return m.size() >= 3 && (m[2] & 0xF0) == 0x00;
}

// Framing, identity, byte range and checksum of one received bulk dump.
bool isValidDump(const Bytes& m)
{
    // Needs at least 13 bytes, which is a dump with the model id and three address bytes but no
    // data.
    const size_t n = m.size();
    if (n < 13 || m[0] != 0xF0 || m[1] != ManufacturerId || (m[2] & 0xF0) != 0x00 || m[3] != GroupId1
        || m[4] != GroupId2 || m[n - 1] != 0xF7)
        return false;
    // Bytes 5 and 6 hold the 14-bit count of model id, address and data. The frame adds 9 more:
    // F0, maker, command, two group ids, two count bytes, checksum and F7. Example: the 8-byte
    // Version data gives a count of 12 (0x00, 0x0C) and a 21-byte message.
    if (m[5] >= 0x80 || m[6] >= 0x80 || static_cast<size_t>(m[5]) * 128 + m[6] + 9 != n || m[7] != ModelId)
        return false;
    // Every byte from the model id up to the checksum must be 7-bit. The earlier bytes were
    // already compared exactly.
    for (size_t i = 7; i + 1 < n; ++i)
        if (m[i] >= 0x80)
            return false;
    return m[n - 2] == zelk::dumpChecksum(m);
}

bool isPerformanceEnd(const Bytes& m, uint8_t high)
{
    // A header or footer is a data-less 13-byte dump at 0E 25 00 or 0F 25 00. Because the whole of
    // m[2] must be 0x00, the device number must be 0 too.
    return m.size() == 13 && m[2] == 0x00 && m[8] == high && m[9] == 0x25 && m[10] == 0x00;
}

// Another maker's message shaped like a busy status of this instrument.
Bytes foreignMessage()
{
    // Has the same length and layout as a status reply but a different maker byte.
    return Bytes{0xF0, 0x7D, 0x10, GroupId1, GroupId2, ModelId, 0x0A, 0x00, 0x00, 0x01, 0xF7};
}

bool isBlockReply(InstrumentRequest kind)
{
    // These replies are built by blockDumps, whose blocks carry the block count at bytes 11 and
    // 12, which ZeroBlockCount clears.
    return kind == InstrumentRequest::SongList || kind == InstrumentRequest::PatternList
        || kind == InstrumentRequest::Song || kind == InstrumentRequest::Pattern;
}

InstrumentSettings sanitized(InstrumentSettings s)
{
    // Trims the name lists to the 128 contents a 7-bit address byte can ask for; the number lists
    // stay as given. The payload size is clamped to 1..8192, so 0 becomes 1.
    if (s.songNames.size() > zelk::MaxContents)
        s.songNames.resize(zelk::MaxContents);
    if (s.patternNames.size() > zelk::MaxContents)
        s.patternNames.resize(zelk::MaxContents);
    s.notesPerTrack = std::min(s.notesPerTrack, MaxNotesPerTrack);
    s.blockPayloadBytes = std::max(1u, std::min(s.blockPayloadBytes, MaxBlockPayload));
    return s;
}

} // namespace

// The edit buffer starts out as the default performance.
ZelkInstrument::ZelkInstrument() : m_performance(zelk::defaultPerformance(zelk::DefaultPerformanceName))
{
}

void ZelkInstrument::messageWritten(const DeviceInfo&, uint32_t, const unsigned char* bytes, size_t length,
                                    ReplySink& sink)
{
    // The whole message, including any replies handed to the sink, is handled under the lock the
    // accessors also take.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the maker and group ids are checked here. For dumps, isValidDump checks the model id
    // and the rest later.
    if (!bytes || length < 6 || bytes[0] != 0xF0 || bytes[1] != ManufacturerId || bytes[3] != GroupId1
        || bytes[4] != GroupId2) {
        ++m_activity.ignored;
        return;
    }
    // Command nibble 0x00 is a dump, 0x30 a status request and 0x20 a dump request. The device
    // nibble is echoed in the replies.
    const uint8_t kind = bytes[2] & 0xF0;
    const uint8_t device = bytes[2] & 0x0F;
    if (kind == 0x00) {
        receiveDump(bytes, length, device, sink);
        return;
    }
    // A request is exactly 10 bytes: F0, maker, command, two group ids, model id, three address
    // bytes and F7.
    if (length != 10 || bytes[5] != ModelId || bytes[9] != 0xF7) {
        ++m_activity.ignored;
        return;
    }
    const uint8_t ah = bytes[6], am = bytes[7], al = bytes[8];
    if (kind == 0x30 && ah == 0x0A && am == 0x00 && al == 0x00)
        return answerRequest(InstrumentRequest::Status, device, 0, sink);
    if (kind == 0x20) {
        if (ah == 0x0B && am == 0x00 && al == 0x00)
            return answerRequest(InstrumentRequest::Version, device, 0, sink);
        if (ah == 0x0E && am == 0x25 && al == 0x00)
            return answerRequest(InstrumentRequest::Performance, device, 0, sink);
        if (ah == 0x0D && am == 0x00 && al == 0x00)
            return answerRequest(InstrumentRequest::SongList, device, 0, sink);
        if (ah == 0x0D && am == 0x40 && al == 0x00)
            return answerRequest(InstrumentRequest::PatternList, device, 0, sink);
        // For songs and patterns, the low address byte is the content number (0 to 127).
        if (ah == 0x0C && am == 0x00)
            return answerRequest(InstrumentRequest::Song, device, al, sink);
        if (ah == 0x0C && am == 0x40)
            return answerRequest(InstrumentRequest::Pattern, device, al, sink);
    }
    // Well-formed requests at an unknown address end here as well.
    ++m_activity.ignored;
}

void ZelkInstrument::answerRequest(InstrumentRequest kind, uint8_t device, uint8_t number, ReplySink& sink)
{
    // Counted before any fault applies, so muted replies count too.
    ++m_activity.requests[static_cast<int>(kind)];
    send(kind, buildReply(kind, device, number), sink);
}

std::vector<ZelkInstrument::Message> ZelkInstrument::buildReply(InstrumentRequest kind, uint8_t device,
                                                                uint8_t number)
{
    const InstrumentSettings& s = m_settings;
    switch (kind) {
    case InstrumentRequest::Status: {
        // Silent gives an empty reply, which send then turns into no output at all.
        if (s.status == InstrumentStatus::Silent)
            return {};
        // Also busy while the window set after a stored send lasts. The default m_busyUntil is the
        // clock's epoch, so a fresh instrument reads ready.
        const bool busy = s.status == InstrumentStatus::Busy || std::chrono::steady_clock::now() < m_busyUntil;
        return {zelk::parameterChange(device, 0x0A, 0x00, 0x00, busy ? s.busyValue : 0)};
    }
    case InstrumentRequest::Version: {
        // Four firmware bytes, most significant first, then a zero byte and the three protocol
        // bytes; none of them is masked to 7 bits.
        const uint32_t f = s.firmwareVersion;
        return {zelk::bulkDump(device, 0x0B, 0x00, 0x00,
                               {static_cast<uint8_t>(f >> 24), static_cast<uint8_t>(f >> 16),
                                static_cast<uint8_t>(f >> 8), static_cast<uint8_t>(f), 0x00, s.protocolMajor,
                                s.protocolMinor, s.protocolPatch})};
    }
    case InstrumentRequest::Performance:
        // Served exactly as stored, whether it came from the default, a stored send or
        // setPerformance.
        return m_performance;
    case InstrumentRequest::PerformanceSend:
        // The acknowledge is a dump at 0B 10 00 whose data repeats the footer address 0F 25 00.
        return {zelk::bulkDump(device, 0x0B, 0x10, 0x00, {0x00, 0x0F, 0x25, 0x00})};
    case InstrumentRequest::SongList:
        return zelk::blockDumps(device, 0x0D, 0x00, 0x00, zelk::encodeContentList(zelk::songEntries(s.songNames, s.songNumbers)),
                                s.blockPayloadBytes);
    case InstrumentRequest::PatternList:
        return zelk::blockDumps(device, 0x0D, 0x40, 0x00,
                                zelk::encodeContentList(zelk::patternEntries(s.patternNames, s.patternNumbers)), s.blockPayloadBytes);
    case InstrumentRequest::Song:
    case InstrumentRequest::Pattern: {
        const bool pattern = kind == InstrumentRequest::Pattern;
        const uint8_t am = pattern ? 0x40 : 0x00;
        const std::vector<std::string>& names = pattern ? s.patternNames : s.songNames;
        // Only the first names.size() numbers are searched, so numbers without a name are never
        // served.
        const int at = zelk::contentPosition(pattern ? s.patternNumbers : s.songNumbers, names.size(), number);
        if (at < 0) // nothing stored there: one empty block of count 0
            return {zelk::bulkDump(device, 0x0C, am, number, {0, 0, 0, 0})};
        // Sequence data is rebuilt on every request, with notesPerTrack capped at 4000 by
        // sanitized.
        const Bytes data = pattern ? zelk::patternSequence(names[size_t(at)], number, s.notesPerTrack)
                                   : zelk::songSequence(names[size_t(at)], number, s.notesPerTrack);
        return zelk::blockDumps(device, 0x0C, am, number, data, s.blockPayloadBytes);
    }
    // Count names no reply, so it falls through to an empty one.
    case InstrumentRequest::Count:
        break;
    }
    return {};
}

void ZelkInstrument::receiveDump(const unsigned char* bytes, size_t length, uint8_t device, ReplySink& sink)
{
    Message message(bytes, bytes + length);
    const bool valid = isValidDump(message);
    // The address high byte sits at index 8. Shorter messages get 0xFF, which is neither a header,
    // a footer nor in the block range 30 to 5F.
    const uint8_t ah = length >= 11 ? message[8] : 0xFF;

    if (ah == 0x0E) { // a header starts a send, also over one in progress
        m_receiving = true;
        // A malformed header still starts the send but marks it failed, so even a good footer will
        // not store it.
        m_receiveFailed = !(valid && isPerformanceEnd(message, 0x0E));
        // lastSend keeps the raw arrival, while m_received keeps the candidate edit buffer.
        m_lastSend.assign(1, message);
        m_received.assign(1, std::move(message));
        return;
    }
    // Dumps outside a send are not kept.
    if (!m_receiving) {
        ++m_activity.ignored;
        return;
    }
    m_lastSend.push_back(message);
    if (ah == 0x0F) {
        // Storing needs a send with nothing failed so far and an exact, valid footer.
        const bool stored = !m_receiveFailed && valid && isPerformanceEnd(message, 0x0F);
        m_received.push_back(std::move(message));
        m_receiving = false;
        ++m_activity.requests[static_cast<int>(InstrumentRequest::PerformanceSend)];
        if (stored) {
            // The swap puts the collected messages into the edit buffer; the old buffer lands in
            // m_received and is cleared below.
            m_performance.swap(m_received);
            ++m_activity.sendsStored;
            m_busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.busyAfterSendMs);
            // The acknowledge passes through applyFaults like any other reply.
            send(InstrumentRequest::PerformanceSend, buildReply(InstrumentRequest::PerformanceSend, device, 0), sink);
        } else {
            ++m_activity.sendsRejected;
        }
        m_received.clear();
        return;
    }
    // A bad block fails the whole send, but collection goes on until the footer.
    if (!valid || ah < 0x30 || ah > 0x5F)
        m_receiveFailed = true;
    m_received.push_back(std::move(message));
}

void ZelkInstrument::send(InstrumentRequest kind, std::vector<Message> messages, ReplySink& sink)
{
    // Each message goes out at replyDelayMs, plus the Delay extras of it and every message before
    // it, plus (bytes before it) / bytesPerMs. Example: at 64 bytes per ms, a third message after
    // two of 100 bytes waits 200 / 64 = 3 ms.
    const std::vector<Outgoing> out = applyFaults(kind, std::move(messages));
    size_t before = 0;
    unsigned int extra = 0;
    for (const Outgoing& o : out) {
        extra += o.extraDelayMs;
        const unsigned int paced = m_settings.bytesPerMs > 0 ? static_cast<unsigned int>(before / m_settings.bytesPerMs) : 0;
        sink.reply(o.bytes.data(), o.bytes.size(), m_settings.replyDelayMs + extra + paced);
        before += o.bytes.size();
    }
}

std::vector<ZelkInstrument::Outgoing> ZelkInstrument::applyFaults(InstrumentRequest kind,
                                                                  std::vector<Message> messages)
{
    // Copies each fault for this reply kind that has uses left. A times of -1 is never counted
    // down, a positive count drops by one per reply, and 0 leaves the fault inert. The copy still
    // acts on this reply after its last use is spent.
    std::vector<InstrumentFault> active;
    for (InstrumentFault& f : m_faults) {
        if (f.request != kind || f.times == 0)
            continue;
        active.push_back(f);
        if (f.times > 0)
            --f.times;
    }

    std::vector<Outgoing> out;
    for (Message& m : messages)
        out.push_back(Outgoing{std::move(m), 0});
    // A position out of range gives null, so faults that change one message do nothing there.
    auto at = [&](int i) -> Outgoing* {
        return i >= 0 && static_cast<size_t>(i) < out.size() ? &out[static_cast<size_t>(i)] : nullptr;
    };

    // Changes inside messages, at their places in the reply as built.
    for (const InstrumentFault& f : active) {
        Outgoing* o = at(f.message);
        switch (f.kind) {
        // Mute discards the whole reply, whatever other faults are active.
        case InstrumentFaultKind::Mute:
            return {};
        case InstrumentFaultKind::BadChecksum:
            if (o && isDump(o->bytes) && o->bytes.size() >= 10) {
                uint8_t& sum = o->bytes[o->bytes.size() - 2];
                // Flipping bit 0 keeps the byte 7-bit and makes it differ from its old value.
                sum = static_cast<uint8_t>((sum ^ 0x01) & 0x7F);
            }
            break;
        case InstrumentFaultKind::BadModelId:
            if (o && isDump(o->bytes) && o->bytes.size() >= 10) {
                // The model id of a dump sits at index 7 and falls inside the checksum, so the
                // checksum is recomputed. A parameter change carries its model id at index 5.
                o->bytes[7] = static_cast<uint8_t>((ModelId + 1) & 0x7F);
                zelk::refreshChecksum(o->bytes);
            } else if (o && o->bytes.size() >= 6) {
                o->bytes[5] = static_cast<uint8_t>((ModelId + 1) & 0x7F);
            }
            break;
        case InstrumentFaultKind::HighDataByte:
            // The checksum keeps matching: it sees only the low 7 bits.
            if (o && isDump(o->bytes) && o->bytes.size() >= 10)
                o->bytes[o->bytes.size() - 3] |= 0x80;
            else if (o && o->bytes.size() >= 11)
                o->bytes[9] |= 0x80;
            break;
        case InstrumentFaultKind::Truncate:
            // Halves the message, then adds F7: a 13-byte header becomes 6 bytes plus F7.
            if (o && o->bytes.size() >= 4) {
                o->bytes.resize(o->bytes.size() / 2);
                o->bytes.push_back(0xF7);
            }
            break;
        case InstrumentFaultKind::ZeroBlockCount:
            // Ignores the fault's position and clears the count in every dump of at least 17
            // bytes, which is the address followed by a count and an index.
            if (isBlockReply(kind)) {
                for (Outgoing& b : out) {
                    if (isDump(b.bytes) && b.bytes.size() >= 17) {
                        b.bytes[11] = 0;
                        b.bytes[12] = 0;
                        zelk::refreshChecksum(b.bytes);
                    }
                }
            }
            break;
        case InstrumentFaultKind::Delay:
            if (o)
                o->extraDelayMs += f.delayMs;
            break;
        default:
            break;
        }
    }

    // Applied after the in-message faults and before reordering, so reordering faults only see the
    // first message.
    for (const InstrumentFault& f : active)
        if (f.kind == InstrumentFaultKind::SilentAfterHeader && out.size() > 1)
            out.resize(1);

    // Changes of the order, one after another on the reply as it then stands.
    for (const InstrumentFault& f : active) {
        // A negative position counts as 0 here, where above it matched nothing. Each reordering
        // fault sees the reply as earlier ones left it, so a drop or insert shifts later
        // positions.
        const size_t i = static_cast<size_t>(std::max(f.message, 0));
        switch (f.kind) {
        case InstrumentFaultKind::DropMessage:
            if (i < out.size())
                out.erase(out.begin() + static_cast<long>(i));
            break;
        case InstrumentFaultKind::RepeatMessage:
            if (i < out.size())
                out.insert(out.begin() + static_cast<long>(i) + 1, Outgoing{out[i].bytes, 0});
            break;
        case InstrumentFaultKind::SwapWithNext:
            if (i + 1 < out.size())
                std::swap(out[i], out[i + 1]);
            break;
        case InstrumentFaultKind::ForeignBefore:
            // A position past the end puts the foreign message last.
            out.insert(out.begin() + static_cast<long>(std::min(i, out.size())), Outgoing{foreignMessage(), 0});
            break;
        default:
            break;
        }
    }
    return out;
}

InstrumentSettings ZelkInstrument::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void ZelkInstrument::setSettings(const InstrumentSettings& settings)
{
    // Sanitized before the lock is taken, so the lock is held only for the assignment.
    InstrumentSettings s = sanitized(settings);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = std::move(s);
}

void ZelkInstrument::addFault(const InstrumentFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void ZelkInstrument::clearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

InstrumentActivity ZelkInstrument::activity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_activity;
}

std::vector<ZelkInstrument::Message> ZelkInstrument::performance() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_performance;
}

void ZelkInstrument::setPerformance(std::vector<Message> messages)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_performance = std::move(messages);
}

std::vector<ZelkInstrument::Message> ZelkInstrument::lastSend() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSend;
}

} // namespace driver
} // namespace PLOME_M
