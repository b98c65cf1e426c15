/*
** The query sums over a Captain's PRICES slice as a query finds it: the
** slice loaded through the node loader on a compute object of the writer's
** thread count, bound to its threads, and every position summed into one
** cell by the query run (no class variable). The end-to-end tests of a
** PRICE run's cube call it.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/qovrcubefile.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/qovrskq.h"
#include "qovext.h"
#include "testkit.h"

namespace cubesum {

/*
** The one cell of slice (written by T threads over states market states,
** V values per state, the base case on the last thread): per value v its
** states in order, then the base case, in sums[v]. False when a step
** fails (with a test failure).
*/
inline bool sumSlice(const std::string& slice, int32_t T, int32_t states, int32_t V, int32_t positions,
                     std::vector<std::vector<double>>* sums) {
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    NodeState ns{};
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_QUERY;
    o.threadsPerNode = T;
    ns.options = o;
    CubeCtx cubes[1]{};
    QovrskPrivate q{};
    q.node = &ns;
    q.shape.horizons = 1;
    q.shape.valuesPerHorizon = V;
    q.shape.cubeCount = 1;
    q.shape.expectedPositions = -1;
    q.gridThreadCount = T;
    q.cubes = cubes;
    /* the image as a mapping gives it: 8-aligned */
    std::vector<double> image((slice.size() + 7) / 8);
    if (!slice.empty()) memcpy(image.data(), slice.data(), slice.size());
    const CbfImage img{reinterpret_cast<const uint8_t*>(image.data()), slice.size()};
    bool ok = SetQovrskPrivate(&q, &o) == QOV_OK && ValueSet(&q, CV_STATE_COUNT, &states) == QOV_OK;
    cubes[0].writerThreads = T;
    cubes[0].positions = positions;
    ok = ok && LoadLevelsFile(&q, 0) == QOV_OK;
    ok = ok && qovrcbfInitSlice(cubes[0].cubeFile, CBF_SLICE_PRICES, 1, &img) == QOV_OK;
    ok = ok && LoadPricesDBlk(&q, 0) == QOV_OK && SetPriceAddr(&q, 0) == QOV_OK;
    EXPECT_TRUE(ok) << "the slice loads";
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
    int32_t levels = 0;
    std::vector<int32_t> posLevels(static_cast<size_t>(positions), 0);
    CubeQueryCtx ctx{};
    ctx.positions = cubes[0].positions;
    ctx.resultSets = 1;
    ctx.values = cubes[0].prices;
    ctx.posLevels = posLevels.data();
    ctx.levelCount = positions;
    int32_t pass = ctx.positions;
    QueryCubes qc{};
    qc.host = k.h;
    qc.avl = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
    qc.activeCubes = 1;
    qc.cubeCount = 1;
    qc.cubes = &ctx;
    qc.passCounts = &pass;
    qc.thread = q.threads != nullptr ? q.threads[0] : nullptr;
    qc.compute = &q;
    qc.V = V;
    qc.totalStates = states;
    qc.headerRows = 1;
    OSTREL_CROSINFO record{};
    int32_t rows = 0;
    QueryHeader* headers = nullptr;
    int32_t* keys = nullptr;
    ok = ok && RunQuery(&qc, pool, &record, &levels, &rows, &headers, &keys, 1) == QOV_OK;
    EXPECT_TRUE(ok) << "the query runs";
    EXPECT_EQ(rows, ok ? V : rows) << "one cell: one row per value";
    sums->assign(static_cast<size_t>(V), std::vector<double>(static_cast<size_t>(states) + 1, 0.0));
    for (int32_t h = 0; ok && h < rows; ++h) {
        EXPECT_EQ(headers[h].frequency, positions);
        const double* row = GetQueryRow(&qc, &headers[h], (*sums)[static_cast<size_t>(headers[h].var)].data(), states + 1);
        ok = row != nullptr;
    }
    FreeQueryMemory(&qc);
    if (qc.avl != nullptr) qc.avl->base.release(&qc.avl->base);
    pool->destroy(pool);
    CleanQovrsk(&q);
    if (ns.utilExt != nullptr) k.h->qovExtensionRelease(k.h, ns.utilExt);
    Exported_QOVHandle = previous;
    return ok;
}

}  // namespace cubesum
