// The two button rows under the tile list of the Import page: songs or patterns, and the
// sort order. They only report clicks; the page decides what follows.
#pragma once

#include "instrument/ModelDefines.h"

#include <QRect>
#include <QString>
#include <QWidget>

namespace PLOME_M {

class PlomeButton;

// The arrows behind the title of the current sort button, made once from the theme.
extern const QString kAscendingArrow;
extern const QString kDescendingArrow;

// "Song" and "Pattern"; exactly one is checked. Button ids are the ContentType values.
class ContentSelector : public QWidget
{
    Q_OBJECT

public:
    ContentSelector(QWidget* parent, QRect& geometry);

    PlomeButton* button(int index) const { return m_buttons[index]; }

signals:
    void buttonClicked(ContentType type);

public slots:
    // Serves the content buttons; emits buttonClicked with the id as ContentType.
    void sortButtonClicked(int id);

private:
    PlomeButton* m_buttons[2];
};

// "Sort" over "Name", "Date" and "Number" (ids 0, 2 and 4, the first SortType of each pair);
// the current order's button is checked and shows the direction's arrow.
class SortSelector : public QWidget
{
    Q_OBJECT

public:
    SortSelector(QWidget* parent, QRect& geometry);

    void updateButtons(SortType type);
    PlomeButton* button(int index) const { return m_buttons[index]; }

signals:
    void buttonClicked(int id);

public slots:
    void sortButtonClicked(int id);

private:
    PlomeButton* m_buttons[3];
};

} // namespace PLOME_M
