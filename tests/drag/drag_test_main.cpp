// Test main of the drag tests: a virtual X server of the process's own and a widget application
// on its xcb platform, settings in a folder of the process's own (set before any model exists),
// the editor's font and images. Listing the cases starts no server; without Xvfb the
// application runs offscreen and the cases skip.
#include "qtpatches/PluginMode.h"
#include "tests/drag/DragDisplay.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/UIDefines.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {
std::unique_ptr<zelktest::VirtualDisplay> s_display;
std::string s_noDisplay = "no server started";
} // namespace

namespace dragtest {

const std::string& displayName()
{
    static const std::string none;
    return s_display ? s_display->name() : none;
}

const std::string& displayError()
{
    return s_display ? s_display->error() : s_noDisplay;
}

} // namespace dragtest

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    s_display = std::make_unique<zelktest::VirtualDisplay>();
    if (!dragtest::displayName().empty()) {
        qputenv("DISPLAY", dragtest::displayName().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    PLOME_M::UI::installFontSubstitution();
    int result = 0;
    {
        QApplication app(argc, argv);
        PLOME_M::UI::initResources();
        QApplication::setFont(PLOME_M::UI::applicationFont());
        PLOME_M::PluginMode::setOwnApplication(true); // as the plug-in's own application
        result = RUN_ALL_TESTS();
    }
    // The server goes after the application's connection to it.
    s_display.reset();
    return result;
}
