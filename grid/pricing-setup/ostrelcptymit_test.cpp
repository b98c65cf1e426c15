/*
** Tests of the instrument-id lookup of a loaded cube: every position's id
** found at its position in cube order, ids keyed without trailing blanks,
** a second build keeping one entry per position, bad arguments refused;
** the mitigation buckets' threads of a cube.
*/
#include "grid/pricing-setup/ostrelcptymit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/pricing/posreadcube_test.h"

namespace {

TEST(InstidLookup, EveryPositionsIdLeadsToItsPositionAndASecondBuildKeepsOneEntryEach) {
    postest::Cube cube;
    ASSERT_EQ(cube.load(), QOV_OK);
    QovrskPrivate* q = &cube.c.q;
    q->cubes[0].positions = 5;
    for (int32_t build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        ASSERT_EQ(CreateInstidLookup(q, 0), QOV_OK);
        const CubeCtx& cc = q->cubes[0];
        EXPECT_EQ(cc.instidCount, 5);
        int32_t entries = 0;
        for (int32_t b = 0; b < cc.instidBucketCount; ++b)
            for (const InstidEntry* e = cc.instidBuckets[b]; e != nullptr; e = e->next) ++entries;
        EXPECT_EQ(entries, 5) << "one entry per position";
        for (int32_t r = 0; r < 5; ++r) {
            const std::string id = postest::Cube::row(r).substr(0, 4);
            const InstidEntry* e = FindInstid(q, 0, (id + "  ").c_str(), 6);
            ASSERT_NE(e, nullptr) << id;
            EXPECT_EQ(e->position, r);
            EXPECT_EQ(e->cube, 0);
            EXPECT_EQ(std::string(e->text, static_cast<size_t>(e->length)), id);
        }
        EXPECT_EQ(FindInstid(q, 0, "p009", 4), nullptr);
    }
    ReleaseInstidLookup(q, 0);
    EXPECT_EQ(q->cubes[0].instidBuckets, nullptr);
    EXPECT_EQ(CreateInstidLookup(q, 3), 0x803FC009u) << "no such cube";
}

/*
** Ids longer than 256 bytes are keyed on their first 256: five rows of 300
** bytes alike in those (all 'L') are one key of 256 bytes, which the whole
** id of any of them, or its first 256 bytes alone, finds; the last entered
** heads the chain. 255 bytes of it are another key.
*/
TEST(InstidLookup, AnIdLongerThan256BytesIsKeyedOnItsFirst256) {
    postest::Cube cube(OSTREL_TASK_QUERY, 300);
    ASSERT_EQ(cube.load(), QOV_OK);
    QovrskPrivate* q = &cube.c.q;
    q->cubes[0].positions = 5;
    ASSERT_EQ(CreateInstidLookup(q, 0), QOV_OK);
    const CubeCtx& cc = q->cubes[0];
    ASSERT_EQ(cc.instidCount, 5);
    for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(cc.instidEntries[r].length, 256) << r;
    const std::string whole = postest::Cube::row(2, 300);
    for (const size_t n : {size_t{300}, size_t{256}}) {
        const InstidEntry* e = FindInstid(q, 0, whole.c_str(), static_cast<int32_t>(n));
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->position, 4) << "the last entered of the one key";
        EXPECT_EQ(std::string(e->text, 256), std::string(256, 'L'));
    }
    EXPECT_EQ(FindInstid(q, 0, whole.c_str(), 255), nullptr);
    ReleaseInstidLookup(q, 0);
}

/*
** A bucket goes to the next thread the first time the list names it,
** round the threads; a bucket named again, at or beyond the cube's
** mitigation count, or negative keeps no thread; the map reaches the
** list's largest bucket.
*/
TEST(MitBuckets, EachBucketOfTheListTakesTheNextThreadOnce) {
    postest::Cube cube;
    ASSERT_EQ(cube.load(), QOV_OK);
    QovrskPrivate* q = &cube.c.q;
    struct Case {
        const char* name;
        std::vector<int32_t> list;
        int32_t mitCount, threads;
        std::vector<int32_t> want;
    } cases[] = {
        {"repeats and a gap", {5, 2, 5, 7}, 10, 3, {-1, -1, 1, -1, -1, 0, -1, 2}},
        {"round the threads", {0, 1, 2, 3}, 10, 2, {0, 1, 0, 1}},
        {"beyond the count, and negative", {3, 12, -1, 1}, 4, 3, {-1, 1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"one thread", {2, 0}, 3, 1, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(MapMitBuckets(q, 0, c.list.data(), static_cast<int32_t>(c.list.size()), c.mitCount, c.threads), QOV_OK);
        const CubeCtx& cc = q->cubes[0];
        ASSERT_EQ(cc.bucketMapLength, static_cast<int32_t>(c.want.size()));
        EXPECT_EQ(std::vector<int32_t>(cc.bucketThread, cc.bucketThread + cc.bucketMapLength), c.want);
    }
    ASSERT_EQ(MapMitBuckets(q, 0, nullptr, 0, 10, 3), QOV_OK);
    EXPECT_EQ(q->cubes[0].bucketThread, nullptr) << "no list, no map";
    EXPECT_EQ(MapMitBuckets(q, 3, nullptr, 0, 10, 3), 0x803FC009u) << "no such cube";
}

}  // namespace
