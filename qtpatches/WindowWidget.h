// The widget behind a Qt window: what stock Qt keeps as a plain accessor of its widget windows.
#pragma once

class QWidget;
class QWindow;

namespace PLOME_M {

// The widget that window belongs to (a top-level or native widget), or null for a window that
// no widget made (a plain QWindow, a foreign window) and for null.
QWidget* windowWidget(const QWindow* window);

} // namespace PLOME_M
