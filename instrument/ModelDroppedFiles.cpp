#include "instrument/ModelDroppedFiles.h"

#include "instrument/ModelContentList.h"
#include "platform/FilePath.h"

#include <QDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

const QString DroppedFileRecordName = QStringLiteral(".dropped");

namespace {

const char RecordName[] = ".dropped";
// Only ever written while the folder is locked, so one name does.
const char RecordTempName[] = ".dropped.new";
// Far above any record the plug-in writes; a longer one is taken as damaged.
constexpr qint64 MaxRecordSize = 4 * 1024 * 1024;
// At most about a second for the folder's lock; without it nothing is deleted or recorded.
constexpr int LockAttempts = 100;
constexpr useconds_t LockRetryMicroseconds = 10000;

// The folder, open and locked exclusively as long as this lives; closing it unlocks.
class FolderLock
{
public:
    explicit FolderLock(const QString& folder)
    {
        QByteArray name;
        if (!encodeFilePath(folder, name))
            return;
        m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            return;
        // Others hold it for a few file calls; one that stopped while holding it (a host
        // halted in a debugger) must not hold up this host's main thread for longer than this.
        bool locked = false;
        for (int attempt = 0; attempt < LockAttempts && !locked; ++attempt) {
            locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            if (!locked && errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (!locked)
                ::usleep(LockRetryMicroseconds);
        }
        if (!locked) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

ModelDroppedFiles::ModelDroppedFiles(const QString& folder)
    : m_folder(folder)
{
}

bool ModelDroppedFiles::isPlainName(const QString& name)
{
    return isWholeFilePath(name) && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && name.endsWith(SmfFileExtension, Qt::CaseInsensitive);
}

ModelDroppedFiles::State ModelDroppedFiles::parse(const QByteArray& bytes, QSet<QString>& names)
{
    names.clear();
    // The plug-in removes a record rather than leave it empty.
    bool whole = bytes.endsWith('\n');
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // after the last line feed
    for (const QByteArray& line : lines) {
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(line));
        // Only the form the plug-in writes: a line that encodes its name otherwise (bytes
        // that are no UTF-8, lower-case digits, letters encoded that need not be) is damage.
        if (!line.isEmpty() && name.toUtf8().toPercentEncoding() == line && isPlainName(name))
            names.insert(name);
        else
            whole = false;
    }
    return whole ? Whole : Damaged;
}

QByteArray ModelDroppedFiles::format(const QSet<QString>& names)
{
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    QByteArray bytes;
    for (const QString& name : sorted)
        bytes += name.toUtf8().toPercentEncoding() + '\n';
    return bytes;
}

QStringList ModelDroppedFiles::midiFiles() const
{
    return QDir(m_folder).entryList(QStringList(QLatin1Char('*') + SmfFileExtension), QDir::Files, QDir::NoSort);
}

ModelDroppedFiles::State ModelDroppedFiles::read(int folder, QSet<QString>& names) const
{
    names.clear();
    // Not blocking: a FIFO of that name would wait for a writer.
    const int fd = ::openat(folder, RecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Missing : Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Unreadable;
    }
    QByteArray bytes;
    char buffer[65536];
    bool failed = false;
    while (bytes.size() <= MaxRecordSize) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        bytes.append(buffer, static_cast<int>(n));
    }
    ::close(fd);
    if (failed)
        return Unreadable;
    return bytes.size() > MaxRecordSize ? Damaged : parse(bytes, names);
}

bool ModelDroppedFiles::write(int folder, const QSet<QString>& names) const
{
    if (names.isEmpty())
        return ::unlinkat(folder, RecordName, 0) == 0 || errno == ENOENT;
    // One that a crash left goes first: whatever it is, nothing is written through it.
    ::unlinkat(folder, RecordTempName, 0);
    const int fd = ::openat(folder, RecordTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, format(names));
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(folder, RecordTempName, folder, RecordName) == 0;
    if (!ok)
        ::unlinkat(folder, RecordTempName, 0);
    return ok;
}

bool ModelDroppedFiles::add(const QString& name) const
{
    if (!isPlainName(name))
        return false;
    const FolderLock lock(m_folder);
    if (lock.fd() < 0)
        return false;
    QSet<QString> recorded;
    const State state = read(lock.fd(), recorded);
    if (state == Unreadable)
        return false;
    QSet<QString> kept{name};
    for (const QString& present : midiFiles()) {
        if (state == Damaged || recorded.contains(present))
            kept.insert(present);
    }
    return write(lock.fd(), kept);
}

void ModelDroppedFiles::removeOthers() const
{
    const FolderLock lock(m_folder);
    if (lock.fd() < 0)
        return;
    QSet<QString> recorded;
    const State state = read(lock.fd(), recorded);
    if (state == Unreadable)
        return;
    QSet<QString> kept;
    for (const QString& present : midiFiles()) {
        QByteArray encoded;
        if (state == Damaged || recorded.contains(present))
            kept.insert(present);
        else if (encodeFilePath(present, encoded))
            ::unlinkat(lock.fd(), encoded.constData(), 0);
    }
    // An entry whose file is gone would keep a later export of the same name.
    if (state == Damaged || kept.size() != recorded.size())
        write(lock.fd(), kept);
}

} // namespace PLOME_M
