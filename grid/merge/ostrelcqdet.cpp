/*
** Details on the Captain (see the header): the detail marks made by the
** filters and the pricing threads' detail task, the sort column's values
** and the row service to the General, read again from the cubes' positions
** with pricing thread 0's reader.
*/
#include "grid/merge/ostrelcqdet.h"

#include <cstring>

#include "grid/distribution/qovrlevkey.h"
#include "grid/merge/ostrelcq.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "client/scenario/qovportpert.h"
#include "grid/query/qovrskq.h"
#include "grid/query/qovrskwhere.h"
#include "support/qovjnl.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;
constexpr QovStatus kEndOfData = 0x803FC064u;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

const GridFunctionSlots* g() { return ostrelTable(); }

QovStatus sendBytes(const void* p, int64_t n) {
    return ostrel_MPI_Send(const_cast<void*>(p), n, g()->typeByte, g()->generalRank, 0, g()->commWorld);
}

/* The bytes of one full position row as the reader gives it. */
int32_t rowBytes(const QovrskPrivate* c, const CubeCtx& cube) {
    return (c->rowsStoredWhole != 0 ? 0 : c->classAreaLength) + cube.storedRowLength;
}

/* L: the width of a detail row, the longest full row of the node's cubes. */
int32_t detailWidth(const QueryCubes* q) {
    const QovrskPrivate* c = q != nullptr ? q->compute : nullptr;
    if (c == nullptr || c->cubes == nullptr) return 0;
    int32_t L = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        const int32_t n = rowBytes(c, c->cubes[j]);
        if (n > L) L = n;
    }
    return L;
}

/*
** With base portfolio perturbations (InitStressPortPertBuffer made the
** thread's working copy), the current row base-perturbed in that copy;
** null without them, or when the reader has no row.
*/
const uint8_t* perturbedRow(ThreadCtx* t, CubeCtx* cube) {
    if (t->posSavedRow == nullptr) return nullptr;
    const uint8_t* row = StressRowOf(t, PosReadGetFull(t, cube, 0));
    if (row == nullptr || row != t->posWorkRow) return nullptr;
    ppertRunBasePerturbs(t->owner->portfolioPerturbs, 0, t->traceJournal, t->journal, t->posWorkRow, PPERT_KIND_BASE);
    return row;
}

/*
** The sort column's value of every detail row, cube by cube in row order,
** into out (count entries of width bytes, missing values or blanks where
** a row has no value). 0; 0x803FC002 when the reader cannot be had.
*/
QovStatus columnValues(QueryCubes* q, const DetailRows* rows, int32_t column, int32_t width, uint8_t* out) {
    QovrskPrivate* c = q->compute;
    ThreadCtx* t = c->threads != nullptr ? c->threads[0] : nullptr;
    if (t == nullptr || PosReadInit(t) != QOV_OK) return kNoMemory;
    int64_t at = 0;
    for (int32_t j = 0; j < rows->cubes && j < q->cubeCount; ++j) {
        const int32_t* marks = rows->marks[j];
        const int32_t n = qovrrcGetNumRows(q->cubes[j].positionRows);
        if (rows->counts[j] <= 0 || marks == nullptr || n <= 0) continue;
        CubeCtx* cube = &c->cubes[j];
        PosCubeReadInit(t, cube, 0, n);
        if (InitStressPortPertBuffer(t, cube) != QOV_OK) {
            PosReadRelease(t);
            return kNoMemory;
        }
        const int32_t offset = c->posVars != nullptr && column < c->posVarCount ? c->posVars[column].attr[1] : -1;
        do {
            const int32_t r = t->posCurRow;
            if (r < 0 || r >= n || marks[r] != 1) continue;
            if (const uint8_t* row = perturbedRow(t, cube); row != nullptr) {
                /* the value as the base portfolio perturbations leave it */
                if (offset >= 0 && offset + width <= t->posSavedRowLen) memcpy(out + at, row + offset, static_cast<size_t>(width));
                at += width;
                continue;
            }
            int32_t alternate = 0;
            const uint8_t** values = PosReadGetFullStaticPtrs(t, cube, &alternate);
            if (values != nullptr && values[column] != nullptr) memcpy(out + at, values[column], static_cast<size_t>(width));
            at += width;
        } while (PosAdvancePtr(t) != kEndOfData);
        t->posSavedRow = nullptr;
        PosReadRelease(t);
    }
    return QOV_OK;
}

/* Steps 2 of the exchange: the ordering flag, the column and, when asked, the column's values. */
void sortColumn(CpnQueryStep* s, const DetailRows* rows) {
    int32_t f = 0;
    ostrelBcastInt(&f, g()->generalRank);
    if (f == 0) return;
    int32_t column = 0;
    ostrelBcastInt(&column, g()->generalRank);
    const int32_t d = rows->total;
    if (d == 0) return;
    QueryCubes* q = s->c->queryCubes;
    const QovrskPrivate* c = q != nullptr ? q->compute : nullptr;
    const NameInfo* vars = c != nullptr ? c->posVars : nullptr;
    if (vars == nullptr || column < 0 || column >= c->posVarCount) {
        ostrelSendInt(0, g()->generalRank);
        return;
    }
    const bool numeric = vars[column].kind != 0;
    const int32_t width = numeric ? 8 : (vars[column].attr[0] > 0 ? vars[column].attr[0] : 1);
    QOVPool* pool = s->c->node->base.pool;
    const int64_t bytes = static_cast<int64_t>(d) * width;
    auto* out = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(bytes), 0));
    if (out == nullptr) {
        ostrelSendInt(0, g()->generalRank);
        return;
    }
    if (numeric)
        for (int32_t i = 0; i < d; ++i) memcpy(out + 8 * static_cast<int64_t>(i), &kMissingBits, 8);
    else
        memset(out, ' ', static_cast<size_t>(bytes));
    if (columnValues(q, rows, column, width, out) != QOV_OK) {
        pool->free(pool, out);
        ostrelSendInt(0, g()->generalRank);
        return;
    }
    ostrelSendInt(d, g()->generalRank);
    sendBytes(out, bytes);
    pool->free(pool, out);
}

/*
** Up to m detail rows of cube j from its s-th (1-based) into buf, each in
** an L-byte slot; the rows read. -1 when the reader cannot be had.
*/
int32_t readRows(QueryCubes* q, const DetailRows* rows, int32_t j, int32_t s, int32_t m, int32_t L, uint8_t* buf) {
    QovrskPrivate* c = q->compute;
    ThreadCtx* t = c->threads != nullptr ? c->threads[0] : nullptr;
    if (t == nullptr || PosReadInit(t) != QOV_OK) return -1;
    const int32_t n = qovrrcGetNumRows(q->cubes[j].positionRows);
    const int32_t* marks = rows->marks[j];
    CubeCtx* cube = &c->cubes[j];
    const int32_t width = rowBytes(c, *cube) < L ? rowBytes(c, *cube) : L;
    int32_t seen = 0, got = 0;
    PosCubeReadInit(t, cube, 0, n);
    if (InitStressPortPertBuffer(t, cube) != QOV_OK) {
        PosReadRelease(t);
        return -1;
    }
    do {
        const int32_t r = t->posCurRow;
        if (r < 0 || r >= n || marks == nullptr || marks[r] != 1) continue;
        if (++seen < s) continue;
        const uint8_t* row = perturbedRow(t, cube);
        if (row == nullptr) row = PosReadGetFull(t, cube, 0);
        uint8_t* to = buf + static_cast<int64_t>(got) * L;
        memset(to, 0, static_cast<size_t>(L));
        if (row != nullptr) memcpy(to, row, static_cast<size_t>(width));
        ++got;
    } while (got < m && PosAdvancePtr(t) != kEndOfData);
    t->posSavedRow = nullptr;
    PosReadRelease(t);
    return got;
}

/* Step 5: the General's row requests until it sends 0. */
void serveRows(CpnQueryStep* s, const DetailRows* rows, int32_t L) {
    QueryCubes* q = s->c->queryCubes;
    QOVPool* pool = s->c->node->base.pool;
    uint8_t* buf = nullptr;
    int64_t capacity = 0;
    for (;;) {
        int32_t first = 0, wanted = 0;
        if (ostrelRecvInt(&first, g()->generalRank) != QOV_OK || first == 0) break;
        if (ostrelRecvInt(&wanted, g()->generalRank) != QOV_OK) break;
        /* the cube that holds row first */
        int32_t j = 0;
        while (j < rows->cubes && first > rows->counts[j]) first -= rows->counts[j++];
        if (j >= rows->cubes || first < 1 || q == nullptr) {
            ostrelSendInt(0, g()->generalRank);
            continue;
        }
        for (;;) {
            const int32_t left = rows->counts[j] - first + 1;
            const int32_t m = left < wanted ? left : wanted;
            const int64_t h = static_cast<int64_t>(m) * L;
            if (h > capacity) {
                pool->free(pool, buf);
                buf = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(h), 0));
                capacity = buf != nullptr ? h : 0;
            }
            const int32_t got = buf != nullptr ? readRows(q, rows, j, first, m, L, buf) : -1;
            if (got < 0) {
                ostrelSendInt(-1, g()->generalRank);
                break;
            }
            /* rows the reader did not reach go as zeros, so the General gets what it was told */
            if (got < m) memset(buf + static_cast<int64_t>(got) * L, 0, static_cast<size_t>(h - static_cast<int64_t>(got) * L));
            ostrelSendInt(first, g()->generalRank);
            ostrelSendInt(m, g()->generalRank);
            if (h > 0) sendBytes(buf, h);
            wanted -= m;
            if (wanted <= 0) break;
            /* the rest from the next cube with rows */
            do ++j;
            while (j < rows->cubes && rows->counts[j] <= 0);
            if (j >= rows->cubes) {
                ostrelSendInt(0, g()->generalRank);
                break;
            }
            first = 1;
        }
    }
    pool->free(pool, buf);
}

/*
** The Captain's side of the details conversation after the sync point:
** its d detail rows counted to the General, the sort column's values when
** asked, the row width from the base Captain, then the rows of each
** request until the General ends them. 0; 0x803FC002 or 0x84BFF90E when
** the General's verdict is negative.
*/
QovStatus SendQueryResultsDetails(CpnQueryStep* s, int32_t d) {
    const NodeState* ns = s->c->node;
    const QueryCubes* q = s->c->queryCubes;
    const DetailRows* rows = &s->details;
    ostrelSendInt(d, g()->generalRank);
    QovStatus v = capIsGenContinuing();
    if (v != QOV_OK) return v == kNoMemory ? kNoMemory : TWVS1_CONTROLLED_STOP;
    sortColumn(s, rows);
    v = capIsGenContinuing();
    if (v != QOV_OK) return v == kNoMemory ? kNoMemory : TWVS1_CONTROLLED_STOP;
    const int32_t L = detailWidth(q);
    if (q != nullptr && q->cubeCount > 0 && ns->ownRank == ns->baseCaptain) ostrelSendInt(L, g()->generalRank);
    serveRows(s, rows, L);
    return QOV_OK;
}

}  // namespace

void ReleaseDetailRows(DetailRows* rows) {
    if (rows->pool != nullptr) rows->pool->destroy(rows->pool);
    *rows = DetailRows{};
}

QovStatus DetailsTask(ThreadCtx* t) {
    QueryCubes* q = t != nullptr && t->owner != nullptr ? t->owner->query : nullptr;
    if (q == nullptr) return kFailed;
    const int32_t j = t->currentCube;
    if (j < 0 || j >= q->cubeCount) return QOV_OK;
    CubeQueryCtx& x = q->cubes[j];
    x.detailCount = 0;
    const int32_t n = qovrrcGetNumRows(x.positionRows);
    if (n <= 0 || x.detailMarks == nullptr) return QOV_OK;
    LevKey keys{};
    LevKeyIterInit(&keys, q->K, q->K, nullptr, x.levKeys, 0);
    for (int32_t p = 0; p < n; ++p, LevKeyIterNext(&keys)) {
        int32_t& m = x.detailMarks[p];
        if (m == -2 || m == -3) continue;
        /* cells of sub-portfolio levels select no position: the task ends before it marks one */
        if (q->detailMode == 2) return QOV_OK;
        bool selected = true;
        for (int32_t k = 0; q->detailMode == 1 && selected && k < q->K; ++k) {
            const int32_t want = q->detailLevels != nullptr ? q->detailLevels[k] : -2;
            if (want < 0) continue;
            selected = keys.cols != nullptr && keys.cursor < keys.count && LevKeyIterGet(&keys, k) == want;
        }
        if (selected) {
            m = 1;
            ++x.detailCount;
        } else if (m >= 0) {
            m = 0;
        }
    }
    return QOV_OK;
}

QovStatus RunQueryDetails(QueryCubes* q, const int32_t* classIndex, int32_t n, int32_t shape, DetailRows* rows) {
    ReleaseDetailRows(rows);
    QovrskPrivate* c = q != nullptr ? q->compute : nullptr;
    if (c == nullptr || c->threadCount <= 0 || q->host == nullptr) return kFailed;
    QOVPoolParams pp{};
    pp.flags = 1;
    rows->pool = q->host->qovPoolCreate(q->host, &pp, L"CaptDetailPool", nullptr);
    QOVPool* pool = rows->pool;
    if (pool == nullptr) return kNoMemory;
    const int32_t C = q->cubeCount;
    rows->cubes = C;
    rows->marks = C > 0 ? static_cast<int32_t**>(pool->alloc(pool, static_cast<uint64_t>(C) * sizeof(int32_t*), QOV_ALLOC_ZERO)) : nullptr;
    rows->counts = C > 0 ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(C) * 4, QOV_ALLOC_ZERO)) : nullptr;
    /* only fixed levels restrict details: a grouping variable asks for every level */
    auto* levels = q->K > 0 ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(q->K) * 4, 0)) : nullptr;
    if (C > 0 && (rows->marks == nullptr || rows->counts == nullptr)) return kNoMemory;
    if (q->K > 0 && levels == nullptr) return kNoMemory;
    for (int32_t k = 0; k < q->K; ++k) {
        const int32_t e = classIndex != nullptr && k < n ? classIndex[k] : -2;
        levels[k] = e == -1 ? -2 : e;
    }
    for (int32_t j = 0; j < C; ++j) {
        q->cubes[j].detailMarks = nullptr;
        q->cubes[j].detailCount = 0;
    }
    const int32_t kept = ProcessDetailFilters(q, pool);
    QovStatus st = kept < 0 ? kNoMemory : QOV_OK;
    q->detailLevels = levels;
    q->detailMode = shape == 0 ? 0 : 1;
    c->query = q;
    c->taskBodies[TASK_BASE_PERTURBS] = DetailsTask;
    ThreadTask task{};
    task.kind = TASK_BASE_PERTURBS;
    const int32_t T = c->threadCount;
    /* the cubes dealt to the threads in passes, one cube a thread */
    for (int32_t next = 0; st == QOV_OK && next < C;) {
        for (int32_t i = 0; i < T; ++i) c->threads[i]->currentCube = next < C ? next++ : -1;
        st = PerformTask(c, &task);
    }
    for (int32_t i = 0; i < T; ++i) c->threads[i]->currentCube = -1;
    c->query = nullptr;
    q->detailLevels = nullptr;
    /* the marks go with the rows; the cubes' own view is dropped, so that no other query reads them */
    for (int32_t j = 0; j < C; ++j) {
        rows->marks[j] = q->cubes[j].detailMarks;
        rows->counts[j] = st == QOV_OK ? q->cubes[j].detailCount : 0;
        if (st == QOV_OK) rows->total += rows->counts[j];
        q->cubes[j].detailMarks = nullptr;
    }
    return st;
}

QovStatus CaptainQueryDetails(CpnQueryStep* s, bool run) {
    NodeState* ns = s->c->node;
    QueryCubes* q = s->c->queryCubes;
    DetailRows& rows = s->details;
    const bool reuse = s->record.word20 != 0;
    QovStatus st = QOV_OK;
    int32_t message = 0;
    if (!reuse) {
        ReleaseDetailRows(&rows);
        if (run && q == nullptr) {
            st = kFailed;
            message = 283;   /* no cube's query data on this Captain */
        } else if (run) {
            const int32_t shape = s->record.word0 <= 0 ? 0 : s->record.word4 <= 0 ? 1 : 2;
            st = RunQueryDetails(q, s->keyIndex, s->n, shape, &rows);
        }
    }
    if (st != QOV_OK) {
        const bool nomem = st == kNoMemory;
        if (message == 0) message = nomem ? 280 : 281;
        if (ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, nomem ? QOV_LVL_WARN : QOV_LVL_ERROR, ostrelMsg(message));
        ReleaseDetailRows(&rows);
        capSyncPoint(nomem ? kNoMemory : TWVS1_CONTROLLED_STOP);
        return nomem ? kNoMemory : TWVS1_CONTROLLED_STOP;
    }
    const QovStatus v = capSyncPoint(QOV_OK);
    if (v != QOV_OK) return v == kNoMemory ? kNoMemory : TWVS1_CONTROLLED_STOP;
    return SendQueryResultsDetails(s, rows.total);
}
