#include "ui/ConnectionStateWidget.h"

#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QPainter>
#include <QPainterPath>

#include <iterator>

namespace PLOME_M {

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
    frame.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 0.5, 0.5, Qt::AbsoluteSize);
    painter.drawPath(frame);

    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(UIText::ConnectionState[index]));
}

} // namespace PLOME_M
