/*
** "ARRAY", "REFMAPS", "REFTYPES", "TIMEGRID", "DISTMEASURES" and
** "USERSTATS" written from hand-built sessions, byte for byte: element
** lists, implicit elements, time grids resolved to the variables at their
** maturities, end points, surface dimensions; map texts split at ':',
** reference variables used as keys; unit codes; labels and parameters;
** name clashes and failures that close the item once.
*/
#include <cstring>

#include "expwriters_test.h"

namespace {

using expt::bytes;
using qovt::ItemWriter;

constexpr int32_t kTimeGridType = 18;
constexpr int32_t kDistortionType = 44;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

double missing() {
    double d;
    std::memcpy(&d, &kMissingBits, 8);
    return d;
}

class ObjectItemsTest : public expt::StoreTest {
  protected:
    ExportContext ctx{};
    void SetUp() override {
        StoreTest::SetUp();
        QOVPoolParams pp{};
        ctx.pool = k.h->qovPoolCreate(k.h, &pp, L"object items test", nullptr);
        ctx.session = rs;
    }
    void TearDown() override {
        ctx.pool->destroy(ctx.pool);
        StoreTest::TearDown();
    }
    /* An array variable of dimension n with elements and currency. */
    RiskVariable* array(const std::string& usn, int32_t kind, int16_t n, const std::vector<std::string>& elements,
                        const char* currency = "eur") {
        RiskVariable* v = variable(usn, kind, 60);
        v->valueLength = n;
        v->role = 321;
        v->interpolation = 1;
        v->extrapolation = 2;
        std::memcpy(v->currency, currency, 3);
        for (const std::string& e : elements) {
            const NameValue en = name(e);
            EXPECT_EQ(rskarya(rs, v, &en), 0);
        }
        return v;
    }
    /* A variable of role and currency whose "Maturity" is amount in unit. */
    RiskVariable* atMaturity(const std::string& usn, int32_t role, const char* currency, double amount, int32_t unit) {
        RiskVariable* v = variable(usn, 1);
        v->role = role;
        std::memcpy(v->currency, currency, 3);
        EXPECT_EQ(allocate_point(rs, &v->point), 0);
        EXPECT_EQ(insert_dimension_into_point(rs, v->point, "Maturity", 8, unit, &v->h.name, amount), 0);
        return v;
    }
    /* A time grid of points (amount, unit). */
    RiskObjectHeader* grid(const std::string& usn, const std::vector<std::pair<double, int32_t>>& points) {
        auto* g = static_cast<RiskTimeGrid*>(rs->pool->alloc(rs->pool, sizeof(RiskTimeGrid), QOV_ALLOC_ZERO));
        for (const auto& [amount, unit] : points) {
            auto* p = static_cast<RiskGridPoint*>(rs->pool->alloc(rs->pool, sizeof(RiskGridPoint), QOV_ALLOC_ZERO));
            p->amount = amount;
            p->unit = unit;
            if (g->last != nullptr) g->last->next = p;
            else g->points = p;
            g->last = p;
            ++g->count;
        }
        return registered(kTimeGridType, usn, g);
    }
    void onGrid(RiskVariable* v, RiskObjectHeader* g) {
        v->flags = static_cast<uint8_t>(v->flags | RSK_VAR_SINGLE_GRID);
        v->singleGridObject = g;
        v->arrayByGrid = 1;
    }
    void surface(RiskVariable* v, const std::string& dim) {
        RiskGridSlot& s = v->slots[v->slotCount++];
        std::memcpy(s.dimensionBuf, dim.data(), dim.size());
        s.dimension = NameValue{RSK_NAME_MAX, static_cast<int64_t>(dim.size()), s.dimensionBuf};
    }
    void pair(RiskVariable* v, const std::string& key, const std::string& text) {
        const NameValue a = name(key), b = name(text);
        ASSERT_EQ(rskvara(rs, v, &a, &b), 0);
    }
    RiskObjectHeader* measure(const std::string& usn, const std::string& label, const std::string& function,
                              const std::vector<double>& params, int32_t type, int32_t pl, double reps) {
        auto* d = static_cast<RiskDistortion*>(rs->pool->alloc(rs->pool, sizeof(RiskDistortion), QOV_ALLOC_ZERO));
        std::memcpy(d->functionBuf, function.data(), function.size());
        d->function = NameValue{60, static_cast<int64_t>(function.size()), d->functionBuf};
        d->type = type;
        d->measureType = pl;
        d->minReplications = reps;
        d->parameterCount = static_cast<int32_t>(params.size());
        d->parameters = static_cast<double*>(rs->pool->alloc(rs->pool, 8 * (params.size() + 1), QOV_ALLOC_ZERO));
        for (size_t i = 0; i < params.size(); ++i) d->parameters[i] = params[i];
        RiskObjectHeader* o = registered(kDistortionType, usn, d);
        if (!label.empty()) {
            o->props.label = name(label);
            o->props.flags |= RSK_PROP_LABEL;
        }
        return o;
    }
    UserStatDef* stat(const char* n, const char* func, const char* label, uint8_t dist) {
        auto* u = static_cast<UserStatDef*>(rs->pool->alloc(rs->pool, sizeof(UserStatDef), QOV_ALLOC_ZERO));
        u->name = const_cast<char*>(n);
        u->nameLen = static_cast<uint8_t>(std::strlen(n));
        u->func = const_cast<char*>(func);
        u->funcLen = static_cast<uint8_t>(std::strlen(func));
        u->label = const_cast<char*>(label);
        u->labelLen = static_cast<int16_t>(std::strlen(label));
        u->distribution = dist;
        if (ctx.statsTail != nullptr) ctx.statsTail->next = u;
        else ctx.statsHead = u;
        ctx.statsTail = u;
        return u;
    }
};

/* The start of an array record: name, count, role, group, currencies. */
ItemWriter& head(ItemWriter& w, const std::string& n, int32_t count, const std::string& currency = "EUR") {
    return w.lenText(n).i32(count).i32(321).lenText("").fixed(currency, 3).fixed("", 3);
}

/*
** Every form of record in one item, in list order: three named elements
** with the maturities of the variables they name (missing where a name
** has none); a list shorter than the dimension (an empty name); implicit
** elements (a negative count, nothing else) with spline end points; and a
** time grid of three points resolved by role, currency and maturity (two
** candidates: the first, 976/141; none: an empty name, 976/140), with its
** surface dimension. Variables of other data types or dimension 0 are no
** arrays.
*/
TEST_F(ObjectItemsTest, ArrayRecordsOfEveryForm) {
    atMaturity("Eur6m", 321, "EUR", 6, 3);
    atMaturity("Eur6mBis", 321, "EUR", 0.5, 4);
    atMaturity("Usd1y", 321, "USD", 1, 4);
    atMaturity("Eur1y", 321, "EUR", 365, 1);
    atMaturity("Fx1y", 341, "EUR", 1, 4);
    array("Listed", 1, 3, {"EUR6M", "NOSUCH", "EUR1Y"});
    array("Short", 1, 3, {"EUR6M", "EUR1Y"});
    RiskVariable* implicit = array("Implicit", 1, 4, {});
    implicit->interpolation = 4;
    implicit->lowerType = 2;
    implicit->lowerValue = 0.25;
    implicit->upperType = 4;
    implicit->upperValue = -1;
    RiskVariable* curve = array("Curve", 2, 3, {}, "Eur");
    onGrid(curve, grid("G3", {{6, 3}, {1, 4}, {2, 4}}));
    surface(curve, "Tenor");
    variable("Plain", 1);
    array("Empty", 1, 0, {"X"});

    ASSERT_EQ(exportArrays(&ctx, rs, &x, root), 0);
    EXPECT_EQ(wrap.openItems, 0);
    ItemWriter w;
    w.i32(4);
    head(w, "LISTED", 3).lenText("EUR6M").lenText("NOSUCH").lenText("EUR1Y");
    w.f64(0.5).f64(missing()).f64(1.0).i32(1).i32(2).i32(0);
    head(w, "SHORT", 3).lenText("EUR6M").lenText("EUR1Y").lenText("");
    w.f64(0.5).f64(1.0).f64(missing()).i32(1).i32(2).i32(0);
    head(w, "IMPLICIT", -4).i32(4).i32(2).i32(2).f64(0.25).i32(4).f64(-1).i32(0);
    head(w, "CURVE", 3).lenText("EUR6M").lenText("EUR1Y").lenText("");
    w.f64(0.5).f64(1.0).f64(2.0).i32(1).i32(2).i32(1).lenText("Tenor");
    EXPECT_EQ(item({L"ARRAY"}), bytes(w));
    EXPECT_EQ(messages(), (std::vector<int32_t>{141, 140}));
    EXPECT_EQ(std::string(curve->currency, 3), "EUR") << "the currency is upper-cased in the variable";
}

/* No array variable: no item. A time grid shorter than the array: 976/178, the item closed, 1. */
TEST_F(ObjectItemsTest, ArrayItemAbsentOrRefused) {
    variable("Plain", 1);
    ASSERT_EQ(exportArrays(&ctx, rs, &x, root), 0);
    EXPECT_EQ(item({L"ARRAY"}), "<none>");

    onGrid(array("Curve", 2, 3, {}), grid("G2", {{1, 4}, {2, 4}}));
    EXPECT_EQ(exportArrays(&ctx, rs, &x, root), 1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{140, 140, 178}));
    EXPECT_EQ(wrap.closes, 1);
    EXPECT_EQ(wrap.openItems, 0);
}

/* A failed write anywhere in a record: the item closed once, 1, 976/115 alone. */
TEST_F(ObjectItemsTest, ArrayWriteFailuresCloseTheItemOnce) {
    array("Listed", 1, 2, {"A", "B"});
    expectWriteFailures([&] { return exportArrays(&ctx, rs, &x, root); }, {1, 2, 6, 9, 12}, {115});
}

/*
** Map records of a factor's pairs (the text split at its first ':'; the
** whole text and an empty part without one), a record "#" for a
** reference variable not used as a key; the one used as a key has none
** and its count is 0 again afterwards.
*/
TEST_F(ObjectItemsTest, ReferenceMapsAndVariables) {
    ASSERT_EQ(exportRefMaps(&ctx, rs, &x, root), 0);
    EXPECT_EQ(item({L"REFMAPS"}), bytes(ItemWriter().i32(0)));
    ASSERT_TRUE(newStore());

    RiskVariable* keyRef = variable("Keyed", 6);
    RiskVariable* free = variable("Free", 6);
    free->baseVariable = name("BASE");
    RiskVariable* f = variable("Factor", 2);
    pair(f, "KEYED", "EUR:1Y:x");
    pair(f, "OTHER", "plain");
    ASSERT_EQ(exportRefMaps(&ctx, rs, &x, root), 0);
    ItemWriter w;
    w.lenText("KEYED").lenText("EUR").lenText("1Y:x").lenText("FACTOR");
    w.lenText("OTHER").lenText("plain").lenText("").lenText("FACTOR");
    w.lenText("FREE").lenText("BASE").lenText("").lenText("#").i32(0);
    EXPECT_EQ(item({L"REFMAPS"}), bytes(w));
    EXPECT_EQ(keyRef->pairCount, 0);
    ASSERT_EQ(exportRefTypes(&ctx, rs, &x, root), 0);
    EXPECT_EQ(item({L"REFTYPES"}), bytes(ItemWriter().i32(0)));
}

/* A failed write of the reference maps still undoes the key marks. */
TEST_F(ObjectItemsTest, ReferenceMapFailureUndoesTheMarks) {
    RiskVariable* keyRef = variable("Keyed", 6);
    pair(variable("Factor", 2), "KEYED", "a:b");
    expectWriteFailures([&] { return exportRefMaps(&ctx, rs, &x, root); }, {1, 3}, {115});
    EXPECT_EQ(keyRef->pairCount, 0);
}

/* Unit codes by engine unit (a custom interval: 0 and no length), lengths in years; grids without object not counted. */
TEST_F(ObjectItemsTest, TimeGridPointsCarryUnitCodesAndYears) {
    struct Unit {
        int32_t engine, code;
    } units[] = {{1, 25}, {2, 30}, {3, 45}, {4, 60}, {5, 20}, {0, 0}, {6, 0}, {9, 0}};
    for (const Unit& u : units) EXPECT_EQ(convertIntervalCode(u.engine), u.code) << u.engine;

    grid("Monthly", {{3, 3}, {6, 3}});
    grid("Mixed", {{12, 5}, {14, 1}, {2, 6}});
    ASSERT_EQ(exportTimeGrids(&ctx, rs, &x, root), 0);
    ItemWriter w;
    w.i32(2).lenText("MONTHLY").i32(2).f64(3).i32(45).f64(0.25).f64(6).i32(45).f64(0.5);
    w.lenText("MIXED").i32(3).f64(12).i32(20).f64(12 / (365.0 * 24.0)).f64(14).i32(25).f64(14 / 365.0);
    w.f64(2).i32(0).f64(missing());
    EXPECT_EQ(item({L"TIMEGRID"}), bytes(w));
}

/*
** Measures in symbol order: short names, the label or int32 0, the
** function, the parameters with their one-byte count, the distribution
** and P&L bytes and the draws; more than 255 parameters are refused.
*/
TEST_F(ObjectItemsTest, DistortionMeasureRecords) {
    measure("Wang", "Wang transform", "wangf", {0.5, 2}, 3, 1, 1000);
    measure("Plain", "", "pf", {}, 1, 0, 0);
    ASSERT_EQ(exportDistMeasures(&ctx, rs, &x, root), 0);
    ItemWriter w;
    w.i32(2).byte(4).raw("WANG").lenText("Wang transform").byte(5).raw("wangf").byte(2).f64(0.5).f64(2);
    w.byte(3).byte(1).f64(1000);
    w.byte(5).raw("PLAIN").i32(0).byte(2).raw("pf").byte(0).byte(1).byte(0).f64(0);
    EXPECT_EQ(item({L"DISTMEASURES"}), bytes(w));

    ASSERT_TRUE(newStore());
    measure("Wide", "", "wf", std::vector<double>(256, 1.0), 1, 0, 0);
    EXPECT_EQ(exportDistMeasures(&ctx, rs, &x, root), 1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{903}));
    EXPECT_EQ(wrap.openItems, 0);
}

/* Statements in order with their labels; a name equal to a measure's in another case is refused before the item. */
TEST_F(ObjectItemsTest, UserStatisticRecordsAndNameClash) {
    stat("es99", "esf", "Expected shortfall", 2);
    stat("Tail", "tf", "", 5);
    ASSERT_EQ(exportUserStats(&ctx, rs, &x, root), 0);
    ItemWriter w;
    w.i32(2).byte(4).raw("es99").lenText("Expected shortfall").byte(3).raw("esf").byte(2);
    w.byte(4).raw("Tail").i32(0).byte(2).raw("tf").byte(5);
    EXPECT_EQ(item({L"USERSTATS"}), bytes(w));

    ASSERT_TRUE(newStore());
    qovt::clearHostRecords();
    measure("TAIL", "", "f", {}, 1, 0, 0);
    EXPECT_EQ(exportUserStats(&ctx, rs, &x, root), 1);
    EXPECT_EQ(messages(), (std::vector<int32_t>{242}));
    EXPECT_EQ(item({L"USERSTATS"}), "<none>");
}

/*
** The function of a user statistic takes a numeric array, then up to a
** numeric scalar, a character scalar and a numeric scalar: a function
** that breaks a rule stops the statistics' functions before their item
** with the rule's message; one that keeps them is written.
*/
TEST_F(ObjectItemsTest, UserStatisticFunctionArgumentRules) {
    struct Case {
        const char* head;          /* the function's first line (its name is sf) */
        std::vector<int32_t> msgs; /* the messages; none: the item is written */
        const char* args;          /* their arguments */
    } const cases[] = {
        /* the statement names the function in other letters: the messages name it so */
        {"function sf(v[*]);", {}, ""},
        {"function sf(v[*], n, how $, k);", {}, ""},
        {"function sf(v{*}, n, how $20);", {}, ""},
        {"function sf();", {246}, "SF 4"},
        {"function sf(v[*], a, b $, c, d);", {246}, "SF 4"},
        {"function sf(v);", {247}, "SF"},
        {"function sf(v[*], n $);", {248}, "SF 2"},
        {"function sf(v[*], n[*]);", {248}, "SF 2"},
        {"function sf(v[*], n, how);", {249}, "SF"},
        {"function sf(v[*], n, how $, k $);", {248}, "SF 4"},
        {"function sf;", {}, nullptr}, /* no argument list: refused without a message */
    };
    stat("es", "SF", "", 1);
    for (const Case& c : cases) {
        ASSERT_TRUE(newStore());
        qovt::clearHostRecords();
        const char* lines[] = {c.head, "  return (1);", "endfunc;"};
        const int32_t lens[] = {static_cast<int32_t>(std::strlen(c.head)), 13, 8};
        ASSERT_EQ(rskfund(rs, "FUNCS", 5, "sf", 2, lines, lens, 3), 0);
        const bool passes = c.msgs.empty() && c.args != nullptr;
        EXPECT_EQ(exportUserStatisticFunctions(&ctx, rs, &x, root), passes ? 0 : 1) << c.head;
        EXPECT_EQ(messages(), c.msgs) << c.head;
        if (!c.msgs.empty()) {
            EXPECT_EQ(qovt::hostMessages().at(0).args, c.args) << c.head;
        }
        EXPECT_EQ(item({L"USERSTAT_FUNCTIONS"}) != "<none>", passes) << c.head;
    }
}

/*
** Both function items end the generator's compiler input after marking:
** the current scope's end-of-input flag is set and the end marker read,
** so that a call the compiler still held brings its function into the item.
*/
TEST_F(ObjectItemsTest, TheFunctionItemsEndTheCompilersInput) {
    const char* sf[] = {"function sf(v[*]);", "  return (1);", "endfunc;"};
    const char* wf[] = {"function wf(x);", "  return (x);", "endfunc;"};
    const char* extra[] = {"function extra(x);", "endfunc;"};
    const int32_t sfLens[] = {18, 13, 8}, wfLens[] = {15, 13, 8}, extraLens[] = {18, 8};
    ASSERT_EQ(rskfund(rs, "FUNCS", 5, "sf", 2, sf, sfLens, 3), 0);
    ASSERT_EQ(rskfund(rs, "FUNCS", 5, "wf", 2, wf, wfLens, 3), 0);
    ASSERT_EQ(rskfund(rs, "FUNCS", 5, "extra", 5, extra, extraLens, 2), 0);
    stat("es", "sf", "", 1);
    measure("Wang", "", "wf", {}, 1, 0, 0);
    /* the item's lines, each as int64 length and text */
    auto lines = [](std::initializer_list<const char*> texts) {
        ItemWriter w;
        for (const char* t : texts) w.i64(static_cast<int64_t>(std::strlen(t))).raw(t);
        return bytes(w);
    };
    struct Case {
        const wchar_t* item;
        int32_t (*run)(ExportContext*, RiskSession*, QoveitemExt*, QoveitemStore*);
        std::string alone, withCall;
    } const cases[] = {
        {L"USERSTAT_FUNCTIONS", exportUserStatisticFunctions, lines({sf[0], sf[1], sf[2]}),
         lines({sf[0], sf[1], sf[2], extra[0], extra[1]})},
        {L"DISTMEASURE_FUNCTIONS", exportDistortionFunctions, lines({wf[0], wf[1], wf[2]}),
         lines({wf[0], wf[1], wf[2], extra[0], extra[1]})},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(newStore());
        ASSERT_EQ(c.run(&ctx, rs, &x, root), 0);
        EXPECT_EQ(item({c.item}), c.alone);
        RiskGenCompiler* cmp = rskgencmp(rs);
        ASSERT_NE(cmp, nullptr);
        EXPECT_EQ(*rskgeneoi(cmp), 1);
        const int32_t ends = cmp->endsRead;
        EXPECT_GE(ends, 1);
        EXPECT_EQ(cmp->input, nullptr);

        /* a call pushed before the export is read when the input ends */
        ASSERT_TRUE(newStore());
        ASSERT_EQ(rskpush(cmp, "y = extra(1);", 0, RSK_PUSH_LINE), 0);
        ASSERT_EQ(c.run(&ctx, rs, &x, root), 0);
        EXPECT_EQ(item({c.item}), c.withCall);
        EXPECT_EQ(cmp->endsRead, ends + 1);
        EXPECT_EQ(cmp->input, nullptr);
    }
}

}  // namespace
