/*
** Query option -33: the results of the query step kept as a cube of their
** own. The General reads the request (results path and name) from the
** client and broadcasts it between two sync points; every active Captain
** then writes three slices of a new cube under the path, each to its own
** work file: POSITIONS (a copy of the first cube's position rows and its
** scenario cash-flow objects), LEVELS (the base-cell keys of a portfolio
** kept in base cells, then the position keys, in the node's levels, with
** the class-variable values by level and the cube's mitigation and
** counterparty rows) and RESULTS (the
** results the cube already keeps, as they were read, then one result of
** that name: the threads' result values, the positions' bytes and each
** priced added scenario with its threads' price rows; a cube priced into
** base cells, whose passes keep only the cells' sums, has its scenarios
** priced once more for them). After the closing
** sync point the Captains' file records go to the client through the
** General. A failure anywhere reaches every node at the closing sync
** point, which then answers 8807 and sends no file names.
*/
#include "grid/merge/ostrelcqpersist.h"

#include <cstring>

#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/distribution/qovrpos.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "methods/cmpexecutor.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;
constexpr int32_t kPosKind = 5;      /* the work-file kinds of the slices: "pos" */
constexpr int32_t kLevmapKind = 0;   /* "levmap" */
constexpr int32_t kResultKind = 6;   /* "result" */
constexpr int32_t kThreadValues = 6; /* a thread's values in a result */

GridFunctionSlots* grid() { return ostrelTable(); }

QovStatus bcastI32(int32_t* v) {
    return ostrel_MPI_Bcast(v, 1, grid()->typeInt32, grid()->generalRank, grid()->commWorld);
}

QOVJournal* journalOf(NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/* A text of the request as the General relays it: its length (-1 refused), then its characters. */
QovStatus receiveText(NodeState* ns, int32_t room, char* out) {
    int32_t n = 0;
    bcastI32(&n);
    if (n < 0) return kFailed;   /* the General refused it and said why */
    if (n > room) {
        /* never more than the room arrives from a sound General: take the characters and drop them */
        QovStatus ignored = QOV_OK;
        qovrSendRecvBcast(nullptr, n, grid()->typeChar, grid()->generalRank, -1, grid()->commWorld, ns->ownRank, &ignored);
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                         L"A results-cube text of %d characters came from the General; at most %d fit.", 0, n, room);
        return kFailed;
    }
    if (n > 0) ostrel_MPI_Bcast(out, n, grid()->typeChar, grid()->generalRank, grid()->commWorld);
    out[n] = '\0';
    return QOV_OK;
}

/* ====================================================== The writing */

/* What one persist request makes on a Captain; freed whole by releaseJob. */
struct PersistJob {
    NodeState* ns = nullptr;
    QovrskPrivate* q = nullptr;
    char path[PERSIST_PATH_ROOM + 1] = {};
    char name[PERSIST_NAME_ROOM + 1] = {};
    QovIoeFile** files = nullptr;        /* OSTREL_WORK_KINDS entries (node pool) */
    CubeFileContext* cube = nullptr;     /* the results cube's context */
    int32_t positions = 0;               /* rows of the POSITIONS block */
    int32_t cacheFlag = 0;
};

void* nodeAlloc(NodeState* ns, uint64_t bytes) { return bytes > 0 ? ostrelAlloc(ns, bytes) : nullptr; }

/* A zero-filled block from the results cube's context (freed with it). */
template <typename T>
T* cubeArray(CubeFileContext* c, uint64_t n) {
    if (n == 0) n = 1;
    return static_cast<T*>(c->pool->alloc(c->pool, n * sizeof(T), QOV_ALLOC_ZERO));
}

QovStatus refuse(PersistJob& job, const QOVChar* what) {
    qovlMessageToJnl(journalOf(job.ns), QOV_LVL_ERROR, L"The results of this query step cannot be kept as a cube: %ls.", 0,
                     what);
    return kFailed;
}

QovIoeFile* openSliceFile(PersistJob& job, int32_t kind) {
    NodeState* ns = job.ns;
    QovIoeFile* f = openfileOutput(ns->ioe, job.path, static_cast<int32_t>(strlen(job.path)), journalOf(ns), kind, false,
                                   ns->ownRank);
    job.files[kind] = f;
    if (f == nullptr)
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR, L"The results cube's %hs file could not be made under '%hs'.", 0,
                         CAPT_FILENAMES[kind], job.path);
    return f;
}

void memLine(const PersistJob& job, const QOVChar* format, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    const NodeState* ns = job.ns;
    if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) == 0 || ns->errJnl == nullptr) return;
    qovlMessageToJnl(ns->errJnl, QOV_LVL_INFO, format, 0, ns->ownRank, a, b, c, d, e);
}

/* What the first cube must be for its results to be written here; null when it can, else the reason. */
const QOVChar* unsupported(const QovrskPrivate* q) {
    if (q == nullptr || q->cubes == nullptr || q->threads == nullptr || q->threadCount < 1) return L"no loaded cube";
    return nullptr;
}

/* POSITIONS: every position row of the first cube, thread part after thread part, and the scenario cash flows. */
QovStatus positionsSlice(PersistJob& job) {
    NodeState* ns = job.ns;
    QovrskPrivate* q = job.q;
    RowsContainer* rc = q->cubes[0].positionRows;
    QovIoeFile* f = openSliceFile(job, kPosKind);
    if (f == nullptr) return kFailed;
    QovStatus st = qovrcbfInitSliceWrite(job.cube, CBF_SLICE_POSITIONS, f);
    if (st != QOV_OK) return st;
    /* a Captain that was dealt no positions of the cube writes its slices empty */
    const int32_t rows = rc != nullptr ? qovrrcGetNumRows(rc) : 0;
    int64_t rowLength = 0, recordSize = 0;
    bool collateral = false;
    for (int32_t p = 0; rc != nullptr && p < rc->partCount; ++p) {
        if (rc->parts[p].rowCount <= 0) continue;
        if (rowLength == 0) {
            rowLength = rc->parts[p].rowLength;
            recordSize = rc->parts[p].recordSize;
        }
        if (rc->parts[p].rowLength != rowLength) return refuse(job, L"the cube's position rows differ in length");
        collateral = collateral || rc->parts[p].collateral != nullptr;
    }
    /* the threads price the rows in order: thread i the next cubeRowCount of them */
    int32_t* counts = cubeArray<int32_t>(job.cube, static_cast<uint64_t>(q->threadCount));
    uint8_t* flags = collateral ? cubeArray<uint8_t>(job.cube, static_cast<uint64_t>(rows)) : nullptr;
    if (counts == nullptr || (collateral && flags == nullptr)) return kNoMemory;
    /* the collateral flags in row order; none set is the same as no map */
    bool flagged = false;
    for (int32_t p = 0, at = 0; flags != nullptr && rc != nullptr && p < rc->partCount; ++p)
        for (int32_t i = 0; i < rc->parts[p].rowCount && at < rows; ++i, ++at) {
            flags[at] = rc->parts[p].collateral != nullptr ? rc->parts[p].collateral[i] : 0;
            flagged = flagged || flags[at] != 0;
        }
    if (!flagged) flags = nullptr;
    int64_t dealt = 0;
    for (int32_t i = 0; i < q->threadCount; ++i) {
        counts[i] = q->threads[i]->cubeRowCount != nullptr ? q->threads[i]->cubeRowCount[0] : 0;
        dealt += counts[i];
    }
    if (dealt != rows) return refuse(job, L"the threads' shares of the positions do not add up to the cube's");
    memLine(job, L"MEM-Captain: setting up position file details in ClonePositionsSlice for Worker %d, posRowSize:%d, "
                 L"posCubeRowSize:%d, numPricePos:%d, nCollateralFlags:%d",
            static_cast<int32_t>(recordSize), static_cast<int32_t>(rowLength), rows, flags != nullptr ? rows : 0, 0);
    st = qovrcbfSetPosDetails(job.cube, static_cast<int32_t>(recordSize), static_cast<int32_t>(rowLength), rows,
                              flags != nullptr ? rows : 0, flags, counts);
    if (st == QOV_OK) {
        const ScenCfSet* cf = scenCfSetOf(ns);
        memLine(job,
                L"MEM-Captain: setting up scenarios cashflow details in ClonePositionsSlice for Worker %d, nObjects:%d",
                cf != nullptr ? cf->count : 0, 0, 0, 0, 0);
        st = SetScenCfCubeDetails(ns, cf, job.cube);
    }
    RowIter* it = nullptr;
    int32_t end = 0;
    if (st == QOV_OK && rows > 0) st = qovrrcInitRowIter(rc, job.cube->pool, -2, &end, &it);
    int32_t written = 0;
    while (st == QOV_OK && it != nullptr && end == 0 && written < rows) {
        st = qovrcbfWriteRow(job.cube, DBLK_POSITIONS, it->current, rowLength);
        ++written;
        if (st == QOV_OK) st = qovrriIncrementRowIter(it, &end);
    }
    if (it != nullptr) qovrrcReleaseRowIter(&it);
    if (st == QOV_OK && written != rows) return refuse(job, L"the cube's position rows could not all be read");
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(job.cube, CBF_SLICE_POSITIONS);
    job.positions = rows;
    return st;
}

/*
** The mitigation rows and the counterparty rows the first cube holds, to
** follow the keys and their values in LEVELS as the cube kept them. The
** MITIGATION block is given (empty without rows) whenever CPTYS is: the
** writer stops at the first block it has nothing for. The counterparty
** rows of every partition go in one block; their score sections do not
** (scores are made again by each run that prices the cube).
*/
QovStatus mitigationAndCptyDetails(PersistJob& job) {
    const CubeCtx& cube = job.q->cubes[0];
    const CubeFileContext* from = cube.cubeFile;
    const CbfMitigationRec* x = cube.mitigation;
    /* the counterparty rows, partition after partition */
    int64_t rowCount = 0;
    int32_t Z = 0;
    const int32_t parts = from != nullptr && cube.cptyRows > 0 ? qovrcbfGetNumDBlkParts(from, DBLK_CPTYS) : 0;
    QovStatus st = QOV_OK;
    for (int32_t p = 0; p < parts; ++p) {
        const CbfCptysRec* r = qovrcbfGetCounterparties(from, p, &st);
        if (st != QOV_OK) return st;
        if (r == nullptr || r->J <= 0) continue;
        if (Z != 0 && r->Z != Z) return refuse(job, L"the cube's counterparty rows differ in length");
        Z = r->Z;
        rowCount += r->J;
    }
    if (rowCount > INT32_MAX / (Z > 0 ? Z : 1))
        return refuse(job, L"the cube holds more counterparty rows than a block can");
    const auto J = static_cast<int32_t>(rowCount);
    uint8_t* rows = J > 0 ? cubeArray<uint8_t>(job.cube, static_cast<uint64_t>(J) * static_cast<uint64_t>(Z)) : nullptr;
    if (J > 0 && rows == nullptr) return kNoMemory;
    for (int32_t p = 0, at = 0; rows != nullptr && p < parts; ++p) {
        const CbfCptysRec* r = qovrcbfGetCounterparties(from, p, &st);
        if (r == nullptr || r->J <= 0 || r->rows == nullptr) continue;
        const uint64_t bytes = static_cast<uint64_t>(r->J) * static_cast<uint64_t>(Z);
        memcpy(rows + static_cast<uint64_t>(at) * static_cast<uint64_t>(Z), r->rows, bytes);
        at += r->J;
    }
    if (x == nullptr && J == 0) return QOV_OK;
    const int32_t M = x != nullptr && x->M > 0 && x->rows != nullptr ? x->M : 0;
    const int32_t perRow = M > 0 && x->perRow != nullptr && from != nullptr ? from->mitigationPerRow : 0;
    /* the bucket numbers of the rows, one per row, or none */
    const int32_t* buckets = M > 0 && x->trailing != nullptr && x->trailingCount == M
                                 ? reinterpret_cast<const int32_t*>(x->trailing)
                                 : nullptr;
    memLine(job,
            L"MEM-Captain: setting up mitigation details in CloneLevelizationsSlice for Worker %d, numMitigations:%d, "
            L"nMitsThisNode:%d, mitBufferRecLength:%d, mitOnNetsets:%d, mitRowNum:%d",
            x != nullptr ? x->A : 0, M, M > 0 ? x->Z : 0, perRow, buckets != nullptr ? M : 0);
    st = qovrcbfSetMitigationDetails(job.cube, x != nullptr ? x->A : 0, M, M > 0 ? x->Z : 0, M > 0 ? x->rows : nullptr,
                                     perRow != 0 ? reinterpret_cast<const int32_t*>(x->perRow) : nullptr, buckets,
                                     perRow);
    if (st != QOV_OK || J == 0) return st;
    memLine(job,
            L"MEM-Captain: setting up counterparties details in CloneLevelizationsSlice for Worker %d, byteLength:%d, "
            L"numCptys:%d, cptyBufferLen:%d",
            Z, J, J * Z, 0, 0);
    return qovrcbfSetCptysDetails(job.cube, static_cast<uint64_t>(Z), J, Z, rows, nullptr, 0, 0, 0.0, nullptr);
}

/* 1 when the first cube keeps base cells (a portfolio kept in base-cell mode). */
bool keepsBaseCells(const CaptainNode* c) {
    const CaptainCubes* k = c->cubeInfo;
    if (k != nullptr && k->valuesR != nullptr && k->cubes > 0) return k->valuesR[0] != 0;
    return c->node->options.baseCell != 0;
}

/*
** The base-cell keys of the first cube: the first key table of its
** LEVEL_KEYS block, partition after partition, each stored level taken
** to the node's level (the class-variable map the keys are written with).
** *cells 0 and *cols null when the cube keeps none.
*/
QovStatus baseCellKeys(PersistJob& job, int32_t K, int32_t* cells, int32_t*** cols) {
    *cells = 0;
    *cols = nullptr;
    const CubeFileContext* f = job.q->cubes[0].cubeFile;
    if (f == nullptr || K <= 0 || !qovrcbfIsDBlkLoaded(f, DBLK_LEVEL_KEYS)) return QOV_OK;
    const int32_t parts = qovrcbfGetNumDBlkParts(f, DBLK_LEVEL_KEYS);
    QovStatus st = QOV_OK;
    int64_t total = 0;
    for (int32_t p = 0; p < parts; ++p) {
        const CbfLevelKeysRec* r = qovrcbfGetLevelKeys(f, p, &st);
        if (st != QOV_OK) return st;
        if (r != nullptr && r->R1 > 0 && r->first != nullptr) total += r->R1;
    }
    if (total == 0) return QOV_OK;
    if (total > INT32_MAX / 4) return refuse(job, L"the cube keeps more base cells than a cube file can hold");
    if (f->levelK != K) return refuse(job, L"the cube's base-cell keys are of other class variables than the run's");
    auto** out = cubeArray<int32_t*>(job.cube, static_cast<uint64_t>(K));
    if (out == nullptr) return kNoMemory;
    for (int32_t v = 0; v < K; ++v)
        if ((out[v] = cubeArray<int32_t>(job.cube, static_cast<uint64_t>(total))) == nullptr) return kNoMemory;
    for (int32_t p = 0, at = 0; p < parts; ++p) {
        const CbfLevelKeysRec* r = qovrcbfGetLevelKeys(f, p, &st);
        if (r == nullptr || r->R1 <= 0 || r->first == nullptr) continue;
        for (int32_t v = 0; v < K; ++v)
            for (int32_t i = 0; i < r->R1; ++i) {
                int32_t stored = 0;
                memcpy(&stored, r->first + 4 * (static_cast<uint64_t>(v) * static_cast<uint64_t>(r->R1) + i), 4);
                out[v][at + i] = qovrcbfGetSysLevKey(f, v, p, stored);
            }
        at += r->R1;
    }
    *cells = static_cast<int32_t>(total);
    *cols = out;
    return QOV_OK;
}

/* LEVELS: the base-cell keys and the position keys of every class variable in the node's levels, with the values by level. */
QovStatus levelsSlice(PersistJob& job, const CaptainNode* c) {
    NodeState* ns = job.ns;
    QovrskPrivate* q = job.q;
    QovIoeFile* f = openSliceFile(job, kLevmapKind);
    if (f == nullptr) return kFailed;
    QovStatus st = qovrcbfInitSliceWrite(job.cube, CBF_SLICE_LEVELS, f);
    const int32_t K = ns->classVars;
    for (int32_t v = 0; v < K && st == QOV_OK; ++v) st = qovrskccCreateLevelKeys(q, v, 1);
    if (st != QOV_OK) return st;
    LevKeyTable* keys = q->cubes[0].levelKeys;
    if (K > 0 && job.positions > 0 && (keys == nullptr || keys->posCols == nullptr || keys->posCap < job.positions))
        return refuse(job, L"the position keys of the cube are not held");
    int32_t cells = 0;
    int32_t** cellCols = nullptr;
    if (keepsBaseCells(c) && (st = baseCellKeys(job, K, &cells, &cellCols)) != QOV_OK) return st;
    memLine(job,
            L"MEM-Captain: setting up levelization keys file details in CloneLevelizationsSlice for Worker %d, "
            L"numBaseCells:%d, numPricePos:%d, npClVars:%d",
            cells, job.positions, K, 0, 0);
    st = qovrcbfSetLevKeyDetails(job.cube, cells, job.positions, K);
    /* the step's horizon statement: the new result keeps only those horizons of its scenarios */
    if (st == QOV_OK) st = qovrcbfSetHorStmtDetails(job.cube, c->horizonStatementCount, c->horizonStatements);
    const ClassVarMap* rezu = nullptr;
    if (st == QOV_OK && q->ccvars != nullptr) st = qovrskccMapOf(q->ccvars, &rezu);
    if (st == QOV_OK && rezu != nullptr) st = qovrcbfSetCcRezuDetails(job.cube, rezu);
    if (st == QOV_OK) st = mitigationAndCptyDetails(job);
    if (st == QOV_OK) st = InitCubeFileCtxNumSamples(q, job.cube, 1, 0);
    /* the base cells' keys come first, then the positions' */
    if (st == QOV_OK && cells > 0) {
        LevKeyTable cellTable{};
        cellTable.rowCols = cellCols;
        cellTable.rowCap = cells;
        LevKey it{};
        LevKeyIterInit(&it, K, K, nullptr, &cellTable, 1);
        it.cursor = cells;
        st = LevKeyIterWrite(&it, job.cube->pool, &cellTable, 1, 0, job.cube, nullptr, 0);
    }
    if (st == QOV_OK && K > 0 && job.positions > 0) {
        int32_t* scratch = cubeArray<int32_t>(job.cube, static_cast<uint64_t>(K));
        if (scratch == nullptr) return kNoMemory;
        LevKey it{};
        LevKeyIterInit(&it, K, K, scratch, keys, 0);
        it.cursor = job.positions;
        st = LevKeyIterWrite(&it, job.cube->pool, keys, 0, 0, job.cube, nullptr, 0);
    }
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(job.cube, CBF_SLICE_LEVELS);
    return st == TWVS4_DBLK_NOT_AVAIL ? QOV_OK : st;
}

/* One priced added scenario as a scenario of the result: its states and each thread's price rows of the first cube. */
QovStatus addScenario(PersistJob& job, const CpnScenario* sc, CbfResultScenario* out) {
    QovrskPrivate* q = job.q;
    const CubeCtx& cube = q->cubes[0];
    const int32_t T = q->threadCount;
    const int64_t width = cube.valuesPerHorizon + (cube.version != 0 && cube.version < 72 ? cube.mtmValues : 0);
    const int32_t n = sc->nameLength < 32 ? sc->nameLength : 32;
    if (sc->name != nullptr && n > 0) memcpy(out->name, sc->name, static_cast<size_t>(n));
    if (sc->runtime != nullptr) memcpy(out->second, sc->runtime->version, 32);
    out->horizonCount = sc->steps;
    out->horizons = sc->horizons;
    out->values = sc->states;
    auto* threads = cubeArray<CbfScenarioThread>(job.cube, static_cast<uint64_t>(T));
    if (threads == nullptr) return kNoMemory;
    /* a single context holds the whole cube's rows, thread after thread */
    const bool single = sc->contexts == nullptr;
    int64_t first = 0;
    for (int32_t i = 0; i < T; ++i) {
        const int64_t rows = q->threads[i]->cubeRowCount != nullptr ? q->threads[i]->cubeRowCount[0] : 0;
        const ScenPricingCtx& pc = single ? sc->singleContext : sc->contexts[i];
        const int64_t doubles = rows * sc->steps * width;
        const int64_t from = single ? first * sc->steps * width : 0;
        const bool held = pc.priceRows != nullptr && pc.priceRows[0] != nullptr && pc.sizes != nullptr &&
                          from + doubles <= pc.sizes[0];
        /* every pass that keeps its prices holds all of a thread's rows: a shorter context is a fault, not a layout */
        if (rows > 0 && !held) return refuse(job, L"a scenario's prices are not held in memory");
        if (rows > 0) {
            threads[i].values = reinterpret_cast<const uint8_t*>(pc.priceRows[0] + from);
            threads[i].count = static_cast<uint64_t>(doubles);
            threads[i].flags = !single && pc.positionStates != nullptr ? pc.positionStates[0] : nullptr;
        }
        first += rows;
    }
    out->threads = threads;
    return QOV_OK;
}

/*
** The results the first cube already keeps, as the writer takes them:
** each loaded result whole, in the stored order, so that they are written
** back ahead of the new one.
*/
QovStatus keptResults(PersistJob& job, const CbfResult** out) {
    *out = nullptr;
    const QovrskPrivate* q = job.q;
    if (q->cubeResults == nullptr) return QOV_OK;
    const int32_t T = q->threadCount;
    const CbfResult** link = out;
    for (const CbfResultRec* k = q->cubeResults[0]; k != nullptr; k = k->next) {
        CbfResult* r = cubeArray<CbfResult>(job.cube, 1);
        auto* threads = cubeArray<CbfResultThread>(job.cube, static_cast<uint64_t>(T));
        if (r == nullptr || threads == nullptr) return kNoMemory;
        memcpy(r->name, k->name, sizeof r->name);
        r->flag = static_cast<uint8_t>(k->flag);
        for (int32_t i = 0; i < T; ++i) {
            CbfResultThread& t = threads[i];
            t.values = k->threadDValues != nullptr ? reinterpret_cast<const double*>(k->threadDValues[i]) : nullptr;
            t.count = k->threadD != nullptr ? k->threadD[i] : 0;
            t.first = k->threadFirst != nullptr ? reinterpret_cast<const double*>(k->threadFirst[i]) : nullptr;
            t.second = k->threadSecond != nullptr ? reinterpret_cast<const double*>(k->threadSecond[i]) : nullptr;
            t.firstBytes = k->threadFirstBytes != nullptr ? k->threadFirstBytes[i] : nullptr;
            t.secondBytes = k->threadSecondBytes != nullptr ? k->threadSecondBytes[i] : nullptr;
        }
        r->threads = threads;
        r->D = k->D;
        r->dValues = reinterpret_cast<const double*>(k->dValues);
        r->cellFirst = reinterpret_cast<const int32_t*>(k->cellFirst);
        r->cellSecond = reinterpret_cast<const int32_t*>(k->cellSecond);
        r->cellRecords = k->cellRecords;
        r->positionMap = k->positionMap;
        /* its scenarios, each thread's part at the first cube's place among the loaded ones */
        const CbfResultScenario** scen = &r->scenarios;
        for (const CbfScenarioRec* x = k->scenarios; x != nullptr; x = x->next) {
            CbfResultScenario* s = cubeArray<CbfResultScenario>(job.cube, 1);
            auto* parts = cubeArray<CbfScenarioThread>(job.cube, static_cast<uint64_t>(T));
            if (s == nullptr || parts == nullptr) return kNoMemory;
            memcpy(s->name, x->name, sizeof s->name);
            memcpy(s->second, x->second, sizeof s->second);
            s->before = x->before;
            s->horizonCount = x->G;
            s->horizons = reinterpret_cast<const int32_t*>(x->horizons);
            s->values = reinterpret_cast<const double*>(x->values);
            for (int32_t i = 0; i < T; ++i) {
                parts[i].values = x->threadValues != nullptr ? x->threadValues[i] : nullptr;
                parts[i].count = x->threadCounts != nullptr ? x->threadCounts[i] : 0;
                parts[i].flags = x->threadFlags != nullptr ? x->threadFlags[i] : nullptr;
            }
            s->threads = parts;
            *scen = s;
            scen = &s->next;
        }
        *link = r;
        link = &r->next;
    }
    return QOV_OK;
}

/* RESULTS: the results the cube keeps, then one result named as asked, of the scenarios priced. */
QovStatus resultsSlice(PersistJob& job, const CaptainNode* c) {
    NodeState* ns = job.ns;
    QovrskPrivate* q = job.q;
    QovStatus st = QOV_OK;
    const int32_t T = q->threadCount;
    CbfResult* r = cubeArray<CbfResult>(job.cube, 1);
    auto* threads = cubeArray<CbfResultThread>(job.cube, static_cast<uint64_t>(T));
    auto* values = cubeArray<double>(job.cube, static_cast<uint64_t>(T) * kThreadValues);
    if (r == nullptr || threads == nullptr || values == nullptr) return kNoMemory;
    memcpy(r->name, job.name, strlen(job.name));
    r->flag = static_cast<uint8_t>(job.cacheFlag);
    /* a thread's first two values are its own only when the cube keeps no base cells; a reader skips them else */
    const int32_t from = keepsBaseCells(c) ? 2 : 0;
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = q->threads[i];
        for (int32_t k = from; k < kThreadValues; ++k)
            values[i * kThreadValues + k] = t->resultTables[k] != nullptr ? t->resultTables[k][0] : 0.0;
        threads[i].values = values + i * kThreadValues;
        threads[i].count = kThreadValues;
    }
    r->threads = threads;
    r->positionMap = q->cubes[0].positionFlags;
    /* the scenarios priced on this node, in list order */
    CbfResultScenario** link = const_cast<CbfResultScenario**>(&r->scenarios);
    for (CpnScenario* sc = q->addedScenarios; sc != nullptr && st == QOV_OK; sc = sc->next) {
        if (sc->active == 0) continue;
        CbfResultScenario* s = cubeArray<CbfResultScenario>(job.cube, 1);
        if (s == nullptr) return kNoMemory;
        if ((st = addScenario(job, sc, s)) != QOV_OK) return st;
        *link = s;
        link = const_cast<CbfResultScenario**>(&s->next);
    }
    QovIoeFile* f = openSliceFile(job, kResultKind);
    if (f == nullptr) return kFailed;
    st = qovrcbfInitSliceWrite(job.cube, CBF_SLICE_RESULTS, f);
    if (st == QOV_OK) st = InitCubeFileCtxNumPos(q, job.cube, 0);
    const int32_t V = ns->options.marketRowWidth > 0 ? ns->options.marketRowWidth : 0;
    const CbfResult* kept = nullptr;
    if (st == QOV_OK) st = keptResults(job, &kept);
    if (st == QOV_OK) st = qovrcbfSetResultsDetails(job.cube, kept, r, V);
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(job.cube, CBF_SLICE_RESULTS);
    return st;
}

/*
** A cube priced into base cells keeps only the cells' sums of its added
** scenarios: each batch of positions goes into the cells and the
** threads' contexts are let go after the pass. The results cube keeps
** the positions' own prices, thread by thread as for any other cube, so
** the active scenarios are priced once more into contexts that hold every
** row of their threads, even of a cube whose positions stream (its
** passes into the cells hold one batch at a time); the cells, which hold
** these scenarios already, are not added to again. A scenario that fails
** to price fails the request.
*/
QovStatus holdCellScenarioPrices(PersistJob& job, CaptainNode* c) {
    QovrskPrivate* q = job.q;
    bool any = false;
    for (const CpnScenario* sc = q->addedScenarios; sc != nullptr && !any; sc = sc->next) any = sc->active != 0;
    if (!any) return QOV_OK;
    q->stressPricesOnly = 1;
    const QovStatus st = RunStressPricing(c, 0);
    q->stressPricesOnly = 0;
    if (st != QOV_OK) return refuse(job, L"the positions' prices of its scenarios could not be made again");
    return QOV_OK;
}

/* Steps 5 to 8 on an active Captain: the three slices of the results cube. */
QovStatus writeCube(PersistJob& job, CaptainNode* c) {
    NodeState* ns = job.ns;
    if (job.path[0] == '\0') return refuse(job, L"the request names no results path");
    /* a longer name would come back cut short, and no later step could name the result by it */
    if (strlen(job.name) > static_cast<size_t>(PERSIST_NAME_KEPT)) {
        qovlMessageToJnl(journalOf(ns), QOV_LVL_ERROR,
                         L"The results name '%hs' has %d characters; a cube's result keeps at most %d.", 0, job.name,
                         static_cast<int32_t>(strlen(job.name)), PERSIST_NAME_KEPT);
        return kFailed;
    }
    if (const QOVChar* why = unsupported(job.q)) return refuse(job, why);
    QOVHandle* h = job.q->host != nullptr ? job.q->host : Exported_QOVHandle;
    QovStatus st = qovrcbfInitCubeFiles(h, ns->errJnl, ns->ownRank, job.q->threadCount, 0, -1, CBF_FORMAT_VERSION,
                                        job.cacheFlag, 0, 1, 0, &job.cube);
    if (st != QOV_OK) return kNoMemory;
    /* the active scenarios not priced yet are priced first: pricing deals the positions to the threads */
    st = PriceActiveScenariosQuietly(c, c->queryCubes);
    const bool cells = job.q->shape.baseCells != 0;
    if (st == QOV_OK && cells) st = holdCellScenarioPrices(job, c);
    if (st == QOV_OK && (st = positionsSlice(job)) == QOV_OK && (st = levelsSlice(job, c)) == QOV_OK)
        st = resultsSlice(job, c);
    /* the prices held for the cube are let go again: the run's queries read the cells */
    if (cells) ReleaseAllScenPricing(job.q, 0);
    if (st != QOV_OK && st != kFailed && st != kNoMemory) qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, st);
    return st;
}

void releaseJob(PersistJob& job) {
    NodeState* ns = job.ns;
    if (job.files != nullptr) {
        for (int32_t k = 0; k < OSTREL_WORK_KINDS; ++k)
            if (job.files[k] != nullptr) job.files[k]->close(job.files[k]);
        ns->base.pool->free(ns->base.pool, job.files);
        job.files = nullptr;
    }
    qovrdbReleaseCubeFiles(&job.cube);
}

}  // namespace

QovStatus PersistResultsCube(CaptainNode* c, const char* path, const char* name, int32_t cacheFlag, QovIoeFile** files,
                             int32_t* positions) {
    PersistJob job;
    job.ns = c->node;
    job.q = c->queryCubes != nullptr ? c->queryCubes->compute : nullptr;
    job.cacheFlag = cacheFlag;
    job.files = files;
    if (positions != nullptr) *positions = 0;
    if (files == nullptr || path == nullptr || name == nullptr)
        return refuse(job, L"the request gives no path, name or files");
    if (strlen(path) > static_cast<size_t>(PERSIST_PATH_ROOM) || strlen(name) > static_cast<size_t>(PERSIST_NAME_ROOM))
        return refuse(job, L"the request's path or name is longer than its room");
    memcpy(job.path, path, strlen(path));
    memcpy(job.name, name, strlen(name));
    const QovStatus st = writeCube(job, c);
    qovrdbReleaseCubeFiles(&job.cube);
    if (positions != nullptr) *positions = job.positions;
    return st;
}

/* ====================================================== The sync point */

QovStatus PersistResultsSyncPoint(int32_t rank, GeneralNode* g, CaptainNode* c, QovStatus status, int32_t) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t sum = ostrelCapAndGenSync(rank, status != QOV_OK ? 1 : 0);
    if (rank == t->generalRank && g != nullptr) {
        const int32_t word = sum != 0 ? OSTREL_W_FAILED : OSTREL_W_OK;
        QovStatus st = sum != 0 ? TWVS1_CONTROLLED_STOP : QOV_OK;
        if (journalsToClient(g, 0) != QOV_OK) st = kFailed;
        ostrelWriteInt(g->node, word);
        return st;
    }
    if (c != nullptr) journalToGeneral(c, JNL_NODE);
    return sum != 0 ? TWVS1_CONTROLLED_STOP : QOV_OK;
}

/* ====================================================== Captain */

QovStatus CpnOptPersistResults(CpnQueryStep* s) {
    CaptainNode* c = s->c;
    NodeState* ns = c->node;
    QovStatus st = PersistResultsSyncPoint(ns->ownRank, nullptr, c, QOV_OK, 1);
    if (st != QOV_OK) return st;
    PersistJob job;
    job.ns = ns;
    job.q = c->queryCubes != nullptr ? c->queryCubes->compute : nullptr;
    job.cacheFlag = s->opts.scenarioCache != 0 || s->opts.priceCaching != 0 ? 1 : 0;
    job.files = static_cast<QovIoeFile**>(nodeAlloc(ns, OSTREL_WORK_KINDS * sizeof(QovIoeFile*)));
    st = job.files != nullptr ? QOV_OK : kNoMemory;
    /* the request is taken whole whatever happened, so that the General's broadcasts stay matched */
    const QovStatus path = receiveText(ns, PERSIST_PATH_ROOM, job.path);
    const QovStatus name = receiveText(ns, PERSIST_NAME_ROOM, job.name);
    if (st == QOV_OK) st = path != QOV_OK ? path : name;
    if (st == QOV_OK && c->isActive != 0)
        st = PersistResultsCube(c, job.path, job.name, job.cacheFlag, job.files, &job.positions);
    if (st == kNoMemory) qovlStatusToJnl(journalOf(ns), QOV_LVL_ERROR, ostrelMsg(2));
    st = PersistResultsSyncPoint(ns->ownRank, nullptr, c, st, 2);
    if (st == QOV_OK) CaptainSendFileTable(c, c->isActive != 0 ? job.files : nullptr, job.positions);
    releaseJob(job);
    return st;
}

/* ====================================================== General */

namespace {

/* One text of the request: its length and characters from the client, relayed unless longer than room. */
QovStatus relayText(GeneralNode* g, int32_t room, const QOVChar* what) {
    NodeState* ns = g->node;
    int32_t n = 0;
    QovStatus st = ostrelReadInt(g, &n);
    char text[PERSIST_PATH_ROOM + 1] = {};
    bool fits = st == QOV_OK && n >= 0 && n <= room;
    if (fits && n > 0) {
        st = QOVReadFromClient(ns->client, text, n, g->charMap);
        fits = st == QOV_OK;
    } else if (st == QOV_OK && n > room) {
        /* the whole text is taken, so that the client's next words are read as words */
        for (int64_t left = n; left > 0 && st == QOV_OK; left -= static_cast<int64_t>(sizeof text)) {
            const int64_t piece = left < static_cast<int64_t>(sizeof text) ? left : static_cast<int64_t>(sizeof text);
            st = QOVReadFromClient(ns->client, text, piece, g->charMap);
        }
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The %ls of the results cube has %d characters; at most %d fit.", 0,
                             what, n, room);
    } else if (st == QOV_OK) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The %ls of the results cube has a negative length (%d).", 0, what, n);
    }
    int32_t sent = fits ? n : -1;
    bcastI32(&sent);
    if (fits && n > 0) ostrel_MPI_Bcast(text, n, grid()->typeChar, grid()->generalRank, grid()->commWorld);
    if (st != QOV_OK) return st;
    return fits ? QOV_OK : kFailed;
}

}  // namespace

QovStatus GenOptPersistResults(GeneralNode* g) {
    NodeState* ns = g->node;
    QovStatus st = PersistResultsSyncPoint(ns->ownRank, g, nullptr, QOV_OK, 1);
    if (st != QOV_OK) return st;
    const QovStatus path = relayText(g, PERSIST_PATH_ROOM, L"path");
    const QovStatus name = relayText(g, PERSIST_NAME_ROOM, L"name");
    st = PersistResultsSyncPoint(ns->ownRank, g, nullptr, path != QOV_OK ? path : name, 2);
    if (st != QOV_OK) return st;
    return GeneralRelayFileTables(g);
}
