// A host run loop made of the host's own Qt timers and socket notifiers, for a host with a Qt
// application of its own: its loop is the application's, and every call it makes into the
// plug-in's handlers is counted. Application thread only.
#pragma once

#include "tests/host/HostSupport.h"

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace hosttest {

class QtRunLoop : public RunLoopObject
{
public:
    ~QtRunLoop()
    {
        for (Handler& h : m_handlers)
            h.handler->release();
        for (Timer& t : m_timers)
            t.handler->release();
    }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler || fd < 0)
            return kInvalidArgument;
        handler->addRef();
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this, handler, fd] {
            ++calls;
            handler->onFDIsSet(fd);
        });
        m_handlers.push_back({handler, std::move(notifier)});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if (it->handler != handler)
                continue;
            // Perhaps called from inside its own activation: it goes once that is over.
            it->notifier->setEnabled(false);
            it->notifier.release()->deleteLater();
            it->handler->release();
            m_handlers.erase(it);
            return kResultOk;
        }
        return kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler)
            return kInvalidArgument;
        handler->addRef();
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(int(ms));
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, handler] {
            ++calls;
            handler->onTimer();
        });
        timer->start();
        m_timers.push_back({handler, std::move(timer)});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->handler != handler)
                continue;
            it->timer->stop();
            it->timer.release()->deleteLater();
            it->handler->release();
            m_timers.erase(it);
            return kResultOk;
        }
        return kResultFalse;
    }

    // The application's loop for ms, or until done() holds (asked every 10 ms by a timer of the
    // host's own, not counted); true when done.
    static bool run(int ms, const std::function<bool()>& done = nullptr)
    {
        if (done && done())
            return true;
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        if (done)
            check.start(10);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return done && done();
    }

    size_t handlerCount() const { return m_handlers.size(); }
    size_t timerCount() const { return m_timers.size(); }
    // The loop's calls into the plug-in's handlers.
    long calls = 0;

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::unique_ptr<QTimer> timer;
    };

    std::vector<Handler> m_handlers;
    std::vector<Timer> m_timers;
};

} // namespace hosttest
