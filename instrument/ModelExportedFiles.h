// The MIDI files that one model exported and still holds (ModelDroppedFiles): each is made
// exclusively, opened and locked at once, and held until the record keeps it or it is deleted
// as one that no drop took. What cannot be settled at once (the folder's lock not had in time,
// a record that cannot be read or written) stays held and is tried again at the model's next
// export or clean-up; a held file is deleted only once the record says that nothing keeps it.
// A taken file still unsettled when its model goes stays held by the process, and the clean-up
// of any later model in it tries again.
#pragma once

#include "instrument/ModelDroppedFiles.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace PLOME_M {

class ModelExportedFiles
{
public:
    enum Creation {
        Created,   // made, empty, and held
        NameTaken, // an entry of that name exists, or another instance took it meanwhile
        NotMade,   // the folder refused it
    };

    ModelExportedFiles() = default;
    // Closes what it holds: call cleanUp(…, true) first.
    ~ModelExportedFiles();
    ModelExportedFiles(const ModelExportedFiles&) = delete;
    ModelExportedFiles& operator=(const ModelExportedFiles&) = delete;

    // Makes the file `name` of `folder`, which must be a usable temporary folder.
    Creation create(const QString& folder, const QString& name);
    // Holds the existing file `name` of `folder` (without its lock when another instance has
    // that); false when there is no such regular file.
    bool adopt(const QString& folder, const QString& name);
    // Deletes a held file at once (its conversion failed).
    void discard(const QString& path);
    bool holds(const QString& path) const { return find(path) >= 0; }

    // For a held file: its drag starts, its drag ended, a drop took it. True when the record
    // says so now.
    bool dragStarted(const QString& path);
    bool dragEnded(const QString& path, bool dropped);
    bool keep(const QString& path);

    // Settles what is held: deletes the exports that no drop took (their drag, if any, went
    // nowhere) and, in `folder` (when not empty), the files of others that nothing keeps.
    // `last` when the model goes: what it cannot settle then is left to the record and to the
    // process (a drag still running counts as taken).
    void cleanUp(const QString& folder, bool last);

private:
    struct File
    {
        QString folder;
        QString name;
        int fd = -1;
        ModelDroppedFiles::Want want = ModelDroppedFiles::Unmarked;
    };

    int find(const QString& path) const;
    QStringList folders() const;
    // Gives a held file what it wants of the record and settles its folder.
    ModelDroppedFiles::Outcome ask(const QString& path, ModelDroppedFiles::Want want);
    // Settles the held files of one folder; answers the outcome for the one named.
    ModelDroppedFiles::Outcome settle(const QString& folder, bool cleanUp, const QString& name);
    void forget(int index);

    QVector<File> m_files;
};

} // namespace PLOME_M
