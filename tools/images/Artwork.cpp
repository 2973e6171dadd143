/*
 * Draws the editor's still images and the metronome animation frames with QPainter, as shapes in
 * the theme's colours. Every image goes through paint, which gives the drawing code a transparent
 * canvas Scale times the logical size and a painter scaled so the code works in logical units.
 * button wraps keyFace for the key-shaped images, and stillImages pairs each image with its PNG
 * file name. metronomeFrame computes one pendulum position per frame index, and metronomeColors
 * lists exactly the colours those frames use, for the GIF palette.
 */
#include "tools/images/Artwork.h"

#include "ui/UIColorDefines.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace imagegen {

namespace {

using Draw = std::function<void(QPainter&)>;

// The canvas is filled transparent first because a new QImage holds uninitialised pixels. The
// painter is ended before the conversion so all drawing is finished. The result is plain,
// non-premultiplied ARGB32.
QImage paint(int width, int height, const Draw& draw)
{
    QImage image(width * Scale, height * Scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // After this, one logical unit is Scale pixels. For example, button(96, 42) yields a 192 x 84
    // image.
    p.scale(Scale, Scale);
    draw(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A rounded key with a soft vertical gradient and a one-pixel border.
void keyFace(QPainter& p, const QRectF& r, const QColor& base, bool pressed)
{
    // A raised key runs from lighter at the top to darker at the bottom. A pressed key uses two
    // darker stops, so it reads as sunken.
    const QColor top = pressed ? base.darker(135) : base.lighter(118);
    const QColor bottom = pressed ? base.darker(115) : base.darker(112);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    // The half-unit inset centres the 1-wide pen half a unit inside r, so the border lies fully
    // within the image instead of being half clipped at its edges.
    const QRectF face = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(pressed ? base.darker(170) : base.darker(150), 1));
    p.setBrush(g);
    p.drawRoundedRect(face, 4, 4);
    // A light edge along the top of a raised key, a shadow inside a pressed one.
    p.setPen(QPen(pressed ? QColor(0, 0, 0, 60) : QColor(255, 255, 255, 50), 1));
    // The line starts 4 in from each side, matching the corner radius of 4, so it does not run
    // into the rounded corners.
    p.drawLine(QPointF(face.left() + 4, face.top() + 1.5), QPointF(face.right() - 4, face.top() + 1.5));
    if (pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(Color::ButtonHighlighted);
        // The pressed overlay is drawn last, over the border and the edge line. How much of them
        // shows through depends on the alpha of ButtonHighlighted.
        p.drawRoundedRect(face, 4, 4);
    }
}

QImage button(int width, int height, const QColor& base, bool pressed)
{
    return paint(width, height, [&](QPainter& p) { keyFace(p, QRectF(0, 0, width, height), base, pressed); });
}

QImage background()
{
    // The 640 x 480 layout is made of bands: the header spans y 0 to 41, with its border on row
    // 40. The page spans 41 to 415 (41 + 374), and the tab bar spans 415 to 480.
    return paint(640, 480, [](QPainter& p) {
        // Header band.
        QLinearGradient header(0, 0, 0, 41);
        header.setColorAt(0, Color::ButtonLabelBackground.lighter(115));
        header.setColorAt(1, Color::ButtonLabelBackground.darker(120));
        p.fillRect(QRectF(0, 0, 640, 41), header);
        p.fillRect(QRectF(0, 40, 640, 1), Color::MessageViewBackgroundBorder);
        // Page area.
        QLinearGradient page(0, 41, 0, 415);
        page.setColorAt(0, Color::ScrollBarBackground);
        page.setColorAt(1, Color::ScrollBarBackground.darker(160));
        p.fillRect(QRectF(0, 41, 640, 374), page);
        // Tab bar: five fields of 128 pixels with separators.
        p.fillRect(QRectF(0, 415, 640, 65), Color::ScrollBarBackground.darker(140));
        p.fillRect(QRectF(0, 415, 640, 2), Color::DeviceListBorder);
        // The separators sit at x = 128, 256, 384 and 512, each centred by the -0.5. They run from
        // y 425 to 470, 10 units in from the top and bottom of the bar.
        for (int i = 1; i < 5; ++i)
            p.fillRect(QRectF(i * 128 - 0.5, 425, 1, 45), Color::DeviceListBorder);
    });
}

QImage computerIcon()
{
    return paint(36, 30, [](QPainter& p) {
        const QColor line = Color::DeviceListIconTriangle;
        p.setPen(QPen(line, 2));
        p.setBrush(Color::ContentItemBackground);
        // The 2-wide pen extends 1 unit past the rectangle on each side, so the outline spans x 2
        // to 34 inside the 36-unit width.
        p.drawRoundedRect(QRectF(3, 2, 30, 19), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(line);
        QPainterPath stand;
        // The stand is a trapezoid 6 wide at y 22 and 10 wide at y 26. It sits on an 18-wide foot.
        stand.moveTo(15, 22);
        stand.lineTo(21, 22);
        stand.lineTo(23, 26);
        stand.lineTo(13, 26);
        stand.closeSubpath();
        p.drawPath(stand);
        p.drawRoundedRect(QRectF(9, 26, 18, 2.5), 1, 1);
    });
}

QImage deviceIcon()
{
    return paint(36, 30, [](QPainter& p) {
        const QColor line = Color::DeviceListIconTriangle;
        p.setPen(QPen(line, 1.5));
        p.setBrush(Color::ButtonBackgroundUnselected);
        p.drawRoundedRect(QRectF(1.5, 5.5, 33, 20), 2, 2);
        // Three knobs.
        p.setPen(Qt::NoPen);
        p.setBrush(Color::ConnectionState[2]);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(7 + i * 5.5, 10.5), 1.8, 1.8);
        p.setBrush(Color::ContentItemText);
        p.drawRoundedRect(QRectF(23, 8.5, 9, 4), 1, 1);
        // Keys: eight white, with the black ones between.
        const QRectF keys(4, 15, 28, 8.5);
        p.setBrush(Qt::white);
        p.drawRect(keys);
        p.setPen(QPen(Color::ButtonBackgroundUnselected, 0.6));
        // The 28-unit strip holds eight white keys of 3.5 each, so seven divider lines are needed
        // at multiples of 3.5.
        for (int i = 1; i < 8; ++i)
            p.drawLine(QPointF(keys.left() + i * 3.5, keys.top()), QPointF(keys.left() + i * 3.5, keys.bottom()));
        p.setPen(Qt::NoPen);
        p.setBrush(Color::ButtonBackgroundUnselected.darker(150));
        // The black keys sit on the boundaries after white keys 1, 2, 4, 5 and 6, leaving gaps at
        // 3 and 7 in the groups of two and three. Each is 2.2 wide, centred on its boundary, and
        // covers the top 5 of the 8.5 height.
        for (int i : {1, 2, 4, 5, 6})
            p.drawRect(QRectF(keys.left() + i * 3.5 - 1.1, keys.top(), 2.2, 5));
    });
}

// Two states one above the other, each 25 x 7.5 (a 50 x 15 pixel half): upper the song recorded
// without the arpeggio (a dim outline), lower with it (a bright pill). Each pill keeps the rows
// at the cut clear, so the slice of one state never shows an edge of the other.
QImage arpIcon()
{
    return paint(25, 15, [](QPainter& p) {
        const auto steps = [&p](qreal top) {
            // Rising steps of a broken chord.
            for (int i = 0; i < 4; ++i)
                p.drawRect(QRectF(4 + i * 4.5, top + 4.5 - i, 3.5, 1));
        };
        const qreal half = 7.5;
        p.setPen(QPen(Color::ContentItemTextDisabled, 1));
        p.setBrush(Qt::NoBrush);
        // The outline ends at y 6.5, and its 1-wide pen reaches y 7.0. The lower pill starts at y
        // 8. At Scale 2, the cut at 7.5 is pixel row 15, so rows 14 and 16 hold the nearest ink.
        p.drawRoundedRect(QRectF(1, 1, 23, 5.5), 2.5, 2.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Color::ContentItemTextDisabled);
        steps(0.5);

        p.setBrush(Color::ContentItemText);
        p.drawRoundedRect(QRectF(0.5, half + 0.5, 24, 6.5), 3, 3);
        p.setBrush(Color::ContentItemBackground);
        // The lower steps are drawn in the background colour on the text-coloured pill, so they
        // show as cut-outs.
        steps(half + 0.5);
    });
}

QImage dragIcon(const QColor& color)
{
    return paint(22, 22, [&](QPainter& p) {
        // Four arrows out of the centre.
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 4), QPointF(11, 18));
        p.drawLine(QPointF(4, 11), QPointF(18, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int quarter = 0; quarter < 4; ++quarter) {
            p.save();
            p.translate(11, 11);
            // Positive rotation turns clockwise in Qt's y-down coordinates. Quarters 0 to 3
            // therefore put the arrowhead up, right, down and left. save and restore keep each
            // translate and rotate from adding up.
            p.rotate(quarter * 90);
            QPainterPath head;
            // The tip is 10 from the centre (y = 1 for the upward head) and the base is 6 from it.
            // This covers the round-capped shaft ends at 4 and 18.
            head.moveTo(0, -10);
            head.lineTo(3.5, -6);
            head.lineTo(-3.5, -6);
            head.closeSubpath();
            p.drawPath(head);
            p.restore();
        }
    });
}

} // namespace

// Each name's suffix follows the arguments: _press means pressed, _off means the off colour, and
// _on or no suffix means the on colour. The 158 x 61 key exists only in the off colour.
std::vector<StillImage> stillImages()
{
    const QColor on = Color::ButtonBackgroundSelected;
    const QColor off = Color::ButtonBackgroundUnselected;
    return {
        {QStringLiteral("background.png"), background()},
        {QStringLiteral("icon_computer.png"), computerIcon()},
        {QStringLiteral("icon_device.png"), deviceIcon()},
        {QStringLiteral("icon_arp.png"), arpIcon()},
        {QStringLiteral("icon_drag.png"), dragIcon(Color::ContentItemText)},
        {QStringLiteral("icon_drag_grayout.png"), dragIcon(Color::ContentItemTextDisabled)},
        {QStringLiteral("button_96x42.png"), button(96, 42, on, false)},
        {QStringLiteral("button_96x42_press.png"), button(96, 42, on, true)},
        {QStringLiteral("button_96x42_off.png"), button(96, 42, off, false)},
        {QStringLiteral("button_96x42_off_press.png"), button(96, 42, off, true)},
        {QStringLiteral("button_78x61_on.png"), button(78, 61, on, false)},
        {QStringLiteral("button_78x61_on_press.png"), button(78, 61, on, true)},
        {QStringLiteral("button_78x61_off.png"), button(78, 61, off, false)},
        {QStringLiteral("button_78x61_off_press.png"), button(78, 61, off, true)},
        {QStringLiteral("button_158x61.png"), button(158, 61, off, false)},
        {QStringLiteral("button_158x61_press.png"), button(158, 61, off, true)},
        {QStringLiteral("button_114x68.png"), button(114, 68, on, false)},
        {QStringLiteral("button_114x68_press.png"), button(114, 68, on, true)},
    };
}

// GifWriter adds the matte to these and blends every pair in seven steps. Five colours plus the
// matte give 1 + 6 + 15 x 7 = 112 palette entries. Seven colours still fit (205 entries), but
// eight would need 262 and writeGif would fail.
std::vector<QColor> metronomeColors()
{
    return {Qt::white, Color::MainTabBackground, Color::DeviceListIconTriangle, Color::ConnectionState[1],
            Color::ContentItemText};
}

QImage metronomeFrame(int index)
{
    // The pendulum swings through one full period over the animation.
    const double angle = 26.0 * std::sin(2.0 * M_PI * index / MetronomeFrames);
    return paint(MetronomeWidth, MetronomeHeight, [&](QPainter& p) {
        const QColor outline = Qt::white;
        // Body.
        QPainterPath body;
        body.moveTo(28, 4);
        body.lineTo(42, 4);
        body.lineTo(60, 66);
        body.lineTo(10, 66);
        body.closeSubpath();
        p.setPen(QPen(outline, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Color::MainTabBackground);
        p.drawPath(body);
        // Scale plate behind the rod.
        p.setPen(Qt::NoPen);
        p.setBrush(Color::DeviceListIconTriangle);
        QPainterPath plate;
        plate.moveTo(31, 12);
        plate.lineTo(39, 12);
        plate.lineTo(44, 46);
        plate.lineTo(26, 46);
        plate.closeSubpath();
        p.drawPath(plate);
        p.setPen(QPen(Color::MainTabBackground, 1));
        // The tick marks are at y = 16, 23, 30, 37 and 44, inside the plate that spans y 12 to 46.
        for (int i = 0; i < 5; ++i) {
            const double y = 16 + i * 7;
            p.drawLine(QPointF(33, y), QPointF(37, y));
        }
        // Base.
        p.setPen(Qt::NoPen);
        p.setBrush(outline);
        p.drawRoundedRect(QRectF(6, 66, 58, 7), 2, 2);
        // Pendulum from its pivot near the base.
        p.save();
        p.translate(35, 56);
        // The rod reaches 50 up from the pivot, to y 6. At the full 26 degrees its tip moves about
        // 22 sideways, so it stays between x 13 and 57 of the 70-unit width.
        p.rotate(angle);
        p.setPen(QPen(Color::ContentItemText, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, 0), QPointF(0, -50));
        p.setPen(QPen(outline, 1));
        p.setBrush(Color::ConnectionState[1]);
        p.drawRoundedRect(QRectF(-5, -36, 10, 8), 1.5, 1.5);
        // The pivot dot is drawn after restore, in unrotated coordinates, so it stays fixed at
        // (35, 56) on top of the swinging rod in every frame.
        p.restore();
        p.setPen(Qt::NoPen);
        p.setBrush(outline);
        p.drawEllipse(QPointF(35, 56), 2.5, 2.5);
    });
}

} // namespace imagegen
