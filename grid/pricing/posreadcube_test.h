/*
** A Captain's compute object over one cube of five position rows, loaded
** through the node loaders, for the tests of the position readers and of
** what reads positions with them.
*/
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/qovrskccvars.h"

namespace postest {

using qovrsktest::Core;

/*
** Two Captain threads holding one cube of five position rows of 8 bytes
** ("p000xxxx" ...; rows of width bytes start with width - 8 bytes of 'L'
** instead, their ids then the whole row), the rows 3 and 2 per thread, with a character class
** variable of width 5 at row offset 8 (levels 0 1 0 -1 1 of "EUR", "USD")
** and a numeric one at row offset 0 (levels 0 0 1 1 -1 of 1.5, 2.5).
*/
struct Cube {
    Core c{2};
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    NameInfo vars[2]{};
    CCVarLevels* cv = nullptr;
    cbftest::Bytes levels, positions;
    int32_t width = 8;

    explicit Cube(int32_t runType = OSTREL_TASK_QUERY, int32_t rowWidth = 8) : width(rowWidth < 8 ? 8 : rowWidth) {
        c.o.runType = runType;
        EXPECT_EQ(c.start(), QOV_OK);
        QOVHandle* h = c.k.h;
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"test", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"task", &jnl);
        c.ns.taskJnl = jnl;
        vars[0].kind = 0;
        vars[0].attr[0] = 5;
        vars[0].attr[1] = 8;
        vars[1].kind = 1;
        vars[1].attr[1] = 0;
        cv = qovrskccInit(h, pool, 2, 0, vars, &c.q, &c.o, 0, nullptr);
        c.q.ccvars = cv;
        const double numbers[2] = {1.5, 2.5};
        const ClassVarValues values[2] = {{2, 5, reinterpret_cast<const uint8_t*>("EUR  USD  ")},
                                          {2, 8, reinterpret_cast<const uint8_t*>(numbers)}};
        levels = cbftest::levelsSlice(h, 0, {}, 5, {0, 1, 0, -1, 1, 0, 0, 1, 1, -1}, {values[0], values[1]});
        cbftest::CubeCtxOn w(h, 2, 1);
        cbftest::MemFile f;
        const int32_t counts[2] = {3, 2};
        EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
        for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_POSITIONS, row(r, width).data(), width), QOV_OK);
        EXPECT_EQ(qovrcbfSetPosDetails(w.c, width, width, 5, 0, nullptr, counts), QOV_OK);
        EXPECT_EQ(qovrcbfSetScenCfDetails(w.c, 0, nullptr), QOV_OK);
        EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_POSITIONS), QOV_OK);
        positions = f.bytes;
    }
    static std::string row(int32_t r, int32_t width = 8) {
        return std::string(static_cast<size_t>(width > 8 ? width - 8 : 0), 'L') + "p00" + std::to_string(r) + "xxxx";
    }
    /* The node loaders of the set-up: LEVELS, POSITIONS, the position rows, LEVEL_KEYS and CC_REZU. */
    QovStatus load() {
        CubeCtx& cc = c.cubes[0];
        const CbfImage l{levels.data(), levels.size()}, p{positions.data(), positions.size()};
        QovStatus st = qovrcbfImageListSet(&cc.levelImages, c.q.pool, 1, &l);
        cc.writerThreads = 2;
        if (st == QOV_OK) st = LoadLevelsFile(&c.q, 0);
        if (st == QOV_OK) st = LoadPositionsFile(&c.q, 0, &p, 1);
        if (st == QOV_OK) st = qovrrcInitRowsContainer(c.k.h, jnl, RC_REQ_POSITIONS, 2, 0, &cc.positionRows);
        if (st == QOV_OK) st = qovrrcLoadFromCubeFile(cc.positionRows, cc.cubeFile);
        if (st == QOV_OK) st = LoadLevKeysAndCcRezuDBlks(&c.q);
        cc.storedRowLength = width;
        c.q.maxStoredRowLength = width;
        c.q.classAreaLength = 16;
        c.q.idOffset = 16;
        c.q.idLength = width > 8 ? width : 4;
        return st;
    }
    ~Cube() {
        qovrrcReleaseRowsContainer(&c.cubes[0].positionRows);
        qovrskccClean(cv);
        CleanQovrsk(&c.q);
        c.ns.taskJnl = nullptr;
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

}  // namespace postest
