/*
** Tests of transformation sets, time grids and parameter matrices in the
** environment: built in the engine, written with their item kinds, loaded
** in a fresh risk session field by field; stored item names, older and
** odd rows, the header-only matrix load and codes the loaders refuse.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

// Fixture for the round trips: a test builds objects in one session, writes them with their parent
// and item kinds, calls fresh(), then loads and compares. Names go in with mixed case and are
// looked up and expected in upper case, because the writers fold them. Pointers taken before
// fresh() are not used after it.
class ListKinds : public RiskEnvTest {
protected:
    ListKinds() : RiskEnvTest("PRMLIB") {}
    /* The stored item names of a child kind in row order, without the rows marked deleted. */
    std::vector<std::string> itemNames(int32_t li) {
        std::vector<std::string> out;
        // A table that does not open yields an empty list, so the caller's comparison fails
        // instead of reading through a null pointer.
        KindTable* t = rskedsOpenDS(env.store, li, KT_READONLY);
        if (t == nullptr) return out;
        while (rskedsReadDS(t) == 0) {
            if (t->row[72] == 'D') continue;
            // The item name is a blank-padded field of 32 bytes at offset 32. For an all-blank
            // name find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves an empty
            // string.
            std::string n(reinterpret_cast<const char*>(t->row + 32), 32);
            out.push_back(n.substr(0, n.find_last_not_of(' ') + 1));
        }
        rskedsCloseDS(t);
        return out;
    }
    static std::vector<std::string> names(const RiskNameList& l) {
        std::vector<std::string> out;
        // A list without entries gives no names whatever its count says, so lists that were never
        // filled can be passed too.
        for (int32_t i = 0; l.entries != nullptr && i < l.count; ++i) out.push_back(text(l.entries[i].text, l.entries[i].length));
        return out;
    }
    RiskObjectHeader* matrix(const char* name, std::vector<const char*> rows, std::vector<const char*> cols,
                             std::vector<const char*> dims, double maxLen) {
        RiskObjectHeader* o = object(21, 7, name);
        NameValue md = nv("Quotes");
        // The linear argument is 5 on purpose: the writer stores any nonzero flag as '1', so it
        // has to come back as 1.
        EXPECT_EQ(rskpmxd(rs, &o->payload, &o->usn, nullptr, nullptr, &md, 5, maxLen, o), 0);
        auto* m = static_cast<RiskParamMatrix*>(o->payload);
        // The ASSERT macros return from the enclosing function, which must be void; inside this
        // lambda a failure ends only the current list, and matrix() still returns its object.
        auto fill = [&](RiskNameList* l, const std::vector<const char*>& v) {
            // An empty list is left unset, and the item writer then answers -1 for it and adds no
            // rows.
            if (v.empty()) return;
            ASSERT_EQ(rskpidm(rs, l, static_cast<int32_t>(v.size()), 0), 0);
            for (const char* n : v) ASSERT_EQ(rskpida(rs, l, n, static_cast<int64_t>(std::strlen(n)), rskpidc(rs, l)), 0);
        };
        fill(&m->rows, rows);
        fill(&m->columns, cols);
        fill(&m->dimensions, dims);
        return o;
    }
};

TEST_F(ListKinds, TransformationSetsRoundTripAndAnEmptySetWritesNoItems) {
    RiskObjectHeader* set = object(38, 3, "Shifts");
    ASSERT_EQ(rskprsd(rs, &set->payload, &set->usn, 0, 0, set), 0);
    auto* p = static_cast<RiskRftSet*>(set->payload);
    NameValue a = nv("rateUp"), b = nv("fxDown");
    ASSERT_EQ(rskprsa(rs, p, 3, &a, 0), 0);
    ASSERT_EQ(rskprsa(rs, p, 7, &b, 0), 0);
    EXPECT_EQ(rskprsa(rs, p, 12, &b, 0), 1);   /* a type is one digit */
    RiskObjectHeader* none = object(38, 3, "Nothing");
    ASSERT_EQ(rskprsd(rs, &none->payload, &none->usn, 0, 0, none), 0);
    // The item writer is called directly to see its -1, which it returns before touching the row.
    KindTable* items = rskedsOpenDS(env.store, 4, 0);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(addFP_RFT_SET_ITEM(items, none), -1);
    rskedsCloseDS(items);
    write(3, {set, none});
    // Both sets went through one write, so a row added for the empty set would show up here as an
    // extra name.
    EXPECT_EQ(itemNames(4), (std::vector<std::string>{"RATEUP", "FXDOWN"}));
    fresh();
    RiskSymTable* t = load(38);
    auto* q = static_cast<RiskRftSet*>(get(t, "SHIFTS")->payload);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->count, 2);
    EXPECT_EQ(text(q->items->name.text, q->items->name.length), "RATEUP");
    // Type 3 was stored as "IT3" at offset 81 and is read back from the digit at offset 83.
    EXPECT_EQ(q->items->type, 3);
    EXPECT_EQ(text(q->items->next->name.text, q->items->next->name.length), "FXDOWN");
    EXPECT_EQ(q->items->next->type, 7);
    auto* e = static_cast<RiskRftSet*>(get(t, "NOTHING")->payload);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 0);
}

TEST_F(ListKinds, TimeGridsStorePositionsAndCustomIntervals) {
    RiskObjectHeader* g = object(18, 5, "Monthly");
    ASSERT_EQ(rsktgdd(rs, &g->payload, &g->usn, 0, 0, g), 0);
    auto* p = static_cast<RiskTimeGrid*>(g->payload);
    // Nine plain points and two custom ones make eleven, so the position names run past "9";
    // ordering by text would put "10" before "2" and fail the comparison below.
    for (int32_t i = 0; i < 9; ++i) ASSERT_EQ(rsktgda(rs, p, 2, 0, nullptr, i + 1), 0);
    ASSERT_EQ(rsktgda(rs, p, 6, 8, "FISCALQ1", 2.5), 0);
    ASSERT_EQ(rsktgda(rs, p, 6, 0, nullptr, 4), 0);   /* custom interval without a name */
    EXPECT_EQ(rsktgda(rs, p, 10, 0, nullptr, 1), 1);
    write(5, {g});
    std::vector<std::string> expect;
    for (int32_t i = 0; i <= 10; ++i) expect.push_back(std::to_string(i));
    EXPECT_EQ(itemNames(6), expect);
    fresh();
    RiskSymTable* t = load(18);
    RiskObjectHeader* o = get(t, "MONTHLY", false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->payload, nullptr);   /* header-only: no points */
    // Completes the load on the same header object, so o stays valid and its payload is now
    // filled.
    ASSERT_EQ(rssofiq(rs, o), o);
    auto* q = static_cast<RiskTimeGrid*>(o->payload);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->finished, 1);
    ASSERT_EQ(q->count, 11);
    std::vector<std::string> got;
    for (const RiskGridPoint* x = q->points; x != nullptr; x = x->next)
        got.push_back(std::to_string(x->unit) + ":" + std::to_string(x->amount) + ":" + text(x->interval, x->intervalLen));
    // Only unit 6 takes its interval name from the row; for other units the loader passes length
    // 0.
    EXPECT_EQ(got.front(), "2:1.000000:");
    EXPECT_EQ(got[8], "2:9.000000:");
    EXPECT_EQ(got[9], "6:2.500000:FISCALQ1");
    EXPECT_EQ(got[10], "6:4.000000:");
}

TEST_F(ListKinds, ParameterMatricesRoundTripTheirThreeNameLists) {
    RiskObjectHeader* m = matrix("Betas", {"r1", "R2"}, {"c1", "c2", "c3"}, {"Tenor"}, 12);
    RiskObjectHeader* flat = matrix("Flat", {"A"}, {"B"}, {}, 40);
    // matrix() always passes a nonzero flag, so the zero case is set on the payload before the
    // write.
    static_cast<RiskParamMatrix*>(flat->payload)->linear = 0;
    write(7, {m, flat});
    // Kind 8 holds the row names of both matrices, in the order the matrices were written.
    EXPECT_EQ(itemNames(8), (std::vector<std::string>{"R1", "R2", "A"}));
    fresh();
    RiskSymTable* t = load(21);
    RiskObjectHeader* o = get(t, "BETAS", false);
    ASSERT_NE(o, nullptr);
    auto* h = static_cast<RiskParamMatrix*>(o->payload);
    ASSERT_NE(h, nullptr);   /* header-only: dimensions counted, no names kept */
    // The count-only read stops with 1015 after the first dimension row, which the matrix loader
    // turns into success; Flat has no such row and gets 0.
    EXPECT_EQ(h->hasDimensions, 1);
    EXPECT_EQ(h->dimensions.entries, nullptr);
    EXPECT_EQ(h->rows.entries, nullptr);
    EXPECT_EQ(static_cast<RiskParamMatrix*>(get(t, "FLAT", false)->payload)->hasDimensions, 0);
    ASSERT_EQ(rssofiq(rs, o), o);
    // The payload is taken from the header again, because the full load passes &o->payload to
    // rskpmxd a second time.
    auto* p = static_cast<RiskParamMatrix*>(o->payload);
    EXPECT_EQ(text(p->marketData.text, p->marketData.length), "QUOTES");
    EXPECT_EQ(p->linear, 1);
    EXPECT_EQ(p->maxNameLen, 12);
    EXPECT_EQ(names(p->rows), (std::vector<std::string>{"R1", "R2"}));
    EXPECT_EQ(names(p->columns), (std::vector<std::string>{"C1", "C2", "C3"}));
    EXPECT_EQ(names(p->dimensions), (std::vector<std::string>{"TENOR"}));
    EXPECT_EQ(p->hasRows + p->hasColumns + p->hasDimensions, 3);
    auto* f = static_cast<RiskParamMatrix*>(get(t, "FLAT")->payload);
    EXPECT_EQ(f->linear, 0);
    // 40 survives although stored names are cut at 32: the default replaces only missing or
    // non-positive values.
    EXPECT_EQ(f->maxNameLen, 40);
    EXPECT_EQ(f->hasDimensions, 0);
    EXPECT_EQ(names(f->columns), (std::vector<std::string>{"B"}));
}

TEST_F(ListKinds, MatrixMaximumNameLengthDefaultsTo32) {
    // NaN fails the loader's isfinite check, while 0 and -4 fail its test for a positive value; 7
    // passes both and is kept.
    const double missing = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        double stored;
        double loaded;
    } cases[] = {{"MZERO", 0, 32}, {"MNEG", -4, 32}, {"MMISSING", missing, 32}, {"MSET", 7, 7}};
    std::vector<RiskObjectHeader*> os;
    for (const auto& c : cases) os.push_back(matrix(c.name, {"R"}, {"C"}, {}, c.stored));
    write(7, os);
    fresh();
    RiskSymTable* t = load(21);
    for (const auto& c : cases) {
        RiskObjectHeader* o = get(t, c.name);
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(static_cast<RiskParamMatrix*>(o->payload)->maxNameLen, c.loaded) << c.name;
    }
}

// Each code is three bytes with its digit last, so offset 81 puts it at 83 for set items and
// offset 96 puts it at 98 for grid points, where the loaders look.
TEST_F(ListKinds, CodesThatAreNotDigitsAreRefused) {
    const struct {
        int32_t kind;
        int32_t off;
        const char* code;
        int32_t expect;
    } cases[] = {{4, 81, "ITx", 8}, {4, 81, "IT4", 0}, {6, 96, "TG?", 8}, {6, 96, "TG1", 0}};
    RiskObjectHeader* set = object(38, 3, "S");
    ASSERT_EQ(rskprsd(rs, &set->payload, &set->usn, 0, 0, set), 0);
    RiskObjectHeader* grid = object(18, 5, "G");
    ASSERT_EQ(rsktgdd(rs, &grid->payload, &grid->usn, 0, 0, grid), 0);
    for (const auto& c : cases) {
        KindTable* t = rskedsOpenDS(env.store, c.kind, 0);
        ASSERT_NE(t, nullptr);
        rskedsResetDS(t);
        std::memcpy(t->row + c.off, c.code, 3);
        // The loaders run directly on a hand-made row that is never added to the table; they take
        // their input from the row buffer alone.
        const int32_t rc = c.kind == 4 ? loadFP_RFT_SET_ITEM(t, set, 0) : loadFP_TIMEGRID_ITEM(t, grid, 0);
        EXPECT_EQ(rc, c.expect) << c.code;
        rskedsCloseDS(t);
    }
    // One good code per kind leaves one item each: a refused code returns 8 before the engine is
    // called, so nothing is half added.
    EXPECT_EQ(static_cast<RiskRftSet*>(set->payload)->count, 1);
    EXPECT_EQ(static_cast<RiskTimeGrid*>(grid->payload)->count, 1);
    RiskObjectHeader* bare = object(38, 3, "B");   /* no payload yet */
    KindTable* t = rskedsOpenDS(env.store, 4, 0);
    ASSERT_NE(t, nullptr);
    // The payload check comes before the code is read, hence 1 and not 8 for this row.
    EXPECT_EQ(loadFP_RFT_SET_ITEM(t, bare, 0), 1);
    rskedsCloseDS(t);
}

}  // namespace
