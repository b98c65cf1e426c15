/*
** VARFORMATS and FMTCATEGORIES: the variables that carry a format, the six
** categories in their order, the trace note, and the failures of either
** item (976/207, 976/225) with nothing left open.
*/
#include "expwriters_test.h"

namespace {

using expt::bytes;

class FormatsTest : public expt::StoreTest {};

/* Formats split into name, width and decimals; blank formats and kind-6 variables are left out. */
TEST_F(FormatsTest, VariablesWithAFormatInListOrder) {
    variable("Rate", 2, 1, "PERCENT8.4");
    variable("Plain", 2, 1);
    variable("RefVar", 6, 1, "BEST12.");
    variable("Amount", 1, 1, "COMMA12.2");
    variable("Wide", 2, 1, "NLNUMBER12.3");
    variable("Bare", 2, 1, "BEST");
    variable("Blank", 2, 1, "     ");
    ASSERT_EQ(exportFormats(rs, &x, root, 0), 0);
    EXPECT_EQ(wrap.openItems, 0);
    const std::string want = bytes(qovt::writeFormats(
        {{"Rate", "PERCENT", 8, 4}, {"Amount", "COMMA", 12, 2}, {"Wide", "NLNUMBER", 12, 3}, {"Bare", "BEST", 0, 0}}));
    EXPECT_EQ(item({L"VARFORMATS"}), want);
    EXPECT_TRUE(messages().empty());
}

/*
** Without formats: VARFORMATS is the int32 0 alone. FMTCATEGORIES holds the
** six categories in order, then 0: each the session's format option, its
** default text when none is set.
*/
TEST_F(FormatsTest, CategoriesAlwaysSixThenZero) {
    variable("Plain", 2, 1);
    ASSERT_EQ(rskopts(rs, 243, rskoptb(rs), 0, "PERCENT8.4", 10, 0), 0);
    ASSERT_EQ(exportFormats(rs, &x, root, 1), 0);
    EXPECT_EQ(messages(), std::vector<int32_t>{EXP_M_FORMATTRACE});
    EXPECT_EQ(item({L"VARFORMATS"}), std::string(4, '\0'));
    EXPECT_EQ(item({L"FMTCATEGORIES"}), bytes(qovt::writeFormats({{"_VALUE_FMT_", "NLNUM", 16, 2},
                                                                  {"_NUM_FMT_", "NLNUM", 12, 5},
                                                                  {"_PCT_FMT_", "PERCENT", 8, 4},
                                                                  {"_DATE_FMT_", "NLDATE", 0, 0},
                                                                  {"_DATETIME_FMT_", "NLDATM", 0, 0},
                                                                  {"_CFNOTE_FMT_", "NLNUM", 16, 2}})));
}

/* An item that cannot be opened (207 naming it) or a failed write (225 once): result 1, nothing open, no FMTCATEGORIES after a failed VARFORMATS. */
TEST_F(FormatsTest, FailuresAreReportedOnceAndCloseTheirItem) {
    variable("Rate", 2, 1, "PERCENT8.4");
    struct Case {
        const wchar_t* failOpen;
        int32_t failWriteAt;
        std::vector<int32_t> msgs;
        int32_t closes;         /* items closed */
    };
    const Case cases[] = {
        {L"VARFORMATS", 0, {EXP_M_VERSIONITEM}, 0},
        {L"FMTCATEGORIES", 0, {EXP_M_VERSIONITEM}, 1},
        {L"", 2, {EXP_M_FORMATWRITE}, 1},    /* the entry's key */
        {L"", 7, {EXP_M_FORMATWRITE}, 1},    /* VARFORMATS' closing 0 */
        {L"", 12, {EXP_M_FORMATWRITE}, 2},   /* the first category's width */
    };
    for (const Case& c : cases) {
        wrap.failOpen = c.failOpen;
        wrap.failWriteAt = c.failWriteAt;
        wrap.writes = 0;
        qovt::clearHostRecords();
        EXPECT_EQ(exportFormats(rs, &x, root, 0), 1) << c.failWriteAt;
        EXPECT_EQ(messages(), c.msgs) << c.failWriteAt;
        EXPECT_EQ(wrap.openItems, 0) << c.failWriteAt;
        EXPECT_EQ(wrap.closes, c.closes) << c.failWriteAt;
        wrap.closes = 0;
    }
}

}  // namespace
