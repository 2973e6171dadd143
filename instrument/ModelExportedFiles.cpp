#include "instrument/ModelExportedFiles.h"

#include "platform/FilePath.h"

#include <QMutex>
#include <QMutexLocker>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

namespace {

using D = ModelDroppedFiles;

// A clean-up holds a file's lock for a few file calls only.
constexpr int LockAttempts = 100;
constexpr useconds_t LockRetryMicroseconds = 1000;

int openFolder(const QString& folder)
{
    QByteArray encoded;
    return encodeFilePath(folder, encoded)
               ? ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : -1;
}

QString joined(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// The taken files that models left unsettled when they went; held until the process ends.
QMutex s_leftMutex;
ModelExportedFiles* s_left = nullptr;

} // namespace

ModelExportedFiles::~ModelExportedFiles()
{
    for (const File& file : m_files) {
        if (file.fd >= 0)
            ::close(file.fd);
    }
}

int ModelExportedFiles::find(const QString& path) const
{
    for (int i = 0; i < m_files.size(); ++i) {
        if (joined(m_files[i].folder, m_files[i].name) == path)
            return i;
    }
    return -1;
}

void ModelExportedFiles::forget(int index)
{
    if (m_files[index].fd >= 0)
        ::close(m_files[index].fd);
    m_files.remove(index);
}

ModelExportedFiles::Creation ModelExportedFiles::create(const QString& folder, const QString& name)
{
    QByteArray encoded;
    if (!D::isPlainName(name) || !encodeFilePath(name, encoded))
        return NotMade;
    const int dir = openFolder(folder);
    if (dir < 0)
        return NotMade;
    const int fd = ::openat(dir, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int error = errno;
    ::close(dir);
    if (fd < 0)
        return error == EEXIST ? NameTaken : NotMade;
    // A clean-up that found the file before it was locked holds it for a few file calls, and
    // may delete it: it is not this one's then.
    bool locked = false;
    for (int attempt = 0; attempt < LockAttempts && !locked; ++attempt) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked)
            ::usleep(LockRetryMicroseconds);
    }
    struct stat st;
    if (!locked || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        return NameTaken;
    }
    m_files.append(File{folder, name, fd, D::Unmarked});
    return Created;
}

bool ModelExportedFiles::adopt(const QString& folder, const QString& name)
{
    QByteArray encoded;
    if (holds(joined(folder, name)) || !D::isPlainName(name) || !encodeFilePath(name, encoded))
        return holds(joined(folder, name));
    const int dir = openFolder(folder);
    if (dir < 0)
        return false;
    int fd = ::openat(dir, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dir);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Held by another instance: its lock stays its own, and the record decides.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
    }
    m_files.append(File{folder, name, fd, D::Unmarked});
    return true;
}

void ModelExportedFiles::discard(const QString& path)
{
    const int i = find(path);
    if (i < 0)
        return;
    QByteArray encoded;
    struct stat entry, opened;
    // Never offered, and the lock keeps the name this file's.
    if (m_files[i].fd >= 0 && encodeFilePath(path, encoded) && ::lstat(encoded.constData(), &entry) == 0
        && ::fstat(m_files[i].fd, &opened) == 0 && entry.st_dev == opened.st_dev && entry.st_ino == opened.st_ino)
        ::unlink(encoded.constData());
    forget(i);
}

D::Outcome ModelExportedFiles::settle(const QString& folder, bool cleanUp, const QString& name)
{
    QVector<D::Claim> claims;
    QVector<int> indices;
    for (int i = 0; i < m_files.size(); ++i) {
        if (m_files[i].folder == folder) {
            claims.append(D::Claim{m_files[i].name, m_files[i].fd, m_files[i].want});
            indices.append(i);
        }
    }
    D(folder).settle(claims, cleanUp);
    D::Outcome outcome = D::Pending;
    for (int k = claims.size() - 1; k >= 0; --k) {
        if (claims[k].name == name)
            outcome = claims[k].outcome;
        if (claims[k].outcome == D::Kept || claims[k].outcome == D::Deleted)
            forget(indices[k]);
    }
    return outcome;
}

bool ModelExportedFiles::dragStarted(const QString& path)
{
    const int i = find(path);
    if (i < 0)
        return false;
    m_files[i].want = D::Dragging;
    const File file = m_files[i];
    return settle(file.folder, false, file.name) == D::Marked;
}

bool ModelExportedFiles::dragEnded(const QString& path, bool dropped)
{
    const int i = find(path);
    if (i < 0)
        return false;
    m_files[i].want = dropped ? D::Taken : D::Unmarked;
    const File file = m_files[i];
    const D::Outcome outcome = settle(file.folder, false, file.name);
    return dropped ? outcome == D::Kept : outcome == D::Held || outcome == D::Kept;
}

bool ModelExportedFiles::keep(const QString& path)
{
    const int i = find(path);
    if (i < 0)
        return false;
    m_files[i].want = D::Taken;
    const File file = m_files[i];
    return settle(file.folder, false, file.name) == D::Kept;
}

void ModelExportedFiles::cleanUp(const QString& folder, bool last)
{
    for (int i = m_files.size() - 1; i >= 0; --i) {
        // Another instance holds it: the record and that instance decide.
        if (m_files[i].want == D::Unmarked && m_files[i].fd < 0)
            forget(i);
    }
    QStringList folders;
    for (File& file : m_files) {
        if (file.want == D::Unmarked)
            file.want = D::Removed;
        else if (last && file.want == D::Dragging)
            file.want = D::Taken; // it may have dropped
        if (!folders.contains(file.folder))
            folders.append(file.folder);
    }
    if (!folder.isEmpty() && !folders.contains(folder))
        folders.append(folder);
    for (const QString& f : folders)
        settle(f, f == folder, QString());

    QMutexLocker locker(&s_leftMutex);
    if (last && !m_files.isEmpty()) {
        if (!s_left)
            s_left = new ModelExportedFiles; // never deleted: what it holds, it holds to the end
        for (const File& file : m_files) {
            if (file.want == D::Taken)
                s_left->m_files.append(file);
            else if (file.fd >= 0)
                ::close(file.fd); // never offered: an unkept file for a later clean-up
        }
        m_files.clear();
    }
    if (s_left && s_left != this) {
        QStringList leftFolders;
        for (const File& file : s_left->m_files) {
            if (!leftFolders.contains(file.folder))
                leftFolders.append(file.folder);
        }
        for (const QString& f : leftFolders)
            s_left->settle(f, false, QString());
    }
}

} // namespace PLOME_M
