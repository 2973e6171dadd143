// The scroll bar's own hit test through a real press, and the widget of a window.
#include "qtpatches/ScrollBar.h"
#include "qtpatches/WindowWidget.h"
#include "tests/textinput/WidgetTestSupport.h"

#include <QStyleOptionSlider>

#include <memory>
#include <vector>

using PLOME_M::ScrollBar;
using namespace zelktest;

namespace {

// Answers a page step for every press, the knob included, and records what it was asked.
class PagingBar : public ScrollBar
{
public:
    using ScrollBar::ScrollBar;
    // It is mutable because pressedSubControl is const. It holds each point asked about, in the
    // bar's coordinates.
    mutable std::vector<QPoint> asked;

    QStyle::SubControl pressedSubControl(const QStyleOptionComplex*, const QPoint& position) const override
    {
        asked.push_back(position);
        // Always answers add-page, so a press on the knob pages instead of starting a drag.
        return QStyle::SC_ScrollBarAddPage;
    }
};

// Stock is a plain QScrollBar, Ours is ScrollBar, and Paging is PagingBar.
enum class Kind { Stock, Ours, Paging };

struct Bar
{
    QWidget top;
    QScrollBar* bar;

    Bar(Kind kind, const QString& styleSheet = QString())
    {
        if (!styleSheet.isEmpty())
            top.setStyleSheet(styleSheet);
        if (kind == Kind::Stock)
            bar = new QScrollBar(Qt::Horizontal, &top);
        else if (kind == Kind::Ours)
            bar = new ScrollBar(Qt::Horizontal, &top);
        else
            bar = new PagingBar(Qt::Horizontal, &top);
        // With range 0 to 100 and a page step of 10, one add-page press moves the value from 0 to
        // 10, the value the paging rows expect.
        bar->setRange(0, 100);
        bar->setPageStep(10);
        bar->setValue(0);
        bar->setGeometry(0, 50, 300, 20);
        showActive(top);
    }

    // Fills a slider option from the bar's current state and asks the bar's style where one
    // sub-control lies, in bar coordinates.
    QRect part(QStyle::SubControl control) const
    {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.upsideDown = bar->invertedAppearance();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
    }

    // Takes bar coordinates and maps them into the top widget, whose window QTest sends the press
    // to.
    void press(QPoint at) { QTest::mousePress(top.windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(&top, at)); }
    void release(QPoint at) { QTest::mouseRelease(top.windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(&top, at)); }
};

} // namespace

TEST(ScrollBarHitTest, APressIsJudgedByTheBarsOwnAnswer)
{
    struct Row
    {
        const char* name;
        Kind kind;
        QString styleSheet;
        bool onKnob; // else on the page right of the knob
        bool dragging;
        int value;
    };
    // The sheet rows check that the bar's answer still decides the press when the window carries a
    // style sheet.
    const QString sheet = "QScrollBar:horizontal {min-height: 18px;}";
    const std::vector<Row> rows = {
        {"stock bar on the knob", Kind::Stock, {}, true, true, 0},
        {"stock bar beside it", Kind::Stock, {}, false, false, 10},
        {"our bar on the knob", Kind::Ours, {}, true, true, 0},
        {"our bar beside it", Kind::Ours, {}, false, false, 10},
        {"paging bar on the knob", Kind::Paging, {}, true, false, 10},
        {"paging bar beside it", Kind::Paging, {}, false, false, 10},
        {"our bar under a style sheet", Kind::Ours, sheet, true, true, 0},
        {"paging bar under a style sheet", Kind::Paging, sheet, true, false, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bar b(row.kind, row.styleSheet);
        const QRect knob = b.part(QStyle::SC_ScrollBarSlider);
        ASSERT_TRUE(knob.isValid());
        // Beside the knob means 40 pixels right of its right edge, at its mid height. With the
        // value at 0, that lands on the add-page area.
        const QPoint at = row.onKnob ? knob.center() : QPoint(knob.right() + 40, knob.center().y());
        b.press(at);
        // Stock and our bar drag on the knob and keep 0; the paging bar pages to 10 wherever it is
        // pressed.
        EXPECT_EQ(b.bar->isSliderDown(), row.dragging);
        EXPECT_EQ(b.bar->value(), row.value);
        b.release(at);
        if (auto* paging = dynamic_cast<PagingBar*>(b.bar)) {
            // Exactly one entry, equal to the press point, shows the release asked nothing.
            ASSERT_EQ(paging->asked.size(), 1u) << "asked once, for the press only";
            EXPECT_EQ(paging->asked[0], at);
        }
    }
}

TEST(ScrollBarHitTest, OnlyThePressAsksTheBar)
{
    Bar b(Kind::Paging);
    auto* paging = static_cast<PagingBar*>(b.bar);
    // Mouse tracking sends button-less moves to the bar, so any hit test during moves would show
    // up in asked.
    b.bar->setMouseTracking(true);
    const QRect knob = b.part(QStyle::SC_ScrollBarSlider);
    // Moves cross the bar at x 0, 30, up to 270, at the knob's height.
    for (int x = 0; x < 300; x += 30)
        QTest::mouseMove(b.top.windowHandle(), b.bar->mapTo(&b.top, QPoint(x, knob.center().y())));
    EXPECT_TRUE(paging->asked.empty());
    // The style answers hit tests for other widgets, and for the bar outside a press, as before.
    QStyleOptionSlider option;
    option.initFrom(b.bar);
    // Outside a press, the bar's style gives the same hit result as the application's style and
    // never calls pressedSubControl.
    EXPECT_EQ(b.bar->style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, knob.center(), b.bar),
              QApplication::style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, knob.center(), b.bar));
    EXPECT_TRUE(paging->asked.empty());
}

TEST(ScrollBarHitTest, BarsShareOneStyleThatGoesWithTheApplication)
{
    // One default bar and one horizontal bar, to show the orientation does not change the style.
    ScrollBar a, c(Qt::Horizontal);
    EXPECT_EQ(a.style(), c.style());
    EXPECT_EQ(a.style(), PLOME_M::ScrollBarStyle::instance());
    EXPECT_EQ(PLOME_M::ScrollBarStyle::instance()->parent(), QCoreApplication::instance());
}

TEST(WindowWidget, TheWidgetOfAWindow)
{
    QWindow plain;
    EXPECT_EQ(PLOME_M::windowWidget(&plain), nullptr);
    EXPECT_EQ(PLOME_M::windowWidget(nullptr), nullptr);

    QWidget top;
    QWidget* native = new QWidget(&top);
    // WA_NativeWindow gives the child its own QWindow once the window is shown.
    native->setAttribute(Qt::WA_NativeWindow);
    top.show();
    ASSERT_NE(top.windowHandle(), nullptr);
    EXPECT_EQ(PLOME_M::windowWidget(top.windowHandle()), &top);
    ASSERT_NE(native->windowHandle(), nullptr);
    EXPECT_EQ(PLOME_M::windowWidget(native->windowHandle()), native);
    std::unique_ptr<QWindow> foreign(QWindow::fromWinId(top.winId()));
    // fromWinId may give null where foreign windows are not supported, so the check is skipped
    // then.
    if (foreign) {
        EXPECT_EQ(PLOME_M::windowWidget(foreign.get()), nullptr);
    }
}
