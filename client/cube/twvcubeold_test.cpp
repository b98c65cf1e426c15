/*
** Tests of the node and name-info items of older descriptors, made by the
** test kit's old-layout writer at each version gate (one below, at, one
** above): fixed 512-byte texts before 74 and at 100 and 101, eight files
** before 59, no second HDFS file nor states file before 25, and one item per
** name-info entry before 41. Each is read into the record the current
** layout gives, with the stated defaults for what a version lacks.
*/
#include <cmath>

#include "cubetest.h"
#include "client/front/twvpmx.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvinputds.h"
#include "client/grid/twvschema.h"
#include "client/scenario/twvscenario.h"
#include "oldlayout.h"
#include "worktable.h"

namespace {

using namespace cubetest;

class OldLayoutTest : public CubeStoreTest {
  protected:
    /* A fresh QUERY run on a descriptor of version holding items, as its VERSION read gives the version. */
    void openAt(int32_t version, std::vector<std::pair<std::string, std::string>> items) {
        closeStore(*state);
        std::filesystem::remove(cubePath);
        items.insert(items.begin(), {"Version", qovt::oldVersionItem(version, 1)});
        writeStore(cubePath, items);
        reset(*state, TWV_TASK_QUERY);
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        state->cubeDesc.version = version;
    }
};

qovt::OldMachine fullNode() {
    qovt::OldMachine m;
    m.name = "host0";
    for (int f = 0; f < 9; ++f) {
        m.files[f] = "/grid/c_" + std::to_string(f);
        m.sizes[f] = 1000 + f;
    }
    m.baseCells = 4;
    m.hdfsInitial = "/hdfs/a";
    m.hdfsSecondary = "/hdfs/b";
    m.copies = 2;
    m.hdfsStates = "/hdfs/states";
    return m;
}

TEST_F(OldLayoutTest, NodeItemsOfEveryVersionGateReadIntoTheCurrentRecord) {
    const int32_t versions[] = {24, 25, 26, 58, 59, 60, 73, 74, 75, 99, 100, 101, 102, 132, 133, 175};
    const qovt::OldMachine node = fullNode();
    for (const int32_t v : versions) {
        SCOPED_TRACE(v);
        for (const bool join : {false, true}) {
            SCOPED_TRACE(join ? "join form" : "plain form");
            openAt(v, {{"Machine0", qovt::oldMachineItem(v, node, join, 3)}});
            TwvCubeMachine m{};
            ASSERT_EQ(step([&] { TwvReadWriteMachineJoin(state.get(), &m, TWV_CUBEOBJ_READ, join ? 1 : 0); }), -1)
                << ::testing::PrintToString(notes());
            EXPECT_STREQ(m.machine, "host0");
            const int files = v < 59 ? 8 : 9;
            for (int f = 0; f < 9; ++f) {
                EXPECT_EQ(std::string(m.files[f]), f < files ? node.files[f] : "") << "file " << f;
                EXPECT_EQ(m.sizes[f], f < files ? node.sizes[f] : 0) << "size " << f;
            }
            EXPECT_EQ(m.kept, 4);
            EXPECT_EQ(m.cubeIndex, join ? 3 : 0);
            EXPECT_STREQ(m.hdfsInitial, "/hdfs/a");
            EXPECT_EQ(m.hdfsMark, 2);
            EXPECT_EQ(std::string(m.hdfsSecondary), v < 25 ? "" : "/hdfs/b");
            EXPECT_EQ(std::string(m.hdfsStates), v < 25 ? "" : "/hdfs/states");
        }
    }
    /* a fixed field without its NUL keeps 511 characters */
    qovt::OldMachine wide = node;
    wide.name = std::string(600, 'h');
    std::string item = qovt::oldMachineItem(60, wide);
    item[511] = 'h';
    openAt(60, {{"Machine0", item}});
    TwvCubeMachine m{};
    ASSERT_EQ(step([&] { TwvReadWriteMachine(state.get(), &m, TWV_CUBEOBJ_READ); }), -1);
    EXPECT_EQ(std::string(m.machine), std::string(511, 'h'));
}

/*
** Name infos before 41 are one item per entry, numbered from 0: positions
** are counted by their items, a missing class-variable item stops the read
** with 1 after the entries before it; from 41 one item holds them all.
*/
TEST_F(OldLayoutTest, NameInfosOfOlderDescriptorsAreReadEntryByEntry) {
    const std::vector<qovt::OldNameInfo> vars = {
        {"InstID", 2, {8, 0, 1}}, {"Holding", 1, {8, 8, 2}}, {"Rate", 1, {8, 16, 3}}};
    struct Case {
        int32_t version;
        std::vector<size_t> present; /* the entries whose items the descriptor holds */
        int32_t positions;           /* entries read */
        int32_t classResult;
    } cases[] = {
        {40, {0, 1, 2}, 3, 0},
        {40, {0, 2}, 1, 1},
        {41, {}, 3, 0},
        {42, {}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<std::pair<std::string, std::string>> items;
        if (c.version < 41) {
            for (const size_t i : c.present) {
                items.emplace_back("PositionInfo" + std::to_string(i), qovt::oldNameInfoItem(c.version, vars, i));
                items.emplace_back("NameInfo" + std::to_string(i), qovt::oldNameInfoItem(c.version, vars, i));
            }
        } else {
            items.emplace_back("PositionInfo", qovt::oldNameInfoItem(c.version, vars));
            items.emplace_back("ClassVarNameInfo", qovt::oldNameInfoItem(c.version, vars));
        }
        openAt(c.version, items);
        NameInfo cls[3] = {};
        state->classVars.crossCount = 3;
        int32_t classRc = -2;
        ASSERT_EQ(step([&] {
                      TwvReadWritePositionInfo(state.get(), TWV_CUBEOBJ_READ);
                      classRc = TwvReadWriteNameInfo(state.get(), cls, TWV_CUBEOBJ_READ);
                  }),
                  -1)
            << ::testing::PrintToString(notes());
        const TwvPosVarSet& pos = state->gridClient.positions.pos;
        ASSERT_EQ(pos.count, c.positions);
        for (int32_t i = 0; i < pos.count; ++i) {
            EXPECT_STREQ(pos.info[i].name, vars[i].name.c_str());
            EXPECT_EQ(pos.info[i].kind, vars[i].kind);
            EXPECT_EQ(pos.info[i].attr[1], vars[i].values[1]);
            EXPECT_EQ(pos.info[i].attr[3], vars[i].values[2]);
        }
        EXPECT_EQ(classRc, c.classResult);
        EXPECT_STREQ(cls[0].name, "InstID");
        EXPECT_STREQ(cls[2].name, c.classResult == 0 ? "Rate" : "") << "entries after a missing item stay zero";
    }
}

/* The restricted statistics are stored from version 59: before it the item ends after the two lists. */
TEST_F(OldLayoutTest, StatisticsOfEveryVersionGateReadTheirListsAndFromFiftyNineTheirRestrictions) {
    const qovt::OldStatistics stored{{"VaR", "ES"}, {}, {{"VaR", {"PL"}, {1, 3}}}};
    for (const int32_t v : {58, 59, 60}) {
        SCOPED_TRACE(v);
        openAt(v, {{"Statistics", qovt::oldStatisticsItem(v, stored)}});
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 7, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const TwvStatSelection* sel = state->statSelection;
        ASSERT_NE(sel, nullptr);
        std::vector<std::string> first;
        for (const TwvStatName* n = sel->keep.head; n != nullptr; n = n->next) first.emplace_back(n->name);
        EXPECT_EQ(first, (std::vector<std::string>{"VaR", "ES"}));
        ASSERT_EQ(sel->restrictCount, v < 59 ? 0 : 1);
        if (v >= 59) {
            EXPECT_STREQ(sel->head->stat, "VaR");
            EXPECT_EQ(sel->head->horizons.count, 2);
            EXPECT_EQ(sel->head->outVars.count, 1);
        }
    }
}

/* A schema's cube index is stored from version 68; before it every schema is the first cube's. */
TEST_F(OldLayoutTest, SchemasOfEveryVersionGateReadTheirKeyAndFromSixtyEightTheirCube) {
    writeWorkTable("iss", {{"InstID", 8}, {"Issuer", 8}}, {{"A", "Acme"}});
    const std::vector<qovt::OldSchema> stored = {{"issuers", 1, 0, "WORK", "BASE", "iss", "", ""}};
    for (const int32_t v : {67, 68, 69}) {
        SCOPED_TRACE(v);
        openAt(v, {{"SchemaDescs", qovt::oldSchemaDescsItem(v, stored)}});
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_SCHEMA, TWV_CUBEOBJ_READ), 0); }),
                  -1)
            << ::testing::PrintToString(notes());
        auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, "issuers");
        EXPECT_EQ(e->classIndex, 1);
        EXPECT_STREQ(e->table.member, "iss");
        TwvCloseInputDataset(&e->table);
        state->schemaInfo = RgrdSchemaInfo{};
    }
}

}  // namespace

namespace {

using namespace cubetest;

/* The stored value when the version stores its field, else the default the reader fills. */
int32_t from(int32_t version, int32_t gate, int32_t stored, int32_t absent) {
    return version >= gate ? stored : absent;
}

/*
** The run settings around the options block, each from its own version,
** and the old block's base-horizon values: an older layout read as the
** current one would shift every later field.
*/
TEST_F(OldLayoutTest, OptionsOfEveryVersionGateReadTheirSettingsWithTheDefaultsOfAbsentOnes) {
    OSTREL_OPTIONS block{};
    block.filesPrefixLength = 12;
    block.intervalAlign = 66;
    block.reserved632 = 7;
    block.reserved68 = 5;
    block.marketVarCount = 0;
    qovt::OldOptions stored;
    stored.block.assign(reinterpret_cast<const char*>(&block), sizeof block);
    for (int32_t i = 1; i <= 8; ++i) stored.settings[i] = 100 + i;
    stored.outName = "OUTTAB";
    stored.cubeName = "CUBE1";
    stored.code = "EUR";
    stored.hdfsCopies = 3;
    stored.text = "settext";
    stored.pairs = {{4, 9}, {6, 2}};
    const int32_t versions[] = {24, 25, 26, 28, 29,  30,  40,  41,  42,  43,  58,  59, 60,
                                61, 66, 67, 68, 133, 134, 135, 136, 137, 171, 172, 173};
    for (const int32_t v : versions) {
        SCOPED_TRACE(v);
        openAt(v, {{"Options", qovt::oldOptionsItem(v, stored)}});
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ), 0); }),
                  -1)
            << ::testing::PrintToString(notes());
        const TwvCubeDesc& d = state->cubeDesc;
        EXPECT_EQ(d.runSetting[3], 103);
        EXPECT_EQ(d.runSetting[4], from(v, 25, 104, 0));
        EXPECT_EQ(d.runSetting[5], from(v, 29, 105, 0));
        EXPECT_EQ(d.hdfsCopies, from(v, 134, 3, 0));
        EXPECT_EQ(d.runSetting[6], from(v, 41, 106, 1));
        EXPECT_EQ(std::string(d.textSetting != nullptr ? d.textSetting : ""), v >= 41 ? "settext" : "");
        EXPECT_EQ(state->runOptions.workerMemLimit, from(v, 42, 107, -987654321));
        EXPECT_EQ(d.runSetting[8], from(v, 59, 108, 0));
        EXPECT_EQ(d.methodPairCount, v == 59 || v == 60 ? 4 : 0);
        if (d.methodPairCount == 4) {
            EXPECT_EQ(d.methodPairs[2], 6);
        }
        EXPECT_STREQ(d.loadedCubeName, "CUBE1");
        const OSTREL_OPTIONS& o = state->options;
        EXPECT_EQ(o.baseCellStat, v < 59 ? -1 : 0);
        EXPECT_EQ(o.intervalAlign, v < 172 ? 0 : 66);
        EXPECT_EQ(d.oldBaseHorizon[0], v < 59 ? 7 : 0);
        EXPECT_EQ(d.oldBaseHorizon[1], v < 59 ? 66 : 0);
        EXPECT_EQ(d.oldBaseHorizon[2], v < 136 ? 5 : 0);
    }
}

/* Element descriptions are stored from 59; before 172 as two names, read with the flag 1, -1 and 255, 255. */
TEST_F(OldLayoutTest, OutputVariablesOfEveryVersionGateReadTheirElementDescriptions) {
    qovt::OldOutVar plain;
    plain.name = "PL";
    plain.type = 1;
    qovt::OldOutVar cumul{"CUMPL", 2, true, {"CUMPL", "PL", "DISC"}, 2, 5, 1, 2};
    for (const int32_t v : {58, 59, 60, 171, 172, 173}) {
        SCOPED_TRACE(v);
        openAt(v, {{"OutVars", qovt::oldOutVarsItem(v, {plain, cumul}, 16)}});
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_OUTVARS, TWV_CUBEOBJ_READ), 0); }),
                  -1)
            << ::testing::PrintToString(notes());
        const TwvOutVarSet& l = state->methodOutVars;
        ASSERT_EQ(l.outVarCount, 2);
        EXPECT_STREQ(l.outVarStrings[1], "CUMPL");
        EXPECT_EQ(l.outVarTypes[1], 2u);
        EXPECT_EQ(l.maxLabelLength, 16);
        EXPECT_EQ(l.outVarCumul[0], nullptr);
        const TwvCumulDef* c = l.outVarCumul[1];
        if (v < 59) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->target, "CUMPL");
        EXPECT_STREQ(c->source, "PL");
        const bool full = v >= 172;
        EXPECT_STREQ(c->discount, full ? "DISC" : "");
        EXPECT_EQ(c->kind, full ? 2 : 1);
        EXPECT_EQ(c->numHorizons, full ? 5 : -1);
        EXPECT_EQ(c->compounding, full ? 1 : 255);
        EXPECT_EQ(c->optimize, full ? 2 : 255);
        state->methodOutVars = TwvOutVarSet{};
        state->outVars = {};
    }
}

/* The character count is stored from 29: an older item holds numeric descriptions only. */
TEST_F(OldLayoutTest, MarketVariableDescriptionsOfEveryVersionGateReadTheirWidths) {
    struct Case {
        int32_t version;
        std::vector<std::pair<std::string, int32_t>> vars;
    } cases[] = {
        {28, {{"Rate", 8}, {"Spread", 8}}},
        {29, {{"Rate", 8}, {"Spread", 8}, {"Rating", 12}}},
        {30, {{"Rate", 8}, {"Spread", 8}, {"Rating", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        openAt(c.version, {{"MktVarDescs", qovt::oldMktVarDescsItem(c.version, c.vars)}});
        state->options.marketVarCount = static_cast<int32_t>(c.vars.size());
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 15, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const TwvCubeDesc& d = state->cubeDesc;
        ASSERT_EQ(d.mktDescCount, static_cast<int32_t>(c.vars.size()));
        EXPECT_EQ(d.mktNumericCount, 2);
        int32_t offset = 0;
        for (size_t i = 0; i < c.vars.size(); ++i) {
            EXPECT_STREQ(d.mktDescs[i].name, c.vars[i].first.c_str());
            EXPECT_EQ(d.mktDescs[i].width, c.vars[i].second);
            EXPECT_EQ(d.mktDescs[i].offset, offset);
            offset += c.vars[i].second;
        }
    }
}

/*
** Before 73 a base horizon of kind 10 refers to the third market-variable
** description, with its kind parameter as the reference's parameter. The
** base horizon of a descriptor before 59 comes with its options (kind 10
** and parameter 66 stored at bytes 632 and 44); later ones keep the base
** horizon as it was (here set before the read). Another kind, a later
** descriptor or fewer than three descriptions: no reference.
*/
TEST_F(OldLayoutTest, ABaseHorizonOfKindTenBeforeSeventyThreeRefersToTheThirdMarketVariable) {
    OSTREL_OPTIONS block{};
    block.intervalAlign = 66;
    block.reserved632 = 10;
    block.marketVarCount = 3;
    qovt::OldOptions stored;
    stored.block.assign(reinterpret_cast<const char*>(&block), sizeof block);
    const std::vector<std::pair<std::string, int32_t>> three = {{"Rate", 8}, {"Spread", 8}, {"Fx", 8}};
    struct Case {
        int32_t version;
        bool withOptions; /* the options are read first, else the base horizon is set */
        int32_t kind, parameter;
        size_t descriptions;
        int32_t reference, referenceParameter;
    } cases[] = {
        {58, true, 0, 0, 3, 2, 66},     {72, false, 10, 44, 3, 2, 44}, {73, false, 10, 44, 3, -1, 0},
        {136, false, 10, 44, 3, -1, 0}, {72, false, 7, 44, 3, -1, 0},  {72, false, 10, 44, 2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " kind " << c.kind << " of " << c.descriptions);
        const std::vector<std::pair<std::string, int32_t>> vars(
            three.begin(), three.begin() + static_cast<std::ptrdiff_t>(c.descriptions));
        std::vector<std::pair<std::string, std::string>> items = {
            {"MktVarDescs", qovt::oldMktVarDescsItem(c.version, vars)}};
        if (c.withOptions) items.emplace_back("Options", qovt::oldOptionsItem(c.version, stored));
        openAt(c.version, items);
        if (c.withOptions) {
            ASSERT_EQ(
                step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_OPTIONS, TWV_CUBEOBJ_READ), 0); }), -1)
                << ::testing::PrintToString(notes());
        } else {
            state->cubeDesc.oldBaseHorizon[0] = c.kind;
            state->cubeDesc.oldBaseHorizon[1] = c.parameter;
        }
        state->options.marketVarCount = static_cast<int32_t>(c.descriptions);
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 15, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const TwvCubeDesc& d = state->cubeDesc;
        ASSERT_EQ(d.mktDescCount, static_cast<int32_t>(c.descriptions));
        EXPECT_EQ(d.oldBaseHorizonRef[0], c.reference);
        EXPECT_EQ(d.oldBaseHorizonRef[1], c.referenceParameter);
        if (c.reference >= 0) {
            EXPECT_STREQ(d.mktDescs[c.reference].name, "Fx");
        }
    }
}

/* Benchmarks are stored from 25 (older: note 702, the run goes without), their second setting from 29. */
TEST_F(OldLayoutTest, BenchmarksOfEveryVersionGateReadTheirSettingsOrAreSwitchedOff) {
    writeWorkTable("bmk", {{"InstID", 8}, {"Weight", 1}}, {{"A", "1"}});
    const std::vector<qovt::OldBenchmark> stored = {{"WORK", "BASE", "bmk", "", "", 4, 9, {}}};
    for (const int32_t v : {24, 25, 26, 28, 29, 30}) {
        SCOPED_TRACE(v);
        openAt(v, {{"BenchmarkDescs", qovt::oldBenchmarkDescsItem(v, stored)}});
        state->options.benchmarksPresent = 1;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 18, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const RgrdBenchmarks& b = state->benchmarks;
        EXPECT_EQ(noted(702), v < 25);
        if (v < 25) {
            EXPECT_EQ(b.count, 0);
            EXPECT_EQ(state->options.benchmarksPresent, 0);
            continue;
        }
        ASSERT_EQ(b.count, 1);
        auto* e = static_cast<TwvBenchEntry*>(b.head);
        EXPECT_STREQ(e->table.member, "bmk");
        EXPECT_EQ(e->hierarchy, 4);
        EXPECT_EQ(e->rollup, v < 29 ? 0 : 9);
        EXPECT_EQ(state->options.benchmarksPresent, 1) << "the stored table opens for the run";
        TwvCloseInputDataset(&e->table);
        state->benchmarks = RgrdBenchmarks{};
    }
}

/* Tables are stored from 100: up to 134 exactly one without a count, from 135 with it. */
TEST_F(OldLayoutTest, HierarchiesOfEveryVersionGateReadTheirLevelsAndFromOneHundredTheirTable) {
    const std::vector<qovt::OldHierarchy> stored = {
        {"Book", {"Region", "Desk"}, {{"WORK", "roll1", "BASE", "", ""}, {"WORK", "roll2", "BASE", "", ""}}}};
    for (const int32_t v : {99, 100, 101, 134, 135, 136}) {
        SCOPED_TRACE(v);
        openAt(v, {{"Hierarchies", qovt::oldHierarchiesItem(v, stored)}});
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 19, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const TwvHierarchy* h = state->hierarchiesHead;
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->name, "Book");
        ASSERT_EQ(h->levelCount, 2);
        EXPECT_STREQ(h->levelNames[1], "Desk");
        ASSERT_EQ(h->rollup != nullptr, v >= 100);
        if (h->rollup != nullptr) {
            EXPECT_STREQ(static_cast<const InputTableRef*>(h->rollup[0])->member, "roll1");
        }
        state->hierarchiesHead = state->hierarchiesTail = nullptr;
    }
}

/*
** A result set's second date is stored from 29 (older: the run's
** evaluation date), its flags and scenario versions from 41, its cube
** from 170, a scenario's horizon setting from 175; before 138 a second
** date equal to the first is none, and before 170 the stored horizons are
** the run's replication count.
*/
TEST_F(OldLayoutTest, ResultSetsOfEveryVersionGateReadTheirFieldsWithTheDefaultsOfAbsentOnes) {
    const qovt::OldScenario sc{"Shock", "v2", 4, {45000.0, 45030.0}, {1, 2}, ""};
    const std::vector<qovt::OldResultSet> stored = {{"Same", 100, 100, {1, 1}, 3, {sc}},
                                                    {"Apart", 100, 150, {1, 1}, 3, {sc}}};
    const int32_t versions[] = {28, 29, 30, 40, 41, 42, 137, 138, 139, 169, 170, 171, 174, 175};
    for (const int32_t v : versions) {
        SCOPED_TRACE(v);
        openAt(v, {{"Results", qovt::oldResultsItem(v, stored)}});
        state->options.evalDate = 120;
        state->runInfo.numReplications = -7;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 27, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const ScenResultSet* same = state->scenState->resultSets;
        ASSERT_NE(same, nullptr);
        const ScenResultSet* apart = same->next;
        ASSERT_NE(apart, nullptr);
        EXPECT_EQ(same->date2, v < 29 ? 120 : (v < 138 ? 0 : 100));
        EXPECT_EQ(apart->date2, v < 29 ? 120 : 150);
        EXPECT_EQ(apart->firstFlag, v < 41 ? 0 : 1);
        EXPECT_EQ(apart->value, v < 170 ? 0 : 3);
        const Scenario* s = apart->scenarios;
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, "Shock");
        EXPECT_STREQ(s->version, v < 41 ? "" : "v2");
        EXPECT_EQ(s->key, -2);
        ASSERT_EQ(s->baseline->horizonCount, 2);
        EXPECT_EQ(s->baseline->horizonNumbers[1], 2);
        EXPECT_EQ(s->baseline->horizonDates[1], 45030.0);
        EXPECT_EQ(s->baseline->horizonSetting, v < 175 ? 0 : 4);
        EXPECT_EQ(state->runInfo.numReplications, v < 170 ? 4 : -7);
        state->scenState->resultSets = nullptr;
    }
}

/*
** A comparison join before 131 names each horizon's sub-cube: the counts
** of consecutive horizons become the sub-cubes' counts; from 131 the
** counts the sub-cube records hold are kept. Other cubes store no names.
*/
TEST_F(OldLayoutTest, HorizonsOfComparisonJoinsBeforeOneThirtyOneShareTheirHorizonsByTheStoredSubCubes) {
    qovt::OldHorizons stored{{45000, 45030, 45060}, {1, 2, 3}, {"1M", "2M", "3M"}, "MONTH", {0, 0, 1}};
    struct Case {
        int32_t version;
        bool comparison;
        int32_t counts[2];
    } cases[] = {
        {129, true, {2, 1}}, {130, true, {2, 1}}, {131, true, {5, 6}}, {132, true, {5, 6}}, {130, false, {5, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.comparison ? "comparison" : "one cube");
        qovt::OldHorizons h = stored;
        if (!c.comparison) h.cubes.clear();
        openAt(c.version, {{"Horizons", qovt::oldHorizonsItem(c.version, h)}});
        TwvCubeRecord parents[2] = {};
        parents[0].horizonCount = 5;
        parents[1].horizonCount = 6;
        TwvRunItems& r = state->gridClient.items;
        r.parents = parents;
        r.parentCount = 2;
        r.joinKind = c.comparison ? 2 : 0;
        state->options.runFlags |= OSTREL_RUN_SUBCUBES;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 5, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        const RgrdHorizons& read = state->queryResults.horizons;
        ASSERT_EQ(read.count, 3);
        EXPECT_EQ(read.values[2], 3);
        EXPECT_STREQ(read.labels[1], "2M");
        EXPECT_STREQ(read.intervalText, "MONTH");
        EXPECT_EQ(parents[0].horizonCount, c.counts[0]);
        EXPECT_EQ(parents[1].horizonCount, c.counts[1]);
        r.parents = nullptr;
        r.parentCount = 0;
    }
}

/*
** The first horizon index of each sub-cube of a comparison join is the sum
** of the counts before it, -1 for a sub-cube without horizons, and its
** loaded entries take it; before 131 they take the count named by the
** stored horizons too, from 131 to 136 a sub-cube's count is its first
** loaded entry's, from 137 every count stays as it was.
*/
TEST_F(OldLayoutTest, ComparisonJoinSubCubesTakeTheirFirstHorizonIndexes) {
    qovt::OldHorizons stored{{45000, 45030, 45060}, {1, 2, 3}, {"1M", "2M", "3M"}, "MONTH", {0, 0, 0}};
    struct Case {
        int32_t version;
        int32_t counts[2], firsts[2];           /* the sub-cubes */
        int32_t entryCounts[3], entryFirsts[3]; /* the loaded entries of sub-cubes 1, 2, 1 */
    } cases[] = {
        {130, {3, 0}, {0, -1}, {3, 0, 3}, {0, -1, 0}},
        {131, {4, 0}, {0, -1}, {4, 0, 9}, {0, -1, 0}},
        {136, {4, 0}, {0, -1}, {4, 0, 9}, {0, -1, 0}},
        {137, {5, 6}, {0, 5}, {4, 0, 9}, {0, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        openAt(c.version, {{"Horizons", qovt::oldHorizonsItem(c.version, stored)}});
        TwvCubeRecord parents[2] = {};
        parents[0].horizonCount = 5;
        parents[1].horizonCount = 6;
        TwvCubeRecord entries[3] = {};
        const int32_t owners[3] = {1, 2, 1}, counts[3] = {4, 0, 9};
        for (int32_t j = 0; j < 3; ++j) {
            entries[j].parentIndex = owners[j];
            entries[j].horizonCount = counts[j];
            entries[j].firstHorizon = 77;
        }
        TwvRunItems& r = state->gridClient.items;
        r.parents = parents;
        r.parentCount = 2;
        r.subCubes = entries;
        state->gridClient.subCubeCount = 3;
        r.joinKind = 2;
        state->options.runFlags |= OSTREL_RUN_SUBCUBES;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 5, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(parents[k].horizonCount, c.counts[k]) << k;
            EXPECT_EQ(parents[k].firstHorizon, c.firsts[k]) << k;
        }
        for (int32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(entries[j].horizonCount, c.entryCounts[j]) << j;
            EXPECT_EQ(entries[j].firstHorizon, c.entryFirsts[j]) << j;
        }
        r.parents = nullptr;
        r.parentCount = 0;
        r.subCubes = nullptr;
        state->gridClient.subCubeCount = 1;
    }
}

/*
** Outside a comparison join a cube before 131 gives its horizon count to
** itself and to its loaded entries of no sub-cube; from 131 both keep theirs.
** A JOIN reads each sub-cube into a state of its own: before 131 the count
** goes to that sub-cube's record and to every entry it carries.
*/
TEST_F(OldLayoutTest, HorizonCountsOfOtherCubesBeforeOneThirtyOneGoToTheCubeAndItsOwnEntries) {
    qovt::OldHorizons stored{{45000, 45030, 45060}, {1, 2, 3}, {"1M", "2M", "3M"}, "MONTH", {}};
    struct Case {
        int32_t version;
        int32_t task;
        int32_t cube, own, other;
    } cases[] = {{130, TWV_TASK_QUERY, 3, 3, 9},
                 {131, TWV_TASK_QUERY, 8, 4, 9},
                 {130, TWV_TASK_JOIN, 3, 3, 3},
                 {131, TWV_TASK_JOIN, 8, 4, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.task == TWV_TASK_JOIN ? "JOIN" : "QUERY");
        openAt(c.version, {{"Horizons", qovt::oldHorizonsItem(c.version, stored)}});
        state->taskKind = c.task;
        TwvCubeRecord entries[2] = {};
        entries[0].horizonCount = 4;
        entries[1].parentIndex = 1;
        entries[1].horizonCount = 9;
        TwvRunItems& r = state->gridClient.items;
        r.cube.horizonCount = 8;
        r.subCubes = entries;
        state->gridClient.subCubeCount = 2;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), 5, TWV_CUBEOBJ_READ), 0); }), -1)
            << ::testing::PrintToString(notes());
        EXPECT_EQ(r.cube.horizonCount, c.cube);
        EXPECT_EQ(entries[0].horizonCount, c.own);
        EXPECT_EQ(entries[1].horizonCount, c.other);
        r.subCubes = nullptr;
        state->gridClient.subCubeCount = 1;
    }
}

qovt::OldCubeBlock storedBlock() {
    qovt::OldCubeBlock b;
    b.label = "Bonds";
    b.positions = 40;
    b.replications = 250;
    b.baseDate = 45000;
    b.horizons = 12;
    b.method = 10;
    b.nameCount = 2;
    b.rfNames = {"RF1", "RF2"};
    b.matrices = {{"P1", "pmx", "BASE", "WORK", "", "", 1, 20, {"a", "b"}, {}}};
    b.analysis = "DN";
    b.extra[0] = 1.5;
    b.extra[1] = 2.5;
    b.gridVersion = 120;
    b.cubeName = "stored";
    return b;
}

/*
** The cube information block by version: each field from its own version,
** a field the version lacks with the default the reader fills (the run's
** own method, analysis, horizon count and grid file version; missing dates
** and doubles), and the input-table references in the form of their time.
*/
TEST_F(OldLayoutTest, CubeInformationOfEveryVersionGateReadsItsFieldsWithTheDefaultsOfAbsentOnes) {
    qovt::OldCubeInfo stored;
    stored.own = storedBlock();
    stored.first = {{"WORK", "dates", "BASE", "", ""}};
    stored.second = {{"", "", "", "", ""}};
    const int32_t versions[] = {40, 41, 42, 58,  59,  60,  61,  62,  68,  69,  70,  71,  72, 73,
                                74, 75, 99, 100, 101, 102, 103, 130, 131, 132, 135, 136, 137};
    for (const int32_t v : versions) {
        SCOPED_TRACE(v);
        openAt(v, {{"CubeInfo", qovt::oldCubeInfoItem(v, stored)}});
        int32_t pairs[2] = {10, 6};
        TwvCubeDesc& d = state->cubeDesc;
        if (v == 59 || v == 60) {
            d.methodPairs = pairs;
            d.methodPairCount = 2;
        }
        state->analysisItem.method = 4;
        std::memcpy(state->analysisItem.name, "OWN", 3);
        state->cubeInfo.horizonCount = -3;
        state->cubeHeader.version = 113;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ), 0); }),
                  -1)
            << ::testing::PrintToString(notes());
        const RgrdCubeHeader& c = state->cubeHeader;
        EXPECT_STREQ(c.label, "Bonds");
        EXPECT_EQ(state->priceSetup.positionCount, 40);
        EXPECT_EQ(state->runInfo.numReplications, 250);
        EXPECT_EQ(std::isnan(state->baseDates.base), v < 60);
        EXPECT_EQ(state->cubeInfo.horizonCount, v < 131 ? -3 : 12);
        EXPECT_EQ(state->analysisItem.method, v < 59 ? 4 : 10);
        EXPECT_EQ(d.simRfNameCount, v < 59 ? 0 : (v < 61 ? 6 : 2));
        ASSERT_EQ(d.simRfCount, v < 73 ? 0 : 2);
        if (d.simRfCount == 2) {
            EXPECT_STREQ(d.simRfNames[1].name, "RF2");
        }
        ASSERT_EQ(c.pmxCount, v < 69 ? 0 : 1);
        if (c.pmxCount == 1) {
            EXPECT_STREQ(c.pmxEntries[0].name, "P1");
            EXPECT_EQ(c.pmxEntries[0].longest, v < 70 ? 32 : 20);
            EXPECT_EQ(c.pmxEntries[0].count1, 2);
        }
        EXPECT_EQ(std::string(state->analysisItem.name, 3), v < 71 ? "OWN" : "DN ");
        EXPECT_EQ(std::isnan(state->analysisItem.spare[0]), v < 71);
        if (v >= 71) {
            EXPECT_EQ(state->analysisItem.spare[1], 2.5);
        }
        EXPECT_EQ(c.version, v < 136 ? 113 : 120);
        const QovpTableRef* dates = c.histDatesTable.ref;
        ASSERT_EQ(dates != nullptr, v >= 41);
        if (dates != nullptr) {
            EXPECT_STREQ(dates->member, "dates");
        }
        state->cubeHeader.histDatesTable = {};
    }
}

/*
** Sub-cube blocks follow their version as the cube's own; before 61 each
** takes its method from the pairs the options of 59 and 60 left, older
** ones the cube's own, and the grid file version of the cube's own record.
*/
TEST_F(OldLayoutTest, SubCubeBlocksOfOlderDescriptorsTakeTheirMethodsAndDefaults) {
    qovt::OldCubeInfo stored;
    stored.own = storedBlock();
    stored.own.join = 1;
    qovt::OldCubeBlock sub = storedBlock();
    sub.method = 7;
    sub.cubeName = "part";
    sub.matrices.clear(); /* a sub-cube block keeps no matrices */
    sub.setting4 = 9;
    stored.named = {sub, sub};
    for (const int32_t v : {58, 59, 60, 61, 135, 136}) {
        SCOPED_TRACE(v);
        openAt(v, {{"CubeInfo", qovt::oldCubeInfoItem(v, stored)}});
        int32_t pairs[2] = {10, 6};
        if (v == 59 || v == 60) {
            state->cubeDesc.methodPairs = pairs;
            state->cubeDesc.methodPairCount = 2;
        }
        state->options.runFlags |= OSTREL_RUN_SUBCUBES;
        state->analysisItem.method = 4;
        state->cubeHeader.version = 113;
        ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_CUBEINFO, TWV_CUBEOBJ_READ), 0); }),
                  -1)
            << ::testing::PrintToString(notes());
        const TwvRunItems& r = state->gridClient.items;
        ASSERT_EQ(r.parentCount, 2);
        const TwvCubeRecord& p = r.parents[1];
        EXPECT_STREQ(p.cubeName, "part");
        EXPECT_EQ(p.setting4, 9);
        EXPECT_EQ(std::isnan(p.baseDate), v < 60);
        EXPECT_EQ(p.formatNumber, v < 136 ? 113 : 120);
        const int32_t method = v < 59 ? 4 : (v < 61 ? 10 : 7);
        EXPECT_EQ(p.stateMethod, method);
        EXPECT_EQ(state->analysisItem.method, v < 61 ? method : 10);
        state->gridClient.items = TwvRunItems{};
        state->gridClient.subCubeCount = 0;
    }
}

}  // namespace
