/*
** Netting sets of a query on the pricing threads and in the Captain merge
** (qovrsknet.h). A thread's sets live in a pool of their own, records
** taken 20 at a time and recycled through a free list; each sub-portfolio
** has a tree of its sets keyed by the set's level number, and a link per
** column (result set and state, then the base columns) to the value group
** of its sample row that the column's values went to.
*/
#include "grid/query/qovrsknet.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "methods/cmpexecutor.h"
#include "qovjnl.h"
#include "qovpoolrec.h"

namespace {

// Adds position values up per netting set and column, takes the positive part of each set's sum
// and writes the total over the sets into the value groups of the sample rows. A thread goes
// through qovrsknet_Init, qovrsknet_Accumulate and qovrsknetEndThread, which finishes at once
// unless the sets must first be merged between Captains or mitigated. Mitigation runs a method on
// the columns of a set before the totals are written. The merge functions add sets of several
// threads and Captains in a NetMergeState, whose columns follow the states of the whole query, not
// those of one thread.
constexpr QovStatus kNoMem = 0x803FC002u;

constexpr int32_t kBlock = 20;
constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;

// A missing value is a NaN, the only kind of double that differs from itself. kMissingBits has all
// exponent bits set and a nonzero fraction, so it is one. Compiling with options that assume no
// NaNs would break this test.
inline bool isMissing(double x) { return x != x; }

double missingValue() {
    double x = 0;
    memcpy(&x, &kMissingBits, 8);
    return x;
}

// The missing test must stay in the condition: a NaN fails x >= 0.0 and would otherwise turn into
// 0. So -3 gives 0, 2 gives 2 and missing stays missing.
inline double positive(double x) { return isMissing(x) || x >= 0.0 ? x : 0.0; }

uint64_t recordBytes(int32_t values) {
    // A record ends in its values, so its size depends on the state it belongs to; a count of 0 or
    // less still gets room for one.
    return offsetof(NetSetRecord, values) + static_cast<uint64_t>(values > 0 ? values : 1) * 8;
}

/* A record of pool with id, its values zero; a block of 20 when the free list is empty. Null without memory. */
NetSetRecord* takeRecord(QOVPool* pool, NetSetRecord*& freeList, int32_t values, int32_t id) {
    // All calls that share a free list must pass the same number of values, because a recycled
    // record is taken as large as the new one needs.
    if (freeList == nullptr) {
        const uint64_t size = recordBytes(values);
        auto* block = static_cast<uint8_t*>(pool->alloc(pool, size * kBlock, 0));
        if (block == nullptr) return nullptr;
        // Linked from the last record to the first, so that the records are handed out in address
        // order.
        for (int32_t k = kBlock - 1; k >= 0; --k) {
            auto* r = reinterpret_cast<NetSetRecord*>(block + size * static_cast<uint64_t>(k));
            r->nextFree = freeList;
            freeList = r;
        }
    }
    NetSetRecord* r = freeList;
    freeList = r->nextFree;
    memset(r, 0, recordBytes(values));
    r->id = id;
    return r;
}

/* The set of id in tree, inserted when absent (*added 1). */
NetSetRecord* findOrAdd(QoveavlExt* avl, QoveavlTree* tree, QOVPool* pool, NetSetRecord*& freeList, int32_t values, int32_t id,
                        int32_t* added) {
    *added = 0;
    // Looking up first means that only a new set takes a record; most useful when many positions
    // fall into the same set.
    if (auto* r = static_cast<NetSetRecord*>(avl->find(tree, &id)); r != nullptr) return r;
    NetSetRecord* r = takeRecord(pool, freeList, values, id);
    if (r == nullptr) return nullptr;
    auto* in = static_cast<NetSetRecord*>(avl->insert(tree, r));
    // Should the tree hold the id after all, insert gives back its record and the new one returns
    // to the free list, with *added left at 0.
    if (in != r) {
        r->nextFree = freeList;
        freeList = r;
        return in;
    }
    *added = 1;
    return r;
}

}  // namespace

bool qovrsknetOn(const QovrskPrivate* c) { return c != nullptr && c->nettingSwitch != 0 && c->netReady != 0; }

// Netting becomes ready only when both columns are known; a negative index for either one keeps
// qovrsknetOn false even with the switch on.
void qovrsknetSetup(QovrskPrivate* c, int32_t setVar, int32_t outVar) {
    if (c == nullptr) return;
    c->netSetVar = setVar;
    c->netOutVar = outVar;
    c->netReady = setVar >= 0 && outVar >= 0 ? 1 : 0;
}

// A negative column turns mitigation off. The column only says where the mitigated total goes; the
// values to be netted still come from netOutVar.
void qovrsknetSetMitigation(QovrskPrivate* c, int32_t column) {
    if (c == nullptr) return;
    c->netMitigate = column >= 0 ? 1 : 0;
    c->netMitVar = column >= 0 ? column : -1;
}

bool qovrsknetMitigates(const QovrskPrivate* c) { return qovrsknetOn(c) && c->netMitigate != 0 && c->netMitVar >= 0; }

// Decides between the two ways of netting. True means that records per set are needed, false that
// each sub-portfolio's own sums can be floored in place by qovrnet_MaxWithZero. The indexes are
// checked against the query's K and V here, because the later code uses them as subscripts without
// another test.
bool qovrsknetBySets(const QueryCubes* q) {
    if (q == nullptr || q->compute == nullptr || q->samples == nullptr || !qovrsknetOn(q->compute)) return false;
    const QovrskPrivate* c = q->compute;
    if (c->netSetVar >= q->K || c->netOutVar >= q->V) return false;
    if (qovrsknetMitigates(c) && c->netMitVar >= q->V) return false;
    const ThreadQuerySamples* s = nullptr;
    // The first thread that has samples stands for all of them. A classIndex of -2 for the
    // netting-set variable is taken to mean that one sub-portfolio may hold several sets.
    for (int32_t t = 0; s == nullptr && t < c->threadCount; ++t) s = q->samples[t];
    if (s == nullptr || s->classIndex == nullptr) return false;
    /* a mitigated set needs its record even where a sub-portfolio is one set */
    return c->shape.statesPerCube != 0 || s->classIndex[c->netSetVar] == -2 || qovrsknetMitigates(c);
}

QovStatus qovrsknet_Init(ThreadCtx* t) {
    QovrskPrivate* c = t != nullptr ? t->owner : nullptr;
    QueryCubes* q = c != nullptr ? c->query : nullptr;
    // Success without a state is a normal result: qovrsknet_Accumulate then does nothing and
    // qovrsknetEndThread floors the sample rows directly. An existing state is kept, so a repeated
    // call changes nothing.
    if (q == nullptr || t->netState != nullptr || !qovrsknetBySets(q) || q->avl == nullptr) return QOV_OK;
    const ThreadQuerySamples* s = q->samples[t->threadIndex];
    if (s == nullptr || (s->states <= 0 && s->baseCase == 0)) return QOV_OK;
    // The state record lies in the pool it names, so destroying that pool also ends the record;
    // nothing may read n afterwards.
    auto* n = qovPoolRecord<NetThreadState>(c->host, L"CtxNetPool");
    if (n == nullptr) return kNoMem;
    QOVPool* pool = n->pool;
    n->thread = t;
    n->avl = q->avl;
    n->baseCase = s->baseCase;
    n->S = s->states > 0 ? s->states : 0;
    n->R = QuerySlices(q);
    n->A = q->activeCubes > 1 ? q->activeCubes : 1;
    // The columns are the states of result set 0, then those of result set 1 and so on, then the
    // base columns. With S = 3, R = 2 and one base column, W is 7: columns 0 to 2, 3 to 5, and 6.
    // Under mitigation a record has 14 values, the netted ones in 0 to 6 and the mitigated ones in
    // 7 to 13.
    n->W = n->S * n->R + (n->baseCase != 0 ? n->A : 0);
    n->mitigation = qovrsknetMitigates(c) ? 1 : 0;
    n->recordValues = n->W * (n->mitigation != 0 ? 2 : 1);
    n->subports = s->nodes > 0 ? s->nodes : 0;
    n->valueColumn = c->netOutVar;
    // Without mitigation the total replaces the column the values came from; with it the total
    // goes to the mitigation column.
    n->sumColumn = n->mitigation != 0 ? c->netMitVar : c->netOutVar;
    const uint64_t P = static_cast<uint64_t>(n->subports > 0 ? n->subports : 1);
    n->setCounts = static_cast<int32_t*>(pool->alloc(pool, P * 4, QOV_ALLOC_ZERO));
    n->trees = static_cast<QoveavlTree**>(pool->alloc(pool, P * sizeof(void*), QOV_ALLOC_ZERO));
    // One link per sub-portfolio and column. A link stays null until a position reaches that
    // column, which is how later steps tell touched columns from untouched ones.
    n->rowLinks = static_cast<double**>(pool->alloc(pool, P * static_cast<uint64_t>(n->W > 0 ? n->W : 1) * sizeof(void*), QOV_ALLOC_ZERO));
    if (n->setCounts == nullptr || n->trees == nullptr || n->rowLinks == nullptr) {
        pool->destroy(pool);
        return kNoMem;
    }
    // Stored only when every array was obtained, so a state seen by other functions is complete.
    t->netState = n;
    return QOV_OK;
}

// Threads and merges both build their trees here, so their sets share one key, the int32 id, and
// come out in the same order.
QoveavlTree* qovrsknet_CreateTree(QoveavlExt* avl) {
    if (avl == nullptr) return nullptr;
    QoveavlKeyDesc d{};
    d.keyLength = 1;
    d.keyOffset = static_cast<int32_t>(offsetof(NetSetRecord, id));
    d.keyType = QOVEAVL_KEY_INT32;
    return avl->create(avl, &d, 0, L"NetSetTree");
}

// Adds one position's value to its set in one column. A negative resultSet means a base column,
// and state is then the index of that column: with S = 3 and R = 2, result set 1 and state 2 give
// f = 5, while result set -1 and state 0 give f = 6. The group is only remembered here; it is
// written by qovrsknet_Sum.
QovStatus qovrsknet_Accumulate(ThreadCtx* t, int32_t id, const double* values, double* group, int32_t subport,
                               int32_t resultSet, int32_t state) {
    NetThreadState* n = t != nullptr ? t->netState : nullptr;
    if (n == nullptr || values == nullptr || subport < 0 || subport >= n->subports) return QOV_OK;
    const int64_t f = resultSet >= 0 ? static_cast<int64_t>(resultSet) * n->S + state : static_cast<int64_t>(n->S) * n->R + state;
    // The range of f alone is not enough: with S = 3, state 3 of result set 0 gives f = 3, which
    // lies within W but belongs to result set 1. Positions outside the layout are skipped without
    // an error.
    if (f < 0 || f >= n->W || (resultSet >= 0 && (resultSet >= n->R || state < 0 || state >= n->S)) ||
        (resultSet < 0 && n->baseCase == 0))
        return QOV_OK;
    QoveavlTree*& tree = n->trees[subport];
    if (tree == nullptr && (tree = qovrsknet_CreateTree(n->avl)) == nullptr) return kNoMem;
    int32_t added = 0;
    NetSetRecord* r = findOrAdd(n->avl, tree, n->pool, n->freeList, n->recordValues, id, &added);
    if (r == nullptr) return kNoMem;
    n->setCounts[subport] += added;
    n->rowLinks[static_cast<int64_t>(subport) * n->W + f] = group;
    const double v = values[n->valueColumn];
    // Missing is sticky: once one position of the set is missing in this column, later values no
    // longer change it. A new record starts at 0, so the first value is simply added.
    if (isMissing(v)) r->values[f] = missingValue();
    else if (!isMissing(r->values[f])) r->values[f] += v;
    return QOV_OK;
}

namespace {

/* Calls visit(record) for every set of tree in key order. */
template <typename F>
void eachSet(QoveavlExt* avl, QoveavlTree* tree, F visit) {
    // The successor is taken after visit returns, so visit must leave the current record in the
    // tree.
    if (avl == nullptr || tree == nullptr) return;
    for (void* p = avl->first(tree); p != nullptr; p = avl->next(p)) visit(static_cast<NetSetRecord*>(p));
}

/* True when result set r of sub-portfolio sp received a position (its first column is linked). */
bool resultSetLinked(const NetThreadState* n, int32_t sp, int32_t r) {
    // The first state stands for the whole result set, so a caller that accumulates any state of a
    // result set must also accumulate state 0.
    return n->S > 0 && n->rowLinks[static_cast<int64_t>(sp) * n->W + static_cast<int64_t>(r) * n->S] != nullptr;
}

}  // namespace

// Must run after the last position was added, since flooring a partial sum changes the result: 5
// and -8 net to -3 and give 0, but flooring -8 before adding 5 would give 5.
void qovrsknet_MaxWithZero(NetThreadState* n) {
    if (n == nullptr) return;
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    /* under mitigation the second block starts as the positive part */
    const int64_t second = n->mitigation != 0 ? n->W : 0;
    for (int32_t sp = 0; sp < n->subports; ++sp)
        eachSet(n->avl, n->trees[sp], [&](NetSetRecord* rec) {
            for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a) {
                rec->values[SR + a] = positive(rec->values[SR + a]);
                // The copy is the starting point of mitigation. Without it the second block would
                // still hold the zeros of a new record and a set without a mitigation row would
                // add nothing to the total.
                if (second != 0) rec->values[second + SR + a] = rec->values[SR + a];
            }
            for (int32_t r = 0; r < n->R; ++r) {
                if (!resultSetLinked(n, sp, r)) continue;
                for (int32_t s = 0; s < n->S; ++s) {
                    const int64_t f = static_cast<int64_t>(r) * n->S + s;
                    rec->values[f] = positive(rec->values[f]);
                    if (second != 0) rec->values[second + f] = rec->values[f];
                }
            }
        });
}

// Writes the totals in two passes: first the linked groups are set to 0 in the sum column, then
// each set adds its value. The zeroing has to be finished for a sub-portfolio before its first set
// is added. Floored sets of 4, 0 and 2 give 6, where netting across the sets could have given
// less. Groups without a link keep what they hold.
void qovrsknet_Sum(NetThreadState* n) {
    if (n == nullptr) return;
    const int32_t c = n->sumColumn;
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    const int64_t second = n->mitigation != 0 ? n->W : 0;
    for (int32_t sp = 0; sp < n->subports; ++sp) {
        double* const* link = n->rowLinks + static_cast<int64_t>(sp) * n->W;
        for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a)
            if (link[SR + a] != nullptr) link[SR + a][c] = 0.0;
        for (int32_t r = 0; r < n->R; ++r)
            for (int32_t s = 0; resultSetLinked(n, sp, r) && s < n->S; ++s)
                if (double* g = link[static_cast<int64_t>(r) * n->S + s]; g != nullptr) g[c] = 0.0;
        eachSet(n->avl, n->trees[sp], [&](const NetSetRecord* rec) {
            for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a) {
                double* g = link[SR + a];
                const double v = rec->values[second + SR + a];
                // In a base column a missing set is left out and the others still add up.
                if (g != nullptr && !isMissing(v) && v > 0.0 && !isMissing(g[c])) g[c] += v;
            }
            for (int32_t r = 0; r < n->R; ++r) {
                if (!resultSetLinked(n, sp, r)) continue;
                for (int32_t s = 0; s < n->S; ++s) {
                    const int64_t f = static_cast<int64_t>(r) * n->S + s;
                    double* g = link[f];
                    const double v = rec->values[second + f];
                    if (g == nullptr || isMissing(g[c])) continue;
                    // In a state column one missing set makes the total missing, and the test
                    // above then keeps it so for the sets that follow.
                    if (isMissing(v)) g[c] = v;
                    else if (v > 0.0) g[c] += v;
                }
            }
        });
    }
}

// The short way for sub-portfolios that are one netting set each: the sum already in the row is
// the set's sum, so flooring it in place is the whole calculation.
void qovrnet_MaxWithZero(ThreadCtx* t) {
    const QovrskPrivate* c = t != nullptr ? t->owner : nullptr;
    const QueryCubes* q = c != nullptr ? c->query : nullptr;
    if (q == nullptr || q->samples == nullptr || !qovrsknetOn(c) || c->netOutVar >= q->V) return;
    const ThreadQuerySamples* s = q->samples[t->threadIndex];
    if (s == nullptr || s->vectors == nullptr) return;
    const int64_t Q = q->V, X = q->X, groups = static_cast<int64_t>(s->states) * QuerySlices(q);
    const int32_t A = q->activeCubes > 1 ? q->activeCubes : 1, col = c->netOutVar;
    for (int32_t i = 0; i < s->nodes; ++i) {
        double* v = s->vectors[i];
        // Groups of Q doubles follow each other: with Q = 4 and column 1 the values at 1, 5 and 9
        // are floored. Base columns start at baseOffset and are Q + X apart.
        for (int64_t g = 0; g < groups; ++g) v[g * Q + col] = positive(v[g * Q + col]);
        for (int32_t a = 0; s->baseCase != 0 && a < A; ++a) {
            double& x = v[s->baseOffset + a * (Q + X) + col];
            x = positive(x);
        }
    }
}

// The slot is cleared first and the trees are destroyed before the pool, because their records,
// the array of trees and the state itself all lie in that pool. An empty slot is accepted, so
// callers may end a state twice.
void qovrsknet_Term(NetThreadState** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    NetThreadState* n = *slot;
    *slot = nullptr;
    for (int32_t sp = 0; n->trees != nullptr && sp < n->subports; ++sp)
        if (n->trees[sp] != nullptr) n->avl->destroy(n->trees[sp]);
    n->pool->destroy(n->pool);
}

void qovrsknetEndThread(ThreadCtx* t) {
    if (t == nullptr) return;
    const QueryCubes* q = t->owner != nullptr ? t->owner->query : nullptr;
    /* sets merged between Captains keep their signed sums until the merge has joined them */
    if (t->netState != nullptr && q != nullptr && q->netKeep != 0) return;
    /* mitigated sets are summed once their collateral has been run over them (qovrsknet_MitigateCpn) */
    if (t->netState != nullptr && t->netState->mitigation != 0) return;
    if (t->netState != nullptr) {
        qovrsknet_MaxWithZero(t->netState);
        qovrsknet_Sum(t->netState);
        qovrsknet_Term(&t->netState);
    } else {
        qovrnet_MaxWithZero(t);
    }
}

/* ====================================================== Collateral mitigation */

namespace {

constexpr QovStatus kFailed = 0x803FC009u;
constexpr int32_t kMitigationProgram = 12;   /* the loader's program kind of a mitigation method */

/* Bytes of an id field without its trailing blanks and zeros, at most 256. */
int32_t idBytes(const uint8_t* id, int32_t n) {
    if (id == nullptr) return 0;
    // Callers copy the result into buffers of 257 bytes, so the cap of 256 leaves room for the
    // terminating zero.
    if (n > 256) n = 256;
    while (n > 0 && (id[n - 1] == ' ' || id[n - 1] == 0)) --n;
    return n;
}

/* The field at offset and length of a row of Z bytes, or null when the row has no such field. */
const uint8_t* fieldOf(const uint8_t* row, int32_t Z, int32_t offset, int32_t length) {
    // The sum is formed in 64 bits, so a large offset and length cannot wrap round and pass the
    // test.
    return row != nullptr && offset >= 0 && length > 0 && static_cast<int64_t>(offset) + length <= Z ? row + offset : nullptr;
}

/*
** The level of the netting set a mitigation row names (n bytes of id):
** the netting-set class variable's level of that value, -1 when the query
** holds no such set (or the id does not fit the variable).
*/
int32_t setLevelOf(const QueryCubes* q, int32_t var, const uint8_t* id, int32_t n) {
    const CCVarLevels* cc = q->ccvars;
    if (cc == nullptr || var < 0 || var >= cc->K || id == nullptr || n <= 0) return -1;
    const CCVarEntry& e = cc->v[var];
    int32_t level = CC_LEVEL_UNKNOWN;
    if (e.numeric != 0) {
        char text[257] = {};
        memcpy(text, id, static_cast<size_t>(n));
        char* end = nullptr;
        // The whole id must be a number, trailing blanks aside: "12  " is looked up as 12, while
        // "12a" stops at the a and gives -1.
        const double x = strtod(text, &end);
        while (end != nullptr && *end == ' ') ++end;
        if (end == text || (end != nullptr && *end != 0)) return -1;
        level = qovrskccKey2Int(cc, var, &x);
    } else {
        // A text is looked up at the variable's full width, so a shorter id is filled up with
        // blanks: "AB" for a width of 4 becomes "AB" and two blanks. An id longer than the
        // variable cannot be one of its values.
        if (n > e.width || e.width <= 0 || e.width > 4096) return -1;
        uint8_t key[4096];
        memset(key, ' ', static_cast<size_t>(e.width));
        memcpy(key, id, static_cast<size_t>(n));
        level = qovrskccKey2Int(cc, var, key);
    }
    // Negative answers of the lookup are folded into -1, so callers need to test only the sign.
    return level >= 0 ? level : -1;
}

/* What one kind-20 task runs on a thread: the row, its method and the columns of its cube. */
struct MitRun {
    ThreadCtx* t;
    NetThreadState* n;
    const NetMitRow* row;
    MethodSpec* method;
    double* prices;             /* the set's mitigated value at row->valueIndex, the rest missing */
    double* netted;             /* the same with the set's netted value */
    int32_t firstState;         /* the thread's first state among the query's */
};

/*
** The method over one column of a set: its mitigated value as the price,
** its netted value as the second price; the price it leaves, floored at 0,
** becomes the mitigated value. A missing value stays and is not run.
*/
QovStatus mitigateColumn(MitRun& m, NetSetRecord* rec, int64_t f, int32_t baseCase, int32_t resultSet, int32_t state) {
    ThreadCtx* t = m.t;
    QovrskPrivate* q = t->owner;
    NetThreadState* n = m.n;
    double& mitigated = rec->values[n->W + f];
    const double net = rec->values[f];
    if (isMissing(mitigated) || isMissing(net)) return QOV_OK;
    const int32_t w = m.row->width, k = m.row->valueIndex;
    // Both rows are refilled for each column, so nothing the method left there for the previous
    // column is seen by the next one.
    for (int32_t i = 0; i < w; ++i) m.prices[i] = m.netted[i] = missingValue();
    m.prices[k] = mitigated;
    m.netted[k] = net;
    PositionDataVectors& v = t->vectors;
    double* stateVector = nullptr;
    if (baseCase != 0) {
        // A state vector is given only when the thread's block has the same number of states as
        // the netting state and the result set is one of the horizons; otherwise the method runs
        // with a null vector. In the block the states of a result set follow each other,
        // stateWidth doubles each.
        stateVector = t->baseState;
    } else if (t->stateBlock != nullptr && t->stateCount == n->S && t->stateWidth > 0 && resultSet < q->shape.horizons) {
        stateVector = t->stateBlock + (static_cast<int64_t>(resultSet) * n->S + state) * t->stateWidth;
    }
    v.words[PDVW_STATE] = stateVector;
    v.words[PDVW_PRICES] = m.prices;
    v.words[PDVW_PRICES2] = m.netted;
    v.words[PDVW_MTM] = nullptr;
    QovStatus st = qovrskBindVectors(t);
    SimTimeRecord r{};
    r.executor = q->executor;
    r.slot = t->threadIndex;
    r.baseCase = baseCase;
    // Result set 0 is time 1, result set 1 is time 2, and time 0 is kept for the base case.
    r.time = baseCase != 0 ? 0.0 : resultSet + 1.0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    r.horizon = baseCase != 0 || hv == nullptr || resultSet >= q->node->horizons ? 0 : static_cast<int32_t>(hv[resultSet]);
    r.horizonCount = q->shape.horizons > 0 ? q->shape.horizons : 1;
    // States are numbered from 1 across the threads: with 4 states on earlier threads, state 2 of
    // this one is replication 4 + 2 + 1 = 7. The base case has the fixed number -2.
    r.replication = baseCase != 0 ? -2 : m.firstState + state + 1;
    r.stateIndex = -1;
    if (st == QOV_OK) st = qovrskMktStateInit(q->loader, &r, m.method);
    if (st == QOV_OK) st = qovrskRunBlock(t, DVX_BLOCK_MAIN);
    if (st != QOV_OK) return kFailed;
    // Only the value at valueIndex is taken back, and only into the mitigated block. The netted
    // value stays as it was, so a further row for the same set starts from this result but sees
    // the same netted value.
    const double out = m.prices[k];
    mitigated = isMissing(out) || out >= 0.0 ? out : 0.0;
    return QOV_OK;
}

}  // namespace

// The body of one mitigation row on one thread. The rows of a query come as separate tasks and
// share the thread's netting state, so each one continues from what the rows before it left in the
// mitigated block.
QovStatus qovrsknet_MitigateThread(ThreadCtx* t) {
    NetThreadState* n = t != nullptr ? t->netState : nullptr;
    const ThreadTask* task = t != nullptr ? t->task : nullptr;
    const auto* row = task != nullptr ? static_cast<const NetMitRow*>(task->extra) : nullptr;
    if (n == nullptr || row == nullptr || n->mitigation == 0) return QOV_OK;
    // Done once per state, at the first row. A second pass would copy the netted values over the
    // mitigated block again and wipe out the work of earlier rows.
    if (n->mitStarted == 0) {
        qovrsknet_MaxWithZero(n);
        n->mitStarted = 1;
    }
    /*
    ** Every sub-portfolio that holds the row's set has its part of the set
    ** mitigated: the answer of a sub-portfolio does not depend on how the
    ** sample rows are numbered nor on which Captain owns it after a merge.
    */
    bool held = false;
    // Looks for the set before anything is prepared, so a thread that does not hold it returns at
    // once with success.
    for (int32_t sp = 0; !held && sp < n->subports; ++sp)
        held = n->trees[sp] != nullptr && n->avl->find(n->trees[sp], &row->set) != nullptr;
    auto* method = static_cast<MethodSpec*>(task->method);
    if (!held || method == nullptr) return QOV_OK;
    QovrskPrivate* q = t->owner;
    const DvxApi* api = qovrskCompilerApi(q->node);
    const QueryCubes* qc = q->query;
    // The value index must lie inside the width, because it is used as a subscript into both price
    // rows.
    if (api == nullptr || q->executor == nullptr || q->runMethod == nullptr || qc == nullptr || row->width <= row->valueIndex ||
        row->valueIndex < 0)
        return kFailed;
    // Each thread runs on its own slot of the shared program, so the rows can be worked on by
    // several threads at once.
    qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
    if (t->exec == nullptr) return kFailed;
    QOVPool* p = t->pool;
    const int32_t chars = q->mitStringVarCount > 0 ? q->mitStringVarCount : 0;
    // One allocation of 16 bytes per value holds both price rows, width doubles each; netted
    // starts at prices + width and is not freed by itself.
    auto* prices = static_cast<double*>(p->alloc(p, 16 * static_cast<uint64_t>(row->width), 0));
    auto* strings = chars > 0 ? static_cast<XString*>(p->alloc(p, static_cast<uint64_t>(chars) * sizeof(XString), QOV_ALLOC_ZERO))
                              : nullptr;
    if (prices == nullptr || (chars > 0 && strings == nullptr)) {
        if (prices != nullptr) p->free(p, prices);
        if (strings != nullptr) p->free(p, strings);
        return kNoMem;
    }
    /* the row's character variables point into it */
    for (int32_t i = 0; i < chars; ++i) {
        const XStringVar& v = q->mitStringVars[i];
        // A variable that would reach beyond the row gets a null text of length 0. For the others
        // no text is copied, so the row has to stay in place until the task ends.
        const bool in = v.offset >= 0 && static_cast<int64_t>(v.offset) + v.length <= row->length;
        strings[i].capacity = strings[i].length = in ? v.length : 0;
        strings[i].text = in ? reinterpret_cast<char*>(const_cast<uint8_t*>(row->row)) + v.offset : nullptr;
    }
    MitRun m{t, n, row, method, prices, prices + row->width, 0};
    // Adds up the states of the threads before this one: with 4, 4 and 3 states, the third thread
    // starts at 8.
    for (int32_t u = 0; qc->samples != nullptr && u < t->threadIndex && u < q->threadCount; ++u)
        m.firstState += qc->samples[u] != nullptr ? qc->samples[u]->states : 0;
    qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_POSITION] = nullptr;
    w.words[PDVW_XSTRINGS] = nullptr;
    w.words[PDVW_TASK_DATA] = const_cast<uint8_t*>(row->row);
    w.words[PDVW_MITIGATION] = strings;
    t->method = method;
    QovStatus st = qovrskBindVectors(t);
    // The method is set up once per row here; mitigateColumn then runs only the main block for
    // each column.
    if (st == QOV_OK) st = qovrskInstrumentInit(q->loader, q->executor, t->threadIndex, method, kMitigationProgram);
    st = st == QOV_OK ? QOV_OK : kFailed;
    /* the row's cube only: its base column and its result sets */
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    for (int32_t sp = 0; st == QOV_OK && sp < n->subports; ++sp) {
        auto* rec = n->trees[sp] != nullptr ? static_cast<NetSetRecord*>(n->avl->find(n->trees[sp], &row->set)) : nullptr;
        if (rec == nullptr) continue;
        // A baseColumn outside the thread's columns is passed over, and so are result sets past R,
        // so a row cannot touch columns of another layout.
        if (n->baseCase != 0 && row->baseColumn >= 0 && row->baseColumn < n->A)
            st = mitigateColumn(m, rec, SR + row->baseColumn, 1, 0, 0);
        for (int32_t r = row->firstSlice; st == QOV_OK && r < row->firstSlice + row->slices && r < n->R; ++r) {
            if (r < 0 || !resultSetLinked(n, sp, r)) continue;
            for (int32_t s = 0; st == QOV_OK && s < n->S; ++s) {
                // Bit 1 of reuseFlags turns reuse on, and bit 4 with it starts afresh at state 0
                // of each result set: flags of 5 give 0 for the first state and 1 for the rest, 1
                // gives 1 throughout, and 4 alone gives 0.
                t->runRecord.reuse = (q->reuseFlags & 1) == 0 ? 0 : (q->reuseFlags & 4) != 0 && s == 0 ? 0 : 1;
                st = mitigateColumn(m, rec, static_cast<int64_t>(r) * n->S + s, 0, r, s);
            }
        }
    }
    t->method = nullptr;
    w.words[PDVW_TASK_DATA] = nullptr;
    w.words[PDVW_MITIGATION] = nullptr;
    p->free(p, prices);
    if (strings != nullptr) p->free(p, strings);
    return st;
}

namespace {

QovStatus mitigateSets(NodeState* ns, QueryCubes* q, bool joined);

/*
** Sample row sp of a thread (samples s, state n) takes joined sets: every
** column links to its value group (each result set and base column holds
** a part of a joined set) and the row has a tree. False without memory.
*/
bool linkWholeRow(NetThreadState* n, const ThreadQuerySamples* s, int32_t sp, int64_t Q, int64_t X) {
    // Joined sets do not come through qovrsknet_Accumulate, which normally sets the links. Without
    // links the flooring, the mitigation and the sum would all pass over the row's columns.
    const int64_t SR = static_cast<int64_t>(n->S) * n->R;
    double* const v = s->vectors[sp];
    double** link = n->rowLinks + static_cast<int64_t>(sp) * n->W;
    for (int32_t r = 0; r < n->R; ++r)
        for (int32_t k = 0; k < n->S; ++k) link[static_cast<int64_t>(r) * n->S + k] = v + (static_cast<int64_t>(r) * n->S + k) * Q;
    for (int32_t a = 0; n->baseCase != 0 && a < n->A; ++a) link[SR + a] = v + s->baseOffset + a * (Q + X);
    QoveavlTree*& tree = n->trees[sp];
    return tree != nullptr || (tree = qovrsknet_CreateTree(n->avl)) != nullptr;
}

/* Every thread's netting state made again for the current query (the threads' own sets dropped). */
QovStatus freshThreadStates(QovrskPrivate* x) {
    QovStatus st = QOV_OK;
    for (int32_t t = 0; t < x->threadCount; ++t) {
        ThreadCtx* th = x->threads[t];
        if (th == nullptr) continue;
        // Every thread's old state is dropped, even after an earlier thread has failed; only
        // making new ones stops then.
        qovrsknet_Term(&th->netState);
        if (st == QOV_OK) st = qovrsknet_Init(th);
    }
    return st;
}

void dropThreadStates(QovrskPrivate* x) {
    for (int32_t t = 0; t < x->threadCount; ++t)
        if (x->threads[t] != nullptr) qovrsknet_Term(&x->threads[t]->netState);
}

}  // namespace

QovStatus qovrsknet_MitigateCpn(CaptainNode* c) {
    // An inactive Captain has nothing to mitigate and reports success.
    return c != nullptr && c->isActive != 0 ? qovrsknetMitigate(c->node, c->queryCubes) : QOV_OK;
}

QovStatus qovrsknetMitigate(NodeState* ns, QueryCubes* q) {
    QovrskPrivate* x = q != nullptr ? q->compute : nullptr;
    if (ns == nullptr || x == nullptr || x->threads == nullptr || !qovrsknetMitigates(x)) return QOV_OK;
    /* sets kept for the merge between Captains are mitigated by their owners once joined (qovrsknetMitigateMerged) */
    if (q->netKeep != 0) return QOV_OK;
    return mitigateSets(ns, q, false);
}

// Puts joined sets back into the threads' layout and then mitigates them like local ones. trees[i]
// holds the joined sets of one sub-portfolio and numbers[i] its sample row on this Captain;
// entries with a null tree or a negative number are passed over.
QovStatus qovrsknetMitigateMerged(NodeState* ns, QueryCubes* q, const NetMergeState* m, int32_t count, QoveavlTree* const* trees,
                                  const int32_t* numbers) {
    QovrskPrivate* x = q != nullptr ? q->compute : nullptr;
    if (ns == nullptr || x == nullptr || x->threads == nullptr || q->samples == nullptr || !qovrsknetMitigates(x)) return QOV_OK;
    /* the threads' own parts went into the merge: their states start again on the owner's sample rows */
    QovStatus st = freshThreadStates(x);
    const int64_t Q = q->V, X = q->X;
    int32_t first = 0;
    for (int32_t t = 0; st == QOV_OK && t < x->threadCount; ++t) {
        const ThreadQuerySamples* s = q->samples[t];
        NetThreadState* n = x->threads[t] != nullptr ? x->threads[t]->netState : nullptr;
        // Taken and advanced before the thread can be skipped, so that a thread without a state
        // still moves the following ones to their right places.
        const int32_t from = first;
        first += s != nullptr ? s->states : 0;
        if (n == nullptr || s == nullptr || s->vectors == nullptr) continue;
        const int64_t SR = static_cast<int64_t>(n->S) * n->R;
        const int32_t L = q->totalStates > 0 ? q->totalStates : 0;
        for (int32_t i = 0; st == QOV_OK && i < count; ++i) {
            const int32_t sp = numbers != nullptr ? numbers[i] : -1;
            if (trees == nullptr || trees[i] == nullptr || sp < 0 || sp >= n->subports || sp >= s->nodes) continue;
            /* every column of the owner's sample row takes the netted sums of the joined sets */
            if (!linkWholeRow(n, s, sp, Q, X)) st = kNoMem;
            QoveavlTree* const tree = n->trees[sp];
            eachSet(m->avl, st == QOV_OK ? trees[i] : nullptr, [&](const NetSetRecord* joined) {
                if (st != QOV_OK) return;
                int32_t added = 0;
                NetSetRecord* r = findOrAdd(n->avl, tree, n->pool, n->freeList, n->recordValues, joined->id, &added);
                if (r == nullptr) {
                    st = kNoMem;
                    return;
                }
                n->setCounts[sp] += added;
                for (int32_t g = 0; g < n->R; ++g)
                    for (int32_t k = 0; k < n->S && from + k < L; ++k) {
                        // A joined record has L states per result set, a thread only its own S.
                        // With L = 8, S = 4 and from = 4, state 2 of result set 1 is read at 8 + 4
                        // + 2 = 14 and stored at 4 + 2 = 6. qovrsknetAddThreadSets does the
                        // reverse.
                        const int64_t at = static_cast<int64_t>(g) * L + from + k;
                        if (at < m->perSet) r->values[static_cast<int64_t>(g) * n->S + k] = joined->values[at];
                    }
                const int64_t base = static_cast<int64_t>(n->R) * L;
                for (int32_t a = 0; n->baseCase != 0 && a < n->A && base + a < m->perSet; ++a) r->values[SR + a] = joined->values[base + a];
            });
        }
    }
    if (st == QOV_OK) return mitigateSets(ns, q, true);
    // mitigateSets ends the thread states itself; when it is not reached, they must be dropped
    // here.
    dropThreadStates(x);
    return st;
}

// For rows that are one netting set each: sets[sp] is the set's level for row sp, and a negative
// one leaves the row alone. The set's record is filled from the row's own values, mitigated, and
// its total written back to the row.
QovStatus qovrsknetMitigateRows(NodeState* ns, QueryCubes* q, ThreadQuerySamples** rows, const int32_t* sets) {
    QovrskPrivate* x = q != nullptr ? q->compute : nullptr;
    if (ns == nullptr || x == nullptr || x->threads == nullptr || q->samples == nullptr || rows == nullptr || sets == nullptr ||
        !qovrsknetMitigates(x) || x->netOutVar >= q->V)
        return QOV_OK;
    /* the threads' states are made over the given rows in place of their sample rows */
    const int32_t T = x->threadCount;
    // qovrsknet_Init and the mitigation tasks read q->samples, hence the exchange. It has to be
    // undone on every way out, which is why errors below leave through st and not by a return.
    ThreadQuerySamples** const own = q->samples;
    q->samples = rows;
    QovStatus st = freshThreadStates(x);
    const int64_t Q = q->V, X = q->X;
    const int32_t col = x->netOutVar;
    for (int32_t t = 0; st == QOV_OK && t < T; ++t) {
        const ThreadQuerySamples* s = rows[t];
        NetThreadState* n = x->threads[t] != nullptr ? x->threads[t]->netState : nullptr;
        if (n == nullptr || s == nullptr || s->vectors == nullptr) continue;
        const int64_t SR = static_cast<int64_t>(n->S) * n->R;
        for (int32_t sp = 0; st == QOV_OK && sp < n->subports && sp < s->nodes; ++sp) {
            if (sets[sp] < 0) continue;
            if (!linkWholeRow(n, s, sp, Q, X)) {
                st = kNoMem;
                break;
            }
            int32_t added = 0;
            NetSetRecord* r = findOrAdd(n->avl, n->trees[sp], n->pool, n->freeList, n->recordValues, sets[sp], &added);
            if (r == nullptr) {
                st = kNoMem;
                break;
            }
            n->setCounts[sp] += added;
            /* the row's value of the netting output variable is its set's signed sum */
            double* const* link = n->rowLinks + static_cast<int64_t>(sp) * n->W;
            // The links were set just before by linkWholeRow, so reading through them gives the
            // row's value in each column, in the order of the record.
            for (int64_t f = 0; f < SR + (n->baseCase != 0 ? n->A : 0); ++f) r->values[f] = link[f][col];
        }
    }
    st = st == QOV_OK ? mitigateSets(ns, q, true) : st;
    if (st != QOV_OK) dropThreadStates(x);
    q->samples = own;
    return st;
}

namespace {

// Sends the mitigation rows to the threads one by one, then writes the totals and ends the thread
// states. joined says that the states hold joined sets, in which case a cube is worked on even
// when this Captain has no positions in it.
QovStatus mitigateSets(NodeState* ns, QueryCubes* q, bool joined) {
    QovrskPrivate* x = q->compute;
    bool sets = false;
    for (int32_t t = 0; t < x->threadCount; ++t) sets = sets || (x->threads[t] != nullptr && x->threads[t]->netState != nullptr);
    if (!sets) return QOV_OK;
    QOVJournal* j = ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
    // Stands in when the node has no mitigation layout: its offsets of -1 lead to the journal
    // message below as soon as a cube does have rows.
    static const MitStore kNone = [] {
        MitStore m{};
        m.exposureOffset = m.mitigantOffset = m.typeOffset = -1;
        return m;
    }();
    const MitStore* ms = ns->mit != nullptr ? ns->mit : &kNone;
    /* a QUERY run prices nothing: the rows run on the query stage's program when the compute object has none */
    void** const loader = x->loader;
    // The loader, executor and run method are kept to be put back after the loop, so the loop must
    // end through st and not by a return.
    CmpExecutor* const executor = x->executor;
    const QovrskMethodRun run = x->runMethod;
    const QueryStageProgram* qp = ns->queryProgram;
    if (x->executor == nullptr && qp != nullptr && qp->program.executor != nullptr) {
        x->loader = ns->methodInstance;
        x->executor = qp->program.executor;
        if (x->runMethod == nullptr) x->runMethod = ostrelRunMethodOnSlot;
    }
    x->taskBodies[TASK_NET_MITIGATE] = qovrsknet_MitigateThread;
    QovStatus st = QOV_OK;
    for (int32_t cq = 0; st == QOV_OK && cq < q->cubeCount; ++cq) {
        const CubeQueryCtx& cube = q->cubes[cq];
        bool seen = false;
        // Several entries may name the same cube. Only the first one counts, since running the
        // rows again would mitigate the same sets twice.
        for (int32_t i = 0; i < cq; ++i) seen = seen || q->cubes[i].cubeNumber == cube.cubeNumber;
        /* joined sets may hold parts of a cube this Captain has no positions of */
        if (seen || (!joined && cube.positions <= 0) || x->cubes == nullptr || cube.cubeNumber < 0 ||
            cube.cubeNumber >= x->shape.cubeCount)
            continue;
        const CubeCtx& cc = x->cubes[cube.cubeNumber];
        /* by position on several Captains the owners mitigate with every Captain's rows */
        const CbfMitigationRec* rows = cc.joinedMitigation != nullptr ? cc.joinedMitigation : cc.mitigation;
        if (rows == nullptr || rows->rows == nullptr || rows->M <= 0 || rows->Z <= 0) continue;
        /* rows whose netting set or mitigant type cannot be read would leave their sets unmitigated */
        if (ms->exposureOffset < 0 || ms->exposureLength <= 0 || ms->typeOffset < 0 || ms->typeLength <= 0) {
            if (j != nullptr) {
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The mitigation rows name no netting set or no mitigation type.", 0);
                qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(225));
            }
            st = kFailed;
            break;
        }
        const int32_t exposure = x->cubeExposureIndexes != nullptr ? x->cubeExposureIndexes[cube.cubeNumber] : -1;
        NetMitRow one{};
        one.length = rows->Z;
        one.valueIndex = exposure >= 0 ? exposure : x->netOutVar;
        // The width must at least cover the value index: with 5 values per horizon and index 7 it
        // becomes 8.
        one.width = cc.valuesPerHorizon > one.valueIndex ? cc.valuesPerHorizon : one.valueIndex + 1;
        // The slices limit a row to the result sets of its own cube, so it does not change the
        // part of a set that comes from other cubes.
        one.firstSlice = QueryCubeFirstSlice(q, cube.activePos);
        one.slices = cube.resultSets > 1 ? cube.resultSets : 1;
        one.baseColumn = q->activeCubes > 1 ? cube.activePos : 0;
        for (int32_t r = 0; st == QOV_OK && r < rows->M; ++r) {
            const uint8_t* row = rows->rows + static_cast<int64_t>(r) * rows->Z;
            const uint8_t* id = fieldOf(row, rows->Z, ms->exposureOffset, ms->exposureLength);
            const int32_t idLength = idBytes(id, ms->exposureLength);
            /* a set the query does not hold has nothing to mitigate here */
            one.set = setLevelOf(q, x->netSetVar, id, idLength);
            if (one.set < 0) continue;
            // The type field of the row selects the method. A type without one gets a journal line
            // naming the set and the loop goes on; the status does not change.
            MethodSpec* method = qovrskMitigationMethod(ns->methodInstance, fieldOf(row, rows->Z, ms->typeOffset, ms->typeLength),
                                                        ms->typeLength);
            if (method == nullptr) {
                char text[257] = {};
                memcpy(text, id, static_cast<size_t>(idLength));
                if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(223), text);
                continue;
            }
            one.row = row;
            one.number = r;
            ThreadTask task{};
            task.kind = TASK_NET_MITIGATE;
            task.data = const_cast<uint8_t*>(row);
            task.length = rows->Z;
            task.index = r;
            task.method = method;
            // The same record is refilled for each row, so the threads must have finished with it
            // when PerformTask returns.
            task.extra = &one;
            task.executor = x->executor;
            if (PerformTask(x, &task) != QOV_OK) {
                if (j != nullptr) qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(225));
                // Ends both loops through their conditions, so the restoring and the clean-up
                // below still run.
                st = kFailed;
            }
        }
    }
    x->loader = loader;
    x->executor = executor;
    x->runMethod = run;
    /* every thread's sets into its sample rows, the positive parts of those no row reached */
    for (int32_t t = 0; t < x->threadCount; ++t) {
        ThreadCtx* th = x->threads[t];
        NetThreadState* n = th != nullptr ? th->netState : nullptr;
        if (n == nullptr) continue;
        // A state that no row has reached is still unfloored and its mitigated block is still
        // zero, so it is made ready here. After an error the sample rows are left without totals,
        // but the states are ended all the same.
        if (n->mitStarted == 0) qovrsknet_MaxWithZero(n);
        if (st == QOV_OK) qovrsknet_Sum(n);
        qovrsknet_Term(&th->netState);
    }
    return st;
}

}  // namespace

// perSet is the number of columns of one set over the whole query, the result sets times all
// states plus the base columns. The slot is null after a failure, which the other merge functions
// accept.
QovStatus qovrsknet_InitC2CMerge(QOVHandle* h, QoveavlExt* avl, NetMergeState** slot, int32_t perSet, int32_t mitigation) {
    if (slot == nullptr) return kNoMem;
    *slot = nullptr;
    if (h == nullptr || avl == nullptr || perSet < 1) return kNoMem;
    auto* m = qovPoolRecord<NetMergeState>(h, L"CpnNetMergePool");
    if (m == nullptr) return kNoMem;
    m->avl = avl;
    m->perSet = perSet;
    m->mitigation = mitigation != 0 ? 1 : 0;
    m->recordValues = m->perSet * (m->mitigation != 0 ? 2 : 1);
    *slot = m;
    return QOV_OK;
}

// Gives a new empty tree that stays in the list of m, so the caller must not destroy it;
// qovrsknet_TermC2CMerge does. The list grows from 16 to 32 to 64 entries.
QoveavlTree* qovrsknetMergeTree(NetMergeState* m) {
    if (m == nullptr) return nullptr;
    if (m->treeCount == m->treeCapacity) {
        const int32_t cap = m->treeCapacity > 0 ? 2 * m->treeCapacity : 16;
        auto* grown = static_cast<QoveavlTree**>(m->pool->alloc(m->pool, static_cast<uint64_t>(cap) * sizeof(void*), 0));
        if (grown == nullptr) return nullptr;
        if (m->trees != nullptr) memcpy(grown, m->trees, static_cast<size_t>(m->treeCount) * sizeof(void*));
        m->pool->free(m->pool, m->trees);
        m->trees = grown;
        m->treeCapacity = cap;
    }
    QoveavlTree* t = qovrsknet_CreateTree(m->avl);
    if (t != nullptr) m->trees[m->treeCount++] = t;
    return t;
}

// Adds count sets to a tree, each with perSet values in a row: with perSet = 7 the third set
// starts at value 14. A set already in the tree is added to, column by column, and a missing value
// on either side makes the sum missing. When memory runs out, the sets before that point stay
// added.
QovStatus qovrsknet_AccumulateC2CMerge(NetMergeState* m, QoveavlTree* tree, int32_t count, const int32_t* ids,
                                       const double* values) {
    if (m == nullptr || tree == nullptr || count <= 0) return QOV_OK;
    if (ids == nullptr || values == nullptr) return kNoMem;
    // Under mitigation the sums go to the second half of a record; the functions that read a merge
    // use the same offset.
    const int32_t at = m->mitigation != 0 ? m->perSet : 0;
    for (int32_t k = 0; k < count; ++k) {
        int32_t added = 0;
        NetSetRecord* r = findOrAdd(m->avl, tree, m->pool, m->freeList, m->recordValues, ids[k], &added);
        if (r == nullptr) return kNoMem;
        const double* in = values + static_cast<int64_t>(k) * m->perSet;
        for (int32_t j = 0; j < m->perSet; ++j) {
            double& v = r->values[at + j];
            if (isMissing(in[j])) v = in[j];
            else if (!isMissing(v)) v += in[j];
        }
    }
    return QOV_OK;
}

// Sizes one pair of buffers for the sub-portfolio with the most sets, so that it serves them in
// turn: counts of 3, 0 and 5 give room for 5. Call it after the last position was accumulated and
// before qovrsknet_GetNetSets.
QovStatus qovrsknet_AllocNetSetBufs(NetThreadState* n) {
    if (n == nullptr || n->pool == nullptr) return kNoMem;
    int32_t most = 0;
    for (int32_t sp = 0; sp < n->subports; ++sp)
        if (n->setCounts != nullptr && n->setCounts[sp] > most) most = n->setCounts[sp];
    n->pool->free(n->pool, n->setIds);
    n->pool->free(n->pool, n->setValues);
    n->setIds = nullptr;
    n->setValues = nullptr;
    // The room is 0 until both buffers exist, so after a failure qovrsknet_GetNetSets does not
    // write through a null pointer.
    n->setRoom = 0;
    if (most == 0) return QOV_OK;
    n->setIds = static_cast<int32_t*>(n->pool->alloc(n->pool, static_cast<uint64_t>(most) * 4, 0));
    n->setValues = static_cast<double*>(
        n->pool->alloc(n->pool, static_cast<uint64_t>(most) * static_cast<uint64_t>(n->W > 0 ? n->W : 1) * 8, 0));
    if (n->setIds == nullptr || n->setValues == nullptr) {
        n->pool->free(n->pool, n->setIds);
        n->pool->free(n->pool, n->setValues);
        n->setIds = nullptr;
        n->setValues = nullptr;
        return kNoMem;
    }
    n->setRoom = most;
    return QOV_OK;
}

// Copies the sets of one sub-portfolio into the state's buffers and lends them to the caller: the
// next call overwrites them. Only the first W values of a record are copied, the netted sums and
// not the mitigated block.
QovStatus qovrsknet_GetNetSets(NetThreadState* n, int32_t subport, int32_t* count, const int32_t** ids,
                               const double** values) {
    if (count != nullptr) *count = 0;
    if (ids != nullptr) *ids = nullptr;
    if (values != nullptr) *values = nullptr;
    if (n == nullptr || subport < 0 || subport >= n->subports || n->trees == nullptr) return QOV_OK;
    int32_t k = 0;
    bool fits = true;
    eachSet(n->avl, n->trees[subport], [&](const NetSetRecord* rec) {
        // More sets than room means that the buffers were not made or are out of date; the walk
        // goes on without writing and the call fails with no sets returned.
        if (k >= n->setRoom) {
            fits = false;
            return;
        }
        n->setIds[k] = rec->id;
        memcpy(n->setValues + static_cast<int64_t>(k) * n->W, rec->values, static_cast<size_t>(n->W) * 8);
        ++k;
    });
    if (!fits) return kNoMem;
    if (count != nullptr) *count = k;
    if (ids != nullptr) *ids = n->setIds;
    if (values != nullptr) *values = n->setValues;
    return QOV_OK;
}

// Moves one thread's sets of a sub-portfolio into the merge. first is the thread's first state
// among the query's L, and the state's buffers must have been made by qovrsknet_AllocNetSetBufs.
QovStatus qovrsknetAddThreadSets(NetMergeState* m, QoveavlTree* tree, NetThreadState* n, int32_t subport, int32_t first,
                                 int32_t L) {
    if (m == nullptr || tree == nullptr || n == nullptr || subport < 0 || subport >= n->subports) return QOV_OK;
    int32_t count = 0;
    const int32_t* ids = nullptr;
    const double* sets = nullptr;
    QovStatus st = qovrsknet_GetNetSets(n, subport, &count, &ids, &sets);
    if (st != QOV_OK || count == 0) return st;
    /* each set's states at their places among the query's, its base columns behind the result sets */
    auto* merged = static_cast<double*>(
        m->pool->alloc(m->pool, static_cast<uint64_t>(count) * static_cast<uint64_t>(m->perSet) * 8, QOV_ALLOC_ZERO));
    // The block starts at zero because this thread fills only its own states; zeros in the other
    // columns leave the sums of other threads unchanged.
    if (merged == nullptr) return kNoMem;
    const int64_t SR = static_cast<int64_t>(n->S) * n->R, base = static_cast<int64_t>(n->R) * L;
    for (int32_t k = 0; k < count; ++k) {
        const double* from = sets + static_cast<int64_t>(k) * n->W;
        double* to = merged + static_cast<int64_t>(k) * m->perSet;
        for (int32_t r = 0; r < n->R; ++r)
            for (int32_t s = 0; s < n->S && first + s < L; ++s)
                if (static_cast<int64_t>(r) * L + first + s < m->perSet)
                    to[static_cast<int64_t>(r) * L + first + s] = from[static_cast<int64_t>(r) * n->S + s];
        for (int32_t a = 0; n->baseCase != 0 && a < n->A && base + a < m->perSet; ++a) to[base + a] = from[SR + a];
    }
    st = qovrsknet_AccumulateC2CMerge(m, tree, count, ids, merged);
    m->pool->free(m->pool, merged);
    return st;
}

// Either output may be null, so a caller can ask for the number of sets first and then pass
// buffers of that many ids and that many times perSet values. The sets come in key order both
// times.
int32_t qovrsknetMergeSets(const NetMergeState* m, QoveavlTree* tree, int32_t* ids, double* values) {
    if (m == nullptr || tree == nullptr) return 0;
    int32_t k = 0;
    const int32_t at = m->mitigation != 0 ? m->perSet : 0;
    eachSet(m->avl, tree, [&](const NetSetRecord* rec) {
        if (ids != nullptr) ids[k] = rec->id;
        if (values != nullptr) memcpy(values + static_cast<int64_t>(k) * m->perSet, rec->values + at, static_cast<size_t>(m->perSet) * 8);
        ++k;
    });
    return k;
}

// The merged counterpart of qovrsknet_Sum, for one row. The record is not floored beforehand; only
// values above 0 are added, so sets of 4, -1 and 2 give 6.
void qovrsknet_SumC2CMerge(const NetMergeState* m, QoveavlTree* tree, double* row, const NetRowShape& h) {
    if (m == nullptr || row == nullptr || h.column < 0) return;
    const int32_t at = m->mitigation != 0 ? m->perSet : 0;
    const auto state = [&](int32_t r, int32_t s) -> double& { return row[(static_cast<int64_t>(r) * h.S + s) * h.Q + h.column]; };
    const auto base = [&](int32_t a) -> double& { return row[h.baseOffset + static_cast<int64_t>(a) * h.baseStride + h.column]; };
    for (int32_t r = 0; r < h.R; ++r)
        for (int32_t s = 0; s < h.S; ++s) state(r, s) = 0.0;
    for (int32_t a = 0; a < h.A; ++a) base(a) = 0.0;
    eachSet(m->avl, tree, [&](const NetSetRecord* rec) {
        const double* v = rec->values + at;
        for (int32_t r = 0; r < h.R; ++r)
            for (int32_t s = 0; s < h.S; ++s) {
                // The row holds only the states from h.first on, while the set holds all h.L: with
                // h.L = 8 and h.first = 4, the row's state 0 of result set 1 reads column 12.
                // Columns beyond perSet are passed over.
                const int64_t f = static_cast<int64_t>(r) * h.L + h.first + s;
                if (f >= m->perSet) continue;
                double& x = state(r, s);
                if (isMissing(x)) continue;
                if (isMissing(v[f])) x = v[f];
                else if (v[f] > 0.0) x += v[f];
            }
        for (int32_t a = 0; a < h.A; ++a) {
            const int64_t f = static_cast<int64_t>(h.R) * h.L + a;
            // Here too a missing set is left out of a base column, while in a state column it
            // makes the total missing.
            if (f < m->perSet && !isMissing(v[f]) && v[f] > 0.0 && !isMissing(base(a))) base(a) += v[f];
        }
    });
}

void qovrsknet_TermC2CMerge(NetMergeState** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    NetMergeState* m = *slot;
    *slot = nullptr;
    // The trees go before the pool, which holds their records, the list of trees and the merge
    // record itself.
    for (int32_t k = 0; k < m->treeCount; ++k) m->avl->destroy(m->trees[k]);
    m->pool->destroy(m->pool);
}
