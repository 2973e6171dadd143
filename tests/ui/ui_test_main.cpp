// Test main of the ui tests: a widget application on the offscreen platform, settings in a
// folder of the process's own (set before any model exists), the editor's font and images.
#include "qtpatches/PluginMode.h"
#include "ui/UIDefines.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    PLOME_M::UI::installFontSubstitution();
    QApplication app(argc, argv);
    PLOME_M::UI::initResources();
    QApplication::setFont(PLOME_M::UI::applicationFont());
    PLOME_M::PluginMode::setOwnApplication(true); // as the plug-in's own application
    return RUN_ALL_TESTS();
}
