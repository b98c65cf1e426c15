// The compile-time check of the method extensions' slot lists.
#include <gtest/gtest.h>

#include "instslots.h"

namespace {

// Checks the slot list rules with one list that keeps them and others that break them by a repeat,
// a null slot or a number out of range, then expands a small X-macro list both ways. The null list
// can't be an empty array, so -1, below each range used here, means no null slots.
constexpr int32_t kNoNulls[] = {-1};
constexpr int32_t kNulls[] = {42, 170};
constexpr int32_t kGood[] = {0, 1, 41, 43, 123};
constexpr int32_t kRepeated[] = {3, 7, 3};
constexpr int32_t kNullListed[] = {1, 170, 2};
constexpr int32_t kBelow[] = {1, -1};
constexpr int32_t kAbove[] = {1, 124};

TEST(InstSlots, ListValidOnlyInRangeOnceAndNoNullSlot) {
    // Shows that the check works in a constant expression, where the tables need it.
    static_assert(instSlotsValid(kGood, 0, 123, kNulls));
    static_assert(instSlotsValid(kRepeated, 0, 123, kNoNulls) == false);
    EXPECT_TRUE(instSlotsValid(kGood, 0, 123, kNulls));
    // Both ends count as inside: 1 and 124 pass here, and 124 fails below once the last slot is
    // 123.
    EXPECT_TRUE(instSlotsValid(kAbove, 1, 124, kNoNulls));
    EXPECT_FALSE(instSlotsValid(kGood, 1, 123, kNulls)) << "slot 0 below the first";
    EXPECT_FALSE(instSlotsValid(kRepeated, 0, 123, kNoNulls)) << "slot 3 listed twice";
    EXPECT_FALSE(instSlotsValid(kNullListed, 0, 195, kNulls)) << "null slot 170 listed";
    EXPECT_FALSE(instSlotsValid(kBelow, 0, 123, kNoNulls));
    EXPECT_FALSE(instSlotsValid(kAbove, 0, 123, kNoNulls));
}

void noOp() {}

TEST(InstSlots, EntryAndNumberExpandersFollowTheList) {
#define TEST_SLOTS(X) X(5, noOp) X(9, noOp)
    const InstSlotEntry entries[] = {TEST_SLOTS(INSTSLOT_ENTRY)};
    // The numbers can be constexpr, but the entries can't, because their addresses go through
    // reinterpret_cast.
    constexpr int32_t numbers[] = {TEST_SLOTS(INSTSLOT_NUMBER)};
#undef TEST_SLOTS
    ASSERT_EQ(2u, sizeof numbers / sizeof numbers[0]);
    EXPECT_EQ(5, numbers[0]);
    EXPECT_EQ(9, numbers[1]);
    EXPECT_EQ(5, entries[0].slot);
    EXPECT_EQ(9, entries[1].slot);
    EXPECT_EQ(reinterpret_cast<void*>(&noOp), entries[1].op);
}

}  // namespace
