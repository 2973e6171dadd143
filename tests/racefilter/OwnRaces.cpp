// Races between two of the project's threads through Qt's code: each case races
// for certain and must end in ThreadSanitizer's report under the run's suppressions and
// tests/support/QtRaceFilter.cpp (expect_race.cmake runs it). The two threads hand over with
// relaxed atomics, which order the accesses in time but not for ThreadSanitizer, so the verdict
// does not depend on the scheduler.
#include <QCoreApplication>
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// One thread's step done; the other spins until it sees it.
class HandOver
{
public:
    void done() { m_done.store(true, std::memory_order_relaxed); }
    void await() const
    {
        while (!m_done.load(std::memory_order_relaxed))
            std::this_thread::yield();
    }

private:
    std::atomic<bool> m_done{false};
};

// A thread of the project's own started as a QThread subclass, as the link's and the model's are.
class ProjectThread : public QThread
{
public:
    explicit ProjectThread(std::function<void()> work) : m_work(std::move(work)) {}

protected:
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

// A std::thread fills a QByteArray, then a QThread subclass takes a part of it: a write in
// QByteArray::fill and a read in QByteArray::mid, both in Qt, on a block that Qt allocated.
int sharedByteArray()
{
    QByteArray shared(4096, 'a');
    HandOver filled;
    std::thread filler([&] {
        shared.fill('b');
        filled.done();
    });
    ProjectThread reader([&] {
        filled.await();
        const QByteArray part = shared.mid(1024, 512);
        std::printf("%d\n", part.count('b'));
    });
    reader.start();
    filler.join();
    reader.wait();
    return 0;
}

// A std::thread writes a buffer of the project's, then a QThread subclass has Qt copy it into a
// QByteArray: the project's write against Qt's memcpy, on memory the project allocated.
int bufferCopy()
{
    std::vector<char> buffer(4096, 'a');
    HandOver written;
    std::thread writer([&] {
        std::fill(buffer.begin(), buffer.end(), 'b');
        written.done();
    });
    ProjectThread copier([&] {
        written.await();
        const QByteArray copy(buffer.data(), int(buffer.size()));
        std::printf("%d\n", copy.count('b'));
    });
    copier.start();
    writer.join();
    copier.wait();
    return 0;
}

// A QThread subclass wakes a QWaitCondition of the project's, then the main thread deletes it:
// the wake's pthread calls in Qt against its destruction in Qt, unordered.
int ownWaitCondition()
{
    auto* condition = new QWaitCondition;
    HandOver woken;
    ProjectThread waker([&] {
        condition->wakeAll();
        woken.done();
    });
    waker.start();
    woken.await();
    delete condition;
    waker.wait();
    return 0;
}

// A QThread subclass waits on a QWaitCondition of the project's until the main thread wakes it,
// then goes on with enough work of its own that ThreadSanitizer can no longer restore the stack
// of its last lock of the condition's pthread mutex; the main thread deletes the condition once
// the thread has finished (seen through QThread's own lock, which orders nothing for
// ThreadSanitizer). The wake orders the thread's use of the condition's pthread condition before
// the deletion, not its lock of the mutex on waking: the race is the mutex's destruction against
// an atomic access without a stack by a finished QThread.
int ownWaitConditionMutex()
{
    auto* condition = new QWaitCondition;
    QMutex lock;
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    ProjectThread waiter([&] {
        lock.lock();
        waiting.store(true, std::memory_order_relaxed);
        condition->wait(&lock);
        lock.unlock();
        // Memory of its own that the other thread could see (a local one is not followed).
        std::vector<int> work(64);
        for (long i = 0; i < (64L << 20); ++i)
            work[size_t(i) & 63] = int(i);
        ended.store(true, std::memory_order_release);
    });
    waiter.start();
    while (!waiting.load(std::memory_order_relaxed))
        std::this_thread::yield();
    // Free once the waiter is inside the wait, which holds the condition's own mutex until the
    // waiter sleeps: the wake cannot come too early.
    lock.lock();
    condition->wakeAll();
    lock.unlock();
    while (!waiter.isFinished())
        QThread::msleep(1);
    delete condition;
    // Ordered only now, for the thread's own object.
    while (!ended.load(std::memory_order_acquire))
        std::this_thread::yield();
    waiter.wait();
    return 0;
}

} // namespace

// A struct of the project's, passed by a queued signal.
struct Reading
{
    int values[256];
};
Q_DECLARE_METATYPE(Reading)

namespace {

class Source : public QObject
{
    Q_OBJECT
signals:
    void produced(const Reading& reading);
};

class Sink : public QObject
{
    Q_OBJECT
public slots:
    void take(const Reading&) {}
};

void writeReading(Reading& reading, int value)
{
    for (int& v : reading.values)
        v = value;
}

// The main thread writes a struct, then a QThread subclass emits it through a queued connection:
// Qt's queued call copies it into the event on the emitting thread, unordered with the write.
int queuedCopy(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Reading>();
    Source source;
    Sink sink;
    QObject::connect(&source, &Source::produced, &sink, &Sink::take, Qt::QueuedConnection);
    Reading reading{};
    HandOver written;
    ProjectThread emitter([&] {
        written.await();
        emit source.produced(reading);
    });
    emitter.start();
    writeReading(reading, 7);
    written.done();
    emitter.wait();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "shared-bytearray") == 0)
        return sharedByteArray();
    if (argc == 2 && std::strcmp(argv[1], "queued-copy") == 0)
        return queuedCopy(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "buffer-copy") == 0)
        return bufferCopy();
    if (argc == 2 && std::strcmp(argv[1], "own-wait-condition") == 0)
        return ownWaitCondition();
    if (argc == 2 && std::strcmp(argv[1], "own-wait-condition-mutex") == 0)
        return ownWaitConditionMutex();
    std::fprintf(stderr, "usage: %s shared-bytearray|queued-copy|buffer-copy|own-wait-condition"
                 "|own-wait-condition-mutex\n", argv[0]);
    return 2;
}

#include "OwnRaces.moc"
