#include "instrument/ModelTemporaryFolder.h"

#include "platform/FilePath.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

const QString TemporaryFolderMakerName = QStringLiteral("Halvex");
const QString TemporaryFolderProductName = QStringLiteral("ZELK Rudidod");

namespace {

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Absolute, and without U+0000 where the C library would cut the path.
bool isUsableBase(const QString& base)
{
    return QDir::isAbsolutePath(base) && isWholeFilePath(base);
}

} // namespace

ModelTemporaryFolder::ModelTemporaryFolder()
    : ModelTemporaryFolder(QDir::tempPath(), geteuid())
{
}

ModelTemporaryFolder::ModelTemporaryFolder(const QString& basePath, uid_t owner)
    : m_base(basePath)
    , m_owner(owner)
{
    const QString own = TemporaryFolderMakerName + QLatin1Char('-') + QString::number(owner);
    m_levels[Shared][0] = joined(m_base, TemporaryFolderMakerName);
    m_levels[Own][0] = joined(m_base, own);
    for (QString* levels : m_levels)
        levels[1] = joined(levels[0], TemporaryFolderProductName);
}

ModelTemporaryFolder::State ModelTemporaryFolder::checkLevel(const QByteArray& path, bool tighten) const
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? Missing : Refused;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != m_owner)
        return Refused;
    if (!tighten || (st.st_mode & 077) == 0)
        return Usable;

    // Opened without following a link, and checked to be the folder just seen, so the
    // rights change on nothing else.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Refused;
    struct stat opened;
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino
                      && opened.st_uid == m_owner;
    const bool tightened = same && ::fchmod(fd, opened.st_mode & 0700) == 0;
    ::close(fd);
    return tightened ? Usable : Refused;
}

ModelTemporaryFolder::State ModelTemporaryFolder::stateOf(Choice choice) const
{
    for (const QString& level : m_levels[choice]) {
        const State s = checkLevel(QFile::encodeName(level), false);
        if (s != Usable)
            return s;
    }
    return Usable;
}

ModelTemporaryFolder::State ModelTemporaryFolder::state() const
{
    // Qt answers an empty temporary path when TMPDIR names no folder: nothing is made
    // at the top of the file system then.
    if (!isUsableBase(m_base))
        return Refused;
    if (!m_own && stateOf(Shared) == Refused)
        m_own = true;
    return stateOf(m_own ? Own : Shared);
}

bool ModelTemporaryFolder::makeLevels(Choice choice) const
{
    for (const QString& level : m_levels[choice]) {
        const QByteArray encoded = QFile::encodeName(level);
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (checkLevel(encoded, true) != Usable)
            return false;
    }
    return true;
}

bool ModelTemporaryFolder::make() const
{
    if (!isUsableBase(m_base))
        return false;
    if (!QDir(m_base).exists() && !QDir().mkpath(m_base))
        return false;
    if (!m_own && makeLevels(Shared))
        return true;
    // Another user may have made it between the check and the making.
    if (!m_own && stateOf(Shared) == Refused)
        m_own = true;
    return m_own && makeLevels(Own);
}

} // namespace PLOME_M
