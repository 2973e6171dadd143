// The editor in a host window of ours on a virtual X server: the bundle's view embedded in an
// X11 window with a plug frame that offers a run loop, painted, clicked, and gone after removed;
// two instances showing editors at once.
#include "tests/host/HostDisplay.h"

#include <vector>

using namespace hosttest;
using namespace hosttest::editor;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A click in the middle of the second tab ("Import").
constexpr int SecondTabCentreX = tabCentreX(1);

} // namespace

TEST_F(HostEditor, EmbeddedPaintedClickedAndGoneAfterRemoved)
{
    const size_t topLevelsBefore = x().children(x().root()).size();
    InitialisedPlugin loaded;
    ASSERT_TRUE(loaded) << loaded.bundle.error();
    Instance& plugin = loaded.plugin;
    HostContext& host = loaded.host;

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
    EXPECT_EQ(xErrorCount(), 0);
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
    EXPECT_EQ(xErrorCount(), 0);
}
