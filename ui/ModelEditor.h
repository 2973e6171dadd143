// The editor window: the fixed 640 x 480 widget the editor view puts into the host's window.
// It paints the background, installs the application font and owns everything on it: the
// connection badge in the header, the page switcher, the message box, an invisible input
// blocker and a dimmed busy curtain with the metronome. Performance files dropped onto it go
// to the Load page. As an observer of the model it follows the connection and communication
// states and turns transfer, load and save results into messages. Main thread only.
#pragma once

#include "editorbase/Editor.h"
#include "instrument/ModelMemAPI.h"

#include <QPixmap>

class QLabel;
class QMovie;

namespace PLOME_M {

class ConnectionStateWidget;
class MainTabView;
class MessageView;

class ModelEditor : public Editor, public ModelMemAPIAssistant
{
    Q_OBJECT

public:
    // model belongs to the plug-in and outlives the editor.
    ModelEditor(unsigned long long nativeViewHandle, ModelMemAPI* model);
    ~ModelEditor() override;

    // The editor state is always empty.
    void setStream(QDataStream* stream) override;
    void getStream(QDataStream* stream) const override;

    // Performance transfers dim the window and run the metronome; song and pattern transfers
    // only block input; every other state removes both.
    void updateCurtainView(CommunicationState state);
    void updateConnectionStateWidget();
    // No modal widget is open and no transfer runs.
    bool isReadyToLoadFile() const;
    // Hides a shown message and hands path to the Load page; false when not ready.
    bool loadFileAtPath(const QString& path);

    MainTabView* tabView() const { return m_tabView; }
    MessageView* messageView() const { return m_messageView; }
    ConnectionStateWidget* connectionStateWidget() const { return m_connectionStateWidget; }
    QWidget* inputBlocker() const { return m_inputBlocker; }
    QLabel* curtain() const { return m_curtain; }
    QMovie* metronome() const { return m_metronome; }

    // ModelMemAPIAssistant
    void connectionStateChanged(ConnectionState state) override;
    void communicationStateChanged(CommunicationState state) override;
    void communicationEnded(CommunicationResult result) override;
    void fileLoadFinished(int result) override;
    void fileSaveFinished(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // An error message with the "OK" button only.
    void showErrorMessage(const QString& text);
    void showErrorMessage(int result);
    // Closes a shown message (its answer is the dismiss result).
    void hideMessage();

    ModelMemAPI* m_model;
    MainTabView* m_tabView = nullptr;
    MessageView* m_messageView = nullptr;
    ConnectionStateWidget* m_connectionStateWidget = nullptr;
    QWidget* m_inputBlocker = nullptr;
    QLabel* m_curtain = nullptr;
    QMovie* m_metronome = nullptr;
    QPixmap m_background;
};

// The editor window for the host's view handle (an X11 window id, 0 for none); the caller owns
// it. The editor view's default factory.
Editor* createModelEditor(quint64 hostView, ModelMemAPI* model);

} // namespace PLOME_M
