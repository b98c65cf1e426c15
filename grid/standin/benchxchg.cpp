/*
** Least form of the benchmark row transfer of the query code (the
** Captains' send and the receive of the General or of every node), until
** the Captain query execution and the General's query service carry it:
** one block of rows per load chain, each row followed by its found-row
** entry.
*/
#include <climits>
#include <cstring>

#include "grid/distribution/qovbench.h"
#include "grid/standin/standin.h"

namespace {

constexpr QovStatus kBad = 0x803FC009u;

/* Move count bytes from root to dest (-1: broadcast over every node); a null buffer drains. */
void move(void* buf, int64_t count, int32_t root, int32_t dest, NodeState* ns, QovStatus* st) {
    GridFunctionSlots* t = ostrelTable();
    qovrSendRecvBcast(buf, count, t->typeByte, root, dest, t->commWorld, ns->ownRank, st);
}

}  // namespace

// Sends the chain count, then per chain a three-integer header and, when rows were found, their
// bytes. ReceiveBenchmarks must make the same moves in the same order. A negative dest broadcasts,
// and then this node also adds the rows to its own root.
QovStatus SendBenchmarks(NodeState* ns, const CCVarLevels* levels, const int32_t* codes, int32_t n, int32_t dest,
                         const int32_t* crossing, bool* first) {
    BenchmarkRoot* root = ns->benchRoot;
    const int32_t me = ns->ownRank;
    int32_t chains = root != nullptr ? root->loadCount : 0;
    QovStatus st = QOV_OK;
    // Sent even without a root, as 0, so the receiver's first move has its partner; the loop,
    // which uses root unchecked, then never runs.
    move(&chains, 4, me, dest, ns, &st);
    const int32_t stride = root != nullptr ? root->classCount : 0;
    for (int32_t i = 0; i < chains; ++i) {
        int32_t head[3] = {0, 0, getBMarkLoadRowLength(root, i)};
        head[0] = countBenchmarkRowsCpn(root, codes, stride, n, levels, i, &head[1]);
        // Each row takes its length plus 8 bytes for the entry: with length 24 the step is 32, so
        // row 2 starts at byte 64 and its entry at 88.
        const int64_t step = static_cast<int64_t>(head[2]) + 8;
        uint8_t* rows = head[0] > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(step * head[0]))) : nullptr;
        if (head[0] > 0 && rows == nullptr) {
            // The header still goes out, with a count of 0, so the receiver expects no rows for
            // this chain.
            head[0] = 0;
            st = QOV_S_NOMEM;
        }
        int32_t k = 0;
        for (int32_t v = 0; rows != nullptr && v < n && k < head[0]; ++v) {
            BenchFoundEntry e{};
            const uint8_t* row = findBenchmarkDataCpn(root, codes + static_cast<int64_t>(v) * stride, levels, i, &e);
            if (row == nullptr) continue;
            memcpy(rows + step * k, row, static_cast<size_t>(head[2]));
            memcpy(rows + step * k + head[2], &e, 8);
            ++k;
        }
        // Values without a row are skipped, so k can be below the counted number; the header must
        // match the bytes sent.
        head[0] = k;
        move(head, 12, me, dest, ns, &st);
        if (k > 0) move(rows, step * k, me, dest, ns, &st);
        if (dest < 0 && st == QOV_OK) {
            if (root->sets == nullptr) st = kBad;
            if (st == QOV_OK)
                st = AddBenchmarkRowsForQry(root, rows, k, head[2], i, head[1], nullptr, *first ? crossing : nullptr);
            *first = false;
        }
        ostrelFree(ns, rows);
    }
    return st;
}

// Keeps receiving after an error so that the exchange stays in step, but adds no more rows to the
// root.
QovStatus ReceiveBenchmarks(NodeState* ns, int32_t from, int32_t broadcast, const int32_t* crossing, bool* first) {
    BenchmarkRoot* root = ns->benchRoot;
    const int32_t dest = broadcast != 0 ? -1 : ns->ownRank;
    QovStatus st = QOV_OK;
    int32_t chains = 0;
    move(&chains, 4, from, dest, ns, &st);
    if (root == nullptr || root->sets == nullptr || chains != root->setCount) st = kBad;
    for (int32_t i = 0; i < chains; ++i) {
        int32_t head[3] = {};
        move(head, 12, from, dest, ns, &st);
        const int64_t step = static_cast<int64_t>(head[2]) + 8;
        // The block must stay within INT32_MAX bytes: 3,000,000 rows at step 1008 make
        // 3,024,000,000 and are refused.
        const bool fits = head[0] >= 0 && head[2] >= 0 && step * head[0] <= INT32_MAX;
        uint8_t* rows = fits && head[0] > 0 ? static_cast<uint8_t*>(ostrelAlloc(ns, static_cast<uint64_t>(step * head[0]))) : nullptr;
        if (head[0] > 0 && rows == nullptr && st == QOV_OK) st = fits ? QOV_S_NOMEM : kBad;
        if (head[0] > 0) move(rows, fits ? step * head[0] : 0, from, dest, ns, &st);
        if (st == QOV_OK) {
            // Crossing goes only with the first add; the caller holds the flag, so this also holds
            // across calls.
            st = AddBenchmarkRowsForQry(root, rows, head[0], head[2], i, head[1], nullptr, *first ? crossing : nullptr);
            *first = false;
        }
        ostrelFree(ns, rows);
    }
    return st;
}
