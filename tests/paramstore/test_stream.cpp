/*
 * Tests the store's binary state stream. getStream writes one record per chosen parameter: a
 * little-endian id, a byte size, then the value bytes (4 for ints, 8 for doubles, the UTF-8 bytes
 * for strings). setStream and setStreamToDefault read such records back. Records builds hand-made
 * streams, and a mask plus an exclusion list pick the parameters. Reading goes through the
 * setters, so values are clamped and the host is told of changes. Malformed and cut streams are
 * tried from a QBuffer and from a sequential device; under sanitizers the largest allocation made
 * while reading is also measured.
 */
#include "StoreTestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <gtest/gtest.h>
#include <cstring>
#include <limits>

#include <algorithm>
#include <atomic>

// The allocation hooks exist only in sanitizer builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                        void (*freeHook)(const volatile void*));
// Set only alongside the hook declaration above; without it, largestAllocation runs the callable
// and returns 0.
#define PS_HAVE_ALLOC_HOOKS 1
#endif

using namespace PLOME_M;
using namespace ps_test;
using E = Event;

namespace {

// Parameters: 1 int host-visible, 2 int hidden (0x400), 3 double, 4..6 strings.
void declare(MemAPI& store)
{
    store.appendIntParam(1, 0, 127, 10, 0x223, "", {"one"}, "");
    // Id 2's declared value includes 0x400, so the masks below drop it.
    store.appendIntParam(2, -5, 5, 0, 0x423, "", {"hidden"}, "");
    store.appendDblParam(3, 0, 10, 1.5, 0x122, "", {"three"}, "");
    store.appendStrParam(4, "four", {"s4"}, "");
    // Empty default, so a stream written from the defaults holds an 8-byte record with no value
    // bytes.
    store.appendStrParam(5, "", {"s5"}, "");
    store.appendStrParam(6, "six", {"s6"}, "");
}

class ParamStoreStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        declare(store);
        store.initialize();
        // Empties the log of setup events so each test checks only its own host calls.
        log.take();
    }
    EventLog log;
    RecordingHost host{&log};
    LoggingStore store{&host, &log};
};

// Little-endian record writer for hand-made streams.
struct Records
{
    QByteArray bytes;
    // Writes into bytes as records are chained; each method returns *this, so a whole stream can
    // be built in one expression.
    QDataStream out{&bytes, QIODevice::WriteOnly};
    Records() { out.setByteOrder(QDataStream::LittleEndian); }
    // An int record is id, size 4 and the value: 12 bytes.
    Records& intRecord(qint32 id, qint32 value)
    {
        out << id << qint32(4) << value;
        return *this;
    }
    // A bare id and size, so a test can declare sizes that disagree with the bytes that follow.
    Records& header(qint32 id, qint32 size)
    {
        out << id << size;
        return *this;
    }
    Records& raw(const QByteArray& data)
    {
        // writeRawData adds no length prefix, unlike operator<< for a QByteArray.
        out.writeRawData(data.constData(), data.size());
        return *this;
    }
};

// Byte pattern of v in little-endian order, built by shifts so it does not depend on the machine:
// le32(4) is 04 00 00 00.
QByteArray le32(qint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((quint32(v) >> (8 * i)) & 0xFF);
    return b;
}

} // namespace

TEST_F(ParamStoreStream, WritesLittleEndianRecordsAndReadsThemBack)
{
    store.setIntCurrent(1, 0x41, false);
    store.setIntCurrent(2, -3, false);
    store.setDblCurrent(3, 2.25, false);
    store.setStrCurrent(4, QString::fromUtf8("Grüße €"), nullptr);
    // An empty string gives a record of size 0 with no value bytes.
    store.setStrCurrent(6, QString(), nullptr);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        store.getStream(&out, 0);
    }
    const int utf8 = QString::fromUtf8("Grüße €").toUtf8().size();
    // Ints 1 and 2 take 12 bytes each, double 3 takes 8 + 8 = 16, string 4 takes 8 plus its UTF-8
    // length, and the empty strings 5 and 6 take 8 each.
    EXPECT_EQ(bytes.size(), 12 + 12 + 16 + (8 + utf8) + 8 + 8);

    // Records are found with contains rather than at fixed offsets, so the test does not rely on
    // record order.
    const QByteArray intOne = le32(1) + le32(4) + le32(0x41);
    EXPECT_TRUE(bytes.contains(intOne));
    double d = 2.25;
    QByteArray dblBits(8, 0);
    std::memcpy(dblBits.data(), &d, 8); // x86-64 is little-endian
    EXPECT_TRUE(bytes.contains(le32(3) + le32(8) + dblBits));
    EXPECT_TRUE(bytes.contains(le32(6) + le32(0)));

    EventLog log2;
    RecordingHost host2(&log2);
    LoggingStore other(&host2, &log2);
    declare(other);
    other.initialize();
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    // A second store with the same declarations reads the stream back.
    other.setStream(&in, 0);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(other.getIntCurrent(1), 0x41);
    EXPECT_EQ(other.getIntCurrent(2), -3);
    EXPECT_EQ(other.getDblCurrent(3), 2.25);
    EXPECT_EQ(other.getStrCurrent(4), QString::fromUtf8("Grüße €"));
    EXPECT_EQ(other.getStrCurrent(5), QString());
    EXPECT_EQ(other.getStrCurrent(6), QString());
}

TEST_F(ParamStoreStream, MaskAndExcludeChooseTheParameters)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        store.getStream(&out, 0x400, {4, 3});
    }
    // int 1, strings 5 and 6; not the hidden int 2, the excluded double 3 or string 4.
    EXPECT_EQ(bytes.size(), 12 + (8 + 0) + (8 + 3));
    EXPECT_FALSE(bytes.contains(le32(2) + le32(4)));

    Records r;
    // Hand-made records: hidden int 2, int 1 set to 20, string 4 as one byte "x", and string 6 as
    // "abc".
    r.intRecord(2, 4).intRecord(1, 20).header(4, 1).raw("x").header(6, 3).raw("abc");
    QDataStream in(r.bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    store.setStream(&in, 0x400, {4});
    EXPECT_EQ(store.getIntCurrent(2), 0);  // masked: read and dropped
    EXPECT_EQ(store.getIntCurrent(1), 20);
    EXPECT_EQ(store.getStrCurrent(4), QString("four")); // excluded: skipped
    EXPECT_EQ(store.getStrCurrent(6), QString("abc"));  // strings ignore the mask
}

TEST_F(ParamStoreStream, ReadingUsesTheSettersAndClamps)
{
    Records r;
    // 500 is outside 0..127 and clamps to 127; the string record carries a zero byte inside its 5
    // bytes.
    r.intRecord(1, 500).intRecord(1, 127).header(5, 5).raw(QByteArray("ab\0cd", 5));
    QDataStream in(r.bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    store.setStream(&in, 0);
    EXPECT_EQ(store.getIntCurrent(1), 127);
    EXPECT_EQ(store.getStrCurrent(5), QString("ab")); // cut at the zero byte
    // The second record equals the current value: no further host call.
    EXPECT_EQ(log.take(), (std::vector<Event>{{E::SetParamNormalized, 1, 1.0},
                                              {E::PerformEdit, 1, 1.0},
                                              {E::UpdateParam, 1, 1},
                                              {E::UpdateParam, 5, 0}}));
    // Id 1 appears once in the change list even though two records named it.
    EXPECT_EQ(store.getParamChangeList(), QList<unsigned int>{1});
}

TEST_F(ParamStoreStream, DefaultsAndInitialisation)
{
    Records r;
    r.intRecord(1, 300).intRecord(2, 3).header(4, 3).raw("dft");
    QDataStream in(r.bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    // Changes defaults only: 300 clamps to 127, masked int 2 is dropped, and current values and
    // the log stay as they were.
    store.setStreamToDefault(&in, 0x400);
    EXPECT_EQ(store.getIntDefault(1), 127);
    EXPECT_EQ(store.getIntDefault(2), 0); // masked
    EXPECT_EQ(store.getStrDefault(4), QString("dft"));
    EXPECT_EQ(store.getIntCurrent(1), 10);
    EXPECT_TRUE(log.take().empty());

    // Restores the declared defaults except the excluded string 4; the call without exclusions
    // then restores "four" too.
    store.initializeToDefault(0, {4});
    EXPECT_EQ(store.getIntDefault(1), 10);
    EXPECT_EQ(store.getStrDefault(4), QString("dft"));
    store.initializeToDefault(0);
    EXPECT_EQ(store.getStrDefault(4), QString("four"));

    store.setIntCurrent(1, 50, false);
    store.setIntCurrent(2, 4, false);
    store.setDblCurrent(3, 9, false);
    store.setStrCurrent(6, "changed");
    log.take();
    // Sets current values back to the defaults, skipping masked int 2 and excluded string 6; the
    // host then sees int 1 at 10 / 127.
    store.initializeParam(0x400, {6});
    EXPECT_EQ(store.getIntCurrent(1), 10);
    EXPECT_EQ(store.getIntCurrent(2), 4);
    EXPECT_EQ(store.getDblCurrent(3), 1.5);
    EXPECT_EQ(store.getStrCurrent(6), QString("changed"));
    const auto events = log.take();
    EXPECT_NE(std::find(events.begin(), events.end(), Event{E::PerformEdit, 1, 10.0 / 127}), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), Event{E::UpdateParam, 3, 1}), events.end());
}

namespace {

// Largest single allocation while a callable runs (sanitizer builds only).
#ifdef PS_HAVE_ALLOC_HOOKS
std::atomic<size_t> g_largestAllocation{0};
std::atomic<bool> g_tracking{false};
// Keeps the largest size seen while tracking. compare_exchange_weak reloads seen when it fails, so
// the loop ends once the stored value is at least size.
void onMalloc(const volatile void*, size_t size)
{
    if (g_tracking.load(std::memory_order_relaxed)) {
        size_t seen = g_largestAllocation.load();
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
}
// Frees are ignored, because only single request sizes are measured.
void onFree(const volatile void*) {}
#endif

template <typename F>
size_t largestAllocation(F&& f)
{
#ifdef PS_HAVE_ALLOC_HOOKS
    // The hooks are installed once, on the first call. If installation reports 0, the callable
    // runs unmeasured and 0 is returned, which passes any upper bound.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (installed) {
        g_largestAllocation = 0;
        g_tracking = true;
        f();
        g_tracking = false;
        return g_largestAllocation.load();
    }
#endif
    f();
    return 0;
}

// A device that hands out its bytes in order and cannot tell their total.
class SequentialDevice : public QIODevice
{
public:
    // Reports itself as sequential, so a reader cannot seek in it. bytesAvailable counts the
    // unread part of m_data plus QIODevice's own buffer.
    explicit SequentialDevice(const QByteArray& data) : m_data(data) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return (m_data.size() - m_pos) + QIODevice::bytesAvailable(); }

protected:
    // Copies at most maxSize of the remaining bytes and advances m_pos; returning 0 tells the
    // reader no data is left.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_data.size() - m_pos);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    // Writing always fails; the device is only opened for reading.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

struct MalformedRow
{
    const char* what;
    QByteArray bad;          // the record under test
    bool readsOn;            // the stream is whole: the records around it are applied
    // The status the QDataStream must end in after setStream.
    QDataStream::Status status;
};

// In these rows the bad record has records after it. A negative size marks the data corrupt, and a
// size past the end reads past end; in both cases nothing is applied. An unknown id, or an int or
// double with the wrong size, is skipped by its size, and reading goes on.
std::vector<MalformedRow> malformedRows()
{
    // Runs a builder on a fresh Records and returns its bytes.
    auto rec = [](auto build) {
        Records r;
        build(r);
        return r.bytes;
    };
    return {
        {"negative size", rec([](Records& r) { r.header(4, -1).raw("junk"); }), false,
         QDataStream::ReadCorruptData},
        {"negative size of an unknown id", rec([](Records& r) { r.header(77, -8); }), false,
         QDataStream::ReadCorruptData},
        {"huge string size", rec([](Records& r) { r.header(4, 0x7FFFFFFF).raw("abc"); }), false,
         QDataStream::ReadPastEnd},
        {"huge size of an unknown id", rec([](Records& r) { r.header(77, 0x7FFFFFF0); }), false,
         QDataStream::ReadPastEnd},
        {"unknown id", rec([](Records& r) { r.header(77, 3).raw("xyz"); }), true, QDataStream::Ok},
        {"integer with size 8", rec([](Records& r) { r.header(2, 8).raw(QByteArray(8, '\x01')); }), true,
         QDataStream::Ok},
        {"integer with size 2", rec([](Records& r) { r.header(2, 2).raw(QByteArray(2, '\x01')); }), true,
         QDataStream::Ok},
        {"double with size 4", rec([](Records& r) { r.header(3, 4).raw(QByteArray(4, '\x01')); }), true,
         QDataStream::Ok},
    };
}

// Records that end the stream early: nothing of the stream is applied.
std::vector<MalformedRow> truncatedRows()
{
    auto rec = [](auto build) {
        Records r;
        build(r);
        return r.bytes;
    };
    return {
        {"integer value cut short", rec([](Records& r) { r.header(2, 4).raw("\x03\x00"); }), false,
         QDataStream::ReadPastEnd},
        {"double value cut short", rec([](Records& r) { r.header(3, 8).raw("\x01\x02\x03"); }), false,
         QDataStream::ReadPastEnd},
        {"string cut short", rec([](Records& r) { r.header(4, 10).raw("abcd"); }), false, QDataStream::ReadPastEnd},
        {"header cut short", rec([](Records& r) { r.raw(le32(2) + QByteArray("\x04\x00", 2)); }), false,
         QDataStream::ReadPastEnd},
        {"skipped record cut short", rec([](Records& r) { r.header(77, 10).raw("ab"); }), false,
         QDataStream::ReadPastEnd},
    };
}

// Resets values that differ from every record's values. It then reads int 1 = 42, the bad record
// and, unless last is set, int 2 = 5 and string 6 = "ok". An Ok status means int 1 must be 42; any
// error means nothing of the stream was applied, not even the record before the damage.
void runMalformed(LoggingStore& store, EventLog& log, const MalformedRow& row, bool sequential, bool last)
{
    SCOPED_TRACE(testing::Message() << row.what << (sequential ? " (sequential)" : " (buffer)"));
    store.setIntCurrent(1, 0, false);
    store.setIntCurrent(2, 1, false); // a cut record read as zeros would show
    store.setDblCurrent(3, 1.5, false);
    store.setStrCurrent(4, "four");
    store.setStrCurrent(6, "six");
    log.take();

    Records r;
    r.intRecord(1, 42).raw(row.bad);
    if (!last)
        r.intRecord(2, 5).header(6, 2).raw("ok");

    // Both devices hold the same bytes; only the one chosen is read.
    SequentialDevice device(r.bytes);
    QBuffer buffer;
    buffer.setData(r.bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(sequential ? static_cast<QIODevice*>(&device) : &buffer);
    in.setByteOrder(QDataStream::LittleEndian);

    const size_t largest = largestAllocation([&] { store.setStream(&in, 0); });
    // 1 << 20 bytes is 1 MiB, far below the roughly 2 GiB that a size field of 0x7FFFFFFF would
    // ask for.
    EXPECT_LT(largest, size_t(1) << 20) << "allocated far more than the stream holds";

    EXPECT_EQ(in.status(), row.status);
    if (row.status == QDataStream::Ok)
        EXPECT_EQ(store.getIntCurrent(1), 42);
    else
        EXPECT_EQ(store.getIntCurrent(1), 0) << "a record before the damage was applied";
    // Double 3 and string 4 must keep their values, because no row applies a record to them.
    EXPECT_EQ(store.getDblCurrent(3), 1.5);
    EXPECT_EQ(store.getStrCurrent(4), QString("four"));
    if (row.readsOn) {
        EXPECT_EQ(store.getIntCurrent(2), 5);
        EXPECT_EQ(store.getStrCurrent(6), QString("ok"));
    } else {
        EXPECT_EQ(store.getIntCurrent(2), 1);
        EXPECT_EQ(store.getStrCurrent(6), QString("six"));
    }
}

} // namespace

TEST_F(ParamStoreStream, MalformedRecordsTable)
{
    // Each row runs twice, once over a QBuffer and once over the sequential device.
    for (const auto& row : malformedRows()) {
        runMalformed(store, log, row, false, false);
        runMalformed(store, log, row, true, false);
    }
}

TEST_F(ParamStoreStream, TruncatedLastRecordIsNotApplied)
{
    // Here the cut record ends the stream, so no records follow it.
    for (const auto& row : truncatedRows()) {
        runMalformed(store, log, row, false, true);
        runMalformed(store, log, row, true, true);
    }
}

TEST_F(ParamStoreStream, DefaultReaderRejectsTheSameRecords)
{
    const auto readDefaults = [this](const Records& r) {
        QDataStream in(r.bytes);
        in.setByteOrder(QDataStream::LittleEndian);
        store.setStreamToDefault(&in, 0);
        return in.status();
    };
    const int before = store.getIntDefault(1);
    Records r;
    // A good int record followed by a string whose size runs past the end; the int default must
    // stay.
    r.intRecord(1, 42).header(4, 0x7FFFFFFF).raw("abc");
    EXPECT_NE(readDefaults(r), QDataStream::Ok);
    EXPECT_EQ(store.getIntDefault(1), before) << "a record before the damage was applied";
    EXPECT_EQ(store.getStrDefault(4), QString("four"));

    store.setIntDefault(2, 2);
    Records t;
    // Int 2's value is cut to a single byte.
    t.header(2, 4).raw("\x03");
    EXPECT_NE(readDefaults(t), QDataStream::Ok);
    EXPECT_EQ(store.getIntDefault(2), 2);

    // A stream that ends between two records is whole.
    Records whole;
    whole.intRecord(1, 42);
    EXPECT_EQ(readDefaults(whole), QDataStream::Ok);
    EXPECT_EQ(store.getIntDefault(1), 42);
}

TEST_F(ParamStoreStream, EmptyAndBrokenStreamsChangeNothing)
{
    QByteArray empty;
    QDataStream in(empty);
    store.setStream(&in, 0);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    // A null stream is accepted in both directions and does nothing.
    store.setStream(nullptr, 0);
    store.getStream(nullptr, 0);

    Records r;
    r.intRecord(1, 42);
    QDataStream bad(r.bytes);
    // A stream already in an error state is not applied: neither values nor host events change.
    bad.setStatus(QDataStream::ReadCorruptData);
    store.setStream(&bad, 0);
    EXPECT_EQ(store.getIntCurrent(1), 10);
    EXPECT_TRUE(log.take().empty());
}
