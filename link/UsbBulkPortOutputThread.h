// Feeds queued send bytes to the transport's parser and port in pieces of at most
// BulkPortOutputDataSize bytes.
#pragma once

#include "link/CircularBuffer.h"
#include "link/LockAnnotations.h"

#include <QThread>
#include <QWaitCondition>

namespace PLOME_M {

class BulkLibTransfer;

class UsbBulkPortOutputThread : public QThread
{
    Q_OBJECT

public:
    UsbBulkPortOutputThread(BulkLibTransfer* transfer, int ringSize);
    ~UsbBulkPortOutputThread() override;

    // Clears terminate and starts; a running thread goes on. A thread that has already
    // committed to end is waited for first (it holds no lock and writes nothing more).
    void requestStart(QThread::Priority priority);
    // Sets terminate and wakes the thread and any waiting sender; does not wait.
    void requestTerminate();

    // Queues bytes of the current port generation, waiting for room while a running
    // thread drains. Bytes are dropped when terminate is set, when the generation has
    // moved on (the port was closed) or when no thread runs to make room.
    void pushEvent(const unsigned char* bytes, int length);
    void pushEvent(const unsigned char* bytes, int length, unsigned int generation);

    // Empties the ring and starts a new port generation; a waiting sender drops its bytes.
    void discardPending();
    unsigned int generation();

    bool isEmptyBuffer();
    bool isTerminate();
    int availData();
    void requestOutput();

protected:
    void run() override;
    void runLoop();

private:
    BulkLibTransfer* m_transfer;
    QWaitCondition m_condition;
    CircularBuffer m_ring;
    bool m_terminate;
    // Guarded by the ring lock as well:
    bool m_exiting;      // run() decided to end
    bool m_active;       // started and not yet ending
    unsigned int m_generation;
    QWaitCondition m_room; // senders waiting for room
};

} // namespace PLOME_M
