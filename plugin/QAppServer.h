// The Qt application shared by every plug-in instance in the host process, and the one pump that
// delivers Qt's events while the host owns the main loop.
#pragma once

#include <QApplication>
#include <QAtomicInt>
#include <QByteArray>
#include <QMutex>

namespace Steinberg {
class FUnknown;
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
// or a plug frame is preferred, the newest offer first; without one a 10 ms QTimer serves (a host
// running a GLib main loop drives it). The run loop gets a 10 ms timer and, when the application
// is ours, an event handler on the descriptor that Qt's work makes readable (WakeDispatcher.h),
// for hosts that sleep until a descriptor is ready and run timers only after a wake. Nothing is
// pumped while a Qt event loop runs on the application's thread.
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

    // The run loop of the factory's host context (IPluginFactory3::setHostContext), null to let
    // go of it: offered now when an application is up, and to every later first reference before
    // the instance's own context. Returns whether the context had a run loop.
    static bool setFactoryContext(Steinberg::FUnknown* context);

    enum class PumpSource { None, HostRunLoop, QtTimer };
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

    static constexpr int PumpIntervalMs = 10;

private:
    static QMutex m_mutex;
    static QAtomicInt m_refCount;
    static CApplication* m_pQApplication;
};

} // namespace PLOME_M

// Register and unregister the editor's resource collection; only these two are called.
void initResource();
void cleanupResource();
