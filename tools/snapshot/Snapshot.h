// Registration of snapshot scenes: a name and a function that builds a widget in one state.
// A page adds one source file to this folder with a table of registrars, for example
//
//     const snapshot::Registrar scenes[] = {
//         {"recall-offline", [](snapshot::Context& c) { ...; return widget; }},
//     };
//
// Every scene is built with a fresh context, rendered at 1x and 2x as <name>@1x.png and
// <name>@2x.png, and destroyed before its context.
#pragma once

#include "instrument/ModelMemAPI.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace zelktest {
class TestHost;
}

namespace snapshot {

// What a scene may use; each scene gets its own.
class Context
{
public:
    Context();
    ~Context();

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The instrument model, made on first use and initialised. With a device the emulated
    // instrument "ZELK" is on the bus and the call waits (up to 5 s) until it is online;
    // without one the bus is empty and the model stays offline. Settings are the tool's own.
    PLOME_M::ModelMemAPI* model(bool withDevice = false);

    // A top-level widget that shows the part area of the editor's background image, at its
    // size; parent a page to it at (0, 0). Owned by the caller (return it from the scene).
    std::unique_ptr<QWidget> backdrop(const QRect& area) const;
    // The area of a page in the editor window, and the whole window.
    static QRect pageArea() { return QRect(0, 41, 640, 374); }
    static QRect windowArea() { return QRect(0, 0, 640, 480); }

    // A step run after the scene's widget is shown and before it is rendered (showing resets
    // some states, a button's down state for one). Steps run in the order given.
    void whenShown(std::function<void()> step) { m_shownSteps.push_back(std::move(step)); }
    void runShownSteps();

    // Runs the main thread's events until cond holds or timeoutMs has passed.
    static bool pumpUntil(const std::function<bool()>& cond, int timeoutMs);
    static void pumpFor(int ms);

private:
    std::unique_ptr<zelktest::TestHost> m_host;
    std::unique_ptr<PLOME_M::ModelMemAPI> m_model;
    std::vector<std::function<void()>> m_shownSteps;
};

using Build = std::function<std::unique_ptr<QWidget>(Context&)>;

struct Scene
{
    const char* name;
    Build build;
};

// Adds a scene to the tool at static initialisation.
struct Registrar
{
    Registrar(const char* name, Build build);
};

// Every registered scene, in registration order within a file.
const std::vector<Scene>& scenes();

} // namespace snapshot
