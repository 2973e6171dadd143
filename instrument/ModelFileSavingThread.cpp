#include "instrument/ModelFileSavingThread.h"

#include "instrument/ModelDefines.h"
#include "instrument/ModelMemAPI.h"
#include "paramstore/MemUtil.h"
#include "platform/FilePath.h"
#include "platform/ThreadAnnotations.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PLOME_M {

ModelFileSavingThread::ModelFileSavingThread(ModelMemAPI* model)
    : QThread(nullptr), model(model)
{
    connect(this, &ModelFileSavingThread::fileSaveFinished, this, &ModelFileSavingThread::resultReceived);
}

ModelFileSavingThread::~ModelFileSavingThread()
{
    finishSaves(SaveFinishingTime);
}

void ModelFileSavingThread::startFileSaving(const QString& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the last one is joined, so the results keep the order of the requests.
        if (!queue.empty() && queue.back().path == path)
            ++queue.back().requests;
        else
            queue.push_back({path, 1});
    }
    condition.notify_all();
}

bool ModelFileSavingThread::finishSaves(int limitMs)
{
    if (!isRunning())
        return true;
    bool written;
    {
        std::unique_lock<std::mutex> lock(mutex);
        stopRequested = true;
        reporting = false;
        condition.notify_all();
        written = condition.wait_for(lock, std::chrono::milliseconds(limitMs),
                                     [this] { return !writing && queue.empty(); });
        if (!written) {
            queue.clear();
            givenUp = true;
        }
    }
    // A save waiting for the instrument stops waiting; the rename then never comes.
    if (!written)
        model->endWaits();
    waitForThread(this);
    return written;
}

void ModelFileSavingThread::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (!queue.empty()) {
            // Taken: a request for the same file made while this one is written is written
            // again after it, with the state of its own time.
            const QueuedSave save = queue.front();
            queue.pop_front();
            writing = true;
            lock.unlock();
            const bool ok = saveFile(model, save.path, &givenUp);
            lock.lock();
            writing = false;
            // Once the model goes, no result is posted: it would reach no one.
            if (reporting) {
                lock.unlock();
                for (int i = 0; i < save.requests; ++i)
                    emit fileSaveFinished(ok);
                lock.lock();
            }
            condition.notify_all();
            continue;
        }
        // A stop ends the thread only once every accepted path is written.
        if (stopRequested)
            break;
        // The flags are looked at again after every wake, so nothing between the test
        // and the wait is lost.
        condition.wait(lock);
    }
    lock.unlock();
    announceThreadEnd(this);
}

void ModelFileSavingThread::resultReceived(bool ok)
{
    bool report;
    {
        std::lock_guard<std::mutex> lock(mutex);
        report = reporting;
    }
    if (report)
        model->fileSaveFinishedEventReceived(ok);
}

bool ModelFileSavingThread::saveFile(ModelMemAPI* model, const QString& path, const std::atomic<bool>* givenUp)
{
    // Checked before Qt sees the path: its file calls warn on a path that holds U+0000.
    if (!model || !isWholeFilePath(path))
        return false;
    const QFileInfo info(path);
    QByteArray folderName;
    QByteArray targetName;
    if (!encodeFilePath(info.absolutePath(), folderName) || !encodeFilePath(info.fileName(), targetName))
        return false;
    // Both names are taken inside the held folder, so the temporary file's short name fits
    // wherever the target's does, whatever the length of the target's name or path.
    const int folder = ::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });

    // A replaced file keeps its permission bits; only a regular file is replaced.
    struct stat existing;
    bool replacing = false;
    mode_t mode = 0666;
    if (::fstatat(folder, targetName.constData(), &existing, 0) == 0) {
        if (!S_ISREG(existing.st_mode))
            return false;
        replacing = true;
        mode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    // A unique hidden name of its own, created exclusively; it does not end in .K3V.
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tempName = ".save-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        fd = ::openat(folder, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      replacing ? 0600 : mode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = !replacing || ::fchmod(fd, mode) == 0;
    FILE* file = ok ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        ::close(fd);
        ::unlinkat(folder, tempName.constData(), 0);
        return false;
    }
    ok = model->writeToFile(file);
    ok = std::fflush(file) == 0 && ok;
    ok = ok && ::fsync(::fileno(file)) == 0;
    ok = fileClose(file) && ok;
    // Given up meanwhile: the target keeps what it held.
    ok = ok && !(givenUp && givenUp->load());
    ok = ok && ::renameat(folder, tempName.constData(), folder, targetName.constData()) == 0;
    if (!ok)
        ::unlinkat(folder, tempName.constData(), 0);
    return ok;
}

} // namespace PLOME_M
