#include "ui/EditorPages.h"

#include "instrument/ModelMemAPI.h"
#include "ui/PerformanceRecallView.h"
#include "ui/UIDefines.h"

#include <QWidget>

namespace PLOME_M {
namespace EditorPages {

namespace {

// Stand-in of a page: empty, of the page size.
QWidget* emptyPage(QWidget* tabView)
{
    auto* page = new QWidget(tabView);
    page->setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    return page;
}

// Stand-in of the file page: loads through the model and keeps its mode.
class StandInFilePage : public QWidget
{
public:
    StandInFilePage(QWidget* tabView, ModelMemAPI* model)
        : QWidget(tabView)
        , m_model(model)
    {
        setGeometry(0, 0, UI::MainViewWidth, UI::MainViewHeight);
    }

    bool load(const QString& path) { return m_model && m_model->loadFileAtPath(path); }
    int type = 0;

private:
    ModelMemAPI* m_model;
};

} // namespace

PerformanceRecallView* createRecallPage(QWidget* tabView, ModelMemAPI* model, MessageView* messageView)
{
    return new PerformanceRecallView(tabView, model, messageView);
}

QWidget* createImportPage(QWidget* tabView, ModelMemAPI*, MessageView*)
{
    return emptyPage(tabView);
}

QWidget* createSetupPage(QWidget* tabView, ModelMemAPI*, MessageView*, QWidget*)
{
    return emptyPage(tabView);
}

QWidget* createFilePage(QWidget* tabView, ModelMemAPI* model, MessageView*)
{
    return new StandInFilePage(tabView, model);
}

bool loadFileAtPath(QWidget* filePage, const QString& path)
{
    return static_cast<StandInFilePage*>(filePage)->load(path);
}

void setFilePageType(QWidget* filePage, int type)
{
    static_cast<StandInFilePage*>(filePage)->type = type;
}

int filePageType(const QWidget* filePage)
{
    return static_cast<const StandInFilePage*>(filePage)->type;
}

void updateFileSaveView(QWidget*) {}

void refreshFileTreeView(QWidget*) {}

void redrawFileTreeView(QWidget*) {}

void redrawContentItemListView(QWidget*) {}

} // namespace EditorPages
} // namespace PLOME_M
