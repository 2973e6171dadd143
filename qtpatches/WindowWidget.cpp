#include "qtpatches/WindowWidget.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace PLOME_M {

QWidget* windowWidget(const QWindow* window)
{
    // Qt's widget window class is private (and its type information not exported), so the
    // widget is found from its side: by the native window id, else among all widgets.
    if (!window || !window->inherits("QWidgetWindow"))
        return nullptr;
    if (window->handle()) {
        QWidget* widget = QWidget::find(window->winId());
        if (widget && widget->windowHandle() == window)
            return widget;
    }
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

} // namespace PLOME_M
