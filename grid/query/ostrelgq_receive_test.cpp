/*
** Tests of what the General's query service makes of the Captains' rows:
** the merge tree of keyed sets and the receive of result headers with
** their level keys and key values.
*/
#include "grid/query/ostrelgq_test.h"

namespace {

using namespace gqtest;

/* ------------------------------------------------ Merge tree and headers */

TEST(MergeTree, KeysOfTheGroupingVariablesFindTheirSetAndNoKeyCountMakesOneNode) {
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    QoveavlExt* avl = nullptr;
    // The second variable is left out, so three levels pack into a key of two integers: the sets
    // below become {1, 2}, {1, 3} and {0, 2}.
    int32_t flags[3] = {-1, -2, -1};
    OSTREL_CROSINFO rec = record(QK_STATISTICS);
    // Without a nonzero CROS_BATCH0 the tree would ignore its key count and hold a single node.
    crosSetInt(&rec, CROS_BATCH0, 1);
    crosSetInt(&rec, CROS_KEYCOUNT, 2);
    crosSetLink<int32_t>(&rec, CROS_CLASSIDX, flags);
    MergeTree t{};
    ASSERT_EQ(qovrskAvlCreateMerge(&avl, &t, &rec), QOV_OK);
    int32_t scratch[2];
    const int32_t levels[][3] = {{1, 9, 2}, {1, 8, 3}, {0, 7, 2}};
    MergeNode* made[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, levels[i]), nullptr);
        // scratch still holds the key that the find without result packed, and the new node is
        // filed under it.
        made[i] = qovrskAvlAddToMerge(2, 1, scratch, &t);
        ASSERT_NE(made[i], nullptr);
    }
    const int32_t again[3] = {1, 5, 3};
    EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, again), made[1]) << "the variable left out does not count";
    // With the three sets above these make 33 nodes; the pass with i = 22 finds 25 used and starts
    // a second block.
    for (int32_t i = 0; i < 30; ++i) {
        const int32_t lv[3] = {100 + i, 0, 0};
        qovrskAvlFindMergeNode(&rec, &t, 3, scratch, lv);
        ASSERT_NE(qovrskAvlAddToMerge(2, 1, scratch, &t), nullptr) << "blocks of 25 nodes";
    }
    qovrskAvlDestroyMerge(&t);
    // Key count 0 turns the keys off although CROS_BATCH0 stays 1; the extension already loaded
    // serves the second tree.
    crosSetInt(&rec, CROS_KEYCOUNT, 0);
    ASSERT_EQ(qovrskAvlCreateMerge(&avl, &t, &rec), QOV_OK);
    EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, levels[0]), nullptr);
    MergeNode* one = qovrskAvlAddToMerge(2, 1, scratch, &t);
    EXPECT_EQ(qovrskAvlFindMergeNode(&rec, &t, 3, scratch, levels[2]), one) << "every set finds the one node";
    qovrskAvlDestroyMerge(&t);
    // The extension goes last, because destroying a tree calls through it.
    k.h->qovExtensionRelease(k.h, &avl->base);
    Exported_QOVHandle = nullptr;
}

TEST(ResultHeaders, PiecesAndOneLevelKeyPerPieceAreSpreadOverTheRows) {
    General gen(1, {1});
    ScriptedGrid s(1);
    GenStepContext ctx{};
    ctx.gen = &gen.g;
    ASSERT_EQ(ctx.gen->node->classVars, 1);
    GqClassVar cv{1, 8, 8};
    ctx.classCount = 1;
    ctx.classVars = &cv;
    QueryState qs{};
    OSTREL_CROSINFO rec = record(QK_VALUES);
    int32_t flags[1] = {-1};
    crosSetLink<int32_t>(&rec, CROS_CLASSIDX, flags);
    qs.query = &rec;
    ctx.qs = &qs;
    /* K, two pieces of two headers, mode 1 with one key per piece, the key values */
    s.captainInt(0, 8);
    s.captainInt(0, 2);
    s.captainBytes(0, std::string(2 * VROW_BYTES, 'a'));
    s.captainBytes(0, std::string(2 * VROW_BYTES, 'b'));
    // Mode 1 is not -1, so each piece brings a single key, 4 and then 6, for its two rows.
    s.captainInt(0, 1);
    s.captainInts(0, {4});
    s.captainInts(0, {6});
    s.captainDoubles(0, {1.5, 2.5});
    std::vector<uint8_t> headers(4 * VROW_BYTES);
    std::vector<int32_t> levels(4);
    EXPECT_EQ(ReceiveHeaders(&ctx, gen.ns.base.pool, 0, QK_VALUES, 4, headers.data(), levels.data(), 2, 1, &qs),
              QOV_OK);
    EXPECT_TRUE(s.scriptUsed());
    EXPECT_EQ(levels, std::vector<int32_t>({4, 4, 6, 6}));
    EXPECT_EQ(headers[0], 'a');
    EXPECT_EQ(headers[3 * VROW_BYTES], 'b');
    ASSERT_EQ(qs.keyBytes, 8);
    double second = 0;
    // Two sets of 8 key bytes arrived, so the second set's value starts at byte 8.
    memcpy(&second, qs.keyValues + 8, 8);
    EXPECT_EQ(second, 2.5);
    gen.ns.base.pool->free(gen.ns.base.pool, qs.keyValues);
    /* a key size that is not the query's: refused before the rows are read */
    ScriptedGrid bad(1);
    // The one class variable gives 8 key bytes, so 16 is refused before qs.keyValues, freed just
    // above, is touched.
    bad.captainInt(0, 16);
    EXPECT_EQ(ReceiveHeaders(&ctx, gen.ns.base.pool, 0, QK_VALUES, 4, headers.data(), levels.data(), 2, 1, &qs),
              GQ_S_FAILED);
}

}  // namespace
