// A host with a Qt 5 application of its own, made before it loads the bundle: the plug-in joins
// that application, and its editor opened and closed leaves everything application-wide as the
// host set it, while the editor's widgets still get the editor's font.
#include "tests/host/BundleHost.h"
#include "tests/support/QtEventFilters.h"
#include "tests/support/ScopedEnv.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QWindow>
#include <qpa/qwindowsysteminterface_p.h>

#include <cstdlib>
#include <vector>

using namespace hosttest;
using namespace Steinberg;
using zelktest::eventFilters;

namespace {

const QString EditorFamily = QStringLiteral("M+ 1c");

// What is application-wide and observable from the host (Qt's private data included).
struct ApplicationState
{
    QFont font;
    QFont menuFont;
    QPalette palette;
    QStyle* style;
    std::vector<QObject*> filters;
    QStringList substitutes;
    bool overrideCursor;
    std::vector<bool> attributes;
    bool synchronousWindowSystemEvents;

    static ApplicationState now()
    {
        std::vector<bool> attributes;
        for (int a = 0; a < Qt::AA_AttributeCount; ++a)
            attributes.push_back(QCoreApplication::testAttribute(Qt::ApplicationAttribute(a)));
        return {QApplication::font(),
                QApplication::font("QMenu"),
                QApplication::palette(),
                QApplication::style(),
                eventFilters(QCoreApplication::instance()),
                QFont::substitutes(EditorFamily),
                QApplication::overrideCursor() != nullptr,
                attributes,
                QWindowSystemInterfacePrivate::synchronousWindowSystemEvents};
    }
};

void expectSame(const ApplicationState& now, const ApplicationState& before, bool withSubstitutes)
{
    EXPECT_EQ(now.font, before.font) << now.font.toString().toStdString();
    EXPECT_EQ(now.menuFont, before.menuFont) << now.menuFont.toString().toStdString();
    EXPECT_TRUE(now.palette == before.palette);
    EXPECT_EQ(now.style, before.style);
    EXPECT_EQ(now.filters, before.filters);
    if (withSubstitutes) {
        EXPECT_EQ(now.substitutes, before.substitutes);
    }
    EXPECT_EQ(now.overrideCursor, before.overrideCursor);
    EXPECT_EQ(now.attributes, before.attributes);
    EXPECT_EQ(now.synchronousWindowSystemEvents, before.synchronousWindowSystemEvents);
}

// The host's own filter on its application.
class HostFilter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent*) override { return false; }
};

// The plug-in's editor window among the application's widgets.
QWidget* editorWindow()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->inherits("PLOME_M::Editor"))
            return widget;
    return nullptr;
}

} // namespace

TEST(HostQtApplication, EditorOpenedAndClosedLeavesTheApplicationAsTheHostSetIt)
{
    const zelktest::ScopedEnv noInstrument("ZELK_USBBULK_DRIVER", "/nonexistent/HalvexUSBBulk.so");
    int argc = 0;
    QApplication app(argc, nullptr);
    // The host's own settings, each unlike the editor's.
    QFont hostFont(QStringLiteral("DejaVu Serif"));
    hostFont.setPixelSize(17);
    hostFont.setItalic(true);
    QApplication::setFont(hostFont);
    QFont menuFont(QStringLiteral("DejaVu Sans Mono"));
    menuFont.setPixelSize(15);
    QApplication::setFont(menuFont, "QMenu");
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Qt::darkCyan);
    QApplication::setPalette(palette);
    QApplication::setStyle(QStringLiteral("Fusion"));
    HostFilter hostFilter;
    app.installEventFilter(&hostFilter);
    QFont::insertSubstitution(EditorFamily, QStringLiteral("DejaVu Sans"));
    QWidget hostWindow;
    auto* hostField = new QLineEdit(&hostWindow);
    hostWindow.show();
    QApplication::setActiveWindow(&hostWindow);
    hostField->setFocus();
    const ApplicationState before = ApplicationState::now();

    {
        InitialisedPlugin loaded;
        ASSERT_TRUE(loaded) << loaded.bundle.error();
        Instance& plugin = loaded.plugin;
        HostContext& host = loaded.host;
        EXPECT_EQ(QCoreApplication::instance(), &app);
        expectSame(ApplicationState::now(), before, false);

        IPtr<IPlugView> view = owned(plugin.controller->createView(Vst::ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
        host.runLoop.run(100);
        QWidget* editor = editorWindow();
        ASSERT_NE(editor, nullptr);

        // The editor's font is its window's: every label in it has it, none the host's.
        const QList<QLabel*> labels = editor->findChildren<QLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        for (QLabel* label : labels) {
            EXPECT_EQ(label->font().family(), EditorFamily) << label->text().toStdString();
            EXPECT_FALSE(label->font().italic()) << label->text().toStdString();
        }
        EXPECT_EQ(editor->font().pixelSize(), 12);
        // The editor's family stands for the installed one, the host's own substitute after it.
        const QStringList substitutes = QFont::substitutes(EditorFamily);
        EXPECT_EQ(substitutes.value(0).compare(QStringLiteral("DejaVu Sans"), Qt::CaseInsensitive), 0);
        EXPECT_TRUE(substitutes.contains(QStringLiteral("M PLUS 1"), Qt::CaseInsensitive));
        // Its input filter watches its own window, not the application.
        const std::vector<QObject*> windowFilters = eventFilters(editor->window()->windowHandle());
        ASSERT_EQ(windowFilters.size(), 1u);
        EXPECT_STREQ(windowFilters[0]->metaObject()->className(), "PLOME_M::HostEventFilter");
        expectSame(ApplicationState::now(), before, false);

        // Keys the host forwards while its own widget has the focus stay the host's; focus lost
        // leaves the host's active window and its popups alone.
        EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
        EXPECT_TRUE(hostField->text().isEmpty());
        EXPECT_EQ(view->onFocus(true), kResultOk);
        EXPECT_EQ(QApplication::activeWindow(), editor->window());
        QApplication::setActiveWindow(&hostWindow);
        EXPECT_EQ(view->onFocus(false), kResultOk);
        EXPECT_EQ(QApplication::activeWindow(), &hostWindow);

        EXPECT_EQ(view->removed(), kResultOk);
        view = nullptr;
        host.runLoop.run(50);
        expectSame(ApplicationState::now(), before, false);
        EXPECT_EQ(plugin.component->terminate(), kResultOk);
    }
    expectSame(ApplicationState::now(), before, true);
    EXPECT_EQ(hostWindow.font(), hostFont);
    EXPECT_EQ(hostField->font(), hostFont);
    EXPECT_EQ(QCoreApplication::instance(), &app);
}
