// Performance files and state streams built by hand: records, big- and little-endian
// numbers and the container the model writes.
#pragma once

#include "instrument/ModelPerformanceFile.h"

#include <QByteArray>
#include <QtEndian>

#include <vector>

namespace modeltest {

// Four bytes, least significant first, as the state stream stores its numbers; le32(1000) gives E8
// 03 00 00.
inline QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

// Four bytes, most significant first, as the container stores its numbers; be32(0x50) gives 00 00
// 00 50.
inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

// One record as the state stream holds it; size defaults to the value's length.
inline QByteArray record(qint32 id, const QByteArray& value, qint32 size = -1)
{
    // An 8-byte head of id and size, then the value, so record(1001, "ZELK") is 12 bytes. Passing
    // size lets the head claim a length the value does not have, as the broken record rows do with
    // record(1001, "ab", 3).
    return le32(id) + le32(size < 0 ? value.size() : size) + value;
}

inline QByteArray intRecord(qint32 id, qint32 value)
{
    // The value is stored as four little-endian bytes, so the record's size is 4.
    return record(id, le32(value));
}

// The container the model writes, around the given state bytes.
inline QByteArray containerOf(const QByteArray& data)
{
    // The parameter takes only 16-byte arrays, so each header field is copied whole.
    auto field = [](const unsigned char (&f)[16]) { return QByteArray(reinterpret_cast<const char*>(f), 16); };
    // Four 16-byte header fields end at 0x40, where the two block references begin.
    QByteArray out = field(PLOME_M::FileId) + field(PLOME_M::FileFormatVersion) + field(PLOME_M::ChunkInformationSize)
        + field(PLOME_M::LibraryInformationSize);
    // Each reference is an id and a big-endian offset: the entry block at 0x50, just past these 16
    // bytes, and the data block at 0x6C.
    out += QByteArray("EBLK") + be32(0x50) + QByteArray("DBLK") + be32(0x6C);
    // From 0x50: id, size 20, count 1 at 0x58, "Entr", 8, the data length at 0x64 and offset 12 at
    // 0x68. That is 0x6C + 12 = 0x78, where the data block's "Data" sits.
    out += QByteArray("EBLK") + be32(20) + be32(1) + QByteArray("Entr") + be32(8) + be32(quint32(data.size()))
        + be32(12);
    // From 0x6C: id, size 16, count 1, "Data" at 0x78 and the data length again at 0x7C, so the
    // state bytes start at 0x80.
    out += QByteArray("DBLK") + be32(16) + be32(1) + QByteArray("Data") + be32(quint32(data.size()));
    return out + data;
}

// bytes with those from at on replaced by with.
inline QByteArray patched(QByteArray bytes, int at, const QByteArray& with)
{
    // The bytes come by value, so the caller's file stays whole; while the range lies inside the
    // file its length does not change.
    bytes.replace(at, with.size(), with);
    return bytes;
}

struct BrokenFile
{
    const char* name;
    QByteArray file;
    PLOME_M::PerformanceFileError error; // what the reader answers
};

// Files around state (not empty) with one thing broken, each field and cut of the container.
inline std::vector<BrokenFile> brokenFiles(const QByteArray& state)
{
    using E = PLOME_M::PerformanceFileError;
    // Each row breaks one thing in this file; the offsets below are those of the layout
    // containerOf writes.
    const QByteArray good = containerOf(state);
    const auto n = quint32(state.size());
    // The last byte goes, so the last record's value ends short of its size.
    QByteArray cutRecord = state;
    cutRecord.chop(1);
    // Both copies of the data length are set alike, so these rows fail on the length itself and
    // not on the two differing; lengths(0x80000000) reads as negative when taken as signed.
    const auto lengths = [&](quint32 length) { return patched(patched(good, 0x64, be32(length)), 0x7C, be32(length)); };
    return {
        {"empty", QByteArray(), E::Header},
        {"file id", patched(good, 0x00, "X"), E::Header},
        {"file id padding", patched(good, 0x0F, "\x01"), E::Header},
        {"format version", patched(good, 0x10, "6"), E::Header},
        {"chunk information size", patched(good, 0x23, "\x11"), E::Header},
        {"library information size", patched(good, 0x3F, "\xFE"), E::Header},
        {"entry block reference id", patched(good, 0x40, "XBLK"), E::Header},
        {"data block reference id", patched(good, 0x48, "DBLX"), E::Header},
        {"cut in the file id", good.left(0x08), E::Header},
        {"cut in the references", good.left(0x46), E::Header},
        {"cut in the data block reference", good.left(0x4E), E::Header},
        {"entry block id", patched(good, 0x50, "EBLX"), E::EntryBlock},
        {"entry id", patched(good, 0x5C, "entr"), E::EntryBlock},
        {"entry block beyond the file", patched(good, 0x44, be32(0xFFFFFFF0)), E::EntryBlock},
        {"entry block at the file's end", patched(good, 0x44, be32(quint32(good.size()))), E::EntryBlock},
        {"entry block off by one", patched(good, 0x44, be32(0x51)), E::EntryBlock},
        {"entry block size 21", patched(good, 0x54, be32(21)), E::EntryBlock},
        {"entry size 9", patched(good, 0x60, be32(9)), E::EntryBlock},
        {"cut in the entry block", good.left(0x62), E::EntryBlock},
        {"data chunk id", patched(good, 0x78, "DATA"), E::DataChunk},
        {"data block beyond the file", patched(good, 0x4C, be32(0xFFFFFFFF)), E::DataChunk},
        {"data offset beyond the file", patched(good, 0x68, be32(0xFFFFFFFF)), E::DataChunk},
        {"data offset off by one", patched(good, 0x68, be32(13)), E::DataChunk},
        {"data length differs", patched(good, 0x7C, be32(n - 1)), E::DataChunk},
        {"entry length differs", patched(good, 0x64, be32(n + 1)), E::DataChunk},
        {"cut in the data length", good.left(0x7E), E::DataChunk},
        {"lengths zero", lengths(0), E::DataLength},
        {"lengths beyond the file", lengths(n + 1), E::DataLength},
        {"lengths negative", lengths(0x80000000), E::DataLength},
        {"lengths huge", lengths(0xFFFFFFFF), E::DataLength},
        {"cut before the data", good.left(0x80), E::DataLength},
        {"cut in the data", good.left(good.size() - 1), E::DataLength},
        {"state ends inside a record", containerOf(cutRecord), E::Records},
        {"record size negative", containerOf(le32(1001) + le32(-1) + QByteArray("ab") + QByteArray(8, '\0')),
         E::Records},
        {"record size past the state", containerOf(record(1001, "ab", 3)), E::Records},
        {"state shorter than a record's head", containerOf(QByteArray(7, '\0')), E::Records},
    };
}

} // namespace modeltest
