// Process-wide plug-in mode flag, kept beside Qt's application class, and whose Qt application
// is in use. The mode flag is set once when a host names itself; cleared only by resetForTesting.
#pragma once

namespace PLOME_M {

class PluginMode
{
public:
    // The flag of a plug-in running inside a VST 3 host (not the AU wrapper).
    static bool isVSTPluginModeEnabled();
    static void enableVSTPluginMode();

    // Qt's plug-in application attribute (Qt::AA_PluginApplication).
    static bool isPluginApplication();

    // True while the Qt application in use is the plug-in's own: it may then change what is
    // application-wide (font, cursor, filters). False in a host's own Qt application, where the
    // plug-in changes only its own widgets. Set where the application is made or joined.
    static bool isOwnApplication();
    static void setOwnApplication(bool own);

    // True while the Qt application in use is a host's own, joined by the plug-in: Qt runs
    // inside a host there although the plug-in application attribute, the host's, is unset.
    static bool isHostApplication();
    static void setHostApplication(bool host);

    // Tests only: clears all three flags, as before any host or application.
    static void resetForTesting();
};

} // namespace PLOME_M
