/*
** Tests of the fixed-size hash tables and their block allocator: bucket
** counts, replacement and removal, walk order and restart, case rules,
** and the allocator's rounding, limits and reset.
*/
#include "shash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qovext.h"
#include "testkit.h"

namespace {

// Checks the hash tables and the block allocator against a new kernel and memory pool for each
// test. SetUp stores the kernel's handle in the global Exported_QOVHandle and creates the pool;
// TearDown destroys the pool before the fixture's kernel member goes away, then clears the global.
// The tests store addresses of their own local variables as keys and items, so results can be
// checked by pointer identity. Tables and iterators are deleted inside each test, while the pool
// still exists.
class Shash : public ::testing::Test {
protected:
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    void SetUp() override {
        Exported_QOVHandle = k.h;
        static const QOVChar name[] = {'T', 0};
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, name, nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        pool->destroy(pool);
        Exported_QOVHandle = nullptr;
    }
};

TEST_F(Shash, BucketCountsComeFromTheFixedList) {
    // The rows probe both sides of a boundary: 2504 still gets 2505, but 2505 itself moves on to
    // 2753. At the last count the same number comes back with return code 1.
    struct Case {
        int64_t size;
        int64_t count;
        int32_t rc;
    } cases[] = {{0, 29, 0}, {-5, 29, 0}, {29, 37, 0}, {30, 37, 0}, {2505, 2753, 0}, {2504, 2505, 0},
                 {2097221722, 2097221723, 0}, {2097221723, 2097221723, 1}, {INT64_MAX, 2097221723, 1}};
    for (const Case& c : cases) {
        int64_t n = 0;
        EXPECT_EQ(get_larger_prime(c.size, &n), c.rc) << c.size;
        EXPECT_EQ(n, c.count) << c.size;
    }
    // 600 / 20 = 30, and the first listed count above 30 is 37.
    shash_table* t = shash_init_table(pool, 600, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(shash_get_num_buckets(t), 37);
    shash_delete_table(t);
}

TEST_F(Shash, ReinsertReplacesTheItemAndKeepsTheFirstKey) {
    shash_table* t = shash_init_table(pool, 10, 0);
    // Two arrays with equal text apart from case, so the pointer shows which key the table kept.
    char k1[] = "Alpha", k2[] = "ALPHA";
    int a = 1, b = 2;
    ASSERT_EQ(shash_insert_item(t, k1, &a), 0);
    ASSERT_EQ(shash_insert_item(t, k2, &b), 0);   /* case-insensitive: the same key */
    EXPECT_EQ(shash_get_num_items(t), 1);
    EXPECT_EQ(shash_query_item(t, "alpha"), &b);
    shash_iterator* it = shash_create_iterator(t);
    EXPECT_EQ(shashi_first_key(it), k1);
    EXPECT_EQ(shashi_next_key(it), nullptr);
    EXPECT_EQ(shash_insert_item(t, nullptr, &a), 1);
    EXPECT_EQ(shash_insert_item(t, k1, nullptr), 1);
    EXPECT_EQ(shash_remove_item(t, "beta"), nullptr);
    EXPECT_EQ(shash_get_num_items(t), 1);
    // The only entry is about to go, so its bucket must be counted as empty again.
    int64_t emptyBefore = t->emptyBuckets;
    EXPECT_EQ(shash_remove_item(t, "ALPHA"), &b);
    EXPECT_EQ(t->emptyBuckets, emptyBefore + 1);
    EXPECT_EQ(shash_get_num_items(t), 0);
    // The iterator made before the removal can still restart, and finds an empty table.
    EXPECT_EQ(shashi_first_item(it), nullptr);
    shash_delete_iterator(it);
    shash_delete_table(t);
    /* Case-sensitive text keys: two keys. */
    shash_config cfg{};
    // With no callbacks and caseBlind left at 0, the table uses charHash and charComp.
    cfg.pool = pool;
    shash_table* s = shash_create_table(&cfg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cfg.itemsPerBlock, 10);   /* raised and written back */
    shash_insert_item(s, k1, &a);
    shash_insert_item(s, k2, &b);
    EXPECT_EQ(shash_get_num_items(s), 2);
    EXPECT_EQ(shash_query_item(s, "ALPHA"), &b);
    shash_delete_table(s);
}

TEST_F(Shash, WalksGoBucketByBucketAndRestart) {
    shash_config cfg{};
    cfg.pool = pool;
    cfg.hash = intHash;
    cfg.compare = intComp;
    shash_table* t = shash_create_table(&cfg);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->bucketCount, 29);
    int32_t keys[] = {30, 1, 59, 2, -28, 0};   /* buckets 1, 1, 1, 2, 1, 0 */
    // Taken by reference: the table keeps the address of each array element, not a copy of the
    // loop variable.
    for (int32_t& key : keys) ASSERT_EQ(shash_insert_item(t, &key, &key), 0);
    shash_iterator* it = shash_create_iterator(t);
    auto walk = [&](int32_t stopAfter) {
        std::vector<int32_t> got;
        // The next item is fetched before the size is tested, so a walk stopped after two has
        // already moved the iterator to the third entry.
        for (void* v = shashi_first_item(it); v != nullptr && (int32_t)got.size() < stopAfter; v = shashi_next_item(it))
            got.push_back(*static_cast<int32_t*>(v));
        return got;
    };
    // Bucket 0 holds 0, bucket 1 holds 30, 1, 59, -28 in the order of insertion, and bucket 2
    // holds 2.
    std::vector<int32_t> want = {0, 30, 1, 59, -28, 2};
    EXPECT_EQ(walk(100), want);
    EXPECT_EQ(shashi_next_item(it), nullptr);
    EXPECT_EQ(shashi_current_item(it), nullptr);
    EXPECT_EQ(walk(2).size(), 2u);
    EXPECT_EQ(walk(100), want);   /* restarted after a partial walk */
    // -28 was the fourth key to enter bucket 1.
    EXPECT_EQ(t->maxDepth, 4);
    shash_delete_iterator(it);
    shash_delete_table(t);
}

TEST_F(Shash, VarstringKeysCompareByLengthAndCase) {
    shash_table* t = shash_init_varU_table(pool, 100);
    ASSERT_NE(t, nullptr);
    shash_varstring a{0, 3, "abcdef"}, b{0, 3, "ABCxyz"}, c{0, 4, "abcd"}, z{0, 0, "nul"};
    int x = 1, y = 2, w = 3;
    shash_insert_item(t, &a, &x);
    shash_insert_item(t, &c, &y);
    shash_insert_item(t, &z, &w);
    // Only the three counted bytes matter, so "abc" matches "ABC" whatever follows them.
    EXPECT_EQ(shash_query_item(t, &b), &x);
    EXPECT_EQ(shash_get_num_items(t), 3);
    shash_varstring n{0, 3, "NUL"};
    EXPECT_EQ(shash_query_item(t, &n), &w);   /* length 0 measured as NUL-terminated */
    // Three bytes against four: the lengths settle it before any text is compared.
    EXPECT_EQ(varstringCompU(&a, &c, 0), -1);
    EXPECT_EQ(varstringCompU(&c, &a, 0), 1);
    shash_delete_table(t);
}

TEST_F(Shash, BlockAllocatorRoundsLimitsAndResets) {
    mblock_config cfg{nullptr, 100, 1};
    mblock* m = mblock_init(&cfg);
    ASSERT_NE(m, nullptr);
    // The pool the allocator created is written back into the configuration.
    EXPECT_NE(cfg.pool, nullptr);
    EXPECT_EQ(m->blockSize, 1000);
    EXPECT_EQ(mblock_get(m, 1001), nullptr);
    uint8_t* p = static_cast<uint8_t*>(mblock_get(m, 1));
    uint8_t* q = static_cast<uint8_t*>(mblock_get(m, 8));
    // The request for one byte took eight, which puts the next one eight bytes further on.
    EXPECT_EQ(q - p, 8);
    std::memset(q, 0xAB, 8);
    // Each request fills a whole block.
    for (int i = 0; i < 250; ++i) ASSERT_NE(mblock_get(m, 1000), nullptr);   /* past the first list of 100 */
    EXPECT_GE(m->listCap, 200);
    mblock_reset(m);
    uint8_t* r = static_cast<uint8_t*>(mblock_get(m, 16));
    // After the reset, memory is handed out from the start of the first block again.
    EXPECT_EQ(r, p);
    // Bytes 8 to 15 held 0xAB before the reset, so zeros here show that the block was cleared.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], 0);
    mblock_destroy(m);
    mblock_config big{pool, 250000, 0};
    m = mblock_init(&big);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->blockSize, 100000);
    mblock_destroy(m);
}

}  // namespace
