// Locks, condition waits, thread ends and hand-overs that ThreadSanitizer can follow.
// Debian's Qt is not instrumented: its mutexes, waits, joins and event queue are invisible
// to TSan, so under TSan each step is also announced through TSan's annotation interface.
// Without TSan these are the plain Qt calls, or nothing. Header only: any library may use it.
//
// A QMutex is announced in one of two ways, and every place that takes it uses the same:
// - LockAnnotation::Mutex: TSan knows it as a mutex (ordering, lock order, misuse). The
//   device link's locks; a recursive one is announced once with announceRecursiveMutex.
// - LockAnnotation::HappensBefore: only that each unlock happens before the next lock.
//   The parameter store's lock (MemAPI::StoreLockAnnotation).
#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZELK_TSAN_ANNOTATE 1
#endif

namespace PLOME_M {

// What one thread did before announceRelease(tag) happens before what another does after
// a later announceAcquire(tag).
#ifdef ZELK_TSAN_ANNOTATE
inline void announceRelease(const void* tag) { __tsan_release(const_cast<void*>(tag)); }
inline void announceAcquire(const void* tag) { __tsan_acquire(const_cast<void*>(tag)); }
#else
inline void announceRelease(const void*) {}
inline void announceAcquire(const void*) {}
#endif

enum class LockAnnotation {
    Mutex,
    HappensBefore,
};

inline void lockAnnotated(QMutex* mutex, LockAnnotation kind = LockAnnotation::Mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    if (kind == LockAnnotation::Mutex) {
        __tsan_mutex_pre_lock(mutex, 0);
        mutex->lock();
        __tsan_mutex_post_lock(mutex, 0, 0);
    } else {
        mutex->lock();
        __tsan_acquire(mutex);
    }
#else
    (void)kind;
    mutex->lock();
#endif
}

inline void unlockAnnotated(QMutex* mutex, LockAnnotation kind = LockAnnotation::Mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    if (kind == LockAnnotation::Mutex) {
        __tsan_mutex_pre_unlock(mutex, 0);
        mutex->unlock();
        __tsan_mutex_post_unlock(mutex, 0);
    } else {
        __tsan_release(mutex);
        mutex->unlock();
    }
#else
    (void)kind;
    mutex->unlock();
#endif
}

// Waits on condition with mutex (a LockAnnotation::Mutex lock, held once by the caller), as
// QWaitCondition::wait.
inline void waitAnnotated(QWaitCondition& condition, QMutex* mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    condition.wait(mutex);
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
#else
    condition.wait(mutex);
#endif
}

// A recursive LockAnnotation::Mutex lock is announced once before its first use, and
// retired at the end.
inline void announceRecursiveMutex(QMutex* mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_mutex_create(mutex, __tsan_mutex_write_reentrant);
#else
    (void)mutex;
#endif
}

inline void retireMutex(QMutex* mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_mutex_destroy(mutex, 0);
#else
    (void)mutex;
#endif
}

// The last step of a thread's run(), and the join that sees everything run() did.
inline void announceThreadEnd(QThread* thread)
{
    announceRelease(thread);
}

inline void waitForThread(QThread* thread)
{
    thread->wait();
    announceAcquire(thread);
}

// Holds a mutex for a scope, announced as given; unlock() ends the hold early.
class AnnotatedLocker
{
public:
    explicit AnnotatedLocker(QMutex* mutex, LockAnnotation kind = LockAnnotation::Mutex)
        : m_mutex(mutex), m_kind(kind)
    {
        lockAnnotated(m_mutex, m_kind);
    }
    ~AnnotatedLocker() { unlock(); }
    AnnotatedLocker(const AnnotatedLocker&) = delete;
    AnnotatedLocker& operator=(const AnnotatedLocker&) = delete;

    void unlock()
    {
        if (m_mutex) {
            unlockAnnotated(m_mutex, m_kind);
            m_mutex = nullptr;
        }
    }

private:
    QMutex* m_mutex;
    LockAnnotation m_kind;
};

} // namespace PLOME_M
