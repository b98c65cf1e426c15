// Extension records of the deliverables: made in their own pool, loaded by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qovextrec.h"
#include "testkit.h"

namespace {

QOVPool* refusePool(QOVHandle*, const QOVPoolParams*, const QOVChar*, QOVJournal*) {
    return nullptr;
}

QovStatus getV(ExtensionRec*, int64_t* a, int64_t* b, int64_t* c) {
    return qovExtWriteVersion(a, b, c, 3, 4, 5);
}

TEST(ExtRecord, NoPoolGivesNullAndTouchesNothing) {
    QOVHandle fake{};
    fake.qovPoolCreate = refusePool;
    EXPECT_EQ(nullptr, qovExtRecordCreate(&fake, nullptr, L"P", 80, 0, getV, getV, RealDestroy));
    EXPECT_EQ(nullptr, qovExtRecordCreate(nullptr, nullptr, L"P", 80, 0, getV, getV, RealDestroy));
    EXPECT_EQ(QOV_S_BADARG, RealDestroy(nullptr));
}

TEST(ExtRecord, RecordLivesInItsOwnPoolAndDestroyFreesIt) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    ExtensionRec* rec = qovExtRecordCreate(k.h, nullptr, L"TestPool", 104, QOV_TAG_NEVO, getV, getV, RealDestroy);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(QOV_TAG_NEVO, rec->tag);
    ASSERT_NE(nullptr, rec->pool);
    EXPECT_STREQ(L"TestPool", rec->pool->name(rec->pool));
    EXPECT_GE(rec->pool->size(rec->pool), 104u);
    const unsigned char* own = reinterpret_cast<const unsigned char*>(rec) + 80;
    for (int i = 0; i < 24; ++i) EXPECT_EQ(0, own[i]) << i;
    int64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(QOV_OK, rec->GetVersion(rec, &a, &b, &c));
    EXPECT_EQ(3, a);
    EXPECT_EQ(5, c);
    EXPECT_EQ(QOV_OK, rec->destroy(rec));
}

// The record of an instance factory: its own words after the base record, versions 7.1.1 and 1.0.0.
struct FactoryOwn {
    ExtensionRec base;
    void* callerData;
    void** (*CreateInstance)(ExtensionRec*, QOVJournal*, void**);
    QovStatus (*DestroyInstance)(ExtensionRec*, void**);
};

void** makeNothing(ExtensionRec*, QOVJournal*, void**) { return nullptr; }
QovStatus endNothing(ExtensionRec*, void**) { return QOV_OK; }

TEST(ExtRecord, InstanceFactoryRecordHoldsCallerAndEntries) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    QOVJournal* caller = reinterpret_cast<QOVJournal*>(static_cast<uintptr_t>(0x5150));
    ExtensionRec* rec = qovExtInstanceFactoryRecord<FactoryOwn>(k.h, caller, L"FactoryPool", makeNothing, endNothing);
    ASSERT_NE(nullptr, rec);
    EXPECT_EQ(QOV_TAG_NEVO, rec->tag);
    EXPECT_STREQ(L"FactoryPool", rec->pool->name(rec->pool));
    const auto* own = reinterpret_cast<const FactoryOwn*>(rec);
    EXPECT_EQ(static_cast<void*>(caller), own->callerData);
    EXPECT_EQ(&makeNothing, own->CreateInstance);
    EXPECT_EQ(&endNothing, own->DestroyInstance);
    int64_t v[3] = {-1, -1, -1}, r[3] = {-1, -1, -1};
    EXPECT_EQ(QOV_OK, rec->GetVersion(rec, &v[0], &v[1], &v[2]));
    EXPECT_EQ(QOV_OK, rec->GetReqVersion(rec, &r[0], &r[1], &r[2]));
    EXPECT_EQ((std::vector<int64_t>{1, 0, 0}), std::vector<int64_t>(v, v + 3));
    EXPECT_EQ((std::vector<int64_t>{7, 1, 1}), std::vector<int64_t>(r, r + 3));
    EXPECT_EQ(QOV_OK, rec->destroy(rec));
    QOVHandle fake{};
    fake.qovPoolCreate = refusePool;
    EXPECT_EQ(nullptr, qovExtInstanceFactoryRecord<FactoryOwn>(&fake, caller, L"P", makeNothing, endNothing));
}

// Every extension deliverable, loaded by name through the kernel from the build's lib directory.
TEST(Deliverables, ExtensionRecordsFollowTheConvention) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    struct Case {
        const QOVChar* name;
        uint32_t tag;
        int64_t version[3];
        const QOVChar* pool;
    };
    const Case cases[] = {
        {L"ostrel", 0, {1, 0, 0}, L"QovRskExt"},
        {L"sefrane", QOV_TAG_NEVO, {1, 0, 0}, L"SEFRANE Pool"},
        {L"andrith", QOV_TAG_NEVO, {1, 0, 0}, L"ANDRITH Pool"},
        {L"dunmor", 0, {1, 0, 0}, nullptr},
        {L"lomith", QOV_TAG_NEVO, {1, 1, 1}, L"QOVMsg Pool"},
    };
    for (const Case& c : cases) {
        ExtensionRec* rec = k.h->qovExtensionLoad(k.h, c.name, -1, nullptr, nullptr);
        ASSERT_NE(nullptr, rec) << "load failed";
        EXPECT_EQ(c.tag, rec->tag);
        int64_t v[3] = {-1, -1, -1}, r[3] = {-1, -1, -1};
        EXPECT_EQ(QOV_OK, rec->GetVersion(rec, &v[0], &v[1], &v[2]));
        EXPECT_EQ(QOV_OK, rec->GetReqVersion(rec, &r[0], &r[1], &r[2]));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.version[i], v[i]);
        EXPECT_EQ(7, r[0]);
        EXPECT_EQ(1, r[1]);
        EXPECT_EQ(1, r[2]);
        ASSERT_NE(nullptr, rec->pool);
        if (c.pool != nullptr) {
            EXPECT_STREQ(c.pool, rec->pool->name(rec->pool));
        }
        ASSERT_NE(nullptr, rec->release);
        EXPECT_EQ(QOV_OK, rec->release(rec));
    }
}

}  // namespace
