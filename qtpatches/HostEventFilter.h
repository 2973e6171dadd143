// The changes to Qt's input handling for a Qt that runs inside a host, as one application
// event filter over the widget windows' own events (it sees them before Qt's widget window
// delivers them, and delivers them itself where it must act afterwards).
//
// - A mouse press in a window with an open text field outside that field commits the field
//   before the press is handled (always).
// - With the plug-in application attribute and the plug-in mode flag (a VST 3 host), keys from
//   the window system never reach the widgets: they go to the host's window, and Qt sees only
//   the keys the host forwards through the plug-in view (sent to the focus widget directly).
// - With the attribute alone, a key the widgets do not accept, and every space key, also goes
//   on to the host's window after Qt has had it.
// - Keys for an open text field stay with the field in every case.
// Without the attribute (no plug-in, or the plug-in joined a host's own Qt application) both
// key changes are inert and Qt delivers keys as stock Qt does.
//
// In the plug-in's own application the filter is the application's; in a host's own Qt
// application it filters only the windows of the plug-in's widgets given to watch(), and the
// application's filters stay the host's.
//
// Main thread only; install() and uninstall() may be called elsewhere and then act there later.
#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;
class QWindow;

namespace PLOME_M {

class HostEventFilter : public QObject
{
    Q_OBJECT

public:
    // Makes the filter (once; a second call does nothing): on the application when it is the
    // plug-in's own (PluginMode::isOwnApplication), else for the windows given to watch().
    static void install();
    static void uninstall();
    static bool isInstalled();
    // True when the filter is the application's.
    static bool filtersApplication();
    // Filters the window of widget's top-level widget, when the filter is not the application's;
    // the window must exist. Main thread only.
    static void watch(QWidget* widget);

    // Where keys for the host go: answers whether the key was handed over. The default sends
    // the key's X event to the host window the key's window is embedded in.
    using HostKeySink = std::function<bool(const QWindow* window, const QKeyEvent& key)>;
    static void setHostKeySink(HostKeySink sink); // an empty sink restores the default

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HostEventFilter();
    ~HostEventFilter() override;

    bool handleKey(QWindow* window, QKeyEvent* key);
};

} // namespace PLOME_M
