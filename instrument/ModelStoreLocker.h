// Holds the parameter store's lock for a scope, with the same annotations as the store's
// own (Debian's Qt is not instrumented for ThreadSanitizer).
#pragma once

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace PLOME_M {

class ModelStoreLocker
{
public:
    explicit ModelStoreLocker(QMutex* mutex) : m_mutex(mutex)
    {
        m_mutex->lock();
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(m_mutex);
#endif
    }
    ~ModelStoreLocker()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(m_mutex);
#endif
        m_mutex->unlock();
    }
    ModelStoreLocker(const ModelStoreLocker&) = delete;
    ModelStoreLocker& operator=(const ModelStoreLocker&) = delete;

private:
    QMutex* m_mutex;
};

} // namespace PLOME_M
