// Performance files: the HSFC container around the model's state stream, loading on the
// calling thread (the container's reader is in ModelPerformanceFile.cpp) and saving on the
// saving thread.
#include "instrument/ModelMemAPI.h"

#include "instrument/ModelFileSavingThread.h"
#include "instrument/ModelPerformanceFile.h"
#include "instrument/ModelStateCall.h"
#include "paramstore/MemUtil.h"
#include "platform/FilePath.h"
#include "qtpatches/PluginMode.h"

#include <QDataStream>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

namespace {

// Compared without regard to case, so "song.k3v" and "song.K3V" are both accepted for loading and
// saving.
const QString PerformanceFileSuffix = QStringLiteral("K3V");

bool hasPerformanceFileSuffix(const QFileInfo& info)
{
    return info.suffix().compare(PerformanceFileSuffix, Qt::CaseInsensitive) == 0;
}

bool put(FILE* file, const void* data, size_t size)
{
    // A short write, such as on a full disk, returns false, and each caller stops at the first
    // false.
    return std::fwrite(data, 1, size, file) == size;
}

bool put32(FILE* file, quint32 value)
{
    // Writes the value as four big-endian bytes, so 16 becomes 00 00 00 10.
    unsigned char bytes[4];
    qToBigEndian(value, bytes);
    return put(file, bytes, sizeof bytes);
}

// Opens a regular file for reading without blocking on anything else (a named pipe).
FILE* openRegularFile(const QString& path)
{
    QByteArray name;
    if (!encodeFilePath(path, name))
        return nullptr;
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the type is
    // checked before any read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    // Only a regular file gets past this point, and blocking reads are turned back on for it; on
    // any failure the descriptor is closed here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the FILE owns the descriptor; if fdopen fails, the descriptor is closed here so
    // that it does not leak.
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

} // namespace

// ---- container ------------------------------------------------------------

bool ModelMemAPI::writeToFile(FILE* file)
{
    if (!file)
        return false;
    // The header fields go out in a fixed order, and each offset and size is written big-endian by
    // put32.
    if (!put(file, FileId, sizeof FileId) || !put(file, FileFormatVersion, sizeof FileFormatVersion)
        || !put(file, ChunkInformationSize, sizeof ChunkInformationSize)
        || !put(file, LibraryInformationSize, sizeof LibraryInformationSize) || !put(file, EntryChunkId, 4)
        || !put32(file, EntryChunkOffset) || !put(file, DataChunkId, 4) || !put32(file, DataChunkOffset)
        || !put(file, EntryChunkId, 4) || !put32(file, EntryChunkChunkSize) || !put32(file, EntryChunkEntryNumber)
        || !put(file, EntryChunkEntryChunkId, 4) || !put32(file, EntryChunkEntryChunkSize))
        return false;

    // With Auto Sync on and the instrument Online this fetches the performance first.
    QByteArray data;
    // The version and little-endian order must match the settings readFromFile gives its stream,
    // or the records would not read back.
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream.setByteOrder(QDataStream::LittleEndian);
    {
        ModelStateCall call(*this, ModelStateCall::Writing, &stream, kParamKindHidden);
        getStream(&stream, kParamKindHidden, {});
        call.finish();
    }
    if (stream.status() != QDataStream::Ok)
        return false;

    // The state's length is written twice, as the entry's size and as the data chunk's size, so it
    // is measured before either is written.
    const auto length = quint32(data.size());
    if (!put32(file, length) || !put32(file, EntryChunkEntryDataOffset) || !put(file, DataChunkId, 4)
        || !put32(file, DataChunkChunkSize) || !put32(file, DataChunkEntryNumber)
        || !put(file, DataChunkDataChunkId, 4) || !put32(file, length))
        return false;
    // An empty state still leaves the header in the file, but the save counts as failed.
    if (length == 0)
        return false;
    return put(file, data.constData(), size_t(length));
}

bool ModelMemAPI::readFromFile(FILE* file)
{
    if (!file)
        return false;
    struct stat info;
    // Pipes, devices and files above the cap are refused before a buffer of st_size bytes is
    // allocated.
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > PerformanceFileMaximumSize)
        return false;
    QByteArray bytes(int(info.st_size), Qt::Uninitialized);
    if (std::fread(bytes.data(), 1, size_t(bytes.size()), file) != size_t(bytes.size()))
        return false;
    const PerformanceFileContent content = readPerformanceFile(bytes.constData(), bytes.size());
    if (content.error != PerformanceFileError::None)
        return false;
    // A valid container with no state loads as a success and leaves every parameter as it was.
    if (content.state.isEmpty())
        return true;

    QDataStream stream(content.state);
    stream.setVersion(QDataStream::Qt_5_6);
    stream.setByteOrder(QDataStream::LittleEndian);
    // While this is set, setPostStream sends no fileLoadFinished of its own; loadFileAtPath
    // reports once. The guard clears it even if a step throws.
    loadingFromFile = true;
    const auto loaded = qScopeGuard([this] { loadingFromFile = false; });
    ModelStateCall call(*this, ModelStateCall::Reading, &stream, kParamKindHidden);
    setStream(&stream, kParamKindHidden, {});
    call.finish();
    return true;
}

// ---- load and save --------------------------------------------------------

bool ModelMemAPI::originalFilePath(const QString& path, QString& out) const
{
    out.clear();
    // Nothing exists at a path that holds U+0000; no file call may see it cut short.
    if (!isWholeFilePath(path))
        return false;
    const QFileInfo info(path);
    // A link gives its target even when that target does not exist; only a path that is not a link
    // must exist.
    if (info.isSymLink()) {
        out = info.symLinkTarget();
        return true;
    }
    if (!info.exists())
        return false;
    out = path;
    return true;
}

bool ModelMemAPI::loadFileAtPath(const QString& path)
{
    bool result = false;
    QString resolved;
    if (originalFilePath(path, resolved)) {
        const QFileInfo info(resolved);
        if (info.exists() && info.isFile() && info.isReadable() && hasPerformanceFileSuffix(info)) {
            if (FILE* file = openRegularFile(resolved)) {
                result = readFromFile(file);
                fileClose(file);
            }
        }
    }

    // On success the code is the one setPostStream left, which may be an older-protocol or
    // newer-file error rather than FileOk.
    const int code = result ? m_lastLoadResult.load() : resultWithFailureFlag(FileLoadError);
    forEachAssistant([code](ModelMemAPIAssistant* a) { a->fileLoadFinished(code); });
    if (result && (PluginMode::isVSTPluginModeEnabled() || PluginMode::isPluginApplication()))
        setIntCurrent(kGeneralEditFlagForApp, EditFlagSet, false);
    return result;
}

bool ModelMemAPI::saveFileAtPath(const QString& path)
{
    // A control character (U+0000 above all, where the path would be cut) is no part of a
    // name that is written, neither the one asked for nor a link's target.
    if (!isWholeFilePath(path) || containsControlCharacter(QFileInfo(path).fileName()))
        return false;
    // A path with nothing at it yet is kept as given, so a new file can be saved.
    QString resolved = path;
    QString original;
    if (originalFilePath(path, original))
        resolved = original;
    if (resolved.isEmpty() || !fileSavingThread)
        return false;
    const QFileInfo info(resolved);
    // Checked again on the resolved path, because a link named "a.K3V" may point to "notes.txt".
    if (info.completeBaseName().isEmpty() || !hasPerformanceFileSuffix(info)
        || containsControlCharacter(info.fileName()))
        return false;
    // A missing file passes this check. True only means the saving thread has started;
    // fileSaveFinishedEventReceived reports the outcome.
    if (info.exists() && !info.isWritable())
        return false;
    fileSavingThread->startFileSaving(resolved);
    return true;
}

void ModelMemAPI::fileSaveFinishedEventReceived(bool ok)
{
    const int code = ok ? FileOk : resultWithFailureFlag(FileSaveError);
    forEachAssistant([code](ModelMemAPIAssistant* a) { a->fileSaveFinished(code); });
}

} // namespace PLOME_M
