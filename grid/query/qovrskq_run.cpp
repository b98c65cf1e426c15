/*
** The query run of the Captain's query engine (module qovrskq): the query
** sums of the pricing threads over the classification tree, the
** instrument-variable sums, the samples of each thread and the rows read
** back from them. The Captain's query paths and the merge call it.
*/
#include "grid/query/qovrskq_internal.h"

#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/query/ostrelsens.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskcru.h"
#include "grid/query/qovrsknet.h"
#include "grid/query/qovrskwhere.h"
#include "qovjnl.h"

using namespace qovrskq_internal;

/* ============================================================ Query run */

namespace {

// This is 2^1023, half of the first power of two a double cannot hold. Two addends that are both
// below it sum to a finite double, so the test in qovrskAddQueryValues needs no look at the sum
// itself.
constexpr double kBig = 8.988465674311578e307;
constexpr double kHuge = 1.7976931348623157e308;

}  // namespace

// Adds added to target element by element; the two blocks must not overlap, as __restrict promises
// the compiler. A missing target stays missing. A missing addend spoils the sum when keepMissing
// is 0 and is passed over otherwise: 5 plus missing gives missing with keepMissing 0, and 5 with
// keepMissing 1.
void qovrskAddQueryValues(double* __restrict target, const double* __restrict added, int64_t n, int32_t keepMissing) {
    // The loop below runs only for a block that this call declines.
    if (QueryAddPlainBlock(target, added, n)) return;
    for (int64_t i = 0; i < n; ++i) {
        const double t = target[i], a = added[i];
        if (isMissing(t)) continue;
        if (isMissing(a)) {
            if (keepMissing == 0) target[i] = a;
        } else if (t >= kBig || a >= kBig) {
            // Large positive sums stop at the largest finite double rather than becoming infinite.
            // One addend at or above kBig is enough: 9e307 + 1 also gives kHuge.
            target[i] = kHuge;
        } else {
            target[i] = t + a;
        }
    }
}

namespace {

// 0: no class variables, one node takes every position. 1: class variables, but with fixed levels,
// so one node takes the positions that match them. 2: some variables group, and nodes are looked
// up in the tree. instNodeOf and RunQuery branch on these numbers.
int32_t classShape(const OSTREL_CROSINFO* r) { return r->word0 <= 0 ? 0 : r->word4 <= 0 ? 1 : 2; }

// A query without a journal fails silently here; the caller still has to return its own status and
// free the query.
void writeNoMemory(const QueryCubes* q) {
    if (q->journal != nullptr)
        qovlMessageToJnl(q->journal, QOV_LVL_WARN,
                         L"There was not enough memory to handle the query on Worker %d.  No rows will be returned.", 0,
                         q->worker);
}

/* Base-case blocks of a node vector: one per active cube when there are several. */
int32_t baseBlocks(const QueryCubes* q) { return q->activeCubes > 1 ? q->activeCubes : 1; }

}  // namespace

// Builds the samples of one thread. A node vector is ordered by slice, then state, then output
// variable, and the last thread adds base-case blocks of V + X values. With 10 states, R = 2, V =
// 3, X = 1 and one block, valuesPerState is 6, baseOffset 60 and valuesPerNode 64. On null the
// parts already allocated stay with the pool.
ThreadQuerySamples* qovrskq_internal::newSamples(QOVPool* pool, const QueryCubes* q, int32_t t, int32_t states,
                                                 int32_t nodes, int32_t shape, int32_t kind,
                                                 const int32_t* classIndex) {
    auto* s = static_cast<ThreadQuerySamples*>(pool->alloc(pool, sizeof(ThreadQuerySamples), QOV_ALLOC_ZERO));
    if (s == nullptr) return nullptr;
    const int32_t R = QuerySlices(q);
    const int32_t T = q->compute->threadCount;
    s->states = states;
    s->valuesPerState = R * q->V;
    // Only the last thread carries the base case. GetQueryRow appends it after that thread's
    // states, which makes it the last value of a row.
    s->baseCase = t == T - 1 ? 1 : 0;
    s->baseOffset = s->baseCase != 0 ? static_cast<int64_t>(states) * s->valuesPerState : 0;
    s->valuesPerNode = static_cast<int64_t>(states) * s->valuesPerState +
                       (s->baseCase != 0 ? static_cast<int64_t>(baseBlocks(q)) * (q->V + q->X) : 0);
    s->nodes = nodes;
    s->shape = shape;
    s->kind = kind;
    s->K = q->K;
    s->classIndex = classIndex;
    // At least one cell is kept, so the per-cube arrays exist even when no cube is active.
    const uint64_t k = static_cast<uint64_t>(q->activeCubes > 0 ? q->activeCubes : 1);
    s->frequency = static_cast<int32_t*>(pool->alloc(pool, k * 4, QOV_ALLOC_ZERO));
    s->T1 = static_cast<double*>(pool->alloc(pool, k * 8, 0));
    s->T2 = static_cast<double*>(pool->alloc(pool, k * 8, 0));
    if (s->frequency == nullptr || s->T1 == nullptr || s->T2 == nullptr) return nullptr;
    // Frequencies start at 0 from the zero fill, but 0 would pass for a real T1 or T2, so these
    // start as missing.
    for (uint64_t c = 0; c < k; ++c) s->T1[c] = s->T2[c] = missingValue();
    if (nodes > 0) {
        s->vectors = static_cast<double**>(pool->alloc(pool, static_cast<uint64_t>(nodes) * sizeof(double*), 0));
        // The nodes' vectors share one block. The extra 8 bytes keep the size above zero when a
        // node has no values.
        auto* block = static_cast<double*>(pool->alloc(
            pool, static_cast<uint64_t>(nodes) * static_cast<uint64_t>(s->valuesPerNode) * 8 + 8, QOV_ALLOC_ZERO));
        if (s->vectors == nullptr || block == nullptr) return nullptr;
        // vectors[0] is therefore the start of the block, and compactSamples frees the block
        // through it. Reordering these pointers would break that.
        for (int32_t i = 0; i < nodes; ++i) s->vectors[i] = block + static_cast<int64_t>(i) * s->valuesPerNode;
        if (s->baseCase != 0) {
            // One cell per node and active cube, at node * k + activePos. GetQueryInstStats and
            // the header rows index with the same formula.
            const uint64_t cells = static_cast<uint64_t>(nodes) * k;
            s->groups = baseBlocks(q);
            s->missing = static_cast<int32_t*>(pool->alloc(pool, cells * 4, QOV_ALLOC_ZERO));
            s->instStats = static_cast<InstStats*>(pool->alloc(pool, cells * sizeof(InstStats), 0));
            if (s->missing == nullptr || s->instStats == nullptr) return nullptr;
            if (q->pricesStresses != 0) {
                // Only active scenarios get a place, so an entry's index counts active scenarios
                // and is not its position in the list.
                for (const CpnScenario* a = q->compute->addedScenarios; a != nullptr; a = a->next)
                    s->scenEntries += a->active != 0 ? 1 : 0;
                const uint64_t counts = static_cast<uint64_t>(nodes) * static_cast<uint64_t>(s->scenEntries);
                // Without active scenarios the count arrays stay null, and that is not treated as
                // a failure.
                for (int32_t*& c : s->scenCounts)
                    if (counts > 0 &&
                        (c = static_cast<int32_t*>(pool->alloc(pool, counts * 4, QOV_ALLOC_ZERO))) == nullptr)
                        return nullptr;
                if ((s->groupCounts = static_cast<int32_t*>(pool->alloc(pool, cells * 4, QOV_ALLOC_ZERO))) == nullptr)
                    return nullptr;
                /* the positions' computed roll-up units, summed per node */
                const NodeState* ns = q->compute->node;
                // Zero units leaves cruSums null and cruSize 0.
                const int32_t units = qovrskGetNumCrus(ns) > 0 ? qovrskGetCruSize(ns) : 0;
                if (units > 0) {
                    s->cruSums = static_cast<double*>(pool->alloc(
                        pool, static_cast<uint64_t>(nodes) * static_cast<uint64_t>(units) * 8, QOV_ALLOC_ZERO));
                    if (s->cruSums == nullptr) return nullptr;
                    s->cruSize = units;
                }
            }
            for (uint64_t i = 0; i < cells; ++i)
                s->instStats[i] = InstStats{missingValue(), missingValue(), missingValue()};
        }
    }
    return s;
}

namespace {

/* The header rows of every node with positions (the rows of nodes without stay at the end, not counted). */
bool fillInAggrStructs(const QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                       const int32_t* missing, int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
    const ClTree* t = q->tree;
    const int32_t K = q->K > 0 ? q->K : 0;
    // Upper bound of the rows: one per output variable, slice and node. Nodes without positions
    // are skipped below, so fewer may be filled. The bound uses q->V as it stands, which is why
    // runSensitivities changes V around the call.
    const int64_t total = static_cast<int64_t>(q->V) * t->count * QuerySlices(q);
    auto* h = static_cast<QueryHeader*>(
        pool->alloc(pool, static_cast<uint64_t>(total) * sizeof(QueryHeader) + 8, QOV_ALLOC_ZERO));
    auto* keys = static_cast<int32_t*>(
        pool->alloc(pool, static_cast<uint64_t>(total) * static_cast<uint64_t>(K) * 4 + 4, QOV_ALLOC_ZERO));
    if (h == nullptr || keys == nullptr) return false;
    int64_t at = 0;
    // Rows come out by node, then leading cube, then result set, then variable. Each row's class
    // keys sit at row * K in the keys array, so both arrays must advance together through at.
    for (const ClNode* node = t->first; node != nullptr; node = node->next) {
        if (ClNodeHasFreq(t, node) == 0) continue;
        for (int32_t j = 0; j < q->cubeCount; ++j) {
            const CubeQueryCtx& cube = q->cubes[j];
            /* the rows of a cell: the cubes that add into it after the first have none of their own */
            if (cube.activePos < 0 || cube.activePos >= t->cellCount || QueryCubeLeadsCell(q, j) == 0) continue;
            const ClCell& cell = node->cells[cube.activePos];
            // A cube without result sets still has one slice, whose header carries resultSet -1.
            // With firstResultSet 4 and three sets the headers carry 4, 5 and 6. GetQueryRow
            // undoes this numbering.
            const int32_t E = cube.resultSets > 1 ? cube.resultSets : 1;
            for (int32_t l = 0; l < E; ++l)
                for (int32_t m = 0; m < q->V && at < total; ++m, ++at) {
                    QueryHeader& r = h[at];
                    r.resultSet = (cube.resultSets > 0 ? cube.firstResultSet : -1) + l;
                    r.var = m;
                    r.node = node->seq;
                    r.frequency = cell.frequency;
                    r.activePos = cube.activePos;
                    r.T2 = cell.earliestT2;
                    r.T1 = cell.earliestT1;
                    // The counts are laid out per node and base-case block; with a single block
                    // the cube's position must not enter the index.
                    r.missing = missing != nullptr ? missing[static_cast<int64_t>(node->seq) * baseBlocks(q) +
                                                             (baseBlocks(q) > 1 ? cube.activePos : 0)]
                                                   : 0;
                    int32_t g = 0;
                    // An entry of -1 marks a grouping variable and takes the next key of the node;
                    // other entries are copied as they are, and -2 stands for a variable outside
                    // the classes. With classIndex {-1, -2, 3} and node key {7} the row gets 7,
                    // -2, 3. This needs node keys in ascending order of variable.
                    for (int32_t v = 0; v < K; ++v)
                        keys[at * K + v] = classIndex != nullptr && classIndex[v] == -1 && g < t->n ? node->key[g++]
                                           : classIndex != nullptr                                  ? classIndex[v]
                                                                                                    : -2;
                }
        }
    }
    (void)record;
    *rows = static_cast<int32_t>(at);
    *headers = h;
    *classKeys = keys;
    return true;
}

}  // namespace

// Lets callers build header rows for a tree they already have. False means a null argument or no
// memory, and the three outputs are then left untouched.
bool FillInAggrStructs(const QueryCubes* q, QOVPool* pool, const int32_t* classIndex, const int32_t* missing,
                       int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
    if (q == nullptr || q->tree == nullptr || pool == nullptr || rows == nullptr || headers == nullptr ||
        classKeys == nullptr)
        return false;
    return fillInAggrStructs(q, pool, nullptr, classIndex, missing, rows, headers, classKeys);
}

// Cubes with the same activePos add into one cell, and the first of them stands for it. With
// active positions {0, 1, 0}, cubes 0 and 1 lead and cube 2 does not. Slice counts and header rows
// rely on this same answer, so they cannot count a cell twice.
int32_t QueryCubeLeadsCell(const QueryCubes* q, int32_t j) {
    if (q == nullptr || j < 0 || j >= q->cubeCount) return 0;
    for (int32_t i = 0; i < j; ++i)
        if (q->cubes[i].activePos == q->cubes[j].activePos) return 0;
    return 1;
}

// Adds up the result sets of the leading cubes, each counting as at least one: cubes with 0 and 3
// sets give 4 slices. This is the R of the node vectors, so it must not change between newSamples
// and the reading of rows.
int32_t QuerySlices(const QueryCubes* q) {
    if (q == nullptr) return 1;
    int32_t n = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (QueryCubeLeadsCell(q, j) != 0) n += q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
    // When no cube gives a slice, the header rows decide, and the answer is still at least 1.
    return n > 0 ? n : q->headerRows > 1 ? q->headerRows : 1;
}

// Sums the slices of the cells led by earlier cubes. If the first cube has no result sets and the
// second has 3, their slices start at 0 and 1. The counting must mirror QuerySlices, or rows would
// be read from another cube's part of the vector. An unknown activePos gives 0.
int32_t QueryCubeFirstSlice(const QueryCubes* q, int32_t activePos) {
    int32_t n = 0;
    for (int32_t j = 0; q != nullptr && j < q->cubeCount; ++j) {
        if (q->cubes[j].activePos == activePos) return n;
        if (QueryCubeLeadsCell(q, j) != 0) n += q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
    }
    return 0;
}

// Splits the states evenly: 10 states on 4 threads give 2 with remainder 2, and RunQuery then
// gives threads 0 and 1 three states and threads 2 and 3 two. When it returns 0 for bad arguments,
// remainder keeps its old value, so callers should set it first.
int32_t GetMaxNumSamplesForThreads(const QueryCubes* q, int32_t* remainder) {
    if (remainder == nullptr || q == nullptr || q->compute == nullptr || q->compute->threadCount <= 0) return 0;
    const int32_t T = q->compute->threadCount, n = q->totalStates > 0 ? q->totalStates : 0;
    *remainder = n % T;
    return n / T;
}

// The body RunQuery registers for TASK_SUM_QUERY. It finds the query through the thread's owner,
// so the query and its samples must be in place before the task starts; otherwise it fails.
QovStatus SumQueryTask(ThreadCtx* t) {
    const QueryCubes* q = t != nullptr && t->owner != nullptr ? t->owner->query : nullptr;
    if (q == nullptr || q->samples == nullptr) return QOVRSK_S_FAILED;
    return q->pricesStresses != 0 ? SumQueryStress(t) : SumQueryNonStress(t);
}

const InstStats* GetQueryInstStats(const QueryCubes* q, int32_t node, int32_t activePos) {
    if (q == nullptr || q->samples == nullptr || q->compute == nullptr || node < 0) return nullptr;
    const int32_t A = q->activeCubes > 0 ? q->activeCubes : 1;
    if (activePos < 0 || activePos >= A) return nullptr;
    // Only the base-case thread allocates instStats, so the search stops at the first thread that
    // has them.
    for (int32_t t = 0; t < q->compute->threadCount; ++t) {
        const ThreadQuerySamples* s = q->samples[t];
        if (s != nullptr && s->instStats != nullptr)
            return node < s->nodes ? &s->instStats[static_cast<int64_t>(node) * A + activePos] : nullptr;
    }
    return nullptr;
}

// Returns the query to its state before a run, and RunQuery also calls it first to drop an earlier
// run. The tree is freed explicitly, while samples and instrument sums are pool memory and are
// only forgotten. Pointers got from GetQueryRow's sources, such as GetQuerySample, must not be
// used afterwards.
void FreeQueryMemory(QueryCubes* q) {
    if (q == nullptr) return;
    FreeSensRun(q->sens);
    for (int32_t t = 0; q->compute != nullptr && q->compute->threads != nullptr && t < q->compute->threadCount; ++t)
        if (q->compute->threads[t] != nullptr) qovrsknet_Term(&q->compute->threads[t]->netState);
    FreeQueryTree(q->tree);
    q->tree = nullptr;
    q->samples = nullptr;
    q->instSums = nullptr; /* query pool memory: it goes with the pool */
    q->instNodes = 0;
    // Cuts the link SumQueryTask follows, so that a later task cannot reach the released samples.
    if (q->compute != nullptr) q->compute->query = nullptr;
}

namespace {

/*
** Kind 6 after the tree: the sensitivities of the classified positions on
** the pricing threads, then a header row per node, cube and requested
** output; a single node (no class variables, or fixed levels) counts the
** positions this node valued by the first record of its cell, so that the
** General's sum over the Captains is the count of the query.
*/
QovStatus runSensitivities(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                           int32_t shape, bool ok, int32_t* rows, QueryHeader** headers, int32_t** classKeys) {
    // A tree that could not be built counts as lack of memory, and the sensitivities are then not
    // started.
    QovStatus st = ok ? SensRunQuery(q, pool, q->tree->count, shape) : QOV_S_NOMEM;
    SensRun* s = q->sens;
    if (st == QOV_OK && shape != 2 && q->tree->first != nullptr && s->vals[0] != nullptr && s->vals[0]->cellCount > 0)
        for (int32_t j = 0; j < q->tree->cellCount; ++j)
            q->tree->first->cells[j].frequency = s->vals[0]->cells[0][0].count;
    // This comes after the frequencies are set above, because the test reads them. A single node
    // without positions must yield no rows.
    if (st == QOV_OK && q->tree->count == 1 && ClNodeHasFreq(q->tree, q->tree->first) == 0) q->tree->count = 0;
    if (st == QOV_OK && q->tree->count > 0) {
        const int32_t V = q->V;
        // The header rows here run over the requested outputs, while fillInAggrStructs takes its
        // variable count from q->V. The old count is put back afterwards, on failure too.
        q->V = s->request.outputCount;
        if (!fillInAggrStructs(q, pool, record, classIndex, s->missing[0], rows, headers, classKeys)) st = QOV_S_NOMEM;
        q->V = V;
    }
    // Only lack of memory is written to the journal here; other failures are released the same way
    // and reported through the status.
    if (st == QOV_S_NOMEM) writeNoMemory(q);
    if (st != QOV_OK) {
        FreeQueryMemory(q);
        *rows = 0;
        *headers = nullptr;
        *classKeys = nullptr;
    }
    return st;
}

}  // namespace

namespace {

constexpr QovStatus kEndOfRows = 0x803FC064u;

/* A numeric position value of the row, or false when the variable is absent or the value missing. */
bool positionValue(const uint8_t* const* values, int32_t count, int32_t var, double* x) {
    if (values == nullptr || var < 0 || var >= count || values[var] == nullptr) return false;
    // The value is copied as bytes, so the row's data needs no double alignment. A missing value
    // also lands in *x, so callers may use *x only after a true result.
    memcpy(x, values[var], 8);
    return !isMissing(*x);
}

/*
** The node of a position, or -1 when the query leaves it out: its levels
** are those of its level keys keys, or, with row, those of the values its
** row holds (a value the Captain's levels do not know matches no node).
*/
int32_t instNodeOf(const QueryCubes* q, const ClassLists& cl, int32_t shape, int32_t* key, const LevKey* keys,
                   const uint8_t* row) {
    // Without class variables each position belongs to node 0, and no level needs to be read.
    if (shape == 0) return 0;
    int32_t g = 0;
    for (int32_t j = 0; j < cl.count; ++j) {
        const int32_t v = cl.vars[j];
        int32_t level = 0;
        if (row != nullptr) {
            const CCVarLevels* s = q->ccvars;
            // Only the first positionK variables can be read from a position row; for the others
            // the level is unknown.
            level = s != nullptr && v >= 0 && v < s->positionK ? qovrskccKey2Int(s, v, row + s->v[v].offset)
                                                               : CC_LEVEL_UNKNOWN;
        } else if (keys->cols != nullptr && v >= 0 && v < keys->K && keys->cursor < keys->count) {
            level = LevKeyIterGet(keys, v);
        }
        // Grouping variables fill the key, and fixed ones must match. With entries {-1, 3}, levels
        // {5, 3} give the key {5}, while levels {5, 2} leave the position out. The lists run in
        // ascending order of variable, the order in which the header rows read node keys.
        if (cl.entries[j] == -1) {
            if (shape == 2 && g < q->tree->n) key[g++] = level;
        } else if (level != cl.entries[j]) {
            return -1;
        }
    }
    // The loop has already turned away positions whose fixed levels differ, so what remains
    // belongs to the single node.
    if (shape == 1) return 0;
    const auto* node = static_cast<const ClNode*>(q->tree->avl->find(q->tree->index, key));
    return node != nullptr && node->seq >= 0 ? node->seq : -1;
}

}  // namespace

// Walks the position rows of the cubes on thread 0 and adds each kept position's signed holding
// times value to the sums of its node. It needs the classification tree, so it runs after
// GatherKeyInfo. A query without instrument variables returns QOV_OK at once; a failing step below
// is reported as QOV_S_NOMEM whatever its cause.
QovStatus AggregateQueryInstVars(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record,
                                 const int32_t* classIndex) {
    if (q == nullptr || pool == nullptr || record == nullptr || q->tree == nullptr || q->instCount <= 0 ||
        q->instVars == nullptr)
        return QOV_OK;
    QovrskPrivate* compute = q->compute;
    ThreadCtx* t = compute != nullptr && compute->threads != nullptr ? compute->threads[0] : nullptr;
    const int32_t nodes = q->tree->count > 0 ? q->tree->count : 1;
    const int32_t blocks = q->activeCubes > 1 ? q->activeCubes : 1;
    // A stride that is too small is replaced by one block of instCount sums per active cube. With
    // 3 variables and 2 active cubes it becomes 6, and cube 1 starts at sum 3 of a node.
    if (q->instStride < q->instCount) q->instStride = q->instCount * blocks;
    if (q->instSums != nullptr) pool->free(pool, q->instSums);
    // GetQueryInstSums checks nodes against this count. It stays 0 until the new sums exist, so a
    // failed allocation leaves nothing to read.
    q->instNodes = 0;
    q->instFailures = 0;
    q->instSums = static_cast<double*>(
        pool->alloc(pool, static_cast<uint64_t>(nodes) * static_cast<uint64_t>(q->instStride) * 8, QOV_ALLOC_ZERO));
    if (q->instSums == nullptr || t == nullptr || compute->cubes == nullptr) return QOV_S_NOMEM;
    q->instNodes = nodes;
    const int32_t shape = classShape(record);
    ClassLists cl{};
    const int32_t P = record->word0 > 0 ? record->word0 : 0;
    auto* key = static_cast<int32_t*>(
        pool->alloc(pool, static_cast<uint64_t>(q->tree->n > 0 ? q->tree->n : 1) * 4, QOV_ALLOC_ZERO));
    bool ok = key != nullptr;
    if (ok && P > 0 && classIndex != nullptr) {
        cl.vars = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * 4, 0));
        cl.entries = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(P) * 4, 0));
        ok = cl.vars != nullptr && cl.entries != nullptr;
        // Collects the class variables in ascending order, with -1 for grouping and a level for
        // fixed ones. The lists have room for P entries, hence the second bound.
        for (int32_t v = 0; ok && v < q->K && cl.count < P; ++v)
            if (classIndex[v] != -2) {
                cl.vars[cl.count] = v;
                cl.entries[cl.count++] = classIndex[v];
            }
    }
    /* the filters' marks; those made here go with the query pool */
    auto* made = static_cast<uint8_t*>(
        pool->alloc(pool, static_cast<uint64_t>(q->cubeCount > 0 ? q->cubeCount : 1), QOV_ALLOC_ZERO));
    // Recorded before ProcessDetailFilters runs, since afterwards marks made there could not be
    // told from marks the cube already had.
    for (int32_t j = 0; made != nullptr && j < q->cubeCount; ++j) made[j] = q->cubes[j].detailMarks == nullptr ? 1 : 0;
    ok = ok && made != nullptr && ProcessDetailFilters(q, pool) >= 0 && PosReadInit(t) == QOV_OK;
    const int32_t varCount = compute->posVarCount;
    for (int32_t j = 0; ok && j < q->cubeCount; ++j) {
        CubeQueryCtx& c = q->cubes[j];
        const int32_t n = qovrrcGetNumRows(c.positionRows);
        // Nothing of such a cube can count: it has no rows, or its filter passed none.
        if (n <= 0 || (c.filterMarks != nullptr && c.passCount == 0)) continue;
        // Cubes share block 0 unless several are active.
        const int32_t block = blocks > 1 && c.activePos >= 0 && c.activePos < blocks ? c.activePos : 0;
        /*
        ** The positions' own level keys; a cube that keeps them per price
        ** row, one row per position, gives those; else the values the
        ** position rows hold give their levels (a Captain of a cube held by
        ** state holds a share of the positions, beside every price row).
        */
        LevKey keys{};
        LevKeyIterInit(&keys, q->K, q->K, nullptr, c.levKeys, 0);
        if (keys.cols == nullptr && c.values != nullptr && qovrrcGetNumRows(c.values) == n) {
            keys = LevKey{};
            LevKeyIterInit(&keys, q->K, q->K, nullptr, c.levKeys, 1);
        }
        // The slower way through the row's own values is taken only when classes matter and no
        // level keys are at hand.
        const bool fromRows = keys.cols == nullptr && shape != 0 && q->ccvars != nullptr;
        CubeCtx* cube = &compute->cubes[j];
        PosCubeReadInit(t, cube, 0, n);
        for (int32_t r = 0; r < n; ++r) {
            // The filter marks are consulted only for rows below c.positions; a nonzero mark drops
            // the row. Among the detail marks only -2 drops it.
            const bool kept = (c.filterMarks == nullptr || r >= c.positions || c.filterMarks[r] == 0) &&
                              (c.detailMarks == nullptr || c.detailMarks[r] != -2);
            const uint8_t* row = kept && fromRows ? PosReadGetFull(t, cube, 0) : nullptr;
            const int32_t node = kept && (!fromRows || row != nullptr) ? instNodeOf(q, cl, shape, key, &keys, row) : -1;
            int32_t alternate = 0;
            const uint8_t* const* values =
                node >= 0 && node < nodes ? PosReadGetFullStaticPtrs(t, cube, &alternate) : nullptr;
            if (values != nullptr) {
                // Missing roles fall back to neutral factors: a holding of 1 and positive signs.
                double holding = 1, x = 0;
                if (positionValue(values, varCount, q->instRoles[0], &x)) holding = x;
                // Any nonzero value of the second role flips the sign, whereas the third role
                // flips it only when negative. With holding 100, second role 1, third role 0 and a
                // value of 2.5 the position adds (100 * -1) * (1 * 2.5) = -250.
                const double shortSign = positionValue(values, varCount, q->instRoles[1], &x) && x != 0 ? -1 : 1;
                const double alSign = positionValue(values, varCount, q->instRoles[2], &x) && x < 0 ? -1 : 1;
                double* sums = q->instSums + static_cast<int64_t>(node) * q->instStride +
                               static_cast<int64_t>(block) * q->instCount;
                // A missing value adds nothing and leaves the sum numeric, unlike
                // qovrskAddQueryValues with keepMissing 0.
                for (int32_t k = 0; k < q->instCount; ++k)
                    if (positionValue(values, varCount, q->instVars[k], &x))
                        sums[k] += (holding * shortSign) * (alSign * x);
            }
            // The keys and the row reader move on together, also past rows that were left out.
            // Skipping either step would pair later positions with the wrong levels.
            LevKeyIterNext(&keys);
            if (PosAdvancePtr(t) == kEndOfRows) break;
        }
    }
    if (t != nullptr) PosReadRelease(t);
    // Marks made for this walk are detached from the cubes again, and marks that were there before
    // it stay.
    for (int32_t j = 0; made != nullptr && j < q->cubeCount; ++j)
        if (made[j] != 0) q->cubes[j].detailMarks = nullptr;
    if (made != nullptr) pool->free(pool, made);
    freeLists(pool, &cl);
    if (key != nullptr) pool->free(pool, key);
    return ok ? QOV_OK : QOV_S_NOMEM;
}

// Gives instStride sums for a node; the sum of variable k for active cube a is at a * instCount +
// k when there are several active cubes. Null means there are no sums or the node is out of range.
const double* GetQueryInstSums(const QueryCubes* q, int32_t node) {
    if (q == nullptr || q->instSums == nullptr || node < 0 || node >= q->instNodes) return nullptr;
    return q->instSums + static_cast<int64_t>(node) * q->instStride;
}

// Classifies the positions, makes each thread's samples, sums cube by cube on the pricing threads
// and then writes header rows. The steps depend on each other: samples are sized by the node
// count, and headers need the final frequencies. Rows and header pointers start as 0 and null, so
// early returns leave them empty.
QovStatus RunQuery(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                   int32_t* rows, QueryHeader** headers, int32_t** classKeys, int32_t participate) {
    if (rows != nullptr) *rows = 0;
    if (headers != nullptr) *headers = nullptr;
    if (classKeys != nullptr) *classKeys = nullptr;
    if (q == nullptr || pool == nullptr || record == nullptr || rows == nullptr || headers == nullptr ||
        classKeys == nullptr || q->compute == nullptr || q->compute->threadCount <= 0)
        return 0x803FC009u;
    FreeQueryMemory(q);
    int64_t positions = 0;
    for (int32_t j = 0; j < q->cubeCount; ++j) positions += q->cubes[j].positions;
    // A node that takes no part or holds no positions succeeds with no rows, and then has no tree
    // or samples either.
    if (participate == 0 || positions == 0) return QOV_OK;
    if (record->queryKind == 6 && q->sens == nullptr) {
        if (q->journal != nullptr)
            qovlMessageToJnl(q->journal, QOV_LVL_ERROR, L"A sensitivity query came without its sensitivity request.",
                             0);
        return 0x803FC009u;
    }
    QovrskPrivate* c = q->compute;
    const int32_t shape = classShape(record);
    /* the other groupings of a group of statistics queries are classified before the query's own, whose levels the walk reads */
    if (record->queryKind != 6) QueryGroupPrepare(q, record, classIndex);
    // Null means failure. It is carried in ok so that the steps below are skipped and the common
    // exit cleans up.
    q->tree = GatherKeyInfo(q, pool, record, classIndex, nullptr);
    bool ok = q->tree != nullptr;
    if (record->queryKind == 6)
        return runSensitivities(q, pool, record, classIndex, shape, ok, rows, headers, classKeys);
    const int32_t T = c->threadCount;
    int32_t remainder = 0;
    const int32_t perThread = GetMaxNumSamplesForThreads(q, &remainder);
    if (ok)
        q->samples = static_cast<ThreadQuerySamples**>(
            pool->alloc(pool, static_cast<uint64_t>(T) * sizeof(void*), QOV_ALLOC_ZERO));
    ok = ok && q->samples != nullptr;
    for (int32_t t = 0; ok && t < T; ++t) {
        q->samples[t] = newSamples(pool, q, t, perThread + (t < remainder ? 1 : 0), q->tree->count, shape,
                                   record->queryKind, classIndex);
        ok = q->samples[t] != nullptr;
    }
    QovStatus st = QOV_OK;
    /* sums an earlier walk of the group made answer the query without a walk of its own */
    const bool served = ok && QueryGroupServe(q, classIndex);
    if (ok) {
        // SumQueryTask reaches the query through this pointer, so it is set before any task
        // starts.
        c->query = q;
        /* each pricing thread keeps the netting sets of its sums */
        for (int32_t t = 0; ok && t < T; ++t) ok = qovrsknet_Init(c->threads[t]) == QOV_OK;
        // The last cube that gets a summing task, judged by the same test on positions as the loop
        // below; -1 when there is none.
        q->lastSumCube = -1;
        for (int32_t j = 0; j < q->cubeCount; ++j)
            if (q->cubes[j].positions > 0) q->lastSumCube = j;
    }
    if (ok && !served) {
        c->taskBodies[TASK_SUM_QUERY] = SumQueryTask;
        ThreadTask task{};
        task.kind = TASK_SUM_QUERY;
        task.methodCount = q->stageMethodCount;
        task.methods = const_cast<MethodSpec**>(q->stageMethods);
        // One task per cube with positions, in cube order. The first bad status ends the walk, and
        // st then keeps the rows from being written.
        for (int32_t j = 0; j < q->cubeCount && st == QOV_OK && q->tree->count > 0; ++j) {
            if (q->cubes[j].positions <= 0) continue;
            // Set before PerformTask, so that it names the same cube as the task while that runs.
            q->currentCube = j;
            task.cube = j;
            st = PerformTask(c, &task);
        }
    }
    // Called on failure and for served queries too; its flag is true only when this query made its
    // own walk and finished it.
    QueryGroupFinish(q, ok && st == QOV_OK && !served);
    if (ok && st == QOV_OK && !served) QueryGroupKeepOwn(q, classIndex);
    // With fixed levels the node's cells take their counts and T1 and T2 from the samples of
    // thread 0. This must happen before the tests of ClNodeHasFreq below, which would otherwise
    // judge the node without them.
    if (ok && st == QOV_OK && shape == 1) {
        ClNode* node = q->tree->first;
        const ThreadQuerySamples* s0 = q->samples[0];
        for (int32_t j = 0; node != nullptr && j < q->tree->cellCount; ++j)
            node->cells[j] = ClCell{s0->frequency[j], 0, s0->T2[j], s0->T1[j]};
    }
    // An empty single node yields no rows. Setting the count to 0 also skips the header and
    // instrument steps.
    if (ok && st == QOV_OK && q->tree->count == 1 && ClNodeHasFreq(q->tree, q->tree->first) == 0) q->tree->count = 0;
    // The missing counts live only in the base-case thread, which is the last one.
    if (ok && st == QOV_OK && q->tree->count > 0)
        ok = fillInAggrStructs(q, pool, record, classIndex, q->samples[T - 1]->missing, rows, headers, classKeys);
    if (ok && st == QOV_OK && q->tree->count > 0 && q->instCount > 0)
        ok = AggregateQueryInstVars(q, pool, record, classIndex) == QOV_OK;
    // Gathers the failures carried in ok. A bad status from a task goes out at the end instead,
    // with *rows still 0.
    if (!ok) {
        writeNoMemory(q);
        FreeQueryMemory(q);
        *rows = 0;
        *headers = nullptr;
        *classKeys = nullptr;
        return QOV_S_NOMEM;
    }
    return st;
}

namespace {

/* Node vectors of s with the first b of the c values of every slice and state, and of each base-case block. */
bool compactSamples(QOVPool* pool, ThreadQuerySamples* s, int32_t R, int32_t c, int32_t b, int32_t X, int32_t blocks) {
    const int64_t S = s->states;
    // With S = 10, R = 2, c = 5, b = 3, X = 1 and one block, a node shrinks from 104 values to 10
    // * 2 * 3 + 4 = 64.
    const int64_t per = S * R * b + (s->baseCase != 0 ? static_cast<int64_t>(blocks) * (b + X) : 0);
    if (s->nodes <= 0 || s->vectors == nullptr) {
        s->valuesPerNode = per;
        return true;
    }
    auto** vectors = static_cast<double**>(pool->alloc(pool, static_cast<uint64_t>(s->nodes) * sizeof(double*), 0));
    auto* block = static_cast<double*>(
        pool->alloc(pool, static_cast<uint64_t>(s->nodes) * static_cast<uint64_t>(per) * 8 + 8, QOV_ALLOC_ZERO));
    // Both allocations are checked before the old vectors are touched, so on failure s still has
    // its old layout.
    if (vectors == nullptr || block == nullptr) {
        pool->free(pool, vectors);
        pool->free(pool, block);
        return false;
    }
    for (int32_t i = 0; i < s->nodes; ++i) {
        vectors[i] = block + static_cast<int64_t>(i) * per;
        const double* from = s->vectors[i];
        // Slices and states follow each other without gaps, so one loop over S * R groups keeps
        // the first b of each c values.
        for (int64_t k = 0; k < S * R; ++k) memcpy(vectors[i] + k * b, from + k * c, static_cast<size_t>(b) * 8);
        for (int64_t j = 0; s->baseCase != 0 && j < blocks; ++j) {
            double* to = vectors[i] + S * R * b + j * (b + X);
            // The X extra values sit behind all c variables of a base-case block and move up
            // behind the b kept ones. With c = 5 and b = 3 the first extra goes from place 5 to
            // place 3.
            const double* at = from + s->baseOffset + j * (c + X);
            memcpy(to, at, static_cast<size_t>(b) * 8);
            memcpy(to + b, at + c, static_cast<size_t>(X) * 8);
        }
    }
    // The old node vectors share one block, which begins at the first of them.
    pool->free(pool, s->vectors[0]);
    pool->free(pool, s->vectors);
    s->vectors = vectors;
    // The sizes and the base offset must follow the new layout, because GetQueryRow finds the base
    // case through them.
    s->valuesPerNode = per;
    s->valuesPerState = R * b;
    s->baseOffset = s->baseCase != 0 ? S * R * b : 0;
    return true;
}

/*
** The threads' node vectors after the pre-pass: each keeps the first b
** output variables of every result set and state (and of the base-case
** part) and takes the query kind; q then counts b variables. *missing:
** the missing counts the header rows take (the base-case thread's). 0, or
** 0x803FC002 when a thread's vectors cannot be made again.
*/
QovStatus UpdateSamplesAfterPV(QueryCubes* q, QOVPool* pool, int32_t kind, int32_t b, const int32_t** missing) {
    const int32_t T = q->compute->threadCount, R = QuerySlices(q), c = q->V;
    // With b equal to the present count the vectors already fit and are not copied.
    for (int32_t t = 0; t < T && b != c; ++t) {
        ThreadQuerySamples* s = q->samples[t];
        // Threads before the failing one are already compacted while q->V still has the old count,
        // so the samples no longer agree. The caller must release the query, as RunQuerySecondary
        // does.
        if (s == nullptr || !compactSamples(pool, s, R, c, b, q->X, baseBlocks(q))) return QOV_S_NOMEM;
        s->kind = kind;
    }
    // Changed only after the threads' vectors, since compacting needs the old count and readers
    // stride by q->V.
    q->V = b;
    *missing = T > 0 && q->samples[T - 1] != nullptr ? q->samples[T - 1]->missing : nullptr;
    return QOV_OK;
}

}  // namespace

// Answers a further query from the tree and samples of an earlier RunQuery, without another walk
// over the positions. b must lie between 1 and the present V, so the variables can only shrink.
// Sample pointers taken before the call are stale once the vectors are compacted.
QovStatus RunQuerySecondary(QueryCubes* q, QOVPool* pool, const OSTREL_CROSINFO* record, const int32_t* classIndex,
                            int32_t b, int32_t* rows, QueryHeader** headers, int32_t** classKeys, int32_t* nodes) {
    if (rows != nullptr) *rows = 0;
    if (nodes != nullptr) *nodes = 0;
    if (q == nullptr || pool == nullptr || record == nullptr || q->tree == nullptr || q->samples == nullptr ||
        q->compute == nullptr || rows == nullptr || headers == nullptr || classKeys == nullptr || b <= 0 || b > q->V)
        return 0x803FC009u;
    const int32_t* missing = nullptr;
    bool ok = UpdateSamplesAfterPV(q, pool, record->queryKind, b, &missing) == QOV_OK;
    if (ok) {
        if (nodes != nullptr) *nodes = q->tree->count;
        // With no nodes *rows stays 0, and *headers and *classKeys keep what the caller had in
        // them.
        ok = q->tree->count == 0 || fillInAggrStructs(q, pool, record, classIndex, missing, rows, headers, classKeys);
    }
    if (!ok) {
        writeNoMemory(q);
        FreeQueryMemory(q);
        *rows = 0;
        return QOV_S_NOMEM;
    }
    return QOV_OK;
}

// Gives thread t's whole node vector, not the single row of h: only h->node is used, and the
// caller must pick slice, state and variable itself. The memory belongs to the samples.
const double* GetQuerySample(const QueryCubes* q, int32_t t, const QueryHeader* h) {
    if (q == nullptr || h == nullptr || q->samples == nullptr || q->compute == nullptr || t < 0 ||
        t >= q->compute->threadCount)
        return nullptr;
    const ThreadQuerySamples* s = q->samples[t];
    if (s == nullptr || s->vectors == nullptr || h->node < 0 || h->node >= s->nodes) return nullptr;
    return s->vectors[h->node];
}

namespace {

/* The loaded cube that gives the rows of active cube a: the first of its cell (-1 unless states are kept per cube, where no row needs it). */
int32_t rowCube(const QueryCubes* q, int32_t a) {
    if (q->compute == nullptr || q->compute->shape.statesPerCube == 0) return -1;
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].activePos == a) return q->cubes[j].cubeNumber;
    return -1;
}

}  // namespace

// The states thread t holds for a loaded cube. A negative cube, or a run whose cubes share their
// states, gives the thread's full count.
int32_t QueryThreadCubeStates(const QueryCubes* q, int32_t t, int32_t cube) {
    if (q == nullptr || q->samples == nullptr || q->compute == nullptr || t < 0 || t >= q->compute->threadCount)
        return 0;
    const ThreadQuerySamples* s = q->samples[t];
    const int32_t n = s != nullptr ? s->states : 0;
    const QovrskPrivate* c = q->compute;
    if (c->shape.statesPerCube == 0 || cube < 0 || c->threads == nullptr || c->threads[t] == nullptr) return n;
    const int32_t own = qovrskThreadCubeStates(c->threads[t], cube);
    // The node vector has room for s->states only, so a larger count of the cube must not be used
    // for reading.
    return own < n ? own : n;
}

int32_t QueryThreadRowStates(const QueryCubes* q, int32_t t, const QueryHeader* h) {
    if (q == nullptr || h == nullptr) return 0;
    return QueryThreadCubeStates(q, t, rowCube(q, h->activePos));
}

// The number of simulated states in a row, without the base case. When cubes share their states
// this is totalStates.
int32_t QueryRowStates(const QueryCubes* q, const QueryHeader* h) {
    if (q == nullptr || h == nullptr || q->compute == nullptr) return 0;
    if (q->compute->shape.statesPerCube == 0) return q->totalStates;
    const int32_t cube = rowCube(q, h->activePos);
    // Before samples exist the cube's own count answers, limited to the states of the query.
    if (q->samples == nullptr) {
        const int32_t own = qovrskCubeStates(q->compute, cube);
        return own < q->totalStates ? own : q->totalStates;
    }
    int32_t n = 0;
    // Threads without vectors are left out, just as in GetQueryRow, so the count matches the
    // states written there.
    for (int32_t t = 0; t < q->compute->threadCount; ++t)
        if (q->samples[t] != nullptr && q->samples[t]->vectors != nullptr) n += QueryThreadCubeStates(q, t, cube);
    return n;
}

int32_t QueryCubeRowStates(const QueryCubes* q, int32_t activePos) {
    // An otherwise empty header is enough, because QueryRowStates reads only its activePos.
    QueryHeader of{};
    of.activePos = activePos;
    return QueryRowStates(q, &of);
}

// Joins a row from the threads in order: each thread's states, then the base case from the last
// one. With 10 states the buffer holds states at 0 to 9 and the base case at 10, hence the demand
// for totalStates + 1 places. With fewer states for a cube the base case follows directly after
// them.
const double* GetQueryRow(const QueryCubes* q, const QueryHeader* h, double* buffer, int64_t capacity) {
    if (q == nullptr || h == nullptr || q->samples == nullptr || q->compute == nullptr || buffer == nullptr)
        return nullptr;
    const int32_t T = q->compute->threadCount;
    const ThreadQuerySamples* base = q->samples[T - 1];
    if (base == nullptr || h->node < 0 || h->node >= base->nodes || capacity < static_cast<int64_t>(q->totalStates) + 1)
        return nullptr;
    const int32_t k = h->var;
    int32_t firstSet = 0, sets = 1;
    // The first set falls back to -1 as in the header rows, so that a cube without result sets
    // gives l = 0.
    for (int32_t j = 0; j < q->cubeCount; ++j)
        if (q->cubes[j].activePos == h->activePos) {
            firstSet = q->cubes[j].resultSets > 0 ? q->cubes[j].firstResultSet : -1;
            sets = q->cubes[j].resultSets > 1 ? q->cubes[j].resultSets : 1;
        }
    /* the row's slice among every cube's, and its cube's base-case block */
    const int32_t l = h->resultSet - firstSet;
    const int32_t set = QueryCubeFirstSlice(q, h->activePos) + l;
    // A base-case block holds V variables and then X extra ones; k may reach into the extras.
    const int64_t baseAt = (baseBlocks(q) > 1 ? static_cast<int64_t>(h->activePos) : 0) * (q->V + q->X) + k;
    if (k < 0 || k >= q->V + q->X || l < 0 || l >= sets || set >= QuerySlices(q) || h->activePos < 0 ||
        (baseBlocks(q) > 1 && h->activePos >= baseBlocks(q)))
        return nullptr;
    // The extra variables exist only in the base case, so such a row is the single value
    // buffer[0].
    if (k >= q->V) {
        buffer[0] = base->vectors[h->node][base->baseOffset + baseAt];
        return buffer;
    }
    const int32_t cube = rowCube(q, h->activePos);
    int64_t at = 0;
    for (int32_t t = 0; t < T; ++t) {
        const ThreadQuerySamples* s = q->samples[t];
        if (s == nullptr || s->vectors == nullptr) continue;
        // Skips the slices before this one. With 3 states, V = 2, set = 1 and k = 1 the start is 3
        // * 2 * 1 + 1 = 7, and the states are read at 7, 9 and 11. The step uses the thread's full
        // s->states even when the cube has fewer.
        const double* v = s->vectors[h->node] + static_cast<int64_t>(s->states) * q->V * set + k;
        const int32_t n = QueryThreadCubeStates(q, t, cube);
        for (int32_t i = 0; i < n && at < capacity; ++i) buffer[at++] = v[static_cast<int64_t>(i) * q->V];
        if (s->baseCase != 0 && at < capacity) buffer[at++] = s->vectors[h->node][s->baseOffset + baseAt];
    }
    return buffer;
}
