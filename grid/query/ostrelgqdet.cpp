/*
** Details on the General (see the header): counts, the sort over the
** Captains' column values, the window's rows from the Captains, and the
** answer's body. GenRunNewQueryByState and SendQueryToClient call it.
*/
#include "grid/query/ostrelgqdet.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "qov/kernel.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr int32_t kMostRowBytes = 1 << 24;    /* a detail row the General takes */
constexpr int64_t kMostPiece = 2147483647;    /* one channel write */

GridFunctionSlots* tbl() { return ostrelTable(); }

void* take(QOVPool* pool, int64_t bytes) {
    if (pool == nullptr || bytes <= 0) return nullptr;
    return qovmAllocTracker("ostrelgqdet", __LINE__, pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO);
}
void drop(QOVPool* pool, void* p) {
    if (pool != nullptr && p != nullptr) pool->free(pool, p);
}

QovStatus recvInt(int32_t* v, int32_t source) {
    *v = 0;
    return ostrelRecvInt(v, source);
}
QovStatus recvBytes(void* p, int64_t n, int32_t source) {
    return n > 0 ? ostrel_MPI_Recv(p, n, tbl()->typeByte, source, 0, tbl()->commWorld, nullptr) : QOV_OK;
}
void sendAll(const NodeState* ns, int32_t word) {
    for (int32_t c = 0; c < ns->captains; ++c) ostrelSendInt(word, c);
}

/*
** The position columns of the node: its variable table (without one, or
** when a run over kept positions heard their descriptions at step 6, the
** position variables).
*/
const NameInfo* columns(const NodeState* ns, int32_t* count) {
    const bool kept = (ns->options.runType == OSTREL_TASK_PORTQUERY || (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0) &&
                      ns->posVars != nullptr;
    const bool table = !kept && ns->nameInfo != nullptr && ns->nameInfoCount > 0;
    *count = table ? ns->nameInfoCount : (ns->posVars != nullptr ? ns->posVarCount : 0);
    return table ? ns->nameInfo : ns->posVars;
}

/* Bytes of a column's value: 8 for a number, its length for a text (at least 1). */
int32_t valueBytes(const NameInfo& v) { return v.kind != 0 ? 8 : v.attr[0] > 0 ? v.attr[0] : 1; }

/* A column of the details answer: its description and its place in a detail row (-1: the rows have none). */
struct AnswerColumn {
    const NameInfo* var;
    int32_t offset;
};

/* The columns the answer lays out: the portfolio columns selected (-19), else every one, else every position column. */
int32_t answerColumnCount(const GenStepContext* ctx, const NodeState* ns) {
    int32_t count = 0;
    columns(ns, &count);
    return ctx->portSelected > 0 ? ctx->portSelected : ctx->portColumns > 0 ? ctx->portColumns : count;
}

/*
** Answer column k: through the portfolio lists the position variable of
** its global column (or, for a column only the quadratic positions have,
** that description and no place); without the lists position column k.
*/
AnswerColumn answerColumn(const GenStepContext* ctx, const NodeState* ns, int32_t k) {
    int32_t count = 0;
    const NameInfo* vars = columns(ns, &count);
    const int32_t g = ctx->portSelected > 0 && ctx->portSelection != nullptr ? ctx->portSelection[k] : k;
    if (ctx->portColumns <= 0 || ctx->portLists == nullptr) {
        if (vars != nullptr && g >= 0 && g < count) return {&vars[g], vars[g].attr[1]};
        return {nullptr, -1};
    }
    if (g < 0 || g >= ctx->portColumns) return {nullptr, -1};
    const int32_t first = ctx->portLists[g], second = ctx->portLists[ctx->portColumns + g];
    if (vars != nullptr && first >= 0 && first < count) return {&vars[first], vars[first].attr[1]};
    if (ns->quadVars != nullptr && second >= 0 && second < ns->quadVarCount) return {&ns->quadVars[second], -1};
    return {nullptr, -1};
}

bool isMissing(double x) { return x != x; }

/* How the sort compares two keys of the column (the order the Captains' values are sorted in). */
struct KeyOrder {
    const uint8_t* keys;
    int32_t size;
    bool numeric, absolute, reverse, none;
};

/* The sort's comparison of keys a and b of the column: negative, 0 or positive. */
int32_t qovrskavlqd_sort(const KeyOrder& o, int32_t a, int32_t b) {
    if (o.none) return 0;
    const uint8_t* x = o.keys + static_cast<int64_t>(a) * o.size;
    const uint8_t* y = o.keys + static_cast<int64_t>(b) * o.size;
    int32_t r = 0;
    if (o.numeric) {
        double u, v;
        memcpy(&u, x, 8);
        memcpy(&v, y, 8);
        const bool mu = isMissing(u), mv = isMissing(v);
        if (mu || mv) {
            r = mu && mv ? 0 : mu ? -1 : 1;
        } else {
            if (o.absolute) {
                u = u < 0 ? -u : u;
                v = v < 0 ? -v : v;
            }
            r = u < v ? -1 : u > v ? 1 : 0;
        }
    } else {
        r = o.absolute ? strncasecmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y),
                                     static_cast<size_t>(o.size))
                       : memcmp(x, y, static_cast<size_t>(o.size));
        r = r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    return o.reverse ? -r : r;
}

/*
** Step 6: the sort announced, the Captains' keys received and the order
** made (ties keep Captain and row order). 0; 0x803FC002 when the General
** or a Captain could not hold the keys (the order is then dropped).
*/
QovStatus sortRows(GenStepContext* ctx, DetailResult* d) {
    NodeState* ns = ctx->gen->node;
    QOVPool* pool = ctx->queryPool;
    const OSTREL_CROSINFO* rec = ctx->qs->query;
    const int32_t T = d->total;
    const int32_t var = crosInt(rec, CROS_SORTVAR);
    int32_t n = 0;
    const NameInfo* vars = columns(ns, &n);
    QovStatus st = QOV_OK;
    int32_t size = 0;
    uint8_t* keys = nullptr;
    int32_t* rank = nullptr;   /* per row: its Captain */
    int32_t* index = nullptr;  /* the rows in order */
    if (vars == nullptr || var < 0 || var >= n) {
        st = GQ_S_NOMEM;   /* refused at intake: not reached */
    } else {
        size = valueBytes(vars[var]);
        keys = static_cast<uint8_t*>(take(pool, static_cast<int64_t>(T) * size));
        rank = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(T)));
        index = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(T)));
        d->order = static_cast<int32_t*>(take(pool, 8 * static_cast<int64_t>(T)));
        if (keys == nullptr || rank == nullptr || index == nullptr || d->order == nullptr) st = GQ_S_NOMEM;
    }
    int32_t word = st == QOV_OK ? 1 : 0;
    ostrelBcastInt(&word, tbl()->generalRank);
    if (word != 0) {
        if ((ns->options.runFlags & OSTREL_RUN_GENERIC) != 0 && ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_INFO, L"The data is being sorted.", 0);
        int32_t column = var;
        ostrelBcastInt(&column, tbl()->generalRank);
        int64_t at = 0;
        for (int32_t c = 0; c < ns->captains; ++c) {
            const int32_t rows = d->perCaptain[c];
            if (rows <= 0) continue;
            int32_t sent = 0;
            recvInt(&sent, c);
            if (sent != rows) {
                /* a Captain without its values (or with others) leaves the query without an order; the others are still read */
                st = GQ_S_NOMEM;
                if (sent > 0) {
                    void* spare = take(pool, static_cast<int64_t>(sent) * size);
                    recvBytes(spare, spare != nullptr ? static_cast<int64_t>(sent) * size : 0, c);
                    drop(pool, spare);
                }
                at += rows;
                continue;
            }
            recvBytes(keys + at * size, static_cast<int64_t>(rows) * size, c);
            for (int32_t r = 0; r < rows; ++r) rank[at + r] = c;
            at += rows;
        }
    }
    if (st == QOV_OK) {
        KeyOrder o{keys, size, vars[var].kind != 0, crosInt(rec, CROS_ABSOLUTE) == 1,
                   crosInt(rec, CROS_ORDERITEMS) >= 2 && crosInt(rec, CROS_DESCENDING) == 1, crosInt(rec, CROS_ORDERITEMS) < 1};
        for (int32_t i = 0; i < T; ++i) index[i] = i;
        std::stable_sort(index, index + T, [&o](int32_t a, int32_t b) { return qovrskavlqd_sort(o, a, b) < 0; });
        /* a row's number on its Captain: its place after the Captains before it */
        int32_t first = 0;
        int32_t* start = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(ns->captains)));
        if (start == nullptr) {
            st = GQ_S_NOMEM;
        } else {
            for (int32_t c = 0; c < ns->captains; ++c) {
                start[c] = first;
                first += d->perCaptain[c] > 0 ? d->perCaptain[c] : 0;
            }
            for (int32_t i = 0; i < T; ++i) {
                d->order[2 * i] = rank[index[i]];
                d->order[2 * i + 1] = index[i] - start[rank[index[i]]];
            }
            drop(pool, start);
        }
    }
    drop(pool, keys);
    drop(pool, rank);
    drop(pool, index);
    if (st != QOV_OK) {
        drop(pool, d->order);
        d->order = nullptr;
    }
    return st;
}

/* k rows of W bytes from Captain c appended; false when the piece does not fit the window. */
bool takePiece(DetailResult* d, int32_t c, int32_t k, int32_t limit) {
    if (k < 0 || d->rows + k > limit) return false;
    recvBytes(d->buffer + static_cast<int64_t>(d->rows) * d->width, static_cast<int64_t>(k) * d->width, c);
    d->rows += k;
    return true;
}

/*
** A piece from Captain c: its status word (not positive: c falls short and
** is marked in d), its row count *k and its rows appended. 1 taken, 0 short,
** -1 when the piece does not fit the window.
*/
int32_t receivePiece(DetailResult* d, int32_t c, int32_t limit, int32_t* k) {
    int32_t s = 0;
    recvInt(&s, c);
    if (s <= 0) {
        d->shortOf = c;
        return 0;
    }
    recvInt(k, c);
    return takePiece(d, c, *k, limit) ? 1 : -1;
}

/* Step 11: one row at a time in the order, ascending from F or descending from T - F. */
void sortedTransfer(GenStepContext* ctx, DetailResult* d, int32_t F, int32_t N) {
    NodeState* ns = ctx->gen->node;
    const bool down = crosInt(ctx->qs->query, CROS_DESCENDING) == 1;
    int32_t at = down ? d->total - F : F - 1;
    for (int32_t i = 0; i < N && at >= 0 && at < d->total; ++i, at += down ? -1 : 1) {
        const int32_t c = d->order[2 * at], r = d->order[2 * at + 1];
        ostrelSendInt(r + 1, c);
        ostrelSendInt(1, c);
        int32_t k = 0;
        if (receivePiece(d, c, N, &k) < 0) break;
    }
    sendAll(ns, 0);
}

/* Step 12: the window in Captain order, in pieces. */
void unsortedTransfer(GenStepContext* ctx, DetailResult* d, int32_t F, int32_t N) {
    NodeState* ns = ctx->gen->node;
    int32_t S = F;
    for (int32_t c = 0; c < ns->captains; ++c) {
        const int32_t rows = d->perCaptain[c];
        if (d->rows >= N || S > rows) {
            if (d->rows < N) S -= rows;
            ostrelSendInt(0, c);
            continue;
        }
        int32_t u = std::min(rows - S + 1, N - d->rows);
        if (u >= 1) {
            ostrelSendInt(S, c);
            ostrelSendInt(u, c);
            while (u > 0) {
                int32_t k = 0;
                if (receivePiece(d, c, N, &k) <= 0) break;
                u -= k;
            }
        }
        ostrelSendInt(0, c);
        S = 1;
    }
}

void noMemory(NodeState* ns, int64_t bytes) {
    if (ns->taskJnl == nullptr) return;
    if (bytes > 0) qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN, L"Memory allocation failed for %lli bytes.", 0, static_cast<long long>(bytes));
    else qovlMessageToJnl(ns->taskJnl, QOV_LVL_WARN, L"Memory allocation failed.", 0);
}

}  // namespace

const QOVChar* GqDetailsRefused(const GenStepContext* ctx, const OSTREL_CROSINFO* rec) {
    if (crosInt(rec, CROS_SORT) != 1) return nullptr;
    int32_t n = 0;
    columns(ctx->gen->node, &n);
    const int32_t var = crosInt(rec, CROS_SORTVAR);
    return var < 0 || var >= n ? L"details query sorted by a column the portfolio does not have" : nullptr;
}

int32_t GqDetailRows(const QueryState* qs) { return qs->details != nullptr ? qs->details->rows : 0; }

QovStatus RunNewDetailsQuery(GenStepContext* ctx) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    OSTREL_CROSINFO* rec = qs->query;
    if (rec->queryKind != QK_DETAILS) return static_cast<QovStatus>(-1);
    QOVPool* pool = ctx->queryPool;
    const int32_t C = ns->captains;
    qs->rowCount = 0;
    auto* d = static_cast<DetailResult*>(take(pool, sizeof(DetailResult)));
    int32_t* counts = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(C > 0 ? C : 1)));
    qs->details = d;
    /* the counts are read whatever the General has, so that every Captain goes on */
    int64_t T = 0;
    for (int32_t c = 0; c < C; ++c) {
        int32_t n = 0;
        recvInt(&n, c);
        if (n < 0) n = 0;
        if (counts != nullptr) counts[c] = n;
        T += n;
    }
    const bool held = d != nullptr && counts != nullptr && T <= INT32_MAX;
    sendAll(ns, held ? OSTREL_W_OK : OSTREL_W_NOMEM);
    if (!held) {
        qs->details = nullptr;
        noMemory(ns, d == nullptr ? static_cast<int64_t>(sizeof(DetailResult)) : 4 * static_cast<int64_t>(C));
        return GQ_S_NOMEM;
    }
    d->perCaptain = counts;
    d->total = static_cast<int32_t>(T);
    d->shortOf = -1;
    qs->rowCount = d->total;
    bool sorted = false;
    QovStatus sort = QOV_OK;
    if (d->total > 0 && crosInt(rec, CROS_SORT) == 1) {
        sort = sortRows(ctx, d);
        sorted = sort == QOV_OK;
    } else {
        int32_t none = 0;
        ostrelBcastInt(&none, tbl()->generalRank);
    }
    sendAll(ns, OSTREL_W_OK);
    int32_t W = 0;
    recvInt(&W, ns->baseCaptain);
    /* a width the General cannot take fetches no rows: the Captains are still ended in step */
    if (W < 0 || W > kMostRowBytes) W = 0;
    d->width = W;
    int32_t F = crosInt(rec, CROS_FIRSTSET), N = crosInt(rec, CROS_NSETS);
    if (F == -1 || F > d->total) F = std::max(1, d->total);
    if (F < 1) F = 1;
    if (N < 1 || static_cast<int64_t>(F) + N - 1 > d->total) N = d->total - F + 1;
    if (N < 0) N = 0;
    crosSetInt(rec, CROS_FIRSTSET, F);
    crosSetInt(rec, CROS_NSETS, N);
    const int64_t bytes = static_cast<int64_t>(N) * W;
    /* an order that could not be made answers no window in another order: every Captain is ended, the query is out of memory */
    if (sort != QOV_OK) {
        sendAll(ns, 0);
        noMemory(ns, 0);
        qs->details = nullptr;
        qs->rowCount = 0;
        return GQ_S_NOMEM;
    }
    if (bytes > 0) {
        d->buffer = static_cast<uint8_t*>(take(pool, bytes));
        if (d->buffer == nullptr) {
            sendAll(ns, 0);
            noMemory(ns, bytes);
            qs->details = nullptr;
            qs->rowCount = 0;
            return GQ_S_NOMEM;
        }
        d->capacity = N;
    }
    if (bytes <= 0) {
        N = 0;
        sendAll(ns, 0);
    } else if (sorted) {
        sortedTransfer(ctx, d, F, N);
    } else {
        unsortedTransfer(ctx, d, F, N);
    }
    /* a Captain that could not read rows it holds leaves a gap: no window with rows missing goes out */
    if (d->shortOf >= 0 || d->rows != N) {
        if (ns->taskJnl != nullptr)
            qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR, L"The detail rows of Worker %d could not be read.", 0, d->shortOf >= 0 ? d->shortOf : -1);
        qs->details = nullptr;
        qs->rowCount = 0;
        return GQ_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus GqDetailsBody(GenStepContext* ctx, QueryState* qs) {
    NodeState* ns = ctx->gen->node;
    QOVPool* pool = ctx->queryPool;
    const DetailResult* d = qs->details;
    const int32_t n = d != nullptr ? d->rows : 0;
    const int32_t W = d != nullptr ? d->width : 0;
    int32_t reply = 0;
    int64_t asked = 4 * static_cast<int64_t>(n);
    auto* flags = static_cast<int32_t*>(take(pool, asked));
    bool failed = flags == nullptr;
    ostrelWriteInt(ns, failed ? 0 : 1);
    ostrelReadInt(ctx->gen, &reply);
    if (!failed && reply != 0) {
        for (int32_t i = 0; i < n; ++i) {
            int32_t last = 0;
            if (W >= 4) memcpy(&last, d->buffer + static_cast<int64_t>(i) * W + W - 4, 4);
            flags[i] = last != 0 ? 1 : 0;
        }
        QOVWriteToClient(ns->client, flags, 4 * static_cast<int64_t>(n));
        ostrelReadInt(ctx->gen, &reply);
        const int32_t count = answerColumnCount(ctx, ns);
        int32_t undescribed = -1;
        double* numbers = nullptr;
        uint8_t* texts = nullptr;
        int64_t textBytes = 0;
        for (int32_t k = 0; reply != 0 && k < count; ++k) {
            const AnswerColumn col = answerColumn(ctx, ns, k);
            if (col.var == nullptr) {
                /* a column the node cannot describe: the client hears there is no block */
                ostrelWriteInt(ns, 0);
                ostrelReadInt(ctx->gen, &reply);
                undescribed = k;
                break;
            }
            const NameInfo& v = *col.var;
            const bool numeric = v.kind != 0;
            const int32_t len = valueBytes(v);
            const int32_t offset = col.offset;
            if (numeric && numbers == nullptr) {
                asked += 8 * static_cast<int64_t>(n);
                numbers = static_cast<double*>(take(pool, 8 * static_cast<int64_t>(n > 0 ? n : 1)));
            }
            if (!numeric && textBytes < static_cast<int64_t>(n) * len) {
                drop(pool, texts);
                asked += static_cast<int64_t>(n) * len;
                textBytes = static_cast<int64_t>(n) * len;
                texts = static_cast<uint8_t*>(take(pool, textBytes > 0 ? textBytes : 1));
                if (texts == nullptr) textBytes = 0;
            }
            const bool ready = numeric ? numbers != nullptr : texts != nullptr;
            ostrelWriteInt(ns, ready ? 1 : 0);
            ostrelReadInt(ctx->gen, &reply);
            if (!ready) failed = true;
            if (!ready || reply == 0) break;
            /* rows of a quadratic position carry no columns of the position variables */
            const bool fits = offset >= 0 && static_cast<int64_t>(offset) + len <= W;
            if (numeric) {
                for (int32_t i = 0; i < n; ++i) {
                    memcpy(&numbers[i], &kMissingBits, 8);
                    if (flags[i] == 0 && fits) memcpy(&numbers[i], d->buffer + static_cast<int64_t>(i) * W + offset, 8);
                }
                QOVWriteToClient(ns->client, numbers, 8 * static_cast<int64_t>(n));
            } else {
                const int64_t all = static_cast<int64_t>(n) * len;
                memset(texts, ' ', static_cast<size_t>(all));
                for (int32_t i = 0; i < n; ++i)
                    if (flags[i] == 0 && fits)
                        memcpy(texts + static_cast<int64_t>(i) * len, d->buffer + static_cast<int64_t>(i) * W + offset, static_cast<size_t>(len));
                for (int64_t at = 0; at < all; at += kMostPiece)
                    QOVWriteToClient(ns->client, texts + at, std::min(kMostPiece, all - at));
            }
        }
        drop(pool, numbers);
        drop(pool, texts);
        if (undescribed >= 0) {
            if (ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                                 L"The portfolio column %d of the details is not among the positions' columns.", 0, undescribed + 1);
            journalsToClient(ctx->gen, 1);
        }
    }
    drop(pool, flags);
    if (failed && ns->taskJnl != nullptr) {
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                         L"There was not enough memory on the root node to process the portfolio details. The total amount of "
                         L"memory allocation that failed for the details was at least %lli bytes.",
                         0, static_cast<long long>(asked));
        journalsToClient(ctx->gen, 1);
    }
    return QOV_OK;
}
