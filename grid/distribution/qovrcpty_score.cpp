/*
** Counterparty scoring on the Captains: the scoring methods found and bound,
** the scores of each state computed by the pricing threads, kept and written,
** and the stress scoring over the scenarios of the loaded cubes. The pricing
** set-up and the query steps call these; qovrcpty.cpp keeps the rows.
*/
#include "grid/distribution/qovrcpty.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "grid/cube/qovrcubefile.h"
#include "grid/distribution/qovrpos.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "skmem.h"

#include "grid/distribution/qovrcpty_internal.h"

using namespace qovrcpty_internal;

/* ====================================================== Scoring */

namespace {

// Finds a position's counterparty in the hash of the current cube, runs the scoring method of its
// type, and points the thread's vectors at the resulting records. CptyPrepareScoring must come
// first; without its per-thread CptyThreadScore array the scoring entries return QOV_OK and do
// nothing. ScoreCptyForPos scores market states and ScoreStressPosition scenario steps, after
// which the SetCptyPDVAddrs functions move the score vector to one record. When pricing ends,
// ScoreCptysOnCaptComplete reports and resets, CreateCptyContainerWithScores hands the kept scores
// on, and ReleaseCptyStore takes the store apart.
constexpr QovStatus kNoCptyMsg = ostrelMsg(192);     /* "No counterparty found for instrument ..." */
constexpr QovStatus kMaxScoreMsg = ostrelMsg(196);   /* "Maximum scoring errors were found. ..." */
constexpr QovStatus kNoMethodMsg = ostrelMsg(189);   /* "The scoring method %hs for COUNTERPARTYTYPE ..." */
constexpr QovStatus kBadTypeMsg = ostrelMsg(190);    /* "No scoring method is associated with ..." */
constexpr QovStatus kMcTypeMsg = ostrelMsg(191);     /* "... mctype=NONE but the calling pricing method ..." */
constexpr QovStatus kScoreTimeMsg = ostrelMsg(249);  /* "Scoring of %d counterparties: %d ms." */
constexpr QovStatus kWorkerTimeMsg = ostrelMsg(250); /* "Worker %d scored %d counterparties: %d ms." */
constexpr QovStatus kCubeNoMem = 0x84BFFAA6u; /* "There is not enough memory to perform the cube file operation." */
constexpr int32_t kWarningLimit = 50;
constexpr int32_t kScoringKind = 11;                    /* the counterparty methods' program kind */
constexpr int32_t kRunStageGet = 73, kRunStageSet = 74; /* the runtime's run-stage slots */

typedef MethodSpec* (*CptyMethodFn)(void**, void*, void*, const char*, int32_t, char*, int32_t*);
typedef int32_t (*RunStageGetFn)(CmpExecutor*, int32_t);
typedef void (*RunStageSetFn)(CmpExecutor*, int32_t, int32_t);
typedef int32_t (*ModGroupsFn)(CmpExecutor*, int32_t, int32_t, int32_t, MethodSpec*, DvxExec*);

/* The field of the named position variable (either name): offset and width, -1 none. */
void positionField(const NodeState* ns, const char* a, const char* b, int32_t* offset, int32_t* width) {
    *offset = -1;
    *width = 0;
    for (int32_t i = 0; i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        if (named(v, a) || (b != nullptr && named(v, b))) {
            *offset = v.attr[1];
            *width = v.attr[0];
            return;
        }
    }
}

CptyHashEntry* findIn(const CptyStore* s, int32_t cube, const char* key, int32_t n) {
    if (s == nullptr || s->buckets == nullptr || cube < 0 || cube >= s->cubes || s->buckets[cube] == nullptr)
        return nullptr;
    const uint32_t b = namehash(reinterpret_cast<const uint8_t*>(key), n, static_cast<uint32_t>(s->bucketCounts[cube]));
    for (CptyHashEntry* e = s->buckets[cube][b]; e != nullptr; e = e->next)
        if (e->keyLength == n && memcmp(e->key, key, static_cast<size_t>(n)) == 0) return e;
    return nullptr;
}

/* One warning of the thread's scoring: the first 50 as given, the 50th as message 196, later ones nothing. */
template <typename... A>
void scoringWarning(ThreadCtx* t, CptyThreadScore* sc, QOVJournal* j, int32_t level, QovStatus msg, A... args) {
    // The counter holds the calls made before this one: 0 to 49 write their own message, 50 writes
    // the limit message and higher ones write nothing. Notes count as well as warnings, and the
    // counter advances without a journal too.
    if (j != nullptr && sc->warnings < kWarningLimit) qovlStatusToJnl(j, level, msg, args...);
    else if (j != nullptr && sc->warnings == kWarningLimit) qovlStatusToJnl(j, QOV_LVL_WARN, kMaxScoreMsg);
    (void)t;
    ++sc->warnings;
}

/* The position's counterparty in the current cube's table; warning 192 for a named one that is not there. */
CptyHashEntry* lookUp(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc) {
    const uint8_t* row = t->positionRow;
    if (row == nullptr || s->buckets == nullptr || s->posIdOffset < 0 ||
        s->posIdOffset + s->posIdWidth > t->positionRowLength)
        return nullptr;
    const char* key = reinterpret_cast<const char*>(row + s->posIdOffset);
    const int32_t n = stripped(key, s->posIdWidth);
    // A blank id is still looked up, as a key of one byte, so an entry keyed by a single blank can
    // match.
    CptyHashEntry* e = findIn(s, t->currentCube, key, n > 0 ? n : 1);
    // A miss is silent for a blank id and for _#_; other unknown ids are reported, with the
    // instrument's id when the position row has one.
    if (e != nullptr || n == 0 || (n == 3 && strncasecmp(key, "_#_", 3) == 0)) return e;
    const char* inst = "";
    int32_t m = 0;
    if (s->instIdOffset >= 0 && s->instIdOffset + s->instIdWidth <= t->positionRowLength) {
        inst = reinterpret_cast<const char*>(row + s->instIdOffset);
        m = stripped(inst, s->instIdWidth);
    }
    scoringWarning(t, sc, t->journal, QOV_LVL_WARN, kNoCptyMsg, m, inst, n, key);
    return nullptr;
}

/* The counterparty row of entry e for thread k (its cube's rows), or null. */
const uint8_t* rowOf(const CptyStore* s, const CptyHashEntry* e, int32_t k) {
    if (e == nullptr) return nullptr;
    // Cube 0's rows lie in one array: row 3 with a rowLength of 24 starts at byte 72. The other
    // branches read through an iterator picked by k, so k must be the calling thread's index.
    if (e->cube == 0 && s->rows != nullptr && e->row >= 0 && e->row < s->rowCount)
        return s->rows + static_cast<int64_t>(e->row) * s->rowLength;
    /* a loaded cube's rows, through the thread's iterator of that cube */
    if (s->cubeIterators != nullptr && e->cube >= 0 && e->cube < s->cubeRowsCount &&
        s->cubeIterators[e->cube] != nullptr && k >= 0 && k < s->scoringThreads)
        return qovrriGetCptyBufferByIndex(s->cubeIterators[e->cube][k], e->row);
    RowsContainer* rc = s->cubeRows != nullptr && e->cube < s->cubeRowsCount ? s->cubeRows[e->cube] : nullptr;
    if (rc == nullptr || s->iterators == nullptr || e->cube != 0) return nullptr;
    return qovrriGetCptyBufferByIndex(s->iterators[k], e->row);
}

/* The counterparty-type value of a row (blank-stripped) and its length. */
int32_t typeOf(const CptyStore* s, const uint8_t* row, const char** type) {
    *type = "";
    if (row == nullptr || s->typeOffset < 0 || s->typeOffset + s->typeWidth > s->rowLength) return 0;
    *type = reinterpret_cast<const char*>(row + s->typeOffset);
    return stripped(*type, s->typeWidth);
}

/* The method store's scoring method for the row's type (name and mctype in sc). */
MethodSpec* storeMethod(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc, const uint8_t* row) {
    void** loader = t->owner->loader;
    auto fn = loader != nullptr ? reinterpret_cast<CptyMethodFn>(loader[RSKU_GETCPTYMETHOD]) : nullptr;
    // Cleared before the call so that a failed look-up cannot leave the name or mctype of the
    // previous counterparty.
    memset(sc->methodName, 0, sizeof sc->methodName);
    sc->mctype = 0;
    if (fn == nullptr) return nullptr;
    const char* type = nullptr;
    const int32_t n = typeOf(s, row, &type);
    return fn(loader, t->owner->executor, nullptr, type, n, sc->methodName, &sc->mctype);
}

/* GetCptyMethod: the current counterparty's scoring method, with warnings 189 and 190 when there is none. */
MethodSpec* getCptyMethod(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc) {
    if (sc->current == nullptr) return nullptr;
    const uint8_t* row = rowOf(s, sc->current, t->threadIndex);
    MethodSpec* m = storeMethod(t, s, sc, row);
    if (m != nullptr) return m;
    const char* type = nullptr;
    const int32_t n = typeOf(s, row, &type);
    QOVJournal* j = t->owner->node != nullptr ? t->owner->node->taskJnl : nullptr;
    const char* id = sc->current->key;
    const int32_t idLen = sc->current->keyLength;
    // A name without a method means that the type has a method assigned but it was not found; no
    // name means that nothing is assigned to the type.
    if (sc->methodName[0] != 0)
        scoringWarning(t, sc, j, QOV_LVL_WARN, kNoMethodMsg, sc->methodName, n, type, idLen, id);
    else scoringWarning(t, sc, j, QOV_LVL_WARN, kBadTypeMsg, n, type, idLen, id);
    return nullptr;
}

// Writes the missing record over a run of records of W bytes, so a score the method does not set
// reads as missing, not as leftover memory.
void fillMissing(uint8_t* to, const uint8_t* missing, int32_t W, int64_t records) {
    for (int64_t r = 0; r < records; ++r) memcpy(to + r * W, missing, static_cast<size_t>(W));
}

/* Point the thread's character descriptors at row (made on first use). */
QovStatus pointStrings(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc, const uint8_t* row) {
    const int32_t n = s->charCount > 0 ? s->charCount : 0;
    if (n == 0) return QOV_OK;
    if (sc->strings == nullptr) {
        sc->strings =
            static_cast<DvxText*>(t->pool->alloc(t->pool, sizeof(DvxText) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
        if (sc->strings == nullptr) return QOV_S_NOMEM;
    }
    for (int32_t k = 0; k < n; ++k) pointAt(s, row != nullptr ? row : s->missingRow, k, &sc->strings[k]);
    return QOV_OK;
}

/* Bind row, descriptors and records for the pricing of the position. */
QovStatus bindScores(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc, const uint8_t* row, uint8_t* records,
                     uint8_t* base, int32_t layout) {
    // The thread state keeps what was bound because CptyScoreRecord reads it later: layout 0 is
    // one record for everything, 1 a block of horizons by states, 2 a block of states by samples
    // by horizons. records and layout must fit together, or a wrong address is computed.
    sc->row = row != nullptr ? row : s->missingRow;
    sc->records = records;
    sc->base = base;
    sc->layout = layout;
    const QovStatus st = pointStrings(t, s, sc, sc->row);
    t->vectors.words[PDVW_CPTY] = const_cast<uint8_t*>(sc->row);
    t->vectors.words[PDVW_CPTY_STRINGS] = sc->strings;
    t->vectors.words[PDVW_CPTY_SCORES] = base;
    return st;
}

/* The counterparty's own values of the score variables into the base record (fifth attribute: the double's index). */
void ownValues(const CptyStore* s, const uint8_t* row, uint8_t* base) {
    for (int32_t i = 0; row != nullptr && i < s->varCount; ++i) {
        const NameInfo& v = s->vars[i];
        // Index 1 with a score width of 16 passes the test 8 x 1 + 8 <= 16, and the row's double
        // goes to byte 8 of the record. Index 2 would need 24 bytes and is skipped, as are text
        // variables and fields past the row's end.
        const int32_t k = v.attr[4];
        if (v.kind == 0 || k < 0 || 8 * static_cast<int64_t>(k) + 8 > s->scoreWidth || v.attr[1] + 8 > s->rowLength)
            continue;
        memcpy(base + 8 * static_cast<int64_t>(k), row + v.attr[1], 8);
    }
}

/*
** One scoring run of block on the thread's slot with the state record r:
** the counterparty's row and descriptors, state and target bound; the
** base run prepares the counterparty first.
*/
QovStatus scoreRunAt(ThreadCtx* t, CptyThreadScore* sc, MethodSpec* m, double* state, uint8_t* target, bool base,
                     SimTimeRecord* r, int32_t stage) {
    QovrskPrivate* q = t->owner;
    PositionDataVectors& w = t->vectors;
    w.words[PDVW_STATE] = state;
    w.words[PDVW_CPTY] = const_cast<uint8_t*>(sc->row);
    w.words[PDVW_CPTY_STRINGS] = sc->strings;
    w.words[PDVW_CPTY_SCORES] = target;
    QovStatus st = qovrskBindVectors(t);
    // Instrument set-up and the DVX_BLOCK_INST_INIT block are part of a base run, which scoreKept
    // and ScoreCptyOnThreadInline make ahead of their state runs.
    if (st == QOV_OK && base) st = qovrskInstrumentInit(q->loader, q->executor, t->threadIndex, m, kScoringKind);
    if (st != QOV_OK) return st;
    st = qovrskMktStateInit(q->loader, r, m);
    if (st != QOV_OK) return st;
    void** rt = q->executor != nullptr ? q->executor->instance : nullptr;
    // A stage of 0 skips this call. Callers pass 1 for the base case, 5 at the first horizon or
    // step of a series and 0 for what follows it.
    if (stage != 0 && rt != nullptr && rt[QRI_RUNMODGROUPSCOMMON] != nullptr)
        reinterpret_cast<ModGroupsFn>(rt[QRI_RUNMODGROUPSCOMMON])(q->executor, t->threadIndex, kScoringKind, stage, m,
                                                                  t->exec);
    if (base && (st = q->runMethod(t, m, DVX_BLOCK_INST_INIT)) != QOV_OK) return st;
    return q->runMethod(t, m, DVX_BLOCK_MAIN);
}

/* One scoring run of the base case (base) or of horizon h of the node's horizons. */
QovStatus scoreRun(ThreadCtx* t, CptyThreadScore* sc, MethodSpec* m, double* state, uint8_t* target, bool base,
                   int32_t h, int32_t stage) {
    QovrskPrivate* q = t->owner;
    SimTimeRecord r{};
    r.executor = q->executor;
    r.slot = t->threadIndex;
    r.baseCase = base ? 1 : 0;
    const double* hv = q->node != nullptr ? q->node->horizonValues : nullptr;
    // Time counts horizons from 1, so index 0 runs at time 1.0 and the base case at 0. The horizon
    // is the node's own value at that index, such as 10 when horizonValues starts with 10, or 0
    // when the node has no values.
    r.time = base ? 0.0 : h + 1.0;
    r.horizon = base || hv == nullptr ? 0 : static_cast<int32_t>(hv[h]);
    r.horizonCount = q->shape.horizons;
    r.stateIndex = -1;
    return scoreRunAt(t, sc, m, state, target, base, &r, stage);
}

/* The start of one counterparty's block: run stage 1, remembering the slot's stage. */
int32_t blockStart(ThreadCtx* t) {
    CmpExecutor* x = t->owner->executor;
    void** rt = x != nullptr ? x->instance : nullptr;
    if (rt == nullptr || rt[kRunStageGet] == nullptr || rt[kRunStageSet] == nullptr) return 0;
    // The caller must hand this value to blockEnd or restoreStage, or the slot stays at stage 1.
    const int32_t saved = reinterpret_cast<RunStageGetFn>(rt[kRunStageGet])(x, t->threadIndex);
    reinterpret_cast<RunStageSetFn>(rt[kRunStageSet])(x, t->threadIndex, 1);
    return saved;
}

// Runs the DVX_BLOCK_INST_TERM block and puts back the stage that blockStart returned. Scoring
// calls it after a failed run too, so that the slot does not keep the scoring stage for the
// pricing that follows.
QovStatus blockEnd(ThreadCtx* t, MethodSpec* m, int32_t saved) {
    QovrskPrivate* q = t->owner;
    const QovStatus st = q->runMethod(t, m, DVX_BLOCK_INST_TERM);
    void** rt = q->executor != nullptr ? q->executor->instance : nullptr;
    if (rt != nullptr && rt[kRunStageSet] != nullptr)
        reinterpret_cast<RunStageSetFn>(rt[kRunStageSet])(q->executor, t->threadIndex, saved);
    return st;
}

/* The grid's clock in milliseconds; 0 without the grid table. */
int64_t nowMs() {
    GridFunctionSlots* g = ostrelTable();
    return g != nullptr && g->clockMs != nullptr ? g->clockMs() : 0;
}

/* The thread's market-state values of state s at horizon h. */
double* stateOf(ThreadCtx* t, int32_t s, int32_t h) {
    if (t->stateBlock == nullptr) return nullptr;
    // Horizon by horizon, states within: with 10 states of width 2, state 3 at horizon 1 starts at
    // double (10 + 3) x 2 = 26.
    return t->stateBlock + (static_cast<int64_t>(h) * t->stateCount + s) * t->stateWidth;
}

/* The thread's score file "score_<n>.utl" in the work directory: new, owner only, read and write. */
QovStatus OpenScoreUtilityFile(ThreadCtx* t, CptyThreadScore* sc) {
    QovrskPrivate* q = t->owner;
    QovIoeExt* io = q->ioExt;
    char tail[48];
    const int n = std::snprintf(tail, sizeof tail, "score_%d.utl", t->globalIndex);
    const int64_t dir = q->workDirLength;
    if (io == nullptr || n < 0 || dir < 0 || dir + n > QOVRSK_NAME_MAX) return kBad;
    QOVChar name[QOVRSK_NAME_MAX + 1];
    for (int64_t i = 0; i < dir; ++i) name[i] = q->workDir[i];
    for (int i = 0; i < n; ++i) name[dir + i] = static_cast<unsigned char>(tail[i]);
    name[dir + n] = 0;
    QovIoeOpenParams p{};
    io->defaultParams(io, &p);
    p.access = QOVIOE_ACC_READWRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    const QovStatus st = io->open(io, name, dir + n, L"score", &p, t->journal, &sc->file);
    if (st == QOV_OK && sc->file != nullptr) return QOV_OK;
    sc->file = nullptr;
    if (t->journal != nullptr)
        qovlMessageToJnl(t->journal, QOV_LVL_ERROR, L"The score file '%.*ls' could not be opened.", 0,
                         static_cast<int32_t>(dir + n), name);
    return kBad;
}

void* poolAlloc(ThreadCtx* t, int64_t bytes, bool zero) {
    if (bytes <= 0) return nullptr;
    return t->pool->alloc(t->pool, static_cast<uint64_t>(bytes), zero ? QOV_ALLOC_ZERO : 0);
}

/* The thread's missing record (W bytes of the standard missing value). */
QovStatus makeMissing(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc) {
    if (sc->missing != nullptr) return QOV_OK;
    const int32_t W = s->scoreWidth > 0 ? s->scoreWidth : 8;
    sc->missing = static_cast<uint8_t*>(poolAlloc(t, W, false));
    if (sc->missing == nullptr) return QOV_S_NOMEM;
    const double miss = skMissVal('.');
    for (int32_t k = 0; k + 8 <= W; k += 8) memcpy(sc->missing + k, &miss, 8);
    return QOV_OK;
}

/* Modes 1 and 2. */
QovStatus scoreKept(ThreadCtx* t, CptyStore* s, CptyThreadScore* sc, int32_t mode) {
    const int32_t W = s->scoreWidth, S = t->stateCount, H = t->owner->shape.horizons > 0 ? t->owner->shape.horizons : 1;
    // One record for each state and horizon and one for the base case, which comes last: 10 states
    // x 2 horizons + 1 = 21.
    const int64_t records = static_cast<int64_t>(S) * H + 1;
    const int32_t k = t->threadIndex;
    if (sc->started == 0) {
        sc->blockBytes = records * W;
        sc->stateCount = S;
        if (mode == 1)
            sc->table =
                static_cast<uint8_t*>(poolAlloc(t, sc->blockBytes * (s->capacity > 0 ? s->capacity : 1), false));
        // Mode 1 turns to the file when the table for the whole capacity cannot be allocated. From
        // here on sc->file, not the mode, tells where the blocks are kept.
        if (mode == 2 || sc->table == nullptr) {
            if (OpenScoreUtilityFile(t, sc) != QOV_OK) return kBad;
            sc->blockBuf = static_cast<uint8_t*>(poolAlloc(t, sc->blockBytes, true));
            if (sc->blockBuf == nullptr) return QOV_S_NOMEM;
        }
        if (makeMissing(t, s, sc) != QOV_OK) return QOV_S_NOMEM;
        sc->lastRow = -1;
        sc->started = 1;
    }
    CptyHashEntry* previous = sc->current;
    CptyHashEntry* e = sc->current = lookUp(t, s, sc);
    // No counterparty: layout 0 with the missing record makes any state read the same missing
    // scores, and the position is not an error.
    if (e == nullptr) return bindScores(t, s, sc, nullptr, sc->missing, sc->missing, 0);
    const uint8_t* row = rowOf(s, e, k);
    auto bindBlock = [&](uint8_t* block) { return bindScores(t, s, sc, row, block, block + (records - 1) * W, 1); };
    // Same id as the position before: its block is at hand, in file mode still in blockBuf, so no
    // read is needed.
    if (previous != nullptr && previous->keyLength == e->keyLength &&
        memcmp(previous->key, e->key, static_cast<size_t>(e->keyLength)) == 0 && previous->scoreSlots[k] != nullptr)
        return bindBlock(sc->file != nullptr ? sc->blockBuf : static_cast<uint8_t*>(previous->scoreSlots[k]));
    // A set score slot marks the counterparty as scored by this thread. In file mode the test
    // cannot use fileSlots, because the first block lies at offset 0, which is stored as a null
    // pointer.
    if (e->scoreSlots[k] != nullptr) {
        if (sc->file != nullptr) {
            const int64_t at = reinterpret_cast<intptr_t>(e->fileSlots[k]);
            int64_t got = 0;
            if (sc->file->readAt(sc->file, at, sc->blockBuf, sc->blockBytes, &got) != QOV_OK || got != sc->blockBytes)
                return kBad;
            return bindBlock(sc->blockBuf);
        }
        return bindBlock(static_cast<uint8_t*>(e->scoreSlots[k]));
    }
    // The table has room for capacity blocks, and this test keeps the next one from being written
    // past its end. The file has no such limit.
    if (sc->file == nullptr && sc->scored >= s->capacity) {
        if (t->journal != nullptr)
            qovlMessageToJnl(t->journal, QOV_LVL_ERROR, L"More counterparties were scored than the %d rows kept.", 0,
                             s->capacity);
        return kBad;
    }
    const int64_t started = nowMs();
    uint8_t* block = sc->file != nullptr ? sc->blockBuf : sc->table + static_cast<int64_t>(sc->scored) * sc->blockBytes;
    fillMissing(block, sc->missing, W, records);
    MethodSpec* m = storeMethod(t, s, sc, row);
    // A type without a method gets a block of missing values. scored does not advance and no slot
    // is set, so the next counterparty to be scored takes over this block.
    if (m == nullptr || m->compiled == nullptr) return bindBlock(block);
    uint8_t* base = block + (records - 1) * W;
    // Done ahead of the base run, so the method finds the counterparty's own values in its target
    // and may replace them. The state records start as missing values.
    ownValues(s, row, base);
    QovStatus st = bindScores(t, s, sc, row, block, base, 1);
    const int32_t saved = blockStart(t);
    if (st == QOV_OK) st = scoreRun(t, sc, m, t->baseState, base, true, 0, 1);
    // Runs go state by state, but records lie horizon by horizon: with 10 states, state 3 at
    // horizon 1 is record 13. CptyScoreRecord relies on this order for layout 1.
    for (int32_t i = 0; st == QOV_OK && i < S; ++i)
        for (int32_t h = 0; st == QOV_OK && h < H; ++h)
            st = scoreRun(t, sc, m, stateOf(t, i, h), block + (static_cast<int64_t>(h) * S + i) * W, false, h,
                          h == 0 ? 5 : 0);
    const QovStatus end = blockEnd(t, m, saved);
    if (st == QOV_OK) st = end;
    // Leaves the entry unmarked, so a later position does not reuse a half-filled block. An error
    // from the runs takes precedence over one from the closing block.
    if (st != QOV_OK) return st;
    if (sc->file != nullptr) {
        // After one failed write nothing more is written. The position still gets its scores from
        // the buffer, the counterparty is scored again when it returns, and
        // ScoreCptysOnCaptComplete reports the failure at the end.
        if (sc->writeStatus != QOV_OK || e->fileSlots == nullptr) return bindBlock(block);
        if (sc->file->writeAt(sc->file, sc->fileEnd, block, sc->blockBytes) != QOV_OK) {
            sc->writeStatus = kBad;
            if (t->journal != nullptr)
                qovlMessageToJnl(t->journal, QOV_LVL_ERROR,
                                 L"A block of counterparty scores could not be written to the score file.", 0);
            return bindBlock(block);
        }
        // The byte offset is kept in a pointer-sized slot; it is a number and must not be
        // dereferenced.
        e->fileSlots[k] = reinterpret_cast<void*>(static_cast<intptr_t>(sc->fileEnd));
        sc->fileEnd += sc->blockBytes;
    }
    e->scoreSlots[k] = block;
    // Thread 0 alone numbers the entry, with the place of its block; GenerateScoreIdxToCptyBufMap
    // turns these numbers back into rows. The number is taken before scored advances, so the first
    // block is 0.
    if (k == 0) e->scoreIndex = sc->scored;
    ++sc->scored;
    if (started != 0) sc->scoreMs += nowMs() - started;
    return bindBlock(block);
}

}  // namespace

QovStatus CptyPrepareScoring(NodeState* ns) {
    CptyStore* s = cptyStoreOf(ns);
    if (s == nullptr) return QOV_S_NOMEM;
    positionField(ns, "COUNTERPARTYID", "CPTYID", &s->posIdOffset, &s->posIdWidth);
    positionField(ns, "INSTID", nullptr, &s->instIdOffset, &s->instIdWidth);
    if (s->scoring != nullptr) return QOV_OK;
    // One score state per thread. Later calls keep the array, so threadsPerNode has to be final at
    // the first one; ScoreCptyForPos returns without scoring for a thread with a higher index.
    const int32_t T = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    s->scoring = static_cast<CptyThreadScore*>(ostrelAlloc(ns, sizeof(CptyThreadScore) * static_cast<uint64_t>(T)));
    if (s->scoring == nullptr) return QOV_S_NOMEM;
    for (int32_t k = 0; k < T; ++k) s->scoring[k].lastRow = -1;
    s->scoringThreads = T;
    return QOV_OK;
}

QovStatus ScoreCptyForPos(ThreadCtx* t, int32_t samples) {
    QovrskPrivate* q = t->owner;
    CptyStore* s = q->node != nullptr ? q->node->cpty : nullptr;
    if (s == nullptr || s->scoring == nullptr || t->threadIndex >= s->scoringThreads) return QOV_OK;
    CptyThreadScore* sc = &s->scoring[t->threadIndex];
    if (s->scoreWidth == 0) {
        /* no score variables: the row and its descriptors are bound, nothing is run */
        sc->current = lookUp(t, s, sc);
        return bindScores(t, s, sc, rowOf(s, sc->current, t->threadIndex), nullptr, nullptr, 0);
    }
    if (q->scoreCache != 0) return scoreKept(t, s, sc, q->scoreCache);
    /* mode 0: only the previous position's counterparty is kept */
    const int32_t W = s->scoreWidth, S = t->stateCount, H = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int32_t K = samples > 1 ? samples : 1;
    const int64_t records = static_cast<int64_t>(S) * H * K + 1;
    /* a block for more samples than the thread's has: made again, and the counterparty scored again */
    const bool grow = sc->started != 0 && K > sc->samples;
    if (grow) {
        t->pool->free(t->pool, sc->inlineBlock);
        sc->inlineBlock = nullptr;
        sc->started = 0;
    }
    if (sc->started == 0) {
        sc->inlineBlock = static_cast<uint8_t*>(poolAlloc(t, records * (W > 0 ? W : 8), false));
        if (sc->inlineBlock == nullptr || makeMissing(t, s, sc) != QOV_OK) return QOV_S_NOMEM;
        sc->samples = K;
        sc->stateCount = S;
        sc->started = 1;
        fillMissing(sc->inlineBlock, sc->missing, W, records);
    }
    // -2 equals neither a row nor the -1 of a missing counterparty, so the first position, one
    // after a missing counterparty and one with a grown block are treated as changed. It must be
    // worked out before lookUp replaces current.
    sc->lastRow = sc->current != nullptr && !grow ? sc->current->row : -2;
    CptyHashEntry* e = sc->current = lookUp(t, s, sc);
    const uint8_t* row = rowOf(s, e, t->threadIndex);
    const int32_t rowIndex = e != nullptr ? e->row : -1;
    const bool same = rowIndex == sc->lastRow;
    // Taken from sc->samples, the size of the block, not from K: with 10 states and 2 horizons,
    // after a call with 5 samples one with 1 still finds the base record at index 100.
    const int64_t used = static_cast<int64_t>(S) * H * sc->samples + 1;
    if (!same) {
        fillMissing(sc->inlineBlock, sc->missing, W, static_cast<int64_t>(S) * H * sc->samples + 1);
        sc->method = getCptyMethod(t, s, sc);
    }
    uint8_t* base = sc->inlineBlock + (used - 1) * W;
    QovStatus st = bindScores(t, s, sc, row, sc->inlineBlock, base, 2);
    if (st == QOV_OK && sc->method != nullptr && sc->method->compiled != nullptr) {
        if (sc->mctype == 0 && samples > 1) {
            const char* type = nullptr;
            const int32_t n = typeOf(s, row, &type);
            scoringWarning(t, sc, t->journal, QOV_LVL_NOTE, kMcTypeMsg, n, type);
        }
        st = ScoreCptyOnThreadInline(t, row, samples, same ? 1 : 0);
        if (st == QOV_OK) st = bindScores(t, s, sc, row, sc->inlineBlock, base, 2);
    }
    return st;
}

// Fills the inline block of mode 0. ScoreCptyForPos must have chosen a method with compiled code
// and made the block first; neither is tested here. An unchanged counterparty repeats the base run
// but keeps its state records.
QovStatus ScoreCptyOnThreadInline(ThreadCtx* t, const uint8_t* row, int32_t samples, int32_t sameCounterparty) {
    QovrskPrivate* q = t->owner;
    CptyStore* s = q->node->cpty;
    CptyThreadScore* sc = &s->scoring[t->threadIndex];
    MethodSpec* m = sc->method;
    const int32_t W = s->scoreWidth, S = t->stateCount, H = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int32_t K = samples > 1 ? samples : 1, KL = sc->samples;
    uint8_t* base = sc->inlineBlock + static_cast<int64_t>(S) * H * KL * W;
    sc->row = row != nullptr ? row : s->missingRow;
    if (sameCounterparty == 0) ownValues(s, row, base);
    const int32_t saved = blockStart(t);
    QovStatus st = scoreRun(t, sc, m, t->baseState, base, true, 0, 1);
    for (int32_t i = 0; st == QOV_OK && sameCounterparty == 0 && i < S; ++i)
        for (int32_t j = 0; st == QOV_OK && j < K; ++j) {
            // State, then sample, then horizon, with strides of the KL samples allocated, not the
            // K asked for. With 2 horizons and room for 4 samples, state 3 starts at record 24 and
            // its sample 1 at record 26.
            uint8_t* first = sc->inlineBlock + (static_cast<int64_t>(i) * H * KL) * W;
            uint8_t* at = first + static_cast<int64_t>(j) * H * W;
            // Sample 0 has been scored by now, so its horizons are copied as one piece; the method
            // is not run again for samples that share one set of scores.
            if (sc->mctype == 0 && j > 0) {
                memcpy(at, first, static_cast<size_t>(H) * static_cast<size_t>(W));
                continue;
            }
            for (int32_t h = 0; st == QOV_OK && h < H; ++h)
                st = scoreRun(t, sc, m, stateOf(t, i, h), at + static_cast<int64_t>(h) * W, false, h,
                              h == 0 && j == 0 ? 5 : 0);
        }
    const QovStatus end = blockEnd(t, m, saved);
    return st != QOV_OK ? st : end;
}

// Address of the record for state s, sample j and horizon h, by the layout last bound. A negative
// s asks for the base record. Null means that nothing is bound or that an index is out of range;
// kept blocks hold no samples, so j is ignored for them.
uint8_t* CptyScoreRecord(ThreadCtx* t, int32_t s, int32_t j, int32_t h) {
    const CptyStore* cs = t->owner->node != nullptr ? t->owner->node->cpty : nullptr;
    if (cs == nullptr || cs->scoring == nullptr || t->threadIndex >= cs->scoringThreads) return nullptr;
    const CptyThreadScore* sc = &cs->scoring[t->threadIndex];
    if (sc->records == nullptr) return nullptr;
    if (s < 0 || sc->layout == 0) return s < 0 ? sc->base : sc->records;
    const int32_t W = cs->scoreWidth, S = sc->stateCount,
                  H = t->owner->shape.horizons > 0 ? t->owner->shape.horizons : 1;
    if (s >= S || h < 0 || h >= H) return nullptr;
    if (sc->layout == 1) return sc->records + (static_cast<int64_t>(h) * S + s) * W;
    if (j < 0 || j >= sc->samples) return nullptr;
    // Must agree with the order in which ScoreCptyOnThreadInline writes: with 2 horizons and room
    // for 4 samples, state 3, sample 1, horizon 1 is record 27.
    return sc->records + (static_cast<int64_t>(s) * H * sc->samples + static_cast<int64_t>(j) * H + h) * W;
}

namespace {
const CptyThreadScore* boundScore(const ThreadCtx* t) {
    const CptyStore* cs = t->owner->node != nullptr ? t->owner->node->cpty : nullptr;
    if (cs == nullptr || cs->scoring == nullptr || t->threadIndex < 0 || t->threadIndex >= cs->scoringThreads)
        return nullptr;
    return &cs->scoring[t->threadIndex];
}
}  // namespace

void SetCptyPDVAddrsForInline(ThreadCtx* t, int32_t s, int32_t j, int32_t h) {
    const CptyThreadScore* sc = boundScore(t);
    if (sc == nullptr || sc->layout != 2) return;
    if (uint8_t* r = CptyScoreRecord(t, s, j, h); r != nullptr) t->vectors.words[PDVW_CPTY_SCORES] = r;
}

// Works for each layout, so the caller need not know the scoring mode. An index out of range
// changes nothing. Just the score word moves; row and descriptors stay as bindScores left them.
void SetCptyPDVAddrsForMS(ThreadCtx* t, int32_t s, int32_t j, int32_t h) {
    const CptyThreadScore* sc = boundScore(t);
    if (sc != nullptr && sc->layout == 2) {
        SetCptyPDVAddrsForInline(t, s, j, h);
        return;
    }
    if (uint8_t* r = CptyScoreRecord(t, s, j, h); r != nullptr) t->vectors.words[PDVW_CPTY_SCORES] = r;
}

const uint8_t* getScoringMissingBuf(ThreadCtx* t) {
    const CptyThreadScore* sc = boundScore(t);
    return sc != nullptr ? sc->missing : nullptr;
}

/* ====================================================== Stress scoring */

namespace {

CptyThreadScore* threadScore(ThreadCtx* t, CptyStore** store) {
    CptyStore* s = t->owner->node != nullptr ? t->owner->node->cpty : nullptr;
    *store = s;
    if (s == nullptr || s->scoring == nullptr || t->threadIndex < 0 || t->threadIndex >= s->scoringThreads)
        return nullptr;
    return &s->scoring[t->threadIndex];
}

// The place in the list is the index into the stress arrays, so blocks match their scenarios as
// long as the list keeps its order. Entries are compared by address; a copy of a scenario gives
// -1.
int32_t scenarioIndex(const QovrskPrivate* q, const CpnScenario* a) {
    int32_t i = 0;
    for (const CpnScenario* b = q->addedScenarios; b != nullptr; b = b->next, ++i)
        if (b == a) return i;
    return -1;
}

/* Room for n scenarios in the thread's stress arrays (what they held is kept). */
QovStatus stressArrays(ThreadCtx* t, CptyThreadScore* sc, int32_t n) {
    if (n <= sc->stressScenarios) return QOV_OK;
    auto* blocks = static_cast<uint8_t**>(poolAlloc(t, static_cast<int64_t>(sizeof(uint8_t*)) * n, true));
    auto* room = static_cast<int32_t*>(poolAlloc(t, 4 * static_cast<int64_t>(n), true));
    auto* done = static_cast<int32_t*>(poolAlloc(t, 4 * static_cast<int64_t>(n), true));
    if (blocks == nullptr || room == nullptr || done == nullptr) {
        for (void* b : {static_cast<void*>(blocks), static_cast<void*>(room), static_cast<void*>(done)})
            if (b != nullptr) t->pool->free(t->pool, b);
        return QOV_S_NOMEM;
    }
    const int32_t old = sc->stressScenarios;
    if (old > 0) {
        // The block pointers are copied, not the blocks, so records scored earlier survive and
        // stay at their addresses.
        memcpy(blocks, sc->stressBlocks, sizeof(uint8_t*) * static_cast<size_t>(old));
        memcpy(room, sc->stressRoom, 4 * static_cast<size_t>(old));
        memcpy(done, sc->stressDone, 4 * static_cast<size_t>(old));
        t->pool->free(t->pool, sc->stressBlocks);
        t->pool->free(t->pool, sc->stressRoom);
        t->pool->free(t->pool, sc->stressDone);
    }
    sc->stressBlocks = blocks;
    sc->stressRoom = room;
    sc->stressDone = done;
    sc->stressScenarios = n;
    return QOV_OK;
}

/* Scenario i's block with room for K samples; a new one holds missing values and is not scored. */
QovStatus stressBlock(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc, int32_t i, const CpnScenario* a,
                      int32_t K) {
    const int32_t W = s->scoreWidth;
    const int64_t steps = a->steps > 0 ? a->steps : 0;
    // A scenario without steps has no block, so its pointer may still be null after QOV_OK. A
    // block with room for K samples or more is reused.
    if (steps == 0 || (sc->stressBlocks[i] != nullptr && sc->stressRoom[i] >= K)) return QOV_OK;
    if (sc->stressBlocks[i] != nullptr) t->pool->free(t->pool, sc->stressBlocks[i]);
    sc->stressBlocks[i] = static_cast<uint8_t*>(poolAlloc(t, steps * K * W, false));
    sc->stressRoom[i] = sc->stressBlocks[i] != nullptr ? K : 0;
    // A new block is unscored even for a held counterparty, so ScoreStressPosition runs the
    // scenario again.
    sc->stressDone[i] = 0;
    if (sc->stressBlocks[i] == nullptr) return QOV_S_NOMEM;
    fillMissing(sc->stressBlocks[i], sc->missing, W, steps * K);
    return QOV_OK;
}

/* The scenario's name as a terminated text of at most 64 characters. */
void scenarioName(const CpnScenario* a, char* out) {
    int32_t n = 0;
    if (a->name != nullptr) {
        n = a->nameLength > 0 ? a->nameLength : static_cast<int32_t>(strnlen(a->name, 64));
        if (n > 64) n = 64;
        memcpy(out, a->name, static_cast<size_t>(n));
    }
    out[n] = 0;
}

/* The state record of step k of scenario a, as its pricing sees it. */
SimTimeRecord stepRecord(ThreadCtx* t, const CpnScenario* a, int32_t k) {
    SimTimeRecord r = qovrskScenarioStepVars(t->owner->executor, t->threadIndex, a, a->steps, k);
    r.replication = -1;
    r.keepDate = 1;
    return r;
}

/* Scenario a's runs for the counterparty into its block: K samples of its steps (mctype 0: sample 0 copied). */
QovStatus scoreScenario(ThreadCtx* t, const CptyStore* s, CptyThreadScore* sc, MethodSpec* m, const CpnScenario* a,
                        uint8_t* block, int32_t K) {
    QovrskPrivate* q = t->owner;
    const int32_t W = s->scoreWidth, steps = a->steps;
    char name[65];
    scenarioName(a, name);
    qovrskSetStressScenario(q->executor, a->runtime, t->threadIndex);
    qovrskSetScenarioName(q->loader, q->executor, t->threadIndex, name);
    QovStatus st = QOV_OK;
    for (int32_t j = 0; st == QOV_OK && j < K; ++j)
        for (int32_t k = 0; st == QOV_OK && k < steps; ++k) {
            // Samples outside, steps inside: with 2 steps, sample 1, step 0 is record 2.
            // CptyStressRecord computes the same index.
            uint8_t* at = block + (static_cast<int64_t>(j) * steps + k) * W;
            if (sc->mctype == 0 && j > 0) {
                memcpy(at, block + static_cast<int64_t>(k) * W, static_cast<size_t>(W));
                continue;
            }
            SimTimeRecord r = stepRecord(t, a, k);
            // A scenario without values of its own is scored on the base state. Otherwise step k's
            // values start k x stateWidth doubles in.
            double* values = a->states != nullptr ? a->states + static_cast<int64_t>(k) * t->stateWidth : t->baseState;
            st = scoreRunAt(t, sc, m, values, at, false, &r, j == 0 && k == 0 ? 5 : 0);
        }
    return st;
}

// Puts the stage back without the closing block that blockEnd runs; ScoreStressSens uses it
// because its run does no instrument set-up either.
void restoreStage(ThreadCtx* t, int32_t saved) {
    CmpExecutor* x = t->owner->executor;
    void** rt = x != nullptr ? x->instance : nullptr;
    if (rt != nullptr && rt[kRunStageSet] != nullptr)
        reinterpret_cast<RunStageSetFn>(rt[kRunStageSet])(x, t->threadIndex, saved);
}

}  // namespace

// A null scenario asks for the base record, which is itself null until a stress scoring has made
// it. Null also answers a scenario not in the list, one without a block, and a step or sample out
// of range.
uint8_t* CptyStressRecord(ThreadCtx* t, const CpnScenario* a, int32_t k, int32_t j) {
    CptyStore* s = nullptr;
    CptyThreadScore* sc = threadScore(t, &s);
    if (sc == nullptr) return nullptr;
    if (a == nullptr) return sc->stressBase;
    const int32_t i = scenarioIndex(t->owner, a);
    if (i < 0 || i >= sc->stressScenarios || sc->stressBlocks[i] == nullptr) return nullptr;
    if (k < 0 || k >= a->steps || j < 0 || j >= sc->stressRoom[i]) return nullptr;
    return sc->stressBlocks[i] + (static_cast<int64_t>(j) * a->steps + k) * s->scoreWidth;
}

// Binds the score record of step k and sample j, or the base record for a null scenario. Row and
// descriptors are bound at the base case and at step 0, since they do not change between a
// scenario's steps; a caller that starts at a later step keeps what was bound before.
void SetCptyPDVAddrsForStress(ThreadCtx* t, const CpnScenario* a, int32_t k, int32_t j) {
    CptyStore* s = nullptr;
    CptyThreadScore* sc = threadScore(t, &s);
    if (sc == nullptr) return;
    PositionDataVectors& w = t->vectors;
    if (a == nullptr || k == 0) {
        w.words[PDVW_CPTY] = const_cast<uint8_t*>(sc->row != nullptr ? sc->row : s->missingRow);
        w.words[PDVW_CPTY_STRINGS] = sc->strings;
    }
    if (uint8_t* r = CptyStressRecord(t, a, k, j); r != nullptr) w.words[PDVW_CPTY_SCORES] = r;
}

// Scores the position's counterparty for the base case and for the active scenarios, then binds
// the base record. Results are held for one counterparty at a time: the next position reuses them
// if its look-up finds the same entry, and otherwise the records are wiped and scored again.
QovStatus ScoreStressPosition(ThreadCtx* t, int32_t samples) {
    QovrskPrivate* q = t->owner;
    CptyStore* s = nullptr;
    CptyThreadScore* sc = threadScore(t, &s);
    if (sc == nullptr) return QOV_OK;
    const bool states = q->addedScenarios != nullptr;
    const int32_t K = samples > 1 ? samples : 1;
    // current counts as the previous result just while stressHeld is set. The flag is cleared
    // before any work and set again at the successful ends, so an error makes the next position
    // score from the start.
    CptyHashEntry* last = sc->stressHeld != 0 ? sc->current : nullptr;
    const bool held = sc->stressHeld != 0;
    sc->stressHeld = 0;
    CptyHashEntry* e = sc->current = lookUp(t, s, sc);
    const uint8_t* row = rowOf(s, e, t->threadIndex);
    sc->row = row != nullptr ? row : s->missingRow;
    if (pointStrings(t, s, sc, sc->row) != QOV_OK) return QOV_S_NOMEM;
    // An unknown counterparty counts as changed each time, so its records are filled with missing
    // values again.
    const bool changed = !held || e == nullptr || e != last;
    if (s->scoreWidth == 0) {
        /* no score variables: the row and its descriptors are bound, nothing is run */
        sc->stressSamples = states ? samples : 0;
        sc->stressHeld = 1;
        SetCptyPDVAddrsForStress(t, nullptr, 0, 0);
        return QOV_OK;
    }
    if (changed) sc->method = getCptyMethod(t, s, sc);
    const int32_t W = s->scoreWidth;
    if (makeMissing(t, s, sc) != QOV_OK) return QOV_S_NOMEM;
    if (sc->stressBase == nullptr && (sc->stressBase = static_cast<uint8_t*>(poolAlloc(t, W, false))) == nullptr)
        return QOV_S_NOMEM;
    int32_t n = 0;
    for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next) ++n;
    if (stressArrays(t, sc, n) != QOV_OK) return QOV_S_NOMEM;
    // Wiped before any run, so that a scenario skipped below or a score the method leaves unset
    // shows a missing value, not the previous counterparty's. The fill covers the block's full
    // room, not just K samples.
    if (changed) {
        fillMissing(sc->stressBase, sc->missing, W, 1);
        int32_t i = 0;
        for (const CpnScenario* a = q->addedScenarios; a != nullptr; a = a->next, ++i) {
            if (stressBlock(t, s, sc, i, a, K) != QOV_OK) return QOV_S_NOMEM;
            if (sc->stressBlocks[i] != nullptr)
                fillMissing(sc->stressBlocks[i], sc->missing, W, static_cast<int64_t>(a->steps) * sc->stressRoom[i]);
            sc->stressDone[i] = 0;
        }
    }
    MethodSpec* m = sc->method;
    // Having no method is a result too: the missing values are held, so the next position of the
    // same counterparty does not ask the method store or warn again.
    if (m == nullptr || m->compiled == nullptr) {
        sc->stressSamples = states ? samples : 0;
        sc->stressHeld = 1;
        SetCptyPDVAddrsForStress(t, nullptr, 0, 0);
        return QOV_OK;
    }
    if (sc->mctype == 0 && samples > 1) {
        const char* type = nullptr;
        const int32_t len = typeOf(s, row, &type);
        scoringWarning(t, sc, t->journal, QOV_LVL_NOTE, kMcTypeMsg, len, type);
    }
    const int32_t saved = blockStart(t);
    QovStatus st = QOV_OK;
    if (changed) {
        ownValues(s, row, sc->stressBase);
        st = scoreRun(t, sc, m, t->baseState, sc->stressBase, true, 0, 1);
    }
    int32_t i = 0;
    for (const CpnScenario* a = q->addedScenarios; st == QOV_OK && a != nullptr; a = a->next, ++i) {
        /* scenarios this node does not price are not scored */
        if (a->active == 0 || a->steps <= 0) continue;
        // Held scores are reused when they were made for exactly K samples: going from 1 to 5
        // samples, or back, scores the scenario again.
        if (!changed && sc->stressDone[i] == K) continue;
        // Needed here as well because a held counterparty skips the wipe above, and K may have
        // outgrown its blocks.
        if ((st = stressBlock(t, s, sc, i, a, K)) != QOV_OK) break;
        st = scoreScenario(t, s, sc, m, a, sc->stressBlocks[i], K);
        if (st == QOV_OK) sc->stressDone[i] = K;
    }
    // The name and scenario set by scoreScenario would otherwise remain on the slot for the
    // pricing that follows.
    if (states) {
        qovrskSetScenarioName(q->loader, q->executor, t->threadIndex, "");
        qovrskSetStressScenario(q->executor, nullptr, t->threadIndex);
    }
    const QovStatus end = blockEnd(t, m, saved);
    if (st == QOV_OK) st = end;
    if (st != QOV_OK) return st;
    sc->stressSamples = states ? samples : 0;
    sc->stressHeld = 1;
    SetCptyPDVAddrsForStress(t, nullptr, 0, 0);
    return QOV_OK;
}

// Binds row and text descriptors for a position, without scores and without changing sc->current
// or stressHeld. The row is copied to the store's currentRow when there is one; the threads share
// that buffer, so calls must not overlap.
QovStatus SetCptyPDVAddrsForSetupStress(ThreadCtx* t) {
    CptyStore* s = nullptr;
    CptyThreadScore* sc = threadScore(t, &s);
    if (sc == nullptr) return QOV_OK;
    CptyHashEntry* e = lookUp(t, s, sc);
    const uint8_t* row = rowOf(s, e, t->threadIndex);
    const uint8_t* bound = s->missingRow;
    if (row != nullptr && s->currentRow != nullptr) {
        const int32_t n = s->rowLength < s->rowSize ? s->rowLength : s->rowSize;
        memcpy(s->currentRow, row, static_cast<size_t>(n > 0 ? n : 0));
        bound = s->currentRow;
    } else if (row != nullptr) {
        bound = row;
    }
    if (pointStrings(t, s, sc, bound) != QOV_OK) return QOV_S_NOMEM;
    t->vectors.words[PDVW_CPTY] = const_cast<uint8_t*>(bound);
    t->vectors.words[PDVW_CPTY_STRINGS] = sc->strings;
    return QOV_OK;
}

// Runs the method of the last scored position once, with the caller's record r, and binds the
// result. The caller sets the state word PDVW_STATE first, since no state is passed in.
QovStatus ScoreStressSens(ThreadCtx* t, SimTimeRecord* r) {
    CptyStore* s = nullptr;
    CptyThreadScore* sc = threadScore(t, &s);
    if (sc == nullptr || s->scoreWidth == 0) return QOV_OK;
    const int32_t W = s->scoreWidth;
    if (makeMissing(t, s, sc) != QOV_OK) return QOV_S_NOMEM;
    if (sc->stressBase == nullptr && (sc->stressBase = static_cast<uint8_t*>(poolAlloc(t, W, false))) == nullptr)
        return QOV_S_NOMEM;
    const int32_t saved = blockStart(t);
    /* the next stress position scores its counterparty afresh */
    sc->stressHeld = 0;
    sc->stressSamples = 0;
    if (sc->row == nullptr) sc->row = s->missingRow;
    MethodSpec* m = sc->method;
    QovStatus st = QOV_OK;
    // The target is stressBase, which held the base scores of the last position; that is why the
    // held mark had to be dropped above. Without a method or a state record the result is missing
    // values.
    if (m != nullptr && m->compiled != nullptr && r != nullptr)
        st = scoreRunAt(t, sc, m, static_cast<double*>(t->vectors.words[PDVW_STATE]), sc->stressBase, false, r, 5);
    else fillMissing(sc->stressBase, sc->missing, W, 1);
    restoreStage(t, saved);
    t->vectors.words[PDVW_CPTY_SCORES] = sc->stressBase;
    return st;
}

// Resets the per-position state so that the next run starts without a previous counterparty and
// with a new warning count. Kept tables and files stay, because CreateCptyContainerWithScores
// still reads them.
void FreeScoring(CaptainNode* c) {
    CptyStore* s = c->node->cpty;
    if (s == nullptr || s->scoring == nullptr) return;
    QovrskPrivate* q = c->pricer != nullptr ? computeOf(c) : nullptr;
    for (int32_t k = 0; k < s->scoringThreads; ++k) {
        CptyThreadScore& sc = s->scoring[k];
        /* mode 0: the inline block and missing record go back to the thread's pool (the threads are idle) */
        if (sc.table == nullptr && sc.file == nullptr) {
            // Without a compute object or the thread the pool cannot be reached; the pointers are
            // then dropped and nothing is freed here.
            QOVPool* p = q != nullptr && q->threads != nullptr && k < q->threadCount ? q->threads[k]->pool : nullptr;
            if (p != nullptr && sc.inlineBlock != nullptr) p->free(p, sc.inlineBlock);
            if (p != nullptr && sc.missing != nullptr) p->free(p, sc.missing);
            sc.inlineBlock = nullptr;
            sc.missing = nullptr;
            sc.started = 0;
        }
        sc.current = nullptr;
        sc.lastRow = -1;
        sc.stressHeld = 0;
        sc.stressSamples = 0;
        sc.warnings = 0;
        sc.method = nullptr;
        sc.mctype = 0;
        memset(sc.methodName, 0, sizeof sc.methodName);
        sc.row = nullptr;
        sc.records = sc.base = nullptr;
    }
}

// Ends a scoring run: picks up a write failure of any thread, notes thread 0's count and time,
// then resets the threads. It has to follow the last position, since the reset drops the bound
// records.
QovStatus ScoreCptysOnCaptComplete(CaptainNode* c) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    if (s == nullptr || s->scoring == nullptr) return QOV_OK;
    const int32_t mode = c->pricer != nullptr ? computeOf(c)->scoreCache : 0;
    QovStatus st = QOV_OK;
    for (int32_t k = 0; k < s->scoringThreads; ++k)
        if (s->scoring[k].writeStatus != QOV_OK) st = s->scoring[k].writeStatus;
    const CptyThreadScore& t0 = s->scoring[0];
    if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0 && mode != 0) {
        const int32_t ms = static_cast<int32_t>(t0.scoreMs);
        if (ns->allStates != 0) {
            if (ns->errJnl != nullptr)
                qovlStatusToJnl(ns->errJnl, QOV_LVL_NOTE, kWorkerTimeMsg, ns->ownRank, t0.scored, ms);
        } else if (ns->taskJnl != nullptr) {
            qovlStatusToJnl(ns->taskJnl, QOV_LVL_NOTE, kScoreTimeMsg, t0.scored, ms);
        }
    }
    FreeScoring(c);
    return st;
}

// Ends the kept scores: closes and removes the score files and puts the threads back to the state
// CptyPrepareScoring gives them. The array itself stays, so scoring can start again.
void ReleaseCptyScores(NodeState* ns) {
    CptyStore* s = ns->cpty;
    if (s == nullptr || s->scoring == nullptr) return;
    for (int32_t k = 0; k < s->scoringThreads; ++k) {
        CptyThreadScore& sc = s->scoring[k];
        if (sc.file != nullptr) {
            QovIoeFile* f = sc.file;
            // The name belongs to the file object, so it is copied before the close and used for
            // the removal afterwards.
            QOVChar name[QOVRSK_NAME_MAX + 1];
            const int64_t n = f->nameLength < QOVRSK_NAME_MAX ? f->nameLength : QOVRSK_NAME_MAX;
            for (int64_t i = 0; i < n; ++i) name[i] = f->name[i];
            name[n] = 0;
            f->close(f);
            if (ns->ioe != nullptr) ns->ioe->remove(ns->ioe, name, n);
        }
        sc = CptyThreadScore{};
        sc.lastRow = -1;
    }
}

// Builds the table from score index to counterparty row: if row 7 was scored first and row 2
// second, the map begins 7, 2. The caller frees the map. QOV_OK with a null map means that there
// was nothing to map.
QovStatus GenerateScoreIdxToCptyBufMap(NodeState* ns, CptyHashEntry** table, int32_t buckets, int32_t n, int32_t** map,
                                       int32_t* count) {
    *map = nullptr;
    *count = 0;
    if (table == nullptr || n <= 0) return QOV_OK;
    auto* m = static_cast<int32_t*>(ostrelAlloc(ns, 4 * static_cast<uint64_t>(n)));
    if (m == nullptr) return kCubeNoMem;
    for (int32_t i = 0; i < n; ++i) m[i] = -1;
    bool any = false;
    for (int32_t b = 0; b < buckets; ++b)
        for (const CptyHashEntry* e = table[b]; e != nullptr; e = e->next)
            if (e->scoreSlots != nullptr && e->scoreSlots[0] != nullptr && e->scoreIndex >= 0 && e->scoreIndex < n) {
                // Entries are tested through slot 0, since thread 0 alone sets scoreIndex. An
                // index without an entry keeps -1.
                m[e->scoreIndex] = e->row;
                any = true;
            }
    if (!any) {
        ostrelFree(ns, m);
        return QOV_OK;
    }
    *map = m;
    *count = n;
    return QOV_OK;
}

// Gives the kept scores of cube 0 to a rows container with an iterator per thread. QOV_OK with a
// null container means that nothing was kept, as in mode 0, so callers must test *out.
QovStatus CreateCptyContainerWithScores(CaptainNode* c, int32_t* count, RowsContainer** out, RowIter*** iterators) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    *count = 0;
    *out = nullptr;
    *iterators = nullptr;
    if (s == nullptr || s->scoring == nullptr || s->buckets == nullptr) return QOV_OK;
    const int32_t T = s->scoringThreads;
    const CptyThreadScore& t0 = s->scoring[0];
    const int32_t n = t0.scored;
    if (n <= 0 || (t0.table == nullptr && t0.file == nullptr)) return QOV_OK;
    auto* rows = static_cast<const double**>(ostrelAlloc(ns, sizeof(double*) * static_cast<uint64_t>(T)));
    auto* files = static_cast<QovIoeFile**>(ostrelAlloc(ns, sizeof(QovIoeFile*) * static_cast<uint64_t>(T)));
    auto* lengths = static_cast<uint64_t*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(T)));
    QovStatus st = rows != nullptr && files != nullptr && lengths != nullptr ? QOV_OK : kCubeNoMem;
    const bool onFile = t0.file != nullptr;
    for (int32_t k = 0; st == QOV_OK && k < T; ++k) {
        const CptyThreadScore& sc = s->scoring[k];
        // In doubles, not bytes: a block of 336 bytes gives 42.
        lengths[k] = static_cast<uint64_t>(sc.blockBytes / 8);
        rows[k] = reinterpret_cast<const double*>(sc.table);
        files[k] = sc.file;
        if (onFile && sc.file != nullptr && sc.file->flush(sc.file) != QOV_OK) st = kBad;
    }
    int32_t* map = nullptr;
    int32_t mapped = 0;
    if (st == QOV_OK) st = GenerateScoreIdxToCptyBufMap(ns, s->buckets[0], s->bucketCounts[0], n, &map, &mapped);
    if (st == QOV_OK && map != nullptr) {
        st = qovrrcInitRowsContainer(Exported_QOVHandle, ns->taskJnl, 2, T, 0, out);
        // Blocks come from memory or from the files, not both: the source not in use is passed as
        // null.
        if (st == QOV_OK)
            st = qovrrcLoadFromCptys(*out, n, static_cast<uint64_t>(s->rowLength), s->rows, map, n,
                                     onFile ? nullptr : rows, lengths, onFile ? files : nullptr);
        RowIter** its = st == QOV_OK
                            ? static_cast<RowIter**>(ostrelAlloc(ns, sizeof(RowIter*) * static_cast<uint64_t>(T)))
                            : nullptr;
        if (st == QOV_OK && its == nullptr) st = kCubeNoMem;
        for (int32_t k = 0; st == QOV_OK && k < T; ++k) {
            int32_t end = 0;
            st = qovrrcInitRowIter(*out, ns->base.pool, k, &end, &its[k]);
        }
        // The iterators and count are handed out when everything has succeeded, so a failing call
        // leaves count 0 and no iterators, and the container is released again.
        if (st == QOV_OK) {
            *iterators = its;
            *count = n;
        } else {
            ostrelFree(ns, its);
            qovrrcReleaseRowsContainer(out);
        }
    }
    ostrelFree(ns, map);
    ostrelFree(ns, rows);
    ostrelFree(ns, files);
    ostrelFree(ns, lengths);
    return st;
}

void ReleaseCptyStore(CaptainNode* c) {
    NodeState* ns = c->node;
    CptyStore* s = ns->cpty;
    if (s == nullptr) return;
    ReleaseCptyScores(ns);
    ReleaseCptyHash(c);
    qovrrcReleaseRowsContainer(&s->container);
    for (int32_t i = 0; s->cubeIterators != nullptr && i < s->cubeRowsCount; ++i) {
        // A cube's iterators are released before the rows they read from.
        for (int32_t k = 0; s->cubeIterators[i] != nullptr && k < s->scoringThreads; ++k)
            qovrrcReleaseRowIter(&s->cubeIterators[i][k]);
        ostrelFree(ns, s->cubeIterators[i]);
        if (s->cubeRows != nullptr) qovrrcReleaseRowsContainer(&s->cubeRows[i]);
    }
    ostrelFree(ns, s->cubeIterators);
    s->cubeIterators = nullptr;
}
