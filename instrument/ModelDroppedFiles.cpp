#include "instrument/ModelDroppedFiles.h"

#include "instrument/ModelContentList.h"
#include "platform/FilePath.h"

#include <QDir>
#include <QHash>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

const QString DroppedFileRecordName = QStringLiteral(".dropped");

namespace {

const char RecordName[] = ".dropped";
// The record is written under this and a few random characters, then renamed: whatever
// stands in one such name (a folder, a file a crash left) does not stop the next.
const char RecordTempPrefix[] = ".dropped.";
const char DragPrefix[] = "drag ";
// Far above any record the plug-in writes; a longer one is taken as damaged.
constexpr qint64 MaxRecordSize = 4 * 1024 * 1024;
// The longest file name of the file systems, in bytes; encoded, a byte takes at most three.
constexpr int MaxNameBytes = 255;
constexpr int MaxEncodedName = 3 * MaxNameBytes;
// At most about a second for the folder's lock; without it nothing is deleted or recorded.
constexpr int LockAttempts = 100;
constexpr useconds_t LockRetryMicroseconds = 10000;

// The folder, open and locked exclusively as long as this lives; closing it unlocks. Only a
// folder of this user's own is locked.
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
        struct stat st;
        // Others hold it for a few file calls; one that stopped while holding it (a host
        // halted in a debugger) must not hold up this host's main thread for longer than this.
        bool locked = false;
        if (::fstat(m_fd, &st) == 0 && st.st_uid == ::geteuid()) {
            for (int attempt = 0; attempt < LockAttempts && !locked; ++attempt) {
                locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
                if (!locked && errno != EWOULDBLOCK && errno != EINTR)
                    break;
                if (!locked)
                    ::usleep(LockRetryMicroseconds);
            }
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

// A regular file of the folder, opened without following a link and without blocking (a
// FIFO would wait for a writer); -1 when there is none.
int openRegular(int folder, const QString& name)
{
    QByteArray encoded;
    if (!encodeFilePath(name, encoded))
        return -1;
    const int fd = ::openat(folder, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the folder's entry `name` is the file open at fd.
bool isEntryOf(int folder, const QString& name, int fd)
{
    QByteArray encoded;
    struct stat entry, opened;
    return encodeFilePath(name, encoded) && ::fstatat(folder, encoded.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstat(fd, &opened) == 0 && entry.st_dev == opened.st_dev && entry.st_ino == opened.st_ino;
}

bool unlinkName(int folder, const QString& name)
{
    QByteArray encoded;
    return encodeFilePath(name, encoded) && ::unlinkat(folder, encoded.constData(), 0) == 0;
}

// Whether some holder keeps the file locked; a file that cannot be opened counts as held.
bool isHeld(int folder, const QString& name)
{
    const int fd = openRegular(folder, name);
    if (fd < 0)
        return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Deletes a file that nobody holds: it is locked here first, so no holder takes it meanwhile,
// and deleted only while the name is still that file (the folder's lock keeps it so).
void removeUnheld(int folder, const QString& name)
{
    const int fd = openRegular(folder, name);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && isEntryOf(folder, name, fd))
        unlinkName(folder, name);
    ::close(fd);
}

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

QByteArray tempRecordName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(RecordTempPrefix);
    for (int i = 0; i < 8; ++i)
        name += letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters - 1))];
    return name;
}

} // namespace

ModelDroppedFiles::ModelDroppedFiles(const QString& folder)
    : m_folder(folder)
{
}

bool ModelDroppedFiles::isPlainName(const QString& name)
{
    return isWholeFilePath(name) && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && name.toUtf8().size() <= MaxNameBytes
           && name.endsWith(SmfFileExtension, Qt::CaseInsensitive);
}

ModelDroppedFiles::State ModelDroppedFiles::parse(const QByteArray& bytes, Entries& entries)
{
    entries.clear();
    // The plug-in removes a record rather than leave it empty.
    bool whole = bytes.endsWith('\n');
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // after the last line feed
    for (const QByteArray& line : lines) {
        const bool inDrag = line.startsWith(DragPrefix);
        const QByteArray encoded = inDrag ? line.mid(static_cast<int>(sizeof DragPrefix - 1)) : line;
        if (encoded.isEmpty() || encoded.size() > MaxEncodedName) {
            whole = false;
            continue;
        }
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
        // Only the form the plug-in writes: a line that encodes its name otherwise (bytes
        // that are no UTF-8, lower-case digits, letters encoded that need not be) is damage,
        // and so is a name given twice.
        if (name.toUtf8().toPercentEncoding() == encoded && isPlainName(name) && !entries.contains(name))
            entries.insert(name, inDrag ? InDrag : Dropped);
        else
            whole = false;
    }
    return whole ? Whole : Damaged;
}

QByteArray ModelDroppedFiles::format(const Entries& entries)
{
    QByteArray bytes;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        bytes += (it.value() == InDrag ? QByteArray(DragPrefix) : QByteArray()) + it.key().toUtf8().toPercentEncoding()
                 + '\n';
    return bytes;
}

QStringList ModelDroppedFiles::midiFiles() const
{
    return QDir(m_folder).entryList(QStringList(QLatin1Char('*') + SmfFileExtension), QDir::Files, QDir::NoSort);
}

ModelDroppedFiles::State ModelDroppedFiles::read(int folder, Entries& entries) const
{
    entries.clear();
    const int fd = openRegular(folder, DroppedFileRecordName);
    if (fd < 0) {
        struct stat st;
        return ::fstatat(folder, RecordName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT ? Missing : Unreadable;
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
    return bytes.size() > MaxRecordSize ? Damaged : parse(bytes, entries);
}

bool ModelDroppedFiles::write(int folder, const Entries& entries) const
{
    bool ok = false;
    if (entries.isEmpty()) {
        ok = ::unlinkat(folder, RecordName, 0) == 0 || errno == ENOENT;
    } else {
        QByteArray temp;
        int fd = -1;
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temp = tempRecordName();
            fd = ::openat(folder, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
            return false;
        ok = writeAll(fd, format(entries));
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::renameat(folder, temp.constData(), folder, RecordName) == 0;
        if (!ok)
            ::unlinkat(folder, temp.constData(), 0);
    }
    // A crash must not bring the old record back.
    return ok && ::fsync(folder) == 0;
}

void ModelDroppedFiles::removeLeftOverRecords(int folder) const
{
    // Written only under the folder's lock, which is held here: any is a crash's.
    const QStringList names = QDir(m_folder).entryList(QStringList(QLatin1String(RecordTempPrefix) + QLatin1Char('*')),
                                                       QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& name : names)
        unlinkName(folder, name);
}

bool ModelDroppedFiles::settle(QVector<Claim>& claims, bool cleanUp) const
{
    for (Claim& claim : claims)
        claim.outcome = Pending;
    const FolderLock lock(m_folder);
    if (lock.fd() < 0)
        return claims.isEmpty();
    Entries recorded;
    const State state = read(lock.fd(), recorded);
    if (state == Unreadable)
        return claims.isEmpty();

    QHash<QString, Claim*> claimed;
    for (Claim& claim : claims)
        claimed.insert(claim.name, &claim);
    const QStringList present = midiFiles();
    Entries entries;
    QStringList unkept;
    for (const QString& name : present) {
        Claim* claim = claimed.value(name);
        const auto line = recorded.constFind(name);
        if (claim) {
            const bool keepAll = state == Damaged && claim->want != Dragging;
            if (claim->want == Taken || keepAll)
                entries.insert(name, Dropped);
            else if (claim->want == Dragging)
                entries.insert(name, InDrag);
            claim->outcome = claim->want == Taken || keepAll ? Kept
                             : claim->want == Dragging       ? Marked
                             : claim->want == Removed        ? Deleted
                                                             : Held;
        } else if (state == Damaged) {
            entries.insert(name, Dropped);
        } else if (line != recorded.cend()) {
            entries.insert(name, *line == InDrag && !isHeld(lock.fd(), name) ? Dropped : *line);
        } else {
            unkept.append(name);
        }
    }
    // A claimed file that is no longer there has nothing to keep.
    for (Claim& claim : claims) {
        if (claim.outcome == Pending)
            claim.outcome = Deleted;
    }

    if (cleanUp) {
        for (const QString& name : unkept)
            removeUnheld(lock.fd(), name);
        removeLeftOverRecords(lock.fd());
    }
    // Lines whose files are gone go too: they would keep a later export of the same name.
    if ((state == Damaged || entries != recorded) && !write(lock.fd(), entries)) {
        for (Claim& claim : claims)
            claim.outcome = Pending;
        return false;
    }
    for (Claim& claim : claims) {
        // The name is still the holder's file as long as it holds the lock.
        if (claim.outcome == Deleted && claim.fd >= 0 && isEntryOf(lock.fd(), claim.name, claim.fd))
            unlinkName(lock.fd(), claim.name);
    }
    return true;
}

} // namespace PLOME_M
