#include "ui/ModelEditor.h"

#include "qtpatches/PluginMode.h"
#include "ui/ConnectionStateWidget.h"
#include "ui/MainTabView.h"
#include "ui/MessageView.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMovie>
#include <QPainter>

namespace PLOME_M {

namespace {

bool hasFailureFlag(int result)
{
    return result > 0xFFFF;
}

// The local path of the first URL of a drag; empty when there is none.
QString firstLocalPath(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return QString();
    const QList<QUrl> urls = mime->urls();
    return urls.isEmpty() ? QString() : urls.first().toLocalFile();
}

} // namespace

ModelEditor::ModelEditor(unsigned long long nativeViewHandle, ModelMemAPI* model)
    : Editor(nativeViewHandle, UI::WindowWidth, UI::WindowHeight)
    , m_model(model)
{
    m_background = QPixmap(QStringLiteral(":/images/background.png"));
    m_background.setDevicePixelRatio(2.0);

    // The window's font, every attribute its own so that the widgets take it whole whatever the
    // application's font is; in the plug-in's own application the application's font as well.
    QFont font = UI::applicationFont();
    font.resolve(QFont::AllPropertiesResolved);
    setFont(font);
    if (PluginMode::isOwnApplication())
        QApplication::setFont(UI::applicationFont());
    setAcceptDrops(true);

    // Before the pages exist, so the window hears every change first.
    m_model->registerModelMemAPIAssistant(this);

    // Stacked in the order of creation, the message box lowest.
    m_messageView = new MessageView(this);
    m_messageView->hide();

    m_inputBlocker = new QWidget(this);
    m_inputBlocker->setGeometry(0, 0, UI::WindowWidth, UI::WindowHeight);
    m_inputBlocker->hide();

    m_curtain = new QLabel(this);
    m_curtain->setGeometry(m_inputBlocker->geometry());
    m_curtain->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_curtain->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_curtain->hide();
    QPalette palette = m_curtain->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Color::CurtainViewBackground));
    m_curtain->setPalette(palette);
    m_curtain->setAutoFillBackground(true);

    // "@2x" in the name gives the frames device pixel ratio 2.
    m_metronome = new QMovie(this);
    m_metronome->setFileName(QStringLiteral(":/images/metronome@2x.gif"));
    m_metronome->setCacheMode(QMovie::CacheAll);
    if (m_metronome->isValid())
        m_curtain->setMovie(m_metronome);

    m_tabView = new MainTabView(this, m_model, m_messageView);

    m_connectionStateWidget = new ConnectionStateWidget(this);
    m_connectionStateWidget->setGeometry(13, 9, 124, 24);
    m_connectionStateWidget->setState(m_model->connectionState());

    updateCurtainView(m_model->communicationState());

    // A project restored before the editor opened may have been too new or too old.
    const int loadResult = m_model->lastLoadResult();
    const int code = loadResult & 0xFFFF;
    if (hasFailureFlag(loadResult) || (code != Success && code != Ready && code != FileOk))
        showErrorMessage(loadResult);
}

ModelEditor::~ModelEditor()
{
    m_model->unregisterModelMemAPIAssistant(this);
}

void ModelEditor::setStream(QDataStream*) {}

void ModelEditor::getStream(QDataStream*) const {}

void ModelEditor::updateCurtainView(CommunicationState state)
{
    switch (state) {
    case ReceivingPerformance:
    case SendingPerformance:
        m_curtain->raise();
        m_curtain->show();
        m_metronome->start();
        break;
    case ReceivingSongList:
    case ReceivingSongData:
    case ReceivingPatternList:
    case ReceivingPatternData:
        // Blocks input without a visible change.
        m_inputBlocker->raise();
        m_inputBlocker->show();
        break;
    default:
        m_inputBlocker->hide();
        m_curtain->hide();
        m_metronome->stop();
        break;
    }
}

void ModelEditor::updateConnectionStateWidget()
{
    m_connectionStateWidget->setState(m_model->connectionState());
}

bool ModelEditor::isReadyToLoadFile() const
{
    return QApplication::activeModalWidget() == nullptr && m_model->communicationState() == Idle;
}

bool ModelEditor::loadFileAtPath(const QString& path)
{
    if (!isReadyToLoadFile())
        return false;
    hideMessage();
    return m_tabView->loadFileAtPath(path);
}

void ModelEditor::connectionStateChanged(ConnectionState)
{
    updateConnectionStateWidget();
}

void ModelEditor::communicationStateChanged(CommunicationState state)
{
    updateCurtainView(state);
}

void ModelEditor::communicationEnded(CommunicationResult result)
{
    if (hasFailureFlag(result))
        showErrorMessage(result);
}

void ModelEditor::fileLoadFinished(int result)
{
    // A failed load is reported by the Load page itself.
    if (hasFailureFlag(result))
        return;
    if ((result & 0xFFFF) == FileOk)
        hideMessage();
    else
        showErrorMessage(result);
    m_tabView->setTabAtIndexSelected(0);
}

void ModelEditor::fileSaveFinished(int result)
{
    m_tabView->fileSaveFinished(!hasFailureFlag(result));
    if (hasFailureFlag(result))
        showErrorMessage(QString::fromUtf8(UIText::ErrorSaveFailure));
}

void ModelEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (!m_background.isNull())
        painter.drawPixmap(QPointF(0, 0), m_background);
}

void ModelEditor::dragEnterEvent(QDragEnterEvent* event)
{
    const QString path = firstLocalPath(event->mimeData());
    if (!path.isEmpty() && QFileInfo(path).suffix().compare(QLatin1String("K3V"), Qt::CaseInsensitive) == 0
        && isReadyToLoadFile())
        event->acceptProposedAction();
}

void ModelEditor::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
        return;
    // The suffix was tested at the drag's entry; a transfer may have started since.
    if (loadFileAtPath(mime->urls().first().toLocalFile()))
        event->acceptProposedAction();
}

void ModelEditor::showErrorMessage(const QString& text)
{
    m_messageView->showMessage(MessageView::ErrorMessage, text, nullptr, UIText::OKButton);
}

void ModelEditor::showErrorMessage(int result)
{
    // A code without a text of its own (success, ready, file ok) opens no empty box.
    const QString text = QString::fromUtf8(UIText::errorMessageWithResult(result));
    if (!text.isEmpty())
        showErrorMessage(text);
}

void ModelEditor::hideMessage()
{
    if (m_messageView->isVisible())
        m_messageView->hideMessage();
}

Editor* createModelEditor(quint64 hostView, ModelMemAPI* model)
{
    return new ModelEditor(hostView, model);
}

} // namespace PLOME_M
