// The host's side of a virtual X server: its windows, their children and pixels, clicks and
// key presses through XTest, and a test fixture that starts the server and points the
// plug-in's Qt at it.
#pragma once

#include "tests/host/BundleHost.h"
#include "tests/support/PngFile.h"
#include "tests/support/VirtualDisplay.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Last: Xlib's macros (None, KeyPress, Bool) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace hosttest {

// The editor window's places that the host tests look at (window coordinates).
namespace editor {
// The selected tab's fill, and places inside the first two tabs and on the connection
// badge's top edge that no text covers.
constexpr unsigned long SelectedTab = 0x424542;
constexpr int TabY = 475;
constexpr int FirstTabX = 5;
constexpr int SecondTabX = 133;
constexpr int BadgeX = 73;
constexpr int BadgeY = 9;
// The middle of tab i (0 "Recall" to 4 "Save") and the tabs' row.
constexpr int tabCentreX(int i) { return 128 * i + 64; }
constexpr int TabCentreY = 448;
// A place inside tab i that its title does not cover.
constexpr int tabCornerX(int i) { return 128 * i + 5; }

// The badge's frame colours.
constexpr unsigned long BadgeOffline = 0x747474;
constexpr unsigned long BadgeNotReady = 0xED939A;
constexpr unsigned long BadgeOnline = 0x759CEC;
inline bool isBadgeColour(unsigned long pixel)
{
    return pixel == BadgeOffline || pixel == BadgeNotReady || pixel == BadgeOnline;
}
} // namespace editor

// The longest wait for the plug-in to draw or tear down, under load and sanitizers.
constexpr int WaitMs = 15000;

inline int& xErrorCount()
{
    static int count = 0;
    return count;
}

inline int countXError(Display*, XErrorEvent*)
{
    ++xErrorCount();
    return 0;
}

class HostDisplay
{
public:
    explicit HostDisplay(const std::string& name)
    {
        XSetErrorHandler(&countXError);
        m_display = XOpenDisplay(name.c_str());
    }
    ~HostDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    HostDisplay(const HostDisplay&) = delete;
    HostDisplay& operator=(const HostDisplay&) = delete;

    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }

    Window createWindow(int x, int y)
    {
        const int screen = DefaultScreen(m_display);
        const Window window = XCreateSimpleWindow(m_display, root(), x, y, 700, 520, 0,
                                                  BlackPixel(m_display, screen),
                                                  WhitePixel(m_display, screen));
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }

    std::vector<Window> children(Window window)
    {
        XSync(m_display, False);
        Window rootReturn = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(m_display, window, &rootReturn, &parent, &list, &count)) {
            result.assign(list, list + count);
            if (list)
                XFree(list);
        }
        return result;
    }

    // The colour at (x, y) of window as 0xRRGGBB, or ~0 when it cannot be read.
    unsigned long pixel(Window window, int x, int y)
    {
        XSync(m_display, False);
        XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return ~0ul;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

    // The pixels of a rectangle of window, rows top to bottom, as 0xRRGGBB; empty when it
    // cannot be read.
    struct Picture
    {
        int width = 0;
        int height = 0;
        std::vector<unsigned long> pixels;

        unsigned long at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
        // The pixels of the rectangle (x, y, w, h) that differ from colour.
        int countOther(int x, int y, int w, int h, unsigned long colour) const
        {
            int n = 0;
            for (int j = y; j < y + h && j < height; ++j)
                for (int i = x; i < x + w && i < width; ++i)
                    n += at(i, j) != colour;
            return n;
        }
        // The pixels of the rectangle (x, y, w, h) that differ from the same place of other.
        int countChanged(const Picture& other, int x, int y, int w, int h) const
        {
            int n = 0;
            for (int j = y; j < y + h && j < height && j < other.height; ++j)
                for (int i = x; i < x + w && i < width && i < other.width; ++i)
                    n += at(i, j) != other.at(i, j);
            return n;
        }
        bool save(const std::string& path) const
        {
            std::vector<uint8_t> rgb;
            rgb.reserve(pixels.size() * 3);
            for (unsigned long p : pixels) {
                rgb.push_back(uint8_t(p >> 16));
                rgb.push_back(uint8_t(p >> 8));
                rgb.push_back(uint8_t(p));
            }
            return zelktest::writePng(path, width, height, rgb);
        }
    };
    Picture picture(Window window, int x, int y, int width, int height)
    {
        XSync(m_display, False);
        Picture result;
        XImage* image = XGetImage(m_display, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image)
            return result;
        result.width = width;
        result.height = height;
        result.pixels.reserve(size_t(width) * size_t(height));
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                result.pixels.push_back(XGetPixel(image, i, j) & 0xFFFFFF);
        XDestroyImage(image);
        return result;
    }

    bool geometry(Window window, int& x, int& y, unsigned& width, unsigned& height)
    {
        Window rootReturn = 0;
        unsigned border = 0;
        unsigned depth = 0;
        return XGetGeometry(m_display, window, &rootReturn, &x, &y, &width, &height, &border, &depth);
    }

    void watchStructure(Window window) { addInput(window, StructureNotifyMask); }
    // Key presses that reach window from now on, by the X server or sent by another client.
    void watchKeys(Window window) { addInput(window, KeyPressMask); }
    // The key symbols (first level) of the presses that reached a watched window since the
    // last call, oldest first.
    std::vector<KeySym> keyPresses(Window window)
    {
        XSync(m_display, False);
        std::vector<KeySym> keys;
        XEvent event;
        while (XCheckTypedWindowEvent(m_display, window, KeyPress, &event))
            keys.push_back(XLookupKeysym(&event.xkey, 0));
        return keys;
    }

    // The structure events of a watched window that arrived so far (MapNotify, UnmapNotify,
    // ReparentNotify with the new parent, DestroyNotify), oldest first.
    struct Change
    {
        int type;
        Window parent;
    };
    std::vector<Change> changes(Window window)
    {
        XSync(m_display, False);
        XEvent event;
        while (XCheckWindowEvent(m_display, window, StructureNotifyMask, &event))
            m_changes.push_back({event.type, event.type == ReparentNotify ? event.xreparent.parent : 0});
        return m_changes;
    }

    // A press and release of the first button at (x, y) of window, as a user's click.
    void click(Window window, int x, int y)
    {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, root(), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(m_display, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        if (window == m_pressWindow) {
            // The press waits in our grab until we have taken the focus and let it go on.
            XSync(m_display, False);
            XEvent press;
            if (XCheckTypedWindowEvent(m_display, m_pressWindow, ButtonPress, &press)) {
                XSetInputFocus(m_display, m_pressFocus, RevertToParent, press.xbutton.time);
                XAllowEvents(m_display, ReplayPointer, press.xbutton.time);
            }
        }
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

    // From now on every press of the first button in window or its children first gives the
    // input focus to focus, stamped with the press's time, and then goes on to the window under
    // the pointer: as a window manager and a toolkit's focus window answer a click in a client
    // window. The keys then go to focus, not to the window under the pointer.
    void takeFocusOnPress(Window window, Window focus)
    {
        XGrabButton(m_display, Button1, AnyModifier, window, False, ButtonPressMask, GrabModeSync, GrabModeAsync,
                    None, None);
        XSync(m_display, False);
        m_pressWindow = window;
        m_pressFocus = focus;
    }

    // A mapped input-only child of parent outside its area, to hold the input focus.
    Window createFocusWindow(Window parent)
    {
        XSetWindowAttributes attributes = {};
        const Window window = XCreateWindow(m_display, parent, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                            CopyFromParent, 0, &attributes);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }

    void setInputFocus(Window window)
    {
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    Window inputFocus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }

    // A press and release of the key with this symbol, with Shift held when the symbol is not
    // on the key's first level; false when no key has it.
    bool key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        if (code == 0)
            return false;
        const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != symbol;
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        if (shifted)
            XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
        XSync(m_display, False);
        return true;
    }
    // A press and release of the key with this symbol while Control is held, as a shortcut.
    bool controlKey(KeySym symbol)
    {
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        if (control == 0)
            return false;
        XTestFakeKeyEvent(m_display, control, True, CurrentTime);
        const bool pressed = key(symbol);
        XTestFakeKeyEvent(m_display, control, False, CurrentTime);
        XSync(m_display, False);
        return pressed;
    }
    // Types printable ASCII text key by key (the key symbols of Latin-1 are its codes).
    bool type(const std::string& text)
    {
        for (char c : text)
            if (!key(KeySym(static_cast<unsigned char>(c))))
                return false;
        return true;
    }

private:
    // Adds mask to the events this connection selects on window.
    void addInput(Window window, long mask)
    {
        XWindowAttributes attributes;
        const long current = XGetWindowAttributes(m_display, window, &attributes) ? attributes.your_event_mask : 0;
        XSelectInput(m_display, window, current | mask);
        XSync(m_display, False);
    }

    Display* m_display = nullptr;
    std::vector<Change> m_changes;
    Window m_pressWindow = 0; // whose presses take the focus into m_pressFocus
    Window m_pressFocus = 0;
};

inline void* windowHandle(Window window)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}

// Brings up the virtual X server and points the plug-in's Qt at it.
class HostEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        if (zelktest::VirtualDisplay::program().empty())
            GTEST_SKIP() << "Xvfb is not installed (package xvfb; scripts/test installs it)";
        m_server = std::make_unique<zelktest::VirtualDisplay>();
        ASSERT_FALSE(m_server->name().empty()) << m_server->error();
        m_server->exportForQt();
        m_host = std::make_unique<HostDisplay>(m_server->name());
        ASSERT_NE(m_host->display(), nullptr) << "cannot open " << m_server->name();
        xErrorCount() = 0;
    }
    void TearDown() override
    {
        m_host.reset();
        m_server.reset();
    }

    HostDisplay& x() { return *m_host; }

    // The one child of window once it shows colour at (x, y), running loop meanwhile; by
    // default once the first tab shows selected.
    Window shownEditor(RunLoop& loop, Window window, unsigned long colour = editor::SelectedTab,
                       int x = editor::FirstTabX, int y = editor::TabY)
    {
        Window shown = 0;
        loop.run(WaitMs, [&] {
            const std::vector<Window> list = m_host->children(window);
            shown = list.size() == 1 ? list.front() : 0;
            return shown && m_host->pixel(window, x, y) == colour;
        });
        return shown;
    }

    bool childless(RunLoop& loop, Window window)
    {
        return loop.run(WaitMs, [&] { return m_host->children(window).empty(); });
    }

    IPtr<IPlugView> createView(const Instance& instance)
    {
        IPlugView* view = instance.controller->createView(Vst::ViewType::kEditor);
        return view ? owned(view) : nullptr;
    }

private:
    std::unique_ptr<zelktest::VirtualDisplay> m_server;
    std::unique_ptr<HostDisplay> m_host;
};

} // namespace hosttest
