/*
** The cube of the position readers' tests as a Captain's query engine
** sees it, for the tests of column information on the Captain and
** through the General's loop.
*/
#pragma once

#include <cstring>

#include "grid/pricing/posreadcube_test.h"
#include "grid/query/qovrskq.h"
#include "qov/ext/qoveavl.h"

namespace coltest {

inline NameInfo posVar(const char* name, int32_t numeric, int32_t length, int32_t offset) {
    NameInfo v{};
    memset(v.name, ' ', 32);
    memcpy(v.name, name, strlen(name));
    v.kind = static_cast<uint8_t>(numeric);
    v.attr[0] = length;
    v.attr[1] = offset;
    return v;
}

/*
** The cube of the position readers' tests with its position variables
** (CUR and RATE, its class variables, then ID, the stored row) and the
** query engine's view of it; filterMarks and detailFilter remove
** positions by the filters and by the portfolio details filter.
*/
struct ColCube {
    postest::Cube cube;
    /* at their offsets in the full row: RATE and CUR in the class area, ID where the stored row starts */
    NameInfo vars[3] = {posVar("CUR", 0, 5, 8), posVar("RATE", 1, 8, 0), posVar("ID", 0, 8, 16)};
    CubeQueryCtx x{};
    QueryCubes q{};
    uint8_t filterMarks[5] = {};
    uint8_t detailFilter[5] = {};
    int32_t pass = 5;
    QOVPool* pool = nullptr;
    ColCube() {
        EXPECT_EQ(cube.load(), QOV_OK);
        QOVHandle* h = cube.c.k.h;
        cube.c.q.posVars = vars;
        cube.c.q.posVarCount = 3;
        x.positions = 5;
        x.positionRows = cube.c.cubes[0].positionRows;
        x.filterMarks = filterMarks;
        x.detailFilter = detailFilter;
        q.host = h;
        q.avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
        q.ccvars = cube.cv;
        q.options = &cube.c.o;
        q.K = 2;
        q.activeCubes = 1;
        q.cubeCount = 1;
        q.cubes = &x;
        q.passCounts = &pass;
        q.thread = cube.c.q.threads[0];
        q.compute = &cube.c.q;
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"CaptQueryPool", nullptr);
    }
    ~ColCube() {
        QOVHandle* h = cube.c.k.h;
        pool->destroy(pool);
        if (q.avl != nullptr) h->qovExtensionRelease(h, &q.avl->base);
    }
};

}  // namespace coltest
