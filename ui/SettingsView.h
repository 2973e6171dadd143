// The Setup page: the device selector, the selected instrument's firmware version, why a
// connected instrument is not ready, and the product and copyright lines. Everything shown is
// read from the model when it announces a change. Main thread only.
#pragma once

#include "instrument/ModelMemAPI.h"

#include <QWidget>

namespace PLOME_M {

class DeviceSelector;
class MessageView;
class TextLabel;

class SettingsView : public QWidget, public ModelMemAPIAssistant
{
    Q_OBJECT
public:
    // popupParent hosts the device list popup: the editor's top view (the whole window).
    SettingsView(QWidget* parent, ModelMemAPI* model, MessageView* messageView, QWidget* popupParent);
    ~SettingsView() override;

    DeviceSelector* deviceSelector() const { return m_selector; }
    TextLabel* firmwareVersionLabel() const { return m_firmwareVersion; }
    TextLabel* errorLabel() const { return m_errorLabel; }

    // The list the selector shows for the model's device list: "ZELK" reads "ZELK/ZELK+".
    static QStringList displayDeviceList(const QStringList& devices);

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;

    void connectionStateChanged(ConnectionState state) override;
    void statusMessageResultChanged(StatusMessageResult result) override;
    void firmwareVersionReceived(const QString& version) override;
    void deviceStateChanged() override;
    void deviceIndexChanged() override;

private slots:
    void deviceSelectionChanged(int index);

private:
    void updateDeviceList();
    void updateFirmwareVersion();
    void updateErrorMessage(ConnectionState state);

    ModelMemAPI* m_model;
    MessageView* m_messageView;
    DeviceSelector* m_selector = nullptr;
    TextLabel* m_firmwareVersion = nullptr;
    TextLabel* m_errorLabel = nullptr;
    bool m_selectingDevice = false;
    int m_repaintTimerId = 0;
};

} // namespace PLOME_M
