// The Recall page: the stored performance's name, the time it was received and a mark while it
// is not saved with the project, the send and receive buttons and the Auto Sync switch. It
// shows the model's state at construction and then follows the model as its observer.
#pragma once

#include "instrument/ModelMemAPI.h"

#include <QWidget>

namespace PLOME_M {

class MessageView;
class PerformanceSendReceiveButton;
class PlomeButton;
class TextLabel;

class PerformanceRecallView : public QWidget, public ModelMemAPIAssistant
{
    Q_OBJECT

public:
    // Registers with the model; main thread.
    PerformanceRecallView(QWidget* parent, ModelMemAPI* model, MessageView* messageView);
    ~PerformanceRecallView() override;

    void updatePerformanceAcquisitionDate();
    void updateSendReceiveButtons(ConnectionState state);

    // Observer notifications. The model calls them on the main thread; a call from another
    // thread is posted to the page's thread.
    void connectionStateChanged(ConnectionState state) override;
    void performanceDataEditFlagStateChanged(EditFlag flag) override;
    void performanceNameChanged(const QString& name) override;
    void performanceAcquisitionDateChanged(const QString& date) override;
    void automaticSendReceiveStateChanged(bool on) override;

    TextLabel* nameLabel() const { return m_nameLabel; }
    TextLabel* dateLabel() const { return m_dateLabel; }
    TextLabel* dateCaption() const { return m_dateCaption; }
    PerformanceSendReceiveButton* sendButton() const { return m_sendButton; }
    PerformanceSendReceiveButton* receiveButton() const { return m_receiveButton; }
    PlomeButton* autoButton() const { return m_autoButton; }

public slots:
    void sendButtonClicked();
    void receiveButtonClicked();
    void autoButtonToggled(bool checked);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // True when called on the page's thread; otherwise posts call there and answers false.
    template <typename F>
    bool onOwnThread(F call);

    ModelMemAPI* m_model;
    MessageView* m_messageView; // handed to every page; this one shows no messages
    TextLabel* m_nameLabel = nullptr;
    TextLabel* m_dateLabel = nullptr;
    TextLabel* m_dateCaption = nullptr;
    PerformanceSendReceiveButton* m_sendButton = nullptr;
    PerformanceSendReceiveButton* m_receiveButton = nullptr;
    PlomeButton* m_autoButton = nullptr;
};

} // namespace PLOME_M
