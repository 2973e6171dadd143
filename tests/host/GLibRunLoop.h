// The plug-in's run loop on a GLib main context, as a GTK host serves it: descriptors through a
// descriptor source, timers through a timeout source, on the default main context or on one of
// the host's own. Every call into the plug-in goes through the host's PluginCalls, which knows
// whether one is on the stack.
#pragma once

#include "tests/host/HostSupport.h"

#include <glib-unix.h>
#include <glib.h>

#include <functional>
#include <map>

namespace hosttest {

// The host's bookkeeping of its calls into the plug-in.
class PluginCalls
{
public:
    virtual ~PluginCalls() = default;

    bool inPlugin() const { return m_depth > 0; }
    void call(const std::function<void()>& intoPlugin)
    {
        beforeCall();
        ++m_depth;
        intoPlugin();
        --m_depth;
    }

protected:
    // Runs before each call into the plug-in.
    virtual void beforeCall() {}

private:
    int m_depth = 0;
};

class GLibRunLoop : public RunLoopObject
{
public:
    // context: where the sources go; null for the default main context.
    explicit GLibRunLoop(PluginCalls& calls, GMainContext* context = nullptr) : m_calls(calls), m_context(context) {}

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler || fd < 0)
            return kInvalidArgument;
        handler->addRef();
        auto* entry = new Entry{this, handler, nullptr, fd, nullptr};
        entry->source = attach(g_unix_fd_source_new(fd, G_IO_IN), G_SOURCE_FUNC(onFd), entry);
        m_entries[handler] = entry;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override { return remove(handler); }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler)
            return kInvalidArgument;
        handler->addRef();
        auto* entry = new Entry{this, nullptr, handler, -1, nullptr};
        entry->source = attach(g_timeout_source_new(guint(ms)), onTimer, entry);
        m_entries[handler] = entry;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override { return remove(handler); }

    size_t registered() const { return m_entries.size(); }

private:
    struct Entry
    {
        GLibRunLoop* loop;
        Linux::IEventHandler* events;
        Linux::ITimerHandler* timer;
        int fd;
        GSource* source;
    };

    GSource* attach(GSource* source, GSourceFunc callback, Entry* entry)
    {
        g_source_set_callback(source, callback, entry, nullptr);
        g_source_attach(source, m_context);
        return source;
    }

    tresult remove(FUnknown* handler)
    {
        auto it = m_entries.find(handler);
        if (it == m_entries.end())
            return kResultFalse;
        Entry* entry = it->second;
        m_entries.erase(it);
        g_source_destroy(entry->source);
        g_source_unref(entry->source);
        if (entry->events)
            entry->events->release();
        if (entry->timer)
            entry->timer->release();
        delete entry;
        return kResultOk;
    }
    // Called as the host calls its handlers: nothing of the entry is read after the call, since
    // a callback may unregister it.
    static gboolean onFd(gint, GIOCondition, gpointer data)
    {
        auto* entry = static_cast<Entry*>(data);
        Linux::IEventHandler* handler = entry->events;
        const int fd = entry->fd;
        handler->addRef();
        entry->loop->m_calls.call([&] { handler->onFDIsSet(fd); });
        handler->release();
        return G_SOURCE_CONTINUE;
    }
    static gboolean onTimer(gpointer data)
    {
        auto* entry = static_cast<Entry*>(data);
        Linux::ITimerHandler* handler = entry->timer;
        handler->addRef();
        entry->loop->m_calls.call([&] { handler->onTimer(); });
        handler->release();
        return G_SOURCE_CONTINUE;
    }

    PluginCalls& m_calls;
    GMainContext* m_context;
    std::map<FUnknown*, Entry*> m_entries;
};

} // namespace hosttest
