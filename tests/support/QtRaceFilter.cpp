// ThreadSanitizer: a data race that one of Qt's own threads has inside Qt's code, on memory that
// Qt allocated (a block already freed: that Qt's code allocated or freed), is not reported.
// Debian's Qt is not instrumented: its futex locks and reference counts, which order such
// accesses, are invisible, and many of its functions have no symbol for a suppression line.
//
// Qt's own threads are those Qt starts for itself, known by the name QThread gives them: its
// thread pool's, the folder tree's file information thread, the xcb event reader and the D-Bus
// connection thread. Each is a QThread (its creation stack enters pthread_create from Qt); the
// project's threads are std::threads or QThread subclasses of its own, whose names are the
// subclasses' (or "QThread"), and the main thread. A race between two of the project's threads
// is always reported, whatever library the two accesses lie in, and so is a race whose access
// lies in the project's code: on the project's thread the access's own frame, on Qt's thread
// any frame of its stack (the file information thread calls the folder tree's icon provider,
// which may call Qt), and a race on memory the project allocated. Besides, QThread's own "done"
// condition destroyed with the QThread (qthreadDoneCondition), which no suppression line can name
// apart from a condition of the project's, and then its pthread mutex.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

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
int __tsan_get_report_thread(void* report, uintptr_t idx, int* tid, uint64_t* osId, int* running,
                             const char** name, int* parentTid, void** trace, uintptr_t traceSize);
}

namespace {

constexpr uintptr_t TraceSize = 64;

// The names of Qt's own threads as the kernel keeps them (15 characters at most).
constexpr const char* QtThreadNames[] = {
    "Thread (pooled)", // QThreadPool
    "QFileInfoGather", // QFileInfoGatherer, the thread of QFileSystemModel and its watcher
    "QXcbEventQueue",  // the xcb platform's event reader
    "QDBusConnection", // QDBusConnectionManager
};

const char* moduleOf(void* pc)
{
    Dl_info info;
    return dladdr(pc, &info) && info.dli_fname ? info.dli_fname : "";
}

bool inRuntime(void* pc)
{
    return std::strstr(moduleOf(pc), "libtsan") != nullptr;
}

bool inQt(void* pc)
{
    const char* module = moduleOf(pc);
    return std::strstr(module, "/libQt5") || std::strstr(module, "/qt5/plugins/");
}

// The test program and the project's components it loads; the system's libraries are not.
bool inProgram(void* pc)
{
    const char* module = moduleOf(pc);
    return std::strncmp(module, "/lib/", 5) != 0 && std::strncmp(module, "/usr/lib/", 9) != 0;
}

// The first frame outside the ThreadSanitizer runtime (its interceptors and allocator) lies in
// one of Qt's libraries; an empty trace is not known to be Qt's.
bool madeByQt(void* const* trace)
{
    for (uintptr_t i = 0; i < TraceSize && trace[i]; ++i) {
        if (!inRuntime(trace[i]))
            return inQt(trace[i]);
    }
    return false;
}

// The access is the runtime's allocator handing out the block (malloc, operator new, ...) or
// taking it back (free, operator delete).
bool isAllocatorCall(void* const* trace)
{
    Dl_info info;
    if (!trace[0] || !dladdr(trace[0], &info) || !info.dli_fname || !std::strstr(info.dli_fname, "libtsan")
        || !info.dli_sname)
        return false;
    for (const char* name : {"malloc", "calloc", "realloc", "memalign", "_Znwm", "_Znam", "free", "_ZdlPv", "_ZdaPv"})
        if (std::strstr(info.dli_sname, name))
            return true;
    return false;
}

// No frame of the stack is the program's: Qt's thread runs none of the project's code here.
bool noFrameOfTheProgram(void* const* trace)
{
    for (uintptr_t i = 0; i < TraceSize && trace[i]; ++i)
        if (inProgram(trace[i]))
            return false;
    return true;
}

// Thread tid of the report is one of Qt's own: a QThread that Qt named for itself. The main
// thread (tid 0) is the project's.
bool isQtThread(void* report, int threads, int tid)
{
    if (tid == 0)
        return false;
    for (int i = 0; i < threads; ++i) {
        void* trace[TraceSize] = {};
        int id = 0, running = 0, parent = 0;
        uint64_t osId = 0;
        const char* name = nullptr;
        if (!__tsan_get_report_thread(report, i, &id, &osId, &running, &name, &parent, trace, TraceSize)
            || id != tid)
            continue;
        if (!name || !madeByQt(trace))
            return false;
        for (const char* qtName : QtThreadNames)
            if (std::strcmp(name, qtName) == 0)
                return true;
        return false;
    }
    return false;
}

// A data race report with its two accesses, the only kind the filter judges; its counts of
// locations and threads.
bool raceOfTwoAccesses(void* report, int& locs, int& threads)
{
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, mutexes = 0, tids = 0;
    void* sleep[1] = {};
    return __tsan_get_report_data(report, &description, &count, &stacks, &mops, &locs, &mutexes,
                                  &threads, &tids, sleep, 1)
           && description && std::strcmp(description, "data-race") == 0 && mops == 2;
}

bool qtInternalRace(void* report)
{
    int locs = 0, threads = 0;
    if (!raceOfTwoAccesses(report, locs, threads))
        return false;
    const int mops = 2;
    bool byQtThread = false;
    bool allocatorCallOfQt = false;
    for (int i = 0; i < mops; ++i) {
        void* trace[TraceSize] = {};
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(report, i, &tid, &addr, &size, &write, &atomic, trace, TraceSize)
            || !madeByQt(trace))
            return false;
        if (isQtThread(report, threads, tid)) {
            if (!noFrameOfTheProgram(trace))
                return false;
            byQtThread = true;
        }
        allocatorCallOfQt = allocatorCallOfQt || isAllocatorCall(trace);
    }
    if (!byQtThread)
        return false;
    // A block already freed has no location; it is Qt's when one access is Qt's allocation or
    // Qt's free of it (Qt frees what its implicit sharing held, whose reference counts, changed
    // in Qt's code, ThreadSanitizer cannot see).
    if (locs == 0)
        return allocatorCallOfQt;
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

// The function that holds pc, by its exported name (mangled); false for a pc in no function
// of the module's dynamic symbols (dladdr alone names the nearest one below).
bool inFunction(void* pc, std::initializer_list<const char*> prefixes)
{
    Dl_info info;
    void* entry = nullptr;
    if (!dladdr1(pc, &info, &entry, RTLD_DL_SYMENT) || !info.dli_sname || !entry
        || !info.dli_saddr)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(pc);
    const auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (at < start || at >= start + static_cast<const ElfW(Sym)*>(entry)->st_size)
        return false;
    for (const char* prefix : prefixes)
        if (std::strncmp(info.dli_sname, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

// The first frame outside the ThreadSanitizer runtime is one of the named functions.
bool calledFrom(void* const* trace, std::initializer_list<const char*> functions)
{
    uintptr_t i = 0;
    while (i < TraceSize && trace[i] && inRuntime(trace[i]))
        ++i;
    return i < TraceSize && trace[i] && inFunction(trace[i], functions);
}

// The access is the named function's call of an interceptor, with no frame below it: the
// thread runs none of the program's functions (ThreadSanitizer's stacks hold the program's
// instrumented frames and the caller of the interceptor only).
bool onlyCalledFrom(void* const* trace, const char* function)
{
    uintptr_t i = 0;
    while (i < TraceSize && trace[i] && inRuntime(trace[i]))
        ++i;
    return i + 1 < TraceSize && trace[i] && inFunction(trace[i], {function}) && !trace[i + 1];
}

bool interceptorIs(void* const* trace, const char* name)
{
    Dl_info info;
    return trace[0] && dladdr(trace[0], &info) && info.dli_sname && inRuntime(trace[0])
        && std::strstr(info.dli_sname, name);
}

// Thread tid of the report has finished, and QThread::start made it.
bool finishedQThread(void* report, int threads, int tid)
{
    for (int i = 0; i < threads; ++i) {
        void* trace[TraceSize] = {};
        int id = 0, running = 0, parent = 0;
        uint64_t osId = 0;
        const char* name = nullptr;
        if (__tsan_get_report_thread(report, i, &id, &osId, &running, &name, &parent, trace, TraceSize)
            && id == tid)
            return !running && calledFrom(trace, {"_ZN7QThread5startENS_8PriorityE"});
    }
    return false;
}

// The start of the heap block that the report's first location names, or 0.
uintptr_t heapBlockOf(void* report, int locs)
{
    if (locs < 1)
        return 0;
    void* trace[TraceSize] = {};
    const char* type = nullptr;
    void* addr = nullptr;
    uintptr_t start = 0, size = 0;
    int tid = 0, fd = 0, suppressable = 0;
    if (!__tsan_get_report_loc(report, 0, &type, &addr, &start, &size, &tid, &fd, &suppressable, trace, TraceSize)
        || !type || std::strcmp(type, "heap") != 0)
        return 0;
    return start;
}

// The condition whose pthread condition's destruction the last report judged QThread's own, and
// the destroying thread; reports come one at a time, and the next one takes it.
uintptr_t s_doneConditionBlock = 0;
int s_doneConditionDestroyer = -1;

// QThread's "done" condition, which the ending thread wakes in Qt's code after run() returned,
// is destroyed with the QThread after QThread::wait() saw the thread finished under QThread's
// futex lock; a wait that finds the thread finished never takes the condition's pthread mutex,
// so ThreadSanitizer sees the destruction unordered with the wake. The destruction is
// QWaitCondition's destructor; the wake is QWaitCondition::wakeAll with no frame below it, since
// no function of the program runs on that thread any more. A wake of a condition of the
// project's is called from the project's code (run() at least), so that a race on it is
// reported. The destructor goes on to destroy the condition's pthread mutex, against the wake's
// lock of it, whose stack may be lost: judged only in the report right after the condition's
// (same block, same destroying thread), against an atomic access by a finished QThread, so that
// the mutex of a condition of the project's stays reported.
bool qthreadDoneCondition(void* report)
{
    const uintptr_t judgedBlock = std::exchange(s_doneConditionBlock, 0);
    const int judgedDestroyer = std::exchange(s_doneConditionDestroyer, -1);
    int locs = 0, threads = 0;
    if (!raceOfTwoAccesses(report, locs, threads))
        return false;
    void* traces[2][TraceSize] = {};
    int tid[2] = {};
    int atomic[2] = {};
    for (int i = 0; i < 2; ++i) {
        int size = 0, write = 0;
        void* addr = nullptr;
        if (!__tsan_get_report_mop(report, i, &tid[i], &addr, &size, &write, &atomic[i], traces[i], TraceSize))
            return false;
    }
    const uintptr_t block = heapBlockOf(report, locs);
    for (int i = 0; i < 2; ++i) {
        const int other = 1 - i;
        if (!madeByQt(traces[i]) || !calledFrom(traces[i], {"_ZN14QWaitConditionD"}))
            continue;
        if (onlyCalledFrom(traces[other], "_ZN14QWaitCondition7wakeAllEv")) {
            s_doneConditionBlock = block;
            s_doneConditionDestroyer = tid[i];
            return true;
        }
        if (!traces[other][0] && atomic[other] && interceptorIs(traces[i], "pthread_mutex_destroy")
            && block != 0 && block == judgedBlock && tid[i] == judgedDestroyer
            && finishedQThread(report, threads, tid[other]))
            return true;
    }
    return false;
}

} // namespace

bool __tsan::OnReport(const ReportDesc*, bool suppressed)
{
    if (suppressed)
        return true;
    void* report = __tsan_get_current_report();
    return report && (qtInternalRace(report) || qthreadDoneCondition(report));
}

#endif
