/*
** Tests of GET_MIT_VAL and SET_MIT_VAL on the real method compiler, four
** pricing slots of a Captain whose threads each evaluate a position with
** their own output-variable values (the roll-up list MTM, EXPOSURE); the
** output-variable lookup of slot 54 by kind; the compile-time refusals.
*/
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"

namespace rskt {
namespace {

constexpr int32_t kSlots = 4;

NameInfo named(const char* name) {
    NameInfo v{};
    snprintf(v.name, sizeof v.name, "%s", name);
    return v;
}

class MitVal : public Executor {
protected:
    QovrskPrivate q{};
    std::vector<std::unique_ptr<ThreadCtx>> threads;
    ThreadCtx* threadPtrs[kSlots] = {};
    double values[kSlots][2] = {};
    NameInfo rollup[2] = {named("MTM"), named("EXPOSURE")};
    NameInfo client[1] = {named("PL")};

    void SetUp() override {
        Executor::SetUp();
        q.threadCount = kSlots;
        q.threads = threadPtrs;
        for (int32_t s = 0; s < kSlots; ++s) {
            threads.push_back(std::make_unique<ThreadCtx>());
            threadPtrs[s] = threads.back().get();
            values[s][0] = 100.0 + s;
            values[s][1] = 200.0 + s;
        }
        auto* n = static_cast<NodeState*>(node);
        n->query.rollupVars = rollup;
        n->query.rollupVarCount = 2;
        n->outVars = client;
        n->outVarCount = 1;
        runtime()[QRI_W_COMPUTE] = &q;
    }
    void TearDown() override {
        if (runtime() != nullptr) runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    /* Each slot's thread evaluates a position with its values (or none) on the slot's handle. */
    void evaluate(bool withValues) {
        for (int32_t s = 0; s < kSlots; ++s) {
            threadPtrs[s]->exec = exec(s);
            threadPtrs[s]->vectors.words[PDVW_PRICES] = withValues ? values[s] : nullptr;
        }
    }
};

TEST_F(MitVal, EachSlotReadsAndSetsItsOwnPositionsValues) {
    ASSERT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
    ASSERT_EQ(compileAndInit("method g; m = get_mit_val('MTM'); e = get_mit_val('exposure'); endmethod;"
                             "method s; call set_mit_val('EXPOSURE', 0); e = get_mit_val('EXPOSURE'); "
                             "call set_mit_val('MTM', m * 2); endmethod;"),
              QOV_OK);
    EXPECT_EQ(rt<int32_t (*)(CmpExecutor*)>(86)(x), 1);
    evaluate(true);
    for (int32_t s = 0; s < kSlots; ++s) {
        ASSERT_EQ(runNamed("g", s), QOV_OK);
        EXPECT_EQ(num("m", s), 100.0 + s);
        EXPECT_EQ(num("e", s), 200.0 + s);
        ASSERT_EQ(runNamed("s", s), QOV_OK);
        EXPECT_EQ(num("e", s), 0);
        EXPECT_EQ(values[s][0], 2 * (100.0 + s));
        EXPECT_EQ(values[s][1], 0);
    }
    /* outside an evaluation with values: missing, and nothing is set */
    evaluate(false);
    for (int32_t s = 0; s < kSlots; ++s) {
        ASSERT_EQ(runNamed("g", s), QOV_OK);
        EXPECT_TRUE(std::isnan(num("m", s)));
        ASSERT_EQ(runNamed("s", s), QOV_OK);
        EXPECT_TRUE(std::isnan(num("e", s)));
    }
    /* a thread evaluating on another handle is not the running one */
    evaluate(true);
    threadPtrs[1]->exec = exec(2);
    ASSERT_EQ(runNamed("g", 1), QOV_OK);
    EXPECT_TRUE(std::isnan(num("m", 1)));
}

TEST_F(MitVal, TheChecksRefuseBadCallSitesAndARefusedSetStillMarksTheExecutor) {
    struct Refusal {
        const char* statement;
        int32_t kind;
        const wchar_t* message;
    };
    const Refusal refused[] = {
        {"m = get_mit_val('MTM', 'X');", CMPE_KIND_PRICING,
         L"The function GET_MIT_VAL expects one argument that is a literal string specifying an output variable name."},
        {"m = get_mit_val(c);", CMPE_KIND_PRICING,
         L"The function 'GET_MIT_VAL' expects the first argument to be a literal string specifying an output variable name."},
        {"m = get_mit_val('NOPE');", CMPE_KIND_PRICING,
         L"The variable name 'NOPE' is not defined as a simulated output variable in the risk project."},
        {"call set_mit_val('MTM');", CMPE_KIND_PRICING, L"The function SET_MIT_VAL expects 2 arguments."},
        {"call set_mit_val(c, 1);", CMPE_KIND_PRICING, L"The function 'SET_MIT_VAL' expects the first argument"},
        /* the General's list on the General: MTM is not in it */
        {"m = get_mit_val('MTM');", -CMPE_KIND_PRICING, L"The variable name 'MTM' is not defined as a simulated output"},
        /* a kind whose lookups have no list */
        {"m = get_mit_val('MTM');", CMPE_KIND_TRANSFORM,
         L"A software failure occurred attempting to look up output variable 'MTM' in 'GET_MIT_VAL'."},
    };
    for (const Refusal& r : refused) {
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        static_cast<NodeState*>(node)->isGeneral = r.kind < 0 ? 1 : 0;
        ASSERT_EQ(make(1, r.kind < 0 ? -r.kind : r.kind), QOV_OK);
        QOVJournal* jnl = api->compileJournal(x->compiler);
        size_t had = count(journalLines(jnl), r.message);
        EXPECT_NE(compile(std::string("length c $ 8; method m; ") + r.statement + " endmethod;"), QOV_OK) << r.statement;
        EXPECT_EQ(count(journalLines(jnl), r.message), had + 1) << r.statement;
        bool set = std::string(r.statement).find("set_mit_val") != std::string::npos;
        EXPECT_EQ(rt<int32_t (*)(CmpExecutor*)>(86)(x), set ? 1 : 0) << r.statement;
    }
    /* on the General its client list serves */
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    static_cast<NodeState*>(node)->isGeneral = 1;
    ASSERT_EQ(make(1, CMPE_KIND_POSTVALUE), QOV_OK);
    EXPECT_EQ(compile("method m; p = get_mit_val('pl'); endmethod;"), QOV_OK);
}

/*
** A pricing pass, before any query set its roll-up list: the names resolve
** in the priced variables, so a mitigation method's SET_MIT_VAL reaches the
** slot of that variable in the position's values.
*/
TEST_F(MitVal, BeforeTheRollUpListThePricedVariablesServeInTheirValueOrder) {
    NodeState& ns = *static_cast<NodeState*>(node);
    NameInfo priced[2] = {named("EXPOSURE"), named("COLLATERALVALUE")};
    ns.query.rollupVars = nullptr;
    ns.query.rollupVarCount = 0;
    ns.statCols = priced;
    ns.statColCount = 2;
    ASSERT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
    ASSERT_EQ(compileAndInit("method s; c = get_mit_val('CollateralValue'); call set_mit_val('COLLATERALVALUE', c + 1); "
                             "endmethod;"),
              QOV_OK);
    EXPECT_EQ(rt<int32_t (*)(CmpExecutor*)>(86)(x), 1);
    evaluate(true);
    for (int32_t s = 0; s < kSlots; ++s) {
        ASSERT_EQ(runNamed("s", s), QOV_OK);
        EXPECT_EQ(num("c", s), 200.0 + s);
        EXPECT_EQ(values[s][0], 100.0 + s);
        EXPECT_EQ(values[s][1], 201.0 + s);
    }
    /* a name outside the priced variables is still refused, and without either list nothing resolves */
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    EXPECT_NE(compile("method m; v = get_mit_val('MTM'); endmethod;"), QOV_OK);
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ns.statCols = nullptr;
    ns.statColCount = 0;
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    EXPECT_NE(compile("method m; v = get_mit_val('EXPOSURE'); endmethod;"), QOV_OK);
    /* the roll-up list, once set, is the one that serves */
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ns.statCols = priced;
    ns.statColCount = 2;
    ns.query.rollupVars = rollup;
    ns.query.rollupVarCount = 2;
    ASSERT_EQ(make(1, CMPE_KIND_PRICING), QOV_OK);
    EXPECT_EQ(compile("method m; v = get_mit_val('MTM'); endmethod;"), QOV_OK);
    ns.statCols = nullptr;
    ns.statColCount = 0;
}

}  // namespace
}  // namespace rskt
