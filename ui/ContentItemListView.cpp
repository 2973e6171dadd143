/*
 * Implements the Import page's sideways-scrolling tile list and its flat scroll bar. On each
 * resize the bar places two arrow buttons at its ends. It derives the knob from their positions
 * and its range and page step, and uses that one knob both to paint and to decide what a press
 * does; the arrows step by one page. The list view keeps a background view for the tiles, sized to
 * its height less the bar. Unless the list is frozen, it turns vertical wheel motion into
 * horizontal steps.
 */
#include "ui/ContentItemListView.h"

#include "ui/UIColorDefines.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>

#include <cstdlib>

namespace PLOME_M {

namespace {
// The knob's track lies between the two buttons of this width.
constexpr int ButtonWidth = 28;
}

// ---- scroll bar ------------------------------------------------------------

HorizontalScrollBar::HorizontalScrollBar(QWidget* parent)
    : ScrollBar(Qt::Horizontal, parent)
    , m_leftButton(new HorizontalScrollBarButton(this, true))
    , m_rightButton(new HorizontalScrollBarButton(this, false))
{
    // NoFocus keeps keyboard focus where it was when an arrow is clicked.
    for (HorizontalScrollBarButton* button : {m_leftButton, m_rightButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, &HorizontalScrollBar::buttonClicked);
    }
}

QRectF HorizontalScrollBar::knobRect() const
{
    QRectF knob(0, 3, 0, height() - 6);
    // With an empty range the knob keeps width 0, so it is neither painted nor given its own hit
    // area.
    if (maximum() > minimum()) {
        const qreal left = m_leftButton->x() + m_leftButton->width();
        const qreal track = m_rightButton->x() - left;
        const qreal range = qreal(maximum()) - qreal(minimum());
        const qreal page = pageStep();
        // For example, a range of 0..300 with page step 100 on a bar 200 wide gives a track of 200
        // - 56 = 144 and a knob width of 100 / 400 * 144 = 36. At value 150 the knob starts at 28
        // + 150 / 300 * 108 = 82.
        const qreal width = page / (range + page) * track;
        knob.setX(left + qreal(value()) / range * (track - width));
        knob.setWidth(width);
    }
    return knob;
}

QStyle::SubControl HorizontalScrollBar::pressedSubControl(const QStyleOptionComplex*, const QPoint& position) const
{
    const QRectF knob = knobRect();
    if (knob.width() <= 0) // nothing to scroll
        return QStyle::SC_ScrollBarSlider;
    // A press exactly on either knob edge falls through to the slider.
    if (position.x() < knob.x())
        return QStyle::SC_ScrollBarSubPage;
    if (position.x() > knob.x() + knob.width())
        return QStyle::SC_ScrollBarAddPage;
    return QStyle::SC_ScrollBarSlider;
}

void HorizontalScrollBar::buttonClicked()
{
    // Both arrow buttons share this slot; the sender tells them apart, and each click moves by one
    // page.
    const bool left = sender() == m_leftButton;
    setValue(value() + (left ? -pageStep() : pageStep()));
}

void HorizontalScrollBar::resizeEvent(QResizeEvent* event)
{
    // The buttons are placed at the new edges after the base resize. knobRect reads their
    // positions, so the knob depends on this layout.
    ScrollBar::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    m_leftButton->setGeometry(0, 0, ButtonWidth, h);
    m_rightButton->setGeometry(w - ButtonWidth, 0, ButtonWidth, h);
}

void HorizontalScrollBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Color::ScrollBarBackground);
    const QRectF knob = knobRect();
    // A disabled bar, such as a frozen list's, shows only its background.
    if (isEnabled() && knob.width() > 0) {
        QPainterPath path;
        path.addRoundedRect(knob, 2, 2, Qt::AbsoluteSize);
        painter.fillPath(path, Color::ScrollBar);
    }
}

HorizontalScrollBarButton::HorizontalScrollBarButton(QWidget* parent, bool left)
    : QPushButton(parent)
    , m_left(left)
{
}

void HorizontalScrollBarButton::paintEvent(QPaintEvent*)
{
    // A disabled button draws nothing, so the bar's background shows through.
    if (!isEnabled())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    // The arrow is 12 px tall and centred vertically, with its tip 6 px from the outer edge and
    // its base 18 px in. For example, at h = 20 it spans rows 4..16 with the tip at row 10.
    const int top = (h - 12) / 2;
    const int middle = h / 2;
    QPainterPath arrow;
    if (m_left) {
        arrow.moveTo(18, top);
        arrow.lineTo(6, middle);
        arrow.lineTo(18, top + 12);
    } else {
        arrow.moveTo(w - 18, top);
        arrow.lineTo(w - 6, middle);
        arrow.lineTo(w - 18, top + 12);
    }
    arrow.closeSubpath();
    painter.fillPath(arrow, Color::ScrollBarButton);
    // While pressed, the highlight is filled over the whole button, arrow included.
    if (isDown())
        painter.fillRect(rect(), Color::ButtonHighlighted);
}

// ---- tile list -------------------------------------------------------------

ContentItemListView::ContentItemListView(QWidget* parent, int scrollBarHeight)
    : QScrollArea(parent)
    , m_scrollBarHeight(scrollBarHeight)
    , m_backgroundView(new QWidget(parent))
    , m_scrollBar(nullptr)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling is sideways only. Keeping the bar always on means the viewport's height does not
    // change as the content grows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);

    QPalette own = palette();
    // The area's own window takes the bar's colour, while the tile view below gets the list
    // colour.
    own.setColor(QPalette::All, QPalette::Window, Color::ScrollBarBackground);
    setPalette(own);

    QPalette background = m_backgroundView->palette();
    background.setColor(QPalette::All, QPalette::Window, Color::ContentListBackground);
    m_backgroundView->setPalette(background);
    m_backgroundView->setAutoFillBackground(true);
    setWidget(m_backgroundView);

    m_scrollBar = new HorizontalScrollBar(this);
    setHorizontalScrollBar(m_scrollBar);
    // The style sheet gives the bar the height passed in, the same height resizeEvent subtracts
    // from the tile view.
    setStyleSheet(QStringLiteral("QScrollBar:horizontal {min-height: %1px;}").arg(scrollBarHeight));
}

void ContentItemListView::setScrollable(bool scrollable)
{
    m_scrollable = scrollable;
    // In Qt, disabling a widget also disables its children, so both arrow buttons stop painting
    // too.
    m_scrollBar->setEnabled(scrollable);
}

int ContentItemListView::wheelStep(const QPoint& pixelDelta, const QPoint& angleDelta)
{
    // A pixel delta is used when present, and only when it is mostly vertical. For example, pixel
    // (0, 30) gives 30. An angle delta of (0, 120) gives -60, and (0, -120) gives 60. Mostly
    // horizontal deltas give 0.
    if (!pixelDelta.isNull()) {
        const int dx = pixelDelta.x();
        const int dy = pixelDelta.y();
        return (std::abs(dx) < std::abs(dy) && dy != 0) ? dy : 0;
    }
    if (std::abs(angleDelta.x()) < std::abs(angleDelta.y()))
        return static_cast<int>(angleDelta.y() * -0.5);
    return 0;
}

void ContentItemListView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The tile view's height follows the area's, less the bar. Its width stays as the page set it.
    m_backgroundView->resize(m_backgroundView->width(), height() - m_scrollBarHeight);
}

void ContentItemListView::moveEvent(QMoveEvent* event)
{
    QScrollArea::moveEvent(event);
    m_backgroundView->move(pos());
}

void ContentItemListView::wheelEvent(QWheelEvent* event)
{
    // Accepting the event stops it from reaching ancestors, so a frozen list does not pass the
    // wheel on to whatever contains it.
    if (!m_scrollable) {
        event->accept();
        return;
    }
    // The computed step is added after the base class has handled the event.
    QScrollArea::wheelEvent(event);
    const int step = wheelStep(event->pixelDelta(), event->angleDelta());
    if (step != 0)
        m_scrollBar->setValue(m_scrollBar->value() + step);
}

} // namespace PLOME_M
