#include "editorbase/NativeView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>

namespace PLOME_M {

namespace {

// Asking a platform without foreign windows for one only makes it print a warning.
bool canWrapForeignWindows()
{
    QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
    return integration && integration->hasCapability(QPlatformIntegration::ForeignWindows);
}

} // namespace

bool addSubView(quint64 parent, QWidget* child)
{
    if (!parent || !child || !canWrapForeignWindows())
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

QPoint mapFromGlobalForQt5(const QWidget* widget, const QPoint& global)
{
    const QWidget* top = widget ? widget->window() : nullptr;
    if (!top)
        return QPoint(0, 0);
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int screenHeight = screens.isEmpty() ? 0 : screens.first()->geometry().height();
    // The frame's y is the distance of its bottom edge from the bottom of the first screen.
    int frameX = 0;
    int frameY = 0;
    if (const QWindow* window = top->windowHandle()) {
        const QRect frame = window->frameGeometry();
        frameX = frame.x();
        frameY = screenHeight - (frame.y() + frame.height());
    }
    return QPoint(global.x() - frameX, top->height() + (frameY - screenHeight) + global.y());
}

} // namespace PLOME_M
