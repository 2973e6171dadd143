// A scroll bar that decides itself which of its parts a press hits.
//
// Stock QScrollBar asks its style's hit test for the pressed part. ScrollBar installs a proxy
// style (ScrollBarStyle) whose hit test, while the bar handles a mouse press, answers the bar's
// virtual pressedSubControl; everything else (hover, drags, painting) stays with the style.
// A subclass that draws its own knob overrides pressedSubControl to judge presses against it.
#pragma once

#include <QProxyStyle>
#include <QScrollBar>

namespace PLOME_M {

class ScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    explicit ScrollBar(QWidget* parent = nullptr);
    ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~ScrollBar() override;

    // The part of the bar that a press at position (in the bar's coordinates) hits. Here: the
    // style's hit test for a scroll bar, as stock Qt asks it.
    virtual QStyle::SubControl pressedSubControl(const QStyleOptionComplex* option,
                                                 const QPoint& position) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class ScrollBarStyle;
    void useHitTestStyle();

    bool m_pressing = false; // inside mousePressEvent, before the press was judged
};

// The proxy style of every ScrollBar: one per application, over the application's style.
class ScrollBarStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // The shared instance; made on first use and deleted with the application.
    static ScrollBarStyle* instance();

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& position, const QWidget* widget) const override;

private:
    explicit ScrollBarStyle(QStyle* base);
};

} // namespace PLOME_M
