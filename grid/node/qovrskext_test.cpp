/*
** The extension record of ostrel and the grid entries that bind the table.
*/
#include <gtest/gtest.h>

#include "grid/node/ostrel.h"
#include "grid/node/qovrskext.h"
#include "testkit.h"

extern "C" void** gridsetup(void* table);

namespace {

QOVPool* noPool(QOVHandle*, const QOVPoolParams*, const QOVChar*, QOVJournal*) { return nullptr; }

TEST(OstrelRecord, HoldsBothVersionsAndLivesInItsOwnPool) {
    qovt::Kernel k;
    ExtensionRec* rec = SetupOstrelExt(k.h, k.h->defaultJournal, nullptr);
    ASSERT_NE(rec, nullptr);
    int64_t a = 0, b = 0, c = 0;
    rec->GetReqVersion(rec, &a, &b, &c);
    EXPECT_EQ((std::vector<int64_t>{a, b, c}), (std::vector<int64_t>{7, 1, 1}));
    rec->GetVersion(rec, &a, &b, &c);
    EXPECT_EQ((std::vector<int64_t>{a, b, c}), (std::vector<int64_t>{1, 0, 0}));
    EXPECT_EQ(rec->tag, 0u);
    ASSERT_NE(rec->pool, nullptr);
    EXPECT_EQ(std::wstring(rec->pool->name(rec->pool)), L"QovRskExt");
    EXPECT_EQ(rec->destroy(rec), QOV_OK);
}

TEST(OstrelRecord, WithoutAPoolTheFactoryGivesNullAndWritesOnlyWithAJournal) {
    qovt::Kernel k;
    QOVHandle h = *k.h;
    h.qovPoolCreate = noPool;
    EXPECT_EQ(SetupOstrelExt(&h, nullptr, nullptr), nullptr);
    k.h->defaultJournal->flush(k.h->defaultJournal);
    EXPECT_TRUE(k.captured.lines.empty());
    EXPECT_EQ(SetupOstrelExt(&h, k.h->defaultJournal, nullptr), nullptr);
    k.h->defaultJournal->flush(k.h->defaultJournal);
    ASSERT_EQ(k.captured.lines.size(), 1u);
    EXPECT_NE(k.captured.lines[0].text.find(L"Memory allocation failed."), std::wstring::npos);
}

TEST(OstrelEntries, ASecondTableReplacesTheFirst) {
    GridFunctionSlots a{}, b{};
    void** anchor = gridsetup(&a);
    EXPECT_EQ(gridsetup(&b), anchor);
    EXPECT_EQ(*anchor, &b);
    gridstuff = nullptr;
}

}  // namespace
