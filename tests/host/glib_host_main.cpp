// A host whose main loop is GLib's default main context, as a GTK host's is: the plug-in's run
// loop is served there through a descriptor source and a timeout source, or ("own-context") on a
// main context of the host's own that a 2 ms source of its loop iterates. An idle source of the
// host's is always ready, so that any iteration of the default context inside a plug-in callback
// runs it. Once the instrument's state has reached the host (an edit of the host parameter), the
// host attaches a source that deletes the only instance (view removed and released, terminate,
// release) just before it calls the plug-in's next run-loop callback, so that the deletion runs
// inside that callback if the plug-in iterates the host's context.
//
// Arguments, in any order: "editor" opens the editor first, in a 640x480 window of the host's
// own when a display opens (else without a parent); "own-context" as said. Standard output:
// "edits <n>", the plug-in's edits of its host parameter, and "nested <n>", the host's sources
// dispatched while a plug-in callback was on the stack. Exit status 0 when that is 0, the
// instance went and nothing of the plug-in's stayed registered; another status names the step
// that failed.
#include "tests/host/BundleHost.h"
#include "tests/host/GLibRunLoop.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// Last: Xlib's macros would clash with the headers above.
#include "tests/host/ProgramWindow.h"

using namespace hosttest;
using namespace Steinberg;

namespace {

// The host's own bookkeeping of its sources and of the plug-in's callbacks.
class HostLoop : public PluginCalls
{
public:
    int nested = 0;       // host sources dispatched while a plug-in callback ran
    bool armed = false;   // the next plug-in callback gets the deletion scheduled before it
    std::function<void()> deleteInstance;

    // Every host source starts here.
    void hostSource()
    {
        if (inPlugin())
            ++nested;
    }

protected:
    void beforeCall() override
    {
        if (!armed || !deleteInstance)
            return;
        armed = false;
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
            auto* loop = static_cast<HostLoop*>(self);
            loop->hostSource();
            loop->deleteInstance();
            loop->deleteInstance = nullptr;
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }
};

HostLoop s_loop;

// The host serving its own context from its loop.
gboolean serveOwnContext(gpointer context)
{
    s_loop.hostSource();
    while (g_main_context_iteration(static_cast<GMainContext*>(context), FALSE)) {
    }
    return G_SOURCE_CONTINUE;
}

int run(bool withEditor, bool ownContext)
{
    const ProgramWindow host;
    int status = 0;
    {
        Bundle bundle;
        if (!bundle.factory())
            return 21;
        GMainContext* context = ownContext ? g_main_context_new() : nullptr;
        GLibRunLoop runLoop(s_loop, context);
        // The host's context offers the run loop, and so does the editor's frame.
        NamedHost application(u"GLib Host", &runLoop);
        FrameOn frame(&runLoop);
        ComponentHandler handler;
        Instance plugin = createInstance(bundle);
        if (!plugin || plugin.component->initialize(&application) != kResultOk
            || plugin.controller->setComponentHandler(&handler) != kResultOk)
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
            if (releaseInstance(plugin, view) != kResultOk)
                status = 25;
            deleted = true;
            // The host goes on a while, its own sources firing, before it quits.
            g_timeout_add(300, [](gpointer l) -> gboolean {
                s_loop.hostSource();
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            }, loop);
        };
        // The host's own work: a redraw every 5 ms, an idle source, its own context served, and
        // the deletion armed once the plug-in has edited its host parameter.
        const auto work = [](gpointer) -> gboolean {
            s_loop.hostSource();
            return G_SOURCE_CONTINUE;
        };
        const guint redraw = g_timeout_add(5, work, nullptr);
        const guint idle = g_idle_add(work, nullptr);
        const guint serve = context ? g_timeout_add(2, serveOwnContext, context) : 0;
        g_timeout_add(100, [](gpointer edits) -> gboolean {
            s_loop.hostSource();
            if (static_cast<ComponentHandler*>(edits)->edits().empty())
                return G_SOURCE_CONTINUE;
            s_loop.armed = true;
            return G_SOURCE_REMOVE;
        }, &handler);
        // The last guard: a plug-in that never calls back leaves the deletion unarmed.
        g_timeout_add(60000, [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        }, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        for (guint source : {redraw, idle, serve})
            if (source)
                g_source_remove(source);

        std::printf("edits %zu\n", handler.edits().size());
        std::printf("nested %d\n", s_loop.nested);
        std::fflush(stdout);
        if (handler.edits().empty())
            status = 29; // the instrument's state never reached the host
        else if (!deleted)
            status = 26;
        else if (runLoop.registered() != 0)
            status = 27; // the plug-in left something registered
        else if (s_loop.nested != 0)
            status = 28;
        if (context) {
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_context_unref(context);
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    alarm(120);
    bool withEditor = false;
    bool ownContext = false;
    for (int i = 1; i < argc; ++i) {
        withEditor = withEditor || std::strcmp(argv[i], "editor") == 0;
        ownContext = ownContext || std::strcmp(argv[i], "own-context") == 0;
    }
    return run(withEditor, ownContext);
}
