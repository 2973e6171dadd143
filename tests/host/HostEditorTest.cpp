// The editor in a host window of ours on a virtual X server: the bundle's view embedded in an
// X11 window with a plug frame that offers a run loop, painted, clicked, and gone after removed;
// two instances showing editors at once.
#include "tests/host/BundleHost.h"
#include "tests/support/VirtualDisplay.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace hosttest;
using zelktest::VirtualDisplay;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The selected tab's fill, and places inside the first two tabs and on the connection
// badge's top edge that no text covers.
constexpr unsigned long SelectedTab = 0x424542;
constexpr int TabY = 475;
constexpr int FirstTabX = 5;
constexpr int SecondTabX = 133;
constexpr int BadgeX = 73;
constexpr int BadgeY = 9;
// A click in the middle of the second tab ("Import").
constexpr int SecondTabCentreX = 192;
constexpr int TabCentreY = 448;

// The badge's frame colours: offline, not ready, online.
bool isBadgeColour(unsigned long pixel)
{
    return pixel == 0x747474 || pixel == 0xED939A || pixel == 0x759CEC;
}
// The longest wait for the plug-in to draw or tear down, under load and sanitizers.
constexpr int WaitMs = 15000;

int s_xErrors = 0;

int countError(Display*, XErrorEvent*)
{
    ++s_xErrors;
    return 0;
}

// The host's side of the X server: its windows, their children and their pixels.
class HostDisplay
{
public:
    explicit HostDisplay(const std::string& name)
    {
        XSetErrorHandler(&countError);
        m_display = XOpenDisplay(name.c_str());
    }
    ~HostDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    HostDisplay(const HostDisplay&) = delete;
    HostDisplay& operator=(const HostDisplay&) = delete;

    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }

    Window createWindow(int x, int y)
    {
        const int screen = DefaultScreen(m_display);
        const Window window = XCreateSimpleWindow(m_display, root(), x, y, 700, 520, 0,
                                                  BlackPixel(m_display, screen),
                                                  WhitePixel(m_display, screen));
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }

    std::vector<Window> children(Window window)
    {
        XSync(m_display, False);
        Window rootReturn = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(m_display, window, &rootReturn, &parent, &list, &count)) {
            result.assign(list, list + count);
            if (list)
                XFree(list);
        }
        return result;
    }

    // The colour at (x, y) of window as 0xRRGGBB, or ~0 when it cannot be read.
    unsigned long pixel(Window window, int x, int y)
    {
        XSync(m_display, False);
        XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return ~0ul;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

    bool geometry(Window window, int& x, int& y, unsigned& width, unsigned& height)
    {
        Window rootReturn = 0;
        unsigned border = 0;
        unsigned depth = 0;
        return XGetGeometry(m_display, window, &rootReturn, &x, &y, &width, &height, &border, &depth);
    }

    void watchStructure(Window window)
    {
        XSelectInput(m_display, window, StructureNotifyMask);
        XSync(m_display, False);
    }

    // The structure events of a watched window that arrived so far (MapNotify, UnmapNotify,
    // ReparentNotify with the new parent, DestroyNotify), oldest first.
    struct Change
    {
        int type;
        Window parent;
    };
    std::vector<Change> changes(Window window)
    {
        XSync(m_display, False);
        XEvent event;
        while (XCheckWindowEvent(m_display, window, StructureNotifyMask, &event))
            m_changes.push_back({event.type, event.type == ReparentNotify ? event.xreparent.parent : 0});
        return m_changes;
    }

    // A press and release of the first button at (x, y) of window, as a user's click.
    void click(Window window, int x, int y)
    {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, root(), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(m_display, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display = nullptr;
    std::vector<Change> m_changes;
};

// Brings up the virtual X server and points the plug-in's Qt at it.
class HostEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        if (VirtualDisplay::program().empty())
            GTEST_SKIP() << "Xvfb is not installed (package xvfb; scripts/test installs it)";
        m_server = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(m_server->name().empty()) << m_server->error();
        setenv("DISPLAY", m_server->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        m_host = std::make_unique<HostDisplay>(m_server->name());
        ASSERT_NE(m_host->display(), nullptr) << "cannot open " << m_server->name();
        s_xErrors = 0;
    }
    void TearDown() override
    {
        m_host.reset();
        m_server.reset();
    }

    HostDisplay& x() { return *m_host; }

    // The one child of window once it shows colour at (x, y), running loop meanwhile; by
    // default once the first tab shows selected.
    Window shownEditor(RunLoop& loop, Window window, unsigned long colour = SelectedTab, int x = FirstTabX,
                       int y = TabY)
    {
        Window editor = 0;
        loop.run(WaitMs, [&] {
            const std::vector<Window> list = m_host->children(window);
            editor = list.size() == 1 ? list.front() : 0;
            return editor && m_host->pixel(window, x, y) == colour;
        });
        return editor;
    }

    bool childless(RunLoop& loop, Window window)
    {
        return loop.run(WaitMs, [&] { return m_host->children(window).empty(); });
    }

    IPtr<IPlugView> createView(const Instance& instance)
    {
        IPlugView* view = instance.controller->createView(ViewType::kEditor);
        return view ? owned(view) : nullptr;
    }

private:
    std::unique_ptr<VirtualDisplay> m_server;
    std::unique_ptr<HostDisplay> m_host;
};

void* windowHandle(Window window)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}

} // namespace

TEST_F(HostEditor, EmbeddedPaintedClickedAndGoneAfterRemoved)
{
    const size_t topLevelsBefore = x().children(x().root()).size();
    Bundle bundle;
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    Instance plugin = createInstance(bundle);
    ASSERT_TRUE(plugin);
    HostContext host;
    ASSERT_EQ(plugin.component->initialize(&host), kResultOk);

    IPtr<IPlugView> view = createView(plugin);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
    PlugFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    const Window window = x().createWindow(10, 10);

    for (int opening = 1; opening <= 2; ++opening) {
        ASSERT_EQ(view->attached(windowHandle(window), kPlatformTypeX11EmbedWindowID), kResultOk) << opening;
        // The frame's run loop drives the editor while it is open.
        EXPECT_EQ(frame.runLoop.timerCount(), 1u);
        EXPECT_EQ(host.runLoop.timerCount(), 0u);

        const Window editor = shownEditor(frame.runLoop, window);
        ASSERT_NE(editor, 0u) << "no painted editor window in the host window, opening " << opening;
        int ex = -1;
        int ey = -1;
        unsigned width = 0;
        unsigned height = 0;
        ASSERT_TRUE(x().geometry(editor, ex, ey, width, height));
        EXPECT_EQ(ex, 0);
        EXPECT_EQ(ey, 0);
        EXPECT_EQ(width, 640u);
        EXPECT_EQ(height, 480u);
        EXPECT_NE(x().pixel(window, SecondTabX, TabY), SelectedTab);
        EXPECT_TRUE(isBadgeColour(x().pixel(window, BadgeX, BadgeY))) << std::hex << x().pixel(window, BadgeX, BadgeY);
        EXPECT_EQ(x().pixel(window, 650, 490), 0xFFFFFFu); // the host's own background beside it

        // A click on the second tab reaches the editor, which selects it.
        x().click(window, SecondTabCentreX, TabCentreY);
        EXPECT_TRUE(frame.runLoop.run(WaitMs, [&] {
            return x().pixel(window, SecondTabX, TabY) == SelectedTab && x().pixel(window, FirstTabX, TabY) != SelectedTab;
        })) << "the click did not reach the editor, opening " << opening;

        // Removed: unmapped before it leaves the host's window (never shown on its own), then
        // destroyed.
        x().watchStructure(editor);
        EXPECT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(frame.runLoop.timerCount(), 0u);
        EXPECT_EQ(host.runLoop.timerCount(), 1u);
        EXPECT_TRUE(childless(host.runLoop, window)) << "a window stayed in the host window, opening " << opening;
        std::vector<HostDisplay::Change> seen;
        EXPECT_TRUE(host.runLoop.run(WaitMs, [&] {
            seen = x().changes(editor);
            return !seen.empty() && seen.back().type == DestroyNotify;
        })) << "the editor's window was not destroyed, opening " << opening;
        bool unmapped = false;
        for (const HostDisplay::Change& change : seen) {
            unmapped = unmapped || change.type == UnmapNotify;
            EXPECT_NE(change.type, MapNotify) << opening;
            if (change.type == ReparentNotify) {
                EXPECT_TRUE(unmapped) << "moved out of the host window while mapped, opening " << opening;
            }
        }
    }

    view = nullptr;
    EXPECT_EQ(frame.refs.load(), 0);
    EXPECT_EQ(plugin.component->terminate(), kResultOk);
    plugin = Instance();
    // With the last instance gone no window of the plug-in is left on the server.
    EXPECT_TRUE(host.runLoop.run(WaitMs, [&] { return x().children(x().root()).size() == topLevelsBefore + 1; }))
        << x().children(x().root()).size() << " top-level windows";
    EXPECT_EQ(s_xErrors, 0);
}

TEST_F(HostEditor, TwoInstancesShowEditorsAtOnce)
{
    Bundle bundle;
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    Instance a = createInstance(bundle);
    Instance b = createInstance(bundle);
    ASSERT_TRUE(a && b);
    HostContext host;
    ASSERT_EQ(a.component->initialize(&host), kResultOk);
    ASSERT_EQ(b.component->initialize(&host), kResultOk);
    IPtr<IPlugView> viewA = createView(a);
    IPtr<IPlugView> viewB = createView(b);
    ASSERT_TRUE(viewA && viewB);
    PlugFrame frameA;
    PlugFrame frameB;
    viewA->setFrame(&frameA);
    viewB->setFrame(&frameB);
    const Window windowA = x().createWindow(0, 0);
    const Window windowB = x().createWindow(560, 500);

    ASSERT_EQ(viewA->attached(windowHandle(windowA), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_EQ(viewB->attached(windowHandle(windowB), kPlatformTypeX11EmbedWindowID), kResultOk);
    const Window editorA = shownEditor(frameB.runLoop, windowA);
    const Window editorB = shownEditor(frameB.runLoop, windowB);
    ASSERT_NE(editorA, 0u);
    ASSERT_NE(editorB, 0u);
    EXPECT_NE(editorA, editorB);

    // A click on one editor changes that one only.
    x().click(windowB, SecondTabCentreX, TabCentreY);
    EXPECT_TRUE(frameB.runLoop.run(WaitMs, [&] { return x().pixel(windowB, SecondTabX, TabY) == SelectedTab; }));
    EXPECT_EQ(x().pixel(windowA, FirstTabX, TabY), SelectedTab);
    EXPECT_NE(x().pixel(windowA, SecondTabX, TabY), SelectedTab);

    // Removing the newer view hands the pump to the older one's frame; the other editor stays.
    EXPECT_EQ(viewB->removed(), kResultOk);
    EXPECT_EQ(frameA.runLoop.timerCount(), 1u);
    EXPECT_TRUE(childless(frameA.runLoop, windowB));
    EXPECT_EQ(shownEditor(frameA.runLoop, windowA), editorA);

    // Opened again, then its plug-in terminated with the view still attached: the editor goes
    // with the plug-in, and the view's own removed and release find nothing to undo.
    ASSERT_EQ(viewB->attached(windowHandle(windowB), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_NE(shownEditor(frameB.runLoop, windowB), 0u);
    EXPECT_EQ(b.component->terminate(), kResultOk);
    EXPECT_TRUE(childless(frameB.runLoop, windowB));
    EXPECT_EQ(viewB->removed(), kResultOk);
    viewB = nullptr;
    EXPECT_EQ(shownEditor(frameA.runLoop, windowA), editorA);

    // A host that releases its view without removed leaves no window either.
    viewA = nullptr;
    EXPECT_TRUE(childless(host.runLoop, windowA));
    EXPECT_EQ(frameA.runLoop.timerCount(), 0u);
    EXPECT_EQ(a.component->terminate(), kResultOk);
    EXPECT_EQ(s_xErrors, 0);
}
