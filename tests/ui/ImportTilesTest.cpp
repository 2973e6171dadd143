// The Import page's tiles and its two selectors: hit tests, the halves of the arpeggio
// image, elision, the scene boxes' colours, button ids and titles.
#include "tests/ui/UiTestSupport.h"

#include "ui/ContentItemWidget.h"
#include "ui/ContentSelector.h"
#include "ui/PlomeButton.h"
#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QFontMetrics>
#include <QPainter>
#include <QSignalSpy>

namespace uitest {
namespace {

// mask sets one bit per importable scene. point is in tile coordinates. scene is the expected
// index, or 255 where no scene is hit.
struct SceneHit
{
    unsigned char mask;
    QPoint point;
    unsigned char scene;
};

TEST(PatternTileHits, SceneIndexAtPoint)
{
    // Under mask 0x05, scenes 0 and 2 are hit and (50,60) is not. Under 0x01, the edge pairs show
    // scene 0 spans x 12 to 39 and y 56 to 105. The same point hits scene 7 under 0xFF but not
    // under 0x7F, so bit 7 gates scene 7. Mask 0 hits nothing.
    const SceneHit cases[] = {
        {0x05, {20, 60}, 0},    {0x05, {50, 60}, 255},   {0x05, {70, 100}, 2},
        {0x01, {39, 105}, 0},   {0x01, {40, 105}, 255},  {0x01, {39, 106}, 255},
        {0x01, {12, 56}, 0},    {0x01, {11, 56}, 255},   {0x01, {12, 55}, 255},
        {0xFF, {12 + 29 * 7, 80}, 7}, {0x7F, {12 + 29 * 7, 80}, 255}, {0x00, {20, 60}, 255},
        {0xFF, {40, 60}, 255},  // the gap between scene 0 and scene 1
    };
    PatternItemWidget tile(nullptr);
    tile.resize(255, 112);
    for (const SceneHit& c : cases) {
        tile.setImportableScenes(c.mask);
        EXPECT_EQ(int(tile.sceneIndexAtPoint(c.point)), int(c.scene))
            << "mask " << int(c.mask) << " at " << c.point.x() << "," << c.point.y();
    }
    // 99 equals 12 + 29 * 3, matching scene 0's left edge at x 12 and the step of 29 the table
    // uses for scene 7.
    EXPECT_EQ(PatternItemWidget::sceneLeft(3), 99);
    tile.setImportableScenes(0x05);
    EXPECT_TRUE(tile.isSceneImportable(2));
    EXPECT_FALSE(tile.isSceneImportable(1));
    // Index 8 lies past the mask's eight bits and is not importable.
    EXPECT_FALSE(tile.isSceneImportable(8));
}

class TileTest : public UiWidgetTest
{
};

TEST_F(TileTest, SongTileShowsTheArpeggioHalfOfItsState)
{
    auto* tile = new SongItemWidget(window.get());
    tile->setGeometry(10, 10, 255, 53);
    tile->show();
    EXPECT_TRUE(tile->arpRecState()); // a fresh tile shows the lower half

    const QPixmap arp(QStringLiteral(":/images/icon_arp.png"));
    ASSERT_FALSE(arp.isNull());
    // true selects the lower half and false the upper half. For the 50 x 30 image asserted below,
    // true gives (0, 15, 50, 15).
    EXPECT_EQ(SongItemWidget::arpIconSourceRect(arp, true), QRect(0, arp.height() / 2, arp.width(), arp.height() / 2));
    EXPECT_EQ(SongItemWidget::arpIconSourceRect(arp, false), QRect(0, 0, arp.width(), arp.height() / 2));

    // The two halves differ, and the tile shows the one of its state.
    const QRect iconArea(12, 35, arp.width() / 2, arp.height() / 4);
    const QImage on = grabWidget(tile).copy(iconArea);
    tile->setArpRecState(false);
    const QImage off = grabWidget(tile).copy(iconArea);
    EXPECT_NE(on, off);
    // Paints the upper half scaled into iconArea over the tile background. This is how the false
    // state should look.
    QImage expectedOff(iconArea.size(), QImage::Format_ARGB32);
    expectedOff.fill(Color::ContentItemBackground);
    {
        QPainter p(&expectedOff);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(QRectF(0, 0, iconArea.width(), iconArea.height()), arp,
                     QRectF(SongItemWidget::arpIconSourceRect(arp, false)));
    }
    int differing = 0;
    for (int y = 0; y < off.height(); ++y)
        for (int x = 0; x < off.width(); ++x)
            differing += sameColor(off.pixelColor(x, y), expectedOff.pixelColor(x, y), 8) ? 0 : 1;
    int differingOn = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x)
            differingOn += sameColor(on.pixelColor(x, y), expectedOff.pixelColor(x, y), 8) ? 0 : 1;
    // The false grab has to be closer to that picture than the true grab, counted as pixels
    // differing by more than 8.
    EXPECT_LT(differing, differingOn);
}

// Rendered at device pixel ratio 2, a tile shows one 50 x 15 pixel half of the image pixel
// for pixel: the two states differ, and each slice is a whole icon, clear at its top and bottom
// rows, so neither shows an edge of the other state.
TEST_F(TileTest, EachArpeggioStateIsAWholeIconOfItsOwn)
{
    auto* tile = new SongItemWidget(window.get());
    tile->setGeometry(10, 10, 255, 53);
    const auto slice = [tile](bool state) {
        tile->setArpRecState(state);
        // Rendered at ratio 2, each logical pixel covers 2 x 2 image pixels. Resetting the ratio
        // lets copy take image pixel coordinates: (24, 70) is (12, 35) doubled. 50 x 15 is half of
        // the 50 x 30 image.
        QImage image(tile->size() * 2, QImage::Format_ARGB32);
        image.setDevicePixelRatio(2.0);
        tile->render(&image);
        image.setDevicePixelRatio(1.0);
        return image.copy(QRect(24, 70, 50, 15));
    };
    const QImage off = slice(false);
    const QImage on = slice(true);
    EXPECT_NE(off, on);
    for (const QImage& icon : {off, on}) {
        SCOPED_TRACE(&icon == &off ? "state false" : "state true");
        // The top and bottom rows hold only background. A row belonging to the other state would
        // show here.
        EXPECT_EQ(countOtherThan(icon, QRect(0, 0, 50, 1), Color::ContentItemBackground), 0);
        EXPECT_EQ(countOtherThan(icon, QRect(0, 14, 50, 1), Color::ContentItemBackground), 0);
        // Drawn in the rows between, over most of the width.
        EXPECT_GT(countOtherThan(icon, QRect(0, 1, 50, 13), Color::ContentItemBackground), 150);
        EXPECT_GT(countOtherThan(icon, QRect(0, 7, 50, 1), Color::ContentItemBackground), 2);
    }

    // The image itself: the rows on either side of the cut are transparent.
    QImage image(QStringLiteral(":/images/icon_arp.png"));
    image = image.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(50, 30));
    // Rows 14 and 15, on either side of the cut at 15, must be fully transparent (tolerance 0).
    EXPECT_EQ(countOtherThan(image, QRect(0, 14, 50, 2), Qt::transparent, 0), 0);
}

TEST_F(TileTest, NamesAreElidedAtTheirWidthAndPlain)
{
    auto* song = new SongItemWidget(window.get());
    song->setGeometry(10, 10, 255, 53);
    auto* pattern = new PatternItemWidget(window.get());
    pattern->setGeometry(10, 70, 255, 112);
    const QFontMetrics metrics(song->font());
    EXPECT_EQ(song->font().pixelSize(), 16);
    EXPECT_EQ(pattern->font().pixelSize(), 16);

    // Grow a text to exactly the song tile's width: drawn whole; one more letter elides.
    QString exact = QStringLiteral("001: ");
    // W is added while the text still fits within 255 - 59. Then the narrower i fills the rest, so
    // the text ends as close to that width as these letters allow.
    while (metrics.horizontalAdvance(exact + QLatin1Char('W')) <= 255 - 59)
        exact += QLatin1Char('W');
    while (metrics.horizontalAdvance(exact + QLatin1Char('i')) <= 255 - 59)
        exact += QLatin1Char('i');
    song->setText(exact);
    EXPECT_EQ(song->displayedText(), exact);
    song->setText(exact + QStringLiteral("WW"));
    // U+2026 is the ellipsis character that elision appends.
    EXPECT_TRUE(song->displayedText().endsWith(QChar(0x2026))) << qPrintable(song->displayedText());
    EXPECT_LE(metrics.horizontalAdvance(song->displayedText()), 255 - 59);

    // Forty M's are far wider than 255 - 24, so the name must be elided.
    QString long_ = QString(40, QLatin1Char('M'));
    pattern->setName(long_);
    EXPECT_TRUE(pattern->displayedName().endsWith(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(pattern->displayedName()), 255 - 24);
    pattern->setName(QStringLiteral("Beat"));
    EXPECT_EQ(pattern->displayedName(), QStringLiteral("Beat"));

    // Markup from the instrument stays literal text.
    EXPECT_EQ(song->textFormat(), Qt::PlainText);
    song->setText(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(song->displayedText(), QStringLiteral("<b>x</b>"));
}

TEST_F(TileTest, SceneBoxesFollowMaskAndHighlight)
{
    auto* tile = new PatternItemWidget(window.get());
    tile->setGeometry(10, 10, 255, 112);
    tile->setImportableScenes(0x05);
    tile->setHighlightedSceneIndex(1); // not importable: bright outline, greyed number and icon
    tile->show();
    const QImage image = grabWidget(tile);
    // Samples x = 39 + 29 * i - 27 at y 70, for example 41 for scene 1. Only the highlighted
    // scene's outline is in the text colour.
    auto outlineColor = [&](int i) { return image.pixelColor(39 + 29 * i - 27, 70); };
    EXPECT_TRUE(sameColor(outlineColor(1), Color::ContentItemText, 30));
    EXPECT_TRUE(sameColor(outlineColor(0), Color::ContentItemTextDisabled, 30));
    EXPECT_TRUE(sameColor(outlineColor(2), Color::ContentItemTextDisabled, 30));

    // Numbers: drawn in the text colour for scenes 0 and 2, greyed elsewhere.
    auto textPixels = [&](int i, const QColor& color) {
        const int x0 = 39 + 29 * i;
        return countPixels(image, QRect(QPoint(x0 - 25, 58), QPoint(x0 - 2, 76)),
                           [&](const QColor& c) { return sameColor(c, color, 20); });
    };
    EXPECT_GT(textPixels(0, Color::ContentItemText), 0);
    EXPECT_GT(textPixels(2, Color::ContentItemText), 0);
    EXPECT_EQ(textPixels(1, Color::ContentItemText), 0);
    EXPECT_GT(textPixels(1, Color::ContentItemTextDisabled), 0);

    // The drag icons of importable and greyed scenes differ.
    const QImage icon0 = image.copy(39 - 24, 78, 22, 22);
    const QImage icon1 = image.copy(39 + 29 - 24, 78, 22, 22);
    const QImage icon2 = image.copy(39 + 58 - 24, 78, 22, 22);
    EXPECT_EQ(icon0, icon2);
    EXPECT_NE(icon0, icon1);

    // Without a highlight, scene 1's outline returns to the disabled colour.
    tile->setHighlightedSceneIndex(PatternItemWidget::NoScene);
    EXPECT_TRUE(sameColor(grabWidget(tile).pixelColor(39 + 29 - 27, 70), Color::ContentItemTextDisabled, 30));
}

// ---- selectors -------------------------------------------------------------

class SelectorTest : public UiWidgetTest
{
};

TEST_F(SelectorTest, ContentButtonsReportTheirKind)
{
    QRect geometry(306, 301, 156, 61);
    auto* selector = new ContentSelector(window.get(), geometry);
    selector->show();
    std::vector<ContentType> clicked;
    QObject::connect(selector, &ContentSelector::buttonClicked, [&](ContentType t) { clicked.push_back(t); });
    EXPECT_EQ(selector->button(0)->text(), QStringLiteral("Song"));
    EXPECT_EQ(selector->button(1)->text(), QStringLiteral("Pattern"));
    // Button 1 starts at x 77 while button 0 is 78 wide, so the two share one column.
    EXPECT_EQ(selector->button(0)->geometry(), QRect(0, 0, 78, 61));
    EXPECT_EQ(selector->button(1)->geometry(), QRect(77, 0, 78, 61));
    EXPECT_TRUE(selector->button(0)->isChecked());

    clickAt(selector->button(1), QPoint(40, 30));
    // Clicking the already checked Pattern button still emits, giving two PatternContent entries.
    clickAt(selector->button(1), QPoint(40, 30));
    clickAt(selector->button(0), QPoint(30, 30));
    EXPECT_EQ(clicked, (std::vector<ContentType>{PatternContent, PatternContent, SongContent}));
    EXPECT_TRUE(selector->button(0)->isChecked());
    EXPECT_FALSE(selector->button(1)->isChecked());
}

struct SortCase
{
    int button;   // clicked, 0 name, 1 date, 2 number
    // In these rows the id depends only on the button: 0, 2 and 4. For example, button 2 gives 4.
    int emitted;  // id of the click
    SortType shown;
    const char* titles[3];
    int checked;
};

TEST_F(SelectorTest, SortButtonIdsAndTitles)
{
    const QString down = QString::fromUtf8("\u2193");
    const QString up = QString::fromUtf8("\u2191");
    // The ascending arrow is U+2193 (down) and the descending one is U+2191 (up).
    EXPECT_EQ(kAscendingArrow, down);
    EXPECT_EQ(kDescendingArrow, up);
    // Each button appears twice, once for each order of its kind. Only the shown order's button
    // carries an arrow and is checked.
    const SortCase cases[] = {
        {0, 0, SortByNameAscending, {"Name \u2193", "Date", "Number"}, 0},
        {0, 0, SortByNameDescending, {"Name \u2191", "Date", "Number"}, 0},
        {1, 2, SortByDateNewestFirst, {"Name", "Date \u2193", "Number"}, 1},
        {1, 2, SortByDateOldestFirst, {"Name", "Date \u2191", "Number"}, 1},
        {2, 4, SortByNumberAscending, {"Name", "Date", "Number \u2193"}, 2},
        {2, 4, SortByNumberDescending, {"Name", "Date", "Number \u2191"}, 2},
    };
    QRect geometry(10, 301, 286, 61);
    auto* selector = new SortSelector(window.get(), geometry);
    selector->show();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(selector->button(i)->geometry(), QRect(95 * i, 19, 96, 42));
    QSignalSpy spy(selector, &SortSelector::buttonClicked);
    for (const SortCase& c : cases) {
        spy.clear();
        clickAt(selector->button(c.button), QPoint(48, 21));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0][0].toInt(), c.emitted);
        selector->updateButtons(c.shown);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(selector->button(i)->text(), QString::fromUtf8(c.titles[i])) << "order " << int(c.shown);
            EXPECT_EQ(selector->button(i)->isChecked(), i == c.checked) << "order " << int(c.shown);
        }
    }
}

// The editor's font has no arrow glyphs: the arrow is painted as a triangle after the word,
// wide at the top for "↓" and at the bottom for "↑" (a missing-glyph box would be neither).
TEST_F(SelectorTest, SortArrowIsPaintedAsATriangle)
{
    QRect geometry(10, 301, 286, 61);
    auto* selector = new SortSelector(window.get(), geometry);
    selector->show();
    struct ArrowCase
    {
        SortType type;
        bool wideTop;
    };
    for (const ArrowCase& c : {ArrowCase{SortByNameAscending, true}, ArrowCase{SortByNameDescending, false}}) {
        selector->updateButtons(c.type);
        QApplication::processEvents();
        const QImage image = grabWidget(selector->button(0));
        // Right of the word "Name": only the arrow is there.
        const QFontMetrics metrics(selector->button(0)->font());
        // (width + advance) / 2 is where a centred "Name" ends. The area starts 6 pixels before
        // that.
        const int wordEnd = (image.width() + metrics.horizontalAdvance(QStringLiteral("Name"))) / 2 - 6;
        const QRect area(wordEnd, 0, image.width() - wordEnd, image.height());
        const auto title = [](const QColor& p) { return sameColor(p, Color::ButtonTitle, 60); };
        int top = -1, bottom = -1;
        // top and bottom become the first and last rows of the area holding title-coloured pixels.
        for (int y = 0; y < image.height(); ++y) {
            if (countPixels(image, QRect(area.x(), y, area.width(), 1), title) > 0) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        ASSERT_GE(top, 0) << "no arrow drawn, order " << int(c.type);
        ASSERT_GE(bottom - top, 2);
        // Splits the rows. For example, top 20 and bottom 27 give middle 24: upper covers rows 20
        // to 23 and lower covers 24 to 27.
        const int middle = (top + bottom + 1) / 2;
        const int upper = countPixels(image, QRect(area.x(), top, area.width(), middle - top), title);
        const int lower = countPixels(image, QRect(area.x(), middle, area.width(), bottom - middle + 1), title);
        // The wide half must hold more than one and a half times the other half's pixels. A
        // missing-glyph box would give about equal halves.
        if (c.wideTop)
            EXPECT_GT(upper, lower * 3 / 2) << upper << " above, " << lower << " below";
        else
            EXPECT_GT(lower, upper * 3 / 2) << upper << " above, " << lower << " below";
    }
}

} // namespace
} // namespace uitest
