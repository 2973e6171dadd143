// The common widgets as they paint inside a shown window: the button's image choice and flat
// styles, the label's background, margin, wrapping and plain text, and the connection badge.
#include "tests/ui/UiTestSupport.h"

#include "ui/ConnectionStateWidget.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"

#include <QFontInfo>
#include <QPainter>

using namespace uitest;
using PLOME_M::ConnectionStateWidget;
using PLOME_M::PlomeButton;
using PLOME_M::TextLabel;

namespace {

// One distinct colour per image slot, in setBackgroundPixmap's order.
const QColor kPlain(200, 30, 30);
// These colours differ from one another, and from the host magenta, by at least 170 in some
// channel, so exact comparisons cannot mix them up.
const QColor kPressed(30, 200, 30);
const QColor kOff(30, 30, 200);
const QColor kOffPressed(200, 200, 30);

// Gives each button test a shown host window without a model.
class PlomeButtonTest : public UiWidgetTest
{
protected:
    // The geometry matches the 96x42 logical size; solidPixmap makes each image 192x84, the scale
    // the theme uses.
    PlomeButton* imageButton(PlomeButton::Type type = PlomeButton::PixmapStyle)
    {
        // The window owns the button, and TearDown deletes it with the window.
        auto* button = new PlomeButton(window.get(), type);
        button->setGeometry(40, 40, 96, 42);
        const QSize size(96, 42);
        // The arguments are, in order: plain, pressed, off, off-pressed.
        button->setBackgroundPixmap(solidPixmap(size, kPlain), solidPixmap(size, kPressed), solidPixmap(size, kOff),
                                    solidPixmap(size, kOffPressed));
        button->setText(QStringLiteral("ON"));
        button->show();
        return button;
    }
    // A corner of the button, away from its centred title.
    QColor corner(PlomeButton* button) { return colorAt(button, QPoint(3, 3)); }
};

} // namespace

TEST_F(PlomeButtonTest, ImageFollowsCheckableCheckedAndDown)
{
    struct Case
    {
        bool checkable, checked, down;
        QColor expected;
    };
    // The off images are used only when the button is checkable and unchecked; down chooses the
    // pressed variant in both pairs.
    const Case cases[] = {
        {false, false, false, kPlain}, {false, false, true, kPressed},
        {false, true, false, kPlain},  {false, true, true, kPressed}, // not checkable: checked does nothing
        {true, true, false, kPlain},   {true, true, true, kPressed},
        {true, false, false, kOff},    {true, false, true, kOffPressed},
    };
    PlomeButton* button = imageButton();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "checkable " << c.checkable << " checked " << c.checked << " down "
                                        << c.down);
        button->setCheckable(c.checkable);
        button->setChecked(c.checked);
        button->setDown(c.down);
        // A tolerance of 0 works because the images are solid fills.
        EXPECT_TRUE(sameColor(corner(button), c.expected, 0));
        // The image covers the button exactly, at its logical size.
        EXPECT_TRUE(sameColor(colorAt(button, QPoint(95, 41)), c.expected, 0));
        // The window pixel just past that corner, at (136, 82), still shows the host colour, so
        // the image does not spill over the edge.
        EXPECT_TRUE(sameColor(colorAt(window.get(), QPoint(40 + 96, 40 + 42)), hostBackground(), 0));
    }
}

TEST_F(PlomeButtonTest, PressAndReleaseThroughTheWindowCycleTheCheckableImages)
{
    PlomeButton* button = imageButton();
    button->setCheckable(true);
    button->setChecked(true);

    // The press goes through the window handle, so it reaches the button only because nothing
    // covers it.
    pressAt(button);
    EXPECT_TRUE(button->isDown());
    EXPECT_TRUE(sameColor(corner(button), kPressed, 0));
    releaseAt(button);
    // Releasing a checkable button toggles it from checked to unchecked, which selects the off
    // image.
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(sameColor(corner(button), kOff, 0));

    pressAt(button);
    EXPECT_TRUE(sameColor(corner(button), kOffPressed, 0));
    releaseAt(button);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(sameColor(corner(button), kPlain, 0));

    // A widget on top takes the click.
    QWidget cover(window.get());
    // The cover has the same geometry and is shown above the button. The click lands on it, so the
    // button stays checked from the second cycle.
    cover.setGeometry(button->geometry());
    cover.show();
    clickAt(button);
    EXPECT_TRUE(button->isChecked());
}

TEST_F(PlomeButtonTest, HiddenWhilePressedComesBackUp)
{
    PlomeButton* button = imageButton();
    pressAt(button);
    ASSERT_TRUE(button->isDown());
    // Hiding the button while it is held down must clear down, so it shows the plain image when
    // shown again.
    button->hide();
    button->show();
    EXPECT_FALSE(button->isDown());
    EXPECT_TRUE(sameColor(corner(button), kPlain, 0));
}

TEST_F(PlomeButtonTest, FlatStylesWithoutImages)
{
    struct Case
    {
        PlomeButton::Type type;
        QColor fill;
    };
    // Both flat styles fill their background without images; each case builds a button on the
    // stack that is destroyed after its turn.
    for (const Case& c : {Case{PlomeButton::CancelStyle, Color::MessageViewCancelButtonBackground},
                          Case{PlomeButton::OKStyle, Color::MessageViewOKButtonBackground}}) {
        SCOPED_TRACE(int(c.type));
        PlomeButton button(window.get(), c.type);
        button.setGeometry(100, 100, 120, 40);
        button.setText(QStringLiteral("Cancel"));
        button.show();
        EXPECT_TRUE(sameColor(colorAt(&button, QPoint(4, 4)), c.fill));
        // One-pixel black frame on every edge.
        for (QPoint p : {QPoint(0, 20), QPoint(119, 20), QPoint(60, 0), QPoint(60, 39)})
            EXPECT_TRUE(sameColor(colorAt(&button, p), Qt::black)) << p.x() << "," << p.y();
        // (1, 20) already shows the fill, so the frame is exactly one pixel wide.
        EXPECT_TRUE(sameColor(colorAt(&button, QPoint(1, 20)), c.fill));
        // Pressed: the faint white overlay.
        button.setDown(true);
        const QColor f = c.fill;
        // This is white at alpha 16 blended over each channel, using integer division. For
        // example, 0 gives 16, 100 gives 100 + 155*16/255 = 109, and 255 stays 255.
        const auto over = [](int v) { return v + (255 - v) * 16 / 255; };
        EXPECT_TRUE(sameColor(colorAt(&button, QPoint(4, 4)), QColor(over(f.red()), over(f.green()), over(f.blue()))));
    }
}

TEST_F(PlomeButtonTest, PixmapStyleWithoutImagesAndUnknownTypesPaintNothingOfTheirOwn)
{
    PlomeButton plain(window.get(), PlomeButton::PixmapStyle);
    plain.setGeometry(10, 10, 100, 40);
    plain.setText(QStringLiteral("Invisible"));
    plain.show();
    // All 4000 pixels must show the host colour: no image, no fill and no title.
    EXPECT_EQ(countOtherThan(grabWidget(&plain), QRect(0, 0, 100, 40), hostBackground(), 0), 0);

    // A value cast outside the named types.
    const auto unknown = static_cast<PlomeButton::Type>(7);
    PlomeButton bare(window.get(), unknown);
    bare.setGeometry(10, 60, 100, 40);
    bare.setText(QStringLiteral("Nothing"));
    bare.show();
    EXPECT_EQ(countOtherThan(grabWidget(&bare), QRect(0, 0, 100, 40), hostBackground(), 0), 0);

    // With images an unknown type shows its images, and no title.
    PlomeButton* withImages = imageButton(unknown);
    // The whole 96x42 area is kPlain, so the "ON" title is not drawn over the image.
    EXPECT_EQ(countOtherThan(grabWidget(withImages), QRect(0, 0, 96, 42), kPlain, 0), 0);
}

TEST_F(PlomeButtonTest, TakesNoFocusAndSetsWeightAndPixelSize)
{
    PlomeButton button(window.get(), PlomeButton::OKStyle);
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    button.setFont(true, 17);
    // The first argument chooses between weights 75 and 50, and the second sets the pixel size.
    EXPECT_EQ(button.font().weight(), 75);
    EXPECT_EQ(button.font().pixelSize(), 17);
    // The family is kept from the application font; only weight and size change.
    EXPECT_EQ(button.font().family(), QApplication::font().family());
    button.setFont(false, 12);
    EXPECT_EQ(button.font().weight(), 50);
}

namespace {

class TextLabelTest : public UiWidgetTest
{
protected:
    TextLabel* label(const QRect& geometry, const QString& text)
    {
        // The window owns the label unless the test deletes it first.
        auto* l = new TextLabel(window.get());
        l->setGeometry(geometry);
        l->setText(text);
        l->setTextColor(Qt::white);
        l->setFont(true, 16);
        l->show();
        return l;
    }
};

// Black and the host magenta both have green 0, so only white glyph pixels and their antialiased
// edges pass.
bool isText(const QColor& c)
{
    // Antialiased white glyphs over black or the host colour: any noticeably green pixel.
    return c.green() > 60;
}

} // namespace

TEST_F(TextLabelTest, BackgroundOnlyWhenNotTransparent)
{
    TextLabel* l = label(QRect(20, 20, 200, 30), QString());
    // By default the background is transparent, so the whole label must show the host colour
    // underneath.
    EXPECT_EQ(l->backgroundColor(), QColor(Qt::transparent));
    EXPECT_EQ(l->textColor(), QColor(Qt::white));
    EXPECT_EQ(countOtherThan(grabWidget(l), l->rect(), hostBackground(), 0), 0);
    l->setBackgroundColor(Color::ButtonLabelBackground);
    EXPECT_EQ(countOtherThan(grabWidget(l), l->rect(), Color::ButtonLabelBackground, 0), 0);
}

TEST_F(TextLabelTest, MarginKeepsTextOffBothSidesAtAnyHeight)
{
    // Sixty W characters are far wider than 200 px, so the text runs into both margins unless it
    // is clipped there.
    const QString longText(60, QLatin1Char('W'));
    // A height of 14 is less than the 16 px font size, so the margin must also hold when the line
    // does not fit vertically.
    for (int height : {14, 30, 90}) {
        for (Qt::Alignment align : {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter}) {
            SCOPED_TRACE(testing::Message() << "height " << height << " align " << int(align));
            TextLabel* l = label(QRect(20, 100, 200, height), longText);
            l->setBackgroundColor(Qt::black);
            l->setMargin(6);
            l->setAlignment(align);
            const QImage image = grabWidget(l);
            // The strips cover x 0 to 5 and x 194 to 199, the 6 px margins on the left and right.
            EXPECT_EQ(countPixels(image, QRect(0, 0, 6, height), isText), 0);
            EXPECT_EQ(countPixels(image, QRect(194, 0, 6, height), isText), 0);
            // The text reaches the margin on the aligned side.
            const QRect inner = align & Qt::AlignLeft ? QRect(6, 0, 4, height) : QRect(190, 0, 4, height);
            EXPECT_GT(countPixels(image, inner, isText), 0);
            // Each label is deleted before the next iteration, so labels placed at the same spot
            // do not overlap.
            delete l;
        }
    }
}

TEST_F(TextLabelTest, WordWrapBreaksLinesOtherwiseOneLineClipped)
{
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    TextLabel* l = label(QRect(20, 20, 160, 120), words);
    l->setBackgroundColor(Qt::black);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The region starts 40 px down, below a single top-aligned line of 16 px text.
    const QRect lower(0, 40, 160, 80);
    // Without word wrap, the words stay on one clipped line, so nothing reaches the lower region.
    EXPECT_EQ(countPixels(grabWidget(l), lower, isText), 0);
    l->setWordWrap(true);
    EXPECT_GT(countPixels(grabWidget(l), lower, isText), 0);
}

TEST_F(TextLabelTest, HtmlLookingTextIsShownLiterally)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real red image is saved to disk, so if the label interpreted the markup it would load the
    // file and show red.
    const QString red = dir.filePath(QStringLiteral("red.png"));
    QImage image(100, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(red));

    const QString html = QStringLiteral("<img src=\"%1\"><b>Name</b>").arg(red);
    TextLabel* l = label(QRect(20, 20, 400, 60), html);
    l->setBackgroundColor(Qt::black);
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_EQ(l->text(), html);
    (void)l->sizeHint(); // measures as plain text, reading no file
    const QImage shown = grabWidget(l);
    const auto isRed = [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    // Not a single strongly red pixel appears anywhere in the label.
    EXPECT_EQ(countPixels(shown, shown.rect(), isRed), 0);

    // It looks like the literal text painted in the label's font.
    QImage expected(l->size(), QImage::Format_ARGB32);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(l->font());
        p.setPen(Qt::white);
        // TextSingleLine matches the label's unwrapped single line. Drawing in the label's font,
        // pen and alignment should give the same pixels as the label.
        p.drawText(QRect(0, 0, l->width(), l->height()), int(l->alignment()) | Qt::TextSingleLine, html);
    }
    // The comparison is exact, with no tolerance.
    EXPECT_EQ(shown, expected);
}

namespace {

class ConnectionStateWidgetTest : public UiWidgetTest
{
protected:
    ConnectionStateWidget* badge()
    {
        auto* b = new ConnectionStateWidget(window.get());
        // The badge is 124x24, so its frame edges lie at x 0 and 123 and at y 0 and 23.
        b->setGeometry(13, 9, 124, 24);
        b->show();
        return b;
    }
};

} // namespace

TEST_F(ConnectionStateWidgetTest, FrameInTheColourOfEachState)
{
    ConnectionStateWidget* b = badge();
    // A new badge starts Offline with a 19 px font.
    EXPECT_EQ(b->state(), Offline);
    EXPECT_EQ(b->font().pixelSize(), 19);
    // Offline comes last again, so the badge must also repaint correctly when it returns from
    // another state.
    for (ConnectionState state : {Offline, NotReady, Online, Offline}) {
        SCOPED_TRACE(int(state));
        b->setState(state);
        const QColor expected = Color::ConnectionState[state];
        // These are the midpoints of the four frame edges.
        for (QPoint p : {QPoint(0, 12), QPoint(123, 12), QPoint(62, 0), QPoint(62, 23)})
            EXPECT_TRUE(sameColor(colorAt(b, p), expected)) << p.x() << "," << p.y();
        // No fill: inside the frame, away from the text, the window shows through.
        EXPECT_TRUE(sameColor(colorAt(b, QPoint(2, 2)), hostBackground(), 0));
        // The text is drawn in the same colour.
        const QImage image = grabWidget(b);
        // The text area, x 20 to 103 and y 3 to 20, must contain pixels within 8 of the state
        // colour.
        EXPECT_GT(countPixels(image, QRect(20, 3, 84, 18),
                              [&](const QColor& c) { return sameColor(c, expected, 8); }),
                  0);
    }
}

// Rendered at 1x and 2x, each text stays off the frame lines with at least one clear row on
// either side, and the text that reaches lowest ("Not Ready" with its "y") sits in the middle.
TEST_F(ConnectionStateWidgetTest, TextStaysInsideTheFrameAtBothScales)
{
    ConnectionStateWidget* b = badge();
    for (int scale : {1, 2}) {
        for (ConnectionState state : {Offline, NotReady, Online}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", state " << int(state));
            b->setState(state);
            // The image is scale times the badge size, and its pixel ratio makes render() draw at
            // that scale.
            QImage image(b->size() * scale, QImage::Format_ARGB32);
            image.fill(Qt::black);
            image.setDevicePixelRatio(scale);
            // Without DrawWindowBackground, the black fill stays wherever the badge itself paints
            // nothing.
            b->render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
            // Resetting the ratio makes the coordinates below count device pixels.
            image.setDevicePixelRatio(1.0);
            // Rows of text: inside the frame lines, with a visible stroke.
            const QRect inside(scale, scale, image.width() - 2 * scale, image.height() - 2 * scale);
            int first = -1;
            int last = -1;
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                const int ink = countPixels(image, QRect(inside.left(), y, inside.width(), 1), [](const QColor& c) {
                    // A row counts as ink if any pixel has a channel above 60.
                    return std::max({c.red(), c.green(), c.blue()}) > 60;
                });
                if (ink > 0) {
                    if (first < 0)
                        first = y;
                    last = y;
                }
            }
            ASSERT_GE(first, 0) << "no text";
            const int clearAbove = first - inside.top();
            const int clearBelow = inside.bottom() - last;
            // At least one clear logical row must separate the text from each frame line, which is
            // scale rows of pixels.
            EXPECT_GE(clearAbove, scale);
            EXPECT_GE(clearBelow, scale);
            if (state == NotReady)
                EXPECT_LE(std::abs(clearAbove - clearBelow), scale) << clearAbove << " above, " << clearBelow << " below";
        }
    }
}

TEST_F(ConnectionStateWidgetTest, StateOutsideTheTableDrawsNothing)
{
    ConnectionStateWidget* b = badge();
    // These values lie outside the table: one past the end, negative, with bits set above 16, and
    // the sign bit alone.
    for (int state : {3, -1, 0x10002, INT_MIN}) {
        SCOPED_TRACE(state);
        b->setState(static_cast<ConnectionState>(state));
        // Not even the frame is drawn for these states.
        EXPECT_EQ(countOtherThan(grabWidget(b), b->rect(), hostBackground(), 0), 0);
    }
}

// The fixture's model on the emulated bus: the badge shows what the model reports.
TEST_F(UiDeviceTest, BadgeFollowsTheModelOverTheEmulatedInstrument)
{
    // The badge is shown before create() builds the model.
    auto* b = new ConnectionStateWidget(window.get());
    b->setGeometry(13, 9, 124, 24);
    b->show();
    create();
    ASSERT_TRUE(waitOnline());
    // The state read from the model's parameter is passed to the badge, which does not observe the
    // model by itself.
    b->setState(static_cast<ConnectionState>(param(kConnectionState)));
    // The left frame edge shows the Online colour.
    EXPECT_TRUE(sameColor(colorAt(b, QPoint(0, 12)), Color::ConnectionState[Online]));
}
