/*
 * Keeps one process-wide list of owner-tagged stop callbacks plus an exiting flag.
 * watchProcessExit registers onProcessExit with atexit; when it runs, it sets the flag, then runs
 * the whole list and empties it under the mutex. addExitStop and withdrawExitStop change the list
 * under the same mutex, so a withdrawal made while stops run waits until they have returned.
 */
#include "plugin/ProcessExit.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace PLOME_M {

namespace {

struct ExitStop
{
    const void* owner;
    std::function<void()> stop;
};

// Never destroyed: hosts reach it from static destructors that run after ours would have.
struct ExitState
{
    std::atomic<bool> exiting{false};
    std::mutex mutex; // guards stops; held while they run
    std::vector<ExitStop> stops;
};

ExitState& state()
{
    static ExitState* s = new ExitState;
    return *s;
}

void onProcessExit()
{
    ExitState& s = state();
    s.exiting.store(true);
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<ExitStop> stops;
    // Taking the list out empties it, so a later run of this handler (watchProcessExit may
    // register it several times) finds nothing and each stop runs at most once.
    stops.swap(s.stops);
    for (ExitStop& entry : stops) {
        try {
            // An exception would otherwise leave an atexit handler and end the process, and the
            // remaining stops would be skipped.
            entry.stop();
        } catch (...) {
        }
    }
}

} // namespace

bool processExiting()
{
    return state().exiting.load();
}

void watchProcessExit()
{
    std::atexit(onProcessExit);
}

void addExitStop(const void* owner, std::function<void()> stop)
{
    ExitState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stops.push_back({owner, std::move(stop)});
}

void withdrawExitStop(const void* owner)
{
    ExitState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Removes every entry of this owner, not only the first.
    for (auto it = s.stops.begin(); it != s.stops.end();) {
        if (it->owner == owner)
            it = s.stops.erase(it);
        else
            ++it;
    }
}

} // namespace PLOME_M
