// The start and stop handshake of the link's worker threads, with the ring each drains.
// A worker is asked to end by setting terminate; its loop, finding terminate set and the
// ring empty, commits to end under the ring lock and returns, after which it takes no lock
// and touches nothing. A start that finds a worker committed to end waits for it first, so
// that a new run() never overlaps the old one's last steps.
#pragma once

#include "link/CircularBuffer.h"
#include "platform/ThreadAnnotations.h"

#include <QThread>
#include <QWaitCondition>

namespace PLOME_M {

class RingWorkerThread : public QThread
{
public:
    explicit RingWorkerThread(int ringSize);
    ~RingWorkerThread() override;

    // Clears terminate and starts; a running thread goes on. A thread that has already
    // committed to end is waited for first.
    void requestStart(QThread::Priority priority);
    // Sets terminate and wakes the thread; does not wait. What the ring holds is still
    // handled before the thread ends.
    void requestTerminate();

    bool isTerminate();
    int availData();

protected:
    // The worker's loop; it returns right after commitToExitLocked().
    virtual void runLoop() = 0;
    // Ends the thread and waits for it; every subclass destructor calls it first, so that
    // run() never reaches a destroyed subclass.
    void stopAndWait();

    // Under the ring lock:
    bool terminateLocked() const { return m_terminate; }
    // Started and not yet committed to end.
    bool isActiveLocked() const { return m_active; }
    // The loop's last step under the lock: the thread ends once it returns.
    void commitToExitLocked();
    // What a subclass wakes besides the thread when terminate is set.
    virtual void wakeForTerminateLocked() {}

    QWaitCondition m_condition; // the thread waits here for work or terminate
    CircularBuffer m_ring;

private:
    void run() final;

    // Guarded by the ring lock:
    bool m_terminate = false;
    bool m_exiting = false; // run() decided to end
    bool m_active = false;  // started and not yet ending
};

} // namespace PLOME_M
