/*
** Position dealing on the General: the block rule over the slots of the
** active Captains and the group-by rule that keeps rows with one key on one
** Captain (and one thread). Called by the General's position stream.
*/
#include "grid/distribution/qovrpos.h"

#include <unistd.h>

#include <cmath>
#include <climits>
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

int32_t gen_get_next_cap_for_dist(GeneralNode* g, int32_t k, const PosBlockParams& block, const uint8_t* row,
                                  PosDealCursor* cursor, PosGroupCounters* counters, int32_t* threadOut) {
    NodeState* ns = g->node;
    if (ns->groupOffset >= 0) return GenGetGroupbyNode(g, row, ns->groupOffset, ns->groupLength, counters, threadOut);
    if (threadOut != nullptr) *threadOut = -1;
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

int32_t posOwnerSent(const NodeState* ns) {
    const bool kept = (ns->options.runFlags & OSTREL_RUN_DISTRIBUTE_POS) != 0 && ns->groupOffset >= 0;
    return kept || (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0 ? 1 : 0;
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

}  // namespace

QovStatus GeneralPositions(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    QovStatus st = genSyncPoint(g, QOV_OK);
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
    const bool byPosition = ns->allStates != 0;
    QovStatus refused = QOV_OK;   /* fails the step at the vote; the rows keep moving */
    if ((byPosition || (ns->options.modeFlags & OSTREL_MODE_STORE_BY_POS) != 0) && ns->positionTotal >= 0)
        refused = posCheckDealing(ns);
    const PosBlockParams block = posBlockParams(ns, ns->positionTotal);
    const PosBlockParams ownerBlock{ns->positionTotal, ns->positionTotal, 0};
    const bool ownerSent = posOwnerSent(ns) != 0;
    PosDealCursor cursor{};
    PosGroupCounters counters{0, 0, -1};
    uint8_t* row = nullptr;
    int32_t section = 0, rows = 0;
    bool pending = false;         /* by state: an acknowledgement of the first Captain is due */
    for (;;) {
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
        if (L < 0 || L % 8 != 0 || posSentLength(L) > size) {
            if (refused == QOV_OK)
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
        if (st != QOV_OK) break;
        int32_t thread = -1;
        const int32_t dest = byPosition ? gen_get_next_cap_for_dist(g, rows, block, row, &cursor, &counters, &thread)
                                        : ns->firstActive;
        if (ns->groupByThread != 0) counters.lastThread = thread;
        const int32_t sent = static_cast<int32_t>(posSentLength(L));
        memcpy(row + L, &rows, 4);
        memset(row + L + 4, 0, static_cast<size_t>(sent - L - 4));
        row[L + 4] = static_cast<uint8_t>(section);
        ostrelSendInt(sent, dest);
        ostrel_MPI_Send(row, sent, t->typeChar, dest, 0, t->commWorld);
        if (ownerSent) {
            int32_t owner = GenGetGroupbyNode(g, row, ns->groupOffset, ns->groupLength, &counters, nullptr);
            if (owner < 0) owner = byPosition ? dest : gen_get_next_cap_for_dist(g, rows, ownerBlock, row, &cursor, &counters, nullptr);
            ostrelSendInt(owner, dest);
        }
        if (ns->groupByThread != 0) ostrelSendInt(counters.lastThread, dest);
        pending = !byPosition;
    }
    /* the chain always gets its end word: 0, or -2 when the General failed */
    if (pending) {
        char ack = 0;
        ostrel_MPI_Recv(&ack, 1, t->typeChar, ns->firstActive, 0, t->commWorld, nullptr);
    }
    toCaptains(g, st == QOV_OK ? 0 : -2, byPosition);
    if (st == QOV_OK) st = refused;
    const int32_t sum = ostrelCapAndGenSync(ns->ownRank, st == QOV_OK ? 0 : 1);
    ns->positionTotal = rows;
    if (sum != 0) {
        ostrelWriteInt(ns, OSTREL_W_FAILED);
        return st != QOV_OK ? st : OSTREL_S_STOP;
    }
    st = genSyncPoint(g, QOV_OK);
    ostrelWriteInt(ns, st == QOV_OK ? OSTREL_W_OK : OSTREL_W_FAILED);
    return st == QOV_OK ? QOV_OK : OSTREL_S_STOP;
}

QovStatus ReceiveNormalPositions(CaptainNode* c, int32_t size, int32_t* count, PosRowHandler handler, void* ctx) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    *count = 0;
    if (c->isActive == 0) return QOV_OK;
    const bool byPosition = ns->allStates != 0;
    int32_t source = t->generalRank;
    if (!byPosition)
        for (int32_t r = ns->ownRank - 1; r >= 0; --r)
            if (c->activeMap[r] != 0) { source = r; break; }
    const int32_t next = byPosition ? ns->captains : NextActiveCapn(c->activeMap, ns->captains, ns->ownRank);
    const bool forward = next < ns->captains;
    const bool ownerSent = posOwnerSent(ns) != 0;
    QovStatus st = QOV_OK;
    uint8_t* row = nullptr;
    int32_t handled = 0;
    for (;;) {
        int32_t L = -2;
        ostrelRecvInt(&L, source);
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
        if (row == nullptr) row = static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(size)));
        QovStatus moved = QOV_OK;
        const bool fits = row != nullptr && L >= 8 && L <= size;
        /* a row without room is still received whole (and passed on as zeros), so the nodes stay in step */
        qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, source, ns->ownRank, t->commWorld, ns->ownRank, &moved);
        int32_t owner = -1, thread = -1;
        if (ownerSent) ostrelRecvInt(&owner, source);
        if (ns->groupByThread != 0) ostrelRecvInt(&thread, source);
        if (forward) {
            QovStatus fwd = QOV_OK;
            qovrSendRecvBcast(fits ? row : nullptr, L, t->typeChar, ns->ownRank, next, t->commWorld, ns->ownRank, &fwd);
            if (ownerSent) ostrelSendInt(owner, next);
            if (ns->groupByThread != 0) ostrelSendInt(thread, next);
        }
        if (!byPosition) ostrel_MPI_Send(&ack, 1, t->typeChar, source, 0, t->commWorld);
        if (st == QOV_OK && !fits) st = row == nullptr ? QOV_S_NOMEM : QOV_S_BADARG;
        if (st == QOV_OK && moved != QOV_OK) st = moved;
        if (st == QOV_OK) st = handler(c, row, L, size, *count, owner, thread, ctx);
        ++*count;
    }
    return st;
}
