/*
** Position passes of the pricing threads over a stored cube that have no
** function of their own. Kind 18 collects, for the driver variables of a
** stress run, the distinct character values that the thread's positions
** of a cube take; the Captain's driver-expansion step merges the threads'
** tables and sends them on to the General. Kind 22 computes the computed
** roll-up units of every position of the thread's share of a cube into
** the thread's roll-up buffer of that cube, which the stress query sums;
** the units read the position's prices under the added scenarios and in
** the base case.
*/
#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/datasets/datasets.h"
#include "grid/pricing-setup/ostrelgc.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskcru.h"
#include "methods/cmpexecutor.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/rskqscen.h"
#include "qov/dorvex.h"
#include "qovrskhash.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kEndOfData = 0x803FC064u;

/* The expected distinct values of a driver: the positions of the node's cubes, at least one. */
int32_t expectedValues(const QovrskPrivate* q) {
    int64_t n = 0;
    for (int32_t k = 0; q->cubes != nullptr && k < q->shape.cubeCount; ++k) n += q->cubes[k].positions;
    return n < 1 ? 1 : n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

/* Thread t's pool and driver tables, made on first use and kept for the other cubes of the step. */
QovStatus threadTables(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    if (t->driverTables != nullptr) return QOV_OK;
    QOVHandle* h = q->host;
    if (t->driverPool == nullptr) {
        if (h == nullptr) return kNoMemory;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        t->driverPool = h->qovPoolCreate(h, &pp, L"CtxDrvPool", t->journal);
        if (t->driverPool == nullptr) return kNoMemory;
    }
    QOVPool* p = t->driverPool;
    auto** tables = static_cast<QovRskHash**>(
        p->alloc(p, static_cast<uint64_t>(q->driverCount) * sizeof(QovRskHash*), QOV_ALLOC_ZERO));
    if (tables == nullptr) return kNoMemory;
    const int32_t buckets = qovrsk_hashsize(expectedValues(q));
    const int32_t encoding = q->options != nullptr ? q->options->nameEncoding : q->nameEncoding;
    for (int32_t j = 0; j < q->driverCount; ++j)
        if ((tables[j] = qovrsk_hashcreateIgnoreCase(p, buckets, 0, encoding)) == nullptr) return kNoMemory;
    t->driverTables = tables;
    return QOV_OK;
}

}  // namespace

QovStatus qovrskCollectDriverValue(ThreadCtx* t, int32_t j, const char* text, int64_t length) {
    if (j < 0 || j >= t->owner->driverCount) return QOV_OK;
    if (const QovStatus st = threadTables(t); st != QOV_OK) return st;
    char key[QOVRSK_DRIVER_KEY];
    const int32_t n = qovrskDriverKey(text, length, key);
    QovRskHash* table = t->driverTables[j];
    if (n == 0 || qovrsk_hashfind(table, key) != nullptr) return QOV_OK;
    char* copy = static_cast<char*>(t->driverPool->alloc(t->driverPool, static_cast<uint64_t>(n) + 1, 0));
    if (copy == nullptr) return kNoMemory;
    memcpy(copy, key, static_cast<size_t>(n) + 1);
    return qovrsk_hashinsert2(table, copy, copy, nullptr) == 0 ? QOV_OK : kNoMemory;
}

int32_t qovrskDriverKey(const char* text, int64_t length, char* out) {
    out[0] = 0;
    if (text == nullptr || length <= 0 || text[0] == ' ') return 0;
    int64_t n = length;
    while (n > 0 && text[n - 1] == ' ') --n;
    if (n == 0 || (n == 3 && memcmp(text, "_#_", 3) == 0)) return 0;
    if (n > QOVRSK_DRIVER_KEY - 1) n = QOVRSK_DRIVER_KEY - 1;
    memcpy(out, text, static_cast<size_t>(n));
    out[n] = 0;
    return static_cast<int32_t>(strlen(out));
}

/*
** Kind 18. The grid keeps no base-perturbed working copy of a stored
** cube's rows (base portfolio perturbations are not taken on the Captains
** yet), so each value is the stored row's own.
*/
QovStatus DriverValuesTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    const int32_t k = task != nullptr ? task->cube : -1;
    if (q->cubes == nullptr || k < 0 || k >= q->shape.cubeCount) return QOVRSK_S_FAILED;
    CubeCtx& cube = q->cubes[k];
    if (cube.positions <= 0 || q->driverCount <= 0) return QOV_OK;
    t->currentCube = k;
    qovrskFreshRunRecord(t, 0);
    QovStatus st = threadTables(t);
    if (st != QOV_OK) return st;
    if (t->cubeRowCount == nullptr && InitCtxNumPriceRows(t) != QOV_OK) return kNoMemory;
    const int32_t rows = t->cubeRowCount[k];
    if (rows <= 0) return QOV_OK;
    const DvxApi* api = qovrskCompilerApi(q->node);
    CmpExecutor* x = q->executor;
    if (api == nullptr || x == nullptr) return QOVRSK_S_FAILED;
    if (PosReadInit(t) != QOV_OK) return kNoMemory;
    PosCubeReadInit(t, &cube, t->cubeFirstRow[k], rows);
    t->positionRow = PosReadGetFull(t, &cube, 0);
    t->positionRowLength = task->length;
    qovrskSetExec(t, api->slotHandle(x->compiler, t->threadIndex));
    /* a stored row ends with its instrument number and its quadratic flag */
    QOVPosData layout{};
    QOVPosSetData(&layout, cube.storedRowLength, cube.storedRowLength - 8, cube.storedRowLength - 4, -1);
    for (int32_t r = 0; r < rows && t->positionRow != nullptr && st == QOV_OK; ++r) {
        const auto* stored =
            t->posRowIter != nullptr ? static_cast<const uint8_t*>(qovrriGetData(t->posRowIter)) : nullptr;
        const bool alternate = QOVPosIsQuadratic(&layout, stored);
        if (!alternate) {
            XString* xs = nullptr;
            if (SetupXStrings(q, t->pool, t->threadIndex, t->positionRow, &xs) != QOV_OK) {
                st = kNoMemory;
                break;
            }
            t->vectors.words[PDVW_POSITION] = const_cast<uint8_t*>(t->positionRow);
            t->vectors.words[PDVW_XSTRINGS] = xs;
            if ((st = qovrskBindVectors(t)) != QOV_OK) break;
            for (int32_t j = 0; j < q->driverCount && st == QOV_OK; ++j) {
                DvxSymbol* v = q->driverVars != nullptr ? q->driverVars[j] : nullptr;
                const DvxText* value = v != nullptr ? api->charValue(v, t->exec) : nullptr;
                if (value != nullptr) st = qovrskCollectDriverValue(t, j, value->text, value->length);
            }
        }
        if (st != QOV_OK || PosAdvancePtr(t) == kEndOfData) break;
        t->positionRow = PosReadGetFull(t, &cube, 0);
    }
    PosReadRelease(t);
    return st;
}

namespace {

typedef QovStatus (*CruRunFn)(CmpExecutor*, DvxExec*, MethodSpec*, int32_t, MethodSpec*, int32_t);
typedef void (*CruInstNumFn)(CmpExecutor*, int32_t, int64_t);
typedef void (*CruScenarioFn)(CmpExecutor*, int64_t, int32_t);
typedef void (*CruScenarioNameFn)(void**, CmpExecutor*, int32_t, const char*);
constexpr int32_t kRtSetInstNumForCru = 69;
constexpr int32_t kRtSetGcScenario = 111;

/* The unit's flag byte: one value per scenario, else one. */
bool perScenario(const ComputedColumns* t, int32_t i) { return t->flags != nullptr && (t->flags[i] & CRU_PER_SCENARIO) != 0; }

/* What one thread's pass over a cube reads of the units' program; fixed for the pass. */
struct CruPass {
    NodeState* ns;
    CruProgram* p;
    const ComputedColumns* cols;
    const DvxApi* api;
    DvxExec* e;
    CruRunFn run;
    CruInstNumFn instNum;
    CruScenarioFn scenario;
    CruScenarioNameFn scenarioName;
    const QueryScenario* scenarios;   /* the method runtime's scenarios of the query */
    int32_t U, B, Q;                  /* units, doubles per position, values of a per-scenario unit */
};

/*
** The units of one position into block (B doubles): each unit's method
** once, or once per scenario with the scenario's name set, its value read
** from the result array (the block itself when every unit holds one value).
*/
QovStatus positionUnits(ThreadCtx* t, const CruPass& x, double* result, double* block) {
    const double missing = qovrskMissing();
    for (int32_t i = 0; i < x.U; ++i) result[x.cols->desc[i].attr[1] / 8] = missing;
    const int32_t slot = t->threadIndex;
    int64_t at = 0;
    for (int32_t i = 0; i < x.U; ++i) {
        MethodSpec* m = x.p->methods[i];
        const int64_t place = x.cols->desc[i].attr[1] / 8;
        if (!perScenario(x.cols, i)) {
            if (m != nullptr && x.run(x.p->executor, x.e, m, DVX_BLOCK_MAIN, nullptr, 0) != QOV_OK) return QOVRSK_S_FAILED;
            if (result != block) block[at] = result[place];
            ++at;
            continue;
        }
        int32_t u = 0;
        for (const QueryScenario* s = x.scenarios; s != nullptr && u < x.Q; s = s->next, ++u) {
            if (x.scenarioName != nullptr) x.scenarioName(x.ns->methodInstance, x.p->executor, slot, s->name);
            if (x.scenario != nullptr) x.scenario(x.p->executor, reinterpret_cast<int64_t>(s), slot);
            const QovStatus st = m != nullptr ? x.run(x.p->executor, x.e, m, DVX_BLOCK_MAIN, nullptr, 0) : QOV_OK;
            if (x.scenarioName != nullptr) x.scenarioName(x.ns->methodInstance, x.p->executor, slot, "");
            if (x.scenario != nullptr) x.scenario(x.p->executor, 0, slot);
            if (st != QOV_OK) return QOVRSK_S_FAILED;
            block[at + u] = result[place];
            result[place] = missing;
        }
        at += x.Q;
    }
    return QOV_OK;
}

/*
** What the units read of the prices of the position they roll up: each
** added scenario's state values and the position's base values on the
** cube, V values a state or base entry. Where the pricing rows hold more a
** step (M too below cube version 72) or a base row (V + M), the values are
** copied into the pass's own buffers first.
*/
struct PriceView {
    int32_t k = 0, V = 0, step = 0, base = 0, rows = 0;
    int32_t slot = 0;
    const double** cubeBases = nullptr;   /* per cube of the node: the thread's base values at V a position */
    double* baseCopy = nullptr;           /* rows x V, when the base rows are wider */
    double* stateCopy = nullptr;          /* the added scenarios' steps x V, when a step is wider */
};

int32_t stepWidth(const CubeCtx& c) { return c.valuesPerHorizon + (c.version != 0 && c.version < 72 ? c.mtmValues : 0); }

/* The view of thread t's pass over cube k (rows positions); false without memory. */
bool openPrices(ThreadCtx* t, int32_t k, int32_t rows, PriceView* v) {
    QovrskPrivate* q = t->owner;
    QOVPool* pool = t->pool;
    const CubeCtx& cube = q->cubes[k];
    v->k = k;
    v->rows = rows;
    v->slot = t->threadIndex;
    v->V = cube.valuesPerHorizon;
    v->step = stepWidth(cube);
    v->base = cube.valuesPerHorizon + cube.mtmValues;
    const int32_t cubes = q->shape.cubeCount;
    v->cubeBases = static_cast<const double**>(pool->alloc(pool, static_cast<uint64_t>(cubes) * sizeof(double*), QOV_ALLOC_ZERO));
    if (v->cubeBases == nullptr) return false;
    const double* base = t->stressBase != nullptr ? t->stressBase[k] : nullptr;
    if (base != nullptr && v->base != v->V && v->V > 0) {
        v->baseCopy = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(rows) * static_cast<uint64_t>(v->V) * 8, 0));
        if (v->baseCopy == nullptr) return false;
        for (int64_t r = 0; r < rows; ++r)
            memcpy(v->baseCopy + r * v->V, base + r * v->base, static_cast<size_t>(v->V) * 8);
        base = v->baseCopy;
    }
    v->cubeBases[k] = base;
    t->cubeBaseValues = v->cubeBases;
    int64_t steps = 0;
    for (const CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) steps += s->steps > 0 ? s->steps : 0;
    if (v->step != v->V && steps > 0 && v->V > 0) {
        v->stateCopy = static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(steps) * static_cast<uint64_t>(v->V) * 8, 0));
        if (v->stateCopy == nullptr) return false;
    }
    return true;
}

/* Every added scenario's slot entry at position r's state values: none for a scenario not priced. */
void bindPrices(ThreadCtx* t, const PriceView& v, int32_t r) {
    QovrskPrivate* q = t->owner;
    double* copy = v.stateCopy;
    for (CpnScenario* s = q->addedScenarios; s != nullptr; s = s->next) {
        StressScenario* rt = s->runtime;
        const int32_t steps = s->steps > 0 ? s->steps : 0;
        const ScenPricingCtx* c = s->contexts != nullptr ? &s->contexts[v.slot] : nullptr;
        const double* prices = c != nullptr && c->priceRows != nullptr ? c->priceRows[v.k] : nullptr;
        const double* row = s->active != 0 && prices != nullptr ? prices + static_cast<int64_t>(r) * steps * v.step : nullptr;
        if (row != nullptr && copy != nullptr) {
            for (int64_t j = 0; j < steps; ++j) memcpy(copy + j * v.V, row + j * v.step, static_cast<size_t>(v.V) * 8);
            row = copy;
        }
        if (copy != nullptr) copy += static_cast<int64_t>(steps) * v.V;
        if (rt != nullptr && rt->slotEntries != nullptr) rt->slotEntries[v.slot] = const_cast<double*>(row);
    }
}

/* The slot's entries and base values unbound and the view's buffers freed. */
void closePrices(ThreadCtx* t, PriceView* v) {
    QOVPool* pool = t->pool;
    for (CpnScenario* s = t->owner->addedScenarios; s != nullptr; s = s->next)
        if (s->runtime != nullptr && s->runtime->slotEntries != nullptr) s->runtime->slotEntries[v->slot] = nullptr;
    t->cubeBaseValues = nullptr;
    for (void* b : {static_cast<void*>(v->cubeBases), static_cast<void*>(v->baseCopy), static_cast<void*>(v->stateCopy)})
        if (b != nullptr) pool->free(pool, b);
    const int32_t slot = v->slot;
    *v = PriceView{};
    v->slot = slot;
}

}  // namespace

/*
** Kind 22. Every position of the thread's share runs the units' methods on
** the thread's slot of the units' program, its row and its character
** values bound to "PositionData" and "PositionDataStrings" and its results
** to "ComputedRollupVars". A per-scenario unit runs once per scenario of
** the method runtime's list (the list the unit size was counted from).
** Each added scenario's slot entry and the thread's base values of the
** cube point at the position's prices while its units run.
*/
QovStatus CubeQueryTask(ThreadCtx* t) {
    QovrskPrivate* q = t->owner;
    const ThreadTask* task = t->task;
    NodeState* ns = q->node;
    const int32_t k = task != nullptr ? task->cube : -1;
    if (q->cubes == nullptr || k < 0 || k >= q->shape.cubeCount || ns == nullptr) return QOVRSK_S_FAILED;
    CubeCtx& cube = q->cubes[k];
    t->currentCube = k;
    if (t->cubeRowCount == nullptr) {
        if (const QovStatus st = InitCtxNumPriceRows(t); st != QOV_OK) return st;
    }
    qovrskFreshRunRecord(t, 1);
    CruPass x{};
    x.ns = ns;
    x.p = ns->cruProgram;
    x.cols = ns->computed;
    x.U = qovrskGetNumCrus(ns);
    x.B = qovrskGetCruSize(ns);
    const int32_t R = t->cubeRowCount[k];
    if (R <= 0 || x.U <= 0) return QOV_OK;
    if (x.p == nullptr || x.p->methods == nullptr || x.p->executor == nullptr || k >= x.p->cubes || x.cols == nullptr ||
        t->threadIndex >= (ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1))
        return QOVRSK_S_FAILED;
    int32_t plain = 0, scen = 0;
    for (int32_t i = 0; i < x.U; ++i) ++(perScenario(x.cols, i) ? scen : plain);
    /* the size was counted over the runtime's scenarios: a per-scenario unit holds the rest in equal parts */
    x.Q = scen > 0 ? (x.B - plain) / scen : 0;
    if (x.B < x.U || plain + static_cast<int64_t>(scen) * x.Q != x.B) return QOVRSK_S_FAILED;
    x.api = qovrskCompilerApi(ns);
    void** rt = x.p->runtime;
    if (x.api == nullptr || rt == nullptr) return QOVRSK_S_FAILED;
    x.run = reinterpret_cast<CruRunFn>(rt[QRI_RUNMETHOD]);
    x.instNum = reinterpret_cast<CruInstNumFn>(rt[kRtSetInstNumForCru]);
    x.scenario = reinterpret_cast<CruScenarioFn>(rt[kRtSetGcScenario]);
    x.scenarioName = ns->methodInstance != nullptr ? reinterpret_cast<CruScenarioNameFn>(ns->methodInstance[RSKU_SETSCENARIONAME]) : nullptr;
    x.scenarios = static_cast<const QueryScenario*>(rt[QRI_W_SCENLIST]);
    x.e = x.api->slotHandle(x.p->executor->compiler, t->threadIndex);
    if (x.run == nullptr || x.e == nullptr) return QOVRSK_S_FAILED;
    /* the thread's roll-up buffer of the cube, kept for later passes when large enough */
    const int64_t need = static_cast<int64_t>(x.B) * R;
    if (need > INT32_MAX) return kNoMemory;
    QOVPool* pool = t->pool;
    void*& slot = x.p->work8[k][t->threadIndex];
    int32_t& have = x.p->work4[k][t->threadIndex];
    if (slot == nullptr || have < need) {
        void* fresh = pool->alloc(pool, static_cast<uint64_t>(need) * 8, 0);
        if (fresh == nullptr) return kNoMemory;
        if (slot != nullptr) pool->free(pool, slot);
        slot = fresh;
        have = static_cast<int32_t>(need);
    }
    auto* buffer = static_cast<double*>(slot);
    const bool direct = x.B == x.U && scen == 0;   /* the block is the units' group itself */
    double* result = direct ? nullptr : static_cast<double*>(pool->alloc(pool, static_cast<uint64_t>(x.U) * 8, 0));
    auto* texts = x.p->charCount > 0
                      ? static_cast<DvxText*>(pool->alloc(pool, static_cast<uint64_t>(x.p->charCount) * sizeof(DvxText), QOV_ALLOC_ZERO))
                      : nullptr;
    PriceView prices{};
    prices.slot = t->threadIndex;   /* a view never opened still unbinds this thread's slot alone */
    QovStatus st = (!direct && result == nullptr) || (x.p->charCount > 0 && texts == nullptr) ? kNoMemory : QOV_OK;
    if (st == QOV_OK && !openPrices(t, k, R, &prices)) st = kNoMemory;
    if (!direct && st == QOV_OK) memset(buffer, 0, static_cast<size_t>(need) * 8);
    if (st == QOV_OK && PosReadInit(t) != QOV_OK) st = kNoMemory;
    if (st != QOV_OK) {
        closePrices(t, &prices);
        if (result != nullptr) pool->free(pool, result);
        if (texts != nullptr) pool->free(pool, texts);
        return st;
    }
    PosCubeReadInit(t, &cube, t->cubeFirstRow[k], R);
    t->positionRow = PosReadGetFull(t, &cube, 0);
    t->positionRowLength = task->length;
    for (int32_t i = 0; i < x.p->charCount; ++i) texts[i].capacity = texts[i].length = x.p->charLengths[i];
    for (int32_t r = 0; r < R && t->positionRow != nullptr && st == QOV_OK; ++r) {
        auto* row = const_cast<uint8_t*>(t->positionRow);
        for (int32_t i = 0; i < x.p->charCount; ++i) texts[i].text = reinterpret_cast<char*>(row) + x.p->charOffsets[i];
        double* block = buffer + static_cast<int64_t>(r) * x.B;
        double* out = direct ? block : result;
        if (x.api->setPdvRow(x.e, x.p->groups[0], row) != QOV_OK ||
            (x.p->charCount > 0 && x.api->setPdvRow(x.e, x.p->groups[1], texts) != QOV_OK) ||
            x.api->setPdvRow(x.e, x.p->groups[2], out) != QOV_OK) {
            st = QOVRSK_S_FAILED;
            break;
        }
        if (x.instNum != nullptr) x.instNum(x.p->executor, t->threadIndex, r);
        bindPrices(t, prices, r);
        st = positionUnits(t, x, out, block);
        if (st != QOV_OK || PosAdvancePtr(t) == kEndOfData) break;
        t->positionRow = PosReadGetFull(t, &cube, 0);
    }
    /* the slot's own storage again: nothing of this pass stays bound */
    for (DvxPdv* g : x.p->groups)
        if (g != nullptr) x.api->setPdvRow(x.e, g, nullptr);
    PosReadRelease(t);
    closePrices(t, &prices);
    if (result != nullptr) pool->free(pool, result);
    if (texts != nullptr) pool->free(pool, texts);
    return st;
}

QovStatus qovrskMergeDriverTables(QovrskPrivate* q, QovRskHash*** out) {
    *out = nullptr;
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1 || q->driverCount <= 0) return QOV_OK;
    ThreadCtx* t0 = q->threads[0];
    bool any = false;
    for (int32_t i = 0; i < q->threadCount; ++i) any = any || q->threads[i]->driverTables != nullptr;
    if (!any) return QOV_OK;
    if (const QovStatus st = threadTables(t0); st != QOV_OK) return st;
    for (int32_t i = 1; i < q->threadCount; ++i) {
        QovRskHash** from = q->threads[i]->driverTables;
        for (int32_t j = 0; from != nullptr && j < q->driverCount; ++j) {
            QovRskHash* to = t0->driverTables[j];
            /* keys stay in their thread's pool: every pool goes with the step's release */
            for (const QovRskEntry* e = from[j]->first; e != nullptr; e = e->next) {
                const char* key = static_cast<const char*>(e->key);
                if (qovrsk_hashfind(to, key) == nullptr && qovrsk_hashinsert2(to, e->value, key, nullptr) != 0)
                    return kNoMemory;
            }
        }
    }
    *out = t0->driverTables;
    return QOV_OK;
}

void qovrskReleaseDrivers(QovrskPrivate* q) {
    if (q == nullptr) return;
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr) continue;
        if (t->driverPool != nullptr) t->driverPool->destroy(t->driverPool);
        t->driverPool = nullptr;
        t->driverTables = nullptr;
    }
    if (q->driverVars != nullptr && q->pool != nullptr) q->pool->free(q->pool, q->driverVars);
    q->driverVars = nullptr;
    q->driverCount = 0;
}
