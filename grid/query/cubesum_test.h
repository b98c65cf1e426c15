/*
** The query sums over a Captain's PRICES slice as a query finds it: the
** slice loaded through the node loader on a compute object of the writer's
** thread count, bound to its threads, and every position summed into one
** cell by the query run, or into one cell per value of the class variables
** the query groups by (the levels read from the Captain's level map). The
** end-to-end tests of a PRICE run's cube call it.
*/
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/pricing/qovrsk.h"
#include "grid/pricing/qovrsknodefile.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qovext.h"
#include "testkit.h"

namespace cubesum {

/* One cell of a query: the values of its grouped class variables (empty text when not grouped), its positions and sums. */
struct Cell {
    std::vector<std::string> keys;          /* per class variable: its value's bytes, empty when not grouped */
    int32_t frequency = 0;
    std::vector<std::vector<double>> sums;  /* per value v: its states in order, then the base case */
};

/*
** The queries over slice (written by T threads over states market states,
** V values per state, the base case on the last thread) one after the
** other on one Captain: with a level map and class variables vars, each
** grouped by its classIndex (-1 grouped, -2 not in the key, a level number
** fixed; the levels made as the query step makes them), else one cell.
** With group the queries may share the sums of one walk, as a statistics
** query of the by-state path does. Per query one Cell per node in the
** order of the header rows, and (kept) the groupings kept after it and
** the queries the kept sums answered by then (served). False
** when a step fails (with a test failure).
*/
inline bool queryGroup(const std::string& slice, const std::string& levmap, const std::vector<NameInfo>& vars,
                       const std::vector<std::vector<int32_t>>& classIndexes, int32_t T, int32_t states, int32_t V,
                       int32_t positions, bool group, std::vector<std::vector<Cell>>* answers,
                       std::vector<int32_t>* kept = nullptr, std::vector<int32_t>* served = nullptr) {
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
    /* the images as a mapping gives them: 8-aligned */
    auto aligned = [](const std::string& b) {
        std::vector<double> v((b.size() + 7) / 8);
        if (!b.empty()) memcpy(v.data(), b.data(), b.size());
        return v;
    };
    const std::vector<double> image = aligned(slice), levels = aligned(levmap);
    const CbfImage img{reinterpret_cast<const uint8_t*>(image.data()), slice.size()};
    const CbfImage lev{reinterpret_cast<const uint8_t*>(levels.data()), levmap.size()};
    const int32_t K = static_cast<int32_t>(vars.size());
    bool ok = SetQovrskPrivate(&q, &o) == QOV_OK && ValueSet(&q, CV_STATE_COUNT, &states) == QOV_OK;
    cubes[0].writerThreads = T;
    cubes[0].positions = positions;
    if (ok && !levmap.empty()) ok = qovrcbfImageListSet(&cubes[0].levelImages, q.pool, 1, &lev) == QOV_OK;
    ok = ok && LoadLevelsFile(&q, 0) == QOV_OK;
    ok = ok && qovrcbfInitSlice(cubes[0].cubeFile, CBF_SLICE_PRICES, 1, &img) == QOV_OK;
    ok = ok && LoadPricesDBlk(&q, 0) == QOV_OK && SetPriceAddr(&q, 0) == QOV_OK;
    EXPECT_TRUE(ok) << "the slice loads";
    if (ok && K > 0) {
        q.ccvars = qovrskccInit(k.h, q.pool, K, 0, vars.data(), &q, &o, 0, nullptr);
        ok = q.ccvars != nullptr && LoadLevKeysAndCcRezuDBlks(&q) == QOV_OK;
        EXPECT_TRUE(ok) << "the levels are made";
    }
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"CaptQueryPool", nullptr);
    std::vector<int32_t> posLevels(static_cast<size_t>(positions), 0);
    CubeQueryCtx ctx{};
    ctx.positions = cubes[0].positions;
    ctx.resultSets = 1;
    ctx.values = cubes[0].prices;
    /* the cube's level keys, empty until a query makes the levels of its class variables, as the Captain's view holds them */
    if (ok && cubes[0].levelKeys == nullptr)
        cubes[0].levelKeys = static_cast<LevKeyTable*>(q.pool->alloc(q.pool, sizeof(LevKeyTable), QOV_ALLOC_ZERO));
    ctx.levKeys = cubes[0].levelKeys;
    ctx.posLevels = posLevels.data();
    ctx.levelCount = positions;
    int32_t pass = ctx.positions;
    QueryCubes qc{};
    qc.host = k.h;
    qc.avl = reinterpret_cast<QoveavlExt*>(k.h->qovExtensionLoad(k.h, L"qoveavl", 7, nullptr, nullptr));
    qc.ccvars = q.ccvars;
    qc.K = K;
    qc.activeCubes = 1;
    qc.cubeCount = 1;
    qc.cubes = &ctx;
    qc.passCounts = &pass;
    qc.thread = q.threads != nullptr ? q.threads[0] : nullptr;
    qc.compute = &q;
    qc.V = V;
    qc.totalStates = states;
    qc.headerRows = 1;
    answers->clear();
    if (kept != nullptr) kept->clear();
    if (served != nullptr) served->clear();
    for (const std::vector<int32_t>& classIndex : classIndexes) {
        /* each query's levels as the query step makes them before it runs */
        if (ok && K > 0) ok = qovrskccCreateLevelKeysForQuery(&q, classIndex.data(), OSTREL_QK_STATS, 0) == QOV_OK;
        OSTREL_CROSINFO record{};
        for (const int32_t i : classIndex) {
            record.word0 += i != -2 ? 1 : 0;
            record.word4 += i == -1 ? 1 : 0;
        }
        const int32_t none = 0;
        int32_t rows = 0;
        QueryHeader* headers = nullptr;
        int32_t* keys = nullptr;
        qc.groupAllowed = group ? 1 : 0;
        ok = ok && RunQuery(&qc, pool, &record, K > 0 ? classIndex.data() : &none, &rows, &headers, &keys, 1) == QOV_OK;
        qc.groupAllowed = 0;
        EXPECT_TRUE(ok) << "the query runs";
        answers->emplace_back();
        std::vector<Cell>* cells = &answers->back();
        std::vector<int32_t> nodes;
        for (int32_t h = 0; ok && h < rows; ++h) {
            const QueryHeader& hd = headers[h];
            size_t at = static_cast<size_t>(std::find(nodes.begin(), nodes.end(), hd.node) - nodes.begin());
            if (at == nodes.size()) {
                nodes.push_back(hd.node);
                Cell c;
                c.frequency = hd.frequency;
                c.sums.assign(static_cast<size_t>(V), std::vector<double>(static_cast<size_t>(states) + 1, 0.0));
                for (int32_t v = 0; v < K; ++v) {
                    const uint8_t* value = classIndex[static_cast<size_t>(v)] == -1
                                               ? qovrskccInt2Key(q.ccvars, v, keys[h * K + v])
                                               : nullptr;
                    const size_t width = vars[static_cast<size_t>(v)].kind != 0
                                             ? 8
                                             : static_cast<size_t>(vars[static_cast<size_t>(v)].attr[0]);
                    c.keys.push_back(value != nullptr ? std::string(reinterpret_cast<const char*>(value), width)
                                                      : std::string());
                }
                cells->push_back(std::move(c));
            }
            Cell& c = (*cells)[at];
            ok = GetQueryRow(&qc, &hd, c.sums[static_cast<size_t>(hd.var)].data(), states + 1) != nullptr;
        }
        FreeQueryMemory(&qc);
        if (kept != nullptr) kept->push_back(QueryGroupKept(&qc));
        if (served != nullptr) served->push_back(QueryGroupServed(&qc));
    }
    QueryGroupDrop(&qc);
    if (qc.avl != nullptr) qc.avl->base.release(&qc.avl->base);
    pool->destroy(pool);
    CleanQovrsk(&q);
    if (ns.utilExt != nullptr) k.h->qovExtensionRelease(k.h, ns.utilExt);
    Exported_QOVHandle = previous;
    return ok;
}

/* The query over slice grouped by classIndex alone: one Cell per node in the order of the header rows. */
inline bool querySlice(const std::string& slice, const std::string& levmap, const std::vector<NameInfo>& vars,
                       const std::vector<int32_t>& classIndex, int32_t T, int32_t states, int32_t V, int32_t positions,
                       std::vector<Cell>* cells) {
    std::vector<std::vector<Cell>> answers;
    const bool ok = queryGroup(slice, levmap, vars, {classIndex}, T, states, V, positions, false, &answers);
    cells->clear();
    if (!answers.empty()) *cells = answers[0];
    return ok;
}

/* The one cell of slice (no class variable): per value v its states in order, then the base case, in sums[v]. */
inline bool sumSlice(const std::string& slice, int32_t T, int32_t states, int32_t V, int32_t positions,
                     std::vector<std::vector<double>>* sums) {
    std::vector<Cell> cells;
    const bool ok = querySlice(slice, "", {}, {}, T, states, V, positions, &cells);
    EXPECT_EQ(cells.size(), ok ? 1u : cells.size()) << "one cell";
    if (!ok || cells.empty()) return false;
    EXPECT_EQ(cells[0].frequency, positions);
    *sums = cells[0].sums;
    return true;
}

}  // namespace cubesum
