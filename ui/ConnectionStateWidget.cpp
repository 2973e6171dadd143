/*
 * Paints the header's connection badge. On each paint it picks the state's colour and text from
 * two parallel tables, strokes a one-pixel rounded frame, and draws the text at a baseline shared
 * by all states. setState only stores the state and schedules a repaint. The baseline comes from
 * the ink bounds of every state's text at the current font and height, so each paint recomputes
 * it.
 */
#include "ui/ConnectionStateWidget.h"

#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <iterator>

namespace PLOME_M {

// paintEvent indexes both tables with the same value, so their lengths must match.
static_assert(std::size(UIText::ConnectionState) == Color::ConnectionStateCount,
              "one badge text per badge colour");

ConnectionStateWidget::ConnectionStateWidget(QWidget* parent)
    : QLabel(parent)
{
    QFont f = font();
    f.setPixelSize(19);
    QLabel::setFont(f);
}

void ConnectionStateWidget::setState(ConnectionState state)
{
    m_state = state;
    update();
}

void ConnectionStateWidget::paintEvent(QPaintEvent*)
{
    // The tables hold the three states only; anything else would read past them.
    const int index = int(m_state);
    if (index < 0 || index >= Color::ConnectionStateCount)
        return;

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QPen(Color::ConnectionState[index], 1));
    painter.setBrush(Qt::NoBrush);

    QPainterPath frame;
    // The half-pixel inset centres the one-pixel pen on the outermost pixels, so the frame covers
    // one pixel row and column instead of blurring over two.
    frame.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 0.5, 0.5, Qt::AbsoluteSize);
    painter.drawPath(frame);

    // Laid out from its baseline, the line box starting one ascent above it.
    const QFontMetricsF metrics(font());
    // The line box starts one ascent above the baseline, so drawing with AlignTop puts the glyphs'
    // baseline exactly at textBaseline().
    const QRectF line(0, textBaseline() - metrics.ascent(), width(), metrics.height());
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(UIText::ConnectionState[index]));
}

int ConnectionStateWidget::textBaseline() const
{
    QPainterPath outlines;
    for (const char* text : UIText::ConnectionState)
        outlines.addText(0, 0, font(), QString::fromUtf8(text));
    const QRectF ink = outlines.boundingRect();
    // Outlines are laid out at baseline 0, so ink.top is negative. For example, with ink from -14
    // to 0 in a 30 px badge, the result is lround((30 + 14 - 0) / 2) = 22. The ink then spans
    // 8..22, leaving 8 px above and below.
    return int(std::lround((height() - ink.top() - ink.bottom()) / 2.0));
}

} // namespace PLOME_M
