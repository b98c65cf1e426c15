/*
** Tests of the statement records on a state record of this process:
** HIERARCHY names and levels, COMPUTEDCOL types and query values (a long
** lower-case expression too), CUBE refused outside its first group and
** with a stored cube that does not suit, REGISTER table names, UIDEFAULTS
** and STATISTICS items.
*/
#include <string>
#include <vector>

#include "client/front/twvstmtrec.h"
#include "testlib/frontfixture.h"

namespace {

using StmtRecordTest = FrontTest;

// The nodes are indexed by statement, with n[0] the TASK statement, so the handlers get n[1] and
// up. A step value of -1 goes with a statement that was kept or dropped, and 3000 with one that
// ended the procedure.
TEST_F(StmtRecordTest, HierarchiesKeepOneRecordPerNameAndRefuseALevelNamedTwice) {
    std::vector<QovpStmtNode*> n = parse("TASK=PRICE; HIERARCHY h1 (Region Desk); HIERARCHY H1 (Desk); "
                                         "HIERARCHY h2 (Region region); HIERARCHY h3 ();");
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(step([&] {
                  TwvHierarchyStmt(state.get(), n[1]);
                  TwvHierarchyStmt(state.get(), n[2]);
                  TwvHierarchyStmt(state.get(), n[4]);
              }),
              -1);
    // H1 repeats h1 in another case and gives 651; h3 with its empty list gives 3057. Both are
    // dropped without ending the procedure.
    EXPECT_EQ(notes(), (std::vector<int32_t>{651, 3057}));
    ASSERT_NE(state->hierarchiesHead, nullptr);
    // Head and tail being the same record proves that neither dropped statement left a second one
    // behind.
    EXPECT_EQ(state->hierarchiesHead, state->hierarchiesTail);
    const TwvHierarchy& h = *state->hierarchiesHead;
    EXPECT_STREQ(h.name, "h1");
    ASSERT_EQ(h.levelCount, 2);
    EXPECT_STREQ(h.levelNames[0], "Region");
    EXPECT_STREQ(h.levelNames[1], "Desk");
    /* levels are compared without regard to case */
    EXPECT_EQ(step([&] { TwvHierarchyStmt(state.get(), n[3]); }), 3000);
    // This holds the note of the last step alone; 651 and 3057 from the step before are no longer
    // in the list.
    EXPECT_EQ(notes(), std::vector<int32_t>{3056});
    /* the task kind must allow hierarchies */
    state->taskKind = TWV_TASK_QUERY;
    // This is the same h1 statement that was kept above, so nothing but the changed task kind can
    // cause its refusal.
    EXPECT_EQ(step([&] { TwvHierarchyStmt(state.get(), n[1]); }), -1);
    EXPECT_EQ(argsOf(44), "HIERARCHY");
}

TEST_F(StmtRecordTest, ComputedColumnsByTypeAndQueryValues) {
    // The string is 308 characters long and the function name starts at offset 293, so a search
    // that folds or scans just a shorter prefix would miss it and keep the column.
    const std::string longExpr = std::string(290, 'x') + " + get_queryval(a)";
    // The numeric, length and use values of a row with kept false are not compared, because the
    // loop leaves before it reaches them.
    struct Case {
        const char* what;
        std::string stmt;
        int32_t kind;
        bool kept;
        uint8_t numeric;
        int32_t length;
        uint8_t use;
        std::vector<int32_t> notes;
    } cases[] = {
        {"numeric without TYPE", "COMPUTEDCOL NAME=c1 EXPR='a+b';", TWV_TASK_PRICE, true, 1, 8, 0, {}},
        {"character of a length", "COMPUTEDCOL NAME=c2 EXPR='a' TYPE=CHAR(12);", TWV_TASK_PRICE, true, 0, 12, 0, {}},
        {"scenario query values in STRESS", "COMPUTEDCOL NAME=c3 EXPR='GET_QUERYVAL_SCEN(x)';", TWV_TASK_STRESS, true,
         1, 8, 0x20, {}},
        {"scenario query values elsewhere", "COMPUTEDCOL NAME=c4 EXPR='get_queryval_scen(x)';", TWV_TASK_PRICE,
         false, 1, 8, 0x20, {892}},
        {"plain query values in STRESS", "COMPUTEDCOL NAME=c5 EXPR='1+Get_QueryVal(x)';", TWV_TASK_STRESS, false, 1, 8,
         0x40, {891}},
        {"a 300-character lower-case expression", "COMPUTEDCOL NAME=c6 EXPR='" + longExpr + "';", TWV_TASK_STRESS,
         false, 1, 8, 0x40, {891}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->taskKind = c.kind;
        std::vector<QovpStmtNode*> n = parse("TASK=PRICE; " + c.stmt);
        // The state is not reset between rows, so c1, c2 and c3 stay in the list and the count has
        // to be compared with its value just before the call.
        const int32_t before = state->queryOptions.computedCount;
        EXPECT_EQ(step([&] { TwvComputedColStmt(state.get(), n[1]); }), -1);
        EXPECT_EQ(notes(), c.notes);
        EXPECT_EQ(state->queryOptions.computedCount, before + (c.kept ? 1 : 0));
        // After a refusal the tail is still the column of an earlier row, so its fields would say
        // nothing about this one.
        if (!c.kept) continue;
        const TwvComputedCol& col = *state->queryOptions.computedTail;
        EXPECT_EQ(col.numeric, c.numeric);
        EXPECT_EQ(col.length, c.length);
        EXPECT_EQ(col.queryUse, c.use);
        // The stored length leaves out the terminating NUL.
        EXPECT_EQ(col.exprLength, static_cast<int32_t>(std::strlen(col.expr)));
    }
    // Both c5 and c6 raise 891, and the arguments seen here are those of the later one. The
    // function is named in upper case although c6 wrote it in lower case.
    EXPECT_EQ(argsOf(891), "c6 GET_QUERYVAL");
}

// Statement n[1] is complete, n[2] lacks DESCRIPTOR and n[3] repeats the result set name as RS1.
// The refusals run first, so that no result set exists yet when n[1] is finally accepted.
TEST_F(StmtRecordTest, CubeOnlyInTheFirstGroupOfAStressRunOnASuitableCube) {
    std::vector<QovpStmtNode*> n = parse("TASK=STRESS; CUBE DESCRIPTOR='/c/res' FILESPREFIX='/g/res' RESULTSET=rs1; "
                                         "CUBE FILESPREFIX='/g/res' RESULTSET=rs2; CUBE DESCRIPTOR='/c/res' "
                                         "FILESPREFIX='/g/res' RESULTSET=RS1;");
    state->taskKind = TWV_TASK_STRESS;
    // Kind 2, version 175 and header version 113 form a cube that suits; a row of the table spoils
    // this starting point in its own way.
    state->cubeKind = 2;
    state->cubeVersion = 175;
    state->cubeHeader.version = 113;
    struct Case {
        const char* what;
        void (*setup)(RGRDStr*);
        int32_t rc;
        std::vector<int32_t> notes;
    } cases[] = {
        {"a later RUN group", [](RGRDStr* s) { s->firstRunGroup = 0; }, -1, {954}},
        {"MTM", [](RGRDStr* s) { s->options.runFlags |= 0x800u; }, 3000, {5080}},
        {"an old descriptor", [](RGRDStr* s) { s->cubeVersion = 28; }, 3000, {952}},
        {"sub-cubes", [](RGRDStr* s) { s->options.runFlags |= OSTREL_RUN_SUBCUBES; }, 3000, {947}},
        {"a values cube", [](RGRDStr* s) { s->cubeKind = 1; }, 3000, {973}},
        {"a version outside 170 to 175", [](RGRDStr* s) { s->cubeVersion = 169; }, 3000, {3900}},
        {"an old grid file with levels",
         [](RGRDStr* s) {
             // Both values are changed: the row is about a header version below 113 together with
             // a cube that has levels.
             s->cubeHeader.version = 112;
             s->cubeLevels.count = 1;
         },
         3000,
         {2130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setups change the state in place, some by setting flag bits, so without this copy a
        // row would also carry the faults of the rows before it. The copy is memberwise and
        // restores pointers, not what they point to.
        RGRDStr saved = *state;
        c.setup(state.get());
        EXPECT_EQ(step([&] { TwvCubeStmt(state.get(), n[1]); }), c.rc);
        EXPECT_EQ(notes(), c.notes);
        // No result set may be recorded, whether the statement was dropped with -1 or ended the
        // procedure with 3000.
        EXPECT_EQ(state->resultsCube.resultSet, nullptr);
        *state = saved;
    }
    char name[] = "/c/given";
    // A cube name set beforehand gives way to the statement's DESCRIPTOR: note 948 is written, the
    // path is taken and the name becomes null.
    state->resultsCube.name = name;
    EXPECT_EQ(step([&] { TwvCubeStmt(state.get(), n[1]); }), -1);
    EXPECT_EQ(notes(), std::vector<int32_t>{948});
    ASSERT_NE(state->resultsCube.resultSet, nullptr);
    EXPECT_STREQ(state->resultsCube.resultSet->name, "rs1");
    EXPECT_STREQ(state->resultsCube.descriptorPath, "/c/res");
    EXPECT_STREQ(state->resultsCube.gridFilePath, "/g/res");
    EXPECT_EQ(state->resultsCube.name, nullptr);
    /* DESCRIPTOR is required; a result set of the same name, in another case, exists already */
    EXPECT_EQ(step([&] { TwvCubeStmt(state.get(), n[2]); }), 3000);
    EXPECT_EQ(argsOf(927), "DESCRIPTOR=");
    EXPECT_EQ(step([&] { TwvCubeStmt(state.get(), n[3]); }), 3000);
    // The argument shows the name as this statement spelled it, not as rs1 was stored.
    EXPECT_EQ(argsOf(949), "RS1");
}

TEST_F(StmtRecordTest, RegisterRefusesBadTableNames) {
    // The first name has 8 + 1 + 32 = 41 characters and the second 42, which puts them on either
    // side of the length limit for a whole name.
    const std::string n41 = "abcdefgh." + std::string(32, 'm');
    const std::string n42 = n41 + "m";
    std::vector<QovpStmtNode*> n = parse("TASK=REGISTER; REGISTER DATA=(libraryxy.t abcde." + std::string(33, 'm') +
                                         " " + n42 + " " + n41 + " abcde.t);");
    state->taskKind = TWV_TASK_REGISTER;
    // A bad name drops out alone: the step still gives -1, and the names after it are handled in
    // their order.
    EXPECT_EQ(step([&] { TwvRegisterStmt(state.get(), n[1]); }), -1);
    /* the long library, the long member, the 42-character name; the 41-character one and abcde.t are
       opened (their libraries are not assigned: the opening's own note) */
    EXPECT_EQ(notes(), (std::vector<int32_t>{747, 756, 757, 748, 748}));
    // The 42-character name also has a 33-character member, yet it gives 757 and not 756, so the
    // whole length is judged before the member length.
    EXPECT_EQ(argsOf(757), n42);
}

TEST_F(StmtRecordTest, UiDefaultsAndStatisticsItems) {
    char cube[] = "/c/cube1";
    std::vector<QovpStmtNode*> n = parse("TASK=PRICE; UIDEFAULTS HORIZONS=(1 2) STATS=() MAXQUADS=3; UIDEFAULTS MTM=NO; "
                                         "STATISTICS KEEP=(VAR) DROP=(ES); STATISTICS KEEP=(VAR ES) "
                                         "RESTRICT=(STAT=VAR OUTVAR=(pl) HORIZON=(1 2));");
    ASSERT_EQ(n.size(), 5u);
    // No cube name is set at this point, so both statements are refused, with 811 for UIDEFAULTS
    // and 810 for STATISTICS.
    EXPECT_EQ(step([&] {
                  TwvUiDefaultsStmt(state.get(), n[1]);
                  TwvStatisticsStmt(state.get(), n[3]);
              }),
              -1);
    EXPECT_EQ(notes(), (std::vector<int32_t>{811, 810}));
    state->stmtTexts.cubeName = cube;
    // The order matters: n[3] is refused with 2056 and leaves no item, so the first n[4] is still
    // accepted and just its repeat gives 827.
    EXPECT_EQ(step([&] {
                  TwvUiDefaultsStmt(state.get(), n[1]);
                  TwvUiDefaultsStmt(state.get(), n[2]);
                  TwvStatisticsStmt(state.get(), n[3]);
                  TwvStatisticsStmt(state.get(), n[4]);
                  TwvStatisticsStmt(state.get(), n[4]);
              }),
              -1);
    /* the second UIDEFAULTS and the third STATISTICS are refused; KEEP with DROP keeps nothing */
    EXPECT_EQ(notes(), (std::vector<int32_t>{827, 2056, 827}));
    ASSERT_NE(state->stmtItemsHead, nullptr);
    const TwvStmtItem& ui = *state->stmtItemsHead;
    EXPECT_EQ(ui.kind, TWV_ITEM_UIDEFAULTS);
    EXPECT_EQ(ui.ui.horizons.count, 2);
    EXPECT_EQ(ui.ui.horizons.values[1], 2);
    // STATS=() was given empty and counts -1, while the output variables checked next were not
    // given at all and count 0.
    EXPECT_EQ(ui.ui.stats.count, -1);
    EXPECT_EQ(ui.ui.outVars.count, 0);
    EXPECT_EQ(ui.ui.maxQuads, 3);
    ASSERT_NE(ui.next, nullptr);
    const TwvStatsItem& st = ui.next->stats;
    EXPECT_EQ(ui.next->kind, TWV_ITEM_STATISTICS);
    // The second item is also the tail, so the refused statements appended nothing.
    EXPECT_EQ(ui.next, state->stmtItemsTail);
    EXPECT_EQ(st.keep.count, 2);
    EXPECT_STREQ(st.keep.names[1], "ES");
    EXPECT_EQ(st.restricted.count, 1);
    EXPECT_EQ(st.outVars.count, 1);
    EXPECT_EQ(st.horizons.count, 2);
    // One output variable leaves two separator entries, the second of them -1.
    EXPECT_EQ(st.outVarSeparators.count, 2);
    EXPECT_EQ(st.outVarSeparators.values[1], -1);
    /* by task kind */
    state->stmtItemsHead = state->stmtItemsTail = nullptr;
    // Head and tail were both cleared above, because an item is appended at the tail and a stale
    // tail would hide it from the check of the head.
    for (int32_t kind : {TWV_TASK_DISTRIBUTE, TWV_TASK_QUERY}) {
        state->taskKind = kind;
        EXPECT_EQ(step([&] { TwvStatisticsStmt(state.get(), n[4]); }), -1);
    }
    // Both kinds drop the statement; the argument seen is from the second pass.
    EXPECT_EQ(argsOf(2046), "QUERY");
    EXPECT_EQ(state->stmtItemsHead, nullptr);
}

}  // namespace
