// Push button that paints itself: from up to four images, or as a flat box in the message
// box's colours.
#pragma once

#include <QPixmap>
#include <QPushButton>

class QPainter;

namespace PLOME_M {

class PlomeButton : public QPushButton
{
    Q_OBJECT

public:
    // Int-based, so any value reaching it is a valid value of the type.
    enum Type : int {
        PixmapStyle = 0, // images only; invisible without them
        CancelStyle = 1, // grey box, dark title
        OKStyle = 2,     // red box, white title
    };

    PlomeButton(QWidget* parent, Type type);

    Type type() const { return m_type; }

    // A copy of the current font with weight 75 (bold) or 50 and the pixel size.
    void setFont(bool bold, int pixelSize);
    using QPushButton::setFont;
    // Images at twice their logical size, in this order: plain, pressed, unchecked, unchecked
    // and pressed. A checkable button shows the first two while checked.
    void setBackgroundPixmap(const QPixmap& plain, const QPixmap& pressed, const QPixmap& off,
                             const QPixmap& offPressed);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Draws the title with the painter's pen and font, centred; over the background image.
    virtual void paintTitle(QPainter& painter);

private:
    // The image for the current checked and down state; null without images.
    const QPixmap& currentPixmap() const;

    Type m_type;
    QPixmap m_plain;
    QPixmap m_pressed;
    QPixmap m_off;
    QPixmap m_offPressed;
};

} // namespace PLOME_M
