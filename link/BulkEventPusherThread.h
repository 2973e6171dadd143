// The two receive threads: device changes and port data, each fed by the driver's
// callbacks through a ring of length-prefixed records.
#pragma once

#include "link/RingWorkerThread.h"

#include <atomic>

namespace PLOME_M {

class BulkLibTransfer;

// Common loop of both receive threads (no meta-object of its own).
class BulkPusherThread : public RingWorkerThread
{
public:
    BulkPusherThread(BulkLibTransfer* transfer, int ringSize);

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

    int ringCapacity() const { return m_ring.capacity(); }

protected:
    void runLoop() override;
    virtual void deliver(const unsigned char* bytes, int length) = 0;
    // Events were dropped here; the records before them have been delivered.
    virtual void deliverLoss() {}

    BulkLibTransfer* m_transfer;

private:
    void noteLossLocked();

    // Guarded by the ring lock:
    int m_records;    // records in the ring
    int m_lossAfter;  // records to deliver before the pending loss; -1 for none
    unsigned int m_generation = 0;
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
