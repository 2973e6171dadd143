/*
 * Paints a checkable tab button from a title kept as lines split at each newline. A checked tab
 * gets a background fill and the selected text colour, an unchecked one the unselected colour.
 * Every tab but the first gets a one-pixel black line at its left edge, and a pressed tab gets a
 * highlight drawn over all of it.
 */
#include "ui/MainTabButton.h"

#include "ui/UIColorDefines.h"

#include <QPainter>

namespace PLOME_M {

MainTabButton::MainTabButton(QWidget* parent, int index)
    : QPushButton(parent)
    , m_index(index)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    QFont f = font();
    f.setWeight(75);
    f.setPixelSize(19);
    setFont(f);
}

void MainTabButton::setTabTitle(const QString& title)
{
    // Empty parts are kept, so "A\n" gives two lines, the second empty, and "A\n\nB" gives three,
    // which paintEvent does not draw.
    m_titleLines = title.split(QLatin1Char('\n'), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

void MainTabButton::paintEvent(QPaintEvent*)
{
    // Only titles of one or two lines are drawn; anything else leaves the tab unpainted.
    if (m_titleLines.isEmpty() || m_titleLines.size() > 2)
        return;

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const int w = width();
    const int h = height();
    if (isChecked())
        painter.fillRect(rect(), Color::MainTabBackground);
    painter.setPen(isChecked() ? Color::MainTabTextSelected : Color::MainTabTextUnselected);
    if (m_titleLines.size() == 1) {
        painter.drawText(rect(), Qt::AlignCenter, m_titleLines.at(0));
    } else {
        // The two lines meet at the middle of the tab.
        const int half = h / 2;
        // With h = 40, half is 20: the first line is bottom-aligned in rows 0 to 21 and the second
        // top-aligned in rows 18 to 39, so both sit close to the middle.
        painter.drawText(QRect(QPoint(0, 0), QPoint(w - 1, half + 1)), Qt::AlignHCenter | Qt::AlignBottom,
                         m_titleLines.at(0));
        painter.drawText(QRect(QPoint(0, h - half - 2), QPoint(w - 1, h - 1)), Qt::AlignHCenter | Qt::AlignTop,
                         m_titleLines.at(1));
    }
    if (m_index > 0) {
        painter.setPen(Qt::black);
        // The 0.5 offset centres the antialiased line on pixel column 0, so it stays one column
        // wide and separates this tab from its left neighbour.
        painter.drawLine(QPointF(0.5, 0), QPointF(0.5, h));
    }
    if (isDown())
        painter.fillRect(rect(), Color::ButtonHighlighted);
}

} // namespace PLOME_M
