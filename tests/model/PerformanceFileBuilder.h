// Performance files and state streams built by hand: records, big- and little-endian
// numbers and the container the model writes.
#pragma once

#include "instrument/ModelPerformanceFile.h"

#include <QByteArray>
#include <QtEndian>

namespace modeltest {

inline QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, reinterpret_cast<uchar*>(b.data()));
    return b;
}

// One record as the state stream holds it; size defaults to the value's length.
inline QByteArray record(qint32 id, const QByteArray& value, qint32 size = -1)
{
    return le32(id) + le32(size < 0 ? value.size() : size) + value;
}

inline QByteArray intRecord(qint32 id, qint32 value)
{
    return record(id, le32(value));
}

// The container the model writes, around the given state bytes.
inline QByteArray containerOf(const QByteArray& data)
{
    auto field = [](const unsigned char (&f)[16]) { return QByteArray(reinterpret_cast<const char*>(f), 16); };
    QByteArray out = field(PLOME_M::FileId) + field(PLOME_M::FileFormatVersion) + field(PLOME_M::ChunkInformationSize)
        + field(PLOME_M::LibraryInformationSize);
    out += QByteArray("EBLK") + be32(0x50) + QByteArray("DBLK") + be32(0x6C);
    out += QByteArray("EBLK") + be32(20) + be32(1) + QByteArray("Entr") + be32(8) + be32(quint32(data.size()))
        + be32(12);
    out += QByteArray("DBLK") + be32(16) + be32(1) + QByteArray("Data") + be32(quint32(data.size()));
    return out + data;
}

// bytes with those from at on replaced by with.
inline QByteArray patched(QByteArray bytes, int at, const QByteArray& with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

} // namespace modeltest
