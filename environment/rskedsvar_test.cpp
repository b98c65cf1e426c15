/*
** Tests of variables in the environment: variables built in the engine,
** written with their item kinds and loaded in a fresh risk session field
** by field, the coded and inverted columns, and rows the loader refuses.
*/
#include "rskeds.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qovimage.h"
#include "riskkit.h"
#include "support/skmem.h"
#include "support/zproc_test.h"

namespace {

// Proves that risk variables keep their fields when written to a library and loaded in a later
// session, and that rows edited by hand load or fail with the expected status. The round-trip
// tests build objects with make, store them through write, call fresh to change sessions, then
// read through loadAll, find and rssofiq, so what they check comes from the stored rows and not
// from the objects they built. The fixture shares kit, rs and env between these helpers, and fresh
// replaces or resets them, so session objects obtained earlier must not be used after it.
class Variables : public ProcTest {
protected:
    std::unique_ptr<qovt::RiskKit> kit;
    RiskSession* rs = nullptr;
    EnvironmentRecord env{};
    void SetUp() override {
        // The base set-up has to come first, because the steps after it use s(), work() and k.
        ProcTest::SetUp();
        qovBindAnchors(s()->anchor, nullptr);
        std::string lib = work() + "/varlib";
        ::mkdir(lib.c_str(), 0700);
        // The library reference stays assigned to one directory for the whole test, which is how
        // rows written in one session can be opened again after fresh(). The name is padded to
        // eight characters.
        ASSERT_EQ(xhlasn2("VARLIB  ", nullptr, lib.c_str(), static_cast<int32_t>(lib.size()), 0, nullptr), XO_OK);
        fresh();
    }
    void TearDown() override {
        // The store was opened on the session of kit, so it is closed before kit is destroyed. The
        // anchors are unbound last, after the base tear-down.
        close();
        kit.reset();
        ProcTest::TearDown();
        qovBindAnchors(nullptr, nullptr);
    }
    void close() {
        if (env.store != nullptr) rskedsClose(env.store);
        env.store = nullptr;
    }
    /* A fresh risk session with the environment open. */
    void fresh() {
        // Closing comes before the kit is replaced, since env.store still belongs to the old
        // session. The assignment in the next step builds the new kit first and destroys the old
        // one afterwards.
        close();
        kit = std::make_unique<qovt::RiskKit>(k.h);
        rs = kit->s;
        env = EnvironmentRecord{};
        rskEnvRecordInit(&env, "VARLIB", "risk", 4, nullptr, 0);
        env.store = rskedsOpen(rs, "VARLIB  ", &env, nullptr, 0, 1);
        ASSERT_NE(env.store, nullptr);
    }
    RiskVariable* make(const char* name) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        rsk_object_names(&v->h);
        std::string up(name);
        // Only usn keeps the spelling given; name and name2 are upper case. So make("SpotRate") is
        // looked up later as "SPOTRATE", while usn still reads "SpotRate". The cast to unsigned
        // char is needed because toupper is undefined for negative values.
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rskname(rs, &v->h.usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &v->h.name, up.data(), static_cast<int64_t>(up.size()));
        rskname(rs, &v->h.name2, up.data(), static_cast<int64_t>(up.size()));
        v->h.type = 12;
        // The list index matches the item kind 11 opened by write, and the type 12 above matches
        // the type that loadAll asks for. Grids use 5 and 18 in the same two places.
        v->h.listIndex = 11;
        v->h.env = &env;
        // No slot is taken yet; 0 would not do as a start value because it is the first real slot,
        // as the checks on CPTY1 show.
        v->cptySlot = -1;
        return v;
    }
    void write(std::vector<RiskVariable*> vs) {
        KindTable* t = rskedsOpenDS(env.store, 11, KT_WITH_CHILDREN);
        ASSERT_NE(t, nullptr);
        // A failed ASSERT leaves only this helper, not the test that called it. The text after it
        // names the variable that could not be written.
        for (RiskVariable* v : vs) ASSERT_EQ(rskedsWriteDS(t, &v->h), 0) << v->h.usn.text;
        rskedsCloseDS(t);
    }
    RiskSymTable* loadAll(int32_t headerOnly) {
        RiskSymTable* t = rsp_get_rsksymtbl(rs, 12, 0);
        // With headerOnly set to 1 the table receives entries that still have to be completed
        // through rssofiq before their remaining fields are read.
        EXPECT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, 12, headerOnly), 0);
        return t;
    }
    RiskVariable* find(RiskSymTable* t, const char* name) {
        NameValue n{32, static_cast<int64_t>(std::strlen(name)), const_cast<char*>(name)};
        return reinterpret_cast<RiskVariable*>(rsksym(rs, t, &n));
    }
    static std::vector<std::string> names(const RiskNameNode* n) {
        std::vector<std::string> out;
        for (; n != nullptr; n = n->next) out.emplace_back(n->name.text, static_cast<size_t>(n->name.length));
        return out;
    }
    static std::string text(const NameValue& nv) { return nv.text != nullptr ? std::string(nv.text, static_cast<size_t>(nv.length)) : ""; }
};

TEST_F(Variables, VariablesRoundTripFieldByField) {
    RiskVariable* a = make("SpotRate");
    a->kind = 3, a->role = 5, a->dataType = 1, a->valueLength = 8, a->rollup = 2, a->computation = 1;
    a->settingMethod = 4, a->measurementLevel = 3, a->interpolation = 2, a->lowerType = 1, a->upperType = 2;
    a->extrapolation = 3, a->lowerValue = -1.5, a->upperValue = 99.25, a->volTimescale = 252;
    // holding stays 0 between flags set to 1, so a load that mixed up neighbouring flags would
    // fail the checks below.
    a->drop = 1, a->fx = 1, a->holding = 0, a->shortPosition = 1, a->alpos = 1;
    std::memcpy(a->group, "Rates", 5);
    a->groupLen = 5;
    ASSERT_EQ(rskvar_get_format(rs, "BEST12.", 7, a), 0);
    std::memcpy(a->currency, "USD", 3);
    std::memcpy(a->currencyFrom, "EUR", 3);
    // The name value must point at the variable's own buffer, with length 0 and room for 32
    // characters, before rskname fills it.
    a->baseVariable = NameValue{32, 0, a->baseBuf};
    rskname(rs, &a->baseVariable, "BaseCurve", 9);
    ASSERT_EQ(allocate_point(rs, &a->point), 0);
    ASSERT_EQ(insert_dimension_into_point(rs, a->point, "Maturity", 8, 3, &a->h.name, 10), 0);
    ASSERT_EQ(insert_dimension_into_point(rs, a->point, "Strike", 6, 0, &a->h.name, 0.5), 0);
    // One element is given in lower case and one in upper case; both are expected back in upper
    // case and in the order they were added.
    NameValue e1{32, 3, const_cast<char*>("low")}, e2{32, 4, const_cast<char*>("HIGH")};
    ASSERT_EQ(rskarya(rs, a, &e1), 0);
    ASSERT_EQ(rskarya(rs, a, &e2), 0);
    NameValue m1{32, 3, const_cast<char*>("CCY")}, m2{32, 3, const_cast<char*>("USD")};
    ASSERT_EQ(rskvara(rs, a, &m1, &m2), 0);
    NameValue c1{32, 1, const_cast<char*>("B")}, c2{32, 1, const_cast<char*>("a")};
    ASSERT_EQ(rskvarb(rs, a, &c1), 0);
    ASSERT_EQ(rskvarb(rs, a, &c2), 0);
    RiskVariable* b = make("cpty1");
    b->kind = 11, b->role = 902, b->dataType = 2, b->valueLength = 20;
    RiskVariable* c = make("cpty2");
    c->kind = 11, c->role = 902, c->dataType = 1, c->valueLength = 8;
    // Both counterparty variables are written after SpotRate with lengths 20 and 8, the numbers
    // from which the slot checks at the end follow.
    write({a, b, c});
    fresh();
    RiskSymTable* t = loadAll(1);   /* headers at open, each variable completely on first use */
    EXPECT_EQ(rsksymCount(t), 3);
    RiskVariable* x = find(t, "SPOTRATE");
    ASSERT_NE(x, nullptr);
    // Completion must return the very header that was looked up, so pointers such as x stay valid
    // and gain their fields in place.
    for (const char* n : {"SPOTRATE", "CPTY1", "CPTY2"}) ASSERT_EQ(rssofiq(rs, &find(t, n)->h), &find(t, n)->h) << n;
    EXPECT_EQ(x->h.loadState, RSK_LOAD_COMPLETE);
    EXPECT_EQ(text(x->h.usn), "SpotRate");
    EXPECT_EQ(x->kind, 3);
    EXPECT_EQ(x->role, 5);
    EXPECT_EQ(x->dataType, 1);
    EXPECT_EQ(x->valueLength, 8);
    EXPECT_EQ(x->rollup, 2);
    EXPECT_EQ(x->computation, 1);
    EXPECT_EQ(x->settingMethod, 4);
    EXPECT_EQ(x->measurementLevel, 3);
    EXPECT_EQ(x->interpolation, 2);
    EXPECT_EQ(x->lowerType, 1);
    EXPECT_EQ(x->upperType, 2);
    EXPECT_EQ(x->extrapolation, 3);
    EXPECT_EQ(x->lowerValue, -1.5);
    EXPECT_EQ(x->upperValue, 99.25);
    EXPECT_EQ(x->volTimescale, 252);
    // The whole 32-character field is compared: 5 letters and 27 blanks. This also checks the
    // padding, which a comparison over groupLen would miss.
    EXPECT_EQ(std::string(x->group, 32), "Rates" + std::string(27, ' '));
    EXPECT_EQ(text(x->format), "BEST12.");
    EXPECT_EQ(std::string(x->currency, 3), "USD");
    EXPECT_EQ(std::string(x->currencyFrom, 3), "EUR");
    EXPECT_EQ(text(x->baseVariable), "BaseCurve");
    EXPECT_EQ(text(x->currencyVariable), "");
    EXPECT_EQ(x->drop, 1);
    EXPECT_EQ(x->fx, 1);
    EXPECT_EQ(x->holding, 0);
    EXPECT_EQ(x->shortPosition, 1);
    EXPECT_EQ(x->alpos, 1);
    ASSERT_EQ(num_dimensions_in_point(x->point), 2);
    RiskDimension* d = get_first_dimension_in_point(x->point);
    EXPECT_EQ(std::string(d->name, static_cast<size_t>(d->nameLen)), "Maturity");
    EXPECT_EQ(d->value, 10);
    EXPECT_EQ(d->unit, 3);
    EXPECT_EQ(get_next_dimension_in_point(x->point)->value, 0.5);
    EXPECT_EQ(names(x->elements), (std::vector<std::string>{"LOW", "HIGH"}));   /* upper-cased */
    EXPECT_EQ(names(x->refMap), (std::vector<std::string>{"CCY", "USD"}));
    // One call of rskvara adds one pair but two nodes to refMap, the name and then its value,
    // hence a count of 1 beside a list of 2.
    EXPECT_EQ(x->pairCount, 1);
    EXPECT_EQ(x->categoryCount, 2);
    EXPECT_EQ(names(x->categories).size(), 2u);
    /* Counterparty variables of role 902 take consecutive slots growing by their sizes. */
    RiskVariable* y = find(t, "CPTY1");
    RiskVariable* z = find(t, "CPTY2");
    ASSERT_NE(y, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(y->cptySlot, 0);
    // CPTY1 begins at 0 and is 20 long, so CPTY2 begins at 20. Its length of 8 moves the session's
    // next offset to 28.
    EXPECT_EQ(z->cptySlot, 20);
    EXPECT_EQ(rs->cptyOffset, 28);
}

TEST_F(Variables, CodedColumnsAndOldRowsLoadAsTheirRulesSay) {
    RiskVariable* a = make("Plain");
    a->kind = 1, a->role = 204, a->dataType = 1;
    RiskVariable* b = make("Mit");
    b->kind = 12, b->role = 999, b->dataType = 1;
    write({a, b});
    fresh();
    // Kind and role are checked here without a call to rssofiq, so their translation must already
    // be done when only headers are loaded.
    RiskSymTable* t = loadAll(1);
    RiskVariable* x = find(t, "PLAIN");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->kind, 7);   /* role 204 makes kind 7 */
    RiskVariable* m = find(t, "MIT");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->role, 910);   /* role 999 on kind 12 */
}

TEST_F(Variables, RowsWithBadCodesAreRefusedWithStatus8) {
    RiskVariable* a = make("Bad");
    a->kind = 1, a->role = 1, a->dataType = 1, a->valueLength = 5;
    write({a});
    // A case overwrites the bytes of the stored row from offset off with text and expects status
    // rc from the loader. A null text leaves the row alone, which shows that the refusals come
    // from the edits and not from the row itself.
    struct Case {
        int32_t off;
        const char* text;
        int32_t rc;
    } cases[] = {
        {841, "Kx        ", 8},    /* kind not a number */
        {841, "K999      ", 8},    /* kind 999 */
        {883, "D999      ", 8},    /* data type 999 */
        {893, "R999      ", 8},    /* role 999 outside kind 12 */
        {958, "ITz", 8},           /* interpolation digit */
        {0, nullptr, 0},           /* the row as written loads */
        {1072, "    ", 0},
    };
    std::vector<uint8_t> original;
    {
        KindTable* t = rskedsOpenDS(env.store, 11, KT_READONLY);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(rskedsReadDS(t), 0);
        // The row is copied out because the table's buffer must not be used after rskedsCloseDS.
        // Each case then starts from these 1088 bytes, so no edit carries over to the next one.
        original.assign(t->row, t->row + 1088);
        rskedsCloseDS(t);
    }
    for (const Case& c : cases) {
        std::vector<uint8_t> row = original;
        if (c.text != nullptr) std::memcpy(row.data() + c.off, c.text, std::strlen(c.text));
        // The case with blank position columns also gets a missing value at offset 936, so one row
        // covers both rules; the length check further down expects 0 for it.
        if (c.off == 1072) std::memcpy(row.data() + 936, &skmissv_struct[SKMISS_STANDARD], 8);
        // Opening the table with this flag and closing it removes the row of the previous case, so
        // that the read below meets only the row added next.
        KindTable* w = rskedsOpenDS(env.store, 11, KT_DELETE_ON_CLOSE);
        rskedsCloseDS(w);
        w = rskedsOpenDS(env.store, 11, 0);
        ASSERT_NE(w, nullptr);
        std::memcpy(w->row, row.data(), row.size());
        ASSERT_EQ(rskedsDefAdd(w, nullptr), 0);
        rskedsCloseDS(w);
        KindTable* r = rskedsOpenDS(env.store, 11, KT_READONLY | KT_KEY_INDEX | KT_WITH_CHILDREN);
        ASSERT_NE(r, nullptr);
        // The loader works on the row held in the table's buffer, so a row has to be read before
        // it is called.
        ASSERT_EQ(rskedsReadDS(r), 0);
        RiskVariable* v = make("Bad");
        // The loader is called directly, because its own status is what is being checked.
        EXPECT_EQ(loadFP_VARIABLE(r, &v->h, 0), c.rc) << (c.text != nullptr ? c.text : "(as written)");
        /* Blank position columns (older tables): FX, holding and short read set, the asset/liability byte clear. */
        if (c.text != nullptr && std::strcmp(c.text, "    ") == 0) {
            // The three flags are added up: a sum of 3 stands for each of them being 1.
            EXPECT_EQ(v->fx + v->holding + v->shortPosition, 3);
            EXPECT_EQ(v->alpos, 0);
            EXPECT_EQ(v->valueLength, 0);   /* a missing VAR_LENGTH */
        }
        rskedsCloseDS(r);
    }
}

TEST_F(Variables, TimeGridRowsBindTheSessionsGridsAndAMissingGridFailsTheLoad) {
    RiskObjectHeader* grids[2];
    const char* gridNames[] = {"Monthly", "Yearly"};
    for (int32_t i = 0; i < 2; ++i) {
        grids[i] = kit->object(18, gridNames[i]);
        grids[i]->listIndex = 5;
        grids[i]->env = &env;
        ASSERT_EQ(rsktgdd(rs, &grids[i]->payload, &grids[i]->usn, 0, 0, grids[i]), 0);
        // The loop gives the first grid two points (p = 0 and 1) in unit 3 and the second grid
        // three points in unit 4. The counts 2 and 3 checked after the load come from here.
        for (int32_t p = 0; p <= i + 1; ++p)
            ASSERT_EQ(rsktgda(rs, static_cast<RiskTimeGrid*>(grids[i]->payload), 3 + i, 0, nullptr, p + 1), 0);
    }
    KindTable* gt = rskedsOpenDS(env.store, 5, KT_WITH_CHILDREN);
    ASSERT_NE(gt, nullptr);
    for (RiskObjectHeader* g : grids) ASSERT_EQ(rskedsWriteDS(gt, g), 0);
    rskedsCloseDS(gt);
    RiskVariable* curve = make("Curve");
    curve->kind = 3, curve->role = 5, curve->dataType = 1, curve->valueLength = 8;
    curve->singleGrid = NameValue{32, 0, curve->singleGridBuf};
    // The grid is named in lower case although it was made as "Monthly". The variable is still
    // expected to find it and to report the name as "MONTHLY".
    rskname(rs, &curve->singleGrid, "monthly", 7);
    RiskVariable* surface = make("Surface");
    surface->kind = 3, surface->role = 5, surface->dataType = 1, surface->valueLength = 8;
    const char* dims[] = {"Tenor", "Expiry"};
    for (int32_t i = 0; i < 2; ++i) {
        RiskGridSlot& slot = surface->slots[i];
        slot.grid = grids[i];
        // The dimension value points at the slot's own buffer, so the text is copied there and
        // does not depend on the dims array.
        slot.dimension = NameValue{32, static_cast<int64_t>(std::strlen(dims[i])), slot.dimensionBuf};
        std::memcpy(slot.dimensionBuf, dims[i], std::strlen(dims[i]));
    }
    surface->slotCount = 2;
    RiskVariable* orphan = make("Orphan");
    orphan->kind = 3, orphan->role = 5, orphan->dataType = 1, orphan->valueLength = 8;
    orphan->singleGrid = NameValue{32, 0, orphan->singleGridBuf};
    rskname(rs, &orphan->singleGrid, "Weekly", 6);   /* no such grid in the environment */
    write({curve, surface, orphan});
    fresh();
    RiskSymTable* gtab = rsp_get_rsksymtbl(rs, 18, 0);
    // Grid headers are loaded before the variables are completed, because a variable binds to
    // grids the session already knows. Only headers are asked for, so the point count checked
    // further down shows that completing the variable also completed its grid.
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, gtab, 18, 1), 0);
    RiskSymTable* t = loadAll(1);
    RiskVariable* c = find(t, "CURVE");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rssofiq(rs, &c->h), &c->h);
    EXPECT_EQ(c->arrayByGrid, 1);
    EXPECT_NE(c->flags & RSK_VAR_SINGLE_GRID, 0);
    EXPECT_EQ(text(c->singleGrid), "MONTHLY");
    ASSERT_NE(c->singleGridObject, nullptr);
    auto* g = static_cast<RiskTimeGrid*>(c->singleGridObject->payload);   /* completed with its points */
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->count, 2);
    EXPECT_EQ(g->points->unit, 3);
    RiskVariable* v = find(t, "SURFACE");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(rssofiq(rs, &v->h), &v->h);
    ASSERT_EQ(v->slotCount, 2);
    EXPECT_EQ(text(v->slots[0].grid->name), "MONTHLY");
    EXPECT_EQ(text(v->slots[0].dimension), "Tenor");
    EXPECT_EQ(text(v->slots[1].grid->name), "YEARLY");
    EXPECT_EQ(text(v->slots[1].dimension), "Expiry");
    EXPECT_EQ(static_cast<RiskTimeGrid*>(v->slots[1].grid->payload)->count, 3);
    EXPECT_EQ(v->flags & RSK_VAR_SINGLE_GRID, 0);
    RiskVariable* o = find(t, "ORPHAN");
    ASSERT_NE(o, nullptr);
    // The missing grid shows up only here: loading the headers succeeded for ORPHAN as well, and
    // completing it is what returns null.
    EXPECT_EQ(rssofiq(rs, &o->h), nullptr);
}

}  // namespace
