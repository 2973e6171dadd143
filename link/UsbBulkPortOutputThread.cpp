/*
 * Runs the output worker. Senders copy bytes into the ring under its lock and record each send's
 * bytes as runs; the worker drains them piece by piece to the transfer's port. Senders wait on
 * m_room for space, and the worker waits on m_condition for bytes. A failed write drops the rest
 * of its own send. discardPending drops everything and advances the generation, so senders from an
 * older generation give up.
 */
#include "link/UsbBulkPortOutputThread.h"

#include "link/BulkLibTransfer.h"

#include <algorithm>

namespace PLOME_M {

UsbBulkPortOutputThread::UsbBulkPortOutputThread(BulkLibTransfer* transfer, int ringSize)
    : RingWorkerThread(ringSize)
    , m_transfer(transfer)
    , m_generation(0)
    , m_sendCount(0)
    , m_failedSend(0)
{
}

UsbBulkPortOutputThread::~UsbBulkPortOutputThread()
{
    stopAndWait();
}

void UsbBulkPortOutputThread::wakeForTerminateLocked()
{
    m_room.wakeAll();
}

bool UsbBulkPortOutputThread::pushEvent(const unsigned char* bytes, int length)
{
    // Captures the current generation, so only a discard that happens while this send is queueing
    // drops it.
    return pushEvent(bytes, length, generation());
}

bool UsbBulkPortOutputThread::pushEvent(const unsigned char* bytes, int length, unsigned int generation)
{
    // A null or empty input has nothing to queue and counts as success.
    if (!bytes || length <= 0)
        return true;
    AnnotatedLocker lock(m_ring.mutex());
    // The counter skips 0 when it wraps, because m_failedSend uses 0 for no failed send; after
    // 0xFFFFFFFF the next send is 1.
    if (++m_sendCount == 0)
        ++m_sendCount; // 0 names no send
    const unsigned int send = m_sendCount;
    int done = 0;
    while (done < length) {
        // Checked on every pass, since terminate, a discard or a failed write of this send can
        // happen while the sender waits for room.
        if (terminateLocked() || generation != m_generation || m_failedSend == send)
            return false;
        const int written = m_ring.write(bytes + done, length - done);
        done += written;
        if (written > 0) {
            // Bytes written after a wait join the same run when no other send queued in between;
            // otherwise a new run keeps the sends apart.
            if (!m_runs.empty() && m_runs.back().send == send)
                m_runs.back().bytes += written;
            else
                m_runs.push_back(Run{send, written});
            m_condition.wakeAll();
        }
        if (done < length) {
            // Without a running worker the ring never drains, so waiting here would never end.
            if (!isActiveLocked())
                return false; // nothing would ever make room
            waitAnnotated(m_room, m_ring.mutex());
        }
    }
    return true;
}

void UsbBulkPortOutputThread::dropSendLocked(unsigned int send)
{
    while (!m_runs.empty() && m_runs.front().send == send) {
        // Skips this send's bytes at the front of the ring, where takePieceLocked took the failed
        // piece from.
        m_ring.read(nullptr, m_runs.front().bytes);
        m_runs.pop_front();
    }
    // A sender still queueing this send drops the rest.
    m_failedSend = send;
    m_room.wakeAll();
}

void UsbBulkPortOutputThread::discardPending()
{
    AnnotatedLocker lock(m_ring.mutex());
    // Bytes and runs are cleared together, so the run counts keep matching the ring's contents.
    m_ring.read(nullptr, m_ring.avail());
    m_runs.clear();
    ++m_generation;
    m_room.wakeAll();
}

unsigned int UsbBulkPortOutputThread::generation()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_generation;
}

bool UsbBulkPortOutputThread::isEmptyBuffer()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_ring.avail() == 0;
}

void UsbBulkPortOutputThread::requestOutput()
{
    AnnotatedLocker lock(m_ring.mutex());
    m_condition.wakeAll();
}

void UsbBulkPortOutputThread::runLoop()
{
    for (;;) {
        int pending;
        {
            AnnotatedLocker lock(m_ring.mutex());
            for (;;) {
                const bool empty = m_ring.avail() == 0;
                // The loop ends only once the ring is empty, so bytes queued before terminate are
                // still written.
                if (terminateLocked() && empty) {
                    commitToExitLocked();
                    // Wakes senders waiting for room; they then find the thread inactive and give
                    // up.
                    m_room.wakeAll();
                    return;
                }
                if (!empty)
                    break;
                waitAnnotated(m_condition, m_ring.mutex());
            }
            // The count is taken once per pass; bytes pushed later are handled on the next outer
            // pass.
            pending = m_ring.avail();
        }

        while (pending > 0) {
            // Each piece is at most BulkPortOutputDataSize bytes, and takePieceLocked shortens it
            // further to the oldest send's run.
            int want = std::min(pending, BulkPortOutputDataSize);
            unsigned char* piece = new unsigned char[want];
            int taken;
            bool failed = false;
            if (m_transfer) {
                // A piece counts as waiting until it is written: take and write it under
                // the port lock, so that a direct send cannot overtake it.
                AnnotatedLocker portLock(&m_transfer->m_portLock);
                unsigned int send;
                {
                    AnnotatedLocker lock(m_ring.mutex());
                    taken = takePieceLocked(piece, want, &send);
                }
                if (taken > 0 && !m_transfer->outputBulkPortOutputThreadData(piece, taken)) {
                    // Nothing more of this send: above all not the footer that would make
                    // the instrument take what came before it.
                    AnnotatedLocker lock(m_ring.mutex());
                    dropSendLocked(send);
                    failed = true;
                }
            } else {
                // With no transfer, the bytes are taken from the ring and thrown away.
                AnnotatedLocker lock(m_ring.mutex());
                taken = takePieceLocked(piece, want, nullptr);
            }
            delete[] piece;
            if (failed) {
                m_transfer->outputError(BulkLibWriteError);
                break; // the ring holds less than counted
            }
            if (taken <= 0)
                break; // the ring was emptied meanwhile (port closed)
            pending -= taken;
        }
    }
}

int UsbBulkPortOutputThread::takePieceLocked(unsigned char* piece, int want, unsigned int* send)
{
    if (!m_runs.empty()) {
        // Limits the piece to the oldest run, so one write never mixes bytes of two sends.
        want = std::min(want, m_runs.front().bytes);
        if (send)
            *send = m_runs.front().send;
    } else if (send) {
        *send = 0;
    }
    const int taken = m_ring.read(piece, want);
    if (!m_runs.empty() && taken > 0) {
        m_runs.front().bytes -= taken;
        if (m_runs.front().bytes <= 0)
            m_runs.pop_front();
    }
    // Every take frees room in the ring, so waiting senders are woken.
    m_room.wakeAll();
    return taken;
}

} // namespace PLOME_M
