// QMutex locking, condition waits and thread joins that ThreadSanitizer can follow: Qt's
// own lock and join code is not instrumented, so under TSan each step is also announced
// through its annotation interface. Without TSan these are the plain Qt calls.
#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZELK_TSAN_ANNOTATE 1
#endif

namespace PLOME_M {

inline void lockAnnotated(QMutex* mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_mutex_pre_lock(mutex, 0);
    mutex->lock();
    __tsan_mutex_post_lock(mutex, 0, 0);
#else
    mutex->lock();
#endif
}

inline void unlockAnnotated(QMutex* mutex)
{
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_mutex_pre_unlock(mutex, 0);
    mutex->unlock();
    __tsan_mutex_post_unlock(mutex, 0);
#else
    mutex->unlock();
#endif
}

// Waits on condition with mutex (locked once by the caller), as QWaitCondition::wait.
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

// A recursive QMutex must be announced once before its first use, and dropped at the end.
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

// The last step of a thread's run(), and the step after waiting for it.
inline void announceThreadEnd(QThread* thread)
{
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_release(thread);
#else
    (void)thread;
#endif
}

inline void waitForThread(QThread* thread)
{
    thread->wait();
#ifdef ZELK_TSAN_ANNOTATE
    __tsan_acquire(thread);
#endif
}

class AnnotatedLocker
{
public:
    explicit AnnotatedLocker(QMutex* mutex) : m_mutex(mutex) { lockAnnotated(m_mutex); }
    ~AnnotatedLocker() { unlockAnnotated(m_mutex); }
    AnnotatedLocker(const AnnotatedLocker&) = delete;
    AnnotatedLocker& operator=(const AnnotatedLocker&) = delete;

private:
    QMutex* m_mutex;
};

} // namespace PLOME_M
