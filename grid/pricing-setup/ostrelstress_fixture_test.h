/*
** Fixture of the stress pricing tests (ostrelstress*_test.cpp): the other
** Captain and the General as a Captain under test meets them in the grid
** table (a scripted peer in the all-reduces), and a Captain whose pricing
** program is built on the real loader, runtime and compiler with one
** stored cube of bonds and swaps (Priced).
*/
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/qovrcpty.h"
#include "grid/distribution/qovrmit.h"
#include "grid/distribution/qovrscencf.h"
#include "grid/node/gridslots_test.h"
#include "grid/pricing-setup/ostrelcptymit.h"
#include "grid/pricing-setup/pricingsetup_fixture_test.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "methods/qovrskinst.h"
#include "support/skmem.h"
#include "client/scenario/qovportpert.h"

namespace ostrelstress {

using namespace gridtest;

inline constexpr QovGridHandle kWorkers = 0x20;

/* The other Captain of the grid and the General, as the Captain under test meets them. */
struct Peers {
    GridFunctionSlots t{};
    std::deque<std::pair<int32_t, int32_t>> other; /* the other Captain's (failure flag, count) per round */
    int32_t otherTotal = 0;                        /* what it gives once its script has ended */
    int32_t reductions = 0;
    int32_t flagNext = 1;
    std::pair<int32_t, int32_t> round{0, 0};
    std::vector<int32_t> toGeneral; /* the int32 values sent to the General but the journal frames */
};
inline Peers* peers = nullptr;

inline QovStatus fAllreduce(const void* send, void* recv, int32_t, QovGridHandle, QovGridHandle, QovGridHandle comm) {
    if (comm != kWorkers) return QOVG_S_MISMATCH;
    ++peers->reductions;
    const int32_t mine = *static_cast<const int32_t*>(send);
    if (peers->flagNext != 0) {
        if (!peers->other.empty()) {
            peers->round = peers->other.front();
            peers->other.pop_front();
        } else {
            peers->round = {0, peers->otherTotal};
        }
        *static_cast<int32_t*>(recv) = mine + peers->round.first;
    } else {
        *static_cast<int32_t*>(recv) = mine + peers->round.second;
    }
    peers->flagNext = 1 - peers->flagNext;
    return QOV_OK;
}
inline QovStatus fSend(const void* buf, int32_t n, QovGridHandle type, int32_t, int32_t, QovGridHandle) {
    if (type == kInt32 && n == 1) {
        const int32_t v = *static_cast<const int32_t*>(buf);
        if (v != OSTREL_W_JOURNAL && v != OSTREL_W_END) peers->toGeneral.push_back(v);
    }
    return QOV_OK;
}
inline QovStatus fRecv(void* buf, int32_t n, QovGridHandle, int32_t, int32_t, QovGridHandle, QovGridRecvStatus*) {
    memset(buf, 1, static_cast<size_t>(n));
    return QOV_OK;
}
inline QovStatus fBcast(void*, int32_t, QovGridHandle, int32_t, QovGridHandle) { return QOVG_S_MISMATCH; }

/* One position row of the fixture's program: INSTTYPE (5), NOTIONAL, FIXED. */
struct Row {
    char type[8];
    double notional, fixed;
};
static_assert(sizeof(Row) == 24);

/* Its price under the state (RATE, SPOT), as the two methods compute it. */
inline double priceOf(const Row& r, const double* state) {
    return r.type[0] == 'B' ? ostrelt::bondPrice(r.notional, state[0], state[1])
                            : ostrelt::swapPrice(r.notional, r.fixed, state[0], state[1]);
}

/*
** A Captain whose pricing program is built on the real loader, runtime and
** compiler, with one stored cube of n positions (bonds and swaps) read back
** through the position readers on T pricing threads.
*/
struct Priced {
    Peers g;
    pricingsetup::Captain cap;
    CaptainCubes cubes{};
    NodeCube cube[1] = {};
    CubeQueryData data[1] = {};
    std::vector<Row> rows;
    double base[2] = {0.05, 3.0};
    bool ok = false;
    /* with base cells: three stored keys (levels 0, 1, 2), position i at level i mod 3 */
    std::vector<int32_t> levels, stored = {0, 1, 2};
    int32_t* levelCols[1] = {};
    int32_t* storedCols[1] = {};
    LevKeyTable keys{}, positionKeys{};

    /*
    ** shape changes the program record before the build; raw, when given,
    ** holds the n stored rows of rowBytes each in place of the bonds and swaps.
    */
    /* tmx, when given, is the risk data's transition matrices, imported before the program is built */
    Priced(int32_t threads, int32_t n, bool cells = false, const qovt::StoreNode* store = nullptr,
           void (*shape)(pricingsetup::Captain&) = nullptr, const std::vector<uint8_t>* raw = nullptr,
           int32_t rowBytes = 24, const std::vector<qovt::TmxDataDesc>* tmx = nullptr)
        : cap(threads) {
        peers = &g;
        fillSlots(g.t, 2, fSend, fRecv, fBcast, fAllreduce, nullptr, nullptr);
        gridstuff = &g.t;
        cap.ns.generalRank = 2;
        cap.ns.captains = 1;
        cap.ns.workers = kWorkers;
        if (shape != nullptr) shape(cap);
        std::vector<uint8_t> image;
        if (tmx != nullptr) image = qovt::storeImage(cap.k.h, qovt::riskData(131, {}, *tmx, nullptr));
        QovStatus imported = QOV_OK;
        const QovStatus built = cap.build(store, [&](int32_t phase) {
            if (phase == 0 && tmx != nullptr)
                imported = rsku_importDataFromMemory(&cap.c, reinterpret_cast<const char*>(image.data()),
                                                     static_cast<int32_t>(image.size()), 1);
        });
        if (built != QOV_OK || imported != QOV_OK) return;
        cap.ns.options.runType = OSTREL_TASK_STRESS;
        cap.ns.posVars = cap.p.posVars; /* the descriptions as step 5 keeps them */
        cap.ns.posVarCount = cap.p.posCount;
        for (int32_t i = 0; i < n; ++i) {
            Row r{};
            std::memcpy(r.type, i % 3 == 2 ? "SWAP " : "BOND ", 5);
            r.notional = 100.0 + i;
            r.fixed = 0.5 * i;
            rows.push_back(r);
        }
        QovrskPrivate* q = computeOf(&cap.c);
        CubeCtx& k = q->cubes[0];
        k.positions = n;
        k.valuesPerHorizon = 1;
        k.storedRowLength = rowBytes; /* as the cube loader keeps it */
        q->rowsStoredWhole = 1;
        q->idClassIndex = -1;
        for (int32_t i = 0; i < n; ++i) levels.push_back(i % 3);
        levelCols[0] = levels.data();
        positionKeys.posCols = levelCols;
        positionKeys.posCap = n;
        k.levelKeys = &positionKeys;
        if (cells) {
            storedCols[0] = stored.data();
            keys.posCols = storedCols;
            keys.cellCount = 3;
            k.cellCount = 3;
            k.storedKeys = &keys;
            k.storedKeyLength = 1;
            q->shape.baseCells = 1;
        }
        if (qovrrcInitRowsContainer(cap.k.h, cap.ns.taskJnl, RC_REQ_POSITIONS, 1, 0, &k.positionRows) != QOV_OK ||
            qovrrcLoadFromPositions(k.positionRows, n,
                                    raw != nullptr ? raw->data() : reinterpret_cast<const uint8_t*>(rows.data()),
                                    rowBytes, rowBytes, nullptr, nullptr) != QOV_OK)
            return;
        double* b = base;
        ValueSet(q, CV_BASE_STATE, &b);
        cubes.cubes = 1;
        cubes.cube = cube;
        cubes.data = data;
        data[0].positionCount = n;
        cube[0].maxRowLength = rowBytes;
        cap.c.cubeInfo = &cubes;
        ok = true;
    }
    ~Priced() {
        cap.c.cubeInfo = nullptr;
        if (QovrskPrivate* q = computeOf(&cap.c)) qovrrcReleaseRowsContainer(&q->cubes[0].positionRows);
        gridstuff = nullptr;
        peers = nullptr;
    }
    /* Each thread's rows in cube order: (thread, row within the thread) of every position. */
    template <typename F>
    void eachRow(F f) {
        QovrskPrivate* q = computeOf(&cap.c);
        for (int32_t i = 0; i < q->threadCount; ++i) {
            const ThreadCtx* t = q->threads[i];
            for (int32_t r = 0; r < t->cubeRowCount[0]; ++r) f(t, r, rows[static_cast<size_t>(t->cubeFirstRow[0] + r)]);
        }
    }
};

}  // namespace ostrelstress
