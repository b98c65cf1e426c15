/*
** The General's side of the step-12 position stream: the type-map and owner
** checks of the stream, the position-id index the mitigation rows are dealt by,
** the mitigation rows sent to their Captains and the position rows (and value
** rows) read from the client and dealt. The node step tables call GeneralPositions.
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
#include "methods/qovrskutil.h"
#include "grid/distribution/qovrscencf.h"
#include "qovext.h"
#include "qovjnl.h"
#include "qovtwvutil.h"
#include "support/qovrskhash.h"
#include "grid/distribution/qovrpos_internal.h"

using namespace qovrpos_internal;

/* ===================================================== The position stream */

int32_t posMapFits(const uint32_t* map, int64_t L) {
    if (map == nullptr) return 1;
    auto width = [](uint32_t kind) -> int64_t {
        switch (kind) {
            case QOVG_KIND_INT64:
            case QOVG_KIND_DOUBLE:
            case QOVG_KIND_FIELD8:
            case QOVG_KIND_WORD64:
            case QOVG_KIND_SIZE: return 8;
            case QOVG_KIND_INT32:
            case QOVG_KIND_INT: return 4;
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
    const bool kept =
        (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && (ns->groupOffset >= 0 || ns->options.mitCount != 0);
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
        const int32_t expected = ns->positionTotal >= 1    ? ns->positionTotal
                                 : ns->positionSecond >= 1 ? ns->positionSecond
                                                           : 2000;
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
    const bool exposures =
        s != nullptr && s->exposureOffset >= 0 && s->exposureLength > 0 && s->exposureOffset + s->exposureLength <= L;
    const bool collaterals =
        s != nullptr && s->mitigantOffset >= 0 && s->mitigantLength > 0 && s->mitigantOffset + s->mitigantLength <= L;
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
                qovlMessageToJnl(
                    j, QOV_LVL_WARN,
                    L"Unable to perform mitigation number %d as the exposure '%.*hs' is not in the portfolio.", 0,
                    i + 1, n, reinterpret_cast<const char*>(id));
            }
            const int32_t r =
                findCaptain(b, reinterpret_cast<const char*>(id), s->exposureLength, nullptr, 0, &word[2]);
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
                                     L"Unable to perform mitigation number %d as the collateral '%.*hs' is not kept "
                                     L"with its exposure.",
                                     0, i + 1, n, reinterpret_cast<const char*>(id));
            } else if (++missingCollaterals < 20 && j != nullptr) {
                qovlMessageToJnl(
                    j, QOV_LVL_WARN,
                    L"Unable to perform mitigation number %d as the collateral '%.*hs' is not in the portfolio.", 0,
                    i + 1, n, reinterpret_cast<const char*>(id));
            }
        }
        ostrel_MPI_Send(word, 3, t->typeInt32, dest, 0, t->commWorld);
        ostrel_MPI_Send(row, L, t->typeChar, dest, 0, t->commWorld);
    }
    if (!distribute && j != nullptr && missingExposures > 0)
        qovlMessageToJnl(
            j, QOV_LVL_NOTE,
            L"The mitigation of %d instruments was not done because the exposure instrument is not in the portfolio.",
            0, missingExposures);
    if (!distribute && j != nullptr && missingCollaterals > 0)
        qovlMessageToJnl(
            j, QOV_LVL_WARN,
            L"The mitigation of %d instruments was not done because the collateral instrument is not in the portfolio.",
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
    uint32_t* words; /* the map, null for a raw read */
    int32_t count;   /* words read */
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
    st = QOVReadFromClient(ns->client, words, static_cast<int64_t>(m->count) * 4,
                           words != nullptr ? g->intMap : nullptr);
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

/* A refused row of n bytes read from the client and dropped: QOV_S_BADARG for a negative length. */
QovStatus dropRow(NodeState* ns, int32_t n) {
    if (n < 0) return QOV_S_BADARG;
    const QovStatus st = QOVReadFromClient(ns->client, nullptr, n, nullptr);
    return st == OSTREL_S_NULLBUF ? QOV_OK : st;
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
        if (st == QOV_OK && !sane)
            nodeError(ns,
                      L"The value rows cannot be taken: a buffer of the given size is not a positive multiple of 8 "
                      L"bytes holding the leading bytes.");
        /* the client's rows are taken before it reads the refusal */
        if (st == QOV_OK && !drainValueRows(g)) st = QOV_S_BADARG;
        if (row != nullptr) ostrelFree(ns, row);
        ostrelWriteInt(ns, OSTREL_W_FAILED);
        return st != QOV_OK ? st : TWVS1_CONTROLLED_STOP;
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
                nodeError(ns,
                          L"The value row of %d bytes does not fit its %d leading bytes and the buffer of %d bytes.", n,
                          K, B);
            refused = QOV_S_BADARG;
            if ((st = dropRow(ns, n)) != QOV_OK) break;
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
                    qovlStatusToJnl(ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR, ostrelMsg(618), m,
                                    id);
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
    if (st != QOV_OK) return TWVS1_CONTROLLED_STOP;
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
    if (!distribute && GenInitDSReqs(g, 0, 0) != QOV_OK) return TWVS1_CONTROLLED_STOP;
    const bool byPosition = ns->allStates != 0;
    posFindIdFields(ns);
    /* a LOAD_VALUES run sends position rows only when they are kept with the cube */
    const bool positionRows =
        ns->options.runType != OSTREL_TASK_LOAD_VALUES || (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0;
    QovStatus refused = QOV_OK; /* fails the step at the vote; the rows keep moving */
    if ((byPosition || (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) && ns->positionTotal >= 0)
        refused = posCheckDealing(ns);
    const PosBlockParams block = posBlockParams(ns, ns->positionTotal);
    const PosBlockParams ownerBlock{ns->positionTotal, ns->positionTotal, 0};
    /* a kept portfolio's Captain keeps every row it is dealt and reads no owner word after it */
    const bool ownerSent = !distribute && posOwnerSent(ns) != 0;
    const bool storeByPos = (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0;
    QovStatus indexed = QOV_OK; /* an index entry that could not be made fails the step after the stream */
    PosDealCursor cursor{};
    PosGroupCounters counters{0, 0, -1};
    uint8_t* row = nullptr;
    int32_t section = 0, rows = 0;
    bool pending = false; /* by state: an acknowledgement of the first Captain is due */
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
        const bool mapFits =
            L <= 0 || (posMapFits(map, L) != 0 &&
                       (ns->groupOffset < 0 || static_cast<int64_t>(ns->groupOffset) + ns->groupLength <= L) &&
                       static_cast<int64_t>(ns->posIdOffset) + ns->posIdLength <= L &&
                       static_cast<int64_t>(ns->netSetOffset) + ns->netSetLength <= L);
        if (L < 0 || L % 8 != 0 || posSentLength(L) > size || !mapFits) {
            if (refused == QOV_OK && !mapFits)
                nodeError(ns, L"The position row of %d bytes does not fit the layout of its section.", L);
            else if (refused == QOV_OK)
                nodeError(ns, L"The position row of %d bytes does not fit the row buffer of %d bytes.", L, size);
            refused = QOV_S_BADARG;
            if ((st = dropRow(ns, L)) != QOV_OK) break;
            continue;
        }
        ++rows;
        if (row == nullptr) row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
        st = QOVReadFromClient(ns->client, row, L, row != nullptr ? map : nullptr);
        if (row == nullptr) {
            st = QOV_S_NOMEM;
            break;
        }
        if (st == QOV_OK && section == 0) st = genClassLevelsAdd(g, row, L);
        if (st != QOV_OK) break;
        int32_t thread = -1;
        int32_t dest =
            byPosition ? gen_get_next_cap_for_dist(g, rows, block, row, &cursor, &counters, &thread) : ns->firstActive;
        if (dest == -2) {
            st = QOV_S_NOMEM;
            break;
        }
        if (ns->groupByThread != 0) counters.lastThread = thread;
        /* the position-id index: a repeated id follows its first row */
        if (ns->posIdLength > 0 && indexed == QOV_OK)
            indexed = posIndexAdd(g, row + ns->posIdOffset, ns->posIdLength, &dest);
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
                                            storeByPos && netSetField(ns) ? row + ns->netSetOffset : nullptr,
                                            ns->netSetLength);
            if (owner == -2) {
                st = QOV_S_NOMEM;
                break;
            }
            if (owner < 0)
                owner = byPosition ? dest
                                   : gen_get_next_cap_for_dist(g, rows, ownerBlock, row, &cursor, &counters, nullptr);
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
    if (distribute) return sum != 0 ? (st != QOV_OK ? st : TWVS1_CONTROLLED_STOP) : QOV_OK;
    if (sum != 0) {
        ostrelWriteInt(ns, OSTREL_W_FAILED);
        return st != QOV_OK ? st : TWVS1_CONTROLLED_STOP;
    }
    QovStatus dropped = QOV_OK;
    if (ns->options.runType == OSTREL_TASK_LOAD_VALUES && (st = generalValueRows(g, maps[1].words, &dropped)) != QOV_OK)
        return st;
    /* the mitigation rows follow the positions; their failure is the closing sync's */
    const QovStatus mitigations = GeneralSendMitigations(g);
    st = genSyncPoint(g, dropped != QOV_OK ? dropped : mitigations);
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    if (st != QOV_OK) return TWVS1_CONTROLLED_STOP;
    /* the output data sets of the pricing, each from every Captain, in the Captains' order */
    for (int32_t type :
         {OSTREL_DS_CASHFLOW, OSTREL_DS_ALLMIT, OSTREL_DS_INSTVALS, OSTREL_DS_ALLPRICE, OSTREL_DS_OBJMSGDS})
        if ((st = GenSyncDSTypeFromCap(g, type, 0)) != QOV_OK) return st;
    if ((ns->options.runFlags & OSTREL_RUN_SCORES_OUT) != 0 &&
        (st = GenSyncAllScoreDSFromCap(g, OSTREL_W_SCORES)) != QOV_OK) {
        qovlMessageToJnl(
            ns->taskJnl != nullptr ? ns->taskJnl : ns->errJnl, QOV_LVL_ERROR,
            L"The root node was gathering counterparty scores from worker nodes, but received an unexpected "
            L"message from one of them, instead.",
            0);
        return st;
    }
    /* the last sync: the Captains' prices and rows are in place (no word to the client) */
    return genSyncPoint(g, QOV_OK) == QOV_OK ? QOV_OK : TWVS1_CONTROLLED_STOP;
}
