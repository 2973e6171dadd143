/*
 * Keeps a process-wide top folder, "/" unless a path is set, and maps paths into it. volumeName
 * matches the top folder's symlinks against the volume's canonical root, and pathInTopDirectory
 * prefixes that name to the path's part inside its volume.
 */
#include "platform/Volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace PLOME_M {
namespace Volumes {

namespace {

QString& topOverride()
{
    static QString path;
    return path;
}

const QString& rootPath()
{
    static const QString root = QStringLiteral("/");
    return root;
}

} // namespace

QString topDirectoryPath()
{
    return topOverride().isEmpty() ? rootPath() : topOverride();
}

void setTopDirectoryPath(const QString& path)
{
    topOverride() = path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString volumeName(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid())
        return QString();
    const QString root = QFileInfo(storage.rootPath()).canonicalFilePath();
    const QDir top(topDirectoryPath());
    const QFileInfoList entries = top.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Both sides are canonical, so a chain of links to the volume root still matches.
        if (entry.isSymLink() && entry.canonicalFilePath() == root)
            return entry.fileName();
    }
    return storage.name();
}

QString pathInTopDirectory(const QString& path)
{
    const QString top = topDirectoryPath();
    if (!QDir::isAbsolutePath(path) || top == rootPath())
        return path;
    if (path == top || path.startsWith(top + QLatin1Char('/')))
        return path;
    const QString name = volumeName(path);
    if (name.isEmpty())
        return path;
    QString inside = path;
    const QStorageInfo storage(path);
    QString root = storage.rootPath();
    // With top "/t", "/media/usb/a" on a volume rooted at "/media/usb" whose entry is "usb" gives
    // "/t/usb/a"; a volume rooted at "/" keeps the whole path.
    if (root != rootPath() && (inside == root || inside.startsWith(root + QLatin1Char('/'))))
        inside = inside.mid(root.size());
    return top + QLatin1Char('/') + name + inside;
}

} // namespace Volumes
} // namespace PLOME_M
