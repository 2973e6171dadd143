// A tab of the editor's page switcher: a checkable button that paints its one- or two-line
// title, filled while selected.
#pragma once

#include <QPushButton>
#include <QStringList>

namespace PLOME_M {

class MainTabButton : public QPushButton
{
    Q_OBJECT

public:
    // index: the tab's position, 0 to 4.
    MainTabButton(QWidget* parent, int index);

    int index() const { return m_index; }
    // Keeps the title's lines (split at each "\n"); does not repaint.
    void setTabTitle(const QString& title);
    const QStringList& titleLines() const { return m_titleLines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_index;
    QStringList m_titleLines;
};

} // namespace PLOME_M
