/*
 * Implements the worker start and stop handshake. Every flag change and every terminate check
 * happens under the ring's mutex, and thread joins go through the annotated helpers.
 */
#include "link/RingWorkerThread.h"

namespace PLOME_M {

RingWorkerThread::RingWorkerThread(int ringSize)
    : m_ring(ringSize, false)
{
}

RingWorkerThread::~RingWorkerThread()
{
    stopAndWait();
}

void RingWorkerThread::stopAndWait()
{
    requestTerminate();
    waitForThread(this);
}

void RingWorkerThread::requestStart(QThread::Priority priority)
{
    bool exiting;
    {
        AnnotatedLocker lock(m_ring.mutex());
        m_terminate = false;
        exiting = m_exiting;
    }
    // The wait runs outside the lock, so an ending run() can finish its last lock-free steps
    // before start() launches it again.
    if (exiting)
        waitForThread(this);
    {
        AnnotatedLocker lock(m_ring.mutex());
        m_exiting = false;
        m_active = true;
    }
    start(priority);
}

void RingWorkerThread::requestTerminate()
{
    AnnotatedLocker lock(m_ring.mutex());
    m_terminate = true;
    m_condition.wakeAll();
    wakeForTerminateLocked();
}

bool RingWorkerThread::isTerminate()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_terminate;
}

int RingWorkerThread::availData()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_ring.avail();
}

void RingWorkerThread::commitToExitLocked()
{
    m_exiting = true;
    m_active = false;
}

void RingWorkerThread::run()
{
    runLoop();
    // The release follows the loop's return, so waitForThread's acquire orders everything run()
    // did before the join.
    announceThreadEnd(this);
}

} // namespace PLOME_M
