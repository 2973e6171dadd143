// What the editor needs of X11 while it lives in a host's window: who has the input focus,
// and handing a key over to the host. Everything answers 0 or false on another platform
// (offscreen, minimal) and when Qt's X connection is not available.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class QByteArray;
class QKeyEvent;
class QPoint;
class QWindow;
struct xcb_connection_t;

namespace PLOME_M {
namespace x11 {

// True when Qt runs on X11 (the xcb platform).
bool available();

// Qt's own X connection, or null off X11.
xcb_connection_t* qtConnection();

// The name of the display that Qt's connection goes to, as Qt opened it (its -display option or
// DISPLAY); empty off X11 or when Qt does not say.
QByteArray qtDisplayName();

// The host's X window that window is embedded in (its foreign parent), or 0.
quint32 hostWindow(const QWindow* window);

// The server time of the latest event that Qt's connection handled, at which Qt's drag takes
// its selection; 0 before any or off X11.
quint32 qtEventTime();

// The server's time now, from a round trip on Qt's connection; 0 off X11.
quint32 qtServerTime();

// The X window that has the input focus (0 for none or off X11).
quint32 inputFocus();

// Gives the input focus to the X window; false when the server refused it. With a time (of an
// X event), the server ignores the request when the focus changed later than that.
bool setInputFocus(quint32 window, quint32 time = 0);

// True for a native event (as a native event filter gets it) that takes the input focus away
// from window: a focus-out of window itself, not one that a keyboard grab or the pointer made.
bool isFocusLeaving(const QByteArray& eventType, void* message, quint32 window);

// The child of the root window that holds window (the frame its host and window manager keep
// it in); 0 when unknown.
quint32 frameOf(quint32 window);

// The pointer's place in window's coordinates; false when it is on another screen.
bool pointerIn(quint32 window, QPoint* position);

// Sends the host's window a copy of the X key event that key came from (its key code, state
// and time); false when key carries no native key code or there is no host window.
bool forwardKeyToHost(const QWindow* window, const QKeyEvent& key);

} // namespace x11
} // namespace PLOME_M
