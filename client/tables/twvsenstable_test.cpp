/*
** The SENS table: its columns (class variables, the fixed columns, the
** time column and a column per factor, named like their market-state
** variables), EvalDate from the sensitivity specification, the evaluation
** date or the base date, and rows with their type, Name and values.
*/
#include <cstring>

#include "client/front/twvenv.h"

#include "client/query/twvqloopstate.h"
#include "client/tables/tabletest.h"

namespace {

class SensTableTest : public TablesTest {
protected:
    std::vector<NameInfo> market;
    int32_t valueIndexes[2] = {2, 4};
    // These are positions in the market list, so the factor columns are EUR_RATE and FX, and
    // USD_RATE at position 3 gets none.
    int32_t varNumbers[2] = {2, 4};
    int32_t outs[1] = {0};
    TwvSensRequest request{2, valueIndexes, varNumbers, 1, outs, 1, 1, 0.0001, 0.000001};
    // Holds the two factor values, then the time value, then Value at index 2 + 1 = 3. The columns
    // are bound to these addresses when the table is declared, so the array must stay in place
    // while the table is open.
    double values[4] = {};

    void SetUp() override {
        TablesTest::SetUp();
        setClassVars({{"Desk", 4, "Trading desk"}}, {0});
        market.assign(5, NameInfo{});
        const char* names[] = {"SimulationReplication", "_date_", "EUR_RATE", "USD_RATE", "FX"};
        for (size_t i = 0; i < market.size(); ++i) std::memcpy(market[i].name, names[i], std::strlen(names[i]));
        state->gridClient.market.vars = market.data();
        // The name lookup checks an index against both this capacity and the variable count. If
        // either were below 5, FX at index 4 would not be found and its column would be called
        // RF2.
        state->gridClient.market.varCapacity = 5;
        state->options.marketVarCount = 5;
        TwvQueryLoopState& q = *twvQueryLoopState(state.get());
        q.sens = &request;
        q.sensRow.values = values;
        q.sensRow.count = 3;
        std::memset(q.sensRow.analysis, ' ', 32);
        std::memcpy(q.sensRow.analysis, "Sensitivity", 11);
    }
    // Plays one row of the query loop. A factor of -1 leaves Name blank, and any other makes it a
    // cross-gamma row.
    void row(const char* type, int32_t factor, std::vector<double> v, double nInst) {
        TwvSensRow& r = twvQueryLoopState(state.get())->sensRow;
        std::memset(r.type, ' ', 32);
        std::memcpy(r.type, type, std::strlen(type));
        r.factor = factor;
        r.nInst = nInst;
        r.nMissing = 0;
        // Overwrites the bound array in place, since a new array would not be seen by columns
        // already declared.
        for (size_t i = 0; i < v.size(); ++i) values[i] = v[i];
        TwvSensDS(state.get(), &r, nullptr);
    }
};

TEST_F(SensTableTest, ColumnsFollowTheFactorsAndCrossRowsAreNamedByTheirFactor) {
    // An evaluation date of 0 counts as not given, so the first pass must show the base date.
    for (const double eval : {0.0, 23800.0}) {
        SCOPED_TRACE(eval);
        state->options.baseDate = 23741.0;
        state->options.evalDate = eval;
        openSlot(TWV_OUT_SENS, "sens");
        std::memcpy(twvClassValueText(state.get()), "FX  ", 4);
        const double m = bitsAsDouble(kMissingBits);
        row("VALUE", -1, {0.05, 3.0, 45000, 500}, 3);
        row("DELTA", -1, {10, 20, 7, m}, 3);
        // Factor 0 maps through varNumbers to market entry 2, EUR_RATE.
        row("GAMMA", 0, {4, 5, 0, m}, 3);
        // Factor 2 is not below the factor count of 2, so it means the time column and takes the
        // name of market entry 1, _date_.
        row("GAMMA", 2, {0, 0, 1.5, m}, 3);
        closeSlot(TWV_OUT_SENS);
        const TableDump d = dumpWork("sens");
        EXPECT_EQ(d.names(), (std::vector<std::string>{"Desk", "NInst", "NMissing", "AnalysisName", "OutputVariable", "Name",
                                                        "_type_", "EvalDate", "Value", "_date_", "EUR_RATE", "FX"}));
        ASSERT_EQ(d.rows.size(), 4u);
        EXPECT_EQ(d.number(0, "EvalDate"), eval > 0 ? eval : 23741.0) << "the evaluation date, else the base date";
        EXPECT_EQ(d.number(0, "Value"), 500.0);
        EXPECT_EQ(d.number(0, "EUR_RATE"), 0.05);
        EXPECT_EQ(d.number(0, "FX"), 3.0);
        EXPECT_EQ(d.number(0, "_date_"), 45000.0) << "the time column";
        EXPECT_EQ(d.number(1, "EUR_RATE"), 10.0);
        EXPECT_EQ(d.bits(1, "Value"), kMissingBits);
        EXPECT_EQ(d.text(1, "_type_").substr(0, 5), "DELTA");
        EXPECT_EQ(d.text(0, "Name"), std::string(32, ' '));
        EXPECT_EQ(d.text(2, "Name").substr(0, 9), "EUR_RATE ") << "a cross row names its factor";
        EXPECT_EQ(d.text(3, "Name").substr(0, 7), "_date_ ") << "the time column's cross row";
        EXPECT_EQ(d.number(2, "NInst"), 3.0);
        EXPECT_EQ(d.text(0, "AnalysisName").substr(0, 11), "Sensitivity");
    }
}

// Global because the lambda that returns it must convert to a plain function pointer and so cannot
// capture anything.
SensSpec* gSpec = nullptr;

/* The sensitivity specification's evaluation date stands when the run gives none; a date of the run's own wins. */
TEST_F(SensTableTest, EvalDateIsTheSpecificationsUnlessTheRunGivesOne) {
    // The second specification has date 0, which the table treats as no date.
    SensSpec dated{23800, 0.0001, 1e-6, 1, 1, 0, nullptr}, undated{0, 0.0001, 1e-6, 1, 1, 0, nullptr};
    static void* inst[SEFRANE_INSTANCE_WORDS] = {};
    // The unary plus turns the lambda into a function pointer, which can then be stored in the
    // table of untyped words.
    inst[SEFRANE_GET_SENS_SPEC] = reinterpret_cast<void*>(+[](void**) -> SensSpec* { return gSpec; });
    state->riskEnv = inst;
    state->options.baseDate = 23741.0;
    const struct {
        SensSpec* spec;
        double evalDate, want;
    } cases[] = {{&dated, 0, 23800}, {&dated, 23750, 23750}, {&undated, 0, 23741}, {nullptr, 0, 23741}};
    // In order, the cases show the specification's date, the run's own date winning over it, and
    // the base date for an undated and for an absent specification.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        gSpec = c.spec;
        state->options.evalDate = c.evalDate;
        // EvalDate is worked out when the columns are declared, not per row, so each case opens
        // and closes the table anew.
        openSlot(TWV_OUT_SENS, "sens");
        row("VALUE", -1, {0.05, 3.0, 45000, 500}, 3);
        closeSlot(TWV_OUT_SENS);
        EXPECT_EQ(dumpWork("sens").number(0, "EvalDate"), c.want);
    }
    // The instance table has just one entry filled, so it is unhooked before teardown.
    state->riskEnv = nullptr;
}

}  // namespace
