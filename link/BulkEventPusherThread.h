// The two receive threads: device changes and port data, each fed by the driver's
// callbacks through a ring of length-prefixed records.
#pragma once

#include "link/CircularBuffer.h"
#include "link/LockAnnotations.h"

#include <QThread>
#include <QWaitCondition>

#include <atomic>

namespace PLOME_M {

class BulkLibTransfer;

// Common loop of both receive threads (no meta-object of its own).
class BulkPusherThread : public QThread
{
public:
    BulkPusherThread(BulkLibTransfer* transfer, int ringSize);
    ~BulkPusherThread() override;

    // Clears terminate and starts; a running thread goes on. A thread that has already
    // committed to end is waited for first (it holds no lock and delivers nothing more).
    void requestStart(QThread::Priority priority);
    // Sets terminate and wakes; does not wait. What the ring holds is still delivered.
    void requestTerminate();
    // Queues one record; a full ring drops the whole event, and the loss is delivered
    // in its place among the records.
    void pushEvent(const unsigned char* bytes, int length);
    // An event that carried bytes but could not be queued (malformed): a loss as above.
    void noteLostEvent();

    // Empties the ring and starts a new generation: records taken out before this count
    // as the old one's.
    void discardPending();
    // The current generation, and that of the record being delivered (valid on this
    // thread's delivery only).
    unsigned int generation();
    unsigned int deliveringGeneration() const { return m_deliveringGeneration.load(); }

    bool isTerminate();
    int availData();
    int ringCapacity() const { return m_ring.capacity(); }

protected:
    void run() override;
    void runLoop();
    // Ends the thread and waits for it; every subclass destructor calls it first, so that
    // run() never reaches a destroyed deliver().
    void stopAndWait();
    virtual void deliver(const unsigned char* bytes, int length) = 0;
    // Events were dropped here; the records before them have been delivered.
    virtual void deliverLoss() {}

    BulkLibTransfer* m_transfer;

private:
    void noteLossLocked();

    QWaitCondition m_condition;
    CircularBuffer m_ring;
    bool m_terminate;
    // Guarded by the ring lock as well:
    bool m_exiting;   // run() decided to end
    int m_records;    // records in the ring
    int m_lossAfter;  // records to deliver before the pending loss; -1 for none
    unsigned int m_generation = 0; // guarded by the ring lock
    std::atomic<unsigned int> m_deliveringGeneration{0};
};

class BulkEventPusherThread : public BulkPusherThread
{
public:
    using BulkPusherThread::BulkPusherThread;
    ~BulkEventPusherThread() override;

protected:
    void deliver(const unsigned char* bytes, int length) override;
};

class BulkPortEventPusherThread : public BulkPusherThread
{
public:
    using BulkPusherThread::BulkPusherThread;
    ~BulkPortEventPusherThread() override;

protected:
    void deliver(const unsigned char* bytes, int length) override;
    void deliverLoss() override;
};

} // namespace PLOME_M
