// The one place where the tab view gets its pages.
//
// A page that is not built yet is a plain, empty stand-in of the page size; the file page's
// stand-in loads a dropped file through the model, so drops work before the page exists.
// The operations below are the only ones the tab view calls on them.
#pragma once

#include <QString>

class QWidget;

namespace PLOME_M {

class MessageView;
class ModelMemAPI;
class PerformanceRecallView;

namespace EditorPages {

// The pages, each a child of tabView at (0, 0) of the page area. The Setup page shows its
// device list in popupHost (the editor window).
PerformanceRecallView* createRecallPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView);
QWidget* createImportPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView);
QWidget* createSetupPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView, QWidget* popupHost);
QWidget* createFilePage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView);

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
