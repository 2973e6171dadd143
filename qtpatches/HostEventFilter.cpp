#include "qtpatches/HostEventFilter.h"

#include "platform/NativeTextField.h"
#include "platform/X11Window.h"
#include "qtpatches/PluginMode.h"
#include "qtpatches/WindowWidget.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace PLOME_M {

namespace {

QPointer<HostEventFilter> s_filter;
bool s_filtersApplication = false;

HostEventFilter::HostKeySink& sink()
{
    static HostEventFilter::HostKeySink keySink;
    return keySink;
}

void toHost(const QWindow* window, const QKeyEvent& key)
{
    if (sink())
        sink()(window, key);
    else
        x11::forwardKeyToHost(window, key);
}

bool isOpenField(QObject* object)
{
    auto* field = qobject_cast<NativeTextField*>(object);
    return field && field->isOpen();
}

// Commits the open field of window's widget when the press at global lies outside it.
void closeTextField(QWindow* window, const QPointF& global)
{
    QWidget* widget = windowWidget(window);
    NativeTextField* field = findOpenTextField(widget);
    if (!field)
        return;
    const QRect fieldRect(field->mapTo(widget, QPoint(0, 0)), field->size());
    const QPoint click = widget->mapFromGlobal(
        QPoint(int(std::lround(global.x())), int(std::lround(global.y()))));
    if (fieldRect.contains(click))
        return;
    if (QWidget* owner = field->owner()) {
        QEvent commit(TextFieldCommitEvent);
        QCoreApplication::sendEvent(owner, &commit);
    }
}

bool keysGoToHostOnly()
{
    return PluginMode::isPluginApplication() && PluginMode::isVSTPluginModeEnabled();
}

} // namespace

HostEventFilter::HostEventFilter() = default;

HostEventFilter::~HostEventFilter() = default;

void HostEventFilter::install()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (app->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(app, [] { install(); }, Qt::QueuedConnection);
        return;
    }
    if (s_filter)
        return;
    s_filter = new HostEventFilter;
    s_filter->setParent(app); // goes with the application at the latest
    s_filtersApplication = PluginMode::isOwnApplication();
    if (s_filtersApplication)
        app->installEventFilter(s_filter);
}

void HostEventFilter::uninstall()
{
    HostEventFilter* filter = s_filter.data();
    if (!filter)
        return;
    s_filter = nullptr;
    if (filter->thread() == QThread::currentThread())
        delete filter; // removes itself from the application's filters
    else
        filter->deleteLater();
}

bool HostEventFilter::isInstalled()
{
    return !s_filter.isNull();
}

bool HostEventFilter::filtersApplication()
{
    return s_filter && s_filtersApplication;
}

void HostEventFilter::watch(QWidget* widget)
{
    if (!s_filter || s_filtersApplication || !widget)
        return;
    // A second installation on the same window moves the filter to the front, nothing more.
    if (QWindow* window = widget->window()->windowHandle())
        window->installEventFilter(s_filter);
}

void HostEventFilter::setHostKeySink(HostKeySink keySink)
{
    sink() = std::move(keySink);
}

bool HostEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (!event->spontaneous())
        return false; // sent by us or by the plug-in view: stock handling
    const QEvent::Type type = event->type();
    if (watched->isWidgetType()) {
        // Shortcuts of the widgets are keys too: claimed, so that the key event comes, and
        // then goes to the host.
        if (type == QEvent::ShortcutOverride && keysGoToHostOnly() && !isOpenField(watched)) {
            event->accept();
            return true;
        }
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !windowWidget(window))
        return false;
    if (type == QEvent::MouseButtonPress) {
        closeTextField(window, static_cast<QMouseEvent*>(event)->screenPos());
        return false;
    }
    return handleKey(window, static_cast<QKeyEvent*>(event));
}

bool HostEventFilter::handleKey(QWindow* window, QKeyEvent* key)
{
    if (!PluginMode::isPluginApplication() || isOpenField(window->focusObject()))
        return false;
    if (PluginMode::isVSTPluginModeEnabled()) {
        toHost(window, *key);
        return true;
    }
    // Qt first, the host afterwards: the window delivers the key here and now.
    static_cast<QObject*>(window)->event(key);
    if (key->key() == Qt::Key_Space || !key->isAccepted())
        toHost(window, *key);
    return true;
}

} // namespace PLOME_M
