/*
** Tests of qovezx: the local identity, the representation record, the
** refusal of any other process, and local reads by request code.
*/
#include "qov/ext/qovezx.h"

#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

class Ezx : public ::testing::Test {
protected:
    qovt::Kernel k;
    QovezxExt* x = nullptr;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<QovezxExt*>(k.h->qovExtensionLoad(k.h, L"qovezx", 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
};

TEST_F(Ezx, IdentityIsThisProcessAndStableAcrossLoads) {
    QovezxIdentity a{}, b{};
    ASSERT_EQ(x->localIdentity(x, &a), QOV_OK);
    EXPECT_EQ(a.pid, static_cast<int64_t>(getpid()));
    EXPECT_GT(a.startMs, 0);
    auto* other = reinterpret_cast<QovezxExt*>(k.h->qovExtensionLoad(k.h, L"qovezx", 0, nullptr, nullptr));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->localIdentity(other, &b), QOV_OK);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(other->base.release(&other->base), QOV_OK);
    EXPECT_EQ(x->localIdentity(x, nullptr), QOV_S_BADARG);
}

TEST_F(Ezx, DescribesLittleEndianFourByteCharacters) {
    unsigned char raw[24];
    memset(raw, 0xAA, sizeof raw);
    ASSERT_EQ(x->describe(x, raw), QOV_OK);
    QovezxRepresentation r;
    memcpy(&r, raw, sizeof r);
    EXPECT_EQ(r.length, 24u);
    EXPECT_EQ(raw[12], QOVEZX_REP_LE_UTF8);
    EXPECT_EQ(r.charBytes, 4);
    EXPECT_EQ(r.pointerBytes, 8);
    for (int i = 13; i < 24; ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
}

TEST_F(Ezx, RefusesEveryIdentityButOurs) {
    QovezxIdentity mine{};
    ASSERT_EQ(x->localIdentity(x, &mine), QOV_OK);
    QovezxIdentity otherPid = mine, otherStart = mine, otherNonce = mine;
    otherPid.pid += 1;
    otherStart.startMs += 1;
    otherNonce.nonce ^= 1;
    for (const QovezxIdentity& id : {otherPid, otherStart, otherNonce}) {
        QovezxReader* r = reinterpret_cast<QovezxReader*>(1);
        EXPECT_EQ(x->openReader(x, k.h->defaultJournal, &id, &mine, &r), QOV_S_UNSUPPORTED);
        EXPECT_EQ(r, nullptr);
    }
    QovezxReader* r = nullptr;
    EXPECT_EQ(x->openReader(x, nullptr, &mine, &otherPid, &r), QOV_S_UNSUPPORTED);
    EXPECT_EQ(x->openReader(x, nullptr, nullptr, &mine, &r), QOV_S_BADARG);
}

TEST_F(Ezx, LocalReaderCopiesByRequestCode) {
    QovezxIdentity mine{};
    ASSERT_EQ(x->localIdentity(x, &mine), QOV_OK);
    QovezxReader* r = nullptr;
    ASSERT_EQ(x->openReader(x, k.h->defaultJournal, &mine, &mine, &r), QOV_OK);
    ASSERT_NE(r, nullptr);

    const int64_t longs[2] = {-5, 1LL << 40};
    int64_t longsOut[2] = {};
    EXPECT_EQ(r->read(r, QOVEZX_REQ_INT64, longs, 16, longsOut, 16), QOV_OK);
    EXPECT_EQ(longsOut[1], 1LL << 40);
    const int32_t ints[3] = {7, -1, 9};
    int32_t intsOut[3] = {};
    EXPECT_EQ(r->read(r, QOVEZX_REQ_INT32, ints, 12, intsOut, 12), QOV_OK);
    EXPECT_EQ(intsOut[1], -1);
    const char raw[5] = {1, 2, 3, 4, 5};
    char rawOut[5] = {};
    EXPECT_EQ(r->read(r, QOVEZX_REQ_RAW, raw, 5, rawOut, 5), QOV_OK);
    EXPECT_EQ(memcmp(raw, rawOut, 5), 0);

    const wchar_t wide[3] = {L'a', 0xE9, 0x1F600};
    wchar_t wideOut[3] = {};
    EXPECT_EQ(r->read(r, QOVEZX_REQ_CHARS, wide, 12, wideOut, 12), QOV_OK);
    EXPECT_EQ(wideOut[2], 0x1F600);
    const uint16_t narrow[2] = {L'b', 0x20AC};
    uint32_t widened[2] = {};
    EXPECT_EQ(r->read(r, QOVEZX_REQ_CHARS, narrow, 4, widened, 8), QOV_OK);
    EXPECT_EQ(widened[1], 0x20ACu);
    uint16_t narrowed[3] = {};
    EXPECT_EQ(r->read(r, QOVEZX_REQ_CHARS, wide, 8, narrowed, 4), QOV_OK);
    EXPECT_EQ(narrowed[1], 0xE9);
    EXPECT_EQ(r->read(r, QOVEZX_REQ_CHARS, wide, 12, narrowed, 6), QOV_S_BADARG) << "U+1F600 does not fit 2 bytes";

    struct Bad {
        uint32_t request;
        int64_t src, dst;
        QovStatus expected;
    };
    const Bad bad[] = {
        {QOVEZX_REQ_INT64, 12, 12, QOV_S_BADARG}, {QOVEZX_REQ_INT32, 8, 4, QOV_S_BADARG},
        {QOVEZX_REQ_RAW, 4, 3, QOV_S_BADARG},     {QOVEZX_REQ_RAW, -1, -1, QOV_S_BADARG},
        {0x12345678u, 4, 4, QOV_S_UNSUPPORTED},
    };
    char scratch[16] = {};
    for (const Bad& b : bad)
        EXPECT_EQ(r->read(r, b.request, longs, b.src, scratch, b.dst), b.expected) << std::hex << b.request;
    EXPECT_EQ(r->read(r, QOVEZX_REQ_RAW, nullptr, 4, scratch, 4), QOV_S_BADARG);
    EXPECT_EQ(r->close(r), QOV_OK);
}

}  // namespace
