// The one place where the editor window gets its message box and the tab view its pages.
//
// A page that is not built yet is a plain, empty stand-in of the page size; the file page's
// stand-in loads a dropped file through the model, so drops work before the page exists.
// The operations below are the only ones the window and the tab view call on them.
#pragma once

#include <QString>

class QWidget;

namespace PLOME_M {

class ModelMemAPI;

namespace EditorPages {

// The editor's message box: one full-window layer, hidden, child of editor.
QWidget* createMessageView(QWidget* editor);
// An error message with the "OK" button only.
void showErrorMessage(QWidget* messageView, const QString& text);
// Hides the message box (its answer is the dismiss result); nothing when hidden.
void hideMessage(QWidget* messageView);
// The text shown now; empty while hidden.
QString messageText(const QWidget* messageView);

// The pages, each a child of tabView at (0, 0) of the page area. The Setup page shows its
// device list in popupHost (the editor window).
QWidget* createRecallPage(QWidget* tabView, ModelMemAPI* model, QWidget* messageView);
QWidget* createImportPage(QWidget* tabView, ModelMemAPI* model, QWidget* messageView);
QWidget* createSetupPage(QWidget* tabView, ModelMemAPI* model, QWidget* messageView, QWidget* popupHost);
QWidget* createFilePage(QWidget* tabView, ModelMemAPI* model, QWidget* messageView);

// The file page: load a performance file (reporting a failure itself), switch between load
// (0) and save (1) mode, and refresh its views.
bool loadFileAtPath(QWidget* filePage, const QString& path);
void setFilePageType(QWidget* filePage, int type);
int filePageType(const QWidget* filePage);
void updateFileSaveView(QWidget* filePage);
void refreshFileTreeView(QWidget* filePage);
void redrawFileTreeView(QWidget* filePage);
// The Import page's tile list.
void redrawContentItemListView(QWidget* importPage);

} // namespace EditorPages
} // namespace PLOME_M
