// Every prefix and random mutations of valid messages and dumps, each in an exactly
// sized buffer: nothing reads or writes out of bounds (checked under AddressSanitizer),
// and the results stay within their rules.
#include "ProtocolTestSupport.h"

#include "instrument/ModelMidiDataAnalyzer.h"
#include "instrument/ModelSysExProtocol.h"
#include "instrument/SysExUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

using namespace PLOME_M;
using namespace ProtocolTest;
using namespace SysExUtil_PLOME_M;

namespace {

// A heap copy of exactly the message's size.
struct Exact
{
    // The buffer has exactly the message's size, so AddressSanitizer reports an access even one
    // byte beyond it. An empty message gives a zero-length array.
    explicit Exact(const Bytes& bytes) : size(bytes.size()), data(new unsigned char[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    // Copies the buffer back out so that a test can compare it with the bytes it started from.
    Bytes bytes() const { return Bytes(data.get(), data.get() + size); }
    std::size_t size;
    std::unique_ptr<unsigned char[]> data;
};

// The corpus holds status, version, acknowledge, header, footer, name, block, list and content
// replies. It includes payloads of 0x81 and 0xF0 bytes and a song with a block count of 0.
std::vector<Bytes> replyCorpus()
{
    return {
        statusReply(0),
        statusReply(1, 3),
        versionReply(0x00020500, 1, 1, 3),
        acknowledge(),
        header(),
        footer(),
        nameBlock("abcdefghijklmnopqrst", {1, 2}),
        bulkDump(0x45, 0x10, 0x20, Bytes(40, 0x33)),
        songListBlock(2, 0, QByteArray(30, '\x81')),
        songListBlock(2, 1, "tail"),
        patternListBlock(1, 0, "patterns"),
        songBlock(5, 2, 0, QByteArray(20, '\xF0')),
        songBlock(5, 2, 1, "x"),
        patternBlock(5, 1, 0, "pattern"),
        songBlock(5, 0, 0, ""),
    };
}

std::vector<Bytes> dumpCorpus()
{
    Bytes arpData(92, 0x01);
    // Taking the first byte as the high half, 0x31 × 128 + 0x14 = 6292.
    arpData[69] = 0x31;  // word 6292 at message offset 80
    arpData[70] = 0x14;
    // The corpus holds a full dump with a block and a name, a header and footer pair built with
    // 0x30 0x00, and a dump built with ArpeggioConversionModelId.
    return {
        concat({header(), bulkDump(0x31, 0x02, 0x03, {0x11, 0x22}), nameBlock("performance name 123"), footer()}),
        concat({header(0x30, 0x00), footer(0x30, 0x00)}),
        concat({header(0x25, 0x00, ArpeggioConversionModelId),
                bulkDump(0x31, 0x64, 0x00, arpData, 0, ArpeggioConversionModelId),
                footer(0x25, 0x00, ArpeggioConversionModelId)}),
    };
}

// analyze must return one of these codes for any input. A count of 1 means the code is in the set.
const std::set<int> analyzeCodes = {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

// Bit 0 sets acceptingData and bit 1 sets awaitingVersion. Bit 2 sets all three active flags
// together, and bit 3 requests content 5. The 16 variants cover every combination, and collected
// data is left as it is.
void prime(ModelMidiDataAnalyzer& a, unsigned variant)
{
    a.acceptingData = (variant & 1) != 0;
    a.awaitingVersion = (variant & 2) != 0;
    a.performanceActive = (variant & 4) != 0;
    a.listActive = (variant & 4) != 0;
    a.contentActive = (variant & 4) != 0;
    a.requestedNumber = (variant & 8) ? 5 : NoRequestedContentNumber;
}

void exerciseAnalyzer(ModelMidiDataAnalyzer& a, const Exact& m)
{
    const int length = static_cast<int>(m.size);
    // Only analyze has its result checked. The two calls after it run for their memory accesses
    // alone.
    EXPECT_EQ(analyzeCodes.count(a.analyze(m.data.get(), length)), 1u);
    a.checkMidiDataFormat(m.data.get(), length);
    QByteArray out;
    a.decodeFileDump(m.data.get(), length, out);
}

void exerciseUtilities(const Exact& m)
{
    unsigned char* data = m.data.get();
    const unsigned long size = m.size;
    checkHeaderMessage(data, size, ModelId);
    checkFooterMessage(data, size, ModelId);
    // The footer is checked only when a pointer is found, using a fixed length of 13.
    if (unsigned char* footerPointer = calcFooterMessagePointer(data, size))
        checkFooterMessage(footerPointer, 13, ModelId);

    SysExParser parser(data, size);
    SysExMessage message;
    // parse walks the buffer message by message, and the loop stops at the first non-zero return.
    while (parser.parse(message) == 0) {
        message.getBulkDumpByteCount();
        message.getBulkDumpModelId();
        message.getBulkDumpAddress();
        message.compareHeadData(messageHead, sizeof messageHead);
        checkBulkDumpMessage(message);
        unsigned short word = 0;
        // p runs to two positions past the data size, so word reads at and beyond the end are
        // tried. Each word that reads successfully is written back.
        for (unsigned long p = 0; p <= message.getDataSize() + 1; ++p)
            if (message.readWord(p, word) == 0)
                message.writeWord(p, word);
        message.refreshBulkDumpCheckSum();
    }
}

// convertBulk either refuses and changes nothing, or leaves a dump that passes its own check.
void exerciseConversion(const Bytes& bytes, unsigned char modelId, int protocol)
{
    Exact m(bytes);
    const int result = convertBulk(m.data.get(), m.size, modelId, protocol, 0x25, 0x00);
    if (result != 0) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(m.bytes(), bytes) << "a refused dump is unchanged";
        return;
    }
    EXPECT_EQ(checkPerformanceDump(m.data.get(), m.size, modelId), 0);
    // Success also requires that the original dump already passes checkPerformanceDump.
    EXPECT_EQ(checkPerformanceDump(bytes.data(), bytes.size(), modelId), 0);
}

Bytes mutate(Bytes m, std::mt19937& rng)
{
    static const unsigned char special[] = {0x00, 0x7F, 0x80, 0xF0, 0xF7, 0xFF, ManufacturerId, 0x0E, 0x0F, 0x30};
    // Each call applies one to four random edits.
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        // at indexes an existing byte, or is 0 for an empty message. On an empty message only the
        // insertion changes anything.
        const std::size_t at = m.empty() ? 0 : rng() % m.size();
        switch (rng() % 7) {
        case 0:
            if (!m.empty())
                m[at] = static_cast<unsigned char>(rng());
            break;
        case 1:
            if (!m.empty())
                m[at] = special[rng() % sizeof special];
            break;
        case 2:
            m.insert(m.begin() + static_cast<long>(at), static_cast<unsigned char>(rng() & 0x7F));
            break;
        case 3:
            if (!m.empty())
                m.erase(m.begin() + static_cast<long>(at));
            break;
        case 4:
            // Truncates the message to at bytes.
            m.resize(at);
            break;
        case 5:
            if (!m.empty())
                m[at] = static_cast<unsigned char>(rng() & 0x7F);  // keeps the message 7-bit clean
            break;
        case 6: {
            // The min keeps the copied run inside the message. The run, up to 19 bytes long, is
            // appended at the end.
            const std::size_t n = std::min<std::size_t>(m.size() - at, rng() % 20);
            Bytes chunk(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + n));
            m.insert(m.end(), chunk.begin(), chunk.end());
            break;
        }
        }
    }
    return m;
}

} // namespace

TEST(ProtocolRobustness, EveryPrefixOfEveryReply)
{
    for (const Bytes& full : replyCorpus()) {
        for (std::size_t n = 0; n <= full.size(); ++n) {
            const Exact m(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
            // Each prefix meets all 16 gate combinations, each on a fresh analyzer.
            for (unsigned variant = 0; variant < 16; ++variant) {
                ModelMidiDataAnalyzer a;
                prime(a, variant);
                exerciseAnalyzer(a, m);
                ModelMidiDataAnalyzer b;
                prime(b, variant);
                // b runs analyzeData alone, which skips the framing checks.
                b.analyzeData(m.data.get(), static_cast<int>(m.size));
            }
            exerciseUtilities(m);
        }
    }
}

TEST(ProtocolRobustness, EveryPrefixOfEveryDump)
{
    for (const Bytes& full : dumpCorpus()) {
        for (std::size_t n = 0; n <= full.size(); ++n) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
            const Exact m(prefix);
            // Only proper prefixes must fail the dump check with 1. The full dump is exercised but
            // its result is not asserted.
            if (n < full.size()) {
                EXPECT_EQ(checkPerformanceDump(m.data.get(), m.size, ModelId), 1) << "proper prefix of " << n;
            }
            exerciseUtilities(m);
            // Each prefix is converted under both model ids.
            exerciseConversion(prefix, ModelId, 0);
            exerciseConversion(prefix, ArpeggioConversionModelId, 0);
        }
    }
}

TEST(ProtocolRobustness, RandomMutations)
{
    // A fixed seed makes every run apply the same mutations, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    const std::vector<Bytes> replies = replyCorpus();
    const std::vector<Bytes> dumps = dumpCorpus();
    ModelMidiDataAnalyzer persistent;  // carries state from message to message
    for (int i = 0; i < 6000; ++i) {
        const Bytes mutated = mutate(replies[rng() % replies.size()], rng);
        const Exact m(mutated);
        // prime resets the gates each round but keeps collected data, so state left by earlier
        // mutations meets later ones.
        prime(persistent, rng() % 16);
        exerciseAnalyzer(persistent, m);
        persistent.analyzeData(m.data.get(), static_cast<int>(m.size));
        exerciseUtilities(m);

        const Bytes dump = mutate(dumps[rng() % dumps.size()], rng);
        Exact d(dump);
        exerciseConversion(dump, ModelId, 0);
        exerciseConversion(dump, ArpeggioConversionModelId, 0);
        exerciseUtilities(d);
        // The mutated dump, which holds several messages, is also fed to analyze as one buffer.
        persistent.analyze(d.data.get(), static_cast<int>(d.size));
    }
}
