/*
** The sums a group of statistics queries shares (module qovrskq): the
** client asks a group's queries one after the other, each grouping the
** same cube's rows by some of the session's class variables. The walk of
** the first such query over the rows also sums every other grouping of
** the small class variables, each into samples of its own laid out as
** that query's would be, and keeps them; a later query of the group then
** takes its sums from them instead of walking the rows again. Each cell
** takes its rows in the order its own walk would, so every sum is the
** same double. An option between two queries, a query that cannot share
** them or the end of the query step drops what is kept. The query run
** calls it.
*/
#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq_internal.h"

using namespace qovrskq_internal;

namespace {

/* Bytes of every kept grouping's samples together at most. */
constexpr int64_t kGroupBytes = 64ll << 20;

/* One grouping: its class-index key, its tree's shape and its samples and levels. */
struct GroupEntry {
    GroupEntry* next;
    int32_t* key;                 /* K entries: -1 grouping, -2 not in the query */
    int32_t groups;               /* class variables it groups by */
    int32_t nodes;                /* nodes of its tree */
    ThreadQuerySamples** samples; /* per pricing thread */
    int32_t** levels;             /* per loaded cube: the level of each addend, or null */
    int32_t* levelCounts;
    int32_t* nodeKeys; /* nodes x groups level numbers: each node's key in node order */
};

}  // namespace

struct QueryGroupSums {
    QOVPool* pool;       /* "CaptQueryGroupPool": everything below */
    GroupEntry* kept;    /* summed by an earlier walk */
    GroupEntry* pending; /* targets of the walk under way */
    QuerySumTarget* targets;
    int32_t pendingCount;
    /* the layout the samples were made for */
    int32_t K, T, V, X, totalStates, activeCubes, cubeCount;
    int64_t bytes;    /* of the kept and pending samples' vectors */
    int32_t full;     /* a grouping could not be made: no more are tried until the group starts again */
    int32_t served;   /* queries answered from the kept sums */
    int32_t walks;    /* queries of the group that walked the rows */
    int32_t admitted; /* the query under way may share the group's sums (QueryGroupPrepare's check) */
};

namespace {

/* The grouped class variables of a key made of -1 and -2 only, or -1 when another entry occurs. */
int32_t groupingOf(const int32_t* key, int32_t K) {
    int32_t n = 0;
    for (int32_t v = 0; v < K; ++v) {
        if (key[v] == -1) ++n;
        else if (key[v] != CC_LEVEL_NOT_IN_KEY) return -1;
    }
    return n;
}

/*
** Whether the query can share a group's sums: a statistics query of a
** session that allows it, on price rows without query-stage methods,
** instrument variables, netting, level filters, a WHERE clause or a batch,
** grouping by class variables only (its record's counts agreeing). A
** batch query takes its batch's sub-portfolios of the kept sums.
*/
bool groupable(const QueryCubes* q, const OSTREL_CROSINFO* record, const int32_t* classIndex) {
    if (q == nullptr || record == nullptr || q->groupAllowed == 0 || q->compute == nullptr || q->ccvars == nullptr ||
        q->host == nullptr || record->queryKind != 0 || q->pricesStresses != 0 || q->stageMethodCount != 0 ||
        q->instCount != 0 || q->sens != nullptr || q->where != nullptr || q->masks != nullptr ||
        q->compute->nettingSwitch != 0 || q->compute->threadCount <= 0 || q->K <= 0 || classIndex == nullptr)
        return false;
    for (int32_t j = 0; j < q->cubeMaskCount; ++j)
        if (q->cubeMasks != nullptr && q->cubeMasks[j] != nullptr) return false;
    const int32_t n = groupingOf(classIndex, q->K);
    if (n < 0) return false;
    const int32_t P = record->word0 > 0 ? record->word0 : 0, G = record->word4 > 0 ? record->word4 : 0;
    if (P != n || G != n) return false;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (qovrskccCheckQueryForBcInstId(q->ccvars, classIndex, q->cubes[j].cubeNumber)) return false;
    return true;
}

bool sameLayout(const QueryGroupSums* g, const QueryCubes* q) {
    return g->K == q->K && g->T == q->compute->threadCount && g->V == q->V && g->X == q->X &&
           g->totalStates == q->totalStates && g->activeCubes == q->activeCubes && g->cubeCount == q->cubeCount;
}

/* The group's record when the query under way was admitted to it and its layout holds, else null. */
QueryGroupSums* admittedGroup(QueryCubes* q) {
    QueryGroupSums* g = q != nullptr ? q->groupSums : nullptr;
    return g != nullptr && g->admitted != 0 && sameLayout(g, q) ? g : nullptr;
}

/*
** One thread's samples of nodes nodes into another's of the same shape:
** node i of to from node map[i] of from (node i without a map), with the
** missing counts and instrument statistics of every active cube and the
** per-cube frequencies and totals.
*/
void copySamples(ThreadQuerySamples* to, const ThreadQuerySamples* from, int32_t nodes, const int32_t* map, int64_t k) {
    for (int32_t i = 0; i < nodes; ++i) {
        const int64_t f = map != nullptr ? map[i] : i;
        memcpy(to->vectors[i], from->vectors[f], static_cast<size_t>(to->valuesPerNode) * 8);
        if (to->missing != nullptr) memcpy(to->missing + i * k, from->missing + f * k, static_cast<size_t>(k) * 4);
        if (to->instStats != nullptr)
            memcpy(to->instStats + i * k, from->instStats + f * k, static_cast<size_t>(k) * sizeof(InstStats));
    }
    memcpy(to->frequency, from->frequency, static_cast<size_t>(k) * 4);
    memcpy(to->T1, from->T1, static_cast<size_t>(k) * 8);
    memcpy(to->T2, from->T2, static_cast<size_t>(k) * 8);
}

GroupEntry* findEntry(GroupEntry* e, const int32_t* key, int32_t K) {
    for (; e != nullptr; e = e->next)
        if (memcmp(e->key, key, static_cast<size_t>(K) * 4) == 0) return e;
    return nullptr;
}

/* The group's record for the query, made when missing: null without memory or when the layout changed and cannot be. */
QueryGroupSums* groupOf(QueryCubes* q) {
    if (q->groupSums != nullptr && !sameLayout(q->groupSums, q)) QueryGroupDrop(q);
    if (q->groupSums != nullptr) return q->groupSums;
    QOVPoolParams pp{};
    pp.flags = 1;
    QOVPool* pool = q->host->qovPoolCreate(q->host, &pp, L"CaptQueryGroupPool", nullptr);
    if (pool == nullptr) return nullptr;
    auto* g = static_cast<QueryGroupSums*>(pool->alloc(pool, sizeof(QueryGroupSums), QOV_ALLOC_ZERO));
    if (g == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    g->pool = pool;
    g->K = q->K;
    g->T = q->compute->threadCount;
    g->V = q->V;
    g->X = q->X;
    g->totalStates = q->totalStates;
    g->activeCubes = q->activeCubes;
    g->cubeCount = q->cubeCount;
    q->groupSums = g;
    return g;
}

/* Bytes of one grouping's vectors over every thread. */
int64_t vectorBytes(const GroupEntry* e, int32_t T) {
    int64_t n = 0;
    for (int32_t t = 0; t < T; ++t)
        if (e->samples[t] != nullptr)
            n += static_cast<int64_t>(e->samples[t]->nodes) * e->samples[t]->valuesPerNode * 8;
    return n;
}

/*
** Classifies the addends by key (groups class variables) and makes the
** grouping's samples and its copy of the cubes' levels; null when it
** cannot, or when its vectors would pass the group's bound.
*/
GroupEntry* newEntry(QueryCubes* q, QueryGroupSums* g, const OSTREL_CROSINFO* record, const int32_t* key,
                     int32_t groups) {
    QOVPool* pool = g->pool;
    OSTREL_CROSINFO rec = *record;
    rec.word0 = rec.word4 = groups;
    /* every sub-portfolio of the grouping, whatever batch the query is in */
    QoveavlTree* batch = q->batch.active;
    q->batch.active = nullptr;
    ClTree* tree = GatherKeyInfo(q, pool, &rec, key, nullptr);
    q->batch.active = batch;
    if (tree == nullptr) return nullptr;
    const int32_t nodes = tree->count;
    auto* e = static_cast<GroupEntry*>(pool->alloc(pool, sizeof(GroupEntry), QOV_ALLOC_ZERO));
    const int32_t width = groups > 0 ? groups : 1;
    int32_t* nodeKeys = static_cast<int32_t*>(
        pool->alloc(pool, static_cast<uint64_t>(nodes > 0 ? nodes : 1) * width * 4, QOV_ALLOC_ZERO));
    int32_t made = 0;
    for (const ClNode* n = tree->first; nodeKeys != nullptr && groups > 0 && n != nullptr && made < nodes;
         n = n->next, ++made)
        memcpy(nodeKeys + static_cast<int64_t>(made) * width, n->key, static_cast<size_t>(groups) * 4);
    FreeQueryTree(tree);
    pool->free(pool, tree);
    if (e == nullptr || nodeKeys == nullptr || (groups > 0 && made != nodes)) return nullptr;
    e->groups = groups;
    e->nodes = nodes;
    e->nodeKeys = nodeKeys;
    e->key = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(q->K) * 4, 0));
    e->samples = static_cast<ThreadQuerySamples**>(
        pool->alloc(pool, static_cast<uint64_t>(g->T) * sizeof(void*), QOV_ALLOC_ZERO));
    const uint64_t C = static_cast<uint64_t>(q->cubeCount > 0 ? q->cubeCount : 1);
    e->levels = static_cast<int32_t**>(pool->alloc(pool, C * sizeof(void*), QOV_ALLOC_ZERO));
    e->levelCounts = static_cast<int32_t*>(pool->alloc(pool, C * 4, QOV_ALLOC_ZERO));
    if (e->key == nullptr || e->samples == nullptr || e->levels == nullptr || e->levelCounts == nullptr) return nullptr;
    memcpy(e->key, key, static_cast<size_t>(q->K) * 4);
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        const CubeQueryCtx& c = q->cubes[j];
        if (c.posLevels == nullptr || c.levelCount <= 0) continue;
        e->levels[j] = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(c.levelCount) * 4, 0));
        if (e->levels[j] == nullptr) return nullptr;
        memcpy(e->levels[j], c.posLevels, static_cast<size_t>(c.levelCount) * 4);
        e->levelCounts[j] = c.levelCount;
    }
    int32_t remainder = 0;
    const int32_t perThread = GetMaxNumSamplesForThreads(q, &remainder);
    const int32_t shape = groups > 0 ? 2 : 0;
    for (int32_t t = 0; t < g->T; ++t) {
        e->samples[t] = newSamples(pool, q, t, perThread + (t < remainder ? 1 : 0), nodes, shape, 0, e->key);
        if (e->samples[t] == nullptr) return nullptr;
    }
    const int64_t bytes = vectorBytes(e, g->T);
    if (g->bytes + bytes > kGroupBytes) return nullptr;
    g->bytes += bytes;
    return e;
}

/*
** The levels of class variable v at most: its levels once made, else the
** values the loaded cubes' maps hold of it together; 0 when unknown.
*/
int64_t levelBound(const QueryCubes* q, int32_t v) {
    const int32_t made = qovrskccGetNumLevels(q->ccvars, v);
    if (made > 0) return made;
    int64_t n = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j) {
        const int32_t c = q->cubes[j].cubeNumber;
        if (c < 0 || c >= q->compute->shape.cubeCount || q->compute->cubes == nullptr) return 0;
        const CubeFileContext* f = q->compute->cubes[c].cubeFile;
        int32_t count = 0, width = 0;
        const uint8_t* values = nullptr;
        if (f == nullptr || qovrcbfGetCcRezuByVari(f, v, &count, &values, &width) != QOV_OK || count <= 0) return 0;
        n += count;
    }
    return n;
}

/* The class variables the group's walk may group by: position class variables of few levels. */
int32_t candidates(const QueryCubes* q, int32_t* vars) {
    int32_t n = 0;
    for (int32_t v = 0; v < q->K && v < q->ccvars->positionK; ++v) {
        const int64_t L = levelBound(q, v);
        if (L <= 0 || L > QUERY_GROUP_LEVELS) continue;
        if (n == QUERY_GROUP_VARS) return -1;
        vars[n++] = v;
    }
    return n;
}

}  // namespace

void QueryGroupPrepare(QueryCubes* q, const OSTREL_CROSINFO* record, const int32_t* classIndex) {
    if (q == nullptr) return;
    q->sumTargets = nullptr;
    q->sumTargetCount = 0;
    if (q->groupSums != nullptr) q->groupSums->admitted = 0;
    if (!groupable(q, record, classIndex)) {
        QueryGroupDrop(q);
        return;
    }
    QueryGroupSums* g = groupOf(q);
    if (g != nullptr) g->admitted = 1;
    /* a query alone walks alone: the other groupings are summed from the group's second walk on */
    if (g == nullptr || g->full != 0 || g->walks == 0 || findEntry(g->kept, classIndex, q->K) != nullptr) return;
    int32_t vars[QUERY_GROUP_VARS];
    const int32_t n = candidates(q, vars);
    if (n <= 0) return;
    /* the query's own grouping must be one of them */
    for (int32_t v = 0; v < q->K; ++v) {
        bool listed = false;
        for (int32_t i = 0; i < n; ++i) listed = listed || vars[i] == v;
        if (classIndex[v] == -1 && !listed) return;
    }
    /* the group's work takes its memory from its own pool: the query's allocations are the query's alone */
    auto* key = static_cast<int32_t*>(g->pool->alloc(g->pool, static_cast<uint64_t>(q->K) * 4, 0));
    if (key == nullptr) return;
    /* the levels of every candidate, as a later query grouping by it would make them */
    for (int32_t v = 0; v < q->K; ++v) key[v] = CC_LEVEL_NOT_IN_KEY;
    for (int32_t i = 0; i < n; ++i) key[vars[i]] = -1;
    bool ok = qovrskccCreateLevelKeysForQuery(q->compute, key, 0, 0) == QOV_OK;
    GroupEntry* last = nullptr;
    for (int32_t m = 0; ok && m < (1 << n); ++m) {
        for (int32_t v = 0; v < q->K; ++v) key[v] = CC_LEVEL_NOT_IN_KEY;
        int32_t groups = 0;
        for (int32_t i = 0; i < n; ++i)
            if ((m >> i & 1) != 0) {
                key[vars[i]] = -1;
                ++groups;
            }
        if (memcmp(key, classIndex, static_cast<size_t>(q->K) * 4) == 0 || findEntry(g->kept, key, q->K) != nullptr)
            continue;
        /* a grouping that walks a cube's base cells instrument by instrument has addends of its own */
        bool instruments = false;
        for (int32_t j = 0; j < q->cubeCount; ++j)
            instruments = instruments || qovrskccCheckQueryForBcInstId(q->ccvars, key, q->cubes[j].cubeNumber);
        if (instruments) continue;
        GroupEntry* e = newEntry(q, g, record, key, groups);
        if (e == nullptr) {
            g->full = 1;
            break;
        }
        if (last == nullptr) g->pending = e;
        else last->next = e;
        last = e;
        ++g->pendingCount;
    }
    g->pool->free(g->pool, key);
    if (g->pendingCount == 0) return;
    g->targets = static_cast<QuerySumTarget*>(
        g->pool->alloc(g->pool, static_cast<uint64_t>(g->pendingCount) * sizeof(QuerySumTarget), QOV_ALLOC_ZERO));
    if (g->targets == nullptr) {
        QueryGroupDrop(q);
        return;
    }
    int32_t i = 0;
    for (GroupEntry* e = g->pending; e != nullptr; e = e->next, ++i)
        g->targets[i] = QuerySumTarget{e->samples, e->levels, e->levelCounts};
    q->sumTargets = g->targets;
    q->sumTargetCount = g->pendingCount;
}

bool QueryGroupServe(QueryCubes* q, const int32_t* classIndex) {
    QueryGroupSums* g = admittedGroup(q);
    if (g == nullptr || q->tree == nullptr || q->samples == nullptr) return false;
    const GroupEntry* e = findEntry(g->kept, classIndex, q->K);
    const int32_t nodes = q->tree->count;
    if (e == nullptr || nodes > e->nodes || (e->groups == 0 && nodes != e->nodes)) return false;
    const int32_t T = q->compute->threadCount;
    for (int32_t t = 0; t < T; ++t) {
        const ThreadQuerySamples *to = q->samples[t], *from = e->samples[t];
        if (to == nullptr || from == nullptr || to->nodes != nodes || to->valuesPerNode != from->valuesPerNode ||
            to->states != from->states || to->baseCase != from->baseCase || to->shape != from->shape ||
            (to->missing == nullptr) != (from->missing == nullptr) ||
            (to->instStats == nullptr) != (from->instStats == nullptr))
            return false;
    }
    /*
    ** The kept node of each of the query's nodes: both trees made their
    ** nodes in the order the walk first met them, a batch's being some of
    ** the grouping's, so one pass over the kept keys finds them all.
    */
    QOVPool* pool = g->pool;
    auto* from = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(nodes > 0 ? nodes : 1) * 4, 0));
    if (from == nullptr) return false;
    int32_t j = 0, mapped = 0;
    const int32_t width = e->groups > 0 ? e->groups : 1;
    for (const ClNode* n = q->tree->first; n != nullptr && mapped < nodes; n = n->next) {
        if (e->groups > 0)
            while (j < e->nodes && memcmp(e->nodeKeys + static_cast<int64_t>(j) * width, n->key,
                                          static_cast<size_t>(e->groups) * 4) != 0)
                ++j;
        if (j >= e->nodes || n->seq < 0 || n->seq >= nodes) break;
        from[n->seq] = j++;
        ++mapped;
    }
    if (mapped != nodes) {
        pool->free(pool, from);
        return false;
    }
    const int64_t k = q->activeCubes > 0 ? q->activeCubes : 1;
    for (int32_t t = 0; t < T; ++t) copySamples(q->samples[t], e->samples[t], nodes, from, k);
    pool->free(pool, from);
    ++g->served;
    return true;
}

void QueryGroupFinish(QueryCubes* q, bool summed) {
    if (q == nullptr) return;
    q->sumTargets = nullptr;
    q->sumTargetCount = 0;
    QueryGroupSums* g = q->groupSums;
    if (g == nullptr || g->pending == nullptr) return;
    if (!summed) {
        /* sums of a failed walk answer nothing: the group starts again */
        QueryGroupDrop(q);
        return;
    }
    GroupEntry* last = g->pending;
    while (last->next != nullptr) last = last->next;
    last->next = g->kept;
    g->kept = g->pending;
    g->pending = nullptr;
    g->pendingCount = 0;
    g->targets = nullptr;
}

void QueryGroupKeepOwn(QueryCubes* q, const int32_t* classIndex) {
    QueryGroupSums* g = admittedGroup(q);
    if (g == nullptr || q->tree == nullptr || q->samples == nullptr) return;
    ++g->walks;
    /* a batch's sums are some of its grouping's; a grouping kept already is the same */
    if (q->batch.active != nullptr || g->full != 0 || findEntry(g->kept, classIndex, q->K) != nullptr) return;
    QOVPool* pool = g->pool;
    const int32_t nodes = q->tree->count, groups = groupingOf(classIndex, q->K), width = groups > 0 ? groups : 1;
    auto* e = static_cast<GroupEntry*>(pool->alloc(pool, sizeof(GroupEntry), QOV_ALLOC_ZERO));
    if (e == nullptr) return;
    e->groups = groups;
    e->nodes = nodes;
    e->key = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(q->K) * 4, 0));
    e->nodeKeys = static_cast<int32_t*>(
        pool->alloc(pool, static_cast<uint64_t>(nodes > 0 ? nodes : 1) * width * 4, QOV_ALLOC_ZERO));
    e->samples = static_cast<ThreadQuerySamples**>(
        pool->alloc(pool, static_cast<uint64_t>(g->T) * sizeof(void*), QOV_ALLOC_ZERO));
    if (e->key == nullptr || e->nodeKeys == nullptr || e->samples == nullptr) {
        g->full = 1;
        return;
    }
    memcpy(e->key, classIndex, static_cast<size_t>(q->K) * 4);
    int32_t made = 0;
    for (const ClNode* n = q->tree->first; groups > 0 && n != nullptr && made < nodes; n = n->next, ++made)
        memcpy(e->nodeKeys + static_cast<int64_t>(made) * width, n->key, static_cast<size_t>(groups) * 4);
    if (groups > 0 && made != nodes) return;
    const int64_t k = q->activeCubes > 0 ? q->activeCubes : 1;
    for (int32_t t = 0; t < g->T; ++t) {
        const ThreadQuerySamples* from = q->samples[t];
        ThreadQuerySamples* to =
            from != nullptr ? newSamples(pool, q, t, from->states, nodes, from->shape, 0, e->key) : nullptr;
        if (to == nullptr || to->valuesPerNode != from->valuesPerNode ||
            (to->missing == nullptr) != (from->missing == nullptr) ||
            (to->instStats == nullptr) != (from->instStats == nullptr)) {
            g->full = 1;
            return;
        }
        copySamples(to, from, nodes, nullptr, k);
        e->samples[t] = to;
    }
    const int64_t bytes = vectorBytes(e, g->T);
    if (g->bytes + bytes > kGroupBytes) {
        g->full = 1;
        return;
    }
    g->bytes += bytes;
    e->next = g->kept;
    g->kept = e;
}

void QueryGroupDrop(QueryCubes* q) {
    if (q == nullptr) return;
    q->sumTargets = nullptr;
    q->sumTargetCount = 0;
    if (q->groupSums == nullptr) return;
    QOVPool* pool = q->groupSums->pool;
    q->groupSums = nullptr;
    if (pool != nullptr) pool->destroy(pool);
}

int32_t QueryGroupKept(const QueryCubes* q) {
    int32_t n = 0;
    for (const GroupEntry* e = q != nullptr && q->groupSums != nullptr ? q->groupSums->kept : nullptr; e != nullptr;
         e = e->next)
        ++n;
    return n;
}

int32_t QueryGroupServed(const QueryCubes* q) {
    return q != nullptr && q->groupSums != nullptr ? q->groupSums->served : 0;
}
