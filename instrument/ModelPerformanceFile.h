// Layout of a performance file (K3V): an HSFC container holding one entry whose data is
// the model's state stream. Numbers are unsigned 32-bit big-endian. And the container's
// reader, over the bytes of a whole file.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace PLOME_M {

constexpr int PerformanceFileFieldSize = 16;
inline constexpr unsigned char FileId[16] = {'H', 'A', 'L', 'V', 'E', 'X', '-', 'H', 'S', 'F', 'C', 0, 0, 0, 0, 0};
inline constexpr unsigned char FileFormatVersion[16] = {'5', '.', '0', '.', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr unsigned char ChunkInformationSize[16] = {0x00, 0x00, 0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr unsigned char LibraryInformationSize[16] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline constexpr char EntryChunkId[4] = {'E', 'B', 'L', 'K'};
inline constexpr char DataChunkId[4] = {'D', 'B', 'L', 'K'};
inline constexpr char EntryChunkEntryChunkId[4] = {'E', 'n', 't', 'r'};
inline constexpr char DataChunkDataChunkId[4] = {'D', 'a', 't', 'a'};

constexpr quint32 EntryChunkOffset = 0x50;          // file offset of the entry block
constexpr quint32 DataChunkOffset = 0x6C;           // file offset of the data block
constexpr quint32 EntryChunkChunkSize = 20;         // entry block size after its size field
constexpr quint32 EntryChunkEntryNumber = 1;
constexpr quint32 EntryChunkEntryChunkSize = 8;     // entry size after its size field
constexpr quint32 EntryChunkEntryDataOffset = 12;   // of the "Data" chunk, from the data block
constexpr quint32 DataChunkChunkSize = 16;
constexpr quint32 DataChunkEntryNumber = 1;
constexpr quint32 PerformanceFileDataOffset = 0x80; // where a written file's state stream starts

// Largest data length that a performance file or one record of a state stream may state.
constexpr qint64 PerformanceFileMaximumDataLength = 64 * 1024 * 1024;
// Largest file that is read: the largest data with room for the container around it.
constexpr qint64 PerformanceFileMaximumSize = PerformanceFileMaximumDataLength + 1024 * 1024;

// Why a performance file is not taken.
enum class PerformanceFileError {
    None,
    Header,     // the fixed fields or the block table are missing or differ
    EntryBlock, // the entry block lies outside the file, is cut short or has other sizes
    DataChunk,  // the data chunk lies outside the file, is cut short or states another length
    DataLength, // the data is empty, runs past the file's end or is longer than the maximum
    Records,    // the data ends inside a record
};

// One record of a state stream: int32 id, int32 size (little-endian), then size bytes,
// which start at offset in the stream.
struct PerformanceRecord
{
    qint32 id = 0;
    int offset = 0;
    int size = 0;
};

struct PerformanceFileContent
{
    PerformanceFileError error = PerformanceFileError::None;
    // The state stream; empty when the file holds no entry (nothing to load) or on an error.
    QByteArray state;
    // The state's records in order; together they cover it exactly.
    std::vector<PerformanceRecord> records;
};

// Reads the container from the bytes of a whole file; every size and offset is checked
// against size. Any thread.
PerformanceFileContent readPerformanceFile(const char* bytes, qint64 size);

} // namespace PLOME_M
