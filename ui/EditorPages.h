// The one place where the tab view gets its pages.
//
// Each page is built completely by its own constructor; the tab view only switches them.
#pragma once

class QWidget;

namespace PLOME_M {

class FileView;
class ImportView;
class MessageView;
class ModelMemAPI;
class PerformanceRecallView;
class SettingsView;

namespace EditorPages {

// The pages, each a child of tabView at (0, 0) of the page area. The Setup page shows its
// device list in popupHost (the editor window).
PerformanceRecallView* createRecallPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView);
ImportView* createImportPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView);
SettingsView* createSetupPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView, QWidget* popupHost);
FileView* createFilePage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView);

} // namespace EditorPages
} // namespace PLOME_M
