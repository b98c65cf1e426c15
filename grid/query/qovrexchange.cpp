/*
** The Captains' exchange of by-state prices into by-position rows. Each
** Captain priced every position over its own share of the run's market
** states; a cube stored by positions needs each position's every state on
** the one Captain that owns it. The Captains meet in pairs, round by
** round, and ask each other for the states of their own rows, a block of
** rows at a time, one thread part of the rows per pass; each Captain
** assembles the cube rows of its rows and writes them to its PRICES slice.
*/
#include "grid/query/qovrexchange.h"

#include <cstring>

#include "grid/distribution/qovrpos.h"
#include "grid/pricing/qovrskcap.h"
#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrsknodefile.h"
#include "qovext.h"
#include "qovjnl.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr QovStatus kFailed = 0x803FC009u;

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int32_t max32(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

void* poolAlloc(QOVPool* p, int64_t bytes) {
    return p->alloc(p, static_cast<uint64_t>(bytes > 0 ? bytes : 1), QOV_ALLOC_ZERO);
}

/* The states [a, b) of a part that fall in [e, f); false when none do. */
bool overlap(const BucketPart& part, int32_t e, int32_t f, int32_t* a, int32_t* b) {
    *a = max32(part.first, e);
    *b = min32(part.first + part.count, f);
    return *a < *b;
}

/* The states of bucket k inside the states of full-range part p: [e, f), false when none. */
bool passRange(const RowsExchange* x, const StateBucket* k, int32_t p, int32_t* e, int32_t* f) {
    const BucketPart& fp = x->full->parts[p];
    *e = max32(k->first, fp.first);
    *f = min32(k->first + k->states, fp.first + fp.count);
    return *e < *f;
}

void fail(RowsExchange* x, QovStatus st) {
    if (x->error == QOV_OK) x->error = st != QOV_OK ? st : kFailed;
}

/* Row r of this Captain's thread part q, or null with the failure recorded. */
const uint8_t* ownRow(RowsExchange* x, int32_t q, int32_t r) {
    RowIter* it = x->iters != nullptr ? x->iters[q] : nullptr;
    QovStatus st = it != nullptr ? qovrriSetRowIterToIndex(it, r) : kFailed;
    const void* d = st == QOV_OK ? qovrriGetData(it) : nullptr;
    if (d == nullptr) {
        fail(x, st != QOV_OK ? st : kFailed);
        return nullptr;
    }
    return static_cast<const uint8_t*>(d);
}

/* Bytes of a bucket's prices in a cell row: its states at every horizon. */
int64_t cellPrices(const RowsExchange* x, const StateBucket* b) {
    return static_cast<int64_t>(x->H) * b->states * x->stateBytes;
}

/* Bytes of a cube row of base cells: every state at every horizon, then the extras. */
int64_t cellRow(const RowsExchange* x) { return cellPrices(x, x->full) + x->extrasBytes; }

/* The cell of row r of this Captain's base cells, or null with the failure recorded. */
const BaseCell* cellAt(RowsExchange* x, int32_t r) {
    RowIter* it = x->iters != nullptr ? x->iters[0] : nullptr;
    QovStatus st = it != nullptr ? qovrriSetRowIterToIndex(it, r) : kFailed;
    const BaseCell* c = st == QOV_OK ? qovrriGetBasecell(it) : nullptr;
    if (c == nullptr || c->values == nullptr) {
        fail(x, st != QOV_OK ? st : kFailed);
        return nullptr;
    }
    return c;
}

/* The status agreed over the mesh: 0 when no Captain failed; a Captain that did not fail takes the peers' failure. */
QovStatus agree(QovGridHandle mesh, QovStatus own) {
    GridFunctionSlots* t = ostrelTable();
    int32_t v = own != QOV_OK ? static_cast<int32_t>(own | 0x80000000u) : 0;
    if (ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opMin, mesh) != QOV_OK && own == QOV_OK)
        return TWVS1_XCHG_ERR_FROMPEER;
    if (v == 0) return QOV_OK;
    return own != QOV_OK ? own : TWVS1_XCHG_ERR_FROMPEER;
}

/* ---------------------------------------------------------- Packing */

/*
** This Captain's values of the requester's rows s .. s + n - 1 (in the
** requester's list) for the states of pass p: row by row, own part by own
** part, horizon by horizon, V values per state.
*/
void valuesToSendBuffer(int32_t p, RowsExchange* x, const StateBucket* req, int32_t s, int32_t n) {
    const QovStatus before = x->phase;
    x->phase = TWVS1_XCHG_ST_RX_SENDBUF;
    x->packed = 0;
    if (s < 0 || n < 0 || n > x->B || static_cast<int64_t>(s) + n > req->rowCount) {
        fail(x, kFailed);
        return;
    }
    if (x->baseCells != 0) {
        /* each row's prices of this Captain's states, then its position entries' statistics in list order */
        uint8_t* out = x->send;
        const int64_t own = cellPrices(x, x->own);
        /* the own block's cells are kept for its base case, which follows the packing */
        const bool mine = req == x->own && x->ownCells != nullptr;
        if (mine) {
            x->ownCellsFrom = s;
            x->ownCellsHeld = 0;
        }
        for (int32_t i = 0; i < n && own > 0; ++i) {
            const BaseCell* c = cellAt(x, req->rows[s + i]);
            if (c == nullptr) return;
            if (mine) x->ownCells[x->ownCellsHeld++] = c;
            if (own > x->send + x->sendSize - out) {
                fail(x, kFailed);
                return;
            }
            memcpy(out, c->values, static_cast<size_t>(own));
            out += own;
            for (const BaseCellPosition* e = c->firstPos; e != nullptr; e = e->next) {
                if (e->values == nullptr || x->cellBytes > x->send + x->sendSize - out) {
                    fail(x, kFailed);
                    return;
                }
                memcpy(out, e->values, static_cast<size_t>(x->cellBytes));
                out += x->cellBytes;
            }
        }
        x->packed = out - x->send;
        x->phase = before;
        return;
    }
    int32_t e = 0, f = 0;
    if (!passRange(x, x->own, p, &e, &f)) {
        x->phase = before;
        return;
    }
    uint8_t* out = x->send;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = req->rows[s + i];
        for (int32_t q = 0; q < x->T; ++q) {
            const BucketPart& op = x->own->parts[q];
            int32_t a = 0, b = 0;
            if (!overlap(op, e, f, &a, &b)) continue;
            const uint8_t* row = ownRow(x, q, r);
            if (row == nullptr) return;
            const int64_t run = static_cast<int64_t>(b - a) * x->stateBytes;
            for (int32_t h = 0; h < x->H; ++h) {
                memcpy(out, row + h * op.perHorizon + static_cast<int64_t>(a - op.first) * x->stateBytes,
                       static_cast<size_t>(run));
                out += run;
            }
        }
    }
    x->packed = out - x->send;
    x->phase = before;
}

/* Bytes the sender packs per row for pass p. */
int64_t packedRowBytes(const RowsExchange* x, const StateBucket* snd, int32_t p) {
    int32_t e = 0, f = 0;
    return passRange(x, snd, p, &e, &f) ? static_cast<int64_t>(f - e) * x->H * x->stateBytes : 0;
}

/*
** Base cells: the packed rows of snd into cube rows done .. done + n - 1
** of the block, its states where the full range keeps them, its entries'
** statistics merged into the held ones (this Captain's own are in place).
*/
void placeCells(RowsExchange* x, const StateBucket* snd, int32_t done, int32_t n, int64_t bytes) {
    const int64_t price = cellPrices(x, snd);
    int64_t want = 0;
    for (int32_t i = 0; i < n && price > 0; ++i) want += price + x->heldEntries[done + i] * x->cellBytes;
    if (bytes != want) {
        qovlMessageToJnl(x->journal, QOV_LVL_ERROR, L"Captain %d sent %lld bytes of base cells for %d rows.", 0, snd->index,
                         static_cast<long long>(bytes), n);
        fail(x, kFailed);
        return;
    }
    if (price == 0) return;
    /*
    ** Where the sender's parts fall in the full range is the same for every
    ** row: both split contiguous states, so their overlaps number fewer
    ** than 2T.
    */
    int32_t runs = 0;
    for (int32_t q = 0; q < x->T; ++q) {
        const BucketPart& sp = snd->parts[q];
        for (int32_t k = 0; k < x->T && sp.count > 0; ++k) {
            const BucketPart& fp = x->full->parts[k];
            int32_t a = 0, b = 0;
            if (!overlap(fp, sp.first, sp.first + sp.count, &a, &b)) continue;
            if (x->runs == nullptr || runs >= 2 * x->T) {
                fail(x, kFailed);
                return;
            }
            x->runs[runs++] = CellRun{fp.offset + static_cast<int64_t>(a - fp.first) * x->stateBytes,
                                      sp.offset + static_cast<int64_t>(a - sp.first) * x->stateBytes, fp.perHorizon,
                                      sp.perHorizon, static_cast<int64_t>(b - a) * x->stateBytes};
        }
    }
    const int64_t row = cellRow(x);
    const uint8_t* in = x->send;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* dst = x->cube + static_cast<int64_t>(i) * row;
        for (int32_t u = 0; u < runs; ++u) {
            const CellRun& c = x->runs[u];
            for (int32_t h = 0; h < x->H; ++h)
                memcpy(dst + c.to + h * c.toStep, in + c.from + h * c.fromStep, static_cast<size_t>(c.bytes));
        }
        in += price;
        const int32_t m = x->heldEntries[done + i];
        /* every packed piece is whole doubles from the buffer's start, so the statistics are aligned */
        for (int32_t e = 0; e < m && snd != x->own; ++e)
            mergeCellStatistics(x->heldStats[done + i] + static_cast<int64_t>(e) * x->W,
                                reinterpret_cast<const double*>(in + e * x->cellBytes), x->H, x->V);
        in += m * x->cellBytes;
    }
}

/* The packed rows of the send buffer (from snd, bytes of them) into the first n rows of the cube buffer for pass p. */
void xferBufToCubeBuf(RowsExchange* x, const StateBucket* snd, int32_t done, int32_t n, int32_t p, int64_t bytes) {
    const QovStatus before = x->phase;
    x->phase = TWVS1_XCHG_ST_RX_CUBEBUF;
    if (x->baseCells != 0) {
        placeCells(x, snd, done, n, bytes);
        if (x->error == QOV_OK) x->phase = before;
        return;
    }
    int32_t e = 0, f = 0;
    if (!passRange(x, snd, p, &e, &f)) {
        x->phase = before;
        return;
    }
    if (bytes != static_cast<int64_t>(n) * packedRowBytes(x, snd, p)) {
        qovlMessageToJnl(x->journal, QOV_LVL_ERROR, L"Captain %d sent %lld bytes of prices for %d rows.", 0, snd->index,
                         static_cast<long long>(bytes), n);
        fail(x, kFailed);
        return;
    }
    const BucketPart& fp = x->full->parts[p];
    const uint8_t* in = x->send;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* dst = x->cube + static_cast<int64_t>(i) * fp.cubeRow;
        for (int32_t q = 0; q < x->T; ++q) {
            int32_t a = 0, b = 0;
            if (!overlap(snd->parts[q], e, f, &a, &b)) continue;
            const int64_t run = static_cast<int64_t>(b - a) * x->stateBytes;
            for (int32_t h = 0; h < x->H; ++h) {
                memcpy(dst + h * fp.perHorizon + static_cast<int64_t>(a - fp.first) * x->stateBytes, in, static_cast<size_t>(run));
                in += run;
            }
        }
    }
    x->phase = before;
}

/* The base case and other values of own rows [done, done + g) after the last pass's states. */
void extrasToCubeBuf(RowsExchange* x, int32_t done, int32_t g) {
    if (x->extrasBytes <= 0) return;
    const QovStatus before = x->phase;
    x->phase = TWVS1_XCHG_ST_RX_BCBUF;
    if (x->baseCells != 0) {
        const int64_t own = cellPrices(x, x->own), all = cellPrices(x, x->full), row = cellRow(x);
        /* the cells the block's packing found; a Captain without states packed none and looks them up here */
        const bool found = x->ownCells != nullptr && x->ownCellsFrom == done && x->ownCellsHeld >= g;
        for (int32_t i = 0; i < g; ++i) {
            const BaseCell* c = found ? x->ownCells[i] : cellAt(x, x->own->rows[done + i]);
            if (c == nullptr) return;
            memcpy(x->cube + static_cast<int64_t>(i) * row + all, reinterpret_cast<const uint8_t*>(c->values) + own,
                   static_cast<size_t>(x->extrasBytes));
        }
        x->phase = before;
        return;
    }
    const int32_t last = x->T - 1;
    const BucketPart& fp = x->full->parts[last];
    const BucketPart& op = x->own->parts[last];
    for (int32_t i = 0; i < g; ++i) {
        const uint8_t* row = ownRow(x, last, x->own->rows[done + i]);
        if (row == nullptr) return;
        memcpy(x->cube + static_cast<int64_t>(i) * fp.cubeRow + fp.K, row + op.K, static_cast<size_t>(x->extrasBytes));
    }
    x->phase = before;
}

/* ------------------------------------------------------- One pair */

/* This Captain asks partner k for its states of own rows [done, done + g) of pass p. */
void request(RowsExchange* x, int32_t k, int32_t p, int32_t done, int32_t g) {
    GridFunctionSlots* t = ostrelTable();
    const QovStatus before = x->phase;
    x->phase = TWVS1_XCHG_ST_RX_RCVROWS;
    int32_t n = x->error == QOV_OK ? g : 0;
    QovStatus st = ostrel_MPI_Send(&n, 1, t->typeInt32, k, 0, x->mesh);
    if (n > 0) {
        int32_t s = done;
        if (st == QOV_OK) st = ostrel_MPI_Send(&s, 1, t->typeInt32, k, 0, x->mesh);
        int64_t bytes = 0;
        if (st == QOV_OK) st = ostrel_MPI_Recv(&bytes, 1, t->typeInt64, k, 0, x->mesh, nullptr);
        if (st == QOV_OK && (bytes < 0 || bytes > x->sendSize)) {
            /* more than the buffer holds: the pair is out of step */
            qovlMessageToJnl(x->journal, QOV_LVL_ERROR, L"Captain %d offered %lld bytes of prices for %d rows.", 0, k,
                             static_cast<long long>(bytes), n);
            st = kFailed;
        } else if (st == QOV_OK && bytes > 0) {
            st = ostrel_MPI_Recv(x->send, bytes, t->typeByte, k, 0, x->mesh, nullptr);
            if (st == QOV_OK) xferBufToCubeBuf(x, x->buckets[k], done, n, p, bytes);
        }
    }
    if (st != QOV_OK) fail(x, st);
    if (x->error == QOV_OK) x->phase = before;
}

/* This Captain answers partner k's request for pass p. */
void serve(RowsExchange* x, int32_t k, int32_t p) {
    GridFunctionSlots* t = ostrelTable();
    const QovStatus before = x->phase;
    x->phase = TWVS1_XCHG_ST_RX_SENDROWS;
    int32_t n = 0;
    QovStatus st = ostrel_MPI_Recv(&n, 1, t->typeInt32, k, 0, x->mesh, nullptr);
    if (st == QOV_OK && n > 0) {
        int32_t s = 0;
        st = ostrel_MPI_Recv(&s, 1, t->typeInt32, k, 0, x->mesh, nullptr);
        int64_t bytes = 0;
        if (st == QOV_OK && x->error == QOV_OK) {
            valuesToSendBuffer(p, x, x->buckets[k], s, n);
            if (x->error == QOV_OK) bytes = x->packed;
        }
        if (st == QOV_OK) st = ostrel_MPI_Send(&bytes, 1, t->typeInt64, k, 0, x->mesh);
        if (st == QOV_OK && bytes > 0) st = ostrel_MPI_Send(x->send, bytes, t->typeByte, k, 0, x->mesh);
    }
    if (st != QOV_OK) fail(x, st);
    if (x->error == QOV_OK) x->phase = before;
}

/* A bucket of states [first, first + states) split over T parts, row-list room for rows. */
QovStatus bucketInit(RowsExchange* x, StateBucket* b, int32_t index, int32_t states, int32_t first, int32_t rows) {
    b->index = index;
    b->states = states;
    b->first = first;
    b->parts = static_cast<BucketPart*>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(BucketPart)) * x->T));
    b->rows = static_cast<int32_t*>(poolAlloc(x->pool, 4 * static_cast<int64_t>(rows)));
    if (b->parts == nullptr || b->rows == nullptr) return kNoMemory;
    int64_t offset = 0;
    for (int32_t p = 0; p < x->T; ++p) {
        BucketPart& part = b->parts[p];
        int32_t c = 0, f = 0;
        CalcDefaultBucketNumRows(x->T, states, p, &c, &f);
        part.first = first + f;
        part.count = c;
        part.perHorizon = static_cast<int64_t>(c) * x->stateBytes;
        part.K = x->H * part.perHorizon;
        part.offset = offset;
        offset += part.K;
        /* a part without states has no row, except the last, which keeps the base case */
        const bool last = p == x->T - 1;
        part.cubeRow = c == 0 && !last ? 0 : part.K + (last ? x->extrasBytes : 0) + x->Z;
    }
    return QOV_OK;
}

}  // namespace

/* ================================================ The pairing schedule */

int32_t meshRoundCount(int32_t n) { return n < 2 ? 0 : n % 2 == 1 ? n : n - 1; }

void meshPartners(int32_t n, int32_t c, int32_t* partners) {
    const int32_t R = meshRoundCount(n);
    for (int32_t r = 0; r < R; ++r) partners[r] = -1;
    if (R == 0 || c < 0 || c >= n) return;
    for (int32_t k = 0; k < n; ++k) {
        if (k == c) continue;
        const int32_t i = k < c ? k : c, j = k < c ? c : k;
        const int32_t round = n % 2 == 0 && j == n - 1 ? ((2 * i - 1) % R + R) % R : (i + j - 1) % R;
        partners[round] = k;
    }
}

QovStatus calcMeshCommPairs(QOVPool* pool, QovGridHandle parent, int32_t n, const int32_t* ranks, int32_t member,
                            int32_t own, int32_t* rounds, int32_t** partners, QovGridHandle* mesh) {
    if (rounds != nullptr) *rounds = 0;
    if (partners != nullptr) *partners = nullptr;
    if (mesh != nullptr) *mesh = QOVG_COMM_NULL;
    if (n < 2 || rounds == nullptr || partners == nullptr || mesh == nullptr || ranks == nullptr || pool == nullptr)
        return QOV_OK;
    /* the list holds ranks of the parent: an entry of n or more means some Captain takes no part */
    for (int32_t i = 0; i < n; ++i)
        if (ranks[i] < 0 || ranks[i] >= n) return TWVS1_XCHG_ERR_NODE_OOB;
    GridFunctionSlots* t = ostrelTable();
    if (t == nullptr || t->commGroup == nullptr || t->groupIncl == nullptr || t->commCreate == nullptr)
        return TWVS1_XCHG_ERR_MESHCOMM;
    QovGridHandle group = 0, listed = 0, comm = QOVG_COMM_NULL;
    QovStatus st = t->commGroup(parent, &group);
    if (st == QOV_OK) st = t->groupIncl(group, n, ranks, &listed);
    if (st == QOV_OK) st = t->commCreate(parent, listed, &comm);
    if (st != QOV_OK || (member != 0 && comm == QOVG_COMM_NULL)) {
        meshReleaseComm(&comm);
        return TWVS1_XCHG_ERR_MESHCOMM;
    }
    if (member == 0) {
        *mesh = comm;
        return QOV_OK;
    }
    int32_t c = -1;
    for (int32_t i = 0; i < n && c < 0; ++i)
        if (ranks[i] == own) c = i;
    auto* list = static_cast<int32_t*>(pool->alloc(pool, 4 * static_cast<uint64_t>(n), 0));
    if (list == nullptr || c < 0) {
        if (list != nullptr) pool->free(pool, list);
        meshReleaseComm(&comm);
        return list == nullptr ? kNoMemory : TWVS1_XCHG_ERR_SETUPMESH;
    }
    for (int32_t i = 0; i < n; ++i) list[i] = -1;
    meshPartners(n, c, list);
    *rounds = meshRoundCount(n);
    *partners = list;
    *mesh = comm;
    return QOV_OK;
}

void meshReleaseComm(QovGridHandle* mesh) {
    if (mesh == nullptr || *mesh == QOVG_COMM_NULL) return;
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->commFree != nullptr) t->commFree(*mesh);
    *mesh = QOVG_COMM_NULL;
}

/* ===================================================== The exchange */

QovStatus RowsExchangeCreate(QOVHandle* h, QOVJournal* journal, const RowsExchangeShape* s, QovGridHandle mesh,
                             RowsExchange** out) {
    *out = nullptr;
    if (h == nullptr || s == nullptr) return kFailed;
    if (s->N < 1 || s->own < 0 || s->own >= s->N || s->S < 0 || s->T < 1 || s->H < 1 || s->V < 0 || s->X < 0 || s->R < 0 ||
        (s->R > 0 && s->owners == nullptr)) {
        qovlMessageToJnl(journal, QOV_LVL_ERROR, L"The rows of this Captain cannot be exchanged: %d Captains, %d states, %d rows.",
                         0, s->N, s->S, s->R);
        return kFailed;
    }
    for (int32_t r = 0; r < s->R; ++r)
        if (s->owners[r] < 0 || s->owners[r] >= s->N) {
            qovlMessageToJnl(journal, QOV_LVL_ERROR, L"Row %d is owned by Captain %d, which is not one of the %d.", 0, r + 1,
                             s->owners[r], s->N);
            return kFailed;
        }
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"RowsExchangePool", journal);
    if (pool == nullptr) return kNoMemory;
    auto* x = static_cast<RowsExchange*>(poolAlloc(pool, sizeof(RowsExchange)));
    if (x == nullptr) {
        pool->destroy(pool);
        return kNoMemory;
    }
    x->pool = pool;
    x->journal = journal;
    x->mesh = mesh;
    x->N = s->N;
    x->S = s->S;
    x->H = s->H;
    x->V = s->V;
    x->X = s->X;
    x->T = s->T;
    x->stateBytes = 8 * static_cast<int64_t>(s->V);
    x->extrasBytes = 8 * static_cast<int64_t>(s->X);
    x->baseCells = s->baseCells != 0 ? 1 : 0;
    x->W = s->W;
    /* a cell row has no closing area; each position entry sends its six statistics of every value */
    x->Z = x->baseCells != 0 ? 0 : static_cast<int64_t>(s->H) * x->stateBytes;
    x->cellBytes = x->baseCells != 0 ? 48 * static_cast<int64_t>(s->H) * s->V : 0;
    x->phase = TWVS1_XCHG_ST_RX_NONE;
    *out = x;
    /* every Captain's bucket and the rows it owns */
    auto* counts = static_cast<int32_t*>(poolAlloc(pool, 4 * static_cast<int64_t>(s->N)));
    auto* all = static_cast<StateBucket*>(poolAlloc(pool, static_cast<int64_t>(sizeof(StateBucket)) * (s->N + 1)));
    x->buckets = static_cast<StateBucket**>(poolAlloc(pool, static_cast<int64_t>(sizeof(StateBucket*)) * s->N));
    if (counts == nullptr || all == nullptr || x->buckets == nullptr) return kNoMemory;
    for (int32_t r = 0; r < s->R; ++r) ++counts[s->owners[r]];
    int32_t widest = 0;
    for (int32_t i = 0; i < s->N; ++i) {
        int32_t c = 0, f = 0;
        CalcDefaultBucketNumRows(s->N, s->S, i, &c, &f);
        x->buckets[i] = &all[i];
        if (bucketInit(x, &all[i], i, c, f, counts[i]) != QOV_OK) return kNoMemory;
        widest = max32(widest, counts[i]);
    }
    for (int32_t r = 0; r < s->R; ++r) {
        StateBucket* b = x->buckets[s->owners[r]];
        b->rows[b->rowCount++] = r;
    }
    x->own = x->buckets[s->own];
    x->full = &all[s->N];
    if (bucketInit(x, x->full, s->N, s->S, 0, x->own->rowCount) != QOV_OK) return kNoMemory;
    memcpy(x->full->rows, x->own->rows, 4 * static_cast<size_t>(x->own->rowCount));
    x->full->rowCount = x->own->rowCount;
    x->B = widest < XCHG_MAX_BLOCK_ROWS ? widest : XCHG_MAX_BLOCK_ROWS;
    /* base cells: the buffers follow the widest cell, which RowsExchangeHoldCells finds */
    if (x->baseCells != 0) return QOV_OK;
    int64_t longest = 0;
    for (int32_t p = 0; p < s->T; ++p) longest = x->full->parts[p].cubeRow > longest ? x->full->parts[p].cubeRow : longest;
    x->sendSize = static_cast<int64_t>(x->B) * longest;
    x->cubeSize = static_cast<int64_t>(x->B) * (longest + x->extrasBytes);
    x->send = static_cast<uint8_t*>(poolAlloc(pool, x->sendSize));
    x->cube = static_cast<uint8_t*>(poolAlloc(pool, x->cubeSize));
    if (x->send == nullptr || x->cube == nullptr) return kNoMemory;
    return QOV_OK;
}

void RowsExchangeRelease(RowsExchange** x) {
    if (x == nullptr || *x == nullptr) return;
    QOVPool* pool = (*x)->pool;
    *x = nullptr;
    pool->destroy(pool);
}

void mergeCellStatistics(double* held, const double* in, int32_t H, int32_t V) {
    const double m = qovrskMissing();
    for (int32_t h = 0; h < H; ++h) {
        double* d = held + static_cast<int64_t>(h) * 6 * V;
        const double* s = in + static_cast<int64_t>(h) * 6 * V;
        for (int32_t v = 0; v < V; ++v) {
            /* a side that counted nothing has no minimum or maximum to offer */
            const bool mine = d[v] != 0, theirs = s[v] != 0;
            for (int32_t k = 0; k < 6; ++k) {
                double& a = d[k * V + v];
                const double b = s[k * V + v];
                if (a != a || b != b) a = m;
                else if (k == 1) a = !mine || (theirs && b < a) ? b : a;
                else if (k == 2) a = !mine || (theirs && b > a) ? b : a;
                else if (k == 0) a += b;
                /* saturated as the cells were built, so a merged cell reads as one Captain pricing every state makes it */
                else a = qovrskCapAdd(a, b);
            }
        }
    }
}

QovStatus RowsExchangeHoldCells(RowsExchange* x, RowsContainer* rc) {
    if (x == nullptr) return kFailed;
    if (x->baseCells == 0) return QOV_OK;
    const int32_t n = x->own->rowCount;
    int32_t R = 0;
    for (int32_t i = 0; i < x->N; ++i) R += x->buckets[i]->rowCount;
    if (rc == nullptr || rc->dataKind != RC_BASECELLS || rc->rowCount != R || (R > 0 && rc->parts == nullptr)) {
        qovlMessageToJnl(x->journal, QOV_LVL_ERROR, L"The base cells of this Captain are not the %d rows of the exchange.", 0, R);
        return kFailed;
    }
    const int64_t own = cellPrices(x, x->own);
    if (R > 0 && 8 * rc->parts[0].cellRowLength < own + x->extrasBytes) {
        qovlMessageToJnl(x->journal, QOV_LVL_ERROR,
                         L"A base cell of this Captain holds %lld values, not the %lld of its states and base case.", 0,
                         static_cast<long long>(rc->parts[0].cellRowLength), static_cast<long long>((own + x->extrasBytes) / 8));
        return kFailed;
    }
    x->held = static_cast<CbfBaseCell*>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(CbfBaseCell)) * (n + 1)));
    x->heldEntries = static_cast<int32_t*>(poolAlloc(x->pool, 4 * static_cast<int64_t>(n + 1)));
    x->heldStats = static_cast<double**>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(double*)) * (n + 1)));
    if (x->held == nullptr || x->heldEntries == nullptr || x->heldStats == nullptr) return kNoMemory;
    RowIter* it = nullptr;
    int32_t end = 0, widest = 0, k = 0;
    QovStatus st = R > 0 ? qovrrcInitRowIter(rc, x->pool, 0, &end, &it) : QOV_OK;
    for (int32_t r = 0; st == QOV_OK && r < R; ++r) {
        const BaseCell* c = qovrriGetBasecell(it);
        if (c == nullptr) {
            st = kFailed;
            break;
        }
        int32_t m = 0;
        for (const BaseCellPosition* e = c->firstPos; e != nullptr; e = e->next) ++m;
        widest = max32(widest, m);
        if (k < n && x->own->rows[k] == r) {
            /* the cube writer's header of the cell; its values are the rows the exchange appends */
            CbfBaseCell& hd = x->held[k];
            hd.keys = c->levels;
            memcpy(hd.record, c->stats, sizeof hd.record);
            hd.subCount = c->positions;
            hd.extra = c->missing;
            if (k > 0) x->held[k - 1].next = &hd;
            x->heldEntries[k] = m;
            if (m > 0 && x->W < 6 * x->H * x->V) {
                qovlMessageToJnl(x->journal, QOV_LVL_ERROR,
                                 L"The position entries of the base cells hold %d values, fewer than their statistics.", 0, x->W);
                st = kFailed;
                break;
            }
            auto* stats = m > 0 ? static_cast<double*>(poolAlloc(x->pool, 8 * static_cast<int64_t>(m) * x->W)) : nullptr;
            auto* subs = m > 0 ? static_cast<CbfSubEntry*>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(CbfSubEntry)) * m)) : nullptr;
            if (m > 0 && (stats == nullptr || subs == nullptr)) {
                st = kNoMemory;
                break;
            }
            int32_t i = 0;
            for (const BaseCellPosition* e = c->firstPos; e != nullptr && st == QOV_OK; e = e->next, ++i) {
                if (e->values == nullptr) st = kFailed;
                else memcpy(stats + static_cast<int64_t>(i) * x->W, e->values, 8 * static_cast<size_t>(x->W));
                subs[i] = CbfSubEntry{stats + static_cast<int64_t>(i) * x->W, e->instLevel, e->flag};
            }
            x->heldStats[k] = stats;
            /* the writer reads one entry per position when it keeps entries */
            hd.subs = m == c->positions ? subs : nullptr;
            ++k;
        }
        if (st == QOV_OK && r + 1 < R) st = qovrriIncrementRowIter(it, &end);
    }
    qovrrcReleaseRowIter(&it);
    if (st == QOV_OK && k != n) st = kFailed;
    if (st != QOV_OK) return st;
    int64_t widestPrices = 0;
    for (int32_t i = 0; i < x->N; ++i) widestPrices = widestPrices > cellPrices(x, x->buckets[i]) ? widestPrices : cellPrices(x, x->buckets[i]);
    x->sendSize = static_cast<int64_t>(x->B) * (widestPrices + widest * x->cellBytes);
    x->cubeSize = static_cast<int64_t>(x->B) * cellRow(x);
    x->send = static_cast<uint8_t*>(poolAlloc(x->pool, x->sendSize));
    x->cube = static_cast<uint8_t*>(poolAlloc(x->pool, x->cubeSize));
    x->runs = static_cast<CellRun*>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(CellRun)) * 2 * x->T));
    x->ownCells = static_cast<const BaseCell**>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(BaseCell*)) * x->B));
    x->ownCellsFrom = -1;
    return x->send == nullptr || x->cube == nullptr || x->runs == nullptr || x->ownCells == nullptr ? kNoMemory : QOV_OK;
}

QovStatus exchangeRows(RowsContainer* rc, int32_t rounds, const int32_t* partners, RowsExchange* x, CubeFileContext* cube) {
    if (x == nullptr) return kFailed;
    x->phase = TWVS1_XCHG_ST_RX_STARTED;
    GridFunctionSlots* t = ostrelTable();
    const int32_t T = x->T;
    /* one iterator per thread part, on rows long enough for this Captain's states of the part */
    x->iters = static_cast<RowIter**>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(RowIter*)) * T));
    if (x->iters == nullptr) fail(x, kNoMemory);
    /* a Captain that owns no row still serves the others from its rows */
    int64_t total = 0;
    for (int32_t i = 0; i < x->N; ++i) total += x->buckets[i]->rowCount;
    if (x->baseCells != 0 && x->error == QOV_OK && (x->held == nullptr || x->send == nullptr)) {
        qovlMessageToJnl(x->journal, QOV_LVL_ERROR, L"The base cells of this Captain are not held for the exchange.", 0);
        fail(x, kFailed);
    } else if (x->baseCells != 0 && x->error == QOV_OK && total > 0) {
        /* one iterator over the cells: each row holds every part */
        int32_t end = 0;
        const QovStatus st = qovrrcInitRowIter(rc, x->pool, 0, &end, &x->iters[0]);
        if (st != QOV_OK) fail(x, st);
    }
    if (x->baseCells == 0 && x->error == QOV_OK && total > 0 &&
        (rc == nullptr || rc->threads != T || rc->parts == nullptr || rc->parts[0].layouts == nullptr)) {
        qovlMessageToJnl(x->journal, QOV_LVL_ERROR, L"The by-state prices of this Captain are not in %d thread parts.", 0, T);
        fail(x, kFailed);
    }
    for (int32_t q = 0; q < T && x->baseCells == 0 && x->error == QOV_OK && total > 0; ++q) {
        const BucketPart& op = x->own->parts[q];
        const int64_t need = op.K + (q == T - 1 ? x->extrasBytes : 0);
        if (8 * static_cast<int64_t>(rc->parts[0].layouts[q].length) < need) {
            qovlMessageToJnl(x->journal, QOV_LVL_ERROR,
                             L"Thread part %d of the by-state prices holds %d values, not the %lld of its states.", 0, q,
                             rc->parts[0].layouts[q].length, static_cast<long long>(need / 8));
            fail(x, kFailed);
            break;
        }
        if (need == 0) continue;
        int32_t end = 0;
        const QovStatus st = qovrrcInitRowIter(rc, x->pool, q, &end, &x->iters[q]);
        if (st != QOV_OK) fail(x, st);
    }
    QovStatus agreed = QOV_OK;
    const int32_t me = x->own->index, rows = x->own->rowCount;
    /* one pass per thread part; base cells one pass over whole rows */
    const int32_t passes = x->baseCells != 0 ? 1 : T;
    for (int32_t p = 0; p < passes && agreed == QOV_OK; ++p) {
        const int64_t rowBytes = x->baseCells != 0 ? cellRow(x) : x->full->parts[p].cubeRow;
        const bool last = p == passes - 1;
        int32_t done = 0, g = min32(x->B, rows);
        for (;;) {
            if (g > 0 && x->error == QOV_OK) {
                valuesToSendBuffer(p, x, x->own, done, g);
                if (x->error == QOV_OK) xferBufToCubeBuf(x, x->own, done, g, p, x->packed);
                if (last && x->error == QOV_OK) extrasToCubeBuf(x, done, g);
            }
            for (int32_t r = 0; r < rounds; ++r) {
                const int32_t k = partners[r];
                if (k < 0 || k >= x->N) continue;
                /* the lower of the pair asks first, so the blocking sends always meet their receives */
                if (me < k) {
                    request(x, k, p, done, g);
                    serve(x, k, p);
                } else {
                    serve(x, k, p);
                    request(x, k, p, done, g);
                }
            }
            if (g > 0 && x->error == QOV_OK) {
                if (rowBytes > 0) {
                    const QovStatus st = qovrcbfWriteRow(cube, DBLK_PRICES, x->cube, g * rowBytes);
                    if (st != QOV_OK) fail(x, st);
                    memset(x->cube, 0, static_cast<size_t>(min64(x->cubeSize, g * rowBytes)));
                }
                done += g;
                g = min32(x->B, rows - done);
            }
            agreed = agree(x->mesh, x->error);
            if (agreed != QOV_OK) break;
            int32_t more = x->error == QOV_OK ? g : 0;
            ostrel_MPI_Allreduce(t->inPlace, &more, 1, t->typeInt32, t->opMax, x->mesh);
            if (more == 0) break;
        }
    }
    for (int32_t q = 0; x->iters != nullptr && q < T; ++q) qovrrcReleaseRowIter(&x->iters[q]);
    if (agreed != QOV_OK) return agreed;
    x->phase = TWVS1_XCHG_ST_RX_NONE;
    return QOV_OK;
}

QovStatus RowsExchangeRun(RowsExchange* x, QovStatus setup, RowsContainer* rc, int32_t rounds, const int32_t* partners,
                          CubeFileContext* cube) {
    if (x == nullptr) return setup != QOV_OK ? setup : kFailed;
    QovStatus st = agree(x->mesh, setup);
    if (st == QOV_OK) {
        st = exchangeRows(rc, rounds, partners, x, cube);
        const QovStatus common = agree(x->mesh, st);
        if (st == QOV_OK) st = common;
    }
    if (st != QOV_OK) {
        qovlStatusToJnl(x->journal, QOV_LVL_ERROR, TWVS1_XCHG_ERR_XCHG);
        const QovStatus first = setup != QOV_OK ? setup : x->error;
        if (first != QOV_OK && first != st) qovlStatusToJnl(x->journal, QOV_LVL_ERROR, first);
        qovlStatusToJnl(x->journal, QOV_LVL_ERROR, x->phase);
    }
    return st;
}

/* ================================================ The Captain's store */

namespace {

QOVJournal* storeJnl(const NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/*
** The shape of this Captain's exchange, checked against its pricing
** threads: its states must be its even share of the run's, split over its
** threads as evenly, each thread's rows as long as those states make them.
*/
QovStatus storeShape(CaptainNode* c, RowsExchangeShape* s, int32_t** dealt) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    CaptainCompute* p = c->pricer;
    QOVJournal* j = storeJnl(ns);
    *dealt = nullptr;
    if (q == nullptr || p == nullptr || q->threads == nullptr || q->threadCount < 1 || q->cubes == nullptr) return kFailed;
    const bool cells = q->shape.baseCells != 0;
    if (!cells && p->owners == nullptr && ns->positionTotal > 0) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"Worker %d has no owner for its positions to store them by positions.", 0, ns->ownRank);
        return kFailed;
    }
    const int32_t layouts = q->shape.layouts > 0 ? q->shape.layouts : 1;
    *s = RowsExchangeShape{};
    s->N = ns->activeCount;
    s->own = c->slot;
    s->S = ns->stateCount;
    s->T = q->threadCount;
    s->H = q->shape.horizons > 0 ? q->shape.horizons : 1;
    s->V = q->shape.valuesPerHorizon;
    s->X = (q->shape.valuesPerHorizon + q->shape.mtmValues) * layouts;
    s->R = ns->positionTotal > 0 ? ns->positionTotal : 0;
    s->owners = p->owners;
    int32_t count = 0, first = 0;
    CalcDefaultBucketNumRows(s->N, s->S, s->own, &count, &first);
    if (cells) {
        /*
        ** The rows are the cube's base cells, which every Captain made alike
        ** from every position over its own states. Their owners: the tags of
        ** the cells when the pricing kept them, else the cells dealt in turn
        ** over the Captains of the position dealing.
        */
        const CubeCtx& cube = q->cubes[0];
        s->baseCells = 1;
        s->W = static_cast<int32_t>(cube.summaryRowLength);
        s->R = cube.cellCount > 0 ? cube.cellCount : 0;
        /* a cell row: the states' values, then what it keeps of the base case */
        const int64_t prices = static_cast<int64_t>(s->H) * count * s->V;
        const int64_t X = cube.priceRowLength - prices;
        if (X < 0 || X > static_cast<int64_t>(q->shape.valuesPerHorizon) + q->shape.mtmValues) {
            qovlMessageToJnl(j, QOV_LVL_ERROR,
                             L"The base cells of worker %d hold %lld values, not the %lld of its %d states and the base case, "
                             L"which storing by positions needs.",
                             0, ns->ownRank, static_cast<long long>(cube.priceRowLength), static_cast<long long>(prices), count);
            return kFailed;
        }
        s->X = static_cast<int32_t>(X);
        QOVPool* pool = ns->base.pool;
        auto* owners = static_cast<int32_t*>(pool->alloc(pool, 4 * static_cast<uint64_t>(s->R + 1), QOV_ALLOC_ZERO));
        if (owners == nullptr) return kNoMemory;
        const int32_t f = ns->slotFirst > 0 ? min32(ns->slotFirst, s->N - 1) : 0;
        const int32_t l = ns->slotLast < 0 || ns->slotLast >= s->N ? s->N - 1 : max32(ns->slotLast, f);
        for (int32_t r = 0; r < s->R; ++r)
            owners[r] = q->cellTagsOn != 0 && q->cellTags != nullptr ? q->cellTags[r] : f + r % (l - f + 1);
        *dealt = owners;
        s->owners = owners;
    }
    /* the threads number their first states from 1 */
    bool same = q->threads[0]->absFirstState - 1 == first || count == 0;
    int32_t held = 0;
    for (int32_t i = 0; i < s->T && same; ++i) {
        const ThreadCtx* t = q->threads[i];
        int32_t pc = 0, pf = 0;
        CalcDefaultBucketNumRows(s->T, count, i, &pc, &pf);
        const int64_t L = calcPriceRowSizeNonStress(t, pc, s->H * s->V, s->V, q->shape.mtmValues, true);
        same = t->stateCount == pc && (pc == 0 || t->absFirstState - 1 == first + pf) &&
               (cells || (t->priceRowLength != nullptr && t->priceRowLength[0] == L)) &&
               (t->keepsHorizons != 0) == (i == s->T - 1);
        held += t->stateCount;
    }
    if (!same || held != count) {
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         L"The market states of worker %d are not its even share of the %d states of the run over %d "
                         L"workers, which storing by positions needs.",
                         0, ns->ownRank, s->S, s->N);
        return kFailed;
    }
    return QOV_OK;
}

/*
** Whether every Captain of the mesh sees the same exchange: its thread
** parts, horizons, values, rows and their owners (a checksum). Every
** active Captain calls it, whatever its set-up gave, since the blocks and
** passes of the exchange follow from these on every Captain alike.
*/
QovStatus sameShape(QovGridHandle mesh, const RowsExchangeShape& s, QOVJournal* j) {
    GridFunctionSlots* t = ostrelTable();
    uint32_t sum = 0;
    for (int32_t r = 0; s.owners != nullptr && r < s.R; ++r)
        sum = sum * 31u + static_cast<uint32_t>(s.owners[r]) + 1u;
    int32_t low[8] = {s.N, s.S, s.T, s.H, s.V, s.X, s.R, static_cast<int32_t>(sum & 0x7FFFFFFFu)};
    int32_t high[8];
    memcpy(high, low, sizeof low);
    QovStatus st = ostrel_MPI_Allreduce(t->inPlace, low, 8, t->typeInt32, t->opMin, mesh);
    const QovStatus st2 = ostrel_MPI_Allreduce(t->inPlace, high, 8, t->typeInt32, t->opMax, mesh);
    if (st == QOV_OK) st = st2;
    if (st == QOV_OK && memcmp(low, high, sizeof low) != 0) {
        qovlMessageToJnl(j, QOV_LVL_ERROR,
                         L"The workers do not agree on the rows to store by positions: %d to %d rows, %d to %d thread parts.", 0,
                         low[6], high[6], low[2], high[2]);
        st = kFailed;
    }
    return st;
}

/* The PRICES slice of the own rows set up in the node price file: its header written. */
QovStatus ownSlice(CaptainNode* c, RowsExchange* x, CubeFileContext** out) {
    QovrskPrivate* q = computeOf(c);
    *out = nullptr;
    if (q->nodePriceFile == nullptr) {
        const QovStatus opened = SetupPricingFile(q);
        if (opened != QOV_OK) return opened;
    }
    QovStatus st = InitCubeFile(q, 0, 1);
    CubeFileContext* cube = cubeFileOf(q, 0);
    if (st == QOV_OK && cube == nullptr) st = kFailed;
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cube, CBF_SLICE_PRICES, q->nodePriceFile);
    if (st != QOV_OK) return st;
    const StateBucket* own = x->own;
    const int32_t n = own->rowCount;
    auto* table = static_cast<CbfRowOffsetSize*>(poolAlloc(x->pool, static_cast<int64_t>(sizeof(CbfRowOffsetSize)) * x->T));
    auto* map = static_cast<uint8_t*>(poolAlloc(x->pool, n));
    auto* second = static_cast<uint8_t*>(poolAlloc(x->pool, n));
    if (table == nullptr || map == nullptr || second == nullptr) return kNoMemory;
    /* each part's rows follow the earlier parts' rows of every own position */
    int64_t data = 0;
    for (int32_t p = 0; p < x->T; ++p) {
        const BucketPart& fp = x->full->parts[p];
        table[p].offset = static_cast<uint64_t>((fp.offset + data) / 8);
        table[p].length = static_cast<int32_t>(fp.cubeRow / 8);
        table[p].first = n;
        table[p].second = 0;
        data += static_cast<int64_t>(n) * fp.cubeRow;
    }
    const CubeCtx* cc = q->cubes != nullptr ? &q->cubes[0] : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = own->rows[i];
        map[i] = q->positionFlags != nullptr && r < q->positionFlagsSize ? q->positionFlags[r] : 0;
        second[i] = cc != nullptr && cc->secondFlags != nullptr && r < cc->secondFlagsSize ? cc->secondFlags[r] : 0;
    }
    if (x->baseCells != 0) {
        /* a cell row is every part's states side by side, then the base case: no running data offset */
        for (int32_t p = 0; p < x->T; ++p) table[p].offset = static_cast<uint64_t>(x->full->parts[p].offset / 8);
        const int64_t V = (x->H * static_cast<int64_t>(x->S) * x->stateBytes + x->extrasBytes) / 8;
        const int32_t K = cc != nullptr && cc->keyLength > 0 ? cc->keyLength : q->node->classVars;
        st = qovrcbfSetBasecellPriceWriteDetails(cube, n, table, map, V, x->W, n > 0 ? x->held : nullptr, K);
    } else {
        st = qovrcbfSetNonBasecellPriceWriteDetails(cube, n, table, map, second, nullptr);
    }
    if (st == QOV_OK) st = qovrcbfWriteHeader(cube, DBLK_PRICES);
    if (st == QOV_OK) *out = cube;
    return st;
}

}  // namespace

QovStatus storeStatePricesToPosQueryFile(CaptainNode* c, int32_t rounds, int32_t* partners, QovGridHandle mesh) {
    if (c == nullptr || c->isActive == 0 || rounds <= 0 || partners == nullptr || mesh == QOVG_COMM_NULL) {
        meshReleaseComm(&mesh);
        return QOV_OK;
    }
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    QOVJournal* j = storeJnl(ns);
    RowsContainer* rc = nullptr;
    RowsExchange* x = nullptr;
    CubeFileContext* cube = nullptr;
    RowsExchangeShape shape{};
    int32_t* dealt = nullptr;
    QovStatus st = storeShape(c, &shape, &dealt);
    if (st == QOV_OK) st = createPricesRowsContainer(c, &rc, 1);
    if (st == QOV_OK && qovrrcGetNumRows(rc) != shape.R) {
        qovlMessageToJnl(j, QOV_LVL_ERROR, L"Worker %d has %d rows of prices by state, not the %d to store by positions.", 0,
                         ns->ownRank, qovrrcGetNumRows(rc), shape.R);
        st = kFailed;
    }
    if (st == QOV_OK) st = RowsExchangeCreate(q->host != nullptr ? q->host : Exported_QOVHandle, j, &shape, mesh, &x);
    if (st == QOV_OK && x->own->index != c->slot) st = TWVS1_XCHG_ERR_SETUPMESH;
    if (st == QOV_OK) st = RowsExchangeHoldCells(x, rc);
    if (st == QOV_OK) st = ownSlice(c, x, &cube);
    const QovStatus agreed = sameShape(mesh, shape, j);
    if (st == QOV_OK) st = agreed;
    if (x == nullptr) {
        /* without the exchange state the Captains still agree, so that none waits */
        RowsExchange none{};
        none.journal = j;
        none.mesh = mesh;
        none.phase = TWVS1_XCHG_ST_RX_NONE;
        st = RowsExchangeRun(&none, st != QOV_OK ? st : kFailed, nullptr, 0, nullptr, nullptr);
    } else {
        st = RowsExchangeRun(x, st, rc, rounds, partners, cube);
    }
    /* every row is in: the slice closes, the threads' rows go where queries of the run read them */
    /* a slice of base cells closes with its trailer even when it holds none */
    if (st == QOV_OK && (x->own->rowCount > 0 || x->baseCells != 0)) st = qovrcbfWriteCubeFile(cube, CBF_SLICE_PRICES);
    if (st == QOV_OK) st = CompletePricesToQueryFile(q);
    RowsExchangeRelease(&x);
    qovrrcReleaseRowsContainer(&rc);
    if (dealt != nullptr) ns->base.pool->free(ns->base.pool, dealt);
    meshReleaseComm(&mesh);
    return st;
}
