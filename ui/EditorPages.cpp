/*
 * Builds each editor page as a child of the tab view, handing it the model and the message view,
 * and the Setup page also its popup host.
 */
#include "ui/EditorPages.h"

#include "ui/FileView.h"
#include "ui/ImportView.h"
#include "ui/PerformanceRecallView.h"
#include "ui/SettingsView.h"

namespace PLOME_M {
namespace EditorPages {

PerformanceRecallView* createRecallPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new PerformanceRecallView(tabView, model, messageView);
}

ImportView* createImportPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new ImportView(tabView, model, messageView);
}

SettingsView* createSetupPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView, QWidget* popupHost)
{
    // popupHost goes only to the Setup page; the other pages take no such widget.
    return new SettingsView(tabView, model, messageView, popupHost);
}

FileView* createFilePage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new FileView(tabView, model, messageView);
}

} // namespace EditorPages
} // namespace PLOME_M
