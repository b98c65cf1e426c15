/*
** The PRICE options of the procedure statement: the state-generation
** method from the project's specifications, the data sources that fit it,
** the exported stores, market data, seeds, dates, horizons, the Monte Carlo
** store, the output options and the cube descriptor of a pricing run; and
** the helpers the other task kinds share. Called by the procedure
** statement's branch by task kind.
*/
#include "twvprice.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "client/cube/twvcube.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvinputds.h"
#include "client/query/twvquery.h"
#include "client/tables/twvtables.h"
#include "morvane.h"
#include "qov/ext/qovmonte.h"
#include "qovcmp.h"
#include "qovext.h"
#include "rgrdrun.h"
#include "skmem.h"
#include "twvenv.h"
#include "twvhorizon.h"
#include "twvparse.h"
#include "twvslots.h"
#include "twvstmtsvc.h"
#include "twvstore.h"
#include "twvtavrel.h"
#include "zmrs.h"

namespace {

/* Flags of the procedure statement. */
enum : int32_t { kFlagData = 2, kFlagHistorical = 3, kFlagSimData = 4, kFlagChanges = 5, kFlagBaseCell = 6,
                 kFlagUsePrcFile = 8, kFlagScoreInline = 15, kFlagUseScoreFile = 16, kFlagStoreByPos = 20 };

/* Run flags (byte 24) and mode flags (byte 36) this handler sets. */
constexpr uint32_t kRunStatesOut = 0x4, kRunScoreOut = 0x40, kRunPregen = 0x100, kRunChangesM9 = 0x400,
                   kRunBaseOnly = 0x800, kRunNoCube = 0x1000, kRunDistPos = 0x8000, kRunQryInstVars = 0x48000,
                   kRunPrcFile = 0x20000, kRunPostPricing = 0x200000;
constexpr uint32_t kModeByPositions = 0x40000, kModeResetCf = 0x1000000;

// One bit per task kind, tested by processAllPriceSetup. A kind left out of the mask gets note 470
// and loses its ALLPRICE table, while the run goes on.
constexpr TaskKindMask kKindsAllPrice = (1u << TWV_TASK_PRICE) | (1u << TWV_TASK_RUNPROJECT) |
                                        (1u << TWV_TASK_STRESS) | (1u << TWV_TASK_LOAD_VALUES);

constexpr int32_t kCashFlowProject = 2;
constexpr int32_t kCubeDescVersion = 175;
// This is the size both allocated and cleared for the sampler, so it must not be smaller than
// ZmrsSampler.
constexpr size_t kSamplerBytes = 6408;
constexpr size_t kInputRecordBytes = 192;
constexpr size_t kHistDatesBytes = 208;
constexpr int32_t kDefaultMaxRfimVars = 10;
constexpr double kDefaultSingular = 1e-8;

// The missing value is a NaN, so it is recognised with std::isnan; a comparison with == would be
// false even against itself.
double missing() { return skmissv_struct[SKMISS_STANDARD]; }

// Callers go on to use the pointer or value they have just tested, with no branch of their own for
// the failure. That rests on HandleXexit not coming back.
[[noreturn]] void leave(RGRDStr* state, int32_t note, int32_t code) {
    xpmlog(TWV_MSG_GROUP, note, nullptr);
    HandleXexit(state, code, 0);
}

// Lets the generator choose a seed by asking for seed 0 and reads back the one it used. The mask
// clears the high bits, so the result cannot be negative as int64_t. The sampler stays in the
// procedure's memory pool and is kept in priceSetup; a missing pool is treated like a failed
// allocation.
int64_t defaultSeedDraw(RGRDStr* state) {
    QovsHostPool* pool = state->procMemPool;
    auto* m = pool != nullptr ? static_cast<ZmrsSampler*>(pool->alloc(pool, kSamplerBytes, 0x2000)) : nullptr;
    if (m == nullptr) leave(state, 25, TWV_RC_RESOURCE);
    std::memset(m, 0, kSamplerBytes);
    m->stream.seed = 0;
    m->stream.seed_request = 0;
    zmrsrnd(m);
    state->priceSetup.sampler = m;
    return static_cast<int64_t>(m->stream.seed_used & 0x7FFFFFFFFFFFFFull);
}

// The pointer is shared by the whole process and replaced through twvSetSeedDraw, where null
// brings the default back. seedOfRun stores the result unchecked, so a replacement must return a
// usable seed itself.
TwvSeedDrawFn gSeedDraw = defaultSeedDraw;

/* The exported stores of slot 19; a failure ends the run with 1012 after note 120. */
void openStores(RGRDStr* state, const QovpStmtNode* node) {
    // The library reference has to be in the state first, because the loader is given nothing but
    // the state. It is null when slot 19 holds no library name.
    state->storeLibref = twvLibrefOf(state, node, 19);
    if (LoadJQXItemStore(state) != 0) leave(state, 120, TWV_RC_IO);
}

/* Step 10: the state-generation method from the project's specifications. */
void stateGeneration(RGRDStr* state, bool statesTable, SimSpec* sim, DNSpec* dn) {
    OSTREL_OPTIONS& o = state->options;
    RgrdAnalysisItem& item = state->analysisItem;
    Project* project = twvenv::project(state);
    // Without a states table, a simulation must be of kind 6 to 9 and a delta-normal specification
    // of kind 10; a simulation of kind 5, for instance, ends the run. A cash-flow project gets its
    // own note with the project's name.
    if (!statesTable && ((sim != nullptr && (sim->kind < 6 || sim->kind > 9)) || (dn != nullptr && dn->kind != 10))) {
        if (project != nullptr && project->analysisType == kCashFlowProject) {
            xpmlog(TWV_MSG_GROUP, 2217, "%s", project->name);
        } else {
            xpmlog(TWV_MSG_GROUP, 139, nullptr);
        }
        HandleXexit(state, TWV_RC_IO, 0);
    }
    // The name is padded with blanks and has no NUL when it fills the field, so readers must go by
    // the field's size. strnlen keeps the read inside the project's own field.
    std::memset(item.name, ' ', sizeof item.name);
    if (project != nullptr) {
        const size_t len = strnlen(project->name, sizeof project->name);
        std::memcpy(item.name, project->name, len < sizeof item.name ? len : sizeof item.name);
    }
    item.spare[0] = item.spare[1] = missing();
    state->priceSetup.simSpec = sim;
    state->priceSetup.dnSpec = dn;
    std::memset(item.interval, 0, sizeof item.interval);
    int32_t method = TWV_SGM_NONE;
    // The first match decides: the base-only flag, then the simulation, then the delta-normal
    // specification, then the kind of the project's analysis. A base-only run therefore leaves the
    // interval zeroed and the draw scheme untouched even when a simulation exists.
    if ((o.runFlags & kRunBaseOnly) != 0) {
        method = TWV_SGM_BASE;
    } else if (sim != nullptr) {
        method = sim->kind;
        std::memcpy(item.interval, sim->interval, sizeof item.interval);
        // Pre-generated numbers fix the draw scheme at 3. A specification that asks for another
        // one is overruled with note 177.
        if ((o.runFlags & kRunPregen) != 0) {
            if (sim->randomKind != 3) xpmlog(TWV_MSG_GROUP, 177, nullptr);
            o.drawScheme = 3;
        } else {
            o.drawScheme = sim->randomKind;
        }
    } else if (dn != nullptr) {
        method = TWV_SGM_DELTANORM;
        std::memcpy(item.interval, dn->interval, sizeof item.interval);
        /* a negative horizon date counts from the run date, which is known only later: the horizon takes it */
        if (std::isnan(o.evalDate) && dn->evalDate >= 0) o.evalDate = dn->evalDate;
        // A delta-normal analysis has no use for a states table: it is dropped with note 3935 and
        // the run continues. The caller's own statesTable flag is passed by value, so
        // HandlePriceParms works it out again after this call.
        if (statesTable) {
            xpmlog(TWV_MSG_GROUP, 3935, nullptr);
            o.userStates = 0;
            state->priceSetup.statesMark = 0;
            state->marketData.statesTable = nullptr;
        }
    } else {
        // With no specification the analysis decides. Without a states table, kinds 1, 13 and 14
        // or no analysis at all mean base values, kind 5 ends the run with note 461 and other
        // kinds end it with 323.
        const Analysis* a = project != nullptr ? project->analysis : nullptr;
        if (a == nullptr) {
            method = statesTable ? TWV_SGM_NONE : TWV_SGM_BASE;
            if (!statesTable) xpmlog(TWV_MSG_GROUP, 228, nullptr);
        } else if (a->kind == 1 || a->kind == 14) {
            method = TWV_SGM_BASE;
        } else if (a->kind == 5) {
            method = TWV_SGM_SCENARIO;
            if (!statesTable && (o.runFlags & kRunBaseOnly) == 0) leave(state, 461, TWV_RC_IO);
        } else if (a->kind == 13) {
            method = statesTable ? TWV_SGM_NONE : TWV_SGM_BASE;
        } else {
            method = TWV_SGM_NONE;
            if (!statesTable && (o.runFlags & kRunBaseOnly) == 0) leave(state, 323, TWV_RC_IO);
        }
    }
    item.method = method;
    state->cubeHeader.stateGenMethod = method;
}

/* Step 19: the cube store type and copies of a pricing run. */
void cubeStoreType(RGRDStr* state, const QovpStmtNode* node) {
    // The prefix length must already be settled, which is why the grid file path is handled one
    // step earlier. The override counts only with a path; it sets type 1 and leaves the copies at
    // 0 without reading slots 72 and 74.
    const bool path = state->options.filesPrefixLength > 0;
    int32_t type = 0;
    int32_t copies = 0;
    if (state->overrideValues.hdfsCube != 0 && path) {
        type = 1;
    } else {
        type = twvSlotInt(node, 72, 0);
        copies = twvSlotInt(node, 74, 0);
    }
    const bool grid = ActuallyUsingGrid(state) != 0;
    if (type == 0 && copies != 0) {
        xpmlog(TWV_MSG_GROUP, 662, nullptr);
        // Copies have a meaning only with a store type, so type 0 drops them. Type 1 needs both a
        // grid and a path; without either it falls back to type 0, and its copies go with it.
        copies = 0;
    } else if (type == 1 && (!grid || !path)) {
        xpmlog(TWV_MSG_GROUP, grid ? 667 : 681, nullptr);
        type = 0;
        if (copies != 0) {
            xpmlog(TWV_MSG_GROUP, 662, nullptr);
            copies = 0;
        }
    } else if (type == 1) {
        // For type 1 the copies end up between 0 and 2: a request for 5 becomes 2 with note 644,
        // and -1 becomes 0 with note 645. Types other than 0 and 1 pass with their copies as
        // given.
        if (copies > 2) {
            xpmlog(TWV_MSG_GROUP, 644, "%d %d", 2, 2);
            copies = 2;
        } else if (copies < 0) {
            xpmlog(TWV_MSG_GROUP, 645, "%d %d", 2, 2);
            copies = 0;
        }
    }
    state->hdfsCube = static_cast<uint8_t>(type);
    state->hdfsCubeCopies = copies;
}

/* Step 29: the Monte Carlo store's information value and variables. */
void readMonteStore(RGRDStr* state) {
    RgrdStorePaths& p = state->storePaths;
    // An override path replaces the stored one. The copy takes the whole field but its last byte,
    // which is then set to NUL, so the strlen below finds an end.
    if (p.monteOverride[0] != '\0') {
        std::memcpy(p.monte, p.monteOverride, RGRD_STORE_PATH_BYTES - 1);
        p.monte[RGRD_STORE_PATH_BYTES - 1] = '\0';
    }
    QOVHandle* h = Exported_QOVHandle;
    auto* x = h != nullptr ? reinterpret_cast<QovmonteExt*>(h->qovExtensionLoad(h, L"qovmonte", 8, state->procJournal,
                                                                                 nullptr))
                           : nullptr;
    if (x == nullptr) {
        xpmlog(TWV_MSG_GROUP, 278, "%s", "QOVMONTE");
        HandleXexit(state, TWV_RC_IO, 0);
    }
    QOVChar wide[RGRD_STORE_PATH_BYTES];
    const int32_t n = TwvToWide(p.monte, static_cast<int32_t>(std::strlen(p.monte)), wide,
                                static_cast<int32_t>(RGRD_STORE_PATH_BYTES) - 1);
    int32_t info = 0;
    QovmonteVar* vars = nullptr;
    // A path that is empty or cannot be converted gives n <= 0; read is then not called and the
    // case is handled like a failed read.
    const int32_t st = n > 0 ? x->read(x, wide, n, state->procJournal, &info, &vars) : 1;
    if (st != 0) {
        // The extension is released here because leave() does not return to the release at the
        // end.
        x->base.release(&x->base);
        leave(state, 346, TWV_RC_IO);
    }
    state->options.monteVarCount = info;
    // The variables belong to the extension: the hash is built while they exist, they are freed
    // through x, and x is released last.
    CreateHashFromMonteVars(state, vars);
    x->freeVars(x, vars);
    x->base.release(&x->base);
}

/* Step 33: the seed of the run. */
void seedOfRun(RGRDStr* state, const QovpStmtNode* node, bool statesTable, int32_t method, const SimSpec* sim) {
    OSTREL_OPTIONS& o = state->options;
    const bool given = twvSlotGiven(node, 3);
    if (statesTable || method == TWV_SGM_HISTORICAL || method == TWV_SGM_SCENSIM || (o.runFlags & kRunBaseOnly) != 0) {
        // These runs draw no random numbers. A seed in the statement is ignored with a note, and
        // the return code is raised to a warning but not lowered when it is already higher.
        // Without one, the field keeps the -1 HandlePriceParms put there.
        if (given) {
            xpmlog(TWV_MSG_GROUP, statesTable || method == TWV_SGM_HISTORICAL || method == TWV_SGM_SCENSIM ? 78 : 723,
                   nullptr);
            o.seed = 0;
            if (state->returnCode < TWV_RC_WARN) state->returnCode = TWV_RC_WARN;
        }
        return;
    }
    const double asked = twvSlotNumber(node, 3, -1);
    // The limit is tested on the double, before the conversion, since converting a value too large
    // for int64_t is undefined.
    if (given && asked >= static_cast<double>(TWV_SEED_LIMIT)) leave(state, 211, TWV_RC_INVALID);
    int64_t seed = given ? static_cast<int64_t>(asked) : -1;
    const bool drawn = seed <= 0;
    // The project's seed stands in only when the statement gives none. SEED 0 or a negative one is
    // a request for a drawn seed, even if the simulation has its own.
    if (!given && sim != nullptr && sim->seed > 0) seed = sim->seed;
    if (seed == 0 || seed < 0) seed = gSeedDraw(state);
    o.seed = seed;
    // The note tells the user a seed that was drawn, so the run can be repeated. drawn is set
    // before the project's seed is considered, hence the last test: with no seed in the statement
    // and 123 in the simulation, drawn is true but nothing is printed. Run flag 0x8 silences the
    // note.
    if (drawn && (o.runFlags & 0x8u) == 0 && (!given ? sim == nullptr || sim->seed <= 0 : true)) {
        xpmlog(TWV_MSG_GROUP, 19, "%lld", static_cast<long long>(seed));
    }
}

}  // namespace

// Returns a copy of the library name in the procedure pool, or null when the slot does not hold
// one (mark 2). The 9 bytes are zeroed and 8 are copied, so a name of full length still ends in a
// NUL. Running out of memory ends the run, so null has one meaning for the caller.
char* twvLibrefOf(RGRDStr* state, const QovpStmtNode* node, int32_t k) {
    const QovpSlot* s = qovp_node_slot(node, k);
    if (s == nullptr || s->mark != 2) return nullptr;
    auto* p = static_cast<char*>(state->procPool->alloc(state->procPool, 9, QOV_ALLOC_ZERO));
    if (p == nullptr) leave(state, 25, TWV_RC_RESOURCE);
    std::memcpy(p, s->v.libname, 8);
    return p;
}

void twvPortfolioOptions(RGRDStr* state, const QovpStmtNode* node) {
    RgrdPriceStmtValues& v = state->priceStmtValues;
    const int32_t n = twvSlotListCount(node, 18);
    if (n > 0) {
        v.portfolioName = TwvGetListOfNames(state, node, 33, n, 18);
        if (v.portfolioName == nullptr) leave(state, 25, TWV_RC_RESOURCE);
        v.portfolioCount = n;
    }
    char* lib = twvLibrefOf(state, node, 7);
    if (lib != nullptr) {
        // Portfolio names win over a portfolio library: with both given, the library is dropped
        // with note 127 and portfolioLibref is left as it was.
        if (n > 0) {
            xpmlog(TWV_MSG_GROUP, 127, nullptr);
        } else {
            v.portfolioLibref = lib;
        }
    }
}

void twvHistEconData(RGRDStr* state, const QovpStmtNode* node) {
    QovpTableRef* econ = twvSlotTable(node, 81);
    if (econ == nullptr) return;
    /* the run's economic-data table: a later statement's replaces an earlier one's */
    InputTableRef& ref = state->inputTable.ref;
    // ref is the state's own record, so the earlier table must be closed before the record is
    // overwritten, or its handle would be lost. A statement without slot 81 has returned above and
    // keeps the earlier table.
    TwvCloseInputDataset(&ref);
    ref = InputTableRef{};
    ref.stmtRef = econ;
    ref.allowDirect = 1;
    if (TwvProcessInputDataset(state, &ref) == 0) {
        state->priceSetup.histEconRef = econ;
        /* a table of the in-memory engine on a grid is read by the nodes through the host's server component */
        TwvMarkBridgeInput(state, 2, &ref, &ref.index);
    } else {
        // A table that cannot be processed does not end the run: it is closed, and both the record
        // and the reference are emptied, so later steps see no economic data.
        TwvCloseInputDataset(&ref);
        ref = InputTableRef{};
        state->priceSetup.histEconRef = nullptr;
    }
}

void twvSetSeedDraw(TwvSeedDrawFn draw) { gSeedDraw = draw != nullptr ? draw : defaultSeedDraw; }

// Gives the mode of an output table: 1 on a grid, otherwise the caller's value, which is 0 for
// ALLPRICE and 2 for the instrument values.
int32_t twvGridMode(RGRDStr* state, int32_t single) { return ActuallyUsingGrid(state) != 0 ? 1 : single; }

void processAllPriceSetup(RGRDStr* state, QovpStmtNode* node) {
    RgrdOutputRequest& r = state->outputRequests.allPrice;
    // The request is read from the state, so HandlePriceParms stores slot 31 there before calling.
    // Clearing the reference for an unsuitable task kind keeps later steps from writing to the
    // table closed here.
    if (r.ref == nullptr) return;
    if (!twvKindIn(state->taskKind, kKindsAllPrice)) {
        xpmlog(TWV_MSG_GROUP, 470, nullptr);
        r.ref = nullptr;
        TwvCloseDSNoNotes(twvSlotHandle(state, TWV_OUT_ALLPRICE));
        return;
    }
    r.mode = twvGridMode(state, 0);
    state->options.runFlags |= kRunPostPricing;
    /* the rows ALLPRICE keeps: BASECASE (-1) the base case, n the n-th horizon's states */
    state->priceSetup.horizonIndexes = TwvGetHorizonIndexList(state, node, 92, &state->priceSetup.horizonIndexCount);
}

void SetupOutOptions(RGRDStr* state) {
    RgrdAnalysisItem& item = state->analysisItem;
    Project* project = twvenv::project(state);
    std::memset(item.name, ' ', sizeof item.name);
    if (project != nullptr) {
        const size_t len = strnlen(project->name, sizeof project->name);
        std::memcpy(item.name, project->name, len < sizeof item.name ? len : sizeof item.name);
    }
    // Upper case is made for the letters a to z alone, independent of the locale, so "rate1"
    // becomes "RATE1" with its trailing blanks kept. The NUL goes behind the full field, so
    // analysisNameUpper needs one byte more than item.name.
    for (size_t i = 0; i < sizeof item.name; ++i) {
        const char c = item.name[i];
        state->analysisNameUpper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    state->analysisNameUpper[sizeof item.name] = '\0';
}

void TwvCheckValidStatesOpt(RGRDStr* state) {
    RgrdOutputRequests& r = state->outputRequests;
    // States supplied by the user are not written out again. The flag and both requests are
    // cleared together, because the flag stands for either of them; the call therefore has to come
    // after the flag is set.
    if (state->options.userStates == 0 || (state->options.runFlags & kRunStatesOut) == 0) return;
    xpmlog(TWV_MSG_GROUP, 221, nullptr);
    state->options.runFlags &= ~kRunStatesOut;
    r.states.ref = nullptr;
    r.simState.ref = nullptr;
}

void HandleHistoricalDatesDataSet(RGRDStr* state, QovpStmtNode* node) {
    QovpTableRef* ref = twvSlotTable(node, 103);
    if (ref == nullptr) return;
    const int32_t method = state->analysisItem.method;
    // The test on the method applies to pricing runs alone, so analysisItem.method must be settled
    // before the call; other task kinds pass it. A dates table that does not fit is ignored with
    // note 2092.
    if (state->taskKind == TWV_TASK_PRICE && method != TWV_SGM_HISTORICAL && method != TWV_SGM_SCENSIM) {
        xpmlog(TWV_MSG_GROUP, 2092, nullptr);
        return;
    }
    /* the record lives in the pool from the start: its reader points back into it */
    static_assert(sizeof(InputTableRef) <= kInputRecordBytes && kInputRecordBytes <= kHistDatesBytes);
    auto* record = static_cast<InputTableRef*>(state->procPool->alloc(state->procPool, kHistDatesBytes, QOV_ALLOC_ZERO));
    if (record == nullptr) leave(state, 2126, TWV_RC_RESOURCE);
    record->stmtRef = ref;
    // Processing opens and checks the table. On failure the record is closed first and freed
    // afterwards, and priceSetup.histDates stays as it was.
    if (TwvProcessInputDataset(state, record) != 0) {
        TwvCloseInputDataset(record);
        state->procPool->free(state->procPool, record);
        return;
    }
    /* the dates are read from the cube header's request; here only the reference is kept */
    TwvCloseInputDataset(record);
    state->priceSetup.histDates = record;
}

// The numbered steps depend on their order, since many read from the state what earlier ones
// stored. The method of step 10 steers the data sources, the pricing mode and the seed; the run
// date must precede the horizons; and the cube descriptor is opened after the values it can draw
// on are settled.
void HandlePriceParms(RGRDStr* state, QovpStmtNode* node) {
    OSTREL_OPTIONS& o = state->options;
    RgrdOutputRequests& out = state->outputRequests;
    RgrdPriceSetup& ps = state->priceSetup;
    HandleCommonOverrides(state, node);

    /* 2. data sources */
    const bool flagData = twvFlag(node, kFlagData);
    QovpTableRef* slot1 = twvSlotTable(node, 1);
    state->marketData.statesTable = slot1;
    if (flagData) {
        o.userStates = 1;
        ps.statesMark = 1;
        if (twvSlotTable(node, 33) != nullptr) leave(state, 123, TWV_RC_INVALID);
    }
    // Slot 1 holds the table of several options, and the flags tell which one was given.
    // marketData.statesTable is set in each case, so that pointer alone does not say that the
    // table holds states; this variable does.
    bool statesTable = flagData && slot1 != nullptr;
    state->marketData.currentData = twvSlotTable(node, 33);
    state->mitigationData.request.ref = twvSlotTable(node, 32);
    state->counterpartyData.request.ref = twvSlotTable(node, 27);
    state->covarianceData.request.ref = twvSlotTable(node, 36);
    out.simState.ref = twvSlotTable(node, 34);
    out.allScore.ref = twvSlotTable(node, 26);
    out.states.ref = twvSlotTable(node, 13);
    out.allPrice.ref = twvSlotTable(node, 31);
    state->priceStmtValues.instData = twvSlotTable(node, 2);
    out.msgDs.ref = twvSlotTable(node, 116);

    /* 3-5. outputs and the portfolio */
    processAllPriceSetup(state, node);
    for (RgrdOutputRequest* r : {&out.msgDs, &out.allScore}) {
        if (r->ref == nullptr) continue;
        o.runFlags |= kRunPostPricing;
        r->mode = twvGridMode(state, 0);
    }
    twvPortfolioOptions(state, node);
    out.instVals.ref = twvSlotTable(node, 16);
    if (out.instVals.ref != nullptr) {
        o.runFlags |= kRunPostPricing;
        out.instVals.mode = twvGridMode(state, 2);
    }

    /* 6-8. stores, distributed positions, instrument variables */
    openStores(state, node);
    if (twvSlotInt(node, 53, 0) != 0) {
        if (state->stmtTexts.cubeName == nullptr) {
            xpmlog(TWV_MSG_GROUP, 134, "%s", "DISTRIBUTE_POSITIONS");
            HandleXexit(state, TWV_RC_IO, 0);
        }
        o.runFlags |= kRunDistPos;
    }
    state->runOptions.repriceMtm = twvSlotInt(node, 87, 1);
    if (twvSlotInt(node, 59, 0) != 0) {
        if (state->stmtTexts.cubeName == nullptr) {
            xpmlog(TWV_MSG_GROUP, 134, "%s", "QRYINSTVARS");
            HandleXexit(state, TWV_RC_IO, 0);
        }
        xpmlog(TWV_MSG_GROUP, 2109, nullptr);
        o.runFlags |= kRunQryInstVars;
    }

    /* 9. simulations, seed as given, evaluation date */
    ps.mcSimulations = twvSlotInt(node, 75, 0);
    ps.varianceReduction = twvSlotInt(node, 84, 0);
    // -1 marks a seed not given. seedOfRun reads the slot again once the method is known and
    // replaces this value when the run draws numbers.
    o.seed = twvSlotGiven(node, 3) ? static_cast<int64_t>(twvSlotNumber(node, 3, -1)) : -1;
    o.evalDate = twvSlotNumber(node, 4, missing());
    if (!std::isnan(o.evalDate)) twvenv::setDate(state, SEFRANE_SET_EVAL_DATE, o.evalDate);

    /* 10-11. state-generation method, result defaults */
    SimSpec* sim = twvenv::simSpec(state);
    DNSpec* dn = twvenv::dnSpec(state);
    stateGeneration(state, statesTable, sim, dn);
    // A delta-normal run has just dropped its states table; the steps below must then treat the
    // run as one without it.
    statesTable = statesTable && state->marketData.statesTable != nullptr;
    const int32_t method = state->analysisItem.method;
    SetupOutOptions(state);

    /* 12. data sources that do not fit the method */
    if (!statesTable) {
        const bool sim9 = method == TWV_SGM_SCENSIM;
        // Without a states table, the table in slot 1 must suit the method. Simulated or changes
        // data ends the run for methods 6, 7, 8 and 10, and historical data does so for a scenario
        // simulation, which takes changes data and sets a run flag for it.
        if ((method == 6 || method == 7 || method == 8 || method == 10) &&
            (twvFlag(node, kFlagSimData) || twvFlag(node, kFlagChanges))) {
            leave(state, 207, TWV_RC_INPUT);
        }
        if (sim9 && twvFlag(node, kFlagHistorical)) leave(state, 208, TWV_RC_INPUT);
        if (sim9 && twvFlag(node, kFlagChanges)) o.runFlags |= kRunChangesM9;
    }

    /* 13. base values only */
    if (method == TWV_SGM_BASE || (o.runFlags & kRunBaseOnly) != 0) {
        // Base values can come from the method or from the flag. Setting the flag for both lets
        // the later steps test it alone: it empties the horizons, sets the replications to 0 and
        // skips the seed.
        o.runFlags |= kRunBaseOnly;
        if (!statesTable && slot1 != nullptr) {
            state->marketData.statesTable = nullptr;
            const char* which = twvFlag(node, kFlagHistorical) ? "HISTORICALDATA="
                                : twvFlag(node, kFlagSimData)  ? "SIMDATA="
                                : twvFlag(node, kFlagChanges)  ? "CHANGESDATA="
                                                               : nullptr;
            if (which != nullptr) xpmlog(TWV_MSG_GROUP, 229, "%s", which);
        }
        const bool given = state->marketData.currentData != nullptr;
        if (!given) {
            // Base values need current market data. When the statement names none, the project's
            // entry is used, and the run ends if there is no such entry or its table cannot be
            // had.
            const MarketDataSource* entry = twvenv::marketData(state, 3);
            if (entry == nullptr) leave(state, 726, TWV_RC_INPUT);
            state->gridClient.market.currentTable = GetMarketDataFID(entry, 3, nullptr);
            if (state->gridClient.market.currentTable == nullptr) HandleXexit(state, TWV_RC_INPUT, 0);
        }
        if (state->debugFlag) xpmlog(TWV_MSG_GROUP, given ? 890 : 889, "%d %s", 5, "price");
        state->marketData.marketDesc = state->marketData.currentDesc;
    }

    /* 14-16. run type, singular threshold, price-by mode, base cells */
    o.runType = state->taskKind;
    const double singular = twvSlotNumber(node, 6, kDefaultSingular);
    // A threshold that is missing, zero or negative is replaced by 1e-8.
    o.singularTolerance = std::isnan(singular) || singular <= 0 ? kDefaultSingular : singular;
    const bool priceByGiven = twvSlotGiven(node, 71);
    // The override wins over slot 71, and that over the method. Slot 71 selects mode 3 with the
    // value 1 alone, so a 0 there still gives 3 for a delta-normal run; on a grid, note 2073
    // rather than 2072 then shows that the option was given.
    if (state->overrideValues.priceBy != 0) {
        ps.priceBy = state->overrideValues.priceBy;
    } else if (twvSlotInt(node, 71, 0) == 1) {
        ps.priceBy = 3;
    } else if (method == TWV_SGM_DELTANORM) {
        ps.priceBy = 3;
        if (ActuallyUsingGrid(state)) xpmlog(TWV_MSG_GROUP, priceByGiven ? 2073 : 2072, nullptr);
    } else {
        ps.priceBy = 1;
    }
    state->cubeKind = ps.priceBy;
    // Mode 1 has no use for a position grouping unless the positions are distributed. The text and
    // its thread setting are cleared together.
    if (state->groupBy != nullptr && ps.priceBy == 1 && (o.runFlags & kRunDistPos) == 0) {
        xpmlog(TWV_MSG_GROUP, 893, nullptr);
        xpmlog(TWV_MSG_GROUP, 621, nullptr);
        state->groupBy = nullptr;
        state->groupByThread = 0;
    }
    if (twvFlag(node, kFlagBaseCell)) {
        o.baseCell = 1;
        if (method == TWV_SGM_DELTANORM) {
            xpmlog(TWV_MSG_GROUP, 2074, nullptr);
            o.baseCellStat = -1;
        } else if (twvSlotGiven(node, 102)) {
            // A negative statistic becomes 0, so -5 gives 0. That keeps -1 for the case that no
            // statistic was given or that the method does not allow one.
            o.baseCellStat = twvSlotInt(node, 102, 0) < 0 ? 0 : twvSlotInt(node, 102, 0);
        } else {
            o.baseCellStat = -1;
        }
    } else {
        o.baseCell = 0;
        o.baseCellStat = -1;
    }

    /* 17. pre-generated numbers, states and score outputs, price file */
    if (twvSlotInt(node, 15, 0) != 0) o.runFlags |= kRunPregen;
    if (out.simState.ref != nullptr || out.states.ref != nullptr) o.runFlags |= kRunStatesOut;
    TwvCheckValidStatesOpt(state);
    if (out.allScore.ref != nullptr) o.runFlags |= kRunScoreOut | kRunPostPricing;   /* the nodes write it */
    char prc[4];
    int64_t prcLen = 0;
    // Only the presence of the variable counts. The 4-byte buffer may be too small for the value,
    // which is as good as a full read here, provided the length is not zero.
    const QovStatus prcSt = wzosvar("TWV_USEPRCFILE", -1, prc, sizeof prc, &prcLen);
    if (twvFlag(node, kFlagUsePrcFile) || ((prcSt == QOV_OK || prcSt == QOV_S_TOOSMALL) && prcLen > 0)) {
        o.runFlags |= kRunPrcFile;
    }

    /* 18. grid file path */
    const char* prefix = twvSlotText(node, 17);
    if (prefix != nullptr && prefix[0] != '\0') {
        // The grid path and the cube name belong together: either one without the other ends the
        // run with note 237. When the run writes no cube, both are dropped with note 223 instead.
        if ((o.runFlags & kRunNoCube) != 0) {
            o.filesPrefixLength = 0;
            state->stmtTexts.cubeName = nullptr;
            xpmlog(TWV_MSG_GROUP, 223, nullptr);
        } else {
            o.filesPrefixLength = static_cast<int32_t>(std::strlen(prefix));
            if (state->stmtTexts.cubeName == nullptr) leave(state, 237, TWV_RC_INVALID);
            if (TwvSetGridFilePath(prefix, o.filesPrefixLength, o.filesPrefix, sizeof o.filesPrefix) != 0) {
                HandleXexit(state, TWV_RC_INVALID, 0);
            }
        }
    } else {
        o.filesPrefixLength = 0;
        if (state->stmtTexts.cubeName != nullptr) {
            if ((o.runFlags & kRunNoCube) != 0) {
                state->stmtTexts.cubeName = nullptr;
                xpmlog(TWV_MSG_GROUP, 223, nullptr);
            } else {
                leave(state, 237, TWV_RC_INVALID);
            }
        }
    }

    /* 19-22. cube store, store by positions, transition matrices, importance variables */
    cubeStoreType(state, node);
    // Storing by positions needs a cube, a grid, a pricing mode other than 3 and more than base
    // values. If one is lacking, the option is declined with the note of the first that fails and
    // the run goes on.
    if (twvFlag(node, kFlagStoreByPos)) {
        if (state->stmtTexts.cubeName == nullptr) {
            xpmlog(TWV_MSG_GROUP, 2051, nullptr);
        } else if (ps.priceBy == 3) {
            xpmlog(TWV_MSG_GROUP, 2048, nullptr);
        } else if (!ActuallyUsingGrid(state)) {
            xpmlog(TWV_MSG_GROUP, 2049, nullptr);
        } else if (method == TWV_SGM_BASE) {
            xpmlog(TWV_MSG_GROUP, 2157, nullptr);
        } else {
            o.modeFlags |= kModeByPositions;
        }
    }
    if (statesTable && twvenv::intOf(state, SEFRANE_HAS_DYN_TMX_SPECS, 0) != 0) xpmlog(TWV_MSG_GROUP, 2033, nullptr);
    // The default of 10 applies when the slot is not given. A given value of zero or less leaves
    // the field as it was.
    if (!twvSlotGiven(node, 43)) {
        ps.maxRfimVars = kDefaultMaxRfimVars;
    } else if (twvSlotInt(node, 43, 0) > 0) {
        ps.maxRfimVars = twvSlotInt(node, 43, 0);
    }

    /* 23. run date */
    if (statesTable && twvSlotGiven(node, 10)) {
        xpmlog(TWV_MSG_GROUP, 2244, nullptr);
    } else if (!statesTable) {
        o.baseDate = twvSlotNumber(node, 10, missing());
    }
    // A run date that is missing or not positive is taken from the environment, which is passed 1
    // when the host's DATE option is 0, and 0 otherwise. The environment is then told the final
    // date, not the one asked for.
    if (std::isnan(o.baseDate) || o.baseDate <= 0) {
        int32_t dateOption = 1;
        xoptbgt("DATE", 4, &dateOption);
        o.baseDate = twvenv::runDate(state, dateOption == 0 ? 1 : 0);
    }
    twvenv::setDate(state, SEFRANE_SET_RUN_DATE, o.baseDate);

    /* 24. horizon interval */
    RgrdHorizons& hz = state->queryResults.horizons;
    hz.interval = IntervalDesc{};
    // The interval is read from the specification and not from analysisItem, whose copy is zero in
    // a base-only run. So such a run still gets the project's interval, and WEEKDAY is for runs
    // without any specification.
    const int32_t* record = sim != nullptr ? sim->interval : dn != nullptr ? dn->interval : nullptr;
    if (record != nullptr) {
        zintport2qov(reinterpret_cast<const PortableInterval*>(record), &hz.interval);
    } else {
        qovzintstr(L"WEEKDAY", 7, &hz.interval);
        if (statesTable) xpmlog(TWV_MSG_GROUP, 107, nullptr);
    }

    /* 25-27. economic data, cash-flow reset, score cache */
    twvHistEconData(state, node);
    // The slot has three states: not given leaves the mode bit as it is, zero clears it, and
    // another value sets it.
    if (twvSlotGiven(node, 117)) {
        if (twvSlotInt(node, 117, 0) != 0) {
            o.modeFlags |= kModeResetCf;
        } else {
            o.modeFlags &= ~kModeResetCf;
        }
    }
    int32_t cache = 1;
    // Writing the scores forces mode 2, ahead of slot 93 and the two older flags. Without any of
    // them the mode is 1.
    if ((o.runFlags & kRunScoreOut) != 0) {
        cache = 2;
    } else if (twvSlotGiven(node, 93)) {
        cache = twvSlotInt(node, 93, 1);
    } else if (twvFlag(node, kFlagUseScoreFile)) {
        cache = 2;
        xpmlog(TWV_MSG_GROUP, 29, nullptr);
    } else if (twvFlag(node, kFlagScoreInline)) {
        cache = 0;
        xpmlog(TWV_MSG_GROUP, 30, nullptr);
    }
    ps.scoreCacheMode = cache;
    // Of the bits 0x20, 0x40 and 0x10000 exactly one is left set: mode 0 gives 0x40, mode 1 gives
    // 0x10000 and other values 0x20. Each mask removes the two others, since an earlier statement
    // may have set them.
    if (cache == 0) {
        o.modeFlags = (o.modeFlags | 0x40u) & ~0x10020u;
    } else if (cache == 1) {
        o.modeFlags = (o.modeFlags | 0x10000u) & ~0x60u;
    } else {
        o.modeFlags = (o.modeFlags | 0x20u) & ~0x10040u;
    }

    /* 28-29. horizons, simulation tables, the Monte Carlo store */
    if (!statesTable) {
        if (method == TWV_SGM_DELTANORM && dn != nullptr) {
            // The horizon's date replaces the evaluation date here, because a negative date in the
            // specification can be resolved only now that the run date is known.
            o.evalDate = TwvBuildDNHorizon(state, dn);
        } else {
            TwvBuildSimHorizons(state, sim);
        }
        // The horizons are built first and then emptied, so a base-only run has a horizon count of
        // 0 in the cube information.
        if ((o.runFlags & kRunBaseOnly) != 0) hz.count = 0;
        if (GetSimulationFIDs(state) != 0) HandleXexit(state, TWV_RC_IO, 0);
        if (method == TWV_SGM_MONTECARLO && (o.runFlags & kRunBaseOnly) == 0) {
            readMonteStore(state);
            // Monte Carlo runs in pricing mode 3 need their numbers generated beforehand, so the
            // option is switched on with note 682 if it was not asked for.
            if (ps.priceBy == 3 && (o.runFlags & kRunPregen) == 0) {
                o.runFlags |= kRunPregen;
                xpmlog(TWV_MSG_GROUP, 682, nullptr);
            }
        }
    }
    state->cubeInfo.horizonCount = hz.count;

    /* 30-31. replications, column declarations, start and end dates */
    state->runInfo.numReplications = (o.runFlags & kRunBaseOnly) != 0 ? 0 : twvSlotInt(node, 5, -1);
    if (!statesTable) {
        if ((o.runFlags & OSTREL_RUN_COVARIANCE) != 0) {
            SetupCurrentAndCovDataXV(state);
        } else {
            SetupCurrentAndMarketXV(state);
        }
    } else {
        SetupStatesDataXV(state);
    }
    const bool startGiven = twvSlotGiven(node, 106);
    const bool endGiven = twvSlotGiven(node, 107);
    ps.historyStart = twvSlotNumber(node, 106, sim != nullptr ? sim->startDate : missing());
    ps.historyEnd = twvSlotNumber(node, 107, sim != nullptr ? sim->endDate : missing());
    if (!statesTable && sim != nullptr && method != TWV_SGM_HISTORICAL && (startGiven || endGiven)) {
        xpmlog(TWV_MSG_GROUP, 2522, nullptr);
    }
    // The dates are compared when both are present; equal dates are a valid period of one day. A
    // single date leaves the other side open.
    if (!std::isnan(ps.historyStart) && !std::isnan(ps.historyEnd) && ps.historyStart > ps.historyEnd) {
        xpmlog(TWV_MSG_GROUP, 2519, "%d %d", static_cast<int>(ps.historyStart), static_cast<int>(ps.historyEnd));
        HandleXexit(state, TWV_RC_IO, 0);
    }

    /* 32. samples, replication copies, cash-flow dates */
    if (!statesTable) SetNumSamples(state, state->runInfo.numReplications);
    ps.replications = state->runInfo.numReplications;
    ps.replicationCopies[0] = ps.replicationCopies[1] = state->runInfo.numReplications;
    CalculateCfDates(state);
    if (state->debugFlag) xpslog("%s", "DEBUG:[HandlePriceParms][CalculateCfDates]");
    TwvQueryDebugCfBucketNames(state);

    /* 33. seed */
    seedOfRun(state, node, statesTable, method, sim);

    /* 34. historical dates, netting, the cube descriptor */
    HandleHistoricalDatesDataSet(state, node);
    state->runInfo.nettingType = twvenv::intOf(state, SEFRANE_GET_PROJECT_NET_TYPE, 0);
    // The version must be in the state before the descriptor is opened, because the call is given
    // the state alone.
    state->cubeVersion = kCubeDescVersion;
    const int32_t rc = TwvOpenCubeDesc(state);
    // The code of the failed open becomes the exit code as it stands, while a failed write of the
    // project or data object below ends the run with TWV_RC_IO.
    if (rc != 0) HandleXexit(state, rc, 0);
    RgrdStorePaths& p = state->storePaths;
    if (TwvWriteEnvObject(state, p.projectWide, static_cast<int32_t>(std::wcslen(p.projectWide)), 0) != 0)
        HandleXexit(state, TWV_RC_IO, 0);
    if (TwvWriteEnvObject(state, p.dataWide, static_cast<int32_t>(std::wcslen(p.dataWide)), 1) != 0)
        HandleXexit(state, TWV_RC_IO, 0);
}
