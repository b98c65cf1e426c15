/*
** The Captain-to-Captain merge of query results by position: each
** Captain's rows into its merge tree, the owner of every sub-portfolio, and
** the pairwise rounds that move the trees (their netting sets joined) until
** every owner holds its complete sub-portfolios. The query path by position
** calls CaptainMergeLoop.
*/
#include "grid/merge/qovcapmerge.h"

#include <cstring>
#include <vector>

#include "grid/query/qovrskq.h"
#include "grid/query/ostrelgq.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrhierrollup.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "zsort.h"

#include "grid/merge/qovcapmerge_internal.h"

using namespace qovcapmerge;

namespace qovcapmerge {

// The communicators, datatypes and reduction operators used below are read from this table rather
// than from MPI's own constants, so code added here must take its handles from gs() too.
const GridFunctionSlots* gs() { return ostrelTable(); }
// The tag is 0 for every message of the merge, so two Captains match their messages by order
// alone. A block added, dropped or moved on one side must be changed in the same place on the
// other, or each later receive takes the wrong message.
QovStatus sendTo(const void* b, int64_t n, QovGridHandle t, int32_t dest) {
    return ostrel_MPI_Send(b, n, t, dest, 0, gs()->commWorld);
}
QovStatus recvFrom(void* b, int64_t n, QovGridHandle t, int32_t src) {
    return ostrel_MPI_Recv(b, n, t, src, 0, gs()->commWorld, nullptr);
}
QovStatus sendWord(int32_t v, int32_t dest) { return sendTo(&v, 1, gs()->typeInt32, dest); }
/* A receive into buf, or drained when buf is null (a count this Captain cannot keep). */
void recvOrDrain(void* buf, int64_t n, QovGridHandle t, int32_t src, int32_t me) {
    // Reading on without room keeps the two sides in step. The sender is not told of a failure in
    // the middle of a block, and a message left unread would be matched by the next receive, which
    // expects something else.
    QovStatus st = QOV_OK;
    qovrSendRecvBcast(buf, n, t, src, me, gs()->commWorld, me, &st);
}
int32_t recvWord(int32_t src) {
    // The word starts as kWordNoMem, so a receive that fails looks like a refusal to the sender's
    // two tests against kWordOk, and it then keeps the rest of its blocks back.
    int32_t v = kWordNoMem;
    return recvFrom(&v, 1, gs()->typeInt32, src) == QOV_OK ? v : kWordNoMem;
}

// Zero-filled pool memory; the zeros matter, because side counts and sums are added straight into
// fresh blocks. A size of 0 also gives null, so a caller must test its count along with the
// pointer before it reports that memory ran out.
void* take(QOVPool* p, int64_t bytes) {
    return bytes > 0 ? p->alloc(p, static_cast<uint64_t>(bytes), QOV_ALLOC_ZERO) : nullptr;
}

// Rows lie rowSize bytes apart, a width the query sets, so a row block must not be indexed as an
// array of QueryHeader.
QueryHeader* headerAt(uint8_t* rows, int64_t rowSize, int64_t i) {
    return reinterpret_cast<QueryHeader*>(rows + i * rowSize);
}

// Gives 0 without a query or its compute record, so that the loops over threads do not run at all.
// samplesOf relies on this: it reads m->q untested and is meant for thread numbers below this
// count.
int32_t threadsOf(const CapMergeCtx* m) {
    return m->q != nullptr && m->q->compute != nullptr ? m->q->compute->threadCount : 0;
}
ThreadQuerySamples* samplesOf(const CapMergeCtx* m, int32_t t) {
    return m->q->samples != nullptr ? m->q->samples[t] : nullptr;
}
int32_t perSubport(const CapMergeCtx* m) {
    // The rows of one sub-portfolio, V in the callers: they lie together, the output variable
    // changing fastest. With 3 output variables and 2 horizons V is 6, and sub-portfolio i starts
    // at row 6 i. Without output variables V is 0, so callers test it before dividing by it.
    return (m->outVars > 0 ? m->outVars : 0) * (m->horizons > 1 ? m->horizons : 1);
}
int32_t cubesOf(const CapMergeCtx* m) { return m->q != nullptr && m->q->activeCubes > 0 ? m->q->activeCubes : 1; }
bool statsKind(int32_t kind) { return kind == 0 || kind == 3; }

/* The sub-portfolio record in a tree node's first slot. */
CapSubport* subportOf(MergeNode* n) {
    // Null also for a node whose slot has not been filled; MergeResultsByPosCap tells a
    // sub-portfolio it has just added from a known one by this.
    return n != nullptr && n->slots != nullptr ? reinterpret_cast<CapSubport*>(n->slots[0]) : nullptr;
}

}  // namespace qovcapmerge

namespace {

/* ------------------------------------------------ Netting sets between Captains */

/* The query nets and its pricing threads kept their sets for this merge. */
bool netsMerge(const CapMergeCtx* m) { return m->q != nullptr && m->q->netKeep != 0 && qovrsknetOn(m->q->compute); }
/* Values of a set in the merge: per result set the query's states, then the base columns. */
int32_t netPerSet(const CapMergeCtx* m) {
    // At least one base column, and one per active cube when there are several. With 2 slices, 6
    // states and one cube a set has 2 x 6 + 1 = 13 values. Sender and receiver each work this out
    // from their own query, and the receiver refuses a block whose length does not agree.
    const int32_t A = m->q->activeCubes > 1 ? m->q->activeCubes : 1;
    return QuerySlices(m->q) * (m->q->totalStates > 0 ? m->q->totalStates : 0) + A;
}
/* Bytes of a set's id on the wire: the netting-set class variable's value. */
int32_t netIdWidth(const CapMergeCtx* m) {
    // A set's id is a level number of this Captain and means nothing to another one, so the class
    // value travels in its place. The width is 0 when the query has no class variables or the
    // netting variable is not among them.
    const CCVarLevels* cc = m->q->ccvars;
    const int32_t v = m->q->compute->netSetVar;
    return cc != nullptr && v >= 0 && v < cc->K ? cc->v[v].width : 0;
}

}  // namespace

namespace qovcapmerge {

/* The query state of thread t's first state. */
int32_t firstStateOf(const CapMergeCtx* m, int32_t t) {
    // Adds up the states of the threads before t. With threads of 2, 3 and 1 states, thread 2
    // starts at query state 5. A thread without samples adds nothing.
    int32_t first = 0;
    for (int32_t u = 0; u < t; ++u)
        if (const ThreadQuerySamples* s = samplesOf(m, u)) first += s->states;
    return first;
}

}  // namespace qovcapmerge

namespace {

QovStatus netReady(CapMergeCtx* m) {
    // The netting work is made on first need and shared by all owners' merges of one query; the
    // call is free to be repeated. It must have succeeded before netTreeOf, which creates its
    // trees from it.
    if (m->w->net != nullptr) return QOV_OK;
    return qovrsknet_InitC2CMerge(m->q->host, m->q->avl, &m->w->net, netPerSet(m), 0);
}
QoveavlTree* netTreeOf(CapMergeCtx* m, CapSubport* p) {
    // A sub-portfolio gets its tree of sets when the first set arrives and keeps it for later
    // transfers, so sets from threads and from other Captains gather in one place. The result can
    // be null, and callers take that as out of memory.
    if (p->netSets == nullptr) p->netSets = qovrsknetMergeTree(m->w->net);
    return p->netSets;
}
/* The sub-portfolio record of the node with a level row. */
CapSubport* subportAt(CapMergeCtx* m, const int32_t* levels) {
    // The scratch row has at least one element, so that there is a valid address even with no
    // class variables. The result is null both when the tree has no node for these levels and when
    // the node's slot is empty.
    std::vector<int32_t> scratch(static_cast<size_t>(m->CV > 0 ? m->CV : 1));
    return subportOf(qovrskAvlFindMergeNode(m->record, m->w->tree, m->CV, scratch.data(), levels));
}

}  // namespace

namespace qovcapmerge {

/*
** The scenario rows of a stress query: one per stored scenario block of
** each cube and one per added scenario.
*/
int32_t ScenQueryCount(const QovrskPrivate* q) {
    // Inactive added scenarios count as well, which keeps a scenario's place the same whichever
    // ones are active. Two cubes with 3 and 1 stored blocks and 2 added scenarios give 6.
    if (q == nullptr) return 0;
    int32_t n = 0;
    for (int32_t i = 0; q->cubeScenarios != nullptr && i < q->shape.cubeCount; ++i)
        for (const ScenarioNode* node = q->cubeScenarios[i]; node != nullptr; node = node->next) ++n;
    for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) ++n;
    return n;
}

}  // namespace qovcapmerge

namespace {

/*
** Where the active added scenarios stand in the list of every added
** scenario: place[e] is the list position of the e-th active one. The
** count of active ones (at most n places are written).
*/
int32_t activeScenarioPlaces(const QovrskPrivate* q, int32_t* place, int32_t n) {
    // Here i walks the whole list and e the active entries. A list of active, inactive, active
    // gives places 0 and 2 and returns 2. Counting goes on past n, so the caller can tell from the
    // result that its own number of entries does not agree with the list.
    int32_t e = 0, i = 0;
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next, ++i)
        if (a->active != 0) {
            if (place != nullptr && e < n) place[e] = i;
            ++e;
        }
    return e;
}

/* The thread whose samples count the stress positions (the base-case thread), or null. */
const ThreadQuerySamples* countingSamples(const CapMergeCtx* m) {
    for (int32_t t = 0; t < threadsOf(m); ++t) {
        const ThreadQuerySamples* s = samplesOf(m, t);
        // Either kind of count is enough to choose the thread, so whoever reads these samples must
        // still test each array for null on its own.
        if (s != nullptr && s->baseCase != 0 && (s->groupCounts != nullptr || s->scenCounts[0] != nullptr)) return s;
    }
    return nullptr;
}

/*
** The side counts of this Captain's sub-portfolios from the counting
** thread's samples, by each sub-portfolio's own number (its first row's):
** the per-cube counts, then the counts of the added scenarios, which
** follow the stored scenario rows among the P. Null without counts, or
** when memory runs out (*st 0x803FC002).
*/
int32_t* ownCounts(CapMergeCtx* m, const uint8_t* rows, int32_t subports, QovStatus* st) {
    int32_t P = 0;
    // A sub-portfolio's S numbers are Q counts per cube, then two runs of P scenario counts. The
    // same layout is kept in the tree nodes and sent between Captains.
    const int32_t S = MergeCountsWidth(m, &P);
    if (S <= 0 || subports <= 0) return nullptr;
    auto* out = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(subports) * S * 4));
    if (out == nullptr) {
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    const ThreadQuerySamples* b = countingSamples(m);
    // Without a counting thread the zeros are returned, not null: the counts are part of this
    // query's transfers, and null would read as a query without them.
    if (b == nullptr) return out;
    const int32_t Q = cubesOf(m), V = perSubport(m);
    const int32_t G = b->groups > 1 ? b->groups : 1, E = b->scenEntries > 0 ? b->scenEntries : 0;
    /*
    ** The samples count the active added scenarios alone, in list order:
    ** each goes to its scenario's place among every added one, after the
    ** stored scenario rows (an inactive scenario counts nothing).
    */
    const QovrskPrivate* q = m->q != nullptr ? m->q->compute : nullptr;
    int32_t added = 0;
    for (const CpnScenario* a = q != nullptr ? q->addedScenarios : nullptr; a != nullptr; a = a->next) ++added;
    // The added scenarios are the last of the P places. With P = 6 and 2 added ones they start at
    // place 4, after the 4 stored scenario rows.
    const int32_t first = P - added > 0 ? P - added : 0;
    auto* place = E > 0 ? static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(E) * 4)) : nullptr;
    if (E > 0 && place == nullptr) {
        m->pool->free(m->pool, out);
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    // When the samples' entry count is not the number of active scenarios, the entries go to the
    // end of the added ones. With 3 added scenarios and 2 entries the places become 1 and 2.
    if (activeScenarioPlaces(q, place, E) != E)
        for (int32_t e = 0; e < E; ++e)
            place[e] = added - E + e; /* counts not of the list: the last places, as they come */
    for (int32_t i = 0; i < subports; ++i) {
        const int32_t node =
            reinterpret_cast<const QueryHeader*>(rows + static_cast<int64_t>(i) * V * m->rowSize)->node;
        // A sub-portfolio whose number the counting thread has no samples for keeps its zeros.
        if (node < 0 || node >= b->nodes) continue;
        int32_t* c = out + static_cast<int64_t>(i) * S;
        for (int32_t k = 0; b->groupCounts != nullptr && k < Q && k < G; ++k)
            c[k] = b->groupCounts[static_cast<int64_t>(node) * G + k];
        for (int32_t e = 0; e < E; ++e) {
            // With Q = 1, P = 6 and place 5, the two counts of the scenario go to elements 6 and
            // 12 of the 13.
            const int32_t at = first + place[e];
            if (at < 0 || at >= P) continue;
            for (int32_t l = 0; l < 2; ++l)
                if (b->scenCounts[l] != nullptr)
                    c[Q + l * P + at] = b->scenCounts[l][static_cast<int64_t>(node) * E + e];
        }
    }
    if (place != nullptr) m->pool->free(m->pool, place);
    return out;
}

/* The thread whose samples sum the computed roll-up units of the stress cubes, or null. */
const ThreadQuerySamples* cruSamples(const CapMergeCtx* m) {
    for (int32_t t = 0; t < threadsOf(m); ++t)
        if (const ThreadQuerySamples* s = samplesOf(m, t); s != nullptr && s->cruSums != nullptr) return s;
    return nullptr;
}

/*
** The computed roll-up values of this Captain's sub-portfolios by each
** one's own number (its first row's), from the summing thread's samples;
** missing where no position of it had units. Null without units, or when
** memory runs out (*st 0x803FC002).
*/
double* ownCru(CapMergeCtx* m, const uint8_t* rows, int32_t subports, QovStatus* st) {
    const int32_t U = MergeCruWidth(m);
    if (U <= 0 || subports <= 0) return nullptr;
    auto* out = static_cast<double*>(take(m->pool, static_cast<int64_t>(subports) * U * 8));
    if (out == nullptr) {
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    const ThreadQuerySamples* b = cruSamples(m);
    const double miss = qovrskMissing();
    const int32_t V = perSubport(m);
    for (int32_t i = 0; i < subports; ++i) {
        const int32_t node =
            reinterpret_cast<const QueryHeader*>(rows + static_cast<int64_t>(i) * V * m->rowSize)->node;
        double* c = out + static_cast<int64_t>(i) * U;
        // The summing thread must have this node and the same number of units; otherwise the whole
        // row is set to missing. Missing and not zero, because MergeCruValues lets a missing value
        // stand against whatever is added to it.
        const bool have = b != nullptr && b->cruSize == U && node >= 0 && node < b->nodes;
        for (int32_t k = 0; k < U; ++k) c[k] = have ? b->cruSums[static_cast<int64_t>(node) * U + k] : miss;
    }
    return out;
}

/*
** The instrument-variable sums of this Captain's sub-portfolios by each
** one's own number (its first row's), from the query engine's sums of its
** nodes; zeros where a node has none. Null without them, or when memory
** runs out (*st 0x803FC002).
*/
double* ownInst(CapMergeCtx* m, const uint8_t* rows, int32_t subports, QovStatus* st) {
    const int32_t I = m->instWidth;
    if (I <= 0 || subports <= 0) return nullptr;
    auto* out = static_cast<double*>(take(m->pool, static_cast<int64_t>(subports) * I * 8));
    if (out == nullptr) {
        *st = QOV_S_NOMEM;
        return nullptr;
    }
    const int32_t V = perSubport(m);
    // Copies no more than the query engine keeps per node. Elements beyond its stride stay zero
    // from the allocation and so change nothing when they are added up.
    const int32_t n = m->q != nullptr && m->q->instStride < I ? m->q->instStride : I;
    for (int32_t i = 0; i < subports; ++i) {
        const int32_t node =
            reinterpret_cast<const QueryHeader*>(rows + static_cast<int64_t>(i) * V * m->rowSize)->node;
        const double* sums = GetQueryInstSums(m->q, node);
        for (int32_t k = 0; sums != nullptr && k < n; ++k) out[static_cast<int64_t>(i) * I + k] = sums[k];
    }
    return out;
}

}  // namespace

namespace qovcapmerge {

/* The tree's nodes in key order into out (count entries). */
int32_t nodesInOrder(const MergeTree* t, MergeNode** out, int32_t cap) {
    // Returns the full number of nodes even when out is null or holds fewer, which is how
    // GetMergedNodeCount uses it. The sender walks the tree once per block and relies on getting
    // the same order each time, since the receiver joins the t-th entry of one block to the t-th
    // entry of the next.
    if (t == nullptr || t->tree == nullptr || t->avl == nullptr) return 0;
    int32_t n = 0;
    for (void* x = t->avl->first(t->tree); x != nullptr; x = t->avl->next(x)) {
        if (out != nullptr && n < cap) out[n] = static_cast<MergeNode*>(x);
        ++n;
    }
    return n;
}

}  // namespace qovcapmerge

namespace {

/* The rows of a sub-portfolio hold its instrument's presummed block: its cube is marked for the query. */
bool presummedRows(const CapMergeCtx* m, const uint8_t* rows) {
    const StatsDescription& d = m->ns->statsDesc;
    const int32_t cube = reinterpret_cast<const OSTREL_HEADERROW*>(rows)->cube;
    return d.baseCellCubes != nullptr && cube >= 0 && cube < d.baseCellCubeCount && d.baseCellCubes[cube] != 0;
}

/* The summary statistics of two rows merged: minimum at 56, maximum at 48, sum of squares at 64 (missing ignored). */
void mergeSummary(QueryHeader* into, double mn, double mx, double ss) {
    auto& r = into->reserved; /* 40 base, 48 max, 56 min, 64 sum of squares */
    // A missing value is a NaN, the one value unequal to itself. It loses to whatever is there: a
    // minimum of 3 merged with a missing one stays 3, and a missing one merged with 3 becomes 3.
    auto present = [](double v) { return v == v; };
    if (present(mn) && (!present(r[2]) || mn < r[2])) r[2] = mn;
    if (present(mx) && (!present(r[1]) || mx > r[1])) r[1] = mx;
    if (present(ss)) {
        const double s = present(r[3]) ? r[3] + ss : ss;
        // A sum that reaches the threshold is held at the largest finite double. A later addition
        // may overflow to infinity, but it passes the same test and is set back, so the field
        // stays finite.
        r[3] = s >= 8.988465674311578e307 ? 1.7976931348623157e308 : s;
    }
}

/* The thread's sample rows extended to count rows (new rows zero-filled). 0 or 0x803FC002. */
QovStatus growSamples(QOVPool* pool, ThreadQuerySamples* s, int32_t count) {
    // Rows given back by AllocSamples or added here are reached through vectors, which is null
    // before an owner's first sub-portfolio arrives.
    if (s->vectors == nullptr) return AllocSamples(pool, s, count);
    if (count <= s->nodes) return QOV_OK;
    auto** rows = static_cast<double**>(take(pool, static_cast<int64_t>(count) * 8));
    if (rows == nullptr) return QOV_S_NOMEM;
    // The pointers are copied, not the values, so existing rows stay at their addresses. The new
    // array is put in place after both allocations have succeeded, and a failure leaves the
    // samples as they were.
    memcpy(rows, s->vectors, static_cast<size_t>(s->nodes) * 8);
    if (s->valuesPerNode > 0) {
        auto* block = static_cast<double*>(take(pool, static_cast<int64_t>(count - s->nodes) * s->valuesPerNode * 8));
        if (block == nullptr) return QOV_S_NOMEM;
        // New rows share one block. Growing from 3 to 5 rows puts row 3 at its start and row 4
        // valuesPerNode values later.
        for (int32_t i = s->nodes; i < count; ++i)
            rows[i] = block + static_cast<int64_t>(i - s->nodes) * s->valuesPerNode;
    }
    s->vectors = rows;
    s->nodes = count;
    return QOV_OK;
}

/* The received key values renumber a level row to this Captain's own levels. */
QovStatus renumber(CapMergeCtx* m, int32_t* levels, const uint8_t* key, int64_t K) {
    CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    // Without keys the level row is taken as it came, which is right when there is nothing to
    // renumber by.
    if (K <= 0 || cc == nullptr) return QOV_OK;
    return qovrskccNormalizeLevelKeys(cc, levels, key, K);
}

/* The receiver's side of one transfer from partner. */
QovStatus HandleCapToCapReceive(CapMergeCtx* m, int32_t partner) {
    // Mirrors sendTo(m, partner) message by message: row count, answer, headers with keys,
    // summaries, side counts, roll-up values, instrument sums, answer, sample rows per thread,
    // netting sets. A failure after the first answer is kept in st while the agreed blocks are
    // read to their end.
    CaptainMergeWork* w = m->w;
    const GridFunctionSlots* g = gs();
    const int32_t V = perSubport(m);
    int32_t N = 0;
    recvFrom(&N, 1, g->typeInt32, partner);
    // With no rows the sender sends nothing further and waits for no answer, so returning at once
    // leaves both sides in step.
    if (N <= 0) return QOV_OK;
    // Whole sub-portfolios in the block: 12 rows with V = 6 are 2. A count that does not divide
    // evenly means the two Captains' layouts differ, and it is refused below together with the
    // allocations.
    const int32_t s = V > 0 ? N / V : 0;
    const int32_t Q = cubesOf(m);
    auto* rows = static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(N) * m->rowSize));
    auto* levels = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(N) * (m->CV > 0 ? m->CV : 1) * 4));
    auto* stats =
        statsKind(m->kind) ? static_cast<double*>(take(m->pool, static_cast<int64_t>(s) * 3 * Q * 8)) : nullptr;
    int32_t P = 0;
    const int32_t S = MergeCountsWidth(m, &P);
    auto* counts = S > 0 ? static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(s) * S * 4)) : nullptr;
    const int32_t U = MergeCruWidth(m);
    auto* cru = U > 0 && s > 0 ? static_cast<double*>(take(m->pool, static_cast<int64_t>(s) * U * 8)) : nullptr;
    const int32_t I = m->instWidth;
    auto* inst = I > 0 && s > 0 ? static_cast<double*>(take(m->pool, static_cast<int64_t>(s) * I * 8)) : nullptr;
    // All room for the fixed blocks is taken before the go-ahead, so a refusal here costs one word
    // and the sender sends none of them. The tests on s are needed because take gives null for
    // zero bytes too.
    if (rows == nullptr || levels == nullptr || (statsKind(m->kind) && stats == nullptr) ||
        (S > 0 && counts == nullptr) || (U > 0 && s > 0 && cru == nullptr) || (I > 0 && s > 0 && inst == nullptr) ||
        s * V != N) {
        sendWord(kWordNoMem, partner);
        return QOV_S_NOMEM;
    }
    sendWord(kWordOk, partner);
    /* the header block, tree form: K, T, T row blocks, 1, T level rows, the keys */
    QovStatus st = QOV_OK;
    int32_t K = 0, T = 0, one = 0;
    recvFrom(&K, 1, g->typeInt32, partner);
    recvFrom(&T, 1, g->typeInt32, partner);
    // The loops below still run over the sender's T, not s, so that every block it sends is read;
    // blocks past s are drained.
    if (T != s) st = kFailed;
    for (int32_t t = 0; t < T; ++t)
        recvOrDrain(t < s ? rows + static_cast<int64_t>(t) * V * m->rowSize : nullptr,
                    static_cast<int64_t>(V) * m->rowSize, g->typeByte, partner, m->ns->ownRank);
    recvFrom(&one, 1, g->typeInt32, partner);
    // One level row arrives per sub-portfolio, not V. It is put at the first of the
    // sub-portfolio's V places and repeated over the others once it has been renumbered.
    for (int32_t t = 0; t < T; ++t)
        recvOrDrain(t < s ? levels + static_cast<int64_t>(t) * V * m->CV : nullptr, m->CV, g->typeInt32, partner,
                    m->ns->ownRank);
    uint8_t* keys = K > 0 && T > 0 ? static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(T) * K)) : nullptr;
    if (K > 0 && T > 0) {
        if (keys == nullptr) st = QOV_S_NOMEM;
        recvOrDrain(keys, static_cast<int64_t>(T) * K, g->typeByte, partner, m->ns->ownRank);
    }
    /* the level rows of every node repeated over its rows, in this Captain's numbering */
    for (int32_t t = 0; t < s && st == QOV_OK; ++t) {
        // The level numbers are the sender's; the key values turn them into this Captain's. This
        // has to come before the copying, or the other V - 1 rows would keep foreign numbers, and
        // before the merge, which looks nodes up by them.
        int32_t* first = levels + static_cast<int64_t>(t) * V * m->CV;
        if (keys != nullptr) st = renumber(m, first, keys + static_cast<int64_t>(t) * K, K);
        for (int32_t k = 1; k < V; ++k)
            memcpy(first + static_cast<int64_t>(k) * m->CV, first, static_cast<size_t>(m->CV) * 4);
    }
    if (statsKind(m->kind)) {
        int32_t width = 0;
        recvFrom(&width, 1, g->typeInt32, partner);
        if (width > 0) {
            // A summary block of another width is drained and the headers keep what came with the
            // rows.
            double* got = width == 3 * Q ? stats : nullptr;
            for (int32_t t = 0; t < T; ++t)
                recvOrDrain(got != nullptr && t < s ? got + static_cast<int64_t>(t) * width : nullptr, width,
                            g->typeDouble, partner, m->ns->ownRank);
            for (int32_t t = 0; got != nullptr && t < s; ++t)
                for (int32_t c = 0; c < Q; ++c) {
                    // The three values belong to the first output variable of each cube: with V =
                    // 6 and Q = 2, rows 0 and 3 of the sub-portfolio. They arrive as minimum,
                    // maximum, sum of squares, and are stored at reserved 2, 1 and 3.
                    QueryHeader* h =
                        headerAt(rows, m->rowSize, static_cast<int64_t>(t) * V + static_cast<int64_t>(c) * (V / Q));
                    const double* x = got + static_cast<int64_t>(t) * width + 3 * c;
                    h->reserved[2] = x[0];
                    h->reserved[1] = x[1];
                    h->reserved[3] = x[2];
                }
        }
    }
    /* the side counts of each node: the sender's P, then per node Q, P and P int32 */
    if (S > 0) {
        int32_t Ps = -1;
        recvFrom(&Ps, 1, g->typeInt32, partner);
        if (Ps != P && st == QOV_OK) st = kFailed;
        // Draining goes by the sender's P, because that is the length it sends. With this
        // Captain's own P the reading would stop short or run into the next block when the two
        // differ.
        const int32_t Pr = Ps > 0 ? Ps : 0;
        for (int32_t t = 0; t < T; ++t) {
            int32_t* c = t < s && Ps == P ? counts + static_cast<int64_t>(t) * S : nullptr;
            recvOrDrain(c, Q, g->typeInt32, partner, m->ns->ownRank);
            for (int32_t l = 0; l < 2 && Pr > 0; ++l)
                recvOrDrain(c != nullptr ? c + Q + l * P : nullptr, Pr, g->typeInt32, partner, m->ns->ownRank);
        }
    }
    /* the computed roll-up values of each node */
    for (int32_t t = 0; t < T && U > 0; ++t)
        recvOrDrain(t < s ? cru + static_cast<int64_t>(t) * U : nullptr, U, g->typeDouble, partner, m->ns->ownRank);
    /* the instrument-variable sums of each node */
    for (int32_t t = 0; t < T && I > 0; ++t)
        recvOrDrain(t < s ? inst + static_cast<int64_t>(t) * I : nullptr, I, g->typeDouble, partner, m->ns->ownRank);
    // This fills numberMap, mergedAtStart and the new merged count, on which the sample rows below
    // depend. It needs the summaries and the side blocks to be in place already.
    if (st == QOV_OK) MergeResultsByPosCap(m, rows, levels, s, 1, &st, counts, cru, inst);
    if (st == QOV_OK && keys != nullptr && m->q->ccvars != nullptr) st = qovrskccDoneNormalize(m->q->ccvars);
    // The sender keeps its sample rows back until this word. After a refusal neither side goes on,
    // so nothing is left to drain.
    sendWord(st == QOV_OK ? kWordOk : kWordNoMem, partner);
    if (st != QOV_OK) return QOV_S_NOMEM;
    /* the sample rows, thread by thread */
    for (int32_t k = 0; k < threadsOf(m); ++k) {
        int32_t L = 0;
        recvFrom(&L, 1, g->typeInt32, partner);
        // For a thread without samples the sender expects no answer, so none is sent.
        if (L <= 0) continue;
        ThreadQuerySamples* smp = samplesOf(m, k);
        // Thread k here must keep as many values per node as thread k of the partner; rows of
        // different layouts cannot be added element by element.
        QovStatus room = smp != nullptr && smp->valuesPerNode == L ? QOV_OK : kFailed;
        if (room == QOV_OK && w->receiveCapacity < L) {
            w->receive = static_cast<double*>(take(m->pool, static_cast<int64_t>(L) * 8));
            w->receiveCapacity = w->receive != nullptr ? L : 0;
            if (w->receive == nullptr) room = QOV_S_NOMEM;
        }
        // The count already includes the nodes that the header merge has just added, so each
        // mapped number has a row before the first one arrives.
        if (room == QOV_OK) room = growSamples(m->pool, smp, w->merged);
        // An answer of 0 makes the sender skip this thread's rows alone. Both sides then go on
        // with the next thread, and the failure is remembered in st.
        sendWord(room == QOV_OK ? L : 0, partner);
        if (room != QOV_OK) {
            st = QOV_S_NOMEM;
            continue;
        }
        // The base-case values follow the states in a row and are handed to AddSampleRow as a
        // separate part. A row of 9 values with baseOffset 4 is added as 4 and 5; for a thread
        // without the base case it is the whole L and 0.
        const int64_t tail = smp->baseCase != 0 ? smp->valuesPerNode - smp->baseOffset : 0;
        for (int32_t t = 0; t < s; ++t) {
            const int32_t d = w->numberMap[t];
            // A number below mergedAtStart was here before this transfer, so its row is received
            // aside and added. A newer one goes straight into its own empty row. With
            // mergedAtStart 3 and a map of 1, 3, 4, the first row is added to row 1 and the others
            // become rows 3 and 4.
            if (d < w->mergedAtStart) {
                recvFrom(w->receive, L, g->typeDouble, partner);
                AddSampleRow(smp->vectors[d], w->receive, smp->baseCase != 0 ? smp->baseOffset : L, tail);
            } else {
                recvFrom(smp->vectors[d], L, g->typeDouble, partner);
            }
        }
    }
    /* the netting sets of each received sub-portfolio, renumbered to this Captain's levels of the netting set */
    int32_t n = 0;
    // This first word is either -1 for a query that does not net or the set count of the first
    // sub-portfolio. The counts of the others are read inside the loop, which is why it skips the
    // read at t = 0.
    recvFrom(&n, 1, g->typeInt32, partner);
    if (n == -1) return st;
    if (!netsMerge(m) && st == QOV_OK) st = kFailed;
    if (st == QOV_OK && netsMerge(m)) st = netReady(m);
    const int32_t width = netsMerge(m) ? netIdWidth(m) : 0, per = netsMerge(m) ? netPerSet(m) : 0;
    CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    bool renumbered = false;
    for (int32_t t = 0; t < s; ++t) {
        if (t > 0) recvFrom(&n, 1, g->typeInt32, partner);
        if (n <= 0) continue;
        int32_t bytes = 0, count = 0;
        recvFrom(&bytes, 1, g->typeInt32, partner);
        // The bound on n is tested before it is multiplied or used as a size. The byte count must
        // be that of n ids of this Captain's width, or the block is drained. The extra byte in the
        // buffer gives the ids an address even when their width is 0.
        const bool fits = st == QOV_OK && n <= (1 << 24) && bytes == n * width;
        std::vector<uint8_t> idBytes(fits ? static_cast<size_t>(bytes) + 1 : 0);
        if (bytes > 0) recvOrDrain(fits ? idBytes.data() : nullptr, bytes, g->typeByte, partner, m->ns->ownRank);
        recvFrom(&count, 1, g->typeInt32, partner);
        const bool take = fits && count == n * per;
        std::vector<double> vals(take ? static_cast<size_t>(count) : 0);
        if (count > 0) recvOrDrain(take ? vals.data() : nullptr, count, g->typeDouble, partner, m->ns->ownRank);
        // After a failure the loop goes on to read the counts and blocks of the remaining
        // sub-portfolios, but no longer uses them.
        if (st != QOV_OK) continue;
        if (!take) {
            st = kFailed;
            continue;
        }
        std::vector<int32_t> ids(static_cast<size_t>(n));
        for (int32_t k = 0; k < n && st == QOV_OK; ++k) {
            // Each class value is looked up among this Captain's levels of the netting variable; a
            // negative answer is a failure. After this the ids agree with those its own threads
            // used, and equal sets meet in the tree.
            ids[static_cast<size_t>(k)] = cc != nullptr
                                              ? qovrskccMerge(cc, m->q->compute->netSetVar,
                                                              idBytes.data() + static_cast<int64_t>(k) * width, 0, 0)
                                              : -1;
            if (ids[static_cast<size_t>(k)] < 0) st = QOV_S_NOMEM;
            renumbered = true;
        }
        // The level row was renumbered above and its node put in by the header merge, so the
        // lookup uses this Captain's numbers.
        CapSubport* p = st == QOV_OK ? subportAt(m, levels + static_cast<int64_t>(t) * V * m->CV) : nullptr;
        QoveavlTree* tree = p != nullptr ? netTreeOf(m, p) : nullptr;
        if (st == QOV_OK && tree == nullptr) st = QOV_S_NOMEM;
        if (st == QOV_OK) st = qovrsknet_AccumulateC2CMerge(m->w->net, tree, n, ids.data(), vals.data());
    }
    // The class levels are closed whenever an id was looked up, also when something failed
    // afterwards, and an earlier failure keeps its own status.
    if (renumbered && cc != nullptr && qovrskccMergeEnd(cc) != QOV_OK && st == QOV_OK) st = QOV_S_NOMEM;
    return st;
}

}  // namespace

namespace qovcapmerge {

/* The sender's side: its whole tree to partner, then the tree is gone. */
QovStatus sendTo(CapMergeCtx* m, int32_t partner) {
    // The other half of HandleCapToCapReceive, with the blocks in the same order. The two places
    // that wait for kWordOk are before the headers and before the sample rows; a refusal at either
    // one ends the sending.
    CaptainMergeWork* w = m->w;
    const GridFunctionSlots* g = gs();
    const int32_t V = perSubport(m);
    const int32_t T = GetMergedNodeCount(w->tree);
    const int32_t N = V * T;
    sendWord(N, partner);
    QovStatus st = QOV_OK;
    if (N > 0) {
        if (recvWord(partner) != kWordOk) {
            st = kFailed;
        } else {
            st = SendHeadersTree(m, w->tree, partner);
            if (statsKind(m->kind)) {
                const int32_t Q = cubesOf(m);
                std::vector<MergeNode*> nodes(static_cast<size_t>(T));
                nodesInOrder(w->tree, nodes.data(), T);
                // The width goes first, so the receiver can drain the block when its own number of
                // cubes gives another one. Per cube the order is minimum, maximum, sum of squares.
                const int32_t width = 3 * Q;
                sendWord(width, partner);
                std::vector<double> x(static_cast<size_t>(width));
                for (MergeNode* n : nodes) {
                    CapSubport* p = subportOf(n);
                    for (int32_t c = 0; c < Q; ++c) {
                        const QueryHeader* h = headerAt(p->rows, m->rowSize, static_cast<int64_t>(c) * (V / Q));
                        x[static_cast<size_t>(3 * c)] = h->reserved[2];
                        x[static_cast<size_t>(3 * c + 1)] = h->reserved[1];
                        x[static_cast<size_t>(3 * c + 2)] = h->reserved[3];
                    }
                    sendTo(x.data(), width, g->typeDouble, partner);
                }
            }
            int32_t P = 0;
            if (const int32_t S = MergeCountsWidth(m, &P); S > 0) {
                const int32_t Q = cubesOf(m);
                std::vector<MergeNode*> nodes(static_cast<size_t>(T));
                nodesInOrder(w->tree, nodes.data(), T);
                // A node without counts still sends a full row, since the receiver reads one per
                // node.
                const std::vector<int32_t> zeros(static_cast<size_t>(S), 0);
                sendWord(P, partner);
                for (MergeNode* n : nodes) {
                    const CapSubport* p = subportOf(n);
                    const int32_t* c = p != nullptr && p->counts != nullptr ? p->counts : zeros.data();
                    sendTo(c, Q, g->typeInt32, partner);
                    if (P > 0) {
                        sendTo(c + Q, P, g->typeInt32, partner);
                        sendTo(c + Q + P, P, g->typeInt32, partner);
                    }
                }
            }
            // Unlike P, the widths of the roll-up values and of the instrument sums are not sent.
            // Both Captains must arrive at the same ones from their own query.
            if (const int32_t U = MergeCruWidth(m); U > 0) {
                std::vector<MergeNode*> nodes(static_cast<size_t>(T));
                nodesInOrder(w->tree, nodes.data(), T);
                // A node without roll-up values is sent as missing and makes the receiver's sum
                // missing too, whereas the zeros used for the instrument sums below leave theirs
                // unchanged.
                const std::vector<double> none(static_cast<size_t>(U), qovrskMissing());
                for (MergeNode* n : nodes) {
                    const CapSubport* p = subportOf(n);
                    sendTo(p != nullptr && p->cru != nullptr ? p->cru : none.data(), U, g->typeDouble, partner);
                }
            }
            if (const int32_t I = m->instWidth; I > 0) {
                std::vector<MergeNode*> nodes(static_cast<size_t>(T));
                nodesInOrder(w->tree, nodes.data(), T);
                const std::vector<double> zeros(static_cast<size_t>(I), 0.0);
                for (MergeNode* n : nodes) {
                    const CapSubport* p = subportOf(n);
                    sendTo(p != nullptr && p->inst != nullptr ? p->inst : zeros.data(), I, g->typeDouble, partner);
                }
            }
            // The sample rows are the part whose size grows with the states, and they are held
            // back until the receiver has merged the headers and knows where each row goes.
            if (recvWord(partner) != kWordOk) {
                st = kFailed;
            } else {
                for (int32_t k = 0; k < threadsOf(m); ++k) {
                    ThreadQuerySamples* smp = samplesOf(m, k);
                    const int32_t L =
                        smp != nullptr && smp->vectors != nullptr ? static_cast<int32_t>(smp->valuesPerNode) : 0;
                    sendWord(L, partner);
                    if (L <= 0) continue;
                    if (recvWord(partner) == 0) continue;
                    // These rows go by sub-portfolio number, not in the tree's key order as the
                    // header blocks did. The receiver finds their place through numberMap, which
                    // it indexed by the numbers in the headers.
                    for (int32_t t = 0; t < T; ++t) sendTo(smp->vectors[t], L, g->typeDouble, partner);
                }
                if (!netsMerge(m)) {
                    sendWord(-1, partner); /* the query does not net */
                } else {
                    /* per node its sets: their ids as class values, their values */
                    std::vector<MergeNode*> nodes(static_cast<size_t>(T));
                    nodesInOrder(w->tree, nodes.data(), T);
                    const int32_t width = netIdWidth(m), per = netPerSet(m);
                    const int32_t v = m->q->compute->netSetVar;
                    for (MergeNode* node : nodes) {
                        const CapSubport* p = subportOf(node);
                        // Called twice: without arrays it gives the number of sets, and the second
                        // call fills ids and values sized by that.
                        const int32_t n = p != nullptr ? qovrsknetMergeSets(w->net, p->netSets, nullptr, nullptr) : 0;
                        sendWord(n, partner);
                        if (n <= 0) continue;
                        std::vector<int32_t> ids(static_cast<size_t>(n));
                        std::vector<double> vals(static_cast<size_t>(n) * per);
                        qovrsknetMergeSets(w->net, p->netSets, ids.data(), vals.data());
                        std::vector<uint8_t> bytes(static_cast<size_t>(n) * width + 1);
                        // Each level number is written as its class value, width bytes apart,
                        // which the receiver turns into a level number of its own.
                        for (int32_t k = 0; k < n; ++k)
                            packOne(m->q->ccvars, v, ids[static_cast<size_t>(k)],
                                    bytes.data() + static_cast<int64_t>(k) * width);
                        sendWord(n * width, partner);
                        if (width > 0) sendTo(bytes.data(), static_cast<int64_t>(n) * width, g->typeByte, partner);
                        sendWord(n * per, partner);
                        sendTo(vals.data(), static_cast<int64_t>(n) * per, g->typeDouble, partner);
                    }
                }
            }
        }
    }
    // The tree goes whether or not the transfer worked. Without it this Captain reports a count of
    // 0 in the next round and takes no further part in this owner's merge.
    qovrskAvlDestroyMerge(w->tree);
    w->tree = nullptr;
    return st;
}

}  // namespace qovcapmerge

int32_t GetMergedNodeCount(const MergeTree* t) { return nodesInOrder(t, nullptr, 0); }

// Lists the merged sub-portfolios in key order: rows[i] is the number under which the i-th one's
// sample rows are kept, and levels, which may be null, gets the first CV levels of each. The
// arrays need room for GetMergedNodeCount entries. An empty or absent tree gives 0, a node without
// rows -1.
int32_t GetMergedSetKeys(const CapMergeCtx* m, int32_t* levels, int32_t* rows) {
    const int32_t n = GetMergedNodeCount(m->merged);
    if (n <= 0) return 0;
    std::vector<MergeNode*> order(static_cast<size_t>(n));
    nodesInOrder(m->merged, order.data(), n);
    const int32_t CV = m->CV > 0 ? m->CV : 0;
    for (int32_t i = 0; i < n; ++i) {
        const CapSubport* p = subportOf(order[static_cast<size_t>(i)]);
        if (p == nullptr || p->rows == nullptr) return -1;
        rows[i] = headerAt(p->rows, m->rowSize, 0)->node;
        if (CV > 0 && levels != nullptr)
            memcpy(levels + static_cast<int64_t>(i) * CV, p->levels, static_cast<size_t>(CV) * 4);
    }
    return n;
}

int32_t MergeCountsWidth(const CapMergeCtx* m, int32_t* P) {
    // Counts are merged in a stress run for these three query kinds and otherwise have width 0,
    // with P set to 0 as well. With 2 cubes and P = 5 the width is 2 + 2 x 5 = 12.
    const bool counted =
        m->ns != nullptr && m->ns->options.runType == OSTREL_TASK_STRESS && (statsKind(m->kind) || m->kind == 1);
    const int32_t p = counted ? ScenQueryCount(m->q != nullptr ? m->q->compute : nullptr) : 0;
    if (P != nullptr) *P = p;
    return counted ? cubesOf(m) + 2 * p : 0;
}

int32_t MergeCruWidth(const CapMergeCtx* m) {
    const NodeState* ns = m->ns;
    if (ns == nullptr || ns->options.runType != OSTREL_TASK_STRESS || qovrskGetNumCrus(ns) <= 0) return 0;
    return qovrskGetCruSize(ns);
}

void MergeCruValues(double* node, const double* incoming, int32_t n) {
    const double miss = qovrskMissing();
    for (int32_t k = 0; k < n; ++k) {
        const double x = node[k], y = incoming[k];
        // Missing wins on either side: 5 and 3 are added, 5 and missing give missing, and a node
        // value once missing stays so whatever comes later. A new node starts from zeros, so its
        // first incoming value is taken as it is.
        if (qovrskIsMissing(x)) continue;
        node[k] = qovrskIsMissing(y) ? miss : qovrskCapAdd(x, y);
    }
}

int32_t MyCompare(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    // Larger first. Just the first number of an 8-byte pair is compared, the count; the rank
    // beside it moves along with it.
    return x > y ? -1 : x < y ? 1 : 0;
}

QovStatus InitMergeWorkForQuery(CapMergeCtx* m) {
    CaptainMergeWork* w = m->w;
    // The receive buffer outlives the reset so that later queries can use it again. The netting
    // work has to be ended before the record is overwritten, since its pointer would be lost.
    double* receive = w->receive;
    const int64_t receiveCapacity = w->receiveCapacity;
    qovrsknet_TermC2CMerge(&w->net);
    *w = CaptainMergeWork{};
    w->receive = receive;
    w->receiveCapacity = receiveCapacity;
    const int32_t captains = m->ns->captains > 0 ? m->ns->captains : 1;
    w->ownerCounts = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(captains) * 4));
    // At least one element is asked for even without threads, because take would answer a size of
    // 0 with null and that would read as out of memory here.
    const int32_t T = threadsOf(m) > 0 ? threadsOf(m) : 1;
    w->savedRows = static_cast<double***>(take(m->pool, static_cast<int64_t>(T) * 8));
    w->keptRows = static_cast<double***>(take(m->pool, static_cast<int64_t>(T) * 8));
    w->keptCounts = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(T) * 4));
    return w->ownerCounts != nullptr && w->savedRows != nullptr && w->keptRows != nullptr && w->keptCounts != nullptr
               ? QOV_OK
               : QOV_S_NOMEM;
}

void InitMergeWorkForMergeCpn(CapMergeCtx* m) {
    CaptainMergeWork* w = m->w;
    w->tree = nullptr;
    // Numbers start again at 0 for each owner, because the sample rows are also laid out anew for
    // it.
    w->merged = w->mergedAtStart = 0;
}

/*
** The key length every Captain uses: the largest of the Captains' own
** lengths, agreed when the query has keys. Every Captain takes part, also
** one whose set-up failed (with 0), so that no Captain waits in it alone.
*/
static int32_t AgreedKeyLength(CapMergeCtx* m, int32_t own) {
    const GridFunctionSlots* g = gs();
    int32_t K = own;
    if (m->record->word0 != 0) ostrel_MPI_Allreduce(g->inPlace, &K, 1, g->typeInt32, g->opMax, m->ns->workers);
    return m->record->word0 != 0 ? K : 0;
}

QovStatus DetermineSubportDistribution(CapMergeCtx* m) {
    CaptainMergeWork* w = m->w;
    const int32_t n = w->subports;
    const int32_t V = w->perSubport;
    const int32_t me = m->ns->ownRank;
    const int32_t* classIndex = reinterpret_cast<const int32_t*>(m->record->field8);
    CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    const bool keyed = m->record->word0 != 0 && n > 0 && w->levels != nullptr;
    // Comes before the return for a Captain without sub-portfolios: the exchange in it needs every
    // Captain, and one that left early would keep the others waiting.
    const int32_t K = AgreedKeyLength(m, keyed ? static_cast<int32_t>(qovcapKeyLength(cc, w->levels)) : 0);
    w->keyLength = K;
    if (n == 0) return QOV_OK;
    if (K > 0) w->keys = static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(K) * n));
    w->owners = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(n) * 4));
    if ((K > 0 && w->keys == nullptr) || w->owners == nullptr) return QOV_S_NOMEM;
    // Gives the whole share to one Captain. With owner == me nothing of it moves, so that choice
    // is right just where no sub-portfolio is spread over several Captains.
    auto everything = [&](int32_t owner) {
        for (int32_t i = 0; i < n; ++i) w->owners[i] = owner;
        w->ownerCounts[owner] = n;
        return QOV_OK;
    };
    // Without keys there is nothing to tell sub-portfolios apart by, so every Captain names the
    // same owner, the first active one.
    if (K == 0) return everything(m->firstActive);
    const int32_t gv = m->groupByVar;
    const int32_t grouped = CcVarIdxToOrigCInType(m->ns, m->record, m->CV, gv);
    // When the grouping variable is part of the key, each Captain keeps what it has.
    if (gv >= 0 && grouped != CC_LEVEL_NOT_IN_KEY && grouped != CC_LEVEL_UNKNOWN) return everything(me);
    const int32_t inst = cc != nullptr ? qovrskccGetInstIdIdx(cc) : -1;
    // The same holds without a grouping variable when instrument ids are marked unique, the query
    // has at most one cube and the instrument id is part of the key.
    if (gv < 0 && (m->ns->options.modeFlags & OSTREL_MODE_UNIQUE_INSTIDS) != 0 &&
        (m->q == nullptr || m->q->cubeCount <= 1) &&
        CcVarIdxToOrigCInType(m->ns, m->record, m->CV, inst) != CC_LEVEL_NOT_IN_KEY &&
        CcVarIdxToOrigCInType(m->ns, m->record, m->CV, inst) != CC_LEVEL_UNKNOWN)
        return everything(me);
    if (m->q != nullptr && m->q->batch.active != nullptr && classIndex != nullptr) {
        /* a batch query: each sub-portfolio goes to the Captain the General gave it, none when it is not in the batch */
        QueryBatchCpn* b = &m->q->batch;
        auto* grouping = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(b->active->keyLength) * 4));
        if (grouping == nullptr) return QOV_S_NOMEM;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t* row = w->levels + static_cast<int64_t>(i) * V * m->CV;
            GetKeyValues(cc, row, w->keys + static_cast<int64_t>(i) * K);
            int32_t g = 0;
            // The batch is searched by the levels of the variables whose class index is -1, closed
            // up and padded with zeros. With indexes -1, 2, -1, levels 4, 7, 1 and a key length of
            // 3, the search key is 4, 1, 0.
            for (int32_t v = 0; v < m->CV && g < b->active->keyLength; ++v)
                if (classIndex[v] == -1) grouping[g++] = row[v];
            for (; g < b->active->keyLength; ++g) grouping[g] = 0;
            const auto* member = static_cast<const ClNode*>(b->avl->find(b->active, grouping));
            const int32_t owner = member != nullptr ? static_cast<int32_t>(member->batchOwner) : -1;
            // An owner of -1 matches no Captain in CaptainMergeLoop, so such a sub-portfolio is
            // not copied into an owner's tree and is not counted.
            w->owners[i] = owner >= 0 && owner < m->ns->captains ? owner : -1;
            if (w->owners[i] >= 0) ++w->ownerCounts[w->owners[i]];
        }
        m->pool->free(m->pool, grouping);
        return QOV_OK;
    }
    const uint32_t len = static_cast<uint32_t>(m->orderLength > 0 ? m->orderLength : 1);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* key = w->keys + static_cast<int64_t>(i) * K;
        // The hash is taken over class values, not level numbers, which differ between Captains.
        // This way each Captain that holds a part of a sub-portfolio picks the same owner without
        // asking the others.
        GetKeyValues(cc, w->levels + static_cast<int64_t>(i) * V * m->CV, key);
        uint32_t h = namehash_murmur3(key, K, len);
        // Captains whose count is 0 are passed over, going round at the end: from slot 3 of 4 the
        // next is slot 0. After len tries the slot is back where it began, so the search ends even
        // when every count is 0. The counts and the order must be the same on all Captains, or the
        // owners would differ.
        for (uint32_t tries = 0; tries < len && m->cpnCounts[m->order[h]] == 0; ++tries) h = (h + 1) % len;
        const int32_t owner = m->order[h];
        w->owners[i] = owner;
        ++w->ownerCounts[owner];
    }
    return QOV_OK;
}

int32_t MergeResultsByPosCap(CapMergeCtx* m, uint8_t* rows, int32_t* levels, int32_t s, int32_t received,
                             QovStatus* status, const int32_t* counts, const double* cru, const double* inst) {
    CaptainMergeWork* w = m->w;
    *status = QOV_OK;
    const int32_t V = perSubport(m);
    const int32_t S = counts != nullptr ? MergeCountsWidth(m, nullptr) : 0;
    /* the incoming side counts added into a node's, element by element */
    const int32_t U = cru != nullptr ? MergeCruWidth(m) : 0;
    const int32_t I = inst != nullptr ? m->instWidth : 0;
    // Serves known and new nodes alike, because a new node's arrays start as zeros.
    auto addCounts = [&](CapSubport* p, int32_t j) {
        for (int32_t k = 0; p->counts != nullptr && k < S; ++k) p->counts[k] += counts[static_cast<int64_t>(j) * S + k];
        if (p->cru != nullptr && U > 0) MergeCruValues(p->cru, cru + static_cast<int64_t>(j) * U, U);
        for (int32_t k = 0; p->inst != nullptr && k < I; ++k) p->inst[k] += inst[static_cast<int64_t>(j) * I + k];
    };
    const int32_t mv = m->outVars > 0 ? m->outVars : 1;
    // Numbers from here on are new in this call. The receiver uses the mark to decide whether a
    // sample row is added to an existing one or stored as it comes.
    w->mergedAtStart = w->merged;
    if (w->numberMapCapacity < s) {
        w->numberMap = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(s) * 4));
        w->numberMapCapacity = w->numberMap != nullptr ? s : 0;
    }
    auto* scratch = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(m->CV > 0 ? m->CV : 1) * 4));
    if ((s > 0 && w->numberMap == nullptr) || scratch == nullptr) {
        *status = QOV_S_NOMEM;
        return 0;
    }
    int32_t made = 0;
    for (int32_t j = 0; j < s; ++j) {
        uint8_t* in = rows + static_cast<int64_t>(j) * V * m->rowSize;
        int32_t* inLevels = levels + static_cast<int64_t>(j) * V * m->CV;
        // The search also leaves the node's key in scratch, which the insertion on the next line
        // uses, so the two calls belong together.
        MergeNode* node = qovrskAvlFindMergeNode(m->record, w->tree, m->CV, scratch, inLevels);
        if (node == nullptr) node = qovrskAvlAddToMerge(m->outVars, m->horizons, scratch, w->tree);
        if (node == nullptr) {
            *status = QOV_S_NOMEM;
            return made;
        }
        const int32_t incoming = headerAt(in, m->rowSize, 0)->node;
        CapSubport* p = subportOf(node);
        if (p != nullptr && received != 0 && presummedRows(m, in)) {
            /* two Captains' blocks of one instrument cover the same states: their extremes and squares do not combine */
            if (QOVJournal* jnl = m->ns->taskJnl != nullptr ? m->ns->taskJnl : m->ns->errJnl)
                qovlMessageToJnl(jnl, QOV_LVL_ERROR,
                                 L"An instrument of a base-cell cube held by position has positions on several nodes: "
                                 L"its statistics cannot be combined.",
                                 0);
            *status = kFailed;
            return made;
        }
        if (p != nullptr) {
            for (int32_t k = 0; k < V; ++k) {
                QueryHeader* a = headerAt(p->rows, m->rowSize, k);
                const QueryHeader* b = headerAt(in, m->rowSize, k);
                // Counts add up, both dates go through MinCubeDate, and the summary is merged once
                // per group of mv rows: with 3 output variables and V = 6, at k = 0 and 3.
                a->frequency += b->frequency;
                a->missing += b->missing;
                a->T2 = MinCubeDate(a->T2, b->T2);
                a->T1 = MinCubeDate(a->T1, b->T1);
                if (statsKind(m->kind) && k % mv == 0) mergeSummary(a, b->reserved[2], b->reserved[1], b->reserved[3]);
            }
            // Maps the sender's number to the one already used here, so that its sample row is
            // added to the right one.
            if (incoming >= 0 && incoming < w->numberMapCapacity) w->numberMap[incoming] = p->number;
            addCounts(p, j);
            continue;
        }
        p = static_cast<CapSubport*>(take(m->pool, sizeof(CapSubport)));
        if (p == nullptr) {
            *status = QOV_S_NOMEM;
            return made;
        }
        if (received == 0) {
            // Own rows are not copied: the node points into the caller's block, which must last as
            // long as the tree does.
            p->rows = in;
            p->levels = inLevels;
        } else {
            p->rows = static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(V) * m->rowSize));
            p->levels = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(V) * m->CV * 4));
            if (p->rows == nullptr || (m->CV > 0 && p->levels == nullptr)) {
                *status = QOV_S_NOMEM;
                return made;
            }
            memcpy(p->levels, inLevels, static_cast<size_t>(V) * m->CV * 4);
            for (int32_t k = 0; k < V; ++k) {
                QueryHeader* a = headerAt(p->rows, m->rowSize, k);
                memcpy(a, headerAt(in, m->rowSize, k), sizeof(QueryHeader));
                // A received row still has the sender's numbering. Its node becomes the next free
                // number here, and k % mv gives its output variable within the horizon.
                a->var = k % mv;
                a->node = w->merged;
                if (statsKind(m->kind)) {
                    const double miss = m->q != nullptr && m->q->ccvars != nullptr ? m->q->ccvars->missing : 0.0;
                    const QueryHeader* b = headerAt(in, m->rowSize, k);
                    // The summary fields are set to missing on every row and then filled on the
                    // first output variable's, so the other rows do not carry copies of it.
                    a->reserved[1] = a->reserved[2] = a->reserved[3] = miss;
                    if (k % mv == 0) mergeSummary(a, b->reserved[2], b->reserved[1], b->reserved[3]);
                }
            }
        }
        if ((S > 0 && (p->counts = static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(S) * 4))) == nullptr) ||
            (U > 0 && (p->cru = static_cast<double*>(take(m->pool, static_cast<int64_t>(U) * 8))) == nullptr) ||
            (I > 0 && (p->inst = static_cast<double*>(take(m->pool, static_cast<int64_t>(I) * 8))) == nullptr)) {
            *status = QOV_S_NOMEM;
            return made;
        }
        addCounts(p, j);
        if (incoming >= 0 && incoming < w->numberMapCapacity) w->numberMap[incoming] = w->merged;
        p->number = w->merged;
        // The record is hung into the tree after all its parts exist, and the count moves on last,
        // so numbers are handed out without gaps.
        node->slots[0] = reinterpret_cast<uint64_t>(p);
        ++w->merged;
        ++made;
    }
    return made;
}

QovStatus SendHeadersTree(CapMergeCtx* m, const MergeTree* t, int32_t dest) {
    const GridFunctionSlots* g = gs();
    const int32_t V = perSubport(m);
    const int32_t T = GetMergedNodeCount(t);
    std::vector<MergeNode*> nodes(static_cast<size_t>(T));
    nodesInOrder(t, nodes.data(), T);
    CCVarLevels* cc = m->q != nullptr ? m->q->ccvars : nullptr;
    // One node's length stands for all, as the keys are built from the same class variables.
    // Without nodes there is no first node to ask, hence the test on T.
    const int64_t K = m->record->word0 != 0 && T > 0 ? qovcapKeyLength(cc, subportOf(nodes[0])->levels) : 0;
    uint8_t* keys = K > 0 ? static_cast<uint8_t*>(take(m->pool, K * T)) : nullptr;
    for (int32_t i = 0; i < T && keys != nullptr; ++i)
        GetKeyValues(cc, subportOf(nodes[static_cast<size_t>(i)])->levels, keys + i * K);
    /* without room for the keys the block still goes out whole, without keys, and the transfer fails */
    const int32_t k32 = keys != nullptr ? static_cast<int32_t>(K) : 0, one = 1;
    QovStatus first = K > 0 && keys == nullptr ? QOV_S_NOMEM : QOV_OK;
    const QovStatus sent = sendTo(&k32, 1, g->typeInt32, dest);
    if (first == QOV_OK) first = sent;
    sendTo(&T, 1, g->typeInt32, dest);
    for (MergeNode* n : nodes) sendTo(subportOf(n)->rows, static_cast<int64_t>(V) * m->rowSize, g->typeByte, dest);
    sendTo(&one, 1, g->typeInt32, dest);
    // Just the first of a node's V level rows is sent; the others repeat it, and the receiver
    // restores them.
    for (MergeNode* n : nodes) sendTo(subportOf(n)->levels, m->CV, g->typeInt32, dest);
    if (keys != nullptr) {
        const QovStatus st = sendTo(keys, K * T, g->typeByte, dest);
        if (first == QOV_OK) first = st;
        m->pool->free(m->pool, keys);
    }
    return first;
}

QovStatus HandleCapToCapMerge(CapMergeCtx* m, int32_t e) {
    CaptainMergeWork* w = m->w;
    const GridFunctionSlots* g = gs();
    const int32_t me = m->ns->ownRank;
    const int32_t captains = m->ns->captains > 0 ? m->ns->captains : 1;
    // The owner reports the largest int32, so it sorts first, always receives and ends with
    // everything. A Captain without a tree reports 0 and drops out.
    int32_t count = w->tree == nullptr ? 0 : me == e ? 2147483647 : GetMergedNodeCount(w->tree);
    std::vector<int32_t> counts(static_cast<size_t>(captains)), pairs(static_cast<size_t>(2 * captains));
    ostrel_MPI_Allgather(&count, 1, g->typeInt32, counts.data(), 1, g->typeInt32, m->ns->workers);
    for (int32_t r = 0; r < captains; ++r) {
        pairs[static_cast<size_t>(2 * r)] = counts[static_cast<size_t>(r)];
        pairs[static_cast<size_t>(2 * r + 1)] = r;
    }
    // Each Captain sorts the same array with the same routine and so gets the same order, ties
    // included. The pairing below needs no further messages because of that.
    zsqsort(pairs.data(), static_cast<uint64_t>(captains), 8, MyCompare);
    int32_t i = 0, a = -1;
    while (i < captains && pairs[static_cast<size_t>(2 * i)] > 0) {
        if (pairs[static_cast<size_t>(2 * i + 1)] == me) a = i;
        ++i;
    }
    QovStatus st = QOV_OK;
    bool transferred = false;
    // The place a is paired with i - 1 - a, the largest tree with the smallest, so that the
    // smaller one travels. With 5 trees the pairs are 0-4 and 1-3, and place 2, where 2 a + 1
    // equals i, sits this round out. The rounds go from 5 trees to 3, 2 and 1.
    if (a >= 0 && i > 1 && 2 * a + 1 != i) {
        const int32_t partner = pairs[static_cast<size_t>(2 * (i - 1 - a) + 1)];
        // The first half of the order receives, the second half sends; both partners reach
        // opposite answers from the same list.
        st = 2 * a < i ? HandleCapToCapReceive(m, partner) : sendTo(m, partner);
        transferred = true;
    }
    /* a failure of any transfer is every Captain's, so no failure reads as a finished merge */
    int32_t failed = st != QOV_OK ? 1 : 0;
    ostrel_MPI_Allreduce(g->inPlace, &failed, 1, g->typeInt32, g->opMax, m->ns->workers);
    if (failed != 0) return st != QOV_OK ? st : kFailed;
    (void)transferred;
    // With two trees or fewer at the start, this round has left at most the owner's, and kEod ends
    // the loop of rounds in CaptainMergeLoop.
    return i <= 2 ? kEod : QOV_OK;
}

void CaptainMergeRelease(CapMergeCtx* m) {
    CaptainMergeWork* w = m->w;
    qovrsknet_TermC2CMerge(&w->net);
    for (MergeTree* t : {w->tree, w->keptTree, m->merged})
        if (t != nullptr) qovrskAvlDestroyMerge(t);
    w->tree = w->keptTree = nullptr;
    m->merged = nullptr;
}

QovStatus CaptainMergeLoop(CapMergeCtx* m, int32_t values, uint8_t* rows, int32_t* levels) {
    CaptainMergeWork* w = m->w;
    const GridFunctionSlots* g = gs();
    const int32_t me = m->ns->ownRank;
    const int32_t T = threadsOf(m);
    m->merged = nullptr;
    QovStatus st = InitMergeWorkForQuery(m);
    const int32_t V = perSubport(m);
    w->values = static_cast<uint32_t>(values > 0 ? values : 0);
    w->perSubport = V;
    w->subports = V > 0 ? values / V : 0;
    w->rows = rows;
    w->levels = levels;
    /* the side counts are read by each sub-portfolio's own number, before the sample rows go aside */
    if (st == QOV_OK) w->side = ownCounts(m, rows, w->subports, &st);
    if (st == QOV_OK) w->sideCru = ownCru(m, rows, w->subports, &st);
    double* sideInst = st == QOV_OK ? ownInst(m, rows, w->subports, &st) : nullptr;
    const int32_t I = m->instWidth;
    const int32_t S = MergeCountsWidth(m, nullptr);
    const int32_t U = MergeCruWidth(m);
    if (st == QOV_OK && values != 0)
        for (int32_t t = 0; t < T; ++t)
            if (ThreadQuerySamples* s = samplesOf(m, t)) {
                // The threads' full sample rows are put aside, because the samples are about to
                // hold one owner's share at a time. Their row numbers stay those of the original
                // rows, which oldNumbers refers to.
                w->savedRows[t] = s->vectors;
                s->vectors = nullptr;
                s->nodes = 0;
            }
    if (st == QOV_OK) st = DetermineSubportDistribution(m);
    else AgreedKeyLength(m, 0); /* its exchange is made, so that the others do not wait in it */
    QovStatus v = capSyncPoint(st);
    if (v != QOV_OK) return v;
    // All Captains must go through the owners in the same order, since each pass makes exchanges
    // that all of them take part in, also those with nothing for this owner.
    for (int32_t c = 0; c < m->orderLength; ++c) {
        const int32_t e = m->order[c];
        int32_t total = w->ownerCounts[e];
        // The sum counts a sub-portfolio once for each Captain holding a part of it: shares of 3,
        // 0 and 2 give 5, even if some are the same sub-portfolio. A total of 0 is still sent to
        // the General before the pass is skipped.
        ostrel_MPI_Allreduce(g->inPlace, &total, 1, g->typeInt32, g->opSum, m->ns->workers);
        if (me == m->ns->baseCaptain) sendWord(total, g->generalRank);
        if (total == 0) continue;
        InitMergeWorkForMergeCpn(m);
        st = QOV_OK;
        const int32_t mine = w->ownerCounts[e];
        // The owner needs a tree even with no share of its own, or it would report 0 and have
        // nothing to receive into.
        if (mine > 0 || me == e) {
            /* the own step: this Captain's sub-portfolios of e, compacted and numbered 0 .. mine - 1 */
            w->tree = static_cast<MergeTree*>(take(m->pool, sizeof(MergeTree)));
            if (w->tree == nullptr || qovrskAvlCreateMerge(&m->q->avl, w->tree, m->record) != QOV_OK) {
                st = QOV_S_NOMEM;
                w->tree = nullptr;
            }
            uint8_t* own =
                mine > 0 ? static_cast<uint8_t*>(take(m->pool, static_cast<int64_t>(mine) * V * m->rowSize)) : nullptr;
            int32_t* ownLevels =
                mine > 0
                    ? static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(mine) * V * (m->CV > 0 ? m->CV : 1) * 4))
                    : nullptr;
            int32_t* ownSide = mine > 0 && w->side != nullptr
                                   ? static_cast<int32_t*>(take(m->pool, static_cast<int64_t>(mine) * S * 4))
                                   : nullptr;
            double* ownCruValues = mine > 0 && w->sideCru != nullptr
                                       ? static_cast<double*>(take(m->pool, static_cast<int64_t>(mine) * U * 8))
                                       : nullptr;
            double* ownInstValues = mine > 0 && sideInst != nullptr
                                        ? static_cast<double*>(take(m->pool, static_cast<int64_t>(mine) * I * 8))
                                        : nullptr;
            if (mine > 0 && (own == nullptr || ownLevels == nullptr || (w->side != nullptr && ownSide == nullptr) ||
                             (w->sideCru != nullptr && ownCruValues == nullptr) ||
                             (sideInst != nullptr && ownInstValues == nullptr)))
                st = QOV_S_NOMEM;
            // Remembers which saved sample row belongs to each compacted one. If sub-portfolios 0,
            // 1, 2 have owners 2, 0, 2 and carry their own index as number, the pass for Captain 2
            // copies 0 and 2, numbers them 0 and 1, and keeps 0, 2 here.
            std::vector<int32_t> oldNumbers;
            for (int32_t i = 0, j = 0; st == QOV_OK && i < w->subports; ++i) {
                if (w->owners[i] != e) continue;
                memcpy(own + static_cast<int64_t>(j) * V * m->rowSize, rows + static_cast<int64_t>(i) * V * m->rowSize,
                       static_cast<size_t>(V * m->rowSize));
                memcpy(ownLevels + static_cast<int64_t>(j) * V * m->CV, levels + static_cast<int64_t>(i) * V * m->CV,
                       static_cast<size_t>(V) * m->CV * 4);
                if (ownSide != nullptr)
                    memcpy(ownSide + static_cast<int64_t>(j) * S, w->side + static_cast<int64_t>(i) * S,
                           static_cast<size_t>(S) * 4);
                if (ownCruValues != nullptr)
                    memcpy(ownCruValues + static_cast<int64_t>(j) * U, w->sideCru + static_cast<int64_t>(i) * U,
                           static_cast<size_t>(U) * 8);
                if (ownInstValues != nullptr)
                    memcpy(ownInstValues + static_cast<int64_t>(j) * I, sideInst + static_cast<int64_t>(i) * I,
                           static_cast<size_t>(I) * 8);
                oldNumbers.push_back(headerAt(own, m->rowSize, static_cast<int64_t>(j) * V)->node);
                // Done after the old number has been read, and on all V rows, so that rows and
                // sample vectors agree on the new number.
                for (int32_t k = 0; k < V; ++k) headerAt(own, m->rowSize, static_cast<int64_t>(j) * V + k)->node = j;
                ++j;
            }
            for (int32_t t = 0; st == QOV_OK && mine > 0 && t < T; ++t) {
                ThreadQuerySamples* s = samplesOf(m, t);
                if (s == nullptr || w->savedRows[t] == nullptr || s->valuesPerNode <= 0) continue;
                // The values are copied out of the saved rows, which remain untouched for the
                // passes of the other owners.
                st = AllocSamples(m->pool, s, mine);
                for (int32_t j = 0; st == QOV_OK && j < mine; ++j)
                    memcpy(s->vectors[j], w->savedRows[t][oldNumbers[static_cast<size_t>(j)]],
                           static_cast<size_t>(s->valuesPerNode) * 8);
            }
            if (st == QOV_OK && mine > 0)
                MergeResultsByPosCap(m, own, ownLevels, mine, 0, &st, ownSide, ownCruValues, ownInstValues);
            /* the netting sets every pricing thread summed for them, its states at their places among the query's */
            if (st == QOV_OK && mine > 0 && netsMerge(m)) st = netReady(m);
            for (int32_t t = 0; st == QOV_OK && mine > 0 && netsMerge(m) && t < T; ++t)
                if (NetThreadState* n = m->q->compute->threads[t]->netState) st = qovrsknet_AllocNetSetBufs(n);
            for (int32_t j = 0; st == QOV_OK && mine > 0 && netsMerge(m) && j < mine; ++j) {
                CapSubport* p = subportAt(m, ownLevels + static_cast<int64_t>(j) * V * m->CV);
                QoveavlTree* tree = p != nullptr ? netTreeOf(m, p) : nullptr;
                if (tree == nullptr) st = QOV_S_NOMEM;
                for (int32_t t = 0; st == QOV_OK && t < T; ++t)
                    if (NetThreadState* n = m->q->compute->threads[t]->netState)
                        st = qovrsknetAddThreadSets(m->w->net, tree, n, oldNumbers[static_cast<size_t>(j)],
                                                    firstStateOf(m, t), m->q->totalStates);
            }
            if (st != QOV_OK) st = QOV_S_NOMEM;
        }
        // The result of the own step is settled between the Captains before the rounds start, so
        // that none waits for a transfer from one that has given up.
        v = capSyncPoint(st);
        if (v != QOV_OK) return v;
        do {
            v = capSyncPoint(HandleCapToCapMerge(m, e));
        } while (v == QOV_OK);
        if (v != kEod) return v;
        if (me == e) {
            // There is one kept place per Captain, so a Captain may stand in m->order just once; a
            // second pass for it would replace the first result.
            w->keptTree = w->tree;
            for (int32_t t = 0; t < T; ++t)
                if (ThreadQuerySamples* s = samplesOf(m, t)) {
                    w->keptRows[t] = s->vectors;
                    w->keptCounts[t] = s->nodes;
                }
        } else if (w->tree != nullptr) {
            qovrskAvlDestroyMerge(w->tree);
        }
        w->tree = nullptr;
        for (int32_t t = 0; t < T; ++t)
            if (ThreadQuerySamples* s = samplesOf(m, t)) {
                // The samples start empty for the next owner. An owner without a share of its own
                // depends on this: growSamples sees the null and allocates from scratch when the
                // first transfer arrives.
                s->vectors = nullptr;
                s->nodes = 0;
            }
    }
    /* the end: the owner's group and its sample rows are the query's */
    w->tree = w->keptTree;
    w->keptTree = nullptr;
    m->merged = w->tree;
    for (int32_t t = 0; t < T; ++t)
        if (ThreadQuerySamples* s = samplesOf(m, t)) {
            // The samples now describe the merged sub-portfolios, numbered as in the tree. A
            // Captain that owned none ends with a null tree, null rows and a count of 0.
            s->vectors = w->keptRows[t];
            s->nodes = w->keptCounts[t];
        }
    return QOV_OK;
}
