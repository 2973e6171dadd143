/*
 * Checks how a MemAPI publishes its parameters to a RecordingHost as VST3Parameter objects, and
 * how those objects convert values. The publication tests read each published ParameterInfo:
 * order, flags, step count, normalized default, units and title length. ParamStoreHostParameter
 * declares a fixed set of int, double and string parameters. Its tests build VST3Parameter objects
 * over the store by id to check toNormalized, toPlain, toString and fromString, including
 * clamping, NaN, ranges too wide for an int, text longer than the host field, and a missing store.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace PLOME_M;
using namespace ps_test;

namespace {

// Quiet NaN used as input. The tables expect it to become normalized 1.0, or the maximum in plain
// terms.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class ParamStorePublication : public ::testing::Test
{
protected:
    EventLog log;
    RecordingHost host{&log};
    // Built after the host it is given and destroyed before it, by member order.
    MemAPI store{&host};
};

} // namespace

TEST_F(ParamStorePublication, AutomatableFirstThenOthersInDeclarationOrder)
{
    // kinds 1, 2, 4, 2, 16, 8
    store.appendIntParam(10, 0, 1, 0, 0x123, "", {"first"}, "");
    store.appendIntParam(11, 0, 1, 0, 0x223, "", {"second"}, "");
    store.appendIntParam(12, 0, 1, 0, 0x403, "", {"third"}, "");
    store.appendDblParam(13, 0, 1, 0, 0x203, "", {"fourth"}, "");
    store.appendIntParam(14, 0, 1, 0, 0x1003, "", {"fifth"}, "");
    store.appendIntParam(15, 0, 1, 0, 0x803, "", {"sixth"}, "");
    store.initialize();

    struct Row { unsigned int id; int flags; };
    // Expected order: the two the test name calls automatable (11 and 13) come first, then the
    // rest in declaration order. The flags are the values the host receives, derived by the store
    // from each declared value.
    const Row expected[] = {{11, 0x1}, {13, 0x1}, {10, 0x12}, {12, 0x12}, {14, 0x10001}, {15, 0x8000}};
    ASSERT_EQ(host.parameters.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(host.parameters[i]->getInfo().id, expected[i].id) << i;
        EXPECT_EQ(host.parameters[i]->getInfo().flags, expected[i].flags) << i;
    }
    // Int 11, with range 0..1, publishes stepCount 1; double 13 publishes 0.
    EXPECT_EQ(host.parameters[0]->getInfo().stepCount, 1);
    EXPECT_EQ(host.parameters[1]->getInfo().stepCount, 0);
}

TEST_F(ParamStorePublication, StepCountAndDefaultNormalized)
{
    store.appendIntParam(1, 0, 127, 64, 0x223, "Hz", {"x"}, "");
    store.appendIntParam(2, 0, 1, 1, 0x203, "", {"y"}, "");
    store.appendIntParam(3, 0x01000000, 0x7FFFFFFF, 0x01000000, 0x223, "", {"version"}, "");
    store.appendIntParam(4, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, 0x223, "",
                         {"wide"}, "");
    store.initialize();
    ASSERT_EQ(host.parameters.size(), 4u);
    const auto& a = host.parameters[0]->getInfo();
    // For id 1, stepCount is max minus min, 127 - 0 = 127, and the default normalizes as (64 - 0)
    // / 127.
    EXPECT_EQ(a.stepCount, 127);
    EXPECT_DOUBLE_EQ(a.defaultNormalizedValue, 64.0 / 127);
    EXPECT_DOUBLE_EQ(host.parameters[0]->getNormalized(), 64.0 / 127);
    EXPECT_EQ(fromString128(a.units), QString("Hz"));
    const auto& b = host.parameters[1]->getInfo();
    // Id 2 also spans 0..1 yet publishes stepCount 0, so the step count does not follow from the
    // range alone. Its default 1 normalizes to 1.0.
    EXPECT_EQ(b.stepCount, 0);
    EXPECT_DOUBLE_EQ(b.defaultNormalizedValue, 1.0);
    // 0x7FFFFFFF - 0x01000000 = 0x7EFFFFFF, which still fits in an int.
    EXPECT_EQ(host.parameters[2]->getInfo().stepCount, 0x7EFFFFFF);
    // The span of the widest range does not fit; the step count saturates.
    EXPECT_EQ(host.parameters[3]->getInfo().stepCount, std::numeric_limits<int>::max());
}

TEST_F(ParamStorePublication, LongTitlesAreCutToTheHostField)
{
    const QString longTitle(200, QChar('t'));
    store.appendIntParam(1, 0, 1, 0, 0x223, "", {longTitle}, "");
    store.initialize();
    ASSERT_EQ(host.parameters.size(), 1u);
    // A String128 holds 128 UTF-16 units and keeps one for the terminator, so 200 characters come
    // back as 127.
    EXPECT_EQ(fromString128(host.parameters[0]->getInfo().title), QString(127, QChar('t')));
}

namespace {
// String converter given to appendIntParam for id 5. It reports success and returns 300
// characters, more than a String128 can hold.
QString longText(unsigned int, int, bool* ok)
{
    setResult(ok, true);
    return QString(300, QChar('w'));
}
} // namespace

class ParamStoreHostParameter : public ParamStorePublication
{
protected:
    void SetUp() override
    {
        store.appendIntParam(1, 0, 10, 0, 0x223, "dB", {"int"}, "");
        store.appendDblParam(2, 0, 10, 0, 0x223, "", {"dbl"}, "");
        store.appendIntParam(3, 0x01000000, 0x7FFFFFFF, 0x01000000, 0x223, "", {"version"}, "");
        // Range 0..1e301, where plain 1e300 normalizes to 0.1.
        store.appendDblParam(4, 0, 1e301, 0, 0x223, "", {"huge"}, "");
        store.appendIntParam(5, 0, 1, 0, 0x223, "", {"long"}, "", longText);
        store.appendStrParam(6, "s", {"str"}, "");
        store.initialize();
    }
};

TEST_F(ParamStoreHostParameter, ToNormalizedTable)
{
    struct Row { unsigned int id; double plain; double normalized; };
    // Worked rows for id 1 (int 0..10): 2.6 rounds to 3, giving 0.3, and 2.4 gives 0.2; values
    // outside the range clamp to 0 or 1. Id 3 gives 0 at its minimum 16777216 (0x01000000) and 1
    // past its maximum. String id 6 and unknown id 99 give 0.
    const Row rows[] = {
        {1, 2.6, 0.3},       {1, 2.4, 0.2},    {1, -0.7, 0.0},  {1, 1e12, 1.0}, {1, -1e12, 0.0}, {1, NaN, 1.0},
        {2, 2.6, 0.2},       {2, 9.99, 0.9},   {2, NaN, 1.0},   {2, -1e300, 0.0},
        {3, 2147483647.0, 1.0}, {3, 1e300, 1.0}, {3, 16777216.0, 0.0},
        {4, 1e300, 0.1},    {6, 1.0, 0.0},    {99, 1.0, 0.0},
    };
    for (const Row& row : rows) {
        Steinberg::Vst::ParameterInfo info{};
        info.id = row.id;
        // Each row builds a fresh VST3Parameter over the store, with only the id set in its info.
        VST3Parameter p(info, &store);
        EXPECT_DOUBLE_EQ(p.toNormalized(row.plain), row.normalized) << row.id << " plain " << row.plain;
    }
}

TEST_F(ParamStoreHostParameter, ToPlainAndTexts)
{
    Steinberg::Vst::ParameterInfo info{};
    info.id = 1;
    VST3Parameter ip(info, &store);
    EXPECT_EQ(ip.paramId(), 1u);
    // Int 0..10: 0.5 * 10 = 5, and NaN maps to the maximum 10.
    EXPECT_EQ(ip.toPlain(0.5), 5.0);
    EXPECT_EQ(ip.toPlain(NaN), 10.0);
    info.id = 2;
    VST3Parameter dp(info, &store);
    EXPECT_EQ(dp.toPlain(0.25), 2.5);
    info.id = 6;
    VST3Parameter sp(info, &store);
    // A string parameter has no plain value and gives 0.0.
    EXPECT_EQ(sp.toPlain(0.5), 0.0);

    Steinberg::Vst::String128 text;
    ip.toString(0.5, text);
    // The text is the int's number followed by the unit declared for id 1.
    EXPECT_EQ(fromString128(text), QString("5dB"));

    // A failing conversion leaves the host's buffer as it was.
    Steinberg::Vst::String128 untouched;
    for (auto& c : untouched)
        c = u'#';
    sp.toString(0.5, untouched);
    for (auto c : untouched)
        EXPECT_EQ(c, u'#');

    info.id = 5;
    VST3Parameter lp(info, &store);
    Steinberg::Vst::String128 cut;
    lp.toString(0.0, cut);
    // longText's 300 characters are cut to the 127 that fit before the terminator.
    EXPECT_EQ(fromString128(cut), QString(127, QChar('w')));

    Steinberg::Vst::ParamValue normalized = -1;
    // The text with its unit reads as 7, which normalizes to 7 / 10 on the range 0..10.
    EXPECT_TRUE(ip.fromString(u"7 dB", normalized));
    EXPECT_DOUBLE_EQ(normalized, 0.7);
    normalized = -1;
    EXPECT_FALSE(ip.fromString(u"loud", normalized));
    EXPECT_EQ(normalized, 0.0); // written although the text did not parse
}

TEST_F(ParamStoreHostParameter, WithoutAStoreEverythingIsEmpty)
{
    Steinberg::Vst::ParameterInfo info{};
    info.id = 1;
    info.defaultNormalizedValue = 0.5;
    // Built with a null store. Conversions then return zero or leave their outputs alone, while
    // getNormalized still answers the default from the info.
    VST3Parameter p(info, nullptr);
    Steinberg::Vst::String128 text;
    text[0] = u'#';
    text[1] = 0;
    p.toString(0.5, text);
    EXPECT_EQ(fromString128(text), QString("#"));
    Steinberg::Vst::ParamValue normalized = 0.25;
    EXPECT_FALSE(p.fromString(u"5", normalized));
    EXPECT_EQ(normalized, 0.25);
    EXPECT_EQ(p.toPlain(0.5), 0.0);
    EXPECT_EQ(p.toNormalized(5.0), 0.0);
    EXPECT_EQ(p.getNormalized(), 0.5);
}

TEST_F(ParamStoreHostParameter, PublishedObjectsAnswerThroughTheStore)
{
    ASSERT_FALSE(host.parameters.empty());
    // Every published object must be a VST3Parameter that points back at this store and carries
    // the id from its own info.
    for (auto* p : host.parameters) {
        auto* vp = dynamic_cast<VST3Parameter*>(p);
        ASSERT_NE(vp, nullptr);
        EXPECT_EQ(vp->memAPI(), static_cast<IMemAPI*>(&store));
        EXPECT_EQ(vp->paramId(), p->getInfo().id);
    }
    // Goes through the store: 7 on the range 0..10 gives 0.7.
    EXPECT_DOUBLE_EQ(host.parameters[0]->toNormalized(7.0), 0.7);
}
