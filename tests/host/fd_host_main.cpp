// A host whose loop does what the reference VST 3 host's does on Linux: it sleeps in poll() on its
// own X connection and on the descriptors the plug-in registered, runs timers only after a wake,
// and has no time-out. It opens the bundle's editor in a black 640x480 window of its own and ends
// when the window gets a close request (WM_DELETE_WINDOW).
//
// Standard output, one line each: "window <id>", "attaching <steady clock ns>" and "attached
// <steady clock ns>", taken just before and after attached. Exit status 0 after a close request and a clean shut-down; another status
// names the step that failed.
#include "tests/host/BundleHost.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace hosttest;
using namespace Steinberg;

namespace {

int run()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 20;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 640, 480, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);
    XSync(display, False);

    int status = 0;
    {
        Bundle bundle;
        if (!bundle.factory())
            return 21;
        Instance plugin = createInstance(bundle);
        // Without a run loop: only the editor's frame offers one.
        NamedHost application(u"Descriptor Host", nullptr);
        if (!plugin || plugin.component->initialize(&application) != kResultOk)
            return 22;
        IPlugView* view = plugin.controller->createView(Vst::ViewType::kEditor);
        if (!view)
            return 23;
        PlugFrameWith<PollRunLoop> frame;
        if (view->setFrame(&frame) != kResultOk)
            return 24;

        bool closing = false;
        auto takeEvents = [&] {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow)
                    closing = true;
            }
        };
        frame.runLoop.watchOwn(ConnectionNumber(display), takeEvents);

        std::printf("window %lu\n", static_cast<unsigned long>(window));
        const auto attaching = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("attaching %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(attaching).count()));
        std::fflush(stdout);
        if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window)), kPlatformTypeX11EmbedWindowID)
            != kResultOk)
            return 25;
        const auto attached = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("attached %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(attached).count()));
        std::fflush(stdout);

        while (!closing) {
            // What Xlib read already is no longer on the connection: take it before sleeping.
            XFlush(display);
            takeEvents();
            if (!closing)
                frame.runLoop.round(-1);
        }

        if (view->removed() != kResultOk)
            status = 26;
        view->setFrame(nullptr);
        view->release();
        if (frame.runLoop.handlerCount() != 0 || frame.runLoop.timerCount() != 0)
            status = 27; // the plug-in left something registered with the frame's loop
        if (plugin.component->terminate() != kResultOk)
            status = 28;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return status;
}

} // namespace

int main()
{
    // A host that never wakes is ended by the test; this is the last guard.
    alarm(120);
    return run();
}
