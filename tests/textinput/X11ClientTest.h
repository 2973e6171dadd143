// A virtual X server of the test's own with the plug-in's Qt application on it (xcb), and another
// client there on an X connection of the test's, with one window, as a host's toolkit beside the
// plug-in. DISPLAY and QT_QPA_PLATFORM get their values from before back at the end.
#pragma once

#include "platform/X11Clipboard.h"
#include "plugin/QAppServer.h"
#include "qtpatches/PluginMode.h"
#include "tests/support/VirtualDisplay.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace zelktest {

class X11ClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        PLOME_M::PluginMode::resetForTesting();
        if (!m_server.exportForQt())
            GTEST_SKIP() << "no virtual X server: " << m_server.error();
        m_display = XOpenDisplay(m_server.name().c_str());
        ASSERT_NE(m_display, nullptr);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        XSync(m_display, False);
        m_app = std::make_unique<PLOME_M::QAppServer>();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(PLOME_M::x11::Clipboard::available());
    }

    // After what the case made with the application.
    void TearDown() override
    {
        m_app.reset();
        if (m_display)
            XCloseDisplay(m_display);
        m_display = nullptr;
    }

    // True when SetUp went through.
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

private:
    // Where a variable of the environment had a value before, so that it gets it back.
    class SavedVariable
    {
    public:
        explicit SavedVariable(const char* name) : m_name(name)
        {
            const char* value = std::getenv(name);
            m_had = value != nullptr;
            if (m_had)
                m_value = value;
        }
        ~SavedVariable()
        {
            if (m_had)
                setenv(m_name, m_value.c_str(), 1);
            else
                unsetenv(m_name);
        }

    private:
        const char* m_name;
        bool m_had = false;
        std::string m_value;
    };

    SavedVariable m_savedDisplay{"DISPLAY"};
    SavedVariable m_savedPlatform{"QT_QPA_PLATFORM"};

protected:
    VirtualDisplay m_server;
    Display* m_display = nullptr;
    Window m_window = 0;
    std::unique_ptr<PLOME_M::QAppServer> m_app;
};

} // namespace zelktest
