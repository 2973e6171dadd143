// A focusable widget that records the keys pressed on it and takes letters and space only;
// every other key it leaves to its parent (not accepted).
#pragma once

#include <QKeyEvent>
#include <QWidget>

#include <vector>

namespace zelktest {

class KeyTaker : public QWidget
{
public:
    explicit KeyTaker(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    std::vector<int> pressed;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        pressed.push_back(event->key());
        if (event->key() == Qt::Key_Space || (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z))
            event->accept();
        else
            event->ignore();
    }
};

} // namespace zelktest
