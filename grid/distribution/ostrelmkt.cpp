/*
** Market states on the grid (module ostrelmkt): the covariance bands and
** their tasks, steps 3 and 24 with the Captains' elimination and factor
** phases, step 18 (client states dealt to the Captains), step 22 and the
** Monte Carlo settings, step 32 and the states sent back to the client
** and written to the market-state slice. The node's step table and the
** Captain main call the step halves; the compute object runs the tasks.
*/
#include "grid/distribution/ostrelmkt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/standin/standin.h"
#include "grid/stats/qovrskvec.h"
#include "grid/pricing/qovrsaoutv.h"
#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void release(NodeState* ns, void* block) {
    if (block != nullptr) ns->base.pool->free(ns->base.pool, block);
}

bool generic(const NodeState* ns) { return (ns->options.runFlags & OSTREL_RUN_GENERIC) != 0; }

int32_t riskFactors(const NodeState* ns) { return ns->cubes != nullptr ? ns->cubes[0].riskFactors : 0; }
int32_t stateMethod(const NodeState* ns) { return ns->cubes != nullptr ? ns->cubes[0].StateGenMethod : 0; }

/* A note of the node journal, skipped when "GENERIC" is in force. */
void note(NodeState* ns, const QOVChar* fmt, int32_t a, int32_t b = 0, int32_t c = 0) {
    if (generic(ns) || ns->errJnl == nullptr) return;
    qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, fmt, 0, a, b, c);
}

/* Doubles of one state record of the compute object. */
int32_t stateWidth(const QovrskPrivate* q) {
    return q != nullptr && q->threads != nullptr && q->threadCount > 0 ? q->threads[0]->stateWidth : 0;
}

/* Start of row i of a packed upper triangle over rows 0..n (row i holds n + 1 - i doubles). */
int64_t rowStart(int64_t n, int64_t i) { return i * (n + 1) - i * (i - 1) / 2; }

/* An int32 broadcast from root on the communicator of all nodes. */
int32_t takeIntFrom(int32_t root) {
    int32_t v = 0;
    ostrelBcastInt(&v, root);
    return v;
}

/* One int32 to dest on comm, tag 0. */
void sendIntOn(int32_t v, int32_t dest, QovGridHandle comm) {
    ostrel_MPI_Send(&v, 1, ostrelTable()->typeInt32, dest, 0, comm);
}

/* The Captain owning X'X row i: the lowest rank whose rows hold it (-1: none). */
int32_t rowOwner(const CaptainNode* c, int32_t i) {
    for (int32_t r = 0; r < c->node->captains; ++r)
        if (i >= c->rows[r].firstRow && i < c->rows[r].endRow) return r;
    return -1;
}

}  // namespace

/* ======================================================= Covariance bands */

void covBandBounds(int32_t n, int32_t G, int32_t g, int32_t* first, int32_t* end) {
    const int32_t rows = n + 1;
    const int32_t Gp = G < rows ? G : rows;
    if (Gp < 1 || g >= Gp) {
        *first = *end = rows;
        return;
    }
    const double S = static_cast<double>(rows) / std::sqrt(static_cast<double>(Gp));
    *first = g == 0 ? 0 : rows - static_cast<int32_t>(S * std::sqrt(static_cast<double>(Gp - g)));
    *end = rows - static_cast<int32_t>(S * std::sqrt(static_cast<double>(Gp - g - 1)));
}

int64_t covBandDoubles(int32_t n, int32_t first, int32_t end) {
    const int64_t f = first, e = end;
    return (f * (f + 1) - e * e - e) / 2 + (static_cast<int64_t>(n) + 2) * (e - f);
}

double covTolerance(const OSTREL_OPTIONS& o) {
    const double t = o.singularTolerance;
    return t > 0 && !std::isnan(t) ? t : COV_DEFAULT_TOLERANCE;
}

void covBandInit(CovBand* b, int32_t n, int32_t first, int32_t end, double tolerance) {
    *b = CovBand{};
    b->n = n;
    b->first = first;
    b->end = end;
    b->tolerance = tolerance;
}

double* covBandRow(const CovBand* b, int32_t i, bool skipRejected) {
    if (b->rows == nullptr || i < b->first || i >= b->end) return nullptr;
    if (skipRejected && b->flags[i - b->first] == '0') return nullptr;
    /* through the band index; a row it does not hold is found by adding up the lengths of the rows before it */
    if (double* at = covIndexedRow(b->index, i)) return at;
    return b->rows + (rowStart(b->n, i) - rowStart(b->n, b->first));
}

double* covIndexedRow(const CovRowIndex* x, int32_t i) {
    if (x == nullptr || x->tree == nullptr) return nullptr;
    const auto* node = static_cast<const CovRowNode*>(x->avl->find(x->tree, &i));
    return node != nullptr ? node->at : nullptr;
}

void covFreeRowIndex(ThreadCtx* t) {
    CovRowIndex* x = t->rowTree;
    if (x == nullptr) return;
    if (x->tree != nullptr) x->avl->destroy(x->tree);
    if (x->pool != nullptr) x->pool->destroy(x->pool);
    if (x->avl != nullptr) x->host->qovExtensionRelease(x->host, &x->avl->base);
    t->pool->free(t->pool, x);
    t->rowTree = nullptr;
}

QovStatus covBuildRowIndex(ThreadCtx* t, QOVHandle* h) {
    covFreeRowIndex(t);
    if (h == nullptr || t->bandRows == nullptr) return QOV_S_NOMEM;
    auto* x = static_cast<CovRowIndex*>(t->pool->alloc(t->pool, sizeof(CovRowIndex), QOV_ALLOC_ZERO));
    if (x == nullptr) return QOV_S_NOMEM;
    t->rowTree = x;
    x->host = h;
    x->perBlock = 20;
    x->nodeSize = static_cast<int32_t>(sizeof(CovRowNode));
    x->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    const QoveavlKeyDesc desc{1, 16, QOVEAVL_KEY_INT32, 1, nullptr, nullptr};
    if (x->avl != nullptr) x->tree = x->avl->create(x->avl, &desc, 0, L"CovAVL");
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SHARED | QOV_POOL_SERIAL;
    if (x->tree != nullptr) x->pool = h->qovPoolCreate(h, &pp, L"CovPool", nullptr);
    if (x->pool == nullptr) {
        covFreeRowIndex(t);
        return QOV_S_NOMEM;
    }
    const int32_t n = t->owner->shape.riskFactors;
    double* at = t->bandRows;
    for (int32_t r = t->bandStart; r < t->bandEnd; ++r) {
        if (x->block == nullptr || x->used == x->perBlock) {
            x->block = static_cast<CovRowNode*>(
                x->pool->alloc(x->pool, static_cast<uint64_t>(x->perBlock) * sizeof(CovRowNode), QOV_ALLOC_ZERO));
            x->used = 0;
            if (x->block == nullptr) {
                covFreeRowIndex(t);
                return QOV_S_NOMEM;
            }
        }
        CovRowNode* node = &x->block[x->used++];
        node->row = r;
        node->at = at;
        x->avl->insert(x->tree, node);
        at += n + 1 - r;
    }
    return QOV_OK;
}

void covAccumulate(CovBand* b, const double* x, const uint8_t* present) {
    if (b->rows == nullptr) return;
    for (int32_t j = b->first; j <= b->n; ++j)
        if (present[j] != 0) ++b->counts[j - b->first];
    double* row = b->rows;
    for (int32_t i = b->first; i < b->end; ++i) {
        const int32_t len = b->n + 1 - i;
        if (x[i] != 0) hzvaxpy(row, row, x + i, len, x[i]);
        row += len;
    }
}

namespace {

/* Rows from..end-1 of the band take pivot row i (p[0] its diagonal); the first update sets a row's baseline. */
void eliminateRows(CovBand* b, const double* p, int32_t i, int32_t from) {
    for (int32_t j = from; j < b->end; ++j) {
        double* row = covBandRow(b, j, false);
        const double alpha = p[j - i] / -p[0];
        hzvaxpy(row, row, p + (j - i), b->n + 1 - j, alpha);
        double& base = b->baseline[j - b->first];
        if (std::isnan(base)) base = b->tolerance * row[0];
    }
}

}  // namespace

void covEliminate(CovBand* b, const double* p, int32_t i) {
    b->acceptedFlag = 0;
    if (b->rows == nullptr || i >= b->end) return;
    if (i < b->first) {
        if (b->tolerance > p[0]) return;
        eliminateRows(b, p, i, b->first);
        return;
    }
    const double base = b->baseline[i - b->first];
    if (std::isnan(base) || base < p[0]) {
        ++b->accepted;
        b->acceptedFlag = 1;
        if (p[0] > 0) eliminateRows(b, p, i, i + 1);
        return;
    }
    if (b->flags[i - b->first] == '1') {
        memset(covBandRow(b, i, false), 0, static_cast<size_t>(b->n + 1 - i) * 8);
        b->flags[i - b->first] = '0';
    }
}

void covScale(CovBand* b) {
    if (b->rows == nullptr) return;
    for (int32_t j = b->first; j < b->end; ++j) {
        double* row = covBandRow(b, j, false);
        const int32_t len = b->n + 1 - j;
        if (j == 0) {
            for (int32_t k = 0; k <= b->n; ++k) {
                const int32_t cnt = b->counts[k - b->first];
                row[k] = cnt != 0 ? row[k] / cnt : 0.0;
            }
            continue;
        }
        if (b->flags[j - b->first] != '1') continue;
        const int32_t cnt = b->counts[j - b->first];
        const double d = row[0];
        const double s = cnt != 0 && d > b->baseline[j - b->first] ? std::sqrt((cnt - 1.0) * d) : 0.0;
        if (s > b->tolerance) zvscl11(row, row, len, 1.0 / s);
        else memset(row, 0, static_cast<size_t>(len) * 8);
    }
}

namespace {

/* The band of a pricing thread as the tasks see it; the column counts follow the rows in one block. */
CovBand bandOf(ThreadCtx* t) {
    CovBand b;
    covBandInit(&b, t->owner->shape.riskFactors, t->bandStart, t->bandEnd, t->tolerance);
    b.accepted = t->acceptedRows;
    b.rows = t->bandRows;
    b.size = t->bandCapacity;
    b.counts = t->bandRows != nullptr ? reinterpret_cast<int32_t*>(t->bandRows + t->bandCapacity) : nullptr;
    b.flags = reinterpret_cast<char*>(t->bandFlags);
    b.baseline = t->bandThresholds;
    b.index = t->rowTree;
    return b;
}

void keepBand(ThreadCtx* t, const CovBand& b) {
    t->acceptedRows = b.accepted;
    t->pivotAccepted = b.acceptedFlag;
}

}  // namespace

QovStatus CovAccumulateTask(ThreadCtx* t) {
    if (t->bandEnd <= t->bandStart) return QOV_OK;
    if (t->bandRows == nullptr) {
        const int32_t n = t->owner->shape.riskFactors;
        const int64_t size = covBandDoubles(n, t->bandStart, t->bandEnd);
        if (size > COV_BAND_LIMIT) return QOV_S_NOMEM;   /* as a band that cannot be allocated */
        const int64_t counts = (static_cast<int64_t>(n) + 2 - t->bandStart) / 2;
        t->bandRows = static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(size + counts) * 8, QOV_ALLOC_ZERO));
        if (t->bandRows == nullptr) return QOV_S_NOMEM;
        t->bandCapacity = size;
        QOVHandle* h = qovrskHostOf(t->owner) != nullptr ? qovrskHostOf(t->owner) : Exported_QOVHandle;
        if (covBuildRowIndex(t, h) != QOV_OK) return QOV_S_NOMEM;
    }
    CovBand b = bandOf(t);
    covAccumulate(&b, static_cast<const double*>(t->task->data), static_cast<const uint8_t*>(t->task->extra));
    return QOV_OK;
}

QovStatus CovEliminateTask(ThreadCtx* t) {
    CovBand b = bandOf(t);
    covEliminate(&b, static_cast<const double*>(t->task->data), t->task->index);
    keepBand(t, b);
    return QOV_OK;
}

QovStatus CovScaleTask(ThreadCtx* t) {
    CovBand b = bandOf(t);
    covScale(&b);
    return QOV_OK;
}

double* GetRow(QovrskPrivate* q, int32_t row, int32_t skipRejected) {
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (row >= t->bandStart && row < t->bandEnd) {
            const CovBand b = bandOf(t);
            return covBandRow(&b, row, skipRejected != 0);
        }
    }
    return nullptr;
}

/* ======================================================= Step 3 */

QovStatus GenMakeXpX(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = riskFactors(ns), m = ns->options.historyRows;
    double* vec = static_cast<double*>(ostrelAlloc(ns, (static_cast<uint64_t>(n) + 1) * 8));
    if (vec == nullptr) return QOV_S_NOMEM;
    vec[0] = 1.0;
    QovStatus st = QOV_OK;
    int32_t sent = 0;
    for (;;) {
        int32_t len = 0;
        if ((st = ostrelReadInt(g, &len)) != QOV_OK) break;
        if (len == 0) break;
        if (static_cast<int64_t>(len) != 8LL * n || sent >= m) {
            nodeError(ns, sent >= m ? L"History row %d is beyond the %d rows announced."
                                    : L"History row %d has %d bytes instead of %d.",
                      sent + 1, sent >= m ? m : len, 8 * n);
            st = QOV_S_BADARG;
            break;
        }
        if ((st = QOVReadFromClient(ns->client, vec + 1, len, g->doubleMap)) != QOV_OK) break;
        ostrel_MPI_Send(vec, n + 1, t->typeDouble, 0, 0, t->commWorld);
        ++sent;
    }
    /* the Captains count m rows: the rows not sent add nothing */
    for (int32_t k = 0; k <= n; ++k) vec[k] = kNaN;
    for (; sent < m; ++sent) ostrel_MPI_Send(vec, n + 1, t->typeDouble, 0, 0, t->commWorld);
    release(ns, vec);
    return st;
}

QovStatus CovMakeXpX(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns), m = ns->options.historyRows;
    const int32_t source = ns->ownRank == 0 ? ns->generalRank : ns->ownRank - 1;
    const int32_t next = ns->ownRank + 1 < ns->captains ? ns->ownRank + 1 : -1;
    double* vec = static_cast<double*>(ostrelAlloc(ns, (static_cast<uint64_t>(n) + 1) * 8));
    uint8_t* present = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) + 1));
    QovStatus st = vec == nullptr || present == nullptr ? QOV_S_NOMEM : QOV_OK;
    for (int32_t k = 0; k < m && st == QOV_OK; ++k) {
        ostrel_MPI_Recv(vec, n + 1, t->typeDouble, source, 0, t->commWorld, nullptr);
        if (next >= 0) ostrel_MPI_Send(vec, n + 1, t->typeDouble, next, 0, t->commWorld);
        /* missing values become 0 here, before the threads read the shared vector */
        for (int32_t j = 0; j <= n; ++j) {
            present[j] = std::isnan(vec[j]) ? 0 : 1;
            if (present[j] == 0) vec[j] = 0;
        }
        ThreadTask task{};
        task.kind = TASK_COV_ACCUMULATE;
        task.index = k;
        task.data = vec;
        task.extra = present;
        if (PerformTask(computeOf(c), &task) != QOV_OK) {
            nodeError(ns, L"X'X accumulation failed for row %d.", k);
            st = QOV_S_BADARG;
        }
    }
    release(ns, vec);
    release(ns, present);
    if (st != QOV_OK) return st;
    note(ns, L"All timings apply to the last Worker (rank %d).", ns->ownRank);
    note(ns, L"X'X accumulation (%d rows, %d columns): %d ms.", m, n, static_cast<int32_t>(t->clockMs() - start));
    return QOV_OK;
}

/* ======================================================= Captain-only phases */

QovStatus CovGetRowAssignments(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    OstrelRowAssignment& own = c->rows[ns->ownRank];
    own.firstRow = own.endRow = 0;
    QovrskPrivate* q = computeOf(c);
    if (q != nullptr) {
        ValueGet(q, CV_BAND_START, &own.firstRow, nullptr);
        ValueGet(q, CV_BAND_END, &own.endRow, nullptr);
    }
    for (int32_t k = 0; k < ns->captains; ++k)
        ostrel_MPI_Bcast(&c->rows[k], sizeof(OstrelRowAssignment), t->typeByte, k, ns->workers);
    return QOV_OK;
}

QovStatus CovAdjustRows(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns), m = ns->options.historyRows, rank = ns->ownRank;
    const int32_t F = c->rows[rank].firstRow, E = c->rows[rank].endRow;
    /* R counts row 0: n + 1 pivots at most, so that the last row is decided as well */
    const int32_t limit = m < n + 1 ? m : n + 1;
    const bool last = rank == ns->captains - 1;
    double* p = static_cast<double*>(ostrelAlloc(ns, (static_cast<uint64_t>(n) + 1) * 8));
    if (p == nullptr) return QOV_S_NOMEM;
    ns->pivotCount = 0;
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < E && st == QOV_OK; ++i) {
        const int32_t len = n + 1 - i;
        if (i < F) {
            ostrel_MPI_Recv(p, len, t->typeDouble, rank - 1, 0, ns->workers, nullptr);
        } else {
            /* the row as it is before its owner decides: every thread and the next Captain use this copy */
            const double* own = GetRow(computeOf(c), i, 0);
            if (own == nullptr) {
                st = QOV_S_BADARG;
                break;
            }
            memcpy(p, own, static_cast<size_t>(len) * 8);
        }
        if (!last) ostrel_MPI_Send(p, len, t->typeDouble, rank + 1, 0, ns->workers);
        ThreadTask task{};
        task.kind = TASK_COV_ELIMINATE;
        task.index = i;
        task.data = p;
        const QovStatus res = PerformTask(computeOf(c), &task);
        if (res != QOV_OK && res != COV_S_ACCEPTED) st = QOV_S_BADARG;
        const int32_t owner = rowOwner(c, i);
        if (res == COV_S_ACCEPTED && owner == rank) ++ns->pivotCount;
        else if (owner < rank) ostrel_MPI_Recv(&ns->pivotCount, 1, t->typeInt32, rank - 1, 0, ns->workers, nullptr);
        if (!last) ostrel_MPI_Send(&ns->pivotCount, 1, t->typeInt32, rank + 1, 0, ns->workers);
        if (ns->pivotCount >= limit) break;
    }
    if (st == QOV_OK) {
        ThreadTask task{};
        task.kind = TASK_SCALE_ROWS;
        if (PerformTask(computeOf(c), &task) != QOV_OK) {
            nodeError(ns, L"The scaling of rows failed.");
            st = QOV_S_BADARG;
        }
    }
    release(ns, p);
    if (st == QOV_OK) note(ns, L"Row adjustment: %d ms.", static_cast<int32_t>(t->clockMs() - start));
    return st;
}

namespace {

/* Every Captain's accepted pivots, summed into the node's pivot counter. */
void sumPivots(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t own = 0;
    if (computeOf(c) != nullptr) ValueGet(computeOf(c), CV_RANK, &own, nullptr);
    c->rows[ns->ownRank].pivots = own;
    ns->pivotCount = 0;
    for (int32_t k = 0; k < ns->captains; ++k) {
        ostrel_MPI_Bcast(&c->rows[k].pivots, 1, t->typeInt32, k, ns->workers);
        ns->pivotCount += c->rows[k].pivots;
    }
}

}  // namespace

QovStatus CovDistributeLPrime(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns);
    sumPivots(c);
    const int32_t R = ns->pivotCount;
    double* P = nullptr;
    if (ValueGet(computeOf(c), CV_XPX, &P, nullptr) != QOV_OK || P == nullptr) return QOV_S_NOMEM;
    int32_t* absent = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
    QovStatus st = absent == nullptr ? QOV_S_NOMEM : QOV_OK;
    int32_t counted = 0;
    ns->factorRows = 0;
    for (int32_t i = 0; i <= n; ++i) {
        const int32_t owner = rowOwner(c, i);
        int32_t len = 0;
        double* at = P + rowStart(n, i);
        if (owner == ns->ownRank) {
            const double* row = GetRow(computeOf(c), i, 1);
            if (row != nullptr) {
                len = n + 1 - i;
                memcpy(at, row, static_cast<size_t>(len) * 8);
            }
        }
        ostrel_MPI_Bcast(&len, 1, t->typeInt32, owner, ns->workers);
        if (len <= 0) {
            if (i > 0 && absent != nullptr) absent[i - 1] = 1;
            continue;
        }
        /* a length that does not fit its row is taken and dropped */
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(len <= n + 1 - i ? at : nullptr, len, t->typeDouble, owner, -1, ns->workers, ns->ownRank,
                          &moved);
        if (len > n + 1 - i && st == QOV_OK) st = QOV_S_BADARG;
        if (i > 0) ++ns->factorRows;
        if (i > 0 && ++counted == R) {
            for (int32_t r = i + 1; r <= n && absent != nullptr; ++r) absent[r - 1] = 1;
            break;
        }
    }
    const int32_t* flags = absent;
    if (absent != nullptr) ValueSet(computeOf(c), CV_RF_MAP, &flags);
    if (st == QOV_OK)
        note(ns, L"Distributed Lprime to Workers (%d rows):  %d ms.", ns->options.historyRows,
             static_cast<int32_t>(t->clockMs() - start));
    return st;
}

QovStatus CovSendLPrimeToBaseCpn(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t n = riskFactors(ns), B = ns->baseCaptain, rank = ns->ownRank;
    sumPivots(c);
    const int32_t R = ns->pivotCount;
    double* P = nullptr;
    QovStatus st = QOV_OK;
    if (rank == B && (ValueGet(computeOf(c), CV_XPX, &P, nullptr) != QOV_OK || P == nullptr)) st = QOV_S_NOMEM;
    int32_t stored = 0;
    int64_t write = 0;
    for (int32_t j = 0; j <= n; ++j) {
        const int32_t owner = rowOwner(c, j);
        const int32_t full = n + 1 - j;
        if (rank == B) {
            int32_t len = 0;
            double* at = P != nullptr ? P + write + (j - stored) : nullptr;
            if (owner == B) {
                const double* row = GetRow(computeOf(c), j, 1);
                if (row != nullptr && at != nullptr) {
                    len = full;
                    memcpy(at, row, static_cast<size_t>(len) * 8);
                }
            } else {
                sendIntOn(1, owner, ns->workers);
                ostrel_MPI_Recv(&len, 1, t->typeInt32, owner, 0, ns->workers, nullptr);
                if (len > 0) {
                    QovStatus moved = QOV_OK;
                    qovrSendRecvBcast(len == full ? at : nullptr, len, t->typeDouble, owner, B, ns->workers, rank, &moved);
                    if ((len != full || moved != QOV_OK) && st == QOV_OK) st = len != full ? QOV_S_BADARG : QOV_S_NOMEM;
                }
            }
            if (len == full) {
                write += n + 1 - stored;
                ++stored;
            }
        } else if (rank == owner) {
            int32_t ask = 0;
            ostrel_MPI_Recv(&ask, 1, t->typeInt32, B, 0, ns->workers, nullptr);
            const double* row = GetRow(computeOf(c), j, 1);
            const int32_t len = row != nullptr ? full : 0;
            sendIntOn(len, B, ns->workers);
            if (len > 0) ostrel_MPI_Send(row, len, t->typeDouble, B, 0, ns->workers);
        }
        ostrel_MPI_Bcast(&stored, 1, t->typeInt32, B, ns->workers);
        if (stored == R + 1) break;
    }
    if (st == QOV_OK)
        note(ns, L"Distributed Lprime to Workers (%d rows):  %d ms.", ns->options.historyRows,
             static_cast<int32_t>(t->clockMs() - start));
    return st;
}

QovStatus CovAssembleFromLPrime(CaptainNode* c) {
    NodeState* ns = c->node;
    if (ns->ownRank != ns->baseCaptain || ns->cubes == nullptr) return QOV_OK;
    const int64_t n = riskFactors(ns);
    const int64_t R = ns->pivotCount < n ? ns->pivotCount : n;
    double* P = nullptr;
    if (ValueGet(computeOf(c), CV_XPX, &P, nullptr) != QOV_OK || P == nullptr) return QOV_S_NOMEM;
    const double* U = P + (n + 1);
    const int64_t scan = R * n - R * (R - 1) / 2;
    for (int64_t e = 0; e < scan; ++e)
        if (std::isnan(U[e])) {
            nodeError(ns, L"Generating a covariance matrix from the input historical data failed. The analysis "
                          L"cannot continue.");
            return QOV_S_BADARG;
        }
    CubeRecord& cube = ns->cubes[0];
    release(ns, cube.covariance);
    cube.covariance = nullptr;
    cube.covCount = 0;
    cube.covPresent = 0;
    double* V = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(n * (n + 1) / 2 > 0 ? n * (n + 1) / 2 : 1) * 8));
    if (V == nullptr) return QOV_S_NOMEM;
    cube.covariance = V;
    cube.covCount = n * (n + 1) / 2;
    auto u = [&](int64_t s, int64_t k) { return U[k + s * (2 * n - s - 1) / 2]; };
    for (int64_t j = 0; j < n; ++j)
        for (int64_t k = 0; k <= j; ++k) {
            double sum = 0;
            const int64_t top = R - 1 < k ? R - 1 : k;
            for (int64_t s = 0; s <= top; ++s) sum += u(s, j) * u(s, k);
            V[zisub(j, k)] = sum;
        }
    FreeXpX(computeOf(c));
    if (cube.StateGenMethod == 10) cube.covPresent = 1;
    return QOV_OK;
}

QovStatus CovCaptainPhases(CaptainNode* c) {
    QovStatus st = CovGetRowAssignments(c);
    if (st == QOV_OK) st = CovAdjustRows(c);
    if (st != QOV_OK) return st;
    if (stateMethod(c->node) == 6) return CovDistributeLPrime(c);
    st = CovSendLPrimeToBaseCpn(c);
    return st == QOV_OK ? CovAssembleFromLPrime(c) : st;
}

/* ======================================================= Step 24 */

namespace {

/*
** The lower Cholesky factor of the packed matrix a (n x n) in place; a
** diagonal at or below 1e-8 marks its factor singular (flag 1) and zeroes
** its column. Returns the number of factors that are not singular.
*/
int32_t choleskyInPlace(double* a, int32_t n, int32_t* singular) {
    int32_t good = n;
    for (int32_t i = 0; i < n; ++i) {
        double& d = a[zisub(i, i)];
        if (d <= 1e-8) {
            singular[i] = 1;
            --good;
            if (d >= -1e-8) d = 0;
            for (int32_t j = i + 1; j < n; ++j) a[zisub(j, i)] = 0;
            continue;
        }
        singular[i] = 0;
        d = std::sqrt(d);
        for (int32_t j = i + 1; j < n; ++j) a[zisub(j, i)] /= d;
        for (int32_t k = i + 1; k < n; ++k)
            for (int32_t j = k; j < n; ++j) a[zisub(j, k)] -= a[zisub(j, i)] * a[zisub(k, i)];
    }
    return good;
}

}  // namespace

QovStatus GeneralCovData(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = riskFactors(ns), G = ns->ownRank;
    const int64_t expected = static_cast<int64_t>(n) * (n + 1) / 2;
    int32_t L = 0;
    QovStatus st = ostrelReadInt(g, &L);
    if (st == QOV_OK && (L < 1 || L != expected)) {
        nodeError(ns, L"The covariance matrix has %d entries instead of %d.", L, static_cast<int32_t>(expected));
        st = QOV_S_BADARG;
    }
    double* a = st == QOV_OK ? static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L) * 8)) : nullptr;
    if (st == QOV_OK && a == nullptr) st = QOV_S_NOMEM;
    if (ostrelCapAndGenSync(G, st != QOV_OK ? 1 : 0) != 0) {
        release(ns, a);
        return st != QOV_OK ? st : QOV_S_BADARG;
    }
    for (;;) {
        int32_t r = 0;
        if ((st = ostrelReadInt(g, &r)) != QOV_OK || r < 0) break;
        if (r >= n) {
            nodeError(ns, L"Covariance row %d is outside the %d risk factors.", r, n);
            st = QOV_S_BADARG;
            break;
        }
        if ((st = QOVReadFromClient(ns->client, a + zisub(r, 0), (static_cast<int64_t>(r) + 1) * 8, g->doubleMap)) != QOV_OK)
            break;
    }
    bool warned = false;
    for (int64_t e = 0; st == QOV_OK && e < L; ++e)
        if (std::isnan(a[e])) {
            a[e] = 0;
            if (!warned && ns->errJnl != nullptr)
                qovlMessageToJnl(ns->errJnl, QOV_LVL_WARN,
                                 L"One or more missing values in the covariance matrix were replaced with zero.", 0);
            warned = true;
        }
    /* a refused row: the Captains get -1 in place of the length and fail with the General */
    int32_t sent = st == QOV_OK ? L : -1;
    ostrelBcastInt(&sent, G);
    if (st != QOV_OK) {
        release(ns, a);
        return st;
    }
    if (stateMethod(ns) == 6) {
        int32_t* singular = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n) * 4));
        double* lp = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L) * 8));
        /* without room the Captains still get their broadcasts, of zeros */
        if (singular == nullptr || lp == nullptr) st = QOV_S_NOMEM;
        else {
            ns->pivotCount = ns->factorRows = choleskyInPlace(a, n, singular);
            int64_t at = 0;
            for (int32_t k = 0; k < n; ++k)
                for (int32_t j = k; j < n; ++j) lp[at++] = a[zisub(j, k)];
        }
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(lp, L, t->typeDouble, G, -1, t->commWorld, G, &moved);
        int32_t R = st == QOV_OK ? ns->pivotCount : -1;
        ostrelBcastInt(&R, G);
        qovrSendRecvBcast(singular, n, t->typeInt32, G, -1, t->commWorld, G, &moved);
        release(ns, singular);
        release(ns, lp);
    } else {
        ostrel_MPI_Bcast(a, L, t->typeDouble, G, t->commWorld);
    }
    release(ns, a);
    return st;
}

QovStatus CpnCovData(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = riskFactors(ns), G = ns->generalRank;
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return QOV_S_BADARG;
    int32_t L = 0;
    ostrelBcastInt(&L, G);
    if (L < 0) return QOV_S_BADARG;
    if (static_cast<int64_t>(L) != static_cast<int64_t>(n) * (n + 1) / 2) {
        nodeError(ns, L"The covariance matrix has %d entries where the %d risk factors need %lld.", L, n,
                  static_cast<long long>(static_cast<int64_t>(n) * (n + 1) / 2));
        return QOV_S_BADARG;
    }
    QovStatus st = QOV_OK;
    if (stateMethod(ns) == 6) {
        /* row 0 stays zero; the factor fills rows 1..n */
        double* P = nullptr;
        if (computeOf(c) != nullptr) ValueGet(computeOf(c), CV_XPX, &P, nullptr);
        int32_t* absent = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n > 0 ? n : 1) * 4));
        qovrSendRecvBcast(P != nullptr ? P + n + 1 : nullptr, L, t->typeDouble, G, -1, t->commWorld, ns->ownRank, &st);
        int32_t R = 0;
        ostrelBcastInt(&R, G);
        qovrSendRecvBcast(absent, n, t->typeInt32, G, -1, t->commWorld, ns->ownRank, &st);
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
        if (R < 0 && st == QOV_OK) st = QOV_S_BADARG;
        ns->pivotCount = ns->factorRows = R;
        const int32_t* flags = absent;
        if (absent != nullptr && computeOf(c) != nullptr) ValueSet(computeOf(c), CV_RF_MAP, &flags);
        return st;
    }
    double* V = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(L > 0 ? L : 1) * 8));
    qovrSendRecvBcast(V, L, t->typeDouble, G, -1, t->commWorld, ns->ownRank, &st);
    if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    if (ns->cubes != nullptr && V != nullptr) {
        CubeRecord& cube = ns->cubes[0];
        release(ns, cube.covariance);
        cube.covariance = V;
        cube.covCount = L;
        cube.covPresent = 1;
    }
    return st;
}

/* ======================================================= Step 18 */

namespace {

bool isActive(const GeneralNode* g, int32_t r) { return g->active == nullptr || g->active[r] != 0; }

/* An int32 to every Captain: one broadcast when every Captain holds every state, else one send each. */
void toCaptains(NodeState* ns, int32_t v) {
    if (ns->allStates) {
        ostrelBcastInt(&v, ns->ownRank);
        return;
    }
    for (int32_t r = 0; r < ns->captains; ++r) ostrelSendInt(v, r);
}

/* The Captain's mirror of toCaptains. */
int32_t fromGeneral(NodeState* ns) {
    int32_t v = 0;
    if (ns->allStates) ostrelBcastInt(&v, ns->generalRank);
    else ostrelRecvInt(&v, ns->generalRank);
    return v;
}

}  // namespace

QovStatus GeneralReceiveMarketStates(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t V = ns->options.userStates != 0 ? ns->options.marketRowWidth : riskFactors(ns);
    double* buf = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(V > 0 ? V : 1) * 8));
    const int32_t A = ns->activeCount > 0 ? ns->activeCount : 1, S = ns->stateCount, H = ns->horizons;
    int32_t q = ns->allStates ? S : S / A, r = ns->allStates ? 0 : S % A;
    int32_t mode = 0;
    QovStatus st = ostrelReadInt(g, &mode);
    toCaptains(ns, st == QOV_OK ? mode : 0);
    /* a record that cannot be taken: the client's rest is drained and every node stops */
    bool refused = st != QOV_OK || buf == nullptr;
    bool ended = st != QOV_OK;
    int32_t term = 0, record = 0;
    for (int32_t i = 0; i < ns->captains && !ended; ++i) {
        if (!isActive(g, i)) continue;
        const int32_t count = q + (r > 0 ? 1 : 0);
        if (r > 0) --r;
        for (int64_t k = 0; k < static_cast<int64_t>(count) * H && !ended; ++k) {
            int32_t len = 0;
            if (ostrelReadInt(g, &len) != QOV_OK) {
                refused = ended = true;
                term = -1;
                break;
            }
            if (len <= 0) {
                term = len;
                ended = true;
                break;
            }
            ++record;
            if (refused || static_cast<int64_t>(len) != 8LL * V) {
                if (!refused)
                    nodeError(ns, L"Market state record %d has %d bytes instead of %d.", record, len, 8 * V);
                refused = true;
                QOVReadFromClient(ns->client, nullptr, len, nullptr);
                continue;
            }
            if (QOVReadFromClient(ns->client, buf, len, g->doubleMap) != QOV_OK) {
                refused = ended = true;
                term = -1;
                break;
            }
            int32_t v = V;
            if (ns->allStates) {
                ostrelBcastInt(&v, ns->ownRank);
                ostrel_MPI_Bcast(buf, V, t->typeDouble, ns->ownRank, t->commWorld);
            } else {
                ostrelSendInt(v, i);
                ostrel_MPI_Send(buf, V, t->typeDouble, i, 0, t->commWorld);
            }
        }
        /* every Captain holds every state: one pass deals them all */
        if (ns->allStates) break;
    }
    if (!ended) {
        int32_t after = 0;
        if (ostrelReadInt(g, &after) != QOV_OK) after = -1;
        if (after != 0) {
            if (after > 0) nodeError(ns, L"The market states end with %d instead of 0.", after);
            refused = true;
        }
        if (after < 0) term = after;
    }
    if (refused && term >= 0) term = -1;
    toCaptains(ns, term);
    release(ns, buf);
    if (term < 0) {
        qovlStatusToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, OSTREL_S_STOP);
        return OSTREL_S_STOP;
    }
    return QOV_OK;
}

QovStatus CpnReceiveMarketStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    c->changeMode = fromGeneral(ns);
    const int32_t share = c->isActive != 0 ? c->dealtStates : 0, H = ns->horizons;
    const int32_t lead = ns->options.userStates != 0 ? 0 : 2;
    QovrskPrivate* q = computeOf(c);
    const int32_t width = stateWidth(q);
    const int32_t scratchWidth = ns->options.userStates != 0 ? ns->options.marketRowWidth : riskFactors(ns) + 2;
    double* scratch = nullptr;
    QovStatus st = QOV_OK;
    int32_t term = 0;
    for (int32_t s = 0;;) {
        bool done = false;
        for (int32_t h = 0; h < H; ++h) {
            const int32_t len = fromGeneral(ns);
            if (len <= 0) {
                term = len;
                done = true;
                break;
            }
            double* target = share > 0 ? GetMarketState(q, 0, s, h) : nullptr;
            int32_t room = target != nullptr ? width - lead : 0;
            if (target == nullptr) {
                if (scratch == nullptr)
                    scratch = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(scratchWidth > 0 ? scratchWidth : 1) * 8));
                target = scratch;
                room = scratch != nullptr ? scratchWidth - lead : 0;
            }
            /* a record that does not fit is taken and dropped */
            QovStatus moved = QOV_OK;
            double* into = len <= room && target != nullptr ? target + lead : nullptr;
            if (ns->allStates) qovrSendRecvBcast(into, len, t->typeDouble, ns->generalRank, -1, t->commWorld, ns->ownRank, &moved);
            else qovrSendRecvBcast(into, len, t->typeDouble, ns->generalRank, ns->ownRank, t->commWorld, ns->ownRank, &moved);
            if (into == nullptr && st == QOV_OK) st = target == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        }
        if (done) break;
        if (++s >= share) s = 0;
    }
    release(ns, scratch);
    if (term < 0) return OSTREL_S_STOP;
    return st;
}

/* ======================================================= Step 32 */

QovStatus ComputeMarketStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    if (c->isActive == 0) return QOV_OK;
    const int32_t m = stateMethod(ns);
    if (m == 7) return CpnComputeMCStates(c);
    if (ns->timerMark == 0 && !generic(ns)) ns->timerMark = t->clockMs();
    int32_t kind = -1;
    QovrskPrivate* q = computeOf(c);
    if (q != nullptr) {
        q->marketVarInfo = c->stateVars;
        q->marketVarCount = c->stateVarCount;
        q->statesAreChanges = c->changeMode;
    }
    if (m == 6) kind = TASK_MARKET_STATES;
    else if (m == 10) kind = TASK_DELTA_NORMAL;
    else if (m == 8 || m == 9) kind = TASK_SUPPLIED_STATES;
    /* the pricing program's transformation methods: around the states, and on every state of method 6 */
    const PricingProgram* p = ns->program;
    const int32_t rft = p != nullptr && p->rftMethods != nullptr ? (p->rftCount < 0 ? -p->rftCount : p->rftCount) : 0;
    if (rft > 0 && RFTransInit(q, rft, p->rftMethods) != QOV_OK) {
        nodeError(ns, L"The risk factor transformation methods could not be initialized.");
        return QOV_S_BADARG;
    }
    /* a PRICE run that transforms its base case has no other state */
    const OSTREL_OPTIONS& o = ns->options;
    if (rft > 0 && o.runType == OSTREL_TASK_PRICE && (o.runFlags & 0x800u) != 0 && o.userStates == 0) {
        RunBaseCaseRFTs(c);
        double* first = q != nullptr && q->threadCount > 0 ? q->threads[0]->baseState : nullptr;
        if (first != nullptr && c->stateRow != nullptr && first != c->stateRow && o.marketRowWidth > 0)
            memcpy(first, c->stateRow, static_cast<size_t>(o.marketRowWidth) * 8);
        kind = -1;
    }
    /* other methods have no state task */
    if (kind >= 0) {
        ThreadTask task{};
        task.kind = static_cast<uint32_t>(kind);
        if (kind == TASK_MARKET_STATES && rft > 0) {
            task.transformCount = rft;
            task.transforms = p->rftMethods;
        }
        if (PerformTask(q, &task) != QOV_OK) {
            nodeError(ns, L"The market states generation failed.");
            return QOV_S_BADARG;
        }
    }
    ValueSet(c, VALUESET_DRAWS, 0, nullptr);
    release(ns, c->draws);
    c->draws = nullptr;
    if (!generic(ns) && ns->errJnl != nullptr) {
        const int64_t now = t->clockMs();
        qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"Generation of %d market states at %d horizons: %.3f seconds.", 0,
                         c->dealtStates, ns->horizons, static_cast<double>(now - ns->timerMark) / 1000.0);
        ns->timerMark = now;
    }
    if (rft == 0) return QOV_OK;
    /* the project's MAIN block waits for the transformed states */
    QovStatus st = RFTransTerm(q, rft, p->rftMethods);
    if (st == QOV_OK) st = ProjectGlobalMain(q);
    if (st == QOV_OK) return QOV_OK;
    if (const int32_t code = GetProjectAbortRC(q); code != 0 && ns->taskJnl != nullptr)
        qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(269), code);
    (void)ProjectGlobalTerm(q);
    return 0x84BFF90Du;
}

QovStatus GenStep32(GeneralNode* g) {
    NodeState* ns = g->node;
    if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
    const QovStatus sync = genSyncPoint(g, QOV_OK);
    ostrelWriteInt(ns, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sync == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

QovStatus CpnStep32(CaptainNode* c, QovStatus setUp) {
    const QovStatus st = setUp != QOV_OK ? setUp : ComputeMarketStates(c);
    traceJnlsToGeneral(c, 1, 0);
    return capSyncPoint(st) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* ======================================================= States back */

int32_t mktRecordBytes(const NameInfo* vars, int32_t count) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < count && vars != nullptr; ++i) {
        const int32_t width = vars[i].attr[0], values = vars[i].attr[4];
        if (width > 8) break;
        bytes += (width > 0 ? width : 0) + 8LL * (values > 0 ? values : 0);
    }
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

namespace {

/* bytes of a record of have doubles at rec, zero-padded through pad when the length asks for more. */
void sendRecord(const double* rec, int32_t have, int32_t bytes, double* pad, int32_t dest) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t want = bytes / 8;
    if (want <= have && rec != nullptr) {
        ostrel_MPI_Send(rec, want, t->typeDouble, dest, 0, t->commWorld);
        return;
    }
    memset(pad, 0, static_cast<size_t>(want) * 8);
    if (rec != nullptr) memcpy(pad, rec, static_cast<size_t>(have) * 8);
    ostrel_MPI_Send(pad, want, t->typeDouble, dest, 0, t->commWorld);
}

uint8_t takeByte(int32_t source) {
    GridFunctionSlots* t = ostrelTable();
    uint8_t b = 0;
    ostrel_MPI_Recv(&b, 1, t->typeByte, source, 0, t->commWorld, nullptr);
    return b;
}

/* The market-state slice of this Captain's cube file in the work path. */
QovStatus writeStateSlice(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovIoeFile* f = openfileOutput(ns->ioe, o.filesPrefix, o.filesPrefixLength, ns->errJnl, 4, false, ns->ownRank);
    if (f == nullptr) return QOV_S_BADARG;
    QovrskPrivate* q = computeOf(c);
    QovStatus st = InitCubeFile(q, 0, 1);
    CubeFileContext* ctx = cubeFileOf(q, 0);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    const double** blocks = static_cast<const double**>(ostrelAlloc(ns, static_cast<uint64_t>(T > 0 ? T : 1) * sizeof(double*)));
    if (st == QOV_OK && blocks == nullptr) st = QOV_S_NOMEM;
    for (int32_t i = 0; st == QOV_OK && i < T; ++i) blocks[i] = q->threads[i]->stateBlock;
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(ctx, CBF_SLICE_MKTSTATES, f);
    if (st == QOV_OK) st = InitCubeFileCtxNumSamples(q, ctx, ns->horizons, 0);
    if (st == QOV_OK) st = qovrcbfSetMktStatesDetails(ctx, o.marketRowWidth, c->stateRow, blocks);
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(ctx, CBF_SLICE_MKTSTATES);
    if (ctx != nullptr) qovrcbfSetSliceFileHandleWrite(ctx, CBF_SLICE_MKTSTATES, nullptr, 1);
    if (blocks != nullptr) ns->base.pool->free(ns->base.pool, blocks);
    /* the file stays in the node's work-file table: step 13 names it, a failed pass removes it */
    QovIoeFile** files = workFileTable(ns);
    if (files != nullptr && files[4] == nullptr)
        files[4] = f;
    else
        f->close(f);
    if (st != QOV_OK && ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, st);
    return st;
}

/*
** Method 7: the simulated records of every pricing thread, walked with a
** running (state, horizon) pair; the driver ends afterwards.
*/
QovStatus sendMonteStates(CaptainNode* c, bool send, int32_t B, double* pad) {
    NodeState* ns = c->node;
    const int32_t G = ns->generalRank;
    QovStatus st = QOV_OK;
    QovrskPrivate* q = computeOf(c);
    const int32_t threads = q != nullptr ? q->threadCount : 0;
    if (c->monte == nullptr || qovrsamontGetMonteInst(c->monte) == nullptr) {
        nodeError(ns, L"The Monte Carlo simulation has no records.");
        st = QOV_S_BADARG;
    }
    int64_t records = 0;
    for (int32_t j = 0; st == QOV_OK && B > 0 && j < threads; ++j) records += qovrsamontThreadRecords(c->monte, j);
    if (send) {
        ostrelSendInt(B, G);
        ostrelSendInt(static_cast<int32_t>(records), G);
        if (takeByte(G) == 0 && st == QOV_OK) st = QOV_S_NOMEM;
    }
    int32_t s = 0, h = 0;
    for (int32_t j = 0; st == QOV_OK && j < threads; ++j)
        for (int32_t r = 0; r < qovrsamontThreadRecords(c->monte, j); ++r) {
            const double* rec = GetMarketState(q, 0, s, h);
            if (rec == nullptr)
                nodeError(ns, L"The market state buffer for replication %d and horizon %d is not found.", s, h);
            if (send && B > 0) sendRecord(rec, rec != nullptr ? stateWidth(q) : 0, B, pad, G);
            if (++h == ns->horizons) {
                h = 0;
                ++s;
            }
        }
    CapShutdownMonteStateGeneration(c);
    return st;
}

}  // namespace

QovStatus ProcessAndSendStatesData(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if (o.runType == OSTREL_TASK_STRESS || c->isActive == 0) return QOV_OK;
    const bool base = ns->ownRank == ns->baseCaptain;
    const bool send = (o.runFlags & OSTREL_RUN_SIMSTATE_OUT) != 0 &&
                      (base || (!ns->allStates && (o.runFlags & OSTREL_RUN_STATES_TABLE) == 0));
    const bool path = o.filesPrefixLength > 0;
    if (!send && (o.userStates != 0 && !path)) return QOV_OK;
    const int32_t G = ns->generalRank, m = stateMethod(ns);
    const int32_t B = mktRecordBytes(c->stateVars, c->stateVarCount);
    QovrskPrivate* q = computeOf(c);
    const int32_t width = stateWidth(q);
    QovStatus st = QOV_OK;
    double* pad = nullptr;
    (void)t;
    if (send) {
        pad = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(B / 8 > 0 ? B / 8 : 1) * 8));
        ostrelSendInt(OSTREL_W_STATES, G);
        if (base) {
            ostrelSendInt(B, G);
            if (takeByte(G) == 1) sendRecord(c->stateRow, o.marketRowWidth, B, pad, G);
        }
    }
    if (o.userStates == 0 && m == 7) {
        st = sendMonteStates(c, send, B, pad);
    } else if (send) {
        /* records of no bytes would read as the end of the stream: none are sent */
        const bool held = o.userStates == 0 && (m == 6 || m == 8 || m == 9 || m == 10) && B > 0;
        const int32_t records = held ? c->dealtStates * ns->horizons : 0;
        ostrelSendInt(B, G);
        ostrelSendInt(records, G);
        if (takeByte(G) == 0) st = QOV_S_NOMEM;
        for (int32_t s = 0; st == QOV_OK && held && s < c->dealtStates; ++s)
            for (int32_t h = 0; h < ns->horizons; ++h) sendRecord(GetMarketState(q, 0, s, h), width, B, pad, G);
    }
    release(ns, pad);
    if (st == QOV_OK && path && (o.modeFlags & OSTREL_MODE_NO_MKTSTATES) == 0 && m != 10) st = writeStateSlice(c);
    return st;
}

QovStatus GenGetStatesFromCap(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    if ((o.runFlags & OSTREL_RUN_SIMSTATE_OUT) == 0) return QOV_OK;
    int32_t one = ns->baseCaptain;
    const int32_t* list = &one;
    int32_t listed = 1;
    if (!ns->allStates && (o.runFlags & OSTREL_RUN_STATES_TABLE) == 0) {
        list = g->activeList;
        listed = ns->activeCount;
    }
    ostrelWriteInt(ns, OSTREL_W_STATES);
    for (int32_t k = 0; k < listed; ++k) {
        int32_t w = 0;
        ostrelRecvInt(&w, list[k]);
        if (w != OSTREL_W_STATES) {
            nodeError(ns, L"The root node was gathering generated states from worker nodes, but received an unexpected "
                          L"message from worker %d, instead.",
                      list[k]);
            return QOV_S_BADARG;
        }
    }
    bool failed = false;
    int32_t room = 0;
    ostrelRecvInt(&room, ns->baseCaptain);
    char* buf = room >= 0 ? static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(room > 0 ? room : 1))) : nullptr;
    uint8_t yes = buf != nullptr ? 1 : 0;
    ostrel_MPI_Send(&yes, 1, t->typeByte, ns->baseCaptain, 0, t->commWorld);
    if (buf != nullptr) {
        ostrel_MPI_Recv(buf, room / 8, t->typeDouble, ns->baseCaptain, 0, t->commWorld, nullptr);
        ostrelWriteInt(ns, room);
        QOVWriteToClient(ns->client, buf, room);
    } else {
        failed = true;
        room = 0;
        ostrelWriteInt(ns, 0);
    }
    for (int32_t k = 0; k < listed; ++k) {
        int32_t bytes = 0, records = 0;
        ostrelRecvInt(&bytes, list[k]);
        ostrelRecvInt(&records, list[k]);
        uint8_t answer = 0;
        if (!failed && bytes >= 0 && records >= 0 && bytes > room) {
            release(ns, buf);
            buf = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(bytes)));
            room = buf != nullptr ? bytes : 0;
            if (buf == nullptr) failed = true;
        }
        if (!failed && bytes >= 0 && records >= 0) answer = 1;
        ostrel_MPI_Send(&answer, 1, t->typeByte, list[k], 0, t->commWorld);
        if (answer == 0) {
            if (bytes < 0 || records < 0) failed = true;
            continue;
        }
        for (int32_t r = 0; r < records; ++r) {
            ostrel_MPI_Recv(buf, bytes / 8, t->typeDouble, list[k], 0, t->commWorld, nullptr);
            ostrelWriteInt(ns, bytes);
            QOVWriteToClient(ns->client, buf, bytes);
        }
    }
    ostrelWriteInt(ns, 0);
    release(ns, buf);
    if (failed) {
        nodeError(ns, L"There is not enough memory on the root node to receive simulated market states.");
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/* ======================================================= Step 22 and method 7 */

namespace {

/* Name length without trailing blanks or NULs. */
int32_t trimmedLength(const char* name, int32_t n) {
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    return n;
}

void fillVariable(MonteVariable* v, const NameInfo& d) {
    memcpy(v->name, d.name, sizeof v->name);
    v->nameLength = trimmedLength(d.name, 32);
    v->kind = d.kind;
    v->width = d.attr[0];
    v->offset = d.attr[1] - 8;
}

/* The client's rest of step 22's rows, drained after a refusal: lengths and bytes until a length of 0. */
QovStatus drainRows(GeneralNode* g) {
    for (;;) {
        int32_t len = 0;
        const QovStatus st = ostrelReadInt(g, &len);
        if (st != QOV_OK) return st;
        if (len <= 0) return QOV_OK;
        if (QOVReadFromClient(g->node->client, nullptr, len, nullptr) == OSTREL_S_CLIENT) return OSTREL_S_CLIENT;
    }
}

}  // namespace

void monteFillSettings(const CaptainNode* c, MonteSettings* s, MonteVariable* table, int32_t entries) {
    const NodeState* ns = c->node;
    const int32_t n = riskFactors(ns);
    memset(s, 0, sizeof *s);
    memset(table, 0, static_cast<size_t>(entries) * sizeof(MonteVariable));
    s->flags = 0x2;
    s->textLength = c->monteTextLength;
    s->threads = ns->options.threadsPerNode;
    s->replications = c->dealtStates;
    s->baseDate = ns->options.baseDate;
    s->horizons = ns->horizons;
    s->horizonValues = ns->horizonValues;
    s->text = c->monteText;
    s->variables = table;
    s->variableCount = entries;
    s->encoding = rskEncoding(ns->methodInstance);
    if (entries < 1) return;
    memcpy(table[0].name, "date", 4);
    table[0].nameLength = 4;
    table[0].kind = 1;
    table[0].width = 8;
    table[0].offset = 0;
    for (int32_t i = 1; i <= n && i < entries && i + 1 < c->stateVarCount; ++i) fillVariable(&table[i], c->stateVars[i + 1]);
    for (int32_t k = 0; k < c->monteVarCount && n + 1 + k < entries; ++k) fillVariable(&table[n + 1 + k], c->monteVars[k]);
}

QovStatus GeneralMCStates(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = ns->ownRank, n = riskFactors(ns), m = ns->options.historyRows;
    int32_t L = 0;
    QovStatus st = ostrelReadInt(g, &L);
    if (st != QOV_OK) L = 0;
    ostrelBcastInt(&L, G);
    if (L < 1) {
        if (st == QOV_OK) {
            nodeError(ns, L"The Monte Carlo model text has %d bytes.", L);
            st = QOV_S_BADARG;
        }
    } else {
        char* text = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
        QovStatus got = QOVReadFromClient(ns->client, text, L, nullptr);
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(text, L, t->typeChar, G, -1, t->commWorld, G, &moved);
        if (got == OSTREL_S_NULLBUF) got = QOV_S_NOMEM;
        if (st == QOV_OK) st = got;
        release(ns, text);
        int32_t K = 0;
        if (st == QOV_OK && (st = ostrelReadInt(g, &K)) == QOV_OK && K < 0) {
            nodeError(ns, L"The Monte Carlo model has %d extra variables.", K);
            st = QOV_S_BADARG;
        }
        if (st != QOV_OK) K = 0;
        ostrelBcastInt(&K, G);
        if (K > 0) {
            NameInfo* vars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(K) * sizeof(NameInfo)));
            NameInfo one{};
            for (int32_t k = 0; k < K; ++k) {
                NameInfo* r = vars != nullptr ? &vars[k] : &one;
                if (ostrel_gridReadNameInfo(g, r, 1) != QOV_OK && st == QOV_OK) st = OSTREL_S_CLIENT;
                if (ostrel_bcastNameInfo(ns->base.pool, r, 1, G, t->commWorld, G) != QOV_OK && st == QOV_OK) st = OSTREL_S_MPI;
            }
            if (vars == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
            for (int32_t k = 0; vars != nullptr && k < K; ++k) release(ns, vars[k].text);
            release(ns, vars);
        }
        const int64_t R = 8LL * (static_cast<int64_t>(n) + K + 1);
        char* row = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(R)));
        if (row == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
        /* rows until 0; a row that cannot be taken ends them for the Captains, and the client's rest is drained */
        for (int32_t rows = 0;;) {
            int32_t len = 0;
            if (st == QOV_OK && (st = ostrelReadInt(g, &len)) != QOV_OK) len = 0;
            if (st != QOV_OK || len == 0) {
                if (st != QOV_OK && st != OSTREL_S_CLIENT && len != 0) drainRows(g);
                len = 0;
                ostrelBcastInt(&len, G);
                break;
            }
            if (static_cast<int64_t>(len) != R || rows >= m) {
                nodeError(ns, rows >= m ? L"Monte Carlo data row %d is beyond the %d rows announced."
                                        : L"Monte Carlo data row %d has %d bytes instead of the row length.",
                          rows + 1, rows >= m ? m : len);
                st = QOV_S_BADARG;
                if (len > 0) QOVReadFromClient(ns->client, nullptr, len, nullptr);
                drainRows(g);
                len = 0;
                ostrelBcastInt(&len, G);
                break;
            }
            ostrelBcastInt(&len, G);
            if ((st = QOVReadFromClient(ns->client, row, len, g->doubleMap)) != QOV_OK) memset(row, 0, static_cast<size_t>(len));
            ostrel_MPI_Bcast(row, len, t->typeChar, G, t->commWorld);
            ++rows;
            if (st != QOV_OK) {
                len = 0;
                ostrelBcastInt(&len, G);
                break;
            }
        }
        release(ns, row);
    }
    if (journalsToClient(g, 0) != QOV_OK) return QOV_S_BADARG;
    const QovStatus sync = genSyncPoint(g, st);
    ostrelWriteInt(ns, sync == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return sync == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

namespace {

void forgetMonteInputs(CaptainNode* c) {
    NodeState* ns = c->node;
    release(ns, c->monteText);
    release(ns, c->monteRows);
    for (int32_t k = 0; c->monteVars != nullptr && k < c->monteVarCount; ++k) release(ns, c->monteVars[k].text);
    release(ns, c->monteVars);
    c->monteText = nullptr;
    c->monteTextLength = 0;
    c->monteRows = nullptr;
    c->monteRowCount = 0;
    c->monteVars = nullptr;
    c->monteVarCount = 0;
}

}  // namespace

QovStatus CpnMCStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = ns->generalRank, n = riskFactors(ns), m = ns->options.historyRows;
    forgetMonteInputs(c);
    QovStatus st = QOV_OK;
    const int32_t L = takeIntFrom(G);
    if (L <= 0) {
        st = QOV_S_BADARG;
    } else {
        c->monteText = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L) + 1));
        qovrSendRecvBcast(c->monteText, L, t->typeChar, G, -1, t->commWorld, ns->ownRank, &st);
        if (c->monteText != nullptr) {
            c->monteText[L] = 0;
            c->monteTextLength = L;
        }
        const int32_t K = takeIntFrom(G);
        if (K >= 1) {
            c->monteVars = static_cast<NameInfo*>(ostrelAlloc(ns, static_cast<uint64_t>(K) * sizeof(NameInfo)));
            NameInfo one{};
            for (int32_t k = 0; k < K; ++k) {
                const QovStatus got = ostrel_bcastNameInfo(ns->base.pool, c->monteVars != nullptr ? &c->monteVars[k] : &one,
                                                           1, G, t->commWorld, ns->ownRank);
                if (got != QOV_OK && st == QOV_OK) st = got;
            }
            if (c->monteVars == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
            c->monteVarCount = c->monteVars != nullptr ? K : 0;
        }
        const int64_t width = static_cast<int64_t>(n) + (K > 0 ? K : 0) + 1;
        c->monteRows = static_cast<double*>(ostrelAlloc(ns, static_cast<uint64_t>(m > 0 ? m : 1) * width * 8));
        for (;;) {
            const int32_t len = takeIntFrom(G);
            if (len == 0) break;
            const bool fits = c->monteRows != nullptr && len == 8 * width && c->monteRowCount < m;
            QovStatus moved = QOV_OK;
            qovrSendRecvBcast(fits ? c->monteRows + c->monteRowCount * width : nullptr, len, t->typeChar, G, -1,
                              t->commWorld, ns->ownRank, &moved);
            if (fits) ++c->monteRowCount;
            else if (st == QOV_OK) st = c->monteRows == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        }
        if (st == OSTREL_S_NULLBUF) st = QOV_S_NOMEM;
    }
    journalToGeneral(c, JNL_NODE);
    if (capSyncPoint(st) == QOV_OK) return QOV_OK;
    forgetMonteInputs(c);
    return OSTREL_S_STOP;
}

QovStatus CpnComputeMCStates(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int64_t start = t->clockMs();
    const int32_t entries = riskFactors(ns) + c->monteVarCount + 1;
    MonteVariable* table = static_cast<MonteVariable*>(ostrelAlloc(ns, static_cast<uint64_t>(entries) * sizeof(MonteVariable)));
    if (table == nullptr) return QOV_S_NOMEM;
    MonteSettings settings;
    monteFillSettings(c, &settings, table, entries);
    const int32_t mode = (ns->options.quietFlags & 0x8) != 0 ? 1 : (ns->options.quietFlags & 0x20) != 0 ? 2 : 0;
    QovStatus st = QOV_OK;
    c->monte = qovrsamontInit(c, &settings, table, c->stateRow, ns->options.marketRowWidth, c->draws, mode);
    if (c->monte == nullptr) {
        release(ns, table);
        nodeError(ns, L"Initialization of MONTE CARLO simulation failed.");
        st = QOV_S_BADARG;
    } else if ((st = qovrsamontRunBasecase(c->monte, c->stateRow)) != QOV_OK) {
        nodeError(ns, L"During MONTE CARLO simulation, base case risk factor transformations failed.");
    } else if ((st = qovrsamontRun(c->monte, c->monteRows, ns->options.historyRows)) != QOV_OK) {
        nodeError(ns, L"Execution of MONTE CARLO simulation failed.");
    }
    if (st == QOV_OK && !generic(ns) && ns->errJnl != nullptr) {
        const int64_t now = t->clockMs();
        qovlMessageToJnl(ns->errJnl, QOV_LVL_NOTE, L"Generation of %d market states at %d horizons: %.3f seconds.", 0,
                         c->dealtStates, ns->horizons, static_cast<double>(now - start) / 1000.0);
        ns->timerMark = now;
    }
    forgetMonteInputs(c);
    return st;
}

void CapShutdownMonteStateGeneration(CaptainNode* c) {
    if (c->monte == nullptr) return;
    qovrsamontTerm(c->monte);
    c->monte = nullptr;
}
