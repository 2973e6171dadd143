// Request templates, checksum, 7-in-8 packing, version value and version rules.
#include "ProtocolTestSupport.h"

#include "instrument/ModelDefines.h"
#include "instrument/ModelSysExProtocol.h"
#include "instrument/ModelVersionRules.h"

#include <gtest/gtest.h>

#include <random>

using namespace PLOME_M;
using namespace ProtocolTest;

namespace {

// Copies n bytes from a raw pointer into a Bytes vector, so fixed-size templates and output arrays
// can be compared as containers with EXPECT_EQ.
Bytes asBytes(const unsigned char* p, int n) { return Bytes(p, p + n); }

} // namespace

// Each template must equal the same ten-byte frame: F0, manufacturer id, a kind byte, the two
// group ids, the model id, three address bytes and F7. Only the kind byte and the address bytes
// differ from row to row.
TEST(ProtocolRequests, TemplatesByteForByte)
{
    struct Row { const char* name; const unsigned char* message; unsigned char kind, ah, am, al; };
    const Row rows[] = {
        {"status", StatusRequestMessage, 0x30, 0x0A, 0x00, 0x00},
        {"version", VersionCheckRequestMessage, 0x20, 0x0B, 0x00, 0x00},
        {"edit buffer", PerformanceEditBufferRequestMessage, 0x20, 0x0E, 0x25, 0x00},
        {"song list", SongListRequestMessage, 0x20, 0x0D, 0x00, 0x00},
        {"pattern list", PatternListRequestMessage, 0x20, 0x0D, 0x40, 0x00},
        {"song data", SongDataRequestMessage, 0x20, 0x0C, 0x00, 0x00},
        {"pattern data", PatternDataRequestMessage, 0x20, 0x0C, 0x40, 0x00},
    };
    for (const Row& r : rows) {
        const Bytes expected = {0xF0, ManufacturerId, r.kind, GroupId1, GroupId2, ModelId, r.ah, r.am, r.al, 0xF7};
        EXPECT_EQ(asBytes(r.message, RequestMessageSize), expected) << r.name;
    }
    // sizeof on the array shows the template holds exactly ten bytes, so reading
    // RequestMessageSize bytes from it stays in bounds.
    EXPECT_EQ(sizeof StatusRequestMessage, 10u);
}

// The rows show that only the number's low byte reaches offset 8. For 300 (0x12C) that byte is
// 0x2C and the call succeeds. For 200 (0xC8) and 0x180 (0x80) the low byte has its top bit set, so
// the call returns false and out is expected to hold only zeros.
TEST(ProtocolRequests, ContentDataRequestCopiesTemplate)
{
    struct Row { const unsigned char* tmpl; unsigned short number; bool ok; unsigned char am, al; };
    const Row rows[] = {
        {SongDataRequestMessage, 5, true, 0x00, 0x05},
        {SongDataRequestMessage, 300, true, 0x00, 0x2C},   // low 8 bits
        {PatternDataRequestMessage, 0, true, 0x40, 0x00},
        {PatternDataRequestMessage, 127, true, 0x40, 0x7F},
        {SongDataRequestMessage, 200, false, 0, 0},        // 0xC8 cannot travel in a system-exclusive message
        {PatternDataRequestMessage, 0x180, false, 0, 0},
    };
    for (const Row& r : rows) {
        // The snapshot is used twice: as the base of the expected output and to show afterwards
        // that the template was not written to.
        const Bytes before = asBytes(r.tmpl, RequestMessageSize);
        unsigned char out[RequestMessageSize] = {};
        ASSERT_EQ(makeContentDataRequestMessage(r.tmpl, r.number, out), r.ok) << r.number;
        if (r.ok) {
            Bytes expected = before;
            expected[8] = r.al;
            EXPECT_EQ(asBytes(out, RequestMessageSize), expected);
            // Offset 7 keeps the template's middle address byte, so a song request and a pattern
            // request differ only there.
            EXPECT_EQ(out[7], r.am);
        } else {
            EXPECT_EQ(asBytes(out, RequestMessageSize), Bytes(RequestMessageSize, 0));
        }
        EXPECT_EQ(asBytes(r.tmpl, RequestMessageSize), before) << "template is never changed";
    }
}

TEST(ProtocolChecksum, SumToChecksumTable)
{
    // A dump whose bytes 7 .. n-3 sum to `sum` (model id, address, data) carries (-sum) & 0x7F.
    struct Row { int sum; unsigned char checksum; };
    // Worked row: a sum of 0x33 gives (-0x33) & 0x7F = 0x80 - 0x33 = 0x4D. A sum of 0x1FF has low
    // seven bits 0x7F, so its checksum is 0x01.
    const Row rows[] = {{0x33, 0x4D}, {0x00, 0x00}, {0x01, 0x7F}, {0x7F, 0x01}, {0x80, 0x00}, {0x1FF, 0x01}};
    for (const Row& r : rows) {
        // model id + address 0 0 0 + data bytes making up the rest of the sum
        Bytes data;
        // The data is chosen so that the model id, the high address 0x30 and the data add up to
        // r.sum modulo 128. A negative remainder is raised by 128, because only the sum modulo 128
        // affects the checksum.
        int rest = r.sum - ModelId - 0x30;
        while (rest < 0)
            rest += 128;
        // A data byte can hold at most 0x7F, so the remainder is split into 7-bit pieces. For
        // example, 0x100 becomes 0x7F, 0x7F, 0x02.
        while (rest > 0) {
            data.push_back(static_cast<unsigned char>(std::min(rest, 0x7F)));
            rest -= data.back();
        }
        Bytes m = bulkDump(0x30, 0x00, 0x00, data);
        int sum = 0;
        // The sum runs from offset 7 and stops before the checksum and the F7, which are the last
        // two bytes.
        for (std::size_t i = 7; i + 2 < m.size(); ++i)
            sum += m[i];
        ASSERT_EQ(sum % 128, r.sum % 128);
        EXPECT_EQ(bulkDumpCheckSum(m.data(), m.size()), r.checksum) << r.sum;
        EXPECT_EQ(m[m.size() - 2], r.checksum);
    }
    // The 13-byte header: byte count 00 04, checksum over bytes 7-10 only.
    const Bytes h = header();
    ASSERT_EQ(h.size(), 13u);
    EXPECT_EQ(h[5], 0x00);
    EXPECT_EQ(h[6], 0x04);
    // The header sits at address 0E 25 00 and has no data bytes, so its checksum covers only the
    // model id and the three address bytes. (0x100 - x) & 0x7F is the same value as (-x) & 0x7F.
    EXPECT_EQ(bulkDumpCheckSum(h.data(), h.size()), static_cast<unsigned char>((0x100 - (ModelId + 0x0E + 0x25)) & 0x7F));
    // With fewer than 10 bytes there is nothing to sum, and the function returns 0.
    EXPECT_EQ(bulkDumpCheckSum(h.data(), 9), 0) << "empty sum below 10 bytes";
}

TEST(ProtocolChecksum, OnlyTheMatchingChecksumPassesFraming)
{
    const Bytes good = bulkDump(0x31, 0x22, 0x10, {1, 2, 3, 0x7F, 0x40});
    const unsigned char right = good[good.size() - 2];
    // All 128 possible checksum values are tried. Only the one bulkDump computed passes, and every
    // other value must give BulkDumpChecksumError rather than some other framing result.
    for (int c = 0; c < 0x80; ++c) {
        Bytes m = good;
        m[m.size() - 2] = static_cast<unsigned char>(c);
        EXPECT_EQ(checkBulkDumpFormat(m.data(), m.size(), ModelId), c == right ? BulkDumpValid : BulkDumpChecksumError)
            << c;
    }
}

// Each group is a lead byte followed by up to seven 7-bit bytes. Lead bit 6 restores the top bit
// of the first byte and bit 0 that of the seventh. In the first row, lead 0x41 turns byte one into
// 0x80 and byte seven, 0x7F, into 0xFF.
TEST(ProtocolPacking, DecodeTable)
{
    struct Row { Bytes packed; QByteArray plain; };
    const Row rows[] = {
        {{0x41, 0, 0, 0, 0, 0, 0, 0x7F}, plainBytes({0x80, 0, 0, 0, 0, 0, 0xFF})},
        // a final group of six data bytes uses lead bits 6 to 1
        {{0x7E, 1, 2, 3, 4, 5, 6}, plainBytes({0x81, 0x82, 0x83, 0x84, 0x85, 0x86})},
        {{0x01, 1, 2, 3, 4, 5, 6}, plainBytes({1, 2, 3, 4, 5, 6})},
        {{0x7F, 1, 2, 3, 4, 5, 6, 7, 0x40, 9}, plainBytes({0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x89})},
        {{0x00, 1, 2, 3, 4, 5, 6, 7, 0x7F}, plainBytes({1, 2, 3, 4, 5, 6, 7})},     // 9 bytes decode to 7
        {{0x7F}, QByteArray()},                                                     // a lone lead adds nothing
        {{}, QByteArray()},
    };
    for (const Row& r : rows) {
        // out starts as "x" to show that decode7in8 appends to the array and does not replace its
        // contents.
        QByteArray out("x");
        decode7in8(r.packed.data(), r.packed.size(), out);
        EXPECT_EQ(out, QByteArray("x") + r.plain) << "appends to what is there";
    }
}

TEST(ProtocolPacking, PackedSizesAndRoundTrip)
{
    // payload size -> decoded size
    const std::pair<std::size_t, int> sizes[] = {{8, 7}, {9, 7}, {10, 8}, {1, 0}, {2, 1}, {16, 14}, {17, 14}};
    for (const auto& s : sizes) {
        const Bytes payload(s.first, 0x11);
        QByteArray out;
        decode7in8(payload.data(), payload.size(), out);
        EXPECT_EQ(out.size(), s.second) << s.first;
    }
    std::mt19937 rng(7);
    for (int n = 0; n <= 40; ++n) {
        QByteArray plain;
        for (int i = 0; i < n; ++i)
            plain.append(static_cast<char>(rng() & 0xFF));
        const Bytes packed = pack7in8(plain);
        // pack7in8 adds one lead byte for each started group of seven. For n = 8 that is 8 + 14/7
        // = 10 bytes.
        EXPECT_EQ(packed.size(), static_cast<std::size_t>(n + (n + 6) / 7));
        // Every packed byte stays below 0x80, so the result can travel inside a system-exclusive
        // message.
        for (unsigned char b : packed)
            EXPECT_LT(b, 0x80);
        QByteArray out;
        decode7in8(packed.data(), packed.size(), out);
        EXPECT_EQ(out, plain) << n;
    }
}

TEST(ProtocolVersion, SplitOfTheVersionValue)
{
    // The unused byte is varied to show that it lands in bits 24 to 31 of the value but never
    // reaches the protocol version.
    for (unsigned char unused : {0x00, 0x55, 0x7F}) {
        const Bytes reply = versionReply(0x00020500, 1, 1, 3, unused);
        bool ok = false;
        const quint64 value = versionValueFromReply(reply.data(), reply.size(), &ok);
        ASSERT_TRUE(ok);
        // The firmware word fills the upper 32 bits. The three protocol bytes fill bits 0 to 23,
        // and the protocol extractor shifts them up by 8: 0x010103 becomes 0x01010300.
        EXPECT_EQ(value, (Q_UINT64_C(0x00020500) << 32) | (quint64(unused) << 24) | 0x010103);
        EXPECT_EQ(firmwareVersionFromVersionValue(value), 0x00020500);
        EXPECT_EQ(protocolVersionFromVersionValue(value), 0x01010300) << "whatever byte 15 holds";
    }
    EXPECT_EQ(firmwareVersionFromVersionValue(Q_UINT64_C(0x7F7F7F7F00020304)), 0x7F7F7F7F);
    EXPECT_EQ(protocolVersionFromVersionValue(Q_UINT64_C(0x7F7F7F7F00020304)), 0x02030400);

    const Bytes reply = versionReply(0x00020000, 1, 0, 0);
    bool ok = true;
    // The reply itself is long enough, but passing a length of 20 is enough to fail. ok is then
    // set to false and 0 is returned.
    EXPECT_EQ(versionValueFromReply(reply.data(), 20, &ok), 0u);
    EXPECT_FALSE(ok) << "a reply shorter than 21 bytes has no version";
}

TEST(ProtocolVersion, FirmwareRule)
{
    // The rows expect a byte-by-byte comparison with 0x00020000, starting at the top byte.
    // 0x0003FF00 passes because 03 already exceeds 02. 0x00028000 matches up to its 0x80 byte and
    // fails there. A top bit in any byte that gets examined fails, and so does any value below the
    // minimum.
    const std::pair<uint32_t, bool> rows[] = {
        {0x00020000, true},  {0x01000000, true},  {0x00037F00, true},  {0x0003FF00, true},  // decided at byte 2
        {0x00020001, true},  {0x7F7F7F7F, true},  {0x00017F7F, false}, {0x80000000, false},
        {0x00000000, false}, {0x0001FFFF, false}, {0x00028000, false}, {0xFF020000, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(isValidFirmwareVersion(static_cast<int>(r.first)), r.second) << std::hex << r.first;
}

TEST(ProtocolVersion, ProtocolRules)
{
    struct Row { int version; int stored; int range11; };
    // The single-argument overload accepts 2.0.x as compatible, while the explicit minimum and
    // maximum report it as newer. In no row does the third byte change the result. Major 0x80
    // counts as newer even though the int is negative.
    const Row rows[] = {
        {makeVersionWord(1, 1, 127), ProtocolVersionCompatible, ProtocolVersionCompatible},
        {makeVersionWord(1, 0, 0), ProtocolVersionCompatible, ProtocolVersionCompatible},
        {makeVersionWord(1, 2, 0), ProtocolVersionNewer, ProtocolVersionNewer},
        {makeVersionWord(1, 255, 0), ProtocolVersionNewer, ProtocolVersionNewer},
        {makeVersionWord(2, 0, 5), ProtocolVersionCompatible, ProtocolVersionNewer},
        {makeVersionWord(2, 0, 255), ProtocolVersionCompatible, ProtocolVersionNewer},
        {makeVersionWord(2, 1, 0), ProtocolVersionNewer, ProtocolVersionNewer},
        {makeVersionWord(3, 0, 0), ProtocolVersionNewer, ProtocolVersionNewer},
        {makeVersionWord(0x80, 0, 0), ProtocolVersionNewer, ProtocolVersionNewer},  // negative int
        {makeVersionWord(0, 9, 0), ProtocolVersionOlder, ProtocolVersionOlder},
        {0, ProtocolVersionOlder, ProtocolVersionOlder},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(checkProtocolVersionCompatibility(r.version), r.stored) << std::hex << r.version;
        EXPECT_EQ(checkProtocolVersionCompatibility(r.version, CompatibleMinimumProtocolVersion,
                                                    CompatibleMaximumProtocolVersion),
                  r.range11)
            << std::hex << r.version;
    }
    // Major and minor are tested separately: minor below the range's minimum is older.
    const unsigned char min[3] = {1, 3, 0};
    const unsigned char max[3] = {2, 5, 0};
    // Major and minor are compared with the range on their own, not as one number. For 2.1.0 the
    // major is inside 1 to 2, but minor 1 is below the minimum minor 3, so the result is older.
    EXPECT_EQ(checkProtocolVersionCompatibility(makeVersionWord(2, 1, 0), min, max), ProtocolVersionOlder);
    // 1.6.0 lies below 2.5 as a whole, but minor 6 is above the maximum minor 5, so the result is
    // newer.
    EXPECT_EQ(checkProtocolVersionCompatibility(makeVersionWord(1, 6, 0), min, max), ProtocolVersionNewer);
    // The third byte, here 0xFF, is ignored. 2.4 falls inside both bounds and is compatible.
    EXPECT_EQ(checkProtocolVersionCompatibility(makeVersionWord(2, 4, 0xFF), min, max), ProtocolVersionCompatible);
}

TEST(ProtocolVersion, FirmwareText)
{
    // The text is the top byte in decimal, then bytes 2 and 3 written one after the other in
    // decimal, then byte 4. So 0x02050001 gives "2", "5" and "0", then "1", which is 2.50.1, and
    // 0x000A0B0C gives 0.1011.12.
    const std::pair<uint32_t, const char*> rows[] = {
        {0x02050001, "2.50.1"}, {0x01010000, "1.10.0"}, {0x00020000, "0.20.0"},
        {0x7F7F7F7F, "127.127127.127"}, {0x000A0B0C, "0.1011.12"},
    };
    for (const auto& r : rows) {
        bool ok = false;
        EXPECT_EQ(convertFirmwareVersionToString(5, static_cast<int>(r.first), &ok), QString::fromLatin1(r.second));
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    // A word that fails isValidFirmwareVersion gives empty text and sets ok to false. A null ok
    // pointer is accepted.
    EXPECT_TRUE(convertFirmwareVersionToString(5, 0x00017F7F, &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(convertFirmwareVersionToString(5, static_cast<int>(0x80000000u), nullptr).isEmpty());
    // Changing the first argument from 5 to 0 does not change the text for this word.
    EXPECT_EQ(convertFirmwareVersionToString(0, 0x02050001, nullptr), QStringLiteral("2.50.1"));
}

TEST(ProtocolResults, FailureFlagValuesAreValidEnumerationValues)
{
    // Setting ResultFailureFlag turns a code into 0x10000 plus the code. The result can still be
    // cast back into each enum type, and resultCode removes the flag again.
    const CommunicationResult timeOut = static_cast<CommunicationResult>(TimeOutError | ResultFailureFlag);
    const StatusMessageResult noReply = static_cast<StatusMessageResult>(NoReplyError | ResultFailureFlag);
    const FileResult loadError = static_cast<FileResult>(FileLoadError | ResultFailureFlag);
    EXPECT_EQ(static_cast<int>(timeOut), 0x10002);
    EXPECT_EQ(static_cast<int>(noReply), 0x1000A);
    EXPECT_EQ(static_cast<int>(loadError), 0x1000E);
    EXPECT_EQ(resultCode(timeOut), TimeOutError);
    EXPECT_TRUE(hasResultFailureFlag(noReply));
    EXPECT_FALSE(hasResultFailureFlag(ContentConversionError));
    EXPECT_EQ(makeVersionWord(1, 2, 3), 0x01020300);
    // makeVersionWord puts major, minor and the third part into the top three bytes. versionMajor
    // returns the top byte unsigned, so 0x81 is not sign-extended.
    EXPECT_EQ(versionMajor(static_cast<int>(0x81020300u)), 0x81u);
}
