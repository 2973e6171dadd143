// Shared pieces of the ui tests: a shown top-level window to put widgets in, clicks that go
// through that window (so whatever lies on top takes them), pixel reads of the window as it is
// painted, solid test pixmaps, and fixtures with a real model on the emulated bus.
#pragma once

#include "tests/model/ModelTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace uitest {

using namespace modeltest;

// What the host window is filled with: a colour the editor never paints, so a pixel of it
// shows that nothing was drawn there.
inline QColor hostBackground()
{
    return QColor(255, 0, 255);
}

// A shown, exposed top-level widget of the editor's size filled with hostBackground().
inline std::unique_ptr<QWidget> makeHostWindow(QSize size = QSize(640, 480))
{
    auto window = std::make_unique<QWidget>();
    window->setFixedSize(size);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, hostBackground());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// ---- input through the window -------------------------------------------

// The point of widget in its top-level window's coordinates; pos defaults to the centre.
inline QPoint windowPoint(const QWidget* widget, QPoint pos = QPoint(-1, -1))
{
    if (pos == QPoint(-1, -1))
        pos = widget->rect().center();
    return widget->mapTo(widget->window(), pos);
}

inline QWindow* windowHandleOf(const QWidget* widget)
{
    QWindow* handle = widget->window()->windowHandle();
    EXPECT_NE(handle, nullptr) << "the widget's window is not shown";
    return handle;
}

// A click on the top-level window at widget's position: whatever widget lies there gets it.
inline void clickAt(const QWidget* widget, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton)
{
    if (QWindow* handle = windowHandleOf(widget))
        QTest::mouseClick(handle, button, Qt::NoModifier, windowPoint(widget, pos));
}

inline void pressAt(const QWidget* widget, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton)
{
    if (QWindow* handle = windowHandleOf(widget))
        QTest::mousePress(handle, button, Qt::NoModifier, windowPoint(widget, pos));
}

inline void releaseAt(const QWidget* widget, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton)
{
    if (QWindow* handle = windowHandleOf(widget))
        QTest::mouseRelease(handle, button, Qt::NoModifier, windowPoint(widget, pos));
}

// ---- pixels --------------------------------------------------------------

// The whole top-level window of widget as painted now, one pixel per logical pixel.
inline QImage grabWindow(const QWidget* widget)
{
    QWidget* top = widget->window();
    QPixmap pixmap = top->grab();
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    if (image.size() != top->size())
        image = image.scaled(top->size());
    return image;
}

// The image of widget alone, cut out of its painted window.
inline QImage grabWidget(const QWidget* widget)
{
    return grabWindow(widget).copy(QRect(windowPoint(widget, QPoint(0, 0)), widget->size()));
}

// The colour at pos of widget (in widget coordinates) as the window shows it. Choose places
// without text: glyph rendering is not compared.
inline QColor colorAt(const QWidget* widget, QPoint pos)
{
    return grabWindow(widget).pixelColor(windowPoint(widget, pos));
}

// Colours equal within tolerance per channel (antialiasing and blending round).
inline ::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected, int tolerance = 2)
{
    const bool close = std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
    if (close)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << qPrintable(actual.name(QColor::HexArgb)) << ", expected "
                                         << qPrintable(expected.name(QColor::HexArgb));
}

// Pixels of image inside rect for which pred holds.
inline int countPixels(const QImage& image, const QRect& rect, const std::function<bool(const QColor&)>& pred)
{
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += pred(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// Pixels of image inside rect that differ from color by more than tolerance.
inline int countOtherThan(const QImage& image, const QRect& rect, const QColor& color, int tolerance = 2)
{
    return countPixels(image, rect, [&](const QColor& c) { return !sameColor(c, color, tolerance); });
}

// A pixmap of one colour at twice the logical size, as the theme's images are made.
inline QPixmap solidPixmap(QSize logical, const QColor& color)
{
    QPixmap pixmap(logical * 2);
    pixmap.fill(color);
    return pixmap;
}

// ---- fixtures ------------------------------------------------------------

// A real model (created by create(), see ModelCore) with an empty bus, and a shown host window.
class UiModelTest : public ModelCore
{
protected:
    void SetUp() override
    {
        ModelCore::SetUp();
        window = makeHostWindow();
    }
    void TearDown() override
    {
        // Widgets go before the model they observe.
        window.reset();
        ModelCore::TearDown();
    }

    std::unique_ptr<QWidget> window;
};

// The same with the emulated instrument "ZELK" on the bus.
class UiDeviceTest : public UiModelTest
{
protected:
    bool withDevice() const override { return true; }
};

// A shown host window without a model, for widgets that need none.
class UiWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override { window = makeHostWindow(); }
    void TearDown() override { window.reset(); }

    std::unique_ptr<QWidget> window;
};

} // namespace uitest
