// Scenes of the message box (a notice, an error, a question with an action) over the whole
// editor window, and of the Recall page offline, not ready, online, and with a stored
// performance with and without its edit mark, and with Auto Sync off.
#include "tools/snapshot/Snapshot.h"

#include "ui/MessageView.h"
#include "ui/PerformanceRecallView.h"
#include "ui/UITextDefines.h"

using namespace PLOME_M;
using snapshot::Context;

namespace {

std::unique_ptr<QWidget> message(Context& c, MessageView::Type type, const QString& text, const char* action,
                                 const char* dismiss)
{
    auto bg = c.backdrop(Context::windowArea());
    auto* view = new MessageView(bg.get());
    view->showMessage(type, text, action, dismiss);
    return bg;
}

std::unique_ptr<QWidget> overwriteQuestion(Context& c)
{
    auto bg = c.backdrop(Context::windowArea());
    auto* view = new MessageView(bg.get());
    const QString name = view->elidedText(QStringLiteral("A very long performance file name for the evening set.K3V"), true);
    view->showMessage(MessageView::NormalMessage, QString::fromUtf8(UIText::OverwriteConfirmation).arg(name),
                      UIText::OverwriteButton, UIText::CancelButton);
    return bg;
}

enum class Stored { None, Saved, Edited };

// The page on a model without an instrument, its state and stored performance set directly.
std::unique_ptr<QWidget> recall(Context& c, ConnectionState state, Stored stored)
{
    ModelMemAPI* model = c.model(false);
    if (stored != Stored::None) {
        model->setStrCurrent(kPerformanceName, QStringLiteral("Evening Set <b>2</b>"));
        model->setStrCurrent(kPerformanceDataAcquisitionDate, QStringLiteral("2024/05/17 21:04:09"));
    }
    model->setIntCurrent(kPerformanceDataEditFlag, stored == Stored::Edited ? EditFlagSet : EditFlagClear, false);
    model->setIntCurrent(kConnectionState, state, false);
    auto bg = c.backdrop(Context::pageArea());
    new PerformanceRecallView(bg.get(), model, nullptr);
    return bg;
}

// Online for real: the emulated instrument answers.
std::unique_ptr<QWidget> recallOnline(Context& c)
{
    ModelMemAPI* model = c.model(true);
    auto bg = c.backdrop(Context::pageArea());
    new PerformanceRecallView(bg.get(), model, nullptr);
    Context::pumpFor(100);
    return bg;
}

const snapshot::Registrar scenes[] = {
    {"message-normal",
     [](Context& c) {
         return message(c, MessageView::NormalMessage, QString::fromUtf8(UIText::QuitConfirmation),
                        nullptr, UIText::OKButton);
     }},
    {"message-error",
     [](Context& c) {
         return message(c, MessageView::ErrorMessage, QString::fromUtf8(UIText::errorMessageWithResult(1)), nullptr,
                        UIText::OKButton);
     }},
    {"message-action", [](Context& c) { return overwriteQuestion(c); }},
    {"recall-offline", [](Context& c) { return recall(c, Offline, Stored::None); }},
    {"recall-notready", [](Context& c) { return recall(c, NotReady, Stored::None); }},
    {"recall-online", [](Context& c) { return recallOnline(c); }},
    {"recall-stored", [](Context& c) { return recall(c, Online, Stored::Saved); }},
    {"recall-stored-edited", [](Context& c) { return recall(c, Online, Stored::Edited); }},
    {"recall-stored-offline", [](Context& c) { return recall(c, Offline, Stored::Edited); }},
    {"recall-autosync-off",
     [](Context& c) {
         c.model(false)->setAutomaticSendReceiveEnabled(false);
         return recall(c, Online, Stored::Saved);
     }},
};

} // namespace
