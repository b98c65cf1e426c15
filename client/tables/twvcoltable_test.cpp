/*
** The column-information table: its eight columns, numeric rows first with
** a blank Value and missing counts, then one row per value of each
** character column with its counts and its value padded to the longest
** character column.
*/
#include <cmath>
#include <cstring>

#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridstate.h"
#include "client/tables/tabletest.h"

namespace {

// Names are blank-padded, not terminated, and must fit in 32 bytes. A numeric argument of 0 makes
// a character column, whose length is what sizes Value.
NameInfo column(const char* name, int32_t numeric, int32_t length) {
    NameInfo v{};
    std::memset(v.name, ' ', 32);
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = static_cast<uint8_t>(numeric);
    v.attr[0] = length;
    return v;
}

class ColInfoTableTest : public TablesTest {
protected:
    // A member and not a local of SetUp, because the state keeps a pointer to this array during
    // the test.
    NameInfo pos[3] = {column("RATE", 1, 8), column("CUR", 0, 3), column("BOOK", 0, 6)};
    void SetUp() override {
        TablesTest::SetUp();
        TwvPositions& p = state->gridClient.positions;
        p.pos.info = pos;
        p.pos.count = 3;
        // Runs after the positions are set, as the table looks up names and lengths in the global
        // columns.
        ASSERT_EQ(TwvInitGlbCols(state.get()), 0);
    }
};

TEST_F(ColInfoTableTest, NumericRowsFirstThenARowPerValueOfEachCharacterColumn) {
    openSlot(TWV_OUT_PORTCOLINFO, "pci");
    const OSTREL_COLINFO_DBL dbl[1] = {{0, 0, 1.5, 2.5, 1.0, 3.0}};
    // Column 1 (CUR) brings two values and column 2 (BOOK) one, which uses up three pairs of
    // counts.
    const OSTREL_COLINFO_CHAR chr[2] = {{1, 2, 0}, {2, 1, 0}};
    // USD has the pair 0 and 1: a value with a zero count still gets its row.
    const int32_t counts[6] = {2, 3, 0, 1, 4, 4};
    // EUR and USD take three bytes each and FX-001 six, so BOOK's text starts at byte 6.
    const char texts[] = "EURUSDFX-001";
    TwvColInfoDS(state.get(), 2, 1, chr, dbl, reinterpret_cast<const uint8_t*>(texts), counts);
    closeSlot(TWV_OUT_PORTCOLINFO);
    const TableDump d = dumpWork("pci");
    EXPECT_EQ(describe(d),
              "Name||2|32||-1|-1|0\n"
              "Value||2|6||-1|-1|0\n"
              "Count||1|8|F|8|0|1\n"
              "TotalCount||1|8|F|8|0|1\n"
              "Min||1|8||-1|-1|0\n"
              "Max||1|8||-1|-1|0\n"
              "OverallMin||1|8||-1|-1|0\n"
              "OverallMax||1|8||-1|-1|0\n");
    ASSERT_EQ(d.rows.size(), 4u);
    struct Want {
        const char* name;
        const char* value;
        double count, total, min, max, omin, omax;
    };
    // NaN marks the cells expected to be missing. It never compares equal, even to itself, so the
    // loop below detects it with isnan and compares the cell's bits instead.
    const double m = std::nan("");
    const Want want[] = {
        {"RATE", "      ", m, m, 1.5, 2.5, 1.0, 3.0},
        {"CUR", "EUR   ", 2, 3, m, m, m, m},
        {"CUR", "USD   ", 0, 1, m, m, m, m},
        {"BOOK", "FX-001", 4, 4, m, m, m, m},
    };
    for (size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.text(r, "Name"), want[r].name + std::string(32 - std::strlen(want[r].name), ' '));
        EXPECT_EQ(d.text(r, "Value"), want[r].value);
        const char* numbers[] = {"Count", "TotalCount", "Min", "Max", "OverallMin", "OverallMax"};
        const double values[] = {want[r].count, want[r].total, want[r].min, want[r].max, want[r].omin, want[r].omax};
        for (int32_t k = 0; k < 6; ++k) {
            if (std::isnan(values[k])) EXPECT_EQ(d.bits(r, numbers[k]), kMissingBits) << numbers[k];
            else EXPECT_EQ(d.number(r, numbers[k]), values[k]) << numbers[k];
        }
    }
}

}  // namespace
