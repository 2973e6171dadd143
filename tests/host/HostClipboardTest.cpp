// Copy and paste between the Save page's file-name field and a host whose main thread owns the
// X clipboard on its own connection and answers selection requests only from its own loop, the
// loop that also drives the plug-in: neither side may wait for that thread.
#include "tests/host/HostEditorUse.h"

#include <algorithm>
#include <chrono>

// Last: Xlib's macros would clash with the headers above.
#include "tests/support/X11Selection.h"

using namespace hosttest;
using zelktest::X11Selection;
using Answer = zelktest::X11Selection::Answer;

namespace {

using Clock = std::chrono::steady_clock;

// The plug-in's wait for a clipboard owner's answer.
constexpr int PasteTimeoutMs = 3000;
// A paste that waits for the host's answer in the host's loop holds it for the whole time-out
// (or Qt's own clipboard's longer one), since the host answers only between its rounds; the
// editor's own work between two rounds stays far below that, even on a loaded machine.
constexpr long LoopBoundMs = PasteTimeoutMs;

class HostClipboard : public HostEditorUse
{
protected:
    void SetUp() override
    {
        HostEditorUse::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Display* display = x().display();
        owner = XCreateSimpleWindow(display, x().root(), 0, 0, 10, 10, 0, 0, 0);
        XSync(display, False);
        clipboard = std::make_unique<X11Selection>(display, owner);
    }
    void TearDown() override
    {
        clipboard.reset();
        HostEditorUse::TearDown();
    }

    // The editor's Save page with the file-name field open and holding the X input focus.
    void openNameField()
    {
        ASSERT_NO_FATAL_FAILURE(openEditor());
        ASSERT_TRUE(online());
        ASSERT_TRUE(clickTab(SaveTab)) << "the Save page did not show";
        click(files::NameFieldX, files::NameFieldY);
        ASSERT_TRUE(waitFor([&] { return x().inputFocus() != window; })) << "the name field did not take the X focus";
    }

    // The host's loop, answering the clipboard's requests between its rounds, until done holds
    // or ms passed. The longest time between two rounds goes into longestGapMs.
    bool serveUntil(const std::function<bool()>& done, int ms = WaitMs)
    {
        Clock::time_point last = Clock::now();
        return waitFor([&] {
            const long gap = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count());
            longestGapMs = std::max(longestGapMs, gap);
            clipboard->serve();
            last = Clock::now();
            return done();
        }, ms);
    }
    void serveFor(int ms)
    {
        serveUntil([] { return false; }, ms);
    }

    // Commits the field with Return and saves: true once the file of that name is written.
    bool savedAs(const std::string& name)
    {
        if (!x().key(XK_Return) || !waitFor([&] { return x().inputFocus() == window; }))
            return false;
        click(files::ExecuteX, files::ExecuteY);
        return waitFor([&] { return std::filesystem::exists(documents + "/" + name + ".K3V"); });
    }
    std::vector<std::string> savedFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(documents))
            names.push_back(entry.path().filename().string());
        return names;
    }

    Window owner = 0;
    std::unique_ptr<X11Selection> clipboard;
    long longestGapMs = 0;
};

} // namespace

TEST_F(HostClipboard, PastingTheHostsTextNeverHoldsItsLoop)
{
    ASSERT_NO_FATAL_FAILURE(openNameField());
    clipboard->own("Pasted Take");
    ASSERT_TRUE(x().controlKey(XK_a));
    ASSERT_TRUE(x().controlKey(XK_v));
    ASSERT_TRUE(serveUntil([&] { return clipboard->answersTaken() >= 1; })) << "the editor never took the answer";
    // The text went to the main thread before the answer was taken: a round of the loop puts it
    // into the field, before the key that commits it arrives.
    serveFor(300);
    RecordProperty("longestLoopGapMs", int(longestGapMs));
    EXPECT_LT(longestGapMs, LoopBoundMs);
    snapshot("pasted");
    ASSERT_TRUE(savedAs("Pasted Take")) << "files: " << testing::PrintToString(savedFiles());
}

TEST_F(HostClipboard, TheHostReadsTheCopiedTextWhileItsOwnThreadWaits)
{
    ASSERT_NO_FATAL_FAILURE(openNameField());
    ASSERT_TRUE(x().type("Copied Take"));
    ASSERT_TRUE(x().controlKey(XK_a));
    ASSERT_TRUE(x().controlKey(XK_c));
    ASSERT_TRUE(serveUntil([&] { return clipboard->owner() != 0; })) << "the copy took no selection";

    // The host's clipboard-changed handler: a synchronous read on the thread that drives the
    // plug-in, which runs nothing else until the answer comes (an owner served by that thread
    // never answers). The wait is a figure only.
    struct Case
    {
        const char* target;
        std::string expected;
    };
    for (const Case& c : {Case{"UTF8_STRING", "Copied Take"}, Case{"STRING", "Copied Take"}}) {
        std::string text;
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(clipboard->read(c.target, text, WaitMs)) << c.target << ": no answer";
        const long waitedMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        RecordProperty(std::string("readMs_") + c.target, int(waitedMs));
        EXPECT_EQ(text, c.expected) << c.target;
    }
    ASSERT_TRUE(savedAs("Copied Take"));
}

TEST_F(HostClipboard, AHostThatNeverAnswersGetsNothingPastedAndStaysResponsive)
{
    ASSERT_NO_FATAL_FAILURE(openNameField());
    clipboard->own("Late Take", Answer::Never);
    ASSERT_TRUE(x().controlKey(XK_a));
    ASSERT_TRUE(x().controlKey(XK_v));
    // Typing goes on while the paste waits, and replaces the selection.
    ASSERT_TRUE(x().type("Typed"));
    serveFor(PasteTimeoutMs + 1500);
    EXPECT_GE(clipboard->requests(), 1);
    // An answer after the time-out is dropped.
    clipboard->answerHeld(Answer::Utf8);
    serveFor(500);
    RecordProperty("longestLoopGapMs", int(longestGapMs));
    EXPECT_LT(longestGapMs, LoopBoundMs);
    ASSERT_TRUE(savedAs("Typed")) << "files: " << testing::PrintToString(savedFiles());
    EXPECT_EQ(savedFiles(), std::vector<std::string>{"Typed.K3V"});
}
