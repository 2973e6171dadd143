// The background thread that writes performance files, one pending path at a time.
#pragma once

#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace PLOME_M {

class ModelMemAPI;

class ModelFileSavingThread : public QThread
{
    Q_OBJECT

public:
    // Lives on the creating (main) thread; the result comes back queued to it.
    explicit ModelFileSavingThread(ModelMemAPI* model);
    // Finishes a save in progress (its result reaches no one) and joins the thread.
    ~ModelFileSavingThread() override;

    // Makes path the pending one (a pending path not yet taken is replaced) and wakes
    // the worker. Returns at once, also while a save is being written.
    void startFileSaving(const QString& path);

    // Writes the model's state to path through a temporary file of a short name of its own
    // in the same folder, which replaces the target only when everything was written,
    // flushed and closed. On failure only the temporary file is removed. A path holding
    // U+0000 is refused. Any thread.
    static bool saveFile(ModelMemAPI* model, const QString& path);

signals:
    void fileSaveFinished(bool ok);

public slots:
    void resultReceived(bool ok);

protected:
    void run() override;

private:
    std::condition_variable condition;
    std::mutex mutex;
    bool stopRequested = false;      // guarded by mutex
    ModelMemAPI* model;              // guarded by mutex
    QString pendingPath;             // guarded by mutex
};

} // namespace PLOME_M
