// The Import page's drag onto a window of the host's own process, in a host whose main loop is
// GLib's default main context (zelk_glib_drop_host, a process of its own on the test's virtual X
// server): a song tile is pressed, moved and released with XTest over the host's track list,
// which only a GLib source on that context serves. The drop arrives with the tile's MIDI file,
// the host's context runs during the drag, and a release of the instance that the host makes
// during the drag is carried out after it. A track list that waits on the main thread for the
// drag's data, as a Qt 6 host does, gets it from the plug-in's own thread at once, by the
// selection's rules of time; after the drop, the drag's selection has no owner.
#include "tests/host/HostProcess.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

// Last: it brings Xlib, whose macros would clash with the headers above.
#include "tests/host/HostDisplay.h"

using namespace hosttest;
using namespace hosttest::editor;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ImportTab = 1;
// Song tile 0 of the Import page (window coordinates), a place inside it that neither its text
// nor its icons cover, and that place's colour.
constexpr int SongTileX = 20, SongTileY = 61;
constexpr int TileBackgroundX = SongTileX + 150, TileBackgroundY = SongTileY + 48;
constexpr unsigned long TileBackground = 0x192F3A;
// Where the tile is pressed.
constexpr int PressX = SongTileX + 50, PressY = SongTileY + 20;

// The longest wait for the host to start the plug-in and the instrument to come online, under
// load and sanitizers.
constexpr int StartMs = 60000;
// How long the pointer keeps moving over the track list until the drag's positions are accepted,
// and how long a released drag may take to drop or leave. A drag that works takes a second.
constexpr int AcceptMs = 10000;
constexpr int EndMs = 20000;

struct DragResult
{
    bool accepted = false;  // the track list accepted two positions before the release
    std::string drop;       // "<uri>\t<path>", empty when no drop came
    long long pressToDropMs = -1;
};

class HostGLibDrop : public HostEditor
{
protected:
    // The host goes before its X server.
    void TearDown() override
    {
        host.reset();
        HostEditor::TearDown();
    }

    void start(std::vector<std::string> args)
    {
        args.insert(args.begin(), ZELK_GLIB_DROP_HOST);
        host = std::make_unique<HostProcess>(args);
        ASSERT_TRUE(host->started());
        window = Window(std::stoul("0" + host->latest("window", StartMs)));
        target = Window(std::stoul("0" + host->latest("target", StartMs)));
        ASSERT_NE(window, 0u) << "the host did not open its window";
        ASSERT_NE(target, 0u) << "the host did not open its track list";
    }

    // Polls every 50 ms; the host's own loop drives the editor meanwhile.
    static bool until(int ms, const std::function<bool()>& done)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    unsigned long pixel(int px, int py) { return x().pixel(window, px, py); }
    bool online() { return pixel(BadgeX, BadgeY) == BadgeOnline; }

    // The screen's left part with both windows, as <test>-<step>.png under the build tree.
    void snapshot(const std::string& step)
    {
        const std::string folder = ZELK_HOST_SCREENSHOT_DIR;
        std::filesystem::create_directories(folder);
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        EXPECT_TRUE(x().picture(x().root(), 0, 0, 1024, 500).save(folder + "/" + name + "-" + step + ".png")) << step;
    }

    // The editor online on the Import page, listing the emulated instrument's songs, idle.
    void openImportPage()
    {
        ASSERT_TRUE(until(StartMs, [&] { return pixel(FirstTabX, TabY) == SelectedTab && online(); }))
            << "the editor never showed the instrument online; badge " << std::hex << pixel(BadgeX, BadgeY);
        // The first transfers dim the window and take no clicks: click again until the tab shows.
        ASSERT_TRUE(until(StartMs, [&] {
            if (pixel(tabCornerX(ImportTab), TabY) == SelectedTab)
                return true;
            if (online())
                x().click(window, tabCentreX(ImportTab), TabCentreY);
            return until(2000, [&] { return pixel(tabCornerX(ImportTab), TabY) == SelectedTab; });
        })) << "the Import tab was not selected";
        // Settled: the tile drawn and the badge online in two looks half a second apart.
        const auto settled = [&] { return online() && pixel(TileBackgroundX, TileBackgroundY) == TileBackground; };
        ASSERT_TRUE(until(StartMs, [&] {
            if (!settled())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return settled();
        })) << "no song tile; at its place " << std::hex << pixel(TileBackgroundX, TileBackgroundY);
        snapshot("1-import-page");
    }

    // Presses song tile 0, moves to the track list's middle and keeps moving there until it has
    // accepted two positions (the drag starts on a move once the tile's export is done, and Qt
    // sends a position only after the answer to the last one), then releases. A drag still
    // running long after the release is cancelled with Escape, so that the case ends.
    DragResult drag()
    {
        Display* display = x().display();
        int fromX = 0, fromY = 0, toX = 0, toY = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, x().root(), PressX, PressY, &fromX, &fromY, &child);
        XTranslateCoordinates(display, target, x().root(), 150, 150, &toX, &toY, &child);
        const auto moveTo = [&](int px, int py) {
            XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
            XFlush(display);
        };

        DragResult result;
        moveTo(fromX, fromY);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        const auto pressed = Clock::now();
        constexpr int Steps = 20;
        for (int i = 1; i <= Steps; ++i) {
            moveTo(fromX + (toX - fromX) * i / Steps, fromY + (toY - fromY) * i / Steps);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        const auto acceptEnd = Clock::now() + std::chrono::milliseconds(AcceptMs);
        for (int i = 0; !result.accepted && Clock::now() < acceptEnd; ++i) {
            moveTo(toX + i % 2, toY);
            result.accepted = std::atoi(host->latest("over", 60).c_str()) >= 2;
        }
        snapshot("2-over-track-list");
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);

        // The end of a drag without a drop, as the track list sees it.
        const auto endedWithout = [&] {
            return !host->latest("left", 0).empty() || !host->latest("unanswered", 0).empty();
        };
        const auto endBy = Clock::now() + std::chrono::milliseconds(EndMs);
        while (Clock::now() < endBy && !endedWithout()) {
            result.drop = host->latest("drop", 100);
            if (!result.drop.empty()) {
                result.pressToDropMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
                break;
            }
        }
        if (result.drop.empty() && !endedWithout()) {
            const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
            XTestFakeKeyEvent(display, escape, True, CurrentTime);
            XTestFakeKeyEvent(display, escape, False, CurrentTime);
            XFlush(display);
        }
        return result;
    }

    // The host's lines so far, for a failure message.
    std::string said() const
    {
        std::string out;
        for (const std::string& line : host->lines())
            out += line + "\n";
        return out;
    }

    // After the drag: the drag's selection has no owner, the instance and its editor went, and
    // the host ended by itself.
    void expectCleanEnd()
    {
        EXPECT_EQ(host->latest("owned", WaitMs), "0") << "the drag's selection kept its owner:\n" << said();
        EXPECT_EQ(host->latest("gone", WaitMs), "1") << "after the drag, the instance or its editor stayed:\n"
                                                     << said();
        EXPECT_EQ(host->waitExit(WaitMs), 0) << "-1: still running; -2: ended by a signal";
    }

    std::unique_ptr<HostProcess> host;
    Window window = 0;
    Window target = 0;
};

// The dropped URL is a file:// URL of the exported MIDI file, which exists.
void expectMidiFileDrop(const std::string& drop)
{
    const size_t tab = drop.find('\t');
    ASSERT_NE(tab, std::string::npos) << drop;
    const std::string uri = drop.substr(0, tab);
    const std::string path = drop.substr(tab + 1);
    EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
    ASSERT_GT(path.size(), 4u) << "GLib does not read " << uri << " as a file name";
    EXPECT_EQ(path.substr(path.size() - 4), ".mid") << path;
    std::ifstream file(path, std::ios::binary);
    char header[4] = {};
    ASSERT_TRUE(file.read(header, 4)) << "no file at " << path;
    EXPECT_EQ(std::string(header, 4), "MThd") << path;
}

} // namespace

TEST_F(HostGLibDrop, ASongTileDropsOnAWindowOfTheHostsOwnProcess)
{
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_NO_FATAL_FAILURE(openImportPage());
    const DragResult result = drag();
    EXPECT_TRUE(result.accepted) << "the track list did not accept the drag's positions while it ran";
    EXPECT_FALSE(result.drop.empty()) << "no drop came; the host said:\n" << said();
    if (!result.drop.empty()) {
        std::printf("press to drop: %lld ms\n", result.pressToDropMs);
        expectMidiFileDrop(result.drop);
    }

    EXPECT_GT(std::atoi(host->latest("dispatches", WaitMs).c_str()), 0)
        << "the track list's source never ran during the drag";
    expectCleanEnd();
}

TEST_F(HostGLibDrop, ATargetThatWaitsOnTheMainThreadGetsTheDataAtEveryAsk)
{
    ASSERT_NO_FATAL_FAILURE(start({"wait"}));
    ASSERT_NO_FATAL_FAILURE(openImportPage());
    const DragResult result = drag();
    EXPECT_TRUE(result.accepted) << "the track list did not accept the drag's positions while it ran";
    ASSERT_FALSE(result.drop.empty()) << "no drop came; the host said:\n" << said();
    expectMidiFileDrop(result.drop);
    const std::string uri = result.drop.substr(0, result.drop.find('\t'));

    // Each wait gives up after 5 s: an answer that needs the main thread comes only after that.
    for (const char* ask : {"waited position", "waited drop"}) {
        const std::string waited = host->latest(ask, WaitMs);
        const size_t space = waited.find(' ');
        ASSERT_NE(space, std::string::npos) << ask << ": " << said();
        std::printf("%s: %d ms\n", ask, std::atoi(waited.c_str()));
        EXPECT_LT(std::atoi(waited.c_str()), 2500) << ask << ": " << said();
        EXPECT_EQ(waited.substr(space + 1), uri) << ask;
    }
    // The drag owned its selection from the event that started it, before its first position,
    // and refuses a request from before.
    const unsigned long stamp = std::stoul("0" + host->latest("stamp", WaitMs));
    EXPECT_NE(stamp, 0u) << "no TIMESTAMP: " << said();
    EXPECT_LE(stamp, std::stoul("0" + host->latest("position", WaitMs))) << said();
    EXPECT_EQ(host->latest("early", WaitMs), "refused") << said();
    expectCleanEnd();
}

TEST_F(HostGLibDrop, ReleasingTheInstanceDuringTheDragWaitsForItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(start({"release"}));
    ASSERT_NO_FATAL_FAILURE(openImportPage());
    const DragResult result = drag();
    EXPECT_TRUE(result.accepted) << "the track list did not accept the drag's positions while it ran";
    EXPECT_EQ(host->latest("deleted", WaitMs), "1") << "the host's release did not run during the drag:\n"
                                                    << said();
    expectCleanEnd();
}
