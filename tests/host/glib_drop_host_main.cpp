// A host whose main loop is GLib's default main context, as a GTK host's is (the plug-in's run
// loop served as zelk_glib_host serves it), with the editor open in a 640x480 window of its own
// and, beside it, a track list of its own that takes file drops: a window on an X connection of
// the host's own, whose descriptor a GLib source on the default context watches, and the target
// side of XDND done by hand. The test moves the pointer; this program only answers.
//
// Arguments: "release" also deletes the instance (view removed and released, terminate, release)
// from a host source scheduled when the target has accepted the drag's first position, so during
// the drag when the drag lets the host's context run. "wait" makes the track list ask for the
// drag's data as Qt 6 does, at the first position and at the drop: it converts XdndSelection and
// waits for the answer on the main thread, reading only its own connection, up to 5 s; at the
// drop it also asks for the selection's TIMESTAMP, and for the URLs a millisecond before it.
//
// Standard output, one line each:
//   window <id> / target <id>  the editor's host window and the track list, both mapped
//   over <n>                   the track list accepted its nth position of a drag
//   deleted <0|1>              the release ran; 1 when the plug-in was on the stack (a callback
//                              of the host's, or the drag's loop running the host's sources)
//   drop <uri>\t<path>         a dropped URL and the file GLib reads it as ("error: ..." if none)
//   left <n>                   the drag left the track list without a drop, n positions accepted
//   unanswered <ms>            the drop's data did not come within ms
//   waited <position|drop> <ms> <uri>  ("wait") how long a wait for the data took, and the
//                              first URL it brought (empty when none came)
//   position <time>            ("wait") the time of the first position
//   stamp <time>               ("wait") the TIMESTAMP of the selection at the drop, 0 for none
//   early <answered|refused>   ("wait") the URLs asked for at the millisecond before that
//   owned <0|1>                after the drag (before the host's release of the instance, unless
//                              it ran during the drag): XdndSelection still has an owner, after
//                              a wait of up to 5 s for it to go
//   dispatches <n>             the track list's source dispatched while the plug-in was on the
//                              stack: during the drag, whose loop holds the host's stack
//   gone <0|1>                 after the drag: the instance went, its editor left the host's
//                              window and nothing of the plug-in stays registered
// It ends once a drop, a leave or no answer came and no plug-in callback is on the stack. Exit
// status 0 unless a step failed: 2x set-up, 30 no drag reached the track list.
#include "driver/DriverControl.h"
#include "tests/host/BundleHost.h"
#include "tests/host/GLibRunLoop.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <poll.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/host/ProgramWindow.h"

using namespace hosttest;
using namespace Steinberg;

namespace {

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

// The plug-in is on the host's stack: a callback of the host's runs, or a host source is being
// dispatched from inside another dispatch (the drag's loop iterating the host's context from
// one of the plug-in's sources there).
bool pluginOnStack(const PluginCalls& calls)
{
    return calls.inPlugin() || g_main_depth() > 1;
}

// The track list: takes text/uri-list drops with the copy action.
class DropTarget
{
    static constexpr int ConversionTimeoutMs = 10000;
    static constexpr int WaitTimeoutMs = 5000; // Qt 6's clipboard time-out

public:
    // On an X connection of its own.
    DropTarget(const PluginCalls& calls, bool waits)
        : m_display(XOpenDisplay(nullptr))
        , m_calls(calls)
        , m_waits(waits)
    {
        Display* display = m_display;
        if (!display)
            return;
        const int screen = DefaultScreen(display);
        m_window = XCreateSimpleWindow(display, RootWindow(display, screen), 700, 100, 300, 300, 0,
                                       BlackPixel(display, screen), WhitePixel(display, screen));
        const long version = 5;
        XChangeProperty(display, m_window, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XMapWindow(display, m_window);
        XSync(display, False);
        m_source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, onConnection, this);
    }
    ~DropTarget()
    {
        if (!m_display)
            return;
        g_source_remove(m_source);
        if (m_conversionTimeout)
            g_source_remove(m_conversionTimeout);
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    Window window() const { return m_window; }
    bool ended() const { return m_dropped || m_left || m_unanswered; }
    Window dragSelectionOwner() { return XGetSelectionOwner(m_display, atom("XdndSelection")); }

    int dispatchesInPlugin = 0;
    // Runs once, from the source, after the status that accepted the first position.
    std::function<void()> firstAccepted;

private:
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }

    static gboolean onConnection(gint, GIOCondition, gpointer self)
    {
        auto* target = static_cast<DropTarget*>(self);
        if (pluginOnStack(target->m_calls))
            ++target->dispatchesInPlugin;
        // Also what our own round trips below read into Xlib's queue.
        while (XPending(target->m_display)) {
            XEvent event;
            XNextEvent(target->m_display, &event);
            target->handle(event);
        }
        return G_SOURCE_CONTINUE;
    }

    void handle(const XEvent& event)
    {
        if (event.type == SelectionNotify && event.xselection.requestor == m_window) {
            received(event.xselection.property);
            return;
        }
        if (event.type != ClientMessage || event.xclient.window != m_window)
            return;
        const long* data = event.xclient.data.l;
        const Atom type = event.xclient.message_type;
        if (type == atom("XdndEnter")) {
            m_dragSource = Window(data[0]);
            m_offered = offers(data, atom("text/uri-list"));
        } else if (type == atom("XdndPosition") && Window(data[0]) == m_dragSource) {
            if (m_waits && m_offered && m_overs == 0) {
                say("position %lu", static_cast<unsigned long>(data[3]));
                say("waited position %s", waitForData(Time(data[3])).c_str());
            }
            send(atom("XdndStatus"), m_offered ? 3 : 2, 0, 0, m_offered ? long(atom("XdndActionCopy")) : 0);
            if (m_offered) {
                say("over %d", ++m_overs);
                if (m_overs == 1 && firstAccepted)
                    firstAccepted();
            }
        } else if (type == atom("XdndLeave") && Window(data[0]) == m_dragSource) {
            m_dragSource = 0;
            m_left = true;
            say("left %d", m_overs);
        } else if (type == atom("XdndDrop") && Window(data[0]) == m_dragSource) {
            if (!m_offered) {
                send(atom("XdndFinished"), 0, 0, 0, 0);
                return;
            }
            if (m_waits) {
                const std::string waited = waitForData(Time(data[2]));
                say("waited drop %s", waited.c_str());
                // Before the drop is finished, while the source keeps its data.
                std::string stamp;
                const unsigned long owned =
                    convert("TIMESTAMP", Time(data[2]), &stamp) && stamp.size() >= sizeof(long)
                    ? *reinterpret_cast<const unsigned long*>(stamp.data())
                    : 0;
                say("stamp %lu", owned);
                std::string early;
                if (owned)
                    say("early %s", convert("text/uri-list", Time(owned - 1), &early) ? "answered" : "refused");
                dropped(firstUri(m_waitedList));
                return;
            }
            XConvertSelection(m_display, atom("XdndSelection"), atom("text/uri-list"), atom("ZELK_DROP"), m_window,
                              Time(data[2]));
            XFlush(m_display);
            // A source that goes away before it answers leaves the conversion unanswered.
            m_conversionTimeout = g_timeout_add(ConversionTimeoutMs, [](gpointer self) -> gboolean {
                auto* target = static_cast<DropTarget*>(self);
                target->m_conversionTimeout = 0;
                target->m_dragSource = 0;
                target->m_unanswered = true;
                say("unanswered %d", ConversionTimeoutMs);
                return G_SOURCE_REMOVE;
            }, this);
        }
    }

    // The types of an XdndEnter: up to three in the message, else the source's XdndTypeList.
    bool offers(const long* data, Atom wanted)
    {
        std::vector<Atom> types;
        if (data[1] & 1) {
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* list = nullptr;
            if (XGetWindowProperty(m_display, Window(data[0]), atom("XdndTypeList"), 0, 1024, False, XA_ATOM, &actual,
                                   &format, &count, &after, &list)
                    == Success
                && list) {
                const auto* atoms = reinterpret_cast<const Atom*>(list);
                types.assign(atoms, atoms + count);
                XFree(list);
            }
        } else {
            types = {Atom(data[2]), Atom(data[3]), Atom(data[4])};
        }
        return std::find(types.begin(), types.end(), wanted) != types.end();
    }

    // Converts XdndSelection to a URL list and waits for the answer here. "<ms> <first URL>";
    // the list in m_waitedList.
    std::string waitForData(Time time)
    {
        const gint64 start = g_get_monotonic_time();
        m_waitedList.clear();
        convert("text/uri-list", time, &m_waitedList);
        const long long ms = (g_get_monotonic_time() - start) / 1000;
        return std::to_string(ms) + " " + firstUri(m_waitedList);
    }

    // Converts XdndSelection to target at time and waits for the answer here, up to 5 s, reading
    // only our own connection; other events stay queued for the source. False when none came or
    // the owner refused; the answer's bytes in *data.
    bool convert(const char* target, Time time, std::string* data)
    {
        XConvertSelection(m_display, atom("XdndSelection"), atom(target), atom("ZELK_WAIT"), m_window, time);
        XFlush(m_display);
        const gint64 end = g_get_monotonic_time() + gint64(WaitTimeoutMs) * 1000;
        for (;;) {
            XEvent event;
            // An answer to an earlier wait that came too late is dropped.
            if (XCheckTypedWindowEvent(m_display, m_window, SelectionNotify, &event) && event.xselection.time == time
                && event.xselection.target == atom(target)) {
                if (event.xselection.property == 0)
                    return false;
                *data = readProperty(event.xselection.property);
                return true;
            }
            const gint64 now = g_get_monotonic_time();
            if (now >= end)
                return false;
            pollfd fd = {ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, int((end - now) / 1000) + 1);
        }
    }

    // Xlib hands items of 32 bits over as longs.
    std::string readProperty(Atom property)
    {
        std::string value;
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(m_display, m_window, property, 0, 1 << 20, True, AnyPropertyType, &actual, &format,
                               &count, &after, &bytes)
                == Success
            && bytes) {
            value.assign(reinterpret_cast<const char*>(bytes), format == 32 ? count * sizeof(long) : count);
            XFree(bytes);
        }
        return value;
    }

    // The first URL of a list: lines ended by CR LF, comments starting with '#'.
    static std::string firstUri(const std::string& list)
    {
        std::string uri;
        for (size_t at = 0; at < list.size() && uri.empty();) {
            const size_t end = std::min(list.find('\n', at), list.size());
            std::string line = list.substr(at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty() && line[0] != '#')
                uri = line;
            at = end + 1;
        }
        return uri;
    }

    void received(Atom property)
    {
        if (!m_conversionTimeout)
            return; // none asked for, or given up
        g_source_remove(m_conversionTimeout);
        m_conversionTimeout = 0;
        dropped(firstUri(property != 0 ? readProperty(property) : std::string()));
    }

    // Reports the drop of uri (none when empty) and finishes it.
    void dropped(const std::string& uri)
    {
        GError* error = nullptr;
        gchar* path = uri.empty() ? nullptr : g_filename_from_uri(uri.c_str(), nullptr, &error);
        say("drop %s\t%s%s", uri.c_str(), path ? "" : "error: ", path ? path : error ? error->message : "no URL");
        g_free(path);
        g_clear_error(&error);
        send(atom("XdndFinished"), uri.empty() ? 0 : 1, uri.empty() ? 0 : long(atom("XdndActionCopy")), 0, 0);
        m_dragSource = 0;
        m_dropped = true;
    }

    // A client message from the track list to the drag's source: the window, then four longs.
    void send(Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.display = m_display;
        message.xclient.window = m_dragSource;
        message.xclient.message_type = type;
        message.xclient.format = 32;
        message.xclient.data.l[0] = long(m_window);
        message.xclient.data.l[1] = l1;
        message.xclient.data.l[2] = l2;
        message.xclient.data.l[3] = l3;
        message.xclient.data.l[4] = l4;
        XSendEvent(m_display, m_dragSource, False, NoEventMask, &message);
        XFlush(m_display);
    }

    Display* m_display;
    const PluginCalls& m_calls;
    const bool m_waits;
    std::string m_waitedList;
    Window m_window = 0;
    guint m_source = 0;
    Window m_dragSource = 0;
    bool m_offered = false;
    int m_overs = 0;
    bool m_dropped = false;
    bool m_left = false;
    bool m_unanswered = false;
    guint m_conversionTimeout = 0;
};

PluginCalls s_calls;

// The work of a host source: it stays while it answers true.
using Tick = std::function<bool()>;
gboolean onTick(gpointer tick)
{
    return (*static_cast<Tick*>(tick))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool childless(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    return count == 0;
}

int run(bool releaseDuringDrag, bool waits)
{
    const ProgramWindow host;
    if (!host.display)
        return 20;
    Display* const display = host.display;
    const Window window = host.window;

    int status = 0;
    {
        Bundle bundle;
        if (!bundle.factory())
            return 21;
        // The emulated instrument in the copy of the driver component that the plug-in loads.
        PLOME_M::driver::DriverControl* driver = PLOME_M::driver::OpenDriverControl(bundleDriverPath().c_str());
        if (!driver)
            return 22;
        GLibRunLoop runLoop(s_calls);
        NamedHost application(u"GLib Host", &runLoop);
        FrameOn frame(&runLoop);
        Instance plugin = createInstance(bundle);
        if (!plugin || plugin.component->initialize(&application) != kResultOk)
            return 23;
        IPlugView* view = plugin.controller->createView(Vst::ViewType::kEditor);
        if (!view || view->setFrame(&frame) != kResultOk)
            return 24;
        if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window)), kPlatformTypeX11EmbedWindowID)
            != kResultOk)
            return 25;

        DropTarget target(s_calls, waits);
        if (!target.window())
            return 26;
        say("window %lu", static_cast<unsigned long>(window));
        say("target %lu", static_cast<unsigned long>(target.window()));

        bool deleted = false;
        const auto release = [&] {
            if (releaseInstance(plugin, view) != kResultOk)
                status = 27;
            deleted = true;
        };
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        Tick deletion = [&] {
            say("deleted %d", pluginOnStack(s_calls) ? 1 : 0);
            release();
            return false;
        };
        bool deletionScheduled = false;
        if (releaseDuringDrag) {
            target.firstAccepted = [&] {
                deletionScheduled = true;
                g_idle_add_full(G_PRIORITY_HIGH, onTick, &deletion, nullptr);
            };
        }
        // After the drag: the host releases the instance (unless it did during the drag), then
        // waits a while for it to go.
        int pollsLeft = 200;
        int ownerPollsLeft = 100;
        bool ownerSaid = false;
        bool gone = false;
        Tick ending = [&] {
            if (pluginOnStack(s_calls) || !target.ended())
                return true;
            if (!ownerSaid) {
                const bool owned = target.dragSelectionOwner() != 0;
                if (owned && --ownerPollsLeft > 0)
                    return true;
                say("owned %d", owned ? 1 : 0);
                ownerSaid = true;
            }
            if (!deleted && !deletionScheduled)
                release();
            if (!deleted)
                return true;
            const PLOME_M::driver::DriverObjectCounts live = driver->liveObjects();
            gone = runLoop.registered() == 0 && childless(display, window)
                && live.drivers + live.devices + live.ports == 0;
            if (!gone && --pollsLeft > 0)
                return true;
            g_main_loop_quit(loop);
            return false;
        };
        g_timeout_add(50, onTick, &ending);
        // The last guard: no drag ever reached the track list.
        Tick guard = [&] {
            g_main_loop_quit(loop);
            return false;
        };
        g_timeout_add(90000, onTick, &guard);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
        for (Tick* tick : {&deletion, &ending, &guard})
            g_source_remove_by_user_data(tick);

        say("dispatches %d", target.dispatchesInPlugin);
        say("gone %d", gone ? 1 : 0);
        if (!target.ended())
            status = 30;
        if (!deleted)
            releaseInstance(plugin, view);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    alarm(150);
    const bool release = argc > 1 && std::strcmp(argv[1], "release") == 0;
    const bool waits = argc > 1 && std::strcmp(argv[1], "wait") == 0;
    return run(release, waits);
}
