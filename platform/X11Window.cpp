/*
 * Answers the editor's X11 questions through Qt's own xcb connection. connection() fetches that
 * connection from Qt's native interface only when a QGuiApplication runs on the xcb platform. Each
 * public function starts from that lookup and returns 0, false or an empty name when it is null.
 * Queries of the tree, focus and pointer block on their reply and free it with std::free, since
 * xcb replies belong to the caller. The display name is read through Xlib's DisplayString, defined
 * at the end of the file so that Xlib's macros cannot touch the xcb code above.
 */
#include "platform/X11Window.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPoint>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace PLOME_M {
namespace x11 {

namespace {

// Null unless a QGuiApplication exists and its platform is xcb; under the offscreen platform, for
// example, it is null, so every caller answers 0 or false there.
xcb_connection_t* connection()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    return static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"));
}

// Declared here and defined after Xlib's header at the end of the file.
const char* xlibDisplayName(void* display);

// One round trip to the server; 0 when it sends no reply.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window)
{
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!reply)
        return 0;
    const xcb_window_t root = reply->root;
    std::free(reply);
    return root;
}

} // namespace

bool available()
{
    return connection() != nullptr;
}

xcb_connection_t* qtConnection()
{
    return connection();
}

QByteArray qtDisplayName()
{
    if (!connection())
        return QByteArray();
    // Qt's connection is that of the Xlib display it opened, which keeps the name.
    void* display = QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("display");
    return display ? QByteArray(xlibDisplayName(display)) : QByteArray();
}

quint32 hostWindow(const QWindow* window)
{
    if (!window || !available())
        return 0;
    // IncludeTransients also accepts a transient parent, but only a foreign window (the host's
    // window wrapped by addSubView) counts as a host.
    const QWindow* parent = window->parent(QWindow::IncludeTransients);
    if (!parent || parent->type() != Qt::ForeignWindow)
        return 0;
    return quint32(parent->winId());
}

quint32 qtEventTime()
{
    QScreen* screen = connection() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 0;
    // The native interface hands the timestamp back as a pointer-sized value, which is narrowed to
    // X's 32-bit time.
    return quint32(quintptr(QGuiApplication::platformNativeInterface()->nativeResourceForScreen("apptime", screen)));
}

quint32 qtServerTime()
{
    QScreen* screen = connection() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 0;
    return quint32(
        quintptr(QGuiApplication::platformNativeInterface()->nativeResourceForScreen("gettimestamp", screen)));
}

quint32 inputFocus()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!reply)
        return 0;
    const quint32 focus = reply->focus;
    std::free(reply);
    return focus;
}

bool setInputFocus(quint32 window, quint32 time)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    // Checked, so that a refusal (an unmapped window) comes back here and Qt prints nothing.
    const xcb_void_cookie_t cookie =
        xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, time ? time : XCB_CURRENT_TIME);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (error) {
        std::free(error);
        return false;
    }
    return true;
}

bool isFocusLeaving(const QByteArray& eventType, void* message, quint32 window)
{
    if (!window || !message || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks an event that another client sent with SendEvent; masking
    // it out lets such focus-outs count too.
    if ((event->response_type & 0x7f) != XCB_FOCUS_OUT)
        return false;
    const auto* focus = static_cast<const xcb_focus_out_event_t*>(message);
    // Ungrab and grab modes are left out, and so are the details Pointer (an event about the
    // window under the pointer) and Inferior (focus moved into a descendant of window, so it did
    // not leave it).
    return focus->event == window
        && (focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED)
        && focus->detail != XCB_NOTIFY_DETAIL_POINTER && focus->detail != XCB_NOTIFY_DETAIL_INFERIOR;
}

quint32 frameOf(quint32 window)
{
    xcb_connection_t* c = connection();
    if (!c || window <= 1) // None and PointerRoot are no windows
        return 0;
    // Climbs one parent per round trip until the parent is the root: for a window inside a host
    // frame whose parent is the root, it returns that frame; for the root itself, 0.
    for (;;) {
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!reply)
            return 0;
        const xcb_window_t root = reply->root;
        const xcb_window_t parent = reply->parent;
        std::free(reply);
        if (window == root)
            return 0;
        if (parent == root)
            return window;
        window = parent;
    }
}

bool pointerIn(quint32 window, QPoint* position)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
    if (!reply)
        return false;
    const bool sameScreen = reply->same_screen;
    // position is written even for another screen, where the server reports the coordinates as 0.
    if (position)
        *position = QPoint(reply->win_x, reply->win_y);
    std::free(reply);
    return sameScreen;
}

bool forwardKeyToHost(const QWindow* window, const QKeyEvent& key)
{
    xcb_connection_t* c = connection();
    const quint32 host = hostWindow(window);
    if (!c || !host || key.nativeScanCode() == 0)
        return false;
    const bool press = key.type() == QEvent::KeyPress;
    if (!press && key.type() != QEvent::KeyRelease)
        return false;

    // xcb_send_event takes exactly 32 bytes.
    char bytes[32];
    std::memset(bytes, 0, sizeof bytes);
    // Qt's native scan code is the X keycode and its native modifiers the X state mask; the server
    // marks the event as sent, so the host can tell it from a real key.
    auto* event = reinterpret_cast<xcb_key_press_event_t*>(bytes);
    event->response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    event->detail = xcb_keycode_t(key.nativeScanCode());
    event->time = xcb_timestamp_t(key.timestamp());
    // The root is looked up with a round trip for every key and is 0 when that fails.
    event->root = rootOf(c, host);
    event->event = host;
    event->child = XCB_NONE;
    event->state = uint16_t(key.nativeModifiers());
    event->same_screen = 1;
    // With propagate off, the event goes only to clients that selected key presses or releases on
    // the host window itself.
    xcb_send_event(c, 0, host, press ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE, bytes);
    // Flushed at once, so the key reaches the host without waiting for Qt's next flush.
    xcb_flush(c);
    return true;
}

} // namespace x11
} // namespace PLOME_M

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above. The name is read
// through Xlib's macro, so nothing here links Xlib.
#include <X11/Xlib.h>

namespace PLOME_M {
namespace x11 {
namespace {

// DisplayString is a macro that reads a field of the Display struct, so no Xlib function is
// called.
const char* xlibDisplayName(void* display)
{
    return DisplayString(static_cast<Display*>(display));
}

} // namespace
} // namespace x11
} // namespace PLOME_M
