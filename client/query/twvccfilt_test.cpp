/*
** Cross-class filters on the client: CCFILTER statements kept and merged
** per target cube, their validation against the class variables, and the
** exact filter messages a scripted General reads.
*/
#include "client/query/twvccfilt.h"

#include <cstring>

#include "client/query/querytest.h"

namespace {

// Passed to each TwvHandleCCFilterStmt call made here. Entries 1 to 8 equal their own index, while
// 0 maps to 9 and 9 to 10, so slots 6 and 8, shortened in the parse list test, have the same
// number on both sides of the map.
const int32_t kSlotMap[10] = {9, 1, 2, 3, 4, 5, 6, 7, 8, 10};

// Runs CCFILTER text through the client's own steps: statements() parses and keeps it, pending()
// and shown() make the kept list comparable as text, set() gives the validated filters, and
// expect() scripts the General's side of the exchange. Filter state hangs on
// state->filters.identity and lasts until a test clears that pointer, so a test with several cases
// clears it between them.
class CCFilterTest : public QueryTest {
  protected:
    void SetUp() override {
        QueryTest::SetUp();
        // The order gives the indexes that filter entries carry: 0 Region, 1 Desk, 2 Rating. The
        // widths 8 and 4 decide padding and cutting of character values, and the numeric Rating
        // takes 8 bytes a value.
        classVars({{"Region", false, 8}, {"Desk", false, 4}, {"Rating", true, 0}});
    }
    /* Interpret the CCFILTER statements of text in a run of task; the step's code. */
    int32_t statements(const std::string& text, const std::string& task = "QUERY") {
        // The TASK statement is put in front and becomes nodes[0], which is why the loop below
        // starts at 1.
        std::vector<QovpStmtNode*> nodes = parse("TASK=" + task + "; " + text);
        return step([&] {
            for (size_t i = 1; i < nodes.size(); ++i) TwvHandleCCFilterStmt(state.get(), nodes[i], kSlotMap);
        });
    }
    // Collects borrowed pointers in list order, which is the order the tests compare. They point
    // into the pending list and must not be used after TwvRemoveCCFilterStmts.
    std::vector<const CCFilterData*> pending() {
        std::vector<const CCFilterData*> out;
        for (const CCFilterData* d = twvFilterState(state.get())->pendingHead; d != nullptr; d = d->next)
            out.push_back(d);
        return out;
    }
    /* A statement as "cube:where|name mode [values] ..." */
    static std::string shown(const CCFilterData* d) {
        // The cube is printed as stored, counted from 0, with -1 for all cubes: CUBE_ID=2 of a
        // joined cube shows as 1.
        std::string s = std::to_string(d->cube) + ":" + (d->where != nullptr ? d->where : "") + "|";
        for (int32_t i = 0; i < d->nameCount; ++i) {
            s += std::string(i > 0 ? " " : "") + d->names[i] + (d->modes[i] == TWV_CCF_IN ? " IN[" : " NOTIN[");
            // The values of all names share one array: those of name i start at first[i] and
            // number perName[i]. In Region IN ('EU' 'US') Desk NOTIN ('FX') the counts are 2 and
            // 1.
            for (int32_t v = 0; v < d->perName[i]; ++v) s += std::string(v > 0 ? "," : "") + d->values[d->first[i] + v];
            s += "]";
        }
        return s;
    }
    // Dereferences the state and its set without a check, so call it after a validation has run.
    FilterSet& set() { return *twvFilterState(state.get())->set; }
    /* The filter messages the General must read, then its replies. */
    static std::string expect(const Bytes& b, int32_t reply) {
        // The senders wait for a reply before they return, so joining two of these strings also
        // fixes the order of the two messages.
        return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\nwrite i32 " + std::to_string(reply) +
               "\n";
    }
    static Bytes levelHead(int32_t tag, int32_t n, int32_t cube) {
        Bytes b;
        // The four words that open a level filter message: tag, number of entries, cube, and the
        // set's allCubes, which is 0 in each message expected here.
        return b.i32(tag).i32(n).i32(cube).i32(0);
    }
};

// Statements for the same target merge: a WHERE and a name list stand side by side, while a second
// WHERE or a second name list replaces the first with note 3062, or 3063 for a single cube.
// CUBE_ID on a plain cube is noted with 3060 and kept for all cubes; a CUBE_ID past the last
// sub-cube is noted with 3061 and nothing is kept.
TEST_F(CCFilterTest, StatementsAreKeptPerTargetCubeAndMergedWithTheirMessages) {
    struct Case {
        const char* text;
        int32_t cubes; /* sub-cubes of a joined cube; 1 plain */
        std::vector<std::string> kept;
        std::vector<int32_t> notes;
        // Expected allCubesStmt: 1 once a statement for all cubes was kept, 0 when the text named
        // single cubes alone.
        int32_t allCubes;
    };
    const Case cases[] = {
        {"CCFILTER Region IN ('EU' 'US') Desk NOTIN ('FX');", 1, {"-1:|Region IN[EU,US] Desk NOTIN[FX]"}, {}, 1},
        {"CCFILTER WHERE 'Rating > 1'; CCFILTER Desk IN ('FX');", 1, {"-1:Rating > 1|Desk IN[FX]"}, {}, 1},
        {"CCFILTER WHERE 'a = 1'; CCFILTER WHERE 'b = 2';", 1, {"-1:b = 2|"}, {3062}, 1},
        {"CCFILTER Desk IN ('A'); CCFILTER Region NOTIN ();", 1, {"-1:|Region NOTIN[]"}, {3062}, 1},
        {"CCFILTER CUBE_ID=2 WHERE 'x = 1';", 1, {"-1:x = 1|"}, {3060}, 1},
        {"CCFILTER CUBE_ID=2 WHERE 'x = 1'; CCFILTER CUBE_ID=2 WHERE 'y = 1';", 2, {"1:y = 1|"}, {3063}, 0},
        {"CCFILTER CUBE_ID=3 WHERE 'x = 1';", 2, {}, {3061}, 0},
        {"CCFILTER CUBE_ID=1 Desk IN ('A'); CCFILTER Desk IN ('B');", 2, {"0:|Desk IN[A]", "-1:|Desk IN[B]"}, {}, 1},
        {"CCFILTER;", 1, {"-1:|"}, {}, 1},
    };
    TwvCubeRecord parents[2] = {};
    for (const Case& c : cases) {
        // Drops the filter state so that statements and the flag of the previous case do not leak
        // into this one.
        state->filters.identity = nullptr;
        // With parent records the cube counts as joined and CUBE_ID is checked against their
        // number; without them it is plain.
        state->gridClient.items.parents = c.cubes > 1 ? parents : nullptr;
        state->gridClient.items.parentCount = c.cubes > 1 ? c.cubes : 0;
        EXPECT_EQ(statements(c.text), -1) << c.text;
        std::vector<std::string> kept;
        for (const CCFilterData* d : pending()) kept.push_back(shown(d));
        EXPECT_EQ(kept, c.kept) << c.text;
        EXPECT_EQ(notes(), c.notes) << c.text;
        EXPECT_EQ(twvFilterState(state.get())->allCubesStmt, c.allCubes) << c.text;
    }
    state->gridClient.items.parents = nullptr;
    state->gridClient.items.parentCount = 0;
    TwvRemoveCCFilterStmts(state.get());
    EXPECT_TRUE(pending().empty());
    // The last case set the flag, and removing the statements must leave it so.
    EXPECT_EQ(twvFilterState(state.get())->allCubesStmt, 1) << "the flag for all cubes outlives its statements";
}

TEST_F(CCFilterTest, ParseListsThatDoNotMatchTheNamesEndTheRun) {
    // Parses afresh for each slot, so just one list is short at a time: two names then face a list
    // with a single item.
    for (int32_t slot : {6, 8}) {
        std::vector<QovpStmtNode*> nodes = parse("TASK=QUERY; CCFILTER Region IN ('EU') Desk IN ('FX');");
        auto* list = const_cast<QovpSlot*>(qovp_node_slot(nodes[1], slot));
        ASSERT_NE(list, nullptr);
        // Shortens the list behind the parser's back, as correct statement text gives lists of
        // equal length.
        list->v.count -= 1;
        // Code 1012 instead of -1 shows that the run was ended inside the handler, with note 103.
        EXPECT_EQ(step([&] { TwvHandleCCFilterStmt(state.get(), nodes[1], kSlotMap); }), 1012) << slot;
        EXPECT_EQ(notes(), std::vector<int32_t>{103}) << slot;
    }
}

// Names match without regard to case, and a repeated one adds no entry: with Desk IN ('A') and
// DESK IN ('B') the value A stays. An unknown name gives note 284 and is skipped; if no name is
// left, note 285 and code 1016 follow.
TEST_F(CCFilterTest, ValidationBuildsOneEntryPerKnownClassVariable) {
    struct Case {
        const char* text;
        int32_t rc;
        // Parallel lists, one item per entry: class variable index, number of values, buffer size
        // in bytes, and mode with 1 for IN and 0 for NOTIN. Bytes are count times width: two Desk
        // values give 2 * 4 = 8.
        std::vector<int32_t> vars, counts, bytes, modes;
        std::string values; /* every entry's buffer, '|' between entries */
        std::vector<int32_t> notes;
    };
    // Raw images of two doubles, because numeric values are converted from text and compared byte
    // by byte.
    auto dbl = [](double a, double b) {
        std::string s(16, '\0');
        std::memcpy(s.data(), &a, 8);
        std::memcpy(s.data() + 8, &b, 8);
        return s;
    };
    // In the third case RATES is cut to the four bytes of Desk with note 415, and FX is padded
    // with blanks. The empty Region list still makes an entry, with 0 values and 0 bytes, hence
    // the trailing '|'.
    const Case cases[] = {
        {"CCFILTER Rating IN ('1' '2.5');", 0, {2}, {2}, {16}, {1}, dbl(1, 2.5), {}},
        {"CCFILTER region IN ('abc');", 0, {0}, {1}, {8}, {1}, "abc     ", {}},
        {"CCFILTER Desk NOTIN ('FX' 'RATES') Region IN ();", 0, {1, 0}, {2, 0}, {8, 0}, {0, 1}, "FX  RATE|", {415}},
        {"CCFILTER Desk IN ('A') Nosuch IN ('x') DESK IN ('B');", 0, {1}, {1}, {4}, {1}, "A   ", {284}},
        {"CCFILTER Nosuch IN ('x');", 1016, {}, {}, {}, {}, "", {284, 285}},
    };
    for (const Case& c : cases) {
        state->filters.identity = nullptr;
        ASSERT_EQ(statements(c.text), -1) << c.text;
        CCFilter* f = nullptr;
        int32_t rc = 0;
        EXPECT_EQ(step([&] { rc = TwvValidateCCFilter(state.get(), 1, pending()[0], &f, nullptr, nullptr, nullptr); }),
                  -1);
        EXPECT_EQ(rc, c.rc) << c.text;
        EXPECT_EQ(notes(), c.notes) << c.text;
        if (c.rc != 0) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(set().secondary, f) << "the filter is installed";
        // TwvSendSecondaryFilterToGrid sends just while this is 0; a nonzero value would keep the
        // new filter from the grid.
        EXPECT_EQ(set().secondarySent, 0) << "and pending";
        const int32_t n = f->count;
        EXPECT_EQ(std::vector<int32_t>(f->vars, f->vars + n), c.vars) << c.text;
        EXPECT_EQ(std::vector<int32_t>(f->counts, f->counts + n), c.counts) << c.text;
        EXPECT_EQ(std::vector<int32_t>(f->bytes, f->bytes + n), c.bytes) << c.text;
        EXPECT_EQ(std::vector<int32_t>(f->modes, f->modes + n), c.modes) << c.text;
        std::string values;
        // Lengths come from bytes[e], since the buffers are not text: a double such as 1.0
        // contains zero bytes.
        for (int32_t e = 0; e < n; ++e)
            values += (e > 0 ? "|" : "") + std::string(reinterpret_cast<const char*>(f->values[e]), f->bytes[e]);
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST_F(CCFilterTest, ACharacterSlotIsAsWideAsTheVariableWentToTheGrid) {
    /* the key records round a width up; the cross-class records the grid reads keep the variable's own */
    std::vector<NameInfo> cross(keys);
    // Narrows Region to 3 in the copy alone; the key records keep their 8. Two values then fill 2
    // * 3 = 6 bytes, "EU " followed by "USA".
    cross[0].attr[0] = 3;
    state->classVars.crossNameInfo = cross.data();
    ASSERT_EQ(statements("CCFILTER Region IN ('EU' 'USA');"), -1);
    CCFilter* f = nullptr;
    EXPECT_EQ(step([&] { TwvValidateCCFilter(state.get(), 0, pending()[0], &f, nullptr, nullptr, nullptr); }), -1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->values[0]), f->bytes[0]), "EU USA");
    // The records are local to this test, so the state must let go of them before it ends.
    state->classVars.crossNameInfo = nullptr;
}

TEST_F(CCFilterTest, TheFiltersGoToTheGridAsTheGeneralReadsThem) {
    ASSERT_EQ(statements("CCFILTER Rating IN ('1' '2.5') Region NOTIN ('abc'); CCFILTER WHERE 'Desk = \"FX\"';"), -1);
    Bytes secondary = levelHead(-10, 2, -1);
    // The arrays travel one after another, not entry by entry: variables 2 and 0, counts 2 and 1,
    // bytes 16 and 8, modes 1 and 0, then the value buffers in entry order.
    secondary.i32(2).i32(0).i32(2).i32(1).i32(16).i32(8).i32(1).i32(0).f64(1).f64(2.5).text("abc     ");
    Bytes where;
    // In this message the length and text come before the cube and allCubes, unlike the level
    // filter. The text is 11 bytes long and goes without a terminator.
    const std::string text = "Desk = \"FX\"";
    where.i32(-11).i32(static_cast<int32_t>(text.size())).text(text).i32(-1).i32(0);
    start(expect(secondary, 7) + expect(where, 3));
    // Starts at a value the call should not return, so a result that was never assigned fails the
    // check. The replies 7 and 3 are not negative and leave the result at 0.
    int32_t rc = -9;
    EXPECT_EQ(step([&] { rc = TwvValidateAndSetCCFilter(state.get()); }), -1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(set().secondarySent, 1);
    EXPECT_EQ(set().whereSent, 1);
    expectPlayed(finish());
}

TEST_F(CCFilterTest, AStatementWithOnlyACubeSendsEmptyFilters) {
    // With no entries the four arrays and the values are left out, so the level message is just
    // its head, and the where message has length 0 and no text. Both are still sent and answered.
    ASSERT_EQ(statements("CCFILTER;"), -1);
    Bytes where;
    where.i32(-11).i32(0).i32(-1).i32(0);
    start(expect(levelHead(-10, 0, -1), 0) + expect(where, 0));
    EXPECT_EQ(step([&] { TwvValidateAndSetCCFilter(state.get()); }), -1);
    expectPlayed(finish());
}

TEST_F(CCFilterTest, TheStoredFilterGoesFirstUnlessAStatementCoversAllCubes) {
    // Puts a filter Desk IN ('ST') in the state as the cube's stored one. The ASSERT leaves just
    // this lambda, not the test.
    auto stored = [&] {
        CCFilterData* d = nullptr;
        ASSERT_EQ(TwvAllocateCCFilterData(state.get(), 1, 1, &d), QOV_OK);
        d->names[0] = const_cast<char*>("Desk");
        d->values[0] = const_cast<char*>("ST");
        d->modes[0] = TWV_CCF_IN;
        d->perName[0] = 1;
        twvFilterState(state.get())->stored = d;
    };
    Bytes fromCube = levelHead(-10, 1, -1);
    fromCube.i32(1).i32(1).i32(4).i32(1).text("ST  ");
    Bytes emptyWhere;
    emptyWhere.i32(-11).i32(0).i32(-1).i32(0);
    // CUBE_ID=2 goes out as cube 1, whereas the stored filter goes out for cube -1.
    Bytes fromStmt = levelHead(-10, 1, 1);
    fromStmt.i32(0).i32(1).i32(8).i32(0).text("EU      ");
    Bytes stmtWhere;
    stmtWhere.i32(-11).i32(0).i32(1).i32(0);
    TwvCubeRecord parents[2] = {};
    state->gridClient.items.parents = parents;
    state->gridClient.items.parentCount = 2;
    /* a statement for one cube leaves the stored filter in force, sent first */
    stored();
    ASSERT_EQ(statements("CCFILTER CUBE_ID=2 Region NOTIN ('EU');"), -1);
    // Two pairs of messages, each a level filter and a where clause: first the stored filter, then
    // the statement. Note 2102 accompanies this.
    start(expect(fromCube, 4) + expect(emptyWhere, 4) + expect(fromStmt, 2) + expect(stmtWhere, 2));
    EXPECT_EQ(step([&] { TwvValidateAndSetCCFilter(state.get()); }), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{2102});
    expectPlayed(finish());
    /* a statement for all cubes replaces it */
    state->filters.identity = nullptr;
    // The stored filter went with the cleared state and has to be set up again before the second
    // half.
    stored();
    ASSERT_EQ(statements("CCFILTER Region NOTIN ('EU');"), -1);
    Bytes all = levelHead(-10, 1, -1);
    all.i32(0).i32(1).i32(8).i32(0).text("EU      ");
    // One pair alone: the stored Desk filter must not appear, and no note is written.
    start(expect(all, 2) + expect(emptyWhere, 2));
    EXPECT_EQ(step([&] { TwvValidateAndSetCCFilter(state.get()); }), -1);
    EXPECT_TRUE(notes().empty());
    expectPlayed(finish());
    state->gridClient.items.parents = nullptr;
    state->gridClient.items.parentCount = 0;
}

TEST_F(CCFilterTest, AStatementNamingNoClassVariableStopsTheValidationAndLeavesItsWhereClausePending) {
    // The WHERE and the name list merge into one pending statement, so the failing name and the
    // good clause are validated together.
    ASSERT_EQ(statements("CCFILTER WHERE 'Desk = \"A\"'; CCFILTER Nosuch IN ('x');"), -1);
    int32_t rc = 0;
    EXPECT_EQ(step([&] { rc = TwvValidateAndSetCCFilter(state.get()); }), -1);
    EXPECT_EQ(rc, 1016);
    EXPECT_EQ(notes(), (std::vector<int32_t>{284, 285}));
    // The clause has reached the set but was not sent, and no script is started because no message
    // is expected.
    EXPECT_EQ(set().whereSent, 0);
    EXPECT_STREQ(set().where, "Desk = \"A\"");
    EXPECT_EQ(set().secondary, nullptr);
}

}  // namespace
