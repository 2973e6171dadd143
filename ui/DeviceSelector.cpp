/*
 * Draws a drop-down box and runs its popup list on a separate layer widget over the editor window.
 * A left click in the box shows the layer with the list just under the box and gives the list
 * focus. A click or Return in the list goes through selectItem to the selector's private takeRow,
 * which stores the row, may emit selectionChanged and repaints, after which the layer hides.
 * Escape, losing focus and a click on the layer outside the list also hide it, and the layer hands
 * the focus back to the widget that held it before. m_selectedIndex is the state shared by the
 * box's painting, the list's current row and the signal.
 */
#include "ui/DeviceSelector.h"

#include "ui/UIColorDefines.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace PLOME_M {

namespace {

// The layer covers the whole editor window.
constexpr int LayerWidth = 640;
constexpr int LayerHeight = 480;
constexpr int SelectorFontPixelSize = 19;

} // namespace

// ---- DeviceSelector ----------------------------------------------------------

DeviceSelector::DeviceSelector(QWidget* parent, QWidget* popupParent)
    : QWidget(parent)
{
    // The box never takes keyboard focus and stays disabled until setListItems gets at least one
    // row.
    setFocusPolicy(Qt::NoFocus);
    setEnabled(false);

    QFont f = font();
    f.setWeight(QFont::Normal);
    f.setPixelSize(SelectorFontPixelSize);
    // The same 19-pixel normal-weight font goes to the list, so rows match the box's text.
    setFont(f);

    // The layer is a child of popupParent rather than of the box, so it can cover the whole
    // window; it is hidden at the end until the box is clicked.
    m_layer = new DeviceListBackgroundView(popupParent);
    m_layer->setGeometry(0, 0, LayerWidth, LayerHeight);

    m_list = new DeviceListWidget(m_layer, this);
    // Zero size at first: resizeEvent gives the list the box's width and setListItems its height.
    m_list->setGeometry(0, 0, 0, 0);
    m_list->setFont(f);

    m_layer->hide();
}

bool DeviceSelector::isPopupVisible() const
{
    // The list is a child of the layer, so it counts as visible only while the layer is shown.
    return m_list->isVisible();
}

void DeviceSelector::setListItems(const QStringList& items, int selectedIndex)
{
    m_list->clear();
    // With no rows the box is disabled and m_selectedIndex is kept as it was.
    if (items.isEmpty()) {
        setEnabled(false);
        update();
        return;
    }
    setEnabled(true);
    m_list->addItems(items);

    // The first row's height sizes the list; below 2 pixels the list keeps its current height.
    const int rowHeight = m_list->visualItemRect(m_list->item(0)).height();
    if (rowHeight >= 2) {
        const int parentHeight = parentWidget() ? parentWidget()->height() : 0;
        // The list may reach the parent's bottom less one row and a pixel; e.g. parent 400, y 100,
        // height 40, row 20 gives limit 239, so 10 rows take 210 and 20 rows are capped at 239.
        const int limit = parentHeight - y() - height() - rowHeight - 1;
        const int wanted = items.size() * (rowHeight + 1);
        m_list->resize(m_list->width(), qMin(wanted, limit));
    }

    if (selectedIndex >= items.size())
        selectedIndex = -1;
    if (selectedIndex < 0)
        m_list->setCurrentItem(nullptr);
    else
        m_list->setCurrentRow(selectedIndex);
    // No signal here: only takeRow emits selectionChanged.
    m_selectedIndex = selectedIndex;
    update();
}

void DeviceSelector::takeRow(int row)
{
    const int previous = m_selectedIndex;
    // The row is stored even when no signal is due.
    m_selectedIndex = row;
    if (row != previous || alwaysEmitSelection)
        emit selectionChanged(row);
    update();
}

void DeviceSelector::setSelectedItem(QListWidgetItem* item)
{
    takeRow(item ? m_list->row(item) : -1);
}

void DeviceSelector::setPopupVisible(bool visible)
{
    // Nothing happens when the popup is already in the asked state; hiding the layer hides the
    // list with it.
    if (m_list->isVisible() == visible)
        return;
    if (!visible) {
        m_layer->hide();
        return;
    }
    // The list's current row follows the selection, so keyboard moves start from the shown device.
    m_list->setCurrentRow(m_selectedIndex);
    // The box's bottom-left corner mapped into the layer's parent; the layer sits at (0, 0) there,
    // so this is also a layer position. mapTo needs that parent to be an ancestor of the box.
    const QPoint origin = mapTo(m_layer->parentWidget(), QPoint(0, height()));
    m_layer->showWithListOrigin(origin);
}

void DeviceSelector::resizeEvent(QResizeEvent* event)
{
    // Only the width follows the box; the height stays as setListItems set it.
    m_list->resize(width(), m_list->height());
    QWidget::resizeEvent(event);
}

void DeviceSelector::mousePressEvent(QMouseEvent* event)
{
    // Presses outside the box are dropped; a left press toggles the popup, other buttons go to
    // QWidget.
    if (!rect().contains(event->localPos().toPoint()))
        return;
    if (event->button() == Qt::LeftButton)
        setPopupVisible(!m_list->isVisible());
    else
        QWidget::mousePressEvent(event);
}

void DeviceSelector::paintEvent(QPaintEvent*)
{
    // With an index at or beyond the row count nothing is drawn, e.g. after an empty list kept an
    // index of 0.
    if (m_selectedIndex >= m_list->count())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const int w = width();
    const int h = height();

    painter.fillRect(QRect(0, 0, w, h), Color::DeviceListBackground);
    painter.setPen(QPen(Color::DeviceListBorder, 1));
    // Half-pixel offsets put the 1-pixel border on pixel centres before antialiasing is turned on.
    painter.drawRect(QRectF(2.5, 2.5, w - 5, h - 5));

    painter.setRenderHint(QPainter::Antialiasing, true);
    // A 30-pixel icon area 5 pixels in from the right edge; the arrow is a fixed downward triangle
    // 16 wide and 14 high from y = 10.
    const int a = int(w - 35);
    painter.fillRect(QRect(a, 5, 30, h - 10), Color::DeviceListIconBackground);
    QPainterPath arrow;
    arrow.moveTo(a + 7, 10);
    arrow.lineTo(a + 23, 10);
    arrow.lineTo(a + 15, 24);
    arrow.closeSubpath();
    painter.fillPath(arrow, QBrush(Color::DeviceListIconTriangle));

    if (m_selectedIndex >= 0) {
        if (QListWidgetItem* item = m_list->item(m_selectedIndex)) {
            painter.setPen(Color::DeviceListText);
            painter.setFont(font());
            // The text runs from x = 12 to w - 40, ending 5 pixels before the icon area.
            painter.drawText(QRect(12, 0, w - 52, h), Qt::AlignLeft | Qt::AlignVCenter, item->text());
        }
    }
}

// ---- DeviceListBackgroundView ------------------------------------------------

DeviceListBackgroundView::DeviceListBackgroundView(QWidget* parent)
    : QWidget(parent)
{
}

DeviceListWidget* DeviceListBackgroundView::list() const
{
    // The first DeviceListWidget below the layer, or null when there is none.
    return findChild<DeviceListWidget*>();
}

void DeviceListBackgroundView::showWithListOrigin(const QPoint& origin)
{
    DeviceListWidget* l = list();
    if (!l)
        return;
    // Raised above its siblings, then the list is moved and focused so keys and focus loss reach
    // it.
    show();
    raise();
    l->move(origin);
    l->setFocus(Qt::OtherFocusReason);
}

void DeviceListBackgroundView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The focus holder is taken before the list gets focus; QPointer turns it null if that widget
    // is deleted meanwhile.
    QWidget* focus = QApplication::focusWidget();
    if (m_savedFocusWidget != focus)
        m_savedFocusWidget = focus;
    if (DeviceListWidget* l = list())
        l->setFocus(Qt::OtherFocusReason);
}

void DeviceListBackgroundView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Focus goes back once and the pointer is cleared for the next show.
    if (m_savedFocusWidget) {
        m_savedFocusWidget->setFocus(Qt::OtherFocusReason);
        m_savedFocusWidget = nullptr;
    }
}

void DeviceListBackgroundView::mousePressEvent(QMouseEvent* event)
{
    // Presses on the list go to the list itself, so only presses beside it reach the layer.
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        hide();
}

// ---- DeviceListWidget ----------------------------------------------------------

DeviceListWidget::DeviceListWidget(QWidget* parent, DeviceSelector* selector)
    : QListWidget(parent)
    , m_selector(selector)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void DeviceListWidget::selectItem(QListWidgetItem* item)
{
    // Null items and calls while the list is hidden change nothing.
    if (!item || !isVisible())
        return;
    // takeRow is private to the selector and reached through friendship; hiding the layer then
    // gives the focus back.
    m_selector->takeRow(row(item));
    if (parentWidget())
        parentWidget()->hide();
}

void DeviceListWidget::keyPressEvent(QKeyEvent* event)
{
    // The base class moves the selection first, so Return acts on the row the arrows reached.
    QListWidget::keyPressEvent(event);
    if (!isVisible())
        return;
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const QList<QListWidgetItem*> selected = selectedItems();
        // Return takes a row only when exactly one is selected.
        if (selected.size() == 1)
            selectItem(selected.front());
    } else if (key == Qt::Key_Escape) {
        if (parentWidget())
            parentWidget()->hide();
    }
    // Accepted, so keys used by the list do not travel to its parents.
    event->accept();
}

void DeviceListWidget::mousePressEvent(QMouseEvent* event)
{
    QListWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        selectItem(itemAt(event->localPos().toPoint()));
}

void DeviceListWidget::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    // Any loss of focus, such as a click elsewhere or another window, closes the popup.
    if (parentWidget())
        parentWidget()->hide();
}

} // namespace PLOME_M
