// Performance files: the HSFC container around the model's state stream, loading on the
// calling thread and saving on the saving thread.
#include "instrument/ModelMemAPI.h"

#include "instrument/ModelFileSavingThread.h"
#include "instrument/ModelPerformanceFile.h"
#include "instrument/ModelStateCall.h"
#include "qtpatches/PluginMode.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

namespace {

const QString PerformanceFileSuffix = QStringLiteral("K3V");

bool hasPerformanceFileSuffix(const QFileInfo& info)
{
    return info.suffix().compare(PerformanceFileSuffix, Qt::CaseInsensitive) == 0;
}

bool put(FILE* file, const void* data, size_t size)
{
    return std::fwrite(data, 1, size, file) == size;
}

bool put32(FILE* file, quint32 value)
{
    unsigned char bytes[4];
    qToBigEndian(value, bytes);
    return put(file, bytes, sizeof bytes);
}

bool get(FILE* file, void* data, size_t size)
{
    return std::fread(data, 1, size, file) == size;
}

bool get32(FILE* file, quint32& value)
{
    unsigned char bytes[4];
    if (!get(file, bytes, sizeof bytes))
        return false;
    value = qFromBigEndian<quint32>(bytes);
    return true;
}

bool getId(FILE* file, const char (&id)[4])
{
    char bytes[4];
    return get(file, bytes, sizeof bytes) && std::memcmp(bytes, id, sizeof bytes) == 0;
}

bool getField(FILE* file, const unsigned char (&field)[16])
{
    unsigned char bytes[16];
    return get(file, bytes, sizeof bytes) && std::memcmp(bytes, field, sizeof bytes) == 0;
}

bool seekTo(FILE* file, qint64 position, qint64 fileSize)
{
    return position >= 0 && position <= fileSize && ::fseeko(file, off_t(position), SEEK_SET) == 0;
}

// True when data is a sequence of whole records (int32 id, int32 size >= 0, size bytes)
// that ends exactly at its end, in the little-endian order of the state stream.
bool isCompleteRecordStream(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const qint64 total = data.size();
    qint64 at = 0;
    while (at < total) {
        if (total - at < 8)
            return false;
        const qint32 size = qFromLittleEndian<qint32>(bytes + at + 4);
        at += 8;
        if (size < 0 || size > total - at)
            return false;
        at += size;
    }
    return true;
}

// Opens a regular file for reading without blocking on anything else (a named pipe).
FILE* openRegularFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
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
    if (!put(file, FileId, sizeof FileId) || !put(file, FileFormatVersion, sizeof FileFormatVersion)
        || !put(file, ChunkInformationSize, sizeof ChunkInformationSize)
        || !put(file, LibraryInformationSize, sizeof LibraryInformationSize) || !put(file, EntryChunkId, 4)
        || !put32(file, EntryChunkOffset) || !put(file, DataChunkId, 4) || !put32(file, DataChunkOffset)
        || !put(file, EntryChunkId, 4) || !put32(file, EntryChunkChunkSize) || !put32(file, EntryChunkEntryNumber)
        || !put(file, EntryChunkEntryChunkId, 4) || !put32(file, EntryChunkEntryChunkSize))
        return false;

    // With Auto Sync on and the instrument Online this fetches the performance first.
    QByteArray data;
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

    const auto length = quint32(data.size());
    if (!put32(file, length) || !put32(file, EntryChunkEntryDataOffset) || !put(file, DataChunkId, 4)
        || !put32(file, DataChunkChunkSize) || !put32(file, DataChunkEntryNumber)
        || !put(file, DataChunkDataChunkId, 4) || !put32(file, length))
        return false;
    if (length == 0)
        return false;
    return put(file, data.constData(), size_t(length));
}

bool ModelMemAPI::readFromFile(FILE* file)
{
    if (!file)
        return false;
    // Every size and offset is checked against the file's real size.
    struct stat info;
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const qint64 fileSize = qint64(info.st_size);

    if (!getField(file, FileId) || !getField(file, FileFormatVersion) || !getField(file, ChunkInformationSize)
        || !getField(file, LibraryInformationSize))
        return false;
    quint32 entryBlock = 0;
    quint32 dataBlock = 0;
    if (!getId(file, EntryChunkId) || !get32(file, entryBlock) || !getId(file, DataChunkId) || !get32(file, dataBlock))
        return false;

    if (!seekTo(file, qint64(entryBlock), fileSize))
        return false;
    quint32 blockSize = 0;
    quint32 entryCount = 0;
    if (!getId(file, EntryChunkId) || !get32(file, blockSize) || !get32(file, entryCount))
        return false;
    // Nothing to load.
    if (qint32(entryCount) <= 0)
        return true;

    quint32 entrySize = 0;
    quint32 entryLength = 0;
    quint32 dataOffset = 0;
    if (!getId(file, EntryChunkEntryChunkId) || !get32(file, entrySize) || !get32(file, entryLength)
        || !get32(file, dataOffset))
        return false;
    if (blockSize != EntryChunkChunkSize || entrySize != EntryChunkEntryChunkSize)
        return false;

    const qint64 dataChunk = qint64(dataBlock) + qint64(dataOffset);
    if (!seekTo(file, dataChunk, fileSize))
        return false;
    quint32 length = 0;
    if (!getId(file, DataChunkDataChunkId) || !get32(file, length) || length != entryLength)
        return false;
    const qint64 available = fileSize - (dataChunk + 8);
    if (length == 0 || qint64(length) > available || qint64(length) > PerformanceFileMaximumDataLength)
        return false;

    QByteArray data(int(length), Qt::Uninitialized);
    if (!get(file, data.data(), size_t(length)))
        return false;
    // A state that would end inside a record is not applied at all.
    if (!isCompleteRecordStream(data))
        return false;

    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_5_6);
    stream.setByteOrder(QDataStream::LittleEndian);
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
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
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

    const int code = result ? loadResult.load() : resultWithFailureFlag(FileLoadError);
    forEachAssistant([code](ModelMemAPIAssistant* a) { a->fileLoadFinished(code); });
    if (result && (PluginMode::isVSTPluginModeEnabled() || PluginMode::isPluginApplication()))
        setIntCurrent(kGeneralEditFlagForApp, EditFlagSet, false);
    return result;
}

bool ModelMemAPI::saveFileAtPath(const QString& path)
{
    QString resolved = path;
    QString original;
    if (originalFilePath(path, original))
        resolved = original;
    if (resolved.isEmpty() || !fileSavingThread)
        return false;
    const QFileInfo info(resolved);
    if (info.completeBaseName().isEmpty() || !hasPerformanceFileSuffix(info))
        return false;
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
