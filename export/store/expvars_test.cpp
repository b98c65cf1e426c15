/*
** RFVARS: the variable records against the test kit's writer (maturity,
** currencies upper-cased in the session too, base variables of
** volatility variables only, coordinates of kind 2, flags and labels),
** and the standard volatilities read up to the "STD" row, with the
** bindings cleared on every path.
*/
#include <cmath>

#include "expstoredrv_test.h"
#include "worktable.h"

namespace {

// The same bits the exporter writes for a missing number. They form a NaN, which never equals
// itself, so the tests compare the item's bytes and not its values.
double missingValue() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

class VarsTest : public StoreTest {
protected:
    // The store is opened before the messages are cleared, so those of the opening do not count.
    // Each call opens again, which lets one test export several times.
    int32_t run() {
        open();
        qovt::clearHostRecords();
        return exportVars(rs, x, ctx.projectStore);
    }
    void dimension(RiskVariable* v, const char* name, int32_t unit, double quantity) {
        // The first dimension of a variable creates its point, and later ones join it.
        if (v->point == nullptr) {
            ASSERT_EQ(allocate_point(rs, &v->point), 0);
        }
        ASSERT_EQ(insert_dimension_into_point(rs, v->point, name, static_cast<int64_t>(std::strlen(name)), unit,
                                              nullptr, quantity),
                  0);
    }
    // exportVars points both fields into an array that it frees before returning, so a pointer
    // left set would dangle in the session.
    bool unbound() {
        for (RiskObjectHeader* o = rs->variables.head; o != nullptr; o = o->next) {
            auto* v = reinterpret_cast<RiskVariable*>(o);
            if (v->mdValue != nullptr || v->stdVol != nullptr) return false;
        }
        return true;
    }
    // A record with nothing optional: maturities and volatility missing, texts left at their
    // defaults. Tests change only what their variable adds.
    qovt::VarDesc desc(const std::string& name, int32_t type = 1, int32_t role = 301) {
        qovt::VarDesc d;
        d.name = name;
        d.maturity = d.maturity2 = missingValue();
        d.svol = missingValue();
        d.type = type;
        d.role = role;
        d.level = 0;
        d.valueType = 1;
        return d;
    }
};

TEST_F(VarsTest, EmptySessionHoldsTheCountAlone) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(item(L"RFVARS"), std::string(4, '\0'));
}

/* Maturity of 6 months, currencies, group, grid, base variable only for role 501, flags, kind-2 coordinates, label. */
TEST_F(VarsTest, RecordsOfTheVariables) {
    RiskVariable* ir = variable("IR_EUR_6M", 2);
    // Unit 3 is divided by 12, so 6 becomes 0.5 years. The record also carries the raw 6 and the
    // code 3.
    dimension(ir, "MATURITY", 3, 6);
    std::memcpy(ir->currency, "usd", 3);
    // Trailing blanks are cut on writing, so 8 bytes become the 5 of "RATES".
    std::memcpy(ir->group, "RATES   ", 8);
    ir->groupLen = 8;
    ir->settingMethod = 1;
    ir->measurementLevel = 3;
    ir->singleGrid = text("GRID");
    // The role here is not 501, so the exporter writes an empty base variable and the expected
    // record sets none.
    ir->baseVariable = text("IGNORED");
    ir->drop = 1;
    ir->h.props.label = text("Six months");
    RiskVariable* plain = variable("Spot");
    // Neither a maturity nor written as a coordinate, since the kind is not 2, so the expected
    // record keeps its defaults.
    dimension(plain, "Tenor", 0, 2);
    // Kind 2 without a point: the record still has a coordinate count, which is 0.
    RiskVariable* flat = variable("Flat", 2);
    RiskVariable* vol = variable("Vol_IR", 1, 501);
    // Links the volatility slot to IR_EUR_6M, but with no market data set up here nothing is read
    // and the value stays missing.
    vol->baseVariable = text("IR_EUR_6M");
    ASSERT_EQ(run(), 0);

    qovt::VarDesc a = desc("IR_EUR_6M", 2);
    a.maturity = 0.5;
    a.maturity2 = 6;
    a.maturityCode = 3;
    a.currency = "USD";
    a.group = "RATES";
    a.post = 1;
    a.level = 3;
    a.lagGrid = "GRID";
    a.flags = 0x80;
    a.coords = {{"MATURITY", 0.5}};
    a.label = "Six months";
    qovt::VarDesc b = desc("SPOT");
    qovt::VarDesc c = desc("FLAT", 2);
    qovt::VarDesc d = desc("VOL_IR", 1, 501);
    d.baseVar = "IR_EUR_6M";
    EXPECT_EQ(item(L"RFVARS"), bytes(qovt::writeVars({a, b, c, d})));
    EXPECT_EQ(std::string(ir->currency, 3), "USD") << "the session's variable is upper-cased too";
    EXPECT_TRUE(unbound());
    (void)flat;
}

/* The rows of the current market data up to the first "STD", "stddev" or empty type; no such row fails. */
TEST_F(VarsTest, StandardVolatilitiesUpToTheStdRow) {
    struct Case {
        std::vector<std::string> types;
        int32_t rc;
        double svol;
    } cases[] = {
        {{"COV", "MEAN", "STD", "EXTRA"}, 0, 0.25},
        {{"COV", "stddev"}, 0, 0.2},
        {{"MEAN", ""}, 0, 0.2},
        {{"COV", "MEAN"}, 1, 0},
    };
    RiskVariable* ir = variable("IR");
    RiskVariable* vol = variable("VOL_IR", 1, 501);
    vol->baseVariable = text("IR");
    // It has no base variable, so it is its own link, and the table has no VOL_FX column, so its
    // volatility stays missing.
    RiskVariable* lone = variable("VOL_FX", 1, 501);
    market("CUR", 3, "WORK.MKT");
    for (const Case& c : cases) {
        std::vector<std::vector<TableCell>> rows;
        for (size_t i = 0; i < c.types.size(); ++i) {
            // The value tells which row was read last: "stddev" in the second row gives 0.1 * 2 =
            // 0.2, and STD gives 0.25. Reading on to EXTRA would give 0.4.
            const double value = c.types[i] == "STD" ? 0.25 : 0.1 * static_cast<double>(i + 1);
            rows.push_back({c.types[i], value, 7.0});
        }
        writeWorkTable("MKT", {{"_TYPE_", 8}, {"VOL_IR", 0}, {"OTHER", 0}}, rows);
        ASSERT_EQ(run(), c.rc) << c.types.back();
        EXPECT_TRUE(unbound()) << "bindings cleared on every path";
        if (c.rc != 0) continue;
        qovt::VarDesc a = desc("IR");
        // The value lands on the base variable IR. VOL_IR's own record keeps a missing one,
        // because only the link's stdVol is bound.
        a.svol = c.svol;
        qovt::VarDesc b = desc("VOL_IR", 1, 501);
        b.baseVar = "IR";
        qovt::VarDesc f = desc("VOL_FX", 1, 501);
        EXPECT_EQ(item(L"RFVARS"), bytes(qovt::writeVars({a, b, f}))) << c.types.back();
    }
    (void)ir;
    (void)lone;
}

}  // namespace
