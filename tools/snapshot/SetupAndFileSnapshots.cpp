// Scenes of the Setup page (device list closed and open, a link error) and of the Load and Save
// page (over a folder of sample files, and with the overwrite question).
#include "tools/snapshot/Snapshot.h"

#include "instrument/ModelMemAPI.h"
#include "instrument/ModelParameters.h"
#include "ui/DeviceSelector.h"
#include "ui/FileTreeView.h"
#include "ui/FileView.h"
#include "ui/MessageView.h"
#include "ui/SettingsView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace PLOME_M;
using snapshot::Context;

namespace {

// The whole window, with the page at the page area's place; the popup layer covers the window.
std::unique_ptr<QWidget> setupPage(Context& c, bool withDevice, bool popupOpen, bool error)
{
    ModelMemAPI* model = c.model(withDevice);
    auto window = c.backdrop(Context::windowArea());
    auto* page = new SettingsView(window.get(), model, nullptr, window.get());
    page->move(Context::pageArea().topLeft());
    if (error) {
        model->setIntCurrent(kStatusMessageResult, PortOpenError, true);
        model->setIntCurrent(kConnectionState, NotReady, true);
    }
    if (popupOpen)
        c.whenShown([page] { page->deviceSelector()->setPopupVisible(true); });
    return window;
}

// A folder of sample files that lives as long as the tool.
const QString& sampleFolder()
{
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        QDir(dir.path()).mkpath("Live Set/Encores");
        for (const char* name : {"Live Set/Opening.K3V", "Live Set/Ballad.k3v", "Live Set/Notes.txt", "Studio.K3V"}) {
            QFile f(dir.path() + "/" + name);
            f.open(QIODevice::WriteOnly);
        }
    }
    static const QString path = dir.path();
    return path;
}

std::unique_ptr<QWidget> filePage(Context& c, FileView::Type type, bool question)
{
    ModelMemAPI* model = c.model(false);
    model->writeDataToRegistry(WorkingDirectory, sampleFolder() + "/Live Set");
    auto window = c.backdrop(Context::windowArea());
    auto* messages = new MessageView(window.get());
    messages->hide();
    auto* page = new FileView(window.get(), model, messages);
    page->move(Context::pageArea().topLeft());
    page->setType(type);
    page->treeView()->updateSelection(sampleFolder() + "/Live Set/Opening.K3V");
    c.whenShown([] { Context::pumpFor(600); });
    if (question) {
        c.whenShown([page] {
            page->fileNameField()->setText("Opening");
            QFileInfo info(QDir(page->locationField()->text()), "Opening");
            page->handleFile(info, "Opening");
        });
    }
    return window;
}

const snapshot::Registrar scenes[] = {
    {"setup-online", [](Context& c) { return setupPage(c, true, false, false); }},
    {"setup-popup-open", [](Context& c) { return setupPage(c, true, true, false); }},
    {"setup-error", [](Context& c) { return setupPage(c, false, false, true); }},
    {"load-page", [](Context& c) { return filePage(c, FileView::LoadType, false); }},
    {"save-page", [](Context& c) { return filePage(c, FileView::SaveType, false); }},
    {"save-overwrite-question", [](Context& c) { return filePage(c, FileView::SaveType, true); }},
};

} // namespace
