/*
 * Declares parameters of each kind from one table and checks what the store reports about them:
 * type, attribute, units, name, path and lookup by registered name. It also checks which
 * parameters the host receives on publication, and with which unit, flags and step count. Other
 * tests cover units built from path prefixes, program-change and bypass declarations, an unclamped
 * declared default, and redeclaring an id. Each test uses a fresh store over the recording host,
 * declares, calls initialize and then reads the host's parameters and units lists.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace PLOME_M;
using namespace ps_test;

namespace {

enum class Type { Int, Dbl, Str };

// One declaration together with the answers expected from it. Minimum, maximum and default are
// doubles, and declareAll truncates them to int for int rows.
struct Decl
{
    unsigned int id;
    Type type;
    double minimum, maximum, defaultValue;
    int attribute;
    QStringList path;
    QString name;
    // expectations
    bool stored;
    // Whether initialize is expected to hand the parameter to the host.
    bool published;
    // The expected unit of the published parameter: the class of its path without the last
    // element, or 0 for the root.
    int unitId;
    int flags;
    int stepCount;
};

const QStringList noPath;

// One table: the store's answers to every declaration, before and after publication.
const std::vector<Decl>& declarations()
{
    // Ids 1 to 13 are declared in ascending order. Unit ids 1 and 2 come from the first class
    // prefixes met, {"A"} and then {"A","B"}. Single-element and empty paths stay in the root unit
    // 0. Id 2 is expected not to be stored at all.
    static const std::vector<Decl> table = {
        {1, Type::Int, 0, 127, 64, 0x223, {"A", "x"}, "alpha", true, true, 1, 0x1, 127},
        {2, Type::Int, 0, 127, 0, 0x1, {"A", "never"}, "ghost", false, false, 0, 0, 0},
        {3, Type::Int, 0, 1, 0, 0x123, {"A", "y"}, "", true, true, 1, 0x12, 1},
        {4, Type::Int, 0, 9, 3, 0x403, {"A", "B", "z"}, "zed", true, true, 2, 0x12, 0},
        {5, Type::Dbl, 0, 1, 0.5, 0x803, {"D", "pc"}, "", true, false, 0, 0, 0},
        {6, Type::Dbl, 0, 1, 0.5, 0x1003, {"D", "bypass"}, "", true, false, 0, 0, 0},
        {7, Type::Dbl, -1, 1.5, 0, 0x223, {"Gain"}, "gain", true, true, 0, 0x1, 2},
        {8, Type::Int, 0, 3, 0, 0x3, {"NoKind"}, "", true, false, 0, 0, 0},
        {9, Type::Int, 0, 3, 0, 0xA03, {"TwoKinds"}, "", true, false, 0, 0, 0},
        {10, Type::Str, 0, 0, 0, 0, {"S", "text"}, "strname", true, false, 0, 0, 0},
        {11, Type::Int, 0, 3, 1, 0x223, {}, "", true, true, 0, 0x1, 3},
        {12, Type::Int, 0, 127, 300, 0x122, {"Out"}, "", true, false, 0, 0, 0},
        {13, Type::Dbl, 0, 1, 0, 0x402, {"Hidden", "h"}, "", true, false, 0, 0, 0},
    };
    return table;
}

// Every int and double gets the units "u". Strings take the fixed text "hello" and no attribute,
// so their attribute reads back as kParamStored.
void declareAll(MemAPI& store)
{
    for (const Decl& d : declarations()) {
        switch (d.type) {
        case Type::Int:
            store.appendIntParam(d.id, int(d.minimum), int(d.maximum), int(d.defaultValue), d.attribute, "u",
                                 d.path, d.name);
            break;
        case Type::Dbl:
            store.appendDblParam(d.id, d.minimum, d.maximum, d.defaultValue, d.attribute, "u", d.path, d.name);
            break;
        case Type::Str:
            store.appendStrParam(d.id, "hello", d.path, d.name);
            break;
        }
    }
}

class ParamStoreDeclaration : public ::testing::Test
{
protected:
    EventLog log;
    RecordingHost host{&log};
    MemAPI store{&host};
};

// Units are expected only for numeric types. The name query returns the last path element, or
// empty for an empty path, rather than the registered name. Lookup by registered name finds only
// stored records; otherwise it returns InvalidParamID with ok false.
void checkTypesAndQueries(const MemAPI& store, const char* phase)
{
    for (const Decl& d : declarations()) {
        SCOPED_TRACE(testing::Message() << phase << " id " << d.id);
        EXPECT_EQ(store.isIntParam(d.id), d.stored && d.type == Type::Int);
        EXPECT_EQ(store.isDblParam(d.id), d.stored && d.type == Type::Dbl);
        EXPECT_EQ(store.isStrParam(d.id), d.stored && d.type == Type::Str);

        bool ok = false;
        const int attribute = store.getParamAttribute(d.id, &ok);
        EXPECT_EQ(ok, d.stored);
        EXPECT_EQ(attribute, !d.stored ? 0 : d.type == Type::Str ? kParamStored : d.attribute);

        const QString units = store.getParamUnits(d.id, &ok);
        EXPECT_EQ(ok, d.stored && d.type != Type::Str);
        EXPECT_EQ(units, ok ? QString("u") : QString());

        const QString title = store.getParamName(d.id, &ok);
        EXPECT_EQ(ok, d.stored);
        EXPECT_EQ(title, d.stored && !d.path.isEmpty() ? d.path.last() : QString());
        EXPECT_EQ(store.getParamPath(d.id, &ok), d.stored ? d.path : QStringList());

        if (!d.name.isEmpty()) {
            const unsigned int found = store.getParamID(d.name, {}, &ok);
            EXPECT_EQ(ok, d.stored);
            EXPECT_EQ(found, d.stored ? d.id : InvalidParamID);
        }
    }
}

} // namespace

// The id list keeps declaration order and leaves out the dropped id 2. The same queries must give
// the same answers before and after initialize.
TEST_F(ParamStoreDeclaration, TableAnswersBeforeAndAfterInitialize)
{
    declareAll(store);

    QList<unsigned int> expectedIds;
    for (const Decl& d : declarations())
        if (d.stored)
            expectedIds.append(d.id);
    EXPECT_EQ(store.getParamIDList(), expectedIds);

    checkTypesAndQueries(store, "declaration phase");
    store.initialize();
    checkTypesAndQueries(store, "initialized");

    // Ids above the largest declared one and undeclared ids below it.
    for (unsigned int id : {0u, 2u, 14u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(store.isIntParam(id)) << id;
        EXPECT_FALSE(store.isDblParam(id)) << id;
        EXPECT_FALSE(store.isStrParam(id)) << id;
    }
    bool ok = true;
    EXPECT_EQ(store.getParamID("title-not-a-name", {}, &ok), InvalidParamID);
    EXPECT_FALSE(ok);
    // The path's last element is not a registered name.
    EXPECT_EQ(store.getParamID("x", {}, &ok), InvalidParamID);
    EXPECT_FALSE(ok);
}

// Published parameters are expected with flags 0x1 first, in declaration order, and then the rest
// in declaration order: ids 1, 7 and 11, then 3 and 4.
TEST_F(ParamStoreDeclaration, PublishedParametersCarryTitleUnitFlagsAndSteps)
{
    declareAll(store);
    store.initialize();

    std::vector<const Decl*> expected;
    for (const Decl& d : declarations())
        if (d.published && d.flags == 0x1)
            expected.push_back(&d);
    for (const Decl& d : declarations())
        if (d.published && d.flags != 0x1)
            expected.push_back(&d);

    ASSERT_EQ(host.parameters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Decl& d = *expected[i];
        SCOPED_TRACE(testing::Message() << "id " << d.id);
        const auto& info = host.parameters[i]->getInfo();
        EXPECT_EQ(info.id, d.id);
        // The title is the last path element and the short title stays empty.
        EXPECT_EQ(fromString128(info.title), d.path.isEmpty() ? QString() : d.path.last());
        EXPECT_EQ(fromString128(info.shortTitle), QString());
        EXPECT_EQ(fromString128(info.units), QString("u"));
        EXPECT_EQ(info.unitId, d.unitId);
        EXPECT_EQ(info.flags, d.flags);
        EXPECT_EQ(info.stepCount, d.stepCount);
        EXPECT_NE(dynamic_cast<VST3Parameter*>(host.parameters[i]), nullptr);
    }
}

// Row 12 declares the default 300, above its maximum 127. Initial, default and current all keep
// 300, but setIntDefault clamps 500 to 127 and leaves the initial value alone.
TEST_F(ParamStoreDeclaration, DeclaredDefaultIsStoredUnclampedAndLaterWritesClamp)
{
    declareAll(store);
    store.initialize();
    bool ok = false;
    EXPECT_EQ(store.getIntInitial(12, &ok), 300);
    EXPECT_TRUE(ok);
    EXPECT_EQ(store.getIntDefault(12), 300);
    EXPECT_EQ(store.getIntCurrent(12), 300);
    store.setIntDefault(12, 500);
    EXPECT_EQ(store.getIntDefault(12), 127);
    EXPECT_EQ(store.getIntInitial(12), 300);
}

// The paths A/x, A/y and A/B/z create class A as 1 and A/B as 2. appendClass returns the existing
// index for a known prefix and 0 for the empty root. {"C","D","E"} adds C as 3, C/D as 4 and C/D/E
// as 5, and returns the last of these.
TEST_F(ParamStoreDeclaration, ClassesAreCreatedPerPrefixAndShared)
{
    const QStringList ax{"A", "x"}, ay{"A", "y"}, abz{"A", "B", "z"};
    store.appendIntParam(1, 0, 1, 0, 0x223, "", ax, "");
    store.appendIntParam(2, 0, 1, 0, 0x223, "", ay, "");
    store.appendIntParam(3, 0, 1, 0, 0x223, "", abz, "");
    EXPECT_EQ(store.appendClass({"A"}), 1);
    EXPECT_EQ(store.appendClass({"A", "B"}), 2);
    EXPECT_EQ(store.appendClass({}), 0);
    // A new three-level path creates every missing prefix, shortest first.
    EXPECT_EQ(store.appendClass({"C", "D", "E"}), 5);
    store.initialize();

    struct UnitRow { int id; int parent; QString name; int programList; };
    // Each unit's parent is the class of its prefix shortened by one element, the root's parent is
    // -1, the name is the last element, and no unit has a program list.
    const std::vector<UnitRow> units = {
        {0, -1, "Root", -1}, {1, 0, "A", -1}, {2, 1, "B", -1}, {3, 0, "C", -1}, {4, 3, "D", -1}, {5, 4, "E", -1}};
    ASSERT_EQ(host.units.size(), units.size());
    for (const UnitRow& row : units) {
        const Steinberg::Vst::Unit* unit = nullptr;
        // The order of the host's units is not assumed, so each unit is found by its id.
        for (auto* u : host.units)
            if (u->getID() == row.id)
                unit = u;
        ASSERT_NE(unit, nullptr) << row.id;
        EXPECT_EQ(unit->getInfo().parentUnitId, row.parent) << row.id;
        EXPECT_EQ(fromString128(unit->getName()), row.name) << row.id;
        EXPECT_EQ(unit->getProgramListID(), row.programList) << row.id;
    }
}

// Without classes, initialize still registers the root unit, and the 0x122 parameter is not
// published.
TEST_F(ParamStoreDeclaration, OnlyTheRootUnitWithoutClasses)
{
    store.appendIntParam(1, 0, 1, 0, 0x122, "", {}, "");
    store.initialize();
    ASSERT_EQ(host.units.size(), 1u);
    EXPECT_EQ(host.units[0]->getID(), 0);
    EXPECT_EQ(host.units[0]->getInfo().parentUnitId, -1);
    EXPECT_EQ(fromString128(host.units[0]->getName()), QString("Root"));
    EXPECT_EQ(host.units[0]->getProgramListID(), -1);
    EXPECT_TRUE(host.parameters.empty());
}

namespace {
// Stub program callbacks that always succeed.
bool programInfo(unsigned int, int, QString*, QString*) { return true; }
bool programName(unsigned int, int, QString*) { return true; }
// Shows 0 as "Off", so the bypass parameter's default reads as "Off".
QString bypassText(unsigned int, int value, bool* ok)
{
    setResult(ok, true);
    return value ? "On" : "Off";
}
} // namespace

TEST_F(ParamStoreDeclaration, ProgramChangeAndBypassDeclarations)
{
    store.appendProgramChangeParam(20, 0, 15, 2, {"Prog"}, "prog", programInfo, programInfo, programName);
    store.appendProgramChangeParam(21, 0, 7, 0, {"Prog2"}, "prog2", nullptr, nullptr, nullptr);
    store.appendProgramChangeParam(22, 0, 3, 0, {"G", "Prog"}, "", nullptr, nullptr, nullptr);
    store.appendBypassParam(23, {"G", "Bypass"}, "bypass", bypassText, nullptr);

    // These declarations fix the attribute whatever the caller passes, and bypass is always 0..1.
    EXPECT_EQ(store.getParamAttribute(20), 0x823);
    EXPECT_EQ(store.getParamAttribute(23), 0x1023);
    EXPECT_EQ(store.getIntMinimum(23), 0);
    EXPECT_EQ(store.getIntMaximum(23), 1);
    EXPECT_EQ(store.getNumString(23), QString("Off"));
    EXPECT_EQ(store.getParamID("prog2"), 21u);

    // The first program change of a class wins.
    EXPECT_FALSE(store.setClassProgramChange({}, 99));
    // The root already has program change 20, so the call above fails; a path with no class fails
    // too.
    EXPECT_FALSE(store.setClassProgramChange({"nowhere"}, 99));
    store.initialize();

    int rootList = -2, gList = -2;
    for (auto* u : host.units) {
        if (u->getID() == 0)
            rootList = u->getProgramListID();
        if (fromString128(u->getName()) == "G")
            gList = u->getProgramListID();
    }
    // The root keeps 20, the first of 20 and 21 declared there, and class G gets 22 through its
    // path G/Prog.
    EXPECT_EQ(rootList, 20);
    EXPECT_EQ(gList, 22);

    // Published in declaration order (none is automatable); flags per kind.
    ASSERT_EQ(host.parameters.size(), 4u);
    const unsigned int ids[] = {20, 21, 22, 23};
    const int flags[] = {0x8000, 0x8000, 0x8000, 0x10001};
    // The expected step count is maximum - minimum: 15, 7 and 3, and 1 for bypass.
    const int steps[] = {15, 7, 3, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(host.parameters[i]->getInfo().id, ids[i]);
        EXPECT_EQ(host.parameters[i]->getInfo().flags, flags[i]);
        EXPECT_EQ(host.parameters[i]->getInfo().stepCount, steps[i]);
    }
}

// Redeclaring id 4 replaces the range and the value but appends the id to the list again, and both
// registered names keep resolving to 4.
TEST_F(ParamStoreDeclaration, RedeclarationReplacesTheRecordAndListsTheIdTwice)
{
    store.appendIntParam(4, 0, 10, 5, 0x2, "", {"a"}, "first");
    store.appendIntParam(4, 0, 20, 7, 0x2, "", {"b"}, "second");
    EXPECT_EQ(store.getParamIDList(), (QList<unsigned int>{4, 4}));
    EXPECT_EQ(store.getIntMaximum(4), 20);
    EXPECT_EQ(store.getIntCurrent(4), 7);
    EXPECT_EQ(store.getParamID("first"), 4u);
    EXPECT_EQ(store.getParamID("second"), 4u);
}
