// The editor's page switcher below the header: four pages and five tabs along its bottom
// edge, "Recall", "Import", "Setup", "Load" and "Save"; the last two share the file page,
// switched between its load and save mode. The window reaches the file and Import pages
// only through the forwarding operations here.
#pragma once

#include <QWidget>

#include <array>

namespace PLOME_M {

class FileView;
class ImportView;
class MainTabButton;
class MessageView;
class ModelMemAPI;
class PerformanceRecallView;
class SettingsView;

class MainTabView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int TabCount = 5;

    // Builds the pages and the tabs and selects "Recall". parent is the editor window, which
    // also hosts the Setup page's device list.
    MainTabView(QWidget* parent, ModelMemAPI* model, MessageView* messageView);

    // Checks tab index alone and shows its page; an index above 4 changes nothing, one below
    // 0 unchecks every tab and hides every page.
    void setTabAtIndexSelected(int index);

    bool loadFileAtPath(const QString& path);
    // A save's result for the file page.
    void fileSaveFinished(bool written);
    void refreshFileTreeView();
    void redrawContentItemListView();
    void redrawFileTreeView();

    MainTabButton* tabButton(int index) const { return m_tabButtons.at(index); }
    PerformanceRecallView* recallPage() const { return m_recallPage; }
    ImportView* importPage() const { return m_importPage; }
    SettingsView* setupPage() const { return m_setupPage; }
    FileView* filePage() const { return m_filePage; }

public slots:
    void tabButtonClicked();

private:
    ModelMemAPI* m_model;
    MessageView* m_messageView;
    std::array<MainTabButton*, TabCount> m_tabButtons{};
    PerformanceRecallView* m_recallPage = nullptr;
    ImportView* m_importPage = nullptr;
    SettingsView* m_setupPage = nullptr;
    FileView* m_filePage = nullptr;
};

} // namespace PLOME_M
