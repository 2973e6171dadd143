// Embedding of Qt widgets in the host's native (X11) windows.
#pragma once

#include <QtGlobal>

class QWidget;

namespace PLOME_M {

// Makes child's native window a child of the host window parent (an X11 window id).
// False when parent is 0, child is null or the platform cannot wrap the foreign window.
bool addSubView(quint64 parent, QWidget* child);

// Takes view's native window out of the host window it was put in; true when it had none.
bool removeSuperView(QWidget* view);

} // namespace PLOME_M
