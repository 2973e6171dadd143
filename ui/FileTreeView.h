// The folder tree of the Load and Save pages and the look of their text fields.
//
// FileTreeView lists the top folder of the mounted volumes (platform/Volumes.h) with folders
// and performance files (K3V, any letter case) only. The files are left out by a filter between
// the model and the tree, not by the model's name filters: those build a regular expression for
// every entry at every check, which holds the event loop for hundreds of milliseconds on a folder
// of thousands of files. Indexes of the tree are indexes of that filter. It selects a given path, keeps the
// selected item in view, reports Return and Enter, tells a left double click apart, and can
// rebuild its model while keeping open folders, the current item and the scroll positions.
// Main thread only.
#pragma once

#include "qtpatches/LineEdit.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QTreeView>

namespace PLOME_M {

// The date modified as the tree shows it: numeric, so every date has one width, and the longest
// fits the column whole in the tree's font.
inline constexpr char ModifiedDateFormat[] = "yyyy-MM-dd hh:mm";

// The file-system model with its persistent indexes made public.
class FileSystemModel : public QFileSystemModel
{
public:
    explicit FileSystemModel(QObject* parent);
    QModelIndexList persistentModelIndexList() const { return persistentIndexList(); }
};

// Folders and performance files of the file-system model, in its order, with the date
// modified in ModifiedDateFormat.
class PerformanceFileFilter : public QSortFilterProxyModel
{
public:
    explicit PerformanceFileFilter(QObject* parent);
    QModelIndexList persistentModelIndexList() const { return persistentIndexList(); }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class FileTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit FileTreeView(QWidget* parent);

    // Configures the current model and sets it on the tree (which resets the root).
    void setupFileSystemModel();
    // The index of path, found through its volume's entry when it lies outside the top folder.
    QModelIndex indexOfPath(const QString& path) const;
    // Information with an empty path for an invalid index.
    QFileInfo fileInfoAtIndex(const QModelIndex& index) const;
    // Makes the item of path current and scrolls to it; an unknown path changes nothing.
    void updateSelection(const QString& path);
    // A new model, with the open folders, the current item and the scroll positions kept.
    void refresh();
    // Lays the rows out and, while the current item is held in view, scrolls to it again.
    void doItemsLayout() override;

    FileSystemModel* fileSystemModel() const { return m_model; }
    // The model the tree shows: the file-system model without the other files.
    QSortFilterProxyModel* filterModel() const { return m_filter; }

    // True only while a left-button double click is being handled.
    bool leftDoubleClick = false;

signals:
    void enterKeyPressed();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void setRootToTop();
    // The current item stays in view, placed by hint, while rows arrive above it: from a
    // selection or the first show until the user scrolls, clicks or types.
    void holdCurrentInView(ScrollHint hint);
    void releaseCurrent();
    void currentRowsMoved();
    QString pathOf(const QModelIndex& index) const;

    FileSystemModel* m_model = nullptr;
    PerformanceFileFilter* m_filter = nullptr;
    bool m_shownOnce = false;
    int m_restoreTimerId = 0;
    int m_savedHorizontalScroll = 0;
    int m_savedVerticalScroll = 0;
    bool m_restorePending = false;
    int m_scrollTimerId = 0;
    int m_restoreTries = 0;
    bool m_holdCurrent = false;
    ScrollHint m_holdHint = EnsureVisible;
};

// The file name and location fields: native text input in the page's colours.
class FileNameLineEdit : public LineEdit
{
    Q_OBJECT
public:
    explicit FileNameLineEdit(QWidget* parent);
};

} // namespace PLOME_M
