/*
** A level's parents gathered on their owners (module qovrhierrollup): by
** position over several Captains, every child sent to the owner of its
** parent, one partner a round, the parts of one child folded into one, and
** the parents computed there. The level passes call it before a level
** that names roll-up methods.
*/
#include "grid/query/qovrhierrollup_internal.h"

#include <cstring>

#include "grid/merge/qovcapmerge.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrsknet.h"
#include "qovtwvutil.h"

using namespace qovrhierrollup_internal;

/* ======================================================== A level's parents gathered on their owners */

namespace {

/*
** By position the children of a sub-portfolio lie on several Captains,
** each Captain holding its own part of each. Before a level naming roll-up
** methods is computed, every Captain sends each of its children to the
** owner of the child's parent (the parent's packed key hashed over the
** Captains that hold sums), one partner per round; the owner folds the
** parts of one child that came from several Captains into one (the
** child's key names it) and computes its parents from their whole
** children. Afterwards each parent lives on its owner only.
*/

/* Captain me's partner in round r over C Captains (roundCount rounds, every pair once); -1 sits the round out. */
int32_t roundPartner(int32_t C, int32_t r, int32_t me) {
    const int32_t m = (C % 2 == 0 ? C : C + 1) - 1;
    if (m <= 0) return -1;
    int32_t partner = me == m ? r : ((2 * r - me) % m + m) % m;
    if (me != m && partner == me) partner = m;
    return partner < C && partner != me ? partner : -1;
}
int32_t roundCount(int32_t C) { return C <= 1 ? 0 : (C % 2 == 0 ? C - 1 : C); }

}  // namespace

namespace qovrhierrollup_internal {

/* Does any cube's table name a roll-up method at level x? The same answer on every Captain. */
bool levelNamesMethod(const HierRollup* h, int32_t x) {
    for (int32_t c = 0; h != nullptr && c < h->cubeCount; ++c)
        for (int32_t j = 0; j < h->columns; ++j)
            if (HierMethodCode(h, c, x, j) == HIER_METHOD) return true;
    return false;
}

}  // namespace qovrhierrollup_internal

namespace {

/* What one child record carries, the same on every Captain of a query; every part 8-byte aligned but the counts last. */
struct ChildShape {
    int32_t keyBytes; /* the child's packed key */
    int32_t cells;    /* ClCell per node */
    int32_t base;     /* the thread carrying the base case, -1 none */
    int32_t slices;
    int32_t groups;      /* missing and group counts per node, when kept */
    int32_t scenEntries; /* scenario counts per node and list, when kept */
    int32_t hasMissing, hasGroupCounts, hasScen, hasInst;
    int32_t instWidth;   /* the query's instrument-variable sums per node, after the cells; 0 none */
    int64_t stateValues; /* slices x every thread's states x V */
    int64_t baseValues;  /* base-case blocks x (V + X) on the base thread */
    int64_t bytes;       /* a record, a multiple of 8 */
};

ChildShape childShape(const Passes& p, const int32_t* full) {
    const QueryCubes* q = p.q;
    ThreadQuerySamples* const* s = q->samples;
    const int32_t T = q->compute->threadCount;
    ChildShape c{};
    c.keyBytes = static_cast<int32_t>(qovcapKeyLength(q->ccvars, full));
    c.cells = q->activeCubes > 0 ? q->activeCubes : 0;
    c.base = -1;
    c.slices = QuerySlices(q);
    c.instWidth = q->instCount > 0 && q->instStride > 0 ? q->instStride : 0;
    int64_t states = 0;
    for (int32_t t = 0; t < T; ++t) {
        states += s[t]->states;
        if (s[t]->baseCase != 0 && c.base < 0) c.base = t;
    }
    c.stateValues = int64_t{c.slices} * states * q->V;
    if (c.base >= 0) {
        const ThreadQuerySamples* b = s[c.base];
        c.baseValues = int64_t{q->activeCubes > 1 ? q->activeCubes : 1} * (q->V + q->X);
        c.groups = b->groups > 0 ? b->groups : 1;
        c.scenEntries = b->scenEntries;
        c.hasMissing = b->missing != nullptr ? 1 : 0;
        c.hasGroupCounts = b->groupCounts != nullptr ? 1 : 0;
        c.hasScen = b->scenCounts[0] != nullptr && b->scenCounts[1] != nullptr && b->scenEntries > 0 ? 1 : 0;
        c.hasInst = b->instStats != nullptr ? 1 : 0;
    }
    const int64_t ints = int64_t{c.groups} * (c.hasMissing + c.hasGroupCounts) + int64_t{2} * c.scenEntries * c.hasScen;
    c.bytes = c.keyBytes + int64_t{c.cells} * 24 + 8 * (c.instWidth + c.stateValues + c.baseValues) +
              int64_t{p.A} * c.hasInst * 24 + 4 * ints;
    c.bytes = (c.bytes + 7) / 8 * 8;
    return c;
}

/* The level numbers of a key (the grouped variables in class order) as one entry per class variable. */
void fullLevels(const Passes& p, const int32_t* key, int32_t* full) {
    for (int32_t v = 0, at = 0; v < p.K; ++v)
        full[v] = p.sel[v] == -1 ? (key != nullptr ? key[at++] : 0) : CC_LEVEL_NOT_IN_KEY;
}

/* Child c of the threads' sums s as one record at out. */
void packChild(const Passes& p, const ChildShape& c, ThreadQuerySamples* const* s, const ClNode* node, int32_t* full,
               uint8_t* out) {
    const QueryCubes* q = p.q;
    const int32_t T = q->compute->threadCount, V = q->V, k = node->seq;
    memset(out, 0, static_cast<size_t>(c.bytes));
    fullLevels(p, node->key, full);
    GetKeyValues(q->ccvars, full, out);
    uint8_t* o = out + c.keyBytes;
    memcpy(o, node->cells, static_cast<size_t>(c.cells) * 24);
    o += int64_t{c.cells} * 24;
    /* a node the sums do not reach sends zeros */
    if (c.instWidth > 0 && q->instSums != nullptr && k < q->instNodes && q->instStride == c.instWidth)
        memcpy(o, q->instSums + int64_t{k} * c.instWidth, static_cast<size_t>(c.instWidth) * 8);
    o += int64_t{c.instWidth} * 8;
    for (int32_t set = 0; set < c.slices; ++set)
        for (int32_t t = 0; t < T; ++t) {
            const int64_t S = s[t]->states;
            memcpy(o, s[t]->vectors[k] + set * S * V, static_cast<size_t>(S * V) * 8);
            o += S * V * 8;
        }
    if (c.base < 0) return;
    const ThreadQuerySamples* b = s[c.base];
    memcpy(o, b->vectors[k] + b->baseOffset, static_cast<size_t>(c.baseValues) * 8);
    o += c.baseValues * 8;
    if (c.hasInst != 0) {
        memcpy(o, b->instStats + int64_t{k} * p.A, static_cast<size_t>(p.A) * sizeof(InstStats));
        o += int64_t{p.A} * 24;
    }
    auto ints = [&](const int32_t* from, int64_t n) {
        memcpy(o, from, static_cast<size_t>(n) * 4);
        o += n * 4;
    };
    if (c.hasMissing != 0) ints(b->missing + int64_t{k} * c.groups, c.groups);
    if (c.hasGroupCounts != 0) ints(b->groupCounts + int64_t{k} * c.groups, c.groups);
    for (int32_t m = 0; c.hasScen != 0 && m < 2; ++m)
        ints(b->scenCounts[m] + int64_t{k} * c.scenEntries, c.scenEntries);
}

/* A record's values and counts added into node k of the threads' sums d (a missing value makes the sum missing). */
void addChildRecord(const Passes& p, const ChildShape& c, ThreadQuerySamples* const* d, int32_t k, const uint8_t* in) {
    const QueryCubes* q = p.q;
    const int32_t T = q->compute->threadCount, V = q->V;
    const uint8_t* o = in + c.keyBytes + int64_t{c.cells} * 24 + int64_t{c.instWidth} * 8;
    for (int32_t set = 0; set < c.slices; ++set)
        for (int32_t t = 0; t < T; ++t) {
            const int64_t S = d[t]->states;
            qovrskAddQueryValues(d[t]->vectors[k] + set * S * V, reinterpret_cast<const double*>(o), S * V, 0);
            o += S * V * 8;
        }
    if (c.base < 0) return;
    ThreadQuerySamples* b = d[c.base];
    qovrskAddQueryValues(b->vectors[k] + b->baseOffset, reinterpret_cast<const double*>(o), c.baseValues, 0);
    o += c.baseValues * 8;
    if (c.hasInst != 0) {
        for (int32_t a = 0; a < p.A; ++a) {
            InstStats x;
            memcpy(&x, o + int64_t{a} * 24, sizeof x);
            mergeStats(b->instStats[int64_t{k} * p.A + a], x);
        }
        o += int64_t{p.A} * 24;
    }
    auto ints = [&](int32_t* to, int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            int32_t x;
            memcpy(&x, o + i * 4, 4);
            to[i] += x;
        }
        o += n * 4;
    };
    if (c.hasMissing != 0) ints(b->missing + int64_t{k} * c.groups, c.groups);
    if (c.hasGroupCounts != 0) ints(b->groupCounts + int64_t{k} * c.groups, c.groups);
    for (int32_t m = 0; c.hasScen != 0 && m < 2; ++m)
        ints(b->scenCounts[m] + int64_t{k} * c.scenEntries, c.scenEntries);
}

}  // namespace

namespace qovrhierrollup_internal {

void addCells(ClCell* to, const ClCell* from, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        to[i].frequency += from[i].frequency;
        to[i].earliestT1 = MinCubeDate(to[i].earliestT1, from[i].earliestT1);
        to[i].earliestT2 = MinCubeDate(to[i].earliestT2, from[i].earliestT2);
    }
}

/* The node of key in t, appended when new (*made 1); null without memory. */
ClNode* findOrAppend(ClTree* t, const int32_t* key, ClNode** last, bool* made) {
    *made = false;
    auto* node = static_cast<ClNode*>(t->avl->find(t->index, key));
    if (node != nullptr) return node;
    node = ClNodeNew(t, key);
    if (node == nullptr) return nullptr;
    if (*last == nullptr) t->first = node;
    else (*last)->next = node;
    *last = node;
    *made = true;
    return node;
}

}  // namespace qovrhierrollup_internal

namespace {

/* A netting column's positive parts in every node of s: a missing state value stays missing, a missing base-case value counts as 0. */
void positiveParts(const QueryCubes* q, ThreadQuerySamples* s, int32_t col) {
    const int64_t V = q->V, X = q->X, groups = static_cast<int64_t>(s->states) * QuerySlices(q);
    const int32_t A = q->activeCubes > 1 ? q->activeCubes : 1;
    for (int32_t k = 0; k < s->nodes; ++k) {
        double* v = s->vectors[k];
        for (int64_t g = 0; g < groups; ++g) {
            double& x = v[g * V + col];
            if (!isMissing(x)) x = x > 0 ? x : 0.0;
        }
        for (int32_t a = 0; s->baseCase != 0 && a < A; ++a) {
            double& x = v[s->baseOffset + a * (V + X) + col];
            x = !isMissing(x) && x > 0 ? x : 0.0;
        }
    }
}

/*
** The collateral of joined netting sets: each child of kids is one leaf's
** part of one set, joined from every Captain on the leaf's owner, with its
** sums in kidSums. The set of every child (its level of the netting-set
** variable: in its key when the run groups by it, else the query's fixed
** level) runs through the mitigation rows, and the child's mitigated
** column takes the result before the children are added into the leaves.
*/
QovStatus mitigateChildSets(const Passes& p, const ClTree* kids, ThreadQuerySamples** kidSums) {
    QueryCubes* q = p.q;
    const int32_t var = q->compute->netSetVar;
    if (var < 0 || var >= p.K || p.sel == nullptr) return kRefused;
    int32_t position = 0;
    for (int32_t v = 0; v < var; ++v) position += p.sel[v] == -1 ? 1 : 0;
    auto* sets =
        static_cast<int32_t*>(p.pool->alloc(p.pool, static_cast<uint64_t>(kids->count > 0 ? kids->count : 1) * 4, 0));
    if (sets == nullptr) return kNoMem;
    for (int32_t i = 0; i < kids->count; ++i) sets[i] = -1;
    for (const ClNode* k = kids->first; k != nullptr; k = k->next)
        if (k->seq >= 0 && k->seq < kids->count)
            sets[k->seq] = p.sel[var] == -1 ? k->key[position] : p.sel[var] >= 0 ? p.sel[var] : -1;
    const QovStatus st = qovrsknetMitigateRows(p.ns, q, kidSums, sets);
    p.pool->free(p.pool, sets);
    return st;
}

/* One received message part, or drained when to is null. */
QovStatus recvBytes(uint8_t* to, int64_t n, int32_t from) {
    const GridFunctionSlots* g = tb();
    if (to != nullptr) return ostrel_MPI_Recv(to, n, g->typeByte, from, 0, g->commWorld, nullptr);
    uint8_t sink[4096];
    QovStatus st = QOV_OK;
    for (int64_t at = 0; at < n; at += sizeof sink) {
        const int64_t part = n - at < static_cast<int64_t>(sizeof sink) ? n - at : static_cast<int64_t>(sizeof sink);
        if (const QovStatus r = ostrel_MPI_Recv(sink, part, g->typeByte, from, 0, g->commWorld, nullptr);
            r != QOV_OK && st == QOV_OK)
            st = r;
    }
    return st;
}

/* The records received in one round. */
struct Received {
    uint8_t* bytes;
    int32_t count;
};

constexpr int32_t kMaxCaptains = 1024;

/*
** The children's records exchanged with every partner, one partner a round
** (the higher rank of a pair sends first): records first[c] up to
** first[c + 1] of blob (bytes each) go to Captain c, and got[r] takes what
** the partner of round r sent. A Captain whose status st is already a
** failure sends no records and says so in its header; records of another
** size, or sent to a Captain that holds no sums (mine false), are refused
** but still drained so that the partner is not left waiting. The status.
*/
QovStatus shareChildData(QOVPool* pool, int32_t C, int32_t me, bool mine, const int32_t* first, const uint8_t* blob,
                         int64_t bytes, Received* got, QovStatus st) {
    const GridFunctionSlots* g = tb();
    const int32_t R = roundCount(C);
    for (int32_t r = 0; r < R; ++r) {
        const int32_t partner = roundPartner(C, r, me);
        if (partner < 0) continue;
        const bool out = st == QOV_OK && first != nullptr && blob != nullptr;
        int32_t header[3] = {out ? first[partner + 1] - first[partner] : 0, static_cast<int32_t>(bytes),
                             st != QOV_OK ? 1 : 0};
        auto sendPart = [&]() {
            ostrel_MPI_Send(header, 3, g->typeInt32, partner, 0, g->commWorld);
            if (header[0] > 0)
                ostrel_MPI_Send(blob + static_cast<int64_t>(first[partner]) * bytes, int64_t{header[0]} * bytes,
                                g->typeByte, partner, 0, g->commWorld);
        };
        auto recvPart = [&]() {
            int32_t in[3] = {0, 0, 0};
            if (ostrel_MPI_Recv(in, 3, g->typeInt32, partner, 0, g->commWorld, nullptr) != QOV_OK && st == QOV_OK)
                st = kRefused;
            if (in[0] <= 0) return;
            const int64_t n = int64_t{in[0]} * in[1];
            uint8_t* to = nullptr;
            if (st == QOV_OK && mine && in[1] == bytes && got != nullptr)
                to = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(n), 0));
            else if (st == QOV_OK)
                st = kRefused; /* records of another shape, or sent to a Captain that holds no sums */
            if (to == nullptr && st == QOV_OK) st = kNoMem;
            if (recvBytes(to, n, partner) != QOV_OK && st == QOV_OK) st = kRefused;
            if (to != nullptr && st == QOV_OK) got[r] = Received{to, in[0]};
            else if (to != nullptr) pool->free(pool, to);
        };
        if (me > partner) {
            sendPart();
            recvPart();
        } else {
            recvPart();
            sendPart();
        }
    }
    return st;
}

/* What an owner holds of a level's children: its own records in blob, then what each round brought. */
struct Gathered {
    const int32_t* first; /* per Captain: its first record in blob, C + 1 entries */
    int32_t me;
    const uint8_t* blob;
    const Received* got; /* one per round */
    int32_t rounds;
    int64_t bytes; /* a record */
};

/* fn(i, record) for every record held, own ones first, then each round's, while st stays QOV_OK. */
template <typename Fn>
void forEachRecord(const Gathered& in, const QovStatus& st, Fn&& fn) {
    int32_t i = 0;
    if (in.blob != nullptr)
        for (int32_t j = in.first[in.me]; j < in.first[in.me + 1] && st == QOV_OK; ++j)
            fn(i++, in.blob + static_cast<int64_t>(j) * in.bytes);
    for (int32_t r = 0; r < in.rounds; ++r)
        for (int32_t j = 0; j < in.got[r].count && st == QOV_OK; ++j)
            fn(i++, in.got[r].bytes + static_cast<int64_t>(j) * in.bytes);
}

/*
** The parts of one child that came from several Captains folded into one
** node of kids (the child's key names it), and every child entered under
** its parent in owned (the kept key positions): kidParent[child] is the
** parent's number, recKid[i] the child of record i, and the cells of each
** record are added into its child and its parent. The status.
*/
QovStatus mergeDuplicateChildren(const Passes& p, const ChildShape& shape, const Gathered& in, int32_t* full,
                                 const int32_t* keep, int32_t kept, ClTree* kids, ClTree* owned, int32_t* kidParent,
                                 int32_t* recKid) {
    QueryCubes* q = p.q;
    QOVPool* pool = p.pool;
    auto* childKey = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.grouped + 1) * 4, 0));
    auto* parentKey = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(kept + 1) * 4, 0));
    QovStatus st = childKey != nullptr && parentKey != nullptr ? QOV_OK : kNoMem;
    ClNode* lastKid = nullptr;
    ClNode* lastParent = nullptr;
    forEachRecord(in, st, [&](int32_t i, const uint8_t* rec) {
        fullLevels(p, nullptr, full);
        st = qovrskccNormalizeLevelKeys(q->ccvars, full, rec, shape.keyBytes);
        if (st != QOV_OK) return;
        for (int32_t v = 0, at = 0; v < p.K; ++v)
            if (p.sel[v] == -1) childKey[at++] = full[v];
        for (int32_t j = 0; j < kept; ++j) parentKey[j] = childKey[keep[j]];
        bool made = false;
        ClNode* kid = findOrAppend(kids, childKey, &lastKid, &made);
        ClNode* parent = kid != nullptr ? findOrAppend(owned, parentKey, &lastParent, &made) : nullptr;
        if (parent == nullptr) {
            st = kNoMem;
            return;
        }
        kidParent[kid->seq] = parent->seq;
        recKid[i] = kid->seq;
        for (int32_t a = 0; a < shape.cells; ++a) {
            ClCell cell;
            memcpy(&cell, rec + shape.keyBytes + int64_t{a} * 24, sizeof cell);
            addCells(kid->cells + a, &cell, 1);
            addCells(parent->cells + a, &cell, 1);
        }
    });
    if (st == QOV_OK) st = qovrskccDoneNormalize(q->ccvars);
    if (childKey != nullptr) pool->free(pool, childKey);
    if (parentKey != nullptr) pool->free(pool, parentKey);
    return st;
}

/*
** The buffers that take a level's folded children (kids) and their parents
** (owned) on every one of the T pricing threads: *kidSums and *ownSums, one
** set of sums per thread, and with instrument-variable sums (W per node)
** the owned parents' *ownInst, zero-filled. 0x803FC002 without memory;
** what was had stays in the outputs for the caller to release.
*/
QovStatus allocateToReceiveChildren(const Passes& p, int32_t T, const ClTree* kids, const ClTree* owned, int64_t W,
                                    ThreadQuerySamples*** kidSums, ThreadQuerySamples*** ownSums, double** ownInst) {
    QOVPool* pool = p.pool;
    const QueryCubes* q = p.q;
    *kidSums =
        static_cast<ThreadQuerySamples**>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO));
    *ownSums =
        static_cast<ThreadQuerySamples**>(pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO));
    if (*kidSums == nullptr || *ownSums == nullptr) return kNoMem;
    for (int32_t t = 0; t < T; ++t) {
        (*kidSums)[t] = parentSamples(pool, q->samples[t], kids->count, p.A);
        (*ownSums)[t] = parentSamples(pool, q->samples[t], owned->count, p.A);
        if ((*kidSums)[t] == nullptr || (*ownSums)[t] == nullptr) return kNoMem;
    }
    if (W > 0) {
        *ownInst = static_cast<double*>(
            pool->alloc(pool, static_cast<uint64_t>(owned->count > 0 ? owned->count : 1) * static_cast<uint64_t>(W) * 8,
                        QOV_ALLOC_ZERO));
        if (*ownInst == nullptr) return kNoMem;
    }
    return QOV_OK;
}

}  // namespace

namespace qovrhierrollup_internal {

/*
** The level of the new parents (keep: their key positions among the
** children's) gathered on the owners and computed there, on every Captain
** of the grid, the ones without sums too: they send nothing and own
** nothing. old and nt are this Captain's children and its local parents
** (parentOf: each child's), null when it holds none; st is its status so
** far (a Captain that failed sends nothing and builds nothing). With a
** netColumn (>= 0) each folded child is a netting set, whose value there
** becomes its positive part before the parents are summed. On success
** q's tree and sums are the parents this Captain owns. The status.
*/
QovStatus shareLevel(Passes& p, int32_t x, ClTree* old, const ClTree* nt, const int32_t* parentOf, const int32_t* keep,
                     int32_t kept, const int32_t* codes, int32_t netColumn, QovStatus st) {
    NodeState* ns = p.ns;
    QueryCubes* q = p.q;
    QOVPool* pool = p.pool;
    const GridFunctionSlots* g = tb();
    const int32_t C = ns->captains, me = ns->ownRank;
    if (C > kMaxCaptains) return kRefused;
    const int32_t T = q != nullptr && q->compute != nullptr ? q->compute->threadCount : 0;
    bool holds = p.takesPart && q != nullptr && q->samples != nullptr && T > 0 && q->ccvars != nullptr;
    for (int32_t t = 0; holds && t < T; ++t) holds = q->samples[t] != nullptr && q->samples[t]->vectors != nullptr;
    /* the Captains that hold sums own the parents */
    int32_t holders[kMaxCaptains];
    int32_t mine = holds && st == QOV_OK ? 1 : 0;
    ostrel_MPI_Allgather(&mine, 1, g->typeInt32, holders, 1, g->typeInt32, ns->workers);
    int32_t order[kMaxCaptains];
    uint32_t len = 0;
    for (int32_t c = 0; c < C; ++c)
        if (holders[c] != 0) order[len++] = c;
    ChildShape shape{};
    int32_t* full = nullptr;
    int32_t* ownerOf = nullptr;
    int32_t* first = nullptr; /* per Captain: its first record in the blob, C + 1 entries */
    uint8_t* blob = nullptr;
    uint8_t* key = nullptr;
    const int32_t children = holds && old != nullptr && nt != nullptr ? old->count : 0;
    if (mine != 0) {
        full = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.K > 0 ? p.K : 1) * 4, 0));
        first = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(C + 1) * 4, QOV_ALLOC_ZERO));
        if (full == nullptr || first == nullptr) st = kNoMem;
    }
    if (st == QOV_OK && mine != 0) {
        fullLevels(p, nullptr, full);
        shape = childShape(p, full);
    }
    /* the owner of every local parent by its packed key, then the children's records in owner order */
    if (st == QOV_OK && children > 0) {
        int32_t* parentFull = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(p.K > 0 ? p.K : 1) * 4, 0));
        ownerOf = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nt->count > 0 ? nt->count : 1) * 4, 0));
        blob = static_cast<uint8_t*>(
            pool->alloc(pool, static_cast<uint64_t>(children) * static_cast<uint64_t>(shape.bytes), 0));
        key = static_cast<uint8_t*>(pool->alloc(pool, static_cast<uint64_t>(shape.keyBytes) + 8, QOV_ALLOC_ZERO));
        auto* at = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(C) * 4, 0));
        if (parentFull == nullptr || ownerOf == nullptr || blob == nullptr || key == nullptr || at == nullptr)
            st = kNoMem;
        for (const ClNode* n = nt->first; st == QOV_OK && n != nullptr; n = n->next) {
            /* the parent's key holds the kept variables only */
            for (int32_t v = 0, i = 0, pos = 0; v < p.K; ++v) {
                parentFull[v] = CC_LEVEL_NOT_IN_KEY;
                if (p.sel[v] != -1) continue;
                if (i < kept && keep[i] == pos) parentFull[v] = n->key[i++];
                ++pos;
            }
            const int64_t Kp = qovcapKeyLength(q->ccvars, parentFull);
            memset(key, 0, static_cast<size_t>(shape.keyBytes) + 8);
            GetKeyValues(q->ccvars, parentFull, key);
            ownerOf[n->seq] = Kp > 0 ? order[namehash_murmur3(key, static_cast<int32_t>(Kp), len)] : order[0];
        }
        for (const ClNode* c = old->first; st == QOV_OK && c != nullptr; c = c->next)
            if (parentOf[c->seq] >= 0 && parentOf[c->seq] < nt->count) ++first[ownerOf[parentOf[c->seq]] + 1];
        for (int32_t c = 0; st == QOV_OK && c < C; ++c) {
            first[c + 1] += first[c];
            at[c] = first[c];
        }
        for (const ClNode* c = old->first; st == QOV_OK && c != nullptr; c = c->next) {
            if (parentOf[c->seq] < 0 || parentOf[c->seq] >= nt->count) continue;
            const int32_t o = ownerOf[parentOf[c->seq]];
            packChild(p, shape, q->samples, c, full, blob + static_cast<int64_t>(at[o]++) * shape.bytes);
        }
        if (parentFull != nullptr) pool->free(pool, parentFull);
        if (at != nullptr) pool->free(pool, at);
    }
    /* the rounds: the higher rank of a pair sends first; a failed Captain sends no records */
    const int32_t R = roundCount(C);
    Received* got = pool != nullptr
                        ? static_cast<Received*>(pool->alloc(
                              pool, static_cast<uint64_t>(R > 0 ? R : 1) * sizeof(Received), QOV_ALLOC_ZERO))
                        : nullptr;
    if (got == nullptr && st == QOV_OK) st = kNoMem;
    st = shareChildData(pool, C, me, mine != 0, first, blob, shape.bytes, got, st);
    /* the owner's children, parts of one child folded, and its parents */
    ClTree* kids = nullptr;
    ClTree* owned = nullptr;
    int32_t* kidParent = nullptr;
    int32_t* recKid = nullptr;
    ThreadQuerySamples** kidSums = nullptr;
    ThreadQuerySamples** ownSums = nullptr;
    double* ownInst = nullptr; /* the owned parents' instrument-variable sums */
    if (st == QOV_OK && mine != 0) {
        int32_t total = first[me + 1] - first[me];
        for (int32_t r = 0; r < R; ++r) total += got[r].count;
        const Gathered in{first, me, blob, got, R, shape.bytes};
        st = ClTreeNew(q, pool, p.grouped, &kids);
        if (st == QOV_OK) st = ClTreeNew(q, pool, kept, &owned);
        kidParent = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(total > 0 ? total : 1) * 4, 0));
        recKid = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(total > 0 ? total : 1) * 4, 0));
        if (st == QOV_OK && (kidParent == nullptr || recKid == nullptr)) st = kNoMem;
        if (st == QOV_OK) st = mergeDuplicateChildren(p, shape, in, full, keep, kept, kids, owned, kidParent, recKid);
        /* each owned parent's instrument-variable sums: those of every Captain's part of each of its children */
        const int64_t W = shape.instWidth;
        if (st == QOV_OK) st = allocateToReceiveChildren(p, T, kids, owned, W, &kidSums, &ownSums, &ownInst);
        if (st == QOV_OK && kids->count > 0) {
            forEachRecord(in, st, [&](int32_t i, const uint8_t* rec) {
                addChildRecord(p, shape, kidSums, recKid[i], rec);
                if (ownInst == nullptr) return;
                const int64_t k = kidParent[recKid[i]];
                const uint8_t* from = rec + shape.keyBytes + int64_t{shape.cells} * 24;
                for (int64_t w = 0; w < W; ++w) {
                    double sum;
                    memcpy(&sum, from + w * 8, 8);
                    ownInst[k * W + w] += sum;
                }
            });
            if (netColumn >= 0 && netColumn < q->V && qovrsknetMitigates(q->compute))
                st = mitigateChildSets(p, kids, kidSums);
            else
                for (int32_t t = 0; netColumn >= 0 && netColumn < q->V && t < T; ++t)
                    positiveParts(q, kidSums[t], netColumn);
            /* the parents' sums on the pricing threads, then the values of their methods */
            const AddRun add{&p, kids, kidParent, kidSums, ownSums, codes, HierRollupMode(ns, T, owned->count), T};
            const QovStatus added = addOnThreads(p, add);
            if (added != QOV_OK) st = added;
            if (st == QOV_OK && anyMethod(p, codes))
                st = computeByMethods(p, x, kids, owned, kidParent, kidSums, ownSums, codes);
        }
    }
    if (st == QOV_OK && mine != 0) {
        /* an addend names its parent when this Captain owns it */
        int32_t* here =
            nt != nullptr && ownerOf != nullptr
                ? static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nt->count > 0 ? nt->count : 1) * 4, 0))
                : nullptr;
        for (const ClNode* n = here != nullptr ? nt->first : nullptr; n != nullptr; n = n->next) {
            const ClNode* at =
                ownerOf[n->seq] == me ? static_cast<const ClNode*>(owned->avl->find(owned->index, n->key)) : nullptr;
            here[n->seq] = at != nullptr ? at->seq : SUBPORT_NOT_IN_QUERY;
        }
        for (int32_t j = 0; old != nullptr && j < q->cubeCount; ++j) {
            CubeQueryCtx& cube = q->cubes[j];
            /* the cells' levels, and the instruments' of a walk instrument by instrument */
            int32_t* const levels[2] = {cube.posLevels, cube.instLevels};
            const int32_t counts[2] = {cube.levelCount, cube.instLevelCount};
            for (int32_t a = 0; a < 2; ++a)
                for (int32_t i = 0; levels[a] != nullptr && i < counts[a]; ++i) {
                    int32_t& level = levels[a][i];
                    if (level < 0 || level >= old->count) continue;
                    const int32_t k = parentOf != nullptr ? parentOf[level] : -1;
                    level = here != nullptr && k >= 0 && k < nt->count ? here[k] : SUBPORT_NOT_IN_QUERY;
                }
        }
        if (here != nullptr) pool->free(pool, here);
        for (int32_t t = 0; t < T; ++t) q->samples[t] = ownSums[t];
        if (ownInst != nullptr) {
            if (q->instSums != nullptr) pool->free(pool, q->instSums);
            q->instSums = ownInst;
            q->instNodes = owned->count;
            ownInst = nullptr;
        }
        if (old != nullptr) FreeQueryTree(old);
        q->tree = owned;
        owned = nullptr;
    }
    if (kids != nullptr) FreeQueryTree(kids);
    if (owned != nullptr) FreeQueryTree(owned);
    if (pool == nullptr) return st;
    for (int32_t r = 0; got != nullptr && r < R; ++r)
        if (got[r].bytes != nullptr) pool->free(pool, got[r].bytes);
    for (void* m :
         {static_cast<void*>(got), static_cast<void*>(full), static_cast<void*>(ownerOf), static_cast<void*>(first),
          static_cast<void*>(blob), static_cast<void*>(key), static_cast<void*>(kidParent), static_cast<void*>(recKid),
          static_cast<void*>(kidSums), static_cast<void*>(ownSums), static_cast<void*>(ownInst)})
        if (m != nullptr) pool->free(pool, m);
    return st;
}

}  // namespace qovrhierrollup_internal
