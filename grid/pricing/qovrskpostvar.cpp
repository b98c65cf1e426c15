/*
** The post-variable query on the pricing threads (task kind 15): a query's
** summed results turned into weighted averages where the output variables
** are weighted by value or exposure, then the query's post-valuation
** methods run per result row over the base case and every (horizon, state)
** of the thread, with the row's class values (numbers and texts) and its
** statistics rows bound.
** The Captain's post-variable step issues the task after a query. Its
** stress form (task kind 16) post-values the merged sets of a STRESS
** query on thread 0: per set and cube, the base case, then every step of
** every added scenario.
*/
#include <cstring>

#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"

namespace {

constexpr QovStatus kNoMemory = 0x803FC002u;
constexpr uint32_t kValueWeighted = 0x1000000, kExposureWeighted = 0x800000;
constexpr int32_t kStatCount = 0;     /* NINST among the built-in statistics */
constexpr int32_t kStatCE = 32;       /* CE among the built-in statistics */

uint32_t flagsOf(const NameInfo& v) { return static_cast<uint32_t>(v.attr[3]); }

/* The query's value variable (its flags word's lowest byte 3), -1 none; *weighted whether any variable is value- or exposure-weighted. */
int32_t valueVarOf(const QueryCubes* qc, bool* weighted) {
    int32_t valueVar = -1;
    *weighted = false;
    for (int32_t v = 0; v < qc->postvarVarCount; ++v) {
        const uint32_t f = flagsOf(qc->postvarVars[v]);
        if (valueVar < 0 && (f & 0xFF) == 3) valueVar = v;
        *weighted = *weighted || (f & (kValueWeighted | kExposureWeighted)) != 0;
    }
    return valueVar;
}

/* Each weighted variable of cells blocks of Q values divided by the value or the exposure variable of its block, in the list's order. */
void averageWeighted(const QueryCubes* qc, int32_t valueVar, int32_t exposureVar, double* sample, int64_t cells, int64_t Q) {
    for (int32_t v = 0; v < qc->postvarVarCount && v < Q; ++v) {
        const uint32_t f = flagsOf(qc->postvarVars[v]);
        const int32_t by = (f & kValueWeighted) != 0 ? valueVar : (f & kExposureWeighted) != 0 ? exposureVar : -1;
        if (by < 0 || by == v || by >= Q) continue;
        for (int64_t k = 0; k < cells; ++k) divideVal(&sample[k * Q + v], sample[k * Q + by]);
    }
}

/* Statistic k of a statistics row (the 80-byte header, then one double per statistic). */
double* statOf(uint8_t* row, int32_t k) { return reinterpret_cast<double*>(row + 80) + k; }

/*
** Runs every post-valuation method of the task on the thread's slot with
** its vectors bound: the base case with the post-valuation form of the
** simulation-time variables, a state with its own replication.
*/
void runMethods(ThreadCtx* t, SimTimeRecord& r) {
    QovrskPrivate* q = t->owner;
    if (t->exec != nullptr) qovrskBindVectors(t);
    if (r.baseCase != 0) qovrskSetSimTimeVarsPV(q->loader, &r);
    else qovrskSetSimTimeVarsPVLV(q->loader, &r, qovrskMissing());
    qovrskMktStatePostvarInit(q->loader, q->executor, t->threadIndex);
    auto* const* methods = static_cast<MethodSpec* const*>(t->task->methods);
    for (int32_t k = 0; k < t->task->methodCount; ++k) q->runMethod(t, methods[k], DVX_BLOCK_MAIN);
}

/*
** The statistics rows of one slice (n rows of `bytes`) copied into view,
** the program's "StatisticsData" of viewBytes bytes with a row of rowBytes
** per output variable: every row as far as both reach, missing values in
** the rest, so that a method never reads past the rows nor writes into
** the sums the statistics are computed from.
*/
void statisticsView(const uint8_t* rows, int32_t n, int64_t bytes, uint8_t* view, int64_t viewBytes, int64_t rowBytes) {
    const double missing = qovrskMissing();
    for (int64_t k = 0; k + 8 <= viewBytes; k += 8) memcpy(view + k, &missing, 8);
    if (rows == nullptr || rowBytes <= 0) return;
    const int64_t part = bytes < rowBytes ? bytes : rowBytes;
    for (int64_t v = 0; v < n && (v + 1) * rowBytes <= viewBytes; ++v) memcpy(view + v * rowBytes, rows + v * bytes, static_cast<size_t>(part));
}

/*
** A set's class values as the query-stage program reads them: the packed
** row (a number in 8 bytes, a text in its width rounded up to 8, in the
** class variables' order) and, for the character variables, one text
** each pointing into that row (data-vector word 1). The row and the texts
** are as long as the program's record asks for, whatever the levels hold.
*/
struct ClassRow {
    uint8_t* values = nullptr;
    int64_t  bytes = 0;
    XString* texts = nullptr;
    int32_t  textCount = 0;
};

/* Bytes of a class row and its character variables, so that one block holds both. */
void classRowSize(const CCVarLevels* cv, const QueryStageProgram* stage, int64_t* bytes, int32_t* texts) {
    const int32_t K = cv != nullptr ? cv->K : 0;
    int32_t chars = 0;
    for (int32_t j = 0; j < K; ++j) chars += cv->v[j].numeric != 0 ? 0 : 1;
    int64_t b = K > 0 ? CCValuesPackedLength(cv) : 0;
    if (K > 0 && stage != nullptr && stage->classRecord.length > b) b = stage->classRecord.length;
    if (K > 0 && stage != nullptr && stage->classRecord.charCount > chars) chars = stage->classRecord.charCount;
    *bytes = (b + 7) / 8 * 8;
    *texts = K > 0 ? chars : 0;
}

/* The row's texts laid over block (bytes of the row, then the texts). */
ClassRow classRowAt(const CCVarLevels* cv, uint8_t* block, int64_t bytes, int32_t texts) {
    ClassRow c;
    if (block == nullptr || bytes <= 0) return c;
    c.values = block;
    c.bytes = bytes;
    c.texts = texts > 0 ? reinterpret_cast<XString*>(block + bytes) : nullptr;
    c.textCount = texts;
    int64_t at = 0;
    int32_t k = 0;
    for (int32_t j = 0; cv != nullptr && j < cv->K; ++j) {
        const CCVarEntry& e = cv->v[j];
        const int64_t slot = e.numeric != 0 ? 8 : (static_cast<int64_t>(e.width) + 7) / 8 * 8;
        if (e.numeric == 0 && k < texts && at + e.width <= bytes) {
            c.texts[k] = XString{};
            c.texts[k].capacity = c.texts[k].length = e.width;
            c.texts[k].text = reinterpret_cast<char*>(block + at);
            ++k;
        }
        at += slot;
    }
    /* a character variable of the program without a level list reads an empty text */
    for (; k < texts; ++k) {
        c.texts[k] = XString{};
        c.texts[k].text = reinterpret_cast<char*>(block);
    }
    return c;
}

/* Bytes of a class row block: the row, then its texts. */
int64_t classRowBlock(int64_t bytes, int32_t texts) { return bytes + static_cast<int64_t>(texts) * static_cast<int64_t>(sizeof(XString)); }

/* The horizon within its cube of slice k of a node's sample (the cubes' result sets one after another). */
int32_t horizonOf(const QueryCubes* qc, int32_t k) {
    for (int32_t j = 0; j < qc->cubeCount; ++j) {
        if (QueryCubeLeadsCell(qc, j) == 0) continue;
        const int32_t sets = qc->cubes[j].resultSets > 1 ? qc->cubes[j].resultSets : 1;
        if (k < sets) return k;
        k -= sets;
    }
    return 0;
}

/* The loaded cube whose rows slice k holds (the first of its cell), or -1. */
int32_t cubeOfSlice(const QueryCubes* qc, int32_t k) {
    for (int32_t j = 0; j < qc->cubeCount; ++j) {
        if (QueryCubeLeadsCell(qc, j) == 0) continue;
        const int32_t sets = qc->cubes[j].resultSets > 1 ? qc->cubes[j].resultSets : 1;
        if (k < sets) return qc->cubes[j].cubeNumber;
        k -= sets;
    }
    return -1;
}

/*
** Thread t's states in each slice of loaded cube c (-1: of any cube) and
** the replication of the first of them: the node's first state of the
** cube, then the states of the threads before t (a cube of fewer states
** than the sample's slices leaves the rest of its slices unused).
*/
struct CubeStates {
    int32_t states;
    int32_t firstReplication;
};

CubeStates threadStatesOf(const QovrskPrivate* q, const QueryCubes* qc, const ThreadCtx* t, int32_t c) {
    CubeStates r{QueryThreadCubeStates(qc, t->threadIndex, c), qovrskCubeFirstReplication(q, c)};
    for (int32_t u = 0; u < t->threadIndex && u < q->threadCount; ++u)
        if (qc->samples[u] != nullptr && qc->samples[u]->vectors != nullptr) r.firstReplication += QueryThreadCubeStates(qc, u, c);
    return r;
}

/* What slice k of a node's sample holds: the horizon within its cube, the loaded cube (-1 none), the thread's states of it. */
struct SliceStates {
    int32_t horizon;
    int32_t cube;
    CubeStates states;
};

}  // namespace

QovStatus PostvarQuery(ThreadCtx* t) {
    const ThreadTask* task = t->task;
    if (task == nullptr || task->methodCount <= 0 || task->methods == nullptr) return 0xFFFFFFFFu;
    QovrskPrivate* q = t->owner;
    const QueryCubes* qc = q->query;
    if (qc == nullptr || qc->samples == nullptr || q->runMethod == nullptr || qc->postvarVars == nullptr) return QOVRSK_S_FAILED;
    const ThreadQuerySamples* s = qc->samples[t->threadIndex];
    const int32_t baseThread = q->baseThread >= 0 ? q->baseThread : q->threadCount - 1;
    const ThreadQuerySamples* b = qc->samples[baseThread];
    const int32_t n = qc->postvarVarCount, R = qc->postvarRows > 0 ? qc->postvarRows : 1;
    const int64_t Q = qc->V, M = qc->X, bytes = qc->statsRowBytes;
    const int32_t rowCount = static_cast<int32_t>(task->length / (static_cast<int64_t>(R) * (n > 0 ? n : 1)));
    if (s == nullptr || b == nullptr || n <= 0 || bytes < 80 + 8 * (kStatCE + 1)) return QOVRSK_S_FAILED;
    /* the thread's execution slot of the task's executor */
    if (const DvxApi* api = q->executor != nullptr ? qovrskCompilerApi(q->node) : nullptr; api != nullptr) {
        qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
        if (t->exec == nullptr) return QOVRSK_S_FAILED;
    }
    /* the value variable, and whether any variable is weighted */
    bool weighted = false;
    const int32_t valueVar = valueVarOf(qc, &weighted);
    const int32_t exposureVar = q->scaleIndexB;
    /* the program's statistics vector (word 11): its length and row, so that the rows bound there are long enough */
    const QueryStageProgram* qp = q->node != nullptr ? q->node->queryProgram : nullptr;
    const bool ownProgram = qp != nullptr && qp->program.executor == q->executor;
    const int64_t viewBytes = ownProgram && qp->program.statsBytes > 0 ? (qp->program.statsBytes + 7) / 8 * 8 : 0;
    const int64_t viewRow = ownProgram ? qp->program.statsRowBytes : 0;
    const int32_t states = s->states;
    /* a node's sample: slice by slice (every horizon of every cube), the thread's states in each, Q values a state */
    const int64_t cells = Q > 0 && states > 0 ? static_cast<int64_t>(s->valuesPerState / Q) * states : 0;
    const int32_t slices = states > 0 ? static_cast<int32_t>(cells / states) : 0;
    /*
    ** working statistics rows (the first n of the task's, their statistics
    ** missing), a base scratch row, the view, the class row, what each
    ** slice holds
    */
    QOVPool* p = t->pool;
    int64_t classBytes = 0;
    int32_t classTexts = 0;
    classRowSize(q->ccvars, qp, &classBytes, &classTexts);
    const int64_t viewAt = n * bytes + 8 * (M + Q) + 8;
    const int64_t classAt = viewAt + (viewBytes + 7) / 8 * 8;
    const int64_t slicesAt = (classAt + classRowBlock(classBytes, classTexts) + 7) / 8 * 8;
    auto* work = static_cast<uint8_t*>(
        p->alloc(p, static_cast<uint64_t>(slicesAt) + static_cast<uint64_t>(slices) * sizeof(SliceStates), 0));
    if (work == nullptr) return kNoMemory;
    uint8_t* view = viewBytes > 0 ? work + viewAt : nullptr;
    const ClassRow classes = classRowAt(q->ccvars, work + classAt, classBytes, classTexts);
    auto* sliceStates = reinterpret_cast<SliceStates*>(work + slicesAt);
    auto* rows = static_cast<uint8_t*>(task->list);
    const double missing = qovrskMissing();
    memcpy(work, rows, static_cast<size_t>(n * bytes));
    for (int32_t v = 0; v < n; ++v)
        for (int64_t k = 0; k < (bytes - 80) / 8; ++k) *statOf(work + v * bytes, static_cast<int32_t>(k)) = missing;
    double* baseCopy = reinterpret_cast<double*>(work + n * bytes);
    if (t->baseScratchM == nullptr && M > 0 &&
        (t->baseScratchM = static_cast<double*>(p->alloc(p, 8 * static_cast<uint64_t>(M), QOV_ALLOC_ZERO))) == nullptr) {
        p->free(p, work);
        return kNoMemory;
    }
    const int32_t K = q->ccvars != nullptr ? q->ccvars->K : 0;
    const auto* levels = static_cast<const int32_t*>(task->data);
    const bool perCube = q->shape.statesPerCube != 0 && q->threads != nullptr && q->threadCount > 0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    /* the top level's rows: TOP reads the thread's own states and the base case of the thread that priced it */
    const bool top = qc->postvarTop != 0;
    /* the thread's states of a slice and the replication of the first (per cube when states are kept per cube) */
    const CubeStates own = threadStatesOf(q, qc, t, -1);
    for (int32_t k = 0; k < slices; ++k) {
        SliceStates& e = sliceStates[k];
        e.horizon = horizonOf(qc, k);
        e.cube = cubeOfSlice(qc, k);
        e.states = perCube && e.cube >= 0 ? threadStatesOf(q, qc, t, e.cube) : own;
    }
    const int32_t firstCube = slices > 0 ? sliceStates[0].cube : -1;
    /* the ranked values of a horizon hold every state of the node, of its largest cube when states are kept per cube */
    int64_t rankStates = q->stateCount;
    for (int32_t c = 0; q->shape.statesPerCube != 0 && q->cubeStateCounts != nullptr && c < q->shape.cubeCount; ++c)
        rankStates = q->cubeStateCounts[c] > rankStates ? q->cubeStateCounts[c] : rankStates;
    for (int32_t r = 0; r < rowCount && r < s->nodes; ++r) {
        double* sample = s->vectors != nullptr ? s->vectors[r] : nullptr;
        if (sample == nullptr) continue;
        if (top) {
            TopValueBlock& tb = t->topBlock;
            tb = TopValueBlock{};
            tb.values = sample;
            tb.length = s->valuesPerNode;
            tb.states = tb.cubeStates = states;
            tb.firstReplication = own.firstReplication;
            tb.pricedBase = s->baseCase != 0 ? 1 : 0;
            if (b->baseCase != 0 && b->vectors != nullptr && r < b->nodes && b->vectors[r] != nullptr &&
                b->baseOffset >= 0 && b->baseOffset <= b->valuesPerNode) {
                /* the base thread reads its own row, post-valued once its base case ran; the others the part as the task began */
                tb.base = t->threadIndex != baseThread && q->postvarBase != nullptr ? q->postvarBase[r]
                                                                                    : b->vectors[r] + b->baseOffset;
                tb.baseLength = b->valuesPerNode - b->baseOffset;
            }
        }
        uint8_t* rowStats = rows + static_cast<int64_t>(r) * R * n * bytes;
        /* a. weighted averages over the thread's states of every horizon of every cube */
        if (weighted) averageWeighted(qc, valueVar, exposureVar, sample, cells, Q);
        /* b. the row's class values, numbers and texts, as the program's class vectors */
        if (classes.values != nullptr) {
            memset(classes.values, 0, static_cast<size_t>(classes.bytes));
            SetCCValuesPacked(q->ccvars, levels != nullptr ? levels + static_cast<int64_t>(r) * K : nullptr, classes.values);
        }
        qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
        t->vectors.words[PDVW_POSITION] = classes.values;
        t->vectors.words[PDVW_XSTRINGS] = classes.texts;
        /*
        ** c. the base case of every cube's cell (its block of the base-case
        ** part, the statistics rows of its first slice), from the thread
        ** that holds it, unless its count statistic is 0
        */
        double* baseRow = b->vectors != nullptr && r < b->nodes ? b->vectors[r] + b->baseOffset : nullptr;
        /* what the base case starts from: the part as the task began, never one the base thread wrote back meanwhile */
        const double* baseFrom = q->postvarBase != nullptr && baseRow != nullptr ? q->postvarBase[r] : baseRow;
        bool initialised = false;
        for (int32_t j = qc->activeCubes > 1 ? 0 : -1; j < (qc->activeCubes > 1 ? qc->cubeCount : 0); ++j) {
            const int32_t a = j >= 0 ? qc->cubes[j].activePos : 0;
            if (j >= 0 && (a < 0 || QueryCubeLeadsCell(qc, j) == 0)) continue;
            const int64_t at = j >= 0 ? static_cast<int64_t>(a) * (Q + M) : 0;
            const int32_t first = j >= 0 ? QueryCubeFirstSlice(qc, a) : 0;
            uint8_t* stats = rowStats + static_cast<int64_t>(first < R && first >= 0 ? first : 0) * n * bytes;
            double* base = baseRow != nullptr && b->baseOffset + at + Q + M <= b->valuesPerNode ? baseRow + at : nullptr;
            if (base == nullptr || q->shape.stateGenMethod == 10 || *statOf(stats, kStatCount) == 0) continue;
            memcpy(baseCopy, baseFrom + at, static_cast<size_t>(Q + M) * 8);
            for (int32_t v = 0; v < n; ++v) {
                uint8_t* w = work + v * bytes;
                memcpy(w + 40, stats + static_cast<int64_t>(v) * bytes + 40, 8);
                *statOf(w, kStatCE) = *statOf(stats + static_cast<int64_t>(v) * bytes, kStatCE);
            }
            if (view != nullptr) statisticsView(work, n, bytes, view, viewBytes, viewRow);
            t->vectors.words[PDVW_PRICES] = t->vectors.words[PDVW_PRICES2] = baseCopy;
            t->vectors.words[PDVW_STATISTICS] = view;
            t->vectors.words[PDVW_STATE] = t->baseState;
            SimTimeRecord& sr = t->simTime;
            sr = SimTimeRecord{};
            sr.executor = q->executor;
            sr.slot = t->threadIndex;
            sr.baseCase = 1;
            sr.horizonCount = q->shape.horizons;
            sr.stateIndex = -1;
            if (!initialised) qovrskPostvarInit(q->loader, q->executor, t->threadIndex);
            initialised = true;
            const int32_t cube = j >= 0 ? qc->cubes[j].cubeNumber : firstCube;
            qovrskSetStatPhysicalCube(q->executor, t->threadIndex, cube > 0 ? cube : 0);
            runMethods(t, sr);
            /* the base thread alone writes it back: in a stress run every thread keeps horizons and runs it too */
            if (t->threadIndex == baseThread) memcpy(base, baseCopy, static_cast<size_t>(Q + M) * 8);
        }
        /* d. every state of the thread with the statistics rows of its horizon, the row's ranked values gathered first */
        for (int64_t k = 0; k < M; ++k) t->baseScratchM[k] = missing;
        if (ownProgram) {
            const QovStatus st = qovrskRankValsPostvarRow(q->executor, q, r, q->firstGlobalThread + t->threadIndex, rankStates,
                                                          QuerySlices(qc), static_cast<int32_t>(Q), 1, q->threadCount);
            if (st != QOV_OK) {
                t->topBlock = TopValueBlock{};
                t->vectors.words[PDVW_POSITION] = t->vectors.words[PDVW_XSTRINGS] = nullptr;
                p->free(p, work);
                return st;
            }
        }
        for (int32_t slice = 0; slice < slices; ++slice) {
            /* slice holds horizon h of its cube, each state's Q values; a row's statistics come slice by slice, a row a variable */
            const int32_t h = sliceStates[slice].horizon, c = sliceStates[slice].cube, statSlice = slice < R ? slice : 0;
            const CubeStates& cs = sliceStates[slice].states;
            /* the functions of the statistics read this slice's cube; TOP its states of that cube */
            qovrskSetStatPhysicalCube(q->executor, t->threadIndex, c > 0 ? c : 0);
            if (top) {
                t->topBlock.cubeStates = cs.states;
                t->topBlock.firstReplication = cs.firstReplication;
                t->topBlock.firstSet = slice - h;
            }
            for (int32_t i = 0; i < cs.states; ++i) {
                const int64_t k = static_cast<int64_t>(slice) * states + i;
                if (view != nullptr) statisticsView(rowStats + static_cast<int64_t>(statSlice) * n * bytes, n, bytes, view, viewBytes, viewRow);
                t->vectors.words[PDVW_PRICES] = t->vectors.words[PDVW_PRICES2] = sample + k * Q;
                t->vectors.words[PDVW_STATISTICS] = view;
                t->vectors.words[PDVW_STATE] = GetMktPtrCtx(t, 0, h, i);
                t->vectors.words[PDVW_MTM] = t->baseScratchM;
                if ((q->reuseFlags & 0x4) != 0) t->runRecord.reuse = i == 0 ? 0 : 1;
                SimTimeRecord& sr = t->simTime;
                sr = SimTimeRecord{};
                sr.executor = q->executor;
                sr.slot = t->threadIndex;
                sr.time = h + 1.0;
                sr.horizon = hv != nullptr ? static_cast<int32_t>(hv[h]) : 0;
                sr.horizonCount = q->shape.horizons;
                sr.replication = cs.firstReplication + i;
                sr.stateIndex = -1;
                runMethods(t, sr);
            }
        }
    }
    t->topBlock = TopValueBlock{};
    t->vectors.words[PDVW_POSITION] = t->vectors.words[PDVW_XSTRINGS] = nullptr;
    p->free(p, work);
    return QOV_OK;
}

namespace {

/*
** Thread i's rows of a post-variable query as its task begins, for the
** ranked values that every thread gathers of a row while the others'
** methods write their own states of it: of each row the task runs, the
** states' Q values of every slice (a row beyond them, or without a
** sample, none), weighted variables averaged as the thread's task makes
** them before its methods. One block of the compute pool: the row
** pointers, then the values. False without memory.
*/
bool copyRows(QovrskPrivate* q, const QueryCubes* qc, const ThreadTask* task, ThreadCtx* t, const ThreadQuerySamples* s) {
    const int32_t n = qc->postvarVarCount, R = qc->postvarRows > 0 ? qc->postvarRows : 1;
    const int64_t Q = qc->V;
    const int64_t rows = n > 0 ? task->length / (static_cast<int64_t>(R) * n) : 0;
    const int64_t taken = rows < s->nodes ? rows : s->nodes;
    const int64_t cells = Q > 0 && s->states > 0 ? static_cast<int64_t>(s->valuesPerState / Q) * s->states : 0;
    const int64_t per = cells * Q;
    const uint64_t bytes = 8 * static_cast<uint64_t>(s->nodes) + 8 * static_cast<uint64_t>(taken > 0 ? taken : 0) * static_cast<uint64_t>(per);
    auto* block = static_cast<uint8_t*>(q->pool->alloc(q->pool, bytes > 0 ? bytes : 8, 0));
    if (block == nullptr) return false;
    auto* entries = reinterpret_cast<double**>(block);
    auto* values = reinterpret_cast<double*>(block + 8 * static_cast<uint64_t>(s->nodes));
    bool weighted = false;
    const int32_t valueVar = valueVarOf(qc, &weighted);
    for (int32_t r = 0; r < s->nodes; ++r) {
        entries[r] = nullptr;
        if (r >= taken || s->vectors[r] == nullptr) continue;
        entries[r] = values + static_cast<int64_t>(r) * per;
        memcpy(entries[r], s->vectors[r], 8 * static_cast<size_t>(per));
        if (weighted) averageWeighted(qc, valueVar, q->scaleIndexB, entries[r], cells, Q);
    }
    t->postvarCopy = block;
    t->postvarBlock = PostvarResultBlock{entries, s->nodes, s->states};
    return true;
}

/*
** The base thread's base-case part of every node as a post-variable task
** on more than one thread begins: the base thread writes its post-valued
** parts back to the rows while the others' base-case runs still read
** theirs. False without memory.
*/
bool copyBaseParts(QovrskPrivate* q, const QueryCubes* qc) {
    const int32_t u = q->baseThread >= 0 ? q->baseThread : q->threadCount - 1;
    const ThreadQuerySamples* b = u >= 0 && u < q->threadCount ? qc->samples[u] : nullptr;
    if (q->threadCount < 2 || b == nullptr || b->vectors == nullptr || b->nodes <= 0 || b->baseCase == 0 ||
        b->baseOffset < 0 || b->baseOffset > b->valuesPerNode)
        return true;
    const int64_t per = b->valuesPerNode - b->baseOffset;
    const uint64_t bytes = 8 * static_cast<uint64_t>(b->nodes) * (1 + static_cast<uint64_t>(per));
    auto* block = static_cast<uint8_t*>(q->pool->alloc(q->pool, bytes, 0));
    if (block == nullptr) return false;
    auto* entries = reinterpret_cast<double**>(block);
    auto* values = reinterpret_cast<double*>(block + 8 * static_cast<uint64_t>(b->nodes));
    for (int32_t r = 0; r < b->nodes; ++r) {
        entries[r] = b->vectors[r] != nullptr ? values + static_cast<int64_t>(r) * per : nullptr;
        if (entries[r] != nullptr) memcpy(entries[r], b->vectors[r] + b->baseOffset, 8 * static_cast<size_t>(per));
    }
    q->postvarBase = entries;
    return true;
}

}  // namespace

QovStatus PostvarQuerySetup(QovrskPrivate* q, const ThreadTask* task) {
    PostvarQueryFinish(q);
    const QueryCubes* qc = q->query;
    const QueryStageProgram* qp = q->node != nullptr ? q->node->queryProgram : nullptr;
    CmpExecutor* x = qp != nullptr ? qp->program.executor : nullptr;
    /* the rows copied when the task's own program ranks values of them */
    const bool copies = task != nullptr && task->kind == TASK_POSTVAR_QUERY && x != nullptr && x == q->executor && qc != nullptr &&
                        qc->postvarVars != nullptr && q->pool != nullptr && qovrskRankValsWanted(x) != 0;
    for (int32_t i = 0; q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr) continue;
        const ThreadQuerySamples* s = qc != nullptr && qc->samples != nullptr ? qc->samples[i] : nullptr;
        const bool sampled = s != nullptr && s->vectors != nullptr;
        t->postvarBlock = sampled ? PostvarResultBlock{s->vectors, s->nodes, s->states} : PostvarResultBlock{};
        t->postvarResults = &t->postvarBlock;
        if (copies && sampled && !copyRows(q, qc, task, t, s)) {
            PostvarQueryFinish(q);
            return kNoMemory;
        }
    }
    if (task != nullptr && task->kind == TASK_POSTVAR_QUERY && qc != nullptr && qc->samples != nullptr &&
        q->pool != nullptr && !copyBaseParts(q, qc)) {
        PostvarQueryFinish(q);
        return kNoMemory;
    }
    if (x == nullptr) return QOV_OK;
    return qovrskRankValsQuerySetup(x, q->node) != QOV_OK ? QOVRSK_S_FAILED : QOV_OK;
}

void PostvarQueryFinish(QovrskPrivate* q) {
    if (q != nullptr && q->postvarBase != nullptr) {
        q->pool->free(q->pool, q->postvarBase);
        q->postvarBase = nullptr;
    }
    for (int32_t i = 0; q != nullptr && q->threads != nullptr && i < q->threadCount; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr || t->postvarCopy == nullptr) continue;
        q->pool->free(q->pool, t->postvarCopy);
        t->postvarCopy = nullptr;
        t->postvarBlock = PostvarResultBlock{};
    }
}

namespace {

/*
** What kind 16 works on for one set and cube, from thread 0's pool: the
** set's S stress states of Q values (state rho as the scenarios number
** their steps), then its base case of Q values and X extra values, then
** padding for the program's vectors, read whole; the base case again as
** the base row (the query stage's statistics vector: oc values, then X);
** the class values; the missing extra values of a scenario step.
*/
struct StressPostRows {
    double*  work;
    int64_t  workLength;
    double*  baseRow;
    uint8_t* classValues;
    double*  scratch;
};

/* The doubles of the set's state rho: in the sample of the thread whose states hold it, slice slice, Q values. */
double* stressState(const QueryCubes* qc, int32_t node, int32_t slice, int64_t rho, int64_t Q) {
    for (int32_t u = 0; u < qc->compute->threadCount; ++u) {
        const ThreadQuerySamples* s = qc->samples[u];
        if (s == nullptr) continue;
        if (rho < s->states) {
            if (s->vectors == nullptr || node >= s->nodes || s->vectors[node] == nullptr) return nullptr;
            return s->vectors[node] + (static_cast<int64_t>(slice) * s->states + rho) * Q;
        }
        rho -= s->states;
    }
    return nullptr;
}

/* The weighted output variables of a block of Q values divided by the value (or the base value) of the same block. */
void stressRatios(const NameInfo* vars, int32_t n, double* block, int64_t Q, int32_t valueVar, int32_t exposureVar) {
    for (int32_t v = 0; v < n && v < Q; ++v) {
        const uint32_t f = flagsOf(vars[v]);
        if ((f & kValueWeighted) != 0 && valueVar >= 0 && valueVar != v) divideVal(&block[v], block[valueVar]);
        if ((f & kExposureWeighted) != 0 && exposureVar >= 0 && exposureVar < Q && exposureVar != v)
            divideVal(&block[v], block[exposureVar]);
    }
}

/* The name of a scenario for the runtime, cut to 64 characters. */
void scenarioName(const CpnScenario* s, char* out) {
    int32_t n = 0;
    if (s != nullptr && s->name != nullptr) {
        n = s->nameLength > 0 ? s->nameLength : static_cast<int32_t>(strnlen(s->name, 64));
        if (n > 64) n = 64;
        memcpy(out, s->name, static_cast<size_t>(n));
    }
    out[n] = 0;
}

/* Every method of the task on thread 0's slot, the vectors bound and the simulation time of r set. */
void runStressMethods(ThreadCtx* t, SimTimeRecord& r) {
    QovrskPrivate* q = t->owner;
    if (t->exec != nullptr) qovrskBindVectors(t);
    qovrskSetSimTimeVarsPV(q->loader, &r);
    qovrskMktStatePostvarInit(q->loader, q->executor, t->threadIndex);
    auto* const* methods = static_cast<MethodSpec* const*>(t->task->methods);
    for (int32_t k = 0; k < t->task->methodCount; ++k) q->runMethod(t, methods[k], DVX_BLOCK_MAIN);
}

void freeStressRows(QOVPool* p, StressPostRows& w) {
    for (void* b : {static_cast<void*>(w.work), static_cast<void*>(w.baseRow), static_cast<void*>(w.classValues),
                    static_cast<void*>(w.scratch)})
        if (b != nullptr) p->free(p, b);
    w = StressPostRows{};
}

}  // namespace

QovStatus ScenarioValuesTask(ThreadCtx* t) {
    if (t == nullptr || t->threadIndex != 0) return QOV_OK;
    const ThreadTask* task = t->task;
    if (task == nullptr || task->methodCount <= 0 || task->methods == nullptr) return 0xFFFFFFFFu;
    QovrskPrivate* q = t->owner;
    const QueryCubes* qc = q->query;
    if (qc == nullptr || qc->samples == nullptr || q->runMethod == nullptr || q->threads == nullptr || q->threadCount <= 0 ||
        qc->postvarVars == nullptr)
        return QOVRSK_S_FAILED;
    const int32_t T = q->threadCount;
    const ThreadQuerySamples* b = qc->samples[T - 1];
    const int64_t Q = qc->V, X = qc->X > 0 ? qc->X : 0;
    const int32_t slices = QuerySlices(qc);
    if (b == nullptr || Q <= 0 || b->baseCase == 0) return QOVRSK_S_FAILED;
    const int32_t R = static_cast<int32_t>(task->length / (Q * slices));
    const auto* nodes = static_cast<const int32_t*>(task->list);
    const auto* levels = static_cast<const int32_t*>(task->data);
    /*
    ** the query's stress states: the steps of the active scenarios of a
    ** cube's walk (the longest over the query's cubes), spread over the
    ** threads' samples in thread order
    */
    int64_t S = -1, held = 0;
    for (int32_t l = 0; l < qc->cubeCount; ++l)
        if (qc->cubes[l].activePos >= 0) {
            const int64_t steps = ScenIterActiveSteps(q, qc->cubes[l].cubeNumber);
            S = steps > S ? steps : S;
        }
    if (S < 0) S = ScenIterActiveSteps(q, -1);   /* no cube in use: the added scenarios' */
    for (int32_t u = 0; u < T; ++u) held += qc->samples[u] != nullptr ? qc->samples[u]->states : 0;
    if (R > 0 && nodes == nullptr) return QOVRSK_S_FAILED;
    if (S != held) return QOVRSK_S_FAILED;
    /* thread 0's slot of the query stage's executor */
    if (const DvxApi* api = q->executor != nullptr ? qovrskCompilerApi(q->node) : nullptr; api != nullptr) {
        qovrskSetExec(t, api->slotHandle(q->executor->compiler, t->threadIndex));
        if (t->exec == nullptr) return QOVRSK_S_FAILED;
    }
    const NodeState* ns = q->node;
    const int32_t oc = ns != nullptr && ns->statColCount > 0 ? ns->statColCount : 0;
    const int64_t wide = oc > Q ? oc : Q;
    /* the program's vectors are read whole: the mark-to-market ones as long as its list, the class values as its record */
    const int64_t E = ns != nullptr && ns->plainVarCount > X ? ns->plainVarCount : X;
    const QueryStageProgram* stage = ns != nullptr ? ns->queryProgram : nullptr;
    /* the ratio variables: the first value variable divides, the base-value variable divides the exposure-weighted */
    const int32_t n = qc->postvarVarCount;
    int32_t valueVar = -1;
    bool weighted = false;
    for (int32_t v = 0; v < n; ++v) {
        const uint32_t f = flagsOf(qc->postvarVars[v]);
        if (valueVar < 0 && (f & 0xFF) == 3) valueVar = v;
        weighted = weighted || (f & (kValueWeighted | kExposureWeighted)) != 0;
    }
    const int32_t exposureVar = q->scaleIndexB;
    QOVPool* p = t->pool;
    const CCVarLevels* cv = q->ccvars;
    const int32_t K = cv != nullptr ? cv->K : 0;
    StressPostRows w{};
    w.workLength = S * Q + Q + X;
    const int64_t pad = wide + E;
    w.work = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(w.workLength + pad) * 8, QOV_ALLOC_ZERO));
    w.baseRow = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(wide + E) * 8 + 8, QOV_ALLOC_ZERO));
    int64_t classBytes = 0;
    int32_t classTexts = 0;
    classRowSize(cv, stage, &classBytes, &classTexts);
    w.classValues = classBytes > 0 ? static_cast<uint8_t*>(p->alloc(p, static_cast<uint64_t>(classRowBlock(classBytes, classTexts)), QOV_ALLOC_ZERO))
                                   : nullptr;
    w.scratch = static_cast<double*>(p->alloc(p, static_cast<uint64_t>(E) * 8 + 8, 0));
    if (w.work == nullptr || w.baseRow == nullptr || w.scratch == nullptr || (classBytes > 0 && w.classValues == nullptr)) {
        freeStressRows(p, w);
        return kNoMemory;
    }
    const ClassRow classes = classRowAt(cv, w.classValues, classBytes, classTexts);
    const double missing = qovrskMissing();
    for (int64_t k = w.workLength; k < w.workLength + pad; ++k) w.work[k] = missing;
    /* TOP reads thread 0's block of a top-level set: the states first, the result sets from there */
    const int32_t resultSetStart = q->resultSetStart;
    q->resultSetStart = static_cast<int32_t>(S);
    CmpExecutor* x = q->executor;
    const int32_t H = q->shape.horizons;
    for (int32_t r = 0; r < R; ++r) {
        const int32_t node = nodes[r];
        if (node < 0 || node >= b->nodes || b->vectors == nullptr || b->vectors[node] == nullptr) continue;
        if (w.classValues != nullptr && levels != nullptr) SetCCValuesPacked(cv, levels + static_cast<int64_t>(r) * K, w.classValues);
        for (int32_t l = 0; l < qc->cubeCount; ++l) {
            const CubeQueryCtx& cube = qc->cubes[l];
            if (cube.activePos < 0 || QueryCubeLeadsCell(qc, l) == 0) continue;
            const int32_t slice = QueryCubeFirstSlice(qc, cube.activePos);
            double* base = b->vectors[node] + b->baseOffset + (qc->activeCubes > 1 ? static_cast<int64_t>(cube.activePos) * (Q + X) : 0);
            /* the set's values of this cube together, ratios made */
            for (int64_t rho = 0; rho < S; ++rho) {
                const double* from = stressState(qc, node, slice, rho, Q);
                for (int64_t v = 0; v < Q; ++v) w.work[rho * Q + v] = from != nullptr ? from[v] : missing;
            }
            memcpy(w.work + S * Q, base, static_cast<size_t>(Q + X) * 8);
            for (int64_t rho = 0; weighted && rho <= S; ++rho)
                stressRatios(qc->postvarVars, n, w.work + rho * Q, Q, valueVar, exposureVar);
            for (int64_t k = 0; k < wide + E; ++k) w.baseRow[k] = missing;
            memcpy(w.baseRow, w.work + S * Q, static_cast<size_t>(oc < Q && oc > 0 ? oc : Q) * 8);
            if (X > 0) memcpy(w.baseRow + (oc > 0 ? oc : Q), w.work + S * Q + Q, static_cast<size_t>(X) * 8);
            TopValueBlock& tb = t->topBlock;
            tb = TopValueBlock{};
            /* the top sub-portfolio's own set: TOP reads its states, then its base case */
            if (qc->postvarTop != 0) {
                tb.values = w.work;
                tb.length = w.workLength;
                tb.states = tb.cubeStates = static_cast<int32_t>(S);
                tb.firstReplication = 1;
                tb.base = w.work + S * Q;
                tb.baseLength = Q + X;
                tb.pricedBase = 1;
            }
            /* the base case: its values in place, the base row beside them */
            qovrskFreshRunRecord(t, (q->reuseFlags & 1) != 0 ? 1 : 0);
            t->vectors.words[PDVW_POSITION] = w.classValues;
            t->vectors.words[PDVW_XSTRINGS] = classes.texts;
            t->vectors.words[PDVW_STATE] = t->baseState;
            t->vectors.words[PDVW_PRICES] = t->vectors.words[PDVW_PRICES2] = w.work + S * Q;
            t->vectors.words[PDVW_MTM] = E > 0 ? w.work + S * Q + Q : nullptr;
            t->vectors.words[PDVW_VALUE_ROW] = w.baseRow;
            qovrskSetStatLogicalCube(x, t->threadIndex, cube.activePos);
            qovrskSetResultSetIdx(x, -1, t->threadIndex);
            SimTimeRecord& sr = t->simTime;
            sr = SimTimeRecord{};
            sr.executor = x;
            sr.slot = t->threadIndex;
            sr.baseCase = 1;
            sr.horizonCount = H;
            sr.stateIndex = -1;
            qovrskSetSimTimeVarsPV(q->loader, &sr);
            qovrskPostvarInit(q->loader, x, t->threadIndex);
            runStressMethods(t, sr);
            /* every step of every active scenario of the cube's walk, its values in place */
            for (int64_t k = 0; k < E; ++k) w.scratch[k] = missing;
            int64_t rho = 0;
            bool first = true;
            CpnScenario* a = ScenIterInit(t, nullptr, cube.cubeNumber);
            for (int32_t i = 0, walk = ScenIterCount(q, cube.cubeNumber); i < walk && a != nullptr;
                 ++i, a = ScenIncrementIter(t, nullptr)) {
                if (a->active == 0) continue;
                char name[65];
                scenarioName(a, name);
                qovrskSetScenarioName(q->loader, x, t->threadIndex, name);
                qovrskSetStressScenario(x, a->runtime, t->threadIndex);
                for (int32_t j = 0; j < a->steps && rho < S; ++j, ++rho) {
                    if ((q->reuseFlags & 0x4) != 0) t->runRecord.reuse = first ? 0 : 1;
                    first = false;
                    t->vectors.words[PDVW_STATE] = a->states != nullptr ? a->states + static_cast<int64_t>(j) * t->stateWidth : t->baseState;
                    t->vectors.words[PDVW_PRICES] = t->vectors.words[PDVW_PRICES2] = w.work + rho * Q;
                    t->vectors.words[PDVW_MTM] = E > 0 ? w.scratch : nullptr;
                    sr = qovrskScenarioStepVars(x, t->threadIndex, a, a->steps, j);
                    runStressMethods(t, sr);
                }
            }
            qovrskSetScenarioName(q->loader, x, t->threadIndex, "");
            qovrskSetStressScenario(x, nullptr, t->threadIndex);
            /* the post-valued values back into the set's sample rows */
            for (int64_t k = 0; k < S; ++k)
                if (double* to = stressState(qc, node, slice, k, Q)) memcpy(to, w.work + k * Q, static_cast<size_t>(Q) * 8);
            memcpy(base, w.work + S * Q, static_cast<size_t>(Q + X) * 8);
        }
    }
    t->topBlock = TopValueBlock{};
    t->vectors.words[PDVW_POSITION] = t->vectors.words[PDVW_XSTRINGS] = nullptr;
    q->resultSetStart = resultSetStart;
    freeStressRows(p, w);
    return QOV_OK;
}
