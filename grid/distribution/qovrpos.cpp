/*
** Positions on the grid: dealing on the General (the block rule over the
** slots of the active Captains, the group-by rule), the step-12 stream of
** both roles, and the Captain's pricing pass that receives, keeps and
** prices its rows. The node step tables call the stream and the pass.
*/
#include "grid/distribution/qovrpos.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/pricing-setup/ostrel_setup.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/qovrexchange.h"
#include "grid/query/qovrskccvars.h"
#include "grid/standin/standin.h"
#include "methods/qovrskutil.h"
#include "grid/distribution/qovrscencf.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "support/qovrskhash.h"

namespace {

/* The row's key bytes without leading and trailing blanks. */
void stripBlanks(const uint8_t*& p, int32_t& n) {
    while (n > 0 && (p[0] == ' ' || p[0] == 0)) { ++p; --n; }
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
}

/* First slot and slot count of the group-by rule. */
void groupSlots(const NodeState* ns, int32_t* first, int32_t* count) {
    if (ns->slotLast >= 0) {
        *first = ns->slotFirst < 0 ? 0 : ns->slotFirst;
        *count = ns->slotLast - *first + 1;
    } else {
        *first = 0;
        *count = ns->activeCount;
    }
    if (*count < 1) *count = 1;
}

int32_t threadsOf(const NodeState* ns) { return ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode; }

}  // namespace

void posSetGroupBy(NodeState* ns, int32_t index) {
    ns->groupOffset = -1;
    ns->groupLength = 0;
    ns->groupNumeric = 0;
    if (index < 0 || index >= ns->posVarCount || ns->posVars == nullptr) return;
    const NameInfo& v = ns->posVars[index];
    if (v.attr[0] < 1 || v.attr[1] < 0) return;
    ns->groupOffset = v.attr[1];
    ns->groupLength = v.attr[0];
    ns->groupNumeric = v.kind != 0 && v.kind != 2 && v.attr[0] == 8 ? 1 : 0;
}

QovStatus posCheckDealing(NodeState* ns) {
    const int32_t V = ns->activeCount, F = ns->slotFirst, E = ns->slotLast;
    const bool fOk = F == -1 || (F >= 0 && F < V);
    const bool eOk = E == -1 || (E >= 0 && E < V && (F == -1 || F <= E));
    if (V >= 1 && fOk && eOk) return QOV_OK;
    if (ns->taskJnl != nullptr)
        qovlMessageToJnl(ns->taskJnl, QOV_LVL_ERROR,
                         L"The position dealing slots %d to %d do not fit the %d active worker nodes.", 0, F, E, V);
    return QOV_S_BADARG;
}

PosBlockParams posBlockParams(const NodeState* ns, int32_t total) {
    PosBlockParams b{0, 0, 0};
    const int64_t S = ns->options.positionGroup;
    const bool buckets = ns->mit != nullptr && ns->mit->buck.nextBucket > 0 && ns->posIdLength > 0;
    if (ns->allStates == 0 || S <= 1 || total < 0 || buckets) return b;
    const int32_t F = ns->slotFirst, E = ns->slotLast;
    int64_t v = E >= 0 && F >= 0 && E >= F ? static_cast<int64_t>(E) - F + 1 : ns->activeCount;
    if (v < 1) v = 1;
    const int64_t R = total % (S * v);
    b.P = static_cast<int32_t>(total - R);
    b.Q = static_cast<int32_t>(R / v);
    b.lastRow = static_cast<int32_t>(total - R % v);
    return b;
}

int32_t GenGetGroupbyNode(GeneralNode* g, const uint8_t* row, int32_t offset, int32_t length,
                          PosGroupCounters* counters, int32_t* threadOut) {
    if (offset < 0) return -1;
    const NodeState* ns = g->node;
    int32_t first = 0, count = 1;
    groupSlots(ns, &first, &count);
    const int32_t threads = threadsOf(ns);
    bool present = false;
    uint64_t number = 0;
    const uint8_t* key = row + offset;
    int32_t keyLength = length;
    if (ns->groupNumeric != 0) {
        double v = 0;
        memcpy(&v, key, sizeof v);
        present = !std::isnan(v) && v >= 0 && v <= 4294967295.0;
        if (present) number = static_cast<uint32_t>(v);
    } else {
        stripBlanks(key, keyLength);
        present = keyLength > 0;
    }
    int32_t slot = 0, thread = -1;
    if (!present) {
        if (counters->slot < 0) counters->slot = 0;
        if (counters->thread < 0) counters->thread = 0;
        if (++counters->slot >= count) {
            counters->slot = 0;
            if (++counters->thread >= threads) counters->thread = 0;
        }
        slot = counters->slot;
        thread = counters->thread;
    } else {
        const uint32_t modulus = static_cast<uint32_t>(ns->groupByThread != 0 ? static_cast<int64_t>(count) * threads : count);
        const uint32_t h = ns->groupNumeric != 0 ? static_cast<uint32_t>(number % modulus)
                                                : namehash_murmur3(key, keyLength, modulus);
        if (ns->groupByThread != 0) {
            thread = static_cast<int32_t>(h % static_cast<uint32_t>(threads));
            slot = static_cast<int32_t>(h / static_cast<uint32_t>(threads));
        } else {
            slot = static_cast<int32_t>(h);
        }
    }
    if (threadOut != nullptr) *threadOut = thread;
    return g->activeList[first + slot];
}

namespace {

/* Bytes of an id without its trailing blanks and NULs. */
int32_t idBytes(const uint8_t* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    return n;
}

/* The placement context of the mitigants and netting sets, its settings filled at first use; null without memory. */
BuckCtx* buckOf(GeneralNode* g) {
    NodeState* ns = g->node;
    MitStore* s = mitStoreOf(ns);
    if (s == nullptr) return nullptr;
    BuckCtx& b = s->buck;
    if (b.pool == nullptr) {
        b.pool = ns->base.pool;
        b.journal = ns->taskJnl;
        b.netting = ns->nettingSetting;
        b.mitigants = ns->options.mitCount;
        b.receiving = g->active;
        b.slots = ns->captains;
        b.receivingCount = ns->activeCount;
        b.exposureOffset = s->exposureOffset;
        b.exposureLength = s->exposureLength;
        b.mitigantOffset = s->mitigantOffset;
        b.mitigantLength = s->mitigantLength;
    }
    return &b;
}

/* The mitigation rows made buckets and the rows carry a position id. */
bool bucketFlag(const NodeState* ns) { return ns->mit != nullptr && ns->mit->buck.nextBucket > 0 && ns->posIdLength > 0; }
/* The rows carry a netting-set id the dealing places by. */
bool netSetField(const NodeState* ns) { return ns->nettingSetting != 0 && ns->netSetLength > 0 && ns->netSetOffset >= 0; }

/* findCaptain as a dealing rule: -2 without memory, the first active Captain for a rank out of range. */
int32_t placed(GeneralNode* g, const uint8_t* id, int32_t idLength, const uint8_t* set, int32_t setLength) {
    BuckCtx* b = buckOf(g);
    const int32_t r = b == nullptr ? -1
                                   : findCaptain(b, reinterpret_cast<const char*>(id), idLength,
                                                 reinterpret_cast<const char*>(set), setLength, nullptr);
    if (r < 0) return -2;
    return r < g->node->captains ? r : g->node->firstActive;
}

/* The netting-set and bucket rules for a row; -1 when neither applies. */
int32_t placedRow(GeneralNode* g, const uint8_t* row) {
    const NodeState* ns = g->node;
    const bool buckets = bucketFlag(ns);
    const uint8_t* id = buckets ? row + ns->posIdOffset : nullptr;
    const int32_t idLength = buckets ? ns->posIdLength : 0;
    if (netSetField(ns)) return placed(g, id, idLength, row + ns->netSetOffset, ns->netSetLength);
    if (buckets) return placed(g, id, idLength, nullptr, 0);
    return -1;
}

}  // namespace

int32_t gen_get_next_cap_for_dist(GeneralNode* g, int32_t k, const PosBlockParams& block, const uint8_t* row,
                                  PosDealCursor* cursor, PosGroupCounters* counters, int32_t* threadOut) {
    NodeState* ns = g->node;
    if (ns->groupOffset >= 0) return GenGetGroupbyNode(g, row, ns->groupOffset, ns->groupLength, counters, threadOut);
    if (threadOut != nullptr) *threadOut = -1;
    if (const int32_t r = placedRow(g, row); r != -1) return r;
    const int32_t V = ns->activeCount < 1 ? 1 : ns->activeCount;
    const int32_t F = ns->slotFirst, E = ns->slotLast;
    if (cursor->started == 0) {
        cursor->started = 1;
        if (F == -1) {
            cursor->low = 0;
            cursor->high = V - 1;
            GridFunctionSlots* t = ostrelTable();
            const int64_t seconds = t != nullptr && t->clockMs != nullptr ? t->clockMs() / 1000 : 0;
            int64_t pick = (static_cast<int64_t>(getpid()) ^ seconds) % V;
            if (pick < 0) pick += V;
            cursor->current = static_cast<int32_t>(pick);
            if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0 && ns->taskJnl != nullptr)
                qovlMessageToJnl(ns->taskJnl, QOV_LVL_NOTE, L"The first position was distributed to worker node %d.", 0,
                                 g->activeList[cursor->current]);
        } else {
            cursor->current = F;
            cursor->low = E != -1 ? F : 0;
            cursor->high = E != -1 ? E : V - 1;
        }
    } else if (k == 1) {
        cursor->current = cursor->low;
    } else {
        const int32_t S = ns->options.positionGroup;
        const bool stay = S > 1 && ((k <= block.P && k % S != 0) ||
                                    (k > block.P && k <= block.lastRow && block.Q > 0 && k % block.Q != 0));
        if (!stay) cursor->current = cursor->current >= cursor->high ? cursor->low : cursor->current + 1;
    }
    return g->activeList[cursor->current];
}

/* ===================================================== The position stream */

int32_t posMapFits(const uint32_t* map, int64_t L) {
    if (map == nullptr) return 1;
    auto width = [](uint32_t kind) -> int64_t {
        switch (kind) {
        case QOVG_KIND_INT64: case QOVG_KIND_DOUBLE: case QOVG_KIND_FIELD8: case QOVG_KIND_WORD64: case QOVG_KIND_SIZE:
            return 8;
        case QOVG_KIND_INT32: case QOVG_KIND_INT: return 4;
        case QOVG_KIND_CHAR: return 1;
        case QOVG_KIND_WCHAR: return static_cast<int64_t>(sizeof(QOVChar));
        default: return 0;
        }
    };
    int32_t words = 0;
    while (words < (1 << 20) && map[words] != 0) ++words;
    if (words == 0) return 0;
    if (words == 1 && qovgMapCount(map[0]) == 0) {
        const int64_t w = width(qovgMapKind(map[0]));
        return w > 0 && L % w == 0 ? 1 : 0;
    }
    const bool record = qovgMapKind(map[0]) == QOVG_KIND_BEGIN;
    if (record && (words < 3 || qovgMapKind(map[words - 1]) != QOVG_KIND_END)) return 0;
    int64_t size = 0, widest = 1;
    for (int32_t i = record ? 1 : 0; i < (record ? words - 1 : words); ++i) {
        /* a column map's word of count 0 is one element (the client's numeric column) */
        const int64_t w = width(qovgMapKind(map[i]));
        const int64_t n = qovgMapCount(map[i]) == 0 && !record ? 1 : qovgMapCount(map[i]);
        if (w <= 0 || n == 0) return 0;
        if (record) size = (size + w - 1) / w * w;
        if (w > widest) widest = w;
        size += n * w;
    }
    if (!record) return L >= size ? 1 : 0;
    size = (size + widest - 1) / widest * widest;
    return size > 0 && L % size == 0 ? 1 : 0;
}

int32_t posOwnerSent(const NodeState* ns) {
    const bool kept = (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 &&
                      (ns->groupOffset >= 0 || ns->options.mitCount != 0);
    return kept || (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0 ? 1 : 0;
}

/* ================================================ The position-id index of the General */

namespace {

/* A variable's name without trailing blanks equals what, whatever the case. */
bool varNamed(const NameInfo& v, const char* what) {
    int32_t n = static_cast<int32_t>(sizeof v.name);
    while (n > 0 && (v.name[n - 1] == ' ' || v.name[n - 1] == 0)) --n;
    return n == static_cast<int32_t>(strlen(what)) && strncasecmp(v.name, what, static_cast<size_t>(n)) == 0;
}

/* The id's key: its bytes without trailing blanks, at least one byte. */
int32_t keyBytes(const uint8_t* id, int32_t len) {
    const int32_t n = idBytes(id, len);
    return n > 0 ? n : (len > 0 ? 1 : 0);
}

/* Rebuild the chains over count buckets (the entries keep their order within a chain); false without memory. */
bool rehash(NodeState* ns, PosIdIndex* x, uint32_t count) {
    auto* buckets = static_cast<PosIdEntry**>(ostrelAlloc(ns, static_cast<uint64_t>(count) * sizeof(PosIdEntry*)));
    if (buckets == nullptr) return false;
    /* walk each old chain from its tail so that the newer entries stay ahead of the older ones */
    for (uint32_t b = 0; x->buckets != nullptr && b < x->bucketCount; ++b) {
        PosIdEntry* reversed = nullptr;
        for (PosIdEntry* e = x->buckets[b]; e != nullptr;) {
            PosIdEntry* next = e->next;
            e->next = reversed;
            reversed = e;
            e = next;
        }
        for (PosIdEntry* e = reversed; e != nullptr;) {
            PosIdEntry* next = e->next;
            const uint32_t h = namehash(e->key, e->length, count);
            e->next = buckets[h];
            buckets[h] = e;
            e = next;
        }
    }
    ostrelFree(ns, x->buckets);
    x->buckets = buckets;
    x->bucketCount = count;
    return true;
}

}  // namespace

void posFindIdFields(NodeState* ns) {
    ns->posIdOffset = ns->netSetOffset = -1;
    ns->posIdLength = ns->netSetLength = 0;
    if (ns->options.mitCount == 0 && ns->options.runType != OSTREL_TASK_LOAD_VALUES) return;
    for (int32_t i = 0; ns->posVars != nullptr && i < ns->posVarCount; ++i) {
        const NameInfo& v = ns->posVars[i];
        if (v.attr[0] < 1 || v.attr[1] < 0) continue;
        if (varNamed(v, "INSTID")) {
            ns->posIdOffset = v.attr[1];
            ns->posIdLength = v.attr[0];
        } else if (ns->nettingSetting != 0 && varNamed(v, "NETTINGSETID")) {
            ns->netSetOffset = v.attr[1];
            ns->netSetLength = v.attr[0];
        }
    }
}

const PosIdEntry* posIndexFind(const PosIdIndex* x, const uint8_t* id, int32_t len) {
    const int32_t n = keyBytes(id, len);
    if (x == nullptr || x->buckets == nullptr || n < 1) return nullptr;
    for (const PosIdEntry* e = x->buckets[namehash(id, n, x->bucketCount)]; e != nullptr; e = e->next)
        if (e->length == n && memcmp(e->key, id, static_cast<size_t>(n)) == 0) return e;
    return nullptr;
}

QovStatus posIndexAdd(GeneralNode* g, const uint8_t* id, int32_t len, int32_t* dest) {
    NodeState* ns = g->node;
    const int32_t n = keyBytes(id, len);
    if (n < 1 || n > INT16_MAX || *dest < 0 || *dest >= ns->captains) return QOV_S_BADARG;
    PosIdIndex* x = g->posIndex;
    if (x == nullptr) {
        x = static_cast<PosIdIndex*>(ostrelAlloc(ns, sizeof(PosIdIndex)));
        if (x == nullptr) return QOV_S_NOMEM;
        x->counters = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->captains) * 4));
        const int32_t expected = ns->positionTotal >= 1 ? ns->positionTotal : ns->positionSecond >= 1 ? ns->positionSecond : 2000;
        if (x->counters == nullptr || !rehash(ns, x, static_cast<uint32_t>(qovrsk_hashsize(expected)))) {
            ostrelFree(ns, x->counters);
            ostrelFree(ns, x);
            return QOV_S_NOMEM;
        }
        g->posIndex = x;
    }
    /* a repeated id goes where the id already is; that Captain's counter numbers the new entry */
    if (const PosIdEntry* before = posIndexFind(x, id, n)) *dest = before->captain;
    auto* e = static_cast<PosIdEntry*>(ostrelAlloc(ns, sizeof(PosIdEntry)));
    uint8_t* key = e != nullptr ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(n))) : nullptr;
    if (key == nullptr) {
        ostrelFree(ns, e);
        return QOV_S_NOMEM;
    }
    memcpy(key, id, static_cast<size_t>(n));
    e->key = key;
    e->length = static_cast<int16_t>(n);
    e->captain = *dest;
    e->ordinal = x->counters[*dest]++;
    const uint32_t h = namehash(key, n, x->bucketCount);
    e->next = x->buckets[h];
    x->buckets[h] = e;
    ++x->entries;
    /* the chains stay short: past two entries a bucket the table grows (a failed growth keeps the old one) */
    if (static_cast<uint64_t>(x->entries) > 2ull * x->bucketCount && x->entries < INT32_MAX / 2)
        (void)rehash(ns, x, static_cast<uint32_t>(qovrsk_hashsize(2 * x->entries)));
    return QOV_OK;
}

QovStatus GeneralSendMitigations(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const MitStore* s = ns->mit;
    if (ns->options.mitCount == 0) return QOV_OK;
    const bool byPosition = ns->allStates != 0;
    const bool distribute = ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    QOVJournal* j = ns->taskJnl;
    BuckCtx* b = s != nullptr ? buckOf(g) : nullptr;
    QovStatus st = b != nullptr ? QOV_OK : QOV_S_NOMEM;
    const int32_t L = s != nullptr ? s->rowLength : 0;
    int32_t missingExposures = 0, missingCollaterals = 0;
    const bool exposures = s != nullptr && s->exposureOffset >= 0 && s->exposureLength > 0 && s->exposureOffset + s->exposureLength <= L;
    const bool collaterals = s != nullptr && s->mitigantOffset >= 0 && s->mitigantLength > 0 && s->mitigantOffset + s->mitigantLength <= L;
    for (int32_t i = 0; st == QOV_OK && s != nullptr && s->rows != nullptr && i < s->rowCount; ++i) {
        const uint8_t* row = s->rows + static_cast<uint64_t>(i) * static_cast<uint64_t>(L);
        int32_t word[3] = {-1, -1, -1};
        int32_t dest = ns->firstActive;
        int32_t holder = -1;
        if (exposures) {
            const uint8_t* id = row + s->exposureOffset;
            const int32_t n = idBytes(id, s->exposureLength);
            const PosIdEntry* e = posIndexFind(g->posIndex, id, s->exposureLength);
            if (e != nullptr) {
                word[0] = e->ordinal;
                holder = e->captain;
            } else if (++missingExposures <= 5 && j != nullptr) {
                qovlMessageToJnl(j, QOV_LVL_WARN, L"Unable to perform mitigation number %d as the exposure '%.*hs' is not in the portfolio.",
                                 0, i + 1, n, reinterpret_cast<const char*>(id));
            }
            const int32_t r = findCaptain(b, reinterpret_cast<const char*>(id), s->exposureLength, nullptr, 0, &word[2]);
            if (r < 0) {
                st = QOV_S_NOMEM;
                break;
            }
            /* by position the row goes where its exposure was dealt, else where its bucket lies */
            if (byPosition) dest = holder >= 0 ? holder : r < ns->captains ? r : ns->firstActive;
        }
        if (collaterals) {
            const uint8_t* id = row + s->mitigantOffset;
            const int32_t n = idBytes(id, s->mitigantLength);
            const PosIdEntry* e = posIndexFind(g->posIndex, id, s->mitigantLength);
            if (e != nullptr && (!byPosition || e->captain == dest)) {
                word[1] = e->ordinal;
            } else if (e != nullptr) {
                /* an ordinal names a row on one Captain only: the pair cannot be priced together */
                if (j != nullptr)
                    qovlMessageToJnl(j, QOV_LVL_WARN,
                                     L"Unable to perform mitigation number %d as the collateral '%.*hs' is not kept with its exposure.",
                                     0, i + 1, n, reinterpret_cast<const char*>(id));
            } else if (++missingCollaterals < 20 && j != nullptr) {
                qovlMessageToJnl(j, QOV_LVL_WARN, L"Unable to perform mitigation number %d as the collateral '%.*hs' is not in the portfolio.",
                                 0, i + 1, n, reinterpret_cast<const char*>(id));
            }
        }
        ostrel_MPI_Send(word, 3, t->typeInt32, dest, 0, t->commWorld);
        ostrel_MPI_Send(row, L, t->typeChar, dest, 0, t->commWorld);
    }
    if (!distribute && j != nullptr && missingExposures > 0)
        qovlMessageToJnl(j, QOV_LVL_NOTE, L"The mitigation of %d instruments was not done because the exposure instrument is not in the portfolio.",
                         0, missingExposures);
    if (!distribute && j != nullptr && missingCollaterals > 0)
        qovlMessageToJnl(j, QOV_LVL_WARN, L"The mitigation of %d instruments was not done because the collateral instrument is not in the portfolio.",
                         0, missingCollaterals);
    /* the end of the rows reaches every Captain that takes them, whatever happened */
    int32_t end[3] = {-2, -2, -2};
    for (int32_t r = ns->firstActive; r < ns->captains; r = NextActiveCapn(g->active, ns->captains, r)) {
        ostrel_MPI_Send(end, 3, t->typeInt32, r, 0, t->commWorld);
        if (!byPosition) break;
    }
    if (st == QOV_S_NOMEM) nodeError(ns, L"Memory allocation failed.");
    return st;
}

namespace {

/* A client type map of w + 1 words ending in 0; w = 0 reads raw. */
struct PosMap {
    uint32_t* words;            /* the map, null for a raw read */
    int32_t   count;            /* words read */
};

/* Read int32 w and then w + 1 map words (none when w < minWords). */
QovStatus readMap(GeneralNode* g, int32_t minWords, PosMap* m) {
    NodeState* ns = g->node;
    m->words = nullptr;
    m->count = 0;
    int32_t w = 0;
    QovStatus st = ostrelReadInt(g, &w);
    if (st != QOV_OK || w < minWords) return st;
    if (w > (1 << 20)) {
        nodeError(ns, L"The position row layout has %d type words.", w);
        return QOV_S_BADARG;
    }
    m->count = w + 1;
    uint32_t* words = static_cast<uint32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(m->count) * 4));
    st = QOVReadFromClient(ns->client, words, static_cast<int64_t>(m->count) * 4, words != nullptr ? g->intMap : nullptr);
    if (words == nullptr) return QOV_S_NOMEM;
    if (st == QOV_OK && words[w] != 0) {
        nodeError(ns, L"The position row layout does not end with its end word.");
        st = QOV_S_BADARG;
    }
    if (w > 0) m->words = words;
    return st;
}

/* Send an int32 to the first active Captain (by state) or to every active Captain. */
void toCaptains(GeneralNode* g, int32_t v, bool byPosition) {
    NodeState* ns = g->node;
    if (!byPosition) {
        if (ns->firstActive < ns->captains) ostrelSendInt(v, ns->firstActive);
        return;
    }
    for (int32_t r = ns->firstActive; r < ns->captains; r = NextActiveCapn(g->active, ns->captains, r))
        ostrelSendInt(v, r);
}

/* The client's rows of one value-row stream are read to their end; false when the channel fails. */
bool drainValueRows(GeneralNode* g) {
    for (;;) {
        int32_t n = 0;
        if (ostrelReadInt(g, &n) != QOV_OK || n < 0) return false;
        if (n == 0) return true;
        QovStatus st = QOVReadFromClient(g->node->client, nullptr, n, nullptr);
        if (st != QOV_OK && st != OSTREL_S_NULLBUF) return false;
    }
}

/*
** The value rows of a LOAD_VALUES run: B and K broadcast, every row read
** (K typed bytes, then doubles) and sent to its Captain, by state down the
** chain from the first active Captain with one acknowledgement per row;
** the closing 0 to the first active Captain by state (it passes it on),
** to every active Captain by position. A row whose length is not within
** K..B is read and dropped, and fails the step at its closing.
*/
QovStatus generalValueRows(GeneralNode* g, const uint32_t* keyMap, QovStatus* dropped) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    int32_t B = 0, K = 0;
    QovStatus st = ostrelReadInt(g, &B);
    if (st == QOV_OK) st = ostrelReadInt(g, &K);
    const bool sane = st == QOV_OK && B > 0 && B % 8 == 0 && K >= 0 && K <= B;
    if (!sane) B = K = -1;
    ostrelBcastInt(&B, t->generalRank);
    ostrelBcastInt(&K, t->generalRank);
    uint8_t* row = sane ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B))) : nullptr;
    if (ostrelCapAndGenSync(ns->ownRank, row == nullptr ? 1 : 0) != 0 || row == nullptr) {
        if (st == QOV_OK && !sane) nodeError(ns, L"The value rows cannot be taken: a buffer of the given size is not a positive multiple of 8 bytes holding the leading bytes.");
        /* the client's rows are taken before it reads the refusal */
        if (st == QOV_OK && !drainValueRows(g)) st = QOV_S_BADARG;
        if (row != nullptr) ostrelFree(ns, row);
        ostrelWriteInt(ns, OSTREL_W_FAILED);
        return st != QOV_OK ? st : OSTREL_S_STOP;
    }
    const bool byPosition = ns->allStates != 0;
    /* with kept positions the rows follow their positions, with the owner of a group-by field */
    const bool kept = (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    const bool ownerFollows = kept && (ns->groupOffset >= 0 || ns->options.mitCount != 0);
    const PosBlockParams block = posBlockParams(ns, ns->positionTotal);
    PosDealCursor cursor{};
    PosGroupCounters counters{0, 0, -1};
    QovStatus refused = QOV_OK;
    bool pending = false;
    for (int32_t k = 1;; ++k) {
        int32_t n = 0;
        st = ostrelReadInt(g, &n);
        if (st != QOV_OK) break;
        if (pending) {
            char ack = 0;
            ostrel_MPI_Recv(&ack, 1, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
            pending = false;
        }
        if (n == 0) break;
        if (n < K || n > B) {
            if (refused == QOV_OK)
                nodeError(ns, L"The value row of %d bytes does not fit its %d leading bytes and the buffer of %d bytes.", n, K, B);
            refused = QOV_S_BADARG;
            if (n < 0) { st = QOV_S_BADARG; break; }
            st = QOVReadFromClient(ns->client, nullptr, n, nullptr);
            if (st == OSTREL_S_NULLBUF) st = QOV_OK;
            if (st != QOV_OK) break;
            continue;
        }
        st = QOVReadFromClient(ns->client, row, K, keyMap);
        if (st == QOV_OK && n > K) st = QOVReadFromClient(ns->client, row + K, n - K, g->doubleMap);
        if (st != QOV_OK) break;
        int32_t thread = -1;
        int32_t dest = ns->firstActive;
        if (byPosition && kept) {
            /* the Captain that holds the row's position; a row of no position is dropped */
            const PosIdEntry* e = nullptr;
            if (g->valueIdOffset >= 0 && g->valueIdLength > 0 && g->valueIdOffset + g->valueIdLength <= n) {
                const uint8_t* id = row + g->valueIdOffset;
                int32_t m = g->valueIdLength;
                while (m > 0 && id[m - 1] == ' ') --m;
                e = m > 0 ? posIndexFind(g->posIndex, id, m) : nullptr;
                if (e == nullptr)
                    qovlStatusToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, ostrelMsg(618), m, id);
            }
            if (e == nullptr) continue;
            dest = e->captain;
            if (ns->groupByThread != 0) thread = -1;
        } else if (byPosition) {
            dest = gen_get_next_cap_for_dist(g, k, block, row, &cursor, &counters, &thread);
        }
        ostrelSendInt(n, dest);
        ostrel_MPI_Send(row, n, t->typeChar, dest, 0, t->commWorld);
        if (ownerFollows) {
            int32_t owner = GenGetGroupbyNode(g, row, ns->groupOffset, ns->groupLength, &counters, nullptr);
            if (owner < 0) owner = dest;
            ostrelSendInt(owner, dest);
        }
        if (ns->groupByThread != 0) ostrelSendInt(thread, dest);
        if (!kept && (st = genClassLevelsAdd(g, row, n)) != QOV_OK) break;
        pending = !byPosition;
    }
    if (pending) {
        char ack = 0;
        ostrel_MPI_Recv(&ack, 1, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
    }
    toCaptains(g, st == QOV_OK ? 0 : -2, byPosition);
    ostrelFree(ns, row);
    /* a dropped row, or a stream that broke off, fails the step at its closing */
    *dropped = st != QOV_OK ? st : refused;
    return QOV_OK;
}

}  // namespace

QovStatus GeneralPositions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    /* the counterparty rows of the step, when there were any, come to this first sync */
    const QovStatus cpty = ns->cpty != nullptr ? ns->cpty->status : QOV_OK;
    QovStatus st = genSyncPoint(g, cpty);
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (st != QOV_OK) return OSTREL_S_STOP;
    PosMap maps[2] = {};
    st = readMap(g, 0, &maps[0]);
    if (st == QOV_OK) st = readMap(g, 1, &maps[1]);
    int32_t largest = 0;
    if (st == QOV_OK) st = ostrelReadInt(g, &largest);
    int32_t size = st == QOV_OK && largest >= 0 && largest <= INT32_MAX - 12 ? (largest + 12) / 8 * 8 : -1;
    ostrelBcastInt(&size, t->generalRank);
    if (size < 0) return st != QOV_OK ? st : QOV_S_BADARG;
    /* the requested output data sets agree their columns before any row is priced (a kept portfolio prices none) */
    const bool distribute = ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    if (!distribute && GenInitDSReqs(g, 0, 0) != QOV_OK) return OSTREL_S_STOP;
    const bool byPosition = ns->allStates != 0;
    posFindIdFields(ns);
    /* a LOAD_VALUES run sends position rows only when they are kept with the cube */
    const bool positionRows = ns->options.runType != OSTREL_TASK_LOAD_VALUES || (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    QovStatus refused = QOV_OK;   /* fails the step at the vote; the rows keep moving */
    if ((byPosition || (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) && ns->positionTotal >= 0)
        refused = posCheckDealing(ns);
    const PosBlockParams block = posBlockParams(ns, ns->positionTotal);
    const PosBlockParams ownerBlock{ns->positionTotal, ns->positionTotal, 0};
    /* a kept portfolio's Captain keeps every row it is dealt and reads no owner word after it */
    const bool ownerSent = !distribute && posOwnerSent(ns) != 0;
    const bool storeByPos = (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0;
    QovStatus indexed = QOV_OK;   /* an index entry that could not be made fails the step after the stream */
    PosDealCursor cursor{};
    PosGroupCounters counters{0, 0, -1};
    uint8_t* row = nullptr;
    int32_t section = 0, rows = 0;
    bool pending = false;         /* by state: an acknowledgement of the first Captain is due */
    while (positionRows) {
        int32_t L = 0;
        st = ostrelReadInt(g, &L);
        if (st != QOV_OK) break;
        if (pending) {
            char ack = 0;
            ostrel_MPI_Recv(&ack, 1, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
            pending = false;
        }
        if (L == -1) {
            toCaptains(g, -1, byPosition);
            pending = !byPosition;
            if (journalsToClientActive(g, 0, 1) != QOV_OK) st = 0x803FC009u;
            if (st != QOV_OK) break;
            continue;
        }
        if (L == 0) {
            if (++section == 2) break;
            continue;
        }
        const uint32_t* map = maps[section].words;
        /* the group-by field lies inside the row, and the row fits its layout */
        const bool mapFits = L <= 0 || (posMapFits(map, L) != 0 &&
                                        (ns->groupOffset < 0 || static_cast<int64_t>(ns->groupOffset) + ns->groupLength <= L) &&
                                        static_cast<int64_t>(ns->posIdOffset) + ns->posIdLength <= L &&
                                        static_cast<int64_t>(ns->netSetOffset) + ns->netSetLength <= L);
        if (L < 0 || L % 8 != 0 || posSentLength(L) > size || !mapFits) {
            if (refused == QOV_OK && !mapFits)
                nodeError(ns, L"The position row of %d bytes does not fit the layout of its section.", L);
            else if (refused == QOV_OK)
                nodeError(ns, L"The position row of %d bytes does not fit the row buffer of %d bytes.", L, size);
            refused = QOV_S_BADARG;
            if (L < 0) { st = QOV_S_BADARG; break; }
            st = QOVReadFromClient(ns->client, nullptr, L, nullptr);
            if (st == OSTREL_S_NULLBUF) st = QOV_OK;
            if (st != QOV_OK) break;
            continue;
        }
        ++rows;
        if (row == nullptr) row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
        st = QOVReadFromClient(ns->client, row, L, row != nullptr ? map : nullptr);
        if (row == nullptr) { st = QOV_S_NOMEM; break; }
        if (st == QOV_OK && section == 0) st = genClassLevelsAdd(g, row, L);
        if (st != QOV_OK) break;
        int32_t thread = -1;
        int32_t dest = byPosition ? gen_get_next_cap_for_dist(g, rows, block, row, &cursor, &counters, &thread)
                                  : ns->firstActive;
        if (dest == -2) {
            st = QOV_S_NOMEM;
            break;
        }
        if (ns->groupByThread != 0) counters.lastThread = thread;
        /* the position-id index: a repeated id follows its first row */
        if (ns->posIdLength > 0 && indexed == QOV_OK) indexed = posIndexAdd(g, row + ns->posIdOffset, ns->posIdLength, &dest);
        const int32_t sent = static_cast<int32_t>(posSentLength(L));
        memcpy(row + L, &rows, 4);
        memset(row + L + 4, 0, static_cast<size_t>(sent - L - 4));
        row[L + 4] = static_cast<uint8_t>(section);
        ostrelSendInt(sent, dest);
        ostrel_MPI_Send(row, sent, t->typeChar, dest, 0, t->commWorld);
        if (ownerSent) {
            int32_t owner = GenGetGroupbyNode(g, row, ns->groupOffset, ns->groupLength, &counters, nullptr);
            /* the bucket (and netting set) of the row decide; by position that is where the row went */
            if (owner < 0 && (bucketFlag(ns) || (netSetField(ns) && storeByPos)))
                owner = byPosition ? dest
                                   : placed(g, bucketFlag(ns) ? row + ns->posIdOffset : nullptr, ns->posIdLength,
                                            storeByPos && netSetField(ns) ? row + ns->netSetOffset : nullptr, ns->netSetLength);
            if (owner == -2) {
                st = QOV_S_NOMEM;
                break;
            }
            if (owner < 0) owner = byPosition ? dest : gen_get_next_cap_for_dist(g, rows, ownerBlock, row, &cursor, &counters, nullptr);
            ostrelSendInt(owner, dest);
        }
        if (ns->groupByThread != 0) ostrelSendInt(counters.lastThread, dest);
        pending = !byPosition;
        /* a position's scenario cash flows follow its first-section row */
        if (section == 0 && ns->options.runType == OSTREL_TASK_PRICE) {
            st = GeneralReceiveSendScenCfPos(g, dest);
            if (st != QOV_OK) break;
        }
    }
    /* the chain always gets its end word: 0, or -2 when the General failed */
    if (pending) {
        char ack = 0;
        ostrel_MPI_Recv(&ack, 1, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
    }
    if (positionRows) toCaptains(g, st == QOV_OK ? 0 : -2, byPosition);
    if (st == QOV_OK) st = refused;
    if (st == QOV_OK) st = indexed;
    /* a kept portfolio's mitigation rows follow its positions before the vote, which their failures enter */
    if (distribute) {
        const QovStatus mitigations = GeneralSendMitigations(g);
        if (st == QOV_OK) st = mitigations;
        if (st == QOV_OK && ns->mit != nullptr) st = ns->mit->readStatus;
    }
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1);
    if (positionRows) ns->positionTotal = rows;
    /* a kept portfolio has no closing: the client hears the journals of the step next */
    if (distribute) return sum != 0 ? (st != QOV_OK ? st : OSTREL_S_STOP) : QOV_OK;
    if (sum != 0) {
        ostrelWriteInt(ns, OSTREL_W_FAILED);
        return st != QOV_OK ? st : OSTREL_S_STOP;
    }
    QovStatus dropped = QOV_OK;
    if (ns->options.runType == OSTREL_TASK_LOAD_VALUES && (st = generalValueRows(g, maps[1].words, &dropped)) != QOV_OK)
        return st;
    /* the mitigation rows follow the positions; their failure is the closing sync's */
    const QovStatus mitigations = GeneralSendMitigations(g);
    st = genSyncPoint(g, dropped != QOV_OK ? dropped : mitigations);
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (st != QOV_OK) return OSTREL_S_STOP;
    /* the output data sets of the pricing, each from every Captain, in the Captains' order */
    for (int32_t type : {OSTREL_DS_CASHFLOW, OSTREL_DS_ALLMIT, OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE, OSTREL_DS_OBJMSGDS})
        if ((st = GenSyncDSTypeFromCap(g, type, 0)) != QOV_OK) return st;
    if ((ns->options.runFlags & OSTREL_RUN_SCORES_OUT) != 0 &&
        (st = GenSyncAllScoreDSFromCap(g, OSTREL_W_SCORES)) != QOV_OK) {
        qovlMessageToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR,
                         L"The root node was gathering counterparty scores from worker nodes, but received an unexpected "
                         L"message from one of them, instead.", 0);
        return st;
    }
    /* the last sync: the Captains' prices and rows are in place (no word to the client) */
    return genSyncPoint(g, QOV_OK) == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

/* ================================================== Receiving on the Captains */

namespace {

/* The Captain's journal for the pass's messages: the task journal, else the error journal. */
QOVJournal* passJnl(const NodeState* ns) { return ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl; }

/* Work-file kinds of the pass. */
constexpr int32_t kLevmapKind = 0;
constexpr int32_t kPosKind = 5;

/* The source and the next Captain of the stream on this Captain. */
void streamPeers(const CaptainNode* c, bool byPosition, int32_t* source, int32_t* next) {
    const NodeState* ns = c->node;
    *source = ostrelTable()->generalRank;
    if (!byPosition)
        for (int32_t r = ns->ownRank - 1; r >= 0; --r)
            if (c->activeMap[r] != 0) { *source = r; break; }
    *next = byPosition ? ns->captains : NextActiveCapn(c->activeMap, ns->captains, ns->ownRank);
}

/* Grow an int32 array of the pass to cap entries, the new part zero-filled. */
QovStatus growInts(QOVPool* pool, int32_t** a, int32_t cap) {
    const uint64_t bytes = static_cast<uint64_t>(cap) * 4;
    void* grown = *a == nullptr ? pool->alloc(pool, bytes, QOV_ALLOC_ZERO) : pool->realloc(pool, *a, bytes, QOV_ALLOC_ZERO);
    if (grown == nullptr) return QOV_S_NOMEM;
    *a = static_cast<int32_t*>(grown);
    return QOV_OK;
}

/* The per-thread position utility files of a group-by-thread run. */
struct PosUtilFiles {
    QovIoeFile** files;         /* one per pricing thread, null until its first row */
    int32_t*     counts;        /* rows in each */
    int32_t      threads;
    int32_t      nextThread;    /* the thread of a row without one */
};

/* "pos_%d.utl" of global thread index in the directory of the work-file prefix. */
int64_t posUtilName(const NodeState* ns, int32_t thread, QOVChar* out, int32_t cap) {
    const OSTREL_OPTIONS& o = ns->options;
    int32_t dir = o.filesPrefixLength < 0 ? 0 : o.filesPrefixLength;
    if (dir > static_cast<int32_t>(sizeof o.filesPrefix)) dir = static_cast<int32_t>(sizeof o.filesPrefix);
    while (dir > 0 && o.filesPrefix[dir - 1] != '/') --dir;
    if (dir + 32 >= cap) return -1;
    for (int32_t i = 0; i < dir; ++i) out[i] = static_cast<unsigned char>(o.filesPrefix[i]);
    const int n = swprintf(out + dir, static_cast<size_t>(cap - dir), L"pos_%d.utl", thread);
    return n < 0 ? -1 : dir + n;
}

/* Open a thread's position utility file: created new, owner only, no link followed. */
QovIoeFile* openPosUtil(NodeState* ns, int32_t thread, int32_t recordLength) {
    QOVChar name[OSTREL_WORK_NAME_MAX + 1];
    const int64_t len = posUtilName(ns, ns->ownRank * ns->options.threadsPerNode + thread, name, OSTREL_WORK_NAME_MAX);
    if (len < 0 || ns->ioe == nullptr) return nullptr;
    QovIoeOpenParams p{};
    ns->ioe->defaultParams(ns->ioe, &p);
    p.access = QOVIOE_ACC_READWRITE;
    p.flags |= QOVIOE_F_EXCLUSIVE;
    p.fixedLength = 1;
    p.recordLength = recordLength;
    QovIoeFile* f = nullptr;
    const QovStatus st = ns->ioe->open(ns->ioe, name, len, L"pos", &p, passJnl(ns), &f);
    if (st == QOV_OK && f != nullptr) return f;
    if (f != nullptr) f->close(f);
    qovlMessageToJnl(passJnl(ns), QOV_LVL_ERROR, L"Failed to open the file '%.*S'.", 0, static_cast<int32_t>(len), name);
    return nullptr;
}

/* Copy every thread's position utility file into the POSITIONS block, close and remove it. */
QovStatus flushPosUtil(NodeState* ns, PosUtilFiles* u, CubeFileContext* w) {
    QovStatus st = QOV_OK;
    uint8_t* buf = static_cast<uint8_t*>(ostrelAlloc(ns, 8096));
    for (int32_t t = 0; t < u->threads; ++t) {
        QovIoeFile* f = u->files[t];
        if (f == nullptr) continue;
        const QovStatus cp = buf == nullptr ? QOV_S_NOMEM : qovrcbfCopyFileToCube(w, DBLK_POSITIONS, f, buf, 8096);
        if (st == QOV_OK) st = cp;
        f->close(f);
        u->files[t] = nullptr;
        QOVChar name[OSTREL_WORK_NAME_MAX + 1];
        const int64_t len = posUtilName(ns, ns->ownRank * ns->options.threadsPerNode + t, name, OSTREL_WORK_NAME_MAX);
        if (len > 0) ns->ioe->remove(ns->ioe, name, len);
    }
    if (buf != nullptr) ns->base.pool->free(ns->base.pool, buf);
    return st;
}

/* A failed position task: the project abort code, then why the threads stopped. */
QovStatus reportPricingFailure(CaptainNode* c) {
    NodeState* ns = c->node;
    if (const int32_t code = GetProjectAbortRC(computeOf(c)); code != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(269), code);
    const int32_t why = CaptainThreadFailure(c);
    if (why == 1)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(878), ns->ownRank);
    else if (why == 2)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(879), ns->ownRank);
    else
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(208));
    return 0x803FC009u;
}

/*
** Keep one row: into its thread's utility file (group-by-thread) or the
** POSITIONS block from byte m. A failed write counts against the "pos"
** work files and the stream goes on.
*/
void keepRow(CaptainNode* c, PosUtilFiles* u, uint8_t* row, int32_t size, int32_t position, int32_t thread) {
    NodeState* ns = c->node;
    CaptainCompute* p = c->pricer;
    const int32_t m = p->rowOffset;
    QovStatus st = QOV_OK;
    if (ns->groupByThread != 0 && u->threads > 0) {
        int32_t t = thread;
        if (t < 0 || t >= u->threads) {
            t = u->nextThread;
            u->nextThread = (u->nextThread + 1) % u->threads;
        }
        if (u->files[t] == nullptr) u->files[t] = openPosUtil(ns, t, size - m);
        st = u->files[t] == nullptr ? 0x803FC009u : u->files[t]->write(u->files[t], row + m, size - m);
        if (st == QOV_OK) {
            ++u->counts[t];
            if (p->posThread != nullptr) p->posThread[position] = t;
        }
    } else {
        st = qovrcbfWriteRow(cubeFileOf(&p->compute, 0), DBLK_POSITIONS, row + m, size - m);
    }
    if (st != QOV_OK) ++ns->workWriteErrors[kPosKind];
}

/* Grow the level keys (and the arrays that follow them) before position number i. */
QovStatus growKeys(CaptainNode* c, LevKey* keys, int32_t i) {
    NodeState* ns = c->node;
    CaptainCompute* p = c->pricer;
    const int32_t cap = LevKeyGrowth(p->keyCapacity, ns->posEstimate);
    if (cap <= i) return QOV_S_NOMEM;
    QovStatus st = QOV_OK;
    if (ns->classVars > 0 && p->keys.posCols == nullptr && p->keys.rowCols == nullptr) {
        /* rows came where none were announced: the key table is made now, or their keys would be lost */
        const bool distribute = (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || ns->options.runType == OSTREL_TASK_DISTRIBUTE;
        st = LevKeyAlloc(ns->classVars, ns->base.pool, &p->keys, cap, 0, &ns->options, nullptr, distribute ? -2 : -1);
        if (st != QOV_OK) return st;
        const int32_t cursor = keys->cursor;
        LevKeyIterInit(keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
        keys->cursor = cursor;
    } else {
        st = LevKeyRealloc(keys, &p->keys, cap, 0, &ns->options, ns->base.pool);
    }
    /* the received rows' keys of LOAD_VALUES grow with the loaded rows' keys */
    if (st == QOV_OK && p->keys.rowCols != nullptr && p->keys.posCols != nullptr && LevKeyShared(&ns->options) == 0) {
        LevKey rows{};
        LevKeyIterInit(&rows, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 1);
        st = LevKeyRealloc(&rows, &p->keys, cap, 1, &ns->options, ns->base.pool);
    }
    if (st == QOV_OK && p->posThread != nullptr) st = growInts(ns->base.pool, &p->posThread, cap);
    if (st == QOV_OK && p->owners != nullptr) st = growInts(ns->base.pool, &p->owners, cap);
    if (st == QOV_OK) p->keyCapacity = cap;
    return st;
}

/* A received row waiting for its batch to be handled and priced. */
struct PosPending {
    uint8_t*  row;
    int32_t   length;    /* L as it came */
    int32_t   owner;
    int32_t   thread;
    int32_t   keeper;    /* the keeping Captain when it came */
    QovStatus moved;
    bool      fits;
};

/* One batch of the pass: its row buffers, the rows received into them, and the task of the rows handled. */
struct PosBatch {
    uint8_t*   rows[QOVRSK_MAX_BATCH];
    PosPending pending[QOVRSK_MAX_BATCH];
    int32_t    n;                           /* rows received */
    int32_t    started;                     /* tasks of the batch being priced */
    ThreadTask tasks[QOVRSK_MAX_BATCH];
    LevKey     keys[QOVRSK_MAX_BATCH];      /* each task's level key */
    int32_t    cursors[QOVRSK_MAX_BATCH];   /* and its place in the key table */
};

/*
** Positions per task: as many as keep one batch of a thread's single-row
** store within kBatchBytes, from 1 to QOVRSK_MAX_BATCH.
*/
int32_t positionBatch(const QovrskPrivate* q) {
    constexpr int64_t kBatchBytes = int64_t{1} << 20;
    if (q == nullptr || q->threads == nullptr) return 1;
    int64_t states = 0;
    for (int32_t i = 0; i < q->threadCount; ++i)
        if (q->threads[i] != nullptr && q->threads[i]->stateCount > states) states = q->threads[i]->stateCount;
    const int64_t G = q->shape.horizons > 0 ? q->shape.horizons : 1;
    const int64_t V = q->shape.valuesPerHorizon > 0 ? q->shape.valuesPerHorizon : 1;
    const int64_t M = q->shape.mtmValues > 0 ? q->shape.mtmValues : 0;
    const int64_t rowBytes = 8 * ((states * G + 1) * V + M);
    const int64_t k = kBatchBytes / rowBytes;
    return k < 1 ? 1 : (k > QOVRSK_MAX_BATCH ? QOVRSK_MAX_BATCH : static_cast<int32_t>(k));
}

}  // namespace

QovStatus ReceiveNormalPositions(CaptainNode* c, int32_t size, int32_t* count, CubeFileContext* cube, LevKey* keys,
                                 int32_t* kept) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    CaptainCompute* p = c->pricer;
    *count = 0;
    *kept = 0;
    if (c->isActive == 0) return QOV_OK;
    if (p == nullptr || size < 8) return 0x803FC009u;
    const bool byPosition = ns->allStates != 0;
    int32_t source = 0, next = 0;
    streamPeers(c, byPosition, &source, &next);
    const bool forward = next < ns->captains;
    const bool ownerSent = posOwnerSent(ns) != 0;
    const bool storeByPos = (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0;
    /*
    ** Down the chain the keeping Captain turns every S rows, unless the
    ** owner word decides: for kept positions with a group-by field or
    ** mitigation rows, and for a cube stored by positions, whose rows must
    ** be kept where their prices are stored (once, on their owner).
    */
    const bool ownerKeeps = ((ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 &&
                             (ns->groupOffset >= 0 || ns->options.mitCount != 0)) ||
                            storeByPos;
    const bool rotate = !byPosition && cube != nullptr && !ownerKeeps;
    const int32_t blockLength = ns->options.positionGroup > 1 ? ns->options.positionGroup : 1;
    int32_t keeper = rotate ? ns->firstActive : -1;
    PosUtilFiles util{};
    if (ns->groupByThread != 0 && cube != nullptr) {
        util.threads = p->threads;
        util.files = static_cast<QovIoeFile**>(ostrelAlloc(ns, static_cast<uint64_t>(util.threads) * sizeof(QovIoeFile*)));
        util.counts = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(util.threads) * 4));
        if (util.files == nullptr || util.counts == nullptr) return QOV_S_NOMEM;
    }
    QovStatus st = QOV_OK;
    bool failed = false;
    /*
    ** Rows are priced in batches of up to K positions per task: while the
    ** threads price one batch (inFlight), the next is received. A batch's
    ** rows are handled (trailer, level key, keeping) only after the batch
    ** before it has finished. One position at a time when the scenario
    ** cash flows hold one block for the position being priced, or when the
    ** level key is one scratch key shared by every position.
    */
    const ScenCfSet* scenCf = scenCfSetOf(ns);
    const bool sharedBlocks = scenCf != nullptr && scenCf->count > 0;
    const bool sharedKey = keys != nullptr && LevKeyIterIsTemp(keys) != 0;
    const int32_t K = sharedBlocks || sharedKey ? 1 : positionBatch(&p->compute);
    PosBatch* batches = static_cast<PosBatch*>(ostrelAlloc(ns, 2 * sizeof(PosBatch)));
    bool twoBatches = false;   /* without room for a second batch, each row is priced before the next comes */
    int32_t rowsEach = 0;
    if (batches != nullptr) {
        for (int32_t want : {K, 1}) {
            bool all = true;
            for (PosBatch* bt = batches; bt != batches + 2; ++bt)
                for (int32_t i = 0; i < want && all; ++i)
                    if (bt->rows[i] == nullptr)
                        all = (bt->rows[i] = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)))) != nullptr;
            if (all) {
                twoBatches = true;
                rowsEach = want;
                break;
            }
        }
        if (!twoBatches && batches[0].rows[0] != nullptr) rowsEach = 1;
    }
    int32_t filling = 0, flight = 0;
    bool inFlight = false;
    auto finishPricing = [&]() {
        if (!inFlight) return;
        inFlight = false;
        PosBatch& f = batches[flight];
        /* the level keys where they are now (a later row may have grown them) */
        for (int32_t k = 0; k < f.started; ++k) {
            f.keys[k] = *keys;
            f.keys[k].cursor = f.cursors[k];
        }
        if (FinishTask(c) != QOV_OK) {
            st = reportPricingFailure(c);
            failed = true;
        }
    };
    /* the filling batch's rows handled in order, then priced as one task */
    auto startPricing = [&]() {
        PosBatch& b = batches[filling];
        b.started = 0;
        for (int32_t i = 0; i < b.n; ++i) {
            PosPending& r = b.pending[i];
            uint8_t* row = r.row;
            const int32_t L = r.length;
            const int32_t position = *count;
            if (st == QOV_OK && !r.fits) st = row == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
            if (st == QOV_OK && r.moved != QOV_OK) st = r.moved;
            failed = failed || st != QOV_OK;
            if (!failed) {
                /* the trailer (row number, section byte, padding) ends the buffer */
                if (L < size) {
                    memmove(row + size - 8, row + L - 8, 8);
                    memset(row + L - 8, 0, static_cast<size_t>(size - L));
                }
                if (position >= p->keyCapacity && growKeys(c, keys, position) != QOV_OK) {
                    qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                    st = QOV_S_NOMEM;
                    failed = true;
                }
            }
            /* the row's level key, before its pricing reads it for the base cell */
            if (!failed && p->compute.ccvars != nullptr && qovrskccLevelPrice(p->compute.ccvars, row, keys) != QOV_OK) {
                qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                st = QOV_S_NOMEM;
                failed = true;
            }
            /* a LOAD_VALUES run's value rows find their positions by id */
            if (!failed && p->positionIds != nullptr) {
                const PricingProgram* program = pricingProgramOf(ns);
                int32_t number = 0;
                memcpy(&number, row + size - 8, 4);
                if (program != nullptr && program->instIdOffset >= 0 && program->instIdLength > 0 &&
                    program->instIdOffset + program->instIdLength <= size - 8 &&
                    posTableInsertLV(c, p->positionIds, p->positionIdBuckets,
                                     reinterpret_cast<const char*>(row) + program->instIdOffset, program->instIdLength,
                                     position, number) != QOV_OK) {
                    qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                    st = QOV_S_NOMEM;
                    failed = true;
                }
            }
            if (!failed) {
                if (storeByPos && p->owners != nullptr && r.owner >= 0 && r.owner < ns->captains) {
                    p->owners[position] = r.owner;
                    ++p->owned[r.owner];
                }
                if (cube != nullptr && (r.owner == ns->ownRank || r.keeper == ns->ownRank || byPosition)) {
                    keepRow(c, &util, row, size, position, r.thread);
                    /* the kept row's key goes into the cube's second key table */
                    if (p->keys.keep != nullptr) p->keys.keep[position] = 1;
                    ++*kept;
                }
                if (ns->options.runType != OSTREL_TASK_LOAD_VALUES) {
                    ThreadTask& task = b.tasks[b.started];
                    task = ThreadTask{};
                    task.kind = TASK_PRICE_POSITION;
                    task.data = row;
                    task.length = size;
                    task.index = position;
                    task.executor = p->compute.executor;
                    task.extra = &b.keys[b.started];   /* the position's level key, for its base cell */
                    b.keys[b.started] = *keys;
                    b.cursors[b.started] = keys->cursor;
                    ++b.started;
                }
                LevKeyIterNext(keys);
            }
            ++*count;
        }
        b.n = 0;
        /* the rows handled before a failed one are still priced, as each would have been alone */
        if (b.started == 0) return;
        b.tasks[0].batch = b.started;
        if (StartTask(c, &b.tasks[0]) == QOV_OK) {
            inFlight = true;
            flight = filling;
            if (twoBatches) filling = 1 - filling;
        } else {
            const QovStatus why = reportPricingFailure(c);
            if (st == QOV_OK) st = why;
            failed = true;
        }
    };
    /* everything received is priced */
    auto drainPricing = [&]() {
        finishPricing();
        if (batches != nullptr && batches[filling].n > 0) {
            startPricing();
            finishPricing();
        }
    };
    int32_t handled = 0, received = 0;
    for (;;) {
        int32_t L = -2;
        ostrelRecvInt(&L, source);
        if (L <= 0) drainPricing();
        if (forward) {
            if (handled > 0) {
                char ack = 0;
                ostrel_MPI_Recv(&ack, 1, t->typeChar, next, 0, t->commWorld, nullptr);
            }
            ostrelSendInt(L, next);
        }
        if (L == 0) break;
        if (L < -1) {
            if (st == QOV_OK) st = QOV_S_BADARG;
            break;
        }
        ++handled;
        const char ack = 1;
        if (L == -1) {
            traceJnlsToGeneral(c, 1, 0);
            if (!byPosition) ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
            continue;
        }
        if (!twoBatches) drainPricing();
        PosBatch* b = batches != nullptr ? &batches[filling] : nullptr;
        uint8_t* row = b != nullptr && rowsEach > 0 ? b->rows[b->n] : nullptr;
        QovStatus moved = QOV_OK;
        const bool fits = row != nullptr && L >= 8 && L <= size;
        /* a row without room is still received whole (and passed on as zeros), so the nodes stay in step */
        qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        int32_t owner = -1, thread = -1;
        if (ownerSent) ostrelRecvInt(&owner, source);
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, source);
        /* the scenario cash flows of a first-section row (its section byte 4 bytes before the end) */
        const bool cashFlows = ns->options.runType == OSTREL_TASK_PRICE && (!fits || row[L - 4] == 0);
        if (cashFlows) {
            /* the objects hold one block each for the position being priced: the last one's pricing ends first */
            if (sharedBlocks) finishPricing();
            const QovStatus cf = CpnReceiveScenCfPos(c, source, owner, keeper);
            if (st == QOV_OK) st = cf;
        }
        if (forward) {
            QovStatus fwd = QOV_OK;
            qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, ns->ownRank, next, t->commWorld, ns->ownRank, &fwd);
            if (ownerSent) ostrelSendInt(owner, next);
            if (ns->groupByThread != 0) ostrelSendInt(thread, next);
            if (cashFlows) CpnForwardScenCfPos(c, next);
        }
        if (!byPosition) ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
        if (b != nullptr) {
            b->pending[b->n++] = PosPending{row, L, owner, thread, keeper, moved, fits};
            if (b->n >= (rowsEach > 0 ? rowsEach : 1)) {
                finishPricing();
                startPricing();
            }
        } else {
            /* no room even for one row: it is counted, and the pass fails */
            if (st == QOV_OK) st = QOV_S_NOMEM;
            failed = true;
            ++*count;
        }
        const int32_t position = received++;
        if (rotate && (position + 1) % blockLength == 0) {
            keeper = NextActiveCapn(c->activeMap, ns->captains, keeper);
            if (keeper >= ns->captains) keeper = ns->firstActive;
        }
    }
    drainPricing();
    /* with base cells a task gives the base cell's status: a thread that failed is known by its flags */
    if (st == QOV_OK && !failed && CaptainThreadFailure(c) != 0) st = reportPricingFailure(c);
    if (batches != nullptr) {
        for (PosBatch* bt = batches; bt != batches + 2; ++bt)
            for (uint8_t* r : bt->rows)
                if (r != nullptr) ns->base.pool->free(ns->base.pool, r);
        ns->base.pool->free(ns->base.pool, batches);
    }
    if (st != QOV_OK) {
        for (int32_t i = 0; i < util.threads; ++i)
            if (util.files[i] != nullptr) util.files[i]->close(util.files[i]);
        return st;
    }
    if (cube == nullptr) return QOV_OK;
    if (util.threads > 0 && flushPosUtil(ns, &util, cube) != QOV_OK) ++ns->workWriteErrors[kPosKind];
    qovrcbfSetPosDetails(cube, size, size - p->rowOffset, *kept, 0, nullptr, util.threads > 0 ? util.counts : nullptr);
    /* the slice always carries its SCEN_CF block, which readers take after POSITIONS: the run's
       scenario cash-flow objects with the blocks of the keys this Captain kept */
    if (SetScenCfCubeDetails(ns, scenCfSetOf(ns), cube) != QOV_OK) ++ns->workWriteErrors[kPosKind];
    const QovStatus wr = qovrcbfWriteCubeFile(cube, CBF_SLICE_POSITIONS);
    if (wr != QOV_OK && wr != TWVS4_DBLK_NOT_AVAIL) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, wr);
        ++ns->workWriteErrors[kPosKind];
    }
    return QOV_OK;
}

/* ====================================================== The Captain's pass */

PosKeyCapacity posKeyCapacity(int32_t n, int32_t unknown, int32_t byPosition, int32_t mitCount, int32_t S, int32_t V,
                              int32_t H, int32_t groupField, int32_t hostCode) {
    PosKeyCapacity k{0, H};
    if (n == 0) return k;
    if (unknown != 0) {
        k.capacity = H > 0 ? H : 2000;
        return k;
    }
    if (byPosition == 0) {
        k.capacity = n;
        return k;
    }
    const int64_t v = V < 1 ? 1 : V;
    if (mitCount == 0 && S > 0) {
        k.capacity = static_cast<int32_t>(static_cast<int64_t>(S) * ((static_cast<int64_t>(n) / S + 1) / v + 1));
        k.estimate = S;
    } else {
        k.capacity = static_cast<int32_t>(n / v + 2);
        k.estimate = groupField != 0 ? static_cast<int32_t>(k.capacity * 1.1) : k.capacity;
    }
    if (hostCode == 1006) {
        k.capacity = k.capacity / 3 + 1;
        k.estimate = k.estimate / 3 + 1;
    }
    return k;
}

namespace {

/* The timing lines of the pass: on with the timing flag outside an interactive session. */
struct PassTimer {
    NodeState* ns;
    bool       on;
    int64_t    mark;
};

int64_t clockNow() {
    GridFunctionSlots* t = ostrelTable();
    return t != nullptr && t->clockMs != nullptr ? t->clockMs() : 0;
}

void passTimerLine(PassTimer* tm, const char* step) {
    if (!tm->on) return;
    const int64_t now = clockNow();
    qovlMessageToJnl(passJnl(tm->ns), QOV_LVL_NOTE, L"RSKTIMER-Captain: %hs took %.3f seconds.", 0, step,
                     static_cast<double>(now - tm->mark) / 1000.0);
    tm->mark = now;
}

/*
** The work files "levmap" and "pos" of the pass in the node's table and,
** when positions are kept with the cube, the POSITIONS slice started on
** the "pos" file. 0x803FC009 when a file cannot be had.
*/
QovStatus openPassFiles(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QOVHandle* h = Exported_QOVHandle;
    if (ns->ioe == nullptr && h != nullptr)
        ns->ioe = reinterpret_cast<QovIoeExt*>(h->qovExtensionLoad(h, L"qovioe", 6, ns->errJnl, nullptr));
    QovIoeFile** files = workFileTable(ns);
    if (files == nullptr || ns->ioe == nullptr) return 0x803FC009u;
    const int32_t prefixLen = o.filesPrefixLength < static_cast<int32_t>(sizeof o.filesPrefix)
                                  ? o.filesPrefixLength
                                  : static_cast<int32_t>(sizeof o.filesPrefix);
    for (int32_t kind : {kLevmapKind, kPosKind}) {
        if (files[kind] == nullptr)
            files[kind] = openfileOutput(ns->ioe, o.filesPrefix, prefixLen, passJnl(ns), kind, false, ns->ownRank);
        if (files[kind] == nullptr) return 0x803FC009u;
    }
    if ((o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) == 0 && o.runType != OSTREL_TASK_DISTRIBUTE) return QOV_OK;
    QovStatus st = InitCubeFile(computeOf(c), 0, 1);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cubeFileOf(computeOf(c), 0), CBF_SLICE_POSITIONS, files[kPosKind]);
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
    return st == QOV_OK ? QOV_OK : 0x803FC009u;
}

/*
** The LEVELS slice on the "levmap" file: the key details and the level
** keys of the pass (count keys, kept rows stored). A failure is journalled;
** the pass goes on.
*/
void writeLevelsSlice(CaptainNode* c, int32_t count, int32_t kept, int32_t received) {
    NodeState* ns = c->node;
    CaptainCompute* p = c->pricer;
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (files == nullptr || files[kLevmapKind] == nullptr) return;
    QovStatus st = InitCubeFile(&p->compute, 0, 1);
    CubeFileContext* cube = cubeFileOf(&p->compute, 0);
    if (st == QOV_OK) st = qovrcbfInitSliceWrite(cube, CBF_SLICE_LEVELS, files[kLevmapKind]);
    const bool storeByPos = (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0 && p->owned != nullptr;
    /* priced base cells carry their own keys in the PRICES slice: the first key table is then empty */
    const bool pricedCells = ns->options.runType != OSTREL_TASK_DISTRIBUTE && p->compute.shape.baseCells != 0;
    const int32_t nprice = pricedCells ? 0 : storeByPos ? p->owned[ns->ownRank] : count;
    /*
    ** The rows kept with the cube get a second key table, in the order they
    ** were stored (by pricing thread when the rows were grouped so), which
    ** the header counts. Without the kept rows' marks it cannot be made
    ** unless every row was kept; then it is left out and not counted: a
    ** header counting rows the block does not hold shifts every block after it.
    */
    const bool grouped = ns->groupByThread != 0 && p->posThread != nullptr;
    /*
    ** A kept portfolio in base-cell mode: the first key table holds its
    ** base cells in their order, the second the rows' keys in the order
    ** of the POSITIONS slice (by pricing thread when grouped so).
    */
    const bool cells = ns->options.runType == OSTREL_TASK_DISTRIBUTE && ns->options.baseCell != 0;
    const bool second = cells || (kept > 0 && (grouped || p->keys.keep != nullptr || kept == count || kept == received));
    if (st == QOV_OK)
        st = qovrcbfSetLevKeyDetails(cube, cells ? p->cellKeys.cellCount : nprice, second ? (cells ? count : kept) : 0,
                                     ns->classVars);
    /* the class variables' values by level (CC_REZU) follow the keys */
    const ClassVarMap* rezu = nullptr;
    if (st == QOV_OK && p->compute.ccvars != nullptr) st = qovrskccMapOf(p->compute.ccvars, &rezu);
    if (st == QOV_OK && rezu != nullptr) st = qovrcbfSetCcRezuDetails(cube, rezu);
    /* the mitigation rows kept with the cube, with their bucket numbers (and collateral rows of netting sets) */
    const MitStore* mit = ns->mit;
    const bool netsets = mitOnNetsets(ns);
    const bool keptPortfolio = (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || ns->options.runType == OSTREL_TASK_DISTRIBUTE;
    if (st == QOV_OK && mit != nullptr && ns->options.mitCount != 0 && (keptPortfolio || netsets))
        st = qovrcbfSetMitigationDetails(cube, ns->options.mitCount, mit->rowCount, mit->rowLength, mit->rows,
                                         mit->collateralRows, mit->rowNumbers, netsets ? 1 : 0);
    /* the counterparty rows the Captain holds go with the cube, for the stress runs that price it (no scores) */
    const CptyStore* cs = ns->cpty;
    if (st == QOV_OK && cs != nullptr && ns->options.cptyCount != 0 && cs->rows != nullptr && cs->rowCount > 0 &&
        (keptPortfolio || netsets)) {
        /* the block follows the mitigation block, which is written empty without mitigation rows */
        if (mit == nullptr || ns->options.mitCount == 0)
            st = qovrcbfSetMitigationDetails(cube, 0, 0, 0, nullptr, nullptr, nullptr, netsets ? 1 : 0);
        if (st == QOV_OK)
            st = qovrcbfSetCptysDetails(cube, static_cast<uint64_t>(cs->rowLength), cs->rowCount, cs->rowLength, cs->rows,
                                        nullptr, 0, 0, 0.0, nullptr);
    }
    if (st == QOV_OK && cells) {
        if ((ns->options.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0)
            qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(997), ns->ownRank, p->cellKeys.cellCount, count,
                            ns->classVars);
        LevKey it{};
        LevKeyIterInit(&it, ns->classVars, ns->classVars, p->keys.scratch, &p->cellKeys, 0);
        st = LevKeyIterWriteBasecells(&it, ns->base.pool, &p->cellKeys, cube);
        LevKey rows{};
        LevKeyIterInit(&rows, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
        rows.cursor = count;
        if (st == QOV_OK)
            st = LevKeyIterWrite(&rows, ns->base.pool, &p->keys, 0, 0, cube, grouped ? p->posThread : nullptr,
                                 grouped ? p->threads : 0);
    } else if (st == QOV_OK) {
        LevKey keys{};
        LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
        keys.cursor = count;
        if (!pricedCells && storeByPos && ns->allStates == 0 && p->owners != nullptr) {
            /* priced by state, stored by positions: the slice keys the rows this Captain owns, as its PRICES do */
            auto* mine = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(count) * 4 + 4));
            if (mine == nullptr) st = QOV_S_NOMEM;
            for (int32_t m = 0; mine != nullptr && m < count; ++m) mine[m] = p->owners[m] == ns->ownRank ? 1 : 0;
            LevKeyTable owned = p->keys;
            owned.keep = mine;
            if (st == QOV_OK) st = LevKeyIterWrite(&keys, ns->base.pool, &owned, 0, 1, cube, nullptr, 0);
            if (mine != nullptr) ostrelFree(ns, mine);
        } else if (!pricedCells) {
            st = LevKeyIterWrite(&keys, ns->base.pool, &p->keys, 0, 0, cube, nullptr, 0);
        }
        /* the kept rows of LOAD_VALUES have their own keys (set A), one per row received */
        const int32_t useRows = p->keys.rowCols != nullptr && LevKeyShared(&ns->options) == 0 ? 1 : 0;
        if (st == QOV_OK && second) {
            LevKey rows{};
            LevKeyIterInit(&rows, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, useRows);
            rows.cursor = useRows != 0 ? received : count;
            st = LevKeyIterWrite(&rows, ns->base.pool, &p->keys, useRows, 1, cube, grouped ? p->posThread : nullptr,
                                 grouped ? p->threads : 0);
        }
    }
    if (st == QOV_OK) st = qovrcbfWriteCubeFile(cube, CBF_SLICE_LEVELS);
    if (st != QOV_OK && st != TWVS4_DBLK_NOT_AVAIL) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
        ++ns->workWriteErrors[kLevmapKind];
        return;
    }
    /* the class variables' values by level the slice holds */
    if ((ns->options.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(248), ns->ownRank,
                        static_cast<long long>(qovrcbfGetDBlkSize(cube, DBLK_CC_REZU)));
}

/*
** Set-up of an active Captain: the compute object over its market states,
** the key capacity and the level-key table, the per-position arrays of the
** run and the initialisation task. A failure is journalled.
*/
QovStatus passSetUp(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const bool byPosition = ns->allStates != 0;
    const int32_t states = byPosition ? ns->stateCount : c->dealtStates;
    const int32_t first = byPosition ? 0 : c->firstState;
    QovStatus st = CaptainPassCompute(c, states < 1 ? 1 : states, first);
    if (st != QOV_OK) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
        return st;
    }
    CaptainCompute* p = c->pricer;
    /* the class-variable levels: each position's values numbered in the order the Captain meets them */
    if (p->compute.ccvars == nullptr) {
        const PricingProgram* program = pricingProgramOf(ns);
        const NameInfo* vars = program != nullptr && program->classCount >= ns->classVars ? program->classVars : nullptr;
        QOVJournal* j = byPosition && ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl;
        p->compute.ccvars = qovrskccInit(p->compute.host, ns->base.pool, ns->classVars, 0, vars, &p->compute, &o,
                                         ns->oneProcess, j);
        if (p->compute.ccvars == nullptr) {
            if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
            return 0x803FC009u;
        }
    }
    const int32_t n = ns->positionTotal;
    p->unknownCount = n < 0 ? 1 : 0;
    const PosKeyCapacity k = posKeyCapacity(n, p->unknownCount, byPosition ? 1 : 0, o.mitCount, o.positionGroup,
                                            ns->activeCount, ns->posEstimate, ns->groupOffset >= 0 ? 1 : 0, ns->hostSystemCode);
    if (byPosition && p->unknownCount == 0) ns->posEstimate = k.estimate;
    p->keyCapacity = k.capacity;
    QOVPool* pool = ns->base.pool;
    const int32_t K = ns->classVars;
    int64_t bytes = 0;
    const bool distribute = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    /* LOAD_VALUES with kept positions: the received rows' keys (set A) beside the loaded rows' keys */
    const bool rowKeys = distribute && o.runType == OSTREL_TASK_LOAD_VALUES;
    if (n != 0 && rowKeys) st = LevKeyAlloc(K, pool, &p->keys, k.capacity, 1, &o, &bytes, -1);
    if (n != 0 && st == QOV_OK) {
        st = LevKeyAlloc(K, pool, &p->keys, k.capacity, 0, &o, &bytes, distribute ? -2 : -1);
        if (st == QOV_OK && distribute && ns->groupByThread != 0) st = growInts(pool, &p->posThread, k.capacity);
        if (st == QOV_OK && (o.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) {
            st = growInts(pool, &p->owners, k.capacity);
            if (st == QOV_OK) st = growInts(pool, &p->owned, ns->captains);
        }
    }
    if (st == QOV_OK && p->keys.scratch == nullptr) {
        p->keys.scratch = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(K) * 4 + 4, QOV_ALLOC_ZERO));
        if (p->keys.scratch == nullptr) st = QOV_S_NOMEM;
    }
    if (st != QOV_OK) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
        return st;
    }
    if ((o.runFlags & OSTREL_RUN_GENERIC) == 0 && n != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(247), ns->ownRank, static_cast<long long>(bytes));
    if (o.filesPrefixLength > 0) {
        st = openPassFiles(c);
        if (st != QOV_OK) return st;
    }
    if (o.runType == OSTREL_TASK_LOAD_VALUES) return QOV_OK;
    ThreadTask init{};
    init.kind = TASK_PROJECT_INIT;
    st = PerformTask(c, &init);
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(535), static_cast<int32_t>(st));
    return st;
}

/*
** The count of positions without a base-case value: by position summed
** over the Captains onto the last active one, by state its own; the last
** active Captain warns once when any are missing.
*/
void missingBaseCases(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    /* the pricing threads count the positions whose base-case value came out missing */
    int32_t own = 0;
    uint64_t size = sizeof own;
    if (c->isActive != 0 && c->pricer != nullptr && ValueGet(&c->pricer->compute, CV_MISSING_BASE, &own, &size) != QOV_OK)
        own = 0;
    int32_t total = own;
    if (ns->allStates != 0 && ns->oneProcess == 0)
        ostrel_MPI_Reduce(&own, &total, 1, t->typeInt32, t->opSum, ns->baseCaptain, ns->workers);
    if (ns->allStates == 0 && c->isActive == 0) return;
    if (ns->ownRank == ns->baseCaptain && total != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_WARN, ostrelMsg(251), total);
}

}  // namespace

/* The Captains agree on the schedule's outcome, so that none goes on to the exchange alone. */
QovStatus storeByPosSchedule(CaptainNode* c, int32_t* rounds, int32_t** partners, QovGridHandle* mesh) {
    NodeState* ns = c->node;
    *rounds = 0;
    *partners = nullptr;
    *mesh = QOVG_COMM_NULL;
    if ((ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) == 0 || ns->allStates != 0 || ns->oneProcess != 0 ||
        ns->activeCount < 2 || c->activeList == nullptr || ns->options.filesPrefixLength <= 0)
        return QOV_OK;
    QovStatus st = calcMeshCommPairs(ns->base.pool, ns->workers, ns->activeCount, c->activeList, c->isActive != 0 ? 1 : 0,
                                     ns->ownRank, rounds, partners, mesh);
    if (st == TWVS1_XCHG_ERR_NODE_OOB) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(790));
    else if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
    GridFunctionSlots* t = ostrelTable();
    int32_t v = st != QOV_OK ? static_cast<int32_t>(st | 0x80000000u) : 0;
    ostrel_MPI_Allreduce(t->inPlace, &v, 1, t->typeInt32, t->opMin, ns->workers);
    if (v == 0) return QOV_OK;
    if (*partners != nullptr) ns->base.pool->free(ns->base.pool, *partners);
    *partners = nullptr;
    *rounds = 0;
    meshReleaseComm(mesh);
    return st != QOV_OK ? st : TWVS1_XCHG_ERR_FROMPEER;
}

namespace {

/*
** The prices of the pass: with work files the PRICES slice into the node
** price file, which joins the work-file table (stored by positions from
** prices by state: through the Captains' exchange, which takes the mesh);
** without them, for a run that keeps prices per position, the threads'
** blocks into their utility files. A failure is journalled.
*/
QovStatus pricesToFiles(CaptainNode* c, int32_t rounds, int32_t* partners, QovGridHandle* mesh) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovrskPrivate* q = computeOf(c);
    QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
    if (files == nullptr || o.filesPrefixLength <= 0) {
        if (o.runType == OSTREL_TASK_LOAD_VALUES) return QOV_OK;
        const bool keep = o.runType == OSTREL_TASK_STRESS || o.runType == OSTREL_TASK_DISTRIBUTE ||
                          o.runType == OSTREL_TASK_PORTQUERY || (o.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0;
        return FinalizePricesForQuery(q, keep ? 1 : 0);
    }
    const int64_t start = clockNow();
    QovStatus st = QOV_OK;
    if (rounds > 0) {
        /* the exchange releases the mesh whatever happens */
        const QovGridHandle m = *mesh;
        *mesh = QOVG_COMM_NULL;
        st = storeStatePricesToPosQueryFile(c, rounds, partners, m);
    } else {
        st = PricesToQueryFile(q);
    }
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, st);
    if (q != nullptr && q->nodePriceFile != nullptr) {
        files[1] = q->nodePriceFile;
        q->nodePriceFile = nullptr;
    }
    if ((o.runFlags & OSTREL_RUN_GENERIC) == 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(770), ns->ownRank, static_cast<int32_t>(clockNow() - start));
    return st;
}

/* The Captains leave the pass together: a failed pass leaves no work files behind. */
/* The position-id table of a LOAD_VALUES pass given back. */
void releaseIds(CaptainNode* c) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr || p->positionIds == nullptr) return;
    releasePosTableLV(c, p->positionIds, p->positionIdBuckets);
    p->positionIds = nullptr;
    p->positionIdBuckets = 0;
}

/* The loaded rows of the received positions given back, once the mitigation rows are done. */
void releaseValueRowsOf(CaptainNode* c) {
    CaptainCompute* p = c->pricer;
    if (p == nullptr || p->valueRowOf == nullptr) return;
    ostrelFree(c->node, p->valueRowOf);
    p->valueRowOf = nullptr;
    p->valueRowOfCount = 0;
}

QovStatus passFailed(CaptainNode* c) {
    closeWorkFiles(c->node, true);
    releaseIds(c);
    releaseValueRowsOf(c);
    return OSTREL_S_STOP;
}

/*
** Loaded row i holds received position `position`: the first such row is
** the one its mitigation rows change. False without memory.
*/
bool noteValueRowOf(CaptainNode* c, int32_t position, int32_t i) {
    CaptainCompute* p = c->pricer;
    if (position < 0) return true;
    if (position >= p->valueRowOfCount) {
        const int64_t want = std::max<int64_t>({64, 2 * static_cast<int64_t>(p->valueRowOfCount), static_cast<int64_t>(position) + 1});
        const int32_t cap = static_cast<int32_t>(std::min<int64_t>(want, INT32_MAX / 4));
        if (position >= cap || growInts(c->node->base.pool, &p->valueRowOf, cap) != QOV_OK) return false;
        p->valueRowOfCount = cap;
    }
    if (p->valueRowOf[position] == 0) p->valueRowOf[position] = i + 1;
    return true;
}

/* The loaded row of received position `position`, -1 when it has none. */
int32_t valueRowOf(const CaptainCompute* p, int32_t position) {
    if (p == nullptr || p->valueRowOf == nullptr || position < 0 || position >= p->valueRowOfCount) return -1;
    return p->valueRowOf[position] - 1;
}

}  // namespace

/*
** The value rows of a LOAD_VALUES run on a Captain (after the receive of
** the pass): B and K from the General's broadcast, the buffer agreed by
** every node, then each row received (by state down the chain, passed on
** and acknowledged as position rows are), its level key recorded and its
** values put into the threads' price rows by a kind-19 task. A failure of
** a row stops the work but not the receiving: the status reaches the
** step's next sync. *count gets the rows loaded; OSTREL_S_STOP when the
** nodes left at the buffer's sync.
*/
QovStatus captainValueRows(CaptainNode* c, int32_t* count) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    CaptainCompute* p = c->pricer;
    *count = 0;
    int32_t B = 0, K = 0;
    ostrelBcastInt(&B, t->generalRank);
    ostrelBcastInt(&K, t->generalRank);
    const bool active = c->isActive != 0 && p != nullptr;
    uint8_t* row = active && B > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(B))) : nullptr;
    if (ostrelCapAndGenSync(ns->ownRank, active && row == nullptr ? 1 : 0) != 0) {
        if (active) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, OSTREL_S_STOP);
        if (row != nullptr) ostrelFree(ns, row);
        return OSTREL_S_STOP;
    }
    if (!active) return QOV_OK;
    QovrskPrivate* q = &p->compute;
    const PricingProgram* program = pricingProgramOf(ns);
    QovStatus st = QOV_OK;
    if (program == nullptr || program->valueMap == nullptr || program->valueWidth < 1) {
        nodeError(ns, L"The value rows have no value columns to load.");
        st = 0x803FC009u;
    } else {
        q->valueOffset = K;
        q->storedValues = program->valueWidth;
    }
    const bool byPosition = ns->allStates != 0;
    /* with kept positions the General sends each row's owner when a group-by field or mitigation places it */
    const bool ownerFollows = (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 &&
                              (ns->groupOffset >= 0 || ns->options.mitCount != 0);
    int32_t source = 0, next = 0;
    streamPeers(c, byPosition, &source, &next);
    const bool forward = next < ns->captains;
    LevKey keys{}, rowKeys{};
    LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
    if (p->positionIds != nullptr) LevKeyIterInit(&rowKeys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 1);
    /* with kept positions, one position record rebuilt for each row */
    uint8_t* full = nullptr;
    int32_t* levels = nullptr;
    const int32_t fullLength = program != nullptr && program->init.buffer != nullptr ? program->init.length : 0;
    if (st == QOV_OK && p->positionIds != nullptr && fullLength > 0) {
        full = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(fullLength)));
        levels = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(ns->classVars) * 4 + 4));
        if (full == nullptr || levels == nullptr) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
    }
    int32_t handled = 0, i = 0;
    for (;;) {
        int32_t n = -2;
        ostrelRecvInt(&n, source);
        if (forward) {
            if (handled > 0) {
                char ack = 0;
                ostrel_MPI_Recv(&ack, 1, t->typeChar, next, 0, t->commWorld, nullptr);
            }
            ostrelSendInt(n, next);
        }
        if (n == 0) break;
        if (n < 0) {
            if (st == QOV_OK) st = QOV_S_BADARG;
            break;
        }
        ++handled;
        const bool fits = n <= B;
        QovStatus moved = QOV_OK;
        qovrSendRecvBcast(fits ? row : nullptr, n, t->typeChar, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        int32_t thread = -1, owner = -1;
        if (ownerFollows) ostrelRecvInt(&owner, source);
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, source);
        if (forward) {
            QovStatus fwd = QOV_OK;
            qovrSendRecvBcast(fits ? row : nullptr, n, t->typeChar, ns->ownRank, next, t->commWorld, ns->ownRank, &fwd);
            if (ownerFollows) ostrelSendInt(owner, next);
            if (ns->groupByThread != 0) ostrelSendInt(thread, next);
        }
        if (!byPosition) {
            const char ack = 1;
            ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
        }
        if (st != QOV_OK) continue;
        if (!fits || moved != QOV_OK) {
            nodeError(ns, L"The value row of %d bytes does not fit the buffer of %d bytes.", n, B);
            st = QOV_S_BADARG;
            continue;
        }
        if (i >= p->keyCapacity && growKeys(c, &keys, i) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, QOV_S_NOMEM);
            st = QOV_S_NOMEM;
            continue;
        }
        /* with kept positions the row takes its position's key; a row of no kept position is dropped */
        int32_t number = 0, position = -1;
        if (p->positionIds != nullptr) {
            const PosIdEntryLV* e = findPosEntryLV(c, p->positionIds, p->positionIdBuckets, row, n);
            if (e == nullptr) {
                const PricingProgram* v = program;
                const bool named = v != nullptr && v->valueInstIdOffset >= 0 && v->valueInstIdOffset + v->valueInstIdLength <= n;
                qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(618), named ? v->valueInstIdLength : 0,
                                named ? reinterpret_cast<const char*>(row) + v->valueInstIdOffset : "");
                continue;
            }
            if (LevKeyIterIsTemp(&keys) == 0 && LevKeyIterIsTemp(&rowKeys) == 0) LevKeyIterCopyFrom(&keys, &rowKeys, e->ordinal, 1);
            number = e->number;
            position = e->ordinal;
            /* the position's data for the task: its class values from its key over the initial row */
            if (full != nullptr) {
                memcpy(full, program->init.buffer, static_cast<size_t>(fullLength));
                LevKeyIterCopy(&keys, levels);
                SetCCValuesPVL(q, levels, nullptr, full, 1);
            }
        } else if (q->ccvars != nullptr && qovrskccLevelPrice(q->ccvars, row, &keys) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
            continue;
        }
        LevKeyIterNext(&keys);
        ThreadTask task{};
        task.number = number;
        if (p->positionIds != nullptr && full != nullptr) {
            task.extra = full;
            task.extraLength = fullLength;
        }
        task.kind = TASK_PRICE_LINES;
        task.data = row;
        task.length = n;
        task.index = i;
        task.columnMap = program->valueMap;
        task.executor = q->executor;
        if (PerformTask(c, &task) != QOV_OK) {
            qovlMessageToJnl(passJnl(ns), QOV_LVL_ERROR, L"Value loading failed.", 0);
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, 0x803FC009u);
            st = 0x803FC009u;
            continue;
        }
        /* the mitigation rows name received positions: the loaded row of each is noted for them */
        if (position >= 0 && ns->options.mitCount != 0 && !noteValueRowOf(c, position, i)) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
            continue;
        }
        ++i;
    }
    ostrelFree(ns, row);
    ostrelFree(ns, full);
    ostrelFree(ns, levels);
    p->keys.filled = i;
    *count = i;
    return st;
}

namespace {

typedef int32_t (*MitigantMethodFn)(void**, void*, void*, const char*, int32_t, char*);
typedef int32_t (*MitMethodFn)(void**, const char*, MethodSpec**);

/*
** The mitigation method of a row's mitigant type ("MITIGATIONTYPE"), null
** when the row names none or the method store has no such method.
*/
MethodSpec* mitigationMethodOf(const NodeState* ns, const MitStore* s, const uint8_t* row) {
    void** inst = ns->methodInstance;
    if (inst == nullptr || s->typeOffset < 0 || s->typeLength < 1 || s->typeOffset + s->typeLength > s->rowLength)
        return nullptr;
    auto byType = reinterpret_cast<MitigantMethodFn>(inst[RSKU_GETMITIGANTMETHOD]);
    auto byName = reinterpret_cast<MitMethodFn>(inst[RSKU_GETMITMETHOD]);
    if (byType == nullptr || byName == nullptr) return nullptr;
    const char* type = reinterpret_cast<const char*>(row + s->typeOffset);
    char name[33] = {};
    if (byType(inst, nullptr, nullptr, type, idBytes(row + s->typeOffset, s->typeLength), name) != 0 || name[0] == 0) return nullptr;
    int32_t n = 32;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) name[--n] = 0;
    MethodSpec* m = nullptr;
    return n > 0 && byName(inst, name, &m) == 0 ? m : nullptr;
}

}  // namespace

QovStatus captainMitigations(CaptainNode* c, int32_t n, int32_t* counted) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const OSTREL_OPTIONS& o = ns->options;
    *counted = 0;
    if (o.mitCount == 0 || c->isActive == 0) return QOV_OK;
    MitStore* s = mitStoreOf(ns);
    const int32_t L = s != nullptr ? s->rowLength : 0;
    const bool byPosition = ns->allStates != 0;
    int32_t source = 0, next = 0;
    streamPeers(c, byPosition, &source, &next);
    const bool forward = next < ns->captains;
    const bool netsets = mitOnNetsets(ns);
    /* with distributed positions or netting sets every row stays in the buffer, else each takes the one row */
    const bool keepAll = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 || o.runType == OSTREL_TASK_DISTRIBUTE || netsets;
    const bool loads = o.runType == OSTREL_TASK_LOAD_VALUES;
    QovStatus st = s == nullptr || L < 1 ? 0x803FC009u : QOV_OK;
    uint8_t* scratch = L > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(L))) : nullptr;
    if (scratch == nullptr && st == QOV_OK) st = QOV_S_NOMEM;
    if (st == QOV_OK && keepAll) {
        const uint64_t ints = static_cast<uint64_t>(s->capacity > 0 ? s->capacity : 1) * 4;
        s->rowNumbers = static_cast<int32_t*>(ostrelAlloc(ns, ints));
        if (netsets) s->collateralRows = static_cast<int32_t*>(ostrelAlloc(ns, ints));
        if (s->rowNumbers == nullptr || (netsets && s->collateralRows == nullptr)) st = QOV_S_NOMEM;
    }
    QovrskPrivate* q = c->pricer != nullptr ? &c->pricer->compute : nullptr;
    QOVJournal* j = passJnl(ns);
    const int64_t started = clockNow();
    /* the position data the mitigation methods see: one copy of the initial position row (blanks, missing values) */
    uint8_t* positionData = nullptr;
    if (st == QOV_OK && n > 0 && !netsets) {
        const PricingProgram* program = pricingProgramOf(ns);
        const int32_t length = program != nullptr && program->rowLength > 0 ? program->rowLength : 8;
        positionData = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(length)));
        if (positionData == nullptr) st = QOV_S_NOMEM;
        else if (program != nullptr && program->init.buffer != nullptr && program->init.length > 0)
            memcpy(positionData, program->init.buffer, static_cast<size_t>(std::min(program->init.length, length)));
    }
    int32_t kept = 0, ran = 0;
    for (;;) {
        int32_t word[3] = {-2, -2, -2};
        ostrel_MPI_Recv(word, 3, t->typeInt32, source, 0, t->commWorld, nullptr);
        if (word[0] == -2) {
            if (forward) ostrel_MPI_Send(word, 3, t->typeInt32, next, 0, t->commWorld);
            break;
        }
        /* a row beyond the buffer is taken and dropped, and fails the pass */
        const bool fits = st == QOV_OK && s->rows != nullptr && (keepAll ? kept < s->capacity : s->capacity >= 1);
        uint8_t* row = fits ? s->rows + (keepAll ? static_cast<uint64_t>(kept) * static_cast<uint64_t>(L) : 0) : scratch;
        if (row != nullptr) ostrel_MPI_Recv(row, L, t->typeChar, source, 0, t->commWorld, nullptr);
        if (forward) {
            ostrel_MPI_Send(word, 3, t->typeInt32, next, 0, t->commWorld);
            if (row != nullptr) ostrel_MPI_Send(row, L, t->typeChar, next, 0, t->commWorld);
        }
        if (st != QOV_OK) continue;
        if (!fits) {
            nodeError(ns, L"Mitigation row %d does not fit the %d rows announced.", kept + 1, s->capacity);
            st = QOV_S_BADARG;
            continue;
        }
        if (keepAll) s->rowNumbers[kept] = word[2];
        if (netsets) s->collateralRows[kept] = word[1];
        if (n == 0 || netsets) {
            ++kept;
            continue;
        }
        /*
        ** Loaded values stand in the order their rows came, not in the
        ** positions' order the General numbers the rows by: each number
        ** becomes its position's loaded row. A row whose positions came
        ** without values is kept with the cube and not mitigated.
        */
        if (loads && word[0] >= 0 && word[1] >= 0) {
            word[0] = valueRowOf(c->pricer, word[0]);
            word[1] = valueRowOf(c->pricer, word[1]);
            if (word[0] < 0 || word[1] < 0) {
                ++kept;
                continue;
            }
        }
        /* a row without its exposure and collateral on this Captain is not mitigated here */
        if (word[0] < 0 || word[1] < 0 || word[0] >= n || word[1] >= n) continue;
        QOVSetAllMitigationIds(c, row);
        MethodSpec* method = mitigationMethodOf(ns, s, row);
        if (method == nullptr) {
            const uint8_t* id = s->exposureOffset >= 0 ? row + s->exposureOffset : row;
            const int32_t len = s->exposureOffset >= 0 ? idBytes(id, s->exposureLength) : 0;
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"No mitigation method was found for the exposure '%.*hs'.", 0, len,
                             reinterpret_cast<const char*>(id));
            continue;
        }
        const double* baseA = nullptr;
        const double* baseB = nullptr;
        const double* mtmA = nullptr;
        QovStatus done = q != nullptr ? GetMitPdvsForBasecase(q, word[0], word[1], &baseA, &baseB, &mtmA) : 0x803FC009u;
        /* every pricing thread runs the base case on its own copy of the two rows' base values */
        const int32_t V = q != nullptr ? q->shape.valuesPerHorizon : 0, M = q != nullptr ? q->shape.mtmValues : 0;
        for (int32_t k = 0; done == QOV_OK && k < q->threadCount; ++k) {
            ThreadCtx* th = q->threads[k];
            if (th == nullptr) continue;
            if (th->mitBase == nullptr)
                th->mitBase = static_cast<double*>(th->pool->alloc(th->pool, 8 * (2 * static_cast<uint64_t>(V) + M + 1), QOV_ALLOC_ZERO));
            if (th->mitBase == nullptr) {
                done = QOV_S_NOMEM;
                break;
            }
            memcpy(th->mitBase, baseA, 8 * static_cast<size_t>(V));
            memcpy(th->mitBase + V, baseB, 8 * static_cast<size_t>(V));
            if (M > 0) memcpy(th->mitBase + 2 * V, mtmA, 8 * static_cast<size_t>(M));
        }
        if (done == QOV_OK) {
            ThreadTask task{};
            task.kind = TASK_MITIGANT_LINES;
            task.data = row;
            task.length = L;
            task.index = kept;
            task.method = method;
            task.firstRow = word[0];
            task.secondRow = word[1];
            task.extra = positionData;
            task.executor = q->executor;
            done = PerformTask(c, &task);
        }
        if (done != QOV_OK) {
            qovlMessageToJnl(j, QOV_LVL_ERROR, L"The mitigation of positions failed.", 0);
            st = 0x803FC009u;
            continue;
        }
        ++ran;
        ++kept;
    }
    ostrelFree(ns, scratch);
    ostrelFree(ns, positionData);
    if (s != nullptr) s->rowCount = kept;
    *counted = kept;
    if (n > 0 && !netsets && (o.runFlags & OSTREL_RUN_GENERIC) == 0) {
        const int32_t ms = static_cast<int32_t>(clockNow() - started);
        if (byPosition)
            qovlMessageToJnl(j, QOV_LVL_NOTE, L"Worker %d ran %d mitigations: %d ms.", 0, ns->ownRank, ran, ms);
        else
            qovlMessageToJnl(ns->taskJnl != nullptr ? ns->taskJnl : j, QOV_LVL_NOTE, L"Pricing of %d mitigations: %d ms.", 0, ran, ms);
    }
    return st;
}

/* ====================================== The position ids of LOAD_VALUES */

namespace {

/* The bucket of an id. */
uint32_t posIdBucket(const char* id, int32_t n, int32_t buckets) {
    return namehash(reinterpret_cast<const uint8_t*>(id), n, static_cast<uint32_t>(buckets));
}

PosIdEntryLV** posIdTableCreate(QOVPool* pool, int32_t expected, int32_t fallback, int32_t* buckets) {
    const int32_t n = qovrsk_hashsize(expected >= 1 ? expected : fallback >= 1 ? fallback : 1);
    *buckets = 0;
    auto** table = static_cast<PosIdEntryLV**>(pool->alloc(pool, static_cast<uint64_t>(n) * sizeof(PosIdEntryLV*), QOV_ALLOC_ZERO));
    if (table != nullptr) *buckets = n;
    return table;
}

const PosIdEntryLV* posIdFind(PosIdEntryLV* const* table, int32_t buckets, const char* id, int32_t n) {
    if (table == nullptr || buckets < 1 || n < 1) return nullptr;
    for (const PosIdEntryLV* e = table[posIdBucket(id, n, buckets)]; e != nullptr; e = e->next)
        if (e->length == n && memcmp(e->key, id, static_cast<size_t>(n)) == 0) return e;
    return nullptr;
}

QovStatus posIdInsert(QOVPool* pool, PosIdEntryLV** table, int32_t buckets, const char* id, int32_t n, int32_t ordinal,
                      int32_t captain, int32_t number) {
    if (table == nullptr || buckets < 1) return QOV_OK;
    while (n > 1 && id[n - 1] == ' ') --n;
    if (n < 1) n = 1;
    if (n > INT16_MAX) n = INT16_MAX;
    if (posIdFind(table, buckets, id, n) != nullptr) return QOV_OK;
    auto* e = static_cast<PosIdEntryLV*>(pool->alloc(pool, sizeof(PosIdEntryLV), QOV_ALLOC_ZERO));
    char* key = e != nullptr ? static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(n), 0)) : nullptr;
    if (key == nullptr) {
        if (e != nullptr) pool->free(pool, e);
        return QOV_S_NOMEM;
    }
    memcpy(key, id, static_cast<size_t>(n));
    e->key = key;
    e->length = static_cast<int16_t>(n);
    e->ordinal = ordinal;
    e->captain = captain;
    e->number = number;
    PosIdEntryLV*& head = table[posIdBucket(key, n, buckets)];
    e->next = head;
    head = e;
    return QOV_OK;
}

void posIdRelease(QOVPool* pool, PosIdEntryLV** table, int32_t buckets) {
    if (table == nullptr) return;
    for (int32_t b = 0; b < buckets; ++b)
        for (PosIdEntryLV* e = table[b]; e != nullptr;) {
            PosIdEntryLV* next = e->next;
            pool->free(pool, e->key);
            pool->free(pool, e);
            e = next;
        }
    pool->free(pool, table);
}

}  // namespace

PosIdEntryLV** createPosTableLV(CaptainNode* c, int32_t expected, int32_t fallback, int32_t* buckets) {
    return posIdTableCreate(c->node->base.pool, expected, fallback, buckets);
}

QovStatus posTableInsertLV(CaptainNode* c, PosIdEntryLV** table, int32_t buckets, const char* id, int32_t n,
                           int32_t ordinal, int32_t number) {
    return posIdInsert(c->node->base.pool, table, buckets, id, n, ordinal, -1, number);
}

const PosIdEntryLV* findPosEntryLV(CaptainNode* c, PosIdEntryLV* const* table, int32_t buckets, const uint8_t* row,
                                   int32_t length) {
    const PricingProgram* program = pricingProgramOf(c->node);
    if (program == nullptr || program->valueInstIdOffset < 0 || program->valueInstIdLength < 1 ||
        static_cast<int64_t>(program->valueInstIdOffset) + program->valueInstIdLength > length)
        return nullptr;
    const char* id = reinterpret_cast<const char*>(row) + program->valueInstIdOffset;
    int32_t n = program->valueInstIdLength;
    /* a blank name is not stripped to one blank: it finds no position */
    while (n > 0 && id[n - 1] == ' ') --n;
    return posIdFind(table, buckets, id, n);
}

int32_t findPosNumLV(CaptainNode* c, PosIdEntryLV* const* table, int32_t buckets, const uint8_t* row, int32_t length) {
    const PosIdEntryLV* e = findPosEntryLV(c, table, buckets, row, length);
    return e != nullptr ? e->ordinal : -1;
}

void releasePosTableLV(CaptainNode* c, PosIdEntryLV** table, int32_t buckets) {
    posIdRelease(c->node->base.pool, table, buckets);
}

namespace {

/*
** The rows container through which the session's later steps and queries
** read the pass's prices: it becomes the first cube's (any container the
** cube held is given back first) and goes with the compute object. After
** a failure the cube holds none and the status goes to the pass's last sync.
*/
QovStatus keepPricesRowsContainer(CaptainNode* c) {
    QovrskPrivate* q = computeOf(c);
    if (q == nullptr || q->cubes == nullptr) return 0x803FC009u;
    RowsContainer** prices = &q->cubes[0].prices;
    qovrrcReleaseRowsContainer(prices);
    const QovStatus st = createPricesRowsContainer(c, prices, 0);
    if (st == QOV_OK) return QOV_OK;
    qovrrcReleaseRowsContainer(prices);
    qovlMessageToJnl(passJnl(c->node), QOV_LVL_ERROR, L"Worker %d cannot make the rows container of its prices (status 0x%08X).",
                     0, c->node->ownRank, st);
    return st;
}

}  // namespace

QovStatus PricePositions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    PassTimer timer{ns, (o.runFlags & OSTREL_RUN_TIMING) != 0 && o.interactiveMode == 0, clockNow()};
    QovStatus st = c->isActive != 0 ? passSetUp(c) : QOV_OK;
    if (st != QOV_OK) {
        capSyncPoint(0x803FC009u);
        return passFailed(c);
    }
    if (capSyncPoint(ns->cpty != nullptr ? ns->cpty->status : QOV_OK) != QOV_OK) return passFailed(c);
    int32_t size = 0;
    ostrelBcastInt(&size, ostrelTable()->generalRank);
    if (size < 0) return QOV_S_BADARG;
    /* the rows end with the instrument number and the section byte */
    if (CpnInitDSReqs(c, size - 8, 0, 0) != QOV_OK) return passFailed(c);
    passTimerLine(&timer, "Pricing setup");
    /* receiving and pricing */
    int32_t count = 0, kept = 0, received = 0;
    if (c->isActive != 0) {
        CaptainCompute* p = c->pricer;
        /* a LOAD_VALUES run receives position rows only when they are kept with the cube: their keys are
           the row keys, and their ids find the value rows' positions */
        const bool receive = o.runType != OSTREL_TASK_LOAD_VALUES || (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
        const bool rowKeys = receive && o.runType == OSTREL_TASK_LOAD_VALUES && p->keys.rowCols != nullptr;
        LevKey keys{};
        LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, rowKeys ? 1 : 0);
        QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
        const bool cubeRows = (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && files != nullptr && files[kPosKind] != nullptr;
        if (rowKeys) {
            p->positionIds = createPosTableLV(c, ns->positionTotal, p->keyCapacity, &p->positionIdBuckets);
            if (p->positionIds == nullptr) {
                qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
                st = QOV_S_NOMEM;
            }
        }
        if (receive && st == QOV_OK)
            st = ReceiveNormalPositions(c, size, &count, cubeRows ? cubeFileOf(&p->compute, 0) : nullptr, &keys, &kept);
        received = count;
        if (st == QOV_OK && !rowKeys) p->keys.filled = count;
        if (receive && st == QOV_OK && qovrskccDonePricing(p->compute.ccvars) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
    }
    if (st == QOV_S_NOMEM) {
        closeWorkFiles(ns, true);
        if (c->isActive != 0) releaseIds(c);
        return st;
    }
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1);
    if (st != QOV_OK || sum != 0) return passFailed(c);
    /* a failed value row is reported at the step's next sync, after every row was taken */
    QovStatus values = QOV_OK;
    if (o.runType == OSTREL_TASK_LOAD_VALUES) {
        values = captainValueRows(c, &count);
        if (c->isActive != 0) {
            if (values == QOV_OK && c->pricer->positionIds != nullptr && count < received)
                qovlStatusToJnl(passJnl(ns), QOV_LVL_WARN, ostrelMsg(ns->allStates != 0 ? 234 : 233), count, received,
                                ns->ownRank);
            releaseIds(c);
        }
        if (values == OSTREL_S_STOP) return passFailed(c);
        if (c->isActive != 0 && values == QOV_OK && (o.runFlags & OSTREL_RUN_DISTRIBUTE_POS) == 0 &&
            qovrskccDonePricing(c->pricer->compute.ccvars) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            values = QOV_S_NOMEM;
        }
    }
    if (c->isActive != 0) ns->positionTotal = count;
    /* rows kept in a list of blocks are found through a flat index of the thread's rows */
    QovStatus indexed = QOV_OK;
    for (int32_t i = 0; c->isActive != 0 && indexed == QOV_OK && i < c->pricer->compute.threadCount; ++i) {
        ThreadCtx* t = c->pricer->compute.threads != nullptr ? c->pricer->compute.threads[i] : nullptr;
        if (t != nullptr) indexed = qovrskBuildRowIndex(t);
    }
    if (indexed != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, indexed);
    passTimerLine(&timer, "Pricing methods complete");
    /* the mitigation rows are all taken; a failure is reported at the step's next sync */
    int32_t mitigated = 0;
    const QovStatus mitigation = captainMitigations(c, count, &mitigated);
    releaseValueRowsOf(c);
    if (values == QOV_OK) values = mitigation;
    passTimerLine(&timer, "Pricing mitigation");
    /* without its row index the pass stops; the mitigation rows were taken, and the other nodes leave at the next sync */
    if (indexed != QOV_OK) {
        capSyncPoint(indexed);
        passFailed(c);
        return indexed;
    }
    if (c->isActive != 0 && values == QOV_OK) writeLevelsSlice(c, count, kept, received);
    passTimerLine(&timer, "Pricing saving scores");
    if (!mitOnNetsets(ns) && ns->mit != nullptr && !ns->mit->diskCached) {
        ostrelFree(ns, ns->mit->rows);
        ns->mit->rows = nullptr;
        ns->mit->rowBytes = 0;
    }
    if (c->isActive != 0 && values == QOV_OK && (st = computeDeltasFromPrices(c, 0, count)) != QOV_OK) {
        capSyncPoint(st);
        return passFailed(c);
    }
    passTimerLine(&timer, "Pricing delta normal post-pricing");
    missingBaseCases(c);
    passTimerLine(&timer, "Pricing MTM counts");
    if (c->isActive != 0 && o.runType != OSTREL_TASK_LOAD_VALUES) {
        ThreadTask term{};
        term.kind = TASK_TERM_BLOCK;
        if (PerformTask(c, &term) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(536));
            st = 0x803FC009u;
        }
    }
    /* the scoring note; a score block that could not be written fails the pass here, on every node */
    if (c->isActive != 0 && ns->cpty != nullptr) {
        const QovStatus scored = ScoreCptysOnCaptComplete(c);
        if (st == QOV_OK) st = scored;
    }
    passTimerLine(&timer, "Pricing finalize");
    if (st == QOV_OK) st = values;
    if (capSyncPoint(st) != QOV_OK) return passFailed(c);
    if (QOVCompleteCFToDS(c) != QOV_OK) return passFailed(c);
    if (QOVSendAllMitigantToDS(c) != QOV_OK) return passFailed(c);
    if (QOVSendInstValsDS(c) != QOV_OK) return passFailed(c);
    passTimerLine(&timer, "Pricing closing output tables");
    int32_t rounds = 0;
    int32_t* partners = nullptr;
    QovGridHandle mesh = QOVG_COMM_NULL;
    if ((o.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) {
        st = storeByPosSchedule(c, &rounds, &partners, &mesh);
        passTimerLine(&timer, "Pricing store-by-pos");
    }
    if (c->isActive != 0 && st == QOV_OK) st = pricesToFiles(c, rounds, partners, &mesh);
    if (partners != nullptr) ns->base.pool->free(ns->base.pool, partners);
    meshReleaseComm(&mesh);
    passTimerLine(&timer, "Pricing writing prices to files");
    if (c->isActive != 0 && st == QOV_OK && o.runType != OSTREL_TASK_LOAD_VALUES) st = keepPricesRowsContainer(c);
    passTimerLine(&timer, "Pricing creating PricesRowsContainer");
    /* the General waits for every requested data set, whatever this Captain's status */
    QovStatus lines = QOVSendAllpriceToDS(c);
    if (lines == QOV_OK) lines = QOVSendObjMsgDsToDS(c);
    if (lines == QOV_OK && (o.runFlags & OSTREL_RUN_SCORES_OUT) != 0) lines = QOVSendAllscoreToDS(c);
    if (lines == OSTREL_S_STOP) return passFailed(c);
    if (st == QOV_OK) st = lines;
    if (capSyncPoint(st) != QOV_OK) return passFailed(c);
    passTimerLine(&timer, "Pricing complete");
    return QOV_OK;
}

/* ============================================ Positions kept by DISTRIBUTE */

/* A base cell of a kept portfolio: first its key and list link (what the LEVELS slice writes). */
struct KeptCell {
    LevKeyBaseCell cell;
    KeptCell* hashNext;
    int32_t rows;               /* rows of the portfolio in the cell */
    int32_t index;              /* its number, in arrival order */
};

/* The look-up of a kept portfolio's base cells. */
struct KeptCellHash {
    KeptCell** buckets;
    int32_t count;              /* buckets */
    KeptCell* tail;             /* the last cell of the list */
    int32_t L;                  /* levels per key */
};

namespace {

/* (Re)build the base-cell hash with buckets for expected cells (at least 101); 0 or 0x803FC002. */
QovStatus keptCellBuckets(CaptainCompute* p, QOVPool* pool, int32_t expected);

}  // namespace

void ReleaseKeptCells(CaptainCompute* p, QOVPool* pool) {
    if (p == nullptr || pool == nullptr) return;
    for (LevKeyBaseCell* cell = p->cellKeys.cells; cell != nullptr;) {
        LevKeyBaseCell* next = cell->next;
        pool->free(pool, cell);
        cell = next;
    }
    p->cellKeys = LevKeyTable{};
    if (p->cellHash != nullptr) {
        pool->free(pool, p->cellHash->buckets);
        pool->free(pool, p->cellHash);
        p->cellHash = nullptr;
    }
}

namespace {

QovStatus keptCellBuckets(CaptainCompute* p, QOVPool* pool, int32_t expected) {
    const int32_t n = qovrsk_hashsize(expected < 101 ? 101 : expected);
    auto** b = static_cast<KeptCell**>(pool->alloc(pool, sizeof(KeptCell*) * static_cast<uint64_t>(n), QOV_ALLOC_ZERO));
    if (b == nullptr) return QOV_S_NOMEM;
    KeptCellHash* h = p->cellHash;
    if (h == nullptr) {
        h = static_cast<KeptCellHash*>(pool->alloc(pool, sizeof(KeptCellHash), QOV_ALLOC_ZERO));
        if (h == nullptr) {
            pool->free(pool, b);
            return QOV_S_NOMEM;
        }
        p->cellHash = h;
    }
    if (h->buckets != nullptr) pool->free(pool, h->buckets);
    h->buckets = b;
    h->count = n;
    /* the cells already made, in list order, into the new chains */
    for (LevKeyBaseCell* cell = p->cellKeys.cells; cell != nullptr; cell = cell->next) {
        auto* k = reinterpret_cast<KeptCell*>(cell);
        LevKey key{};
        key.temp = 1;
        key.K = key.L = h->L;
        key.scratch = cell->levels;
        const uint32_t at = LevKeyHash(&key, static_cast<uint32_t>(n));
        k->hashNext = b[at];
        b[at] = k;
    }
    return QOV_OK;
}

constexpr int32_t kAllLevels = 0x7FFFFFFF;   /* the level of the instrument id in a base cell's key */

/*
** Set-up of an active Captain of a DISTRIBUTE run: the compute object, its
** class-variable levels, the level-key table (the announced count, or 100),
** the per-position thread array of a group-by-thread run, the base-cell
** look-up in base-cell mode and, with work files, "levmap" and "pos" with
** the POSITIONS slice started on "pos". A failure is journalled;
** 0x84BFF90E.
*/
QovStatus keepSetUp(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    QovStatus st = CaptainPassCompute(c, 1, 0);
    CaptainCompute* p = c->pricer;
    if (st == QOV_OK && p->compute.ccvars == nullptr) {
        const PricingProgram* program = pricingProgramOf(ns);
        const NameInfo* vars = program != nullptr && program->classCount >= ns->classVars ? program->classVars : nullptr;
        p->compute.ccvars = qovrskccInit(p->compute.host, ns->base.pool, ns->classVars, 0, vars, &p->compute, &o,
                                         ns->oneProcess, passJnl(ns));
        if (p->compute.ccvars == nullptr) {
            if (ns->errJnl != nullptr) qovlStatusToJnl(ns->errJnl, QOV_LVL_ERROR, ostrelMsg(494));
            return OSTREL_S_STOP;
        }
    }
    if (st == QOV_OK && workFileTable(ns) == nullptr) st = QOV_S_NOMEM;
    if (st == QOV_OK) {
        p->unknownCount = ns->positionTotal < 0 ? 1 : 0;
        p->keyCapacity = ns->positionTotal > 0 ? ns->positionTotal : 100;
        st = LevKeyAlloc(ns->classVars, ns->base.pool, &p->keys, p->keyCapacity, 0, &o, nullptr, -2);
    }
    if (st == QOV_OK && ns->groupByThread != 0) st = growInts(ns->base.pool, &p->posThread, p->keyCapacity);
    if (st == QOV_OK && p->keys.scratch == nullptr) {
        p->keys.scratch = static_cast<int32_t*>(
            ns->base.pool->alloc(ns->base.pool, static_cast<uint64_t>(ns->classVars) * 4 + 4, QOV_ALLOC_ZERO));
        if (p->keys.scratch == nullptr) st = QOV_S_NOMEM;
    }
    /* base cells: a hash sized for a hundredth of the rows announced (at least 101 buckets) */
    ReleaseKeptCells(p, ns->base.pool);
    if (st == QOV_OK && o.baseCell != 0) st = keptCellBuckets(p, ns->base.pool, p->keyCapacity / 100);
    if (st != QOV_OK) {
        qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
        return OSTREL_S_STOP;
    }
    if (o.filesPrefixLength > 0 && openPassFiles(c) != QOV_OK) return OSTREL_S_STOP;
    return QOV_OK;
}

/*
** The row at the iterator into its base cell: the cell of its key (the
** instrument id, when it is a class variable, taken as all levels), made
** at its first row, numbered and appended to the list; every row counted.
** 0 or 0x803FC002.
*/
QovStatus addToKeptCell(CaptainCompute* p, QOVPool* pool, LevKey* it) {
    KeptCellHash* h = p->cellHash;
    if (h == nullptr) return QOV_S_NOMEM;
    const int32_t L = it->L, inst = p->compute.idClassIndex;
    h->L = L;
    const bool all = inst >= 0 && inst < L;
    int32_t saved = 0;
    if (all) {
        saved = LevKeyIterGet(it, inst);
        LevKeyIterSet(it, inst, kAllLevels);
    }
    QovStatus st = QOV_OK;
    KeptCell* cell = h->buckets[LevKeyHash(it, static_cast<uint32_t>(h->count))];
    while (cell != nullptr && LevKeyIterMatch(it, cell->cell.levels) == 0) cell = cell->hashNext;
    if (cell == nullptr && p->cellKeys.cellCount >= 4 * h->count) st = keptCellBuckets(p, pool, 2 * p->cellKeys.cellCount);
    if (st == QOV_OK && cell == nullptr) {
        const uint64_t bytes = sizeof(KeptCell) + 4 * static_cast<uint64_t>(L > 0 ? L : 1);
        cell = static_cast<KeptCell*>(pool->alloc(pool, bytes, QOV_ALLOC_ZERO));
        if (cell == nullptr) {
            st = QOV_S_NOMEM;
        } else {
            cell->cell.levels = reinterpret_cast<int32_t*>(cell + 1);
            LevKeyIterCopy(it, cell->cell.levels);
            cell->index = p->cellKeys.cellCount++;
            h = p->cellHash;
            const uint32_t b = LevKeyHash(it, static_cast<uint32_t>(h->count));
            cell->hashNext = h->buckets[b];
            h->buckets[b] = cell;
            if (h->tail != nullptr) h->tail->cell.next = &cell->cell;
            else p->cellKeys.cells = &cell->cell;
            h->tail = cell;
        }
    }
    if (cell != nullptr) ++cell->rows;
    if (all) LevKeyIterSet(it, inst, saved);
    return st;
}

/*
** The receive loop of a kept portfolio: rows from the General until its
** end word, journal points answered. Each row is entered in the scenario
** cash-flow lookup, run through the input methods for positions and then
** kept as they left it, and its level key recorded. After a failure the
** rows are still received but not handled. *count gets the rows received,
** *kept the rows stored.
*/
QovStatus keepRows(CaptainNode* c, int32_t size, CubeFileContext* cube, int32_t* count, int32_t* kept) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    CaptainCompute* p = c->pricer;
    QovrskPrivate* q = &p->compute;
    LevKey keys{};
    LevKeyIterInit(&keys, ns->classVars, ns->classVars, p->keys.scratch, &p->keys, 0);
    PosUtilFiles util{};
    if (ns->groupByThread != 0 && cube != nullptr) {
        util.threads = p->threads;
        util.files = static_cast<QovIoeFile**>(ostrelAlloc(ns, static_cast<uint64_t>(util.threads) * sizeof(QovIoeFile*)));
        util.counts = static_cast<int32_t*>(ostrelAlloc(ns, static_cast<uint64_t>(util.threads) * 4));
    }
    uint8_t* row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
    QovStatus st = row == nullptr || (util.threads > 0 && (util.files == nullptr || util.counts == nullptr)) ? QOV_S_NOMEM
                                                                                                             : QOV_OK;
    if (st != QOV_OK) qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
    for (;;) {
        int32_t L = -2;
        ostrelRecvInt(&L, t->generalRank);
        if (L == 0) break;
        if (L < -1) {
            /* the General ended the stream on its own failure */
            if (st == QOV_OK) st = QOV_S_BADARG;
            break;
        }
        if (L == -1) {
            traceJnlsToGeneral(c, 1, 0);
            continue;
        }
        const bool fits = row != nullptr && L >= 8 && L <= size;
        QovStatus moved = QOV_OK;
        /* a row without room is still received whole, so the General is never left sending */
        qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, t->generalRank, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        int32_t thread = -1;
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, t->generalRank);
        const int32_t position = (*count)++;
        if (st == QOV_OK && !fits) {
            nodeError(ns, L"The position row of %d bytes does not fit the row buffer of %d bytes.", L, size);
            st = QOV_S_BADARG;
        }
        if (st == QOV_OK) st = moved;
        if (st == QOV_OK && position >= p->keyCapacity && growKeys(c, &keys, position) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
        if (st == QOV_OK) st = ScenCfPosLkupInsert(c, row);
        if (st != QOV_OK) continue;
        /* the trailer (row number, section byte, padding) ends the buffer */
        if (L < size) {
            memmove(row + size - 8, row + L - 8, 8);
            memset(row + L - 8, 0, static_cast<size_t>(size - L));
        }
        /* the input methods transform the row in place before it is kept */
        q->inputRow = row;
        q->inputRowLength = size;
        st = RunStressInput(c, INPUT_POSITIONS);
        q->inputRow = nullptr;
        if (st != QOV_OK) continue;
        if (cube != nullptr) {
            keepRow(c, &util, row, size, position, thread);
            if (p->keys.keep != nullptr) p->keys.keep[position] = 1;
            ++*kept;
        }
        if (q->ccvars != nullptr && qovrskccLevelPrice(q->ccvars, row, &keys) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
            continue;
        }
        if (ns->options.baseCell != 0 && addToKeptCell(p, ns->base.pool, &keys) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
            continue;
        }
        LevKeyIterNext(&keys);
    }
    if (row != nullptr) ns->base.pool->free(ns->base.pool, row);
    if (st == QOV_OK && cube != nullptr && util.threads > 0 && flushPosUtil(ns, &util, cube) != QOV_OK)
        ++ns->workWriteErrors[kPosKind];
    for (int32_t i = 0; i < util.threads && util.files != nullptr; ++i)
        if (util.files[i] != nullptr) util.files[i]->close(util.files[i]);
    if (st == QOV_OK && cube != nullptr)
        qovrcbfSetPosDetails(cube, size, size - p->rowOffset, *kept, 0, nullptr, util.threads > 0 ? util.counts : nullptr);
    ostrelFree(ns, util.files);
    ostrelFree(ns, util.counts);
    return st;
}

}  // namespace

QovStatus SetupStressReceivePositions(CaptainNode* c) {
    NodeState* ns = c->node;
    const OSTREL_OPTIONS& o = ns->options;
    const bool active = c->isActive != 0;
    QovStatus st = active ? keepSetUp(c) : QOV_OK;
    const QovStatus lookup = CreateScenCfPosLookup(c);
    if (st == QOV_OK) st = lookup;
    /* the counterparty rows of the step, and their input methods, come to this first sync */
    if (st == QOV_OK && ns->cpty != nullptr) st = ns->cpty->status;
    if (capSyncPoint(st) != QOV_OK) return passFailed(c);
    int32_t size = 0;
    ostrelBcastInt(&size, ostrelTable()->generalRank);
    if (size < 8) return passFailed(c);
    int32_t count = 0, kept = 0;
    if (active) {
        QovIoeFile** files = static_cast<QovIoeFile**>(ns->fileRecord);
        CubeFileContext* cube = files != nullptr && files[kPosKind] != nullptr ? cubeFileOf(computeOf(c), 0) : nullptr;
        st = keepRows(c, size, cube, &count, &kept);
        if (st == QOV_OK) c->pricer->keys.filled = count;
        if (st == QOV_OK && qovrskccDonePricing(c->pricer->compute.ccvars) != QOV_OK) {
            qovlStatusToJnl(passJnl(ns), QOV_LVL_ERROR, ostrelMsg(2));
            st = QOV_S_NOMEM;
        }
        /* the mitigation rows of the kept portfolio, every one received (and kept) before the vote */
        int32_t rows = 0;
        const QovStatus mitigations = captainMitigations(c, 0, &rows);
        if (st == QOV_OK) st = mitigations;
    }
    if (ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1) != 0) return passFailed(c);
    if (!active) return QOV_OK;
    ns->positionTotal = count;
    if ((o.runFlags & OSTREL_RUN_DEBUG_MEMUSAGE) != 0)
        qovlStatusToJnl(passJnl(ns), QOV_LVL_NOTE, ostrelMsg(996), ns->ownRank, size, size - c->pricer->rowOffset, count, 0);
    writeLevelsSlice(c, count, kept, count);
    return QOV_OK;
}

/* ===================================================== Deltas from prices */

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ull;
constexpr uint64_t kBumpFloorBits = 0x3CA0000000000002ull;

double fromBits(uint64_t b) {
    double d = 0;
    memcpy(&d, &b, 8);
    return d;
}

/* A reference that stands for "compute it": the missing value whose sixth byte is 0xE9. */
bool markedMissing(double r) {
    uint8_t b[8];
    memcpy(b, &r, 8);
    return std::isnan(r) && b[5] == 0xE9;
}

QovStatus nullInput(QOVJournal* j) {
    qovlStatusToJnl(j, QOV_LVL_ERROR, ostrelMsg(6), 23, L"computeDeltasFromPrices");
    return 0x803FC009u;
}

/* The thread whose block [first, first + count) holds state s, searching on from *from. */
int32_t holder(const int32_t* first, const int32_t* count, int32_t T, int32_t s, int32_t* from) {
    for (int32_t i = *from < 0 ? 0 : *from; i < T; ++i)
        if (s >= first[i] && s < first[i] + count[i]) return *from = i;
    for (int32_t i = 0; i < T; ++i)
        if (s >= first[i] && s < first[i] + count[i]) return *from = i;
    return -1;
}

constexpr int32_t kDeltaThreads = 64;   /* most pricing threads the transform takes */

/* The old and new blocks and row lengths of every thread. */
struct DeltaLayout {
    int32_t T;                          /* pricing threads */
    int32_t G;                          /* horizons */
    int32_t w;                          /* values per state and horizon */
    int32_t oldFirst[kDeltaThreads];    /* first state of each old block */
    int32_t oldCount[kDeltaThreads];    /* states of each old block */
    int32_t oldLen[kDeltaThreads];      /* doubles of an old row */
    int32_t L[kDeltaThreads];           /* states of each new block */
    int32_t M[kDeltaThreads];           /* doubles of a new row */
    int32_t N[kDeltaThreads];           /* first state of each new block */
};

/*
** The new blocks of J = stateTotal / 2 deltas over the threads, and the
** rows they make: the same trailing values behind G x L[i] x w state
** values. False when a row is shorter than its own states.
*/
bool deltaLayoutOf(const DeltaThreadRows* threads, int32_t T, const DeltaSpec& spec, DeltaLayout* a) {
    a->T = T;
    a->G = spec.horizons > 1 ? spec.horizons : 1;
    a->w = spec.values;
    const int32_t J = spec.stateTotal / 2;
    for (int32_t i = 0; i < T; ++i) {
        a->oldFirst[i] = threads[i].first;
        a->oldCount[i] = threads[i].count;
        a->oldLen[i] = threads[i].rowLength;
        a->L[i] = J / T + (i < J % T ? 1 : 0);
        const int64_t trailing = a->oldLen[i] - static_cast<int64_t>(a->oldCount[i]) * a->G * a->w;
        if (a->oldCount[i] < 0 || trailing < 0) return false;
        a->M[i] = static_cast<int32_t>(static_cast<int64_t>(a->L[i]) * a->G * a->w + trailing);
        a->N[i] = i == 0 ? 1 : a->N[i - 1] + a->L[i - 1];
    }
    return true;
}

/*
** Position pos's new rows out[i] (M[i] doubles) from its old rows in[i]
** (oldLen[i] doubles; null where a thread has none). The up and down
** states of factor q at horizon h give the delta of state q + 1 there;
** the trailing values follow the new states. 0x803FC009 with message 6
** when a state has no thread or its thread no row.
*/
QovStatus deltaRowsOfPosition(const DeltaLayout& a, const double* const* in, double* const* out, int32_t pos,
                              const DeltaSpec& spec, QOVJournal* j) {
    const int32_t F = spec.factors, w = a.w;
    const double missing = fromBits(kMissingBits), floor = fromBits(kBumpFloorBits);
    for (int32_t h = 0; h < a.G; ++h) {
        int32_t v = 0, s = 0, r = 0;
        for (int32_t q = 0; q < F; ++q) {
            const int32_t l = q + 1, up = 2 * q + 1, down = 2 * q + 2;
            const int32_t V = holder(a.N, a.L, a.T, l, &v), S = holder(a.oldFirst, a.oldCount, a.T, up, &s),
                          R = holder(a.oldFirst, a.oldCount, a.T, down, &r);
            if (V < 0 || S < 0 || R < 0 || out[V] == nullptr || in[S] == nullptr || in[R] == nullptr) return nullInput(j);
            double* target = out[V] + (static_cast<int64_t>(h) * a.L[V] + (l - a.N[V])) * w;
            const double* u = in[S] + (static_cast<int64_t>(h) * a.oldCount[S] + (up - a.oldFirst[S])) * w;
            const double* d = in[R] + (static_cast<int64_t>(h) * a.oldCount[R] + (down - a.oldFirst[R])) * w;
            const double bump = spec.bumps[q];
            for (int32_t y = 0; y < w; ++y) {
                const bool byReference = spec.kinds != nullptr && spec.kinds[y] == 3;
                const double ref = byReference ? spec.reference[static_cast<int64_t>(pos) * F + q] : 0;
                double value = missing;
                if (byReference && !markedMissing(ref))
                    value = ref;
                else if (!std::isnan(u[y]) && !std::isnan(d[y]) && std::fabs(bump) >= floor)
                    value = (u[y] - d[y]) * 0.5 / bump;
                target[y] = value;
            }
        }
    }
    for (int32_t i = 0; i < a.T; ++i) {
        const int64_t states = static_cast<int64_t>(a.L[i]) * a.G * w;
        const int64_t count = a.M[i] - states;
        if (count <= 0) continue;
        if (in[i] == nullptr || out[i] == nullptr) return nullInput(j);
        memcpy(out[i] + states, in[i] + static_cast<int64_t>(a.oldCount[i]) * a.G * w, static_cast<size_t>(count) * sizeof(double));
    }
    return QOV_OK;
}

/* Working rows: M[i] doubles per thread back to back, and the pointers to each; null when none can be had. */
double* deltaScratch(const DeltaLayout& a, double** out) {
    int64_t total = 0;
    for (int32_t i = 0; i < a.T; ++i) total += a.M[i];
    auto* rows = static_cast<double*>(::operator new(static_cast<size_t>(total > 0 ? total : 1) * sizeof(double), std::nothrow));
    for (int64_t i = 0, at = 0; rows != nullptr && i < a.T; at += a.M[i], ++i) out[i] = a.M[i] > 0 ? rows + at : nullptr;
    return rows;
}

bool transformed(const DeltaSpec& spec, int32_t T, int32_t n) { return spec.method == 10 && spec.factors >= 1 && n >= 1 && T >= 1; }

QovStatus checkSpec(const DeltaSpec& spec, int32_t T, QOVJournal* j) {
    if (spec.bumps == nullptr || (spec.kinds != nullptr && spec.reference == nullptr) || T > kDeltaThreads) return nullInput(j);
    return QOV_OK;
}

}  // namespace

QovStatus deltasFromPriceRows(DeltaThreadRows* threads, int32_t T, int32_t n, const DeltaSpec& spec, QOVJournal* j) {
    if (!transformed(spec, T, n)) return QOV_OK;
    if (const QovStatus bad = checkSpec(spec, T, j); bad != QOV_OK) return bad;
    DeltaLayout a;
    if (!deltaLayoutOf(threads, T, spec, &a)) return nullInput(j);
    for (int32_t i = 0; i < T; ++i)
        if (threads[i].rows == nullptr && a.oldLen[i] > 0) return nullInput(j);
    double* out[kDeltaThreads] = {};
    const double* in[kDeltaThreads] = {};
    double* scratch = deltaScratch(a, out);
    if (scratch == nullptr) return 0x803FC002u;
    QovStatus st = QOV_OK;
    for (int32_t pos = 0; st == QOV_OK && pos < n; ++pos) {
        for (int32_t i = 0; i < T; ++i)
            in[i] = a.oldLen[i] > 0 ? threads[i].rows + static_cast<int64_t>(pos) * a.oldLen[i] : nullptr;
        st = deltaRowsOfPosition(a, in, out, pos, spec, j);
        /* row pos's new place ends before row pos + 1's old one begins */
        for (int32_t i = 0; st == QOV_OK && i < T; ++i)
            if (a.M[i] > 0) memcpy(threads[i].rows + static_cast<int64_t>(pos) * a.M[i], out[i], static_cast<size_t>(a.M[i]) * sizeof(double));
    }
    ::operator delete(scratch);
    if (st != QOV_OK) return st;
    for (int32_t i = 0; i < T; ++i) {
        threads[i].first = a.N[i];
        threads[i].count = a.L[i];
        threads[i].rowLength = a.M[i];
    }
    return QOV_OK;
}

namespace {

/* The kinds of a state's V values into kinds (V at most 256): a kind-3 value takes its reference; null when none is. */
const uint8_t* valueKinds(const NodeState* ns, int32_t V, uint8_t* kinds) {
    const PricingProgram* p = pricingProgramOf(ns);
    bool anyReference = false;
    for (int32_t k = 0; p != nullptr && k < V && k < p->outCount && k < 256; ++k) {
        kinds[k] = static_cast<uint8_t>(p->outVars[k].attr[3] & 0xFF);
        anyReference = anyReference || kinds[k] == 3;
    }
    return anyReference ? kinds : nullptr;
}

/* Where one thread's rows are read and written by the pricing pass's transform. */
struct DeltaStore {
    ThreadCtx* t;               /* the thread */
    PriceBlock* block;          /* blocks: the block of the next row */
    int32_t inBlock;            /* blocks: the next row's place in it */
    double* fileRow;            /* utility file: the old row read back */
};

/* The rows of the n positions are there: enough rows in the buffer, the blocks or the file. */
bool deltaStoreHolds(const ThreadCtx* t, int32_t n, int32_t oldLen) {
    if (oldLen <= 0) return true;
    if (t->rowsPriced < n) return false;
    if (t->storeMode == STORE_WHOLE) return t->priceBuf != nullptr;
    if (t->storeMode == STORE_FILE) return t->priceFile != nullptr && t->priceFile->readAt != nullptr && t->priceFile->writeAt != nullptr;
    if (t->storeMode != STORE_BLOCKS) return false;
    int64_t held = 0;
    for (const PriceBlock* b = t->priceBlocks; b != nullptr; b = b->next) {
        if (b->used > 0 && b->rows == nullptr) return false;
        held += b->used > 0 ? b->used : 0;
    }
    return held >= n;
}

/* Position pos's old row on thread i, read back from its file when it is there; null after a failed read. */
const double* deltaOldRow(DeltaStore* x, int32_t pos, int32_t oldLen) {
    ThreadCtx* t = x->t;
    if (t->storeMode == STORE_WHOLE) return t->priceBuf + static_cast<int64_t>(pos) * oldLen;
    if (t->storeMode == STORE_BLOCKS) {
        while (x->block != nullptr && x->inBlock >= x->block->used) {
            x->block = x->block->next;
            x->inBlock = 0;
        }
        return x->block != nullptr ? x->block->rows + static_cast<int64_t>(x->inBlock) * oldLen : nullptr;
    }
    int64_t got = 0;
    const int64_t bytes = static_cast<int64_t>(oldLen) * 8;
    if (t->priceFile->readAt(t->priceFile, pos * bytes, x->fileRow, bytes, &got) != QOV_OK || got != bytes) return nullptr;
    return x->fileRow;
}

/* Position pos's new row stored where its old one was read; false when the file refuses it. */
bool deltaStoreRow(DeltaStore* x, int32_t pos, const double* row, int32_t M) {
    ThreadCtx* t = x->t;
    const size_t bytes = static_cast<size_t>(M) * sizeof(double);
    if (t->storeMode == STORE_WHOLE) {
        memcpy(t->priceBuf + static_cast<int64_t>(pos) * M, row, bytes);
    } else if (t->storeMode == STORE_BLOCKS) {
        memcpy(x->block->rows + static_cast<int64_t>(x->inBlock) * M, row, bytes);
        ++x->inBlock;
    } else {
        return t->priceFile->writeAt(t->priceFile, static_cast<int64_t>(pos) * static_cast<int64_t>(bytes), row,
                                     static_cast<int64_t>(bytes)) == QOV_OK;
    }
    return true;
}

}  // namespace

namespace {

int32_t priceBlocksIn(const PriceBlock* b) {
    int32_t n = 0;
    for (; b != nullptr; b = b->next) ++n;
    return n;
}

/*
** The cells of the first cube: each thread's section of a cell row from
** where the threads before it end, the base case after the states of the
** thread that keeps it, never past the row.
*/
QovStatus baseCellRows(QovrskPrivate* q, RowsContainer* rc, int32_t buildIndex) {
    const CubeCtx& cube = q->cubes[0];
    const int32_t T = q->threadCount;
    auto* layouts = static_cast<ThreadRowLayout*>(rc->pool->alloc(rc->pool, sizeof(ThreadRowLayout) * static_cast<uint64_t>(T),
                                                                  QOV_ALLOC_ZERO));
    if (layouts == nullptr) return 0x803FC002u;
    const int64_t R = cube.priceRowLength, X = static_cast<int64_t>(q->shape.valuesPerHorizon) + q->shape.mtmValues;
    int64_t at = 0;
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = q->threads[i];
        int64_t length = static_cast<int64_t>(t->stateCount) * q->valuesPerState;
        if (t->keepsHorizons != 0) length += X;
        if (at > R) at = R;
        if (length > R - at) length = R - at;
        layouts[i].offset = static_cast<uint64_t>(at);
        layouts[i].length = static_cast<int32_t>(length);
        at += static_cast<int64_t>(t->stateCount) * q->valuesPerState;
    }
    return qovrrcLoadFromBaseCells(rc, cube.cellCount, cube.entryCount, cube.cellHead, static_cast<int32_t>(R), layouts,
                                   buildIndex);
}

/*
** n bytes of a per-position array for the container: a zero-padded copy
** in its pool when the array is shorter than the rows, so that no reader
** runs past it; null stays null (the rows read 0).
*/
bool rowBytes(RowsContainer* rc, const uint8_t* map, int64_t size, int32_t n, const uint8_t** out) {
    uint8_t* copy = nullptr;
    *out = map != nullptr ? PositionBytesOf(rc->pool, map, size, n, &copy) : nullptr;
    return map == nullptr || n <= 0 || *out != nullptr;
}

/*
** One price row per position and thread, as each thread's price store
** keeps them, with each row's missing-count and collateral bytes and its
** position key: the rows are the positions in the order the pass
** received them, as the keys are.
*/
QovStatus threadPriceRows(CaptainNode* c, QovrskPrivate* q, RowsContainer* rc) {
    NodeState* ns = q->node;
    const int32_t T = q->threadCount;
    QOVPool* pool = rc->pool;
    auto* sources = static_cast<CbfPriceSource*>(pool->alloc(pool, sizeof(CbfPriceSource) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    auto* layouts = static_cast<ThreadRowLayout*>(pool->alloc(pool, sizeof(ThreadRowLayout) * static_cast<uint64_t>(T), QOV_ALLOC_ZERO));
    if (sources == nullptr || layouts == nullptr) return 0x803FC002u;
    const bool unknown = q->positionCountUnknown != 0 || q->shape.expectedPositions < 0;
    uint64_t offset = 0;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        CbfPriceSource& s = sources[i];
        if (q->forceBaseCase != 0 && t->priceBlocks != nullptr && !unknown) s.kind = priceBlocksIn(t->priceBlocks) > 1 ? 2 : 1;
        else if (t->priceFile != nullptr) s.kind = 0;
        else s.kind = unknown ? 2 : 1;
        s.file = t->priceFile;
        s.rows = t->priceBuf;
        s.blocks = t->priceBlocks;
        s.held = t->rowsPriced;
        const int64_t L = t->priceRowLength != nullptr ? t->priceRowLength[0] : 0;
        layouts[i].offset = offset;
        layouts[i].length = static_cast<int32_t>(L);
        offset += static_cast<uint64_t>(L > 0 ? L : 0);
    }
    const int32_t R = ns != nullptr && ns->positionTotal > 0 ? ns->positionTotal : 0;
    const CubeCtx& cube = q->cubes[0];
    const uint8_t* missing = nullptr;
    const uint8_t* collateral = nullptr;
    if (!rowBytes(rc, q->positionFlags, q->positionFlagsSize, R, &missing) ||
        !rowBytes(rc, cube.secondFlags, cube.secondFlagsSize, R, &collateral))
        return 0x803FC002u;
    /* the position keys: the rows past the keys filled (or held) have none */
    const LevKeyTable* keys = c->pricer != nullptr ? &c->pricer->keys : nullptr;
    const int32_t K = ns != nullptr ? ns->classVars : 0;
    const bool keyed = keys != nullptr && keys->posCols != nullptr && K > 0;
    const int32_t held = keyed ? std::min(keys->filled, keys->posCap) : 0;
    return qovrrcLoadFromPrices(rc, R, sources, layouts, missing, collateral,
                                keyed ? const_cast<const int32_t**>(keys->posCols) : nullptr, keyed ? K : 0, held);
}

}  // namespace

QovStatus createPricesRowsContainer(CaptainNode* c, RowsContainer** out, int32_t buildIndex) {
    if (out == nullptr) return QOV_OK;
    *out = nullptr;
    QovrskPrivate* q = c != nullptr ? computeOf(c) : nullptr;
    if (q == nullptr || q->threads == nullptr || q->threadCount < 1 || q->cubes == nullptr) return 0x803FC009u;
    NodeState* ns = c->node;
    QovStatus st = qovrrcInitRowsContainer(q->host != nullptr ? q->host : Exported_QOVHandle, passJnl(ns), RC_REQ_PRICES, q->threadCount,
                                           0, out);
    if (st != QOV_OK) return st;
    return q->shape.baseCells != 0 ? baseCellRows(q, *out, buildIndex) : threadPriceRows(c, q, *out);
}

/*
** The pass's transform in place over the pricing threads' rows: the bump
** sizes are the shift sizes the base case's preparation gave the first
** cube, the references the deltas the thread that keeps the horizons
** stored per position. Afterwards every thread holds its share of the J
** deltas (states 1 to J) at every horizon, its rows that much shorter,
** and the node and the compute object count J states. A thread's rows
** are taken where they are kept: its buffer, its blocks one after the
** other (a block's rows shrink in place), or its utility file (record j
** read at j x the old row length, written at j x the new one; the cube
** file takes each thread's rows, not the file's stale end).
*/
QovStatus computeDeltasFromPrices(CaptainNode* c, int32_t cube, int32_t n) {
    NodeState* ns = c->node;
    const CubeRecord* rec = ns->cubes != nullptr ? &ns->cubes[cube] : nullptr;
    if (rec == nullptr || rec->StateGenMethod != 10 || rec->riskFactors < 1 || n < 1) return QOV_OK;
    QovrskPrivate* q = computeOf(c);
    /* base cells without mitigation were made as the positions were priced: there are no rows */
    if (q != nullptr && q->shape.baseCells != 0 && q->mitigationCount <= 0) return QOV_OK;
    QOVJournal* j = passJnl(ns);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    if (T < 1 || T > kDeltaThreads || q->cubes == nullptr || q->cubes[cube].dnScales == nullptr) return nullInput(j);
    const int32_t V = q->shape.valuesPerHorizon;
    DeltaThreadRows rows[kDeltaThreads];
    const double* reference = nullptr;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        if (t == nullptr || t->priceRowLength == nullptr) return nullInput(j);
        rows[i] = DeltaThreadRows{t->absFirstState, t->stateCount, static_cast<int32_t>(t->priceRowLength[0]), nullptr};
        if (!deltaStoreHolds(t, n, rows[i].rowLength)) return nullInput(j);
        if (t->keepsHorizons != 0 && t->deltaStore != nullptr) reference = t->deltaStore;
    }
    uint8_t kinds[256] = {};
    if (V > 256) return nullInput(j);
    const DeltaSpec spec{10, rec->riskFactors, ns->stateCount, V, q->cubes[cube].dnScales, valueKinds(ns, V, kinds),
                         reference, q->shape.horizons};
    if (const QovStatus bad = checkSpec(spec, T, j); bad != QOV_OK) return bad;
    DeltaLayout a;
    if (!deltaLayoutOf(rows, T, spec, &a)) return nullInput(j);
    /* working rows: the new rows of a position, and the old rows read back from the files */
    double* out[kDeltaThreads] = {};
    double* scratch = deltaScratch(a, out);
    DeltaStore stores[kDeltaThreads] = {};
    double* fileRows = nullptr;
    int64_t fileDoubles = 0;
    for (int32_t i = 0; i < T; ++i)
        if (q->threads[i]->storeMode == STORE_FILE && a.oldLen[i] > 0) fileDoubles += a.oldLen[i];
    if (fileDoubles > 0) fileRows = static_cast<double*>(::operator new(static_cast<size_t>(fileDoubles) * sizeof(double), std::nothrow));
    if (scratch == nullptr || (fileDoubles > 0 && fileRows == nullptr)) {
        ::operator delete(scratch);
        ::operator delete(fileRows);
        return 0x803FC002u;
    }
    for (int32_t i = 0, at = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        stores[i] = DeltaStore{t, t->priceBlocks, 0, nullptr};
        if (t->storeMode == STORE_FILE && a.oldLen[i] > 0) {
            stores[i].fileRow = fileRows + at;
            at += a.oldLen[i];
        }
    }
    QovStatus st = QOV_OK;
    const double* in[kDeltaThreads] = {};
    for (int32_t pos = 0; st == QOV_OK && pos < n; ++pos) {
        for (int32_t i = 0; st == QOV_OK && i < T; ++i) {
            in[i] = a.oldLen[i] > 0 ? deltaOldRow(&stores[i], pos, a.oldLen[i]) : nullptr;
            if (a.oldLen[i] > 0 && in[i] == nullptr) {
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The price row of position %d could not be read back on pricing thread %d.", 0, pos, i);
                st = 0x803FC009u;
            }
        }
        if (st == QOV_OK) st = deltaRowsOfPosition(a, in, out, pos, spec, j);
        for (int32_t i = 0; st == QOV_OK && i < T; ++i) {
            if (a.oldLen[i] <= 0) continue;
            if (!deltaStoreRow(&stores[i], pos, out[i], a.M[i])) {
                qovlMessageToJnl(j, QOV_LVL_ERROR, L"The deltas of position %d could not be written on pricing thread %d.", 0, pos, i);
                st = 0x803FC009u;
            }
        }
    }
    ::operator delete(scratch);
    ::operator delete(fileRows);
    if (st != QOV_OK) return st;
    const int32_t offset = q->threads[0]->absFirstState - q->threads[0]->firstState;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        t->absFirstState = a.N[i];
        t->stateCount = a.L[i];
        t->firstState = a.N[i] - offset;
        t->endState = t->firstState + a.L[i];
        t->priceRowLength[0] = a.M[i];
        /* the rows of a list of blocks moved closer together: the index follows them (same count, no allocation) */
        if (t->rowPointers != nullptr && (st = qovrskBuildRowIndex(t)) != QOV_OK) return st;
    }
    ns->stateCount = ns->stateCount / 2;
    q->stateCount = ns->stateCount;
    return QOV_OK;
}

/*
** The reader's transform: the same per-position work from the given rows
** into rows of its own, the threads' and the node's counts moved on only
** by the method's last cube, so that a later cube of the method is read
** with the layout of the first.
*/
QovStatus computeDeltasFromPrices(CaptainNode* c, int32_t cube, int32_t n, const double* reference, DeltaOutLayout* layout,
                                  const double* const* in, double** out) {
    NodeState* ns = c->node;
    QovrskPrivate* q = computeOf(c);
    const int32_t cubes = q != nullptr && q->shape.cubeCount > 0 ? q->shape.cubeCount : 1;
    const CubeRecord* rec = ns->cubes != nullptr && cube >= 0 && cube < cubes ? &ns->cubes[cube] : nullptr;
    if (rec == nullptr || rec->StateGenMethod != 10 || rec->riskFactors < 1 || n < 1) return QOV_OK;
    QOVJournal* j = passJnl(ns);
    const int32_t T = q != nullptr && q->threads != nullptr ? q->threadCount : 0;
    if (T < 1 || T > kDeltaThreads || q->cubes == nullptr || q->cubes[cube].dnScales == nullptr || layout == nullptr ||
        in == nullptr || out == nullptr)
        return nullInput(j);
    for (int32_t i = 0; i < T; ++i) out[i] = nullptr;
    const int32_t V = q->shape.valuesPerHorizon;
    uint8_t kinds[256] = {};
    if (V > 256) return nullInput(j);
    const DeltaSpec spec{10, rec->riskFactors, ns->stateCount, V, q->cubes[cube].dnScales, valueKinds(ns, V, kinds), reference,
                         q->shape.horizons};
    if (const QovStatus bad = checkSpec(spec, T, j); bad != QOV_OK) return bad;
    DeltaThreadRows rows[kDeltaThreads];
    for (int32_t i = 0; i < T; ++i) {
        const ThreadCtx* t = q->threads[i];
        if (t == nullptr || t->priceRowLength == nullptr || t->pool == nullptr) return nullInput(j);
        rows[i] = DeltaThreadRows{t->absFirstState, t->stateCount, static_cast<int32_t>(t->priceRowLength[cube]), nullptr};
        if (rows[i].rowLength > 0 && in[i] == nullptr) return nullInput(j);
    }
    DeltaLayout a;
    if (!deltaLayoutOf(rows, T, spec, &a)) return nullInput(j);
    for (int32_t i = 0; i < T; ++i) {
        if (a.M[i] <= 0) continue;
        QOVPool* pool = q->threads[i]->pool;
        out[i] = static_cast<double*>(pool->alloc(pool, 8 * static_cast<uint64_t>(a.M[i]) * static_cast<uint64_t>(n), 0));
        if (out[i] == nullptr) {
            for (int32_t k = 0; k < i; ++k)
                if (out[k] != nullptr) q->threads[k]->pool->free(q->threads[k]->pool, out[k]);
            for (int32_t k = 0; k < T; ++k) out[k] = nullptr;
            return 0x803FC002u;
        }
    }
    QovStatus st = QOV_OK;
    const double* from[kDeltaThreads] = {};
    double* to[kDeltaThreads] = {};
    for (int32_t pos = 0; st == QOV_OK && pos < n; ++pos) {
        for (int32_t i = 0; i < T; ++i) {
            from[i] = a.oldLen[i] > 0 ? in[i] + static_cast<int64_t>(pos) * a.oldLen[i] : nullptr;
            to[i] = a.M[i] > 0 ? out[i] + static_cast<int64_t>(pos) * a.M[i] : nullptr;
        }
        st = deltaRowsOfPosition(a, from, to, pos, spec, j);
    }
    if (st != QOV_OK) {
        for (int32_t i = 0; i < T; ++i)
            if (out[i] != nullptr) q->threads[i]->pool->free(q->threads[i]->pool, out[i]);
        for (int32_t i = 0; i < T; ++i) out[i] = nullptr;
        return st;
    }
    int64_t offset = 0;
    for (int32_t i = 0; i < T; ++i) {
        layout[i] = DeltaOutLayout{offset, a.M[i]};
        offset += a.M[i];
    }
    /* the method's last cube: the next cube is another method's, or there is none */
    const CubeRecord* next = cube + 1 < cubes ? &ns->cubes[cube + 1] : nullptr;
    if (next != nullptr && next->StateGenMethod == rec->StateGenMethod && next->riskFactors == rec->riskFactors) return QOV_OK;
    const int32_t shift = q->threads[0]->absFirstState - q->threads[0]->firstState;
    for (int32_t i = 0; i < T; ++i) {
        ThreadCtx* t = q->threads[i];
        t->absFirstState = a.N[i];
        t->stateCount = a.L[i];
        t->firstState = a.N[i] - shift;
        t->endState = t->firstState + a.L[i];
    }
    ns->stateCount = ns->stateCount / 2;
    q->stateCount = ns->stateCount;
    return QOV_OK;
}
