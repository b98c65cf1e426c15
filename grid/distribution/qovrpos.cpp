/*
** Position dealing on the General: the block rule over the slots of the
** active Captains and the group-by rule that keeps rows with one key on one
** Captain (and one thread). Called by the General's position stream.
*/
#include "grid/distribution/qovrpos.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "qovjnl.h"
#include "qovtwvutil.h"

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
    if (ns->allStates == 0 || S <= 1 || total < 0) return b;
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
    if (g->groupNumeric != 0) {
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
        const uint32_t modulus = static_cast<uint32_t>(g->groupByThread != 0 ? static_cast<int64_t>(count) * threads : count);
        const uint32_t h = g->groupNumeric != 0 ? static_cast<uint32_t>(number % modulus)
                                                : namehash_murmur3(key, keyLength, modulus);
        if (g->groupByThread != 0) {
            thread = static_cast<int32_t>(h % static_cast<uint32_t>(threads));
            slot = static_cast<int32_t>(h / static_cast<uint32_t>(threads));
        } else {
            slot = static_cast<int32_t>(h);
        }
    }
    if (threadOut != nullptr) *threadOut = thread;
    return g->activeList[first + slot];
}

int32_t gen_get_next_cap_for_dist(GeneralNode* g, int32_t k, const PosBlockParams& block, const uint8_t* row,
                                  PosDealCursor* cursor, PosGroupCounters* counters, int32_t* threadOut) {
    if (g->groupOffset >= 0) return GenGetGroupbyNode(g, row, g->groupOffset, g->groupLength, counters, threadOut);
    if (threadOut != nullptr) *threadOut = -1;
    NodeState* ns = g->node;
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
