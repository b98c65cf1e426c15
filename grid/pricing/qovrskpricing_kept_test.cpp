/*
** Position pricing that runs a state's main block straight and keeps what
** a position's states share: the direct run and its context, an abort set
** in a state, position variables and a currency assigned in a state, and
** the kept answers of which variables a method leaves.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "grid/pricing/qovrskpricing_fixture_test.h"

namespace {

using namespace pricingtest;

/* The direct runs of the tests' set-up: each one checks that the runtime's context names the running method. */
RuntimeCtx gDirectCtx{};
int32_t gDirectRuns = 0, gDirectContextWrong = 0;
QovStatus directEntry(DvxExec* e, DvxMethod* m, int32_t block) {
    ++gDirectRuns;
    if (gDirectCtx.method != gProg->price || gDirectCtx.block != block || gDirectCtx.exech != e) ++gDirectContextWrong;
    return gProg->api->run(e, m, block);
}
void directSetUp(ThreadCtx* t, MethodSpec* m, QovrskDirectRun* out) {
    *out = QovrskDirectRun{};
    /* as the grid's method run has done by now: the slot has the thread's journal */
    t->journalExec = t->exec;
    out->run = directEntry;
    out->exec = t->exec;
    out->method = m;
    out->ctx = &gDirectCtx;
}
void noDirectRun(ThreadCtx*, MethodSpec*, QovrskDirectRun* out) { *out = QovrskDirectRun{}; }

/*
** Where the set-up makes a direct run, every state's main block goes
** straight to it (the base case still through the method run), the
** runtime's context naming the method during each run and idle after;
** the rows are those of runs made through the method run.
*/
TEST(PricePosition, AStatesMainBlockRunsStraightWhereTheSetUpMakesADirectRunAndPricesAsTheMethodRun) {
    const int32_t S = 3, G = 2, N = 4;
    std::vector<double> rows[3];
    const QovrskDirectPrep setUps[3] = {nullptr, noDirectRun, directSetUp};
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        Pricing p(1, S, G);
        p.q.directRun = setUps[k];
        gRuns = 0;
        gDirectRuns = gDirectContextWrong = 0;
        gDirectCtx = RuntimeCtx{};
        ASSERT_EQ(p.price(N), QOV_OK);
        EXPECT_EQ(gRuns, k == 2 ? N : N * (1 + S * G));
        EXPECT_EQ(gDirectRuns, k == 2 ? N * S * G : 0);
        EXPECT_EQ(gDirectContextWrong, 0);
        EXPECT_EQ(gDirectCtx.method, nullptr);
        EXPECT_EQ(gDirectCtx.exech, nullptr);
        if (k == 2) {
            EXPECT_EQ(gDirectCtx.block, -1);
        }
        for (int32_t i = 0; i < N; ++i) {
            const double* r = p.row(0, i);
            rows[k].insert(rows[k].end(), r, r + (G * S + 1) * 2);
        }
        EXPECT_EQ(std::memcmp(rows[k].data(), rows[0].data(), rows[0].size() * sizeof(double)), 0);
    }
    EXPECT_EQ(rows[0][2 * 1], rf1(0, 1));
}

/*
** The grid's direct run is made for an untraced slot whose journal the
** method run has already given it, with the slot's runtime context; a
** traced slot, a journal not given yet or a method without code run
** through the method run.
*/
TEST(PricePosition, TheGridsDirectRunIsMadeOnlyWhereTheMethodRunWouldDoNoMore) {
    Pricing p(2, 1, 1);
    ASSERT_EQ(p.price(1), QOV_OK);
    RuntimeCtx contexts[2]{};
    RuntimeCtx* list[2] = {&contexts[0], &contexts[1]};
    p.prog.x.contexts = list;
    p.prog.runtime[QRI_W_NODE] = &p.ns;
    ThreadCtx* t = p.q.threads[1];
    QOVJournal* const journal = t->journal;
    QOVJournal other{};
    MethodSpec codeless{};
    struct Case {
        int32_t traced, tracedSlot;
        bool journalGiven, withCode, made;
    } cases[] = {
        {0, 1, true, true, true},   {1, 0, true, true, true},   {1, 1, true, true, false},
        {0, 0, false, true, false}, {0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.traced << " " << c.tracedSlot << " " << c.journalGiven << " "
                                        << c.withCode);
        p.ns.trace = TraceSettings{};
        p.ns.trace.enabled = c.traced;
        p.ns.trace.slot = c.tracedSlot;
        t->exec = p.prog.exec(1);
        t->journal = c.journalGiven ? journal : &other;
        t->journalExec = c.journalGiven ? t->exec : nullptr;
        QovrskDirectRun d{};
        d.run = directEntry;
        ostrelDirectRunOnSlot(t, c.withCode ? p.prog.price : &codeless, &d);
        EXPECT_EQ(d.run != nullptr, c.made);
        if (c.made) {
            EXPECT_EQ(d.run, p.prog.api->run);
            EXPECT_EQ(d.exec, t->exec);
            EXPECT_EQ(d.ctx, &contexts[1]);
            EXPECT_EQ(d.method, p.prog.price);
        }
    }
    t->journal = journal;
    p.prog.x.contexts = nullptr;
    p.prog.runtime[QRI_W_NODE] = nullptr;
}

/* Model groups whose run sets "_Project_Abort_" to 4 on the slot at the gAbortingGroupCall-th age-index call. */
int32_t gAbortingGroupCall = 0, gGroupCalls = 0;
int32_t abortingGroups(CmpExecutor* x, int32_t, int32_t, int32_t block, MethodSpec*, DvxExec* e) {
    if (block == DVX_BLOCK_AGE_INDEX && ++gGroupCalls == gAbortingGroupCall)
        *gProg->api->numAddress(x->sysVars[CMPE_SV_PROJECTABORT], e) = 4;
    return 0;
}

/*
** A project abort set in a state ends the position right after that
** state's run, whether the method sets it or the model groups asked for
** in the state do, through the method run and the direct run alike; a
** method that only reads it prices every state. The position has three
** states of two horizons: rf1 is 11 in the second state's first horizon.
*/
TEST(PricePosition, AnAbortSetInAStateEndsThePositionAfterThatStatesRun) {
    const char* setsIt = "Value = rf1; Delta = rf2; if rf1 = 11 then _Project_Abort_ = 3;";
    const char* readsIt = "Value = rf1; Delta = rf2; a = _Project_Abort_;";
    struct Case {
        const char* text;
        int32_t groupCall;  /* > 0: the model groups set it at that call */
        int32_t runs, code; /* main-block runs made, the abort code (0: the position prices) */
    } cases[] = {
        {setsIt, 0, 1 + 2 + 1, 3},
        {readsIt, 2, 1 + 2 + 1, 4},
        {readsIt, 0, 1 + 3 * 2, 0},
    };
    for (const Case& c : cases)
        for (const QovrskDirectPrep direct : {static_cast<QovrskDirectPrep>(nullptr), directSetUp}) {
            SCOPED_TRACE(testing::Message()
                         << c.text << ", groups at " << c.groupCall << ", direct " << (direct != nullptr));
            Pricing p(1, 3, 2, c.text);
            p.q.directRun = direct;
            p.prog.x.sysVars[CMPE_SV_PROJECTABORT] = p.prog.api->findSymbol(p.prog.c, "_Project_Abort_", 15, nullptr);
            ASSERT_NE(p.prog.x.sysVars[CMPE_SV_PROJECTABORT], nullptr);
            if (c.groupCall > 0) p.prog.runtime[QRI_RUNMODGROUPSCOMMON] = reinterpret_cast<void*>(&abortingGroups);
            gAbortingGroupCall = c.groupCall;
            gGroupCalls = 0;
            gRuns = 0;
            gDirectRuns = 0;
            gDirectCtx = RuntimeCtx{};
            EXPECT_EQ(p.price(1, PRICED, 1.0), c.code != 0 ? QOVRSK_S_FAILED : QOV_OK);
            EXPECT_EQ(gRuns + gDirectRuns, c.runs);
            EXPECT_EQ(p.q.threads[0]->projectAbortCode, c.code);
        }
}

/*
** N positions of holdings 1 + pos % 7 priced on one thread by the method
** run, then by the direct run: every state's two values are want(pos, s,
** j) and every base case's value is base(pos).
*/
template <class Want, class Base>
void expectEitherRun(Pricing& p, int32_t N, int32_t S, int32_t G, Want want, Base base) {
    for (const QovrskDirectPrep direct : {static_cast<QovrskDirectPrep>(nullptr), directSetUp}) {
        p.q.directRun = direct;
        ASSERT_EQ(p.price(N), QOV_OK);
        for (int32_t pos = 0; pos < N; ++pos) {
            const double* r = p.row(0, pos);
            for (int32_t s = 0; s < S; ++s)
                for (int32_t j = 0; j < G; ++j) {
                    const std::pair<double, double> w = want(pos, s, j);
                    const double* v = r + (j * S + s) * 2;
                    EXPECT_EQ(v[0], w.first) << "position " << pos << " state " << s << " horizon " << j;
                    EXPECT_EQ(v[1], w.second) << "position " << pos << " state " << s << " horizon " << j;
                }
            EXPECT_EQ(r[2 * S * G], base(pos)) << "position " << pos;
        }
    }
}

/* Model groups whose run sets the slot's "Holding" to 5 at a position's second age-index call (its second state). */
int32_t holdingGroups(CmpExecutor* x, int32_t, int32_t, int32_t block, MethodSpec*, DvxExec* e) {
    if (block == DVX_BLOCK_INST_INIT) gGroupCalls = 0;
    if (block == DVX_BLOCK_AGE_INDEX && ++gGroupCalls == 2)
        *gProg->api->numAddress(gProg->api->findSymbol(x->compiler, "Holding", 7, nullptr), e) = 5;
    return 0;
}

/*
** A position variable assigned in a state holds from that state on, in
** the interpreter and in native code alike, whether the method assigns it
** or the model groups asked for in the state do: a holding, a short
** position, a currency (converted at its own spot) and a collateral flag
** (a mitigant's value goes to 0). Three states of two horizons: rf1 is 11
** in the second state's first horizon; each position's base case and first
** state have its own holding h in USD.
*/
TEST(PricePosition, APositionVariableAssignedInAStateHoldsFromThatStateOnInBothBackEnds) {
    const auto atSecond = [](const char* assignment) {
        return std::string("Value = rf1; Delta = rf2; if rf1 = 11 then ") + assignment + ";";
    };
    struct Case {
        std::string text;
        bool groups;         /* the model groups set the holding to 5 */
        double value, delta; /* the factors from the second state on, of h when h is 0 */
        bool perHolding;
    } cases[] = {
        {atSecond("Holding = 5"), false, 5, 5, false},     {atSecond("ShortPosition = 1"), false, -1, -1, true},
        {atSecond("Currency = 'EUR'"), false, 2, 2, true}, {atSecond("Collateral = 1"), false, 0, 1, true},
        {"Value = rf1; Delta = rf2;", true, 5, 5, false},
    };
    const int32_t S = 3, G = 2, N = 3;
    for (const char* native : {"0", "1"})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "native " << native << ": " << c.text << (c.groups ? ", groups" : ""));
            ProgramShape shape;
            shape.nativeCode = native;
            Pricing p(1, S, G, c.text.c_str(), runOnSlot, shape);
            ASSERT_EQ(p.prog.api->nativeCode(static_cast<DvxMethod*>(p.prog.price->compiled), DVX_BLOCK_MAIN),
                      native[0] - '0');
            if (c.groups) p.prog.runtime[QRI_RUNMODGROUPSCOMMON] = reinterpret_cast<void*>(&holdingGroups);
            const auto want = [&](int32_t pos, int32_t s, int32_t j) {
                const double h = 1 + pos % 7;
                const double fv = s == 0 ? h : (c.perHolding ? c.value * h : c.value);
                const double fd = s == 0 ? h : (c.perHolding ? c.delta * h : c.delta);
                return std::pair<double, double>(fv * rf1(j, s), fd * rf2(j, s));
            };
            expectEitherRun(p, N, S, G, want, [](int32_t pos) { return (1 + pos % 7) * baseState[0]; });
        }
}

/* The loader's look-up for two methods: "price" for a holding of 1, "sets" for any other. */
MethodSpec gSets{};
MethodSpec* priceOrSets(void**, CmpExecutor* x, int32_t slot, char* name, int32_t* mc, int32_t* reps) {
    const DvxApi* api = gProg->api;
    const double* h =
        api->numAddress(api->findSymbol(x->compiler, "Holding", 7, nullptr), api->slotHandle(x->compiler, slot));
    MethodSpec* m = h != nullptr && *h == 1 ? gProg->price : &gSets;
    std::snprintf(name, 33, "%.32s", m->name);
    *mc = *reps = 0;
    return m;
}

/*
** What a position found of its method's statements holds for that method
** only: a position whose method only reads "_Project_Abort_" followed on
** the same thread by one whose method sets it in the second state ends
** after that state, through the method run and the direct run alike.
*/
TEST(PricePosition, ThePositionAfterOneWhoseMethodLeavesTheAbortEndsWhereItsOwnMethodSetsIt) {
    const std::string text =
        "Value = rf1; Delta = rf2; a = _Project_Abort_;\nendmethod;\nmethod sets kind=pricing;\n"
        "Value = rf1; Delta = rf2; if rf1 = 11 then _Project_Abort_ = 3;";
    for (const QovrskDirectPrep direct : {static_cast<QovrskDirectPrep>(nullptr), directSetUp}) {
        SCOPED_TRACE(direct != nullptr);
        Pricing p(1, 3, 2, text.c_str());
        p.q.directRun = direct;
        p.prog.x.sysVars[CMPE_SV_PROJECTABORT] = p.prog.api->findSymbol(p.prog.c, "_Project_Abort_", 15, nullptr);
        gSets = MethodSpec{};
        std::snprintf(gSets.name, sizeof gSets.name, "sets");
        gSets.compiled = p.prog.api->methodByName(p.prog.c, "sets", 4);
        ASSERT_NE(gSets.compiled, nullptr);
        p.prog.findMethod(priceOrSets);
        gRuns = 0;
        gDirectRuns = 0;
        gDirectCtx = RuntimeCtx{};
        EXPECT_EQ(p.price(2), QOVRSK_S_FAILED);
        EXPECT_EQ(gRuns + gDirectRuns, (1 + 3 * 2) + (1 + 2 + 1));
        EXPECT_EQ(p.q.threads[0]->projectAbortCode, 3);
    }
}

/*
** A runtime whose FX lookup tells the pair it finds through the slot's FX
** record, as the installed one does: USD is the numeraire (1, the record
** untouched), EUR the market variable rf1, JPY its inverse.
*/
RuntimeCtx gPairCtx{};
RuntimeCtx* pairContext(CmpExecutor*, int32_t) { return &gPairCtx; }
double pairedSpot(CmpExecutor* x, DvxExec* e, const char* code, uint8_t) {
    if (std::memcmp(code, "USD", 3) == 0) return 1.0;
    FxSpotRecord& r = gPairCtx.fxSpot;
    r.lookedUp = 1;
    r.inverse = std::memcmp(code, "JPY", 3) == 0 ? 1 : 0;
    r.pair = std::memcmp(code, "EUR", 3) == 0 || r.inverse != 0 ? gProg->api->findSymbol(x->compiler, "rf1", 3, nullptr)
                                                                : nullptr;
    if (r.pair == nullptr) return std::bit_cast<double>(0xFFFFFE0000000000ull);
    const double v = *gProg->api->numAddress(r.pair, e);
    return r.inverse != 0 ? 1.0 / v : v;
}
const char* gGroupCurrency = "EUR";
/* Model groups whose run sets the slot's "Currency" to gGroupCurrency at a position's second state. */
int32_t currencyGroups(CmpExecutor* x, int32_t, int32_t, int32_t block, MethodSpec*, DvxExec* e) {
    if (block == DVX_BLOCK_INST_INIT) gGroupCalls = 0;
    if (block == DVX_BLOCK_AGE_INDEX && ++gGroupCalls == 2)
        std::memcpy(gProg->api->charValue(gProg->api->findSymbol(x->compiler, "Currency", 8, nullptr), e)->text,
                    gGroupCurrency, 3);
    return 0;
}

/*
** A currency assigned in a state, by the method or by the model groups,
** converts that state and the further ones at their own spot where the
** runtime binds the pair of the position's first currency: from the
** numeraire to a pair, from a pair to the numeraire and to an inverted
** pair, in the interpreter and in native code. rf1 is 11 in the second
** state's first horizon and is the pair's value in every state.
*/
TEST(PricePosition, ACurrencyAssignedInAStateIsConvertedAtItsOwnSpotWhereTheRuntimeBindsPairs) {
    const auto spot = [](const std::string& code, double rate) {
        return code == "USD" ? 1.0 : (code == "JPY" ? 1.0 / rate : rate);
    };
    struct Case {
        const char *from, *to;
        bool groups;
    } cases[] = {{"USD", "EUR", false},
                 {"EUR", "USD", false},
                 {"EUR", "JPY", false},
                 {"USD", "EUR", true},
                 {"EUR", "USD", true}};
    const int32_t S = 3, G = 2, N = 3;
    for (const char* native : {"0", "1"})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "native " << native << ": " << c.from << " to " << c.to
                                            << (c.groups ? " by the groups" : " by the method"));
            const std::string text =
                c.groups ? "Value = rf1; Delta = rf2;"
                         : std::string("Value = rf1; Delta = rf2; if rf1 = 11 then Currency = '") + c.to + "';";
            ProgramShape shape;
            shape.nativeCode = native;
            Pricing p(1, S, G, text.c_str(), runOnSlot, shape);
            ASSERT_EQ(p.prog.api->nativeCode(static_cast<DvxMethod*>(p.prog.price->compiled), DVX_BLOCK_MAIN),
                      native[0] - '0');
            p.prog.runtime[QRI_GETFXSPOT] = reinterpret_cast<void*>(&pairedSpot);
            p.prog.runtime[QRI_GETRUNTIMECTX] = reinterpret_cast<void*>(&pairContext);
            if (c.groups) p.prog.runtime[QRI_RUNMODGROUPSCOMMON] = reinterpret_cast<void*>(&currencyGroups);
            gGroupCurrency = c.to;
            p.codes = {c.from};
            const auto want = [&](int32_t pos, int32_t s, int32_t j) {
                const double h = 1 + pos % 7;
                const double x = spot(s == 0 ? c.from : c.to, rf1(j, s));
                return std::pair<double, double>(x * (h * rf1(j, s)), x * (rf2(j, s) * h));
            };
            const auto base = [&](int32_t pos) { return spot(c.from, baseState[0]) * ((1 + pos % 7) * baseState[0]); };
            expectEitherRun(p, N, S, G, want, base);
        }
}

}  // namespace
