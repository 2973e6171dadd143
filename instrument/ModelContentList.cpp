/*
 * Turns a received content list into entries, sorts entries, and supplies default names and
 * file-name patterns. decode reads a big-endian entry count, then variable-length entries, and
 * succeeds only when the bytes end on an entry boundary and the entries parsed equal that count.
 * sort is stable, so entries with equal keys keep their received order.
 */
#include "instrument/ModelContentList.h"

#include <algorithm>
#include <cstring>

namespace PLOME_M {

const QString DefaultSongName = QStringLiteral("NewSong%1");
const QString DefaultPatternName = QStringLiteral("NewPattern%1");
const QString SmfFileExtension = QStringLiteral(".mid");

namespace {

// Fixed bytes of an entry before its name, and after it.
constexpr int EntryHeadSize = 8;
// Head: number (2 bytes), time stamp (4), name length (2). Tail: bytes 0–1 set the arp recording
// state when both are zero, and byte 3 holds the importable scenes.
constexpr int EntryTailSize = 4;

unsigned int be16(const unsigned char* p)
{
    // Big-endian: bytes 0x01 0x02 give 258.
    return (static_cast<unsigned int>(p[0]) << 8) | p[1];
}

unsigned int be32(const unsigned char* p)
{
    return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16)
           | (static_cast<unsigned int>(p[2]) << 8) | p[3];
}

} // namespace

bool ModelContentList::decode(const QByteArray& data, QList<ContentInfo>& entries)
{
    entries.clear();
    const int size = data.size();
    // Fewer than 2 bytes cannot hold the count, so decoding fails with no entries.
    if (size < 2)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned int count = be16(bytes);

    int offset = 2;
    while (offset < size) {
        const unsigned char* entry = bytes + offset;
        const int remaining = size - offset;
        // Every failure clears the entries, so a caller never sees a partial list.
        if (remaining < EntryHeadSize) {
            entries.clear();
            return false;
        }
        const int nameLength = static_cast<int>(be16(entry + 6));
        // The name and the 4-byte tail must both fit: with 20 bytes left and a name length of 10,
        // 8 + 10 + 4 = 22 fails.
        if (remaining - EntryHeadSize - EntryTailSize < nameLength) {
            entries.clear();
            return false;
        }
        const char* name = reinterpret_cast<const char*>(entry + EntryHeadSize);
        const char* zero = static_cast<const char*>(std::memchr(name, 0, static_cast<size_t>(nameLength)));
        // The name ends at its first zero byte, but the offset still advances past the whole name
        // field.
        const int usedLength = zero ? static_cast<int>(zero - name) : nameLength;
        const unsigned char* tail = entry + EntryHeadSize + nameLength;

        ContentInfo info;
        info.number = static_cast<unsigned short>(be16(entry));
        info.timeStamp = be32(entry + 2);
        info.name = QString::fromUtf8(name, usedLength);
        info.arpRecState = be16(tail) == 0;
        info.importableScenes = tail[3];
        entries.append(info);
        offset += EntryHeadSize + nameLength + EntryTailSize;
    }

    // A count of 3 with two entries parsed fails.
    if (static_cast<unsigned int>(entries.size()) != count) {
        entries.clear();
        return false;
    }
    return true;
}

bool ModelContentList::isSortType(int value)
{
    return value >= SortByNameAscending && value <= SortByNumberDescending;
}

bool ModelContentList::comesBefore(const ContentInfo& a, const ContentInfo& b, SortType type)
{
    switch (type) {
    case SortByNameAscending:
        // Equal names compare false, so the stable sort keeps their order.
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    case SortByNameDescending:
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) > 0;
    case SortByDateNewestFirst:
        return a.timeStamp > b.timeStamp;
    case SortByDateOldestFirst:
        return a.timeStamp < b.timeStamp;
    case SortByNumberAscending:
        return a.number < b.number;
    case SortByNumberDescending:
        return a.number > b.number;
    }
    return false;
}

void ModelContentList::sort(QList<ContentInfo>& entries, SortType type)
{
    // Values outside the sort range leave the list unchanged.
    if (!isSortType(type))
        return;
    std::stable_sort(entries.begin(), entries.end(),
                     [type](const ContentInfo& a, const ContentInfo& b) { return comesBefore(a, b, type); });
}

QString ModelContentList::invalidFileNameCharactersPattern()
{
    return QStringLiteral("^\\.|[\\\\/:*?\"<>|") + QChar(0x00A5) + QLatin1Char(']');
}

QString ModelContentList::leadingSpacesPattern()
{
    // Matches one or more spaces at the start.
    return QStringLiteral("^\\ +");
}

} // namespace PLOME_M
