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
#include "client/grid/twvinputds.h"
#include "client/grid/twvschema.h"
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
