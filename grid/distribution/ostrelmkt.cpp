/*
** Market states on the grid (module ostrelmkt): the covariance bands and
** their tasks, the pricing threads' rows of X'X. The step halves of the
** module live in ostrelmkt_*.cpp: steps 3 and 24 (ostrelmkt_factors.cpp),
** step 18 (ostrelmkt_clientstates.cpp), step 32 and the states sent back
** (ostrelmkt_statesback.cpp), step 22 and method 7 (ostrelmkt_montecarlo.cpp).
** The compute object runs the band tasks.
*/
#include "grid/distribution/ostrelmkt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "grid/node/rskvarindex.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/stats/qovrskvec.h"
#include "grid/pricing/qovrsaoutv.h"
#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovjnl.h"

#include "grid/distribution/ostrelmkt_internal.h"

using namespace ostrelmkt_internal;

/* ======================================================= Covariance bands */

void covBandBounds(int32_t n, int32_t G, int32_t g, int32_t* first, int32_t* end) {
    // Rows 0..n form an upper triangle, row i holding n+1-i doubles. The G bands are cut so that
    // each holds about the same number of doubles, not the same number of rows.
    const int32_t rows = n + 1;
    const int32_t Gp = G < rows ? G : rows;
    // A band number past the last usable one gets the empty range rows..rows, which callers see as
    // end <= first.
    if (Gp < 1 || g >= Gp) {
        *first = *end = rows;
        return;
    }
    // The rows from f on hold about (rows-f)²/2 doubles, hence the square roots. With n=9 and G=4,
    // S is 5 and the bands are 0..2, 2..3, 3..5 and 5..10 (end excluded), holding 19, 8, 13 and 15
    // doubles. One band's end and the next one's first come from the same expression, so no row is
    // lost or shared. Band 0 starts at a literal 0 because rounding in S*sqrt(Gp) could otherwise
    // drop row 0.
    const double S = static_cast<double>(rows) / std::sqrt(static_cast<double>(Gp));
    *first = g == 0 ? 0 : rows - static_cast<int32_t>(S * std::sqrt(static_cast<double>(Gp - g)));
    *end = rows - static_cast<int32_t>(S * std::sqrt(static_cast<double>(Gp - g - 1)));
}

int64_t covBandDoubles(int32_t n, int32_t first, int32_t end) {
    const int64_t f = first, e = end;
    // Closed form of the sum of n+1-i over first..end-1, in 64 bits because it grows with the
    // square of n. For n=9 and rows 3..4: (12-25-5)/2 + 11*2 = 13, which is 7+6.
    return (f * (f + 1) - e * e - e) / 2 + (static_cast<int64_t>(n) + 2) * (e - f);
}

double covTolerance(const OSTREL_OPTIONS& o) {
    const double t = o.singularTolerance;
    // Zero, negative and NaN settings all fall back to the default, so the tolerance used is above
    // zero.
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
    // The pointer returned is to the row's diagonal element: column k of row i is at [k-i], not at
    // [k].
    if (b->rows == nullptr || i < b->first || i >= b->end) return nullptr;
    if (skipRejected && b->flags[i - b->first] == '0') return nullptr;
    /* through the band index; a row it does not hold is found by adding up the lengths of the rows before it */
    if (double* at = covIndexedRow(b->index, i)) return at;
    return b->rows + (rowStart(b->n, i) - rowStart(b->n, b->first));
}

double* covIndexedRow(const CovRowIndex* x, int32_t i) {
    if (x == nullptr || x->tree == nullptr) return nullptr;
    // The key searched for is the row number itself; a null result sends covBandRow to its
    // arithmetic.
    const auto* node = static_cast<const CovRowNode*>(x->avl->find(x->tree, &i));
    return node != nullptr ? node->at : nullptr;
}

void covFreeRowIndex(ThreadCtx* t) {
    CovRowIndex* x = t->rowTree;
    if (x == nullptr) return;
    // The tree goes before the pool that holds its nodes, and the extension goes last because the
    // tree is destroyed through it. Each part is tested on its own, so a half-built index can be
    // freed too.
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
    // Stored in the thread before anything else is created, so that covFreeRowIndex can clean up
    // after any failure below.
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
    // This one test covers all three creations: the pool is made only if the tree exists, and the
    // tree only if the extension loaded.
    if (x->pool == nullptr) {
        covFreeRowIndex(t);
        return QOV_S_NOMEM;
    }
    const int32_t n = t->owner->shape.riskFactors;
    double* at = t->bandRows;
    for (int32_t r = t->bandStart; r < t->bandEnd; ++r) {
        // Nodes are taken from blocks of perBlock; 45 rows use three blocks of 20. Only the
        // current block is remembered, since destroying the pool releases them all.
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
        // Row r has n+1-r doubles and the next row follows directly. This must agree with the
        // layout that covAccumulate walks and covBandDoubles sizes.
        at += n + 1 - r;
    }
    return QOV_OK;
}

void covAccumulate(CovBand* b, const double* x, const uint8_t* present) {
    if (b->rows == nullptr) return;
    // Counts run over columns first..n, beyond the band's own rows, because row 0 is later divided
    // column by column. The present flags affect only these counts: a missing value must be 0 in x
    // to stay out of the products.
    for (int32_t j = b->first; j <= b->n; ++j)
        if (present[j] != 0) ++b->counts[j - b->first];
    double* row = b->rows;
    for (int32_t i = b->first; i < b->end; ++i) {
        const int32_t len = b->n + 1 - i;
        // Row i gains x[i] times x[i..n]. For x = {1, 2, 3}, row 0 gains 1 2 3, row 1 gains 4 6
        // and row 2 gains 9. A zero x[i] would add nothing.
        if (x[i] != 0) hzvaxpy(row, row, x + i, len, x[i]);
        row += len;
    }
}

namespace {

/* Rows from..end-1 of the band take pivot row i (p[0] its diagonal); the first update sets a row's baseline. */
void eliminateRows(CovBand* b, const double* p, int32_t i, int32_t from) {
    for (int32_t j = from; j < b->end; ++j) {
        double* row = covBandRow(b, j, false);
        // Clears column i from row j. With p = {4, 2, 6}, i=0 and j=1, alpha is -0.5 and a row {5,
        // 7} becomes {4, 4}. The callers make sure p[0] is above zero.
        const double alpha = p[j - i] / -p[0];
        hzvaxpy(row, row, p + (j - i), b->n + 1 - j, alpha);
        double& base = b->baseline[j - b->first];
        // NaN marks a row that no pivot has reached yet. The baseline is a share of the diagonal
        // left after that first update and then stays fixed, so later pivots are judged against
        // it.
        if (std::isnan(base)) base = b->tolerance * row[0];
    }
}

}  // namespace

void covEliminate(CovBand* b, const double* p, int32_t i) {
    // Cleared first, so it ends as 1 only in the band that owns pivot i and accepts it.
    b->acceptedFlag = 0;
    if (b->rows == nullptr || i >= b->end) return;
    if (i < b->first) {
        // The pivot's baseline belongs to another band, so only the absolute tolerance can be
        // tested here. A row cleared to zero fails it and changes nothing.
        if (b->tolerance > p[0]) return;
        eliminateRows(b, p, i, b->first);
        return;
    }
    const double base = b->baseline[i - b->first];
    // A row without a baseline is accepted as it stands. Otherwise the diagonal must be strictly
    // above the baseline; one equal to it is rejected.
    if (std::isnan(base) || base < p[0]) {
        ++b->accepted;
        b->acceptedFlag = 1;
        // A pivot accepted for want of a baseline may still have a zero diagonal; it is counted
        // but not divided by.
        if (p[0] > 0) eliminateRows(b, p, i, i + 1);
        return;
    }
    if (b->flags[i - b->first] == '1') {
        // A rejected row is zeroed and flagged '0', which covBandRow, covScale and IsRowSingular
        // read afterwards.
        memset(covBandRow(b, i, false), 0, static_cast<size_t>(b->n + 1 - i) * 8);
        b->flags[i - b->first] = '0';
    }
}

void covScale(CovBand* b) {
    if (b->rows == nullptr) return;
    for (int32_t j = b->first; j < b->end; ++j) {
        double* row = covBandRow(b, j, false);
        const int32_t len = b->n + 1 - j;
        // Row 0 turns into per-column averages, each sum divided by its own column's count, and is
        // not scaled like the others.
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
        // Dividing by sqrt((cnt-1)*d) leaves sqrt(d/(cnt-1)) on the diagonal: with cnt=5 and d=16,
        // s is 8 and the diagonal becomes 2. A count of 0 or 1, or a diagonal not above its
        // baseline, gives s = 0 and the row is cleared.
        const double s = cnt != 0 && d > b->baseline[j - b->first] ? std::sqrt((cnt - 1.0) * d) : 0.0;
        if (s > b->tolerance) zvscl11(row, row, len, 1.0 / s);
        else memset(row, 0, static_cast<size_t>(len) * 8);
    }
}

namespace {

/* The band of a pricing thread as the tasks see it; the column counts follow the rows in one block. */
CovBand bandOf(ThreadCtx* t) {
    // The view shares the thread's arrays, so changes to rows, counts, flags and baselines take
    // effect directly. The two scalars are copies, which is why CovEliminateTask hands them back
    // through keepBand.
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
    // A band can be empty even with enough rows: n=3 and G=4 give band 2 the range 2..2.
    if (t->bandEnd <= t->bandStart) return QOV_OK;
    // The first observation allocates the band, zeroed because covAccumulate only adds; later
    // calls reuse it.
    if (t->bandRows == nullptr) {
        const int32_t n = t->owner->shape.riskFactors;
        const int64_t size = covBandDoubles(n, t->bandStart, t->bandEnd);
        if (size > COV_BAND_LIMIT) return QOV_S_NOMEM; /* as a band that cannot be allocated */
        // Room for the n+1-bandStart int32 counts in whole doubles, rounded up: n=9 and
        // bandStart=3 need 7 counts, so 4 doubles.
        const int64_t counts = (static_cast<int64_t>(n) + 2 - t->bandStart) / 2;
        t->bandRows =
            static_cast<double*>(t->pool->alloc(t->pool, static_cast<uint64_t>(size + counts) * 8, QOV_ALLOC_ZERO));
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
    // data is the pivot row starting at its diagonal and index is its row number; every thread is
    // meant to see the same pivot, whichever band owns it.
    covEliminate(&b, static_cast<const double*>(t->task->data), t->task->index);
    keepBand(t, b);
    return QOV_OK;
}

QovStatus CovScaleTask(ThreadCtx* t) {
    CovBand b = bandOf(t);
    covScale(&b);
    return QOV_OK;
}

int32_t IsRowSingular(QovrskPrivate* q, int32_t row) {
    // Gives 1 for a rejected row, 0 for one not rejected or without flags yet, and -1 when no
    // thread's band holds the row.
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (row >= t->bandStart && row < t->bandEnd) {
            const CovBand b = bandOf(t);
            return b.flags != nullptr && b.flags[row - b.first] == '0' ? 1 : 0;
        }
    }
    return -1;
}

double* GetRow(QovrskPrivate* q, int32_t row, int32_t skipRejected) {
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (row >= t->bandStart && row < t->bandEnd) {
            const CovBand b = bandOf(t);
            // Points into the owning thread's band rather than at a copy, so it lasts only as long
            // as that band's storage.
            return covBandRow(&b, row, skipRejected != 0);
        }
    }
    return nullptr;
}
