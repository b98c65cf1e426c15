/*
** The ranked-values data of an executor as the grid gathers it for
** GET_RANKED_VALUES (rskrankvals.cpp): whether call sites were compiled,
** the release, a Captain's sorted vectors of output variables over the
** market states of each horizon (slots 88 to 99), each execution slot
** keeping its own, and the General's statistics: the top aggregate's
** sorted vectors kept, the others sorted on demand. Called by the grid
** nodes' pricing and statistics steps.
*/
#include "rskrankvals_internal.h"

using namespace rankvals;

namespace {

/* ------------------------------------------------------ Captain gathering */

/* A thread's states on a cube. */
int32_t threadStates(const ThreadCtx* t, int32_t cube, bool byCube) {
    // The count per cube is used when the query counts states by cube and the thread has such
    // counts; otherwise the thread's whole state count applies to whatever cube is asked for.
    if (byCube && t->statesPerCube != nullptr) return t->statesPerCube[cube];
    return t->stateCount;
}

/* The vectors of (variable, horizon) of a slot's thread data, made from the slot's pool on first use. */
bool threadVector(RankValsData* d, int32_t slot, int32_t v, int32_t h, QOVPool* sp, int64_t size, bool raw) {
    // The values pointer alone tells whether the vectors exist, and size matters on first use
    // only. A caller therefore has to pass the same size for a horizon each time, since existing
    // vectors are not enlarged.
    VarVectors& vv = d->threads[slot].vars[v];
    if (vv.values[h] != nullptr) return true;
    vv.values[h] = zarray<double>(sp, size);
    vv.states[h] = zarray<double>(sp, size);
    if (raw) vv.raw[h] = zarray<double>(sp, size);
    return vv.values[h] != nullptr && vv.states[h] != nullptr && (!raw || vv.raw[h] != nullptr);
}

// Writes the out-of-memory message to the journal of the given slot and stays silent when there is
// no API, handle or journal. It changes no status, so callers return QOV_S_NOMEM themselves.
void noMemory(CmpExecutor* x, int32_t slot) {
    const DvxApi* api = apiOf(x);
    DvxExec* e = api != nullptr ? api->slotHandle(x->compiler, slot) : nullptr;
    QOVJournal* jnl = e != nullptr ? api->slotJournal(e) : nullptr;
    if (jnl != nullptr) qovlStatusToJnl(jnl, QOV_LVL_ERROR, rskMsg(673), rskNodeRank(x->instance));
}

const QovrskPrivate* computeOf(const void* pricing) { return static_cast<const QovrskPrivate*>(pricing); }

}  // namespace

extern "C" {

int32_t qovrskRankValsCalled(CmpExecutor* x) {
    RankValsData* d = dataOf(x);
    return d != nullptr && d->called != 0 ? 1 : 0;
}

int32_t qovrskRankValsTopCalled(CmpExecutor* x) {
    RankValsData* d = dataOf(x);
    return d != nullptr && d->topCalled != 0 ? 1 : 0;
}

QovStatus qovrskReleaseRankValsData(CmpExecutor* x, int32_t outVars, int32_t resultSets, void* marker,
                                    int32_t threads) {
    (void)outVars;
    (void)resultSets;
    (void)threads;
    RankValsData* d = dataOf(x);
    if (d == nullptr) return QOV_OK;
    // The marker is not dereferenced here; being non-null is all that counts.
    freeData(x, d, marker != nullptr);
    // Cleared after the release so that the executor no longer points at freed data.
    x->rankVals = nullptr;
    return QOV_OK;
}

QovStatus qovrskSetupRankValsForQuery(CmpExecutor* x, const NodeState* ns) {
    RankValsData* d = dataOf(x);
    // Existing thread arrays end the call at once, which lets the grid ask again without losing
    // vectors already gathered.
    if (d == nullptr || d->threads != nullptr) return QOV_OK;
    QOVPool* pool = poolOf(x);
    const int32_t threads = slotCount(x);
    int32_t horizons = 0;
    cubeSliceStart(x, -1, &horizons);
    // The larger of the two horizon counts sizes the arrays, because the gathering steps index
    // them by global horizon and skip what lies beyond this limit.
    if (horizons < totalHorizons(x)) horizons = totalHorizons(x);
    d->threads = zarray<RankValsThreadData>(pool, threads);
    if (d->threads == nullptr) return QOV_S_NOMEM;
    d->threadCount = threads;
    d->threadHorizons = horizons;
    for (int32_t t = 0; t < threads; ++t) {
        RankValsThreadData& td = d->threads[t];
        td.vars = zarray<VarVectors>(pool, d->varCount);
        if (td.vars == nullptr) return QOV_S_NOMEM;
        // Variables without call sites keep null arrays, so later steps have to test the counter
        // before they touch a variable's vectors. The vectors themselves wait for threadVector,
        // which knows the number of states.
        for (int32_t v = 0; d->counters != nullptr && v < d->varCount; ++v) {
            if (d->counters[v] == 0) continue;
            VarVectors& vv = td.vars[v];
            vv.values = zarray<double*>(pool, horizons);
            vv.states = zarray<double*>(pool, horizons);
            vv.raw = zarray<double*>(pool, horizons);
            vv.counts = zarray<int64_t>(pool, horizons);
            if (vv.values == nullptr || vv.states == nullptr || vv.raw == nullptr || vv.counts == nullptr)
                return QOV_S_NOMEM;
        }
    }
    (void)ns;
    return QOV_OK;
}

// Works in two passes: the first lays the threads' states end to end in the vectors of the one
// calling slot, the second sorts them. Sorting has to wait until the last thread is in, since a
// state's place in the vector gives its number.
QovStatus qovrskRankValsForPostvarLevel(CmpExecutor* x, const void* pricing, int32_t record, int32_t thread,
                                        int64_t totalStates, int32_t horizons, int32_t outVars, int32_t sizeFactor,
                                        int32_t contexts) {
    RankValsData* d = dataOf(x);
    const QovrskPrivate* q = computeOf(pricing);
    if (d == nullptr || d->threads == nullptr || d->counters == nullptr || q == nullptr) return QOV_OK;
    // The thread number is global to the grid, while the data is indexed by local slot: with a
    // first global thread of 8, thread 10 works on slot 2.
    const int32_t slot = thread - q->firstGlobalThread;
    if (slot < 0 || slot >= d->threadCount) return QOV_S_FAILED;
    QOVPool* sp = slotPool(x, slot);
    const NodeState* ns = nodeOf(x);
    const bool byCube = ns != nullptr && ns->query.statesByCube != 0;
    RskQueryCubes qc{};
    rskNodeQueryCubes(x->instance, &qc);
    // Caps the variables that are gathered, but outVars stays the row width in the index
    // computations below, because the entry holds all of its variables.
    const int32_t vars = outVars < d->varCount ? outVars : d->varCount;
    // Entries are spaced by the size factor: record 3 with factor 2 reads entry 6. A factor of
    // zero or less counts as 1.
    const int64_t entry = static_cast<int64_t>(record) * (sizeFactor > 0 ? sizeFactor : 1);
    const int32_t nThreads = contexts < q->threadCount ? contexts : q->threadCount;
    for (int32_t lc = 0; lc < qc.logicalCubes; ++lc) {
        // States and horizons are looked up by physical cube; without a map the logical number
        // serves as the physical one.
        const int32_t pc = qc.logicalToPhysical != nullptr ? qc.logicalToPhysical[lc] : lc;
        const int32_t first = cubeSliceStart(x, pc, nullptr);
        const int32_t cubeHorizons = rskNodeCubeHorizons(x->instance, pc, nullptr);
        for (int32_t o = 0; o < cubeHorizons; ++o) {
            // The loop counts horizons within the cube, the vectors within the whole query: a cube
            // that starts at 2 and has 3 horizons fills 2, 3 and 4.
            const int32_t gh = first + o;
            if (gh < 0 || gh >= d->threadHorizons || gh >= horizons) continue;
            // Starts again for each horizon. Threads with 100, 50 and 70 states write from offsets
            // 0, 100 and 150, so the third thread's first state gets number 151.
            int64_t offset = 0;
            for (int32_t t = 0; t < nThreads; ++t) {
                const ThreadCtx* tc = q->threads[t];
                const int32_t states = tc != nullptr ? threadStates(tc, pc, byCube) : 0;
                if (states <= 0) continue; /* a thread without states of the cube adds none */
                const PostvarResultBlock* b = tc->postvarResults;
                // A thread that has states but no such entry fails the call, since leaving it out
                // would shift the state numbers of the threads after it.
                if (b == nullptr || entry >= b->entryCount || b->entries == nullptr || b->entries[entry] == nullptr)
                    return QOV_S_FAILED;
                /* an entry holds every horizon of every logical cube in turn, the block's states in each */
                const double* values = b->entries[entry] + static_cast<int64_t>(gh) * b->states * outVars;
                for (int32_t v = 0; v < vars; ++v) {
                    if (d->counters[v] == 0) continue;
                    if (!threadVector(d, slot, v, gh, sp, totalStates, true)) {
                        noMemory(x, slot);
                        return QOV_S_NOMEM;
                    }
                    VarVectors& vv = d->threads[slot].vars[v];
                    for (int32_t s = 0; s < states && offset + s < totalStates; ++s) {
                        // Rows are states and columns are variables: with 4 output variables,
                        // variable 1 of state 2 is element 9 of the horizon's part.
                        const double value = values[static_cast<int64_t>(s) * outVars + v];
                        // The raw copy stays in state order; values and states are reordered
                        // together by the sort below.
                        vv.raw[gh][offset + s] = value;
                        vv.values[gh][offset + s] = value;
                        vv.states[gh][offset + s] = static_cast<double>(offset + s + 1);
                    }
                    const int64_t added = offset + states <= totalStates ? states : totalStates - offset;
                    // The first thread with states replaces the count instead of adding to it, so
                    // a repeated call does not add to the count of the call before.
                    vv.counts[gh] = offset == 0 ? added : vv.counts[gh] + added;
                }
                offset += states;
            }
        }
    }
    // One work buffer is handed from sort to sort and given back once after the loops, to the same
    // slot pool the sorts are given.
    void* scratch = nullptr;
    QovStatus st = QOV_OK;
    // The loops stop at the first failed sort but still fall through to the release of the work
    // buffer.
    for (int32_t v = 0; v < vars && st == QOV_OK; ++v) {
        if (d->counters[v] == 0) continue;
        VarVectors& vv = d->threads[slot].vars[v];
        for (int32_t h = 0; h < d->threadHorizons && st == QOV_OK; ++h)
            if (vv.values[h] != nullptr) st = sortPair(sp, vv.counts[h], vv.values[h], vv.states[h], &scratch);
    }
    release(sp, scratch);
    if (st == QOV_S_NOMEM) noMemory(x, slot);
    return st;
}

// Unlike slot 93 it covers a single cube, the one the calling thread is on, and reads buffers that
// hold that cube's horizons alone, counted from 0.
QovStatus qovrskRankValsForPreQueryPos(CmpExecutor* x, const void* pricing, int32_t thread,
                                       const double* const* buffers) {
    RankValsData* d = dataOf(x);
    const QovrskPrivate* q = computeOf(pricing);
    if (d == nullptr || d->threads == nullptr || q == nullptr || buffers == nullptr) return QOV_OK;
    const int32_t slot = thread - q->firstGlobalThread;
    // The calling thread's own context is required as well, because the current cube is read from
    // it.
    if (slot < 0 || slot >= d->threadCount || slot >= q->threadCount || q->threads[slot] == nullptr)
        return QOV_S_FAILED;
    QOVPool* sp = slotPool(x, slot);
    const NodeState* ns = nodeOf(x);
    const bool byCube = ns != nullptr && ns->query.statesByCube != 0;
    const int32_t pc = q->threads[slot]->currentCube;
    const CubeCtx* cube = q->cubes != nullptr ? &q->cubes[pc] : nullptr;
    // Without a cube context this is 0 and nothing is gathered.
    const int32_t perState = cube != nullptr ? cube->valuesPerHorizon : 0;
    const int32_t* map = cube != nullptr ? cube->valueToOutVar : nullptr;
    const int32_t first = cubeSliceStart(x, pc, nullptr);
    const int32_t cubeHorizons = rskNodeCubeHorizons(x->instance, pc, nullptr);
    int64_t size = q->stateCount;
    // When states are counted by cube, the vectors are as long as the cube's own count and not the
    // count over the whole query.
    if (byCube && q->cubeStateCounts != nullptr) size = q->cubeStateCounts[pc];
    int32_t rollup = ns != nullptr ? ns->query.rollupVarCount : 0;
    if (rollup > d->varCount) rollup = d->varCount;
    int64_t offset = 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const ThreadCtx* tc = q->threads[t];
        if (tc == nullptr) continue;
        const int32_t states = threadStates(tc, pc, byCube);
        const double* buf = buffers[t];
        // A thread without a buffer contributes no values, yet its states still move the offset
        // on. With 100, 50 and 70 states and no buffer for the second, the third still starts at
        // state 151.
        for (int32_t o = 0; buf != nullptr && o < cubeHorizons; ++o) {
            const int32_t gh = first + o;
            if (gh < 0 || gh >= d->threadHorizons) continue;
            for (int32_t s = 0; s < states && offset + s < size; ++s)
                for (int32_t j = 0; j < perState; ++j) {
                    // A buffer holds just the values the cube delivers, so the map turns a column
                    // into an output variable; without a map the column number is the variable.
                    // Columns mapped to a negative number are passed over.
                    const int32_t v = map != nullptr ? map[j] : j;
                    if (v < 0 || v >= d->varCount || d->counters[v] == 0) continue;
                    if (!threadVector(d, slot, v, gh, sp, size, true)) {
                        noMemory(x, 0);
                        return QOV_S_NOMEM;
                    }
                    VarVectors& vv = d->threads[slot].vars[v];
                    // The count is the full length of the vector, whatever part of it this thread
                    // fills.
                    vv.counts[gh] = size;
                    // The buffer runs by horizon, then state, then column: with 100 states and 3
                    // columns, column 0 of state 2 in the second horizon is element (100 + 2) * 3
                    // = 306.
                    const double value = buf[(static_cast<int64_t>(o) * states + s) * perState + j];
                    vv.raw[gh][offset + s] = value;
                    vv.values[gh][offset + s] = value;
                    vv.states[gh][offset + s] = static_cast<double>(offset + s + 1);
                }
        }
        offset += states;
    }
    void* scratch = nullptr;
    QovStatus st = QOV_OK;
    for (int32_t v = 0; v < rollup && st == QOV_OK; ++v) {
        if (d->counters[v] == 0) continue;
        VarVectors& vv = d->threads[slot].vars[v];
        // Limited to the current cube's horizons; vectors gathered for other cubes are left as
        // they are.
        for (int32_t o = 0; o < cubeHorizons && st == QOV_OK; ++o) {
            const int32_t gh = first + o;
            if (gh >= 0 && gh < d->threadHorizons && vv.values[gh] != nullptr)
                st = sortPair(sp, vv.counts[gh], vv.values[gh], vv.states[gh], &scratch);
        }
    }
    release(sp, scratch);
    if (st == QOV_S_NOMEM) noMemory(x, 0);
    return st;
}

// Builds one set of vectors in the executor's pool and lets the call records of all slots point
// into it, where slots 92 to 94 keep a set per slot. The block's values are replaced in place, so
// results of an earlier block are gone after the call.
QovStatus qovrskSetupRankValsForMitigation(CmpExecutor* x, const void* pricing, int32_t block) {
    RankValsData* d = dataOf(x);
    const QovrskPrivate* q = computeOf(pricing);
    if (d == nullptr || q == nullptr || d->counters == nullptr) return QOV_OK;
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    const int32_t H = totalHorizons(x);
    const int32_t S = ns != nullptr ? ns->query.statesPerHorizon : 0;
    int32_t vars = ns != nullptr ? ns->query.rollupVarCount : 0;
    if (vars > d->varCount) vars = d->varCount;
    if (S <= 0) return QOV_OK;
    // The horizon and state counts are recorded when the arrays are made, and the size of the
    // vectors follows from these recorded counts on later calls too.
    if (d->mitValues == nullptr) {
        d->mitValues = zarray<double*>(pool, d->varCount);
        d->mitStates = zarray<double*>(pool, d->varCount);
        d->mitCounts = zarray<int64_t*>(pool, d->varCount);
        if (d->mitValues == nullptr || d->mitStates == nullptr || d->mitCounts == nullptr) return QOV_S_NOMEM;
        d->mitHorizons = H;
        d->mitStatesPerHorizon = S;
    }
    const int64_t cells = static_cast<int64_t>(d->mitHorizons) * d->mitStatesPerHorizon;
    for (int32_t v = 0; v < vars; ++v) {
        if (d->counters[v] == 0) continue;
        if (d->mitValues[v] == nullptr) {
            d->mitValues[v] = zarray<double>(pool, cells);
            d->mitStates[v] = zarray<double>(pool, cells);
            d->mitCounts[v] = zarray<int64_t>(pool, d->mitHorizons);
            if (d->mitValues[v] == nullptr || d->mitStates[v] == nullptr || d->mitCounts[v] == nullptr)
                return QOV_S_NOMEM;
        } else {
            // A later block reuses the memory. Clearing it keeps a state that no thread delivers
            // this time from showing the value of the block before.
            memset(d->mitValues[v], 0, sizeof(double) * static_cast<size_t>(cells));
            memset(d->mitStates[v], 0, sizeof(double) * static_cast<size_t>(cells));
        }
    }
    const int32_t R = ns != nullptr ? ns->query.rollupVarCount : 0;
    for (int32_t t = 0; t < q->threadCount; ++t) {
        const ThreadCtx* tc = q->threads[t];
        if (tc == nullptr) continue;
        const double* src = block >= 0 && block < tc->mitigationResultCount && tc->mitigationResults != nullptr
                                ? tc->mitigationResults[block]
                                : nullptr;
        // A thread without a result of its own for the block may still have the general results,
        // where blocks follow one another at a fixed stride. With neither, the thread is passed
        // over.
        if (src == nullptr && tc->generalResults != nullptr)
            src = tc->generalResults + static_cast<int64_t>(block) * tc->generalResultStride;
        if (src == nullptr) continue;
        for (int32_t s = 0; s < tc->stateCount; ++s)
            for (int32_t h = 0; h < d->mitHorizons; ++h)
                for (int32_t v = 0; v < vars; ++v) {
                    if (d->counters[v] == 0) continue;
                    // First states count from 1, hence the minus 1: with 1000 states per horizon,
                    // the first state of a thread starting at 501 goes to cell 1500 in horizon
                    // index 1.
                    const int64_t at = static_cast<int64_t>(h) * S + tc->absFirstState - 1 + s;
                    // Keeps a state outside the range from landing in a neighbouring horizon's row
                    // or beyond the vector.
                    if (at < static_cast<int64_t>(h) * S || at >= static_cast<int64_t>(h + 1) * S) continue;
                    // The source is indexed by the thread's own state count and the full row width
                    // R, the target by the states of all threads.
                    d->mitValues[v][at] = src[(static_cast<int64_t>(h) * tc->stateCount + s) * R + v];
                    d->mitStates[v][at] = static_cast<double>(tc->absFirstState + s);
                    d->mitCounts[v][h] = S;
                }
    }
    void* scratch = nullptr;
    QovStatus st = QOV_OK;
    // Each horizon's row is sorted separately, with its state numbers carried along in the same
    // order.
    for (int32_t v = 0; v < vars && st == QOV_OK; ++v)
        for (int32_t h = 0; d->counters[v] != 0 && h < d->mitHorizons && st == QOV_OK; ++h)
            st = sortPair(pool, d->mitCounts[v][h], d->mitValues[v] + static_cast<int64_t>(h) * S,
                          d->mitStates[v] + static_cast<int64_t>(h) * S, &scratch);
    release(pool, scratch);
    if (st != QOV_OK) return st;
    // The records receive pointers, not copies, so these vectors have to outlive their use by the
    // call sites. Setting the sorted flag marks the horizon as needing no further sort.
    for (RankValsSite* site = d->first; site != nullptr; site = site->next)
        for (int32_t i = 0; i < site->slots; ++i) {
            RankValsCallData& r = site->records[i];
            const int32_t v = r.outVar;
            if (v < 0 || v >= vars || d->mitValues[v] == nullptr) continue;
            if (!recordArrays(r, pool, d->mitHorizons)) return QOV_S_NOMEM;
            for (int32_t h = 0; h < d->mitHorizons; ++h) {
                r.counts[h] = d->mitCounts[v][h];
                r.values[h] = d->mitValues[v] + static_cast<int64_t>(h) * S;
                r.states[h] = d->mitStates[v] + static_cast<int64_t>(h) * S;
                r.sorted[h] = 1;
            }
        }
    return QOV_OK;
}

/* ----------------------------------------------- General: statistics */

QovStatus qovrskInitRankValsTopForStats(CmpExecutor* x) {
    RankValsData* d = dataOf(x);
    if (d == nullptr || d->topCalled == 0) return QOV_OK;
    // On a later call the memory and the values stay. Clearing the flags is what makes new values
    // get sorted again before slot 99 returns them.
    if (d->topValues != nullptr) {
        for (int32_t v = 0; v < d->statVars; ++v) memset(d->topSorted[v], 0, static_cast<size_t>(d->statHorizons));
        return QOV_OK;
    }
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    const int32_t vars = ns != nullptr && ns->outVars != nullptr ? ns->outVarCount : 0;
    const int32_t H = totalHorizons(x);
    // The distance between horizons is the query's state stride when it has one, otherwise the
    // states per horizon. With a stride of 1000, horizon index 2 starts at cell 2000.
    const int64_t stride = ns != nullptr && ns->query.stateStride > 0
                               ? ns->query.stateStride
                               : (ns != nullptr ? ns->query.statesPerHorizon : 0);
    d->topValues = zarray<double*>(pool, vars);
    d->topStates = zarray<double*>(pool, vars);
    d->topCounts = zarray<int64_t*>(pool, vars);
    d->topSorted = zarray<uint8_t*>(pool, vars);
    if (d->topValues == nullptr || d->topStates == nullptr || d->topCounts == nullptr || d->topSorted == nullptr)
        return QOV_S_NOMEM;
    // These limits and the stride are what the other statistics routines check and index with, so
    // they must describe the arrays made here.
    d->statVars = vars;
    d->statHorizons = H;
    d->topStride = stride;
    for (int32_t v = 0; v < vars; ++v) {
        d->topValues[v] = zarray<double>(pool, static_cast<int64_t>(H) * stride);
        d->topStates[v] = zarray<double>(pool, static_cast<int64_t>(H) * stride);
        d->topCounts[v] = zarray<int64_t>(pool, H);
        d->topSorted[v] = zarray<uint8_t>(pool, H);
        if (d->topValues[v] == nullptr || d->topStates[v] == nullptr || d->topCounts[v] == nullptr ||
            d->topSorted[v] == nullptr)
            return QOV_S_NOMEM;
    }
    return QOV_OK;
}

QovStatus qovrskInitRankValsSubPortForStats(CmpExecutor* x, uint8_t top, int32_t horizon, const void* record,
                                            int32_t position, const double* values, int64_t count) {
    RankValsData* d = dataOf(x);
    if (d == nullptr) return QOV_OK;
    (void)record;
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    const int32_t H = totalHorizons(x);
    // The tables hold borrowed pointers: the values of a sub-portfolio are not copied, so the
    // caller's vector has to stay alive until a later row replaces it or the statistics are done.
    if (d->subVectors == nullptr) {
        const int32_t vars = ns != nullptr && ns->outVars != nullptr ? ns->outVarCount : 0;
        d->subVectors = zarray<const double**>(pool, vars);
        d->subCounts = zarray<int64_t*>(pool, vars);
        if (d->subVectors == nullptr || d->subCounts == nullptr) return QOV_S_NOMEM;
        for (int32_t v = 0; v < vars; ++v) {
            d->subVectors[v] = zarray<const double*>(pool, H);
            d->subCounts[v] = zarray<int64_t>(pool, H);
            if (d->subVectors[v] == nullptr || d->subCounts[v] == nullptr) return QOV_S_NOMEM;
        }
        // Sets the limits when slot 95 has not done so; limits that are already there belong to
        // the top arrays and are kept.
        if (d->statVars == 0) {
            d->statVars = vars;
            d->statHorizons = H;
        }
    }
    // Horizons count from 1 here and positions from 0. A pair outside the tables is ignored
    // without an error.
    if (horizon < 1 || horizon > H || position < 0 || position >= d->statVars) return QOV_OK;
    const int32_t h = horizon - 1;
    /* a row without values leaves none: a vector of an earlier pass may be gone */
    d->subVectors[position][h] = values != nullptr && count > 0 ? values : nullptr;
    d->subCounts[position][h] = values != nullptr && count > 0 ? count : 0;
    // The top vector, unlike the borrowed one, is copied, because slot 99 sorts it in place and
    // the caller's values must keep their state order.
    if (top != 0 && d->topValues != nullptr && d->topValues[position] != nullptr) {
        // Longer input is cut at the stride, so one horizon cannot run into the next.
        const int64_t n = count < d->topStride ? count : d->topStride;
        double* to = d->topValues[position] + d->topStride * h;
        double* st = d->topStates[position] + d->topStride * h;
        for (int64_t i = 0; i < n; ++i) {
            // Without a value vector the states are still counted, each with the ordinary missing
            // value.
            to[i] = values != nullptr ? values[i] : skMissVal('.');
            st[i] = static_cast<double>(i + 1);
        }
        d->topCounts[position][h] = n > 0 ? n : 0;
        // New values void any earlier order, so the next request has to sort them again.
        d->topSorted[position][h] = 0;
    }
    return QOV_OK;
}

QovStatus qovrskInitRankValsForStatCtx(CmpExecutor* x, const StatsContext* ctx, int32_t position,
                                       const double* values) {
    RankValsData* d = dataOf(x);
    if (d == nullptr || ctx == nullptr) return QOV_OK;
    const NodeState* ns = nodeOf(x);
    QOVPool* pool = poolOf(x);
    if (d->ctxHorizon == nullptr) {
        // Context numbers index these arrays, so they are sized for the larger of the node's
        // threads and the executor's slots: 8 threads and 4 slots give 8 places.
        int32_t n = ns != nullptr ? ns->options.threadsPerNode : 0;
        if (n < slotCount(x)) n = slotCount(x);
        d->ctxHorizon = zarray<int32_t>(pool, n);
        d->ctxValues = zarray<const double*>(pool, n);
        d->ctxStates = zarray<int64_t>(pool, n);
        d->ctxRecord = zarray<const NameInfo*>(pool, n);
        d->ctxVar = zarray<int32_t>(pool, n);
        d->ctxTop = zarray<uint8_t>(pool, n);
        d->ctxCount = n;
        if (d->ctxHorizon == nullptr || d->ctxValues == nullptr || d->ctxStates == nullptr || d->ctxRecord == nullptr ||
            d->ctxVar == nullptr || d->ctxTop == nullptr) {
            // With a count of zero, the range tests here and in slot 97 let no slot into an
            // incomplete set of arrays.
            d->ctxCount = 0;
            return QOV_S_NOMEM;
        }
    }
    const int32_t slot = ctx->ctxNumber;
    if (slot < 0 || slot >= d->ctxCount) return QOV_S_FAILED;
    int32_t first = 0;
    rskNodeCubeHorizons(x->instance, cmpeGetStatPhysicalCube(x, slot), &first);
    const NameInfo* vars = GetClientOutVars(ns);
    const int32_t count = ns != nullptr && vars != nullptr ? ns->outVarCount : 0;
    // The statistic's horizon is relative to its cube; adding the cube's first horizon makes it
    // global. Horizon 1 of a cube that starts at 2 is stored as 3, and slot 97 subtracts 1 to get
    // index 2.
    d->ctxHorizon[slot] = cmpeGetStatHorizon(x, slot) + first;
    // Keeps the caller's pointer, so the vector has to stay valid while the slot's statistics are
    // computed.
    d->ctxValues[slot] = values;
    d->ctxStates[slot] = ns != nullptr ? ns->query.statesPerHorizon : 0;
    // A position outside the client's output variables leaves no record, although the position
    // itself is still stored below.
    d->ctxRecord[slot] = position >= 0 && position < count ? &vars[position] : nullptr;
    d->ctxVar[slot] = position;
    d->ctxTop[slot] = ctx->isTopPortfolio != 0 ? 1 : 0;
    return QOV_OK;
}

QovStatus qovrskFinishRankValsForStatCtx(const QueryState* qs, const NodeState* ns, const RankValsProgram* program,
                                         int32_t slot, uint8_t top) {
    (void)ns;
    CmpExecutor* x = program != nullptr ? program->executor : nullptr;
    if (x == nullptr || program->functions == nullptr) return QOV_OK;
    if (qs == nullptr || qs->query == nullptr || qs->query->queryKind != 0) return QOV_OK;
    RankValsData* d = dataOf(x);
    // Top call sites by themselves matter only on a row of the top aggregate; ordinary call sites
    // matter on any row.
    if (d == nullptr || !(d->called != 0 || (top != 0 && d->topCalled != 0))) return QOV_OK;
    // An unknown slot or a missing context gives -1, which the loop below treats as no horizon, so
    // no record is touched.
    const int32_t h = d->ctxHorizon != nullptr && slot >= 0 && slot < d->ctxCount ? d->ctxHorizon[slot] - 1 : -1;
    for (RankValsSite* s = d->first; s != nullptr; s = s->next) {
        if (slot < 0 || slot >= s->slots) continue;
        RankValsCallData& r = s->records[slot];
        // An unsorted record has no order worth keeping and no flag to clear.
        if (h < 0 || h >= r.horizons || r.sorted[h] == 0) continue;
        const int32_t v = statisticsVariable(d, r, slot);
        // Copying an order that already exists spares slot 99 its own sort. Once a site has
        // supplied it the flag is set, so later sites of the same variable and horizon do not copy
        // again.
        if (r.top != 0 && v >= 0 && v < d->statVars && d->topSorted != nullptr && d->topSorted[v] != nullptr &&
            h < d->statHorizons && d->topSorted[v][h] == 0 && d->topCounts[v][h] > 0) {
            int64_t n = d->topCounts[v][h];
            // Takes the smaller count, so neither the record is read nor the top vector written
            // beyond its end: 1000 top states against 800 in the record copy 800.
            if (n > r.counts[h]) n = r.counts[h];
            memcpy(d->topValues[v] + d->topStride * h, r.values[h], sizeof(double) * static_cast<size_t>(n));
            memcpy(d->topStates[v] + d->topStride * h, r.states[h], sizeof(double) * static_cast<size_t>(n));
            d->topSorted[v][h] = 1;
        }
        // Cleared for ordinary and top call sites alike, after any copy, so that the slot's next
        // row does not take this row's order for its own.
        r.sorted[h] = 0;
    }
    return QOV_OK;
}

QovStatus qovrskRankValsTopDataForOV(CmpExecutor* x, int32_t position, int32_t horizon, int64_t stride, double** values,
                                     double** states, int64_t* count, uint8_t** sorted) {
    *values = nullptr;
    *states = nullptr;
    *count = 0;
    *sorted = nullptr;
    RankValsData* d = dataOf(x);
    (void)stride;
    // The horizon is an index from 0 here, unlike in slot 98. A request outside the data returns
    // QOV_OK with null outputs and a count of 0, so callers have to look at the pointers as well
    // as the status.
    if (d == nullptr || d->topValues == nullptr || position < 0 || position >= d->statVars || horizon < 0 ||
        horizon >= d->statHorizons || d->topValues[position] == nullptr)
        return QOV_OK;
    double* v = d->topValues[position] + d->topStride * horizon;
    double* s = d->topStates[position] + d->topStride * horizon;
    int64_t n = d->topCounts[position][horizon];
    uint8_t* f = &d->topSorted[position][horizon];
    // The sort runs in place on first demand and the flag spares later requests. An empty vector
    // is returned with its flag still clear.
    if (n > 0 && *f == 0) {
        QovStatus st = sortPair(poolOf(x), n, v, s, nullptr);
        // A failed sort leaves the outputs null and the flag clear, so the next request tries
        // again.
        if (st != QOV_OK) return st;
        *f = 1;
    }
    *values = v;
    *states = s;
    *count = n;
    *sorted = f;
    return QOV_OK;
}
}  // extern "C"
