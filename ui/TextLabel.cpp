/*
 * Paints a QLabel's text itself, with its own background and text colours; the constructor sets
 * plain text format.
 */
#include "ui/TextLabel.h"

#include <QPainter>

namespace PLOME_M {

TextLabel::TextLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void TextLabel::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void TextLabel::setTextColor(const QColor& color)
{
    m_text = color;
    update();
}

void TextLabel::setFont(bool bold, int pixelSize)
{
    QFont f = font();
    f.setWeight(bold ? 75 : 50);
    f.setPixelSize(pixelSize);
    QLabel::setFont(f);
    update();
}

void TextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A transparent background skips the fill, so whatever is behind the label shows through.
    if (m_background != QColor(Qt::transparent))
        painter.fillRect(rect(), m_background);

    // The margin applies left and right only.
    const QRect textRect(QPoint(margin(), 0), QPoint(width() - 1 - margin(), height() - 1));
    // Without word wrap the text stays on one line. For example, margin 6 and width 620 give a
    // text area from x 6 to 613.
    const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine);
    painter.setPen(m_text);
    painter.drawText(textRect, flags, text());
}

} // namespace PLOME_M
