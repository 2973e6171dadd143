// A host that ends or restarts the only instance from inside the plug-in's own edit of its host
// parameter: the model toggles its edit flag every 500 ms while Auto Sync is on and the bundle's
// emulated instrument is online, and the host's component handler answers the first toggle with
// terminate, release or terminate and initialize. The host's loop is the caller's (its own Qt
// application's exec, a descriptor loop). Each case runs in a process of its own; a step that
// fails ends the case with a status of its own and a line on standard error.
#pragma once

#include "tests/host/BundleHost.h"
#include "tests/host/OwnProcess.h"

#include "instrument/ModelParameterIds.h"

#include <cstdio>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hosttest {

enum class InsideEdit { Terminate, TerminateAndRelease, Release, TerminateAndInitialize };

struct InsideEditCase
{
    const char* name;
    InsideEdit action;
};

constexpr InsideEditCase InsideEditCases[] = {
    {"terminate", InsideEdit::Terminate},
    {"terminate and release", InsideEdit::TerminateAndRelease},
    {"release without terminate", InsideEdit::Release},
    {"terminate, then initialize again", InsideEdit::TerminateAndInitialize},
};

// Runs the host's loop until done holds (asked now and then) or ms passed; true when done.
using HostLoop = std::function<bool(int ms, const std::function<bool()>& done)>;

// Calls onEdit from inside the first performEdit of the model's edit flag after it is armed.
class ActingHandler : public ComponentHandler
{
public:
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue value) override
    {
        const tresult result = ComponentHandler::performEdit(id, value);
        if (id == PLOME_M::kGeneralEditFlag && onEdit) {
            const std::function<void()> act = std::move(onEdit);
            onEdit = nullptr;
            act();
        }
        return result;
    }
    int flagEdits() { return count(Edit::Perform, PLOME_M::kGeneralEditFlag); }

    std::function<void()> onEdit;
};

// Hands the host's action to where the host runs it; null: at once, inside performEdit.
using ActionPlace = std::function<void(std::function<void()> act)>;

// One case with a fresh bundle, on context (initialize's) and loop; 0 when every step held.
inline int runInsideEdit(InsideEdit action, FUnknown* context, const HostLoop& loop,
                         const ActionPlace& place = nullptr)
{
    auto fail = [](int status, const char* what) {
        std::fprintf(stderr, "inside-edit host: %s\n", what);
        return status;
    };
    constexpr int OnlineMs = 15000;
    Bundle bundle;
    if (!bundle.factory())
        return fail(30, bundle.error().c_str());
    {
        Instance plugin = createInstance(bundle);
        ActingHandler handler;
        if (!plugin || plugin.component->initialize(context) != kResultOk
            || plugin.controller->setComponentHandler(&handler) != kResultOk)
            return fail(31, "the instance did not start");

        bool acted = false;
        tresult terminated = kResultOk;
        tresult initialised = kResultOk;
        tresult handlerSet = kResultOk;
        const std::function<void()> act = [&] {
            acted = true;
            switch (action) {
            case InsideEdit::Terminate:
                terminated = plugin.component->terminate();
                break;
            case InsideEdit::TerminateAndRelease:
                terminated = plugin.component->terminate();
                plugin = Instance();
                break;
            case InsideEdit::Release:
                plugin = Instance();
                break;
            case InsideEdit::TerminateAndInitialize:
                terminated = plugin.component->terminate();
                initialised = plugin.component->initialize(context);
                handlerSet = plugin.controller->setComponentHandler(&handler);
                break;
            }
        };
        handler.onEdit = [&] {
            if (place)
                place(act);
            else
                act();
        };
        if (!loop(OnlineMs, [&] { return acted; }))
            return fail(32, "no edit of the host parameter: the instrument never came online");
        if (terminated != kResultOk)
            return fail(33, "terminate inside performEdit failed");
        // What the plug-in left for after the call runs now.
        loop(300, [] { return false; });

        if (action == InsideEdit::Terminate) {
            tresult result = kResultOk;
            componentState(plugin.component, &result);
            if (result == kResultOk)
                return fail(34, "a terminated instance still gives its state");
            if (plugin.component->terminate() != kResultOk)
                return fail(35, "a second terminate failed");
        } else if (action == InsideEdit::TerminateAndInitialize) {
            if (initialised != kResultOk || handlerSet != kResultOk)
                return fail(36, "initialize after terminate inside performEdit failed");
            // The instance stays as it was, with the instrument it had found: its state names it.
            if (plugin.controller->getParameterCount() != 1)
                return fail(38, "the re-initialised instance publishes no parameter");
            tresult result = kResultFalse;
            const std::vector<unsigned char> blob = componentState(plugin.component, &result);
            if (result != kResultOk || lengthWord(blob) == 0)
                return fail(39, "the re-initialised instance gives no state");
            if (!contains(blob, "ZELK"))
                return fail(37, "the re-initialised instance has no instrument");
            plugin.controller->setComponentHandler(nullptr);
            if (plugin.component->terminate() != kResultOk)
                return fail(40, "terminate of the re-initialised instance failed");
        }
        plugin = Instance();
        loop(100, [] { return false; });
        // Terminate lets go of the handler (the SDK's destructor does not).
        if (action != InsideEdit::Release && handler.refs.load() != 0)
            return fail(41, "the terminated instance still holds the component handler");
    }

    // The process goes on: a new instance starts and finds the instrument.
    Instance next = createInstance(bundle);
    ComponentHandler handler;
    if (!next || next.component->initialize(context) != kResultOk
        || next.controller->setComponentHandler(&handler) != kResultOk)
        return fail(42, "a new instance did not start");
    if (!loop(OnlineMs, [&] { return handler.count(Edit::Perform, PLOME_M::kGeneralEditFlag) > 0; }))
        return fail(43, "a new instance never came online");
    next.controller->setComponentHandler(nullptr);
    if (next.component->terminate() != kResultOk)
        return fail(44, "terminate of the new instance failed");
    return 0;
}

} // namespace hosttest
