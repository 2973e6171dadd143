// A host program's own window for the editor: 640x480 and black, on the display that DISPLAY
// names; none (a null display) without one. Destroyed with the object.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <X11/Xlib.h>

namespace hosttest {

class ProgramWindow
{
public:
    ProgramWindow()
        : display(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr)
    {
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~ProgramWindow()
    {
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    // The window as the parent that attached takes.
    void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

    Display* const display;
    Window window = 0;
};

} // namespace hosttest
