// Frames of the plug-in's own code that a host may call back into, up to releasing the last
// instance: a call into the host, a pump, a host call into the plug-in that calls the host in
// turn, the drag's own loop. While one is on a thread's stack the thread is busy, and work that
// would free what those frames use (terminate, the last release, the application's teardown)
// waits with whenIdle.
//
// Waiting work runs when the outermost scope returns. When that scope itself ran inside one of
// Qt's event deliveries (a slot or an event handler of ours, reached from the host's loop), the
// frames of ours around it are still on the stack: the work then runs from the thread's loop,
// once the delivery is over, from a GLib idle source where the host iterates the default GLib
// main context for the plug-in's own application, else from an event posted to the Qt
// application in use (in a plug-in's own application that is the next pump).
#pragma once

#include <functional>

namespace PLOME_M {

class BusyScope
{
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // True while a scope is on this thread's stack or the thread holds the application's lock.
    static bool busy();
    // Runs work now when this thread is not busy, else as said above. outsideQt: the work may
    // not run inside a Qt event delivery either (it deletes the application).
    static void whenIdle(std::function<void()> work, bool outsideQt = false);

    // The pump's lock, held by this thread (work waits for it too).
    static void setLocked(bool locked);
    static bool locked();

    // Module exit: work still waiting runs now when this thread is free, and the sources that
    // would run it later go.
    static void flush();
};

} // namespace PLOME_M
