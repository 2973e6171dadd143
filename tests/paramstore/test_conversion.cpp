/*
 * Checks the store's conversions between stored values, normalized values and text for int and
 * double parameters. A fixture declares a fresh parameter with the next id for every case on a
 * store backed by the recording host, and table-driven tests compare each conversion against rows
 * that cover reversed ranges, single-value ranges, NaN and out-of-range input. Further tests cover
 * custom callbacks that replace the built-in rules and composite get and set operations. The last
 * test shows that string and undeclared ids fail every numeric call, both before and after
 * initialize.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace PLOME_M;
using namespace ps_test;

namespace {

// Extreme inputs for the tables; the range IntMin..IntMax has a span of 4294967295, which does not
// fit in an int.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int IntMin = std::numeric_limits<int>::min();
constexpr int IntMax = std::numeric_limits<int>::max();

class ParamStoreConversion : public ::testing::Test
{
protected:
    EventLog log;
    RecordingHost host{&log};
    MemAPI store{&host};

    // Starts at 1 and grows with each helper call, so every table row gets its own parameter
    // within the one store.
    unsigned int nextId = 1;
    // Declares a stored int parameter whose default is its minimum, with the one-element path
    // {"p"} and an empty name, and returns its id.
    unsigned int intParam(int minimum, int maximum, const QString& units = QString())
    {
        const unsigned int id = nextId++;
        store.appendIntParam(id, minimum, maximum, minimum, kParamStored, units, {"p"}, "");
        return id;
    }
    unsigned int dblParam(double minimum, double maximum, const QString& units = QString())
    {
        const unsigned int id = nextId++;
        store.appendDblParam(id, minimum, maximum, minimum, kParamStored, units, {"p"}, "");
        return id;
    }
};

// The expected results fit rounding minimum + normalized * (maximum - minimum) to the nearest
// integer. For 0..127, 0.5 gives 63.5 and is expected as 64, and 1/128 gives about 0.99 and is
// expected as 1. Input outside 0..1 is clamped, NaN acts as 1.0, and the reversed range 10..0 maps
// 0.0 to 10 and 0.5 to 5.
struct IntFromNormalizedRow { int minimum, maximum; double normalized; int expected; };

const IntFromNormalizedRow intFromNormalizedRows[] = {
    {0, 127, 0.0, 0},      {0, 127, 0.5, 64},       {0, 127, 1.0 / 128, 1}, {0, 127, 0.999, 127},
    {0, 127, 1.0, 127},    {0, 127, -0.5, 0},       {0, 127, 2.0, 127},     {0, 127, NaN, 127},
    {0, 1, 0.0, 0},        {0, 1, 0.49, 0},         {0, 1, 0.5, 1},         {0, 1, 1.0, 1},
    {10, 0, 0.0, 10},      {10, 0, 0.5, 5},         {10, 0, 1.0, 0},        {10, 0, NaN, 0},
    {5, 5, 0.0, 5},        {5, 5, 0.5, 5},          {5, 5, 1.0, 5},         {5, 5, NaN, 5},
    // The file-format version's range: 1.0 and NaN land one past the top.
    {0x01000000, 0x7FFFFFFF, 1.0, 0x7FFFFFFF}, {0x01000000, 0x7FFFFFFF, NaN, 0x7FFFFFFF},
    {0x01000000, 0x7FFFFFFF, 0.0, 0x01000000}, {0x01000000, 0x7FFFFFFF, 2.0, 0x7FFFFFFF},
    // The widest range: the span itself does not fit in 32 bits.
    {IntMin, IntMax, 0.0, IntMin}, {IntMin, IntMax, 0.5, 0}, {IntMin, IntMax, 1.0, IntMax},
    {IntMax, IntMin, 1.0, IntMin}, {IntMax, IntMin, 0.0, IntMax},
};

TEST_F(ParamStoreConversion, IntegerFromNormalizedTable)
{
    for (const auto& row : intFromNormalizedRows) {
        const unsigned int id = intParam(row.minimum, row.maximum);
        // Starting ok at false proves that the call itself writes true, even for clamped or NaN
        // input.
        bool ok = false;
        EXPECT_EQ(store.convertIntFromNormalized(id, row.normalized, &ok), row.expected)
            << row.minimum << ".." << row.maximum << " at " << row.normalized;
        EXPECT_TRUE(ok);
    }
}

// Expected values fit (value - minimum) / (maximum - minimum) after clamping. For 0..127, 64 gives
// 64/127. For the reversed range 10..0, 5 gives (5 - 10) / (0 - 10) = 0.5. The range 5..5 has no
// span, and the rows expect 1.0 at or above 5 and 0.0 below it. For IntMin..IntMax, 0 lies
// 2147483648 steps above the minimum, out of 4294967295 steps.
struct IntToNormalizedRow { int minimum, maximum, value; double expected; };

const IntToNormalizedRow intToNormalizedRows[] = {
    {0, 127, 0, 0.0},     {0, 127, 64, 64.0 / 127}, {0, 127, 127, 1.0}, {0, 127, 300, 1.0}, {0, 127, -5, 0.0},
    {10, 0, 10, 0.0},     {10, 0, 0, 1.0},          {10, 0, 5, 0.5},
    {5, 5, 5, 1.0},       {5, 5, 4, 0.0},           {5, 5, 6, 1.0},
    {0x01000000, 0x7FFFFFFF, 0x7FFFFFFF, 1.0},      {0x01000000, 0x7FFFFFFF, 0x01000000, 0.0},
    {0x01000000, 0x7FFFFFFF, IntMin, 0.0},
    {IntMin, IntMax, IntMin, 0.0}, {IntMin, IntMax, IntMax, 1.0}, {IntMin, IntMax, 0, 2147483648.0 / 4294967295.0},
};

TEST_F(ParamStoreConversion, IntegerToNormalizedTable)
{
    for (const auto& row : intToNormalizedRows) {
        const unsigned int id = intParam(row.minimum, row.maximum);
        bool ok = false;
        // EXPECT_DOUBLE_EQ tolerates a few ULPs, so the row values need not match the store's
        // arithmetic bit for bit.
        EXPECT_DOUBLE_EQ(store.convertIntToNormalized(id, row.value, &ok), row.expected)
            << row.minimum << ".." << row.maximum << " value " << row.value;
        EXPECT_TRUE(ok);
    }
}

// Each row drives both directions with the same input. For 10..0, 0.25 taken as normalized gives
// 10 + 0.25 * (0 - 10) = 7.5, and taken as a value gives (0.25 - 10) / (0 - 10) = 0.975. NaN acts
// as the top in both directions. For the empty range 3..3, the value 3.0 normalizes to 1.0 and
// 0.5, which is below the range, normalizes to 0.0.
struct DblRow { double minimum, maximum, input, fromNormalized, toNormalized; };

// fromNormalized: input taken as normalized; toNormalized: input taken as value.
const DblRow dblRows[] = {
    {0, 10, 0.25, 2.5, 0.025},  {0, 10, 1.0, 10, 0.1},     {0, 10, -0.5, 0, 0.0},  {0, 10, 2.0, 10, 0.2},
    {0, 10, NaN, 10, 1.0},      {10, 0, 0.25, 7.5, 0.975}, {10, 0, NaN, 0, 1.0},
    {3, 3, 0.5, 3, 0.0},        {3, 3, 3.0, 3, 1.0},       {3, 3, NaN, 3, 1.0},
};

TEST_F(ParamStoreConversion, DoubleTable)
{
    for (const auto& row : dblRows) {
        const unsigned int id = dblParam(row.minimum, row.maximum);
        bool ok = false;
        EXPECT_DOUBLE_EQ(store.convertDblFromNormalized(id, row.input, &ok), row.fromNormalized)
            << row.minimum << ".." << row.maximum << " normalized " << row.input;
        EXPECT_TRUE(ok);
        EXPECT_DOUBLE_EQ(store.convertDblToNormalized(id, row.input, &ok), row.toNormalized)
            << row.minimum << ".." << row.maximum << " value " << row.input;
        EXPECT_TRUE(ok);
    }
}

// Clamping follows the bounds whatever their direction: for 10..0, 11 goes to 10 and -1 goes to 0.
// adjustDbl sends NaN to 2.0, the larger bound, whether minimum or maximum holds it, and
// adjustNormalized sends NaN to 1.0.
TEST_F(ParamStoreConversion, ClampingRules)
{
    CommonMemAPI::IntParam ip;
    ip.minimum = 10;
    ip.maximum = 0;
    EXPECT_EQ(CommonMemAPI::adjustInt(ip, 11), 10);
    EXPECT_EQ(CommonMemAPI::adjustInt(ip, -1), 0);
    CommonMemAPI::DblParam dp;
    dp.minimum = 0;
    dp.maximum = 2;
    EXPECT_EQ(CommonMemAPI::adjustDbl(dp, NaN), 2.0);
    dp.minimum = 2;
    dp.maximum = 0;
    EXPECT_EQ(CommonMemAPI::adjustDbl(dp, NaN), 2.0);
    EXPECT_EQ(CommonMemAPI::adjustNormalized(NaN), 1.0);
    EXPECT_EQ(CommonMemAPI::adjustNormalized(-0.5), 0.0);
    EXPECT_EQ(CommonMemAPI::adjustNormalized(2.0), 1.0);
    // These three cases pin the answers of compareDisableAttribute for a few attribute and mask
    // pairs, including a zero mask.
    EXPECT_TRUE(CommonMemAPI::compareDisableAttribute(0x122, 0x400));
    EXPECT_FALSE(CommonMemAPI::compareDisableAttribute(0x423, 0x400));
    EXPECT_TRUE(CommonMemAPI::compareDisableAttribute(0x423, 0));
}

struct TextRow { const char* text; bool ok; int value; };

// Parsing trims spaces and accepts the unit suffix in any letter case, with or without a space.
// Parsed numbers are clamped to -60..12, so 300 gives 12 and -100 gives -60. Text with no number,
// a fractional number or a repeated unit fails and returns 0.
TEST_F(ParamStoreConversion, IntegerTextWithUnitsTable)
{
    const unsigned int id = intParam(-60, 12, "dB");
    const TextRow rows[] = {
        {"12", true, 12},   {"12dB", true, 12},   {"12DB", true, 12}, {"12 dB", true, 12}, {"  5  ", true, 5},
        {"300", true, 12},  {"-100dB", true, -60}, {"abc", false, 0}, {"", false, 0},      {"dB", false, 0},
        {"1.5", false, 0},  {"12dBdB", false, 0},
    };
    for (const auto& row : rows) {
        // ok starts opposite to the expected result, so each check proves that the call wrote it.
        bool ok = !row.ok;
        EXPECT_EQ(store.convertIntFromString(id, row.text, &ok), row.value) << row.text;
        EXPECT_EQ(ok, row.ok) << row.text;
    }
    bool ok = false;
    // Formatting clamps as well, so 300 prints as 12, and the unit follows the number with no
    // space.
    EXPECT_EQ(store.convertIntToString(id, 300, &ok), QString("12dB"));
    EXPECT_TRUE(ok);
    // The ok argument can be left out.
    EXPECT_EQ(store.convertIntToString(id, -7), QString("-7dB"));
}

TEST_F(ParamStoreConversion, DoubleText)
{
    const unsigned int id = dblParam(0, 100, "ms");
    bool ok = false;
    // The expected 0.123457 shows six significant digits.
    EXPECT_EQ(store.convertDblToString(id, 0.1234567, &ok), QString("0.123457ms"));
    EXPECT_TRUE(ok);
    // Formatting and parsing both clamp to 0..100, so 1234567 and 1e9 give 100.
    EXPECT_EQ(store.convertDblToString(id, 1234567.0), QString("100ms"));
    EXPECT_DOUBLE_EQ(store.convertDblFromString(id, "2.5 MS", &ok), 2.5);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(store.convertDblFromString(id, "1e9", &ok), 100.0);
    EXPECT_TRUE(ok);
    // Unparseable text returns 0.0 rather than the minimum or the current value.
    EXPECT_EQ(store.convertDblFromString(id, "fast", &ok), 0.0);
    EXPECT_FALSE(ok);
}

namespace {
// Custom toString callback that reports success and wraps the raw value in angle brackets, so the
// test can see whether the store clamped the value first.
QString echoUnclamped(unsigned int, int value, bool* ok)
{
    setResult(ok, true);
    return QString("<%1>").arg(value);
}
// Reports failure but still returns text; the test expects that text to come back with ok false.
QString refuseText(unsigned int, int, bool* ok)
{
    setResult(ok, false);
    return "refused";
}
// Custom toNormalized callback that refuses and returns a nonzero value; operations built on it
// are expected to return 0.0 anyway.
double refuseNormalized(unsigned int, int, bool* ok)
{
    *ok = false;
    return 0.7;
}
// Custom fromNormalized callback: 0.5 gives 10.
int doubled(unsigned int, double normalized, bool* ok)
{
    *ok = true;
    return int(normalized * 20);
}
// Custom fromString callback that accepts only "X", as 10; any other text, even a plain number,
// fails.
int parseRoman(unsigned int, const QString& text, bool* ok)
{
    *ok = text == "X";
    return *ok ? 10 : 0;
}
} // namespace

TEST_F(ParamStoreConversion, CallbacksReplaceTheBuiltInRules)
{
    // After the name, the callbacks go in the order toString, fromString, toNormalized,
    // fromNormalized, as their signatures show; nullptr keeps the built-in rule. Ids 1 and 2 are
    // given directly because nextId is not used here.
    store.appendIntParam(1, 0, 127, 0, kParamStored, "dB", {"p"}, "", echoUnclamped, parseRoman, nullptr, doubled);
    store.appendIntParam(2, 0, 127, 0, kParamStored, "", {"p"}, "", refuseText, nullptr, refuseNormalized);
    bool ok = false;
    // toString sees the unclamped value; its text comes back unchanged.
    EXPECT_EQ(store.convertIntToString(1, 300, &ok), QString("<300>"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.convertIntToString(2, 5, &ok), QString("refused"));
    EXPECT_FALSE(ok);
    // Callback results are clamped.
    EXPECT_EQ(store.convertIntFromNormalized(1, 0.5, &ok), 10);
    EXPECT_EQ(store.convertIntFromString(1, "X", &ok), 10);
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.convertIntFromString(1, "12", &ok), 0);
    EXPECT_FALSE(ok);
    // A failing callback fails the composite operation.
    EXPECT_EQ(store.convertIntToNormalized(2, 5, &ok), 0.0);
    EXPECT_FALSE(ok);
    // Parameter 2's toNormalized refuses, so every operation built on it fails with 0.0, although
    // the callback returned 0.7.
    EXPECT_EQ(store.getNormalized(2, &ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(store.convertNormalizedFromString(2, "5", &ok), 0.0);
    EXPECT_FALSE(ok);
    // setNumString goes through parseRoman, which rejects "nope", so the current value stays at
    // the default 0.
    EXPECT_FALSE(store.setNumString(1, "nope", true, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(store.getIntCurrent(1), 0);
}

// Composite calls chain the single conversions: normalized to value to text, and text to value to
// normalized.
TEST_F(ParamStoreConversion, CompositeOperations)
{
    const unsigned int i = intParam(0, 127, "dB");
    const unsigned int d = dblParam(0, 10, "s");
    bool ok = false;
    EXPECT_EQ(store.convertNormalizedToString(i, 1.0, &ok), QString("127dB"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.convertNormalizedToString(i, NaN, &ok), QString("127dB"));
    EXPECT_EQ(store.convertNormalizedToString(d, 0.25, &ok), QString("2.5s"));
    // "64dB" parses to 64, which normalizes to 64/127.
    EXPECT_DOUBLE_EQ(store.convertNormalizedFromString(i, "64dB", &ok), 64.0 / 127);
    EXPECT_TRUE(ok);

    // 0.5 is stored as 64 by the rounding in the int table; reading it back gives 64/127 rather
    // than 0.5, because only the integer is kept.
    EXPECT_TRUE(store.setNormalized(i, 0.5, false, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.getIntCurrent(i), 64);
    EXPECT_DOUBLE_EQ(store.getNormalized(i, &ok), 64.0 / 127);
    EXPECT_EQ(store.getNumString(i, &ok), QString("64dB"));
    EXPECT_TRUE(store.setNumString(i, "100 DB", false, &ok));
    EXPECT_EQ(store.getIntCurrent(i), 100);
    // 2.0 clamps to 1.0 and therefore to the maximum, 10.
    EXPECT_TRUE(store.setNormalized(d, 2.0, false, &ok));
    EXPECT_EQ(store.getDblCurrent(d), 10.0);
    EXPECT_EQ(store.getNumString(d), QString("10s"));
}

// A string parameter (50) and an undeclared id (51) must fail every numeric call with a zero or
// empty result, both in the declaration phase and after initialize.
TEST_F(ParamStoreConversion, StringAndUndeclaredIdsFailEverywhere)
{
    store.appendStrParam(50, "text", {"s"}, "");
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1)
            store.initialize();
        for (unsigned int id : {50u, 51u}) {
            SCOPED_TRACE(testing::Message() << "id " << id << " phase " << phase);
            bool ok = true;
            // Reports whether the last call cleared ok, then resets ok to true, so each check
            // detects a fresh write of false.
            auto fails = [&ok]() {
                const bool failed = !ok;
                ok = true;
                return failed;
            };
            EXPECT_EQ(store.getNormalized(id, &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_FALSE(store.setNormalized(id, 0.5, true, &ok));
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.getNumString(id, &ok), QString());
            EXPECT_TRUE(fails());
            EXPECT_FALSE(store.setNumString(id, "1", true, &ok));
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertNormalizedToString(id, 0.5, &ok), QString());
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertNormalizedFromString(id, "1", &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertIntToNormalized(id, 1, &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertIntFromNormalized(id, 0.5, &ok), 0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertIntToString(id, 1, &ok), QString());
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertIntFromString(id, "1", &ok), 0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertDblToNormalized(id, 1, &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertDblFromNormalized(id, 0.5, &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertDblToString(id, 1, &ok), QString());
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.convertDblFromString(id, "1", &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.getIntCurrent(id, &ok), 0);
            EXPECT_TRUE(fails());
            EXPECT_EQ(store.getDblMaximum(id, &ok), 0.0);
            EXPECT_TRUE(fails());
            EXPECT_FALSE(store.setIntCurrent(id, 1, true, &ok));
            EXPECT_TRUE(fails());
            EXPECT_FALSE(store.setDblCurrent(id, 1, true, &ok));
            EXPECT_TRUE(fails());
        }
    }
}

} // namespace
