// The editor window until the real one is built: a plain 640 by 480 surface that shows each
// mouse press by switching between two greys, so a host can see it drawn and taking input.
#include "plugin/Editor.h"
#include "plugin/EditorFactory.h"
#include "plugin/VST3Simple.h"

#include <QMouseEvent>
#include <QPainter>

namespace PLOME_M {

namespace {

class PlaceholderEditor : public Editor
{
public:
    explicit PlaceholderEditor(quint64 hostView)
        : Editor(hostView, EditorWindowWidth, EditorWindowHeight)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_pressed ? QColor(0x60, 0x60, 0x60) : QColor(0x80, 0x80, 0x80));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = !m_pressed;
        update();
        event->accept();
    }

private:
    bool m_pressed = false;
};

} // namespace

Editor* createModelEditor(quint64 hostView, ModelMemAPI*)
{
    return new PlaceholderEditor(hostView);
}

} // namespace PLOME_M
