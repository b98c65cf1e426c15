/*
** The runtime's scenario cash-flow objects: entries by object name (one
** object for all result sets or one per result set), the key lookups of
** the objects that methods read by key, and state indexes by scenario and
** horizon through each object's scenario-horizon lookup. The grid node
** hands the objects over (slots 13, 14); the reading functions look them
** up while pricing (slots 15 to 20).
*/
#include "rskscencf.h"

#include <cstring>

#include "qovjnl.h"
#include "qovmtrack.h"
#include "qovrskinst.h"
#include "rskfnlib.h"

namespace {

constexpr int32_t kLoaderEncoding = 50;
constexpr int32_t kLoaderScenCfInfo = 192;
constexpr int32_t kLoaderJournal = 200;
constexpr int32_t kOldObjects = 73;           /* stores below this version lack the extra fields */
constexpr int32_t kCaseSensitive = 83;        /* "S" */
constexpr QovStatus kShuttingDown = 0x84BFF90Eu;

QovRskHash* entryHash(void** inst) { return static_cast<QovRskHash*>(inst[QRI_W_SCENCF]); }
int32_t& entryCount(void** inst) { return *reinterpret_cast<int32_t*>(&inst[QRI_W_SCENCFCNT]); }

void** loaderOf(void** inst) { return static_cast<void**>(inst[QRI_W_SEFRANE]); }

int32_t loaderEncoding(void** inst) {
    void** l = loaderOf(inst);
    return l != nullptr && l[kLoaderEncoding] != nullptr ? reinterpret_cast<int32_t (*)(void**)>(l[kLoaderEncoding])(l) : 0;
}

QOVJournal* loaderJournal(void** inst) {
    void** l = loaderOf(inst);
    return l != nullptr ? static_cast<QOVJournal*>(l[kLoaderJournal]) : nullptr;
}

ScenCfDesc* scenCfInfo(void** inst, const char* name) {
    void** l = loaderOf(inst);
    if (l == nullptr || l[kLoaderScenCfInfo] == nullptr) return nullptr;
    return reinterpret_cast<ScenCfDesc* (*)(void**, const char*)>(l[kLoaderScenCfInfo])(l, name);
}

/* A new entry of an object's name with its per-result-set array; null without memory. */
ScenCfEntry* newEntry(void** inst, const ScenCfDataRecord& o) {
    QOVPool* pool = rskInstPool(inst);
    int32_t sets = rskNodeResultSets(inst);
    auto* e = static_cast<ScenCfEntry*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(ScenCfEntry), QOV_ALLOC_ZERO));
    if (e == nullptr) return nullptr;
    e->perSet = static_cast<ScenCfDataRecord**>(
        qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(ScenCfDataRecord*) * static_cast<uint64_t>(sets), QOV_ALLOC_ZERO));
    if (e->perSet == nullptr) return nullptr;
    e->info = scenCfInfo(inst, o.name);
    return e;
}

/* The state index of a lookup, plus one when found. */
int32_t stateOf(ScenCfDataRecord* o, int32_t scenario, int32_t key, double horizon) {
    int32_t i = GetStateIdxByHoriz(o->states, scenario, key, horizon);
    return i >= 0 ? i + 1 : i;
}

}  // namespace

/*
** Slot 13: each object into its name's entry, for one result set or (a
** negative index) all of them; an entry holding an object for all result
** sets ignores later ones. Objects of stores below version 73 take the
** name count and names of the environment's record. 0, or 0x803FC002.
*/
QovStatus SetScenCfData(void** inst, int32_t count, ScenCfDataRecord* objects, int32_t resultSet) {
    if (entryHash(inst) == nullptr) {
        inst[QRI_W_SCENCF] = qovrsk_hashcreateIgnoreCase(rskInstPool(inst), 1000, -1, loaderEncoding(inst));
        if (entryHash(inst) == nullptr) return QOV_S_NOMEM;
    }
    int32_t sets = rskNodeResultSets(inst);
    for (int32_t i = 0; i < count; ++i) {
        ScenCfDataRecord& o = objects[i];
        auto* e = static_cast<ScenCfEntry*>(qovrsk_hashfind(entryHash(inst), o.name));
        if (e == nullptr) {
            e = newEntry(inst, o);
            if (e == nullptr || qovrsk_hashinsert2(entryHash(inst), e, o.name, nullptr) != 0) return QOV_S_NOMEM;
            ++entryCount(inst);
        }
        if (e->all != nullptr) continue;
        if (resultSet < 0) e->all = &o;
        else if (resultSet < sets) e->perSet[resultSet] = &o;
        else continue;
        o.entry = e;
        int32_t version = rskNodeCubeVersion(inst, resultSet < 0 ? 0 : resultSet);
        if (version >= 0 && version < kOldObjects && e->info != nullptr) {
            o.extraNumber = e->info->nameCount;
            o.extraValue = e->info->names;
        }
    }
    return 0;
}

/*
** The key lookup of one object: its groups by key (case-sensitive when the
** environment's record asks for it), the first group of a repeated key
** kept with messages 429 and 430 to the journal the object names.
*/
QovStatus SetupScenCfKeyIdLookupOneObj(void** inst, ScenCfDataRecord* o) {
    if (o == nullptr || o->groupCount <= 0) return 0;
    ScenCfDesc* info = o->entry != nullptr ? o->entry->info : nullptr;
    if (info == nullptr) {
        if (QOVJournal* j = loaderJournal(inst); j != nullptr) qovlStatusToJnl(j, QOV_LVL_WARN, rskMsg(428), o->name);
        return 0;
    }
    int32_t buckets = qovrsk_hashsize(o->groupCount);
    o->keyLookup = info->caseRule == kCaseSensitive
                       ? qovrsk_hashcreate(rskInstPool(inst), buckets, o->keyLength)
                       : qovrsk_hashcreateIgnoreCase(rskInstPool(inst), buckets, o->keyLength, loaderEncoding(inst));
    if (o->keyLookup == nullptr) return QOV_S_NOMEM;
    for (int32_t g = 0; g < o->groupCount; ++g) {
        const char* key = o->keys + static_cast<int64_t>(g) * o->keyLength;
        if (qovrsk_hashfind(o->keyLookup, key) != nullptr) {
            QOVJournal* j = o->journalSelector == 1 ? rskNodeJournal(inst)
                          : o->journalSelector == 2 ? loaderJournal(inst)
                                                    : nullptr;
            if (j != nullptr) {
                qovlStatusToJnl(j, QOV_LVL_WARN, rskMsg(429));
                qovlStatusToJnl(j, QOV_LVL_WARN, rskMsg(430), o->name, o->keyLength, key);
            }
            continue;
        }
        if (qovrsk_hashinsert2(o->keyLookup, o->groups[g], key, nullptr) != 0) return QOV_S_NOMEM;
    }
    return 0;
}

/*
** Slot 14: the key lookups of the objects of every entry that methods read
** by key (the object for all result sets, else each result set's). Lack
** of memory is journaled and answered with 0x84BFF90E.
*/
QovStatus SetupScenCfKeyIdLkup(void** inst) {
    QovRskHash* h = entryHash(inst);
    if (h == nullptr) return 0;
    int32_t sets = rskNodeResultSets(inst);
    QovStatus st = 0;
    for (QovRskEntry* n = h->first; n != nullptr && st == 0; n = n->next) {
        auto* e = static_cast<ScenCfEntry*>(n->value);
        if (e->keyLookupWanted == 0) continue;
        if (e->all != nullptr) {
            st = SetupScenCfKeyIdLookupOneObj(inst, e->all);
            continue;
        }
        for (int32_t s = 0; s < sets && st == 0; ++s)
            if (e->perSet[s] != nullptr) st = SetupScenCfKeyIdLookupOneObj(inst, e->perSet[s]);
    }
    if (st == QOV_S_NOMEM) {
        if (QOVJournal* j = static_cast<QOVJournal*>(inst[QRI_W_JOURNAL]); j != nullptr)
            qovlStatusToJnl(j, QOV_LVL_ERROR, QOV_S_NOMEM);
        return kShuttingDown;
    }
    return st;
}

/* Slot 15: the entry's object for all result sets, else the one of the slot's result set. */
ScenCfDataRecord* GetScenCfObject(void** inst, int32_t slot, ScenCfEntry* e) {
    if (e == nullptr) return nullptr;
    if (e->all != nullptr) return e->all;
    int32_t set = rskPricingCube(inst, slot);
    return set >= 0 && set < rskNodeResultSets(inst) ? e->perSet[set] : nullptr;
}

/* Slot 16: the entry of a text value's name (at most 39 characters), or null. */
ScenCfEntry* LookupScenCfName(void** inst, const DvxText* name) {
    QovRskHash* h = entryHash(inst);
    if (h == nullptr || name == nullptr || name->text == nullptr || name->length < 0 || name->length > 39) return nullptr;
    char key[40];
    memcpy(key, name->text, static_cast<size_t>(name->length));
    key[name->length] = 0;
    return static_cast<ScenCfEntry*>(qovrsk_hashfind(h, key));
}

/* Slot 17. */
int32_t GetNumScenCfObjects(void** inst) { return entryCount(inst); }

/*
** Slot 18: one object record per entry in insertion order (the object for
** all result sets, else result set 0's; zero-filled without either).
*/
QovStatus GetScenCfObjects(void** inst, int32_t* count, ScenCfDataRecord** out) {
    *count = 0;
    *out = nullptr;
    QovRskHash* h = entryHash(inst);
    int32_t n = entryCount(inst);
    if (h == nullptr || n <= 0) return 0;
    auto* objs = static_cast<ScenCfDataRecord*>(qovmAllocTracker(__FILE__, __LINE__, rskInstPool(inst),
                                                              sizeof(ScenCfDataRecord) * static_cast<uint64_t>(n),
                                                              QOV_ALLOC_ZERO));
    if (objs == nullptr) return QOV_S_NOMEM;
    int32_t i = 0;
    for (QovRskEntry* q = h->first; q != nullptr && i < n; q = q->next, ++i) {
        auto* e = static_cast<ScenCfEntry*>(q->value);
        ScenCfDataRecord* o = e->all != nullptr ? e->all : e->perSet[0];
        if (o != nullptr) objs[i] = *o;
    }
    *count = n;
    *out = objs;
    return 0;
}

/* Slot 19: the state of scenario 0 at a horizon, plus one; 0 for a missing horizon, -1 without a lookup. */
int32_t GetHorizStateIdx(void**, ScenCfDataRecord* o, double horizon) {
    if (horizon != horizon) return 0;
    if (o == nullptr || o->states == nullptr) return -1;
    int32_t key = o->horizonMode == 1 ? static_cast<int32_t>(horizon) : 0;
    return stateOf(o, 0, key, horizon);
}

/* Slot 20: the state of a scenario at a horizon by the object's horizon mode, plus one. */
int32_t GetScenStateIdx(void**, ScenCfDataRecord* o, int32_t scenario, double horizon) {
    if (o == nullptr || o->states == nullptr) return -1;
    if (o->horizonMode == 0) return scenario + 1;
    if (o->horizonMode != 1 && o->horizonMode != 2) return 0;
    if (horizon != horizon) return -1;
    int32_t key = o->horizonMode == 1 ? static_cast<int32_t>(horizon) : 0;
    return stateOf(o, scenario, key, horizon);
}
