// The artwork of the editor's images: shapes only, no text, in the theme's colours.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace imagegen {

// Images are drawn at twice their logical size.
constexpr int Scale = 2;

struct StillImage
{
    QString fileName;
    QImage image; // ARGB, Scale times the logical size
};

std::vector<StillImage> stillImages();

// The metronome: frame count, delay and logical size of the animation.
constexpr int MetronomeFrames = 16;
constexpr int MetronomeDelayMs = 100;
constexpr int MetronomeWidth = 70;
constexpr int MetronomeHeight = 76;
inline const QString MetronomeFileName = QStringLiteral("metronome@2x.gif");

// Frame index of MetronomeFrames, at Scale times the logical size, on a transparent ground.
QImage metronomeFrame(int index);
// The colours the metronome is drawn with (for the GIF's palette).
std::vector<QColor> metronomeColors();

} // namespace imagegen
