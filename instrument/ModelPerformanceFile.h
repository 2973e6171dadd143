// Layout of a performance file (K3V): an HSFC container holding one entry whose data is
// the model's state stream. Numbers are unsigned 32-bit big-endian.
#pragma once

#include <QtGlobal>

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

} // namespace PLOME_M
