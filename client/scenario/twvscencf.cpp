/*
** Scenario cash flows to the grid: the description of every object, the
** key-by-key stream of the sequentially read objects with its batch
** acknowledgements, one position's record inside the position stream, and
** the closing and freeing of the readers.
*/
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/scenario/twvscen.h"
#include "client/scenario/twvscencf.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kGroup = TWV_MSG_GROUP;

// Drops blanks and NULs from the end only: "USD" held in 5 bytes with two blanks gives 3, and an
// all-blank text gives 0. Inner blanks stay.
int32_t stripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

/* The value types in id order: count, then per type its stripped length and name. */
void sendValTypes(const TwvChannelWriter& w, const ScenCfObjReader* r) {
    w.i32(r->valTypeCount);
    for (const ScencfKeyNode* n = r->valTypeFirst; n != nullptr; n = n->next) {
        const char* text = scencfKeyText(&n->key);
        // The length goes ahead of the text and matches it exactly, so an all-blank value type is
        // a length of 0 followed by no text.
        const int32_t len = stripped(text, n->key.length);
        w.i32(len);
        w.bytes(text, len);
    }
}

/* The horizon kind and, with one, the pair count and the pairs' horizons: 0, or 2534 without memory. */
int32_t sendHorizons(RGRDStr* state, const TwvChannelWriter& w, const ScenCfObjReader* r) {
    // Without horizons this one word is the whole section; no pair count follows it.
    w.i32(r->horizonKind);
    if (r->horizonKind == SCEN_HORIZ_NONE) return 0;
    w.i32(r->pairCount);
    if (r->pairCount == 0) return 0;
    // Number horizons take 4 bytes and the other kinds 8, so 3 pairs make 12 or 24 bytes. The
    // product is formed in 64 bits so that a large pair count cannot overflow it.
    const int64_t bytes = int64_t{r->pairCount} * (r->horizonKind == SCEN_HORIZ_NUMBER ? 4 : 8);
    void* buf = state->procPool->alloc(state->procPool, static_cast<size_t>(bytes), QOV_ALLOC_ZERO);
    // The kind and the pair count are already written here, so the message cannot be carried on:
    // TwvSendScenCfObjInfo exits the run and sendObject returns the code.
    if (buf == nullptr) return 2534;
    GetAllScenHoriz(r->lookup, buf);
    w.bytes(buf, bytes);
    state->procPool->free(state->procPool, buf);
    return 0;
}

/* The scenarios: count, name width, then per scenario its name and horizon count. */
void sendScenarios(const TwvChannelWriter& w, const ScenCfObjReader* r) {
    w.i32(r->scenCount);
    w.i32(r->scenWidth);
    // An entry is laid out by hand: the name padded to a multiple of 8, then a ScenEntryTail, then
    // the pointer to the next entry. A width of 10 puts the tail at byte 16, a width of 8 at byte
    // 8. Only the unpadded name is written.
    const int32_t tail = (r->scenWidth + 7) / 8 * 8;
    for (const ScenCfScenario* e = r->scenFirst; e != nullptr;) {
        const char* p = reinterpret_cast<const char*>(e);
        const auto* t = reinterpret_cast<const ScenEntryTail*>(p + tail);
        w.bytes(p, r->scenWidth);
        w.i32(t->horizonCount);
        e = *reinterpret_cast<ScenCfScenario* const*>(reinterpret_cast<const char*>(t) + sizeof(ScenEntryTail));
    }
}

/* Journals relayed and one status read: 0, 2068 when the relay fails, else fail when the status is not 8806. */
int32_t expectOk(RGRDStr* state, int32_t fail, const char* object = nullptr) {
    // The journals come before the status word on the channel, so they have to be drained first.
    if (TwvReadJournalsFromGrid(state) != 0) {
        xpmlog(kGroup, 2068, nullptr);
        return 2068;
    }
    if (TwvReadGridStatus(state) != TWV_WORD_OK) {
        if (object != nullptr) xpmlog(kGroup, fail, "%.32s", object);
        else xpmlog(kGroup, fail, nullptr);
        return fail;
    }
    return 0;
}

// How many readers, counted from the first, go through the key-by-key stream. In a PRICE run these
// are the first cptyCount, and TwvSendScenCfDataForOnePos starts at the reader after them. Any
// other task gets 0.
int32_t sequentialCount(const RGRDStr* state, const ScenCfState* s) {
    if (s == nullptr) return 0;
    switch (state->taskKind) {
        case TWV_TASK_PRICE: return s->cptyCount;
        case TWV_TASK_STRESS: return s->loadData != 0 ? s->count : 0;
        case TWV_TASK_DISTRIBUTE: return s->count;
        default: return 0;
    }
}

/* One sequential object's keys, then its -1 and its descriptions: 0 or the step's result. */
int32_t sendObject(RGRDStr* state, ScenCfObjReader* r) {
    const TwvChannelWriter w{state->gridChannel};
    const int32_t batch = state->runOptions.cfObsInBatch;
    xpmlog(kGroup, 2503, "%lld %.32s", static_cast<long long>(r->rowCount), r->spec->name);
    // At least 1, since the loop that moves nextStep on would never end with a step of 0; 250 rows
    // give 25, 7 rows give 1.
    const int64_t tenth = r->rowCount / 10 > 0 ? r->rowCount / 10 : 1;
    int64_t nextStep = tenth, done = 0, sum = 0, lastAck = 0;
    int32_t acks = 0;
    // The read starts over from the first row: nothing read ahead counts as valid and row
    // numbering begins at 1 before the first advanceToNextKeyId.
    xbyrwnd(r->table, 0);
    r->aheadValid = 0;
    r->nextRow = 1;
    const double started = TwvCurrentTime(state->perfExt);
    for (;;) {
        const int32_t rc = advanceToNextKeyId(state, r);
        if (rc == -1) break;
        if (rc != 0) {
            // The word stands where the next key's width would be. A width opens a key, -1 ends
            // the stream normally and -2 breaks it off. The status read afterwards is not looked
            // at, as the run ends either way.
            w.i32(-2);
            if (TwvReadJournalsFromGrid(state) != 0) xpmlog(kGroup, 2068, nullptr);
            TwvReadGridStatus(state);
            HandleXexit(state, TWV_RC_IO, 0);
        }
        readBlockRows(state, r);
        const int32_t doubles = r->blockRows * r->dblsPerRow;
        // A key that yields no block rows writes nothing, yet its rows still count in the progress
        // below. Otherwise 4 rows of 3 doubles go as the width, the key, the count 12 and 96
        // bytes.
        if (r->blockRows > 0) {
            w.i32(r->keyWidth);
            const uint8_t* key = r->stored + r->offsets[SCENCF_COL_KEY];
            w.bytes(key, r->keyWidth);
            w.i32(doubles);
            w.bytes(r->block, int64_t{doubles} * 8);
        }
        done += r->keyRows;
        // One note per key at most, however many tenths it crosses: with 250 rows, a key that
        // takes done from 20 to 60 logs once and moves nextStep from 25 to 75.
        if (done >= nextStep || done >= r->rowCount || state->debugFlag) {
            xpmlog(kGroup, 2502, "%lld %lld", static_cast<long long>(done), static_cast<long long>(r->rowCount));
            while (nextStep <= done) nextStep += tenth;
        }
        // An acknowledgement is awaited after the key that brings the unacknowledged doubles to
        // the batch size, never inside a key. With a batch of 100 and keys of 60 doubles, the
        // first comes at 120 and the next at 240. TwvSendScenCfData has already sent the batch
        // size, so the other end can count alike; 0 turns this off.
        if (batch > 0) {
            sum += doubles;
            if (sum - lastAck >= batch) {
                if (TwvReadGridStatus(state) != TWV_WORD_OK) {
                    xpmlog(kGroup, 2558, nullptr);
                    HandleXexit(state, TWV_RC_IO, 0);
                }
                lastAck = sum;
                ++acks;
            }
        }
    }
    if (acks > 0 && state->debugFlag) xpmlog(kGroup, 2559, "%d", acks);
    // Worked out after the last key and before the end mark, so that a failure can still turn the
    // stream's end into -2.
    r->totalStates = scenCfTotalStates(state, r);
    if (r->totalStates < 0) {
        w.i32(-2);
        HandleXexit(state, TWV_RC_IO, 0);
    }
    w.i32(-1);
    xpmlog(kGroup, 2504, "%.32s %.2f", r->spec->name, TwvCurrentTime(state->perfExt) - started);
    r->keyRows = 0;
    // The keys are confirmed here, before any of the description is written; a second status at
    // the end confirms the description.
    if (int32_t rc = expectOk(state, 2538, r->spec->name); rc != 0) return rc;
    w.i32(r->totalStates);
    if (state->debugFlag) xpslog("DEBUG:[TwvSendScenCfData][totalNumStates:%d]", r->totalStates);
    if (state->debugFlag) xpslog("%s", "DEBUG:[TwvSendScenCfData][calling sendScenCfValTypes]");
    sendValTypes(w, r);
    if (state->debugFlag) xpslog("%s", "DEBUG:[TwvSendScenCfData][calling sendScenCfHorizons]");
    // Has to precede sendHorizons, which copies the horizons out of the same lookup.
    if (r->horizonKind != SCEN_HORIZ_NONE) SetScenHorizonStateIndexes(r->lookup);
    if (int32_t rc = sendHorizons(state, w, r); rc != 0) {
        xpmlog(kGroup, 2534, nullptr);
        return rc;
    }
    /* the scenarios follow when the description set the scenario flag: never in a PRICE run */
    if (state->taskKind != TWV_TASK_PRICE && r->hasScen) {
        if (state->debugFlag) xpslog("%s", "DEBUG:[TwvSendScenCfData][calling sendScenCfScenarios]");
        sendScenarios(w, r);
    }
    return expectOk(state, 2537);
}

}  // namespace

// Describes all objects, in reader order. A random object gets its full description here; a
// sequential one gives only its doubles per row, because its states are not known until sendObject
// has streamed its keys.
int32_t TwvSendScenCfObjInfo(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    ScenCfState* s = TwvScenCfState(state);
    const int32_t n = s != nullptr ? s->count : 0;
    w.i32(n);
    // With no objects the count is the whole message, and no status is awaited.
    if (n == 0) return 0;
    const bool price = state->taskKind == TWV_TASK_PRICE;
    int32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        ScenCfObjReader* r = &s->readers[i];
        char name[33] = {};
        // At most 32 bytes are copied into a zeroed field of 33, so the name ends in a NUL even
        // when it fills all 32.
        std::memcpy(name, r->spec->name, strnlen(r->spec->name, 32));
        w.i32(33);
        w.bytes(name, 33);
        w.i32(r->objKind);
        w.i32(r->keyKind);
        // A sequential object sends -1 in place of a key count.
        w.i32(r->random ? r->keyCount : -1);
        w.i32(r->keyWidth);
        // At most one of these two flags is 1: the first only in a PRICE run, the second only in
        // the others. The second also decides whether scenarios follow below.
        w.i32(price && r->hasRep ? 1 : 0);
        w.i32(!price && r->hasScen ? 1 : 0);
        w.i32(r->random);
        if (r->random) {
            w.i32(r->totalStates);
            sendValTypes(w, r);
            if (int32_t rc = sendHorizons(state, w, r); rc != 0) HandleXexit(state, TWV_RC_RESOURCE, 0);
            if (!price && r->hasScen) sendScenarios(w, r);
            if (r->maxKeyRows > largest) largest = r->maxKeyRows;
        } else {
            w.i32(r->dblsPerRow);
        }
    }
    // The largest row count of one key among the random objects, or 0 when there are none.
    w.i32(largest);
    return expectOk(state, 2067);
}

// The object count and batch size go out even when nothing is to be streamed; with a count of 0
// the exchange ends there. Otherwise a status is awaited before the first key, and the first
// object that fails ends the sending with its code.
int32_t TwvSendScenCfData(RGRDStr* state) {
    const TwvChannelWriter w{state->gridChannel};
    ScenCfState* s = TwvScenCfState(state);
    const int32_t m = sequentialCount(state, s);
    const int32_t batch = state->runOptions.cfObsInBatch;
    if (state->debugFlag) {
        xpmlog(kGroup, 550, nullptr);
        if (batch == 0) xpmlog(kGroup, 2556, nullptr);
        else xpmlog(kGroup, 2557, "%d", batch);
        switch (state->taskKind) {
            case TWV_TASK_PRICE: xpslog("%s", "DEBUG:[TwvSendScenCfData][task:PRICE]"); break;
            case TWV_TASK_STRESS: xpslog("%s", "DEBUG:[TwvSendScenCfData][task:STRESS]"); break;
            default: xpslog("DEBUG:[TwvSendScenCfData][task:%d]", state->taskKind); break;
        }
        xpslog("DEBUG:[TwvSendScenCfData][nScenCfObjects:%d]", m);
        xpslog("DEBUG:[TwvSendScenCfData][nScenCfObsDblsInBatch:%d]", batch);
    }
    TwvDebugTimingMessage0(state);
    w.i32(m);
    w.i32(batch);
    if (m == 0) return 0;
    if (int32_t rc = expectOk(state, 2536); rc != 0) return rc;
    for (int32_t i = 0; i < m; ++i) {
        if (int32_t rc = sendObject(state, &s->readers[i]); rc != 0) return rc;
    }
    TwvDebugTimingMessage(state, "Sent_ScenCf_ValueData_data", 26);
    return 0;
}

// Looks the position's id up in the key tree of each random object and writes a record for those
// with data, then -1. Returns the number of values placed; without objects it returns 0 and writes
// nothing, not even the -1.
int32_t TwvSendScenCfDataForOnePos(RGRDStr* state, const char* instId, int32_t instIdLength) {
    ScenCfState* s = TwvScenCfState(state);
    if (s == nullptr || s->count == 0) return 0;
    const TwvChannelWriter w{state->gridChannel};
    int32_t total = 0;
    for (int32_t i = s->cptyCount; i < s->count; ++i) {
        ScenCfObjReader* r = &s->readers[i];
        if (!r->random || r->keys == nullptr || r->keyWidth <= 0) continue;
        alignas(8) char probe[sizeof(ScencfKeyNode) + 512] = {};
        const int32_t width = r->keyWidth < 512 ? r->keyWidth : 512;
        char key[512];
        // The id is blank-padded to the key width, as "ABC" to 8 bytes with five blanks, and cut
        // when longer.
        std::memset(key, ' ', static_cast<size_t>(width));
        const int32_t n = instIdLength < width ? (instIdLength > 0 ? instIdLength : 0) : width;
        if (n > 0) std::memcpy(key, instId, static_cast<size_t>(n));
        auto* node = reinterpret_cast<ScencfKeyNode*>(probe);
        scencfKeyInit(node, r->spec->caseRule == SCENCF_KEY_EXACT ? SCENCF_KEY_EXACT : 73, nullptr, key, width);
        auto* found = static_cast<ScencfKeyNode*>(s->avl->find(r->keys, node));
        if (found == nullptr) continue;
        // The tree node gives the key's first row and row count, which set the range for the reads
        // below.
        r->firstRow = found->firstRow;
        r->keyRows = found->rowCount;
        readNextKeyId(state, r);
        // These buffers belong to the reader and are reused for the next position, so what the
        // last one left must be cleared before the read.
        std::memset(r->stateCounts, 0, sizeof(int32_t) * static_cast<size_t>(r->totalStates));
        std::memset(r->stateOffsets, 0, sizeof(int32_t) * static_cast<size_t>(r->totalStates));
        for (int32_t k = 0; k < r->maxKeyRows; ++k) r->ids[k] = -1;
        std::memset(r->values, 0, sizeof(double) * static_cast<size_t>(r->maxKeyRows) * (r->objKind == SCENCF_OBJ_CASHFLOW ? 2 : 1));
        setScenCfOffsets(state, r);
        readScenCfDataForOneKeyId(state, r);
        // A key whose rows place nothing is left out just like a key not found.
        if (r->placed == 0) continue;
        // The reader's index names the object, in the order TwvSendScenCfObjInfo described them;
        // as no index is negative, -1 can end the list.
        w.i32(i);
        w.i32(r->keyWidth);
        w.bytes(key, r->keyWidth);
        w.bytes(r->stateOffsets, int64_t{4} * r->totalStates);
        w.bytes(r->stateCounts, int64_t{4} * r->totalStates);
        w.i32(r->placed);
        w.bytes(r->ids, int64_t{4} * r->placed);
        // Only the filled part is sent, not maxKeyRows entries. A cash flow object has two doubles
        // per entry, so 5 placed make 80 bytes.
        w.bytes(r->values, int64_t{8} * r->placed * (r->objKind == SCENCF_OBJ_CASHFLOW ? 2 : 1));
        total += r->placed;
    }
    w.i32(-1);
    return total;
}

// Handles are set to null once closed, so a repeated call, such as the one from TwvDestroyScenCf,
// does nothing more.
void TwvCloseScenCfDataSets(RGRDStr* state) {
    ScenCfState* s = TwvScenCfState(state);
    if (s == nullptr || s->readers == nullptr) return;
    for (int32_t i = 0; i < s->count; ++i) {
        ScenCfObjReader* r = &s->readers[i];
        if (r->binding != nullptr) xvgett(r->binding);
        r->binding = nullptr;
        if (r->table != nullptr) xoclose(r->table, 0);
        r->table = nullptr;
    }
}

void TwvDestroyScenCf(RGRDStr* state) {
    ScenCfState* s = TwvScenCfState(state);
    if (s == nullptr) return;
    TwvCloseScenCfDataSets(state);
    if (s->readers != nullptr) {
        for (int32_t i = 0; i < s->count; ++i) {
            ScenCfObjReader* r = &s->readers[i];
            // The trees are destroyed through s->avl, so it can be released only after this loop;
            // the pool goes last.
            if (r->valTypes != nullptr) s->avl->destroy(r->valTypes);
            if (r->keys != nullptr) s->avl->destroy(r->keys);
            DestroyScenHorizLookup(r->lookup);
        }
    }
    if (s->avl != nullptr) s->avl->base.release(&s->avl->base);
    if (s->pool != nullptr) s->pool->destroy(s->pool);
    state->scenCf = nullptr;
}
