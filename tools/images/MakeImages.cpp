// Draws the editor's images into a folder: the still images as PNG and the metronome as an
// animated GIF. Usage: zelk_make_images <folder>
#include "tools/images/Artwork.h"
#include "tools/images/GifWriter.h"

#include "ui/UIColorDefines.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const QDir out(folder);

    for (const imagegen::StillImage& still : imagegen::stillImages()) {
        if (!still.image.save(out.filePath(still.fileName), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(still.fileName));
            return 1;
        }
    }

    imagegen::GifAnimation metronome;
    for (int i = 0; i < imagegen::MetronomeFrames; ++i)
        metronome.frames.push_back(imagegen::metronomeFrame(i));
    metronome.delayMs = imagegen::MetronomeDelayMs;
    metronome.colors = imagegen::metronomeColors();
    // Shown on the busy curtain over the dark page background.
    metronome.matte = QColor(18, 18, 18);
    QString error;
    if (!imagegen::writeGif(out.filePath(imagegen::MetronomeFileName), metronome, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(imagegen::MetronomeFileName), qPrintable(error));
        return 1;
    }
    // giflib creates the file for its owner only.
    QFile::setPermissions(out.filePath(imagegen::MetronomeFileName),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return 0;
}
