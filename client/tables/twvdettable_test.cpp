/*
** The position detail tables DETAILS and QUADS: each takes the columns of
** its own list, and the rows of one answer are shared out by their kind
** when QUADS is open; without QUADS every row goes to DETAILS.
*/
#include <cstring>
#include <string>
#include <vector>

#include "client/grid/twvcolinfo.h"
#include "client/grid/twvgridstate.h"
#include "client/tables/tabletest.h"

namespace {

// The name is blank-padded to 32 bytes with no closing NUL, so it may be at most 32 characters
// long. CUR becomes three letters and 29 blanks, with kind 0 for text and a length of 3.
NameInfo column(const char* name, int32_t numeric, int32_t length) {
    NameInfo v{};
    std::memset(v.name, ' ', 32);
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = static_cast<uint8_t>(numeric);
    v.attr[0] = length;
    return v;
}

/* Ordinary columns RATE, CUR, InstID; quadratic columns InstID, _DELTA_1; three rows of kinds 0, 1, 0. */
class DetailTablesTest : public TablesTest {
  protected:
    // InstID stands in both lists on purpose: the five entries give only four global columns, and
    // both tables read the same ids.
    NameInfo pos[3] = {column("RATE", 1, 8), column("CUR", 0, 3), column("InstID", 0, 4)};
    NameInfo quad[2] = {column("InstID", 0, 4), column("_DELTA_1", 1, 8)};
    const double rate[3] = {1.5, 2.5, 3.5};
    // Text values lie end to end without separators, so row r starts at r times the column length:
    // CHF, row 2, starts at byte 6.
    const char cur[10] = "EURUSDCHF";
    const char ids[13] = "p001q002p003";
    const double delta[3] = {-1.0, 0.25, -3.0};
    const int32_t kinds[3] = {0, 1, 0};
    const uint8_t* columns[4] = {};

    // The base class goes first because state is used right after it. The lists are lent by
    // pointer to the fixture's own arrays.
    void SetUp() override {
        TablesTest::SetUp();
        TwvPositions& p = state->gridClient.positions;
        p.pos.info = pos;
        p.pos.count = 3;
        p.quad.info = quad;
        p.quad.count = 2;
        ASSERT_EQ(TwvInitGlbCols(state.get()), 0);
        ASSERT_EQ(state->gridClient.columns.global.count, 4);
        /* global columns in order of first appearance: RATE, CUR, InstID, _DELTA_1 */
        columns[0] = reinterpret_cast<const uint8_t*>(rate);
        columns[1] = reinterpret_cast<const uint8_t*>(cur);
        columns[2] = reinterpret_cast<const uint8_t*>(ids);
        columns[3] = reinterpret_cast<const uint8_t*>(delta);
    }
    // Both writers get the same three rows and kinds, whichever slots are open; each has to pick
    // out its own rows.
    void answer() {
        TwvDetailsDS(state.get(), 3, columns, kinds);
        TwvQuadsDetailsDS(state.get(), 3, columns, kinds);
    }
    // Ids are kept in row order, so comparing the result checks the order of the rows as well as
    // which ones arrived.
    static std::vector<std::string> idsOf(const TableDump& d) {
        std::vector<std::string> out;
        for (size_t r = 0; r < d.rows.size(); ++r) out.push_back(d.text(r, "InstID"));
        return out;
    }
};

TEST_F(DetailTablesTest, EachTableHasTheColumnsOfItsList) {
    openSlot(TWV_OUT_DETAILS, "det");
    openSlot(TWV_OUT_QUADS, "quads");
    answer();
    closeSlot(TWV_OUT_DETAILS);
    closeSlot(TWV_OUT_QUADS);
    const TableDump det = dumpWork("det");
    const TableDump quads = dumpWork("quads");
    EXPECT_EQ(describe(det),
              "RATE||1|8|NLNUM|12|5|1\n"
              "CUR||2|3||-1|-1|0\n"
              "InstID|Instrument identifier|2|4||-1|-1|0\n");
    EXPECT_EQ(describe(quads),
              "InstID|Instrument identifier|2|4||-1|-1|0\n"
              "_DELTA_1||1|8|NLNUM|12|5|1\n");
    // An ASSERT, since the lines below index row 0.
    ASSERT_EQ(quads.rows.size(), 1u);
    EXPECT_EQ(quads.text(0, "InstID"), "q002");
    EXPECT_EQ(quads.number(0, "_DELTA_1"), 0.25);
    ASSERT_EQ(det.rows.size(), 2u);
    // Row 1 of DETAILS is the answer's third row: the second, of kind 1, went to QUADS, which
    // leaves 3.5 and CHF here.
    EXPECT_EQ(det.number(1, "RATE"), 3.5);
    EXPECT_EQ(det.text(1, "CUR"), "CHF");
}

TEST_F(DetailTablesTest, TheRowsOfAnAnswerGoToTheTableOfTheirKindOnlyWhenQuadsIsOpen) {
    struct Case {
        const char* name;
        bool details, quads;
        std::vector<std::string> detailRows, quadRows;
    };
    const Case cases[] = {
        {"both tables", true, true, {"p001", "p003"}, {"q002"}},
        {"DETAILS alone takes every row", true, false, {"p001", "q002", "p003"}, {}},
        {"QUADS alone", false, true, {}, {"q002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.details) openSlot(TWV_OUT_DETAILS, "det");
        if (c.quads) openSlot(TWV_OUT_QUADS, "quads");
        answer();
        answer();
        closeSlot(TWV_OUT_DETAILS);
        closeSlot(TWV_OUT_QUADS);
        /* two answers: the rows twice, the columns declared once */
        std::vector<std::string> wantDetails = c.detailRows, wantQuads = c.quadRows;
        // The second copy comes from the case, not from the vector being grown, whose iterators an
        // insert may invalidate. For both tables this gives p001, p003, p001, p003.
        wantDetails.insert(wantDetails.end(), c.detailRows.begin(), c.detailRows.end());
        wantQuads.insert(wantQuads.end(), c.quadRows.begin(), c.quadRows.end());
        // Only a table opened in this case is read back.
        if (c.details) {
            EXPECT_EQ(idsOf(dumpWork("det")), wantDetails);
        }
        if (c.quads) {
            EXPECT_EQ(idsOf(dumpWork("quads")), wantQuads);
        }
    }
}

}  // namespace
