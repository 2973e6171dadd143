/*
 * Paints a push button by hand: a rounded black frame, an icon on each side, and a white arrow
 * between them whose direction comes from the constructor's flag. A translucent overlay marks the
 * pressed or disabled state. The icons are loaded once at construction. The arrow uses fixed pixel
 * coordinates that do not scale with the widget.
 */
#include "ui/PerformanceSendReceiveButton.h"

#include "ui/UIColorDefines.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace PLOME_M {

namespace {

constexpr int ComputerIconLeft = 28;
constexpr int DeviceIconLeft = 131;

QPixmap loadIcon(const char* path)
{
    QPixmap pixmap(QString::fromLatin1(path));
    // A ratio of 2.0 makes Qt draw the image at half its pixel size, so a double-resolution asset
    // fills its logical size.
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

} // namespace

PerformanceSendReceiveButton::PerformanceSendReceiveButton(QWidget* parent, bool send)
    : QPushButton(parent)
    , m_send(send)
    , m_computerIcon(loadIcon(":/images/icon_computer.png"))
    , m_deviceIcon(loadIcon(":/images/icon_device.png"))
{
    setFocusPolicy(Qt::NoFocus);
}

void PerformanceSendReceiveButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    QPainterPath frame;
    frame.addRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 4, 4, Qt::AbsoluteSize);
    painter.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);

    const auto iconTop = [this](const QPixmap& p) {
        // Centres each icon vertically in logical pixels. For example, height 74 with an
        // 80-pixel-tall image at ratio 2 gives (74 - 40) / 2 = 17.
        return int((height() - p.height() / p.devicePixelRatio()) / 2);
    };
    painter.drawPixmap(ComputerIconLeft, iconTop(m_computerIcon), m_computerIcon);
    painter.drawPixmap(DeviceIconLeft, iconTop(m_deviceIcon), m_deviceIcon);

    // The two arrows mirror each other about x = 97 (84 and 110, 99 and 95, 114 and 80), and both
    // have 7 points, which matches the count passed to drawPolygon.
    static const QPoint sendArrow[] = {{84, 30}, {99, 30}, {99, 23}, {114, 38}, {99, 53}, {99, 46}, {84, 46}};
    static const QPoint receiveArrow[] = {{110, 30}, {95, 30}, {95, 23}, {80, 38}, {95, 53}, {95, 46}, {110, 46}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::white));
    painter.drawPolygon(m_send ? sendArrow : receiveArrow, 7);

    // The overlay is drawn last, over the icons and the arrow. Pressed wins over disabled. The
    // pressed overlay stays inside the rounded frame, while the disabled overlay fills the whole
    // rectangle.
    if (isDown())
        painter.fillPath(frame, Color::ButtonHighlighted);
    else if (!isEnabled())
        painter.fillRect(rect(), Color::ButtonDisabled);
}

} // namespace PLOME_M
