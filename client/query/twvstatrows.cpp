/*
** Statistics rows of a query answer: the block size sent to the General,
** each key set's extras and keys, its rows read as one block, grouped by
** cell into the 54-double statistics output record (SIMSTAT, EXPMEAS,
** SIMSTATTRANS) and the 23-double summary record (SUMMARY). Called by the
** query loop for query kind 0.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqueryloop.h"
#include "client/tables/twvtables.h"

namespace {

constexpr uint32_t kModeValueForVar = 0x200u;
constexpr uint32_t kPriced = 0x8000u;
constexpr uint32_t kQryInstVars = 0x40000u;
constexpr int32_t kDeltaNormal = 10;
constexpr double kTinyExposure = 1.053671212772351e-08;
constexpr QovStatus kNoMemory = TWV_S_NOSTATE;
constexpr QovStatus kBadAnswer = TWV_S_FAILED;
/* Elements 12 and 13 of the statistics output record are not filled from a row: they stay missing. */
constexpr int32_t kUnfilled[] = {12, 13};

/* Record slots copied straight from a statistic of the row. */
struct Copy {
    int32_t record;
    int32_t stat;
};
constexpr Copy kCopies[] = {
    {TWV_SE_NINST, ST_NINST},       {TWV_SE_BASEVALUE, ST_VALUE},       {TWV_SE_N, ST_NUMPRICE},
    {TWV_SE_VAR, ST_VAR},           {TWV_SE_CONTVAR, ST_CONTVAR},   {TWV_SE_MARGVAR, ST_MARGVAR},
    {TWV_SE_COMPVAR, ST_COMPVAR},   {TWV_SE_VARWO, ST_VARWO},       {TWV_SE_ESWO, ST_ESWO},
    {TWV_SE_ES, ST_ES},             {TWV_SE_CONTES, ST_CONTES},     {TWV_SE_VAR_L, ST_VAR_L},
    {TWV_SE_VAR_U, ST_VAR_U},       {TWV_SE_TAILINDEX, ST_TAILINDEX}, {TWV_SE_VAREVT, ST_VAREVT},
    {TWV_SE_CONDEL, ST_CONDEL},     {TWV_SE_MEAN, ST_MEAN},         {TWV_SE_STD, ST_STD},
    {TWV_SE_SKEWNESS, ST_SKEWNESS}, {TWV_SE_KURTOSIS, ST_KURTOSIS}, {TWV_SE_MIN, ST_MIN},
    {TWV_SE_MEDIAN, ST_MEDIAN},     {TWV_SE_MAX, ST_MAX},           {TWV_SE_EXPIRE, ST_EXPIREDATETIME},
    {TWV_SE_ALERT, ST_ALERTDATETIME}, {TWV_SE_INCVAR, ST_INCVAR},   {TWV_SE_INCES, ST_INCES},
    {TWV_SE_Q1, ST_Q1},             {TWV_SE_Q3, ST_Q3},             {TWV_SE_CE, ST_CE},
    {TWV_SE_PFE, ST_PFE},           {TWV_SE_EE, ST_EE},             {TWV_SE_EPE, ST_EPE},
    {TWV_SE_EEE, ST_EEE},           {TWV_SE_EEPE, ST_EEPE}};
/* Percentages: the statistic times 100, only when VALUE is a number. */
constexpr Copy kPercents[] = {{TWV_SE_VARPCT, ST_VARPCT}, {TWV_SE_VARPCT_L, ST_VARPCT_L}, {TWV_SE_VARPCT_U, ST_VARPCT_U}};

bool isNumber(double v) { return !std::isnan(v); }
double times100(double v) { return isNumber(v) ? v * 100 : twvQueryMissing(); }

/* The statistics answer of one call: counts, buffers and the row in hand. */
struct StatRead {
    RGRDStr*    state;
    CrossClass* rec;
    int32_t     classCount;     /* class variables: key-set flags per row */
    int32_t     totalStats;     /* statistics per row */
    int64_t     rowBytes;       /* 80 + 8 x totalStats */
    int32_t     nv;             /* rows of a cell */
    int32_t     nk;             /* rows of a key set (the block) */
    int32_t     horizons;       /* horizon columns per level: a row's horizon index is below it */
    uint8_t*    block;          /* nk rows */
    int32_t*    blockFlags;     /* nk sets of key-set flags */
    uint8_t*    cell;           /* nv rows */
    int32_t*    cellFlags;      /* nv sets of key-set flags */
    uint8_t*    keys;           /* key part of the key set */
    int32_t     inCell;         /* rows in the cell buffer */
    int32_t dvarWidth;          /* DVAR: each row's risk-factor values (0: the table takes none) */
    double* blockDvar;          /* nk rows of dvarWidth values */
    double* cellDvar;           /* nv rows of them */

    ~StatRead() {
        for (void* p : {static_cast<void*>(block), static_cast<void*>(blockFlags), static_cast<void*>(cell),
                        static_cast<void*>(cellFlags), static_cast<void*>(keys), static_cast<void*>(blockDvar),
                        static_cast<void*>(cellDvar)})
            twvPoolFree(state, p);
    }
    const OSTREL_HEADERROW& header(const uint8_t* row) const { return *reinterpret_cast<const OSTREL_HEADERROW*>(row); }
    const double* stats(const uint8_t* row) const { return statsOneAggrValues(row); }
};

QovStatus read(RGRDStr* state, void* buffer, int64_t bytes, const uint32_t* map) {
    if (bytes <= 0) return QOV_OK;
    QovGridChannel* ch = state->gridChannel;
    return ch != nullptr ? ch->read(ch, buffer, bytes, map) : TWV_S_FAILED;
}

uint32_t typeOf(const RGRDStr* state, int32_t outVar) { return state->outVars.outVarTypes[outVar]; }
int32_t codeOf(const RGRDStr* state, int32_t outVar) { return static_cast<int32_t>(typeOf(state, outVar) & 0xFFu); }

/* The row of the exposure: _ADJEXPOSURE_, or EXPOSURE when the run has no _ADJEXPOSURE_. */
int32_t exposureVar(const RGRDStr* state) {
    const TwvOutVarSet& o = state->outVars;
    return o.adjExposureIndex >= 0 ? o.adjExposureIndex : o.exposureIndex;
}

/* Rows no statistics table reports: the collateral variables, EXPOSURE beside _ADJEXPOSURE_, unpriced ones. */
bool notReported(const RGRDStr* state, int32_t v) {
    const TwvOutVarSet& o = state->outVars;
    if (v == o.collateralIndex || v == o.mitigantAdjIndex) return true;
    if (v == o.exposureIndex && o.adjExposureIndex >= 0) return true;
    return (typeOf(state, v) & kPriced) == 0;
}

/* The cubes whose instrument values and computed columns a set carries: each sub-cube of a comparison, else one. */
int32_t instCubes(const RGRDStr* state) {
    const int32_t n = state->gridClient.items.parentCount;
    return twvComparisonJoin(state) && n > 1 ? n : 1;
}

/*
** The row's own cube's instrument values become the ones its tables write
** (a set of one cube has them from the start of its key set).
*/
void takeCubeInstValues(RGRDStr* state, const OSTREL_HEADERROW& h) {
    const TwvQryInstVars* iv = state->querySession.instVars;
    if ((state->options.runFlags & kQryInstVars) == 0 || iv == nullptr || iv->activeCount <= 0) return;
    const int32_t cubes = instCubes(state);
    if (cubes == 1 || h.cube < 0 || h.cube >= cubes) return;
    const int64_t a = iv->activeCount;
    std::memcpy(iv->values[1], iv->values[0] + a * h.cube, 8 * static_cast<size_t>(a));
}

/*
** The row's own cube's computed columns become the ones its tables write:
** a comparison's set carries one block of them per cube.
*/
void takeCubeComputed(RGRDStr* state, const OSTREL_HEADERROW& h) {
    TwvComputedLayout& c = state->queryLoop->computed;
    const int32_t cubes = instCubes(state);
    if (cubes == 1 || c.cubeBlocks == nullptr || c.block == nullptr || h.cube < 0 || h.cube >= cubes) return;
    if (c.cubeBlocksBytes < c.blockBytes * cubes) return;
    std::memcpy(c.block, c.cubeBlocks + c.blockBytes * h.cube, static_cast<size_t>(c.blockBytes));
}

/* Key-set extras before the key part: the benchmark block, computed columns, query instrument values, STRESS indicators. */
QovStatus readKeySetStart(StatRead& r) {
    RGRDStr* state = r.state;
    TwvQueryLoopState& q = *state->queryLoop;
    RgrdBenchmarks& b = state->benchmarks;
    if (b.resultRowLength > 0) {
        if (b.resultBlock == nullptr || b.resultBlockBytes < b.resultRowLength) {
            if (b.resultBlock != nullptr) state->procPool->free(state->procPool, b.resultBlock);
            b.resultBlock = static_cast<uint8_t*>(state->procPool->alloc(state->procPool, static_cast<uint64_t>(b.resultRowLength), 0));
            b.resultBlockBytes = b.resultBlock != nullptr ? b.resultRowLength : 0;
        }
        if (b.resultBlock == nullptr) {
            /* the block is read past, so that the answer stays in step, and the query fails */
            char scratch[512];
            QovStatus st = QOV_OK;
            for (int64_t left = b.resultRowLength; left > 0 && st == QOV_OK; left -= static_cast<int64_t>(sizeof scratch))
                st = read(state, scratch, left < static_cast<int64_t>(sizeof scratch) ? left : static_cast<int64_t>(sizeof scratch), nullptr);
            return st != QOV_OK ? st : TWV_S_NOSTATE;
        }
        if (const QovStatus st = read(state, b.resultBlock, b.resultRowLength, b.resultMap); st != QOV_OK) return st;
    }
    TwvComputedLayout& c = q.computed;
    if (state->gridClient.items.computedCount > 0 && c.block != nullptr) {
        /* a comparison's set carries the columns once per cube, cube by cube; the first cube's are current */
        const int32_t cubes = instCubes(state);
        if (cubes > 1 && (c.cubeBlocks == nullptr || c.cubeBlocksBytes < c.blockBytes * cubes)) return kNoMemory;
        for (int32_t k = 0; k < cubes; ++k) {
            uint8_t* into = cubes > 1 ? c.cubeBlocks + c.blockBytes * k : c.block;
            if (const QovStatus st = read(state, into, c.blockBytes, c.typeMap); st != QOV_OK) return st;
        }
        if (cubes > 1) std::memcpy(c.block, c.cubeBlocks, static_cast<size_t>(c.blockBytes));
    }
    const TwvQryInstVars* iv = state->querySession.instVars;
    if ((state->options.runFlags & kQryInstVars) != 0 && iv != nullptr && iv->activeCount > 0) {
        /* a comparison's set carries the selection once per cube, cube by cube */
        const int32_t a = iv->activeCount, cubes = instCubes(state);
        if (a > iv->defaultCount || cubes > iv->valueCubes) return kBadAnswer;
        if (const QovStatus st = read(state, iv->values[0], 8 * static_cast<int64_t>(a) * cubes, dblmap); st != QOV_OK)
            return st;
        std::memcpy(iv->values[1], iv->values[0], 8 * static_cast<size_t>(a));
    }
    if (state->taskKind == TWV_TASK_STRESS)
        if (const QovStatus st = TwvReadStressExtras(state); st != QOV_OK) return st;
    QovStatus st = QOV_OK;
    void* keys = TwvReceiveHeaderKeys(state, r.rec, r.keys, &st);
    if (st != QOV_OK) return st;
    if (keys != nullptr) r.keys = static_cast<uint8_t*>(keys);
    return QOV_OK;
}

/*
** The row's horizon is one of its cube's: in a comparison the joined
** cube's horizons of that cube (they follow the earlier cubes'), otherwise
** one of the run's, of cube 0.
*/
bool horizonOfCube(const RGRDStr* state, const OSTREL_HEADERROW& h, int32_t runHorizons) {
    if (const TwvCubeRecord* own = TwvComparisonCube(state, h.cube)) {
        const int32_t first = TwvComparisonFirstHorizon(state, h.cube);
        return h.horizon < first + (own->horizonCount > 0 ? own->horizonCount : 1) && (h.horizon < 0 || h.horizon >= first);
    }
    return h.cube == 0 && h.horizon < runHorizons;
}

/* A row the grid decomposes over the risk factors: one of the run's delta-normal cube. */
bool dvarRow(const RGRDStr* state, const OSTREL_HEADERROW& h) {
    return state->cubeHeader.stateGenMethod == kDeltaNormal && h.cube == 0;
}

/* The rows of one block, their key-set flags and DVAR values; every row checked against the run's limits. */
QovStatus readBlock(StatRead& r, int32_t count) {
    RGRDStr* state = r.state;
    for (int32_t b = 0; b < count; ++b) {
        uint8_t* row = r.block + b * r.rowBytes;
        if (const QovStatus st = read(state, row, sizeof(OSTREL_HEADERROW), OSTREL_HEADERROW_map); st != QOV_OK)
            return st;
        if (const QovStatus st = read(state, row + sizeof(OSTREL_HEADERROW), 8 * static_cast<int64_t>(r.totalStats),
                                      dblmap);
            st != QOV_OK)
            return st;
        const OSTREL_HEADERROW& h = r.header(row);
        if (h.outVar < 0 || h.outVar >= state->outVars.outVarCount || !horizonOfCube(state, h, r.horizons))
            return kBadAnswer;
    }
    if (const QovStatus st = read(state, r.blockFlags, 4 * static_cast<int64_t>(count) * r.classCount, intmap);
        st != QOV_OK)
        return st;
    /* the VaR decomposition of each row of the delta-normal cube, when DVAR asked the grid for them */
    for (int32_t b = 0; b < count && r.dvarWidth > 0; ++b) {
        if (!dvarRow(state, r.header(r.block + b * r.rowBytes))) continue;
        double* into = r.blockDvar + static_cast<int64_t>(b) * r.dvarWidth;
        if (const QovStatus st = read(state, into, 8 * static_cast<int64_t>(r.dvarWidth), dblmap); st != QOV_OK)
            return st;
    }
    return QOV_OK;
}

/* Fill the statistics output record from one reported row of a cell. */
void fillRecord(RGRDStr* state, const OSTREL_HEADERROW& h, const double* st, double result, double e, double d) {
    TwvQueryLoopState& q = *state->queryLoop;
    const TwvRowContext& c = q.context;
    double* s = q.stats;
    for (const Copy& k : kCopies) s[k.record] = st[k.stat];
    const bool valued = isNumber(st[ST_VALUE]);
    for (const Copy& k : kPercents) s[k.record] = valued ? times100(st[k.stat]) : twvQueryMissing();
    s[TWV_SE_NMISSING] = h.missingCount;
    s[TWV_SE_RESULT] = result;
    s[TWV_SE_ANALYSIS] = 1;
    s[TWV_SE_PART] = result;
    s[TWV_SE_BASEDATE] = std::floor(state->options.baseDate);
    s[TWV_SE_SIMTIME] = c.simTime;
    s[TWV_SE_SIMHORIZON] = c.horizonOffset;
    const double dn = state->analysisItem.horizonDate;
    s[TWV_SE_DATE] = state->cubeHeader.stateGenMethod == kDeltaNormal && isNumber(dn) ? dn : c.rowDate;
    s[TWV_SE_NREP] = c.replications;
    for (const int32_t k : kUnfilled) s[k] = twvQueryMissing();
    s[TWV_SE_MTM] = e;
    s[TWV_SE_EXPOSURE] = d;
    s[TWV_SE_ALPHA] = state->querySession.alpha;
    s[TWV_SE_OUTVAR] = h.outVar;
    s[TWV_SE_BUCKETDATE] = q.bucketDate;
}

/*
** What the row just filled left out: its positions without a value
** (NMissing) and the market states whose value is missing (NRep less N),
** kept for the statement's warnings.
*/
void tallyLeftOut(TwvQueryLoopState& q) {
    const double* s = q.stats;
    const double positions = isNumber(s[TWV_SE_NMISSING]) ? s[TWV_SE_NMISSING] : 0;
    const double reps = s[TWV_SE_NREP], n = s[TWV_SE_N];
    const double states = isNumber(reps) && isNumber(n) && reps > n ? reps - n : 0;
    if (positions <= 0 && states <= 0) return;
    ++q.shortRows;
    if (positions > q.positionsLeftOut) q.positionsLeftOut = positions;
    if (states > q.statesLeftOut) {
        q.statesLeftOut = states;
        q.statesOfRow = reps;
    }
}

/* A complete cell: one statistics output record per reported row, to the statistics writers. */
/*
** Writes the statistics rows of one cell; false when the cell held rows but
** every one was the position value's, which the statistics tables leave
** out (the cube then holds no variable they read).
*/
bool processCell(StatRead& r, double* userStats) {
    RGRDStr* state = r.state;
    TwvQueryLoopState& q = *state->queryLoop;
    const TwvQueryWriters* w = twvQueryWriters(state);
    const int32_t n = r.inCell;
    double d = 0, e = 0, inst = 0;
    bool type5 = false, type3 = false;
    const int32_t expo = exposureVar(state);
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t* row = r.cell + k * r.rowBytes;
        const int32_t v = r.header(row).outVar;
        if (v == expo) d = r.header(row).baseValue;
        if (codeOf(state, v) == 5) {
            e = r.stats(row)[ST_VALUE];
            type5 = true;
        } else if (codeOf(state, v) == 3) {
            inst = r.stats(row)[ST_VALUE];
            type3 = true;
        }
    }
    const bool valueForVar = (state->options.modeFlags & kModeValueForVar) != 0;
    if (!type5 && type3 && valueForVar) e = inst;
    const bool skip3 = !valueForVar && q.keepValueRows == 0;
    const int32_t y = skip3 ? n - 1 : n;
    int32_t written = 0;
    int32_t valueRows = 0;
    /* the loop's buffer holds one double per user statistic of the run; the row may carry fewer */
    const int32_t inRow = r.totalStats - STATS_BUILTIN;
    const int32_t held = TwvGetNumUserStats(state);
    const int32_t users = inRow < held ? inRow : held;
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t* row = r.cell + k * r.rowBytes;
        const OSTREL_HEADERROW& h = r.header(row);
        const int32_t* flags = r.cellFlags + static_cast<int64_t>(k) * r.classCount;
        if (userStats != nullptr && users > 0)
            std::memcpy(userStats, r.stats(row) + STATS_BUILTIN, 8 * static_cast<size_t>(users));
        if (skip3 && codeOf(state, h.outVar) == 3) ++valueRows;
        if ((skip3 && codeOf(state, h.outVar) == 3) || notReported(state, h.outVar)) continue;
        ++written;
        setupOutVarsBuffer(state, &q.outVarBuffer, &h, TWV_QK_STATISTICS, k + 1, n);
        fillRecord(state, h, r.stats(row), (q.context.simTime - 1) * y + written, e, d);
        const double* cv = state->classVars.valueArray;
        if (twvTableOpen(state, TWV_OUT_SIMSTAT) && w->simStat != nullptr) w->simStat(state, &h, flags, cv, q.stats, userStats);
        if (twvTableOpen(state, TWV_OUT_EXPMEAS) && w->expMeas != nullptr) w->expMeas(state, &h, flags, r.rec, cv, q.stats);
        if (twvTableOpen(state, TWV_OUT_SIMSTATTRANS) && w->simStatTrans != nullptr)
            w->simStatTrans(state, &h, flags, cv, q.stats, 1);
        if (r.dvarWidth > 0 && dvarRow(state, h) && twvTableOpen(state, TWV_OUT_DVAR) && w->dvar != nullptr)
            w->dvar(state, &h, flags, cv, q.stats,
                    TwvDvarPlace(state, h.cube, r.cellDvar + static_cast<int64_t>(k) * r.dvarWidth, r.dvarWidth));
        /* what a row leaves out is told only while a table still takes the rows (a run that cannot closed them) */
        if (twvTableOpen(state, TWV_OUT_SIMSTAT) || twvTableOpen(state, TWV_OUT_EXPMEAS) ||
            twvTableOpen(state, TWV_OUT_SIMSTATTRANS))
            tallyLeftOut(q);
    }
    return n == 0 || valueRows < n;
}

/*
** A query whose every cell held only the position value wrote no statistics
** row: warned once for the query, naming what the cube lacks, and the step
** ends with code 4.
*/
void warnNothingToRead(RGRDStr* state, const CrossClass* rec) {
    const char* label = rec != nullptr && rec->stmtLabel != nullptr ? rec->stmtLabel : "";
    xpmlog(TWV_MSG_GROUP, 5185, "%d %s", static_cast<int32_t>(std::strlen(label)), label);
    TwvRaiseToWarning(state);
}

/* The summary record from one row, by the row's output variable. */
void summarise(RGRDStr* state, const OSTREL_HEADERROW& h, const double* st) {
    TwvQueryLoopState& q = *state->queryLoop;
    double* s = q.summary;
    const int32_t v = h.outVar;
    q.mtmByOutVar[v] = h.baseValue;
    const int32_t code = codeOf(state, v);
    if (v == exposureVar(state)) {
        s[TWV_SUM_EXPOSURE] = h.baseValue;
        s[TWV_SUM_XAR] = st[ST_VAR];
        s[TWV_SUM_XAR_L] = st[ST_VAR_L];
        s[TWV_SUM_XAR_U] = st[ST_VAR_U];
    } else if (code == 5) {
        s[TWV_SUM_VAR] = st[ST_VAR];
        s[TWV_SUM_VARPCT] = times100(st[ST_VARPCT]);
        s[TWV_SUM_VAR_L] = st[ST_VAR_L];
        s[TWV_SUM_VAR_U] = st[ST_VAR_U];
        s[TWV_SUM_VARPCT_L] = times100(st[ST_VARPCT_L]);
        s[TWV_SUM_VARPCT_U] = times100(st[ST_VARPCT_U]);
    } else if (code == 3) {
        const double n = h.instCount - h.missingCount;
        const double instN = isNumber(n) ? std::trunc(n) : n;
        const double mtm = h.baseValue;
        s[TWV_SUM_NINST] = h.instCount;
        s[TWV_SUM_NMISSING] = h.missingCount;
        s[TWV_SUM_INSTN] = instN;
        s[TWV_SUM_MTM] = mtm;
        s[TWV_SUM_INSTMEAN] = isNumber(mtm) && instN != 0 ? mtm / instN : twvQueryMissing();
        if (twvQueryHierarchy(state) == nullptr) {
            s[TWV_SUM_INSTMIN] = h.minValue;
            s[TWV_SUM_INSTMAX] = h.maxValue;
            s[TWV_SUM_INSTSTD] = TwvInstStd(h.sumSquares, mtm, instN);
        }
    }
    if (code == 10) q.varByOutVar[v] = st[ST_VAR];
}

/* Finish the summary of a complete cell, write it, start the next at zero. */
void finishSummary(StatRead& r, const OSTREL_HEADERROW& h, const int32_t* flags) {
    RGRDStr* state = r.state;
    TwvQueryLoopState& q = *state->queryLoop;
    double* s = q.summary;
    const double x = s[TWV_SUM_EXPOSURE];
    const bool tiny = std::fabs(x) < kTinyExposure;
    s[TWV_SUM_XARPCT] = tiny ? twvQueryMissing() : percent(s[TWV_SUM_XAR], x);
    s[TWV_SUM_XARPCT_L] = tiny ? twvQueryMissing() : percent(s[TWV_SUM_XAR_L], x);
    s[TWV_SUM_XARPCT_U] = tiny ? twvQueryMissing() : percent(s[TWV_SUM_XAR_U], x);
    s[TWV_SUM_MISS9] = s[TWV_SUM_MISS10] = twvQueryMissing();
    double scen = twvQueryMissing();
    if (state->taskKind == TWV_TASK_STRESS && q.scenarioNumbers != 0 && q.cubeIndicators != nullptr && h.cube >= 0 &&
        h.cube < TwvStressCubeCount(state))
        scen = q.cubeIndicators[h.cube];
    q.scenarioNumber = scen;
    const TwvQueryWriters* w = twvQueryWriters(state);
    if (w->summary != nullptr) w->summary(state, flags, r.rec, state->classVars.valueArray, q.varByOutVar, s, scen);
    std::memset(s, 0, sizeof q.summary);
}

/* The arrays kept in the procedure state for the statistics of a query. */
bool keepArrays(RGRDStr* state) {
    TwvQueryLoopState& q = *state->queryLoop;
    const int32_t v = state->outVars.outVarCount;
    if (q.varByOutVar == nullptr) q.varByOutVar = twvPoolArray<double>(state, v);
    if (q.mtmByOutVar == nullptr) q.mtmByOutVar = twvPoolArray<double>(state, v);
    if (q.varByOutVar == nullptr || q.mtmByOutVar == nullptr) return false;
    TwvComputedLayout& c = q.computed;
    if (state->gridClient.items.computedCount > 0) {
        if (state->taskKind == TWV_TASK_STRESS) {
            const int64_t before = c.blockBytes;
            StressCalcComputedBufSize(state);
            if (c.blockBytes != before) {
                twvPoolFree(state, c.block);
                c.block = nullptr;
            }
        }
        if (c.block == nullptr) c.block = twvPoolArray<uint8_t>(state, c.blockBytes);
        if (c.block == nullptr) return false;
        const int64_t all = c.blockBytes * instCubes(state);
        if (instCubes(state) > 1 && c.cubeBlocksBytes != all) {
            twvPoolFree(state, c.cubeBlocks);
            c.cubeBlocks = twvPoolArray<uint8_t>(state, all);
            c.cubeBlocksBytes = c.cubeBlocks != nullptr ? all : 0;
            if (c.cubeBlocks == nullptr) return false;
        }
    }
    if (state->taskKind == TWV_TASK_STRESS) {
        twvPoolFree(state, q.cubeIndicators);
        q.cubeIndicators = twvPoolArray<int32_t>(state, TwvStressCubeCount(state));
        if (q.cubeIndicators == nullptr) return false;
    }
    const int32_t classes = state->classVars.keyNameInfo != nullptr ? state->classVars.keyCount : 0;
    if (q.keySetFlags == nullptr) q.keySetFlags = twvPoolArray<int32_t>(state, classes);
    return q.keySetFlags != nullptr;
}

}  // namespace

double TwvInstStd(double sumSquares, double mtm, double instN) {
    if (!isNumber(sumSquares) || !isNumber(mtm) || instN <= 1) return twvQueryMissing();
    const double q = mtm * mtm / instN;
    if (q * 1.110223024625157e-16 > sumSquares - q) return 0;
    return std::sqrt((sumSquares - q) / (instN - 1));
}

int32_t QueryLoopStat(RGRDStr* state, CrossClass* rec, int32_t rows, double* userStats) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    StatRead r{};
    r.state = state;
    r.rec = rec;
    r.classCount = state->classVars.keyNameInfo != nullptr ? state->classVars.keyCount : 0;
    r.totalStats = TwvGetNumTotalStats(state->querySession.statsMap);
    if (r.totalStats < STATS_BUILTIN) return static_cast<int32_t>(kBadAnswer);
    r.rowBytes = statsOneAggrBytes(r.totalStats);
    const TwvOutVarSet& o = state->outVars;
    r.nv = o.outVarCount - (o.hasValueCopy != 0 ? 1 : 0);
    const int32_t perLevel = CalcNOutVarSetsPerLev(state);
    const int64_t nk = static_cast<int64_t>(r.nv) * (perLevel > 0 ? perLevel : 1);
    if (r.nv <= 0 || nk > INT32_MAX) return static_cast<int32_t>(kBadAnswer);
    r.nk = static_cast<int32_t>(nk);
    r.horizons = perLevel > 0 ? perLevel : 1;
    if (!keepArrays(state)) return static_cast<int32_t>(kNoMemory);
    r.cell = twvPoolArray<uint8_t>(state, r.nv * r.rowBytes);
    r.cellFlags = twvPoolArray<int32_t>(state, static_cast<int64_t>(r.nv) * r.classCount);
    r.block = twvPoolArray<uint8_t>(state, nk * r.rowBytes);
    r.blockFlags = twvPoolArray<int32_t>(state, nk * r.classCount);
    if (r.cell == nullptr || r.cellFlags == nullptr || r.block == nullptr || r.blockFlags == nullptr)
        return static_cast<int32_t>(kNoMemory);
    /*
    ** with DVAR asked of the grid the rows of the delta-normal cube carry
    ** their decomposition, read whether the table still takes rows or not
    */
    if (state->querySession.dvarRequested != 0 && state->cubeHeader.stateGenMethod == kDeltaNormal) {
        if (TwvSetupDvarRfList(state) != QOV_OK) return 1;
        r.dvarWidth = twvTableWork(state)->dvarCount > 0 ? twvTableWork(state)->dvarCount : 0;
        r.blockDvar = r.dvarWidth > 0 ? twvPoolArray<double>(state, nk * r.dvarWidth) : nullptr;
        r.cellDvar = r.dvarWidth > 0 ? twvPoolArray<double>(state, int64_t{r.nv} * r.dvarWidth) : nullptr;
        if (r.dvarWidth > 0 && (r.blockDvar == nullptr || r.cellDvar == nullptr))
            return static_cast<int32_t>(kNoMemory);
    }
    TwvChannelWriter{state->gridChannel}.i32(r.nk);
    const bool statsTables = twvTableOpen(state, TWV_OUT_SIMSTAT) || twvTableOpen(state, TWV_OUT_EXPMEAS) ||
                             twvTableOpen(state, TWV_OUT_SIMSTATTRANS) || r.dvarWidth > 0;
    const bool summaryTables = twvTableOpen(state, TWV_OUT_SUMMARY) || twvTableOpen(state, TWV_OUT_ALGAPS);
    const TwvQueryWriters* w = twvQueryWriters(state);
    std::memset(q.summary, 0, sizeof q.summary);
    int64_t cells = 0, valueOnlyCells = 0;
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t j = i % r.nk;
        if (j == 0) {
            if (const QovStatus st = readKeySetStart(r); st != QOV_OK) return st == kBadAnswer || st == kNoMemory ? static_cast<int32_t>(st) : 1;
            const int32_t count = rows - i < r.nk ? rows - i : r.nk;
            if (const QovStatus st = readBlock(r, count); st != QOV_OK) return st == kBadAnswer ? static_cast<int32_t>(st) : 1;
        }
        const uint8_t* row = r.block + j * r.rowBytes;
        const int32_t* flags = r.blockFlags + static_cast<int64_t>(j) * r.classCount;
        std::memcpy(r.cell + r.inCell * r.rowBytes, row, static_cast<size_t>(r.rowBytes));
        std::memcpy(r.cellFlags + static_cast<int64_t>(r.inCell) * r.classCount, flags, 4 * static_cast<size_t>(r.classCount));
        if (r.dvarWidth > 0)
            std::memcpy(r.cellDvar + static_cast<int64_t>(r.inCell) * r.dvarWidth,
                        r.blockDvar + static_cast<int64_t>(j) * r.dvarWidth, 8 * static_cast<size_t>(r.dvarWidth));
        ++r.inCell;
        std::memcpy(q.keySetFlags, flags, 4 * static_cast<size_t>(r.classCount));
        const OSTREL_HEADERROW& h = r.header(row);
        TwvFillClassColumns(state, rec, r.keys);
        TwvSetRowContext(state, h);
        takeCubeInstValues(state, h);
        takeCubeComputed(state, h);
        setupOutVarsBuffer(state, &q.outVarBuffer, &h, TWV_QK_STATISTICS, i + 1, rows);
        const bool cellDone = (i + 1) % r.nv == 0;
        const bool keySetDone = (i + 1) % r.nk == 0;
        if (statsTables && cellDone) {
            ++cells;
            if (!processCell(r, userStats)) ++valueOnlyCells;
            if (keySetDone && twvTableOpen(state, TWV_OUT_SIMSTATTRANS) && w->simStatTrans != nullptr)
                w->simStatTrans(state, &h, flags, state->classVars.valueArray, q.stats, 2);
        }
        if (summaryTables) {
            summarise(state, h, r.stats(row));
            if (cellDone) finishSummary(r, h, flags);
        }
        if (cellDone) r.inCell = 0;
    }
    if (cells > 0 && valueOnlyCells == cells &&
        (twvTableOpen(state, TWV_OUT_SIMSTAT) || twvTableOpen(state, TWV_OUT_EXPMEAS) ||
         twvTableOpen(state, TWV_OUT_SIMSTATTRANS)))
        warnNothingToRead(state, rec);
    return 0;
}
