/*
** Tests of keyed reading: composite indexes with E/G/L bounds (equal keys
** in insertion order), WHERE clauses matched as data, and sorting by
** several columns.
*/
#include "tables_test_util.h"

using namespace tabt;

namespace {

// The order matters, as many expected strings below are this table order. A:3 and B:2 occur twice
// with different names to show how equal keys are ordered, and "a" shows that lower case sorts
// after "C".
const std::vector<Row> kRows = {
    {"B", 2, "b2"}, {"A", 3, "a3"}, {"B", 1, "b1"}, {"A", 3, "a3bis"}, {"C", 7, "c7"},
    {"A", 1, "a1"}, {"a", 9, "lower"}, {"B", 2, "b2bis"},
};

using Keyed = Fixture;

/* Open for update and define an index on KEY, SEQ. */
void defineIndex(const char* member, const char* name, std::vector<int32_t> vars) {
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", member, 0x18000008);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoIndexDef def{};
    def.name = name;
    def.nameLen = (int16_t)std::strlen(name);
    def.vars = vars.data();
    def.count = (int32_t)vars.size();
    ASSERT_EQ(xikdef2(t, &def), XO_OK);
    EXPECT_NE(def.index, nullptr);
    // A copy, so that the index returned in def is not overwritten by the refused second
    // definition.
    XoIndexDef again = def;
    EXPECT_EQ(xikdef2(t, &again), XO_S_IDXEXISTS);
    // Closing ends the update; the tests then open the member anew and expect to find the index
    // there.
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

// Runs each range twice, once straight after xikpnt and once after a rewind, because the bounds
// must outlast the rewind. Afterwards it leaves the index and expects plain table order again.
TEST_F(Keyed, CompositeIndexBoundsKeepInsertionOrder) {
    writeRows("WORK", "keyed", kRows);
    defineIndex("keyed", "IDXKEYSEQ", {1, 2});
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "keyed", 0x1000001);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoIndex* ix = nullptr;
    ASSERT_EQ(xikobtn(t, &ix), XO_OK);
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(std::string(ix->name, (size_t)ix->nameLen), "IDXKEYSEQ");
    EXPECT_EQ(ix->count, 2);
    EXPECT_EQ(ix->vars[0].varnum, 1);
    EXPECT_EQ(ix->vars[1].varnum, 2);
    EXPECT_EQ(ix->next, nullptr);
    ASSERT_EQ(xikset(t, ix), XO_OK);
    EXPECT_EQ(keysOf(readAll(t)), "A:1,A:3,A:3,B:1,B:2,B:2,C:7,a:9");
    // Builds a bound in record form: 8 blank-padded characters, then the plain double. Turning the
    // number into sortable bytes is left to xikpnt.
    auto key = [](const char* k, double s) {
        std::vector<uint8_t> kb(16, ' ');
        std::memcpy(kb.data(), k, std::strlen(k));
        std::memcpy(kb.data() + 8, &s, 8);
        return kb;
    };
    struct Case { const char* lo; double los; char lk; const char* hi; double his; char hk; const char* want; };
    // Positions in index order are A:1, A:3, A:3, B:1, B:2, B:2, C:7, a:9. For 'G' on A:3 and 'E'
    // on B:2 the range is [3, 6), which gives B:1,B:2,B:2.
    const Case cases[] = {
        {"A", 3, 'E', "A", 3, 'E', "A:3,A:3"},                  /* equal key, insertion order */
        {"A", 3, 'G', "B", 2, 'E', "B:1,B:2,B:2"},
        {"A", 3, 'E', "B", 2, 'L', "A:3,A:3,B:1"},
        {"B", 2, 'G', nullptr, 0, 'E', "C:7,a:9"},
        {nullptr, 0, 'E', "A", 3, 'L', "A:1"},
        {"Q", 0, 'E', "Q", 0, 'E', ""},
        {"C", 7, 'E', "A", 1, 'E', ""},                         /* empty range */
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> lo = c.lo ? key(c.lo, c.los) : std::vector<uint8_t>();
        std::vector<uint8_t> hi = c.hi ? key(c.hi, c.his) : std::vector<uint8_t>();
        // An absent end is passed as a null pointer, not as an empty key.
        ASSERT_EQ(xikpnt(t, ix, c.lo ? lo.data() : nullptr, c.lk, c.hi ? hi.data() : nullptr, c.hk), XO_OK);
        EXPECT_EQ(keysOf(readAll(t)), c.want) << (c.lo ? c.lo : "-") << c.lk << (c.hi ? c.hi : "-") << c.hk;
        ASSERT_EQ(xbyrwnd(t, 66), XO_OK);
        EXPECT_EQ(keysOf(readAll(t)), c.want) << "after rewind";
    }
    // 'L' is meaningful only for the upper bound.
    EXPECT_EQ(xikpnt(t, ix, key("A", 1).data(), 'L', nullptr, 'E'), XO_S_BADARG);
    // With no index given this acts on the current one and clears its range. Reading still goes by
    // key until xikset with null returns it to table order.
    ASSERT_EQ(xikpnt(t, nullptr, nullptr, 'E', nullptr, 'E'), XO_OK);
    ASSERT_EQ(xikset(t, nullptr), XO_OK);
    EXPECT_EQ(keysOf(readAll(t)), "B:2,A:3,B:1,A:3,C:7,A:1,a:9,B:2");
    EXPECT_EQ(xikdef2(t, nullptr), XO_S_BADARG);
    // The table was opened for reading only, so the drop is refused although the handle is good.
    EXPECT_EQ(xikdrop(t, ix), XO_S_MODE);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

// Follows one index through a delete during a scan, an append, a rewind, a drop and a reopening,
// to show that the keys keep up with the records and that the drop lasts.
TEST_F(Keyed, IndexFollowsAppendsUpdatesAndDrops) {
    writeRows("WORK", "grow", kRows);
    defineIndex("grow", "KEY", {1});
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "grow", 0x18000008);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    XoIndex* ix = nullptr;
    ASSERT_EQ(xikobtn(t, &ix), XO_OK);
    char a[8] = {'A', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // The index has KEY alone, so the bound is just 8 bytes. The three A rows are all equal to it
    // and come in table order: a3, a3bis, a1.
    ASSERT_EQ(xikpnt(t, ix, a, 'E', a, 'E'), XO_OK);
    /* delete while scanning the key range: the scan goes on */
    int n = 0;
    while (xybyget(t) == XO_OK) {
        n++;
        // Removes a3bis while it is the current record; the loop must still reach a1 and end with
        // n at 3.
        if (n == 2) { ASSERT_EQ(xodel(t), XO_OK); }
    }
    EXPECT_EQ(n, 3);
    std::memcpy(t->record, "A       ", 8);
    double s = 11;
    // SEQ follows the 8 bytes of KEY in the record, and memcpy spares any question of alignment.
    std::memcpy(t->record + 8, &s, 8);
    XoRow row{};
    row.table = t;
    ASSERT_EQ(t->write(&row), XO_OK);              /* visible to a later scan of the same open */
    ASSERT_EQ(xbyrwnd(t, 0), XO_OK);
    std::vector<Row> rows = readAll(t);
    // One A:3 is gone and the appended row comes last among the equal keys. The range set before
    // the scan is still in force after the rewind.
    EXPECT_EQ(keysOf(rows), "A:3,A:1,A:11");
    // Null drops the first index, here the only one, so the second call finds nothing left.
    ASSERT_EQ(xikdrop(t, nullptr), XO_OK);
    EXPECT_EQ(xikdrop(t, nullptr), XO_S_NOINDEX);
    // Starts out non-null so that the check proves xikobtn really cleared it.
    XoIndex* none = ix;
    ASSERT_EQ(xikobtn(t, &none), XO_OK);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    ASSERT_EQ(xikobtn(t, &none), XO_OK);
    EXPECT_EQ(none, nullptr);                       /* the drop was written */
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

/* Rows of table "w" that a clause keeps, or the parse/push status. */
struct WhereCase { const char* clause; XoStatus st; const char* want; };

// Values holding quotes, semicolons, a backslash or the word AND must be compared as plain text
// and must not alter the clause around them. Clauses that are malformed or do not suit the columns
// must return a status.
TEST_F(Keyed, WhereClausesAreMatchedAsData) {
    std::vector<Row> rows = kRows;
    rows.push_back({"Q\"x", 20, "it's"});
    rows.push_back({"Q;", 21, "or 1=1"});
    rows.push_back({"AND", 22, "\\ok"});
    writeRows("WORK", "w", rows);
    const WhereCase cases[] = {
        {"key eq 'A'", XO_OK, "A:3,A:3,A:1"},
        {"KEY = \"B\" and seq > 1", XO_OK, "B:2,B:2"},
        {"upcase(key) eq \"A\"", XO_OK, "A:3,A:3,A:1,a:9"},
        {"seq in (1, 7 9)", XO_OK, "B:1,C:7,A:1,a:9"},
        {"key not in ('A' 'B') and not seq ge 20", XO_OK, "C:7,a:9"},
        {"seq lt 2 or seq >= 21", XO_OK, "B:1,A:1,Q;:21,AND:22"},
        {"seq ^= 3 & seq <= 2", XO_OK, "B:2,B:1,A:1,B:2"},
        {"name eq 'a3bis'", XO_OK, "A:3"},
        {"key eq \"Q\\\"x\"", XO_OK, "Q\"x:20"},
        {"key eq 'Q;'", XO_OK, "Q;:21"},
        {"name eq 'or 1=1'", XO_OK, "Q;:21"},
        {"name eq 'it''s'", XO_OK, "Q\"x:20"},
        {"key eq 'AND'", XO_OK, "AND:22"},
        {"name eq '\\\\ok'", XO_OK, "AND:22"},
        {"seq eq .", XO_OK, ""},
        {"seq ne . and seq gt -1 and seq lt 2.5e0", XO_OK, "B:2,B:1,A:1,B:2"},
        {"key eq 'A'; delete", XO_S_SYNTAX, ""},
        {"key eq", XO_S_SYNTAX, ""},
        {"key eq 'open", XO_S_SYNTAX, ""},
        {"", XO_S_SYNTAX, ""},
        {"nocol eq 1", XO_S_NOCOLUMN, ""},
        {"key eq 1", XO_S_SYNTAX, ""},
        {"upcase(seq) eq 'A'", XO_S_SYNTAX, ""},
    };
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "w", 1);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    for (const WhereCase& c : cases) {
        XoWhere* w = nullptr;
        XoStatus st = xowpars(c.clause, -1, &w);
        // xowpars is given no table, so a clause naming an absent column can be refused only when
        // it is pushed. st keeps whichever step failed first.
        if (st == XO_OK) st = xowpush(t, w, 2);
        EXPECT_EQ(st, c.st) << c.clause;
        if (st != XO_OK) continue;
        EXPECT_EQ(keysOf(readAll(t)), c.want) << c.clause;
        // The clause is taken off the table before it is freed.
        ASSERT_EQ(xowpop(t, 2), XO_OK);
        EXPECT_EQ(xowfree(w), XO_OK);
    }
    // Nothing may be left over: each successful push was undone, and the refused ones must not
    // have stayed on the table.
    EXPECT_EQ(xowpop(t, 2), XO_S_NOCURRENT);
    // Deep nesting without closing parentheses has to end in a syntax status, not in exhausted
    // stack.
    std::string deep(5000, '(');
    XoWhere* w = nullptr;
    EXPECT_EQ(xowpars((deep + "seq eq 1").c_str(), -1, &w), XO_S_SYNTAX);
    /* stacked clauses are ANDed; popping restores the outer one */
    XoWhere *w1 = nullptr, *w2 = nullptr;
    ASSERT_EQ(xowpars("key in ('A','B')", -1, &w1), XO_OK);
    ASSERT_EQ(xowpars("seq eq 3", -1, &w2), XO_OK);
    ASSERT_EQ(xowpush(t, w1, 2), XO_OK);
    ASSERT_EQ(xowpush(t, w2, 2), XO_OK);
    EXPECT_EQ(keysOf(readAll(t)), "A:3,A:3");
    // Only the newer clause, w2, goes; the rows are again those of w1 alone.
    ASSERT_EQ(xowpop(t, 2), XO_OK);
    EXPECT_EQ(keysOf(readAll(t)), "B:2,A:3,B:1,A:3,A:1,B:2");
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    /* a clause given at open */
    b.where = w2;
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    EXPECT_EQ(keysOf(readAll(t)), "A:3,A:3");
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

// Sorts once into another table and once in place, both from a member with a deleted row, so that
// ordering, stability and compaction are all seen.
TEST_F(Keyed, SortBySeveralColumnsStableAndCompacting) {
    writeRows("WORK", "s", kRows);
    XoTable* t = nullptr;
    XoOpenBlock b = block("WORK", "s", 0x11000008);
    ASSERT_EQ(xoopen(&t, &b), XO_OK);
    ASSERT_EQ(xybyget(t), XO_OK);
    ASSERT_EQ(xodel(t), XO_OK);                      /* B:2 b2 */
    ASSERT_EQ(xoclose(t, 0), XO_OK);
    /* into an output table: KEY ascending, SEQ descending */
    XoTable* in = nullptr;
    XoTable* out = nullptr;
    XoOpenBlock rb = block("WORK", "s", 1);
    XoOpenBlock ob = block("WORK", "_s_", 2);
    ASSERT_EQ(xoopen(&in, &rb), XO_OK);
    ASSERT_EQ(xoopen(&out, &ob), XO_OK);
    // Column numbers count from 1, and desc runs parallel to vars: KEY ascending, SEQ descending.
    int32_t vars[2] = {1, 2};
    int32_t desc[2] = {0, 1};
    XoSortRequest req{};
    req.input = in;
    req.output = out;
    req.count = 2;
    req.vars = vars;
    req.descending = desc;
    req.stable = 1;
    ASSERT_EQ(zsortxo(&req), XO_OK);
    // Eight rows were written and one deleted, and deleted rows are not copied.
    EXPECT_EQ(req.written, 7);
    ASSERT_EQ(xoclose(out, 0), XO_OK);
    std::vector<Row> r = readMember("WORK", "_s_");
    EXPECT_EQ(keysOf(r), "A:3,A:3,A:1,B:2,B:1,C:7,a:9");
    // Both rows have key A:3, so only the name shows which came first.
    EXPECT_EQ(r[0].name, "a3");                      /* equal keys keep table order */
    EXPECT_EQ(r[1].name, "a3bis");
    /* in place: compacted, numbers from 1 */
    ASSERT_EQ(xoreopn(in, 1), XO_OK);
    XoSortRequest inplace{};
    inplace.input = in;
    inplace.count = 1;
    // Points at the second element, so the only sort column is SEQ; with no descending array the
    // order is ascending.
    inplace.vars = vars + 1;
    inplace.stable = 1;
    ASSERT_EQ(zsortxo(&inplace), XO_OK);
    EXPECT_EQ(inplace.output, nullptr);
    XoTableInfo info;
    ASSERT_EQ(xoinfo(in, XO_INFO_TABLE, &info), XO_OK);
    // The deleted slot is gone for good, not merely skipped.
    EXPECT_EQ(info.nobs, 7);
    EXPECT_EQ(info.ndeleted, 0);
    // Ties on SEQ keep their earlier order: B:1 stood before A:1 in the table and still does.
    EXPECT_EQ(keysOf(readAll(in)), "B:1,A:1,B:2,A:3,A:3,C:7,a:9");
    // The rows have three columns, so 4 is the first number out of range.
    int32_t bad = 4;
    XoSortRequest wrong{};
    wrong.input = in;
    wrong.count = 1;
    wrong.vars = &bad;
    EXPECT_EQ(zsortxo(&wrong), XO_S_NOCOLUMN);
    ASSERT_EQ(xoclose(in, 0), XO_OK);
    // Read again after closing, to show that the sorted order was stored and that the refused sort
    // did not disturb it.
    EXPECT_EQ(keysOf(readMember("WORK", "s")), "B:1,A:1,B:2,A:3,A:3,C:7,a:9");
}

}  // namespace
