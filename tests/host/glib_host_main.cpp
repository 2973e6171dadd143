// A host whose main loop is GLib's default main context, as a GTK host's is: the plug-in's run
// loop is served there through g_unix_fd_add and g_timeout_add. Once the plug-in has run for a
// while, the host attaches a source that deletes the only instance (view removed and released,
// terminate, release) just before it calls the plug-in's next run-loop callback, so that the
// deletion runs inside that callback if the plug-in iterates the host's context.
//
// Arguments: "editor" opens the editor first, in a 640x480 window of the host's own when a
// display opens (else without a parent). Standard output: "nested <n>", the host's sources
// dispatched while a plug-in callback was on the stack. Exit status 0 when that is 0, the
// instance went and nothing of the plug-in's stayed registered; another status names the step
// that failed.
#include "tests/host/BundleHost.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

// Last: Xlib's macros would clash with the headers above.
#include "tests/host/ProgramWindow.h"

using namespace hosttest;
using namespace Steinberg;

namespace {

// The host's own bookkeeping of its sources and of the plug-in's callbacks.
struct HostLoop
{
    int nested = 0;       // host sources dispatched while a plug-in callback ran
    bool inPlugin = false;
    bool armed = false;   // the next plug-in callback gets the deletion scheduled before it
    std::function<void()> deleteInstance;

    // Every host source starts here.
    void hostSource()
    {
        if (inPlugin)
            ++nested;
    }
    template <typename Call>
    void callPlugin(Call call)
    {
        if (armed && deleteInstance) {
            armed = false;
            g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
                auto* loop = static_cast<HostLoop*>(self);
                loop->hostSource();
                loop->deleteInstance();
                loop->deleteInstance = nullptr;
                return G_SOURCE_REMOVE;
            }, this, nullptr);
        }
        const bool outer = !inPlugin;
        inPlugin = true;
        call();
        if (outer)
            inPlugin = false;
    }
};

HostLoop s_loop;

// The plug-in's run loop on the default main context.
class GLibRunLoop : public RunLoopObject
{
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler || fd < 0)
            return kInvalidArgument;
        handler->addRef();
        auto* entry = new Entry{this, handler, nullptr, fd, 0};
        entry->source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, onFd, entry, nullptr);
        m_entries[handler] = entry;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        return remove(handler);
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler)
            return kInvalidArgument;
        handler->addRef();
        auto* entry = new Entry{this, nullptr, handler, -1, 0};
        entry->source = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms), onTimer, entry, nullptr);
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
        guint source;
    };

    tresult remove(FUnknown* handler)
    {
        auto it = m_entries.find(handler);
        if (it == m_entries.end())
            return kResultFalse;
        Entry* entry = it->second;
        m_entries.erase(it);
        g_source_remove(entry->source);
        if (entry->events)
            entry->events->release();
        if (entry->timer)
            entry->timer->release();
        delete entry;
        return kResultOk;
    }
    // Called as the host calls its handlers: the entry is looked up again, since a callback
    // may unregister it.
    static gboolean onFd(gint, GIOCondition, gpointer data)
    {
        auto* entry = static_cast<Entry*>(data);
        Linux::IEventHandler* handler = entry->events;
        const int fd = entry->fd;
        handler->addRef();
        s_loop.callPlugin([&] { handler->onFDIsSet(fd); });
        handler->release();
        return G_SOURCE_CONTINUE;
    }
    static gboolean onTimer(gpointer data)
    {
        auto* entry = static_cast<Entry*>(data);
        Linux::ITimerHandler* handler = entry->timer;
        handler->addRef();
        s_loop.callPlugin([&] { handler->onTimer(); });
        handler->release();
        return G_SOURCE_CONTINUE;
    }

    std::map<FUnknown*, Entry*> m_entries;
};

int run(bool withEditor)
{
    const ProgramWindow host;
    int status = 0;
    {
        Bundle bundle;
        if (!bundle.factory())
            return 21;
        GLibRunLoop runLoop;
        // The host's context offers the run loop, and so does the editor's frame.
        NamedHost application(u"GLib Host", &runLoop);
        FrameOn frame(&runLoop);
        Instance plugin = createInstance(bundle);
        if (!plugin || plugin.component->initialize(&application) != kResultOk)
            return 22;
        IPlugView* view = nullptr;
        if (withEditor) {
            view = plugin.controller->createView(Vst::ViewType::kEditor);
            if (!view || view->setFrame(&frame) != kResultOk)
                return 23;
            if (view->attached(host.parent(), kPlatformTypeX11EmbedWindowID) != kResultOk)
                return 24;
        }

        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        bool deleted = false;
        s_loop.deleteInstance = [&] {
            if (view) {
                view->removed();
                view->setFrame(nullptr);
                view->release();
                view = nullptr;
            }
            if (plugin.component->terminate() != kResultOk)
                status = 25;
            plugin = Instance();
            deleted = true;
            // The host goes on a while, its own sources firing, before it quits.
            g_timeout_add(300, [](gpointer l) -> gboolean {
                s_loop.hostSource();
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            }, loop);
        };
        // The host's own work: a redraw every 5 ms, and the deletion armed after a second.
        g_timeout_add(5, [](gpointer) -> gboolean {
            s_loop.hostSource();
            return G_SOURCE_CONTINUE;
        }, nullptr);
        g_timeout_add(1000, [](gpointer) -> gboolean {
            s_loop.hostSource();
            s_loop.armed = true;
            return G_SOURCE_REMOVE;
        }, nullptr);
        // The last guard: a plug-in that never calls back leaves the deletion unarmed.
        g_timeout_add(60000, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);

        std::printf("nested %d\n", s_loop.nested);
        std::fflush(stdout);
        if (!deleted)
            status = 26;
        else if (runLoop.registered() != 0)
            status = 27; // the plug-in left something registered
        else if (s_loop.nested != 0)
            status = 28;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    alarm(120);
    return run(argc > 1 && std::strcmp(argv[1], "editor") == 0);
}
