#include "ui/ImportView.h"

#include "platform/X11DragSelection.h"
#include "qtpatches/BusyScope.h"
#include "qtpatches/PluginMode.h"
#include "ui/ContentItemListView.h"
#include "ui/ContentItemWidget.h"
#include "ui/ContentSelector.h"
#include "ui/MessageView.h"
#include "ui/PlomeButton.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <cstdlib>

namespace PLOME_M {

namespace {

constexpr int PageHeight = 374;
constexpr int ScrollBarHeight = 18;

QRect songTileGeometry(int i)
{
    return QRect(10 + 261 * (i / 4), 10 + 59 * (i % 4), 255, 53);
}

QRect patternTileGeometry(int i)
{
    return QRect(10 + 261 * (i / 2), 10 + 118 * (i % 2), 255, 112);
}

QPixmap themeImage(const char* name)
{
    return QPixmap(QStringLiteral(":/images/") + QString::fromLatin1(name));
}

} // namespace

ImportView::ImportView(QWidget* parent, ModelMemAPI* model, MessageView* messageView)
    : QWidget(parent)
    , m_model(model)
    , m_messageView(messageView)
    , m_runDrag([](QDrag* drag) { return drag->exec(Qt::CopyAction); })
{
    if (m_messageView) {
        m_showError = [this](const QString& text) {
            m_messageView->showMessage(MessageView::ErrorMessage, text, nullptr, UIText::OKButton);
        };
    }
    setGeometry(0, 0, UI::MainViewWidth, PageHeight);
    m_model->registerModelMemAPIAssistant(this);

    m_listView = new ContentItemListView(this, ScrollBarHeight);
    m_listView->setGeometry(10, 10, UI::MainViewWidth - 20, 268);
    QWidget* background = m_listView->backgroundView();
    for (int i = 0; i < TileCount; ++i) {
        m_songItems[i] = new SongItemWidget(background);
        m_songItems[i]->setGeometry(songTileGeometry(i));
        m_songItems[i]->hide();
        m_patternItems[i] = new PatternItemWidget(background);
        m_patternItems[i]->setGeometry(patternTileGeometry(i));
        m_patternItems[i]->hide();
    }

    QRect sortGeometry(10, 301, 286, 61);
    m_sortSelector = new SortSelector(this, sortGeometry);
    connect(m_sortSelector, &SortSelector::buttonClicked, this, &ImportView::sortButtonClicked);
    m_sortSelector->updateButtons(m_model->sortType());

    QRect contentGeometry(306, 301, 156, 61);
    m_contentSelector = new ContentSelector(this, contentGeometry);
    connect(m_contentSelector, &ContentSelector::buttonClicked, this, &ImportView::targetContentChanged);

    m_updateButton = new PlomeButton(this, PlomeButton::PixmapStyle);
    m_updateButton->setGeometry(472, 301, 158, 61);
    m_updateButton->setFont(false, 15);
    m_updateButton->setBackgroundPixmap(themeImage("button_158x61.png"), themeImage("button_158x61_press.png"),
                                        QPixmap(), QPixmap());
    m_updateButton->setText(QString::fromUtf8(UIText::SongUpdateButton));
    connect(m_updateButton, &QPushButton::clicked, this, &ImportView::updateButtonClicked);

    updateWithConnectionState(m_model->connectionState());
}

ImportView::~ImportView()
{
    restoreBusyCursor();
    m_model->unregisterModelMemAPIAssistant(this);
}

int ImportView::entryCount() const
{
    // A list of the other kind (a switch whose list never came) counts as none.
    if (m_model->contentListType() != m_targetType)
        return 0;
    return m_model->contentList().size();
}

void ImportView::updateContentList()
{
    const QList<ContentInfo>& list = m_model->contentList();
    const int n = entryCount();
    const int shown = m_model->connectionState() == Online ? n : 0;
    if (n > TileCount)
        return;

    QScrollBar* bar = m_listView->horizontalScrollBar();
    if (m_listView->targetContentType() == SongContent)
        m_songScrollPosition = bar->value();
    else
        m_patternScrollPosition = bar->value();
    m_listView->setTargetContentType(m_targetType);

    const bool patterns = m_targetType == PatternContent;
    for (int i = 0; i < TileCount; ++i) {
        if (i < shown) {
            const ContentInfo& entry = list.at(i);
            const QString text = QString::asprintf("%03d: ", int(entry.number) + 1) + entry.name;
            if (patterns) {
                m_patternItems[i]->setName(text);
                m_patternItems[i]->setImportableScenes(entry.importableScenes);
                m_patternItems[i]->show();
                m_songItems[i]->hide();
            } else {
                m_songItems[i]->setText(text);
                m_songItems[i]->setArpRecState(entry.arpRecState);
                m_songItems[i]->show();
                m_patternItems[i]->hide();
            }
        } else {
            m_songItems[i]->hide();
            m_patternItems[i]->hide();
        }
    }

    int width = 0;
    if (n >= 1) {
        const QRect last = patterns ? patternTileGeometry(n - 1) : songTileGeometry(n - 1);
        width = last.x() + last.width() + 10;
    }
    width = qMax(width, m_listView->width());
    QWidget* background = m_listView->backgroundView();
    background->resize(width, background->height());

    bar->setValue(patterns ? m_patternScrollPosition : m_songScrollPosition);
}

void ImportView::updateWithConnectionState(ConnectionState state)
{
    updateContentList();
    setControlsVisible(state == Online);
}

void ImportView::setControlsVisible(bool online)
{
    m_sortSelector->setVisible(online);
    m_contentSelector->setVisible(online);
    m_updateButton->setVisible(online);
    m_listView->setScrollable(online);
}

void ImportView::redrawContentItemListView()
{
    if (m_listView->isVisible()) {
        m_listView->hide();
        m_listView->show();
    }
}

void ImportView::requestList()
{
    m_model->startReceivingContentList(m_targetType);
}

void ImportView::targetContentChanged(ContentType type)
{
    m_targetType = type;
    m_updateButton->setText(
        QString::fromUtf8(type == PatternContent ? UIText::PatternUpdateButton : UIText::SongUpdateButton));
    requestList();
}

void ImportView::updateButtonClicked()
{
    requestList();
}

void ImportView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    requestList();
    m_listView->setFocus(Qt::OtherFocusReason);
}

void ImportView::sortButtonClicked(int key)
{
    const SortType next = static_cast<SortType>(m_model->sortType() == key ? key + 1 : key);
    m_model->setSortType(next);
    updateContentList();
    m_sortSelector->updateButtons(m_model->sortType());
}

void ImportView::connectionStateChanged(ConnectionState state)
{
    updateWithConnectionState(state);
    if (state == Online && isVisible()) {
        if (m_model->communicationState() == Idle)
            requestList();
        else
            m_listRequestPending = true;
    }
}

void ImportView::communicationStateChanged(CommunicationState state)
{
    if (state == Idle && m_listRequestPending) {
        requestList();
        m_listRequestPending = false;
    }
}

void ImportView::communicationEnded(CommunicationResult result)
{
    const CommunicationState c = m_model->communicationState();
    if (c < ReceivingSongList || c > ReceivingPatternData)
        return;
    const bool afterData = c == ReceivingSongData || c == ReceivingPatternData;
    if ((result & ResultFailureFlag) == 0) {
        switch (result) {
        case Success:
            if (afterData)
                m_dataReady = true;
            else
                updateContentList();
            break;
        case ContentConversionError:
            if (afterData) {
                m_listRequestPending = true;
                clearHighlightedScene();
            }
            break;
        case SongImportError:
        case PatternImportError:
            if (m_showError)
                m_showError(QString::fromUtf8(UIText::errorMessageWithResult(result)));
            break;
        default:
            break;
        }
    }
    if (afterData)
        restoreBusyCursor();
}

void ImportView::clearHighlightedScene()
{
    if (m_targetType == PatternContent && m_pressedIndex >= 0 && m_pressedIndex < TileCount)
        m_patternItems[m_pressedIndex]->setHighlightedSceneIndex(PatternItemWidget::NoScene);
}

void ImportView::setBusyCursor()
{
    // In a host's application the page's own cursor: the host's override cursors stay its own.
    m_busyOverride = PluginMode::isOwnApplication();
    if (m_busyOverride)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        setCursor(Qt::BusyCursor);
    m_busyCursor = true;
}

void ImportView::restoreBusyCursor()
{
    if (m_busyCursor) {
        if (m_busyOverride)
            QApplication::restoreOverrideCursor();
        else
            unsetCursor();
        m_busyCursor = false;
    }
}

QWidget* ImportView::pressedTile() const
{
    if (m_pressedIndex < 0 || m_pressedIndex >= TileCount)
        return nullptr;
    if (m_targetType == PatternContent)
        return m_patternItems[m_pressedIndex];
    return m_songItems[m_pressedIndex];
}

void ImportView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    QWidget* child = childAt(event->pos());
    int index = -1;
    bool pattern = false;
    for (int i = 0; i < TileCount && index < 0; ++i) {
        if (child == m_songItems[i]) {
            index = i;
        } else if (child == m_patternItems[i]) {
            index = i;
            pattern = true;
        }
    }
    if (index < 0)
        return;
    if (index >= entryCount()) {
        event->accept();
        return;
    }
    unsigned char scene = 0;
    if (pattern) {
        PatternItemWidget* tile = m_patternItems[index];
        scene = tile->sceneIndexAtPoint(tile->mapFrom(this, event->pos()));
        if (scene == PatternItemWidget::NoScene)
            return;
        tile->setHighlightedSceneIndex(scene);
    }
    m_dataReady = false;
    m_dragStarted = false;
    m_pressedIndex = index;
    m_pressPosition = event->pos();
    const ContentInfo& entry = m_model->contentList().at(index);
    if (m_model->startReceivingContentData(m_targetType, entry.number, scene) && !m_busyCursor)
        setBusyCursor();
    event->accept();
}

void ImportView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (m_dragStarted || m_pressedIndex < 0)
        return;
    const QPoint d = event->pos() - m_pressPosition;
    if (std::abs(d.x()) + std::abs(d.y()) >= QApplication::startDragDistance() && m_dataReady)
        startDragging();
}

void ImportView::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    endPress();
}

void ImportView::endPress()
{
    clearHighlightedScene();
    m_dragStarted = false;
    m_pressedIndex = -1;
    restoreBusyCursor();
}

void ImportView::startDragging()
{
    QWidget* tile = pressedTile();
    const QString path = m_model->lastSmfFilePath();
    if (!tile || path.isEmpty() || !QFileInfo::exists(path))
        return;

    const QPixmap grabbed = tile->grab();
    QPixmap faded(grabbed.size());
    faded.setDevicePixelRatio(grabbed.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        QPainter painter(&faded);
        painter.setOpacity(0.4);
        painter.drawPixmap(0, 0, grabbed);
    }

    auto* mime = new QMimeData;
    mime->setUrls({ModelMemAPI::urlFromFilePath(path)});
    m_dragStarted = true;
    // Offered from here on: no clean-up deletes it until the drag's end says where it went.
    m_model->fileDragStarted(path);

    // Qt refuses a drag without a source object, and deletes the drag itself once it is over:
    // after the drop on this platform, which answers the target's request for the data later.
    // The source is the application, not the page: the host may close the editor inside the
    // drag's own loop, and the drag must outlive the page then.
    auto* drag = new QDrag(QCoreApplication::instance());
    drag->setMimeData(mime);
    drag->setDragCursor(QPixmap(), Qt::CopyAction);
    drag->setPixmap(faded);
    drag->setHotSpot(m_pressPosition - (tile->pos() + m_listView->backgroundView()->pos() + m_listView->pos()));

    const QPointer<ImportView> self(this);
    ModelMemAPI* model = m_model; // the page may go during the drag, the model may not
    // The action the target accepted for the last position. A target of the same application
    // may take the URL and leave the drop event unaccepted, and exec then returns IgnoreAction:
    // a drop where the target was willing counts as taken. A drag cancelled there keeps its
    // file too, which is harmless. Watched during exec only: the drag outlives this call.
    Qt::DropAction accepted = Qt::IgnoreAction;
    const QMetaObject::Connection watch =
        QObject::connect(drag, &QDrag::actionChanged, drag, [&accepted](Qt::DropAction action) { accepted = action; });
    {
        // The drag's loop serves the host's windows too, and the host may terminate or release
        // the plug-in from there: that waits until the drag is over. A host may wait on this
        // thread for the drag's data: a thread of ours answers for it.
        const BusyScope busy;
        x11::DragSelection served(drag);
        const Qt::DropAction result = m_runDrag(drag);
        QObject::disconnect(watch);
        served.finished(result);
        // A host may keep the dropped file where it lies.
        model->fileDragEnded(path, result != Qt::IgnoreAction || accepted != Qt::IgnoreAction);
    }
    if (!self)
        return;
    // Qt forgets the pressed widget when a drag starts, so the release after the drop never
    // comes here: the drag's end is the end of the press.
    endPress();
}

} // namespace PLOME_M
