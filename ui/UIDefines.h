// Geometry shared by the pages, the editor's font and its resource collection.
#pragma once

#include <QFont>

namespace PLOME_M {
namespace UI {

// The editor window (the plug-in's view size), its header above the tabs' area, and the
// page area: every page is a widget at (0, 0) of it, MainViewWidth wide and MainViewHeight high.
constexpr int WindowWidth = 640;
constexpr int WindowHeight = 480;
constexpr int HeaderHeight = 41;
constexpr int MainViewWidth = WindowWidth;
constexpr int MainViewHeight = 374;

// The family the editor asks for, and the installed family that stands in for it.
inline constexpr char FontFamily[] = "M+ 1c";
inline constexpr char FontSubstitute[] = "M PLUS 1";
constexpr int FontPixelSize = 12;

// The editor's application font: FontFamily at FontPixelSize pixels.
QFont applicationFont();
// Makes FontSubstitute stand in for FontFamily; later calls do nothing until the removal.
void installFontSubstitution();
// Gives FontFamily back the substitutes it had before the installation (a host's own, if any).
void removeFontSubstitution();

// Registers the editor's images (":/images/...") with Qt's resource system; repeated calls
// change nothing. A program without the shared Qt application calls this itself.
void initResources();

} // namespace UI
} // namespace PLOME_M
