/*
** The FX-spot store of andrith (slots 49 to 53): lookups from a currency
** code to its rate, one per index the grid node chooses, and the list of
** every rate stored, which the node reads back to pass on.
*/
#include <cstring>

#include "qov/ext/qoveaa.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "skmem.h"

namespace {

QOVPool* poolOf(void** inst) { return static_cast<QOVPool*>(inst[QRI_W_POOL]); }
int32_t& lookupCount(void** inst) { return *reinterpret_cast<int32_t*>(&inst[QRI_W_FXLOOKUPCNT]); }
int32_t& storedCount(void** inst) { return *reinterpret_cast<int32_t*>(&inst[QRI_W_FXSTOREDCNT]); }
QoveaaTable** lookups(void** inst) { return static_cast<QoveaaTable**>(inst[QRI_W_FXLOOKUPS]); }

/* A new stored rate from the instance pool, not yet listed; null without memory. */
StoredFxSpot* newSpot(void** inst, const char* code, double rate) {
    auto* s = static_cast<StoredFxSpot*>(
        qovmAllocTracker(__FILE__, __LINE__, poolOf(inst), sizeof(StoredFxSpot), QOV_ALLOC_ZERO));
    if (s == nullptr) return nullptr;
    memcpy(s->currency, code, 3);
    s->rate = rate;
    return s;
}

/* Puts a stored rate at the head of the list and counts it. */
void listSpot(void** inst, StoredFxSpot* s) {
    s->next = static_cast<StoredFxSpot*>(inst[QRI_W_FXSTORED]);
    inst[QRI_W_FXSTORED] = s;
    ++storedCount(inst);
}

/* Inserts a new rate into a lookup: 0 inserted (and listed), 1 present (freed), else 0x803FC002. */
QovStatus insertSpot(void** inst, QoveaaTable* t, const char* code, double rate) {
    StoredFxSpot* s = newSpot(inst, code, rate);
    if (s == nullptr) return QOV_S_NOMEM;
    int32_t r = t->insert(t, s->currency, s, 0);
    if (r == QOVEAA_INSERTED) {
        listSpot(inst, s);
        return QOV_OK;
    }
    poolOf(inst)->free(poolOf(inst), s);
    return r == QOVEAA_PRESENT ? 1 : QOV_S_NOMEM;
}

}  // namespace

extern "C" {

/* Slot 49: count lookups from qoveaa, 3-byte character keys of 24-byte records; 0 or 0x803FC002. */
QovStatus InitFxSpotLookup(void** inst, int32_t count) {
    auto* aa = static_cast<QoveaaExt*>(inst[QRI_W_AAEXT]);
    if (aa == nullptr || count < 1) return QOV_S_BADARG;
    /* the lookups of an earlier call go; the rates they held stay listed */
    for (int32_t i = 0; lookups(inst) != nullptr && i < lookupCount(inst); ++i)
        if (lookups(inst)[i] != nullptr) lookups(inst)[i]->destroy(lookups(inst)[i]);
    inst[QRI_W_FXLOOKUPS] = nullptr;
    lookupCount(inst) = 0;
    auto** t = static_cast<QoveaaTable**>(qovmAllocTracker(
        __FILE__, __LINE__, poolOf(inst), sizeof(QoveaaTable*) * static_cast<uint64_t>(count), QOV_ALLOC_ZERO));
    if (t == nullptr) return QOV_S_NOMEM;
    inst[QRI_W_FXLOOKUPS] = t;
    lookupCount(inst) = count;
    for (int32_t i = 0; i < count; ++i) {
        QoveaaParams p{};
        p.kind = QOVEAA_KIND_HASHED;
        t[i] = aa->create(aa, &p, 0);
        if (t[i] == nullptr || t[i]->setKey(t[i], 3, 1) != QOV_OK ||
            t[i]->setLengths(t[i], 3, static_cast<int32_t>(sizeof(StoredFxSpot))) != QOV_OK)
            return QOV_S_NOMEM;
    }
    return QOV_OK;
}

/* Slot 50: a new currency into lookup 0 and the stored list; a known one keeps its rate. */
QovStatus StoreFxSpot(void** inst, const char* code, double rate) {
    if (lookups(inst) == nullptr || lookups(inst)[0] == nullptr) return QOV_S_BADARG;
    QovStatus st = insertSpot(inst, lookups(inst)[0], code, rate);
    return st == 1 ? QOV_OK : st;
}

/* Slot 51: the stored count and list (null when empty). */
void GetStoredFXSpots(void** inst, int32_t* count, StoredFxSpot** list) {
    *count = storedCount(inst);
    *list = *count != 0 ? static_cast<StoredFxSpot*>(inst[QRI_W_FXSTORED]) : nullptr;
}

/*
** Slot 52: the rate of a code in lookup index: 1.0 when that lookup was
** not made; the missing value and 0x803FC009 when the code is absent or
** the index lies outside the lookups.
*/
QovStatus GetStoredFxSpotValue(void** inst, int32_t index, const char* code, double* rate) {
    *rate = skMissVal('.');
    if (index < 0 || index >= lookupCount(inst) || lookups(inst) == nullptr) return QOV_S_BADARG;
    QoveaaTable* t = lookups(inst)[index];
    if (t == nullptr) {
        *rate = 1.0;
        return QOV_OK;
    }
    void* v = nullptr;
    if (t->find(t, code, 0, &v) != QOV_OK || v == nullptr) return QOV_S_BADARG;
    *rate = static_cast<StoredFxSpot*>(v)->rate;
    return QOV_OK;
}

/* Slot 53: count codes (3 bytes each) with their rates into lookup index; known codes keep their rate. */
QovStatus SetFxSpotLookup(void** inst, int32_t index, int32_t count, const char* codes, const double* rates) {
    if (index < 0 || index >= lookupCount(inst) || lookups(inst) == nullptr || lookups(inst)[index] == nullptr)
        return QOV_S_BADARG;
    for (int32_t i = 0; i < count; ++i) {
        QovStatus st = insertSpot(inst, lookups(inst)[index], codes + 3 * static_cast<int64_t>(i), rates[i]);
        if (st != QOV_OK && st != 1) return st;
    }
    return QOV_OK;
}

}  // extern "C"
