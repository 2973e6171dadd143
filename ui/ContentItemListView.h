// The Import page's tile list: a scroll area that scrolls only sideways, over one plain
// background view that holds the tiles, with a flat scroll bar of its own drawing.
#pragma once

#include "instrument/ModelDefines.h"
#include "qtpatches/ScrollBar.h"

#include <QPushButton>
#include <QRectF>
#include <QScrollArea>

namespace PLOME_M {

class HorizontalScrollBarButton;

// A flat bar with a rounded knob and two arrow buttons at its ends that page the view.
class HorizontalScrollBar : public ScrollBar
{
    Q_OBJECT

public:
    explicit HorizontalScrollBar(QWidget* parent);

    // The knob as painted: between the buttons, width page / (range + page) of the track;
    // width 0 when there is nothing to scroll.
    QRectF knobRect() const;
    // Judged on x against the knob: left of it pages back, right of it pages on, else drags
    // (always, without a knob).
    QStyle::SubControl pressedSubControl(const QStyleOptionComplex* option, const QPoint& position) const override;

    HorizontalScrollBarButton* leftButton() const { return m_leftButton; }
    HorizontalScrollBarButton* rightButton() const { return m_rightButton; }

public slots:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    HorizontalScrollBarButton* m_leftButton;
    HorizontalScrollBarButton* m_rightButton;
};

class HorizontalScrollBarButton : public QPushButton
{
    Q_OBJECT

public:
    HorizontalScrollBarButton(QWidget* parent, bool left);

    bool isLeft() const { return m_left; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_left;
};

class ContentItemListView : public QScrollArea
{
    Q_OBJECT

public:
    ContentItemListView(QWidget* parent, int scrollBarHeight);

    QWidget* backgroundView() const { return m_backgroundView; }
    HorizontalScrollBar* scrollBar() const { return m_scrollBar; }

    // A frozen list takes wheel events without scrolling and disables its bar.
    void setScrollable(bool scrollable);
    bool isScrollable() const { return m_scrollable; }

    // Which kind the tiles show; kept for the page.
    ContentType targetContentType() const { return m_targetContentType; }
    void setTargetContentType(ContentType type) { m_targetContentType = type; }

    // The horizontal step of a wheel event while scrollable, 0 for none: a vertical pixel
    // delta as it is, else half a vertical angle delta, towards the right when rolled back.
    static int wheelStep(const QPoint& pixelDelta, const QPoint& angleDelta);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_scrollBarHeight;
    bool m_scrollable = true;
    ContentType m_targetContentType = SongContent;
    QWidget* m_backgroundView;
    HorizontalScrollBar* m_scrollBar;
};

} // namespace PLOME_M
