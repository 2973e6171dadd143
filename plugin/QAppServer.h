// The Qt application shared by every plug-in instance in the host process, and the one pump that
// delivers Qt's events while the host owns the main loop.
#pragma once

#include "qtpatches/BusyScope.h"

#include <QApplication>
#include <QAtomicInt>
#include <QByteArray>
#include <QMutex>

#include <functional>

namespace Steinberg {
class FUnknown;
template <class I>
class IPtr;
namespace Linux {
class IRunLoop;
}
} // namespace Steinberg

class QTimer;

namespace PLOME_M {

// The application type of the plug-in's own Qt application.
class CApplication : public QApplication
{
public:
    CApplication(int& argc, char** argv);
    ~CApplication() override;
};

// One reference on the shared application. The first reference in the process joins the Qt
// application that already exists (never deleting it) or creates one; the last reference takes
// down what the first one set up.
//
// Pump: one source at a time drives Qt for the whole process. A host run loop
// (Steinberg::Linux::IRunLoop) offered by the factory's host context, an instance's host context
// or a plug frame is preferred, the newest offer first. When the application is ours, the run
// loop gets an event handler on the descriptor that Qt's work makes readable (WakeDispatcher.h)
// and a slow safety timer; a run loop that refuses the descriptor gets a 10 ms timer. A host's own
// application, whose loop delivers Qt's work itself, gets only the safety timer, from the run loop
// or, without one, as a QTimer in its loop. Without a run loop, the plug-in's own application
// attaches the descriptor and a safety timeout to the default GLib main context, for a host that
// iterates it.
//
// The plug-in's own application runs the dispatcher that Qt chooses (its variables are read,
// never written): Qt's GLib one keeps Qt's sources on the default GLib main context. A host whose
// loop iterates that context (a GTK host, a Qt 6 host) dispatches them itself, and a pump asked
// from inside that iteration declines, at any depth (also from a context of the host's own that
// it dispatches there), so a pump never runs the host's sources; Qt's own modal loops (a drag) do
// iterate the context, so the host's windows in the same process answer them. A host whose loop
// is not GLib's gets the pump's iteration of that context, and with it any sources of its own
// there (GLib dispatches a context whole; Qt's platform keeps its X events there).
// Nothing is pumped while a Qt event loop runs on the application's thread, nor from inside a
// pass, unless the host runs a loop of its own inside a call the pass made to it.
//
// Call-backs: a host may answer any call of the plug-in's (a pump, a run-loop registration, a
// parameter edit) by calling back on the same thread, up to releasing the last instance. While
// such a call is on a thread's stack, that thread is busy (qtpatches/BusyScope.h): the
// application's teardown, and work queued with whenIdle, wait until every frame of ours has
// returned.
class QAppServer
{
public:
    // hostContext may offer the host's run loop; it stays offered for this reference's lifetime.
    explicit QAppServer(Steinberg::FUnknown* hostContext = nullptr);
    ~QAppServer();

    QAppServer(const QAppServer&) = delete;
    QAppServer& operator=(const QAppServer&) = delete;

    // The application in use (created here or joined), or null.
    static QCoreApplication* application();
    // True when the application can show widgets; without it the model works without an editor.
    static bool hasWidgetApplication();
    // True when the application in use was created here.
    static bool ownsApplication();
    static int referenceCount();

    // Run-loop hand-over. owner is any stable address (a view, an instance); source is queried for
    // Steinberg::Linux::IRunLoop (a plug frame, a host context or the run loop itself). The newest
    // offer becomes the pump's source. An owner must withdraw before it or its source goes away;
    // the pump then falls back to the previous offer or to the QTimer. Returns whether the source
    // had a run loop. Both do nothing while no QAppServer exists.
    static bool offerRunLoop(const void* owner, Steinberg::FUnknown* source);
    static void withdrawRunLoop(const void* owner);
    // This reference's host context: its run loop replaces the one offered before; null, or a
    // context without one, withdraws it. Under the pump's lock, the run loop withdrawn is let go
    // once the lock is free.
    void offerContext(Steinberg::FUnknown* hostContext);

    // The run loop of the factory's host context (IPluginFactory3::setHostContext), null to let
    // go of it: offered now when an application is up, and to every later first reference before
    // the instance's own context. Returns whether the context had a run loop.
    static bool setFactoryContext(Steinberg::FUnknown* context);

    enum class PumpSource { None, HostRunLoop, MainContext, QtTimer };
    // True when the run loop in use also watches Qt's wake-up descriptor.
    static bool wakesOnDescriptor();
    static PumpSource pumpSource();
    // The run loop the pump is registered with, or null.
    static Steinberg::Linux::IRunLoop* activeRunLoop();

    // One tick: Qt's events, posted events and deferred deletions. Does nothing when called off
    // the application's thread, from inside itself or while a Qt event loop runs there.
    static void pump();

    // Platform for a new application: QT_QPA_PLATFORM's value is kept when it names offscreen or
    // minimal, and xcb when a display can be opened; anything else becomes xcb with a display and
    // offscreen without one.
    static QByteArray choosePlatform(const QByteArray& requested, bool displayAvailable);
    // True when an X display can be opened (libxcb, loaded at run time).
    static bool canOpenDisplay();

    // Marks a call into the host for its lifetime (RAII): the thread is busy meanwhile, and a
    // pump asked from inside it is the host's own loop serving Qt.
    class HostCall
    {
    public:
        HostCall();
        ~HostCall();
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;

    private:
        BusyScope m_busy;
        int m_outerDepth;
    };
    // True while a call into the host, a pump, another frame of ours the host may call back
    // into or the pump's own lock is on this thread's stack.
    static bool busy();
    // Runs work now when this thread is not busy, else once every frame of ours has returned.
    static void whenIdle(std::function<void()> work);

    static constexpr int PumpIntervalMs = 10;
    // The timer beside a descriptor the host watches, or in a host's own application: only a
    // safety net.
    static constexpr int SafetyIntervalMs = 500;

private:
    class Lock;
    static void dropReference(const void* owner);
    static void takeDownLocked();
    static void setFactoryRunLoop(const Steinberg::IPtr<Steinberg::Linux::IRunLoop>& runLoop);
    // An offer (or, with null, a withdrawal) asked under the lock, carried out once it is free.
    static void deferLocked(const void* owner, const Steinberg::IPtr<Steinberg::Linux::IRunLoop>& runLoop);

    static QMutex m_mutex;
    static QAtomicInt m_refCount;
    static CApplication* m_pQApplication;
};

} // namespace PLOME_M

// Register and unregister the editor's resource collection; only these two are called.
void initResource();
void cleanupResource();
