// Label that paints its own background and its text, always as plain text.
#pragma once

#include <QColor>
#include <QLabel>

namespace PLOME_M {

// Text from outside (names, dates, messages) may look like HTML: the label is set to plain
// text and paints only the literal text, never rich text, a pixmap or a movie.
class TextLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TextLabel(QWidget* parent);

    // Qt's transparent colour paints no background.
    void setBackgroundColor(const QColor& color);
    void setTextColor(const QColor& color);
    // A copy of the current font with weight 75 (bold) or 50 and the pixel size.
    void setFont(bool bold, int pixelSize);
    using QLabel::setFont;

    QColor backgroundColor() const { return m_background; }
    QColor textColor() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_background = QColor(Qt::transparent);
    QColor m_text = QColor(Qt::black);
};

} // namespace PLOME_M
