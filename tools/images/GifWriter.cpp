/*
 * Writes an animated GIF through giflib from same-sized ARGB frames, with one global colour table.
 * buildPalette reserves index 0 for transparency, then adds the matte and the given colours and
 * seven blends between each pair. indexFrame maps each pixel either to index 0 or, after
 * compositing it over the matte, to the nearest opaque palette entry. writeGif emits, in order,
 * the screen descriptor, a looping application extension, and for each frame a graphics control
 * extension, an image descriptor and its rows; it then closes the file. Any failure returns false
 * with *error set.
 */
#include "tools/images/GifWriter.h"

#include <QFile>

#include <gif_lib.h>

#include <memory>

namespace imagegen {

namespace {

// Index 0 serves both as the screen's background colour index and as every frame's transparent
// colour.
constexpr int TransparentIndex = 0;
// Pixels less opaque than this become transparent: GIF has no partial transparency.
constexpr int OpaqueThreshold = 80;
// Steps between two palette colours for antialiased edges.
constexpr int BlendSteps = 8;

QColor blend(const QColor& a, const QColor& b, double t)
{
    // t = 0 gives a and t = 1 gives b. The result is always opaque, because alpha is not carried
    // over.
    return QColor(qRound(a.red() + (b.red() - a.red()) * t), qRound(a.green() + (b.green() - a.green()) * t),
                  qRound(a.blue() + (b.blue() - a.blue()) * t));
}

// The base colours and the matte, and the blends between every two of them.
std::vector<QColor> buildPalette(const GifAnimation& animation)
{
    std::vector<QColor> base = animation.colors;
    // The matte appears twice: once at index 0 as the transparent slot, and once at index 1 as an
    // ordinary colour. Because nearest skips index 0, only the second copy can be matched by
    // opaque matte-coloured pixels or blended into edge shades.
    base.insert(base.begin(), animation.matte);
    std::vector<QColor> palette{animation.matte}; // index 0: transparent
    palette.insert(palette.end(), base.begin(), base.end());
    for (size_t i = 0; i < base.size(); ++i)
        for (size_t j = i + 1; j < base.size(); ++j)
            for (int s = 1; s < BlendSteps; ++s)
                palette.push_back(blend(base[i], base[j], double(s) / BlendSteps));
    return palette;
}

GifByteType nearest(const std::vector<QColor>& palette, QRgb rgb)
{
    // The search starts at 1, so an opaque pixel never receives the transparent index. The strict
    // < gives a tie to the lower index. Distance is squared RGB distance.
    int best = 1;
    int bestDistance = INT_MAX;
    for (size_t i = 1; i < palette.size(); ++i) {
        const int dr = palette[i].red() - qRed(rgb);
        const int dg = palette[i].green() - qGreen(rgb);
        const int db = palette[i].blue() - qBlue(rgb);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return GifByteType(best);
}

std::vector<GifByteType> indexFrame(const QImage& frame, const std::vector<QColor>& palette, const QColor& matte)
{
    const QImage image = frame.convertToFormat(QImage::Format_ARGB32);
    std::vector<GifByteType> out;
    // The output is one byte per pixel in row-major order, the layout the row loop in writeGif
    // reads with a stride of width.
    out.reserve(size_t(image.width()) * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a < OpaqueThreshold) {
                out.push_back(TransparentIndex);
                continue;
            }
            const double t = a / 255.0;
            // QColor(QRgb) ignores the alpha, and the image is non-premultiplied, so this
            // composites the straight colour over the matte. For example, alpha 255 keeps the
            // pixel's colour and alpha 128 lands about halfway to the matte.
            const QColor shown = blend(matte, QColor(line[x]), t);
            out.push_back(nearest(palette, shown.rgb()));
        }
    }
    return out;
}

struct GifCloser
{
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        // This runs only when the file is still owned by the unique_ptr, that is, on an early
        // return. Its error code is dropped because an error is already being reported.
        EGifCloseFile(gif, &error);
    }
};

QString gifError(int code)
{
    const char* text = GifErrorString(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("giflib error %1").arg(code);
}

} // namespace

// error is written without a null check, so callers must pass a valid pointer.
bool writeGif(const QString& path, const GifAnimation& animation, QString* error)
{
    if (animation.frames.empty()) {
        *error = QStringLiteral("no frames");
        return false;
    }
    const std::vector<QColor> palette = buildPalette(animation);
    if (palette.size() > 256) {
        *error = QStringLiteral("%1 colours do not fit a GIF palette").arg(palette.size());
        return false;
    }
    // The first frame sets the size, and each later frame is checked against it in the loop.
    const int width = animation.frames.front().width();
    const int height = animation.frames.front().height();

    int code = 0;
    // Passing false as the existence test lets giflib overwrite an existing file.
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpenFileName(QFile::encodeName(path).constData(), false, &code));
    if (!gif) {
        *error = gifError(code);
        return false;
    }
    EGifSetGifVersion(gif.get(), true); // 89a: extensions

    // GifBitSize gives the smallest bit count whose power of two holds the palette. For example,
    // 112 entries need 7 bits and a 128-entry map, and the entries from 112 to 127 are padded with
    // black.
    const int bits = GifBitSize(int(palette.size()));
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(1 << bits, nullptr),
                                                                   GifFreeMapObject);
    if (!map) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    for (int i = 0; i < map->ColorCount; ++i) {
        const QColor c = i < int(palette.size()) ? palette[size_t(i)] : QColor(Qt::black);
        map->Colors[i] = GifColorType{GifByteType(c.red()), GifByteType(c.green()), GifByteType(c.blue())};
    }

    // The lambda returns true when the caller must stop. It reads the reason from gif->Error,
    // which giflib sets when a call fails.
    auto fail = [&](int result) {
        if (result == GIF_OK)
            return false;
        *error = gifError(gif->Error);
        return true;
    };
    if (fail(EGifPutScreenDesc(gif.get(), width, height, bits, TransparentIndex, map.get())))
        return false;

    // Application extension: loop count 0, that is without end.
    const GifByteType loop[3] = {1, 0, 0};
    // The NETSCAPE2.0 block carries a 3-byte sub-block: id 1, then a 16-bit loop count with the
    // low byte first.
    if (fail(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE))
        || fail(EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0"))
        || fail(EGifPutExtensionBlock(gif.get(), 3, loop)) || fail(EGifPutExtensionTrailer(gif.get())))
        return false;

    for (const QImage& frame : animation.frames) {
        if (frame.width() != width || frame.height() != height) {
            *error = QStringLiteral("frames differ in size");
            return false;
        }
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND; // each frame replaces the one before
        control.UserInputFlag = false;
        // The GIF delay is in hundredths of a second and the division truncates. 100 ms gives 10,
        // 105 ms also gives 10, and anything under 10 ms gives 0.
        control.DelayTime = animation.delayMs / 10;
        control.TransparentColor = TransparentIndex;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        if (fail(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension)))
            return false;
        // There is no local colour map, so every frame uses the global palette written with the
        // screen descriptor.
        if (fail(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr)))
            return false;
        std::vector<GifByteType> pixels = indexFrame(frame, palette, animation.matte);
        // Rows go top to bottom because the image descriptor was written non-interlaced.
        for (int y = 0; y < height; ++y)
            if (fail(EGifPutLine(gif.get(), pixels.data() + size_t(y) * size_t(width), width)))
                return false;
    }

    // The file is released before the explicit close so the deleter does not close it a second
    // time. The close is checked because it can still fail while finishing the file.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &code) != GIF_OK) {
        *error = gifError(code);
        return false;
    }
    return true;
}

} // namespace imagegen
