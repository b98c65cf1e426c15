/*
** Benchmark of counterparty scoring on one pricing thread: 10,000
** positions over 100 counterparties (position p names counterparty
** p mod 100, so that every position changes counterparty), 10 states and
** 2 horizons, a scoring method compiled on the real method compiler that
** does nothing, in each scoring mode (0 previous only, 1 in memory, 2 in
** the score file). The baseline runs the method's 1 + S x H runs of every
** position alone, as scoring without a kept block would; figures are
** positions per second. The stress pair does the same for a STRESS run of
** 10 scenarios of 2 steps each: every position scored under the base case
** and each step, against the 1 + 10 x 2 runs alone.
*/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "grid/distribution/qovrcpty.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "methods/qovrskutil.h"
#include "qov/dorvex.h"

namespace {

// Times counterparty scoring against the bare method runs it is made of. Bench builds the whole
// set-up in its constructor (compute object, counterparty vectors, compiled empty method, hash and
// position rows), at() moves the thread to a position, and the benchmark functions loop over the
// positions. Two of them call the scoring entry points ScoreCptyForPos and ScoreStressPosition;
// the other two bind the vectors and run the method directly. The compiled method is reached
// through the globals gApi and gScore, so one Bench may exist at a time.
constexpr int32_t kStates = 10, kHorizons = 2, kCptys = 100, kPositions = 10000;
constexpr int32_t kScenarios = 10, kSteps = 2;

/* The stress scenarios: rf1 of step k of scenario i is 0.1 i + 0.01 k; every one priced on this node. */
struct Scenarios {
    // The entries point into this same object: states into values, horizons into the array below,
    // next into list. A copied or moved Scenarios would still refer to the source, so it is built
    // in place.
    CpnScenario list[kScenarios]{};
    std::vector<double> values[kScenarios];
    int32_t horizons[kSteps] = {1, 2};
    explicit Scenarios(int32_t width) {
        for (int32_t i = 0; i < kScenarios; ++i) {
            CpnScenario& a = list[i];
            a.steps = a.declaredSteps = kSteps;
            values[i].assign(static_cast<size_t>(kSteps * width), 0.0);
            // The first double of a step's record is set and the rest stay 0: scenario 3, step 1
            // puts 0.3 + 0.01 = 0.31 at index width.
            for (int32_t k = 0; k < kSteps; ++k) values[i][static_cast<size_t>(k * width)] = 0.1 * i + 0.01 * k;
            a.states = values[i].data();
            a.horizons = horizons;
            a.name = "S";
            a.nameLength = 1;
            a.active = 1;
            a.next = i + 1 < kScenarios ? &list[i + 1] : nullptr;
        }
    }
};

// Three fields of 8 bytes at offsets 0, 8 and 16, 24 bytes a row. The variable descriptions in
// Bench repeat these offsets by hand and must change with them.
struct CptyRow {
    char   id[8];
    char   type[8];
    double rating;
};
struct PosRow {
    char inst[8];
    char cpty[8];
};

const DvxApi* gApi = nullptr;
MethodSpec gScore{};

// Plays the method store behind RSKU_GETCPTYMETHOD, so the parameters must match CptyMethodFn, to
// which storeMethod casts the slot. The type text is ignored. An mctype of 1 makes scoring run the
// method for each sample instead of copying sample 0.
MethodSpec* storeLookup(void**, void*, void*, const char*, int32_t, char* methodName, int32_t* mc) {
    std::snprintf(methodName, 33, "score");
    *mc = 1;
    return &gScore;
}

QovStatus runOnSlot(ThreadCtx* t, MethodSpec* m, int32_t block) {
    auto* dm = static_cast<DvxMethod*>(m->compiled);
    if (gApi->nativeCode(dm, block) < 0) return QOV_OK;
    return gApi->run(t->exec, dm, block);
}

/* One thread's compute object with the counterparty vectors, the empty scoring method and the rows in the hash. */
struct Bench {
    qovrsktest::Core core{1, 0, 2};
    NodeState& ns = core.ns;
    QovrskPrivate& q = core.q;
    ExtensionRec* dvx = nullptr;
    DvxCompiler* cc = nullptr;
    CmpExecutor x{};
    CmpExecutor progExec{};
    PricingProgram prog{};
    void* loader[202]{};
    void* runtime[174]{};
    CaptainNode cap{};
    NameInfo posVars[2]{};
    std::vector<CptyRow> rows;
    std::vector<PosRow> positions;
    std::vector<double> base = {0.5, 0.25};
    std::string dir;
    // Becomes true on the constructor's last line alone. An early return leaves it false, and the
    // destructor still runs and undoes what was built.
    bool ok = false;

    // Fills the attributes the module reads: attr[0] the width, attr[1] the offset in the row,
    // attr[4] the index of the score double that takes the value, -1 for none. Kind 0 marks the
    // text fields here, 1 the doubles.
    static NameInfo var(const char* name, uint8_t kind, int32_t width, int32_t offset, int32_t own = -1) {
        NameInfo v{};
        std::strncpy(v.name, name, 32);
        v.kind = kind;
        v.attr[0] = width;
        v.attr[1] = offset;
        v.attr[4] = own;
        return v;
    }

    explicit Bench(int32_t mode) {
        QOVPoolParams pp{};
        ns.base.pool = core.k.h->qovPoolCreate(core.k.h, &pp, L"CaptainPool", nullptr);
        ns.options.cptyCount = kCptys;
        posVars[0] = var("INSTID", 0, 8, 0);
        posVars[1] = var("CPTYID", 0, 8, 8);
        ns.posVars = posVars;
        ns.posVarCount = 2;
        cap.node = &ns;
        cap.isActive = 1;
        char tmpl[] = "/tmp/cptybenchXXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl then holds the real name. The slash
        // added after it is needed because OpenScoreUtilityFile joins directory and file name
        // without a separator.
        if (mkdtemp(tmpl) == nullptr) return;
        dir = std::string(tmpl) + "/";
        q.shape.horizons = kHorizons;
        if (core.start() != QOV_OK) return;
        int32_t states = kStates;
        ValueSet(&q, CV_STATE_COUNT, &states);
        ThreadTask alloc{};
        alloc.kind = TASK_ALLOCATE_RFAC;
        if (PerformTask(&q, &alloc) != QOV_OK) return;
        ThreadCtx* t = q.threads[0];
        t->baseState = base.data();
        for (int64_t i = 0; i < static_cast<int64_t>(kStates) * kHorizons * 2; ++i) t->stateBlock[i] = 0.01 * static_cast<double>(i);
        q.workDirLength = static_cast<int64_t>(dir.size());
        for (size_t i = 0; i < dir.size(); ++i) q.workDir[i] = static_cast<unsigned char>(dir[i]);
        q.scoreCache = mode;
        // The score file is opened through q.ioExt but removed through ns.ioe, so both must be set
        // for the directory to end up empty.
        ns.ioe = q.ioExt;
        // RATING's last argument, 1, names the second score double. ownValues therefore copies it
        // to OWN in the base record: counterparty 7 starts with OWN = 7.0.
        const NameInfo cv[3] = {var("CPTYID", 0, 8, 0), var("CPTYTYPE", 0, 8, 8), var("RATING", 1, 8, 16, 1)};
        const NameInfo sv[2] = {var("PD", 1, 8, 0), var("OWN", 1, 8, 8)};
        if (ProcessCptyVars(&ns, cv, 3) != QOV_OK || SetCptyScoreVars(&ns, sv, 2) != QOV_OK) return;
        dvx = core.k.h->qovExtensionLoad(core.k.h, L"dorvex", 6, nullptr, nullptr);
        if (dvx == nullptr) return;
        gApi = reinterpret_cast<DorvexExt*>(dvx)->api;
        ns.compiler = dvx;
        DvxCreateParams params{};
        params.slotCount = 1;
        cc = gApi->create(dvx, &params, nullptr);
        if (cc == nullptr) return;
        gApi->definePdv(cc, 8, 1, "PositionData");
        gApi->definePdv(cc, 0, 0, nullptr);
        DvxPdv* mkt = gApi->definePdv(cc, 16, 2, "MarketStates");
        gApi->bindNumeric(mkt, "rf1", 3, 0);
        for (int32_t k = 3; k < PDVS_CPTY_FIRST; ++k) gApi->definePdv(cc, 0, 0, nullptr);
        progExec.compiler = cc;
        prog.executor = &progExec;
        prog.api = gApi;
        if (GenerateCptyVarsAndUPDV(&cap, &prog) != QOV_OK) return;
        const std::string text = "method score kind=scoring;\nendmethod;\n";
        QovStatus st = gApi->pushText(cc, text.data(), static_cast<int64_t>(text.size()));
        if (st == QOV_OK) st = gApi->parse(cc);
        if (st == QOV_OK) st = gApi->allocate(cc);
        if (st == QOV_OK) st = gApi->generate(cc, nullptr, 0, 0);
        if (st != QOV_OK) return;
        gScore = MethodSpec{};
        gScore.compiled = gApi->methodByName(cc, "score", 5);
        if (gScore.compiled == nullptr) return;
        x.compiler = cc;
        x.instance = runtime;
        loader[RSKU_GETCPTYMETHOD] = reinterpret_cast<void*>(&storeLookup);
        if (qovrskPricingProgram(&q, loader, &x, nullptr, runOnSlot) != QOV_OK) return;
        for (int32_t i = 0; i < kCptys; ++i) {
            CptyRow r{};
            // Blanks over id and type, the first 16 bytes; rating is set separately. Look-ups
            // strip trailing blanks, so the key of row 7 is the 4 bytes C007.
            std::memset(&r, ' ', 16);
            char id[9];
            std::snprintf(id, sizeof id, "C%03d", i);
            std::memcpy(r.id, id, 4);
            std::memcpy(r.type, "BANK", 4);
            r.rating = i;
            rows.push_back(r);
        }
        CptyStore* s = cptyStoreOf(&ns);
        s->capacity = s->rowCount = kCptys;
        s->rowLength = sizeof(CptyRow);
        s->rows = reinterpret_cast<uint8_t*>(rows.data());
        for (int32_t i = 0; i < kCptys; ++i)
            if (AddCptyToHash(&cap, s->rows + i * sizeof(CptyRow), i, 0, kCptys, 1) != QOV_OK) return;
        // Without this step s->scoring is null and ScoreCptyForPos returns QOV_OK at once, so the
        // benchmark would time empty calls.
        if (CptyPrepareScoring(&ns) != QOV_OK) return;
        for (int32_t p = 0; p < kPositions; ++p) {
            PosRow r{};
            std::memset(&r, ' ', sizeof r);
            std::memcpy(r.inst, "BOND", 4);
            // Position 205 names C005. Neighbours differ, so the reuse of the previous position's
            // counterparty does not come into play.
            std::memcpy(r.cpty, rows[static_cast<size_t>(p % kCptys)].id, 4);
            positions.push_back(r);
        }
        t->exec = gApi->slotHandle(cc, 0);
        ok = true;
    }

    /* Point the thread at position p. */
    ThreadCtx* at(int32_t p) {
        ThreadCtx* t = q.threads[0];
        t->positionRow = reinterpret_cast<const uint8_t*>(&positions[static_cast<size_t>(p)]);
        t->positionRowLength = sizeof(PosRow);
        return t;
    }

    // The store goes first, while the compute object and the pool still exist; that closes and
    // removes the score files. rmdir comes last because it fails on a directory that still holds a
    // file.
    ~Bench() {
        ReleaseCptyStore(&cap);
        CleanQovrsk(&q);
        if (cc != nullptr) gApi->destroy(cc);
        if (dvx != nullptr) core.k.h->qovExtensionRelease(core.k.h, dvx);
        ns.compiler = nullptr;
        ns.base.pool->destroy(ns.base.pool);
        ns.cpty = nullptr;
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

/* Scoring mode state.range(0): every position of the portfolio scored and bound. */
void BM_ScorePositions(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    int64_t scored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new Bench for each pass: modes 1 and 2 keep scores, and a second pass over the same
        // one would find the counterparties scored already. In one pass of these modes 100
        // positions score and 9,900 reuse.
        auto b = std::make_unique<Bench>(mode);
        if (!b->ok) {
            state.SkipWithError("set-up failed");
            return;
        }
        state.ResumeTiming();
        for (int32_t p = 0; p < kPositions; ++p) {
            ThreadCtx* t = b->at(p);
            qovrskFreshRunRecord(t, 0);
            if (ScoreCptyForPos(t, 0) != QOV_OK) {
                state.SkipWithError("scoring failed");
                return;
            }
        }
        scored += kPositions;
        state.PauseTiming();
        b.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(scored);
    state.SetLabel(mode == 0 ? "previous only" : mode == 1 ? "in memory" : "score file");
}
BENCHMARK(BM_ScorePositions)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline: the method's 1 + S x H runs of every position, bound and run, without scoring's look-up and blocks. */
void BM_MethodRunsAlone(benchmark::State& state) {
    Bench b(1);
    if (!b.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> record(16);
    int64_t done = 0;
    for (auto _ : state) {
        for (int32_t p = 0; p < kPositions; ++p) {
            ThreadCtx* t = b.at(p);
            qovrskFreshRunRecord(t, 0);
            for (int32_t r = 0; r <= kStates * kHorizons; ++r) {
                // Run 0 is the base case; run r uses record r - 1 of two doubles, so run 20 starts
                // at double 38 of the 40.
                t->vectors.words[PDVW_STATE] = r == 0 ? t->baseState : t->stateBlock + 2 * (r - 1);
                t->vectors.words[PDVW_CPTY] = b.rows.data();
                t->vectors.words[PDVW_CPTY_SCORES] = record.data();
                if (qovrskBindVectors(t) != QOV_OK || runOnSlot(t, &gScore, DVX_BLOCK_MAIN) != QOV_OK) {
                    state.SkipWithError("run failed");
                    return;
                }
            }
        }
        done += kPositions;
    }
    state.SetItemsProcessed(done);
}
BENCHMARK(BM_MethodRunsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A STRESS run: every position's counterparty scored under the base case and each step of every scenario. */
void BM_ScoreStressPositions(benchmark::State& state) {
    int64_t scored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Bench>(1);
        if (!b->ok) {
            state.SkipWithError("set-up failed");
            return;
        }
        Scenarios sc(b->q.threads[0]->stateWidth);
        // Scoring walks the list from here. As the counterparty changes at each position, a
        // position costs 1 + 10 x 2 = 21 runs.
        b->q.addedScenarios = sc.list;
        state.ResumeTiming();
        for (int32_t p = 0; p < kPositions; ++p) {
            ThreadCtx* t = b->at(p);
            qovrskFreshRunRecord(t, 0);
            if (ScoreStressPosition(t, 1) != QOV_OK) {
                state.SkipWithError("scoring failed");
                return;
            }
        }
        scored += kPositions;
        state.PauseTiming();
        b->q.addedScenarios = nullptr;
        b.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(scored);
}
BENCHMARK(BM_ScoreStressPositions)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Baseline of the stress pair: the method's 1 + scenarios x steps runs of every position alone. */
void BM_StressMethodRunsAlone(benchmark::State& state) {
    Bench b(1);
    if (!b.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    Scenarios sc(b.q.threads[0]->stateWidth);
    std::vector<uint8_t> record(16);
    int64_t done = 0;
    for (auto _ : state) {
        for (int32_t p = 0; p < kPositions; ++p) {
            ThreadCtx* t = b.at(p);
            qovrskFreshRunRecord(t, 0);
            for (int32_t r = 0; r <= kScenarios * kSteps; ++r) {
                // Run 1 gives scenario 0, step 0, and run 20 scenario 9, step 1. For run 0 the
                // remainder is -1, which is not used because the base state is chosen.
                const int32_t i = (r - 1) / kSteps, k = (r - 1) % kSteps;
                t->vectors.words[PDVW_STATE] =
                    r == 0 ? t->baseState : sc.values[i].data() + static_cast<ptrdiff_t>(k) * t->stateWidth;
                t->vectors.words[PDVW_CPTY] = b.rows.data();
                t->vectors.words[PDVW_CPTY_SCORES] = record.data();
                if (qovrskBindVectors(t) != QOV_OK || runOnSlot(t, &gScore, DVX_BLOCK_MAIN) != QOV_OK) {
                    state.SkipWithError("run failed");
                    return;
                }
            }
        }
        done += kPositions;
    }
    state.SetItemsProcessed(done);
}
BENCHMARK(BM_StressMethodRunsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
