/*
 * Builds the page switcher: first the four pages from EditorPages, then five tabs of equal width
 * along the bottom edge. Each tab is wired to tabButtonClicked, which finds the sender's index and
 * passes it to setTabAtIndexSelected. That method checks that one tab, shows its page, and for
 * tabs 3 and 4 sets the file page's load or save mode. The remaining methods forward the window's
 * file and list requests to the file and Import pages.
 */
#include "ui/MainTabView.h"

#include "ui/EditorPages.h"
#include "ui/FileView.h"
#include "ui/ImportView.h"
#include "ui/MainTabButton.h"
#include "ui/PerformanceRecallView.h"
#include "ui/SettingsView.h"
#include "ui/UIDefines.h"
#include "ui/UITextDefines.h"

namespace PLOME_M {

namespace {

// The tabs' top edge in the switcher, below the 374-pixel pages.
constexpr int TabTop = 376;

} // namespace

MainTabView::MainTabView(QWidget* parent, ModelMemAPI* model, MessageView* messageView)
    : QWidget(parent)
    , m_model(model)
    , m_messageView(messageView)
{
    // Below the header, to the bottom of the window.
    setGeometry(0, UI::HeaderHeight, UI::WindowWidth, UI::WindowHeight - UI::HeaderHeight);

    m_recallPage = EditorPages::createRecallPage(this, model, messageView);
    m_importPage = EditorPages::createImportPage(this, model, messageView);
    m_setupPage = EditorPages::createSetupPage(this, model, messageView, parent);
    m_filePage = EditorPages::createFilePage(this, model, messageView);

    // Created after the pages, so they lie above them.
    const int w = width() / TabCount;
    for (int i = 0; i < TabCount; ++i) {
        auto* button = new MainTabButton(this, i);
        // With the 640-pixel window width, w is 128, so tab i spans x = 128·i to 128·i + 127 and
        // the five tabs fill the row. Each tab reaches from TabTop down to the view's bottom.
        button->setGeometry(i * w, TabTop, w, height() - TabTop);
        button->setTabTitle(QString::fromUtf8(UIText::MainTabs[i]));
        connect(button, &QPushButton::clicked, this, &MainTabView::tabButtonClicked);
        m_tabButtons[i] = button;
    }

    setTabAtIndexSelected(0);
}

void MainTabView::setTabAtIndexSelected(int index)
{
    if (index >= TabCount)
        return;
    for (int i = 0; i < TabCount; ++i)
        m_tabButtons[i]->setChecked(i == index);
    m_recallPage->setVisible(index == 0);
    m_importPage->setVisible(index == 1);
    m_setupPage->setVisible(index == 2);
    m_filePage->setVisible(index == 3 || index == 4);
    // Visible only once the window is on screen; until then the page keeps its mode.
    if (m_filePage->isVisible())
        m_filePage->setType(index == 3 ? FileView::LoadType : FileView::SaveType);
}

void MainTabView::tabButtonClicked()
{
    // sender() is null when this is called directly rather than through a signal; then no tab
    // matches and nothing changes.
    auto* button = qobject_cast<QPushButton*>(sender());
    for (int i = 0; i < TabCount; ++i) {
        if (button && button == m_tabButtons[i]) {
            setTabAtIndexSelected(i);
            return;
        }
    }
}

bool MainTabView::loadFileAtPath(const QString& path)
{
    // The result is the file page's own answer.
    return m_filePage->loadFileAtPath(path);
}

void MainTabView::fileSaveFinished(bool written)
{
    m_filePage->saveFinished(written);
}

void MainTabView::refreshFileTreeView()
{
    m_filePage->refreshTreeView();
}

void MainTabView::redrawContentItemListView()
{
    m_importPage->redrawContentItemListView();
}

void MainTabView::redrawFileTreeView()
{
    m_filePage->redrawTreeView();
}

} // namespace PLOME_M
