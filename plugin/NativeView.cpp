#include "plugin/NativeView.h"

#include <QWidget>
#include <QWindow>

namespace PLOME_M {

bool addSubView(quint64 parent, QWidget* child)
{
    if (!parent || !child)
        return false;
    QWindow* host = QWindow::fromWinId(WId(parent));
    if (!host)
        return false;
    child->winId(); // creates the native window
    QWindow* window = child->windowHandle();
    if (!window) {
        delete host;
        return false;
    }
    removeSuperView(child);
    window->setParent(host);
    return true;
}

bool removeSuperView(QWidget* view)
{
    if (!view)
        return true;
    QWindow* window = view->windowHandle();
    if (!window)
        return true;
    QWindow* host = window->parent();
    if (!host || host->type() != Qt::ForeignWindow)
        return true;
    window->setParent(nullptr);
    // The wrapper of the host's window was made by addSubView and belongs to nobody else.
    delete host;
    return true;
}

} // namespace PLOME_M
