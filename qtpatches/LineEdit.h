// A line edit that takes typed text through a text field laid over it while the user types
// (platform/NativeTextField.h). To Qt it is always read-only.
//
// A press or double click opens the field over it; Return, Enter, the field losing the focus or
// a press elsewhere in the window (HostEventFilter) commits the field's text into the line edit
// with the cursor at 0; Escape puts back the text from before. Destroying the line edit with the
// field open drops the field's text. Its copy key goes through the X11 clipboard of the field
// (takeClipboardKey) when there is one. Main thread only.
#pragma once

#include "platform/NativeTextField.h"

#include <QLineEdit>
#include <QString>

namespace PLOME_M {

class LineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit LineEdit(QWidget* parent = nullptr);
    ~LineEdit() override;

    // The open field's handle, or null.
    void* textField() const { return m_textField; }
    bool isTextFieldOpen() const { return m_textField != nullptr; }

    // The longest text, in UTF-8 bytes, taken back from the field; a longer one is cut at the
    // last whole character.
    static constexpr int MaxTextBytes = 1024;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showTextField();
    void commitTextField();
    void cancelTextField();

    void* m_textField = nullptr;
    QString m_savedText;
    bool m_closing = false; // a commit or cancel is being carried out
};

} // namespace PLOME_M
