/*
** Tests of GET_RANKED_VALUES and GET_RANKED_VALUES_TOP on the real method
** compiler and of the ranked-values data the grid drives: a Captain of
** four pricing threads whose post-valuation and position buffers hold
** values with ties and missing values, gathered on every slot at once and
** checked against a reference sort; the mitigation blocks; the General's
** statistics with sub-portfolio and top vectors; the compile-time checks.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmpexecfixture_test.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"
#include "grid/stats/qovstuser.h"
#include "rskrankvals.h"

namespace rskt {
namespace {

// The fixture uses one number for execution slots and pricing threads, so the gathering tests can
// let thread t fill slot t. captain() reads a state count for each of them, so a shorter shape
// lists 0 for idle threads, as in {3, 2, 0, 0}.
constexpr int32_t kSlots = 4;
constexpr int32_t kVars = 4;
constexpr int32_t kHorizons = 2;

typedef int32_t (*CalledFn)(CmpExecutor*);
typedef QovStatus (*ReleaseFn)(CmpExecutor*, int32_t, int32_t, void*, int32_t);
typedef QovStatus (*MitigationFn)(CmpExecutor*, const void*, int32_t);
typedef QovStatus (*QuerySetupFn)(CmpExecutor*, const void*);
typedef QovStatus (*PostvarFn)(CmpExecutor*, const void*, int32_t, int32_t, int64_t, int32_t, int32_t, int32_t, int32_t);
typedef QovStatus (*PreQueryFn)(CmpExecutor*, const void*, int32_t, const double* const*);
typedef QovStatus (*TopInitFn)(CmpExecutor*);
typedef QovStatus (*SubPortFn)(CmpExecutor*, uint8_t, int32_t, const void*, int32_t, const double*, int64_t);
typedef QovStatus (*TopDataFn)(CmpExecutor*, int32_t, int32_t, int64_t, double**, double**, int64_t*, uint8_t**);
typedef QovStatus (*StatCtxFn)(CmpExecutor*, const StatsContext*, int32_t, const double*);
typedef QovStatus (*FinishFn)(const QueryState*, const NodeState*, const RankValsProgram*, int32_t, uint8_t);
typedef void (*SetIntFn)(CmpExecutor*, int32_t, int32_t);

/* Slot 97 reads the user-statistics program record through its leading words. */
static_assert(offsetof(UserStatPrograms, list) == offsetof(RankValsProgram, list) &&
              offsetof(UserStatPrograms, executor) == offsetof(RankValsProgram, executor) &&
              offsetof(UserStatPrograms, functions) == offsetof(RankValsProgram, functions));

// Builds a variable record with only its name and flag word set. snprintf cuts an overlong name to
// the field and still terminates it. The flags land in attr[3], where 0x4000000 (kNotRolledUp)
// makes LOCAL a variable that the compile check refuses.
NameInfo named(const char* name, uint32_t flags = 0) {
    NameInfo v{};
    snprintf(v.name, sizeof v.name, "%s", name);
    v.attr[3] = static_cast<int32_t>(flags);
    return v;
}

/*
** A value with ties and missing values: variable v, horizon h, global
** state n (from 1). Every seventh state is missing; values repeat every
** 50 states.
*/
double valueOf(int32_t v, int32_t h, int64_t n) {
    // States 3, 10, 17 and so on are missing. Eight states hold one missing value, 100 states hold
    // 14 and 1000 states hold 143, which sort to the front. An array of 100 elements over 1000
    // states therefore receives missing values alone.
    if (n % 7 == 3) return NAN;
    // 37 and 50 share no factor, so 50 consecutive states yield each remainder 0 to 49 once, in
    // scrambled order: state 1 gives 37, state 2 gives 24. A wrong variable shifts the result by
    // tens. A wrong horizon shifts it by 100, and the horizons' ranges do not overlap, since the
    // largest value at horizon 0 is 30 + 49 = 79.
    return 10.0 * v + 100.0 * h + static_cast<double>((n * 37) % 50);
}

/* The reference order: missing first, then ascending by value. */
bool refLess(double a, double b) {
    // A value unequal to itself is missing. Two missing values must compare as equivalent, so the
    // answer is true only when b is present. A plain < would break the strict weak ordering that
    // std::sort requires.
    if (a != a) return b == b;
    if (b != b) return false;
    return a < b;
}

// Owns the buffers behind the raw pointers that the node, the compute data and the thread contexts
// carry. captain() fills and links them before make() creates the executor; a test then compiles,
// gathers through the numbered slots, runs a method and reads its arrays back with element(). The
// statistics tests skip captain() and set up the node themselves.
class RankVals : public Executor {
protected:
    QovrskPrivate q{};
    CubeCtx cube{};
    // Owns the thread contexts; threadPtrs is the plain pointer table over the same objects that
    // q.threads refers to. Clearing this vector alone leaves that table dangling until captain()
    // fills it again.
    std::vector<std::unique_ptr<ThreadCtx>> threads;
    ThreadCtx* threadPtrs[kSlots] = {};
    std::vector<int32_t> statesOf;          /* per thread */
    // Values run by horizon, then state, then variable: value v of state s at horizon h is at (h *
    // stateCount + s) * kVars + v, where s counts from 0 within the thread.
    std::vector<std::vector<double>> entries; /* per thread: one post-valuation entry */
    // The middle link of a chain: a thread's block points to this one-element list, which points
    // to the thread's entry. Resizing an entry or its list after captain() would leave the block
    // with a stale address.
    std::vector<double*> entryPtrs[kSlots];
    PostvarResultBlock blocks[kSlots]{};
    // A variable's position here is the v of valueOf(). 'PL' resolves to _VALUE_ at position 2 in
    // post-valuation methods, and both 'exposure' and '_exposure_' reach EXPOSURE at position 3.
    // The count must stay equal to kVars, which captain() reports to the node.
    NameInfo rollup[kVars] = {named("V0"), named("V1"), named("_VALUE_"), named("EXPOSURE")};
    int64_t total = 0;

    NodeState* ns() { return static_cast<NodeState*>(node); }
    template <typename F>
    F slot(int32_t n) {
        // The number selects the function while F only states how to call it, so the compiler
        // cannot catch a number paired with the wrong function type. Check the two together when
        // changing a call.
        return rt<F>(n);
    }

    /* A Captain of four threads of the given states over one cube of two horizons. */
    void captain(std::vector<int32_t> states) {
        statesOf = states;
        total = 0;
        for (int32_t s : states) total += s;
        testNodeSetCubes(node, 1, 131);
        ns()->cubes[0].horizonCount = kHorizons;
        ns()->horizons = kHorizons;
        ns()->captains = 1;
        ns()->query.rollupVars = rollup;
        ns()->query.rollupVarCount = kVars;
        ns()->query.statesPerHorizon = static_cast<int32_t>(total);
        q.threadCount = kSlots;
        q.threads = threadPtrs;
        q.stateCount = static_cast<int32_t>(total);
        q.cubes = &cube;
        // The post-valuation entries hold one value per roll-up variable. The positions test
        // lowers this to 3 afterwards and adds a map from value to variable.
        cube.valuesPerHorizon = kVars;
        threads.clear();
        // The outer vector gets its full size before the loop, so the references and data pointers
        // taken inside it stay valid while the later threads are filled.
        entries.assign(kSlots, {});
        // Global state numbers start at 1 and run on across the threads: {3, 2, 2, 1} gives first
        // states 1, 4, 6 and 8. These are the numbers the fourth argument of a call has to return.
        int64_t first = 1;
        for (int32_t t = 0; t < kSlots; ++t) {
            threads.push_back(std::make_unique<ThreadCtx>());
            ThreadCtx* tc = threads.back().get();
            tc->stateCount = states[static_cast<size_t>(t)];
            tc->absFirstState = static_cast<int32_t>(first);
            std::vector<double>& e = entries[static_cast<size_t>(t)];
            // Three states need 2 * 3 * 4 = 24 values, and the last one, horizon 1, state 2,
            // variable 3, is at (1 * 3 + 2) * 4 + 3 = 23. A thread without states gets an empty
            // vector, whose data pointer may be null.
            e.resize(static_cast<size_t>(kHorizons * tc->stateCount * kVars));
            for (int32_t h = 0; h < kHorizons; ++h)
                for (int32_t s = 0; s < tc->stateCount; ++s)
                    for (int32_t v = 0; v < kVars; ++v)
                        e[static_cast<size_t>((h * tc->stateCount + s) * kVars + v)] = valueOf(v, h, first + s);
            entryPtrs[t] = {e.data()};
            blocks[t] = PostvarResultBlock{entryPtrs[t].data(), 1, tc->stateCount};
            tc->postvarResults = &blocks[t];
            threadPtrs[t] = tc;
            first += tc->stateCount;
        }
        runtime()[QRI_W_COMPUTE] = &q;
    }
    void TearDown() override {
        // q is a member of this fixture, so its address is taken out of the runtime before the
        // base class tears down what remains. The check covers a setup that left no runtime.
        if (runtime() != nullptr) runtime()[QRI_W_COMPUTE] = nullptr;
        Executor::TearDown();
    }
    // Reads element i, counted from 0, of an array on slot s. An unknown name or an element
    // without an address gives -1, which is neither a state number nor one of the expected values,
    // so the calling check fails instead of reading through null.
    double element(const char* name, int64_t i, int32_t s) {
        DvxSymbol* sym = api->findSymbol(x->compiler, name, static_cast<int64_t>(strlen(name)), nullptr);
        double* p = sym != nullptr ? api->arrayElement(sym, exec(s), i) : nullptr;
        return p != nullptr ? *p : -1;
    }
    // Sets the 1-based current horizon on each slot, as a slot has its own copy of the variable.
    // The test must already have put the SimulationTime symbol into sysVars. Calls with a missing
    // second argument depend on this value.
    void setTime(double t) {
        for (int32_t s = 0; s < kSlots; ++s) *api->numAddress(x->sysVars[CMPE_SV_SIMTIME], exec(s)) = t;
    }
    /* The values of array name on a slot match the reference sort of variable v at horizon h, state by state. */
    void expectSorted(const char* values, const char* states, int32_t v, int32_t h, int32_t s, int64_t n) {
        // The reference covers the global states of all threads, whichever slot is checked,
        // because each gathering slot must end up with the whole vector and not just its own
        // thread's part.
        std::vector<double> ref;
        for (int64_t k = 1; k <= total; ++k) ref.push_back(valueOf(v, h, k));
        std::sort(ref.begin(), ref.end(), refLess);
        for (int64_t i = 0; i < n; ++i) {
            const double got = element(values, i, s);
            // An array longer than the vector must be filled up with missing values: with 1200
            // elements for 1000 states, elements 1000 to 1199 are checked here and have no
            // reference value or state number.
            if (i >= total) {
                EXPECT_TRUE(got != got) << i;
                continue;
            }
            if (ref[static_cast<size_t>(i)] != ref[static_cast<size_t>(i)]) EXPECT_TRUE(got != got) << i;
            else EXPECT_EQ(got, ref[static_cast<size_t>(i)]) << values << "[" << i << "] on slot " << s;
            // Tied values may come with their state numbers in either order, so no fixed sequence
            // is expected. Each state number is instead turned back into its value, which must
            // equal the sorted one or be missing along with it.
            if (states != nullptr) {
                /* the state number carries its own value */
                const double st = element(states, i, s);
                // The bounds come before the conversion to an integer and also stop a missing
                // state number, which fails the comparison. ASSERT leaves only this helper, so the
                // calling test goes on with its next check.
                ASSERT_GE(st, 1);
                ASSERT_LE(st, static_cast<double>(total));
                const double own = valueOf(v, h, static_cast<int64_t>(st));
                if (got != got) EXPECT_TRUE(own != own) << st;
                else EXPECT_EQ(own, got) << st;
            }
        }
    }
};

// The data are made by compiling a call site, so a program without one must leave rankVals null
// through every step the grid drives. Release must accept that state too.
TEST_F(RankVals, WithoutACallSiteEverySlotAnswersZeroAndAllocatesNothing) {
    captain({3, 2, 2, 1});
    ASSERT_EQ(make(kSlots, CMPE_KIND_POSTVALUE), QOV_OK);
    ASSERT_EQ(compileAndInit("method m; r = 1; endmethod;"), QOV_OK);
    EXPECT_EQ(slot<CalledFn>(88)(x), 0);
    EXPECT_EQ(slot<CalledFn>(89)(x), 0);
    EXPECT_EQ(slot<QuerySetupFn>(92)(x, node), QOV_OK);
    EXPECT_EQ(slot<PostvarFn>(93)(x, &q, 0, 0, total, kHorizons, kVars, 1, kSlots), QOV_OK);
    EXPECT_EQ(slot<MitigationFn>(91)(x, &q, 0), QOV_OK);
    EXPECT_EQ(slot<TopInitFn>(95)(x), QOV_OK);
    EXPECT_EQ(slot<ReleaseFn>(90)(x, kVars, kHorizons, nullptr, kSlots), QOV_OK);
    EXPECT_EQ(x->rankVals, nullptr);
}

TEST_F(RankVals, PostvarVectorsGatheredOnFourSlotsAtOnceAreSortedWithTheirStates) {
    captain({300, 250, 250, 200});
    ASSERT_EQ(make(kSlots, CMPE_KIND_POSTVALUE), QOV_OK);
    // Declared before the compile because the second call leaves its horizon missing and needs the
    // current simulation time when it runs. 14 is the length of the name.
    x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
    // The sizes force both mismatches against 1000 states: 100 elements cut the vector, 1200 leave
    // a tail to be filled with missing values. Since the first 143 sorted values are missing, b is
    // the array whose numbers are compared.
    ASSERT_EQ(compileAndInit("method m; array a[100]; array b[1200]; array ia[100]; array ib[1200];"
                             "call get_ranked_values('V1', 2, a, ia); call get_ranked_values('pl', ., b, ib); endmethod;"),
              QOV_OK);
    EXPECT_EQ(slot<CalledFn>(88)(x), 1);
    EXPECT_EQ(slot<CalledFn>(89)(x), 0);
    ASSERT_EQ(slot<QuerySetupFn>(92)(x, node), QOV_OK);
    std::vector<std::thread> gather;
    // Each thread writes its own element, so no lock is needed, and the results are examined only
    // after the joins. The joins also ensure that no method runs while a slot is still gathering.
    QovStatus st[kSlots] = {};
    for (int32_t t = 0; t < kSlots; ++t)
        gather.emplace_back([&, t] { st[t] = slot<PostvarFn>(93)(x, &q, 0, t, total, kHorizons, kVars, 1, kSlots); });
    for (std::thread& t : gather) t.join();
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    setTime(1);
    for (int32_t s = 0; s < kSlots; ++s) {
        const std::vector<std::wstring> lines = runLines("m", s);
        expectSorted("a", "ia", 1, 1, s, 100);
        /* 'PL' is _VALUE_ in post-valuation methods; the current horizon 1, 1200 elements for 1000 states */
        expectSorted("b", "ib", 2, 0, s, 1200);
        /* the values and their state numbers are both cut */
        EXPECT_EQ(count(lines, L"has length 100, while the resultant vector requires length 1000."), 2u) << s;
    }
    /* within the writer's limit of the call site's counter on the slot */
    EXPECT_EQ(count(runLines("m", 0), L"has length 100"), 0u);
    EXPECT_EQ(slot<ReleaseFn>(90)(x, kVars, kHorizons, nullptr, kSlots), QOV_OK);
    EXPECT_EQ(x->rankVals, nullptr);
    /* a call site compiled later makes new data */
    ASSERT_EQ(compile("method n; array c[3]; call get_ranked_values_top('V0', 1, c); endmethod;"), QOV_OK);
    ASSERT_NE(x->rankVals, nullptr);
    EXPECT_EQ(slot<CalledFn>(88)(x), 0);
    EXPECT_EQ(slot<CalledFn>(89)(x), 1);
}

TEST_F(RankVals, TwoThreadsOfThreeAndTwoStatesNumberTheirStatesInOrder) {
    captain({3, 2, 0, 0});
    /* V0 at horizon 1: thread 0 holds 5, 1, 4 and thread 1 holds 2, 3 */
    const double v0[5] = {5, 1, 4, 2, 3};
    // Overwrites variable 0 at the first horizon, which is element s * kVars of an entry. Thread 0
    // takes v0[0] to v0[2] and thread 1 takes v0[3] and v0[4], hence the offset t * 3.
    for (int32_t t = 0; t < 2; ++t)
        for (int32_t s = 0; s < statesOf[static_cast<size_t>(t)]; ++s) entries[static_cast<size_t>(t)][static_cast<size_t>(s * kVars)] = v0[t * 3 + s];
    ASSERT_EQ(make(kSlots, CMPE_KIND_POSTVALUE), QOV_OK);
    ASSERT_EQ(compileAndInit("method m; array a[5]; array ia[5]; call get_ranked_values('V0', 1, a, ia); endmethod;"), QOV_OK);
    ASSERT_EQ(slot<QuerySetupFn>(92)(x, node), QOV_OK);
    // Slot 2 gathers although thread 2 has no states of its own: the slot number says where the
    // vector is kept, not whose states are read.
    ASSERT_EQ(slot<PostvarFn>(93)(x, &q, 0, 2, total, kHorizons, kVars, 1, kSlots), QOV_OK);
    ASSERT_EQ(runNamed("m", 2), QOV_OK);
    // Value 1 belongs to state 2, value 2 to state 4, 3 to 5, 4 to 3 and 5 to 1. Thread 1's states
    // are therefore numbered 4 and 5, following the three of thread 0.
    const double states[5] = {2, 4, 5, 3, 1};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(element("a", i, 2), i + 1.0);
        EXPECT_EQ(element("ia", i, 2), states[i]);
    }
    /* another slot gathered nothing: one missing value */
    ASSERT_EQ(runNamed("m", 1), QOV_OK);
    EXPECT_TRUE(std::isnan(element("a", 0, 1)));
    EXPECT_TRUE(std::isnan(element("a", 1, 1)));
    /* an entry the blocks do not hold is a failure */
    EXPECT_EQ(slot<PostvarFn>(93)(x, &q, 1, 0, total, kHorizons, kVars, 1, kSlots), QOV_S_FAILED);
}

TEST_F(RankVals, APositionsBuffersAreMappedToTheirVariablesOnEverySlotAtOnce) {
    captain({30, 25, 25, 20});
    /* the cube's values of a state: V3, none, V1 */
    const int32_t map[3] = {3, -1, 1};
    cube.valueToOutVar = map;
    cube.valuesPerHorizon = 3;
    std::vector<std::vector<double>> buffers(kSlots);
    const double* ptrs[kSlots] = {};
    int64_t first = 1;
    for (int32_t t = 0; t < kSlots; ++t) {
        const int32_t n = statesOf[static_cast<size_t>(t)];
        // The stride is the cube's three values per state, not kVars: the index is (h * n + s) * 3
        // + j.
        buffers[static_cast<size_t>(t)].resize(static_cast<size_t>(kHorizons * n * 3));
        for (int32_t h = 0; h < kHorizons; ++h)
            for (int32_t s = 0; s < n; ++s)
                for (int32_t j = 0; j < 3; ++j)
                    buffers[static_cast<size_t>(t)][static_cast<size_t>((h * n + s) * 3 + j)] =
                        map[j] < 0 ? -1e9 : valueOf(map[j], h, first + s);
        ptrs[t] = buffers[static_cast<size_t>(t)].data();
        first += n;
    }
    ASSERT_EQ(make(kSlots, CMPE_KIND_POSTVALUE), QOV_OK);
    ASSERT_EQ(compileAndInit("method m; array a[100]; array ia[100]; array e[100];"
                             "call get_ranked_values('exposure', 2, a, ia); call get_ranked_values('v1', 1, e); endmethod;"),
              QOV_OK);
    ASSERT_EQ(slot<QuerySetupFn>(92)(x, node), QOV_OK);
    std::vector<std::thread> gather;
    for (int32_t t = 0; t < kSlots; ++t)
        gather.emplace_back([&, t] { EXPECT_EQ(slot<PreQueryFn>(94)(x, &q, t, ptrs), QOV_OK); });
    for (std::thread& t : gather) t.join();
    for (int32_t s = 0; s < kSlots; ++s) {
        ASSERT_EQ(runNamed("m", s), QOV_OK);
        expectSorted("a", "ia", 3, 1, s, 100);
        expectSorted("e", nullptr, 1, 0, s, 100);
    }
}

TEST_F(RankVals, MitigationBlocksAreSortedOnceAndHandedToEveryCallSite) {
    captain({3, 2, 2, 1});
    /* block 1 of each thread: by horizon, state and roll-up variable */
    std::vector<std::vector<double>> mit(kSlots);
    std::vector<double*> mitPtrs[kSlots];
    for (int32_t t = 0; t < kSlots; ++t) {
        ThreadCtx* tc = threadPtrs[t];
        mit[static_cast<size_t>(t)].resize(static_cast<size_t>(kHorizons * tc->stateCount * kVars));
        for (int32_t h = 0; h < kHorizons; ++h)
            for (int32_t s = 0; s < tc->stateCount; ++s)
                for (int32_t v = 0; v < kVars; ++v)
                    mit[static_cast<size_t>(t)][static_cast<size_t>((h * tc->stateCount + s) * kVars + v)] =
                        valueOf(v, h, tc->absFirstState + s);
        // Block 0 is null and block 1 holds the values, so the request for block 1 further down
        // succeeds only if the number it passes selects the block.
        mitPtrs[t] = {nullptr, mit[static_cast<size_t>(t)].data()};
        tc->mitigationResults = mitPtrs[t].data();
        tc->mitigationResultCount = 2;
    }
    /* the last thread keeps its block in the general result buffer instead */
    threadPtrs[3]->mitigationResults = nullptr;
    // The last thread has one state, so a block takes 2 * 1 * 4 = 8 values and block 1 starts at
    // element 8 of 16. The stride set below must match this spacing.
    std::vector<double> general(static_cast<size_t>(2 * kHorizons * kVars));
    std::copy(mit[3].begin(), mit[3].end(), general.begin() + kHorizons * kVars);
    threadPtrs[3]->generalResults = general.data();
    threadPtrs[3]->generalResultStride = kHorizons * kVars;
    ASSERT_EQ(make(kSlots, CMPE_KIND_PRICING), QOV_OK);
    x->sysVars[CMPE_SV_SIMTIME] = api->declareSymbol(x->compiler, "SimulationTime", 14, 'n', 'v');
    ASSERT_EQ(compileAndInit("method m; array a[8]; array ia[8]; call get_ranked_values('_exposure_', ., a, ia); endmethod;"),
              QOV_OK);
    // One call without a slot number serves all slots: each of them must then read the same sorted
    // vectors in the loop below.
    ASSERT_EQ(slot<MitigationFn>(91)(x, &q, 1), QOV_OK);
    setTime(2);
    for (int32_t s = 0; s < kSlots; ++s) {
        ASSERT_EQ(runNamed("m", s), QOV_OK);
        expectSorted("a", "ia", 3, 1, s, 8);
    }
}

TEST_F(RankVals, StatisticsSortSubPortfolioVectorsOnDemandAndKeepTheTopOnes) {
    NameInfo client[2] = {named("PL"), named("LOCAL", 0x4000000)};
    testNodeSetCubes(node, 1, 131);
    ns()->cubes[0].horizonCount = kHorizons;
    ns()->horizons = kHorizons;
    ns()->isGeneral = 1;
    // In statistics the names are looked up among the node's output variables, not in the query's
    // roll-up list that the Captain tests fill.
    ns()->outVars = client;
    ns()->outVarCount = 2;
    ns()->query.statesPerHorizon = 6;
    ns()->query.stateStride = 6;
    ASSERT_EQ(make(2, CMPE_KIND_STATISTICS), QOV_OK);
    ASSERT_EQ(compileAndInit("method m; array a[6]; array ia[6]; array t[6]; array it[6];"
                             "call get_ranked_values('PL', 2, a, ia); call get_ranked_values_top('PL', 2, t, it); endmethod;"),
              QOV_OK);
    // States 1 and 4 tie at 4 and state 2 is missing. The order of the tied states is left open,
    // so the loop checks sub[st - 1] against the sorted value, while top has no ties and can be
    // compared with fixed state numbers.
    const double sub[6] = {4, NAN, 1, 4, -2, 3};
    const double top[6] = {9, 8, 7, NAN, 6, 5};
    ASSERT_EQ(slot<TopInitFn>(95)(x), QOV_OK);
    /* the top aggregate's vector comes first (it is its sub-portfolio vector too), then the group's */
    ASSERT_EQ(slot<SubPortFn>(98)(x, 1, 2, nullptr, 0, top, 6), QOV_OK);
    ASSERT_EQ(slot<SubPortFn>(98)(x, 0, 2, nullptr, 0, sub, 6), QOV_OK);
    ASSERT_EQ(runNamed("m", 1), QOV_OK);
    const double subSorted[6] = {NAN, -2, 1, 3, 4, 4};
    const double topSorted[6] = {NAN, 5, 6, 7, 8, 9};
    const double topStates[6] = {4, 6, 5, 3, 2, 1};
    for (int32_t i = 0; i < 6; ++i) {
        if (i == 0) EXPECT_TRUE(std::isnan(element("a", i, 1)));
        else EXPECT_EQ(element("a", i, 1), subSorted[i]);
        if (i == 0) EXPECT_TRUE(std::isnan(element("t", i, 1)));
        else EXPECT_EQ(element("t", i, 1), topSorted[i]);
        EXPECT_EQ(element("it", i, 1), topStates[i]);
        const double st = element("ia", i, 1);
        if (i == 0) EXPECT_EQ(st, 2);
        else EXPECT_EQ(sub[static_cast<int32_t>(st) - 1], subSorted[i]);
    }
    /* slot 99 sorts the top vector in place once and marks it */
    double* values = nullptr;
    double* states = nullptr;
    int64_t n = 0;
    uint8_t* sorted = nullptr;
    // The pointers returned lead into the executor's own data, so the next slot 95 call is visible
    // through sorted without asking again. They must not be used once slot 90 has released the
    // data.
    ASSERT_EQ(slot<TopDataFn>(99)(x, 0, 1, 6, &values, &states, &n, &sorted), QOV_OK);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(*sorted, 1);
    EXPECT_EQ(values[5], 9);
    EXPECT_EQ(states[1], 6);
    /* a second slot 95 clears the sorted flags and keeps the values */
    ASSERT_EQ(slot<TopInitFn>(95)(x), QOV_OK);
    EXPECT_EQ(*sorted, 0);
    EXPECT_EQ(values[5], 9);
    /* a variable that is not rolled up is refused */
    QOVJournal* jnl = api->compileJournal(x->compiler);
    EXPECT_NE(compile("method z; array z1[3]; call get_ranked_values('LOCAL', 1, z1); endmethod;"), QOV_OK);
    EXPECT_EQ(count(journalLines(jnl), L"is not defined as a rolled-up output variable in the risk project."), 1u);
    EXPECT_EQ(slot<ReleaseFn>(90)(x, 2, kHorizons, &n, 2), QOV_OK);
    EXPECT_EQ(x->rankVals, nullptr);
}

TEST_F(RankVals, AStatisticContextGivesItsHorizonAndVariableAndItsSortedTopVectorIsKept) {
    NameInfo client[2] = {named("PL"), named("RISK")};
    testNodeSetCubes(node, 1, 131);
    ns()->cubes[0].horizonCount = kHorizons;
    ns()->horizons = kHorizons;
    ns()->isGeneral = 1;
    ns()->outVars = client;
    ns()->outVarCount = 2;
    ns()->query.statesPerHorizon = 6;
    ns()->query.stateStride = 6;
    ASSERT_EQ(make(2, CMPE_KIND_STATISTICS), QOV_OK);
    ASSERT_EQ(compileAndInit("method m; array a[6]; array ia[6]; array t[6]; array it[6];"
                             "call get_ranked_values(., ., a, ia); call get_ranked_values_top('PL', ., t, it); endmethod;"),
              QOV_OK);
    const double risk[6] = {4, NAN, 1, 4, -2, 3};
    const double top[6] = {9, 8, 7, NAN, 6, 5};
    const double riskSorted[6] = {NAN, -2, 1, 3, 4, 4};
    const double topSorted[6] = {NAN, 5, 6, 7, 8, 9};
    const double topStates[6] = {4, 6, 5, 3, 2, 1};
    ASSERT_EQ(slot<TopInitFn>(95)(x), QOV_OK);
    ASSERT_EQ(slot<SubPortFn>(98)(x, 1, 2, nullptr, 0, top, 6), QOV_OK);
    ASSERT_EQ(slot<SubPortFn>(98)(x, 0, 2, nullptr, 1, risk, 6), QOV_OK);
    /* slot 1's context: RISK at the second horizon of a sub-portfolio; slot 0's: the top aggregate's PL */
    StatsContext ctx[2] = {};
    ctx[0].ctxNumber = 0;
    ctx[0].isTopPortfolio = 1;
    ctx[1].ctxNumber = 1;
    // Slot 96 has no horizon argument, so horizon 2 is set for both slots beforehand; the calls
    // with a missing second argument then read it from the context.
    for (int32_t s = 0; s < 2; ++s) slot<SetIntFn>(59)(x, s, 2);
    ASSERT_EQ(slot<StatCtxFn>(96)(x, &ctx[0], 0, top), QOV_OK);
    ASSERT_EQ(slot<StatCtxFn>(96)(x, &ctx[1], 1, risk), QOV_OK);
    StatsContext stray{};
    stray.ctxNumber = 9;
    EXPECT_EQ(slot<StatCtxFn>(96)(x, &stray, 0, top), QOV_S_FAILED) << "a context number beyond the slots";
    ASSERT_EQ(runNamed("m", 1), QOV_OK);
    auto expectVector = [&](const char* name, int32_t s, const double* want) {
        for (int32_t i = 0; i < 6; ++i) {
            const double v = element(name, i, s);
            if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(v)) << name << "[" << i << "] on slot " << s;
            else EXPECT_EQ(v, want[i]) << name << "[" << i << "] on slot " << s;
        }
    };
    expectVector("a", 1, riskSorted);
    expectVector("t", 1, topSorted);
    expectVector("it", 1, topStates);
    /* in the top aggregate's context GET_RANKED_VALUES reads the top vector of the context's variable */
    ASSERT_EQ(runNamed("m", 0), QOV_OK);
    expectVector("a", 0, topSorted);
    double* values = nullptr;
    double* states = nullptr;
    int64_t n = 0;
    uint8_t* sorted = nullptr;
    auto topData = [&] { ASSERT_EQ(slot<TopDataFn>(99)(x, 0, 1, 6, &values, &states, &n, &sorted), QOV_OK); };
    /* the top aggregate's values are handed over again: unsorted, and other than those the slot sorted */
    const double later[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(slot<SubPortFn>(98)(x, 1, 2, nullptr, 0, later, 6), QOV_OK);
    /* slot 97: nothing for a query other than statistics, nor without an executor */
    OSTREL_CROSINFO info{};
    // qs points to this record, so changing queryKind later alters what slot 97 sees. Kind 1 must
    // leave the data alone, and kind 0 is the statistics query that moves the slot's sorted vector
    // into the top data.
    info.queryKind = 1;
    QueryState qs{};
    qs.query = &info;
    void* functions[1] = {};
    RankValsProgram program{nullptr, x, functions};
    RankValsProgram none{nullptr, nullptr, functions};
    ASSERT_EQ(slot<FinishFn>(97)(&qs, ns(), &program, 1, 1), QOV_OK);
    ASSERT_EQ(slot<FinishFn>(97)(&qs, ns(), &none, 1, 1), QOV_OK);
    ASSERT_NE(x->rankVals, nullptr);
    info.queryKind = 0;
    ASSERT_EQ(slot<FinishFn>(97)(&qs, ns(), &program, 1, 1), QOV_OK);
    /* the top data now hold the slot's sorted copy, marked sorted: slot 99 does not sort them again */
    topData();
    ASSERT_EQ(n, 6);
    EXPECT_EQ(*sorted, 1);
    // Starts at 1 because the first value is missing and a missing value equals nothing, itself
    // included. Its state number is still compared in the next loop.
    for (int32_t i = 1; i < 6; ++i) EXPECT_EQ(values[i], topSorted[i]) << i;
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(states[i], topStates[i]) << i;
    EXPECT_EQ(slot<ReleaseFn>(90)(x, 2, kHorizons, &n, 2), QOV_OK);
    EXPECT_EQ(x->rankVals, nullptr);
}

TEST_F(RankVals, TheCompileTimeChecksByKindAndTask) {
    struct Check {
        int32_t kind;
        int32_t runType;
        const char* call;
        bool accepted;
        const wchar_t* message;   /* in the compile journal; null: none looked for */
    };
    // Each row breaks one argument, from left to right, with the others valid for its kind. With
    // two horizons 1.5 fails as a fraction and 0 as below the range. The last row is the only one
    // that must compile.
    const Check checks[] = {
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', 1)", false, L"Either three or four arguments are required for the routine 'GET_RANKED_VALUES'"},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', 1, a, a, a)", false, L"Either three or four arguments"},
        {CMPE_KIND_PRICING, 0, "get_ranked_values('PL', 1, a)", false, L"The variable name 'PL' is not defined as a simulated output variable"},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values(., 2, a)", false, L"must be a literal string specifying an output variable name."},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values(c, 2, a)", false, L"The first argument 'c' to the routine 'GET_RANKED_VALUES' must be a literal string"},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', 1.5, a)", false,
         L"The value '1.500000' for the second argument '1.5' to the routine 'GET_RANKED_VALUES' must be a valid simulation time value in the integer range of '1' to '2'."},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', 0, a)", false, nullptr},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', c, a)", false, L"The second argument 'c' to the routine 'GET_RANKED_VALUES' must be a numeric scalar or missing."},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', 1, c)", false, L"The third argument 'c' to the routine"},
        {CMPE_KIND_POSTVALUE, 0, "get_ranked_values('V0', 1, a, c)", false, L"The fourth argument 'c' to the routine"},
        /* a STRESS method that is no mitigation method compiles */
        {CMPE_KIND_STRESS, 4, "get_ranked_values_top('V0', 1, a)", true, nullptr},
    };
    captain({3, 2, 2, 1});
    for (const Check& c : checks) {
        // The run type must be in place before the executor is made, so each row gets a new one. x
        // is cleared at once so that the destroyed executor is not used again.
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        ns()->options.runType = c.runType;
        ASSERT_EQ(make(1, c.kind), QOV_OK);
        QOVJournal* cj = api->compileJournal(x->compiler);
        // Counted before the compile, so that the check is for one added line. The two rows on the
        // number of arguments look for overlapping text, and a line from the first must not
        // satisfy the second.
        size_t had = c.message != nullptr ? count(journalLines(cj), c.message) : 0;
        // c is a character variable, which makes it the wrong argument in any position that wants
        // a literal, a number or an array. a is a valid result array.
        std::string program = "length c $ 8; method m; array a[3]; call " + std::string(c.call) + "; endmethod;";
        QovStatus st = compile(program);
        EXPECT_EQ(st == QOV_OK, c.accepted) << c.call;
        if (c.message != nullptr && c.runType == 0) {
            EXPECT_EQ(count(journalLines(cj), c.message), had + 1) << c.call;
        }
    }
    ns()->options.runType = 0;
    /* several Captains without pricing by positions */
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    ns()->captains = 3;
    ASSERT_EQ(make(1, CMPE_KIND_POSTVALUE), QOV_OK);
    EXPECT_NE(compile("method m; array a[3]; call get_ranked_values('V0', 1, a); endmethod;"), QOV_OK);
    EXPECT_EQ(count(journalLines(api->compileJournal(x->compiler)), L"is allowed only for PRICEBY=POSITIONS."), 1u);
    rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
    x = nullptr;
    // 0x10 is kPriceByPositions. With the three Captains unchanged, this flag alone turns the
    // refused call into an accepted one.
    ns()->options.modeFlags = 0x10;
    ASSERT_EQ(make(1, CMPE_KIND_POSTVALUE), QOV_OK);
    EXPECT_EQ(compile("method m; array a[3]; call get_ranked_values('V0', 1, a); endmethod;"), QOV_OK);
}

/*
** In the STRESS task the method being compiled decides: a mitigation
** method is refused, with the node's line only on the General or the
** first Captain; other methods are warned that every call yields one
** missing value, except pre-query methods, which are not warned.
*/
TEST_F(RankVals, InTheStressTaskMitigationMethodsAreRefusedAndOthersButPreQueryMethodsWarned) {
    ASSERT_EQ(importImage(fullStore(131)), 0);
    MethodSpec* m = method(RSKU_GETANYMETHOD, "PRICE_BOND");
    ASSERT_NE(m, nullptr);
    const int32_t keptKind = m->kind;
    QOVJournal* jnl = nullptr;
    QOVJournalParams jp{};
    k.h->qovJnlCreate(k.h, &jp, L"NodeTaskJnl", &jnl);
    ns()->taskJnl = jnl;
    captain({3, 2, 2, 1});
    ns()->options.runType = 4;
    const std::wstring refusedText = L"The routine 'GET_RANKED_VALUES' cannot be used in the STRESS task in mitigation methods.";
    // The warning begins with the whole text of the refusal, so a search for the refusal also
    // finds warnings. That is why the check below subtracts: one warning counts 1 - 1 = 0
    // refusals.
    const std::wstring warnedText = refusedText + L" All calls will set the array length to 1 and the array value to missing.";
    struct Case {
        int32_t methodKind, rank;
        bool accepted;
        size_t refused, warned;   /* node journal lines of 976 and 977 */
    };
    // Kind 12 is mitigation, 19 is pre-query and 9 stands for the other methods. The rank decides
    // only whether a line is written: 12 is refused on ranks 0 and 1 but logged on 0, and 9
    // compiles on ranks 0 and 2 but warns on 0.
    const Case cases[] = {{12, 0, false, 1, 0}, {12, 1, false, 0, 0}, {9, 0, true, 0, 1}, {9, 2, true, 0, 0}, {19, 0, true, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.methodKind * 10 + c.rank);
        if (x != nullptr) rt<DestroyFn>(QRI_DESTROYCMPEXECUTOR)(x);
        x = nullptr;
        m->kind = c.methodKind;
        ns()->ownRank = c.rank;
        // The journal is shared by all cases, so its length beforehand marks where the lines of
        // this case begin.
        const std::vector<std::wstring> before = journalLines(jnl);
        ASSERT_EQ(make(1, CMPE_KIND_POSTVALUE), QOV_OK);
        // The method must carry the name of the stored one whose kind was just changed, because
        // that kind decides the outcome.
        const QovStatus st = compile("method PRICE_BOND; array a[3]; call get_ranked_values('V0', 1, a); endmethod;");
        EXPECT_EQ(st == QOV_OK, c.accepted);
        const std::vector<std::wstring> after = journalLines(jnl);
        const std::vector<std::wstring> added(after.begin() + static_cast<long>(before.size()), after.end());
        EXPECT_EQ(count(added, refusedText) - count(added, warnedText), c.refused);
        EXPECT_EQ(count(added, warnedText), c.warned);
    }
    m->kind = keptKind;
    // The node lets go of the journal before it is destroyed, so that it keeps no pointer to freed
    // memory during the teardown.
    ns()->taskJnl = nullptr;
    ns()->options.runType = 0;
    jnl->destroy(jnl);
}

TEST_F(RankVals, UnderTheStressKindEveryCallYieldsOneMissingValue) {
    captain({3, 2, 2, 1});
    ASSERT_EQ(make(kSlots, CMPE_KIND_STRESS), QOV_OK);
    ASSERT_EQ(compileAndInit("method m; array a[3]; call get_ranked_values('V0', 1, a); endmethod;"), QOV_OK);
    ASSERT_EQ(slot<QuerySetupFn>(92)(x, node), QOV_OK);
    ASSERT_EQ(slot<PostvarFn>(93)(x, &q, 0, 0, total, kHorizons, kVars, 1, kSlots), QOV_OK);
    ASSERT_EQ(runNamed("m", 0), QOV_OK);
    // The gathered data are real: the first three sorted values of V0 over these eight states
    // would be missing, 9 and 22. Elements 1 and 2 thus show that the executor's kind suppresses
    // them.
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(element("a", i, 0))) << i;
}

}  // namespace
}  // namespace rskt
