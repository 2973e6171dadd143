/*
 * Keeps the line edit's text and the overlaid field's text in step: showTextField saves the text
 * and hands it to a new field, and commit or cancel writes back either the field's text or the
 * saved one, then removes the field. m_textField is cleared before each removal, and m_closing
 * stays set while text is written back, so events raised meanwhile do not start a second commit.
 */
#include "qtpatches/LineEdit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace PLOME_M {

LineEdit::LineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
}

LineEdit::~LineEdit()
{
    // Cleared before removal so that any event raised during removal finds no field; the field's
    // text is not read back.
    if (void* field = m_textField) {
        m_textField = nullptr;
        removeTextField(field);
    }
}

void LineEdit::showTextField()
{
    if (m_textField)
        return;
    m_savedText = text();
    const QMargins margins = textMargins();
    // Giving the field the focus takes it from this line edit while addTextField runs; that
    // focus-out finds no field yet and changes nothing.
    void* field = addTextField(this, m_savedText.toUtf8().constData(), margins.top(),
                               margins.left() - 1, margins.right(), margins.bottom());
    m_textField = field;
    clear(); // nothing shows under the field
}

void LineEdit::commitTextField()
{
    m_closing = true;
    char buffer[MaxTextBytes + 1] = {};
    // When the field's text cannot be read, the text from before opening stays.
    const QString taken =
        textFieldText(m_textField, buffer, sizeof buffer) ? QString::fromUtf8(buffer) : m_savedText;
    setText(taken);
    setCursorPosition(0);
    m_savedText = taken;
    void* field = m_textField;
    m_textField = nullptr;
    removeTextField(field);
    m_closing = false;
}

void LineEdit::cancelTextField()
{
    m_closing = true;
    setCursorPosition(0);
    setText(m_savedText);
    setCursorPosition(0);
    void* field = m_textField;
    m_textField = nullptr;
    removeTextField(field);
    m_closing = false;
}

bool LineEdit::event(QEvent* event)
{
    // Acts only while a field is open; every event still reaches QLineEdit afterwards.
    if (m_textField && !m_closing) {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusOut || type == TextFieldCommitEvent)
            commitTextField();
        else if (type == TextFieldCancelEvent)
            cancelTextField();
    }
    return QLineEdit::event(event);
}

void LineEdit::mousePressEvent(QMouseEvent* event)
{
    // Opens the field before stock handling; a press while one is already open changes nothing
    // here.
    showTextField();
    QLineEdit::mousePressEvent(event);
}

void LineEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    showTextField();
    QLineEdit::mouseDoubleClickEvent(event);
}

void LineEdit::keyPressEvent(QKeyEvent* event)
{
    if (!takeClipboardKey(this, event))
        QLineEdit::keyPressEvent(event);
}

void LineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept(); // no context menu
}

} // namespace PLOME_M
