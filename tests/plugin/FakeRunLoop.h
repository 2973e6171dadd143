// A host run loop and a host object (context or plug frame) that hands it out.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace zelktest {

// Records registrations without running anything: timers run only when a test calls fire(), and
// event handlers are stored with their descriptor but never called. Each accepted handler gets a
// reference that is released again when it is unregistered.
class FakeRunLoop : public Steinberg::Linux::IRunLoop
{
public:
    using ITimerHandler = Steinberg::Linux::ITimerHandler;

    using IEventHandler = Steinberg::Linux::IEventHandler;
    // One registered event handler with the descriptor it was registered for.
    struct Watch
    {
        IEventHandler* handler;
        int fd;
    };

    // Takes the handler unless told to refuse (kNotImplemented); watches nothing by itself.
    Steinberg::tresult PLUGIN_API registerEventHandler(IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override
    {
        // refuseEvents makes both registering and unregistering answer kNotImplemented, like a
        // host loop that does not support descriptors.
        if (refuseEvents)
            return Steinberg::kNotImplemented;
        if (!handler)
            return Steinberg::kInvalidArgument;
        handler->addRef();
        watches.push_back({handler, fd});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) override
    {
        if (refuseEvents)
            return Steinberg::kNotImplemented;
        // Only the first matching entry is removed, so a handler registered twice needs two
        // unregistrations.
        auto it = std::find_if(watches.begin(), watches.end(), [&](const Watch& w) { return w.handler == handler; });
        if (it == watches.end())
            return Steinberg::kResultFalse;
        watches.erase(it);
        handler->release();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API registerTimer(ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval ms) override
    {
        // refuse fails only timer registration, separately from refuseEvents, so a test can refuse
        // either kind.
        if (refuse || !handler)
            return Steinberg::kResultFalse;
        handler->addRef();
        timers.push_back(handler);
        // interval keeps only the last registered interval; registrations counts accepted timers
        // and never goes down on unregistering.
        interval = ms;
        ++registrations;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) override
    {
        // unregisterTimer ignores refuse, so a timer taken before refuse was set can still be
        // removed.
        auto it = std::find(timers.begin(), timers.end(), handler);
        if (it == timers.end())
            return Steinberg::kResultFalse;
        timers.erase(it);
        handler->release();
        return Steinberg::kResultOk;
    }

    // The host's loop calling its timers once.
    void fire()
    {
        // Iterates over a copy so that onTimer may register or unregister timers without
        // invalidating the iteration.
        const std::vector<ITimerHandler*> now = timers;
        for (ITimerHandler* t : now)
            t->onTimer();
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        // Answers for IRunLoop and FUnknown, adding a reference that the caller must release.
        if (Steinberg::FUnknownPrivate::iidEqual(iid, IRunLoop::iid)
            || Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = static_cast<IRunLoop*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // These only count references; release never deletes the object, so the test owns its lifetime
    // and reads refs to find leaks.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }

    std::vector<ITimerHandler*> timers;
    std::vector<Watch> watches;
    bool refuseEvents = false;
    Steinberg::Linux::TimerInterval interval = 0;
    int registrations = 0;
    bool refuse = false;
    std::atomic<int> refs{0}; // references others hold
};

// A host context or plug frame: offers the run loop when it has one.
class FakeHostObject : public Steinberg::FUnknown
{
public:
    // The loop may be null; the object then offers no run loop.
    explicit FakeHostObject(FakeRunLoop* loop) : m_loop(loop) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        // The run loop request is forwarded, so the new reference is counted on the loop rather
        // than on this object.
        if (m_loop && Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid))
            return m_loop->queryInterface(iid, obj);
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }

    std::atomic<int> refs{0};

private:
    FakeRunLoop* m_loop;
};

} // namespace zelktest
