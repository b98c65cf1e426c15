/*
** Netting-set placement: buckets of exposures and mitigants joined by the
** mitigation rows whatever their order, the number a merge keeps, fresh
** numbers for netting sets outside the mitigation data, items without a
** bucket dealt to the receiving Captains in turn, and the hash placement
** of netting sets (blank-stripped ids, an absent id).
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "grid/pricing/qovrbuck.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using Row = std::array<uint8_t, 16>;

/* A mitigation row: the exposure id in bytes 0..7, the mitigant id in 8..15, both blank-padded. */
Row row(const std::string& exposure, const std::string& mitigant) {
    Row r;
    r.fill(' ');
    std::memcpy(r.data(), exposure.data(), exposure.size());
    std::memcpy(r.data() + 8, mitigant.data(), mitigant.size());
    return r;
}

struct Placement : ::testing::Test {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    BuckCtx b{};
    std::vector<int32_t> flags{1, 1, 1};
    void SetUp() override {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"buck", nullptr);
        ASSERT_NE(pool, nullptr);
        reset();
    }
    void TearDown() override {
        buckTerm(&b);
        if (pool != nullptr) pool->destroy(pool);
    }
    void reset() {
        buckTerm(&b);
        b = BuckCtx{};
        b.pool = pool;
        b.mitigants = 10;
        b.receiving = flags.data();
        b.slots = static_cast<int32_t>(flags.size());
        b.receivingCount = static_cast<int32_t>(std::count(flags.begin(), flags.end(), 1));
        b.exposureOffset = 0;
        b.exposureLength = 8;
        b.mitigantOffset = 8;
        b.mitigantLength = 8;
    }
    void add(const Row& r) { ASSERT_EQ(bucket_mitigant(&b, r.data(), 16), QOV_OK); }
    int32_t bucketOf(const std::string& id) {
        int32_t n = -2;
        findCaptain(&b, id.data(), static_cast<int32_t>(id.size()), nullptr, 0, &n);
        return n;
    }
};

TEST_F(Placement, LinkedExposuresAndMitigantsEndInOneBucketWhateverTheRowOrder) {
    /* M1 and M2 share E1; E2 is shared with M3 and also covered by M1 */
    std::vector<Row> rows = {row("E1", "M1"), row("E1", "M2"), row("E2", "M3"), row("E2", "M1"), row("E9", "M9")};
    std::vector<int32_t> order = {0, 1, 2, 3, 4};
    do {
        reset();
        for (int32_t i : order) add(rows[static_cast<size_t>(i)]);
        const int32_t n = bucketOf("E1");
        EXPECT_GE(n, 0);
        for (const char* id : {"E2", "M1", "M2", "M3"}) EXPECT_EQ(bucketOf(id), n) << id;
        EXPECT_NE(bucketOf("E9"), n);
        EXPECT_EQ(bucketOf("M9"), bucketOf("E9"));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Placement, AMergeKeepsTheFirstIdentifiersNumberAndNumbersAreNotUsedAgain) {
    add(row("E1", "M1"));   /* bucket 0 */
    add(row("E2", "M2"));   /* bucket 1 */
    add(row("E2", "M1"));   /* M1's bucket joins E2's: both keep 1 */
    for (const char* id : {"E1", "M1", "E2", "M2"}) EXPECT_EQ(bucketOf(id), 1) << id;
    add(row("E3", "M3"));
    EXPECT_EQ(bucketOf("E3"), 2);
    /* a bucket's items go to the Captain of its number: 1 mod 3 receiving is the second slot */
    int32_t n = 0;
    EXPECT_EQ(findCaptain(&b, "M2", 2, nullptr, 0, &n), 1);
    EXPECT_EQ(findCaptain(&b, "E3   ", 5, nullptr, 0, &n), 2);
    EXPECT_EQ(n, 2);
}

TEST_F(Placement, ItemsWithoutABucketAreDealtToTheReceivingCaptainsInTurn) {
    flags = {1, 0, 1, 1};
    reset();
    add(row("E1", "M1"));   /* takes number 0 */
    std::vector<int32_t> slots, numbers;
    for (const char* id : {"X1", "X2", "X3", "X4"}) {
        int32_t n = 0;
        slots.push_back(findCaptain(&b, id, 2, nullptr, 0, &n));
        numbers.push_back(n);
    }
    /* numbers 1, 2, 3, 4 over the receiving slots 0, 2 and 3: never slot 1 */
    EXPECT_EQ(slots, (std::vector<int32_t>{2, 3, 0, 2}));
    EXPECT_EQ(numbers, (std::vector<int32_t>{-1, -1, -1, -1}));
}

TEST_F(Placement, ANettingSetOutsideTheMitigationDataGetsAFreshBucketKeptForItsLaterPositions) {
    b.netting = 1;
    add(row("NS1", "M1"));  /* netting-set mode: the exposure id is the netting set's: bucket 0 */
    int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    const int32_t first = findCaptain(&b, "P1", 2, "NS7", 3, &n1);
    const int32_t again = findCaptain(&b, "P2", 2, "NS7     ", 8, &n2);
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(again, first);
    /* a netting set of the mitigation data takes its bucket, as does its mitigant */
    EXPECT_EQ(findCaptain(&b, "P3", 2, "NS1", 3, &n3), findCaptain(&b, "M1", 2, nullptr, 0, &n4));
    EXPECT_EQ(n3, 0);
    EXPECT_EQ(n4, 0);
}

TEST_F(Placement, HashPlacementDependsOnlyOnTheStrippedIdAndTheReceivingCaptains) {
    flags = {1, 0, 1, 1};
    reset();
    b.netting = 1;
    b.mitigants = 0;
    int32_t n = -5;
    const int32_t c = hashNetSetId(&b, "BOOK-A", 6);
    ASSERT_GE(c, 0);
    EXPECT_LT(c, 3);
    EXPECT_EQ(hashNetSetId(&b, "BOOK-A    ", 10), c);
    /* through the receiving slots, unchanged by the positions' own ids, bucket 0 */
    const int32_t slots[3] = {0, 2, 3};
    EXPECT_EQ(findCaptain(&b, "P1", 2, "BOOK-A", 6, &n), slots[c]);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(findCaptain(&b, "P2", 2, "BOOK-A  ", 8, nullptr), slots[c]);
    /* an absent or blank id hashes as 1 */
    EXPECT_EQ(hashNetSetId(&b, nullptr, 0), 1);
    EXPECT_EQ(hashNetSetId(&b, "    ", 4), 1);
    flags = {1};
    reset();
    b.netting = 1;
    b.mitigants = 0;
    EXPECT_EQ(hashNetSetId(&b, "", 0), 0);
    /* off without the switch, and with mitigants */
    b.netting = 0;
    EXPECT_EQ(hashNetSetId(&b, "BOOK-A", 6), -1);
    b.netting = 1;
    b.mitigants = 3;
    EXPECT_EQ(hashNetSetId(&b, "BOOK-A", 6), -1);
}

TEST_F(Placement, AMitigationRowShorterThanItsIdentifiersIsRefused) {
    const Row r = row("E1", "M1");
    EXPECT_EQ(bucket_mitigant(&b, r.data(), 12), 0x803FC009u);
    EXPECT_EQ(bucketOf("E1"), -1);
}

}  // namespace
