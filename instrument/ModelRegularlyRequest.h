// A poller: while active, sends one fixed request at a fixed interval and signals
// timeOut when nothing was reported since its previous tick.
#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace PLOME_M {

class BulkLibTransfer;

class ModelRegularlyRequest : public QThread
{
    Q_OBJECT

public:
    // Copies the message and starts the thread (low priority), inactive.
    ModelRegularlyRequest(BulkLibTransfer* link, const unsigned char* message, int length, int interval);
    ~ModelRegularlyRequest() override;

    // Activates; an inactive poller sends its first request at once, or once the interval
    // has passed since its last request of the same tag. `tag` travels with the time-outs
    // of this activation.
    void startRequest(quint64 tag = 0);
    void stopRequest();
    bool isRequestActive() const { return requestActive.load(); }

    // A new interval ends the current wait at once (no tick; the next one comes a whole new
    // interval later, or as the first request of an activation) and always activates; the
    // same interval changes nothing. Never waits for a tick.
    void setTimeInterval(int milliseconds);
    // The same, but leaves the poller active only when `activate` is set.
    void setTimeInterval(int milliseconds, bool activate);
    int timeInterval() const;

    // Writes the message once.
    void sendMessage();

    // Set by the owner when a reply came.
    std::atomic<bool> replyReceived{true};

signals:
    void timeOut(quint64 tag);

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;
    // The first tick of an activation; called with m_mutex held.
    void planFirstTick(Clock::time_point now);

    BulkLibTransfer* m_link;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> requestActive{false};
    // Guarded by m_mutex:
    int m_interval;
    unsigned m_wakeSerial;      // a change ends the current wait and re-plans the next tick
    quint64 m_tag;
    Clock::time_point m_nextTick;
    bool m_firstTickPending;    // activated, its first request not sent yet
    bool m_hasSent;
    Clock::time_point m_lastSent;
    quint64 m_lastSentTag;
    std::vector<unsigned char> m_message;
};

} // namespace PLOME_M
