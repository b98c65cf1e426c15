/*
** Tests of a LOAD_VALUES run's price table: the INPUT statement on parsed
** statements, the layout and the check of the first instrument's rows, and
** the price records streamed to the grid (golden bytes).
*/
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridstate.h"
#include "testlib/frontfixture.h"
#include "worktable.h"

namespace {

using Ints = std::vector<int32_t>;
using Rows = std::vector<std::vector<TableCell>>;
const double kMissing = std::numeric_limits<double>::quiet_NaN();

class PricesTest : public FrontTest {
protected:
    WriteRecorder rec;

    void SetUp() override {
        FrontTest::SetUp();
        state->taskKind = TWV_TASK_LOAD_VALUES;
        state->options.baseDate = 23000;
        state->gridChannel = &rec.rec;
    }
    void TearDown() override {
        TwvClosePriceTable(state.get());
        state->gridChannel = nullptr;
        FrontTest::TearDown();
    }
    /* "INPUT <options>;" of a LOAD_VALUES run: the step's exit code (-1 when it returned). */
    int32_t input(const std::string& options) {
        QovpStmtNode* node = parse("TASK=LOAD_VALUES; INPUT " + options + ";")[1];
        return step([&] { TwvHandleInputStmt(state.get(), node); });
    }
    int32_t setup() {
        return step([&] { TwvSetupPricesXV(state.get()); });
    }
    /* WORK.p of InstID, SimulationTime, SimulationReplication and Price, the INPUT of nreps and H 1..h. */
    int32_t load(const Rows& rows, int32_t nreps, int32_t h) {
        writeWorkTable("p", {{"InstID", 4}, {"SimulationTime", 0}, {"SimulationReplication", 0}, {"Price", 0}}, rows);
        std::string hz = "HORIZON=(";
        for (int32_t i = 1; i <= h; ++i) hz += " " + std::to_string(i);
        return input("VALUES=work.p NREPS=" + std::to_string(nreps) + " " + hz + " )");
    }
    const TwvPrices& prices() const { return state->gridClient.prices; }
};

/* Rows of instrument id: the base row, then horizons 1..h with replications 1..nreps, price = base + row index. */
Rows instrument(const std::string& id, int32_t nreps, int32_t h, double base) {
    Rows r{{id, 0.0, 0.0, base}};
    int32_t n = 1;
    for (int32_t t = 1; t <= h; ++t)
        for (int32_t k = 1; k <= nreps; ++k) r.push_back({id, double(t), double(k), base + n++});
    return r;
}

Rows concat(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(PricesTest, ThreeInstrumentsOfOneHorizonGoOutAsOneRecordEach) {
    ASSERT_EQ(load(concat({instrument("A", 1, 1, 10), instrument("B", 1, 1, 20), instrument("C", 1, 1, 30)}), 1, 1),
              -1);
    EXPECT_EQ(state->runInfo.numReplications, 1);
    EXPECT_EQ(state->queryResults.horizons.count, 1);
    EXPECT_EQ(state->gridClient.positions.positionCount, 5);   /* (6 - 1) / 1: an upper bound */
    ASSERT_EQ(setup(), -1);
    const TwvPrices& p = prices();
    EXPECT_EQ(p.keyCount, 1);
    EXPECT_EQ(p.entryCount, 4);
    EXPECT_EQ(p.keyLength, 8);
    EXPECT_EQ(p.rowLength, 32);
    EXPECT_EQ(p.recordLength, 32 + 3 * 8 * 2);
    EXPECT_EQ(p.entries[0].attr[4], -1);
    EXPECT_EQ(p.entries[0].kind, TWV_NAMEINFO_CHAR);
    EXPECT_EQ(p.entries[3].attr[1], 24);
    EXPECT_EQ(state->gridClient.positions.pos.count, 1);

    qovt::clearHostRecords();
    ASSERT_EQ(TwvSendPriceValues(state.get()), 0);
    Bytes want;
    want.i32(80).i32(8);
    for (const auto& [id, base] : std::vector<std::pair<std::string, double>>{{"A", 10}, {"B", 20}, {"C", 30}}) {
        std::string key = id;
        key.resize(4, ' ');
        key.resize(8, '\0');
        want.i32(80).text(key).f64(0).f64(0).f64(base).f64(1).f64(1).f64(base + 1).zeros(24);
    }
    want.i32(0);
    EXPECT_EQ(hexOf(rec.bytes()), hexOf(want.s));
    EXPECT_EQ(state->gridClient.positions.positionCount, 5);   /* only a count of -1 is replaced */
    EXPECT_EQ(notes(), Ints{});   /* 3 of an estimated 5: no progress note is due */
}

TEST_F(PricesTest, TheFirstInstrumentsRowsAreCheckedInOrder) {
    /* NREPS 2, two horizons: a base row and four rows per instrument */
    struct Case {
        const char* what;
        int32_t row;             /* the row of instrument A replaced (0-based) */
        std::vector<TableCell> by;
        int32_t note;
    };
    const std::vector<Case> cases = {
        {"base row with a time", 0, {"A", 1.0, 0.0, 1.0}, 2017},
        {"base row with a replication", 0, {"A", kMissing, 2.0, 1.0}, 2017},
        {"time missing", 2, {"A", kMissing, 2.0, 1.0}, 2023},
        {"time beyond the horizons", 2, {"A", 3.0, 2.0, 1.0}, 2018},
        {"time below 1", 2, {"A", 0.0, 2.0, 1.0}, 2018},
        {"time ahead", 2, {"A", 2.0, 2.0, 1.0}, 2020},
        {"time behind", 3, {"A", 1.0, 1.0, 1.0}, 2021},
        {"replication missing", 2, {"A", 1.0, kMissing, 1.0}, 2020},
        {"replication out of turn", 2, {"A", 1.0, 1.0, 1.0}, 2018},
        {"another instrument", 4, {"B", 2.0, 2.0, 1.0}, 2019},
        {"no base row next", 5, {"B", 1.0, 1.0, 1.0}, 2022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rows rows = concat({instrument("A", 2, 2, 10), instrument("B", 2, 2, 20)});
        rows[static_cast<size_t>(c.row)] = c.by;
        state->inputPrices.request.table = nullptr;
        state->gridClient.prices = TwvPrices{};
        ASSERT_EQ(load(rows, 2, 2), -1);
        EXPECT_EQ(setup(), TWV_RC_INVALID);
        EXPECT_EQ(notes(), Ints{c.note});
        TwvClosePriceTable(state.get());
    }
    /* only the first instrument and the first row of the next are checked */
    Rows rows = concat({instrument("A", 2, 2, 10), instrument("B", 2, 2, 20)});
    rows[7] = {"B", 1.0, 1.0, 1.0};
    state->inputPrices.request.table = nullptr;
    state->gridClient.prices = TwvPrices{};
    ASSERT_EQ(load(rows, 2, 2), -1);
    EXPECT_EQ(setup(), -1);
    EXPECT_EQ(prices().recordLength, 32 + 3 * 8 * 5);
}

TEST_F(PricesTest, NoReplicationsMeansOneRowPerInstrument) {
    writeWorkTable("p0", {{"InstID", 4}, {"SimulationTime", 0}, {"Price", 0}, {"Note", 3}},
                   {{"A", 0.0, 5.0, "x"}, {"B", kMissing, 6.0, "y"}});
    ASSERT_EQ(input("VALUES=work.p0 NREPS=0"), -1);
    EXPECT_EQ(notes(), Ints{2007});
    EXPECT_EQ(state->queryResults.horizons.count, 1);
    EXPECT_EQ(state->queryResults.horizons.values[0], 1);
    EXPECT_NE(state->options.runFlags & 0x800u, 0u);
    EXPECT_EQ(state->gridClient.positions.positionCount, 2);
    ASSERT_EQ(setup(), -1);   /* no SimulationReplication: accepted with NREPS 0 */
    EXPECT_EQ(prices().recordLength, 24 + 2 * 8 * 1);   /* the key, one block, the spare block */
    qovt::clearHostRecords();
    ASSERT_EQ(TwvSendPriceValues(state.get()), 0);
    Bytes want;
    want.i32(40).i32(8);
    want.i32(40).text(std::string("A   ") + std::string(4, '\0')).f64(0).f64(5).zeros(16);
    want.i32(40).text(std::string("B   ") + std::string(4, '\0')).f64(kMissing).f64(6).zeros(16);
    want.i32(0);
    EXPECT_EQ(hexOf(rec.bytes()), hexOf(want.s));
    EXPECT_EQ(notes(), Ints{908});
    EXPECT_EQ(argsOf(908), "2 2");

    /* HORIZONS= with NREPS 0: no horizons, still one row per instrument */
    TwvClosePriceTable(state.get());
    state->inputPrices.request.table = nullptr;
    state->gridClient.prices = TwvPrices{};
    ASSERT_EQ(input("VALUES=work.p0 NREPS=0 HORIZON=(1 2)"), -1);
    EXPECT_EQ(notes(), Ints{2260});
    EXPECT_EQ(state->queryResults.horizons.count, 0);
    ASSERT_EQ(setup(), -1);
    EXPECT_EQ(prices().recordLength, 24 + 2 * 8 * 1);
}

TEST_F(PricesTest, TheStatementsAndTablesThatAreRefused) {
    writeWorkTable("norep", {{"InstID", 4}, {"SimulationTime", 0}, {"Price", 0}}, {{"A", 0.0, 5.0}});
    ASSERT_EQ(input("VALUES=work.norep NREPS=1"), -1);
    EXPECT_EQ(setup(), TWV_RC_INVALID);
    EXPECT_EQ(notes(), Ints{2015});
    TwvClosePriceTable(state.get());
    state->inputPrices.request.table = nullptr;

    /* a character SimulationTime is refused as a missing one */
    writeWorkTable("chartime", {{"InstID", 4}, {"SimulationTime", 2}, {"Price", 0}}, {{"A", "0", 5.0}});
    ASSERT_EQ(input("VALUES=work.chartime NREPS=0"), -1);
    EXPECT_EQ(setup(), TWV_RC_INVALID);
    EXPECT_EQ(notes(), Ints{2014});
    EXPECT_EQ(argsOf(2014), "SimulationTime");
    EXPECT_EQ(input("VALUES=work.norep NREPS=0"), -1);   /* a second INPUT is ignored */
    EXPECT_EQ(notes(), Ints{2010});
    TwvClosePriceTable(state.get());
    state->inputPrices.request.table = nullptr;

    writeWorkTable("noid", {{"SimulationTime", 0}, {"Price", 0}}, {{0.0, 5.0}});
    ASSERT_EQ(input("VALUES=work.noid NREPS=0"), -1);
    EXPECT_EQ(setup(), TWV_RC_INVALID);
    EXPECT_EQ(argsOf(2014), "InstID");
    TwvClosePriceTable(state.get());
    state->inputPrices.request.table = nullptr;

    writeWorkTable("empty", {{"InstID", 4}, {"SimulationTime", 0}}, {});
    EXPECT_EQ(input("VALUES=work.empty NREPS=0"), TWV_RC_INPUT);
    TwvClosePriceTable(state.get());

    state->taskKind = TWV_TASK_PRICE;
    EXPECT_EQ(input("VALUES=work.norep"), TWV_RC_INVALID);
    EXPECT_EQ(notes(), Ints{2009});
}

TEST_F(PricesTest, AVariablesListTakesOnlyItsNumericColumns) {
    writeWorkTable("pv", {{"InstID", 4}, {"SimulationTime", 0}, {"A", 0}, {"B", 0}, {"Label", 4}, {"_date_", 0}},
                   {{"X", 0.0, 1.0, 2.0, "l", 3.0}});
    ASSERT_EQ(input("VALUES=work.pv NREPS=0 VARIABLES=(b label)"), -1);
    ASSERT_EQ(setup(), -1);
    EXPECT_EQ(notes(), Ints{2016});
    EXPECT_EQ(argsOf(2016), "Label");
    const TwvPrices& p = prices();
    ASSERT_EQ(p.entryCount, 3);
    EXPECT_STREQ(p.entries[1].name, "SimulationTime");
    EXPECT_STREQ(p.entries[2].name, "B");
}

TEST_F(PricesTest, AShortLastInstrumentIsNotSentAndAFailedWriteStops) {
    Rows rows = concat({instrument("A", 2, 1, 10), instrument("B", 2, 1, 20)});
    rows.pop_back();
    ASSERT_EQ(load(rows, 2, 1), -1);
    ASSERT_EQ(setup(), -1);
    qovt::clearHostRecords();
    ASSERT_EQ(TwvSendPriceValues(state.get()), 0);
    EXPECT_EQ(rec.writes.size(), 2u + 2u + 1u);   /* L, key length; one record; the end */
    bool warned = false;
    for (const qovt::LogLine& l : qovt::logLines())
        warned = warned || (l.text.find("WARNING") != std::string::npos && l.text.find("B   ") != std::string::npos &&
                            l.text.find(" 2 of its 3 rows") != std::string::npos);
    EXPECT_TRUE(warned);

    WriteRecorder failing;
    failing.failAt = 4;   /* the first record's bytes */
    state->gridChannel = &failing.rec;
    qovt::clearHostRecords();
    EXPECT_EQ(TwvSendPriceValues(state.get()), 1);
    EXPECT_EQ(notes(), Ints{909});
    state->gridChannel = &rec.rec;
}

}  // namespace
