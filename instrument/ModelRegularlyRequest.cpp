#include "instrument/ModelRegularlyRequest.h"

#include "instrument/ModelThreadAnnotations.h"

#include "link/BulkLibTransfer.h"

namespace PLOME_M {

ModelRegularlyRequest::ModelRegularlyRequest(BulkLibTransfer* link, const unsigned char* message, int length,
                                             int interval)
    : m_link(link)
    , m_interval(interval > 0 ? interval : 1)
    , m_intervalSerial(0)
    , m_tag(0)
{
    if (message && length > 0)
        m_message.assign(message, message + length);
    start(QThread::LowPriority);
}

ModelRegularlyRequest::~ModelRegularlyRequest()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopRequested.store(true);
    }
    m_wake.notify_all();
    wait();
    annotateThreadJoined(this);
}

void ModelRegularlyRequest::startRequest(quint64 tag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tag = tag;
    requestActive.store(true);
}

void ModelRegularlyRequest::stopRequest()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    requestActive.store(false);
}

void ModelRegularlyRequest::setTimeInterval(int milliseconds)
{
    setTimeInterval(milliseconds, true);
}

void ModelRegularlyRequest::setTimeInterval(int milliseconds, bool activate)
{
    if (milliseconds <= 0)
        milliseconds = 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (milliseconds == m_interval) {
            if (!activate)
                requestActive.store(false);
            return;
        }
        m_interval = milliseconds;
        ++m_intervalSerial;
        requestActive.store(activate);
    }
    m_wake.notify_all();
}

int ModelRegularlyRequest::timeInterval() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interval;
}

void ModelRegularlyRequest::sendMessage()
{
    if (m_link && !m_message.empty())
        m_link->outputBulkPortData(m_message.data(), static_cast<int>(m_message.size()));
}

void ModelRegularlyRequest::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!stopRequested.load()) {
        const unsigned serial = m_intervalSerial;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_interval);
        const bool woken = m_wake.wait_until(lock, deadline, [&] {
            return stopRequested.load() || m_intervalSerial != serial;
        });
        if (stopRequested.load())
            break;
        if (woken || !requestActive.load())
            continue;

        // A tick: judge the previous request, then send the next one.
        const quint64 tag = m_tag;
        const bool unanswered = !replyReceived.exchange(false);
        lock.unlock();
        if (unanswered)
            emit timeOut(tag);
        sendMessage();
        lock.lock();
    }
    lock.unlock();
    annotateThreadEnd(this);
}

} // namespace PLOME_M
