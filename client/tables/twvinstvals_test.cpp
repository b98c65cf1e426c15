/*
** Tests of the instrument-values table INSTVALS of a query: its columns,
** one row per instrument numbered in turn at the first of three
** simulation times, the base value of the first value variable, a missing
** value for a row whose instruments are all missing, a STRESS run's
** class-variable columns with the first state's value, and a PRICE run's
** position columns from its positions read again in step with the rows.
*/
#include <cstring>

#include "client/front/twvparse.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqloopstate.h"
#include "client/tables/tabletest.h"
#include "host/testkit/worktable.h"

namespace {

class InstValsTest : public TablesTest {
  protected:
    std::vector<std::vector<double>> values;
    std::vector<double*> valueRefs;
    std::vector<int32_t> horizonValues{1, 2, 3};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"InstID", 4, "Instrument"}}, {0});
        state->options.baseDate = 23741;
        /* the value variable is not the first: PL comes before it */
        setOutVars({{"PL", 0x8005u}, {"VALUE", 0x8003u}, {"HOLD", 0x8001u}});
        /* variable k's value in state i is 100 k + i + 1, its base value 100 k + 0.5 after the two states */
        const auto m = static_cast<size_t>(state->outVars.outVarCount);
        values.assign(m, std::vector<double>(3));
        for (size_t k = 0; k < m; ++k) {
            values[k] = {100.0 * k + 1, 100.0 * k + 2, 100.0 * k + 0.5};
            valueRefs.push_back(values[k].data());
        }
        TwvQueryLoopState& q = *twvQueryLoopState(state.get());
        q.values = valueRefs.data();
        q.valueCount = static_cast<int32_t>(m);
        q.valueLength = 3;
        state->queryResults.horizons.values = horizonValues.data();
        state->queryResults.horizons.count = 3;
    }
    void TearDown() override {
        state->queryResults.horizons.values = nullptr;
        state->queryResults.horizons.count = 0;
        if (state->queryLoop != nullptr) {
            state->queryLoop->values = nullptr;
            state->queryLoop->valueCount = 0;
        }
        TablesTest::TearDown();
    }
    void write(const char* id, int32_t time, double missing = 0) {
        std::memcpy(twvClassValueText(state.get()), id, 4);
        state->queryLoop->context.simTime = time;
        OSTREL_VALUEROW row{};
        row.header.horizon = time - 1;
        row.header.instCount = 2;
        row.header.missingCount = missing;
        TwvInstValDS(state.get(), &row, nullptr);
    }
};

/*
** A PRICE run's position layout: "instid" (4 characters), RATES (an array,
** no output column), Holding (a number) and InstType (8 characters), read
** from WORK.member whose columns come in another order.
*/
class InstValsPriceTest : public InstValsTest {
  protected:
    std::vector<NameInfo> info;
    std::vector<int64_t> offsets{0, 8, 24, 32};
    std::vector<uint8_t> row, initRow;

    void SetUp() override {
        InstValsTest::SetUp();
        state->taskKind = TWV_TASK_PRICE;
        const struct {
            const char* name;
            uint8_t kind;
            int32_t length;
        } vars[] = {{"instid", TWV_NAMEINFO_CHAR, 4},
                    {"RATES", TWV_NAMEINFO_ARRAY, 16},
                    {"Holding", TWV_NAMEINFO_NUMERIC, 8},
                    {"InstType", TWV_NAMEINFO_CHAR, 8}};
        for (const auto& v : vars) {
            NameInfo n{};
            std::memcpy(n.name, v.name, std::strlen(v.name));
            n.kind = v.kind;
            n.attr[0] = v.length;
            info.push_back(n);
        }
        row.assign(40, 0);
        initRow.assign(40, ' ');
        TwvPosVarSet& set = state->gridClient.positions.pos;
        set.count = static_cast<int32_t>(info.size());
        set.info = info.data();
        set.offsets = offsets.data();
        set.rowLength = 40;
        set.row = row.data();
        set.initRow = initRow.data();
    }
    void TearDown() override {
        TwvPositions& p = state->gridClient.positions;
        if (p.columnGet != nullptr) xvgett(p.columnGet);
        if (p.table != nullptr) xoclose(p.table, 0);
        p.columnGet = nullptr;
        p.table = nullptr;
        p.pos = TwvPosVarSet{};
        InstValsTest::TearDown();
    }
    /* WORK.member of three positions opened as the run's positions, its columns bound into the row. */
    void positionsTable(const char* member) {
        writeWorkTable(member, {{"InstType", 8}, {"Holding", 0}, {"InstID", 4}},
                       {{std::string("BOND"), 100.0, std::string("B01")},
                        {std::string("SWAP"), 200.0, std::string("B02")},
                        {std::string("BOND"), 300.0, std::string("B03")}});
        TwvPositions& p = state->gridClient.positions;
        p.table = openWorkInput(member);
        ASSERT_NE(p.table, nullptr);
        ASSERT_EQ(xvgeti(p.table, 3, &p.columnGet), XO_OK);
        const struct {
            const char* column;
            int64_t offset;
            int32_t length;
        } binds[] = {{"InstID", 0, 4}, {"Holding", 24, 8}, {"InstType", 32, 8}};
        for (const auto& b : binds) {
            int32_t varnum = 0;
            ASSERT_EQ(xvfind(p.table, b.column, -1, &varnum, 0), XO_OK);
            ASSERT_EQ(xvgetd(p.columnGet, varnum, b.offset, nullptr, b.length, 8, 0, 0), XO_OK);
        }
        ASSERT_EQ(xvgete(p.columnGet), XO_OK);
    }
    std::string rowText(int64_t offset, size_t length) const {
        return std::string(reinterpret_cast<const char*>(row.data() + offset), length);
    }
};

TEST_F(InstValsPriceTest, APriceRunWritesEachPositionsOwnColumnsInTheOrderOfTheRows) {
    ASSERT_NO_FATAL_FAILURE(positionsTable("ivpos"));
    openSlot(TWV_OUT_INSTVALS, "ivp");
    /* four instruments of three times each for three positions: the fourth row finds no position to read */
    for (const char* id : {"I1  ", "I2  ", "I3  ", "I4  "})
        for (int32_t t = 1; t <= 3; ++t) write(id, t);
    closeSlot(TWV_OUT_INSTVALS);
    const TableDump d = dumpWork("ivp");
    EXPECT_EQ(describe(d),
              "InstNumber|Instrument number|1|8||-1|-1|0\ninstid|Instrument identifier|2|4||-1|-1|0\n"
              "Holding||1|8||-1|-1|0\nInstType|Instrument type|2|8||-1|-1|0\n"
              "_date_|Base date|1|8|NLDATE|-1|-1|0\nValue|Instrument value|1|8|NLNUM|16|2|0\n");
    ASSERT_EQ(d.rows.size(), 4u);
    const struct {
        const char* id;
        double holding;
        const char* type;
    } want[] = {{"B01 ", 100, "BOND    "},
                {"B02 ", 200, "SWAP    "},
                {"B03 ", 300, "BOND    "},
                /* a failed read leaves the position read last */
                {"B03 ", 300, "BOND    "}};
    for (size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.number(r, "InstNumber"), r + 1.0);
        EXPECT_EQ(d.text(r, "instid"), want[r].id);
        EXPECT_EQ(d.number(r, "Holding"), want[r].holding);
        EXPECT_EQ(d.text(r, "InstType"), want[r].type);
        EXPECT_EQ(d.number(r, "Value"), 100.5);
    }
}

TEST_F(InstValsPriceTest, ARefusedDeclarationStillReadsThePositionsInStepWithTheRows) {
    ASSERT_NO_FATAL_FAILURE(positionsTable("ivpos2"));
    /* an existing table opened for update keeps its own columns: the host refuses others */
    writeWorkTable("ivrefused", {{"Other", 0}}, {});
    XoTable* t = openWork("ivrefused", XO_MODE_UPDATE);
    ASSERT_NE(t, nullptr);
    *twvSlotHandle(state.get(), TWV_OUT_INSTVALS) = t;
    qovt::clearHostRecords();
    write("I1  ", 1);
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_INSTVALS), nullptr);
    EXPECT_TRUE(printed(3052, "INSTVALS"));
    EXPECT_EQ(rowText(0, 4), "B01 ");
    write("I2  ", 1);
    write("I2  ", 2);
    EXPECT_EQ(rowText(0, 4), "B02 ") << "a row of a later time reads no position";
    write("I3  ", 1);
    EXPECT_EQ(rowText(0, 4), "B03 ");
    EXPECT_EQ(rowText(32, 8), "BOND    ");
    EXPECT_EQ(dumpWork("ivrefused").rows.size(), 0u);
}

TEST_F(InstValsTest, OneRowPerInstrumentAtTheFirstTimeWithItsBaseValue) {
    state->taskKind = TWV_TASK_QUERY;
    openSlot(TWV_OUT_INSTVALS, "iv");
    /* three instruments at three times each; the second's instruments are all missing, the third's only one */
    for (const char* id : {"B01 ", "B02 ", "B03 "})
        for (int32_t t = 1; t <= 3; ++t) write(id, t, id[2] == '2' ? 2 : id[2] == '3' ? 1 : 0);
    const TwvTableWork& w = *twvTableWork(state.get());
    EXPECT_EQ(std::vector<int32_t>(w.sortKeys, w.sortKeys + w.sortCount), (std::vector<int32_t>{1}));
    closeSlot(TWV_OUT_INSTVALS);
    const TableDump d = dumpWork("iv");
    EXPECT_EQ(describe(d),
              "InstNumber|Instrument number|1|8||-1|-1|0\n_date_|Base date|1|8|NLDATE|-1|-1|0\n"
              "Value|Instrument value|1|8|NLNUM|16|2|0\n");
    ASSERT_EQ(d.rows.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.number(r, "InstNumber"), r + 1.0);
        EXPECT_EQ(d.number(r, "_date_"), 23741.0);
    }
    EXPECT_EQ(d.number(0, "Value"), 100.5) << "the value variable's base value";
    EXPECT_EQ(d.bits(1, "Value"), kMissingBits) << "every instrument of the row missing";
    EXPECT_EQ(d.number(2, "Value"), 100.5) << "one instrument missing of two";
}

TEST_F(InstValsTest, AStressRunHasTheClassVariablesAndTheFirstStatesValue) {
    state->taskKind = TWV_TASK_STRESS;
    openSlot(TWV_OUT_INSTVALS, "ivs");
    write("B01 ", 1);
    write("B02 ", 1);
    closeSlot(TWV_OUT_INSTVALS);
    const TableDump d = dumpWork("ivs");
    EXPECT_EQ(describe(d),
              "InstNumber|Instrument number|1|8||-1|-1|0\nInstID|Instrument identifier|2|4||-1|-1|0\n"
              "_date_|Base date|1|8|NLDATE|-1|-1|0\nValue|Instrument value|1|8|NLNUM|16|2|0\n");
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.text(1, "InstID"), "B02 ");
    EXPECT_EQ(d.number(1, "InstNumber"), 2.0);
    EXPECT_EQ(d.number(1, "Value"), 101.0);
}

}  // namespace
