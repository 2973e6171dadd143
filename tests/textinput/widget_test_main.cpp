// Test main with a QApplication (offscreen unless the case brings up its own platform), which
// stands for the plug-in's own application.
#include "qtpatches/PluginMode.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    PLOME_M::PluginMode::setOwnApplication(true);
    return RUN_ALL_TESTS();
}
