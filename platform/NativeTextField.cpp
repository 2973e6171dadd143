#include "platform/NativeTextField.h"

#include "platform/X11Clipboard.h"
#include "platform/X11Window.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <QWindow>

#include <climits>
#include <cmath>
#include <cstring>

namespace PLOME_M {

namespace {

// Every field alive; a handle is only used when it is here.
QSet<NativeTextField*>& liveFields()
{
    static QSet<NativeTextField*> fields;
    return fields;
}

QFont fieldFont(const QWidget* widget)
{
    const QFontInfo info(widget->font());
    QFont font(info.family());
    font.setPixelSize(info.pixelSize());
    font.setItalic(info.italic());
    font.setBold(info.weight() > QFont::Normal);
    return font;
}

} // namespace

QRect centeredTextFrame(const QRect& frame, int lineHeight, int marginTop, int marginLeft)
{
    const int dy = int(std::floor((frame.height() - lineHeight) * 0.5));
    const int inset = dy + marginTop;
    return QRect(frame.x() + marginLeft, frame.y() + inset, frame.width() - 2 * marginLeft,
                 frame.height() - 2 * inset);
}

NativeTextField::NativeTextField(QWidget* owner, QWidget* topLevel, int marginTop, int marginLeft)
    : QLineEdit(topLevel)
    , m_owner(owner)
    , m_marginTop(marginTop)
    , m_marginLeft(marginLeft)
{
    liveFields().insert(this);
    setObjectName(QStringLiteral("TextField"));
    setFrame(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusPolicy(Qt::StrongFocus);
    setMaxLength(MaxLength);

    // The owner's colours of its current colour group, in every group.
    const QPalette& source = owner->palette();
    const QColor text = source.color(QPalette::Text);
    const QColor base = source.color(QPalette::Base);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::Base, base);
    colours.setColor(QPalette::Window, base);
    setPalette(colours);
    setAutoFillBackground(true);
    setFont(fieldFont(owner));

    setGeometry(QRect(owner->mapTo(topLevel, QPoint(0, 0)), owner->size()));
    updateTextMargins();
    m_sincePress.start(); // the field opens at a press
}

NativeTextField::~NativeTextField()
{
    liveFields().remove(this);
    // Destroyed with its top-level widget while still open.
    releaseInputFocus();
}

NativeTextField* NativeTextField::fromHandle(void* handle)
{
    auto* field = static_cast<NativeTextField*>(handle);
    return liveFields().contains(field) ? field : nullptr;
}

bool NativeTextField::isUndoKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return event->key() == Qt::Key_Z
        && (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier));
}

bool NativeTextField::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed here, so no shortcut of the application (a host's own included) takes them.
        auto* key = static_cast<QKeyEvent*>(event);
        if (isUndoKey(key) || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || key->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void NativeTextField::keyPressEvent(QKeyEvent* event)
{
    m_takeBacks = 0;
    if (isUndoKey(event)) {
        event->accept(); // undo is off in the field
        return;
    }
    if (takeClipboardKey(this, event))
        return;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        sendToOwner(TextFieldCommitEvent);
        return;
    case Qt::Key_Escape:
        event->accept();
        sendToOwner(TextFieldCancelEvent);
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void NativeTextField::mousePressEvent(QMouseEvent* event)
{
    ++m_takeBacks; // a double click's second press comes here too
    m_pressTime = quint32(event->timestamp());
    m_sincePress.start();
    // The host's answer to the press may have come first. Taken back as of now, so that the
    // server drops a second answer stamped with the press's time (a toolkit's focus window
    // after the window manager's).
    keepInputFocus();
    QLineEdit::mousePressEvent(event);
}

void NativeTextField::mouseReleaseEvent(QMouseEvent* event)
{
    // The selection of X11: a middle click pastes it, a left-button selection offers it.
    if (event->button() == Qt::MiddleButton && x11::Clipboard::available()) {
        event->accept();
        if (!isReadOnly()) {
            deselect();
            pasteFromX11(this, QClipboard::Selection);
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !x11::Clipboard::available()) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    // Qt's own handling of the left button only offers the selection on Qt's connection (the
    // field drags nothing): it sees the release as one of no button.
    QMouseEvent plain(event->type(), event->localPos(), event->windowPos(), event->screenPos(), Qt::NoButton,
                      event->buttons(), event->modifiers(), event->source());
    QLineEdit::mouseReleaseEvent(&plain);
    event->setAccepted(plain.isAccepted());
    if (hasSelectedText() && echoMode() == Normal)
        x11::Clipboard::setText(QClipboard::Selection, selectedText());
}

void NativeTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason)
        return; // a popup of the field's own window takes the focus only for a while
    if (event->reason() == Qt::ActiveWindowFocusReason && holdsInputFocus()) {
        // Qt's window lost its activation while the X focus is here: it stayed, or came back
        // before Qt's late deactivation (keepInputFocus). The keys still come here. Active
        // again, the window sees the next loss of the X focus.
        QMetaObject::invokeMethod(this, [this] {
            if (isOpen() && holdsInputFocus())
                activateWindow();
        }, Qt::QueuedConnection);
        return;
    }
    sendToOwner(TextFieldCommitEvent);
}

void NativeTextField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    updateTextMargins();
}

void NativeTextField::sendToOwner(QEvent::Type type)
{
    if (QWidget* owner = m_owner.data()) {
        QEvent event(type);
        QCoreApplication::sendEvent(owner, &event);
    }
}

void NativeTextField::updateTextMargins()
{
    const QFontMetrics metrics(font());
    const QRect frame = centeredTextFrame(rect(), metrics.ascent() + metrics.descent(), m_marginTop,
                                          m_marginLeft);
    const int horizontal = qMax(0, frame.left());
    const int vertical = qMax(0, frame.top());
    setTextMargins(horizontal, vertical, horizontal, vertical);
}

bool NativeTextField::holdsInputFocus() const
{
    return m_focusWindow && x11::inputFocus() == m_focusWindow;
}

bool NativeTextField::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (isOpen() && x11::isFocusLeaving(eventType, message, m_focusWindow))
        keepInputFocus();
    return false;
}

void NativeTextField::keepInputFocus()
{
    // A window manager answers a click in a window by focusing it: the host's window, or a
    // focus window of the host's inside it, often only after the click has reached the field
    // (the answer to a double click's first press may come after its second). Such a focus
    // comes back, once for each press; a click on the host's own controls (the pointer is
    // there), a change to another window, or a focus the host takes after a key typed in the
    // field, stays. The answer may be stamped with the server's time then (CurrentTime), later
    // than the press, so while it can still come the focus is taken back as of now. After
    // that, at the press's time: a focus the host gave later stays where it went.
    const quint32 ours = m_focusWindow;
    if (!ours || m_takeBacks <= 0)
        return;
    const bool answering = m_sincePress.elapsed() < AnswerWindowMs;
    if (!answering && !m_pressTime)
        return; // the opening press: older than the field's own focus, which the server keeps
    const quint32 focus = x11::inputFocus();
    if (focus == ours || focus <= 1 || x11::frameOf(focus) != x11::frameOf(ours))
        return;
    const qreal ratio = devicePixelRatioF();
    const QRect native((QPointF(geometry().topLeft()) * ratio).toPoint(), (QSizeF(size()) * ratio).toSize());
    QPoint pointer;
    if (!x11::pointerIn(ours, &pointer) || !native.contains(pointer))
        return;
    --m_takeBacks;
    m_previousFocus = focus; // closing gives it to where the host put it
    x11::setInputFocus(ours, answering ? 0 : m_pressTime);
}

void NativeTextField::releaseInputFocus()
{
    const quint32 ours = m_focusWindow;
    m_focusWindow = 0;
    if (!ours || x11::inputFocus() != ours)
        return; // given elsewhere meanwhile: leave it there
    const quint32 previous = m_previousFocus > 1 && m_previousFocus != ours ? m_previousFocus : 0;
    if (!previous || !x11::setInputFocus(previous))
        x11::setInputFocus(m_hostWindow);
}

void NativeTextField::close()
{
    m_owner = nullptr; // from here on no event reaches the line edit
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        dispatcher->removeNativeEventFilter(this);
    if (hasFocus())
        clearFocus();
    hide();
    releaseInputFocus();
    // Closing runs inside the field's own key handling, so it goes later.
    deleteLater();
}

void* addTextField(void* widget, const char* utf8Text, int marginTop, int marginLeft, int, int)
{
    auto* owner = static_cast<QWidget*>(widget);
    if (!owner)
        return nullptr;
    QWidget* topLevel = owner->window();
    if (!topLevel || topLevel == owner)
        return nullptr;

    auto* field = new NativeTextField(owner, topLevel, marginTop, marginLeft);
    field->setText(QString::fromUtf8(utf8Text ? utf8Text : ""));
    field->selectAll();
    field->show();
    field->raise();

    // Inside a host's X11 window nothing gives the editor the keyboard by itself.
    if (QWindow* window = topLevel->windowHandle()) {
        if (const quint32 host = x11::hostWindow(window)) {
            field->m_hostWindow = host;
            field->m_previousFocus = x11::inputFocus();
            const quint32 ours = quint32(window->winId());
            if (field->m_previousFocus == ours || x11::setInputFocus(ours)) {
                field->m_focusWindow = ours;
                // The dispatcher's: the application takes no native filter with the plug-in
                // application attribute.
                if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(field->thread()))
                    dispatcher->installNativeEventFilter(field);
            }
        }
    }
    field->setFocus(Qt::OtherFocusReason);
    return field;
}

void removeTextField(void* handle)
{
    NativeTextField* field = NativeTextField::fromHandle(handle);
    if (field && field->isOpen())
        field->close();
}

bool textFieldText(void* handle, char* buffer, long size)
{
    NativeTextField* field = NativeTextField::fromHandle(handle);
    if (!field || !buffer || size <= 0)
        return false;
    const QByteArray utf8 = field->text().toUtf8();
    const int length = x11::utf8CutLength(utf8.constData(), utf8.size(), int(qMin(size - 1, long(INT_MAX))));
    std::memcpy(buffer, utf8.constData(), size_t(length));
    buffer[length] = '\0';
    return true;
}

void pasteFromX11(QLineEdit* edit, QClipboard::Mode mode)
{
    x11::Clipboard::requestText(mode, edit, [edit](const QString& text) {
        auto* field = qobject_cast<NativeTextField*>(edit);
        if (text.isEmpty() || edit->isReadOnly() || (field && !field->isOpen()))
            return;
        edit->insert(text); // replaces the selection, cut to the line edit's longest text
    });
}

bool takeClipboardKey(QLineEdit* edit, QKeyEvent* event)
{
    const bool copy = event->matches(QKeySequence::Copy);
    const bool cut = event->matches(QKeySequence::Cut);
    const bool paste = event->matches(QKeySequence::Paste);
    if ((!copy && !cut && !paste) || !x11::Clipboard::available())
        return false;
    event->accept();
    if (paste) {
        if (!edit->isReadOnly())
            pasteFromX11(edit, QClipboard::Clipboard);
        return true;
    }
    // As Qt's own: nothing from a password field, and no cut from a read-only one.
    if (!edit->hasSelectedText() || edit->echoMode() != QLineEdit::Normal || (cut && edit->isReadOnly()))
        return true;
    x11::Clipboard::setText(QClipboard::Clipboard, edit->selectedText());
    if (cut)
        edit->del();
    return true;
}

NativeTextField* findOpenTextField(QWidget* view)
{
    if (!view)
        return nullptr;
    for (QObject* child : view->children()) {
        if (!child->isWidgetType())
            continue;
        if (auto* field = qobject_cast<NativeTextField*>(child)) {
            if (field->isOpen())
                return field;
            continue;
        }
        if (NativeTextField* found = findOpenTextField(static_cast<QWidget*>(child)))
            return found;
    }
    return nullptr;
}

} // namespace PLOME_M
