// Pieces of a VST 3 host: the host context (with or without IHostApplication, with a run loop
// that the host drives), a plug frame with a run loop of its own, a component handler that
// records edits, and a memory stream whose reads and writes can be cut short or fail.
#pragma once

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {

using namespace Steinberg;

inline bool sameIid(const TUID a, const TUID b)
{
    return FUnknownPrivate::iidEqual(a, b);
}

// The face I of object with a reference of its own, or null.
template <typename I>
IPtr<I> queryFace(FUnknown* object)
{
    if (!object)
        return nullptr;
    I* face = nullptr;
    if (object->queryInterface(I::iid, reinterpret_cast<void**>(&face)) != kResultOk || !face)
        return nullptr;
    return owned(face);
}

// Reference counting of host objects that live on the stack of a test: the count is only
// watched, never used to delete.
#define HOSTTEST_REFCOUNT                                          \
    uint32 PLUGIN_API addRef() override { return ++refs; }        \
    uint32 PLUGIN_API release() override { return --refs; }       \
    std::atomic<int> refs{0};

// What every host run loop here answers as a COM object.
class RunLoopObject : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, Linux::IRunLoop::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT
};

// A host run loop as the reference host's: it sleeps in poll() on its own descriptors and on
// those the plug-in registered, and runs the plug-in's timers only after something woke it; a
// round that no descriptor ends runs nothing. Main thread only.
class PollRunLoop : public RunLoopObject
{
public:
    using Clock = std::chrono::steady_clock;

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler || fd < 0)
            return kInvalidArgument;
        handler->addRef();
        m_handlers.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        bool found = false;
        for (auto it = m_handlers.begin(); it != m_handlers.end();) {
            if (it->handler != handler) {
                ++it;
                continue;
            }
            it->handler->release();
            it = m_handlers.erase(it);
            found = true;
        }
        return found ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler)
            return kInvalidArgument;
        handler->addRef();
        m_timers.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.handler == handler; });
        if (it == m_timers.end())
            return kResultFalse;
        it->handler->release();
        m_timers.erase(it);
        return kResultOk;
    }

    // A descriptor of the host's own (its X connection); onReady runs when it is readable.
    void watchOwn(int fd, std::function<void()> onReady) { m_own.push_back({fd, std::move(onReady)}); }

    // One round: sleeps until a descriptor is ready or waitMs passed (-1: no limit), then calls
    // the ready ones and the timers that are due. False when nothing woke it.
    bool round(int waitMs)
    {
        std::vector<pollfd> fds;
        for (const Own& own : m_own)
            fds.push_back({own.fd, POLLIN, 0});
        const std::vector<Handler> handlers = m_handlers;
        for (const Handler& h : handlers)
            fds.push_back({h.fd, POLLIN, 0});
        if (poll(fds.data(), nfds_t(fds.size()), waitMs) <= 0)
            return false;
        ++wakes;
        const std::vector<Own> own = m_own;
        for (size_t i = 0; i < own.size(); ++i)
            if (fds[i].revents)
                own[i].onReady();
        for (size_t i = 0; i < handlers.size(); ++i) {
            // Only while still registered: a callback before may have unregistered it.
            if (fds[own.size() + i].revents && registered(handlers[i]))
                handlers[i].handler->onFDIsSet(handlers[i].fd);
        }
        const auto now = Clock::now();
        const std::vector<Timer> timers = m_timers;
        for (const Timer& t : timers) {
            auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& m) { return m.handler == t.handler; });
            if (it == m_timers.end() || it->due > now)
                continue;
            it->due = now + it->interval;
            t.handler->onTimer();
        }
        return true;
    }

    // Rounds until done() holds (asked after each round) or ms passed.
    bool run(int ms, const std::function<bool()>& done)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (done())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return false;
            round(int(left));
        }
    }

    size_t handlerCount() const { return m_handlers.size(); }
    size_t timerCount() const { return m_timers.size(); }
    int wakes = 0;

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    struct Own
    {
        int fd;
        std::function<void()> onReady;
    };
    bool registered(const Handler& h) const
    {
        return std::any_of(m_handlers.begin(), m_handlers.end(),
                           [&](const Handler& m) { return m.handler == h.handler && m.fd == h.fd; });
    }

    std::vector<Handler> m_handlers;
    std::vector<Timer> m_timers;
    std::vector<Own> m_own;
};

// A host object that offers the given run loop and nothing else (a factory's host context, or
// an instance's context without IHostApplication).
class RunLoopHost : public FUnknown
{
public:
    explicit RunLoopHost(Linux::IRunLoop* loop) : m_loop(loop) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (m_loop && sameIid(iid, Linux::IRunLoop::iid))
            return m_loop->queryInterface(iid, obj);
        if (sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<FUnknown*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

private:
    Linux::IRunLoop* m_loop;
};

// The host's run loop: timers registered by the plug-in fire while the host runs it.
class RunLoop : public RunLoopObject
{
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor) override
    {
        return handler ? kResultOk : kInvalidArgument; // no descriptors are watched here
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler)
            return kInvalidArgument;
        std::lock_guard<std::mutex> lock(m_mutex);
        handler->addRef();
        m_timers.push_back(handler);
        interval = ms;
        ++registrations;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_timers.begin(), m_timers.end(), handler);
        if (it == m_timers.end())
            return kResultFalse;
        m_timers.erase(it);
        handler->release();
        return kResultOk;
    }

    // Fires the timers every 10 ms for ms milliseconds, or until done() holds.
    bool run(int ms, const std::function<bool()>& done = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            fire();
            if (done && done())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return !done;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void fire()
    {
        std::vector<Linux::ITimerHandler*> now;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            now = m_timers;
        }
        for (Linux::ITimerHandler* t : now)
            t->onTimer();
    }
    size_t timerCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.size();
    }

    Linux::TimerInterval interval = 0;
    int registrations = 0;

private:
    std::mutex m_mutex;
    std::vector<Linux::ITimerHandler*> m_timers;
};

// The host context handed to initialize. With a name it offers IHostApplication; hasName false
// makes getName fail; offersApplication false offers neither that nor anything but FUnknown
// and the run loop.
class HostContext : public Vst::IHostApplication
{
public:
    explicit HostContext(std::u16string name = u"ZELK Test Host", bool offersApplication = true,
                         bool hasName = true)
        : m_name(std::move(name))
        , m_offersApplication(offersApplication)
        , m_hasName(hasName)
    {
    }

    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        ++nameCalls;
        if (!m_hasName)
            return kResultFalse;
        const size_t n = std::min<size_t>(m_name.size(), 127);
        for (size_t i = 0; i < n; ++i)
            name[i] = static_cast<Vst::TChar>(m_name[i]);
        name[n] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (m_offersApplication && sameIid(iid, Vst::IHostApplication::iid)) {
            addRef();
            *obj = static_cast<Vst::IHostApplication*>(this);
            return kResultOk;
        }
        if (sameIid(iid, Linux::IRunLoop::iid))
            return runLoop.queryInterface(iid, obj);
        if (sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<FUnknown*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

    RunLoop runLoop;
    std::atomic<int> nameCalls{0};

private:
    std::u16string m_name;
    bool m_offersApplication;
    bool m_hasName;
};

// The host window's frame of a plug-in view: offers the run loop and resizes the view on request.
template <typename Loop>
class PlugFrameWith : public IPlugFrame
{
public:
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        ++resizes;
        return view && newSize ? view->onSize(newSize) : kInvalidArgument;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, IPlugFrame::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (sameIid(iid, Linux::IRunLoop::iid))
            return runLoop.queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

    Loop runLoop;
    int resizes = 0;
};
using PlugFrame = PlugFrameWith<RunLoop>;

// A named host application whose context offers the given run loop, or none (null).
class NamedHost : public Vst::IHostApplication
{
public:
    NamedHost(const char16_t* name, Linux::IRunLoop* loop) : m_name(name), m_loop(loop) {}
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        size_t i = 0;
        for (; m_name[i] && i < 127; ++i)
            name[i] = Vst::TChar(m_name[i]);
        name[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, Vst::IHostApplication::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Vst::IHostApplication*>(this);
            return kResultOk;
        }
        if (m_loop && sameIid(iid, Linux::IRunLoop::iid))
            return m_loop->queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

private:
    const char16_t* m_name;
    Linux::IRunLoop* m_loop;
};

// The frame of a plug-in view in a host window: offers the host's run loop and resizes the view.
class FrameOn : public IPlugFrame
{
public:
    explicit FrameOn(Linux::IRunLoop* loop) : m_loop(loop) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        return view && size ? view->onSize(size) : kInvalidArgument;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, IPlugFrame::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (sameIid(iid, Linux::IRunLoop::iid))
            return m_loop->queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

private:
    Linux::IRunLoop* m_loop;
};

struct Edit
{
    enum Kind { Begin, Perform, End, Dirty, Restart } kind;
    Vst::ParamID id;
    double value;
};

class ComponentHandler : public Vst::IComponentHandler, public Vst::IComponentHandler2
{
public:
    tresult PLUGIN_API beginEdit(Vst::ParamID id) override { return add({Edit::Begin, id, 0}); }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue v) override
    {
        return add({Edit::Perform, id, v});
    }
    tresult PLUGIN_API endEdit(Vst::ParamID id) override { return add({Edit::End, id, 0}); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return add({Edit::Restart, 0, double(flags)}); }
    tresult PLUGIN_API setDirty(TBool state) override { return add({Edit::Dirty, 0, state ? 1.0 : 0.0}); }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return kResultFalse; }
    tresult PLUGIN_API startGroupEdit() override { return kResultOk; }
    tresult PLUGIN_API finishGroupEdit() override { return kResultOk; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, Vst::IComponentHandler::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<Vst::IComponentHandler*>(this);
            return kResultOk;
        }
        if (sameIid(iid, Vst::IComponentHandler2::iid)) {
            addRef();
            *obj = static_cast<Vst::IComponentHandler2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

    std::vector<Edit> edits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_edits;
    }
    int count(Edit::Kind kind, Vst::ParamID id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_edits.begin(), m_edits.end(),
                                 [&](const Edit& e) { return e.kind == kind && e.id == id; }));
    }

private:
    tresult add(const Edit& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_edits.push_back(e);
        return kResultOk;
    }
    std::mutex m_mutex;
    std::vector<Edit> m_edits;
};

// A stream over a byte vector. Reads deliver at most readPiece bytes a call (0: all asked);
// readLimit and writeLimit cut the stream after that many bytes in total (a later call takes
// fewer or none, answering kResultOk); failReadAt and failWriteAt make the nth call (1 = first)
// answer kInternalError.
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<unsigned char> bytes) : data(std::move(bytes)) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        ++reads;
        if (numBytesRead)
            *numBytesRead = 0;
        if (failReadAt && reads == failReadAt)
            return kInternalError;
        if (numBytes < 0 || (numBytes > 0 && !buffer))
            return kInvalidArgument;
        largestRead = std::max(largestRead, numBytes);
        size_t n = std::min<size_t>(size_t(numBytes), data.size() - std::min(position, data.size()));
        if (readPiece > 0)
            n = std::min<size_t>(n, size_t(readPiece));
        if (readLimit >= 0)
            n = std::min<size_t>(n, size_t(std::max<int64>(0, readLimit - int64(position))));
        if (n)
            std::memcpy(buffer, data.data() + position, n);
        position += n;
        if (numBytesRead)
            *numBytesRead = int32(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        ++writes;
        if (numBytesWritten)
            *numBytesWritten = 0;
        if (failWriteAt && writes == failWriteAt)
            return kInternalError;
        if (numBytes < 0 || (numBytes > 0 && !buffer))
            return kInvalidArgument;
        size_t n = size_t(numBytes);
        if (writeLimit >= 0)
            n = std::min<size_t>(n, size_t(std::max<int64>(0, writeLimit - int64(position))));
        if (position + n > data.size())
            data.resize(position + n);
        if (n)
            std::memcpy(data.data() + position, buffer, n);
        position += n;
        if (numBytesWritten)
            *numBytesWritten = int32(n);
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? int64(position) : int64(data.size());
        const int64 target = base + pos;
        if (target < 0)
            return kResultFalse;
        position = size_t(target);
        if (result)
            *result = target;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (!pos)
            return kInvalidArgument;
        *pos = int64(position);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameIid(iid, IBStream::iid) || sameIid(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IBStream*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    HOSTTEST_REFCOUNT

    void rewind() { position = 0; }

    std::vector<unsigned char> data;
    size_t position = 0;
    int32 readPiece = 0;
    int64 readLimit = -1;
    int64 writeLimit = -1;
    int failReadAt = 0;
    int failWriteAt = 0;
    int reads = 0;
    int writes = 0;
    int32 largestRead = 0;
};

// A blob of the host state channels: a little-endian length word, then the payload.
inline std::vector<unsigned char> stateBlob(uint32 length, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> out{static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length >> 16),
                                   static_cast<unsigned char>(length >> 24)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline uint32 lengthWord(const std::vector<unsigned char>& blob)
{
    if (blob.size() < 4)
        return 0;
    return uint32(blob[0]) | (uint32(blob[1]) << 8) | (uint32(blob[2]) << 16) | (uint32(blob[3]) << 24);
}

} // namespace hosttest
