// Feeds queued send bytes to the transport's parser and port in pieces of at most
// BulkPortOutputDataSize bytes.
#pragma once

#include "link/RingWorkerThread.h"

#include <QWaitCondition>

#include <deque>

namespace PLOME_M {

class BulkLibTransfer;

class UsbBulkPortOutputThread : public RingWorkerThread
{
    Q_OBJECT

public:
    UsbBulkPortOutputThread(BulkLibTransfer* transfer, int ringSize);
    ~UsbBulkPortOutputThread() override;

    // Queues the bytes of one send of the current port generation, waiting for room while
    // a running thread drains. Bytes are dropped when terminate is set, when the generation
    // has moved on (the port was closed), when no thread runs to make room or when a write
    // of this send failed; false when any were dropped.
    bool pushEvent(const unsigned char* bytes, int length);
    bool pushEvent(const unsigned char* bytes, int length, unsigned int generation);

    // Empties the ring and starts a new port generation; a waiting sender drops its bytes.
    void discardPending();
    unsigned int generation();

    bool isEmptyBuffer();
    void requestOutput();

protected:
    void runLoop() override;
    // Terminate also wakes any waiting sender.
    void wakeForTerminateLocked() override;

private:
    // Consecutive bytes of one send in the ring.
    struct Run
    {
        unsigned int send;
        int bytes;
    };
    // Takes at most want bytes of the oldest send; names that send.
    int takePieceLocked(unsigned char* piece, int want, unsigned int* send);
    void dropSendLocked(unsigned int send);

    BulkLibTransfer* m_transfer;
    // Guarded by the ring lock:
    unsigned int m_generation;
    QWaitCondition m_room; // senders waiting for room
    // The ring's bytes by send, oldest first: a piece never spans two sends, so that a
    // failed write drops the rest of its own send only.
    std::deque<Run> m_runs;
    unsigned int m_sendCount;  // sends queued so far
    unsigned int m_failedSend; // the last send a failed write cut short; 0 for none
};

} // namespace PLOME_M
