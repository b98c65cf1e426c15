/*
** The pricing threads' detail task on a cube of five positions: which
** marks it sets and counts under each selection mode.
*/
#include <gtest/gtest.h>

#include <vector>

#include "grid/merge/detcube_test.h"
#include "grid/merge/ostrelcqdet.h"

namespace {

/*
** Positions marked -2 or -3 are left alone under every mode; mode 0, and
** mode 1 without a fixed level, select every other position (mark 1,
** counted); mode 2 ends the task at once, status 0, without changing a
** mark or counting one.
*/
TEST(DetailsTask, EachSelectionModeMarksAndCountsItsPositions) {
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<int32_t> want;
        int32_t count;
    } const cases[] = {
        {"every kept position", 0, {-2, 1, 1, -3, 1}, 3},
        {"no fixed level", 1, {-2, 1, 1, -3, 1}, 3},
        {"sub-portfolio cells", 2, {-2, 0, 5, -3, -1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dettest::DetCube cube(0);
        std::vector<int32_t> marks = {-2, 0, 5, -3, -1};
        int32_t levels[2] = {-2, -1};
        cube.x[0].detailMarks = marks.data();
        cube.x[0].detailCount = 7;
        cube.q.detailMode = c.mode;
        cube.q.detailLevels = levels;
        ThreadCtx* t = cube.c.q.threads[0];
        cube.c.q.query = &cube.q;
        t->currentCube = 0;
        EXPECT_EQ(DetailsTask(t), QOV_OK);
        EXPECT_EQ(marks, c.want);
        EXPECT_EQ(cube.x[0].detailCount, c.count);
        t->currentCube = -1;
        cube.c.q.query = nullptr;
        cube.x[0].detailMarks = nullptr;
        cube.q.detailLevels = nullptr;
    }
}

}  // namespace
