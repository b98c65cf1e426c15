/*
** The compute object of a Captain: set-up, typed value access, the state
** split and row lengths, market-state and name addressing, and release.
** Called by the Captain's main routine and pricing set-up, the node steps
** and every pricing module.
*/
#include <cstring>

#include "grid/datasets/datasets.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskstream.h"

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/ostrelmkt.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrsknet.h"
#include "client/scenario/qovportpert.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr uint32_t kLastGetCode = 41;
constexpr uint32_t kLastSetCode = 46;


void* poolAlloc(QOVPool* p, uint64_t bytes) {
    return p == nullptr || bytes == 0 ? nullptr : p->alloc(p, bytes, QOV_ALLOC_ZERO);
}

void poolFree(QOVPool* p, void* block) {
    if (p != nullptr && block != nullptr) p->free(p, block);
}

/* Bytes of the value of a get code; 0 for a code without a value. */
uint64_t getSize(uint32_t code) {
    switch (code) {
        case CV_BAND_START:
        case CV_BAND_END:
        case CV_RANK:
        case CV_STATE_COUNT:
        case CV_MISSING_BASE:
        case CV_CACHED_POSITIONS: return 4;
        case CV_XPX: return 8;
        default: return 0;
    }
}

/* The packed X'X triangle, allocated zero-filled on first use; null when it cannot be had. */
double* ensureXpx(QovrskPrivate* q) {
    if (q->xpx != nullptr) return q->xpx;
    const int64_t k = q->shape.riskFactors;
    const int64_t n = (k + 1) * (k + 2) / 2;
    if (n <= 0) return nullptr;
    q->xpx = static_cast<double*>(poolAlloc(q->pool, static_cast<uint64_t>(n) * sizeof(double)));
    return q->xpx;
}

/* The value of a get code into out (room for getSize(code) bytes). */
QovStatus fetch(QovrskPrivate* q, uint32_t code, void* out) {
    int32_t v = 0;
    switch (code) {
        case CV_BAND_START:
            if (q->threads == nullptr || q->threadCount < 1) return QOVRSK_S_TYPED;
            v = q->threads[0]->bandStart;
            break;
        case CV_BAND_END:
            if (q->threads == nullptr || q->threadCount < 1) return QOVRSK_S_TYPED;
            v = q->threads[q->threadCount - 1]->bandEnd;
            break;
        case CV_XPX: {
            double* x = ensureXpx(q);
            if (x == nullptr) return QOVRSK_S_TYPED;
            std::memcpy(out, &x, sizeof x);
            return QOV_OK;
        }
        case CV_RANK:
            for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) v += q->threads[i]->acceptedRows;
            break;
        case CV_STATE_COUNT: v = q->stateCount; break;
        case CV_MISSING_BASE: v = q->missingBaseCount.load(std::memory_order_relaxed); break;
        case CV_CACHED_POSITIONS:
            for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) v += q->threads[i]->cachedPositions;
            break;
        default: return QOVRSK_S_TYPED;
    }
    std::memcpy(out, &v, sizeof v);
    return QOV_OK;
}

/* The state split of code 11. */
void splitStates(QovrskPrivate* q, int32_t n) {
    const int32_t T = q->threadCount;
    if (q->threads == nullptr || T < 1) return;
    if (q->stressMode != 0) {
        for (int32_t i = 0; i < T; ++i) q->threads[i]->stateCount = n;
        return;
    }
    int32_t first = 0;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        const int32_t count = n / T + (i < n % T ? 1 : 0);
        t->stateCount = count;
        t->firstState = first;
        t->endState = first + count;
        /* the node's offset, when set before the split, holds for the new first states too */
        t->absFirstState = q->stateOffset + first;
        first += count;
    }
    SetSizes(q);
}

/* A cube's price and summary row lengths from its state values, V and M. */
void setRowLengths(CubeCtx& c, int64_t states) {
    c.priceRowLength = states * c.stateValues + c.valuesPerHorizon + c.mtmValues;
    c.summaryRowLength = 6 * static_cast<int64_t>(c.stateValues) + c.valuesPerHorizon + c.mtmValues;
}

/* Row lengths of every cube (code 44). */
void cubeRowLengths(QovrskPrivate* q) {
    for (int32_t c = 0; q->cubes != nullptr && c < q->shape.cubeCount; ++c) {
        CubeCtx& cube = q->cubes[c];
        const int64_t states = qovrskCubeStates(q, c);
        cube.stateValues = cube.valuesPerHorizon * cube.horizons;
        setRowLengths(cube, states);
    }
}

ExtensionRec* loadExtension(QOVHandle* h, const QOVChar* name, int64_t len, QOVJournal* j) {
    return h == nullptr || h->qovExtensionLoad == nullptr ? nullptr : h->qovExtensionLoad(h, name, len, j, nullptr);
}

void releaseExtension(QOVHandle* h, ExtensionRec* rec) {
    if (h != nullptr && rec != nullptr) h->qovExtensionRelease(h, rec);
}

QOVJournal* nodeJournal(QovrskPrivate* q) { return q->node != nullptr ? q->node->taskJnl : nullptr; }

/* The statically known work of each kind; later kinds are added where they are built. */
void installTaskBodies(QovrskPrivate* q) {
    q->taskBodies[TASK_COV_ACCUMULATE] = CovAccumulateTask;
    q->taskBodies[TASK_COV_ELIMINATE] = CovEliminateTask;
    q->taskBodies[TASK_SCALE_ROWS] = CovScaleTask;
    q->taskBodies[TASK_MARKET_STATES] = MarketStatesTask;
    q->taskBodies[TASK_ALLOCATE_RFAC] = AllocateRFacTask;
    q->taskBodies[TASK_SUPPLIED_STATES] = SuppliedStatesTask;
    q->taskBodies[TASK_DELTA_NORMAL] = DeltaNormalTask;
    q->taskBodies[TASK_INPUT_METHODS] = InputMethodsTask;
    q->taskBodies[TASK_POSTVAR_QUERY] = PostvarQuery;
    q->taskBodies[TASK_SCENARIO_VALUES] = ScenarioValuesTask;
    q->taskBodies[TASK_DRIVER_VALUES] = DriverValuesTask;
    q->taskBodies[TASK_CUBE_QUERY] = CubeQueryTask;
    q->taskBodies[TASK_PRICE_LINES] = PriceLinesTask;
    q->taskBodies[TASK_MITIGANT_LINES] = MitigantLinesTask;
    q->taskBodies[TASK_STRESS_MITIGANT_LINES] = StressMitigantLinesTask;
}

/* Close a thread's utility file and delete it by its recorded path. */
void dropFile(QovrskPrivate* q, QovIoeFile*& f, const QOVChar* path, int64_t len) {
    if (f == nullptr) return;
    f->close(f);
    f = nullptr;
    if (q->ioExt != nullptr && len > 0) q->ioExt->remove(q->ioExt, path, len);
}

}  // namespace

/*
** Set-up after the Captain filled the node state, the shape and the fields
** copied from the options: "StrPool", the switches, the host extensions
** and the thread pool. Any failure leaves no pool and gives 0x803FC009;
** threads already started are stopped before the pool goes.
*/
QovStatus SetQovrskPrivate(QovrskPrivate* q, const OSTREL_OPTIONS* options) {
    if (q == nullptr || options == nullptr) return QOVRSK_S_FAILED;
    if (q->host == nullptr) q->host = Exported_QOVHandle;
    QOVHandle* h = q->host;
    if (h == nullptr) return QOVRSK_S_FAILED;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SHARED;
    q->pool = h->qovPoolCreate(h, &pp, L"StrPool", nodeJournal(q));
    if (q->pool == nullptr) return QOVRSK_S_FAILED;
    q->options = options;
    q->option32 = 1;
    if (q->shape.layouts < 1) q->shape.layouts = 1;
    if (q->shape.cubeCount < 1) q->shape.cubeCount = 1;
    if (q->shape.horizons < 1) q->shape.horizons = 1;
    for (int32_t& v : q->queryVarIndexes) v = -2;
    q->instIdIndex = -1;
    q->classVarIndex2 = -1;
    q->queryClassIndex = -1;
    q->idClassIndex = -1;
    q->scaleIndexA = -1;
    q->scaleIndexB = -1;
    const int32_t rank = q->node != nullptr ? q->node->ownRank : 0;
    q->timingTrace = (options->runFlags & 0x1000000u) != 0 && options->interactiveMode == 0 &&
                     static_cast<int32_t>(q->baseCaseHolder) == rank;
    installTaskBodies(q);
    QOVJournal* j = nodeJournal(q);
    QovStatus st = QOV_OK;
    q->recordExt = loadExtension(h, L"qovrec", 6, j);
    if (q->recordExt == nullptr) st = QOVRSK_S_FAILED;
    if (st == QOV_OK) {
        q->ioExt = reinterpret_cast<QovIoeExt*>(loadExtension(h, L"qovioe", 6, j));
        if (q->ioExt == nullptr) st = QOVRSK_S_FAILED;
    }
    if (st == QOV_OK && q->node != nullptr && q->node->utilExt == nullptr) {
        q->node->utilExt = loadExtension(h, L"qoveutil", 8, j);
        if (q->node->utilExt == nullptr) st = QOVRSK_S_FAILED;
    }
    if (st == QOV_OK) st = HandleThreads(q);
    if (st == QOV_OK) return QOV_OK;
    CleanQovrsk(q);
    return QOVRSK_S_FAILED;
}

/* Typed store by value code; the value is passed by address (a pointer value by the address of the pointer). */
QovStatus ValueSet(QovrskPrivate* q, uint32_t code, const void* value) {
    if (q == nullptr || value == nullptr) return QOVRSK_S_TYPED;
    if (code < CV_XPX || code > kLastSetCode) return QOVRSK_S_TYPED;
    /* int32 codes; code 29 is a byte and the pointer codes are read by their own cases */
    int32_t i32 = 0;
    if (code == CV_STATE_OFFSET || code == CV_STATE_COUNT || code == CV_NODE_FILE_NAME_LEN || code == CV_REUSE_FLAGS ||
        code == CV_OPTION32 || code == CV_SKIP_BASE_CASE)
        std::memcpy(&i32, value, sizeof i32);
    const int32_t T = q->threads != nullptr ? q->threadCount : 0;
    switch (code) {
        case CV_XPX: std::memcpy(&q->xpx, value, sizeof q->xpx); return QOV_OK;
        case CV_DRAWS: std::memcpy(&q->normalDraws, value, sizeof q->normalDraws); return QOV_OK;
        case CV_RF_MAP: std::memcpy(&q->riskFactorMap, value, sizeof q->riskFactorMap); return QOV_OK;
        case CV_STATE_OFFSET:
            q->stateOffset = i32;
            for (int32_t i = 0; i < T; ++i) q->threads[i]->absFirstState = i32 + q->threads[i]->firstState;
            return QOV_OK;
        case CV_CUBE_STATE_OFFSETS: {
            const int32_t* offsets = nullptr;
            std::memcpy(&offsets, value, sizeof offsets);
            if (offsets == nullptr) return QOVRSK_S_TYPED;
            /* states kept per cube: one offset per cube, each added to the thread's first state of that cube */
            const bool perCube = q->shape.statesPerCube != 0;
            const int32_t n = perCube ? q->shape.cubeCount : q->shape.layouts;
            for (int32_t i = 0; i < T; ++i) {
                ThreadCtx* t = q->threads[i];
                if (t->cubeAbsFirstState == nullptr) {
                    t->cubeAbsFirstState = static_cast<int32_t*>(poolAlloc(q->pool, static_cast<uint64_t>(n) * sizeof(int32_t)));
                    if (t->cubeAbsFirstState == nullptr) return QOV_S_NOMEM;
                }
                for (int32_t c = 0; c < n; ++c)
                    t->cubeAbsFirstState[c] = offsets[c] + (perCube ? qovrskThreadCubeFirst(t, c) : t->firstState);
            }
            return QOV_OK;
        }
        case CV_STATE_COUNT:
            q->stateCount = i32;
            splitStates(q, i32);
            return QOV_OK;
        case CV_BASE_STATE: {
            double* base = nullptr;
            std::memcpy(&base, value, sizeof base);
            for (int32_t i = 0; i < T; ++i) q->threads[i]->baseState = base;
            return QOV_OK;
        }
        case CV_NODE_FILE_NAME: std::memcpy(q->nodeFileName, value, sizeof q->nodeFileName); return QOV_OK;
        case CV_NODE_FILE_NAME_LEN: q->nodeFileNameLength = i32; return QOV_OK;
        case CV_STRESS_MODE: q->stressMode = *static_cast<const uint8_t*>(value); return QOV_OK;
        case CV_REUSE_FLAGS: q->reuseFlags = i32; return QOV_OK;
        case CV_OPTION32: q->option32 = i32; return QOV_OK;
        case CV_RF_CODES: std::memcpy(&q->riskFactorCodes, value, sizeof q->riskFactorCodes); return QOV_OK;
        case CV_SKIP_BASE_CASE: q->skipBaseCase = i32; return QOV_OK;
        case CV_ROW_LENGTHS: cubeRowLengths(q); return QOV_OK;
        case CV_QUERY_OPTIONS: std::memcpy(&q->queryOptions, value, sizeof q->queryOptions); return QOV_OK;
        default: return QOVRSK_S_TYPED;
    }
}

/*
** Typed fetch. size null: copy without a size check. size 0 with a null
** buffer: the size only (always 0). Otherwise a buffer is needed and a
** size below the value's gives 0x803FC268 with the needed size.
*/
QovStatus ValueGet(QovrskPrivate* q, uint32_t code, void* buffer, uint64_t* size) {
    if (q == nullptr) return QOVRSK_S_TYPED;
    if (size != nullptr && *size == 0 && buffer == nullptr) {
        if (code == CV_XPX) ensureXpx(q);
        *size = getSize(code);
        return QOV_OK;
    }
    if (buffer == nullptr || code > kLastGetCode) return QOVRSK_S_TYPED;
    const uint64_t need = getSize(code);
    if (need == 0) return QOVRSK_S_TYPED;
    if (size != nullptr && *size < need) {
        *size = need;
        return QOVRSK_S_SIZE;
    }
    return fetch(q, code, buffer);
}

namespace {

/* The states of cube c's price row: a delta-normal pricing holds two states per shift, a query reads one row per state. */
int64_t rowStates(const QovrskPrivate* q, int32_t c) {
    const int32_t runType = q->options != nullptr ? q->options->runType : 0;
    const int64_t states = qovrskCubeStates(q, c);
    return q->shape.stateGenMethod == 10 && runType != OSTREL_TASK_QUERY ? states / 2 : states;
}

}  // namespace

/* valuesPerState and the row lengths of the first cube after stateCount changed. */
void SetSizes(QovrskPrivate* q) {
    /* states kept per cube: the first cube's rows hold its own states */
    const int64_t states = rowStates(q, 0);
    q->valuesPerState = q->shape.horizons * q->shape.valuesPerHorizon;
    if (q->cubes == nullptr) return;
    CubeCtx& c = q->cubes[0];
    c.stateValues = q->valuesPerState;
    setRowLengths(c, states);
}

QovStatus SetCubeStateCounts(QovrskPrivate* q, const int32_t* counts) {
    if (q == nullptr || counts == nullptr || q->threads == nullptr || q->threadCount < 1) return QOVRSK_S_TYPED;
    const int32_t n = q->shape.cubeCount > 0 ? q->shape.cubeCount : 1, T = q->threadCount;
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(int32_t);
    if (q->cubeStateCounts == nullptr && (q->cubeStateCounts = static_cast<int32_t*>(poolAlloc(q->pool, bytes))) == nullptr)
        return QOV_S_NOMEM;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t->statesPerCube == nullptr) t->statesPerCube = static_cast<int32_t*>(poolAlloc(q->pool, bytes));
        if (t->cubeFirstState == nullptr) t->cubeFirstState = static_cast<int32_t*>(poolAlloc(q->pool, bytes));
        if (t->cubeEndState == nullptr) t->cubeEndState = static_cast<int32_t*>(poolAlloc(q->pool, bytes));
        if (t->statesPerCube == nullptr || t->cubeFirstState == nullptr || t->cubeEndState == nullptr) return QOV_S_NOMEM;
    }
    for (int32_t c = 0; c < n; ++c) {
        const int32_t states = counts[c] > 0 ? counts[c] : 0;
        q->cubeStateCounts[c] = states;
        int32_t first = 0;
        for (int32_t i = 0; i < T; ++i) {
            ThreadCtx* t = q->threads[i];
            const int32_t count = states / T + (i < states % T ? 1 : 0);
            t->statesPerCube[c] = count;
            t->cubeFirstState[c] = first;
            t->cubeEndState[c] = first + count;
            first += count;
        }
    }
    q->shape.statesPerCube = 1;
    return QOV_OK;
}

int32_t qovrskCubeStates(const QovrskPrivate* q, int32_t c) {
    if (q == nullptr) return 0;
    if (q->shape.statesPerCube != 0 && q->cubeStateCounts != nullptr && c >= 0 && c < q->shape.cubeCount)
        return q->cubeStateCounts[c];
    return q->stateCount;
}

namespace {

/* Entry c of one of thread t's per-cube arrays when its states are kept per cube, else whole. */
int32_t threadPerCube(const ThreadCtx* t, const int32_t* perCube, int32_t c, int32_t whole) {
    const QovrskPrivate* q = t->owner;
    if (q != nullptr && q->shape.statesPerCube != 0 && perCube != nullptr && c >= 0 && c < q->shape.cubeCount)
        return perCube[c];
    return whole;
}

}  // namespace

int32_t qovrskThreadCubeStates(const ThreadCtx* t, int32_t c) {
    return t != nullptr ? threadPerCube(t, t->statesPerCube, c, t->stateCount) : 0;
}

int32_t qovrskThreadCubeFirst(const ThreadCtx* t, int32_t c) {
    return t != nullptr ? threadPerCube(t, t->cubeFirstState, c, t->firstState) : 0;
}

int32_t qovrskCubeFirstReplication(const QovrskPrivate* q, int32_t c) {
    const ThreadCtx* t = q != nullptr && q->threads != nullptr && q->threadCount > 0 ? q->threads[0] : nullptr;
    if (t == nullptr) return 1;
    const bool perCube = q->shape.statesPerCube != 0 && t->cubeAbsFirstState != nullptr && c >= 0 && c < q->shape.cubeCount;
    const int32_t offset = perCube ? t->cubeAbsFirstState[c] - qovrskThreadCubeFirst(t, c) : t->absFirstState - t->firstState;
    return offset > 0 ? offset : 1;
}

void SetBaseCellSizes(QovrskPrivate* q, int32_t cubes, int32_t valuesPerHorizon, int32_t mtmValues, bool ownHorizons) {
    if (q == nullptr || q->shape.baseCells == 0 || q->cubes == nullptr) return;
    for (int32_t i = 0; i < cubes; ++i) {
        CubeCtx& c = q->cubes[i];
        c.valuesPerHorizon = valuesPerHorizon;
        c.mtmValues = mtmValues;
        c.stateValues = ownHorizons ? valuesPerHorizon * (c.horizons > 1 ? c.horizons : 1) : q->valuesPerState;
        setRowLengths(c, rowStates(q, i));
    }
}

/* Doubles of one price row of a non-stress run on thread t. */
int64_t calcPriceRowSizeNonStress(const ThreadCtx* t, int32_t states, int32_t valuesPerState, int32_t valuesPerHorizon,
                                  int32_t mtmValues, bool withClosingArea) {
    const bool keeps = t != nullptr && t->keepsHorizons != 0;
    if (states == 0 && !keeps) return 0;
    int64_t n = static_cast<int64_t>(states) * valuesPerState;
    if (keeps) {
        const int32_t layouts = t->owner != nullptr && t->owner->shape.layouts > 0 ? t->owner->shape.layouts : 1;
        n += static_cast<int64_t>(valuesPerHorizon + mtmValues) * layouts;
    }
    if (withClosingArea) n += valuesPerState;
    return n;
}

int32_t qovrskStateOwner(int32_t n, int32_t T, int32_t s) {
    if (T < 1 || s < 0 || s >= n) return -1;
    const int32_t q = n / T, r = n % T;
    const int32_t big = r * (q + 1);   /* states held by the first r threads */
    return s < big ? s / (q + 1) : r + (s - big) / q;
}

/* The values of market state `state` at `horizon` for cube `cube`; null when out of range. */
double* GetMarketState(QovrskPrivate* q, int32_t cube, int32_t state, int32_t horizon) {
    if (q == nullptr || q->threads == nullptr || horizon < 0 || state < 0) return nullptr;
    if (horizon >= q->shape.horizons || state >= qovrskCubeStates(q, cube)) return nullptr;
    int32_t owner = -1;
    if (q->shape.statesPerCube != 0 && q->cubeStateCounts != nullptr && cube >= 0 && cube < q->shape.cubeCount) {
        /* the cube's own blocks: the first thread whose block of the cube ends past the state */
        for (int32_t i = 0; i < q->threadCount && owner < 0; ++i)
            if (q->threads[i]->cubeEndState != nullptr && q->threads[i]->cubeEndState[cube] > state) owner = i;
        if (owner < 0) return nullptr;
        ThreadCtx* t = q->threads[owner];
        return GetMktPtrCtx(t, cube, horizon, state - t->cubeFirstState[cube]);
    }
    if (q->stressMode == 0) {
        owner = qovrskStateOwner(q->stateCount, q->threadCount, state);
    } else {
        for (int32_t i = 0; i < q->threadCount && owner < 0; ++i)
            if (q->threads[i]->endState > state) owner = i;
    }
    if (owner < 0) return nullptr;
    ThreadCtx* t = q->threads[owner];
    return GetMktPtrCtx(t, cube, horizon, state - t->firstState);
}

/* A state of one thread's own block (Monte Carlo callbacks); the state is bounded by that thread's count. */
double* GetMarketStateMC(QovrskPrivate* q, int32_t state, int32_t horizon, int32_t thread) {
    if (q == nullptr || q->threads == nullptr || thread < 0 || thread >= q->threadCount) return nullptr;
    ThreadCtx* t = q->threads[thread];
    if (horizon < 0 || horizon >= q->shape.horizons || state < 0 || state >= t->stateCount) return nullptr;
    if (t->stateBlock == nullptr) return nullptr;
    return t->stateBlock + (static_cast<int64_t>(horizon) * t->stateCount + state) * t->stateWidth;
}

int32_t GetStartRepMC(QovrskPrivate* q, int32_t thread) {
    if (q == nullptr || q->threads == nullptr || thread < 0 || thread >= q->threadCount) return 0;
    return q->threads[thread]->absFirstState;
}

ThreadCtx* getBaseCaseCtx(QovrskPrivate* q) {
    if (q == nullptr || q->threads == nullptr || q->baseThread < 0 || q->baseThread >= q->threadCount) return nullptr;
    return q->threads[q->baseThread];
}

namespace {

/* The defining cube of a layout: the first cube of it in cube order (-1 none). */
int32_t definingCube(const QovrskPrivate* q, int32_t layout) {
    for (int32_t c = 0; q->cubes != nullptr && c < q->shape.cubeCount; ++c)
        if (q->cubes[c].layout == layout) return c;
    return -1;
}

ScenarioNode* scenariosOf(const QovrskPrivate* q, int32_t cube) {
    return q->cubeScenarios != nullptr ? q->cubeScenarios[cube] : nullptr;
}

}  // namespace

/*
** The scenario counts of one cube: a cube that defines its layout numbers
** its scenarios after the previous cube's; another copies its defining
** cube's counts and lends it the longer step lists of its own scenarios.
*/
void SetResultsNumScen(QovrskPrivate* q, int32_t a) {
    if (q == nullptr || q->cubes == nullptr || a < 0 || a >= q->shape.cubeCount) return;
    CubeCtx& ca = q->cubes[a];
    const int32_t b = definingCube(q, ca.layout);
    if (b == a) {
        ca.firstScenario = a == 0 ? 0 : q->cubes[a - 1].firstScenario + q->cubes[a - 1].scenarioCount;
        ca.scenarioCount = 0;
        for (ScenarioNode* n = scenariosOf(q, a); n != nullptr; n = n->next)
            for (CpnScenario* s = n->scenarios; s != nullptr; s = s->next) {
                ++ca.scenarioCount;
                s->layout = ca.layout;
                s->steps = s->declaredSteps;
            }
        return;
    }
    const CubeCtx& cb = q->cubes[b];
    ca.furtherCounts[0] = cb.furtherCounts[0];
    ca.furtherCounts[1] = cb.furtherCounts[1];
    ca.scenarioCount = cb.scenarioCount;
    ca.firstScenario = cb.firstScenario;
    for (ScenarioNode *na = scenariosOf(q, a), *nb = scenariosOf(q, b); na != nullptr && nb != nullptr;
         na = na->next, nb = nb->next)
        for (CpnScenario *sa = na->scenarios, *sb = nb->scenarios; sa != nullptr && sb != nullptr;
             sa = sa->next, sb = sb->next) {
            sa->layout = ca.layout;
            if (sa->declaredSteps > sb->steps) {
                sb->steps = sa->declaredSteps;
                sb->horizons = sa->horizons;
                sb->states = sa->states;
            }
        }
}

/*
** Numbers the horizon result rows: per layout its defining cube's
** scenarios one after another, copied to the cubes of the same layout that
** follow it; the total counts every layout once.
*/
void ComputeTotalHorizons(QovrskPrivate* q) {
    if (q == nullptr) return;
    q->totalHorizonRows = 0;
    q->keptRowStates = 0;
    for (int32_t layout = 0; q->cubes != nullptr && layout < q->shape.layouts; ++layout) {
        const int32_t d = definingCube(q, layout);
        if (d < 0) continue;
        CubeCtx& cd = q->cubes[d];
        cd.firstHorizonRow = q->totalHorizonRows;
        cd.horizonRowCount = 0;
        for (ScenarioNode* n = scenariosOf(q, d); n != nullptr; n = n->next)
            for (CpnScenario* s = n->scenarios; s != nullptr; s = s->next) {
                s->firstState = cd.firstHorizonRow + cd.horizonRowCount;
                cd.horizonRowCount += s->steps;
            }
        for (int32_t c = d + 1; c < q->shape.cubeCount && q->cubes[c].layout == layout; ++c) {
            q->cubes[c].firstHorizonRow = cd.firstHorizonRow;
            q->cubes[c].horizonRowCount = cd.horizonRowCount;
            for (ScenarioNode *nc = scenariosOf(q, c), *nd = scenariosOf(q, d); nc != nullptr && nd != nullptr;
                 nc = nc->next, nd = nd->next)
                for (CpnScenario *sc = nc->scenarios, *sd = nd->scenarios; sc != nullptr && sd != nullptr;
                     sc = sc->next, sd = sd->next) {
                    sc->firstState = sd->firstState;
                    sc->steps = sd->steps;
                    sc->horizons = sd->horizons;
                    sc->states = sd->states;
                    sc->dayOffsets = sd->dayOffsets;
                }
        }
        q->totalHorizonRows += cd.horizonRowCount;
        if (cd.horizonRowCount > q->keptRowStates) q->keptRowStates = cd.horizonRowCount;
    }
    const int32_t total = q->cubeScenarios != nullptr ? q->totalHorizonRows : 0;
    if (q->cubeScenarios == nullptr) q->keptRowStates = 0;
    q->totalHorizonRows = total;
    q->totalHorizonRowsCopy[0] = q->totalHorizonRowsCopy[1] = total;
}

/* The termination blocks on every thread; a failure is journalled with the abort code when one is set. */
QovStatus PriceTermBlock(QovrskPrivate* q, CmpExecutor* executor) {
    ThreadTask task{};
    task.kind = TASK_TERM_BLOCK;
    task.executor = executor;
    if (PerformTask(q, &task) == QOV_OK) return QOV_OK;
    QOVJournal* j = nodeJournal(q);
    const int32_t code = GetProjectAbortRC(q);
    if (j != nullptr && code != 0) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(269), code);
    if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(536));
    return QOVRSK_S_FAILED;
}

int32_t GetProjectAbortRC(QovrskPrivate* q) {
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i)
        if (q->threads[i] != nullptr && q->threads[i]->projectAbortCode != 0) return q->threads[i]->projectAbortCode;
    return 0;
}

/* Frees every thread's X'X band block. */
QovStatus FreeXpX(QovrskPrivate* q) {
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr) continue;
        covFreeRowIndex(t);
        poolFree(t->pool, t->bandRows);
        t->bandRows = nullptr;
        t->bandCapacity = 0;
    }
    return QOV_OK;
}

/* PJW hash of the name's bytes, modulo tableSize; 0 for an empty name or table. */
uint32_t namehash(const uint8_t* name, int32_t length, uint32_t tableSize) {
    if (name == nullptr || length <= 0 || tableSize == 0) return 0;
    uint32_t h = 0;
    for (int32_t i = 0; i < length; ++i) {
        h = (h << 4) + name[i];
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h = h ^ (g >> 24) ^ g;
    }
    return h % tableSize;
}

int32_t lookupRow(NameRowEntry** buckets, const uint8_t* name, int32_t length, uint32_t tableSize) {
    if (buckets == nullptr || tableSize == 0) return -1;
    for (const NameRowEntry* e = buckets[namehash(name, length, tableSize)]; e != nullptr; e = e->next)
        if (e->length == length && (length <= 0 || std::memcmp(e->name, name, static_cast<size_t>(length)) == 0))
            return e->row;
    return -1;
}

/*
** Frees everything: stops the threads, frees the bands, closes and deletes
** each thread's utility files, destroys its events, journals and pool,
** releases the extensions and the lock, destroys "StrPool". Safe on a
** partly set-up object and a second time.
*/
QovStatus CleanQovrsk(QovrskPrivate* q) {
    if (q == nullptr) return QOV_OK;
    KillThreads(q);
    qovrskStreamRelease(q);
    FreeXpX(q);
    qovrskReleaseDrivers(q);
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr) continue;
        QOVEvent* evs[5] = {t->doneEvent, t->goEvent, t->endEvent, t->startEvent, t->doneEventOdd};
        for (QOVEvent* e : evs)
            if (e != nullptr) e->destroy(e);
        t->doneEvent = t->goEvent = t->endEvent = t->startEvent = t->doneEventOdd = nullptr;
        QovDSTypeCtxClean(t);
        qovrsknet_Term(&t->netState);
        if (t->pool != nullptr) t->pool->destroy(t->pool);
        t->pool = nullptr;
        dropFile(q, t->priceFile, t->priceFileName, t->priceFileNameLength);
        dropFile(q, t->mtmFile, t->mtmFileName, t->mtmFileNameLength);
        if (t->journal != nullptr) t->journal->destroy(t->journal);
        if (t->traceJournal != nullptr) t->traceJournal->destroy(t->traceJournal);
        t->journal = t->traceJournal = nullptr;
    }
    releaseExtension(q->host, q->recordExt);
    releaseExtension(q->host, reinterpret_cast<ExtensionRec*>(q->ioExt));
    q->recordExt = nullptr;
    q->ioExt = nullptr;
    if (q->priceLock != nullptr) q->priceLock->destroy(q->priceLock);
    q->priceLock = nullptr;
    if (q->nodePriceFile != nullptr) q->nodePriceFile->close(q->nodePriceFile);
    q->nodePriceFile = nullptr;
    for (int32_t i = 0; q->cubes != nullptr && i < (q->shape.cubeCount > 0 ? q->shape.cubeCount : 1); ++i) {
        qovrrcReleaseRowsContainer(&q->cubes[i].prices);   /* it points into the cube file's images */
        qovrdbReleaseCubeFiles(&q->cubes[i].cubeFile);
    }
    qovrskccClean(q->ccvars);
    q->ccvars = nullptr;
    if (q->portfolioPerturbs != nullptr) ppertClean(q->portfolioPerturbs);
    q->portfolioPerturbs = nullptr;
    q->perturbsApplied = 0;
    if (q->pool != nullptr) q->pool->destroy(q->pool);
    q->pool = nullptr;
    q->quad = nullptr;   /* it lived in the pool */
    q->quadInit = nullptr;
    q->quadInitStart = q->quadInitLength = 0;
    q->cumulDefs = nullptr;
    q->threads = nullptr;
    q->doneEvents = nullptr;
    q->doneEventsOdd = nullptr;
    q->cellRows = nullptr;
    q->running = q->runningNext = nullptr;
    q->threadCount = 0;
    q->positionFlags = nullptr;
    q->positionFlagsSize = 0;
    q->scratchRow = nullptr;
    q->xpx = nullptr;
    return QOV_OK;
}
