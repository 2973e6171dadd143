/*
 * Builds the Setup page from a device selector and fixed-position labels, registers with the model
 * for the page's lifetime, and rereads the model whenever a notification arrives. Picking a device
 * calls the model's setDeviceAtIndex. The model's deviceIndexChanged then reloads the list, and
 * m_selectingDevice marks that round trip so the popup is not closed during it. The selector's
 * alwaysEmitSelection is set whenever the state is not Online. Each window activation schedules
 * one zero-delay timer that repaints the page once.
 */
#include "ui/SettingsView.h"

#include "ui/DeviceSelector.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QEvent>
#include <QTimerEvent>

namespace PLOME_M {

namespace {

constexpr char ProductName[] = "ZELK Rudidod";
constexpr char ProductVersion[] = "1.2.0";
constexpr char CopyrightLine[] = "Copyright \u00A9 Halvex Corporation. All rights reserved.";
// The name the instrument reports, and how the list shows it.
constexpr char InstrumentDeviceName[] = "ZELK";
constexpr char InstrumentDisplayName[] = "ZELK/ZELK+";

constexpr int SelectorWidth = 344;
// Centres the selector horizontally, and the error label reuses the same x and width so it lines
// up below it.
constexpr int SelectorX = (UI::MainViewWidth - SelectorWidth) / 2;

// Sets no background, so a label keeps TextLabel's transparent default unless set afterwards, as
// the firmware label is.
TextLabel* makeLabel(QWidget* parent, const QRect& geometry, Qt::Alignment alignment, int margin,
                     const QColor& text, int pixelSize)
{
    auto* label = new TextLabel(parent);
    label->setGeometry(geometry);
    label->setAlignment(alignment);
    label->setMargin(margin);
    label->setTextColor(text);
    label->setFont(false, pixelSize);
    return label;
}

} // namespace

SettingsView::SettingsView(QWidget* parent, ModelMemAPI* model, MessageView* messageView, QWidget* popupParent)
    : QWidget(parent)
    , m_model(model)
    , m_messageView(messageView)
{
    setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    m_model->registerModelMemAPIAssistant(this);

    m_selector = new DeviceSelector(this, popupParent);
    m_selector->setGeometry(SelectorX, 82, SelectorWidth, 32);
    // With a direct connection the slot runs inside the selector's emit, so the model has the new
    // index before selectionChanged returns.
    connect(m_selector, &DeviceSelector::selectionChanged, this, &SettingsView::deviceSelectionChanged,
            Qt::DirectConnection);

    const QRect caption(158, 157, 210, 32);
    auto* firmwareCaption = makeLabel(this, caption, Qt::AlignLeft | Qt::AlignVCenter, 0,
                                      Color::FirmwareVersionLabelText, 19);
    firmwareCaption->setText(QString::fromUtf8(UIText::FirmwareVersionLabel));

    // Placed right after the caption on the same row: x = 158 + 210 = 368, with the caption's y
    // and height.
    m_firmwareVersion = makeLabel(this, QRect(caption.x() + caption.width(), caption.y(), 124, caption.height()),
                                  Qt::AlignRight | Qt::AlignVCenter, 8, Color::FirmwareVersionText, 19);
    m_firmwareVersion->setBackgroundColor(Color::FirmwareVersionBackground);

    m_errorLabel = makeLabel(this, QRect(SelectorX, 226, SelectorWidth, 32), Qt::AlignCenter, 0,
                             Color::SettingsViewErrorText, 19);

    const QRect product(0, 330, UI::MainViewWidth, 18);
    auto* productLine = makeLabel(this, product, Qt::AlignRight | Qt::AlignVCenter, 10, Color::ProductInfoText, 13);
    productLine->setText(QString::fromUtf8(ProductName) + QLatin1Char(' ') + QString::fromUtf8(ProductVersion));
    // Sits directly below the product line: y = 330 + 18 = 348.
    auto* copyrightLine = makeLabel(this, QRect(product.x(), product.y() + product.height(), product.width(),
                                                product.height()),
                                    Qt::AlignRight | Qt::AlignVCenter, 10, Color::ProductInfoText, 13);
    copyrightLine->setText(QString::fromUtf8(CopyrightLine));

    // Shows the model's current firmware and error state straight away; the device list is filled
    // on each show.
    updateFirmwareVersion();
    const ConnectionState state = m_model->connectionState();
    updateErrorMessage(state);
    m_selector->alwaysEmitSelection = state != Online;
}

SettingsView::~SettingsView()
{
    m_model->unregisterModelMemAPIAssistant(this);
}

// Renames only the one internal name and keeps every other entry and the order unchanged, so index
// i in the shown list is index i in the model's list.
QStringList SettingsView::displayDeviceList(const QStringList& devices)
{
    QStringList shown;
    shown.reserve(devices.size());
    for (const QString& name : devices)
        shown.append(name == QLatin1String(InstrumentDeviceName) ? QString::fromLatin1(InstrumentDisplayName) : name);
    return shown;
}

void SettingsView::updateDeviceList()
{
    // The model's current index is passed along so the selector marks it; it is valid for the
    // shown list because displayDeviceList keeps positions.
    m_selector->setListItems(displayDeviceList(m_model->deviceList()), m_model->deviceAtIndex());
}

void SettingsView::updateFirmwareVersion()
{
    // Blank when no version is known or no device is selected (index below 0), so a version kept
    // after the device was deselected is not shown.
    if (m_model->firmwareVersion().isEmpty() || m_model->deviceAtIndex() < 0)
        m_firmwareVersion->setText(QString());
    else
        m_firmwareVersion->setText(m_model->firmwareVersion());
}

void SettingsView::updateErrorMessage(ConnectionState state)
{
    // Only NotReady shows text, and that text is looked up from the model's last status result
    // converted to int.
    if (state != NotReady) {
        m_errorLabel->hide();
        return;
    }
    m_errorLabel->show();
    m_errorLabel->setText(QString::fromUtf8(UIText::errorMessageWithResult(int(m_model->lastStatusMessageResult()))));
}

void SettingsView::deviceSelectionChanged(int index)
{
    // A negative index means no selection and is ignored, so it never reaches the model.
    if (index < 0)
        return;
    // The flag stays set across the call, so if the model calls deviceIndexChanged from inside
    // setDeviceAtIndex, the popup stays open.
    m_selectingDevice = true;
    m_model->setDeviceAtIndex(index);
    m_selectingDevice = false;
}

void SettingsView::connectionStateChanged(ConnectionState state)
{
    updateErrorMessage(state);
    m_selector->alwaysEmitSelection = state != Online;
}

void SettingsView::statusMessageResultChanged(StatusMessageResult)
{
    updateErrorMessage(m_model->connectionState());
}

void SettingsView::firmwareVersionReceived(const QString&)
{
    updateFirmwareVersion();
}

void SettingsView::deviceStateChanged()
{
    // Closes the popup before its items are replaced, then refreshes the list and the firmware
    // version.
    m_selector->setPopupVisible(false);
    updateDeviceList();
    updateFirmwareVersion();
}

void SettingsView::deviceIndexChanged()
{
    if (!m_selectingDevice)
        m_selector->setPopupVisible(false);
    updateDeviceList();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateDeviceList();
    m_firmwareVersion->setFocus(Qt::OtherFocusReason);
}

bool SettingsView::event(QEvent* event)
{
    // Starts at most one timer: while m_repaintTimerId is non-zero, further activations add none.
    if (event->type() == QEvent::WindowActivate && m_repaintTimerId == 0)
        m_repaintTimerId = startTimer(0, Qt::CoarseTimer);
    return QWidget::event(event);
}

void SettingsView::timerEvent(QTimerEvent* event)
{
    // The zero-interval timer fires on a later event-loop pass. It is killed after one repaint and
    // its id reset to 0 so the next activation can start another. Other timers go on to the base
    // class.
    if (event->timerId() == m_repaintTimerId) {
        update();
        killTimer(m_repaintTimerId);
        m_repaintTimerId = 0;
    }
    QWidget::timerEvent(event);
}

} // namespace PLOME_M
