// A stand-in for a host's track list in the drag tests: a window of its own process that takes
// file URL drops (text/uri-list) and prints what arrived, read back the way Linux hosts read it,
// by Qt and by GLib. Lines on standard output:
//   ready <X window id>                                  once the window is painted
//   over                                                 for each position it accepts
//   url <uri>\t<QUrl::toLocalFile>\t<g_filename_from_uri> for each URL of a drop
//   dropped <URL count>                                  after each drop
// A path that GLib refuses prints as "error: <message>".
// Usage: zelk_drop_target [x y width height]
#include <glib.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

const QString UriList = QStringLiteral("text/uri-list");

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray glibPath(const QByteArray& uri)
{
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(uri.constData(), nullptr, &error);
    QByteArray out;
    if (path) {
        out = path;
        g_free(path);
    } else {
        out = QByteArray("error: ") + (error ? error->message : "unknown");
        g_clear_error(&error);
    }
    return out;
}

class DropTarget : public QWidget
{
public:
    DropTarget() { setAcceptDrops(true); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(40, 90, 40));
        // Painted means mapped and exposed: the window now takes part in a drag.
        if (!m_ready) {
            m_ready = true;
            printLine("ready " + QByteArray::number(quint64(winId())));
        }
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasFormat(UriList))
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->mimeData()->hasFormat(UriList)) {
            event->acceptProposedAction();
            printLine("over");
        }
    }
    void dropEvent(QDropEvent* event) override
    {
        // The list as it came over the wire: lines ended by CR LF, comments starting with '#'.
        const QByteArray list = event->mimeData()->data(UriList);
        int count = 0;
        for (QByteArray uri : list.split('\n')) {
            uri = uri.trimmed();
            if (uri.isEmpty() || uri.startsWith('#'))
                continue;
            const QByteArray qtPath = QFile::encodeName(QUrl::fromEncoded(uri, QUrl::StrictMode).toLocalFile());
            printLine("url " + uri + '\t' + qtPath + '\t' + glibPath(uri));
            ++count;
        }
        event->acceptProposedAction();
        printLine("dropped " + QByteArray::number(count));
    }

private:
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QRect geometry(700, 100, 300, 300);
    if (argc == 5)
        geometry = QRect(atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    DropTarget target;
    target.setGeometry(geometry);
    target.show();
    return app.exec();
}
