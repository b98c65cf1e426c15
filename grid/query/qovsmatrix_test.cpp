/*
** The sparse matrix: zero entries kept out, growth by half plus one, the
** two key forms, lookups of absent entries, the merge of another matrix
** (sums, missing values, disjoint and shared keys, the shared-array merge
** from the back) against a dense reference, and allocation failures that
** leave the matrix as it was.
*/
#include "grid/query/qovsmatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <utility>

#include "qov/hostapi.h"
#include "testkit.h"

namespace {

bool isMiss(double x) { return x != x; }
double miss() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    double x;
    memcpy(&x, &bits, 8);
    return x;
}

struct Matrices {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    Matrices() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"smtest", nullptr);
    }
    ~Matrices() { pool->destroy(pool); }
    SparseMatrix* make(int32_t rows, int32_t capacity) {
        SparseMatrix* m = nullptr;
        EXPECT_EQ(smNewSparseMatrix(pool, &m, rows, rows, capacity), QOV_OK);
        return m;
    }
};

/* The entries of m in key order, checking that the keys ascend. */
std::map<std::pair<int32_t, int32_t>, double> entries(const SparseMatrix* m) {
    std::map<std::pair<int32_t, int32_t>, double> e;
    for (int32_t i = 0; i < m->count; ++i) {
        if (i > 0) {
            EXPECT_LT(smKeyAt(m, i - 1), smKeyAt(m, i));
        }
        const uint64_t k = smKeyAt(m, i);
        const int shift = m->wide != 0 ? 32 : 16;
        const uint64_t mask = m->wide != 0 ? 0xFFFFFFFFull : 0xFFFFull;
        e[{static_cast<int32_t>(k >> shift), static_cast<int32_t>(k & mask)}] = m->values[i];
    }
    return e;
}

TEST(SparseMatrix, ZerosAreNotKeptAndTheCapacityGrowsByHalfPlusOne) {
    Matrices s;
    SparseMatrix* m = s.make(10, 0);
    double v = -1;
    EXPECT_EQ(m->setValue(m, 3, 1, 0.0), QOV_OK);
    EXPECT_EQ(m->count, 0) << "0.0 on an absent entry leaves the matrix empty";
    const int32_t capacities[5] = {1, 2, 4, 7, 11};
    /* added in descending key order, so that every insertion shifts the earlier ones */
    for (int32_t i = 0; i < 11; ++i) {
        ASSERT_EQ(m->setValue(m, 9 - i % 10, i / 10, 1.0 + i), QOV_OK);
        for (int32_t c : capacities)
            if (i + 1 <= c) {
                EXPECT_EQ(m->capacity, c) << "after " << i + 1 << " entries";
                break;
            }
    }
    EXPECT_EQ(m->count, 11);
    EXPECT_GE(m->getValue(m, 9, 0, &v), 0);
    EXPECT_EQ(v, 1.0);
    EXPECT_GE(m->getValue(m, 9, 1, &v), 0);
    EXPECT_EQ(v, 11.0);
    /* absent: the complement of the insertion place and 0.0 */
    v = -1;
    EXPECT_EQ(m->getValue(m, 0, 1, &v), ~1);
    EXPECT_EQ(v, 0.0);
    /* replacing, then 0.0 on a present entry removes it */
    EXPECT_EQ(m->setValue(m, 5, 0, 2.5), QOV_OK);
    EXPECT_EQ(m->count, 11);
    EXPECT_EQ(m->setValue(m, 5, 0, 0.0), QOV_OK);
    EXPECT_EQ(m->count, 10);
    EXPECT_LT(m->getValue(m, 5, 0, &v), 0);
    EXPECT_EQ(entries(m).size(), 10u);
    /* a missing value is kept like any other */
    EXPECT_EQ(m->setValue(m, 5, 0, miss()), QOV_OK);
    EXPECT_GE(m->getValue(m, 5, 0, &v), 0);
    EXPECT_TRUE(isMiss(v));
    m->destroy(m);
}

TEST(SparseMatrix, SeventyThousandRowsTakeWideKeys) {
    Matrices s;
    SparseMatrix* narrow = s.make(100, 4);
    SparseMatrix* wide = s.make(70000, 4);
    EXPECT_EQ(narrow->wide, 0);
    EXPECT_EQ(wide->wide, 1);
    ASSERT_EQ(narrow->setValue(narrow, 1, 2, 3.0), QOV_OK);
    ASSERT_EQ(wide->setValue(wide, 1, 2, 3.0), QOV_OK);
    EXPECT_EQ(smKeyAt(narrow, 0), 65538u);
    EXPECT_EQ(smKeyAt(wide, 0), 4294967298u);
    /* a row past 65535 keeps its own key in the wide form */
    ASSERT_EQ(wide->setValue(wide, 69999, 0, 4.0), QOV_OK);
    ASSERT_EQ(wide->setValue(wide, 65536, 69998, 5.0), QOV_OK);
    double v = 0;
    EXPECT_GE(wide->getValue(wide, 69999, 0, &v), 0);
    EXPECT_EQ(v, 4.0);
    EXPECT_GE(wide->getValue(wide, 65536, 69998, &v), 0);
    EXPECT_EQ(v, 5.0);
    EXPECT_LT(wide->getValue(wide, 0, 69998, &v), 0);
    narrow->destroy(narrow);
    wide->destroy(wide);
}

TEST(SparseMatrix, AddingAMatrixSumsSharedKeysAndKeepsMissingValues) {
    Matrices s;
    SparseMatrix* a = s.make(4, 2);
    SparseMatrix* b = s.make(4, 2);
    ASSERT_EQ(a->setValue(a, 0, 1, 3.0), QOV_OK);
    ASSERT_EQ(a->setValue(a, 2, 0, 1.0), QOV_OK);
    ASSERT_EQ(b->setValue(b, 0, 1, 2.0), QOV_OK);
    ASSERT_EQ(b->setValue(b, 1, 1, miss()), QOV_OK);
    ASSERT_EQ(a->addMatrix(a, b), QOV_OK);
    auto e = entries(a);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[std::make_pair(0, 1)], 5.0);
    EXPECT_TRUE(isMiss(e[std::make_pair(1, 1)]));
    EXPECT_EQ(e[std::make_pair(2, 0)], 1.0);
    EXPECT_EQ(a->capacity, 3) << "new arrays of exactly the union's size";
    /* a sum of exactly 0.0 stays stored; an empty or absent other changes nothing */
    SparseMatrix* c = s.make(4, 0);
    ASSERT_EQ(c->setValue(c, 2, 0, -1.0), QOV_OK);
    ASSERT_EQ(a->addMatrix(a, c), QOV_OK);
    e = entries(a);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[std::make_pair(2, 0)], 0.0);
    SparseMatrix* empty = s.make(4, 0);
    ASSERT_EQ(a->addMatrix(a, empty), QOV_OK);
    ASSERT_EQ(a->addMatrix(a, nullptr), QOV_OK);
    EXPECT_EQ(a->count, 3);
    /* an empty matrix takes a copy */
    ASSERT_EQ(empty->addMatrix(empty, b), QOV_OK);
    EXPECT_EQ(entries(empty).size(), 2u);
    EXPECT_EQ(entries(b).size(), 2u);
    for (SparseMatrix* m : {a, b, c, empty}) m->destroy(m);
}

/* Random matrices added into each other against a dense reference, with and without room in the target. */
TEST(SparseMatrix, RandomSumsEqualADenseReferenceInBothKeyForms) {
    Matrices s;
    std::mt19937 rng(7);
    for (int32_t rows : {40, 70000}) {
        for (int32_t round = 0; round < 20; ++round) {
            std::map<std::pair<int32_t, int32_t>, double> want;
            SparseMatrix* a = s.make(rows, round % 2 == 0 ? 500 : 0);
            SparseMatrix* b = s.make(rows, 3);
            for (SparseMatrix* m : {a, b}) {
                const int32_t n = static_cast<int32_t>(rng() % 60);
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t r = static_cast<int32_t>(rng() % 40) + (rows > 65535 ? 65500 : 0);
                    const int32_t c = static_cast<int32_t>(rng() % 40);
                    const double v = static_cast<double>(rng() % 9) - 4.0;
                    ASSERT_EQ(m->setValue(m, r, c, v), QOV_OK);
                    if (m == a) {
                        if (v == 0.0)
                            want.erase({r, c});
                        else
                            want[{r, c}] = v;
                    }
                }
            }
            for (const auto& [rc, v] : entries(b)) want[rc] += v;
            ASSERT_EQ(a->addMatrix(a, b), QOV_OK);
            EXPECT_EQ(entries(a), want) << rows << " rows, round " << round;
            a->destroy(a);
            b->destroy(b);
        }
    }
}

TEST(SparseMatrix, AFailedGrowthOrMergeLeavesTheMatrixAsItWas) {
    Matrices s;
    SparseMatrix* a = s.make(8, 1);
    SparseMatrix* b = s.make(8, 4);
    ASSERT_EQ(a->setValue(a, 1, 0, 1.0), QOV_OK);
    ASSERT_EQ(b->setValue(b, 2, 0, 2.0), QOV_OK);
    ASSERT_EQ(b->setValue(b, 3, 0, 3.0), QOV_OK);
    const auto before = entries(a);
    for (int64_t n : {1, 2}) {
        qovh_pool_fail_after(s.pool, n);
        EXPECT_EQ(a->setValue(a, 4, 0, 4.0), 0x803FC002u);
        qovh_pool_fail_after(s.pool, n);
        EXPECT_EQ(a->addMatrix(a, b), 0x803FC002u);
        qovh_pool_fail_after(s.pool, 0);
        EXPECT_EQ(entries(a), before);
        EXPECT_EQ(a->capacity, 1);
    }
    SparseMatrix* c = nullptr;
    qovh_pool_fail_after(s.pool, 2);
    EXPECT_EQ(smNewSparseMatrix(s.pool, &c, 8, 8, 4), 0x803FC002u);
    qovh_pool_fail_after(s.pool, 0);
    ASSERT_NE(c, nullptr) << "the object is handed out without arrays";
    EXPECT_EQ(c->values, nullptr);
    EXPECT_EQ(c->capacity, 0);
    c->destroy(c);
    a->destroy(a);
    b->destroy(b);
}

}  // namespace
