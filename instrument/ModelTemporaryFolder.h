// The folder of the exported MIDI files: Qt's temporary path, then "Halvex", then
// "ZELK Rudidod". The temporary path is usually shared by every user of the machine, so
// the two folders are made with mode 0700 and are used only while each of them is a real
// folder (no symbolic link) owned by this user. When one of them is not (another user made
// "Halvex" first), the user's own "Halvex-<user id>" below the same temporary path takes its
// place for the rest of the object's life; nothing below the refused folder is looked at.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace PLOME_M {

extern const QString TemporaryFolderMakerName;   // "Halvex"
extern const QString TemporaryFolderProductName; // "ZELK Rudidod"

class ModelTemporaryFolder
{
public:
    enum State {
        Missing, // one of the two folders does not exist (and none is refused)
        Usable,  // both exist, are real folders and belong to the owner
        Refused, // one is a symbolic link, not a folder, of another owner or unreadable
    };

    // Below QDir::tempPath() as it is now, for the effective user.
    ModelTemporaryFolder();
    // Below `basePath`, for the folders of `owner`.
    ModelTemporaryFolder(const QString& basePath, uid_t owner);

    // Full path of the inner folder in use, without a trailing slash: the shared one until it
    // is found refused, then the user's own.
    const QString& path() const { return m_own ? m_levels[Own][1] : m_levels[Shared][1]; }
    const QString& basePath() const { return m_base; }

    // Checks both folders without changing anything but the choice of the user's own. A base
    // path that is empty, not absolute or holds U+0000 is refused.
    State state() const;
    // Makes what is missing (the temporary path itself with its parents, then the two
    // folders with mode 0700), takes the group's and others' rights off the two folders
    // and answers whether both are usable.
    bool make() const;

private:
    enum Choice { Shared, Own };
    State checkLevel(const QByteArray& path, bool tighten) const;
    State stateOf(Choice choice) const;
    bool makeLevels(Choice choice) const;

    QString m_base;
    QString m_levels[2][2];
    uid_t m_owner;
    // Main thread, as every use of the model's folder.
    mutable bool m_own = false;
};

} // namespace PLOME_M
