// Shared set-up of the widget tests: a shown, active top-level window and input through it.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace zelktest {

// Shows top at (0, 0) and makes it the active window.
inline void showActive(QWidget& top, int width = 400, int height = 200)
{
    top.setGeometry(0, 0, width, height);
    top.show();
    QApplication::setActiveWindow(&top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
}

// A press and release of the left button through top's window at widget's point.
inline void clickAt(QWidget& top, QWidget* widget, QPoint point)
{
    QTest::mouseClick(top.windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(&top, point));
}

inline void clickOn(QWidget& top, QWidget* widget)
{
    clickAt(top, widget, widget->rect().center());
}

// A key from the window system: press and release through top's window.
inline void typeKey(QWidget& top, Qt::Key key, const QString& text = QString(),
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::sendKeyEvent(QTest::Press, top.windowHandle(), key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, top.windowHandle(), key, text, modifiers);
}

// Text as the window system delivers it, one character a key (no key code, as an input method).
inline void typeText(QWidget& top, const QString& text)
{
    for (const QChar c : text)
        typeKey(top, Qt::Key_unknown, QString(c));
}

// Delivers deferred deletions.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace zelktest
