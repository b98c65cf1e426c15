/*
** Tests of the executor: creation and installation by kind, the runtime
** contexts across installations, the slot accessors with and without a
** context, and method runs with tracing, all through the runtime
** instance's slots on the real method compiler.
*/
#include <cmath>

#include <atomic>
#include <thread>

#include "cmpexecfixture_test.h"

namespace rskt {
namespace {

// Drives an executor through the numbered function slots of a runtime instance and checks what
// each call leaves behind. A test usually calls make, compiles method text, runs a spec on one
// execution slot, and then reads that slot's context through ctx or its variables through exec.
// The callbacks recordRun and checkSlot are registered as routines, so compiled methods call them
// in mid-run; they report through globals, which a test resets before its runs. Traced adds trace
// settings and ready compiled methods on top of the common fixture.
TEST_F(Executor, KindsInstallTheirFunctionsAndTheMaximumHorizon) {
    const std::string dg = "method q kind=pricing; v = _DGVAL(); call __Tornavel(); endmethod;";
    const std::string mh = "method h kind=pricing; v = _MaxHorizon_; endmethod;";
    struct Case { int32_t kind; bool functions; bool maxHorizon; };
    const Case cases[] = {{4, true, true}, {3, true, true}, {9, true, true}, {10, true, true},
                          {1, false, true}, {8, false, true}, {2, false, false}};
    for (const Case& c : cases) {
        // The framework has already run SetUp once, so each round tears down first and ends set
        // up, which leaves the closing TearDown its pair.
        TearDown();
        SetUp();
        ASSERT_EQ(make(2, c.kind, 7), QOV_OK) << c.kind;
        EXPECT_EQ(x->kind, c.kind);
        EXPECT_EQ(*reinterpret_cast<int32_t*>(&runtime()[QRI_W_SLOTCOUNT]), 2);
        EXPECT_EQ(*reinterpret_cast<uint8_t*>(&runtime()[QRI_W_INSTALLFLAG]), 1);
        // Compiling is the probe: dg calls _DGVAL and __Tornavel, so for kinds 1, 8 and 2 the
        // compile must fail.
        EXPECT_EQ(compile(dg) == QOV_OK, c.functions) << c.kind;
        // A new fixture keeps the failed compile of dg away from the horizon checks.
        TearDown();
        SetUp();
        ASSERT_EQ(make(2, c.kind, 7), QOV_OK);
        EXPECT_EQ(x->maxHorizonSym != nullptr, c.maxHorizon) << c.kind;
        EXPECT_EQ(api->findSymbol(x->compiler, "_MaxHorizon_", 12, nullptr) != nullptr, c.maxHorizon) << c.kind;
        if (c.maxHorizon) {
            ASSERT_EQ(compile(mh), QOV_OK);
            // The 7 given to make travels twice: into the executor's field, and through
            // _MaxHorizon_ into the method's v on slot 0.
            EXPECT_EQ(x->maxHorizon, 7.0);
            MethodSpec h = spec("h", 3);
            ASSERT_EQ(run(&h), QOV_OK);
            DvxSymbol* v = api->findSymbol(x->compiler, "v", 1, nullptr);
            EXPECT_EQ(*api->numAddress(v, exec(0)), 7.0);
        }
    }
}

/* The object-instance symbols belong to their kinds alone: _rollup_ to the roll-up kind, _msgds_ to kinds 4 to 7. */
TEST_F(Executor, OnlyTheirKindsGetTheRollupAndMessageObjects) {
    for (int32_t kind = 1; kind <= 10; ++kind) {
        TearDown();
        SetUp();
        ASSERT_EQ(make(1, kind), QOV_OK) << kind;
        // Comparing with the kind test checks absence as well as presence: kind 5 must have
        // _msgds_ but not _rollup_, kind 9 the reverse.
        EXPECT_EQ(api->findSymbol(x->compiler, "_rollup_", 8, nullptr) != nullptr, kind == 9) << kind;
        EXPECT_EQ(api->findSymbol(x->compiler, "_msgds_", 7, nullptr) != nullptr, kind >= 4 && kind <= 7) << kind;
    }
}

TEST_F(Executor, DgvalKeepsTheInitialResultAndBridgeRecordsCarryTheOneProcessFlag) {
    testNodeSetOneProcess(node, 1);
    ASSERT_EQ(make(3, 4), QOV_OK);
    // v is set to 5 first, so a _DGVAL that assigned nothing would show as 5 instead of missing.
    ASSERT_EQ(compile("method q kind=pricing; v = 5; v = _DGVAL(); call __Tornavel(); endmethod;"), QOV_OK);
    MethodSpec q = spec("q", 3);
    ASSERT_EQ(run(&q), QOV_OK);
    DvxSymbol* v = api->findSymbol(x->compiler, "v", 1, nullptr);
    double got = *api->numAddress(v, exec(0));
    // A missing value is a NaN, the one kind of double that differs from itself; an equality check
    // against it would fail.
    EXPECT_TRUE(got != got) << "the compiler's initial result value (missing) is kept: " << got;
    auto* bridge = static_cast<TornavelBridge*>(runtime()[QRI_W_BRIDGE]);
    ASSERT_NE(bridge, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bridge[i].slot, i);
        EXPECT_EQ(bridge[i].oneProcess, 1);
    }
}

TEST_F(Executor, CreationWithoutACompilerRecordLeavesNothing) {
    // Taken before the node is cleared, so the comparison at the end shows that a refused creation
    // gives back whatever it took from the pool.
    uint64_t before = static_cast<QOVPool*>(runtime()[QRI_W_POOL])->size(static_cast<QOVPool*>(runtime()[QRI_W_POOL]));
    runtime()[QRI_W_NODE] = nullptr;
    DvxCreateParams p{};
    p.slotCount = 1;
    EXPECT_EQ(rt<CreateFn>(QRI_CREATECMPEXECUTOR)(runtime(), &p), nullptr);
    auto* pool = static_cast<QOVPool*>(runtime()[QRI_W_POOL]);
    EXPECT_EQ(pool->size(pool), before);
}

TEST_F(Executor, ReinstallationKeepsPoolsClearsFieldsAndWritesTheNumeraire) {
    ASSERT_EQ(make(3, 4), QOV_OK);
    // Kept to compare addresses after the second installation: each context must go on with the
    // very same pool, not an equal new one.
    QOVPool* pools[3];
    for (int32_t i = 0; i < 3; ++i) {
        RuntimeCtx* r = ctx(i);
        ASSERT_NE(r, nullptr);
        pools[i] = r->pool;
        ASSERT_NE(pools[i], nullptr);
        EXPECT_EQ(std::string(r->fxSpot.numeraire, 3), "   ") << "no project: three blanks";
        EXPECT_EQ(std::string(r->fxCurve.numeraire, 3), "   ");
        // Nonzero marks, so that the zeros read after reinstallation prove a clearing and not
        // merely untouched fields.
        r->instNum = 9;
        r->fxWarnings = 4;
        r->resultSetIdx = 2;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&runtime()[QRI_W_NUMERAIRE]), 3), "   ");
    CmpInstallOptions o{12, 0};
    ASSERT_EQ(rt<InstallFn>(QRI_INSTALLFUNCS)(x, 3, &o), QOV_OK);
    // The byte follows the latest installation: it is 1 after make in the kinds test and 0 after
    // this one.
    EXPECT_EQ(*reinterpret_cast<uint8_t*>(&runtime()[QRI_W_INSTALLFLAG]), 0);
    for (int32_t i = 0; i < 3; ++i) {
        RuntimeCtx* r = ctx(i);
        EXPECT_EQ(r->pool, pools[i]);
        EXPECT_EQ(r->instNum, 0);
        EXPECT_EQ(r->fxWarnings, 0);
        EXPECT_EQ(r->resultSetIdx, 0);
        EXPECT_EQ(std::string(r->fxSpot.numeraire, 3), "   ");
    }
    // 3 is the first index past the three slots, -1 the last before them.
    EXPECT_EQ(ctx(3), nullptr);
    EXPECT_EQ(ctx(-1), nullptr);
}

TEST_F(Executor, AccessorsReadTheirDefaultsWithoutAContextAndRoundTripWithOne) {
    typedef int64_t (*I64Fn)(CmpExecutor*, int32_t);
    typedef int32_t (*I32Fn)(CmpExecutor*, int32_t);
    typedef void* (*PtrFn)(CmpExecutor*, int32_t);
    // none is the answer expected without a context; wide tells whether the function returns 64
    // bits, and so through which pointer type it must be called. A 32-bit -1 widens to a 64-bit
    // -1, so one comparison serves both.
    struct Default { int32_t slot; int64_t none; bool wide; };
    const Default ints[] = {{65, -1, true}, {66, 0, true}, {110, 0, true}, {44, 0, false}, {47, -1, false},
                            {58, 0, false}, {60, 0, false}, {62, 0, false}, {64, 0, false}, {70, 0, false},
                            {73, 0, false}, {105, -1, false}, {107, -1, false}};
    const int32_t ptrs[] = {23, 24, 25, 26, 27, 43, 45, 46, 67, 68, 72, 75, 77, 79, 81, 82, 108};
    // Two ways to have no context: no executor at all, and x as SetUp leaves it, before make.
    for (CmpExecutor* e : {static_cast<CmpExecutor*>(nullptr), x}) {
        for (const Default& d : ints) {
            int64_t got = d.wide ? rt<I64Fn>(d.slot)(e, 0) : rt<I32Fn>(d.slot)(e, 0);
            EXPECT_EQ(got, d.none) << "slot " << d.slot;
        }
        for (int32_t s : ptrs) EXPECT_EQ(rt<PtrFn>(s)(e, 0), nullptr) << "slot " << s;
    }
    ASSERT_EQ(make(2, 4), QOV_OK);
    for (const Default& d : ints) {
        // Slot 65 is left out of this loop. Its two answers are told apart elsewhere: -1 without a
        // context above, 0 with a fresh one below.
        if (d.slot == 65) continue;
        int64_t got = d.wide ? rt<I64Fn>(d.slot)(x, 5) : rt<I32Fn>(d.slot)(x, 5);
        EXPECT_EQ(got, d.none) << "slot " << d.slot << " past the slot count";
    }
    EXPECT_EQ(rt<I64Fn>(65)(x, 1), 0) << "a fresh context counts no instrument";
    // The setters take a third argument, so they are cast by hand instead of going through the
    // getter types.
    reinterpret_cast<void (*)(CmpExecutor*, int32_t, int64_t)>(runtime()[69])(x, 1, 41);
    EXPECT_EQ(rt<I64Fn>(65)(x, 1), 41);
    reinterpret_cast<void (*)(CmpExecutor*, int32_t, int32_t)>(runtime()[59])(x, 1, 6);
    EXPECT_EQ(rt<I32Fn>(60)(x, 1), 6);
    // The 6 written to slot 1 must not show on slot 0.
    EXPECT_EQ(rt<I32Fn>(60)(x, 0), 0);
    // Only slots 0 and 1 exist here, so the 3 can't be taken for a slot.
    reinterpret_cast<void (*)(CmpExecutor*, int32_t, int32_t)>(runtime()[106])(x, 3, 1);
    EXPECT_EQ(rt<I32Fn>(105)(x, 1), 3) << "slot 106 takes the value before the slot";
    // The getter at 107 gives the first integer, 17. The array's address serves again below as a
    // curve pointer that is only compared.
    int32_t scenario[2] = {17, 0};
    reinterpret_cast<void (*)(CmpExecutor*, void*, int32_t)>(runtime()[109])(x, scenario, 1);
    EXPECT_EQ(rt<I32Fn>(107)(x, 1), 17);
    // These getters hand out addresses inside the context itself, not copies, so a result is good
    // only as long as the context is.
    EXPECT_EQ(rt<PtrFn>(24)(x, 1), &ctx(1)->fxSpot);
    EXPECT_EQ(rt<PtrFn>(26)(x, 1), static_cast<void*>(ctx(1)->fxSpot.numeraire));
    EXPECT_EQ(rt<PtrFn>(23)(x, 1), nullptr) << "a curve counts only while registered";
    // Set in two steps to show that the pointer alone isn't enough: the getter stays null until
    // registered is nonzero as well.
    ctx(1)->fxCurve.curve = reinterpret_cast<DvxSymbol*>(&scenario);
    EXPECT_EQ(rt<PtrFn>(23)(x, 1), nullptr);
    ctx(1)->fxCurve.registered = 1;
    EXPECT_EQ(rt<PtrFn>(23)(x, 1), static_cast<void*>(&scenario));

    typedef int32_t (*FlagFn)(CmpExecutor*);
    typedef void (*SetFn)(CmpExecutor*);
    // These flags belong to the whole executor and take no slot number. 85 sets what 84 reads and
    // 87 what 86 reads; 86 still reading 0 after 85 shows the pairs are separate.
    EXPECT_EQ(rt<FlagFn>(84)(x), 0);
    rt<SetFn>(85)(x);
    EXPECT_EQ(rt<FlagFn>(84)(x), 1);
    EXPECT_EQ(rt<FlagFn>(86)(x), 0);
    rt<SetFn>(87)(x);
    EXPECT_EQ(rt<FlagFn>(86)(x), 1);
    EXPECT_EQ(rt<FlagFn>(100)(x), 0);
    EXPECT_EQ(rt<FlagFn>(101)(x), 0);

    // 122 only reads and gives null until 121 has made the object; a second 121 succeeds and keeps
    // the same one.
    EXPECT_EQ(reinterpret_cast<void* (*)(CmpExecutor*)>(runtime()[122])(x), nullptr);
    EXPECT_EQ(reinterpret_cast<QovStatus (*)(CmpExecutor*)>(runtime()[121])(x), QOV_OK);
    void* work = reinterpret_cast<void* (*)(CmpExecutor*)>(runtime()[122])(x);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(reinterpret_cast<QovStatus (*)(CmpExecutor*)>(runtime()[121])(x), QOV_OK);
    EXPECT_EQ(reinterpret_cast<void* (*)(CmpExecutor*)>(runtime()[122])(x), work) << "made once";

    typedef void* (*InsertFn)(CmpExecutor*, void*);
    alignas(8) uint8_t a[216] = {}, b[216] = {};
    // Insertion appends and returns the former last record: null for the empty list, then a. The
    // link to the next record sits in the last 8 of the 216 bytes, at offset 208.
    EXPECT_EQ(rt<InsertFn>(83)(x, a), nullptr);
    EXPECT_EQ(rt<InsertFn>(83)(x, b), a);
    void* link = nullptr;
    memcpy(&link, a + 208, sizeof link);
    EXPECT_EQ(link, b);
    EXPECT_EQ(x->tmxFirst, a);
    EXPECT_EQ(x->tmxLast, b);
}

/* What a registered function sees of its slot's context while a method runs. */
struct Seen {
    MethodSpec* method;
    int32_t block;
    DvxExec* exech;
};
// Shared by all runs and never cleared by recordRun, which drops anything past four entries; a
// test must zero the count itself.
Seen g_seen[4];
int32_t g_seenCount;

// Copies the fields during the call, since the run clears them before it returns. The context
// pointer is the executor that the test put in the descriptor.
int32_t recordRun(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    RuntimeCtx* r = x->contexts[call->slot];
    if (g_seenCount < 4) g_seen[g_seenCount++] = {r->method, r->block, r->exech};
    return 0;
}

TEST_F(Executor, RunsRecordTheMethodOnTheSlotAndClearItAfterwards) {
    ASSERT_EQ(make(2, 4), QOV_OK);
    FunctionDesc d{};
    d.run = recordRun;
    d.name = "SEEN";
    d.fnClass = DVX_CLASS_ROUTINE;
    d.flags = DVX_FN_SELFCHECK;
    d.context = x;
    // Registration comes before compile because the method text calls seen by name.
    ASSERT_EQ(api->registerFunction(x->compiler, &d), QOV_OK);
    // bad compiles, as its index is a variable, but fails when run: i is 3 and w has two elements.
    ASSERT_EQ(compile("method a kind=pricing; call seen(); endmethod;\n"
                      "method bad kind=pricing; array w[2]; i = 3; w[i] = 1; endmethod;"),
              QOV_OK);
    MethodSpec a = spec("a", 3);
    MethodSpec bad = spec("bad", 3);
    MethodSpec none{};
    g_seenCount = 0;
    EXPECT_EQ(run(&none, DVX_BLOCK_MAIN, 1), QOV_OK) << "no compiled code: nothing runs";
    // A fresh context has block 0 and a finished run leaves -1, so 0 proves the run never reached
    // the records.
    EXPECT_EQ(ctx(1)->block, 0) << "and the slot's records are untouched";
    ASSERT_EQ(run(&a, DVX_BLOCK_MAIN, 1), QOV_OK);
    ASSERT_EQ(g_seenCount, 1);
    EXPECT_EQ(g_seen[0].method, &a);
    EXPECT_EQ(g_seen[0].block, DVX_BLOCK_MAIN);
    EXPECT_EQ(g_seen[0].exech, exec(1));
    EXPECT_EQ(ctx(1)->method, nullptr);
    EXPECT_EQ(ctx(1)->exech, nullptr);
    EXPECT_EQ(ctx(1)->block, -1);
    EXPECT_EQ(ctx(0)->block, 0) << "another slot is not touched";

    // Plays an outer run by filling the records by hand; the final 1 passed to run marks the inner
    // one as nested.
    ctx(1)->method = &bad;
    ctx(1)->block = 4;
    ASSERT_EQ(run(&a, DVX_BLOCK_MAIN, 1, nullptr, 1), QOV_OK);
    // The nested run executes a, yet its callback still sees bad, because the records stay those
    // of the outer run.
    EXPECT_EQ(g_seen[1].method, &bad) << "a nested run leaves the outer run's records";
    EXPECT_EQ(ctx(1)->method, &bad);
    EXPECT_EQ(ctx(1)->block, 4);

    EXPECT_EQ(run(&bad, DVX_BLOCK_MAIN, 0), DVX_S_RUNTIME) << "a failing block gives its own status";
    // The block went from 0 to -1, so the records are cleared on failure too.
    EXPECT_EQ(ctx(0)->block, -1);
}

/* Counts the runs that found their own method and slot in the slot's context. */
std::atomic<int32_t> g_rightContext{0};

// A mismatch merely isn't counted, so worker threads make no assertions and the total is checked
// after the join. Comparing exech with the call's own exec is what exposes a context belonging to
// another slot.
int32_t checkSlot(DvxCall* call) {
    auto* x = static_cast<CmpExecutor*>(call->context);
    RuntimeCtx* r = x->contexts[call->slot];
    if (r->method != nullptr && r->block == DVX_BLOCK_MAIN && r->exech == call->exec) g_rightContext.fetch_add(1);
    return 0;
}

TEST_F(Executor, SlotsRunSideBySideEachWithItsOwnContext) {
    constexpr int32_t kThreads = 4, kRuns = 2000;
    ASSERT_EQ(make(kThreads, 4), QOV_OK);
    FunctionDesc d{};
    d.run = checkSlot;
    d.name = "CHECKSLOT";
    d.fnClass = DVX_CLASS_ROUTINE;
    d.flags = DVX_FN_SELFCHECK;
    d.context = x;
    ASSERT_EQ(api->registerFunction(x->compiler, &d), QOV_OK);
    ASSERT_EQ(compile("method a kind=pricing; call checkslot(); v = v + 1; endmethod;"), QOV_OK);
    // Each thread runs its own spec on its own slot; they share only the executor and the compiled
    // code.
    MethodSpec specs[kThreads];
    for (MethodSpec& m : specs) m = spec("a", 3);
    DvxSymbol* v = api->findSymbol(x->compiler, "v", 1, nullptr);
    ASSERT_NE(v, nullptr);
    // A known start makes the final value exact: 2000 runs adding 1 must give 2000, and an update
    // landing in another slot's v would upset both.
    for (int32_t t = 0; t < kThreads; ++t) *api->numAddress(v, exec(t)) = 0;
    g_rightContext = 0;
    std::vector<std::thread> threads;
    std::atomic<int32_t> failures{0};
    // t is captured by value because the loop moves on while the threads run.
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < kRuns; ++i)
                if (rt<RunFn>(QRI_RUNMETHOD)(x, exec(t), &specs[t], DVX_BLOCK_MAIN, nullptr, 0) != QOV_OK) ++failures;
        });
    // The counters and contexts are read only after every thread has ended.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_rightContext.load(), kThreads * kRuns);
    for (int32_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(ctx(t)->method, nullptr);
        EXPECT_EQ(ctx(t)->block, -1);
        EXPECT_EQ(*api->numAddress(v, exec(t)), static_cast<double>(kRuns)) << "slot " << t;
    }
}

// Fixture for runs with tracing on: slot 0 is traced, two main runs at most, and the instrument id
// is BOND1.
class Traced : public Executor {
protected:
    // The node's own settings, not a copy; tests edit them between runs and the next run follows
    // the change.
    TraceSettings* t = nullptr;

    void SetUp() override {
        // The base comes first, as it supplies the node whose settings are fetched next.
        Executor::SetUp();
        t = testNodeTrace(node);
        t->enabled = 1;
        t->mode = 1;
        t->nodeCount = 1;
        t->slot = 0;
        t->limit = 2;
        t->horizonLow = t->horizonHigh = t->replicationLow = t->replicationHigh = -1;
        ASSERT_EQ(make(2, 4), QOV_OK);
        ASSERT_EQ(rt<TraceFn>(115)(runtime(), x), QOV_OK);
        ASSERT_EQ(compile("method setid; length InstID $ 12; InstID = 'BOND1'; endmethod;\n"
                          "method p kind=pricing; v = 1; endmethod;\n"
                          "method bad kind=pricing; array w[2]; i = 3; w[i] = 1; endmethod;"),
                  QOV_OK);
        // Neither switch method is in the text compiled above; they are found by name after the
        // trace call at 115 has succeeded.
        x->traceOn = api->methodByName(x->compiler, "_trace_on_", 10);
        x->traceOff = api->methodByName(x->compiler, "_trace_off_", 11);
        ASSERT_NE(x->traceOn, nullptr);
        ASSERT_NE(x->traceOff, nullptr);
        x->sysVars[CMPE_SV_INSTID] = api->findSymbol(x->compiler, "InstID", 6, nullptr);
        ASSERT_NE(x->sysVars[CMPE_SV_INSTID], nullptr);
        // Runs setid on slot 0 only, so that InstID holds BOND1 there before any header is
        // printed. The variable is 12 long, so the 5 letters carry blanks that the header must
        // strip.
        ASSERT_EQ(api->run(exec(0), api->methodByName(x->compiler, "setid", 5), DVX_BLOCK_MAIN), QOV_OK);
    }
};

TEST_F(Traced, SelectedRunsGetHeadersUpToTheLimitAndPrintingFollowsTheSwitches) {
    MethodSpec p = spec("p", 3);
    // Three runs against a limit of 2: the third still succeeds but prints no header, and the
    // counter stays at 2.
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(run(&p), QOV_OK);
    std::vector<std::wstring> lines = slotLines(0);
    EXPECT_EQ(count(lines, L"STARTING Method p: main (Id: BOND1)"), 2u);
    EXPECT_EQ(count(lines, L"COMPLETE Method p: main (Id: BOND1)"), 2u);
    EXPECT_EQ(count(lines, L"-------- BASECASE"), 2u) << "no horizon symbol: the base case";
    EXPECT_EQ(count(lines, L"(node"), 0u) << "a single node is not named";
    EXPECT_EQ(x->tracedMainRuns, 2);
    EXPECT_EQ(ctx(0)->tracePrinting, 0);
    EXPECT_TRUE(slotLines(1).empty()) << "only the traced slot";
    ASSERT_EQ(run(&p, DVX_BLOCK_MAIN, 1), QOV_OK);
    EXPECT_EQ(count(slotLines(1), L"STARTING"), 0u);
}

TEST_F(Traced, HiddenMethodsFiltersAndFailuresAreHandledAsSelected) {
    MethodSpec p = spec("p", 3);
    p.hidden = 1;
    // The filter names p, in the other case, so being hidden is the only thing that can keep this
    // run out.
    const char* names[] = {"P"};
    t->methods = names;
    t->methodCount = 1;
    ASSERT_EQ(run(&p), QOV_OK);
    EXPECT_EQ(count(slotLines(0), L"STARTING"), 0u) << "a hidden method is never traced";
    p.hidden = 0;
    const char* other[] = {"other"};
    t->instruments = other;
    t->instrumentCount = 1;
    ASSERT_EQ(run(&p), QOV_OK);
    EXPECT_EQ(count(slotLines(0), L"STARTING"), 0u) << "another instrument";
    const char* bond[] = {"bond1"};
    t->instruments = bond;
    // The first header of this test. The two runs filtered out before it can't have used up the
    // limit of 2, or this one would be silent.
    ASSERT_EQ(run(&p), QOV_OK);
    EXPECT_EQ(count(slotLines(0), L"STARTING Method p: main (Id: BOND1)"), 1u) << "case-blind, blanks stripped";
    t->nodeCount = 3;
    t->node = 2;
    MethodSpec bad = spec("bad", 3);
    // With the method filter gone bad is selected as well, and becomes the second and last run
    // within the limit.
    t->methods = nullptr;
    t->methodCount = 0;
    EXPECT_EQ(run(&bad), DVX_S_RUNTIME) << "the block's own status past the switch";
    EXPECT_EQ(count(slotLines(0), L"STARTING (node 2) Method bad: main (Id: BOND1)"), 1u);
    // Printing is switched off again even though the traced block failed.
    EXPECT_EQ(ctx(0)->tracePrinting, 0);
}

}  // namespace
}  // namespace rskt
