/*
** Value, density and risk-factor importance rows of a query answer: each
** read exactly as the General writes it, checked against the buffers it
** fills, and handed with its class-variable columns and row context to the
** BASECELL, INSTVALS, SIMVAL, SCENDATA, SIMDENS and SIMRFIM writers.
** Called by the query loop for query kinds 1, 2 and 4.
*/
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpool.h"
#include "client/grid/twvgridcli.h"
#include "client/query/twvqueryloop.h"
#include "client/scenario/twvscenario.h"
#include "qov/sup.h"

namespace {

constexpr uint32_t kPriced = 0x8000u;
constexpr double kTiny = 1.053671212772351e-08;
constexpr int32_t kFailed = 1;
constexpr int32_t kNoMemory = static_cast<int32_t>(TWV_S_NOSTATE);
constexpr int32_t kBadAnswer = static_cast<int32_t>(TWV_S_FAILED);

bool isNumber(double v) { return !std::isnan(v); }

bool read(RGRDStr* state, void* buffer, int64_t bytes, const uint32_t* map) {
    if (bytes <= 0) return true;
    QovGridChannel* ch = state->gridChannel;
    return ch != nullptr && ch->read(ch, buffer, bytes, map) == QOV_OK;
}

int32_t classCount(const RGRDStr* state) {
    return state->classVars.keyNameInfo != nullptr ? state->classVars.keyCount : 0;
}

bool keySetFlags(RGRDStr* state) {
    TwvQueryLoopState& q = *state->queryLoop;
    if (q.keySetFlags == nullptr) q.keySetFlags = twvPoolArray<int32_t>(state, classCount(state));
    return q.keySetFlags != nullptr;
}

/* Read the key part of a key set into *keys: 0, or the handler's failure. */
int32_t readKeys(RGRDStr* state, CrossClass* rec, uint8_t** keys) {
    QovStatus st = QOV_OK;
    void* k = TwvReceiveHeaderKeys(state, rec, *keys, &st);
    if (st == TWV_S_FAILED || st == TWV_S_NOSTATE) return static_cast<int32_t>(st);
    if (st != QOV_OK) return kFailed;
    if (k != nullptr) *keys = static_cast<uint8_t*>(k);
    return 0;
}

/* Rows the density and importance writers leave out: the collateral variables, EXPOSURE beside _ADJEXPOSURE_. */
bool mitigationRow(const RGRDStr* state, int32_t v) {
    const TwvOutVarSet& o = state->outVars;
    return v == o.collateralIndex || v == o.mitigantAdjIndex || (v == o.exposureIndex && o.adjExposureIndex >= 0);
}
bool priced(const RGRDStr* state, int32_t v) { return (state->outVars.outVarTypes[v] & kPriced) != 0; }
bool validOutVar(const RGRDStr* state, int32_t v) { return v >= 0 && v < state->outVars.outVarCount; }

/*
** A STRESS value row on a results cube that has values holds the states of
** the cube's kept scenarios as its node files keep them, then those of the
** run's added scenarios, then the base case: v values, the kept ones
** counted from the cube's descriptor. A row of nv values otherwise means
** that the descriptor lists other kept states than the node files keep (a
** damaged cube): every state after the first difference would be written
** under another scenario, so the answer is refused with both counts (the
** line logged once, at the first such row).
*/
bool keptStatesDiffer(const RGRDStr* state, int32_t nv, int64_t v) {
    const ScenarioState* ss = state->scenState;
    if (ss == nullptr || ss->resultSets == nullptr || nv <= 0 || nv == v) return false;
    const int64_t added = static_cast<int64_t>(ss->stressStateCount) - ss->startStressStates;
    const long long kept = static_cast<long long>(nv) - 1 - added;
    xpslog("%1zThe cube's descriptor lists %d states of kept scenarios; its node files keep %lld. The results cube is damaged.",
           ss->startStressStates, kept);
    return true;
}

/* The value writer of the value-table choice, after a complete set of M rows. */
void writeValues(RGRDStr* state, const CrossClass* rec, int32_t* unterminated) {
    TwvQueryLoopState& q = *state->queryLoop;
    const TwvQueryWriters* w = twvQueryWriters(state);
    switch (q.valueTable) {
        case TWV_VALUES_BASECELL:
            if (w->baseCells != nullptr) w->baseCells(state, &q.valueRow, rec);
            break;
        case TWV_VALUES_INSTVALS:
            if (w->instVals != nullptr) w->instVals(state, &q.valueRow, rec);
            break;
        case TWV_VALUES_SCENDATA:
            if (twvTableOpen(state, TWV_OUT_SCENDATA) && w->scen != nullptr)
                w->scen(state, &q.valueRow, q.translateComputed, unterminated);
            break;
        default:
            if (w->simVal != nullptr) w->simVal(state, &q.valueRow, rec);
            break;
    }
}

/* Fresh value buffers: M of V doubles. */
bool valueBuffers(RGRDStr* state, int32_t m, int32_t v) {
    TwvQueryLoopState& q = *state->queryLoop;
    for (int32_t i = 0; q.values != nullptr && i < q.valueCount; ++i) twvPoolFree(state, q.values[i]);
    twvPoolFree(state, q.values);
    q.values = twvPoolArray<double*>(state, m);
    q.valueCount = 0;
    q.valueLength = v;
    if (q.values == nullptr) return false;
    for (int32_t i = 0; i < m; ++i) {
        q.values[i] = twvPoolArray<double>(state, v);
        if (q.values[i] == nullptr) return false;
        q.valueCount = i + 1;
    }
    return true;
}

/* The density point p of the current density row into the density output record. */
void densityPoint(RGRDStr* state, int32_t p, double* rec) {
    TwvQueryLoopState& q = *state->queryLoop;
    const TwvDensityRow& d = q.density;
    const double miss = twvQueryMissing();
    rec[TWV_DN_NINST] = d.row.header.instCount;
    rec[TWV_DN_NMISSING] = d.row.header.missingCount;
    rec[TWV_DN_RESULT] = rec[TWV_DN_PART] = q.densityResult;
    rec[TWV_DN_ANALYSIS] = 1;
    rec[TWV_DN_SIMTIME] = q.context.simTime;
    rec[TWV_DN_DATE] = q.context.rowDate;
    const double base = d.row.header.baseValue;
    /*
    ** A P&L vector (density modes 1 to 4) carries state numbers in the first
    ** array and the states' values in the second: the point is the state and
    ** its profit the state's value as the grid sends it (a profit-and-loss
    ** variable arrives already less its base value), with no density.
    */
    const bool perState = state->querySession.densityMode != 0;
    rec[TWV_DN_POINT] = perState ? d.x[p] : p + 1;
    const double profit = perState ? d.pdf[p] : d.x[p];
    rec[TWV_DN_PROFIT] = profit;
    rec[TWV_DN_ALPHA] = state->querySession.alpha;
    if (isNumber(profit) && isNumber(base) && std::fabs(base) >= kTiny && base != 0) {
        rec[TWV_DN_RETURN] = profit / std::fabs(base);
        rec[TWV_DN_PLPCT] = 100 * rec[TWV_DN_RETURN];
    } else {
        rec[TWV_DN_RETURN] = rec[TWV_DN_PLPCT] = miss;
    }
    const double pdf = perState ? miss : d.pdf[p];
    rec[TWV_DN_PDF] = !isNumber(pdf) || pdf == 0 ? miss : pdf;
    const double scale = d.row.area;
    const bool scaled = isNumber(scale) && std::fabs(scale) >= kTiny && scale != 0;
    const double cum = d.cdf != nullptr ? d.cdf[p] : miss;
    rec[TWV_DN_CDF] = scaled && isNumber(cum) ? cum / scale : miss;
    if (isNumber(rec[TWV_DN_CDF]) && !isNumber(rec[TWV_DN_PDF])) rec[TWV_DN_PDF] = 0;
    rec[TWV_DN_CDFADJ] = scaled && isNumber(rec[TWV_DN_CDF]) ? rec[TWV_DN_CDF] * (1 - scale / 100) : miss;
}

/*
** The states a value row can hold: the run's, or, when a query's compared
** sub-cubes hold their own state counts, the largest of them (each row
** then holds its own cube's states).
*/
int32_t valueStates(const RGRDStr* state) {
    const TwvGridClient& g = state->gridClient;
    const TwvRunItems& it = g.items;
    int32_t n = state->runInfo.numReplications;
    if (it.queryUnequalSubCubes == 0) return n;
    const int32_t subs = TwvLargestSubCubeStates(g);
    if (subs > n) n = subs;
    for (int32_t c = 0; it.parents != nullptr && c < it.parentCount; ++c)
        if (it.parents[c].replications > n) n = it.parents[c].replications;
    return n;
}

/* Grow the density row's arrays to n points (each zero-filled when replaced). */
bool densityArrays(RGRDStr* state, int32_t n) {
    TwvDensityRow& d = state->queryLoop->density;
    if (n <= d.capacity && d.x != nullptr) return true;
    for (double** a : {&d.x, &d.pdf, &d.cdf}) {
        twvPoolFree(state, *a);
        *a = twvPoolArray<double>(state, n);
        if (*a == nullptr) return false;
    }
    d.capacity = n;
    return true;
}

}  // namespace

int32_t QueryLoopValue(RGRDStr* state, CrossClass* rec, int32_t rows, double*) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const int32_t m = state->outVars.outVarCount;
    const bool stress = state->taskKind == TWV_TASK_STRESS;
    const int32_t perLevel = CalcNOutVarSetsPerLev(state);
    /* a key set's rows: every output variable of each cube of a comparison, of each horizon otherwise (STRESS: one) */
    const int64_t k = static_cast<int64_t>(m) * (perLevel > 0 ? perLevel : 1);
    const int64_t v = stress ? static_cast<int64_t>(q.stressScenarios) + 1 : static_cast<int64_t>(valueStates(state)) + 1;
    if (m <= 0 || k > INT32_MAX || v < 1 || v > INT32_MAX) return kBadAnswer;
    TwvComputedLayout& c = q.computed;
    const bool computed = state->gridClient.items.computedCount > 0;
    q.translateComputed = 0;
    if (stress) {
        if (computed) {
            if (c.block == nullptr) c.block = twvPoolArray<uint8_t>(state, c.normalBytes);
            StressCalcComputedBufSize(state);
            if (c.blockBytes != c.normalBytes) {
                twvPoolFree(state, c.block);
                c.block = twvPoolArray<uint8_t>(state, c.blockBytes);
                q.translateComputed = 1;
                if (c.rowBuffer == nullptr && c.rowBytes > 0) c.rowBuffer = twvPoolArray<uint8_t>(state, c.rowBytes);
                if (c.rowBuffer == nullptr) return kNoMemory;
            }
            if (c.block == nullptr) return kNoMemory;
        }
        twvPoolFree(state, q.cubeIndicators);
        q.cubeIndicators = twvPoolArray<int32_t>(state, TwvStressCubeCount(state));
        if (q.cubeIndicators == nullptr) return kNoMemory;
    }
    if (!valueBuffers(state, m, static_cast<int32_t>(v)) || !keySetFlags(state)) return kNoMemory;
    const bool writes = twvTableOpen(state, TWV_OUT_BASECELL) || twvTableOpen(state, TWV_OUT_SIMVAL) ||
                        twvTableOpen(state, TWV_OUT_INSTVALS) || twvTableOpen(state, TWV_OUT_SCENDATA);
    uint8_t* keys = nullptr;
    int32_t unterminated = 0;
    int32_t inSet = 0;
    int32_t rc = 0;
    bool refused = false;   /* the rows of a damaged cube: read to the answer's end, none written */
    for (int32_t i = 0; i < rows && rc == 0; ++i) {
        if (!read(state, &q.valueRow, sizeof q.valueRow, OSTREL_VALUEROW_map)) {
            rc = kFailed;
            break;
        }
        if (i % k == 0) {
            if (!read(state, q.keySetFlags, 4 * static_cast<int64_t>(classCount(state)), intmap)) {
                rc = kFailed;
                break;
            }
            if ((rc = readKeys(state, rec, &keys)) != 0) break;
            if (stress) {
                if (const QovStatus st = TwvReadStressExtras(state); st != QOV_OK) {
                    rc = st == TWV_S_FAILED || st == TWV_S_NOSTATE ? static_cast<int32_t>(st) : kFailed;
                    break;
                }
                if (computed) {
                    if (!read(state, c.block, c.blockBytes, c.typeMap)) {
                        rc = kFailed;
                        break;
                    }
                    if (q.translateComputed != 0) TranslateNormalComputedVarsToDSBuf(state);
                }
            }
        }
        const OSTREL_HEADERROW& h = q.valueRow.header;
        int32_t nv = 0;
        if (!read(state, &nv, 4, intmap)) {
            rc = kFailed;
            break;
        }
        if (!validOutVar(state, h.outVar) || nv < 0 || !TwvRunHasCube(state, h.cube)) {
            rc = kBadAnswer;
            break;
        }
        /* a damaged cube's rows may be longer than the descriptor says as well as shorter */
        double* values = q.values[h.outVar];
        if (stress && !refused) refused = keptStatesDiffer(state, nv, v);
        if (refused) {
            if (TwvGridDrain(state->gridChannel, 8 * static_cast<int64_t>(nv)) != QOV_OK) rc = kFailed;
            continue;
        }
        if (nv > v) {
            rc = kBadAnswer;
            break;
        }
        if (!read(state, values, 8 * static_cast<int64_t>(nv), dblmap)) {
            rc = kFailed;
            break;
        }
        const int32_t states = nv < v - 1 ? nv : static_cast<int32_t>(v - 1);
        q.rowValues = states + 1;
        if (!stress) values[states] = h.baseValue;
        TwvFillClassColumns(state, rec, keys);
        TwvSetRowContext(state, h);
        setupOutVarsBuffer(state, &q.outVarBuffer, &q.valueRow.header, TWV_QK_VALUES, i + 1, rows);
        if (!writes) continue;
        if (inSet == m - 1) {
            q.nInst = h.instCount;
            q.nMissing = h.missingCount;
        }
        if (++inSet == m) {
            writeValues(state, rec, &unterminated);
            inSet = 0;
        }
    }
    if (rc == 0 && state->debugFlag != 0 && unterminated > 0)
        xpslog("DEBUG:[QueryLoopValue][bnameNotNullTerminatedCount:%d]", unterminated);
    twvPoolFree(state, keys);
    twvPoolFree(state, q.cubeIndicators);
    q.cubeIndicators = nullptr;
    return rc == 0 && refused ? TWV_ROWS_REFUSED : rc;
}

int32_t QueryLoopDensity(RGRDStr* state, CrossClass* rec, int32_t rows, double*) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const TwvQueryWriters* w = twvQueryWriters(state);
    int32_t p = 0;
    if (!read(state, &p, 4, intmap)) return kFailed;
    const int32_t horizons = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 1;
    const int64_t k = static_cast<int64_t>(p) * horizons;
    if (p <= 0 || k > INT32_MAX) return kBadAnswer;
    TwvDensityRow& d = q.density;
    const bool kernel = state->querySession.densityMode == 0;
    uint8_t* keys = nullptr;
    int32_t rc = 0;
    q.densityResult = 0;
    for (int32_t i = 0; i < rows && rc == 0; ++i) {
        if (i % k == 0 && (rc = readKeys(state, rec, &keys)) != 0) break;
        OSTREL_DENSITYROW row{};
        if (!read(state, &row, sizeof row, OSTREL_DENSITYROW_map)) {
            rc = kFailed;
            break;
        }
        if (!validOutVar(state, row.header.outVar) || row.pointCount < 0 || !TwvRunHasCube(state, row.header.cube)) {
            rc = kBadAnswer;
            break;
        }
        if (row.pointCount > 0) {
            int32_t n = 0;
            if (!read(state, &n, 4, intmap)) {
                rc = kFailed;
                break;
            }
            if (n < row.pointCount) {
                rc = kBadAnswer;
                break;
            }
            if (!densityArrays(state, n)) {
                rc = kNoMemory;
                break;
            }
            if (!read(state, d.x, 8 * static_cast<int64_t>(n), dblmap) ||
                !read(state, d.pdf, 8 * static_cast<int64_t>(n), dblmap) ||
                (kernel && !read(state, d.cdf, 8 * static_cast<int64_t>(n), dblmap))) {
                rc = kFailed;
                break;
            }
            if (!kernel)
                for (int32_t j = 0; j < n; ++j) d.cdf[j] = twvQueryMissing();
        }
        d.row = row;
        d.row.xRef = d.row.pdfRef = d.row.cdfRef = 0;
        TwvFillClassColumns(state, rec, keys);
        TwvSetRowContext(state, row.header);
        setupOutVarsBuffer(state, &q.outVarBuffer, &d.row.header, TWV_QK_DENSITY, i + 1, rows);
        const int32_t v = row.header.outVar;
        if ((state->outVars.outVarTypes[v] & 0xFFu) != 3 && priced(state, v) && !mitigationRow(state, v) &&
            twvTableOpen(state, TWV_OUT_SIMDENS) && row.pointCount > 0) {
            ++q.densityResult;
            double point[TWV_DENSITY_SLOTS];
            for (int32_t j = 0; j < row.pointCount; ++j) {
                densityPoint(state, j, point);
                if (w->simDens != nullptr)
                    w->simDens(state, &d, rec, state->classVars.valueArray, point, state->querySession.alpha);
            }
        }
        if ((i + 1) % p == 0) q.densityResult = 0;
    }
    twvPoolFree(state, keys);
    return rc;
}

int32_t QueryLoopRfim(RGRDStr* state, CrossClass* rec, int32_t rows, double*) {
    TwvQueryLoopState& q = *twvQueryLoopState(state);
    const TwvQueryWriters* w = twvQueryWriters(state);
    TwvRfimRow& cur = q.rfim;
    TwvRfStats stats{};
    std::memset(&cur.header, 0, sizeof cur.header);
    cur.ranked = 0;
    const int32_t h = state->queryResults.horizons.count > 0 ? state->queryResults.horizons.count : 1;
    int64_t k = 0;
    uint8_t* keys = nullptr;
    int32_t rc = 0;
    int32_t result = 0;
    int32_t resultCube = 0;
    for (int32_t j = 0; j < rows && rc == 0; ++j) {
        OSTREL_RFIMROW row{};
        if (!read(state, &row, sizeof row, OSTREL_RFIMROW_map)) {
            rc = kFailed;
            break;
        }
        if ((k == 0 || j % k == 0) && (rc = readKeys(state, rec, &keys)) != 0) break;
        if (!validOutVar(state, row.header.outVar) || !TwvRunHasCube(state, row.header.cube)) {
            rc = kBadAnswer;
            break;
        }
        cur.header = row.header;
        if (j == 0) {
            int32_t a = 0, b = 0;
            if (!read(state, &a, 4, intmap) || !read(state, &b, 4, intmap)) {
                rc = kFailed;
                break;
            }
            if (a <= 0 || b < 0) {
                rc = kBadAnswer;
                break;
            }
            k = static_cast<int64_t>(a) * h;
            const int64_t bh = static_cast<int64_t>(b) * h;
            stats.factorCount = b;
            stats.horizons = h;
            stats.stats = twvPoolArray<double>(state, 4 * bh);
            stats.counts = twvPoolArray<int32_t>(state, bh);
            stats.factorIndexes = twvPoolArray<int32_t>(state, b);
            if (stats.stats == nullptr || stats.counts == nullptr || stats.factorIndexes == nullptr) {
                rc = kNoMemory;
                break;
            }
            if (!read(state, stats.stats, 32 * bh, dblmap) || !read(state, stats.counts, 4 * bh, intmap) ||
                !read(state, stats.factorIndexes, 4 * static_cast<int64_t>(b), intmap)) {
                rc = kFailed;
                break;
            }
        }
        int32_t nr = 0;
        if (!read(state, &nr, 4, intmap)) {
            rc = kFailed;
            break;
        }
        if (nr < 0) {
            rc = kBadAnswer;
            break;
        }
        if (nr > cur.capacity || cur.factors == nullptr) {
            twvPoolFree(state, cur.factors);
            twvPoolFree(state, cur.importance);
            cur.factors = twvPoolArray<int32_t>(state, nr);
            cur.importance = twvPoolArray<double>(state, nr);
            cur.capacity = cur.factors != nullptr && cur.importance != nullptr ? (nr > 0 ? nr : 1) : 0;
            if (cur.capacity == 0) {
                rc = kNoMemory;
                break;
            }
        }
        if (!read(state, cur.factors, 4 * static_cast<int64_t>(nr), intmap) ||
            !read(state, cur.importance, 8 * static_cast<int64_t>(nr), dblmap)) {
            rc = kFailed;
            break;
        }
        cur.ranked = nr;
        const int32_t v = row.header.outVar;
        /* a comparison's cube numbers its results from 1 again, as that cube alone would */
        if (row.header.cube != resultCube) result = 0;
        resultCube = row.header.cube;
        if (priced(state, v) && !mitigationRow(state, v)) {
            TwvFillClassColumns(state, rec, keys);
            TwvSetRowContext(state, row.header);
            ++result;
            setupOutVarsBuffer(state, &q.outVarBuffer, &row.header, TWV_QK_RFIM, j + 1, rows);
            if (twvTableOpen(state, TWV_OUT_SIMRFIM)) {
                stats.simTime = q.context.simTime;
                stats.resultNumber = result;
                if (w->simRfim != nullptr) w->simRfim(state, &cur, rec, state->classVars.valueArray, &stats);
            }
        }
        if (k > 0 && (j + 1) % k == 0) result = 0;
    }
    twvPoolFree(state, stats.stats);
    twvPoolFree(state, stats.counts);
    twvPoolFree(state, stats.factorIndexes);
    twvPoolFree(state, keys);
    return rc;
}
