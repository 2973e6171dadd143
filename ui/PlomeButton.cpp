/*
 * Paints a push button from up to four background images or, when it has no images, as a filled
 * box whose colours depend on its Type, then draws the title centred on top. currentPixmap picks
 * an image from the checkable, checked and down states. paintEvent falls back to the box only when
 * the plain image is null. Subclasses can change how the title is drawn by overriding paintTitle.
 */
#include "ui/PlomeButton.h"

#include "ui/UIColorDefines.h"

#include <QPainter>

namespace PLOME_M {

PlomeButton::PlomeButton(QWidget* parent, Type type)
    : QPushButton(parent)
    , m_type(type)
{
    setFocusPolicy(Qt::NoFocus);
}

void PlomeButton::setFont(bool bold, int pixelSize)
{
    QFont f = font();
    f.setWeight(bold ? 75 : 50);
    f.setPixelSize(pixelSize);
    QPushButton::setFont(f);
    update();
}

void PlomeButton::setBackgroundPixmap(const QPixmap& plain, const QPixmap& pressed, const QPixmap& off,
                                      const QPixmap& offPressed)
{
    m_plain = plain;
    m_pressed = pressed;
    m_off = off;
    m_offPressed = offPressed;
    for (QPixmap* p : {&m_plain, &m_pressed, &m_off, &m_offPressed})
        p->setDevicePixelRatio(2.0);
    update();
}

void PlomeButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    // A button hidden while pressed comes back up.
    setDown(false);
}

// A checked, pressed switch returns m_pressed, and an unchecked, released one returns m_off. A
// non-checkable button never uses the two off images.
const QPixmap& PlomeButton::currentPixmap() const
{
    if (isCheckable()) {
        if (isChecked())
            return isDown() ? m_pressed : m_plain;
        return isDown() ? m_offPressed : m_off;
    }
    return isDown() ? m_pressed : m_plain;
}

void PlomeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    // Only the plain image decides the path: once it is set, the image branch runs even if the
    // other three are null.
    if (m_plain.isNull()) {
        QColor fill;
        // PixmapStyle with no images returns from here and paints nothing, not even its title.
        if (m_type == CancelStyle)
            fill = Color::MessageViewCancelButtonBackground;
        else if (m_type == OKStyle)
            fill = Color::MessageViewOKButtonBackground;
        else
            return;
        painter.fillRect(rect(), fill);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        // The 0.5 offsets put the one-pixel border on pixel centres so it stays sharp with
        // antialiasing.
        painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
        if (isDown())
            painter.fillRect(rect(), Color::ButtonHighlighted);
    } else {
        painter.drawPixmap(0, 0, currentPixmap());
    }

    QColor title;
    switch (m_type) {
    case PixmapStyle:
        title = Color::ButtonTitle;
        break;
    case CancelStyle:
        title = Color::MessageViewCancelButtonTitle;
        break;
    case OKStyle:
        title = Color::MessageViewOKButtonTitle;
        break;
    // A value outside the three named styles paints no title.
    default:
        return;
    }
    painter.setPen(title);
    paintTitle(painter);
}

void PlomeButton::paintTitle(QPainter& painter)
{
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace PLOME_M
