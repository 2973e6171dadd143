// The performance file's container reader alone, over bytes: what it answers for whole,
// empty and broken files, and its promises over many mutated files.
#include "PerformanceFileBuilder.h"
#include "PerformanceFileFuzz.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace modeltest;
using namespace PLOME_M;

namespace {

PerformanceFileContent read(const QByteArray& file)
{
    return readPerformanceFile(file.constData(), file.size());
}

const char* check(const QByteArray& file)
{
    return checkPerformanceFileRead(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()));
}

QByteArray sampleState()
{
    return intRecord(1000, 0x01000000) + record(1001, "ZELK") + record(1003, QByteArray()) + record(1005, QByteArray("\x00\xF0\xF7", 3));
}

} // namespace

TEST(PerformanceFile, ReaderAnswersTheStateAndItsRecords)
{
    const QByteArray state = sampleState();
    const PerformanceFileContent content = read(containerOf(state));
    ASSERT_EQ(content.error, PerformanceFileError::None);
    EXPECT_EQ(content.state, state);
    ASSERT_EQ(content.records.size(), 4u);
    const qint32 ids[] = {1000, 1001, 1003, 1005};
    const int sizes[] = {4, 4, 0, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(content.records[i].id, ids[i]) << i;
        EXPECT_EQ(content.records[i].size, sizes[i]) << i;
    }
    EXPECT_EQ(state.mid(content.records[1].offset, content.records[1].size), QByteArray("ZELK"));
    EXPECT_EQ(content.records[3].offset + content.records[3].size, state.size());

    // Bytes after the data are not looked at.
    EXPECT_EQ(read(containerOf(state) + QByteArray(40, 'x')).state, state);
}

TEST(PerformanceFile, EntryCountZeroOrLessIsNothingToLoad)
{
    const QByteArray good = containerOf(sampleState());
    for (quint32 count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        const PerformanceFileContent content = read(patched(good, 0x58, be32(count)).left(0x5C));
        EXPECT_EQ(content.error, PerformanceFileError::None) << count;
        EXPECT_TRUE(content.state.isEmpty()) << count;
        EXPECT_TRUE(content.records.empty()) << count;
    }
}

// Which part of the container a broken file fails in; the model's own test loads the same files.
TEST(PerformanceFile, ReaderNamesWhatIsBroken)
{
    for (const BrokenFile& row : brokenFiles(sampleState())) {
        const PerformanceFileContent content = read(row.file);
        EXPECT_EQ(int(content.error), int(row.error)) << row.name;
        EXPECT_TRUE(content.state.isEmpty()) << row.name;
        EXPECT_TRUE(content.records.empty()) << row.name;
    }
}

// The largest data a file may hold loads; one byte more is refused even when the file holds it.
TEST(PerformanceFile, DataLengthUpToTheMaximum)
{
    const auto largest = quint32(PerformanceFileMaximumDataLength);
    const auto withLengths = [](QByteArray file, quint32 length, qint32 recordSize) {
        file = patched(patched(file, 0x64, be32(length)), 0x7C, be32(length));
        return patched(file, 0x84, le32(recordSize));
    };
    // One record over all of the data.
    QByteArray file = containerOf(record(1005, QByteArray()));
    file.reserve(int(PerformanceFileDataOffset + largest + 1));
    file.append(int(largest - 8), '\x55');
    file = withLengths(file, largest, qint32(largest - 8));
    EXPECT_EQ(read(file).error, PerformanceFileError::None);
    file.append('\x55');
    file = withLengths(file, largest + 1, qint32(largest - 7));
    EXPECT_EQ(read(file).error, PerformanceFileError::DataLength);
}

// Every cut, every byte flipped, and numbers of the container overwritten with edge values
// at random places: the reader keeps its promises and never reads outside the bytes (ASan).
TEST(PerformanceFile, MutatedFilesKeepTheReadersPromises)
{
    const QByteArray good = containerOf(sampleState());
    ASSERT_EQ(check(good), nullptr);
    for (int length = 0; length < good.size(); ++length) {
        const QByteArray cut = good.left(length);
        EXPECT_NE(read(cut).error, PerformanceFileError::None) << "cut at " << length;
        EXPECT_EQ(check(cut), nullptr) << "cut at " << length;
    }
    for (int at = 0; at < good.size(); ++at) {
        QByteArray flipped = good;
        flipped[at] = char(flipped[at] ^ 0xFF);
        const char* broken = check(flipped);
        EXPECT_EQ(broken, nullptr) << "byte " << at << " flipped: " << broken;
    }
    const quint32 edges[] = {0, 1, 7, 8, 12, 20, 0x50, 0x6C, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF};
    std::mt19937 random(20);
    for (int i = 0; i < 4000; ++i) {
        QByteArray mutant = good;
        for (int k = 1 + int(random() % 3); k > 0; --k) {
            const int at = int(random() % quint32(mutant.size() - 3));
            const quint32 value = (random() & 1) ? edges[random() % (sizeof edges / sizeof edges[0])]
                                                 : quint32(random() % quint32(mutant.size() + 16));
            mutant = patched(mutant, at, be32(value));
        }
        if (random() % 4 == 0)
            mutant.truncate(int(random() % quint32(mutant.size() + 1)));
        const char* broken = check(mutant);
        EXPECT_EQ(broken, nullptr) << "mutant " << i << ": " << broken;
    }
}
