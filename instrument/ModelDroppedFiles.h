// The MIDI files of the temporary folder that a drop handed to a host, or still may. A host may
// keep such a file where it lies and its saved project refer to it, so the clean-up of the
// folder never deletes one, in this instance or a later one, in this process or another.
//
// Two things keep a file:
// - Its holder: the instance that exported it keeps it open and locked (flock) from the export
//   on, for as long as it may still offer it or has not yet recorded where its drag went. The
//   system lets go of the lock when the holder's process ends, however it ends.
// - The record, the folder's file ".dropped": one line a file, its name for one that a drop
//   took, "drag " and its name for one whose drag is running; each name UTF-8 percent-encoded,
//   each line ending in a line feed. A "drag" line whose file nobody holds any longer is a drag
//   that its process did not see to the end: it may have dropped, and it counts as taken.
// A clean-up deletes only the *.mid files that are neither held nor recorded. The record is
// replaced whole (written beside it under a name of its own, renamed, the rename made durable)
// while the folder is locked, so instances and processes that share the folder lose no entry.
// Only plain names ending in ".mid" are read (no separator, no "." or "..", none longer than a
// file name may be): no entry leads out of the folder.
//
// A record that is not whole (cut short, empty, a line that is no such name, larger than any
// the plug-in writes) keeps every MIDI file of the folder, and is written again with them all.
// A record that cannot be read, or a folder that cannot be locked within about a second, keeps
// them too and is left as it is.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

namespace PLOME_M {

extern const QString DroppedFileRecordName; // ".dropped"

class ModelDroppedFiles
{
public:
    enum State {
        Missing,    // no record: nothing dropped
        Whole,      // every line names a file
        Damaged,    // not whole: every MIDI file of the folder is kept
        Unreadable, // there, but no regular file that opens and reads
    };
    // What a line says of its file.
    enum Mark {
        Dropped, // a drop took it
        InDrag,  // its drag is running, or its process went before the drag's end
    };
    using Entries = QMap<QString, Mark>;

    // What the holder of a file asks of the record.
    enum Want {
        Unmarked, // not offered, or its drag went nowhere: no line, and the file stays
        Removed,  // not offered and no longer needed: no line, and the file goes
        Dragging, // its drag is running: a "drag" line
        Taken,    // a drop took it: a plain line
    };
    enum Outcome {
        Pending, // nothing settled: the folder was not locked, or the record not read or written
        Held,    // no line: the file is still only its holder's
        Marked,  // a "drag" line
        Kept,    // a plain line: the record keeps the file, and the holder may let it go
        Deleted, // the file and its line are gone (or it was gone already)
    };
    // A file of the folder and its holder's open descriptor (-1 when it holds no lock on it).
    struct Claim
    {
        QString name;
        int fd = -1;
        Want want = Unmarked;
        Outcome outcome = Pending;
    };

    // The folder must be the model's usable temporary folder.
    explicit ModelDroppedFiles(const QString& folder);

    // Under the folder's lock, gives each claimed file the line it wants and, with `cleanUp`,
    // deletes the *.mid files that nobody holds and the record does not keep (the name filter
    // ignores case). A damaged record keeps every file, the claimed ones too unless they drag.
    // False when some claim stays Pending.
    bool settle(QVector<Claim>& claims, bool cleanUp) const;

    // The names of a record's bytes with their marks, and whether they were whole (Whole or
    // Damaged).
    static State parse(const QByteArray& bytes, Entries& entries);
    static QByteArray format(const Entries& entries);
    // Not empty, no '/' and no U+0000, not "." or "..", at most 255 bytes in UTF-8 (the longest
    // file name) and ending in ".mid" (any case).
    static bool isPlainName(const QString& name);

private:
    QStringList midiFiles() const;
    State read(int folder, Entries& entries) const;
    bool write(int folder, const Entries& entries) const;
    void removeLeftOverRecords(int folder) const;

    QString m_folder;
};

} // namespace PLOME_M
