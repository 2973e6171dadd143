/*
 * Builds the Recall page from fixed-position labels and buttons, fills them from the model once in
 * the constructor, and then redraws them whenever the model calls one of its observer methods. The
 * constructor registers the page with the model and the destructor unregisters it, so the model
 * holds a pointer to the page only while the page exists. Each observer method first goes through
 * onOwnThread. When called on another thread, it posts itself again as a queued call and returns,
 * so widget updates run only on the page's thread. The button slots only pass the user's action on
 * to the model, and the model's later notifications update the page.
 */
#include "ui/PerformanceRecallView.h"

#include "ui/PerformanceSendReceiveButton.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QMetaObject>
#include <QSignalBlocker>
#include <QThread>

namespace PLOME_M {

namespace {

// Groups one label's geometry, alignment, margin, colours and font size so that makeLabel can take
// them as a single braced list. The colours are held by reference, so each must outlive the
// struct; the Color globals passed here do.
struct LabelSetup
{
    QRect geometry;
    Qt::Alignment alignment;
    int margin;
    const QColor& background;
    const QColor& text;
    int pixelSize;
};

// The new label belongs to parent through Qt's parent-child tree, so the page deletes it. Every
// field of s is applied, and the font is always non-bold at s.pixelSize.
TextLabel* makeLabel(QWidget* parent, const LabelSetup& s)
{
    auto* label = new TextLabel(parent);
    label->setGeometry(s.geometry);
    label->setAlignment(s.alignment);
    label->setMargin(s.margin);
    label->setBackgroundColor(s.background);
    label->setTextColor(s.text);
    label->setFont(false, s.pixelSize);
    return label;
}

// Loads from the Qt resource system: image("button_96x42.png") reads ":/images/button_96x42.png".
// A missing resource gives a null pixmap, not an error.
QPixmap image(const char* name)
{
    return QPixmap(QStringLiteral(":/images/") + QString::fromLatin1(name));
}

// Both the constructor and automaticSendReceiveStateChanged use this helper, so the two paths show
// the same wording for each state.
QString autoButtonText(bool on)
{
    return QString::fromUtf8(on ? UIText::AutoButtonOn : UIText::AutoButtonOff);
}

// Every label here is centred vertically; only the horizontal side changes.
constexpr Qt::Alignment LeftCentred = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment RightCentred = Qt::AlignRight | Qt::AlignVCenter;

} // namespace

// The model is used straight away and must not be null. Registration comes first, then the widgets
// are built, then the model's current state is read, so the page shows that state without waiting
// for a notification.
PerformanceRecallView::PerformanceRecallView(QWidget* parent, ModelMemAPI* model, MessageView* messageView)
    : QWidget(parent)
    , m_model(model)
    , m_messageView(messageView)
{
    // The page covers the whole main view, and every child geometry below is in absolute pixels
    // within it.
    setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    m_model->registerModelMemAPIAssistant(this);

    auto* nameCaption = makeLabel(this, {QRect(10, 10, 620, 19), LeftCentred, 6, Color::PerformanceNameLabelBackground,
                                         Color::PerformanceNameLabelText, 14});
    nameCaption->setText(QString::fromUtf8(UIText::PerformanceNameLabel));
    // Only labels stored in members change later. The captions kept in locals have fixed text and
    // are still owned by the page.
    m_nameLabel = makeLabel(this, {QRect(10, 29, 620, 42), LeftCentred, 6, Color::PerformanceNameBackground,
                                   Color::PerformanceNameText, 28});
    // Kept as a member because updatePerformanceAcquisitionDate blanks the caption when the model
    // holds no performance.
    m_dateCaption = makeLabel(this, {QRect(10, 74, 310, 24), LeftCentred, 6, Color::PerformanceDateLabelBackground,
                                     Color::PerformanceDateLabelText, 16});
    // Starts where the caption ends (10 + 310 = 320), so the caption and the right-aligned date
    // read as one row.
    m_dateLabel = makeLabel(this, {QRect(320, 74, 310, 24), RightCentred, 6, Color::PerformanceDateBackground,
                                   Color::PerformanceDateText, 16});

    m_sendButton = new PerformanceSendReceiveButton(this, true);
    m_sendButton->setGeometry(223, 137, 194, 74);
    // SIGNAL/SLOT strings are resolved at run time, so a misspelt name only produces a warning
    // when connect is called.
    connect(m_sendButton, SIGNAL(clicked()), this, SLOT(sendButtonClicked()));
    m_receiveButton = new PerformanceSendReceiveButton(this, false);
    m_receiveButton->setGeometry(223, 248, 194, 74);
    connect(m_receiveButton, SIGNAL(clicked()), this, SLOT(receiveButtonClicked()));

    auto* autoCaption = makeLabel(this, {QRect(534, 301, 96, 19), LeftCentred, 7, Color::ButtonLabelBackground,
                                         Color::ButtonLabelText, 12});
    autoCaption->setText(QString::fromUtf8(UIText::AutoButtonLabel));
    m_autoButton = new PlomeButton(this, PlomeButton::PixmapStyle);
    m_autoButton->setGeometry(534, 320, 96, 42);
    m_autoButton->setFont(false, 16);
    // Checkable, so the button keeps its own on/off state and paints with the checked or unchecked
    // images.
    m_autoButton->setCheckable(true);
    m_autoButton->setBackgroundPixmap(image("button_96x42.png"), image("button_96x42_press.png"),
                                      image("button_96x42_off.png"), image("button_96x42_off_press.png"));
    const bool autoOn = m_model->isAutomaticSendReceiveEnabled();
    m_autoButton->setChecked(autoOn);
    m_autoButton->setText(autoButtonText(autoOn));
    // Connected only now, so that the initial state does not call the model back.
    connect(m_autoButton, SIGNAL(toggled(bool)), this, SLOT(autoButtonToggled(bool)));

    PerformanceData data;
    m_model->performanceData(data);
    // Reuses the observer method, which also sets the buttons. On the constructing thread,
    // onOwnThread lets it run at once. With no stored performance, the name starts empty.
    performanceNameChanged(data.hasData ? data.name : QString());
    updatePerformanceAcquisitionDate();
    // Repeats the button update done inside performanceNameChanged, using the same current
    // connection state.
    updateSendReceiveButtons(m_model->connectionState());
}

PerformanceRecallView::~PerformanceRecallView()
{
    // After this call the model no longer calls the page. Qt discards queued calls already posted
    // with this object as context when the object is destroyed.
    m_model->unregisterModelMemAPIAssistant(this);
}

template <typename F>
bool PerformanceRecallView::onOwnThread(F call)
{
    // thread() is the thread the page lives in, not necessarily the calling thread.
    if (QThread::currentThread() == thread())
        return true;
    // The queued call runs later in the page thread's event loop and enters the same observer
    // method again. That time the check passes and the update runs. For example,
    // connectionStateChanged(Online) from a worker returns here with false, then repeats on the
    // page's thread and enables the buttons.
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
    return false;
}

// Reads both the performance and its edit flag from the model, so every caller shows the current
// pair regardless of what triggered the update.
void PerformanceRecallView::updatePerformanceAcquisitionDate()
{
    PerformanceData data;
    m_model->performanceData(data);
    const bool edited = m_model->performanceDataEditFlagState() == EditFlagSet;

    m_dateCaption->setText(data.hasData ? QString::fromUtf8(UIText::PerformanceDateLabel) : QString());
    // With data and the flag set, the label shows the date, a space and the edit mark. With the
    // flag set but no data, it shows the mark alone. With neither, it is empty.
    QString date = data.hasData ? data.acquisitionDate : QString();
    if (edited)
        date = data.hasData ? date + QLatin1Char(' ') + QString::fromUtf8(UIText::EditFlag)
                            : QString::fromUtf8(UIText::EditFlag);
    m_dateLabel->setText(date);
}

// Send needs a connection and a stored performance; receive needs only the connection. For
// example, NotReady disables both, and Online with no data enables receive only.
void PerformanceRecallView::updateSendReceiveButtons(ConnectionState state)
{
    PerformanceData data;
    m_model->performanceData(data);
    const bool online = state == Online;
    m_sendButton->setEnabled(online && data.hasData);
    m_receiveButton->setEnabled(online);
}

void PerformanceRecallView::connectionStateChanged(ConnectionState state)
{
    // The lambda captures state by value, so the posted call does not depend on the caller's
    // stack.
    if (onOwnThread([this, state] { connectionStateChanged(state); }))
        updateSendReceiveButtons(state);
}

void PerformanceRecallView::performanceDataEditFlagStateChanged(EditFlag flag)
{
    if (onOwnThread([this, flag] { performanceDataEditFlagStateChanged(flag); }))
        updatePerformanceAcquisitionDate();
}

void PerformanceRecallView::performanceNameChanged(const QString& name)
{
    // name is copied into the lambda, so the queued call keeps its own string after the caller's
    // is gone.
    if (!onOwnThread([this, name] { performanceNameChanged(name); }))
        return;
    // Send depends on whether the model holds data, so the buttons are re-evaluated together with
    // the name.
    updateSendReceiveButtons(m_model->connectionState());
    m_nameLabel->setText(name);
}

void PerformanceRecallView::performanceAcquisitionDateChanged(const QString& date)
{
    if (!onOwnThread([this, date] { performanceAcquisitionDateChanged(date); }))
        return;
    // The model is read again; the argument is not needed.
    updateSendReceiveButtons(m_model->connectionState());
    updatePerformanceAcquisitionDate();
}

void PerformanceRecallView::automaticSendReceiveStateChanged(bool on)
{
    if (!onOwnThread([this, on] { automaticSendReceiveStateChanged(on); }))
        return;
    // The title is set outside the blocker, so it follows the model even when the checked state is
    // already equal.
    m_autoButton->setText(autoButtonText(on));
    // The model has the value already: the switch follows it without calling it back.
    const QSignalBlocker blocker(m_autoButton);
    m_autoButton->setChecked(on);
    m_autoButton->update();
}

void PerformanceRecallView::sendButtonClicked()
{
    // A refused start changes nothing here; an accepted one brings up the editor's curtain.
    m_model->startSendingPerformanceData();
}

void PerformanceRecallView::receiveButtonClicked()
{
    m_model->startReceivingPerformanceData();
}

// Only user clicks reach this slot. The class's own setChecked calls happen before the connection
// is made or while signals are blocked.
void PerformanceRecallView::autoButtonToggled(bool checked)
{
    m_model->setAutomaticSendReceiveEnabled(checked);
}

void PerformanceRecallView::showEvent(QShowEvent* event)
{
    // The base handler runs first, then the name label takes keyboard focus each time the page is
    // shown.
    QWidget::showEvent(event);
    m_nameLabel->setFocus(Qt::OtherFocusReason);
}

} // namespace PLOME_M
