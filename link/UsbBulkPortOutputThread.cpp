#include "link/UsbBulkPortOutputThread.h"

#include "link/BulkLibTransfer.h"

#include <algorithm>

namespace PLOME_M {

UsbBulkPortOutputThread::UsbBulkPortOutputThread(BulkLibTransfer* transfer, int ringSize)
    : m_transfer(transfer)
    , m_ring(ringSize, false)
    , m_terminate(false)
    , m_exiting(false)
    , m_active(false)
    , m_generation(0)
{
}

UsbBulkPortOutputThread::~UsbBulkPortOutputThread()
{
    requestTerminate();
    waitForThread(this);
}

void UsbBulkPortOutputThread::requestStart(QThread::Priority priority)
{
    bool exiting;
    {
        AnnotatedLocker lock(m_ring.mutex());
        m_terminate = false;
        exiting = m_exiting;
    }
    if (exiting)
        waitForThread(this);
    {
        AnnotatedLocker lock(m_ring.mutex());
        m_exiting = false;
        m_active = true;
    }
    start(priority);
}

void UsbBulkPortOutputThread::requestTerminate()
{
    AnnotatedLocker lock(m_ring.mutex());
    m_terminate = true;
    m_condition.wakeAll();
    m_room.wakeAll();
}

void UsbBulkPortOutputThread::pushEvent(const unsigned char* bytes, int length)
{
    pushEvent(bytes, length, generation());
}

void UsbBulkPortOutputThread::pushEvent(const unsigned char* bytes, int length, unsigned int generation)
{
    if (!bytes || length <= 0)
        return;
    AnnotatedLocker lock(m_ring.mutex());
    int done = 0;
    while (done < length) {
        if (m_terminate || generation != m_generation)
            return;
        const int written = m_ring.write(bytes + done, length - done);
        done += written;
        if (written > 0)
            m_condition.wakeAll();
        if (done < length) {
            if (!m_active)
                return; // nothing would ever make room
            waitAnnotated(m_room, m_ring.mutex());
        }
    }
}

void UsbBulkPortOutputThread::discardPending()
{
    AnnotatedLocker lock(m_ring.mutex());
    m_ring.read(nullptr, m_ring.avail());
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

bool UsbBulkPortOutputThread::isTerminate()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_terminate;
}

int UsbBulkPortOutputThread::availData()
{
    AnnotatedLocker lock(m_ring.mutex());
    return m_ring.avail();
}

void UsbBulkPortOutputThread::requestOutput()
{
    AnnotatedLocker lock(m_ring.mutex());
    m_condition.wakeAll();
}

void UsbBulkPortOutputThread::run()
{
    runLoop();
    announceThreadEnd(this);
}

void UsbBulkPortOutputThread::runLoop()
{
    for (;;) {
        int pending;
        {
            AnnotatedLocker lock(m_ring.mutex());
            for (;;) {
                const bool empty = m_ring.avail() == 0;
                if (m_terminate && empty) {
                    m_exiting = true;
                    m_active = false;
                    m_room.wakeAll();
                    return;
                }
                if (!empty)
                    break;
                waitAnnotated(m_condition, m_ring.mutex());
            }
            pending = m_ring.avail();
        }

        while (pending > 0) {
            const int want = std::min(pending, BulkPortOutputDataSize);
            unsigned char* piece = new unsigned char[want];
            int taken;
            if (m_transfer) {
                // A piece counts as waiting until it is written: take and write it under
                // the port lock, so that a direct send cannot overtake it.
                AnnotatedLocker portLock(&m_transfer->m_portLock);
                {
                    AnnotatedLocker lock(m_ring.mutex());
                    taken = m_ring.read(piece, want);
                    m_room.wakeAll();
                }
                if (taken > 0)
                    m_transfer->outputBulkPortOutputThreadData(piece, taken);
            } else {
                AnnotatedLocker lock(m_ring.mutex());
                taken = m_ring.read(piece, want);
                m_room.wakeAll();
            }
            delete[] piece;
            if (taken <= 0)
                break; // the ring was emptied meanwhile (port closed)
            pending -= taken;
        }
    }
}

} // namespace PLOME_M
