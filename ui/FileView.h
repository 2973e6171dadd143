// The Load and Save page: a file name field, a location field, the execute button and the
// folder tree. Loads performance files through the model, or hands the model's performance to
// its saving thread, with name checks, the extension added and an overwrite question; shows
// paths as the folders list them and remembers the last folder. Main thread only.
#pragma once

#include "ui/MessageView.h"

#include <QDir>
#include <QFileInfo>
#include <QModelIndex>
#include <QStringList>
#include <QWidget>

namespace PLOME_M {

class FileNameLineEdit;
class FileTreeView;
class ModelMemAPI;
class PlomeButton;

class FileView : public QWidget
{
    Q_OBJECT
public:
    enum Type : int {
        LoadType = 0,
        SaveType = 1,
    };
    enum FileValidation : int {
        ValidationOk = 0,
        FileNotFound = 1,
        FolderNotFound = 2,
        FileNameInvalid = 3,
    };

    FileView(QWidget* parent, ModelMemAPI* model, MessageView* messageView);

    void setType(Type type);
    Type type() const { return m_type; }

    // Loads a file and shows it; false (after the error message) when the model fails.
    bool loadFileAtPath(const QString& path);
    // Hands the file to the model's saving thread; a refusal shows "File save error.".
    void saveFileAtPath(const QString& path);
    // The result of the oldest save not yet answered (the model answers each accepted save
    // once, in the order asked): a written file is shown in the fields and the tree.
    void saveFinished(bool written);
    // The drive poll (ends with one tree refresh) and a forced repaint of the tree.
    void refreshTreeView();
    void redrawTreeView();

    // An existing path with every component as its folder lists it; a missing path unchanged;
    // a path with an empty component, the part before it.
    static QString actualFilePath(const QString& path);
    static QString actualFileName(const QFileInfo& info);
    static FileValidation fileValidationForLoad(const QFileInfo& info);
    // Name checks first (empty, leading full stop, a forbidden or a control character), then
    // the folder, which must be an absolute path to an existing folder.
    static FileValidation fileValidationForSave(const QDir& dir, const QString& name);

    void showErrorMessage(FileValidation validation);
    // Loads or saves what info names; in save mode info may get the extension added.
    void handleFile(QFileInfo& info, const QString& name);
    void updateFileNameAndLocation(const QModelIndex& index);

    // False while a modal widget is open or a transfer runs: no load or save starts then.
    bool isReadyForFileAction() const;

    FileNameLineEdit* fileNameField() const { return m_fileName; }
    FileNameLineEdit* locationField() const { return m_location; }
    PlomeButton* executeButton() const { return m_executeButton; }
    FileTreeView* treeView() const { return m_tree; }
    const QString& targetPath() const { return m_targetPath; }
    const QString& lastSavePath() const { return m_lastSavePath; }

protected:
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void treeViewItemSelectionChanged(const QModelIndex& newIndex, const QModelIndex& oldIndex);
    void treeViewItemClicked(const QModelIndex& index);
    void treeViewItemDoubleClicked(const QModelIndex& index);
    void treeViewEnterKeyPressed();
    void executeButtonClicked();
    void overwriteDialogDismissed(PLOME_M::MessageView::Result result);

private:
    void connectSelectionModel();
    void showError(const char* text);

    ModelMemAPI* m_model;
    MessageView* m_messageView;
    Type m_type = LoadType;
    FileNameLineEdit* m_fileName = nullptr;
    FileNameLineEdit* m_location = nullptr;
    PlomeButton* m_executeButton = nullptr;
    FileTreeView* m_tree = nullptr;
    QString m_targetPath;
    int m_driveCount = 0;
    int m_pollTimerId = 0;
    int m_pollTickCount = 0;
    QString m_lastSavePath;
    QStringList m_unansweredSaves; // accepted, oldest first
    QMetaObject::Connection m_selectionConnection;
};

} // namespace PLOME_M
