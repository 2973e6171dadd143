// Embedding of Qt widgets in the host's native (X11) windows.
#pragma once

#include <QPoint>
#include <QtGlobal>

class QWidget;

namespace PLOME_M {

// Makes child's native window a child of the host window parent (an X11 window id).
// False when parent is 0, child is null or the platform cannot wrap foreign windows (offscreen):
// child then stays a top-level window.
bool addSubView(quint64 parent, QWidget* child);

// Takes view's native window out of the host window it was put in; true when it had none.
bool removeSuperView(QWidget* view);

// A global point in widget's top-level coordinates, reckoned from the native frame of the
// top-level window in coordinates that rise from the bottom of the first screen, as the host's
// native events count them: (0, 0) without a widget; a zero frame without a native window.
QPoint mapFromGlobalForQt5(const QWidget* widget, const QPoint& global);

} // namespace PLOME_M
