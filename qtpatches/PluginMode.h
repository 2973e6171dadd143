// Process-wide plug-in mode flag, kept beside Qt's application class.
// Set once when a host names itself; cleared only by resetForTesting.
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

    // Tests only: clears the flag.
    static void resetForTesting();
};

} // namespace PLOME_M
