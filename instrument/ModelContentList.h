// The instrument's song and pattern list: decoding of a list dump, the six orders of the
// list, and the texts of the exported MIDI file names.
#pragma once

#include "instrument/ModelDefines.h"
#include "instrument/ModelParameters.h"
#include "instrument/ModelTemporaryFolder.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QRegExp>
#include <QString>
#include <QUrl>

namespace PLOME_M {

// Base names of contents without a usable name ("%1": the content number + 1) and the
// extension of the exported files.
extern const QString DefaultSongName;
extern const QString DefaultPatternName;
extern const QString SmfFileExtension;

// createContentDataFile: no file could be started (no data, no entry, no folder, no name).
constexpr int ContentFileNotStarted = 6;

class ModelContentList
{
public:
    // A list dump, big-endian: entry count (u16), then per entry number (u16), time stamp
    // (u32), name length L (u16), L name bytes (UTF-8, cut at the first zero byte), status
    // word (u16, zero: recorded with the arpeggio), one unused byte, importable scenes (u8).
    // Fills `entries` in dump order and answers true when every entry lies whole inside the
    // dump and their number equals the count; otherwise `entries` is left empty and false
    // is answered.
    static bool decode(const QByteArray& data, QList<ContentInfo>& entries);

    // Whether `value` names one of the six orders.
    static bool isSortType(int value);
    // Whether a comes before b in the order `type`.
    static bool comesBefore(const ContentInfo& a, const ContentInfo& b, SortType type);
    // Sorts by `type`; entries that compare equal keep their relative order.
    static void sort(QList<ContentInfo>& entries, SortType type);

    // Patterns of the model's two file-name expressions: a leading full stop or one of
    // \ / : * ? " < > | and U+00A5; spaces at the start.
    static QString invalidFileNameCharactersPattern();
    static QString leadingSpacesPattern();
};

} // namespace PLOME_M
