// Debian's Qt is not instrumented for ThreadSanitizer, so it cannot see that
// QThread::wait() orders the end of run() before what follows the wait. The two
// calls below state it.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace PLOME_M {

inline void annotateThreadEnd(void* thread)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(thread);
#else
    (void)thread;
#endif
}

inline void annotateThreadJoined(void* thread)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(thread);
#else
    (void)thread;
#endif
}

} // namespace PLOME_M
