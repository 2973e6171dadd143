// Animated GIF output through giflib (Qt writes no GIF).
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

namespace imagegen {

struct GifAnimation
{
    std::vector<QImage> frames; // ARGB, all of one size
    int delayMs = 100;          // per frame, in steps of 10 ms
    std::vector<QColor> colors; // the colours the frames are drawn with
    QColor matte;               // what the animation is shown on; edges blend into it
};

// Writes the animation with one shared palette, index 0 transparent, and an endless loop.
// False with *error set when giflib fails or the palette cannot hold the colours.
bool writeGif(const QString& path, const GifAnimation& animation, QString* error);

} // namespace imagegen
