// The text field laid over a line edit while the user types. It is an editable, frameless
// widget of ours on top of the line edit's top-level widget; the line edit reaches it only
// through the functions below and an opaque handle. On X11 copy, cut and paste go through
// x11::Clipboard, so that none waits for the thread that runs Qt and the host's toolkit.
//
// Return or Enter sends the line edit a TextFieldCommitEvent, Escape a TextFieldCancelEvent,
// and losing the keyboard focus commits too. The undo keys are consumed. Inside a host's X11
// window the field takes the X input focus while it is open and gives it back when it closes.
// A click in the field keeps it: when the host moves the X focus elsewhere inside its own
// window as the answer to a press in the field (as a window manager answers every click in a
// window), before any key and with the pointer still in the field, the field takes the focus
// back once for that press (the press that opened the field too), and Qt's late deactivation
// of the window then commits nothing. Within AnswerWindowMs of the press the take-back is as
// of now, so it wins over an answer stamped CurrentTime; later it carries the press's time, so
// the X server keeps a focus the host gives after it where it went. A focus the host moves
// after its answer, or insists on, stays with the host; that focus-out commits.
// Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRect>

namespace PLOME_M {

// Sent directly (never posted) to the line edit that owns a field.
constexpr QEvent::Type TextFieldCommitEvent = QEvent::Type(65534);
constexpr QEvent::Type TextFieldCancelEvent = QEvent::Type(65533);

// Creates a field over widget (a QWidget*) with the UTF-8 text and the two text margins, gives
// it the keyboard focus and returns its handle; null when widget is null or has no top-level
// widget. The handle stays valid until removeTextField. The last two integers are not used.
void* addTextField(void* widget, const char* utf8Text, int marginTop, int marginLeft, int, int);

// Closes the field and releases it; an unknown or already removed handle is ignored.
void removeTextField(void* field);

// Writes the field's text as zero-terminated UTF-8 into buffer, at most size bytes with the
// terminator; a text that does not fit is cut at the last whole character. False for an
// unknown handle or no room.
bool textFieldText(void* field, char* buffer, long size);

// The text frame inside frame for a line of lineHeight: the text is centred vertically,
// inset by marginLeft on both sides and by the centring offset plus marginTop at the top and
// the bottom.
QRect centeredTextFrame(const QRect& frame, int lineHeight, int marginTop, int marginLeft);

class NativeTextField : public QLineEdit, private QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_PROPERTY(QWidget* textField READ owner)
    Q_PROPERTY(int marginTop READ marginTop)
    Q_PROPERTY(int marginLeft READ marginLeft)

public:
    // The Qt widget the field belongs to; null once the field is closed.
    QWidget* owner() const { return m_owner.data(); }
    int marginTop() const { return m_marginTop; }
    int marginLeft() const { return m_marginLeft; }
    bool isOpen() const { return !m_owner.isNull(); }

    // The field for a handle, or null when the handle is unknown.
    static NativeTextField* fromHandle(void* handle);

    // The field's longest text in characters (a pasted text is cut there).
    static constexpr int MaxLength = 1024;

    // How long after a press the field takes the focus back as of now, since the host's answer
    // to the press may carry the X server's time then (CurrentTime) instead of the press's.
    static constexpr int AnswerWindowMs = 2000;

    // True for the undo and redo keys that the field consumes: Control-Z and Control-Shift-Z.
    static bool isUndoKey(const QKeyEvent* event);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend void* addTextField(void*, const char*, int, int, int, int);
    friend void removeTextField(void*);

    NativeTextField(QWidget* owner, QWidget* topLevel, int marginTop, int marginLeft);
    ~NativeTextField() override;

    void sendToOwner(QEvent::Type type);
    void updateTextMargins();
    void close();
    // Watches the X focus leaving the field's window (installed while the field holds it).
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    bool holdsInputFocus() const;
    // Takes the X focus back for a press in the field.
    void keepInputFocus();
    void releaseInputFocus();

    QPointer<QWidget> m_owner;
    int m_marginTop;
    int m_marginLeft;
    quint32 m_hostWindow = 0;    // the host's X window the top-level widget is embedded in
    quint32 m_focusWindow = 0;   // our X window that the field gave the input focus to
    quint32 m_previousFocus = 0; // the X window that had the input focus before
    int m_takeBacks = 1;         // presses (the opening one first) since the last key, not yet answered
    quint32 m_pressTime = 0;     // the X time of the last press in the field; 0 for the opening one
    QElapsedTimer m_sincePress;  // since the last press (or the opening)
};

// Copy, cut and paste keys for a line edit on X11: the text goes through x11::Clipboard, and a
// pasted text is inserted when the owner's answer arrives. False, and nothing done, for other
// keys and off X11 (Qt's clipboard then serves as usual).
bool takeClipboardKey(QLineEdit* edit, QKeyEvent* event);
// Asks for the text of mode's selection and inserts it into edit when it arrives (nothing after
// the time-out, or when edit is read-only, gone or a closed field by then).
void pasteFromX11(QLineEdit* edit, QClipboard::Mode mode);

// The first open field among view's descendants, depth first in child order; null when none.
NativeTextField* findOpenTextField(QWidget* view);

} // namespace PLOME_M
