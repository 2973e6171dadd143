// The MIDI files of the temporary folder that an accepted drop handed to a host. A host may
// keep such a file where it lies and its saved project refer to it, so the clean-up of the
// folder never deletes one, in this instance or a later one, in this process or another.
//
// The record is the folder's file ".dropped": one file name a line, UTF-8 percent-encoded,
// each line ending in a line feed. It is replaced whole (written beside it, then renamed)
// while the folder is locked (flock), so instances and processes that share the folder lose
// no entry and never delete a file that another one is recording. Only plain names ending in
// ".mid" are read (no separator, no "." or ".."): no entry leads out of the folder.
//
// A record that is not whole (cut short, empty, a line that is no such name, larger than
// any the plug-in writes) keeps every MIDI file of the folder, and is written again with
// them all. A record that cannot be read, or a folder that cannot be locked within about a
// second, keeps them too and is left as it is.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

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

    // The folder must be the model's usable temporary folder.
    explicit ModelDroppedFiles(const QString& folder);

    // Adds the name of one file of the folder; false when it is no plain MIDI file name or
    // the record cannot be written.
    bool add(const QString& name) const;
    // Deletes the *.mid files of the folder (the name filter ignores case) that the record
    // does not keep, and drops the entries whose files are gone. Deletes nothing when the
    // record is not whole or the folder cannot be locked.
    void removeOthers() const;

    // The names of a record's bytes, and whether they were whole (Whole or Damaged).
    static State parse(const QByteArray& bytes, QSet<QString>& names);
    static QByteArray format(const QSet<QString>& names);
    // Not empty, no '/' and no U+0000, not "." or "..", and ending in ".mid" (any case).
    static bool isPlainName(const QString& name);

private:
    QStringList midiFiles() const;
    State read(int folder, QSet<QString>& names) const;
    bool write(int folder, const QSet<QString>& names) const;

    QString m_folder;
};

} // namespace PLOME_M
