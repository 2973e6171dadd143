/*
 * Runs a worker thread that drains a ring of length-prefixed records and hands each one to a
 * deliver hook outside the ring lock. pushEvent and noteLostEvent feed the ring, and runLoop reads
 * it. An event that cannot be queued becomes one loss notice, delivered after the records queued
 * ahead of it. discardPending empties the ring and bumps a generation counter, which runLoop
 * stamps on each delivery so a listener can tell records queued before the discard. The
 * device-change subclass ignores record contents, while the port subclass forwards bytes and
 * losses.
 */
#include "link/BulkEventPusherThread.h"

#include "link/BulkLibTransfer.h"

#include <cstdint>
#include <cstring>

namespace PLOME_M {

BulkPusherThread::BulkPusherThread(BulkLibTransfer* transfer, int ringSize)
    : RingWorkerThread(ringSize)
    , m_transfer(transfer)
    , m_records(0)
    , m_lossAfter(-1)
{
}

void BulkPusherThread::pushEvent(const unsigned char* bytes, int length)
{
    AnnotatedLocker lock(m_ring.mutex());
    if (!terminateLocked() && bytes && length > 0) {
        // A record needs 4 header bytes plus its payload: 10 bytes need 14 free, and with 13 free
        // nothing is written, so the ring never holds part of a record.
        if (m_ring.capacity() - m_ring.avail() >= length + 4) {
            const int32_t header = length;
            unsigned char raw[4];
            // The header is the int32 length in native byte order, and runLoop reads it back the
            // same way.
            std::memcpy(raw, &header, 4);
            m_ring.write(raw, 4);
            m_ring.write(bytes, length);
            ++m_records;
        } else {
            noteLossLocked();
        }
    }
    m_condition.wakeAll();
}

void BulkPusherThread::noteLostEvent()
{
    AnnotatedLocker lock(m_ring.mutex());
    if (terminateLocked())
        return;
    noteLossLocked();
    m_condition.wakeAll();
}

// With 3 records queued, m_lossAfter becomes 3; runLoop counts it down as it reads each record and
// delivers the loss when it reaches 0.
void BulkPusherThread::noteLossLocked()
{
    // Losses before the first is delivered are told as one, in the place of the first.
    if (m_lossAfter < 0)
        m_lossAfter = m_records;
}

void BulkPusherThread::discardPending()
{
    AnnotatedLocker lock(m_ring.mutex());
    m_ring.read(nullptr, m_ring.avail());
    m_records = 0;
    m_lossAfter = -1; // a loss of the old port is the old port's
    // Bumping the generation makes deliveringGeneration differ from generation for a record
    // runLoop had already taken out, which is how stale port data is told apart.
    ++m_generation;
}

unsigned int BulkPusherThread::generation()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_generation;
}

void BulkPusherThread::runLoop()
{
    for (;;) {
        unsigned char* bytes = nullptr;
        int32_t length = 0;
        bool loss = false;
        {
            AnnotatedLocker lock(m_ring.mutex());
            for (;;) {
                // A loss whose earlier records have all been read goes out before anything else,
                // even while terminating.
                if (m_lossAfter == 0) {
                    m_lossAfter = -1;
                    loss = true;
                    break;
                }
                const bool empty = m_ring.avail() == 0;
                // The loop exits only on an empty ring, so records queued before the terminate
                // request are still delivered.
                if (terminateLocked() && empty) {
                    commitToExitLocked();
                    return;
                }
                if (!empty)
                    break;
                waitAnnotated(m_condition, m_ring.mutex());
            }
            if (!loss) {
                unsigned char raw[4];
                m_ring.read(raw, 4);
                std::memcpy(&length, raw, 4);
                if (m_lossAfter > 0)
                    --m_lossAfter;
                if (length < 0 || length > m_ring.avail()) {
                    m_ring.read(nullptr, m_ring.avail()); // cannot happen; never trust it
                    m_records = 0;
                    // Setting m_lossAfter to 0 turns the drained contents into a single loss,
                    // delivered on the next pass.
                    m_lossAfter = 0;
                    continue;
                }
                --m_records;
                // At least one byte is allocated so new[] never gets zero, while a zero length
                // still delivers zero bytes.
                bytes = new unsigned char[length > 0 ? length : 1];
                m_ring.read(bytes, length);
            }
            // It is stamped under the lock, so it is the generation in force when the record or
            // loss was taken out.
            m_deliveringGeneration.store(m_generation);
        }
        // Delivery runs without the ring lock, so callbacks can keep queueing while a listener
        // works.
        if (loss) {
            deliverLoss();
            continue;
        }
        deliver(bytes, length);
        delete[] bytes;
    }
}

BulkEventPusherThread::~BulkEventPusherThread()
{
    // Stopping happens here in the derived destructor because the loop calls deliver, which is
    // pure virtual in the base and must not run once this part is destroyed.
    stopAndWait();
}

void BulkEventPusherThread::deliver(const unsigned char*, int)
{
    if (!m_transfer)
        return;
    // The record's bytes are ignored. Any device change makes the transfer check whether its open
    // port survived, and then the assistants are told.
    m_transfer->releaseConnectedDevPort();
    m_transfer->outputDeviceChange();
}

BulkPortEventPusherThread::~BulkPortEventPusherThread()
{
    stopAndWait();
}

void BulkPortEventPusherThread::deliver(const unsigned char* bytes, int length)
{
    if (m_transfer)
        m_transfer->outputReceiveData(bytes, length);
}

void BulkPortEventPusherThread::deliverLoss()
{
    if (m_transfer)
        m_transfer->outputError(BulkLibReceiveError);
}

} // namespace PLOME_M
