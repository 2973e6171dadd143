// The drop-down box of the Setup page: a painted box with the selected device's name and an
// arrow, and a popup list of every device on a transparent layer over the whole editor window.
// It knows nothing of the model: it is given display texts and an index and reports the
// user's choice through selectionChanged. Main thread only.
#pragma once

#include <QListWidget>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace PLOME_M {

class DeviceListBackgroundView;
class DeviceListWidget;

class DeviceSelector : public QWidget
{
    Q_OBJECT
public:
    // The popup layer becomes a child of popupParent, which owns it.
    DeviceSelector(QWidget* parent, QWidget* popupParent);

    // Replaces the rows; an index at or beyond the row count becomes -1 (no row shown). An
    // empty list disables the box and keeps the index.
    void setListItems(const QStringList& items, int selectedIndex);
    // Takes the item's row (-1 for null) and emits selectionChanged when it differs from the
    // previous one or alwaysEmitSelection is set.
    void setSelectedItem(QListWidgetItem* item);
    void setPopupVisible(bool visible);

    int selectedIndex() const { return m_selectedIndex; }
    bool isPopupVisible() const;
    DeviceListWidget* listWidget() const { return m_list; }
    DeviceListBackgroundView* popupLayer() const { return m_layer; }

    // When set, picking the row that is already selected emits selectionChanged again.
    bool alwaysEmitSelection = false;

signals:
    void selectionChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DeviceListWidget;
    // Stores row as the selection, emits when due and repaints.
    void takeRow(int row);

    DeviceListBackgroundView* m_layer = nullptr;
    DeviceListWidget* m_list = nullptr;
    int m_selectedIndex = -1;
};

// Transparent layer over the whole editor window that carries the list; a left click on it,
// outside the list, closes the popup. Gives the focus back when it hides.
class DeviceListBackgroundView : public QWidget
{
public:
    explicit DeviceListBackgroundView(QWidget* parent);

    // Shows the layer on top with the list's top-left corner at origin (layer coordinates).
    void showWithListOrigin(const QPoint& origin);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DeviceListWidget* list() const;

    QPointer<QWidget> m_savedFocusWidget;
};

class DeviceListWidget : public QListWidget
{
public:
    DeviceListWidget(QWidget* parent, DeviceSelector* selector);

    // Takes a non-null item as the selector's choice while the list is shown, then closes.
    void selectItem(QListWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    DeviceSelector* m_selector;
};

} // namespace PLOME_M
