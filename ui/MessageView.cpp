/*
 * Builds and runs the message layer: a full-window widget that paints a dimming fill and a
 * bordered box at its centre, holding a word-wrapped label and two buttons that both lead to
 * buttonClicked. showMessage fills in the text, places the buttons and raises the layer. hideView
 * is reached from a button, from a click outside the box or from hideMessage. It emits
 * dialogDismissed and hides only if no receiver showed another message. The label takes the focus
 * when the layer appears, and the focus goes back to the earlier widget when the layer hides.
 */
#include "ui/MessageView.h"

#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace PLOME_M {

namespace {

// The layer covers the editor window.
using UI::WindowWidth;
using UI::WindowHeight;

constexpr int BoxWidth = 400;
constexpr int BoxHeight = 261;
constexpr int TextWidth = 380;
constexpr int TextHeight = 120;
constexpr int TextTop = 30;    // below the box's top
constexpr int TextMargin = 4;
constexpr int ButtonWidth = 94;
constexpr int ButtonHeight = 40;
constexpr int ButtonTop = 182; // below the box's top
// These are offsets from the box's left edge, used when both buttons show; a lone dismiss button
// is centred instead.
constexpr int DismissLeft = 67;
constexpr int ActionLeft = 248;

PlomeButton* makeButton(MessageView* view, PlomeButton::Type type)
{
    auto* button = new PlomeButton(view, type);
    button->setGeometry(0, 0, ButtonWidth, ButtonHeight);
    button->setFont(false, 14);
    QObject::connect(button, SIGNAL(clicked()), view, SLOT(buttonClicked()));
    return button;
}

} // namespace

MessageView::MessageView(QWidget* parent)
    : QWidget(parent)
{
    // For queued receivers of dialogDismissed.
    qRegisterMetaType<MessageView::Result>("PLOME_M::MessageView::Result");
    setGeometry(0, 0, WindowWidth, WindowHeight);
    // For the 640 x 480 window this puts the box at (120, 109), 400 by 261 pixels.
    m_box = QRect((width() - BoxWidth) / 2, (height() - BoxHeight) / 2, BoxWidth, BoxHeight);

    m_textLabel = new TextLabel(this);
    // The label is centred on the window width, which is also the layer's width, rather than on
    // the box: with 640 pixels, x = 130, 10 pixels inside the box's left edge.
    m_textLabel->setGeometry((WindowWidth - TextWidth) / 2, m_box.top() + TextTop, TextWidth, TextHeight);
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setMargin(TextMargin);
    m_textLabel->setFont(false, 16);
    m_textLabel->setWordWrap(true);

    m_dismissButton = makeButton(this, PlomeButton::CancelStyle);
    m_actionButton = makeButton(this, PlomeButton::OKStyle);
    hide();
}

void MessageView::showMessage(Type type, const QString& text, const char* actionTitle, const char* dismissTitle)
{
    // An empty text (a result code without a message) would show an empty box.
    if (!dismissTitle || text.isEmpty())
        return;

    m_textLabel->setTextColor(type == NormalMessage ? Color::MessageViewTextNormal : Color::MessageViewTextError);
    m_textLabel->setText(text);
    // Without an action title the action button keeps its old text, but it is hidden below.
    if (actionTitle)
        m_actionButton->setText(QString::fromUtf8(actionTitle));
    m_dismissButton->setText(QString::fromUtf8(dismissTitle));

    const int buttonTop = m_box.top() + ButtonTop;
    if (actionTitle) {
        m_dismissButton->move(m_box.left() + DismissLeft, buttonTop);
        m_actionButton->move(m_box.left() + ActionLeft, buttonTop);
        m_actionButton->show();
    } else {
        m_dismissButton->move((width() - m_dismissButton->width()) / 2, buttonTop);
        m_actionButton->hide();
    }

    m_shown = true;
    raise();
    show();
}

void MessageView::hideMessage()
{
    hideView(DismissResult);
}

void MessageView::hideView(Result result)
{
    // This is cleared before the signal so that a receiver calling showMessage sets it again; the
    // check right after the emit then keeps the box up.
    m_shown = false;
    emit dialogDismissed(result);
    // A receiver showed a follow-up message: the box stays, and so does the remembered focus.
    if (m_shown)
        return;
    hide();
    if (m_previousFocus) {
        m_previousFocus->setFocus(Qt::OtherFocusReason);
        m_previousFocus.clear();
    }
}

QString MessageView::elidedText(const QString& text, bool quoted) const
{
    const QFontMetrics metrics(m_textLabel->font());
    int available = m_textLabel->width() - 2 * m_textLabel->margin();
    if (quoted)
        available -= 2 * metrics.horizontalAdvance(QLatin1Char('"'));
    return metrics.elidedText(text, Qt::ElideRight, available);
}

void MessageView::buttonClicked()
{
    hideView(sender() == m_actionButton ? ActionResult : DismissResult);
}

void MessageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // This is taken before the label takes the focus. showEvent runs only when the layer goes from
    // hidden to shown, so a replacing message keeps the focus remembered by the first one.
    m_previousFocus = QApplication::focusWidget();
    m_textLabel->setFocus(Qt::OtherFocusReason);
}

void MessageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Color::MessageViewCurtain);
    painter.fillRect(m_box, Color::MessageViewBackground);
    painter.setPen(QPen(Color::MessageViewBackgroundBorder, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m_box);
}

void MessageView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    m_pressedOutside = !m_box.contains(event->localPos().toPoint());
    event->accept();
}

void MessageView::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    const bool releasedOutside = !m_box.contains(event->localPos().toPoint());
    event->accept();
    // Only a press and a release that are both outside the box dismiss it; a press or release
    // inside the box leaves the box up.
    if (m_pressedOutside && releasedOutside)
        hideView(DismissResult);
}

} // namespace PLOME_M
