// The theme: message texts of the result codes, the colour aliases, the images as Qt reads
// them from the resources, the tool that draws them, and the editor's font.
#include "tests/ui/UiTestSupport.h"

#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QFontInfo>
#include <QImageReader>
#include <QMovie>
#include <QProcess>

#include <climits>
#include <cstring>

using namespace uitest;

namespace {

struct MessageCase
{
    int code;
    const char* text;
};

// Expected text for each low code from 0 through 18, in order. Several codes share "Unknown
// error.", and codes 0, 7 and 13 expect an empty string, not a null pointer, which the ASSERT_NE
// below checks first.
const MessageCase kMessages[] = {
    {0, ""},
    {1, "Unknown error."},
    {2, "Time out error."},
    {3, "Unknown error."},
    {4, "Song import error."},
    {5, "Pattern import error."},
    {6, "Unknown error."},
    {7, ""},
    {8, "Busy"},
    {9, "Firmware version error."},
    {10, "Time out error."},
    {11, "Port open error."},
    {12, "Unknown error."},
    {13, ""},
    {14, "Unknown error."},
    {15, "Unknown error."},
    {16, "This file was previously saved by a newer version."},
    {17, "Unknown error."},
    {18, "Unknown error."},
};

} // namespace

TEST(UiText, ErrorMessageLooksAtTheLow16BitsOnly)
{
    for (const MessageCase& c : kMessages) {
        // Each code is combined with four upper halves: none, the failure flag, bits 16 to 30 all
        // set, and the sign bit alone. For example, code 4 with 0x7FFF0000 gives 0x7FFF0004, which
        // must still yield "Song import error.".
        for (int high : {0, ResultFailureFlag, 0x7FFF0000, INT_MIN}) {
            const int result = c.code | high;
            // The trace prints the combined value in hex, so a failing case shows which upper half
            // broke it.
            SCOPED_TRACE(testing::Message() << "result 0x" << std::hex << result);
            const char* text = UIText::errorMessageWithResult(result);
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.text);
        }
    }
    // EXPECT_EQ compares pointers here, so code 16 must return the very constant
    // ErrorFileFormatVersion, not merely a string with the same letters.
    EXPECT_EQ(UIText::errorMessageWithResult(NewerFileVersionError), UIText::ErrorFileFormatVersion);
    // A low half past the end of the table (0xFFFF) falls back to "Unknown error." rather than
    // returning null.
    EXPECT_STREQ(UIText::errorMessageWithResult(0xFFFF), "Unknown error.");
}

TEST(UiText, ArrowsAreUtf8AndTablesHoldTheirEntries)
{
    // The constants are UTF-8 bytes: ascending shows U+2193, the downward arrow, and descending
    // shows U+2191, the upward one.
    EXPECT_EQ(QString::fromUtf8(UIText::SortButtonAscending), QString(QChar(0x2193)));
    EXPECT_EQ(QString::fromUtf8(UIText::SortButtonDescending), QString(QChar(0x2191)));
    EXPECT_STREQ(UIText::ConnectionState[NotReady], "Not Ready");
    EXPECT_STREQ(UIText::MainTabs[4], "Save");
    // The constant carries a %1 placeholder and the quotes around it, so arg() yields the quoted
    // file name.
    EXPECT_EQ(QString::fromUtf8(UIText::OverwriteConfirmation).arg(QStringLiteral("a.K3V")),
              QStringLiteral("\"a.K3V\" will be overwritten."));
}

TEST(UiColor, EntriesNamedAfterOthersTakeTheirValues)
{
    // The selected tab text takes the colour of the NotReady entry, and the next check pins that
    // shared value.
    EXPECT_EQ(Color::MainTabTextSelected, Color::ConnectionState[NotReady]);
    EXPECT_EQ(Color::MainTabTextSelected, QColor(237, 147, 154));
    // Three differently named entries are aliases of ContentItemBorder.
    for (const QColor* c : {&Color::PatternNameBackground, &Color::ContentItemTextDisabled, &Color::PatternSceneBorder})
        EXPECT_EQ(*c, Color::ContentItemBorder);
    EXPECT_EQ(Color::PerformanceNameLabelBackground, Color::ButtonLabelBackground);
    EXPECT_EQ(Color::PerformanceDateBackground, Color::PerformanceDateLabelBackground);
    EXPECT_EQ(Color::ScrollBarButton, Color::ScrollBar);
    EXPECT_EQ(Color::MainTabTextUnselected, QColor(160, 160, 164));
    // Only the alpha is checked: 16 of 255, a faint overlay.
    EXPECT_EQ(Color::ButtonHighlighted.alpha(), 16);
    // Black at alpha 128, about half transparent.
    EXPECT_EQ(Color::CurtainViewBackground, QColor(0, 0, 0, 128));
}

namespace {

struct ImageCase
{
    const char* name;
    int width;
    int height;
};

const ImageCase kStillImages[] = {
    {"background.png", 1280, 960},
    {"icon_computer.png", 72, 60},
    {"icon_device.png", 72, 60},
    {"icon_arp.png", 50, 30},
    {"icon_drag.png", 44, 44},
    {"icon_drag_grayout.png", 44, 44},
    {"button_96x42.png", 192, 84},
    {"button_96x42_press.png", 192, 84},
    {"button_96x42_off.png", 192, 84},
    {"button_96x42_off_press.png", 192, 84},
    {"button_78x61_on.png", 156, 122},
    {"button_78x61_on_press.png", 156, 122},
    {"button_78x61_off.png", 156, 122},
    {"button_78x61_off_press.png", 156, 122},
    {"button_158x61.png", 316, 122},
    {"button_158x61_press.png", 316, 122},
    {"button_114x68.png", 228, 136},
    {"button_114x68_press.png", 228, 136},
};

// Builds the resource path from the file name; the names are plain ASCII, so Latin-1 decoding
// keeps them intact.
QString resource(const char* name)
{
    return QStringLiteral(":/images/") + QString::fromLatin1(name);
}

} // namespace

TEST(UiImages, EveryStillImageHasTwiceItsLogicalSize)
{
    for (const ImageCase& c : kStillImages) {
        SCOPED_TRACE(c.name);
        QImageReader reader(resource(c.name));
        // canRead only inspects the header; the pixel data is decoded by read() below.
        ASSERT_TRUE(reader.canRead()) << qPrintable(reader.errorString());
        EXPECT_EQ(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << qPrintable(reader.errorString());
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        // A pixmap at ratio 2 covers the logical size its name gives.
        QPixmap pixmap(resource(c.name));
        pixmap.setDevicePixelRatio(2.0);
        // Dividing the device size by the ratio gives the logical size, for example 192x84 / 2 =
        // 96x42.
        EXPECT_EQ(pixmap.size() / pixmap.devicePixelRatio(), QSize(c.width / 2, c.height / 2));
    }
}

TEST(UiImages, MetronomeIsSixteenFramesOf100msLoopingWithoutEnd)
{
    const QString path = QStringLiteral(":/images/metronome@2x.gif");
    // Without Qt's GIF plug-in nothing can read it: that fails here.
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("gif"));
    QImageReader reader(path);
    ASSERT_TRUE(reader.canRead()) << qPrintable(reader.errorString());
    EXPECT_EQ(reader.format(), QByteArray("gif"));
    EXPECT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.imageCount(), 16);
    EXPECT_EQ(reader.loopCount(), -1); // endless

    std::vector<QImage> frames;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull()) << qPrintable(reader.errorString());
        EXPECT_EQ(frame.size(), QSize(140, 152));
        EXPECT_EQ(frame.devicePixelRatio(), 2.0); // from the "@2x" in the name
        // Every frame reports a 100 ms delay, so one cycle of 16 frames lasts 1.6 s.
        EXPECT_EQ(reader.nextImageDelay(), 100);
        frames.push_back(frame);
    }
    // A seventeenth read yields a null image, so the file holds exactly 16 frames.
    EXPECT_TRUE(reader.read().isNull());
    // The pendulum moves, and comes back.
    EXPECT_NE(frames[0], frames[4]);
    // Frames 4 and 12 are eight frames, or 800 ms, apart: half a cycle, so they must differ too.
    EXPECT_NE(frames[4], frames[12]);
    EXPECT_TRUE(frames[0].hasAlphaChannel());

    // QMovie reads the same resource separately and must agree on frame count and looping.
    QMovie movie(path);
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), 16);
    EXPECT_EQ(movie.loopCount(), -1);
}

TEST(UiImages, TheToolDrawsTheCommittedImages)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QProcess tool;
    // The tool's path comes from the build as ZELK_MAKE_IMAGES; its only argument is the empty
    // output folder.
    tool.start(QStringLiteral(ZELK_MAKE_IMAGES), {out.path()});
    // waitForFinished returns false both on the 60 s timeout and when the process never started.
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitStatus(), QProcess::NormalExit);
    // The tool's stderr is attached to the failure message.
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();

    // The GIF is compared first, then every still image in table order.
    std::vector<const char*> names{"metronome@2x.gif"};
    for (const ImageCase& c : kStillImages)
        names.push_back(c.name);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QImageReader committed(resource(name));
        QImageReader drawn(QDir(out.path()).filePath(QString::fromLatin1(name)));
        ASSERT_EQ(drawn.imageCount(), committed.imageCount());
        // A still image may report an image count of 0, so std::max makes the loop compare at
        // least one frame.
        for (int frame = 0; frame < std::max(1, committed.imageCount()); ++frame) {
            // Both sides are converted to ARGB32, so a difference in stored format (indexed or
            // RGB32) is not counted.
            const QImage a = committed.read().convertToFormat(QImage::Format_ARGB32);
            const QImage b = drawn.read().convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(a.isNull());
            ASSERT_EQ(a.size(), b.size()) << "frame " << frame;
            // Qt's raster engine picks its blending code by the processor, so an antialiased
            // edge may come out one level apart on another machine; a changed drawing does not.
            int differing = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    differing += sameColor(a.pixelColor(x, y), b.pixelColor(x, y), 2) ? 0 : 1;
            // Counting differences gives one failure per frame, not one per pixel.
            EXPECT_EQ(differing, 0) << "frame " << frame << " differs: build zelk_update_images";
        }
    }
}

TEST(UiFont, TheEditorsFamilyResolvesToTheInstalledSubstitute)
{
    // The editor's family name must have the installed font registered as a substitute.
    EXPECT_TRUE(QFont::substitutes(QString::fromLatin1(PLOME_M::UI::FontFamily))
                    .contains(QString::fromLatin1(PLOME_M::UI::FontSubstitute), Qt::CaseInsensitive));
    const QFont font = PLOME_M::UI::applicationFont();
    EXPECT_EQ(font.family(), QStringLiteral("M+ 1c"));
    EXPECT_EQ(font.pixelSize(), 12);
    // The requested family stays as set, but QFontInfo reports the font actually resolved through
    // the substitution.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("M PLUS 1"));
    // main() sets this font on the application, so widgets without their own font resolve the same
    // way.
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("M PLUS 1"));
    // Once is enough: a second call adds no second entry.
    PLOME_M::UI::installFontSubstitution();
    EXPECT_EQ(QFont::substitutes(QString::fromLatin1(PLOME_M::UI::FontFamily)).size(), 1);
}
