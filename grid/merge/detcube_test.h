/*
** A Captain's cubes (one or two) of five positions each for the details
** tests, loaded through the node loaders, and the query engine's view of
** them: the class variables
** CUR (text of 5, levels 0 1 0 -1 1 of "EUR", "USD") and RATE (levels 0 0
** 1 1 -1 of 1.5, 2.5), then per stored row ID (8 characters), AMT (a
** number) and a last word, 1 for a quadratic position. Each Captain's
** cubes have their own IDs and amounts, so that a row tells where it came
** from.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "grid/cube/cbfcube_test.h"
#include "grid/cube/qovrcontainer.h"
#include "grid/distribution/qovrlevkey.h"
#include "grid/pricing/qovrsk_fixture_test.h"
#include "grid/query/qovrskccvars.h"
#include "grid/query/qovrskq.h"
#include "qov/ext/qoveavl.h"

namespace dettest {

constexpr int32_t kRows = 5;
constexpr int32_t kStored = 24;              /* ID, AMT, a pad word, the last word */
constexpr int32_t kWidth = 16 + kStored;     /* the class area, then the stored row */

inline NameInfo column(const char* name, int32_t numeric, int32_t length, int32_t offset) {
    NameInfo v{};
    memset(v.name, ' ', 32);
    memcpy(v.name, name, strlen(name));
    v.kind = static_cast<uint8_t>(numeric);
    v.attr[0] = length;
    v.attr[1] = offset;
    return v;
}

/* What the test expects of position p of Captain c: its columns as a detail row holds them (a text without a level reads "+"). */
inline std::string cur(int32_t p) { return p == 3 ? "+    " : (p == 1 || p == 4) ? "USD  " : "EUR  "; }
inline bool rateMissing(int32_t p) { return p == 4; }
inline double rate(int32_t p) { return p < 2 ? 1.5 : 2.5; }
inline std::string id(int32_t c, int32_t k, int32_t p) { return "pos" + std::to_string(c) + (k == 0 ? "-" : "+") + "00" + std::to_string(p); }
inline double amount(int32_t c, int32_t k, int32_t p) { return 100.0 * (c + 1) + 10.0 * k + p; }

struct DetCube {
    qovrsktest::Core c{2};
    QOVPool* pool = nullptr;
    QOVJournal* jnl = nullptr;
    NameInfo vars[4] = {column("CUR", 0, 5, 8), column("RATE", 1, 8, 0), column("ID", 0, 8, 16), column("AMT", 1, 8, 24)};
    CCVarLevels* cv = nullptr;
    cbftest::Bytes levels, positions[2];
    int32_t cubes = 1;
    CubeQueryCtx x[2]{};
    QueryCubes q{};
    uint8_t filterMarks[kRows] = {};    /* of the first cube */
    uint8_t detailFilter[kRows] = {};
    int32_t pass[2] = {kRows, kRows};

    /* quadratic: the positions (of every cube) whose last word is 1 */
    DetCube(int32_t captain, uint32_t quadratic = 0, int32_t cubeCount = 1) : cubes(cubeCount) {
        c.o.runType = OSTREL_TASK_QUERY;
        c.q.shape.cubeCount = cubes;
        EXPECT_EQ(c.start(), QOV_OK);
        QOVHandle* h = c.k.h;
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"test", nullptr);
        QOVJournalParams jp{};
        h->qovJnlCreate(h, &jp, L"task", &jnl);
        c.ns.taskJnl = jnl;
        cv = qovrskccInit(h, pool, 2, 0, vars, &c.q, &c.o, 0, nullptr);
        c.q.ccvars = cv;
        const double numbers[2] = {1.5, 2.5};
        const ClassVarValues values[2] = {{2, 5, reinterpret_cast<const uint8_t*>("EUR  USD  ")},
                                          {2, 8, reinterpret_cast<const uint8_t*>(numbers)}};
        levels = cbftest::levelsSlice(h, 0, {}, kRows, {0, 1, 0, -1, 1, 0, 0, 1, 1, -1}, {values[0], values[1]});
        for (int32_t k = 0; k < cubes; ++k) {
            cbftest::CubeCtxOn w(h, 2, 1);
            cbftest::MemFile f;
            const int32_t counts[2] = {3, 2};
            EXPECT_EQ(qovrcbfInitSliceWrite(w.c, CBF_SLICE_POSITIONS, f.file()), QOV_OK);
            for (int32_t r = 0; r < kRows; ++r) {
                uint8_t row[kStored] = {};
                memcpy(row, id(captain, k, r).data(), 8);
                const double a = amount(captain, k, r);
                memcpy(row + 8, &a, 8);
                const int32_t last = (quadratic >> r) & 1u;
                memcpy(row + 20, &last, 4);
                EXPECT_EQ(qovrcbfWriteRow(w.c, DBLK_POSITIONS, row, kStored), QOV_OK);
            }
            EXPECT_EQ(qovrcbfSetPosDetails(w.c, kStored, kStored, kRows, 0, nullptr, counts), QOV_OK);
            EXPECT_EQ(qovrcbfSetScenCfDetails(w.c, 0, nullptr), QOV_OK);
            EXPECT_EQ(qovrcbfWriteCubeFile(w.c, CBF_SLICE_POSITIONS), QOV_OK);
            positions[k] = f.bytes;
        }
        EXPECT_EQ(load(), QOV_OK);
        c.q.posVars = vars;
        c.q.posVarCount = 4;
        for (int32_t k = 0; k < cubes; ++k) {
            CubeQueryCtx& v = x[k];
            v.cubeNumber = k;
            v.activePos = k;
            v.positions = kRows;
            v.positionRows = c.cubes[k].positionRows;
            /* the level keys, empty until the query makes them */
            c.cubes[k].levelKeys = static_cast<LevKeyTable*>(c.q.pool->alloc(c.q.pool, sizeof(LevKeyTable), QOV_ALLOC_ZERO));
            v.levKeys = c.cubes[k].levelKeys;
        }
        x[0].filterMarks = filterMarks;
        x[0].detailFilter = detailFilter;
        q.host = h;
        q.avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        q.ccvars = cv;
        q.options = &c.o;
        q.K = 2;
        q.activeCubes = cubes;
        q.cubeCount = cubes;
        q.cubes = x;
        q.passCounts = pass;
        q.thread = c.q.threads[0];
        q.compute = &c.q;
    }
    QovStatus load() {
        QovStatus st = QOV_OK;
        for (int32_t k = 0; k < cubes && st == QOV_OK; ++k) {
            CubeCtx& cc = c.cubes[k];
            const CbfImage l{levels.data(), levels.size()}, p{positions[k].data(), positions[k].size()};
            st = qovrcbfImageListSet(&cc.levelImages, c.q.pool, 1, &l);
            cc.writerThreads = 2;
            if (st == QOV_OK) st = LoadLevelsFile(&c.q, k);
            if (st == QOV_OK) st = LoadPositionsFile(&c.q, k, &p, 1);
            if (st == QOV_OK) st = qovrrcInitRowsContainer(c.k.h, jnl, RC_REQ_POSITIONS, 2, 0, &cc.positionRows);
            if (st == QOV_OK) st = qovrrcLoadFromCubeFile(cc.positionRows, cc.cubeFile);
            cc.storedRowLength = kStored;
        }
        if (st == QOV_OK) st = LoadLevKeysAndCcRezuDBlks(&c.q);
        c.q.maxStoredRowLength = kStored;
        c.q.classAreaLength = 16;
        c.q.idOffset = 16;
        c.q.idLength = 8;
        return st;
    }
    ~DetCube() {
        QOVHandle* h = c.k.h;
        if (q.avl != nullptr) h->qovExtensionRelease(h, &q.avl->base);
        for (int32_t k = 0; k < cubes; ++k) qovrrcReleaseRowsContainer(&c.cubes[k].positionRows);
        qovrskccClean(cv);
        CleanQovrsk(&c.q);
        c.ns.taskJnl = nullptr;
        jnl->destroy(jnl);
        pool->destroy(pool);
    }
};

}  // namespace dettest
