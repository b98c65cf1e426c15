/*
** The runtime's lookups of a query's stress scenarios: records allocated
** for the grid node, hashes by full key (name, version, result set), by
** name and version, by name and result set and by name alone, rebuilt
** when the list changed, with partial keys shared by two scenarios marked
** ambiguous; removal of dynamic scenarios; extra statistic numbers. The
** grid node and the query-value functions call these.
*/
#include "rskqscen.h"

#include <cstring>

#include "cmpexecutor.h"
#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "qovmtrack.h"
#include "qovrskhash.h"
#include "qovrskinst.h"
#include "qovrskrec.h"
#include "qovtwvutil.h"
#include "rskfnlib.h"

namespace {

constexpr int32_t W_LIST = QRI_W_SCENLIST, W_H1 = 141, W_H2 = 142, W_H3 = 143, W_H4 = 144, W_SETS = 145,
                  W_COUNTS = QRI_W_SCENCOUNT,
                  W_LASTID = 147, W_SETENTRIES = 135;
constexpr int32_t kSetKey = 37;               /* result-set name (32 bytes), then its number at byte 33 */

/* A result set as the lookup finds it. */
struct ResultSetEntry {
    char            key[kSetKey];
    uint8_t         pad[3];
    void*           record;    /* 40: the pricing engine's result set */
    int32_t         position;  /* 48: its position in its list */
    int32_t         reserved;
    ResultSetEntry* next;      /* the next entry of the same rebuild */
};
static_assert(offsetof(ResultSetEntry, record) == 40 && offsetof(ResultSetEntry, position) == 48);
constexpr int32_t kPart = 33;
constexpr int32_t kBuiltInStats = 38;         /* statistics 0 to 37 are built in */
constexpr int32_t kLoaderDistortions = 127;
constexpr int32_t kLoaderUserStats = 130;
constexpr int32_t kLoaderEncoding = 50;

QueryScenario*& listHead(void** inst) { return *reinterpret_cast<QueryScenario**>(&inst[W_LIST]); }
QovRskHash*& hashAt(void** inst, int32_t w) { return *reinterpret_cast<QovRskHash**>(&inst[w]); }
int32_t& scenCount(void** inst) { return reinterpret_cast<int32_t*>(&inst[W_COUNTS])[0]; }
int32_t& rebuildNeeded(void** inst) { return reinterpret_cast<int32_t*>(&inst[W_COUNTS])[1]; }
int32_t& lastId(void** inst) { return *reinterpret_cast<int32_t*>(&inst[W_LASTID]); }

/* At most one logical cube in the node's query: the name-and-version and name lookups exist. */
bool oneLogicalCube(void** inst) {
    const auto* ns = static_cast<const NodeState*>(inst[QRI_W_NODE]);
    return ns == nullptr || ns->logicalCubes <= 1;
}

QOVPool* scenPool(void** inst) {
    QOVPool* p = rskNodePool(inst);
    return p != nullptr ? p : rskInstPool(inst);
}

int32_t encoding(void** inst) {
    void** l = nullptr;
    void* op = rskLoaderOp(inst, kLoaderEncoding, &l);
    return op != nullptr ? reinterpret_cast<int32_t (*)(void**)>(op)(l) : 0;
}

/* Copies a text value without trailing blanks and zero bytes into a 33-byte key part; false when longer. */
bool keyPart(char* part, const DvxText* t) {
    if (t == nullptr || t->text == nullptr) return true;
    int32_t n = qovtwvStrip(t->text, static_cast<int32_t>(t->length));
    if (n > kPart - 1) return false;
    memcpy(part, t->text, static_cast<size_t>(n));
    return true;
}

/* Copies a NUL-terminated field into a key part. */
void fieldPart(char* part, const char* field) { memcpy(part, field, strnlen(field, kPart - 1)); }

void deleteHashes(void** inst) {
    for (int32_t w : {W_H1, W_H2, W_H3, W_H4}) {
        qovrsk_hashdelete(hashAt(inst, w));
        hashAt(inst, w) = nullptr;
    }
}

const QovrskPrivate* computeOf(void** inst) { return static_cast<const QovrskPrivate*>(inst[QRI_W_COMPUTE]); }

/* The result-set entries and their lookup freed. */
void deleteSets(void** inst) {
    qovrsk_hashdelete(hashAt(inst, W_SETS));
    hashAt(inst, W_SETS) = nullptr;
    QOVPool* pool = rskInstPool(inst);
    auto*& head = *reinterpret_cast<ResultSetEntry**>(&inst[W_SETENTRIES]);
    while (head != nullptr) {
        ResultSetEntry* n = head->next;
        pool->free(pool, head);
        head = n;
    }
}

/* A result set's 37-byte key: its name (none in index mode) and its number. */
void setKey(char* key, const char* name, int32_t nameLength, int32_t number) {
    memset(key, 0, kSetKey);
    if (name != nullptr && nameLength > 0) memcpy(key, name, static_cast<size_t>(nameLength < 32 ? nameLength : 32));
    memcpy(key + 33, &number, sizeof number);
}

/* The result-set lookup made anew from the compute context's lists; false without memory. */
bool rebuildSets(void** inst, int32_t enc) {
    const QovrskPrivate* q = computeOf(inst);
    if (q == nullptr || q->resultSets == nullptr) return true;
    deleteSets(inst);
    const int32_t sets = rskNodeResultSets(inst);
    int32_t total = 0;
    for (int32_t b = 0; b < sets; ++b)
        for (const StressResultSet* r = q->resultSets[b]; r != nullptr; r = r->next) ++total;
    QOVPool* pool = rskInstPool(inst);
    hashAt(inst, W_SETS) = qovrsk_hashcreateIgnoreCase(pool, qovrsk_hashsize(total), kSetKey, enc);
    if (hashAt(inst, W_SETS) == nullptr) return false;
    auto*& head = *reinterpret_cast<ResultSetEntry**>(&inst[W_SETENTRIES]);
    for (int32_t b = 0; b < sets; ++b) {
        int32_t n = 0;
        for (StressResultSet* r = q->resultSets[b]; r != nullptr; r = r->next, ++n) {
            char key[kSetKey];
            setKey(key, q->indexMode != 0 ? nullptr : r->name, static_cast<int32_t>(strnlen(r->name, 32)), b);
            if (qovrsk_hashfind(hashAt(inst, W_SETS), key) != nullptr) continue;
            auto* e = static_cast<ResultSetEntry*>(
                qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(ResultSetEntry), QOV_ALLOC_ZERO));
            if (e == nullptr) return false;
            memcpy(e->key, key, kSetKey);
            e->record = r;
            e->position = n;
            e->next = head;
            head = e;
            if (qovrsk_hashinsert2(hashAt(inst, W_SETS), e, e->key, nullptr) != 0) return false;
        }
    }
    return true;
}

/* Result sets by number: in index mode, and when the query has several logical cubes. */
bool byNumber(void** inst) {
    const QovrskPrivate* q = computeOf(inst);
    return !oneLogicalCube(inst) || (q != nullptr && q->indexMode != 0);
}

/* The result-set number of a scenario: its stress scenario record's, 0 without one. */
int32_t setNumber(const QueryScenario* s) {
    return s->stress != nullptr ? static_cast<const StressScenario*>(s->stress)->resultSet : 0;
}

/* The scenario's keys from its name, version and result-set name (or number). */
void buildKeys(QueryScenario* s, bool numbered) {
    memset(s->fullKey, 0, sizeof s->fullKey);
    memset(s->nameSetKey, 0, sizeof s->nameSetKey);
    fieldPart(s->fullKey, s->name);
    fieldPart(s->fullKey + kPart, s->version);
    fieldPart(s->nameSetKey, s->name);
    if (numbered) {
        const int32_t n = setNumber(s);
        memcpy(s->fullKey + 2 * kPart, &n, sizeof n);
        memcpy(s->nameSetKey + kPart, &n, sizeof n);
    } else {
        fieldPart(s->fullKey + 2 * kPart, s->resultSet);
        fieldPart(s->nameSetKey + kPart, s->resultSet);
    }
}

/* The hashes made anew from the list; false without memory. */
bool rebuild(void** inst) {
    deleteHashes(inst);
    QOVPool* pool = rskInstPool(inst);
    int32_t buckets = qovrsk_hashsize(scenCount(inst));
    int32_t enc = encoding(inst);
    bool one = oneLogicalCube(inst);
    hashAt(inst, W_H1) = qovrsk_hashcreateIgnoreCase(pool, buckets, 99, enc);
    hashAt(inst, W_H3) = qovrsk_hashcreateIgnoreCase(pool, buckets, 66, enc);
    if (one) {
        hashAt(inst, W_H2) = qovrsk_hashcreateIgnoreCase(pool, buckets, 66, enc);
        hashAt(inst, W_H4) = qovrsk_hashcreateIgnoreCase(pool, buckets, kPart, enc);
    }
    if (hashAt(inst, W_H1) == nullptr || hashAt(inst, W_H3) == nullptr ||
        (one && (hashAt(inst, W_H2) == nullptr || hashAt(inst, W_H4) == nullptr)))
        return false;
    QOVCollator* coll = rskCollation(inst);
    for (QueryScenario* s = listHead(inst); s != nullptr; s = s->next) {
        s->ambiguous = 0;
        buildKeys(s, byNumber(inst));
        if (qovrsk_hashinsert2(hashAt(inst, W_H1), s, s->fullKey, nullptr) != 0) return false;
        if (auto* other = static_cast<QueryScenario*>(qovrsk_hashfind(hashAt(inst, W_H3), s->nameSetKey)))
            other->ambiguous = 1;
        else if (qovrsk_hashinsert2(hashAt(inst, W_H3), s, s->nameSetKey, nullptr) != 0)
            return false;
        if (!one) continue;
        if (qovrsk_hashinsert2(hashAt(inst, W_H2), s, s->fullKey, nullptr) != 0) return false;
        auto* other = static_cast<QueryScenario*>(qovrsk_hashfind(hashAt(inst, W_H4), s->fullKey));
        size_t a = strnlen(s->version, kPart), b = other != nullptr ? strnlen(other->version, kPart) : 0;
        bool differs = other != nullptr &&
                       (a != b || qovtwvCompup(coll, s->version, other->version, static_cast<int32_t>(a)) != 0);
        if (other != nullptr && (other->ambiguous != 0 || differs)) other->ambiguous = 1;
        else if (qovrsk_hashinsert2(hashAt(inst, W_H4), s, s->fullKey, nullptr) != 0)
            return false;
    }
    return rebuildSets(inst, enc);
}

/* Unlinks, removes and frees one scenario of the list. */
void dropScenario(void** inst, QueryScenario* s, QueryScenario* before) {
    if (before != nullptr) before->next = s->next;
    else listHead(inst) = s->next;
    removeScenario(inst, s);
    QOVPool* pool = scenPool(inst);
    if (s->perSet != nullptr) pool->free(pool, s->perSet);
    pool->free(pool, s);
}

}  // namespace

/*
** Slot 119: count zero-filled records with their per-result-set arrays
** appended to the list, the first through the out pointer; on lack of
** memory none of them and 0x803FC002.
*/
QovStatus allocScenData(void** inst, int32_t count, QueryScenario** first) {
    *first = nullptr;
    if (count <= 0) return 0;
    QOVPool* pool = scenPool(inst);
    int32_t sets = rskNodeResultSets(inst);
    QueryScenario* head = nullptr;
    QueryScenario* tail = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        auto* s = static_cast<QueryScenario*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(QueryScenario),
                                                                QOV_ALLOC_ZERO));
        int32_t* per = static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, pool,
                                                               sizeof(int32_t) * static_cast<uint64_t>(sets),
                                                               QOV_ALLOC_ZERO));
        if (s == nullptr || per == nullptr) {
            if (s != nullptr) pool->free(pool, s);
            if (per != nullptr) pool->free(pool, per);
            while (head != nullptr) {
                QueryScenario* n = head->next;
                pool->free(pool, head->perSet);
                pool->free(pool, head);
                head = n;
            }
            return QOV_S_NOMEM;
        }
        s->perSet = per;
        if (tail != nullptr) tail->next = s;
        else head = s;
        tail = s;
    }
    QueryScenario** end = &listHead(inst);
    while (*end != nullptr) end = &(*end)->next;
    *end = head;
    scenCount(inst) += count;
    rebuildNeeded(inst) = 1;
    *first = head;
    return 0;
}

/*
** Slot 118: the first columns renumbered and, when the list changed or no
** lookup exists, the lookups rebuilt (out byte 1). A repeated id with no
** change returns at once. 0, or 0x803FC002 with every lookup deleted.
*/
QovStatus updateScenResults(void** inst, int32_t id, uint8_t* rebuilt) {
    *rebuilt = 0;
    bool same = id == lastId(inst) && rebuildNeeded(inst) == 0;
    if (same && hashAt(inst, W_H1) != nullptr) return 0;
    if (!same) {
        /* the columns restart with every change of result set */
        int32_t column = 0;
        int32_t set = 0;
        bool first = true;
        for (QueryScenario* s = listHead(inst); s != nullptr; s = s->next) {
            if (s->stress != nullptr) {
                if (!first && setNumber(s) != set) column = 0;
                set = setNumber(s);
                first = false;
            }
            s->firstColumn = column;
            column += s->columns;
        }
        if (hashAt(inst, W_H1) != nullptr && rebuildNeeded(inst) == 0) return 0;
    }
    rebuildNeeded(inst) = 0;
    lastId(inst) = id;
    if (!rebuild(inst)) {
        deleteHashes(inst);
        deleteSets(inst);
        return QOV_S_NOMEM;
    }
    *rebuilt = 1;
    return 0;
}

/*
** Slot 116: a scenario by its full key; else, with a result set and no
** version, by name and result set; without a result set by name and
** version, or without a version by name alone. Ambiguous partial keys
** and over-long parts find nothing.
*/
QueryScenario* findScenario(void** inst, const DvxText* name, const DvxText* version, const DvxText* resultSet,
                            int32_t resultSetNumber) {
    if (hashAt(inst, W_H1) == nullptr) return nullptr;
    char key[99] = {};
    const bool numbered = byNumber(inst);
    if (!keyPart(key, name) || !keyPart(key + kPart, version)) return nullptr;
    if (numbered) memcpy(key + 2 * kPart, &resultSetNumber, sizeof resultSetNumber);
    else if (!keyPart(key + 2 * kPart, resultSet)) return nullptr;
    if (auto* s = static_cast<QueryScenario*>(qovrsk_hashfind(hashAt(inst, W_H1), key))) return s;
    bool hasVersion = key[kPart] != 0;
    QueryScenario* s = nullptr;
    if (numbered || key[2 * kPart] != 0) {
        if (hasVersion) return nullptr;
        char ns[66] = {};
        memcpy(ns, key, kPart);
        memcpy(ns + kPart, key + 2 * kPart, kPart);
        s = static_cast<QueryScenario*>(qovrsk_hashfind(hashAt(inst, W_H3), ns));
        return s != nullptr && s->ambiguous == 0 ? s : nullptr;
    }
    if (hashAt(inst, W_H2) != nullptr)
        if ((s = static_cast<QueryScenario*>(qovrsk_hashfind(hashAt(inst, W_H2), key))) != nullptr) return s;
    if (hasVersion || hashAt(inst, W_H4) == nullptr) return nullptr;
    s = static_cast<QueryScenario*>(qovrsk_hashfind(hashAt(inst, W_H4), key));
    return s != nullptr && s->ambiguous == 0 ? s : nullptr;
}

/*
** Slot 117: a result set by its number and name (the number alone in
** index mode), with its position in its list; null and -1 when there is
** none, and null alone when there is no lookup yet. An over-long name
** finds nothing.
*/
void* findResultSet(void** inst, int32_t number, const DvxText* name, int32_t* position) {
    QovRskHash* h = hashAt(inst, W_SETS);
    if (h == nullptr) return nullptr;
    const QovrskPrivate* q = computeOf(inst);
    const bool byNumber = q != nullptr && q->indexMode != 0;
    const int32_t n = !byNumber && name != nullptr && name->text != nullptr
                          ? qovtwvStrip(name->text, static_cast<int32_t>(name->length))
                          : 0;
    char key[kSetKey];
    setKey(key, byNumber ? nullptr : name != nullptr ? name->text : nullptr, n, number);
    auto* e = n <= 32 ? static_cast<ResultSetEntry*>(qovrsk_hashfind(h, key)) : nullptr;
    if (position != nullptr) *position = e != nullptr ? e->position : -1;
    return e != nullptr ? e->record : nullptr;
}

/* Slot 104: the scenario's keys out of the lookups; the lookups rebuilt at the next update. */
void removeScenario(void** inst, QueryScenario* s) {
    if (hashAt(inst, W_H1) == nullptr || s == nullptr) return;
    qovrsk_hashremove(hashAt(inst, W_H1), s->fullKey);
    qovrsk_hashremove(hashAt(inst, W_H3), s->nameSetKey);
    if (hashAt(inst, W_H2) != nullptr) qovrsk_hashremove(hashAt(inst, W_H2), s->fullKey);
    if (hashAt(inst, W_H4) != nullptr && s->resultSet[0] == 0) qovrsk_hashremove(hashAt(inst, W_H4), s->fullKey);
    rebuildNeeded(inst) = 1;
}

/*
** Slot 120: the dynamic scenarios at the given positions (counted from the
** first dynamic one; the caller's positions are made whole-list positions)
** removed, or every scenario when the positions are not fewer than them.
*/
QovStatus deleteDynamicScens(void** inst, int32_t count, int32_t* positions) {
    if (count <= 0) return 0;
    int32_t leading = 0;
    for (QueryScenario* s = listHead(inst); s != nullptr && s->resultSet[0] != 0; s = s->next) ++leading;
    for (int32_t i = 0; i < count; ++i) positions[i] += leading;
    int32_t total = scenCount(inst);
    if (count >= total) {
        while (listHead(inst) != nullptr) dropScenario(inst, listHead(inst), nullptr);
        scenCount(inst) = 0;
        return 0;
    }
    QOVPool* pool = scenPool(inst);
    auto* marks = static_cast<int32_t*>(qovmAllocTracker(__FILE__, __LINE__, pool,
                                                          sizeof(int32_t) * static_cast<uint64_t>(total),
                                                          QOV_ALLOC_ZERO));
    if (marks == nullptr) return QOV_S_NOMEM;
    for (int32_t i = 0; i < count; ++i)
        if (positions[i] >= 0 && positions[i] < total) marks[positions[i]] = 1;
    QueryScenario* before = nullptr;
    QueryScenario* s = listHead(inst);
    for (int32_t at = 0; s != nullptr; ++at) {
        QueryScenario* next = s->next;
        if (at < total && marks[at] != 0) dropScenario(inst, s, before);
        else before = s;
        s = next;
    }
    pool->free(pool, marks);
    scenCount(inst) = total - count;
    return 0;
}

/* The number of an extra statistic: 38 on through the distortion measures, then the user statistics; -1. */
int32_t getExtraStatIndex(void** loader, const char* name, int32_t length, QOVCollator* coll) {
    if (loader == nullptr || name == nullptr) return -1;
    DistortionMeasure* dm = nullptr;
    UserStatistic* us = nullptr;
    auto dms = reinterpret_cast<int32_t (*)(void**, DistortionMeasure**)>(loader[kLoaderDistortions]);
    auto uss = reinterpret_cast<int32_t (*)(void**, UserStatistic**)>(loader[kLoaderUserStats]);
    if (dms == nullptr || dms(loader, &dm) != 0) return -1;
    int32_t n = kBuiltInStats;
    for (; dm != nullptr; dm = dm->next, ++n)
        if (dm->nameLen == length && qovtwvCompup(coll, dm->name, name, length) == 0) return n;
    if (uss == nullptr || uss(loader, &us) != 0) return -1;
    for (; us != nullptr; us = us->next, ++n)
        if (us->nameLen == length && qovtwvCompup(coll, us->name, name, length) == 0) return n;
    return -1;
}
