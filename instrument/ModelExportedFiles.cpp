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

// The file `name` of the folder, opened without following a link; -1, with errno, when not.
int openIn(const QString& folder, const QString& name, int flags, mode_t mode = 0)
{
    QByteArray encoded;
    if (!ModelDroppedFiles::isPlainName(name) || !encodeFilePath(name, encoded)) {
        errno = EINVAL;
        return -1;
    }
    const int dir = openFolder(folder);
    if (dir < 0)
        return -1;
    const int fd = ::openat(dir, encoded.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    ::close(dir);
    errno = error;
    return fd;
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
    const int fd = openIn(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return errno == EEXIST ? NameTaken : NotMade;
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
    if (holds(joined(folder, name)))
        return true;
    int fd = openIn(folder, name, O_RDONLY | O_NONBLOCK);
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

D::Outcome ModelExportedFiles::ask(const QString& path, D::Want want)
{
    const int i = find(path);
    if (i < 0)
        return D::Pending;
    m_files[i].want = want;
    const File file = m_files[i];
    return settle(file.folder, false, file.name);
}

bool ModelExportedFiles::dragStarted(const QString& path)
{
    return ask(path, D::Dragging) == D::Marked;
}

bool ModelExportedFiles::dragEnded(const QString& path, bool dropped)
{
    const D::Outcome outcome = ask(path, dropped ? D::Taken : D::Unmarked);
    return outcome == D::Kept || (!dropped && outcome == D::Held);
}

bool ModelExportedFiles::keep(const QString& path)
{
    return ask(path, D::Taken) == D::Kept;
}

QStringList ModelExportedFiles::folders() const
{
    QStringList all;
    for (const File& file : m_files) {
        if (!all.contains(file.folder))
            all.append(file.folder);
    }
    return all;
}

void ModelExportedFiles::cleanUp(const QString& folder, bool last)
{
    for (int i = m_files.size() - 1; i >= 0; --i) {
        // Another instance holds it: the record and that instance decide.
        if (m_files[i].want == D::Unmarked && m_files[i].fd < 0)
            forget(i);
    }
    for (File& file : m_files) {
        if (file.want == D::Unmarked)
            file.want = D::Removed;
        else if (last && file.want == D::Dragging)
            file.want = D::Taken; // it may have dropped
    }
    QStringList held = folders();
    if (!folder.isEmpty() && !held.contains(folder))
        held.append(folder);
    for (const QString& f : held)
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
        for (const QString& f : s_left->folders())
            s_left->settle(f, false, QString());
    }
}

} // namespace PLOME_M
