/*
 * Paints the Import page's song and pattern tiles. Both start from a 16 px normal-weight font
 * taken from outside the list's style sheet, load their icons as 2x images, and elide names to the
 * width left beside their icons. The song tile draws a drag handle at its right, one half of the
 * arpeggio image chosen by the recording state, and its label text. The pattern tile draws a name
 * band over eight numbered scene boxes, whose pens and drag icons follow the importable mask and
 * the highlighted index. sceneIndexAtPoint tests the same columns that paint draws.
 */
#include "ui/ContentItemWidget.h"

#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QFontMetrics>
#include <QPainter>

namespace PLOME_M {

namespace {

QPixmap themeImage(const char* name)
{
    QPixmap pixmap(QStringLiteral(":/images/") + QString::fromLatin1(name));
    // With ratio 2 the pixmap paints at half its pixel size, while width() and height() still
    // report pixels, which is why paint divides them by the ratio.
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

// Below the list's style sheet a widget takes the application's font, not its parent's (Qt's
// rule for style sheets), and in a host's application that is the host's: a tile starts from
// the font of its nearest ancestor outside the style sheet and sets every attribute itself.
void tileFont(QWidget* widget)
{
    const QWidget* outside = widget->parentWidget();
    // Climbs past every ancestor that has a style sheet. If none is left, the widget's own font is
    // the starting point.
    while (outside && outside->testAttribute(Qt::WA_StyleSheet))
        outside = outside->parentWidget();
    QFont font = outside ? outside->font() : widget->font();
    font.setWeight(QFont::Normal);
    font.setPixelSize(16);
    // Marks every font attribute as explicitly set, so none is filled in from the application's
    // font.
    font.resolve(QFont::AllPropertiesResolved);
    widget->setFont(font);
}

void tileHints(QPainter& painter)
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

QString elided(const QFont& font, const QString& text, int width)
{
    const QFontMetrics metrics(font);
    // Text that fits is returned unchanged; only text that is too wide is cut with an ellipsis.
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

} // namespace

// ---- song tile -----------------------------------------------------------

SongItemWidget::SongItemWidget(QWidget* parent)
    : QLabel(parent)
    , m_dragIcon(themeImage("icon_drag.png"))
    , m_arpIcon(themeImage("icon_arp.png"))
{
    // Names come from the instrument: never rich text.
    setTextFormat(Qt::PlainText);
    tileFont(this);
}

void SongItemWidget::setArpRecState(bool state)
{
    m_arpRecState = state;
    update();
}

QRect SongItemWidget::arpIconSourceRect(const QPixmap& icon, bool state)
{
    const int half = icon.height() / 2;
    // For example, an icon 40 px high gives rows 0..19 for false and rows 20..39 for true.
    return QRect(0, state ? half : 0, icon.width(), half);
}

QString SongItemWidget::displayedText() const
{
    // w - 59 is the width of the text box painted from x 12 to w - 48.
    return elided(font(), text(), width() - 59);
}

void SongItemWidget::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    tileHints(painter);

    painter.fillRect(rect(), Color::ContentItemBackground);
    painter.setPen(Color::ContentItemBorder);
    painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));

    const qreal ratio = m_dragIcon.devicePixelRatio();
    const int iconW = static_cast<int>(m_dragIcon.width() / ratio);
    const int iconH = static_cast<int>(m_dragIcon.height() / ratio);
    // The drag handle sits 13 px in from the right edge, centred vertically at its logical size.
    painter.drawPixmap(QPoint(w - iconW - 13, (h - iconH) / 2), m_dragIcon);

    const QRect source = arpIconSourceRect(m_arpIcon, m_arpRecState);
    // The source rectangle is in image pixels, and the target halves it to logical size at (12,
    // 35), below the text.
    painter.drawPixmap(QRectF(12, 35, source.width() / 2.0, source.height() / 2.0), m_arpIcon, QRectF(source));

    painter.setPen(Color::ContentItemText);
    painter.setFont(font());
    // The text box stops 14 px above the bottom, so the text is centred above the arpeggio icon's
    // row.
    painter.drawText(QRect(QPoint(12, 0), QPoint(w - 48, h - 14)), Qt::AlignLeft | Qt::AlignVCenter,
                     displayedText());
}

// ---- pattern tile ----------------------------------------------------------

PatternItemWidget::PatternItemWidget(QWidget* parent)
    : QWidget(parent)
    , m_dragIcon(themeImage("icon_drag.png"))
    , m_dragIconGrayout(themeImage("icon_drag_grayout.png"))
{
    tileFont(this);
}

void PatternItemWidget::setName(const QString& name)
{
    m_name = name;
    update();
}

void PatternItemWidget::setImportableScenes(unsigned char mask)
{
    m_importableScenes = mask;
    update();
}

void PatternItemWidget::setHighlightedSceneIndex(unsigned char index)
{
    m_highlightedScene = index;
    update();
}

bool PatternItemWidget::isSceneImportable(unsigned char index) const
{
    // Indexes of 8 or more, NoScene included, are never importable, and the shift stays below 8
    // bits.
    return index < SceneCount && (m_importableScenes & (1u << index)) != 0;
}

unsigned char PatternItemWidget::sceneIndexAtPoint(const QPoint& point) const
{
    // Boxes are 28 px wide at a 29 px stride, so columns never overlap. A point in the one-pixel
    // gap, or over a greyed scene, gives NoScene.
    for (unsigned char i = 0; i < SceneCount; ++i) {
        if (isSceneImportable(i) && QRect(sceneLeft(i), 56, 28, 50).contains(point))
            return i;
    }
    return NoScene;
}

QString PatternItemWidget::displayedName() const
{
    // w - 24 is the width of the name box painted from x 12 to w - 13.
    return elided(font(), m_name, width() - 24);
}

void PatternItemWidget::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    tileHints(painter);

    // The name band covers rows 0..35, and the scene area starts at row 36.
    painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, 35)), Color::PatternNameBackground);
    painter.setPen(Color::ContentItemText);
    painter.setFont(font());
    painter.drawText(QRect(QPoint(12, 0), QPoint(w - 13, 35)), Qt::AlignLeft | Qt::AlignVCenter, displayedName());

    painter.fillRect(QRect(QPoint(0, 36), QPoint(w - 1, h - 1)), Color::ContentItemBackground);
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    painter.setPen(Color::ContentItemText);
    painter.drawText(QRect(QPoint(12, 36), QPoint(51, 55)), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8(UIText::SceneLabel));

    for (unsigned char i = 0; i < SceneCount; ++i) {
        const int x0 = 39 + 29 * i;
        const bool importable = isSceneImportable(i);
        // Only the highlighted scene's frame uses the text colour. The number and drag icon follow
        // importability instead.
        painter.setPen(i == m_highlightedScene ? Color::ContentItemText : Color::ContentItemTextDisabled);
        // For example, i = 0 gives x0 = 39: a frame from 12.5 to 39.5, a number cell covering
        // columns 12..39 and rows 56..77, and the drag icon at (15, 78).
        painter.drawRect(QRectF(x0 - 26.5, 56.5, 27, 49));
        painter.setPen(importable ? Color::ContentItemText : Color::ContentItemTextDisabled);
        painter.drawText(QRect(QPoint(x0 - 27, 56), QPoint(x0, 77)), Qt::AlignCenter, QString::number(i + 1));
        painter.drawPixmap(QPoint(x0 - 24, 78), importable ? m_dragIcon : m_dragIconGrayout);
    }

    painter.setPen(Color::PatternNameBackground);
    painter.setBrush(Qt::NoBrush);
    // The outer border is drawn last, over the band and the body, in the band's colour.
    painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
}

} // namespace PLOME_M
