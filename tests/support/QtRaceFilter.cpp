// ThreadSanitizer: a data race whose accesses both lie in Qt's own code, on memory that Qt
// allocated, is not reported (a block already freed counts as Qt's when one of the two accesses
// is Qt's allocation of it). Debian's Qt is not instrumented: its futex locks, which order
// those accesses, are invisible, and many of its functions have no symbol for a suppression
// line. A race with an access by the project's code, or on memory the project allocated, is
// reported as ever.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace __tsan {
struct ReportDesc;
bool OnReport(const ReportDesc* rep, bool suppressed);
} // namespace __tsan

extern "C" {
void* __tsan_get_current_report();
int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount,
                           int* mopCount, int* locCount, int* mutexCount, int* threadCount,
                           int* uniqueTidCount, void** sleepTrace, uintptr_t traceSize);
int __tsan_get_report_mop(void* report, uintptr_t idx, int* tid, void** addr, int* size,
                          int* write, int* atomic, void** trace, uintptr_t traceSize);
int __tsan_get_report_loc(void* report, uintptr_t idx, const char** type, void** addr,
                          uintptr_t* start, uintptr_t* size, int* tid, int* fd, int* suppressable,
                          void** trace, uintptr_t traceSize);
}

namespace {

constexpr uintptr_t TraceSize = 16;

const char* moduleOf(void* pc)
{
    Dl_info info;
    return dladdr(pc, &info) && info.dli_fname ? info.dli_fname : "";
}

// The first frame outside the ThreadSanitizer runtime (its interceptors and allocator) lies in
// one of Qt's libraries; an empty trace is not known to be Qt's.
bool madeByQt(void* const* trace)
{
    for (uintptr_t i = 0; i < TraceSize && trace[i]; ++i) {
        const char* module = moduleOf(trace[i]);
        if (std::strstr(module, "libtsan"))
            continue;
        return std::strstr(module, "/libQt5") || std::strstr(module, "/qt5/plugins/");
    }
    return false;
}

// The access is the runtime's allocator handing out the block (malloc, operator new, ...).
bool isAllocation(void* const* trace)
{
    Dl_info info;
    if (!trace[0] || !dladdr(trace[0], &info) || !info.dli_fname || !std::strstr(info.dli_fname, "libtsan")
        || !info.dli_sname)
        return false;
    for (const char* name : {"malloc", "calloc", "realloc", "memalign", "_Znwm", "_Znam"})
        if (std::strstr(info.dli_sname, name))
            return true;
    return false;
}

bool whollyInsideQt(void* report)
{
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locs = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep[1] = {};
    if (!__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locs, &mutexes,
                                &threads, &tids, sleep, 1)
        || !description || std::strcmp(description, "data-race") != 0 || mops < 2)
        return false;
    bool allocatedByQt = false;
    for (int i = 0; i < mops; ++i) {
        void* trace[TraceSize] = {};
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(report, i, &tid, &addr, &size, &write, &atomic, trace, TraceSize)
            || !madeByQt(trace))
            return false;
        allocatedByQt = allocatedByQt || isAllocation(trace);
    }
    if (locs == 0)
        return allocatedByQt;
    for (int i = 0; i < locs; ++i) {
        void* trace[TraceSize] = {};
        const char* type = nullptr;
        void* addr = nullptr;
        uintptr_t start = 0, size = 0;
        int tid = 0, fd = 0, suppressable = 0;
        if (!__tsan_get_report_loc(report, i, &type, &addr, &start, &size, &tid, &fd, &suppressable,
                                   trace, TraceSize)
            || !type || std::strcmp(type, "heap") != 0 || !madeByQt(trace))
            return false;
    }
    return true;
}

} // namespace

bool __tsan::OnReport(const ReportDesc*, bool suppressed)
{
    if (suppressed)
        return true;
    void* report = __tsan_get_current_report();
    return report && whollyInsideQt(report);
}

#endif
