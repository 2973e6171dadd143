#include "ui/EditorPages.h"

#include "ui/FileView.h"
#include "ui/ImportView.h"
#include "ui/PerformanceRecallView.h"
#include "ui/SettingsView.h"

#include <QWidget>

namespace PLOME_M {
namespace EditorPages {

PerformanceRecallView* createRecallPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new PerformanceRecallView(tabView, model, messageView);
}

QWidget* createImportPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new ImportView(tabView, model, messageView);
}

SettingsView* createSetupPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView, QWidget* popupHost)
{
    return new SettingsView(tabView, model, messageView, popupHost);
}

FileView* createFilePage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new FileView(tabView, model, messageView);
}

void redrawContentItemListView(QWidget* importPage)
{
    if (auto* page = qobject_cast<ImportView*>(importPage))
        page->redrawContentItemListView();
}

} // namespace EditorPages
} // namespace PLOME_M
