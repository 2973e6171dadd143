// Scenes of the whole editor window: offline and online with the Recall tab, the Load tab, the
// busy curtain of a performance transfer, and an error message.
#include "tools/snapshot/Snapshot.h"

#include "instrument/ModelParameterIds.h"
#include "ui/MainTabView.h"
#include "ui/ModelEditor.h"

#include <QMovie>

using namespace PLOME_M;
using snapshot::Context;

namespace {

std::unique_ptr<QWidget> editor(Context& c, bool online, int tab)
{
    ModelMemAPI* model = c.model(online);
    // Online, the instrument's performance is received first, so the page shows its name.
    if (online && model->startReceivingPerformanceData())
        Context::pumpUntil([model] {
            return !model->getStrCurrent(kPerformanceName).isEmpty() && model->communicationState() == Idle;
        }, 3000);
    auto window = std::make_unique<ModelEditor>(0, model);
    window->tabView()->setTabAtIndexSelected(tab);
    ModelEditor* shown = window.get();
    // The file page takes its mode once the window is on screen.
    c.whenShown([shown, tab] { shown->tabView()->setTabAtIndexSelected(tab); });
    return window;
}

const snapshot::Registrar scenes[] = {
    {"editor-offline", [](Context& c) { return editor(c, false, 0); }},
    {"editor-online", [](Context& c) { return editor(c, true, 0); }},
    {"editor-load-tab", [](Context& c) { return editor(c, true, 3); }},
    {"editor-curtain",
     [](Context& c) {
         auto window = editor(c, true, 0);
         auto* shown = static_cast<ModelEditor*>(window.get());
         c.whenShown([shown] {
             shown->updateCurtainView(ReceivingPerformance);
             shown->metronome()->jumpToFrame(0);
         });
         return window;
     }},
    {"editor-error",
     [](Context& c) {
         auto window = editor(c, false, 0);
         auto* shown = static_cast<ModelEditor*>(window.get());
         c.whenShown([shown] { shown->communicationEnded(static_cast<CommunicationResult>(0x10002)); });
         return window;
     }},
};

} // namespace
