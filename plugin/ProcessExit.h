// The plug-in's view of the process's exit. A host may end the plug-in from an atexit handler
// or a static destructor, after Qt's own exit handlers took down its process-wide data, or not
// at all. While exit() runs its handlers, processExiting() is true; before Qt's handlers run,
// every registered stop is called once, so threads end while Qt can still see them end.
#pragma once

#include <functional>

namespace PLOME_M {

// True once exit() has begun running the process's exit handlers.
bool processExiting();

// Registers the exit handler again. exit() runs handlers in the reverse order of their
// registration, so calling this after setting something up puts the handler before the exit
// handlers that Qt registered meanwhile.
void watchProcessExit();

// owner's stop runs on the exiting thread, at most once, unless withdrawn first. Withdrawing
// while the stop runs on another thread waits until it has returned. Both are thread-safe.
void addExitStop(const void* owner, std::function<void()> stop);
void withdrawExitStop(const void* owner);

} // namespace PLOME_M
