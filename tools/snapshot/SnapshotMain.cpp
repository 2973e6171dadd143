// Renders every registered scene (or those whose name contains the filter) to
// <folder>/<name>@1x.png and <folder>/<name>@2x.png on the offscreen platform.
#include "tools/snapshot/Snapshot.h"

#include "ui/UIDefines.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

QImage render(QWidget* widget, qreal ratio)
{
    // The buffer is ratio times the widget's size in pixels. Setting the device pixel ratio makes
    // render() draw in logical coordinates scaled up. For example, a 640x480 window at ratio 2
    // gives a 1280x960 PNG.
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A QImage's pixels start uninitialised, so areas the widget leaves unpainted would hold
    // arbitrary data without this fill.
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s <folder> [name filter]\n       %s --list\n", program, program);
    // Exit code 2 marks wrong arguments; failures during a run return 1.
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Takes one or two arguments. With --list, a second argument is accepted but ignored.
    if (argc < 2 || argc > 3)
        return usage(argv[0]);
    if (std::strcmp(argv[1], "--list") == 0) {
        for (const snapshot::Scene& scene : snapshot::scenes())
            std::printf("%s\n", scene.name);
        return 0;
    }

    // Settings of the tool's own, before any model exists.
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    // Set before QApplication and any model exist, so settings looked up through XDG_CONFIG_HOME
    // land in the empty temporary folder rather than the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    // The offscreen platform lets the tool run without a display. A value already set in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    PLOME_M::UI::installFontSubstitution();
    QApplication app(argc, argv);
    // Points QSettings' native user scope at the same temporary folder. This covers settings that
    // do not go through XDG_CONFIG_HOME.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    PLOME_M::UI::initResources();
    QApplication::setFont(PLOME_M::UI::applicationFont());

    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Without a second argument the filter is empty and every scene is rendered. Otherwise the
    // filter matches as a case-sensitive substring of the name, so "save" selects both save
    // scenes.
    const QString filter = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();

    int written = 0;
    for (const snapshot::Scene& scene : snapshot::scenes()) {
        const QString name = QString::fromUtf8(scene.name);
        if (!filter.isEmpty() && !name.contains(filter))
            continue;
        // Each scene gets a fresh Context, destroyed at the end of the iteration, so no model,
        // host or shown step carries over to the next scene.
        snapshot::Context context;
        std::unique_ptr<QWidget> widget = scene.build(context);
        if (!widget) {
            std::fprintf(stderr, "%s: no widget\n", scene.name);
            return 1;
        }
        // Pumping 50 ms lets the show and layout events settle before the shown steps run; showing
        // would otherwise undo states those steps set. The further 20 ms handles events the steps
        // post.
        widget->show();
        snapshot::Context::pumpFor(50);
        context.runShownSteps();
        snapshot::Context::pumpFor(20);
        for (int ratio : {1, 2}) {
            const QString file = out.filePath(QStringLiteral("%1@%2x.png").arg(name).arg(ratio));
            // The first failed save ends the run with 1; files already written stay.
            if (!render(widget.get(), ratio).save(file, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
        widget.reset(); // before the context's model
        ++written;
    }
    // Counts only scenes that passed the filter, so this prints 0 when the filter matched none.
    std::printf("%d scenes written to %s\n", written, qPrintable(out.path()));
    return 0;
}
