/*
** Transition-matrix balance data: the Captains sum the balances their
** pricing threads accumulated per matrix, scenario, from-state and
** to-state; the General adds the Captains' sums, turns every row into
** fractions of its sum and writes the result to the client. Called by
** step 12 of both roles after the positions.
*/
#include "grid/distribution/qovtmxbal.h"

#include <cfloat>
#include <cstring>

#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrskcap.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;
constexpr char kPrincipal[] = "_PRIN_";   /* the last state of every balance matrix */

typedef void** (*RuntimeOfFn)(void**);

/* The method runtime of the node's loader instance, or null without one. */
void** nodeRuntime(const NodeState* ns) {
    if (ns->methodInstance == nullptr) return nullptr;
    auto of = reinterpret_cast<RuntimeOfFn>(ns->methodInstance[RSKU_GETQOVRSKINSTHDL]);
    return of != nullptr ? of(ns->methodInstance) : nullptr;
}

/* The last active Captain: it answers for all. */
int32_t lastActive(const NodeState* ns, const int32_t* activeList) {
    return ns->activeCount > 0 && activeList != nullptr ? activeList[ns->activeCount - 1] : ns->captains - 1;
}

/* The scenarios the balances are kept for: the runtime's count, else the scenarios queries added; at least 1. */
int32_t scenarioCount(CaptainNode* c, void** rt) {
    int32_t n = rt != nullptr ? *reinterpret_cast<const int32_t*>(&rt[QRI_W_SCENCOUNT]) : 0;
    if (n == -1) {
        n = 0;
        const QovrskPrivate* q = c->pricer != nullptr ? computeOf(c) : nullptr;
        for (const CpnScenario* s = q != nullptr ? q->addedScenarios : nullptr; s != nullptr; s = s->next) ++n;
    }
    return n > 0 ? n : 1;
}

/* Characters of a name of at most 32, up to its NUL. */
int32_t nameLength(const char* s) { return s != nullptr ? static_cast<int32_t>(strnlen(s, TMXBAL_NAME_MAX)) : 0; }

/* Send a counted name to the General. */
void sendName(const char* s, int32_t G) {
    GridFunctionSlots* t = ostrelTable();
    const int32_t n = nameLength(s);
    ostrelSendInt(n, G);
    if (n > 0) ostrel_MPI_Send(s, n, t->typeChar, G, 0, t->commWorld);
}

/*
** A Captain's sums of one matrix: the longest thread array, with every
** other thread's array added in over that array's length and then let go
** (so a second call adds nothing); null without any.
*/
const double* threadSums(TmxSet* m, int32_t threads, int32_t* length) {
    *length = 0;
    if (m->balanceTables == nullptr || m->balanceSizes == nullptr) return nullptr;
    int32_t into = -1;
    for (int32_t t = 0; t < threads; ++t)
        if (m->balanceTables[t] != nullptr && m->balanceSizes[t] > *length) {
            into = t;
            *length = m->balanceSizes[t];
        }
    if (into < 0) return nullptr;
    double* sum = m->balanceTables[into];
    for (int32_t t = 0; t < threads; ++t) {
        if (t == into || m->balanceTables[t] == nullptr) continue;
        for (int32_t k = 0; k < m->balanceSizes[t]; ++k) sum[k] += m->balanceTables[t][k];
        m->balanceTables[t] = nullptr;
        m->balanceSizes[t] = 0;
    }
    return sum;
}

}  // namespace

QovStatus CaptSendTmxBalanceData(CaptainNode* c) {
    NodeState* ns = c->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t G = t->generalRank;
    const int32_t threads = ns->options.threadsPerNode > 0 ? ns->options.threadsPerNode : 1;
    void** rt = nodeRuntime(ns);
    TmxSet* list = c->isActive != 0 && rt != nullptr ? static_cast<TmxSet*>(rt[QRI_W_TMXLIST]) : nullptr;
    /* the objects, the longest summed array and the largest state count */
    int32_t shape[3] = {0, 0, 0};
    for (TmxSet* m = list; m != nullptr; m = m->next) {
        ++shape[0];
        if (m->states + 1 > shape[2]) shape[2] = m->states + 1;
        int32_t n = 0;
        threadSums(m, threads, &n);
        if (n > shape[1]) shape[1] = n;
    }
    ostrel_MPI_Allreduce(t->inPlace, shape, 3, t->typeInt32, t->opMax, ns->workers);
    const int32_t base = lastActive(ns, c->activeList);
    const bool isBase = ns->ownRank == base;
    if (isBase) {
        const int32_t head[4] = {shape[0], shape[1], shape[2], scenarioCount(c, rt)};
        ostrel_MPI_Send(head, 4, t->typeInt32, G, 0, t->commWorld);
    }
    if (shape[0] == 0) return QOV_OK;
    if (ostrelCapAndGenSync(ns->ownRank, 0) != 0) return QOV_S_NOMEM;
    if (c->isActive == 0) return QOV_OK;
    TmxSet* m = list;
    for (int32_t o = 0; o < shape[0]; ++o, m = m != nullptr ? m->next : nullptr) {
        if (isBase) {
            /* a Captain without the object (its project lacks it) names none */
            sendName(m != nullptr ? m->name : nullptr, G);
            const int32_t K = m != nullptr ? m->states + 1 : 0;
            ostrelSendInt(K, G);
            for (int32_t i = 0; i < K; ++i)
                sendName(i + 1 < K ? (m->stateNames != nullptr ? m->stateNames[i] : nullptr) : kPrincipal, G);
        }
        int32_t n = 0;
        const double* sums = m != nullptr ? threadSums(m, threads, &n) : nullptr;
        ostrelSendInt(sums != nullptr ? n : 0, G);
        if (sums != nullptr && n > 0) ostrel_MPI_Send(sums, n, t->typeDouble, G, 0, t->commWorld);
    }
    /* the arrays live in the threads' slot pools: they are let go, the pools free them */
    for (TmxSet* x = list; x != nullptr; x = x->next) {
        if (x->balanceTables == nullptr || x->balanceSizes == nullptr) continue;
        for (int32_t k = 0; k < threads; ++k) {
            x->balanceTables[k] = nullptr;
            x->balanceSizes[k] = 0;
        }
    }
    return QOV_OK;
}

QovStatus GenSendTmxBalanceData(GeneralNode* g) {
    NodeState* ns = g->node;
    GridFunctionSlots* t = ostrelTable();
    const int32_t base = lastActive(ns, g->activeList);
    int32_t head[4] = {0, 0, 0, 0};
    ostrel_MPI_Recv(head, 4, t->typeInt32, base, 0, t->commWorld, nullptr);
    const int32_t M = head[0], A = head[1], K = head[2], R = head[3];
    QovStatus st = QOV_OK;
    for (int32_t i = 0; i < 3 && st == QOV_OK; ++i) st = ostrelWriteInt(ns, head[i]);
    if (M <= 0) return st;
    const uint64_t rows = static_cast<uint64_t>(K > 0 ? K : 0) * static_cast<uint64_t>(R > 0 ? R : 0);
    const bool shapeOk = A >= 0 && K > 0 && R > 0 && rows <= (uint64_t{1} << 31);
    auto* in = shapeOk && A > 0 ? static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(A))) : nullptr;
    auto* sum = shapeOk && A > 0 ? static_cast<double*>(ostrelAlloc(ns, 8 * static_cast<uint64_t>(A))) : nullptr;
    auto* rowSum = shapeOk ? static_cast<double*>(ostrelAlloc(ns, 8 * rows)) : nullptr;
    const bool held = shapeOk && rowSum != nullptr && (A == 0 || (in != nullptr && sum != nullptr));
    if (!shapeOk) nodeError(ns, L"The transition-matrix balances came with %d states and %d scenarios.", K, R);
    if (ostrelCapAndGenSync(ns->ownRank, held ? 0 : 1) != 0) {
        ostrelFree(ns, in);
        ostrelFree(ns, sum);
        ostrelFree(ns, rowSum);
        return held ? QOV_S_NOMEM : shapeOk ? QOV_S_NOMEM : kBad;
    }
    char name[TMXBAL_NAME_MAX + 1];
    /* a count outside what the Captains announced: the stream cannot be followed */
    auto relayName = [&](int32_t* length) {
        ostrelRecvInt(length, base);
        if (*length < 0 || *length > TMXBAL_NAME_MAX) return false;
        if (*length > 0) ostrel_MPI_Recv(name, *length, t->typeChar, base, 0, t->commWorld, nullptr);
        if (st == QOV_OK) st = ostrelWriteInt(ns, *length);
        if (st == QOV_OK && *length > 0) st = QOVWriteToClient(ns->client, name, *length);
        return true;
    };
    bool followed = true;
    for (int32_t o = 0; o < M && followed; ++o) {
        int32_t length = 0, k = 0;
        followed = relayName(&length);
        if (followed) ostrelRecvInt(&k, base);
        followed = followed && k >= 0 && k <= K;
        if (followed && st == QOV_OK) st = ostrelWriteInt(ns, k);
        for (int32_t i = 0; i < k && followed; ++i) followed = relayName(&length);
        if (A > 0) memset(sum, 0, 8 * static_cast<size_t>(A));
        memset(rowSum, 0, 8 * rows);
        int32_t last = 0;
        for (int32_t a = 0; a < ns->activeCount && followed; ++a) {
            const int32_t cap = g->activeList[a];
            int32_t n = 0;
            ostrelRecvInt(&n, cap);
            if (n < 0 || n > A) {
                followed = false;
                break;
            }
            if (n == 0) continue;
            ostrel_MPI_Recv(in, n, t->typeDouble, cap, 0, t->commWorld, nullptr);
            last = n;
            for (int32_t s = 0; s < R; ++s)
                for (int32_t i = 0; i < k; ++i)
                    for (int32_t j = 0; j < k; ++j) {
                        const int64_t cell = (static_cast<int64_t>(s) * k + i) * k + j;
                        if (cell >= n || in[cell] != in[cell]) continue;
                        sum[cell] += in[cell];
                        rowSum[static_cast<int64_t>(s) * k + i] += in[cell];
                    }
        }
        if (!followed) break;
        for (int32_t s = 0; s < R; ++s)
            for (int32_t i = 0; i < k; ++i) {
                const double total = rowSum[static_cast<int64_t>(s) * k + i];
                if (!(total > DBL_MIN)) continue;   /* rows summing to nothing (or less) are sent as sums */
                for (int32_t j = 0; j < k; ++j) {
                    const int64_t cell = (static_cast<int64_t>(s) * k + i) * k + j;
                    if (cell < A && sum[cell] == sum[cell]) sum[cell] /= total;
                }
            }
        if (st == QOV_OK) st = ostrelWriteInt(ns, last);
        if (st == QOV_OK && last > 0) st = QOVWriteToClient(ns->client, sum, 8 * static_cast<int64_t>(last));
    }
    ostrelFree(ns, in);
    ostrelFree(ns, sum);
    ostrelFree(ns, rowSum);
    if (!followed) {
        nodeError(ns, L"A Captain's transition-matrix balances do not fit the %d matrices of %d values and %d states announced.",
                  M, A, K);
        return kBad;
    }
    return st;
}
