#include "ui/EditorPages.h"

#include "ui/FileView.h"
#include "ui/PerformanceRecallView.h"
#include "ui/SettingsView.h"
#include "ui/UIDefines.h"

#include <QWidget>

namespace PLOME_M {
namespace EditorPages {

PerformanceRecallView* createRecallPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new PerformanceRecallView(tabView, model, messageView);
}

// Stand-in until the Import page exists: empty, of the page size.
QWidget* createImportPage(QWidget* tabView, ModelMemAPI*, MessageView*)
{
    auto* page = new QWidget(tabView);
    page->setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    return page;
}

SettingsView* createSetupPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView, QWidget* popupHost)
{
    return new SettingsView(tabView, model, messageView, popupHost);
}

FileView* createFilePage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new FileView(tabView, model, messageView);
}

void redrawContentItemListView(QWidget*) {}

} // namespace EditorPages
} // namespace PLOME_M
