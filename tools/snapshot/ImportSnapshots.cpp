// Scenes of the Import page: song lists of three sizes, a pattern list and offline.
#include "tools/snapshot/Snapshot.h"

#include "driver/DriverControl.h"
#include "platform/PlugIn.h"
#include "ui/ContentSelector.h"
#include "ui/ImportView.h"
#include "ui/PlomeButton.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace PLOME_M;
using snapshot::Context;

namespace {

std::vector<std::string> names(const char* stem, int n)
{
    static const char* const words[] = {"Sunrise", "Night Drive", "Caf\xC3\xA9 Groove", "A very long song name that does not fit"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(std::string(stem) + " " + words[i % 4] + " " + std::to_string(i));
    return out;
}

// The page on the emulated instrument with songs and patterns of its own; shows the
// patterns when asked, sorted by number in descending order.
std::unique_ptr<QWidget> importPage(Context& c, int songs, int patterns, bool showPatterns)
{
    ModelMemAPI* model = c.model(true);
    if (auto* control = driver::OpenDriverControl(std::getenv(UsbBulkDriverPathVariable))) {
        driver::InstrumentSettings s;
        // With no device, id is -1 and the emulated lists are left as they are.
        const int id = control->devices().empty() ? -1 : control->devices().front().id;
        if (id >= 0 && control->instrumentSettings(id, s)) {
            s.songNames = names("Song", songs);
            s.patternNames = names("Beat", patterns);
            control->setInstrumentSettings(id, s);
        }
    }
    auto bg = c.backdrop(Context::pageArea());
    auto* page = new ImportView(bg.get(), model, nullptr);
    c.whenShown([page, model, songs, patterns, showPatterns] {
        const ContentType type = showPatterns ? PatternContent : SongContent;
        // Button 1 of the content selector switches the list to patterns.
        if (showPatterns)
            page->contentSelector()->button(1)->click();
        const int n = showPatterns ? patterns : songs;
        // The wait ends only once the list has the requested type and exactly n entries, or after
        // 8000 ms.
        Context::pumpUntil([&] {
            return model->communicationState() == Idle && model->contentListType() == type
                && model->contentList().size() == n;
        }, 8000);
        // The patterns by number, highest first: the sort button's other arrow.
        if (showPatterns) {
            page->sortSelector()->button(2)->click();
            page->sortSelector()->button(2)->click();
        }
        // Queued events get 50 ms to run before the callback returns.
        Context::pumpFor(50);
    });
    return bg;
}

// The 5, 9 and 128 song scenes vary only the list length; each keeps two patterns.
const snapshot::Registrar scenes[] = {
    {"import-5-songs", [](Context& c) { return importPage(c, 5, 2, false); }},
    {"import-9-songs", [](Context& c) { return importPage(c, 9, 2, false); }},
    {"import-128-songs", [](Context& c) { return importPage(c, 128, 2, false); }},
    {"import-patterns", [](Context& c) { return importPage(c, 3, 7, true); }},
    {"import-offline", [](Context& c) {
         auto bg = c.backdrop(Context::pageArea());
         // The offline scene changes no emulated settings and uses a model without an instrument.
         new ImportView(bg.get(), c.model(false), nullptr);
         return bg;
     }},
};

} // namespace
