/*
** The data step of the scenario cash-flow objects and the blocks with the
** positions: the rows of kept keys read into each object's utility files,
** rewritten as per-state blocks, and the position blocks sent, received and
** forwarded down the Captains. The node's step tables call these.
*/
#include "grid/distribution/qovrscencf.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "grid/node/qovtwvdebugscentrans.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "qov/ext/qoveutil.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovrskhash.h"
#include "qovtwvutil.h"

#include "grid/distribution/qovrscencf_internal.h"

#include "grid/distribution/qovrscencf_internal.h"

using namespace qovrscencf_internal;

/* ------------------------------------------------------------ Blocks */

QovStatus WriteScenCfPos(QovIoeFile* f, const ScenCfObject* o, const ScenCfPosData* d, double* pos, int64_t* errors) {
    // Appends one block at *pos: the count, S first indexes, S state counts, n value types, then
    // the doubles on an 8-byte boundary. With S = 2, n = 2 and two values each, the int32 parts
    // end at 28, padding moves to 32 and the block ends at 64. The indexing loop of buildBlocks
    // walks this same layout, so both must change together.
    static const uint8_t zeros[8] = {};
    int64_t at = static_cast<int64_t>(*pos);
    int64_t failed = 0;
    auto put = [&](const void* p, int64_t n) {
        if (n <= 0) return;
        // The position advances even when a write fails, so later parts keep their places and the
        // number of failed writes can be added to *errors. A missing file counts as a failed
        // write.
        if (f == nullptr || f->writeAt(f, at, p, n) != QOV_OK) ++failed;
        at += n;
    };
    auto pad = [&](int64_t to) {
        // The outer remainder makes the padding 0 on a boundary: for 8, a position of 28 gives 4
        // and a position of 32 gives (8 - 0) % 8 = 0.
        const int64_t n = (to - at % to) % to;
        put(zeros, n);
    };
    const int32_t S = blockStates(o);
    const int32_t n = d->count;
    pad(4);
    put(&n, 4);
    pad(4);
    put(d->firstObs, 4 * static_cast<int64_t>(S));
    pad(4);
    put(d->stateObs, 4 * static_cast<int64_t>(S));
    pad(4);
    put(d->valueTypes, 4 * static_cast<int64_t>(n));
    pad(8);
    put(d->values, 8 * static_cast<int64_t>(n) * (o->kind < SCENCF_KIND_VALUEDATA ? 2 : 1));
    *pos = static_cast<double>(at);
    if (errors != nullptr) *errors += failed;
    return failed == 0 ? QOV_OK : kWriteFailed;
}

namespace {

/* The state of one observation of an object with two or more states, or a negative value. */
int32_t observationState(const ScenCfObject* o, const double* obs, int32_t stateCol, int32_t scenCol, int32_t horCol) {
    // A missing value is a NaN, the one double that differs from itself, so the x == x tests here
    // mean present. The integer key is filled for horizons given as numbers and is 0 otherwise.
    const double horizon = horCol >= 0 ? obs[horCol] : 0.0;
    const int32_t key = o->horizonKind == SCEN_HORIZ_NUMBER && horizon == horizon ? static_cast<int32_t>(horizon) : 0;
    // A state index in the data is taken as it stands and overrides scenario and horizon. Its
    // range is not tested here; buildBlocks compares the result with the number of states.
    if (o->stateIndexFlag != 0) return obs[stateCol] == obs[stateCol] ? static_cast<int32_t>(obs[stateCol]) : -1;
    if (o->scenarioFlag != 0) {
        const double scen = obs[scenCol];
        if (scen != scen) return -1;
        // Scenario 0, or a scenario without horizons, is itself the state number, and no lookup is
        // needed.
        if (static_cast<int32_t>(scen) == 0 || o->horizonKind == 0) return static_cast<int32_t>(scen);
        if (o->lookup == nullptr || horizon != horizon) return -1;
        const int32_t i = GetStateIdxByHoriz(o->lookup, static_cast<int32_t>(scen) - 1, key, horizon);
        // State 0 is set apart from the lookup, so a found index moves up by one: scenario 3 is
        // looked up as 2, and index 5 becomes state 6. A negative index passes through unchanged
        // and makes the caller report the observation.
        return i >= 0 ? i + 1 : i;
    }
    /* by horizon: a missing horizon is state 0; without a lookup no state is found */
    if (horizon != horizon) return 0;
    if (o->lookup == nullptr) return -1;
    const int32_t i = GetStateIdxByHoriz(o->lookup, 0, key, horizon);
    return i >= 0 ? i + 1 : i;
}

/*
** The data step's end of one object on a Captain: its kept keys' rows read
** back from the uncompressed file, sorted by state into one block per key
** in the compressed file, which (outside DISTRIBUTE runs) is mapped and
** indexed. 0, or a failure with its stage in w.
*/
void buildBlocks(Wire& w, ScenCfObject* o) {
    // Works in passes: check the records' bounds, sort and write each key's block, then map the
    // result and index it. It relies on dataStep having written the uncompressed file in kept-key
    // order and on the lookup being built, because observationState uses it.
    NodeState* ns = w.ns;
    QovStatus st = mapUtil(ns, &o->uncompressed);
    if (st != QOV_OK) {
        qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
        fail(w, st, STAGE_BLOCKS);
        return;
    }
    const uint8_t* file = o->uncompressed.mapping;
    const uint64_t size = o->uncompressed.mappingSize;
    const int32_t dpo = o->doublesPerObs;
    /* where each part of an observation lies */
    int32_t col = 0;
    // The columns are numbered in a fixed order, and an absent one takes no place. A cash-flow
    // object with scenarios and horizons has scenario 0, horizon 1, type 2, the extra value 3 and
    // the value 4, so it needs at least 5 doubles per observation.
    const int32_t stateCol = o->stateIndexFlag != 0 ? col++ : -1;
    const int32_t scenCol = o->scenarioFlag != 0 ? col++ : -1;
    const int32_t horCol = o->horizonKind != 0 ? col++ : -1;
    const int32_t typeCol = col++;
    const int32_t extraCol = o->kind == SCENCF_KIND_CASHFLOW ? col++ : -1;
    const int32_t valueCol = col++;
    // Type and value are always counted, so passing this test also means dpo is at least 2 and the
    // divisions by dpo below cannot divide by zero.
    if (dpo < col) {
        nodeError(ns, L"The observations of the object '%hs' have %d doubles, fewer than the %d its columns need.",
                  o->name, dpo, col);
        fail(w, kBad, STAGE_BLOCKS);
        return;
    }
    /* every record lies inside the file; the largest gives the block arrays' size */
    int64_t maxObs = 0;
    uint64_t at = 0;
    // Each record is 8 bytes of header and h doubles. h starts at -1, so a header that does not
    // fit in the file fails the same test as a negative length. The second pass reads without
    // bounds checks because of this loop.
    for (int32_t k = 0; k < o->keptKeys; ++k) {
        int32_t h = -1;
        if (at + 8 <= size) memcpy(&h, file + at, 4);
        if (h < 0 || at + 8 + 8 * static_cast<uint64_t>(h) > size) {
            nodeError(ns, L"The utility file of the object '%hs' is shorter than its records.", o->name);
            fail(w, kBad, STAGE_BLOCKS);
            return;
        }
        if (h / dpo > maxObs) maxObs = h / dpo;
        at += 8 + 8 * static_cast<uint64_t>(h);
    }
    const int32_t S = blockStates(o);
    const int32_t vpo = valuesPerObs(o);
    ScenCfPosData d{};
    d.firstObs = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(S), STAGE_BLOCKS));
    d.stateObs = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(S), STAGE_BLOCKS));
    // The scratch arrays are made once for the largest key and reused by every key. The minimum of
    // one element covers kept keys that have no observations.
    auto* states = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(maxObs > 0 ? maxObs : 1), STAGE_BLOCKS));
    d.valueTypes = static_cast<int32_t*>(zalloc(w, 4 * static_cast<uint64_t>(maxObs > 0 ? maxObs : 1), STAGE_BLOCKS));
    d.values = static_cast<double*>(
        zalloc(w, 8 * static_cast<uint64_t>(vpo) * static_cast<uint64_t>(maxObs > 0 ? maxObs : 1), STAGE_BLOCKS));
    o->compressedPos = 0;
    int64_t errors = 0;
    at = 0;
    for (int32_t k = 0; k < o->keptKeys && w.st == QOV_OK; ++k) {
        int32_t h = 0;
        memcpy(&h, file + at, 4);
        const auto* rows = reinterpret_cast<const double*>(file + at + 8);
        at += 8 + 8 * static_cast<uint64_t>(h);
        const int32_t n = h / dpo;
        // Both state arrays are cleared for each key, since the previous key's counts are still in
        // them.
        memset(d.firstObs, 0, 4 * static_cast<size_t>(S));
        memset(d.stateObs, 0, 4 * static_cast<size_t>(S));
        for (int32_t i = 0; i < n; ++i) {
            // With fewer than two states everything belongs to state 0, and neither the columns
            // nor the lookup are consulted.
            const int32_t s = o->stateCount >= 2
                                  ? observationState(o, rows + static_cast<int64_t>(i) * dpo, stateCol, scenCol, horCol)
                                  : 0;
            if (s < 0 || s >= S) {
                nodeError(ns, L"An observation of the object '%hs' has the state %d, outside 0 to %d.", o->name, s,
                          S - 1);
                fail(w, kBad, STAGE_BLOCKS);
                break;
            }
            states[i] = s;
            ++d.stateObs[s];
        }
        // The break above leaves only the observation loop; this one keeps a half-counted key from
        // being written.
        if (w.st != QOV_OK) break;
        /* counting sort: first indexes as running sums in state order, then each observation in file order */
        int32_t running = 0;
        for (int32_t s = 0; s < S; ++s) {
            // For states 1, 0, 1 the counts are {1, 2} and the first indexes {0, 1}. The counts
            // then restart at 0 and serve as fill cursors: the observations go to places 1, 0 and
            // 2, and the counts end at {1, 2} again.
            d.firstObs[s] = running;
            running += d.stateObs[s];
            d.stateObs[s] = 0;
        }
        for (int32_t i = 0; i < n; ++i) {
            const double* obs = rows + static_cast<int64_t>(i) * dpo;
            const int32_t s = states[i];
            const int32_t p = d.firstObs[s] + d.stateObs[s]++;
            // A missing value type is stored as 0, because a NaN has no int32 value.
            d.valueTypes[p] = obs[typeCol] == obs[typeCol] ? static_cast<int32_t>(obs[typeCol]) : 0;
            if (vpo == 2) {
                // The two doubles of a cash-flow observation lie side by side, so observation p
                // owns values 2p and 2p + 1.
                d.values[2 * p] = obs[extraCol];
                d.values[2 * p + 1] = obs[valueCol];
            } else {
                d.values[p] = obs[valueCol];
            }
        }
        d.count = n;
        if (WriteScenCfPos(o->compressed.handle, o, &d, &o->compressedPos, &errors) != QOV_OK) {
            qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
            fail(w, kBad, STAGE_BLOCKS);
        }
    }
    // The scratch arrays are released on success and failure alike. The block pointers set further
    // down refer to the mapped file and not to these arrays.
    for (void* p : {static_cast<void*>(d.firstObs), static_cast<void*>(d.stateObs), static_cast<void*>(states),
                    static_cast<void*>(d.valueTypes), static_cast<void*>(d.values)})
        ostrelFree(ns, p);
    // A DISTRIBUTE run ends here with the blocks in the compressed file, without mapping or index.
    if (w.st != QOV_OK || ns->options.runType == OSTREL_TASK_DISTRIBUTE) return;
    st = mapUtil(ns, &o->compressed);
    if (st != QOV_OK) {
        qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
        fail(w, st, STAGE_MAP);
        return;
    }
    /* one block per kept key, pointing into the mapping */
    o->keyBlocks =
        static_cast<ScenCfPosData*>(zalloc(w, static_cast<uint64_t>(o->keptKeys) * sizeof(ScenCfPosData), STAGE_INDEX));
    // groups runs parallel to keyBlocks: entry k of both belongs to key k of the kept-key store,
    // since keys, records and blocks are all written in order of arrival.
    o->groups = static_cast<void**>(zalloc(w, static_cast<uint64_t>(o->keptKeys) * sizeof(void*), STAGE_INDEX));
    if (w.st != QOV_OK) return;
    auto* base = const_cast<uint8_t*>(o->compressed.mapping);
    const uint64_t csize = o->compressed.mappingSize;
    uint64_t q = 0;
    for (int32_t k = 0; k < o->keptKeys; ++k) {
        ScenCfPosData& b = o->keyBlocks[k];
        // Rounds up to a multiple of 4 as the writer does: 29 becomes 32 and 32 stays. After the
        // count the int32 arrays follow without gaps, and only the doubles need another rounding,
        // to 8.
        q = (q + 3) / 4 * 4;
        if (q + 4 > csize) break;
        memcpy(&b.count, base + q, 4);
        q += 4;
        b.firstObs = reinterpret_cast<int32_t*>(base + q);
        q += 4 * static_cast<uint64_t>(S);
        b.stateObs = reinterpret_cast<int32_t*>(base + q);
        q += 4 * static_cast<uint64_t>(S);
        b.valueTypes = reinterpret_cast<int32_t*>(base + q);
        q += 4 * static_cast<uint64_t>(b.count);
        q = (q + 7) / 8 * 8;
        b.values = reinterpret_cast<double*>(base + q);
        q += 8 * static_cast<uint64_t>(vpo) * static_cast<uint64_t>(b.count);
        o->groups[k] = &b;
    }
    if (q > csize) fail(w, kBad, STAGE_INDEX);
}

/* Append the key buffer to the kept-key store (doubled when full): 0 or 0x803FC002. */
QovStatus keepKey(NodeState* ns, ScenCfObject* o) {
    // Does not raise keptKeys: the caller does that after success, so the new key lies in the
    // first unused slot until then. The full key width is copied, so the key buffer must already
    // be blank-padded.
    const uint64_t width = static_cast<uint64_t>(o->keyWidth > 0 ? o->keyWidth : 1);
    if (o->keptKeys >= o->keyCapacity) {
        // Capacity runs 16, 32, 64 and so on. It is computed in 64 bits so that doubling a large
        // int32 is caught by the limit instead of overflowing.
        const int64_t cap = o->keyCapacity > 0 ? 2 * static_cast<int64_t>(o->keyCapacity) : 16;
        if (cap > INT32_MAX) return QOV_S_NOMEM;
        auto* grown = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(cap) * width));
        if (grown == nullptr) return QOV_S_NOMEM;
        if (o->keptKeyStore != nullptr) memcpy(grown, o->keptKeyStore, static_cast<size_t>(o->keptKeys) * width);
        ostrelFree(ns, o->keptKeyStore);
        o->keptKeyStore = grown;
        o->keyCapacity = static_cast<int32_t>(cap);
    }
    memcpy(o->keptKeyStore + static_cast<uint64_t>(o->keptKeys) * width, o->keyBuffer,
           static_cast<size_t>(o->keyWidth));
    return QOV_OK;
}

/* A buffer of at least n doubles: the one given, or a larger one. */
double* growDoubles(NodeState* ns, double* buf, int64_t* capacity, int64_t n) {
    // The old contents are not carried over, which suits callers that refill the buffer for each
    // key. On failure the old buffer is gone, the capacity is 0 and the result is null. A request
    // for 0 doubles returns the given buffer, which may be null.
    if (n <= *capacity) return buf;
    ostrelFree(ns, buf);
    *capacity = 0;
    auto* p = static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(n)));
    if (p != nullptr) *capacity = n;
    return p;
}

/* The data step on either role. */
/*
** The instrument ids of the positions of every cube this Captain loaded
** (a STRESS run's data step keeps the instrument keys of its positions):
** each distinct id once, case-blind, in a key store of id-width slots, its
** value its sequence number + 1. Empty without loaded positions; a failed
** allocation gives message 435 and 0x803FC002.
*/
struct PositionKeys {
    QovRskHash* hash = nullptr;
    char* store = nullptr;
    int32_t width = 0;
    int32_t count = 0;
};

}  // namespace

namespace qovrscencf_internal {

/* The instrument id among the node's position variables: its offset in a full row and its width, or false. */
bool instrumentIdVar(const NodeState* ns, int32_t* offset, int32_t* width) {
    // The name is compared without trailing blanks and case, and it need not be zero-terminated.
    // When no variable fits, the two outputs stay unchanged.
    for (int32_t i = 0; ns->posVars != nullptr && i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        size_t n = strnlen(v.name, sizeof v.name);
        while (n > 0 && v.name[n - 1] == ' ') --n;
        if (n == 6 && strncasecmp(v.name, "INSTID", 6) == 0 && v.attr[0] > 0 && v.attr[1] >= 0) {
            *offset = v.attr[1];
            *width = v.attr[0];
            return true;
        }
    }
    return false;
}

}  // namespace qovrscencf_internal

namespace {

// Reads the positions of every loaded cube through the first thread's context and enters each new
// id. Without cubes, threads, positions or an instrument id it returns QOV_OK and leaves the hash
// null, which keepsKey takes as the sign to ask the set's own position lookup.
QovStatus positionKeyTable(CaptainNode* c, PositionKeys* out) {
    NodeState* ns = c->node;
    const CaptainCubes* k = c->cubeInfo;
    QovrskPrivate* q = computeOf(c);
    int32_t offset = 0, width = 0;
    if (k == nullptr || q == nullptr || q->cubes == nullptr || q->threads == nullptr || q->threadCount < 1 ||
        !instrumentIdVar(ns, &offset, &width))
        return QOV_OK;
    int64_t total = 0;
    for (int32_t i = 0; i < k->cubes; ++i) total += k->data[i].positionCount;
    if (total == 0) return QOV_OK;
    if (total > INT32_MAX) total = INT32_MAX;
    ThreadCtx* t = q->threads[0];
    auto nomem = [&]() {
        qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(435), ns->ownRank);
        return QOV_S_NOMEM;
    };
    if (PosReadInit(t) != QOV_OK) return nomem();
    out->width = width;
    out->hash = qovrsk_hashcreateIgnoreCase(ns->base.pool, qovrsk_hashsize(static_cast<int32_t>(total)), out->width, 0);
    out->store = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(total) * static_cast<uint64_t>(out->width)));
    if (out->hash == nullptr || out->store == nullptr) return nomem();
    for (int32_t i = 0; i < k->cubes; ++i) {
        CubeCtx* cube = &q->cubes[i];
        const int32_t n = k->data[i].positionCount;
        if (n <= 0 || cube->positionRows == nullptr) continue;
        /* the full rows, class values rebuilt, hold the id at its place */
        const int64_t fullLength =
            static_cast<int64_t>(cube->storedRowLength) + (q->rowsStoredWhole != 0 ? 0 : q->classAreaLength);
        if (offset + width > fullLength) continue;
        PosCubeReadInit(t, cube, 0, n);
        do {
            const uint8_t* row = PosReadGetFull(t, cube, 0);
            // In a do-while loop, continue goes to the condition, so a skipped row or a repeated
            // id still advances to the next position.
            if (row == nullptr || out->count >= total) continue;
            char* slot = out->store + static_cast<int64_t>(out->count) * out->width;
            // The id is written to the next free slot before the search. A repeated id leaves the
            // count alone, and the next row overwrites the slot; a new id keeps it.
            memcpy(slot, row + offset, static_cast<size_t>(out->width));
            if (qovrsk_hashfind(out->hash, slot) != nullptr) continue;
            // The value is the count plus 1 so that the first id does not get a null pointer,
            // which would look like not found in qovrsk_hashfind.
            if (qovrsk_hashinsert2(out->hash, reinterpret_cast<void*>(static_cast<intptr_t>(out->count) + 1), slot,
                                   nullptr) != 0) {
                PosReadRelease(t);
                return nomem();
            }
            ++out->count;
        } while (PosAdvancePtr(t) == QOV_OK);
        PosReadRelease(t);
    }
    return QOV_OK;
}

/*
** Whether a Captain keeps the key of o in its buffer: every counterparty;
** an instrument key of one of its positions (of its loaded cubes, else of
** the positions it received).
*/
bool keepsKey(ScenCfSet* set, const ScenCfObject* o, const PositionKeys& table) {
    if (o->keyKind == SCENCF_KEYS_CPTY) return true;
    if (o->keyBuffer == nullptr) return false;
    // Without a table the decision rests on the positions the Captain received; without those
    // either, no instrument key is kept.
    if (table.hash == nullptr) return set->posLookup != nullptr && ScenCfPosLkupFind(set, o->keyBuffer, o->keyWidth);
    /* the key's first bytes, blank-padded to the id width */
    char probe[SCENCF_KEY_MAX + 1];
    if (table.width > SCENCF_KEY_MAX) return false;
    // Key and id may differ in width. With a key of 8 bytes and an id of 12, the probe is the 8
    // bytes and 4 blanks; with a key of 32 bytes, its first 12 are used.
    const int32_t n = o->keyWidth < table.width ? o->keyWidth : table.width;
    memcpy(probe, o->keyBuffer, static_cast<size_t>(n));
    memset(probe + n, ' ', static_cast<size_t>(table.width - n));
    return qovrsk_hashfind(table.hash, probe) != nullptr;
}

// Runs on the General (w.g set) and on the Captains (w.c set) with the same sequence of broadcasts
// and exchanges. Most failures inside the loops are therefore recorded with fail and carried on to
// the next exchange, because a node that left alone would put the others out of step.
QovStatus dataStep(Wire& w) {
    NodeState* ns = w.ns;
    GridFunctionSlots* t = ostrelTable();
    ScenCfSet* set = w.g != nullptr ? ns->scenCf : GetScenCfForReceive(w.c);
    const int32_t described = set != nullptr ? set->count : 0;
    const int32_t N = wInt(w, 0, described, L"number of objects of the data", -1);
    // The batch size is read before the test for no objects, since it follows the object count on
    // the wire in every case.
    const int32_t B = wInt(w, INT32_MIN, INT32_MAX, L"batch size");
    if (N == 0) return QOV_OK;
    if (N < 0 || set == nullptr || N > set->count) return kBad;
    /* the Captain's instrument ids, once, when an object is keyed by position */
    PositionKeys table;
    bool byPosition = false;
    for (int32_t i = 0; i < N; ++i) byPosition = byPosition || set->objects[i].keyKind == SCENCF_KEYS_POSITION;
    // The table is needed only on a Captain that has no lookup of received positions. A failure is
    // recorded, not returned, so that the exchange below can tell the other nodes.
    if (w.c != nullptr && byPosition && set->posLookup == nullptr) {
        const QovStatus kt = positionKeyTable(w.c, &table);
        if (kt != QOV_OK) fail(w, kt);
    }
    struct TableEnd {
        PositionKeys& k;
        // Releases the hash on each return after this point, including the controlled stops inside
        // the loops.
        ~TableEnd() { qovrsk_hashdelete(k.hash); }
    } tableEnd{table};
    if (exchange(w, true) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    double* relay = nullptr;
    int64_t relayCap = 0;
    for (int32_t i = 0; i < N; ++i) {
        ScenCfObject* o = &set->objects[i];
        o->dataFlag = 1;
        o->keptKeys = 0;
        o->posFlag = 0;
        int64_t offset = 0, total = 0, last = 0, errors = 0;
        bool ended = false, stopped = false;
        int64_t batchCap = 0;
        for (;;) {
            /* K: -1 the object's keys end, -2 the client ends the run, 1 to the key width a key */
            int32_t K = 0;
            if (w.g != nullptr) {
                int32_t r = 0;
                if (ostrelReadInt(w.g, &r) != QOV_OK) {
                    fail(w, kBad);
                    // A length that cannot be read or is out of range is turned into -2 before the
                    // broadcast, so the Captains leave the key loop together with the General.
                    r = -2;
                } else if (r != -1 && r != -2 && (r < 1 || r > o->keyWidth)) {
                    if (w.st == QOV_OK)
                        nodeError(ns, L"The scenario cash-flow key length %d of the object '%hs' is outside 1 to %d.",
                                  r, o->name, o->keyWidth);
                    fail(w, kBad);
                    r = -2;
                }
                K = r;
            }
            ostrelBcastInt(&K, t->generalRank);
            if (K == -1) break;
            if (K < 0 || K > o->keyWidth) {
                /* the run ends: every node votes its end at the exchange after the keys */
                fail(w, TWVS1_CONTROLLED_STOP);
                // ended only leaves the loop. The return comes after the exchange that follows, so
                // this node still takes part in it.
                ended = true;
                break;
            }
            char* key = o->keyBuffer;
            // The General reads the key into a relay buffer shared by all objects and grown on
            // demand. A Captain receives it in the object's own key buffer.
            if (w.g != nullptr) {
                if (K > set->relayKeyCapacity) {
                    ostrelFree(ns, set->relayKey);
                    set->relayKey = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(K)));
                    set->relayKeyCapacity = set->relayKey != nullptr ? K : 0;
                    if (set->relayKey == nullptr) fail(w, QOV_S_NOMEM);
                }
                key = set->relayKey;
            }
            wBytes(w, key, K, 1, t->typeChar, charMap(w));
            // Keys can arrive shorter than the key width. The rest is blanked because keepKey
            // stores the full width and the previous key's bytes are still in the buffer.
            if (key != nullptr && K < o->keyWidth && w.c != nullptr)
                memset(key + K, ' ', static_cast<size_t>(o->keyWidth - K));
            const int32_t h = wInt(w, 0, INT32_MAX, L"number of doubles of a key", -1);
            if (h < 0) {
                fail(w, TWVS1_CONTROLLED_STOP);
                ended = true;
                break;
            }
            double* rows = nullptr;
            if (w.g != nullptr) {
                relay = growDoubles(ns, relay, &relayCap, h);
                rows = relay;
            } else {
                o->batch = growDoubles(ns, o->batch, &batchCap, h);
                // batchCap counts doubles, while batchCapacity counts whole observations: 100
                // doubles at 5 per observation give 20.
                if (o->doublesPerObs > 0) o->batchCapacity = static_cast<int32_t>(batchCap / o->doublesPerObs);
                rows = o->batch;
            }
            if (rows == nullptr && h > 0) fail(w, QOV_S_NOMEM);
            wBytes(w, rows, h, 8, t->typeDouble, doubleMap(w));
            /* a Captain keeps the counterparties' keys, and the instrument keys of the positions of its loaded cubes */
            if (w.c != nullptr && w.st == QOV_OK && o->uncompressed.handle != nullptr && keepsKey(set, o, table)) {
                if (keepKey(ns, o) != QOV_OK) {
                    qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(435), ns->ownRank);
                    fail(w, QOV_S_NOMEM);
                } else {
                    ++o->keptKeys;
                    // The second int32 fills the header up to 8 bytes, so the doubles behind it
                    // start at a multiple of 8 and buildBlocks can read them in place from the
                    // mapping.
                    const int32_t head[2] = {h, 0};
                    QovIoeFile* f = o->uncompressed.handle;
                    // A failed write is only counted here and reported once after the object's
                    // keys, which keeps this Captain in the key loop with the others.
                    if (f->writeAt(f, offset, head, 8) != QOV_OK) ++errors;
                    if (h > 0 && f->writeAt(f, offset + 8, rows, 8 * static_cast<int64_t>(h)) != QOV_OK) ++errors;
                    offset += 8 + 8 * static_cast<int64_t>(h);
                }
            }
            if (B > 0) {
                total += h;
                // An exchange is due when at least B doubles have passed since the last one. With
                // B = 1000 and keys of 400 doubles, it comes after the third key at 1200, and the
                // next is due from 2200. A B of 0 or less means no exchanges between keys.
                if (total - last >= B) {
                    last = total;
                    if (exchange(w, false) != QOV_OK) {
                        stopped = true;
                        break;
                    }
                }
            }
        }
        if (stopped) return TWVS1_CONTROLLED_STOP;
        if (errors > 0) {
            qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(439), ns->ownRank);
            fail(w, kBad, STAGE_BLOCKS);
        }
        // The exchange stands first in the condition so that it also runs when ended is set.
        if (exchange(w, true) != QOV_OK || ended) return TWVS1_CONTROLLED_STOP;
        /* the object's tail */
        relayStateInfo(w, o);
        if (w.c != nullptr) {
            if (w.st == QOV_OK) {
                // The lookup has to exist before buildBlocks, which finds the state of an
                // observation by its horizon through it.
                const QovStatus lk = buildLookup(ns, o);
                if (lk != QOV_OK) fail(w, lk, STAGE_LOOKUPS);
            }
            if (w.st == QOV_OK && o->uncompressed.handle != nullptr && o->keptKeys > 0) buildBlocks(w, o);
            if (w.st != QOV_OK) {
                if (w.st == QOV_S_NOMEM) qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(435), ns->ownRank);
                qovlStatusToJnl(errJnl(ns), QOV_LVL_ERROR, ostrelMsg(413), ns->ownRank, w.stage);
            }
            fillRecord(o);
        }
        if (exchange(w, true) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    }
    if (relay != nullptr) ostrelFree(ns, relay);
    return w.st;
}

}  // namespace

QovStatus GeneralReceiveSendScenCfData(GeneralNode* g) {
    Wire w{g->node, g, nullptr, QOV_OK, 0};
    return dataStep(w);
}

QovStatus CpnReceiveScenCfData(CaptainNode* c) {
    const ScenCfSet* set = scenCfSetOf(c->node);
    debugRecords(c->node, set != nullptr ? set->count : 0);
    Wire w{c->node, nullptr, c, QOV_OK, 0};
    return dataStep(w);
}

/* ------------------------------------------------------------ Blocks with the positions */

QovStatus GeneralReceiveSendScenCfPos(GeneralNode* g, int32_t dest) {
    // Relays the blocks of one position from the client to one Captain until a negative index
    // arrives. CpnReceiveScenCfPos expects the parts in exactly this order: index, key length,
    // key, first indexes, state counts, number of observations, and then types and values if there
    // are any.
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    ScenCfSet* set = ns->scenCf;
    // Nothing is sent without objects, not even the end mark. The Captain's functions make the
    // same test and then do not wait for one.
    if (set == nullptr || set->count == 0) return QOV_OK;
    // Each exit from here on goes through this function, because the Captain keeps receiving until
    // it gets a negative index.
    auto end = [&](QovStatus st) {
        ostrelSendInt(-1, dest);
        return st;
    };
    for (;;) {
        int32_t index = 0;
        if (ostrelReadInt(g, &index) != QOV_OK) return end(kBad);
        if (index < 0) return end(QOV_OK);
        if (index >= set->count) {
            nodeError(ns, L"The scenario cash flows of a position name the object %d of %d.", index, set->count);
            return end(kBad);
        }
        const ScenCfObject* o = &set->objects[index];
        const int32_t S = o->stateCount;
        /* the whole block first: nothing goes to the Captain before it is known to fit */
        int32_t L = 0;
        if (ostrelReadInt(g, &L) != QOV_OK) return end(kBad);
        if (L < 0 || L > o->keyWidth || o->hasStates == 0) {
            nodeError(ns, L"The scenario cash flows of a position for the object '%hs' do not fit its description.",
                      o->name);
            return end(kBad);
        }
        if (L > set->relayKeyCapacity) {
            ostrelFree(ns, set->relayKey);
            set->relayKey = static_cast<char*>(ostrelAlloc(ns, static_cast<uint64_t>(L)));
            set->relayKeyCapacity = set->relayKey != nullptr ? L : 0;
            if (set->relayKey == nullptr) return end(QOV_S_NOMEM);
        }
        if (L > 0 && QOVReadFromClient(ns->client, set->relayKey, L, g->charMap) != QOV_OK) return end(kBad);
        int32_t* first = set->relayStates;
        // One buffer holds both state arrays; the second starts at maxStates, not at S, so its
        // place is the same for every object.
        int32_t* counts = set->relayStates != nullptr ? set->relayStates + set->maxStates : nullptr;
        if (S > 0 && (first == nullptr || S > set->maxStates)) return end(QOV_S_NOMEM);
        if (S > 0 && (QOVReadFromClient(ns->client, first, 4 * static_cast<int64_t>(S), g->intMap) != QOV_OK ||
                      QOVReadFromClient(ns->client, counts, 4 * static_cast<int64_t>(S), g->intMap) != QOV_OK))
            return end(kBad);
        int32_t n = 0;
        if (ostrelReadInt(g, &n) != QOV_OK) return end(kBad);
        const int32_t vpo = valuesPerObs(o);
        bool fits = n >= 0 && n <= set->obsCapacity;
        if (fits && n > 0 &&
            (QOVReadFromClient(ns->client, set->relayTypes, 4 * static_cast<int64_t>(n), g->intMap) != QOV_OK ||
             QOVReadFromClient(ns->client, set->relayValues, 8 * static_cast<int64_t>(vpo) * n, g->doubleMap) !=
                 QOV_OK))
            return end(kBad);
        /* every state's observations lie inside the block, every value type is one of the object's */
        for (int32_t s = 0; fits && s < S; ++s)
            fits = first[s] >= 0 && counts[s] >= 0 && static_cast<int64_t>(first[s]) + counts[s] <= n;
        for (int32_t i = 0; fits && i < n; ++i)
            fits = set->relayTypes[i] >= -3 && set->relayTypes[i] < o->valueTypeCount;
        if (!fits) {
            nodeError(ns, L"The scenario cash flows of a position for the object '%hs' do not fit its description.",
                      o->name);
            return end(kBad);
        }
        // Sending starts only here, so a refused block leaves the Captain waiting for an index,
        // and the -1 from end is a valid answer to that.
        ostrelSendInt(index, dest);
        ostrelSendInt(L, dest);
        ostrel_MPI_Send(set->relayKey, L, t->typeChar, dest, 0, t->commWorld);
        ostrel_MPI_Send(first, S, t->typeInt32, dest, 0, t->commWorld);
        ostrel_MPI_Send(counts, S, t->typeInt32, dest, 0, t->commWorld);
        ostrelSendInt(n, dest);
        if (n > 0) {
            ostrel_MPI_Send(set->relayTypes, n, t->typeInt32, dest, 0, t->commWorld);
            ostrel_MPI_Send(set->relayValues, static_cast<int64_t>(vpo) * n, t->typeDouble, dest, 0, t->commWorld);
        }
    }
}

// Receives the blocks of one position into each object's key buffer and block, and marks the
// objects with posFlag. CpnForwardScenCfPos sends on exactly the marked ones, so it has to run
// before the next position is received. An object named twice keeps the later block in memory.
QovStatus CpnReceiveScenCfPos(CaptainNode* c, int32_t source, int32_t a, int32_t b) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    ScenCfSet* set = scenCfSetOf(ns);
    if (set == nullptr || set->count == 0) return QOV_OK;
    // Clears the marks of the previous position, whose blocks would otherwise be forwarded again.
    for (int32_t i = 0; i < set->count; ++i) set->objects[i].posFlag = 0;
    QovStatus st = QOV_OK;
    const bool distribute = ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    // Blocks go to this Captain's file in every DISTRIBUTE run. In other runs that needs the run
    // flag, and either keepAll or this node being one of the two ranks passed in.
    const bool keepHere = distribute || ((ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 &&
                                         (set->keepAll != 0 || ns->ownRank == a || ns->ownRank == b));
    // A part that does not fit is requested with a null buffer, so each part of the message still
    // has its receive call. The first failure stays in st while the loop goes on to the end mark.
    auto take = [&](void* buf, int64_t count, QovGridHandle type) {
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(buf, count, type, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        if (moved != QOV_OK && st == QOV_OK) st = moved == OSTREL_S_NULLBUF ? kBad : moved;
    };
    for (;;) {
        int32_t index = -1;
        ostrelRecvInt(&index, source);
        if (index < 0) return st;
        if (index >= set->count) return kBad;
        ScenCfObject* o = &set->objects[index];
        ScenCfPosData* d = o->block;
        const int32_t S = o->stateCount;
        int32_t L = 0;
        ostrelRecvInt(&L, source);
        const bool keyFits = L >= 0 && L <= o->keyWidth && o->keyBuffer != nullptr;
        take(keyFits ? o->keyBuffer : nullptr, L, t->typeChar);
        if (keyFits && L < o->keyWidth) memset(o->keyBuffer + L, ' ', static_cast<size_t>(o->keyWidth - L));
        const bool states = d != nullptr && d->firstObs != nullptr;
        take(states ? d->firstObs : nullptr, S, t->typeInt32);
        take(states ? d->stateObs : nullptr, S, t->typeInt32);
        int32_t n = 0;
        ostrelRecvInt(&n, source);
        const bool fits = d != nullptr && n >= 0 && n <= set->obsCapacity && (n == 0 || d->valueTypes != nullptr);
        if (n > 0) {
            take(fits ? d->valueTypes : nullptr, n, t->typeInt32);
            take(fits ? d->values : nullptr, static_cast<int64_t>(valuesPerObs(o)) * n, t->typeDouble);
        }
        if (!keyFits || !states || !fits) {
            // The block is left unmarked and is not stored, and the loop goes on with the next
            // index, because the sender does not know of the failure.
            if (st == QOV_OK) st = kBad;
            continue;
        }
        d->count = n;
        // The mark is set before the block is stored, so a failure to keep it here does not stop
        // it from being forwarded.
        o->posFlag = 1;
        if (keepHere && o->compressed.handle != nullptr) {
            if (keepKey(ns, o) != QOV_OK) {
                if (st == QOV_OK) st = QOV_S_NOMEM;
                continue;
            }
            int64_t errors = 0;
            if (WriteScenCfPos(o->compressed.handle, o, d, &o->compressedPos, &errors) != QOV_OK && st == QOV_OK)
                st = kWriteFailed;
            // The key is counted even when writing its block failed: keepKey has already stored
            // it, and the status reports the failure.
            ++o->keptKeys;
        }
    }
}

// Sends the same sequence as GeneralReceiveSendScenCfPos, so the next Captain can receive it with
// CpnReceiveScenCfPos whoever the sender is.
QovStatus CpnForwardScenCfPos(CaptainNode* c, int32_t dest) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const ScenCfSet* set = scenCfSetOf(ns);
    if (set == nullptr || set->count == 0) return QOV_OK;
    for (int32_t i = 0; i < set->count; ++i) {
        const ScenCfObject* o = &set->objects[i];
        if (o->posFlag == 0) continue;
        const ScenCfPosData* d = o->block;
        ostrelSendInt(i, dest);
        // The full width is sent, not the length received, because the key in the buffer has been
        // blank-padded in the meantime.
        ostrelSendInt(o->keyWidth, dest);
        ostrel_MPI_Send(o->keyBuffer, o->keyWidth, t->typeChar, dest, 0, t->commWorld);
        ostrel_MPI_Send(d->firstObs, o->stateCount, t->typeInt32, dest, 0, t->commWorld);
        ostrel_MPI_Send(d->stateObs, o->stateCount, t->typeInt32, dest, 0, t->commWorld);
        ostrelSendInt(d->count, dest);
        if (d->count > 0) {
            ostrel_MPI_Send(d->valueTypes, d->count, t->typeInt32, dest, 0, t->commWorld);
            ostrel_MPI_Send(d->values, static_cast<int64_t>(valuesPerObs(o)) * d->count, t->typeDouble, dest, 0,
                            t->commWorld);
        }
    }
    ostrelSendInt(-1, dest);
    return QOV_OK;
}
