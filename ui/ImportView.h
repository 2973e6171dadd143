// The Import page: the instrument's songs or patterns as tiles in a sideways scrolling
// list. A press on a tile exports that song or pattern scene as a MIDI file while the
// button is held; a move then drags the file out to the host as a file URL.
#pragma once

#include "instrument/ModelMemAPI.h"

#include <QPoint>
#include <QWidget>

#include <functional>

class QDrag;

namespace PLOME_M {

class ContentItemListView;
class ContentSelector;
class MessageView;
class PatternItemWidget;
class PlomeButton;
class SongItemWidget;
class SortSelector;

class ImportView : public QWidget, public ModelMemAPIAssistant
{
    Q_OBJECT

public:
    static constexpr int TileCount = 128;

    ImportView(QWidget* parent, ModelMemAPI* model, MessageView* messageView);
    ~ImportView() override;

    // Shows an import error: in the message box by default, elsewhere when replaced.
    using ErrorReporter = std::function<void(const QString& text)>;
    void setErrorReporter(ErrorReporter reporter) { m_showError = std::move(reporter); }
    // Runs a prepared drag and answers its drop action when it ends (IgnoreAction when refused
    // or cancelled; the file of any other is kept); QDrag::exec with the copy action unless
    // replaced (tests on platforms without a real drag). The runner takes the drag: QDrag::exec
    // hands it to Qt, which deletes it when the drop is done; a replacement deletes it itself.
    using DragRunner = std::function<Qt::DropAction(QDrag* drag)>;
    void setDragRunner(DragRunner runner) { m_runDrag = std::move(runner); }

    void updateContentList();
    void startDragging();
    void updateWithConnectionState(ConnectionState state);
    void redrawContentItemListView();

    // For tests and the snapshot tool.
    ContentItemListView* contentItemListView() const { return m_listView; }
    SongItemWidget* songItem(int i) const { return m_songItems[i]; }
    PatternItemWidget* patternItem(int i) const { return m_patternItems[i]; }
    SortSelector* sortSelector() const { return m_sortSelector; }
    ContentSelector* contentSelector() const { return m_contentSelector; }
    PlomeButton* updateButton() const { return m_updateButton; }
    ContentType targetType() const { return m_targetType; }
    bool isDataReady() const { return m_dataReady; }
    bool isDragStarted() const { return m_dragStarted; }
    bool hasBusyCursor() const { return m_busyCursor; }
    bool isListRequestPending() const { return m_listRequestPending; }
    int pressedIndex() const { return m_pressedIndex; }

public slots:
    void sortButtonClicked(int key);
    void targetContentChanged(ContentType type);
    void updateButtonClicked();

protected:
    void connectionStateChanged(ConnectionState state) override;
    void communicationStateChanged(CommunicationState state) override;
    void communicationEnded(CommunicationResult result) override;

    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Entries of the model's list that belong to the kind the page shows.
    int entryCount() const;
    void requestList();
    void setControlsVisible(bool online);
    void clearHighlightedScene();
    void setBusyCursor();
    void restoreBusyCursor();
    // What a release ends: the highlighted scene, the press and its drag, the busy cursor.
    void endPress();
    QWidget* pressedTile() const;

    ModelMemAPI* m_model;
    MessageView* m_messageView;
    ContentItemListView* m_listView;
    SongItemWidget* m_songItems[TileCount];
    PatternItemWidget* m_patternItems[TileCount];
    SortSelector* m_sortSelector;
    ContentSelector* m_contentSelector;
    PlomeButton* m_updateButton;
    bool m_dataReady = false;
    bool m_dragStarted = false;
    int m_pressedIndex = -1;
    QPoint m_pressPosition;
    bool m_busyCursor = false;
    bool m_busyOverride = false; // the busy cursor is the application's override cursor
    bool m_listRequestPending = false;
    ContentType m_targetType = SongContent;
    int m_songScrollPosition = 0;
    int m_patternScrollPosition = 0;

    ErrorReporter m_showError;
    DragRunner m_runDrag;
};

} // namespace PLOME_M
