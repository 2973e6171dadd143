/*
 * Shows a folder tree that holds only folders and performance files. A FileSystemModel feeds a
 * PerformanceFileFilter, which the tree displays, so tree indexes are filter indexes and are
 * mapped to the source for paths and back for lookups. holdCurrentInView raises a flag that makes
 * doItemsLayout and currentRowsMoved scroll back to the current item as background-read rows
 * arrive, until a scroll, click, wheel or key releases it. Two timers work by id: one scrolls to
 * the current item again after 200 ms, the other puts the scroll positions back after refresh,
 * retrying while the rows are still short. refresh swaps in a new model pair and then deletes the
 * old selection model, filter and model in that order.
 */
#include "ui/FileTreeView.h"

#include "platform/Volumes.h"
#include "ui/UIColorDefines.h"

#include <QDateTime>
#include <QDir>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>

namespace PLOME_M {

namespace {

// The suffix without its dot, compared ignoring letter case.
constexpr char PerformanceFileSuffix[] = "K3V";
constexpr int TreeFontPixelSize = 12;
constexpr int SizeColumnWidth = 60;
constexpr int DateColumnWidth = 130;
constexpr int DateColumn = 3;
constexpr int ScrollAgainDelay = 200;
// A first attempt plus up to 19 retries 50 ms apart, about a second in all.
constexpr int RestoreRetries = 20;
constexpr int RestoreRetryInterval = 50;

QFont platformFont(int pixelSize)
{
    QFont f;
    // The platform's default family at the given pixel size.
    f.setFamily(f.defaultFamily());
    f.setPixelSize(pixelSize);
    return f;
}

// Qt's own provider asks the MIME database for the type text of every file, on the main thread,
// as the rows arrive. The tree hides the type column, so a plain text does.
class PlainTypeIconProvider : public QFileIconProvider
{
public:
    QString type(const QFileInfo& info) const override
    {
        // Every folder is "Folder" and everything else "File", with no lookup.
        return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
    }
};

QFileIconProvider* plainTypeIconProvider()
{
    // One function-local provider serves every model the tree creates and lives until the program
    // ends.
    static PlainTypeIconProvider provider;
    return &provider;
}

} // namespace

FileSystemModel::FileSystemModel(QObject* parent)
    : QFileSystemModel(parent)
{
}

// ---- PerformanceFileFilter ----------------------------------------------------------

PerformanceFileFilter::PerformanceFileFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // The source sorts; this keeps its order and sees every change of it.
    setDynamicSortFilter(true);
}

bool PerformanceFileFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The cast holds because setupFileSystemModel always sets a FileSystemModel as the source.
    const auto* model = static_cast<const QFileSystemModel*>(sourceModel());
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    // Folders always pass, empty or not.
    if (model->isDir(index))
        return true;
    const QString name = model->fileName(index);
    // suffix is where the extension starts; e.g. "song.k3v" has size 8, so suffix 5, the character
    // at 4 is '.', and "k3v" matches. A name shorter than the suffix gives zero or less and is
    // rejected.
    const int suffix = name.size() - int(sizeof(PerformanceFileSuffix) - 1);
    return suffix > 0 && name.at(suffix - 1) == QLatin1Char('.')
        && name.midRef(suffix).compare(QLatin1String(PerformanceFileSuffix), Qt::CaseInsensitive) == 0;
}

QVariant PerformanceFileFilter::data(const QModelIndex& index, int role) const
{
    // Only the date column's display text is replaced; other roles and columns come from the base
    // class.
    if (role != Qt::DisplayRole || index.column() != DateColumn)
        return QSortFilterProxyModel::data(index, role);
    const auto* model = static_cast<const QFileSystemModel*>(sourceModel());
    const QDateTime modified = model->lastModified(mapToSource(index));
    // A file with no valid date shows an empty cell.
    return modified.isValid() ? modified.toString(QLatin1String(ModifiedDateFormat)) : QString();
}

// ---- FileTreeView ------------------------------------------------------------------

FileTreeView::FileTreeView(QWidget* parent)
    : QTreeView(parent)
{
    // Both are created first, because setupFileSystemModel returns early if either is null.
    m_model = new FileSystemModel(this);
    m_filter = new PerformanceFileFilter(this);
    setupFileSystemModel();
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusPolicy(Qt::ClickFocus);
    setFont(platformFont(TreeFontPixelSize));
    // Column 2 is the file-system model's type column.
    setColumnHidden(2, true);
    setRootToTop();
    // Any scroll-bar action, such as a drag, arrow or page step, ends the hold on the current
    // item.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &FileTreeView::releaseCurrent);
}

void FileTreeView::setRootToTop()
{
    // The root is the top folder of the volumes, mapped from the source into the filter.
    if (m_model)
        setRootIndex(m_filter->mapFromSource(m_model->index(Volumes::topDirectoryPath(), 0)));
}

void FileTreeView::setupFileSystemModel()
{
    if (!m_model || !m_filter)
        return;
    // An empty root path starts the model at the top of the file system.
    m_model->setRootPath(QString());
    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    m_model->setNameFilterDisables(false);
    m_model->setResolveSymlinks(false);
    m_model->setIconProvider(plainTypeIconProvider());
    m_filter->setSourceModel(m_model);
    // setModel gives the tree a new selection model and leaves the old one alive, which refresh
    // deletes.
    setModel(m_filter);
    // After the tree's own connections, so the rows are in when it runs.
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &FileTreeView::currentRowsMoved);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &FileTreeView::currentRowsMoved);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &FileTreeView::currentRowsMoved);
}

QString FileTreeView::pathOf(const QModelIndex& index) const
{
    // Below the top node "/" the model joins names to "//".
    return m_model && index.isValid() ? QDir::cleanPath(m_model->filePath(m_filter->mapToSource(index))) : QString();
}

QModelIndex FileTreeView::indexOfPath(const QString& path) const
{
    if (!m_model)
        return QModelIndex();
    // The path is first turned into its place under the top folder by Volumes.
    return m_filter->mapFromSource(m_model->index(Volumes::pathInTopDirectory(path), 0));
}

QFileInfo FileTreeView::fileInfoAtIndex(const QModelIndex& index) const
{
    if (!m_model || !index.isValid())
        return QFileInfo();
    return QFileInfo(pathOf(index));
}

void FileTreeView::updateSelection(const QString& path)
{
    const QModelIndex index = indexOfPath(path);
    if (!index.isValid())
        return;
    // Before the first show there is no folder state to check; the first show scrolls again by
    // itself.
    bool folderClosed = false;
    if (m_shownOnce) {
        const QModelIndex folder = indexOfPath(QFileInfo(path).absolutePath());
        // A closed folder still has to read its rows, so a second scroll is scheduled for after
        // they arrive.
        folderClosed = !isExpanded(folder);
    }
    setCurrentIndex(index);
    // Before the first show the item goes to the top; after it, the view moves only as far as
    // needed.
    holdCurrentInView(m_shownOnce ? QAbstractItemView::EnsureVisible : QAbstractItemView::PositionAtTop);
    // Only one scroll-again timer runs at a time.
    if (folderClosed && m_scrollTimerId == 0)
        m_scrollTimerId = startTimer(ScrollAgainDelay, Qt::CoarseTimer);
}

void FileTreeView::timerEvent(QTimerEvent* event)
{
    if (m_restoreTimerId != 0 && event->timerId() == m_restoreTimerId) {
        // setValue clamps to the bar's current range, so a value past a still-short range does not
        // stick.
        horizontalScrollBar()->setValue(m_savedHorizontalScroll);
        verticalScrollBar()->setValue(m_savedVerticalScroll);
        killTimer(m_restoreTimerId);
        m_restoreTimerId = 0;
        // The new model reads the folders in the background: until the rows are back the
        // range may be too short, so try again a few times.
        const bool restored = horizontalScrollBar()->value() == m_savedHorizontalScroll
            && verticalScrollBar()->value() == m_savedVerticalScroll;
        if (!restored && ++m_restoreTries < RestoreRetries)
            m_restoreTimerId = startTimer(RestoreRetryInterval, Qt::CoarseTimer);
    } else if (m_scrollTimerId != 0 && event->timerId() == m_scrollTimerId) {
        scrollTo(currentIndex(), QAbstractItemView::EnsureVisible);
        // Killed after one firing, so it acts as a single shot.
        killTimer(m_scrollTimerId);
        m_scrollTimerId = 0;
    }
    // The base class still sees every timer, including its own.
    QTreeView::timerEvent(event);
}

void FileTreeView::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    if (!m_shownOnce) {
        // Before the first layout the bar's own width is not yet its real one.
        QScrollBar* bar = verticalScrollBar();
        // Before the first layout the bar may be hidden, so the style's bar extent is used.
        const int barWidth = bar->isVisible() ? bar->width() : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
        setColumnWidth(1, SizeColumnWidth);
        setColumnWidth(DateColumn, DateColumnWidth);
        // The frame too, or the columns overflow by its width and a horizontal bar appears.
        setColumnWidth(0, width() - 2 * frameWidth() - barWidth - SizeColumnWidth - DateColumnWidth);
        expand(currentIndex());
        holdCurrentInView(QAbstractItemView::PositionAtTop);
        m_shownOnce = true;
        // The folders on the way are still being read: scroll to the item once more.
        if (m_scrollTimerId == 0)
            m_scrollTimerId = startTimer(ScrollAgainDelay, Qt::CoarseTimer);
    }
    if (m_restorePending && m_restoreTimerId == 0) {
        // A restore that refresh left pending while hidden starts on show, after events already
        // queued.
        m_restoreTimerId = startTimer(0, Qt::CoarseTimer);
        m_restorePending = false;
    }
}

void FileTreeView::holdCurrentInView(ScrollHint hint)
{
    m_holdCurrent = true;
    m_holdHint = hint;
    // doItemsLayout reuses this hint on every later layout while the hold lasts.
    scrollTo(currentIndex(), hint);
}

void FileTreeView::releaseCurrent()
{
    m_holdCurrent = false;
}

void FileTreeView::doItemsLayout()
{
    QTreeView::doItemsLayout();
    // Each layout may push the current item away as rows come in above it, so it is scrolled back
    // with the held hint.
    if (m_holdCurrent && currentIndex().isValid())
        scrollTo(currentIndex(), m_holdHint);
}

void FileTreeView::currentRowsMoved()
{
    // The folders on the way to the current item are read in the background and their rows
    // arrive above it; laid out now, not in the next paint, so no frame shows it pushed away.
    if (m_holdCurrent)
        executeDelayedItemsLayout();
}

bool FileTreeView::viewportEvent(QEvent* event)
{
    // A press or wheel in the viewport ends the hold; the event still goes to the base class.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel)
        releaseCurrent();
    return QTreeView::viewportEvent(event);
}

void FileTreeView::keyPressEvent(QKeyEvent* event)
{
    // Any key ends the hold before the tree acts on it.
    releaseCurrent();
    QTreeView::keyPressEvent(event);
    // If the key hid the tree, nothing is emitted.
    if (!isVisible())
        return;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit enterKeyPressed();
    event->accept();
}

void FileTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Set around the base handling, so slots connected to its double-click signals can read it.
    leftDoubleClick = event->button() == Qt::LeftButton;
    QTreeView::mouseDoubleClickEvent(event);
    leftDoubleClick = false;
}

void FileTreeView::refresh()
{
    // The scroll positions are put back instead.
    releaseCurrent();
    QStringList openPaths;
    if (m_filter) {
        // Expanded folders are kept as paths, since indexes of the old model do not carry over to
        // the new one.
        for (const QModelIndex& index : m_filter->persistentModelIndexList()) {
            if (index.column() == 0 && isExpanded(index))
                openPaths.append(pathOf(index));
        }
    }
    m_savedHorizontalScroll = horizontalScrollBar()->value();
    m_savedVerticalScroll = verticalScrollBar()->value();
    // The current item is kept as a path for the same reason.
    const QString currentPath = pathOf(currentIndex());

    // The old pointers are kept until the new pair is set on the tree.
    FileSystemModel* old = m_model;
    PerformanceFileFilter* oldFilter = m_filter;
    QItemSelectionModel* oldSelection = selectionModel();
    m_model = new FileSystemModel(this);
    m_filter = new PerformanceFileFilter(this);
    setupFileSystemModel();
    // The selection model of the old filter, left behind by setModel.
    delete oldSelection;
    // The filter first: it still watches its source.
    delete oldFilter;
    if (old) {
        old->setParent(nullptr);
        delete old;
    }
    setRootToTop();

    for (const QString& path : openPaths) {
        // Paths that no longer exist give invalid indexes and are skipped.
        const QModelIndex index = m_filter->mapFromSource(m_model->index(path, 0));
        if (index.isValid())
            expand(index);
    }
    if (!currentPath.isEmpty()) {
        const QModelIndex index = m_filter->mapFromSource(m_model->index(currentPath, 0));
        if (index.isValid())
            setCurrentIndex(index);
    }
    // A new round of restore attempts; a restore still waiting from before is stopped.
    m_restoreTries = 0;
    if (m_restoreTimerId != 0) {
        killTimer(m_restoreTimerId);
        m_restoreTimerId = 0;
    }
    // While hidden, showEvent starts the restore instead.
    if (isVisible())
        m_restoreTimerId = startTimer(0, Qt::CoarseTimer);
    else
        m_restorePending = true;
}

// ---- FileNameLineEdit ----------------------------------------------------------------

FileNameLineEdit::FileNameLineEdit(QWidget* parent)
    : LineEdit(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Eight pixels of text margin on each side, with no frame.
    setTextMargins(8, 0, 8, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
    setFont(platformFont(14));
    QPalette p = palette();
    // Base and text colours are set for every colour group, so the field looks the same active or
    // not.
    p.setBrush(QPalette::All, QPalette::Base, QBrush(Color::FileNameLineEditBackground));
    p.setBrush(QPalette::All, QPalette::Text, QBrush(Color::FileNameLineEditText));
    setPalette(p);
}

} // namespace PLOME_M
