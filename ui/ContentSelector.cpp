/*
 * Builds the two button rows of the Import page and forwards their clicks. Each row's buttons sit
 * in an exclusive QButtonGroup whose idClicked reaches this class's slots. The content row
 * forwards the id cast to ContentType, and the sort row forwards its ids 0, 2 and 4 unchanged.
 * updateButtons turns a SortType into one checked sort button whose title ends in kAscendingArrow
 * or kDescendingArrow, and SortButton recognises those same strings when painting and draws a
 * triangle in their place.
 */
#include "ui/ContentSelector.h"

#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace PLOME_M {

// Shared by two steps: updateButtons appends one of these to a title, and SortButton::paintTitle
// looks for it at the title's end to choose the triangle.
const QString kAscendingArrow = QString::fromUtf8(UIText::SortButtonAscending);
const QString kDescendingArrow = QString::fromUtf8(UIText::SortButtonDescending);

namespace {

QPixmap themeImage(const char* name)
{
    // Names are looked up under the ":/images/" resource prefix; a name with no resource gives a
    // null pixmap.
    return QPixmap(QStringLiteral(":/images/") + QString::fromLatin1(name));
}

// A sort button. The editor's font has no glyph for the arrows, so the one that ends the title
// is painted as a small triangle after the word; the text keeps the arrow.
class SortButton : public PlomeButton
{
public:
    using PlomeButton::PlomeButton;

protected:
    void paintTitle(QPainter& painter) override
    {
        const QString title = text();
        // A title ending in kAscendingArrow gets the downward triangle and one ending in
        // kDescendingArrow the upward one; every other title is left to the base class.
        const bool down = title.endsWith(kAscendingArrow);
        if (!down && !title.endsWith(kDescendingArrow)) {
            PlomeButton::paintTitle(painter);
            return;
        }
        // Drops the last character, the arrow, and trims the space that updateButtons put before
        // it.
        const QString word = title.left(title.size() - 1).trimmed();
        const QFontMetricsF metrics(painter.font());
        const qreal cap = metrics.capHeight();
        // Word, a space's width and the triangle are centred as one block; e.g. width 95, word 40,
        // gap 4, side 8 gives left = (95 - 52) / 2 = 21.5.
        const qreal side = cap * 0.8;
        const qreal gap = metrics.horizontalAdvance(QLatin1Char(' '));
        const qreal wordWidth = metrics.horizontalAdvance(word);
        const qreal left = (width() - (wordWidth + gap + side)) / 2;
        // Centres the font's line box vertically and places the baseline at its ascent.
        const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        painter.drawText(QPointF(left, baseline), word);

        // Point down for "↓", up for "↑", as tall as the capitals' middle part.
        const qreal x = left + wordWidth + gap;
        // The triangle is 0.7 × side tall, centred on baseline - cap / 2, the middle of the
        // capitals.
        const qreal top = baseline - cap / 2 - side * 0.35;
        const qreal bottom = baseline - cap / 2 + side * 0.35;
        QPolygonF triangle;
        if (down)
            triangle << QPointF(x, top) << QPointF(x + side, top) << QPointF(x + side / 2, bottom);
        else
            triangle << QPointF(x, bottom) << QPointF(x + side, bottom) << QPointF(x + side / 2, top);
        // The text's pen colour fills the triangle; save and restore keep NoPen and the brush out
        // of the caller's painter state.
        const QColor color = painter.pen().color();
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(triangle);
        painter.restore();
    }
};

// Checkable, so the exclusive group can hold one button checked; the four pixmaps are passed as
// plain, pressed, off and off-pressed.
template <class Button = PlomeButton>
PlomeButton* selectorButton(QWidget* parent, const QRect& geometry, int pixelSize, const char* plain,
                            const char* pressed, const char* off, const char* offPressed)
{
    auto* button = new Button(parent, PlomeButton::PixmapStyle);
    button->setGeometry(geometry);
    button->setCheckable(true);
    button->setFont(false, pixelSize);
    button->setBackgroundPixmap(themeImage(plain), themeImage(pressed), themeImage(off), themeImage(offPressed));
    return button;
}

} // namespace

ContentSelector::ContentSelector(QWidget* parent, QRect& geometry)
    : QWidget(parent)
{
    setGeometry(geometry);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    connect(group, &QButtonGroup::idClicked, this, &ContentSelector::sortButtonClicked);
    for (int i = 0; i < 2; ++i) {
        // 78 pixels wide but placed 77 apart (x = 0 and 77), so the two buttons share one pixel
        // column.
        m_buttons[i] = selectorButton(this, QRect(77 * i, 0, 78, height()), 15, "button_78x61_on.png",
                                      "button_78x61_on_press.png", "button_78x61_off.png",
                                      "button_78x61_off_press.png");
        m_buttons[i]->setText(QString::fromUtf8(UIText::ContentTypeButtons[i]));
        // The group id i is what sortButtonClicked casts to ContentType, so text index i and
        // ContentType value i go together.
        group->addButton(m_buttons[i], i);
        // setChecked does not emit clicked, so this starting state emits no buttonClicked.
        m_buttons[i]->setChecked(i == 0);
    }
}

void ContentSelector::sortButtonClicked(int id)
{
    emit buttonClicked(static_cast<ContentType>(id));
}

SortSelector::SortSelector(QWidget* parent, QRect& geometry)
    : QWidget(parent)
{
    setGeometry(geometry);

    auto* caption = new TextLabel(this);
    // QRect from two corners is inclusive: width geometry.width(), height 19, so the buttons start
    // at y = 19.
    caption->setGeometry(QRect(QPoint(0, 0), QPoint(geometry.width() - 1, 18)));
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption->setMargin(6);
    caption->setBackgroundColor(Color::ButtonLabelBackground);
    caption->setTextColor(Color::ButtonLabelText);
    caption->setFont(false, 12);
    caption->setText(QString::fromUtf8(UIText::SortLabel));

    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    connect(group, &QButtonGroup::idClicked, this, &SortSelector::sortButtonClicked);
    for (int i = 0; i < 3; ++i) {
        // Inclusive corners give 96 × 42 buttons, matching the pixmaps; x spans 0–95, 95–190 and
        // 190–285, so neighbours share an edge column.
        m_buttons[i] = selectorButton<SortButton>(this, QRect(QPoint(95 * i, 19), QPoint(95 * i + 95, 60)), 16,
                                      "button_96x42.png", "button_96x42_press.png", "button_96x42_off.png",
                                      "button_96x42_off_press.png");
        // Ids 0, 2 and 4; nothing is checked here, and updateButtons sets the checked button.
        group->addButton(m_buttons[i], 2 * i);
    }
}

void SortSelector::sortButtonClicked(int id)
{
    emit buttonClicked(id);
}

void SortSelector::updateButtons(SortType type)
{
    // Integer division picks the button and the remainder the arrow; e.g. type 3 gives button 1
    // with kDescendingArrow, type 4 button 2 with kAscendingArrow.
    const int k = static_cast<int>(type) / 2;
    for (int i = 0; i < 3; ++i) {
        const bool current = i == k;
        m_buttons[i]->setChecked(current);
        // Each title is rebuilt from UIText, so the arrow leaves the button that was current
        // before.
        QString title = QString::fromUtf8(UIText::SortButtons[i]);
        if (current)
            title += QLatin1Char(' ') + ((static_cast<int>(type) % 2) ? kDescendingArrow : kAscendingArrow);
        m_buttons[i]->setText(title);
    }
}

} // namespace PLOME_M
