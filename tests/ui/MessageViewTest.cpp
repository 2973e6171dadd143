// The message box over a shown window: its layouts with one and two buttons, the answers of
// clicks on its buttons and around its box, a follow-up message from the dismissal, the focus
// it gives back, and the elision of a file name in the message's font.
#include "tests/ui/UiTestSupport.h"

#include "ui/MessageView.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UITextDefines.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace uitest;
using PLOME_M::MessageView;

namespace {

// The window is made active so the focus checks hold. A button beneath the layer catches any click
// that passes through the message box.
class MessageViewTest : public UiWidgetTest
{
protected:
    void SetUp() override
    {
        UiWidgetTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Beneath the layer, outside the box: it must never get a click while the box is up.
        below = new QPushButton(QStringLiteral("below"), window.get());
        below->setGeometry(10, 10, 80, 30);
        below->show();
        view = new MessageView(window.get());
        // Records the result of each dismissal, in order.
        spy = std::make_unique<QSignalSpy>(view, &MessageView::dialogDismissed);
    }
    void TearDown() override
    {
        // The spy goes before the base tear-down.
        spy.reset();
        UiWidgetTest::TearDown();
    }

    // The action title comes before the dismiss title: "Yes" is the action and "No" the dismissal.
    void showQuestion() { view->showMessage(MessageView::NormalMessage, QStringLiteral("Question?"), "Yes", "No"); }
    // A null action title leaves only the dismiss button.
    void showError() { view->showMessage(MessageView::ErrorMessage, QStringLiteral("Failed."), nullptr, "OK"); }

    // The first signal argument of each emission, as an int.
    std::vector<int> results() const
    {
        std::vector<int> out;
        for (const QList<QVariant>& args : *spy)
            out.push_back(args.at(0).toInt());
        return out;
    }

    QPushButton* below = nullptr;
    MessageView* view = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

} // namespace

TEST_F(MessageViewTest, CoversTheWindowAndStaysHiddenUntilShown)
{
    // The view covers the whole 640×480 window; the box inside it is 400×261.
    EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(view->box(), QRect(QPoint(120, 109), QPoint(519, 369)));
    EXPECT_EQ(view->textLabel()->geometry(), QRect(QPoint(130, 139), QPoint(509, 258)));
    EXPECT_EQ(view->textLabel()->margin(), 4);
    EXPECT_TRUE(view->textLabel()->wordWrap());
    EXPECT_EQ(view->textLabel()->font().pixelSize(), 16);
    EXPECT_EQ(view->dismissButton()->size(), QSize(94, 40));
    EXPECT_EQ(view->actionButton()->size(), QSize(94, 40));
    EXPECT_EQ(view->dismissButton()->type(), PLOME_M::PlomeButton::CancelStyle);
    EXPECT_EQ(view->actionButton()->type(), PLOME_M::PlomeButton::OKStyle);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(MessageViewTest, LayoutWithAndWithoutAnActionTitle)
{
    showQuestion();
    ASSERT_TRUE(view->isVisible());
    EXPECT_TRUE(view->actionButton()->isVisible());
    // Side by side, the dismiss button sits at x 187 and the action button at 368. A dismiss
    // button on its own is centred: (640 − 94) / 2 = 273.
    EXPECT_EQ(view->dismissButton()->pos(), QPoint(187, 291));
    EXPECT_EQ(view->actionButton()->pos(), QPoint(368, 291));
    EXPECT_EQ(view->actionButton()->text(), QStringLiteral("Yes"));
    EXPECT_EQ(view->dismissButton()->text(), QStringLiteral("No"));
    EXPECT_EQ(view->textLabel()->textColor(), Color::MessageViewTextNormal);

    // Replaced while visible: the earlier action title does not come back.
    showError();
    EXPECT_FALSE(view->actionButton()->isVisible());
    EXPECT_EQ(view->dismissButton()->pos(), QPoint(273, 291));
    EXPECT_EQ(view->dismissButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(view->textLabel()->text(), QStringLiteral("Failed."));
    EXPECT_EQ(view->textLabel()->textColor(), Color::MessageViewTextError);
    EXPECT_TRUE(spy->isEmpty()) << "a replaced message is not dismissed";

    // The curtain dims the window, the box is black with a grey frame.
    const QImage image = grabWindow(view);
    const QColor host = hostBackground();
    const int a = Color::MessageViewCurtain.alpha();
    // Each host channel scaled by (255 − a)/255, as a black layer of alpha a would give.
    const QColor dimmed(host.red() * (255 - a) / 255, host.green() * (255 - a) / 255, host.blue() * (255 - a) / 255);
    EXPECT_TRUE(sameColor(image.pixelColor(600, 450), dimmed, 3));
    EXPECT_TRUE(sameColor(image.pixelColor(125, 115), Color::MessageViewBackground));
    // x 120 and 519 are the box's left and right edges, where the frame is drawn.
    EXPECT_TRUE(sameColor(image.pixelColor(120, 200), Color::MessageViewBackgroundBorder, 3));
    EXPECT_TRUE(sameColor(image.pixelColor(519, 200), Color::MessageViewBackgroundBorder, 3));
}

TEST_F(MessageViewTest, NullDismissTitleOrEmptyTextShowsNothing)
{
    // A null dismiss title shows nothing and stores neither the text nor the action title.
    view->showMessage(MessageView::ErrorMessage, QStringLiteral("text"), "Action", nullptr);
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(view->textLabel()->text().isEmpty());
    EXPECT_TRUE(view->actionButton()->text().isEmpty());

    // A result code without a message text gives no empty box.
    for (int code : {0, 7, 13, 0x10000 | 7}) {
        view->showMessage(MessageView::ErrorMessage, QString::fromUtf8(UIText::errorMessageWithResult(code)), nullptr,
                          UIText::OKButton);
        EXPECT_FALSE(view->isVisible()) << "code " << code;
    }

    // And with a box up, neither replaces it.
    showQuestion();
    // An empty text, or a null dismiss title, is ignored even while a box is up.
    view->showMessage(MessageView::ErrorMessage, QString(), nullptr, "OK");
    view->showMessage(MessageView::ErrorMessage, QStringLiteral("other"), nullptr, nullptr);
    EXPECT_EQ(view->textLabel()->text(), QStringLiteral("Question?"));
    EXPECT_TRUE(view->actionButton()->isVisible());
}

TEST_F(MessageViewTest, ClickOutcomes)
{
    struct Case
    {
        const char* what;
        bool withAction;
        QPoint press, release; // in the view's coordinates
        bool closes;
        MessageView::Result result;
    };
    // Each point is a button's top-left corner plus half its 94×40 size, which is its centre.
    const QPoint action(368 + 47, 291 + 20), dismissPair(187 + 47, 291 + 20), dismissAlone(273 + 47, 291 + 20);
    // The edge point is the box's top-left corner.
    const QPoint outside(50, 25), outside2(600, 450), inside(140, 120), edge(120, 109);
    // The box closes only when the press and the release are both on a button, or both outside the
    // box. Any mixed pair leaves it open with no signal sent.
    const Case cases[] = {
        {"action button", true, action, action, true, MessageView::ActionResult},
        {"dismiss button beside action", true, dismissPair, dismissPair, true, MessageView::DismissResult},
        {"dismiss button alone", false, dismissAlone, dismissAlone, true, MessageView::DismissResult},
        {"press and release outside", true, outside, outside2, true, MessageView::DismissResult},
        {"press outside, release inside", true, outside, inside, false, MessageView::DismissResult},
        {"press inside, release outside", false, inside, outside, false, MessageView::DismissResult},
        {"press outside, release on the box edge", false, outside, edge, false, MessageView::DismissResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        spy->clear();
        if (c.withAction)
            showQuestion();
        else
            showError();
        QSignalSpy belowClicked(below, &QPushButton::clicked);
        pressAt(view, c.press);
        releaseAt(view, c.release);
        EXPECT_EQ(belowClicked.count(), 0) << "a click went through the layer";
        if (c.closes) {
            EXPECT_FALSE(view->isVisible());
            EXPECT_EQ(results(), std::vector<int>{c.result});
        } else {
            EXPECT_TRUE(view->isVisible());
            EXPECT_TRUE(spy->isEmpty());
            // hideMessage dismisses with DismissResult.
            view->hideMessage();
            EXPECT_EQ(results(), std::vector<int>{MessageView::DismissResult});
        }
    }
}

TEST_F(MessageViewTest, FollowUpFromTheDismissalKeepsTheBoxAndTheFocusForLater)
{
    // A focused field whose focus should come back once the box closes.
    auto* field = new QLineEdit(window.get());
    field->setGeometry(10, 440, 100, 24);
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), field);

    showQuestion();
    // Showing the message moves focus to its text label.
    EXPECT_EQ(QApplication::focusWidget(), view->textLabel());

    int calls = 0;
    // On the first emission, an ActionResult shows a follow-up from inside the dismissal handler.
    QObject::connect(view, &MessageView::dialogDismissed, view, [&](MessageView::Result r) {
        if (++calls == 1 && r == MessageView::ActionResult)
            view->showMessage(MessageView::ErrorMessage, QStringLiteral("Follow-up"), nullptr, "OK");
    });
    // The action click closes the first message, but the follow-up keeps the box up and focus
    // stays away from the field.
    clickAt(view, QPoint(368 + 47, 291 + 20));
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->isShown());
    EXPECT_EQ(view->textLabel()->text(), QStringLiteral("Follow-up"));
    EXPECT_FALSE(view->actionButton()->isVisible());
    EXPECT_NE(QApplication::focusWidget(), field) << "focus given back while a message is up";

    // The dismiss-alone button closes the follow-up; only then does focus return to the field.
    clickAt(view, QPoint(273 + 47, 291 + 20));
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(results(), (std::vector<int>{MessageView::ActionResult, MessageView::DismissResult}));
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(MessageViewTest, RememberedFocusWidgetDestroyedMeanwhile)
{
    auto* field = new QLineEdit(window.get());
    field->setGeometry(10, 440, 100, 24);
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    showError();
    // The remembered focus widget is deleted before the dismissal; the click still closes the box
    // normally.
    delete field;
    clickAt(view, QPoint(273 + 47, 291 + 20));
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(results(), std::vector<int>{MessageView::DismissResult});

    // Shown with no focus widget at all: nothing to give back.
    view->textLabel()->clearFocus();
    showError();
    view->hideMessage();
    EXPECT_FALSE(view->isVisible());
}

TEST_F(MessageViewTest, ElisionUsesTheMessageFont)
{
    const QFontMetrics metrics(view->textLabel()->font());
    // The label is 380 wide (130 to 509) less two 4-pixel margins, which leaves 372.
    const int line = 380 - 2 * 4;
    // Room for the two quote marks that a quoted name gets.
    const int quotes = 2 * metrics.horizontalAdvance(QLatin1Char('"'));
    const QString shortName = QStringLiteral("song.K3V");
    EXPECT_EQ(view->elidedText(shortName, true), shortName);

    const QString longName = QString(QStringLiteral("Performance_")).repeated(12) + QStringLiteral(".K3V");
    const QString quoted = view->elidedText(longName, true);
    const QString bare = view->elidedText(longName, false);
    // An elided name ends with U+2026, the ellipsis.
    EXPECT_TRUE(quoted.endsWith(QChar(0x2026))) << qPrintable(quoted);
    EXPECT_LE(metrics.horizontalAdvance(quoted), line - quotes);
    EXPECT_LE(metrics.horizontalAdvance(bare), line);
    // Without quotes to leave room for, more characters survive.
    EXPECT_GT(bare.size(), quoted.size());
    // Close to full: the font is the label's 16 pixels, not the window's 12.
    EXPECT_GT(metrics.horizontalAdvance(bare), line - 2 * metrics.maxWidth());

    // The quoted name fits one line of the message as the Save page builds it.
    view->showMessage(MessageView::NormalMessage,
                      QString::fromUtf8(UIText::OverwriteConfirmation).arg(quoted), "Overwrite", "Cancel");
    // Quote, name and quote together fit the 372-pixel line.
    EXPECT_LE(metrics.horizontalAdvance(QLatin1Char('"') + quoted + QLatin1Char('"')), line);
}
