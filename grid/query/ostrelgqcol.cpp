/*
** Column information on the General (see the header): the -17 relay, the
** Captains' summaries received and merged, and the answer's body. The
** option loop, GenRunNewQueryByState and SendQueryToClient call it.
*/
#include "grid/query/ostrelgqcol.h"

#include <cstring>

#include "qov/kernel.h"
#include "support/qovjnl.h"
#include "support/qovmtrack.h"

namespace {

constexpr int32_t kValueAt = 24;           /* a tree entry: links, Count at 16, TotalCount at 20, the text */
constexpr int32_t kMostRows = 1 << 20;     /* columns a summary may name */
constexpr int32_t kMostValues = 1 << 26;   /* values a summary may carry */

GridFunctionSlots* tbl() { return ostrelTable(); }

void* take(QOVPool* pool, int64_t bytes) {
    if (pool == nullptr || bytes <= 0) return nullptr;
    return qovmAllocTracker("ostrelgqcol", __LINE__, pool, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO);
}

QovStatus recvInt(int32_t* v, int32_t source) {
    *v = 0;
    return ostrelRecvInt(v, source);
}
QovStatus recvBytes(void* p, int64_t n, int32_t source) {
    return n > 0 ? ostrel_MPI_Recv(p, n, tbl()->typeByte, source, 0, tbl()->commWorld, nullptr) : QOV_OK;
}

/*
** The column's text length: the length of the variable of that number in
** the node's variable table (step 17; without one, or when the positions
** are kept with the cube, the position variables); 0 when the column
** names none, or a number.
*/
int32_t textLength(const NodeState* ns, int32_t column) {
    /* a run over kept positions heard their descriptions at step 6; step 17 then gave the class variables */
    const bool kept = (ns->options.runType == OSTREL_TASK_PORTQUERY || (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0) &&
                      ns->posVars != nullptr;
    const bool table = !kept && ns->nameInfo != nullptr && ns->nameInfoCount > 0;
    const NameInfo* vars = table ? ns->nameInfo : ns->posVars;
    const int32_t n = table ? ns->nameInfoCount : ns->posVarCount;
    if (vars == nullptr || column < 0 || column >= n || vars[column].kind != 0) return 0;
    return vars[column].attr[0] > 0 ? vars[column].attr[0] : 0;
}

/*
** One Captain's summary, read whole: D numeric rows, M character rows, V
** count pairs, B text bytes (the row buffers from pool). GQ_S_NOMEM when a
** buffer cannot be had (what follows it is not read), GQ_S_FAILED when a
** count is out of bounds or does not fit the rows (read whole first).
*/
QovStatus receiveSummary(GenStepContext* ctx, int32_t c, ColInfoResult* s) {
    NodeState* ns = ctx->gen->node;
    QOVPool* pool = ctx->queryPool;
    *s = ColInfoResult{};
    recvInt(&s->numeric, c);
    if (s->numeric < 0 || s->numeric > kMostRows) return GQ_S_FAILED;
    if (s->numeric > 0) {
        s->dbl = static_cast<OSTREL_COLINFO_DBL*>(take(pool, static_cast<int64_t>(s->numeric) * sizeof(OSTREL_COLINFO_DBL)));
        if (s->dbl == nullptr) return GQ_S_NOMEM;
        recvBytes(s->dbl, static_cast<int64_t>(s->numeric) * sizeof(OSTREL_COLINFO_DBL), c);
    }
    recvInt(&s->character, c);
    if (s->character < 0 || s->character > kMostRows) return GQ_S_FAILED;
    if (s->character == 0) return QOV_OK;
    s->chr = static_cast<OSTREL_COLINFO_CHAR*>(take(pool, static_cast<int64_t>(s->character) * sizeof(OSTREL_COLINFO_CHAR)));
    if (s->chr == nullptr) return GQ_S_NOMEM;
    recvBytes(s->chr, static_cast<int64_t>(s->character) * sizeof(OSTREL_COLINFO_CHAR), c);
    recvInt(&s->values, c);
    recvInt(&s->textBytes, c);
    if (s->values < 0 || s->values > kMostValues || s->textBytes < 0) return GQ_S_FAILED;
    if (s->values > 0) {
        s->counts = static_cast<int32_t*>(take(pool, 8 * static_cast<int64_t>(s->values)));
        if (s->counts == nullptr) return GQ_S_NOMEM;
        ostrel_MPI_Recv(s->counts, 2 * static_cast<int64_t>(s->values), tbl()->typeInt32, c, 0, tbl()->commWorld, nullptr);
    }
    if (s->textBytes > 0) {
        s->texts = static_cast<uint8_t*>(take(pool, s->textBytes));
        if (s->texts == nullptr) return GQ_S_NOMEM;
        recvBytes(s->texts, s->textBytes, c);
    }
    /* the rows' value counts and lengths must add up to what came */
    int64_t values = 0, bytes = 0;
    for (int32_t k = 0; k < s->character; ++k) {
        const int32_t n = s->chr[k].valueCount;
        if (n < 0) return GQ_S_FAILED;
        values += n;
        bytes += static_cast<int64_t>(n) * textLength(ns, s->chr[k].column);
    }
    return values == s->values && bytes == s->textBytes ? QOV_OK : GQ_S_FAILED;
}

/* A numeric bound folded in: the smaller (lower) or larger value that is present; a missing one changes nothing. */
void fold(double* into, double v, bool lower) {
    if (v != v) return;
    if (*into != *into || (lower ? v < *into : v > *into)) *into = v;
}

/* One character column's merge work. */
struct CharMerge {
    QoveavlTree* tree;          /* "GenColInfoAvl", keyed by the text */
    int32_t distinct;
    int32_t positive;           /* values with a positive Count */
    int32_t length;
    int32_t full;
};

int32_t* countOf(void* e) { return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(e) + 16); }
int32_t* totalOf(void* e) { return reinterpret_cast<int32_t*>(static_cast<uint8_t*>(e) + 20); }

/* The summaries of several Captains merged into r (the last reporting one's columns). */
QovStatus mergeSummaries(GenStepContext* ctx, const ColInfoResult* all, int32_t N, int32_t last, ColInfoResult* r) {
    NodeState* ns = ctx->gen->node;
    QOVPool* pool = ctx->queryPool;
    const ColInfoResult& L = all[last];
    const int32_t D = L.numeric, M = L.character;
    r->numeric = D;
    r->character = M;
    for (int32_t c = 0; c < N; ++c)
        if (all[c].numeric + all[c].character > 0 && (all[c].numeric != D || all[c].character != M)) return GQ_S_FAILED;
    if (D > 0) {
        r->dbl = static_cast<OSTREL_COLINFO_DBL*>(take(pool, static_cast<int64_t>(D) * sizeof(OSTREL_COLINFO_DBL)));
        if (r->dbl == nullptr) return GQ_S_NOMEM;
        bool first = true;
        for (int32_t c = 0; c < N; ++c) {
            if (all[c].numeric == 0) continue;
            for (int32_t i = 0; i < D; ++i) {
                OSTREL_COLINFO_DBL& to = r->dbl[i];
                const OSTREL_COLINFO_DBL& from = all[c].dbl[i];
                if (first) {
                    to = from;
                    continue;
                }
                fold(&to.instMin, from.instMin, true);
                fold(&to.overallMin, from.overallMin, true);
                fold(&to.instMax, from.instMax, false);
                fold(&to.overallMax, from.overallMax, false);
            }
            first = false;
        }
    }
    if (M == 0) return QOV_OK;
    QoveavlExt* avl = GqAvl(ctx);
    if (avl == nullptr) return GQ_S_FAILED;
    r->chr = static_cast<OSTREL_COLINFO_CHAR*>(take(pool, static_cast<int64_t>(M) * sizeof(OSTREL_COLINFO_CHAR)));
    auto* work = static_cast<CharMerge*>(take(pool, static_cast<int64_t>(M) * sizeof(CharMerge)));
    if (r->chr == nullptr || work == nullptr) return GQ_S_NOMEM;
    QovStatus st = QOV_OK;
    for (int32_t k = 0; k < M && st == QOV_OK; ++k) {
        work[k].length = textLength(ns, L.chr[k].column);
        QoveavlKeyDesc desc{};
        desc.keyLength = work[k].length > 0 ? work[k].length : 1;
        desc.keyOffset = kValueAt;
        desc.keyType = QOVEAVL_KEY_BYTES;
        work[k].tree = avl->create(avl, &desc, 0, L"GenColInfoAvl");
        if (work[k].tree == nullptr) st = GQ_S_NOMEM;
    }
    const int32_t limit = ctx->colInfoLimit;
    const bool positiveOnly = ctx->colInfoPositive != 0;
    for (int32_t c = 0; c < N && st == QOV_OK; ++c) {
        const ColInfoResult& s = all[c];
        int32_t v = 0;
        int64_t at = 0;
        for (int32_t k = 0; k < s.character && st == QOV_OK; ++k) {
            CharMerge& w = work[k];
            const int32_t n = s.chr[k].valueCount;
            const int32_t len = textLength(ns, s.chr[k].column);
            const bool skip = s.chr[k].overflow != 0 || w.full != 0 || len != w.length;
            if (s.chr[k].overflow != 0) w.full = 1;
            for (int32_t j = 0; j < n && !skip && st == QOV_OK; ++j) {
                auto* e = static_cast<uint8_t*>(take(pool, kValueAt + (len > 0 ? len : 1)));
                if (e == nullptr) {
                    st = GQ_S_NOMEM;
                    break;
                }
                memcpy(e + kValueAt, s.texts + at + static_cast<int64_t>(j) * len, static_cast<size_t>(len));
                void* held = avl->insert(w.tree, e);
                if (held == e) ++w.distinct;
                else pool->free(pool, e);
                const int32_t count = s.counts[2 * (v + j)], total = s.counts[2 * (v + j) + 1];
                if (*countOf(held) == 0 && count > 0) ++w.positive;
                if (limit != 0 && (positiveOnly ? w.positive : w.distinct) > limit) {
                    w.full = 1;
                    break;
                }
                *countOf(held) += count;
                *totalOf(held) += total;
            }
            v += n;
            at += static_cast<int64_t>(n) * len;
        }
    }
    /* the reported values: their numbers, then the counts and texts in column order */
    int64_t values = 0, bytes = 0;
    for (int32_t k = 0; k < M && st == QOV_OK; ++k) {
        int32_t n = positiveOnly ? work[k].positive : work[k].distinct;
        if (limit > 0 && limit < n) n = limit;
        r->chr[k].column = L.chr[k].column;
        r->chr[k].valueCount = n;
        r->chr[k].overflow = 0;
        values += n;
        bytes += static_cast<int64_t>(n) * work[k].length;
    }
    if (st == QOV_OK && (values > kMostValues || bytes > INT32_MAX)) st = GQ_S_FAILED;
    if (st == QOV_OK && values > 0) {
        r->counts = static_cast<int32_t*>(take(pool, 8 * values));
        r->texts = static_cast<uint8_t*>(take(pool, bytes > 0 ? bytes : 1));
        if (r->counts == nullptr || r->texts == nullptr) st = GQ_S_NOMEM;
    }
    int32_t v = 0;
    int64_t at = 0;
    for (int32_t k = 0; k < M && st == QOV_OK; ++k) {
        int32_t emitted = 0;
        for (void* e = avl->first(work[k].tree); e != nullptr && emitted < r->chr[k].valueCount; e = avl->next(e)) {
            if (*totalOf(e) <= 0 || (positiveOnly && *countOf(e) <= 0)) continue;
            r->counts[2 * v] = *countOf(e);
            r->counts[2 * v + 1] = *totalOf(e);
            memcpy(r->texts + at, static_cast<uint8_t*>(e) + kValueAt, static_cast<size_t>(work[k].length));
            at += work[k].length;
            ++v;
            ++emitted;
        }
        r->chr[k].valueCount = emitted;
    }
    r->values = v;
    r->textBytes = static_cast<int32_t>(at);
    for (int32_t k = 0; k < M; ++k)
        if (work[k].tree != nullptr) avl->destroy(work[k].tree);
    return st;
}

/*
** The portfolio columns of -17 and -19: the count and the two lists, read
** whole; kept, and passed on to the Captains while they have none. Lists
** that cannot be kept go out as none and refuse the option.
*/
template <class Read>
void portfolioColumns(GenStepContext* ctx, Read& read, bool* brokenOut, bool* refusedOut) {
    NodeState* ns = ctx->gen->node;
    bool& broken = *brokenOut;
    bool& refused = *refusedOut;
    int32_t N = 0;
    if (read(&N) && (N < 0 || N > kMostRows)) broken = true;
    if (broken) N = 0;
    int32_t* lists = N > 0 && ctx->portColumns == 0 ? static_cast<int32_t*>(take(ns->base.pool, 8 * static_cast<int64_t>(N))) : nullptr;
    for (int64_t i = 0; i < 2 * static_cast<int64_t>(N); ++i) {
        int32_t x = 0;
        read(&x);
        if (lists != nullptr) lists[i] = x;
    }
    if (ctx->portColumns == 0) {
        /* lists that cannot be kept go out as none, and the option fails */
        int32_t sent = lists != nullptr && !broken ? N : 0;
        if (N > 0 && sent == 0 && !broken) refused = true;
        ostrelBcastInt(&sent, tbl()->generalRank);
        if (sent > 0) {
            ostrel_MPI_Bcast(lists, sent, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld);
            ostrel_MPI_Bcast(lists + sent, sent, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld);
            ctx->portColumns = sent;
            ctx->portLists = lists;
        } else if (lists != nullptr) {
            ns->base.pool->free(ns->base.pool, lists);
        }
    }
}

/* The client's int32 items of one option: after the first failed read nothing more is read and every item is 0. */
struct ClientInts {
    GenStepContext* ctx;
    bool broken = false;
    bool operator()(int32_t* v) {
        *v = 0;
        if (!broken && ostrelReadInt(ctx->gen, v) != QOV_OK) broken = true;
        return !broken;
    }
    /*
    ** A count (0 to kMostRows, else the stream is broken) and that many
    ** values, into a list from the node pool (null when empty or when no
    ** room: the values are still read); each value also goes to check.
    */
    template <class Check>
    int32_t list(int32_t** out, const Check& check) {
        NodeState* ns = ctx->gen->node;
        int32_t n = 0;
        if ((*this)(&n) && (n < 0 || n > kMostRows)) broken = true;
        if (broken) n = 0;
        int32_t* l = n > 0 ? static_cast<int32_t*>(take(ns->base.pool, 4 * static_cast<int64_t>(n))) : nullptr;
        for (int32_t i = 0; i < n; ++i) {
            int32_t x = 0;
            (*this)(&x);
            if (l != nullptr) l[i] = x;
            check(x);
        }
        *out = l;
        return n;
    }
};

}  // namespace

QovStatus GqOptColumnInfo(GenStepContext* ctx, int32_t* failed, int32_t* force) {
    NodeState* ns = ctx->gen->node;
    /* read.broken: the client's stream failed (nothing more is read); refused: portfolio columns were asked for */
    ClientInts read{ctx};
    bool& broken = read.broken;
    bool refused = false;
    portfolioColumns(ctx, read, &broken, &refused);
    int32_t* list = nullptr;
    const int32_t M = read.list(&list, [](int32_t) {});
    int32_t settings[4] = {0, 0, -1, 0};
    for (int32_t& v : settings) read(&v);
    /* without room for the list the Captains get the request's shape with nothing selected, and the option fails */
    const bool kept = M == 0 || list != nullptr;
    int32_t sent = kept && !broken ? M : 0;
    ostrelBcastInt(&sent, tbl()->generalRank);
    if (sent > 0) ostrel_MPI_Bcast(list, sent, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld);
    ostrel_MPI_Bcast(settings, 4, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld);
    if (list != nullptr) ns->base.pool->free(ns->base.pool, list);
    if (broken || refused || !kept) {
        *failed = 1;
        return kept ? QOV_OK : GQ_S_NOMEM;
    }
    /* value limit, filtered counting, logical cube, mode: the order of the client's column-information record */
    ctx->colInfoLimit = settings[0];
    ctx->colInfoPositive = settings[1];
    *force = 1;
    return QOV_OK;
}

QovStatus fetchPortCols(GenStepContext* ctx, int32_t* failed) {
    NodeState* ns = ctx->gen->node;
    ClientInts read{ctx};
    bool& broken = read.broken;
    bool refused = false;
    portfolioColumns(ctx, read, &broken, &refused);
    /* the selection: global column numbers of the portfolio columns, 0 every column; a number that is no portfolio column fails the option */
    int32_t* list = nullptr;
    const int32_t S = read.list(&list, [&](int32_t x) {
        if (ctx->portColumns > 0 && (x < 0 || x >= ctx->portColumns)) refused = true;
    });
    const bool kept = S == 0 || list != nullptr;
    int32_t sent = kept && !broken && !refused ? S : 0;
    ostrelBcastInt(&sent, tbl()->generalRank);
    if (sent > 0) ostrel_MPI_Bcast(list, sent, tbl()->typeInt32, tbl()->generalRank, tbl()->commWorld);
    if (ctx->portSelection != nullptr) ns->base.pool->free(ns->base.pool, ctx->portSelection);
    ctx->portSelection = sent > 0 ? list : nullptr;
    ctx->portSelected = sent;
    if (sent == 0 && list != nullptr) ns->base.pool->free(ns->base.pool, list);
    if (broken || refused || !kept) {
        *failed = 1;
        return kept ? QOV_OK : GQ_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus RunColInfoQuery(GenStepContext* ctx) {
    NodeState* ns = ctx->gen->node;
    QueryState* qs = ctx->qs;
    QOVPool* pool = ctx->queryPool;
    const int32_t N = ns->captains;
    qs->rowCount = 0;
    qs->colInfo = nullptr;
    auto* sizes = static_cast<int32_t*>(take(pool, 4 * static_cast<int64_t>(N > 0 ? N : 1)));
    /* the report sizes are read and answered whatever the General has, so that every Captain goes on */
    int64_t total = 0;
    int32_t last = -1;
    for (int32_t c = 0; c < N; ++c) {
        int32_t n = 0;
        recvInt(&n, c);
        if (sizes != nullptr) sizes[c] = n;
        total += n > 0 ? n : 0;
    }
    auto* all = static_cast<ColInfoResult*>(take(pool, static_cast<int64_t>(N > 0 ? N : 1) * sizeof(ColInfoResult)));
    auto* result = static_cast<ColInfoResult*>(take(pool, sizeof(ColInfoResult)));
    const bool ready = sizes != nullptr && all != nullptr && result != nullptr;
    for (int32_t c = 0; c < N; ++c) ostrelSendInt(ready ? OSTREL_W_OK : OSTREL_W_NOMEM, c);
    if (!ready) return GQ_S_NOMEM;
    QovStatus st = QOV_OK;
    for (int32_t c = 0; c < N && st == QOV_OK; ++c) {
        if (sizes[c] == 0) continue;
        st = receiveSummary(ctx, c, &all[c]);
        last = c;
    }
    /*
    ** past the go word a summary not read whole leaves its Captain's messages
    ** unread: the exchange is broken, whatever the cause
    */
    if (st == GQ_S_NOMEM && ns->taskJnl != nullptr) qovlStatusToJnl(ns->taskJnl, QOV_LVL_ERROR, ostrelMsg(2));
    if (st != QOV_OK) return GQ_S_FAILED;
    qs->rowCount = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    if (last < 0) {
        qs->colInfo = result;
        return QOV_OK;
    }
    if (N == 1) *result = all[0];
    else st = mergeSummaries(ctx, all, N, last, result);
    if (st == QOV_OK) qs->colInfo = result;
    return st;
}

QovStatus GqColInfoBody(GenStepContext* ctx, const QueryState* qs) {
    NodeState* ns = ctx->gen->node;
    const ColInfoResult empty{};
    const ColInfoResult& r = qs->colInfo != nullptr ? *qs->colInfo : empty;
    QovGridChannel* ch = ns->client;
    ostrelWriteInt(ns, r.numeric);
    ostrelWriteInt(ns, r.character);
    if (r.numeric > 0) QOVWriteToClient(ch, r.dbl, static_cast<int64_t>(r.numeric) * sizeof(OSTREL_COLINFO_DBL));
    if (r.character <= 0) return QOV_OK;
    QOVWriteToClient(ch, r.chr, static_cast<int64_t>(r.character) * sizeof(OSTREL_COLINFO_CHAR));
    ostrelWriteInt(ns, r.values);
    if (r.values <= 0) return QOV_OK;
    ostrelWriteInt(ns, r.textBytes);
    QOVWriteToClient(ch, r.counts, 8 * static_cast<int64_t>(r.values));
    if (r.textBytes > 0) QOVWriteToClient(ch, r.texts, r.textBytes);
    return QOV_OK;
}
