// Range control, string control and notifier over a real store.
#include "editorbase/MemNotifier.h"
#include "editorbase/MemRangeControl.h"
#include "editorbase/MemStringControl.h"
#include "paramstore/MemAPI.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using namespace PLOME_M;

namespace {

constexpr unsigned int IntId = 1;      // 0..127
constexpr unsigned int OneValueId = 2; // 5..5
constexpr unsigned int DblId = 3;      // 0..10
constexpr unsigned int StrId = 4;
constexpr unsigned int WideId = 5;     // the whole int range
// An id that is never appended, for the unbound cases.
constexpr unsigned int MissingId = 99;

constexpr int Stored = kParamStored;

// Builds a store with the int, one-value, double, string and full-int-range parameters described
// above, calling initialize() only after every parameter is appended; each test owns its own
// store.
std::unique_ptr<MemAPI> makeStore()
{
    auto store = std::make_unique<MemAPI>(nullptr);
    store->appendIntParam(IntId, 0, 127, 64, Stored, QString(), QStringList(), QStringLiteral("kInt"));
    store->appendIntParam(OneValueId, 5, 5, 5, Stored, QString(), QStringList(), QStringLiteral("kOne"));
    store->appendDblParam(DblId, 0.0, 10.0, 2.5, Stored, QString(), QStringList(), QStringLiteral("kDbl"));
    store->appendStrParam(StrId, QStringLiteral("abc"), QStringList(), QStringLiteral("kStr"));
    store->appendIntParam(WideId, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, Stored,
                          QString(), QStringList(), QStringLiteral("kWide"));
    store->initialize();
    return store;
}

// Counts updateParam calls so tests can tell when the control reported a change.
class Range : public MemRangeControl
{
public:
    void updateParam() override { ++updates; }
    int updates = 0;
};

class Text : public MemStringControl
{
public:
    // The pattern becomes the control's validator; with the default empty pattern the tests expect
    // every text to be accepted.
    explicit Text(const QString& pattern = QString()) { m_validator = QRegExp(pattern); }
    void updateParam() override { ++updates; }
    int updates = 0;
};

// The store is assigned and the id set before connecting; an ASSERT failing here returns only from
// this helper, not from the calling test.
void bind(MemProxy& proxy, MemAPI* store, unsigned int id)
{
    proxy.assignParam(store);
    proxy.setId(id);
    ASSERT_TRUE(proxy.connectParam());
}

} // namespace

TEST(PluginMemRangeControl, NewControlIsAnIntegerRangeOfZeroToHundred)
{
    Range r;
    EXPECT_FALSE(r.isConnected());
    EXPECT_EQ(r.minimum(), 0.0);
    EXPECT_EQ(r.maximum(), 100.0);
    EXPECT_EQ(r.value(), 0.0);
    EXPECT_EQ(r.defaultValue(), 0.0);
    EXPECT_EQ(r.getStep(), 1.0);
    EXPECT_TRUE(r.isIntParam());
    EXPECT_FALSE(r.isDblParam());
}

TEST(PluginMemRangeControl, UnconnectedRoundingAndClamping)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        MemRangeControl::ValueType type;
        double low, high, input, expected;
    };
    // Integer values round halves toward plus infinity (2.5 gives 3, -2.5 gives -2) and are
    // clamped, even 1e300 and minus infinity; double values are only clamped, and a 7..7 range
    // pins every input to 7.
    const Case cases[] = {
        {MemRangeControl::IntegerValue, -10, 10, 2.5, 3},
        {MemRangeControl::IntegerValue, -10, 10, -2.5, -2},
        {MemRangeControl::IntegerValue, -10, 10, 10.6, 10},
        {MemRangeControl::IntegerValue, -10, 10, -11, -10},
        {MemRangeControl::IntegerValue, 0, 100, 1e300, 100},
        {MemRangeControl::IntegerValue, 0, 100, -inf, 0},
        {MemRangeControl::DoubleValue, 0, 100, 150, 100},
        {MemRangeControl::DoubleValue, 0, 100, -1, 0},
        {MemRangeControl::DoubleValue, 0, 100, 2.5, 2.5},
        {MemRangeControl::DoubleValue, 7, 7, 8, 7},
    };
    for (const Case& c : cases) {
        Range r;
        r.setValueType(c.type);
        r.setRange(c.low, c.high);
        r.setValue(c.input);
        EXPECT_EQ(r.value(), c.expected) << c.input << " in " << c.low << ".." << c.high;
        r.setDefaultValue(c.input);
        EXPECT_EQ(r.defaultValue(), c.expected);
    }

    Range r;
    r.setValue(40);
    ASSERT_EQ(r.updates, 1);
    // 40.2 rounds to 40, and the NaN value and NaN bound are ignored, so updates stays at 1 and
    // the range is unchanged.
    r.setValue(40.2); // rounds to the same value: no notification
    r.setValue(std::nan(""));
    r.setRange(std::nan(""), 5);
    EXPECT_EQ(r.value(), 40.0);
    EXPECT_EQ(r.maximum(), 100.0);
    EXPECT_EQ(r.updates, 1);
}

TEST(PluginMemRangeControl, BoundsMayCrossAndTheValueStaysBetweenThem)
{
    Range r;
    r.setValue(50);
    // Reversed bounds are stored in order, and the earlier 50 is clamped to the new maximum of 10.
    r.setRange(10, 0);
    EXPECT_EQ(r.minimum(), 0.0);
    EXPECT_EQ(r.maximum(), 10.0);
    EXPECT_EQ(r.value(), 10.0);
    // Raising only the minimum above the maximum leaves the bounds crossed (20 over 10), and the
    // step turns to -1, following the direction from minimum to maximum.
    r.setMinimum(20);
    EXPECT_EQ(r.minimum(), 20.0);
    EXPECT_EQ(r.maximum(), 10.0);
    EXPECT_GE(r.value(), 10.0);
    EXPECT_LE(r.value(), 20.0);
    EXPECT_EQ(r.getStep(), -1.0);
    const int before = r.updates;
    r.setMinimum(20.4); // rounds to the current bound
    EXPECT_EQ(r.updates, before);

    r.setValueType(MemRangeControl::DoubleValue);
    r.setRange(0, 100);
    EXPECT_EQ(r.getStep(), 1.0);
}

TEST(PluginMemRangeControl, StepTable)
{
    auto store = makeStore();
    struct Case
    {
        unsigned int id; // 0: unconnected
        MemRangeControl::RangeType range;
        MemRangeControl::ValueType type;
        double low, high; // local range when unconnected
        double step;
    };
    // Unconnected integer ranges step by 1 and double ranges by a hundredth of their span (50
    // gives 0.5), with 0 for an empty span; connected, an int steps by one over its span
    // normalized (127, or 4294967295 for the whole int range) and by 1 plain, the 0..10 double
    // steps by 0.01 normalized and 0.1 plain, and strings and unknown range types give 0.
    const Case cases[] = {
        {0, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 0, 100, 1},
        {0, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 5, 5, 0},
        {0, MemRangeControl::NormalizedRange, MemRangeControl::DoubleValue, 0, 50, 0.5},
        {0, MemRangeControl::NormalizedRange, MemRangeControl::DoubleValue, 3, 3, 0},
        {IntId, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 0, 0, 1.0 / 127},
        {OneValueId, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 0, 0, 0},
        {WideId, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 0, 0, 1.0 / 4294967295.0},
        {IntId, MemRangeControl::PlainRange, MemRangeControl::IntegerValue, 0, 0, 1},
        {OneValueId, MemRangeControl::PlainRange, MemRangeControl::IntegerValue, 0, 0, 0},
        {DblId, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 0, 0, 0.01},
        {DblId, MemRangeControl::PlainRange, MemRangeControl::IntegerValue, 0, 0, 0.1},
        {StrId, MemRangeControl::NormalizedRange, MemRangeControl::IntegerValue, 0, 0, 0},
        {StrId, MemRangeControl::PlainRange, MemRangeControl::IntegerValue, 0, 0, 0},
        {IntId, static_cast<MemRangeControl::RangeType>(7), MemRangeControl::IntegerValue, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Range r;
        r.setValueType(c.type);
        if (c.id)
            bind(r, store.get(), c.id);
        else
            r.setRange(c.low, c.high);
        r.setRangeType(c.range);
        const double step = r.getStep();
        // The step must be finite in every case, including the one-value ranges whose span is
        // zero.
        EXPECT_TRUE(std::isfinite(step)) << "id " << c.id;
        EXPECT_DOUBLE_EQ(step, c.step) << "id " << c.id << " range " << c.range;
    }
}

TEST(PluginMemRangeControl, ConnectedReadsAndWritesTheParameter)
{
    auto store = makeStore();
    Range r;
    bind(r, store.get(), IntId);
    EXPECT_TRUE(r.isIntParam());
    // A connected control starts in the normalized range 0..1, and its default is the stored
    // default of 64 converted to that range.
    EXPECT_EQ(r.maximum(), 1.0);
    EXPECT_EQ(r.minimum(), 0.0);
    EXPECT_DOUBLE_EQ(r.defaultValue(), store->convertIntToNormalized(IntId, 64));

    r.setRangeType(MemRangeControl::PlainRange);
    EXPECT_EQ(r.minimum(), 0.0);
    EXPECT_EQ(r.maximum(), 127.0);
    EXPECT_EQ(r.defaultValue(), 64.0);
    struct Case
    {
        double input;
        int stored;
    };
    // Plain inputs are rounded and clamped to 0..127 before storing: 63.5 gives 64, 200.7 gives
    // 127 and 12.49 gives 12.
    const Case cases[] = {{63.5, 64}, {200.7, 127}, {-5, 0}, {1e12, 127}, {-1e300, 0}, {12.49, 12}};
    for (const Case& c : cases) {
        r.setValue(c.input);
        EXPECT_EQ(store->getIntCurrent(IntId), c.stored) << c.input;
        EXPECT_EQ(r.value(), double(c.stored));
    }
    // NaN is dropped, leaving the last stored value of 12.
    r.setValue(std::nan(""));
    EXPECT_EQ(store->getIntCurrent(IntId), 12);

    r.setRangeType(MemRangeControl::NormalizedRange);
    // A normalized input above 1 clamps to the parameter's maximum of 127.
    r.setValue(2.0);
    EXPECT_EQ(store->getIntCurrent(IntId), 127);
    r.setValue(0.0);
    EXPECT_EQ(store->getIntCurrent(IntId), 0);
    EXPECT_EQ(r.value(), 0.0);

    Range d;
    bind(d, store.get(), DblId);
    d.setRangeType(MemRangeControl::PlainRange);
    d.setValue(4.25);
    EXPECT_EQ(store->getDblCurrent(DblId), 4.25);
    EXPECT_EQ(d.maximum(), 10.0);
    EXPECT_EQ(d.defaultValue(), 2.5);
}

TEST(PluginMemStringControl, ValidatorGuardsEveryPath)
{
    auto store = makeStore();
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // A text is accepted only if the whole of it matches one to three digits, so "1234" and the
    // empty text fail.
    const Case cases[] = {{"12", true}, {"abc", false}, {"1234", false}, {"", false}, {"7", true}};
    for (const Case& c : cases) {
        Text local(QStringLiteral("[0-9]{1,3}"));
        local.setValue(QString::fromLatin1(c.text));
        // Unconnected, acceptance means the value was taken and exactly one update was reported.
        EXPECT_EQ(local.value() == QLatin1String(c.text) && local.updates == 1, c.accepted) << c.text;

        Text bound(QStringLiteral("[0-9]{1,3}"));
        bind(bound, store.get(), IntId);
        // The reset to 1 makes a refused text detectable, since the toInt of every refused text (0
        // or 1234) differs from 1.
        store->setIntCurrent(IntId, 1, false);
        bound.setValue(QString::fromLatin1(c.text));
        EXPECT_EQ(store->getIntCurrent(IntId) == QString::fromLatin1(c.text).toInt(), c.accepted) << c.text;
    }
}

TEST(PluginMemStringControl, UnvalidatedTextsReachTheirParameter)
{
    auto store = makeStore();
    Text s;
    s.setValue(QStringLiteral("same"));
    s.setValue(QStringLiteral("same"));
    // Setting the same text a second time reports no further update.
    EXPECT_EQ(s.updates, 1);

    bind(s, store.get(), StrId);
    EXPECT_EQ(s.value(), QStringLiteral("abc"));
    s.setValue(QStringLiteral("xyz"));
    EXPECT_EQ(store->getStrCurrent(StrId), QStringLiteral("xyz"));

    Text n;
    bind(n, store.get(), DblId);
    // Text on a double parameter is parsed as a number, and value() reads back the store's own
    // number string.
    n.setValue(QStringLiteral("7.5"));
    EXPECT_EQ(store->getDblCurrent(DblId), 7.5);
    EXPECT_EQ(n.value(), store->getNumString(DblId));
}

TEST(PluginMemNotifier, SignalsOnTheChangingThread)
{
    auto store = makeStore();
    MemNotifier notifier(store.get(), IntId, nullptr);
    ASSERT_TRUE(notifier.isConnected());
    // qobject_cast succeeds, so MemNotifier is known to Qt's meta-object system as a MemProxy.
    EXPECT_EQ(qobject_cast<MemProxy*>(&notifier), static_cast<MemProxy*>(&notifier));

    std::atomic<int> direct{0};
    std::atomic<bool> offMainThread{false};
    int queued = 0;
    bool queuedOnMain = false;
    QObject receiver;
    // The direct connection runs inside setIntCurrent on the worker's thread, which shows where
    // update is emitted.
    QObject::connect(&notifier, &MemNotifier::update, &receiver, [&] {
        ++direct;
        offMainThread = QThread::currentThread() != qApp->thread();
    }, Qt::DirectConnection);
    // The queued connection runs on the receiver's thread, here the main thread, only when events
    // are processed.
    QObject::connect(&notifier, &MemNotifier::update, &receiver, [&] {
        ++queued;
        queuedOnMain = QThread::currentThread() == qApp->thread();
    }, Qt::QueuedConnection);

    std::thread worker([&] { store->setIntCurrent(IntId, 100, true); });
    worker.join();
    EXPECT_EQ(direct.load(), 1);
    EXPECT_TRUE(offMainThread.load());

    QElapsedTimer timer;
    timer.start();
    // Processes events for at most two seconds, up to 20 ms per call, until the queued slot has
    // run.
    while (queued == 0 && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(queued, 1);
    EXPECT_TRUE(queuedOnMain);

    // The slots are the proxy's setters.
    bool ok = false;
    EXPECT_TRUE(notifier.setIntCurrent(5, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store->getIntCurrent(IntId), 5);
    // Invoking by name works only because setIntCurrent is a slot; the result flag is left out
    // here.
    EXPECT_TRUE(QMetaObject::invokeMethod(&notifier, "setIntCurrent", Q_ARG(int, 9)));
    EXPECT_EQ(store->getIntCurrent(IntId), 9);
}

TEST(PluginMemNotifier, BindsByNameAndStaysUnboundForUnknownIds)
{
    auto store = makeStore();
    // Binding by the parameter's name resolves to its id.
    MemNotifier named(store.get(), QStringLiteral("kDbl"), nullptr);
    EXPECT_TRUE(named.isConnected());
    EXPECT_EQ(named.paramId(), DblId);

    MemNotifier missing(store.get(), MissingId, nullptr);
    EXPECT_FALSE(missing.isConnected());
    bool ok = true;
    // An unbound notifier refuses writes and sets the flag to false.
    EXPECT_FALSE(missing.setIntCurrent(3, &ok));
    EXPECT_FALSE(ok);

    // A notifier outliving its store does not touch it.
    auto gone = std::make_unique<MemNotifier>(store.get(), IntId, nullptr);
    // Once the store is destroyed, the notifier reports itself as unconnected.
    store.reset();
    EXPECT_FALSE(gone->isConnected());
}
