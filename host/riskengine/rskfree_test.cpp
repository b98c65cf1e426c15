/*
** Tests of the engine's free routines: every object type's in-memory
** object, built by the engine's own routines with its lists and texts,
** gives back all it took from the session's pools (records of shared
** blocks go onto the session's free lists); a freed instrument is
** cleaned down to its record; a freed portfolio takes its counterparty and
** mitigation inputs along and leaves the other portfolios' alone.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "riskkit.h"
#include "testkit.h"

namespace {

// The characters are not copied, so the value is good only as long as the text passed in. The
// length leaves out the terminator.
NameValue nv(const char* t) { return NameValue{(int64_t)std::strlen(t), (int64_t)std::strlen(t), const_cast<char*>(t)}; }

/* Bytes the session's two pools hold. */
uint64_t held(RiskSession* s) { return s->pool->size(s->pool) + s->pool2->size(s->pool2); }

// The memory is zeroed, so links and pointers that a test does not set are null. It comes from the
// first pool, as a loader's blocks would.
template <typename T>
T* block(RiskSession* s, int64_t n = 1) {
    return static_cast<T*>(s->pool->alloc(s->pool, sizeof(T) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
}

/* A counted text of its own in the session pool. */
NameValue text(RiskSession* s, const char* t) {
    NameValue v{};
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(rskvarstr(s, &v, t, static_cast<int64_t>(std::strlen(t))), 0);
    return v;
}

/* One object type: how to build a full in-memory object into *payload, its free routine, what stays. */
struct TypeCase {
    // Shown in the failure trace, since the cases share one loop and would otherwise look alike.
    const char* what;
    // Builders return void so that ASSERT can be used in them. A failed ASSERT leaves only the
    // builder, not the test, which is why the loop looks at the payload again.
    std::function<void(RiskSession*, void**)> build;
    // The free routines share this signature, taking the payload as an untyped pointer; that is
    // what lets one table drive them.
    int32_t (*free)(RiskSession*, void*);
    uint64_t stays = 0;          /* bytes of a record that goes onto a free list of the session */
};

// Each case fills the parts of its object that own memory, since a list or text left empty here
// could be forgotten by the free routine without the test noticing.
TEST(FreeRoutines, EveryTypesObjectGivesBackAllItTookFromThePools) {
    const NameValue a = nv("A"), b = nv("B"), c = nv("C");
    const std::vector<TypeCase> cases = {
        {"source",
         [&](RiskSession* s, void** p) {
             // The first list gets two names and the others one each, so both walking a chain and
             // visiting the three lists are exercised.
             ASSERT_EQ(rskposd(s, p, &a, 0, 0, nullptr), 0);
             auto* src = static_cast<RiskSource*>(*p);
             ASSERT_EQ(rskpdsd(s, src, &a), 0);
             ASSERT_EQ(rskpdsd(s, src, &b), 0);
             ASSERT_EQ(rskcptydataseta(s, src, &c), 0);
             ASSERT_EQ(rskmitdataseta(s, src, &c), 0);
         },
         rskposf},
        {"filter",
         [&](RiskSession* s, void** p) {
             // The filter record is made by hand. Its name and condition text must go back to the
             // pool, but the record moves to the session's list of free filters, hence the one
             // case with bytes that stay.
             auto* f = block<RiskFilter>(s);
             ASSERT_EQ(rskname(s, &f->name, "F", 1), 0);
             const NameValue where = text(s, "x = 1");
             ASSERT_EQ(rskwhru(s, f, &where, where.length, 1), 0);
             *p = f;
         },
         rskwhrf, sizeof(RiskFilter)},
        {"instrument data",
         [&](RiskSession* s, void** p) {
             // Two pairs follow, so the chain has a second link to free. The type name B and the
             // table C sit inside the object and add no blocks.
             ASSERT_EQ(rskdatd(s, p, &a, nullptr, nullptr, 1, &b, &c, 0), 0);
             ASSERT_EQ(rskdata(s, static_cast<RiskInstData*>(*p), &a, &b), 0);
             ASSERT_EQ(rskdata(s, static_cast<RiskInstData*>(*p), &b, &c), 0);
         },
         rskdatf},
        {"report", [&](RiskSession* s, void** p) { ASSERT_EQ(rskrepd(s, p, &a, nullptr, nullptr, &b, &c, nullptr), 0); },
         rskrepf},
        {"time grid",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rsktgdd(s, p, &a, 0, 0, nullptr), 0);
             // Three entries give the grid a chain with a middle as well as a first and a last
             // link.
             for (int i = 0; i < 3; ++i) ASSERT_EQ(rsktgda(s, static_cast<RiskTimeGrid*>(*p), 6, 5, "MONTH", i), 0);
         },
         rsktgdf},
        {"parameter matrix",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskpmxd(s, p, &a, nullptr, nullptr, &b, 1, 8, nullptr), 0);
             auto* m = static_cast<RiskParamMatrix*>(*p);
             // The three name lists get the same treatment: room for two names, then both places
             // filled.
             for (RiskNameList* l : {&m->rows, &m->columns, &m->dimensions}) {
                 ASSERT_EQ(rskpidm(s, l, 2, 0), 0);
                 ASSERT_EQ(rskpida(s, l, "ROW1", 4, 0), 0);
                 ASSERT_EQ(rskpida(s, l, "ROW2", 4, 1), 0);
             }
         },
         rskpmxf},
        {"statistic set",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rsktsgd(s, p, &a, nullptr, nullptr, nullptr), 0);
             ASSERT_EQ(rsktsga(s, static_cast<RiskStatSet*>(*p), 1, &b, &c), 0);
             ASSERT_EQ(rsktsga(s, static_cast<RiskStatSet*>(*p), 2, &c, &b), 0);
         },
         rsktsgf},
        {"counterparty type",
         [&](RiskSession* s, void** p) {
             // The class reference lives on the builder's stack and points at a literal, so the
             // free routine must not try to release it.
             RiskClassRef cls{};
             cls.text = const_cast<char*>("BANKS");
             cls.length = 5;
             ASSERT_EQ(rskcptytyped(s, p, &a, nullptr, nullptr, &cls, &b, &c, nullptr, 1), 0);
             auto* t = static_cast<RiskCptyType*>(*p);
             ASSERT_EQ(rskcptytypev(s, t, &b), 0);
             RiskCptyMethod m{};
             m.name = b;
             // Role is filled with blanks, not left zeroed, as is usual for fixed-width text
             // fields.
             std::memset(m.role, ' ', sizeof m.role);
             ASSERT_EQ(rskcptytypeactd(s, t, 1, &m, nullptr, nullptr), 0);
         },
         rskcptytypef},
        {"mitigation type",
         [&](RiskSession* s, void** p) {
             RiskClassRef cls{};
             cls.text = const_cast<char*>("GUARANTEES");
             cls.length = 10;
             ASSERT_EQ(rskmittyped(s, p, &a, nullptr, nullptr, &cls, nullptr), 0);
             ASSERT_EQ(rskmittypev(s, static_cast<RiskMitType*>(*p), &b), 0);
         },
         rskmittypef},
        {"transition matrix",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rsktmxd(s, p, &a, nullptr, nullptr, 1, 2, nullptr), 0);
             auto* m = static_cast<RiskTransMat*>(*p);
             m->init = block<RiskTmxInit>(s);
             char* states = static_cast<char*>(s->pool->alloc(s->pool, 8, QOV_ALLOC_ZERO));
             // The literal has 8 bytes: three letters, a zero, three letters and the closing zero.
             // The letter D after the escape ends it; an octal digit there would be taken into the
             // escape. tmxinit reads 3 characters, moves on 4 and reads 3 more.
             std::memcpy(states, "AAA\0DEF", 8);
             // These are locals that are gone when the builder returns. That works because tmxinit
             // copies the texts and rsktmxf leaves these pointers of the initialisation alone.
             const NameValue table = nv("LIB.TMX"), time = nv("T"), cdf = nv("NORMAL");
             m->init->name = &m->name;
             m->init->table = &table;
             // Puts the definition into the second pool while its matrix stays in the first, which
             // is why held adds up both pools.
             m->init->pool = s->pool2;
             m->init->timeVariable = &time;
             // One name serves for both functions; the definition still gets two separate copies,
             // so freeing the two texts is not a double free.
             m->init->cdf = m->init->inverseCdf = &cdf;
             m->init->states = states;
             m->init->stateCount = 2;
             m->def = tmxinit(nullptr, s, m->init);
             ASSERT_NE(m->def, nullptr);
         },
         rsktmxf},
        {"counterparty data",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskcptydatasetd(s, p, &a, nullptr, nullptr, &b, &c, 1, nullptr), 0);
             ASSERT_EQ(rskcptydatasetv(s, static_cast<RiskCptyData*>(*p), &a, &b), 0);
             ASSERT_EQ(rskcptydatasetv(s, static_cast<RiskCptyData*>(*p), &b, &c), 0);
         },
         rskcptydatasetf},
        {"project",
         [&](RiskSession* s, void** p) {
             // Only needed for the call: the project checked and freed by the loop is the one
             // returned through p.
             RiskObjectHeader o{};
             ASSERT_EQ(rskprjd(s, p, &a, 0, 0, &o), 0);
             auto* pr = static_cast<RiskProject*>(*p);
             // One entry for each listed code, so that each kind of list in the project has
             // something to free. The code is printed on failure because the calls look the same.
             for (const int32_t code : {RSK_PRJ_FILTER, RSK_PRJ_INPUT_DATA, RSK_PRJ_RFT_SET, RSK_PRJ_ANALYSIS, RSK_PRJ_MODEL,
                                        RSK_PRJ_REPORT, RSK_PRJ_OUTPUT, RSK_PRJ_METHOD_PROJECT, RSK_PRJ_METHOD_POSTVAR,
                                        RSK_PRJ_SEQUENCE, RSK_PRJ_METHOD_INPUT, RSK_PRJ_METHOD_CPTY_INPUT})
                 ASSERT_EQ(rskprja(s, pr, code, &b, nullptr, 0), 0) << code;
             // Ownership goes three levels deep here: the project has a correlation, this has two
             // texts and its settings, and the settings have a text of their own.
             pr->correlation = block<RiskCorrelation>(s);
             pr->correlation->name = text(s, "CORR");
             pr->correlation->dataSet = text(s, "LIB.COPDATA");
             pr->correlation->settings = rskcopulaNew(s);
             pr->correlation->settings->covarianceMatrix = text(s, "COV");
             auto* bucket = block<RiskBucket>(s);
             // With a single bucket, head and tail are the same block, which must be freed once.
             pr->buckets = pr->bucketsTail = bucket;
         },
         rskprjf},
        {"mitigation data",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskmitdatasetd(s, p, &a, nullptr, nullptr, &b, &c, 1, 2, nullptr), 0);
             ASSERT_EQ(rskmitdatasetv(s, static_cast<RiskCptyData*>(*p), &a, &b), 0);
         },
         rskmitdatasetf},
        {"analysis",
         [&](RiskSession* s, void** p) {
             RiskObjectHeader o{};
             ASSERT_EQ(rskanld(s, 0, &a, 0, 0, &o), 0);
             // This routine hands its object back through the header and not through p, so the
             // builder passes it on at the end.
             auto* an = static_cast<RiskAnalysis*>(o.payload);
             for (int32_t kind = 0; kind <= RSK_ANL_INPUT_DATA; ++kind) ASSERT_EQ(rsasimb(s, an, &b, kind), 0);
             ASSERT_EQ(rsafaca(s, an, &c), 0);
             // Room for two names of full width, matching the count of 2 passed in the next call.
             char names[2 * RSK_NAME_MAX] = {};
             ASSERT_EQ(rsascna(s, an, &a, names, 2, 1), 0);
             const NameValue cond = nv("RATING = 'A'");
             // Two probabilities are added, one without a condition and one with, so that both
             // shapes are freed.
             ASSERT_EQ(rsafacp(s, an, &b, 0, 1, 0, 0.5, nullptr), 0);
             ASSERT_EQ(rsafacp(s, an, &c, 0, 1, 2, 0.5, &cond), 0);
             ASSERT_EQ(rsafacg(s, an, &b, 0, 1, 5, 1), 0);
             ASSERT_EQ(rsafacs(s, an, &b, 0, 1, 3, 1, &c, 0, 2, 3, 1), 0);
             /* what the environment's loaders make: group members in one block, lists, the copula */
             auto* group = block<RiskGroupMember>(s, 3);
             group[0].next = &group[1];
             group[1].next = &group[2];
             an->groupFirst = group;
             an->groupLast = &group[2];
             an->groupCount = 3;
             an->sim.alphas = block<double>(s, 2);
             an->sim.horizons = block<int32_t>(s, 2);
             an->copulaName = text(s, "T");
             an->copula = rskcopulaNew(s);
             an->copula->probabilities = block<double>(s, 2);
             an->copula->variances = block<double>(s, 2);
             // The number of lists has to match the arrays below: constraintValues holds two
             // pointers, each to a block of 4 doubles, and both levels must be freed.
             an->constraintLists = 2;
             an->elementCounts = block<int32_t>(s, 2);
             an->constraintValues = block<double*>(s, 2);
             an->constraintValues[0] = block<double>(s, 4);
             an->constraintValues[1] = block<double>(s, 4);
             an->linear.path = static_cast<char*>(s->pool->alloc(s->pool, 16, QOV_ALLOC_ZERO));
             an->bounds.path = static_cast<char*>(s->pool->alloc(s->pool, 16, QOV_ALLOC_ZERO));
             *p = an;
         },
         rskanlf},
        {"aggregation",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskagmd(s, nullptr, nullptr, p, &a, nullptr, nullptr, &b, &c, nullptr, 1, nullptr), 0);
         },
         rskagmf},
        {"securitization",
         [&](RiskSession* s, void** p) {
             // The counts 2 and 1 in the call must agree with the sizes of these arrays.
             const NameValue orders[2] = {nv("FIRST"), nv("SECOND")}, vars[1] = {nv("BALANCE")};
             ASSERT_EQ(rsksecurd(s, p, &a, &b, nullptr, nullptr, &c, &a, nullptr, orders, 2, vars, 1, nullptr), 0);
         },
         rsksecurf},
        {"cross-classification",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskccsd(s, p, &a, nullptr, nullptr, nullptr), 0);
             auto* cc = static_cast<RiskCrossClass*>(*p);
             // Two hierarchies with two entries each, so the free routine has to walk a list
             // within a list.
             for (int i = 0; i < 2; ++i) {
                 RiskHierarchy* h = nullptr;
                 ASSERT_EQ(rskccsa(s, cc, &h), 0);
                 ASSERT_EQ(rskhier(s, cc, h, &b, 0), 0);
                 ASSERT_EQ(rskhier(s, cc, h, &c, 1), 0);
             }
         },
         rskccsf},
        {"transformation set",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskprsd(s, p, &a, 0, 0, nullptr), 0);
             ASSERT_EQ(rskprsa(s, static_cast<RiskRftSet*>(*p), RSK_RFT_METHOD, &b, 0), 0);
             ASSERT_EQ(rskprsa(s, static_cast<RiskRftSet*>(*p), RSK_RFT_LINEAR, &c, 0), 0);
         },
         rskprsf},
        {"portfolio",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rsktdfd(s, p, &a, &b, nullptr, nullptr, &c, nullptr, nullptr), 0);
             // Two entries give the portfolio a chain of more than one link.
             ASSERT_EQ(rsktdft(s, static_cast<RiskPortfolio*>(*p), &b), 0);
             ASSERT_EQ(rsktdft(s, static_cast<RiskPortfolio*>(*p), &c), 0);
         },
         rsktdff},
        {"market data",
         [&](RiskSession* s, void** p) {
             // Read against rskidsd: type 1, tolerance 0, no interval, alignment B, table B, row
             // column C, seed 7, lookup column A and currency B. These texts fit in the object's
             // buffers, so the pair added next is the only separate block.
             ASSERT_EQ(rskidsd(s, p, &a, nullptr, nullptr, 1, 0, nullptr, 'B', &b, &c, nullptr, 7, &a, &b, 0, 0), 0);
             ASSERT_EQ(rskidsa(s, static_cast<RiskMarketData*>(*p), &a, &b), 0);
         },
         rskidsf},
        {"output",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskoutd(s, p, &a, nullptr, nullptr, &b, nullptr, 0, nullptr, 0, 0), 0);
             auto* out = static_cast<RiskOutput*>(*p);
             ASSERT_EQ(rskoutad(s, out, &b, &c), 0);
             const NameValue cube = nv("CUBE1");
             // Only the first two fields are given; the rest of the array is null, so the routine
             // is also called with absent fields.
             const NameValue* fields[RSK_CUBE_FIELDS] = {&cube, &cube};
             ASSERT_EQ(rskoutac(s, out, fields), 0);
         },
         rskoutf},
        {"copula",
         [&](RiskSession* s, void** p) {
             ASSERT_EQ(rskcopulad(s, p, &a, nullptr, nullptr, nullptr), 0);
             auto* cop = static_cast<RiskCopula*>(*p);
             cop->covarianceMatrix = text(s, "COV");
             cop->probabilities = block<double>(s, 3);
             cop->variances = block<double>(s, 3);
         },
         rskcopulaf},
        {"distortion measure",
         [&](RiskSession* s, void** p) {
             // The parameters are attached by hand, as a loader would do after the definition.
             // rskdmsrf must free them before the measure.
             ASSERT_EQ(rskdmsrd(s, p, &a, nullptr, nullptr, &b, 100, nullptr, 0, 1, 1, nullptr), 0);
             static_cast<RiskDistortion*>(*p)->parameters = block<double>(s, 3);
         },
         rskdmsrf},
    };
    for (const TypeCase& x : cases) {
        SCOPED_TRACE(x.what);
        // A fresh kernel and session for each case, so that what one type leaves behind cannot
        // hide or cause a difference in the next.
        qovt::Kernel k;
        qovt::RiskKit kit(k.h);
        RiskSession* s = kit.s;
        // Measured after the session is set up, so its own memory cancels out of the comparison.
        const uint64_t before = held(s);
        void* payload = nullptr;
        x.build(s, &payload);
        ASSERT_NE(payload, nullptr);
        // Guards the test itself: if a builder took nothing from the pools, the equality below
        // would hold without proving anything.
        EXPECT_GT(held(s), before) << "the case builds something to free";
        EXPECT_EQ(x.free(s, payload), 0);
        // Equality works both ways: more bytes mean something was kept, and fewer mean something
        // was freed that the object did not own.
        EXPECT_EQ(held(s), before + x.stays);
        if (x.stays != 0) {
            EXPECT_EQ(static_cast<void*>(s->freeFilters), payload) << "its record is on the free list";
        }
        // The routines share the rule that a null payload is refused with 1.
        EXPECT_EQ(x.free(s, nullptr), 1);
    }
}

/* Name nodes of scenario cash flows and drivers come in shared blocks: they go back onto the session's free list. */
TEST(FreeRoutines, KindNamesOfScenarioCashFlowsAndDriversGoBackOntoTheFreeList) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    const NameValue md = nv("RATES");
    // Taken before the first measurement, so the shared block is part of the starting figure and
    // is expected to stay. Nodes 0 and 1 become legs, 2 and 3 risk factors, 4 and 5 drivers; the
    // links not set below are null from the zeroed block.
    auto* names = block<RiskNameNode>(s, 6);
    // Each name points into its own node's buffer, so nodes have no separate text to free.
    for (int i = 0; i < 6; ++i) names[i].name = NameValue{RSK_NAME_MAX, 1, names[i].buf};
    const uint64_t before = held(s);

    void* cf = nullptr;
    ASSERT_EQ(rskscencfd(s, &cf, &md, nullptr, nullptr, &md, 'V', 0, nullptr, 'I', nullptr), 0);
    auto* c = static_cast<RiskScenarioCf*>(cf);
    c->legs = &names[0];
    names[0].next = &names[1];
    c->legsTail = &names[1];
    void* dv = nullptr;
    ASSERT_EQ(rskdriverd(s, &dv, &md, nullptr, nullptr, nullptr, 2, nullptr, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    auto* d = static_cast<RiskDriver*>(dv);
    d->riskFactors = &names[2];
    names[2].next = &names[3];
    d->drivers = &names[4];
    names[4].next = &names[5];
    for (const char* v : {"X", "Y"}) {
        auto* var = block<RiskDriverVar>(s);
        ASSERT_EQ(rskname(s, &var->name, v, 1), 0);
        ASSERT_EQ(rskname(s, &var->ref1, "R1", 2), 0);
        // Pushed at the front, so the list ends up as Y, then X. Both variables and their texts
        // are separate blocks that rskdriverf must return to the pool.
        var->next = d->variables;
        d->variables = var;
    }
    EXPECT_EQ(rskscencff(s, cf), 0);
    EXPECT_EQ(rskdriverf(s, dv), 0);
    // Had the nodes been freed one by one, or the payloads kept, this figure would differ from the
    // first one.
    EXPECT_EQ(held(s), before) << "only the shared block of names stays";
    int32_t free = 0;
    for (RiskNameNode* n = s->freeKindNames; n != nullptr; n = n->next) {
        // The range check shows that these are the very nodes of the block, and the count of 6
        // that none was lost: two from the cash flow and four from the driver.
        EXPECT_TRUE(n >= names && n < names + 6);
        ++free;
    }
    EXPECT_EQ(free, 6);
}

/* A freed instrument keeps only its record: methods, model entries, defaults, variables and its variable table go. */
TEST(FreeRoutines, AFreedInstrumentIsCleanedDownToItsRecord) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    auto* in = block<RiskInstrument>(s);
    rsk_object_names(&in->h);
    in->h.type = RSK_TYPE_INSTRUMENT;
    // The record already exists at this point, so returning to this figure means that it survived
    // while everything hung onto it went.
    const uint64_t before = held(s);
    ASSERT_EQ(rsktbla(s, &in->varTable, 40, 0, s->pool, &s->instruments, 0), 0);
    const NameValue coupon = nv("COUPON"), ccy = nv("CCY"), pv = nv("BONDPV"), merton = nv("MERTON");
    ASSERT_EQ(rskclsv(s, in, &coupon), 0);
    ASSERT_EQ(rskclsv(s, in, &ccy), 0);
    // One default is a text and the other a number, so both forms are covered.
    ASSERT_EQ(rskdflt(s, in, &ccy, "EUR", 3, 2, 0), 0);
    ASSERT_EQ(rskdflt(s, in, &coupon, nullptr, 0, 1, 0.05), 0);
    ASSERT_EQ(rskactd(s, in, RSK_INST_ACTION_PRICE, &pv, 0, nullptr), 0);
    ASSERT_EQ(rskactd(s, in, 17, &pv, 0, nullptr), 0);
    RiskRoleData role{};
    // The role record is blank-filled before use, so the fields the test does not care about read
    // as blank text.
    std::memset(&role, ' ', sizeof role);
    ASSERT_EQ(rskactd(s, in, 4, &merton, 0, &role), 0);
    ASSERT_GT(held(s), before);
    EXPECT_EQ(rskclsc(s, in), 0);
    EXPECT_EQ(held(s), before);
    // Returning the memory is not enough, because the record lives on: its pointers and counts
    // must be reset too, or the next use would follow them into freed blocks.
    EXPECT_EQ(in->varTable, nullptr);
    EXPECT_EQ(in->vars, nullptr);
    EXPECT_EQ(in->defaults, nullptr);
    EXPECT_EQ(in->roles, nullptr);
    EXPECT_EQ(in->slotCount, 0);
    EXPECT_EQ(in->singles[0].inUse, 0);
    // The second call finds nothing left to free and still reports success, so cleaning may be
    // repeated.
    EXPECT_EQ(rskclsc(s, in), 0) << "a cleaned instrument cleans again";
    /* only an object's own table is released here */
    RiskSymTable* session = rsp_get_rsksymtbl(s, 10, 0);
    // The table of filters belongs to the session, so the routine refuses it with 1. It is fetched
    // again afterwards, because the local pointer alone would not show whether the session still
    // has it.
    EXPECT_EQ(rsktblc(s, &session), 1);
    EXPECT_EQ(rsp_get_rsksymtbl(s, 10, 0) != nullptr, true);
}

TEST(FreeRoutines, AFreedPortfolioTakesItsOwnInputsAlong) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    // Both input tables are set up before the first input is defined.
    ASSERT_EQ(rskcptyinputt(s), 0);
    ASSERT_EQ(rskmitinputt(s), 0);
    const NameValue p1 = nv("P1"), p2 = nv("P2"), pos = nv("POS");
    for (const NameValue* p : {&p1, &p2}) {
        // The same pointer receives each result in turn and is not used afterwards; the inputs are
        // found again by portfolio name.
        RiskPartyInput* in = nullptr;
        ASSERT_EQ(rskcptyinputd(s, &in, p, &pos, nullptr), 0);
        ASSERT_EQ(rskmitinputd(s, &in, p, &pos, nullptr), 0);
    }
    RiskObjectHeader* portfolio = kit.object(RSK_TYPE_PORTFOLIO, "P1");
    // Only the inputs under P1 are removed. The object itself stays usable, as the second call
    // with it further down shows.
    EXPECT_EQ(rsktrad(s, portfolio), 0);
    EXPECT_EQ(rskcptyinput(s, &p1), nullptr);
    EXPECT_EQ(rskmitinput(s, &p1), nullptr);
    EXPECT_NE(rskcptyinput(s, &p2), nullptr) << "another portfolio's inputs stay";
    EXPECT_NE(rskmitinput(s, &p2), nullptr);
    // Nothing to remove counts as success, not as an error.
    EXPECT_EQ(rsktrad(s, portfolio), 0) << "a portfolio without inputs";
    // This object has the name P2, under which inputs do exist, but the wrong type. The call must
    // be refused on the type before the name is used, and the last check confirms that the inputs
    // of P2 are still there.
    EXPECT_EQ(rsktrad(s, kit.object(41, "P2")), 1) << "not a portfolio";
    EXPECT_NE(rskcptyinput(s, &p2), nullptr);
}

}  // namespace
