// The model's content list and the export of a fetched song or pattern as a MIDI file.
#include "instrument/ModelMemAPI.h"

#include "platform/FilePath.h"
#include "platform/ThreadAnnotations.h"
#include "smf/SmfConverter.h"

#include <QMutex>

#include <limits>

#include <sys/stat.h>

namespace PLOME_M {

namespace {

// Names taken by other instances between the look and the making, before an export gives up.
constexpr int MaxNameAttempts = 100;

// Whether the folder holds an entry of that name; a dangling link counts, so that nothing
// is ever written through one, and so does a path that is not whole.
bool entryExists(const QString& path)
{
    QByteArray name;
    struct stat st;
    return !encodeFilePath(path, name) || ::lstat(name.constData(), &st) == 0;
}

} // namespace

// ---- content list ----------------------------------------------------------

bool ModelMemAPI::createContentListFromByteData(const QByteArray& data)
{
    if (data.isEmpty())
        return false;
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    if (!ModelContentList::decode(data, m_contentList))
        return false;
    sortContentList();
    return true;
}

void ModelMemAPI::setSortType(SortType type)
{
    if (!ModelContentList::isSortType(type))
        return;
    m_sortType = type;
    sortContentList();
}

void ModelMemAPI::sortContentList()
{
    ModelContentList::sort(m_contentList, m_sortType);
}

bool ModelMemAPI::contentName(unsigned char number, QString& name) const
{
    name.clear();
    for (const ContentInfo& info : m_contentList) {
        if (info.number == number) {
            name = info.name;
            return true;
        }
    }
    return false;
}

// ---- MIDI files ------------------------------------------------------------

bool ModelMemAPI::addSerialNumberToFilename(const QDir& folder, const QString& baseName, QString& fileName) const
{
    fileName.clear();
    // No number makes a name whole that holds U+0000.
    if (!isWholeFilePath(folder.filePath(baseName)))
        return false;
    quint64 serial = 0;
    do {
        const QString candidate = baseName + QLatin1Char('_') + QString::number(serial) + SmfFileExtension;
        if (!entryExists(folder.filePath(candidate))) {
            fileName = candidate;
            return true;
        }
    } while (serial++ != std::numeric_limits<quint64>::max());
    return false;
}

void ModelMemAPI::removeSmfDataKeepingDropped()
{
    cleanUpSmfData(false);
}

void ModelMemAPI::cleanUpSmfData(bool last)
{
    // Nothing is listed or deleted through a folder that is not this user's own.
    const bool usable = m_temporaryFolder.state() == ModelTemporaryFolder::Usable;
    m_exports.cleanUp(usable ? m_temporaryFolder.path() : QString(), last);
}

bool ModelMemAPI::adoptFile(const QString& path)
{
    const QString& folder = m_temporaryFolder.path();
    return path.startsWith(folder + QLatin1Char('/')) && m_temporaryFolder.state() == ModelTemporaryFolder::Usable
           && m_exports.adopt(folder, path.mid(folder.size() + 1));
}

bool ModelMemAPI::keepDroppedFile(const QString& path)
{
    return (m_exports.holds(path) || adoptFile(path)) && m_exports.keep(path);
}

bool ModelMemAPI::fileDragStarted(const QString& path)
{
    return (m_exports.holds(path) || adoptFile(path)) && m_exports.dragStarted(path);
}

bool ModelMemAPI::fileDragEnded(const QString& path, bool dropped)
{
    if (!m_exports.holds(path))
        return dropped && keepDroppedFile(path);
    return m_exports.dragEnded(path, dropped);
}

int ModelMemAPI::createContentDataFile(ContentType type, unsigned char number, unsigned char scene,
                                       const QByteArray& data)
{
    removeSmfDataKeepingDropped();
    m_lastSmfFilePath.clear();
    if (data.isEmpty())
        return ContentFileNotStarted;

    // Held through the conversion.
    AnnotatedLocker locker(storeMutex(), StoreLockAnnotation);
    const bool song = type == SongContent;

    QString baseName;
    if (!contentName(number, baseName))
        return ContentFileNotStarted;
    baseName.replace(m_leadingSpaces, QString());
    if (baseName.isEmpty())
        baseName = (song ? DefaultSongName : DefaultPatternName).arg(static_cast<unsigned int>(number) + 1);
    else
        baseName.replace(m_invalidFileNameCharacters, QStringLiteral("_"));
    if (!song)
        baseName += QLatin1Char('-') + QString::number(static_cast<unsigned int>(scene) + 1);

    if (!m_temporaryFolder.make())
        return ContentFileNotStarted;
    const QDir folder(m_temporaryFolder.path());
    QString name = baseName + SmfFileExtension;
    // Made here and held from now on; another instance may take a free name first.
    for (int attempt = 0;; ++attempt) {
        if (entryExists(folder.filePath(name)) && !addSerialNumberToFilename(folder, baseName, name))
            return ContentFileNotStarted;
        const ModelExportedFiles::Creation made = m_exports.create(m_temporaryFolder.path(), name);
        if (made == ModelExportedFiles::Created)
            break;
        if (made == ModelExportedFiles::NotMade || attempt == MaxNameAttempts)
            return ContentFileNotStarted;
    }
    const QString path = folder.filePath(name);

    QByteArray encodedPath;
    encodeFilePath(path, encodedPath); // whole: the file was made under this path
    const int converted =
        song ? SmfConverter_PLOME_M::Interface::songToSmf(data.constData(), data.size(), encodedPath.constData())
             : SmfConverter_PLOME_M::Interface::patternToSmf(data.constData(), data.size(), scene,
                                                             encodedPath.constData());
    if (converted != SmfConverter_PLOME_M::Interface::Converted) {
        m_exports.discard(path);
        return ContentConversionError;
    }
    m_lastSmfFilePath = path;
    return Success;
}

QUrl ModelMemAPI::urlFromFilePath(const QString& path)
{
    if (path.lastIndexOf(QLatin1Char('/')) < 0)
        return QUrl();
    // Every part of the path is encoded, the folders too, so that no '#', '?' or '%' in
    // them can end or change the URL.
    // An absolute path gives its own slash, so the URL is the canonical "file:///..." form that
    // GLib and Qt both read back to the path.
    QString text = QStringLiteral("file:///");
    const QStringView rest = path.startsWith(QLatin1Char('/')) ? QStringView(path).mid(1) : QStringView(path);
    for (const QChar c : rest) {
        const ushort u = c.unicode();
        const bool plain = u >= 0x7F || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
                           || u == '-' || u == '.' || u == '/';
        if (plain)
            text += c;
        else
            text += QString::asprintf("%%%02X", static_cast<unsigned int>(u));
    }
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace PLOME_M
