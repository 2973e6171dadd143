// A host whose loop wakes only for descriptors (the reference host's kind) calling back from
// inside the plug-in's performEdit, which comes from inside a pump of that loop: it ends or
// restarts the instance there (HostEditCall.h), each case in a process of its own; the same from
// a source of its own on the default GLib main context, which it never iterates itself (a
// library's): the plug-in's run-loop callbacks run it; it runs a loop of its own inside
// performEdit, as a modal question would, during which the editor on the test's virtual X server
// still takes a click and repaints; and it initializes the instance there again on a context of
// another run loop, freeing the first context and loop.
#include "tests/host/HostEditCall.h"

#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <memory>
#include <unistd.h>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;
using namespace hosttest::editor;
using namespace Steinberg;

namespace {

int runInDescriptorHost(InsideEdit action, const ActionPlace& place = nullptr)
{
    alarm(100);
    PollRunLoop runLoop;
    NamedHost context(u"Descriptor Host", &runLoop);
    return runInsideEdit(
        action, &context, [&](int ms, const std::function<bool()>& done) { return runLoop.run(ms, done); }, place);
}

// An idle source of the host's on the default main context runs the action.
void onHostGLibSource(std::function<void()> act)
{
    using Action = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer held) -> gboolean {
            (*static_cast<Action*>(held))();
            return G_SOURCE_REMOVE;
        },
        new Action(std::move(act)), [](gpointer held) { delete static_cast<Action*>(held); });
}

// Terminate and initialize on a second context inside performEdit; the first context and its
// loop are freed as soon as that loop's round returns. 0 when the instance let go of the first at
// terminate's answer and the second loop alone serves it from then on.
int runOnSecondContext()
{
    alarm(100);
    auto fail = [](int status, const char* what) {
        std::fprintf(stderr, "second-context host: %s\n", what);
        return status;
    };
    Bundle bundle;
    if (!bundle.factory())
        return fail(50, bundle.error().c_str());
    auto firstLoop = std::make_unique<PollRunLoop>();
    auto first = std::make_unique<NamedHost>(u"Descriptor Host", firstLoop.get());
    PollRunLoop secondLoop;
    NamedHost second(u"Second Host", &secondLoop);
    Instance plugin = createInstance(bundle);
    ActingHandler handler;
    if (!plugin || plugin.component->initialize(first.get()) != kResultOk
        || plugin.controller->setComponentHandler(&handler) != kResultOk)
        return fail(51, "the instance did not start");

    bool acted = false;
    bool firstLetGo = false;
    bool secondTaken = false;
    tresult restarted = kResultFalse;
    handler.onEdit = [&] {
        acted = true;
        const bool terminated = plugin.component->terminate() == kResultOk;
        firstLetGo = terminated && firstLoop->handlerCount() == 0 && firstLoop->timerCount() == 0
                     && firstLoop->refs == 0 && first->refs == 0;
        restarted = plugin.component->initialize(&second);
        secondTaken = secondLoop.handlerCount() + secondLoop.timerCount() > 0;
        plugin.controller->setComponentHandler(&handler);
    };
    if (!firstLoop->run(15000, [&] { return acted; }))
        return fail(52, "no edit of the host parameter: the instrument never came online");
    first.reset();
    firstLoop.reset();
    if (!firstLetGo)
        return fail(53, "after terminate the instance still held the first context or its run loop");
    if (restarted != kResultOk)
        return fail(54, "initialize on the second context failed");
    if (!secondTaken)
        return fail(55, "the second context's run loop got neither handler nor timer");
    // The edit flag toggles every 500 ms: three of them on the second loop alone.
    const int before = handler.flagEdits();
    if (!secondLoop.run(10000, [&] { return handler.flagEdits() >= before + 3; }))
        return fail(56, "no edits reached the host while only the second loop ran");

    plugin.controller->setComponentHandler(nullptr);
    if (plugin.component->terminate() != kResultOk)
        return fail(57, "terminate on the second context failed");
    if (secondLoop.handlerCount() != 0 || secondLoop.timerCount() != 0)
        return fail(58, "terminate left something registered with the second loop");
    plugin = Instance();
    return 0;
}

} // namespace

TEST(HostDescriptorLoop, AnInitializeInsidePerformEditServesTheNewContextAlone)
{
    const ScopedDeathTestStyle style("threadsafe");
    EXPECT_EXIT(std::exit(runOnSecondContext()), testing::ExitedWithCode(0), cleanOutput());
}

TEST(HostDescriptorLoop, TheHostEndsOrRestartsTheInstanceInsidePerformEdit)
{
    const ScopedDeathTestStyle style("threadsafe");
    for (const InsideEditCase& c : InsideEditCases)
        EXPECT_EXIT(std::exit(runInDescriptorHost(c.action)), testing::ExitedWithCode(0), cleanOutput()) << c.name;
}

TEST(HostDescriptorLoop, TheHostEndsOrRestartsTheInstanceFromASourceOnTheDefaultMainContext)
{
    const ScopedDeathTestStyle style("threadsafe");
    for (const InsideEditCase& c : InsideEditCases)
        EXPECT_EXIT(std::exit(runInDescriptorHost(c.action, onHostGLibSource)), testing::ExitedWithCode(0),
                    cleanOutput())
            << c.name;
}

TEST_F(HostEditor, AHostLoopInsidePerformEditStillDrivesTheEditor)
{
    Bundle bundle;
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    PlugFrameWith<PollRunLoop> frame;
    PollRunLoop& loop = frame.runLoop;
    NamedHost context(u"Descriptor Host", &loop);
    ActingHandler handler;
    Instance plugin = createInstance(bundle);
    ASSERT_TRUE(plugin);
    ASSERT_EQ(plugin.component->initialize(&context), kResultOk);
    ASSERT_EQ(plugin.controller->setComponentHandler(&handler), kResultOk);
    IPtr<IPlugView> view = createView(plugin);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    const Window window = x().createWindow(0, 0);
    ASSERT_EQ(view->attached(windowHandle(window), kPlatformTypeX11EmbedWindowID), kResultOk);
    auto tabShown = [&](int tab) { return x().pixel(window, tabCornerX(tab), TabY) == SelectedTab; };
    ASSERT_TRUE(loop.run(WaitMs, [&] { return tabShown(0); })) << "no painted editor in the host window";
    ASSERT_TRUE(loop.run(WaitMs, [&] { return handler.flagEdits() > 0; })) << "the instrument never came online";

    // Inside the next edit, a modal question: the host serves the plug-in's run loop until the
    // user's click on the "Import" tab shows (or the longest wait passed).
    bool answered = false;
    bool switchedInside = false;
    handler.onEdit = [&] {
        x().click(window, tabCentreX(1), TabCentreY);
        switchedInside = loop.run(WaitMs, [&] { return tabShown(1); });
        answered = true;
    };
    ASSERT_TRUE(loop.run(WaitMs, [&] { return answered; })) << "no edit came";
    EXPECT_TRUE(switchedInside) << "the editor took nothing while the host's loop ran inside performEdit";
    EXPECT_TRUE(loop.run(WaitMs, [&] { return tabShown(1); })) << "the click never reached the editor";

    EXPECT_EQ(view->removed(), kResultOk);
    view->setFrame(nullptr);
    view = nullptr;
    plugin.controller->setComponentHandler(nullptr);
    EXPECT_EQ(plugin.component->terminate(), kResultOk);
}
