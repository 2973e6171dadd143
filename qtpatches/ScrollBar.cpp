#include "qtpatches/ScrollBar.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

namespace PLOME_M {

ScrollBar::ScrollBar(QWidget* parent)
    : QScrollBar(parent)
{
    useHitTestStyle();
}

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
    useHitTestStyle();
}

ScrollBar::~ScrollBar() = default;

void ScrollBar::useHitTestStyle()
{
    if (ScrollBarStyle* style = ScrollBarStyle::instance())
        setStyle(style);
}

QStyle::SubControl ScrollBar::pressedSubControl(const QStyleOptionComplex* option,
                                                const QPoint& position) const
{
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, option, position, this);
}

void ScrollBar::mousePressEvent(QMouseEvent* event)
{
    m_pressing = true;
    QScrollBar::mousePressEvent(event);
    m_pressing = false;
}

ScrollBarStyle::ScrollBarStyle(QStyle* base)
    : QProxyStyle(base)
{
}

ScrollBarStyle* ScrollBarStyle::instance()
{
    static QPointer<ScrollBarStyle> shared;
    if (!shared) {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app)
            return nullptr;
        // A style of the application's kind; the proxy owns it. An application style that the
        // factory does not know leaves the choice to QProxyStyle (the platform's default).
        QStyle* base = QStyleFactory::create(QApplication::style()->objectName());
        shared = new ScrollBarStyle(base);
        shared->setParent(app);
    }
    return shared.data();
}

QStyle::SubControl ScrollBarStyle::hitTestComplexControl(ComplexControl control,
                                                         const QStyleOptionComplex* option,
                                                         const QPoint& position,
                                                         const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        if (auto* bar = qobject_cast<const ScrollBar*>(widget)) {
            if (bar->m_pressing) {
                // Cleared while the bar answers, so that its own call of the hit test (the
                // default answer) reaches the style below.
                auto* pressing = const_cast<ScrollBar*>(bar);
                pressing->m_pressing = false;
                const SubControl answer = bar->pressedSubControl(option, position);
                pressing->m_pressing = true;
                return answer;
            }
        }
    }
    return QProxyStyle::hitTestComplexControl(control, option, position, widget);
}

} // namespace PLOME_M
