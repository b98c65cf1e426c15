/*
** "FILTER" of the project store from hand-built filters, byte for byte:
** no filters, an empty text, a name of 32 characters filling its field,
** the symbols' order; a symbol without its filter fails the item.
*/
#include <cstring>

#include "expwriters_test.h"

namespace {

using expt::bytes;
using qovt::ItemWriter;

constexpr int32_t kFilterType = 10;

class FilterTest : public expt::StoreTest {
  protected:
    ExportContext ctx{};
    std::vector<std::string> texts;
    void SetUp() override {
        StoreTest::SetUp();
        ctx.session = rs;
        texts.reserve(8);
    }
    void filter(const std::string& usn, const std::string& text) {
        auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        texts.push_back(text);
        f->text = texts.back().data();
        f->textLen = static_cast<int32_t>(text.size());
        registered(kFilterType, usn, f);
    }
    int32_t run() { return exportFilters(&ctx, rs, nullptr, 0, &x, root, 0, 0); }
};

TEST_F(FilterTest, EveryFilterInSymbolOrder) {
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(item({L"FILTER"}), bytes(ItemWriter().i32(0)));

    ASSERT_TRUE(newStore());
    const std::string name32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_12345";
    filter("Zeta", "Notional > 50");
    filter("Empty", "");
    filter(name32, "a>b");
    ASSERT_EQ(run(), 0);
    ItemWriter w;
    w.i32(3).fixed("ZETA", 32).lenText("Notional > 50").fixed("EMPTY", 32).i32(0).raw(name32).lenText("a>b");
    EXPECT_EQ(item({L"FILTER"}), bytes(w));
    EXPECT_EQ(wrap.openItems, 0);
}

/* A symbol whose filter cannot be had: 1, the item closed once, so the driver ends the store. */
TEST_F(FilterTest, ASymbolWithoutItsFilterFailsTheItem) {
    filter("Good", "x > 1");
    RiskObjectHeader* bare = kit->object(kFilterType, "Bare");
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kFilterType, 0), &bare->name, bare), 0);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(wrap.closes, 1);
    EXPECT_EQ(wrap.openItems, 0);
}

}  // namespace
