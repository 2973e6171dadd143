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

    // Activates; the next tick sends. `tag` travels with the time-outs of this activation.
    void startRequest(quint64 tag = 0);
    void stopRequest();
    bool isRequestActive() const { return requestActive.load(); }

    // A new interval ends the current wait at once (no tick) and always activates;
    // the same interval changes nothing. Never waits for a tick.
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
    BulkLibTransfer* m_link;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> requestActive{false};
    int m_interval;             // guarded by m_mutex
    unsigned m_intervalSerial;  // guarded by m_mutex; a change ends the current wait
    quint64 m_tag;              // guarded by m_mutex
    std::vector<unsigned char> m_message;
};

} // namespace PLOME_M
