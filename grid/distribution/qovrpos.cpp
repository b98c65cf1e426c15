/*
** Position dealing on the General: the block rule over the slots of the
** active Captains and the group-by rule, with the netting-set and bucket
** placement of a row. The General's stream (qovrpos_general.cpp) and the
** tests call these rules; the stream and the pass live in qovrpos_*.cpp.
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

namespace {

/* The row's key bytes without leading and trailing blanks. */
void stripBlanks(const uint8_t*& p, int32_t& n) {
    // The pointer moves forward with the length, so the caller's key starts at its first byte that
    // is neither blank nor NUL: "  AB " becomes "AB" with length 2. A key of blanks alone ends
    // with length 0, which the group-by rule treats as missing.
    while (n > 0 && (p[0] == ' ' || p[0] == 0)) {
        ++p;
        --n;
    }
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
}

/* First slot and slot count of the group-by rule. */
void groupSlots(const NodeState* ns, int32_t* first, int32_t* count) {
    // A last slot limits the rule to a range: slots 2 to 4 give first 2 and count 3, and an unset
    // first slot (-1) counts as 0. Without a last slot all active Captains take part.
    if (ns->slotLast >= 0) {
        *first = ns->slotFirst < 0 ? 0 : ns->slotFirst;
        *count = ns->slotLast - *first + 1;
    } else {
        *first = 0;
        *count = ns->activeCount;
    }
    // The count becomes part of a modulus, so it must not be 0. threadsOf keeps its lower bound of
    // 1 for the same reason.
    if (*count < 1) *count = 1;
}

int32_t threadsOf(const NodeState* ns) { return ns->options.threadsPerNode < 1 ? 1 : ns->options.threadsPerNode; }

}  // namespace

// The group-by is switched off first, so an index out of range, an empty variable or a negative
// offset leaves groupOffset at -1. gen_get_next_cap_for_dist tests that value to choose its rule.
void posSetGroupBy(NodeState* ns, int32_t index) {
    ns->groupOffset = -1;
    ns->groupLength = 0;
    ns->groupNumeric = 0;
    if (index < 0 || index >= ns->posVarCount || ns->posVars == nullptr) return;
    const NameInfo& v = ns->posVars[index];
    if (v.attr[0] < 1 || v.attr[1] < 0) return;
    ns->groupOffset = v.attr[1];
    ns->groupLength = v.attr[0];
    // Only an 8-byte field can be read as a double; any other field is hashed by its bytes.
    ns->groupNumeric = v.kind != 0 && v.kind != 2 && v.attr[0] == 8 ? 1 : 0;
}

// A slot of -1 means not set. With four active Captains, 1 to 3 passes and so does an unset first
// with last 2, while 3 to 1 or a last of 4 is refused. The dealing rules index activeList with
// these slots without checking them again.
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

// Splits the row numbers into three stretches for the dealing. With S = 10, three slots and 100
// rows, R is 100 % 30 = 10, so P = 90, Q = 10 / 3 = 3 and lastRow = 100 - 10 % 3 = 99. All zeros
// means no blocks: the dealing then moves on with every row.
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

// Returns the rank for a row's group, or -1 without a group field. Equal keys give the same slot
// on every call; only rows without a key depend on the counters, which the caller must keep from
// row to row.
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
        // Missing values, negative numbers and numbers above 32 bits count as no key; the range
        // test also keeps the cast below defined. Fractions are dropped, so 7.2 and 7.9 fall into
        // one group.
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
        // Rows without a key go round the slots, and the thread moves on after each full round.
        // The slot is raised before it is used, so with three slots and two threads the (slot,
        // thread) pairs run (1,0), (2,0), (0,1), (1,1), (2,1), (0,0).
        if (++counters->slot >= count) {
            counters->slot = 0;
            if (++counters->thread >= threads) counters->thread = 0;
        }
        slot = counters->slot;
        thread = counters->thread;
    } else {
        const uint32_t modulus =
            static_cast<uint32_t>(ns->groupByThread != 0 ? static_cast<int64_t>(count) * threads : count);
        const uint32_t h =
            ns->groupNumeric != 0 ? static_cast<uint32_t>(number % modulus) : namehash_murmur3(key, keyLength, modulus);
        // When groups are dealt by thread, one hash gives both parts. With three slots, two
        // threads and key 11 the modulus is 6 and h is 5, so thread is 5 % 2 = 1 and slot 5 / 2 =
        // 2. As h stays below count * threads, the slot stays below count. Otherwise h is the slot
        // and the thread stays -1.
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

namespace qovrpos_internal {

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
    // The pool pointer also marks the context as filled, so the settings are copied once; changes
    // made to the node's settings after the first placement do not reach it.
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
bool bucketFlag(const NodeState* ns) {
    return ns->mit != nullptr && ns->mit->buck.nextBucket > 0 && ns->posIdLength > 0;
}
/* The rows carry a netting-set id the dealing places by. */
bool netSetField(const NodeState* ns) {
    return ns->nettingSetting != 0 && ns->netSetLength > 0 && ns->netSetOffset >= 0;
}

/* findCaptain as a dealing rule: -2 without memory, the first active Captain for a rank out of range. */
int32_t placed(GeneralNode* g, const uint8_t* id, int32_t idLength, const uint8_t* set, int32_t setLength) {
    BuckCtx* b = buckOf(g);
    const int32_t r = b == nullptr ? -1
                                   : findCaptain(b, reinterpret_cast<const char*>(id), idLength,
                                                 reinterpret_cast<const char*>(set), setLength, nullptr);
    // A failure becomes -2 because placedRow uses -1 to say that neither rule applies; with -1 the
    // row would silently be dealt by blocks instead.
    if (r < 0) return -2;
    return r < g->node->captains ? r : g->node->firstActive;
}

}  // namespace qovrpos_internal

namespace {

/* The netting-set and bucket rules for a row; -1 when neither applies. */
int32_t placedRow(GeneralNode* g, const uint8_t* row) {
    const NodeState* ns = g->node;
    const bool buckets = bucketFlag(ns);
    const uint8_t* id = buckets ? row + ns->posIdOffset : nullptr;
    const int32_t idLength = buckets ? ns->posIdLength : 0;
    // The netting set goes first, and the position id is passed along with it when there are
    // buckets, so findCaptain can weigh both. Without buckets the id is null with length 0.
    if (netSetField(ns)) return placed(g, id, idLength, row + ns->netSetOffset, ns->netSetLength);
    if (buckets) return placed(g, id, idLength, nullptr, 0);
    return -1;
}

}  // namespace

int32_t gen_get_next_cap_for_dist(GeneralNode* g, int32_t k, const PosBlockParams& block, const uint8_t* row,
                                  PosDealCursor* cursor, PosGroupCounters* counters, int32_t* threadOut) {
    NodeState* ns = g->node;
    // The rules are tried in a fixed order: group-by, then netting set or bucket, then blocks.
    // Rows placed by the first two leave the cursor untouched.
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
            // Without a first slot the start varies from run to run, by process id and clock, so
            // small runs do not always load the same Captain. A missing clock counts as 0 seconds.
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
        // Row 1 with a cursor already in use means that a new pass begins; it restarts at the low
        // end, not at the slot picked for the first pass.
        cursor->current = cursor->low;
    } else {
        const int32_t S = ns->options.positionGroup;
        // Up to block.P the cursor moves on at multiples of S, then up to lastRow at multiples of
        // Q, and after that with every row. For P = 90, Q = 3 and lastRow = 99 it moves at 10, 20
        // to 90, then at 93, 96, 99 and 100. The test on Q keeps a zero out of the remainder.
        const bool stay = S > 1 && ((k <= block.P && k % S != 0) ||
                                    (k > block.P && k <= block.lastRow && block.Q > 0 && k % block.Q != 0));
        if (!stay) cursor->current = cursor->current >= cursor->high ? cursor->low : cursor->current + 1;
    }
    return g->activeList[cursor->current];
}
