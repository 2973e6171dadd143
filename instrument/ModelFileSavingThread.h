// The background thread that writes performance files, one after another in the order asked.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace PLOME_M {

class ModelMemAPI;

class ModelFileSavingThread : public QThread
{
    Q_OBJECT

public:
    // Lives on the creating (main) thread; the result comes back queued to it. The model
    // outlives the thread.
    explicit ModelFileSavingThread(ModelMemAPI* model);
    // finishSaves(SaveFinishingTime).
    ~ModelFileSavingThread() override;

    // Queues path behind the saves not yet taken and wakes the worker; a path equal to the
    // last one queued joins it, and that one write answers both. Every request gets one
    // fileSaveFinished, in the order asked. Returns at once, also while a save is written.
    void startFileSaving(const QString& path);

    // Main thread. Writes the save in progress and every queued one, then ends the thread and
    // joins it; their results reach no one. Whatever is not written within limitMs is given
    // up: the save in progress removes its temporary file and leaves the target as it was
    // (the model's waits end, so that it ends soon), the queued ones are dropped. False when
    // something was given up. Nothing once the thread has ended.
    bool finishSaves(int limitMs);

    // Writes the model's state to path through a temporary file of a short name of its own
    // in the same folder, which replaces the target only when everything was written,
    // flushed and closed. On failure only the temporary file is removed; so too when
    // givenUp is set before the rename. A path holding U+0000 is refused. Any thread.
    static bool saveFile(ModelMemAPI* model, const QString& path, const std::atomic<bool>* givenUp = nullptr);

signals:
    void fileSaveFinished(bool ok);

public slots:
    void resultReceived(bool ok);

protected:
    void run() override;

private:
    struct QueuedSave
    {
        QString path;
        int requests; // the accepted requests this write answers
    };

    ModelMemAPI* const model;
    // Wakes the worker for a path or the stop, and finishSaves when a save ended.
    std::condition_variable condition;
    std::mutex mutex;
    bool stopRequested = false;      // guarded by mutex: end once nothing is pending
    bool reporting = true;           // guarded by mutex: results reach the model
    bool writing = false;            // guarded by mutex
    std::deque<QueuedSave> queue;    // guarded by mutex: not yet taken, oldest first
    std::atomic<bool> givenUp{false};
};

} // namespace PLOME_M
