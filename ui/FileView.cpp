/*
 * Implements the Load and Save page. The constructor builds the fields, the button and the tree,
 * and picks the working folder from the registry. Tree selection and clicks fill the name and
 * location fields and store the folder. The button, a double click or Enter go through handleFile,
 * which checks that no modal widget is open and the model is idle, validates the input, then
 * loads, or hands a save to the model after adding the extension and perhaps asking before an
 * overwrite. The model answers accepted saves later, through saveFinished, in the order they were
 * asked. A poll timer watches the drive count and ends with one tree refresh, cutting the
 * selection signal around it.
 */
#include "ui/FileView.h"

#include "instrument/ModelContentList.h"
#include "instrument/ModelMemAPI.h"
#include "instrument/ModelParameters.h"
#include "platform/FilePath.h"
#include "ui/FileTreeView.h"
#include "ui/PlomeButton.h"
#include "ui/TextLabel.h"
#include "ui/UIColorDefines.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QRegExp>
#include <QTimerEvent>

namespace PLOME_M {

namespace {

// Appended in save mode only when the name's suffix differs case-insensitively, so "a.k3v" keeps
// its own spelling.
constexpr char PerformanceFileSuffix[] = "K3V";
// Together with PollTicks, the refresh comes at the latest 5 × 100 ms after refreshTreeView, or at
// the first tick that sees a different drive count.
constexpr int PollInterval = 100;
constexpr int PollTicks = 5;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The form check runs first, so a path that isWholeFilePath rejects never reaches the file system.
bool existsAt(const QString& path)
{
    return isWholeFilePath(path) && QFileInfo::exists(path);
}

} // namespace

FileView::FileView(QWidget* parent, ModelMemAPI* model, MessageView* messageView)
    : QWidget(parent)
    , m_model(model)
    , m_messageView(messageView)
{
    // Kept so timerEvent can notice a drive appearing or leaving by comparing counts.
    m_driveCount = QDir::drives().size();
    setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);

    const QRect nameCaption(0, 10, 94, 32);
    const QRect locationCaption(nameCaption.x(), 46, nameCaption.width(), 32);
    for (const auto& caption : {std::make_pair(nameCaption, UIText::FileNameLabel),
                                std::make_pair(locationCaption, UIText::LocationLabel)}) {
        auto* label = new TextLabel(this);
        label->setGeometry(caption.first);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setTextColor(Color::FileViewLabelText);
        label->setFont(false, 16);
        label->setText(text(caption.second));
    }

    m_fileName = new FileNameLineEdit(this);
    m_fileName->setGeometry(101, nameCaption.y(), 405, 32);
    m_location = new FileNameLineEdit(this);
    m_location->setGeometry(101, locationCaption.y(), 405, 32);

    m_executeButton = new PlomeButton(this, PlomeButton::PixmapStyle);
    m_executeButton->setGeometry(516, nameCaption.y(), 114, 68);
    m_executeButton->setFont(false, 19);
    m_executeButton->setBackgroundPixmap(QPixmap(QStringLiteral(":/images/button_114x68.png")),
                                         QPixmap(QStringLiteral(":/images/button_114x68_press.png")), QPixmap(),
                                         QPixmap());
    m_executeButton->setText(text(UIText::LoadButton));
    connect(m_executeButton, &QPushButton::clicked, this, &FileView::executeButtonClicked);

    // The working folder; a stale one is replaced by the default, written back at once.
    const QVariant stored = m_model->readDataFromRegistry(WorkingDirectory);
    // A stored value of any type other than a string counts as no folder.
    QString folder = stored.type() == QVariant::String ? stored.toString() : QString();
    // Fallback order: the stored folder, then the model's default, then the home folder; the
    // write-back happens only when the default is a string.
    if (folder.isEmpty() || !existsAt(folder)) {
        const QVariant fallback = m_model->defaultRegistryData(WorkingDirectory);
        if (fallback.type() == QVariant::String) {
            folder = fallback.toString();
            if (!existsAt(folder))
                folder = QDir::homePath();
            m_model->writeDataToRegistry(WorkingDirectory, folder);
        }
    }
    // Gives the spelling as the folders list it; an existing path whose component no folder lists
    // comes back empty.
    if (!folder.isEmpty())
        folder = actualFilePath(folder);

    m_tree = new FileTreeView(this);
    m_tree->setGeometry(10, 84, UI::MainViewWidth - 20, 278);
    m_tree->updateSelection(folder);
    // Connected after updateSelection, so the initial selection neither reaches the slot nor
    // rewrites the registry; the location is set directly below.
    connectSelectionModel();
    connect(m_tree, &QAbstractItemView::clicked, this, &FileView::treeViewItemClicked);
    connect(m_tree, &QAbstractItemView::doubleClicked, this, &FileView::treeViewItemDoubleClicked,
            Qt::DirectConnection);
    connect(m_tree, &FileTreeView::enterKeyPressed, this, &FileView::treeViewEnterKeyPressed);

    m_location->setText(m_tree->fileInfoAtIndex(m_tree->currentIndex()).filePath());
}

void FileView::connectSelectionModel()
{
    // The handle is kept so timerEvent can cut just this connection while the tree refreshes.
    m_selectionConnection = connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                                    &FileView::treeViewItemSelectionChanged);
}

void FileView::setType(Type type)
{
    // Setting the current type again leaves the button text alone.
    if (type == m_type)
        return;
    m_type = type;
    m_executeButton->setText(text(type == LoadType ? UIText::LoadButton : UIText::SaveButton));
}

void FileView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_fileName->setFocus(Qt::OtherFocusReason);
}

bool FileView::isReadyForFileAction() const
{
    return !QApplication::activeModalWidget() && m_model->communicationState() == Idle;
}

// A file sets the name and its folder, e.g. /home/u/a.K3V gives a.K3V and /home/u; a folder
// changes only the location and keeps the typed name. Every call stores the location as the
// working folder.
void FileView::updateFileNameAndLocation(const QModelIndex& index)
{
    const QFileInfo info = m_tree->fileInfoAtIndex(index);
    if (info.isFile()) {
        m_fileName->setText(info.fileName());
        m_location->setText(info.absolutePath());
    } else {
        m_location->setText(info.filePath());
    }
    m_model->writeDataToRegistry(WorkingDirectory, m_location->text());
}

void FileView::treeViewItemSelectionChanged(const QModelIndex& newIndex, const QModelIndex&)
{
    updateFileNameAndLocation(newIndex);
}

void FileView::treeViewItemClicked(const QModelIndex& index)
{
    updateFileNameAndLocation(index);
}

void FileView::treeViewItemDoubleClicked(const QModelIndex& index)
{
    // Only double clicks the tree marks as left-button ones act, and only on files; folders do
    // nothing here.
    if (!m_tree->leftDoubleClick)
        return;
    QFileInfo info = m_tree->fileInfoAtIndex(index);
    if (info.isFile())
        handleFile(info, info.fileName());
}

void FileView::treeViewEnterKeyPressed()
{
    const QModelIndex index = m_tree->currentIndex();
    QFileInfo info = m_tree->fileInfoAtIndex(index);
    if (info.isFile())
        handleFile(info, info.fileName());
    else if (index.isValid())
        m_tree->setExpanded(index, !m_tree->isExpanded(index));
}

void FileView::executeButtonClicked()
{
    const QString location = m_location->text();
    const QString name = m_fileName->text();
    // Load-mode input is checked before any path is built; handleFile checks readiness again for
    // the double-click and Enter paths.
    if (m_type == LoadType) {
        if (!isReadyForFileAction())
            return;
        // A typed name never leaves the chosen folder.
        if (name.contains(QLatin1Char('/'))) {
            showErrorMessage(FileNotFound);
            return;
        }
        if (location.isEmpty() || !QDir::isAbsolutePath(location)) {
            showErrorMessage(FolderNotFound);
            return;
        }
    }
    // An empty or relative location must not mean the process's current folder.
    QFileInfo info = location.isEmpty() || !QDir::isAbsolutePath(location) ? QFileInfo(name)
                                                                            : QFileInfo(QDir(location), name);
    handleFile(info, name);
}

void FileView::handleFile(QFileInfo& info, const QString& name)
{
    if (!isReadyForFileAction())
        return;
    if (m_type == LoadType) {
        if (fileValidationForLoad(info) != ValidationOk) {
            showErrorMessage(FileNotFound);
            return;
        }
        // Recorded as the target before the model is asked.
        m_targetPath = info.filePath();
        loadFileAtPath(m_targetPath);
        return;
    }

    const QDir folder = info.dir();
    QString fileName = name;
    // Examples: "song" becomes "song.K3V", "song.k3v" stays, "song.txt" becomes "song.txt.K3V";
    // info is rebuilt so the existence check below tests the final name.
    if (info.suffix().compare(QLatin1String(PerformanceFileSuffix), Qt::CaseInsensitive) != 0) {
        fileName = name + QLatin1Char('.') + QLatin1String(PerformanceFileSuffix);
        info = QFileInfo(folder, fileName);
    }
    // The name and the folder are checked before the file system is asked anything else.
    const FileValidation validation = fileValidationForSave(folder, fileName);
    if (validation != ValidationOk) {
        showErrorMessage(validation);
        return;
    }
    // isSymLink also catches a dangling link, which exists() reports as missing. Without a message
    // view, nothing is saved.
    if (info.exists() || info.isSymLink()) {
        m_targetPath = info.filePath();
        if (!m_messageView)
            return;
        const QString question = text(UIText::OverwriteConfirmation).arg(m_messageView->elidedText(info.fileName(), true));
        m_messageView->showMessage(MessageView::NormalMessage, question, UIText::OverwriteButton, UIText::CancelButton);
        // UniqueConnection keeps a repeated question from connecting the slot twice and saving
        // twice.
        connect(m_messageView, &MessageView::dialogDismissed, this, &FileView::overwriteDialogDismissed,
                Qt::UniqueConnection);
        return;
    }
    saveFileAtPath(info.filePath());
}

void FileView::overwriteDialogDismissed(MessageView::Result result)
{
    // Cut on each answer, so later dialogs of the shared message view never trigger a save.
    disconnect(m_messageView, &MessageView::dialogDismissed, this, &FileView::overwriteDialogDismissed);
    if (result == MessageView::ActionResult)
        saveFileAtPath(m_targetPath);
}

FileView::FileValidation FileView::fileValidationForSave(const QDir& dir, const QString& name)
{
    if (name.isEmpty())
        return FileNameInvalid;
    // The trim also rejects names such as " .x".
    if (name.trimmed().startsWith(QLatin1Char('.')))
        return FileNameInvalid;
    const QRegExp invalid(ModelContentList::invalidFileNameCharactersPattern(), Qt::CaseSensitive);
    if (invalid.indexIn(name) >= 0)
        return FileNameInvalid;
    // A pasted name may carry them; U+0000 would even end the path before the name.
    if (containsControlCharacter(name))
        return FileNameInvalid;
    if (!dir.isAbsolute() || !isWholeFilePath(dir.path()) || !dir.exists())
        return FolderNotFound;
    return ValidationOk;
}

FileView::FileValidation FileView::fileValidationForLoad(const QFileInfo& info)
{
    // The form check comes first; a folder or a missing path is FileNotFound.
    return isWholeFilePath(info.filePath()) && info.exists() && info.isFile() ? ValidationOk : FileNotFound;
}

void FileView::showError(const char* message)
{
    if (m_messageView)
        m_messageView->showMessage(MessageView::ErrorMessage, text(message), nullptr, UIText::OKButton);
}

void FileView::showErrorMessage(FileValidation validation)
{
    // ValidationOk and unknown values show nothing.
    switch (validation) {
    case FileNotFound:
        showError(UIText::ErrorFileNotFound);
        break;
    case FolderNotFound:
        showError(UIText::ErrorFolderNotFound);
        break;
    case FileNameInvalid:
        showError(UIText::ErrorFileNameInvalid);
        break;
    default:
        break;
    }
}

bool FileView::loadFileAtPath(const QString& path)
{
    // On failure the fields, the tree and the stored folder stay as they were.
    if (!m_model->loadFileAtPath(path)) {
        showError(UIText::ErrorLoadFailure);
        return false;
    }
    // Shows the folder's spelling, e.g. a typed "SONG.k3v" shows as the listed "Song.K3V".
    const QFileInfo shown(actualFilePath(path));
    m_fileName->setText(shown.fileName());
    m_location->setText(shown.absolutePath());
    m_tree->updateSelection(shown.filePath());
    m_model->writeDataToRegistry(WorkingDirectory, m_location->text());
    return true;
}

void FileView::saveFileAtPath(const QString& path)
{
    // The model writes a temporary file beside the target and renames it over the target
    // only when it is complete, so a failed save leaves the old file as it was.
    if (m_model->saveFileAtPath(path)) {
        // Set when the model accepts the save, not when the file is written.
        m_lastSavePath = path;
        m_unansweredSaves.append(path);
    } else {
        showError(UIText::ErrorSaveFailure);
    }
}

void FileView::saveFinished(bool written)
{
    // An answer with no queued save is ignored.
    if (m_unansweredSaves.isEmpty())
        return;
    const QString path = m_unansweredSaves.takeFirst();
    // A failed write still dequeues its path, so later answers stay matched to their saves.
    if (!written)
        return;
    m_fileName->setText(QFileInfo(path).fileName());
    m_tree->updateSelection(actualFilePath(path));
}

QString FileView::actualFilePath(const QString& path)
{
    // Dangling symlinks are still walked; malformed or missing paths come back unchanged.
    if (!isWholeFilePath(path) || (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()))
        return path;
    const QString separator = QStringLiteral("/");
    const QStringList parts = path.split(QLatin1Char('/'));
    // A leading "/" gives an empty first part and starts at the root; any other first part is kept
    // as written.
    QString result = parts.front().isEmpty() ? separator : parts.front();
    for (int i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // Example: "/home/u/" splits into "", "home", "u", "" and yields "/home/u"; "/a//b" yields
        // "/a".
        if (part.isEmpty())
            break;
        const QDir folder(result);
        QString listed;
        int matches = 0;
        if (!folder.isReadable()) {
            // A folder that cannot be listed keeps the part as written.
            listed = part;
            matches = 1;
        } else {
            // Comparison is NFC-normalized and case-insensitive, so one entry matches "é" in
            // either composed or decomposed form.
            const QString wanted = part.normalized(QString::NormalizationForm_C);
            const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::NoSort);
            for (const QString& entry : entries) {
                if (entry.normalized(QString::NormalizationForm_C).compare(wanted, Qt::CaseInsensitive) == 0) {
                    listed = entry; // as the folder lists it
                    ++matches;
                }
            }
        }
        if (!result.endsWith(separator))
            result += separator;
        // One match takes the listed spelling; several, as with "a" and "A" side by side, keep the
        // part as written; none gives an empty string.
        if (matches == 1) {
            result += listed;
        } else if (matches > 1) {
            result += part;
        } else {
            return QString();
        }
    }
    return result;
}

QString FileView::actualFileName(const QFileInfo& info)
{
    const QString name = info.fileName().normalized(QString::NormalizationForm_C);
    QString found;
    int matches = 0;
    for (const QString& entry : info.dir().entryList(QDir::Files, QDir::NoSort)) {
        if (entry.normalized(QString::NormalizationForm_C).compare(name, Qt::CaseInsensitive) == 0) {
            found = entry;
            ++matches;
        }
    }
    // Only files are listed; anything but exactly one match returns the given name in NFC form.
    return matches == 1 ? found : name;
}

void FileView::refreshTreeView()
{
    // Each call restarts both timer and tick count, so the refresh follows the latest call.
    if (m_pollTimerId != 0)
        killTimer(m_pollTimerId);
    m_pollTimerId = startTimer(PollInterval, Qt::CoarseTimer);
    m_pollTickCount = 0;
}

void FileView::redrawTreeView()
{
    // Hiding and showing forces a repaint, and only when the tree is visible.
    if (m_tree->isVisible()) {
        m_tree->hide();
        m_tree->show();
    }
}

void FileView::timerEvent(QTimerEvent* event)
{
    // Events of other timers go straight to the base class.
    if (m_pollTimerId != 0 && event->timerId() == m_pollTimerId) {
        ++m_pollTickCount;
        const int count = QDir::drives().size();
        if (count != m_driveCount || m_pollTickCount >= PollTicks) {
            // Cut so the refresh's index changes do not rewrite the fields and the stored folder;
            // the reconnect takes whatever selection model the tree has afterwards.
            disconnect(m_selectionConnection);
            m_tree->refresh();
            connectSelectionModel();
            m_driveCount = count;
            killTimer(m_pollTimerId);
            m_pollTimerId = 0;
            m_pollTickCount = 0;
        }
    }
    QWidget::timerEvent(event);
}

} // namespace PLOME_M
