/*
** Tests of kernel pools: zero fill, size accounting, clear and destroy,
** injected failures, realloc and refusal of foreign blocks.
*/
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_impl.h"
#include "testkit.h"

namespace {

class Pools : public ::testing::Test {
protected:
    qovt::Kernel k;
    QOVPool* make(uint32_t flags = 0, const QOVChar* name = L"TestPool") {
        QOVPoolParams p{};
        p.flags = flags;
        QOVPool* pool = k.h->qovPoolCreate(k.h, &p, name, nullptr);
        EXPECT_NE(pool, nullptr);
        return pool;
    }
};

bool allBytes(const void* p, uint64_t n, unsigned char v) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (uint64_t i = 0; i < n; ++i)
        if (b[i] != v) return false;
    return true;
}

/* Heap bytes in use by the process (the test runs single-threaded here). */
size_t heapInUse() { return mallinfo2().uordblks; }

/* False under allocators that do not keep the counts (sanitizers). */
bool heapIsCounted() {
    size_t base = heapInUse();
    std::vector<void*> probe;
    for (int i = 0; i < 100; ++i) probe.push_back(std::malloc(1000));
    bool counted = heapInUse() >= base + 100 * 1000;
    for (void* p : probe) std::free(p);
    return counted;
}

TEST_F(Pools, CreateKeepsNameFlagsAndJournal) {
    QOVPoolParams p{};
    p.flags = QOV_POOL_SHARED;
    QOVPool* pool = k.h->qovPoolCreate(k.h, &p, L"CaptainPool", k.h->defaultJournal);
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(pool->name(pool), L"CaptainPool");
    EXPECT_EQ(pool->flags, QOV_POOL_SHARED);
    EXPECT_EQ(pool->journal, k.h->defaultJournal);
    EXPECT_EQ(pool->size(pool), 0u);
    QOVPool* unnamed = k.h->qovPoolCreate(k.h, nullptr, nullptr, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->name(unnamed), L"");
    EXPECT_EQ(pool->destroy(pool), QOV_OK);
    EXPECT_EQ(unnamed->destroy(unnamed), QOV_OK);
    EXPECT_EQ(k.h->qovPoolCreate(nullptr, &p, L"x", nullptr), nullptr);
}

/* Dirty memory is handed back and asked for again: it must come back zeroed, small or large (fresh pages). */
TEST_F(Pools, ZeroFillByAllocFlagOrPoolFlag) {
    struct Case { uint32_t poolFlags; uint32_t allocFlags; const char* what; };
    const Case cases[] = {
        {0, QOV_ALLOC_ZERO, "allocation flag"},
        {QOV_POOL_ZEROALL, 0, "pool flag"},
        {QOV_POOL_ZEROALL, QOV_ALLOC_ZERO, "both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QOVPool* pool = make(c.poolFlags);
        for (uint64_t size : {1ull, 24ull, 100ull, 4000ull, 3ull << 20}) {
            for (int round = 0; round < 3; ++round) {
                void* dirty = pool->alloc(pool, size, 0);
                ASSERT_NE(dirty, nullptr);
                std::memset(dirty, 0xAB, size);
                ASSERT_EQ(pool->free(pool, dirty), QOV_OK);
                void* b = pool->alloc(pool, size, c.allocFlags);
                ASSERT_NE(b, nullptr);
                EXPECT_TRUE(allBytes(b, size, 0)) << "size " << size;
                ASSERT_EQ(pool->free(pool, b), QOV_OK);
            }
        }
        pool->destroy(pool);
    }
}

TEST_F(Pools, SizeCountsLiveBytesAndBlocksAreAligned) {
    QOVPool* pool = make();
    const uint64_t sizes[] = {0, 1, 15, 16, 17, 100, 1000, 65536};
    std::vector<void*> blocks;
    uint64_t total = 0;
    for (uint64_t s : sizes) {
        void* b = pool->alloc(pool, s, 0);
        ASSERT_NE(b, nullptr) << "size " << s;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << "size " << s;
        std::memset(b, 0x5A, s);
        blocks.push_back(b);
        total += s;
        EXPECT_EQ(pool->size(pool), total);
    }
    void* zero2 = pool->alloc(pool, 0, 0);
    ASSERT_NE(zero2, nullptr);
    EXPECT_NE(zero2, blocks[0]) << "two zero-size blocks must differ";
    EXPECT_EQ(pool->size(pool), total);
    for (size_t i = 0; i < blocks.size(); i += 2) {
        ASSERT_EQ(pool->free(pool, blocks[i]), QOV_OK);
        total -= sizes[i];
        EXPECT_EQ(pool->size(pool), total);
    }
    EXPECT_EQ(pool->free(pool, nullptr), QOV_OK);
    EXPECT_EQ(pool->size(pool), total);
    pool->destroy(pool);
}

TEST_F(Pools, ClearFreesEveryBlockAndKeepsThePool) {
    QOVPool* pool = make();
    std::vector<void*> before;
    for (int i = 0; i < 200; ++i) before.push_back(pool->alloc(pool, 64 + i, 0));
    ASSERT_GT(pool->size(pool), 0u);
    EXPECT_EQ(pool->clear(pool), QOV_OK);
    EXPECT_EQ(pool->size(pool), 0u);
    /* freed blocks are no longer the pool's */
    EXPECT_EQ(pool->free(pool, before[7]), QOV_S_BADARG);
    void* b = pool->alloc(pool, 48, QOV_ALLOC_ZERO);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(allBytes(b, 48, 0));
    EXPECT_EQ(pool->size(pool), 48u);
    EXPECT_EQ(pool->free(pool, b), QOV_OK);
    EXPECT_EQ(pool->size(pool), 0u);
    pool->destroy(pool);
}

TEST(PoolsHeap, DestroyAndKernelEndGiveEveryBlockBack) {
    if (!heapIsCounted()) GTEST_SKIP() << "the allocator keeps no heap counts";
    const size_t tolerance = 64 * 1024;
    {
        qovt::Kernel k;
        size_t base = heapInUse();
        QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"Big", nullptr);
        ASSERT_NE(pool, nullptr);
        for (int i = 0; i < 4000; ++i) ASSERT_NE(pool->alloc(pool, 1000, 0), nullptr);
        ASSERT_GT(heapInUse(), base + 4000 * 1000);
        EXPECT_EQ(pool->destroy(pool), QOV_OK);
        EXPECT_LT(heapInUse(), base + tolerance);
    }
    size_t base = heapInUse();
    {
        qovt::Kernel k;
        for (int p = 0; p < 4; ++p) {
            QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, L"LeftAlive", nullptr);
            ASSERT_NE(pool, nullptr);
            for (int i = 0; i < 1000; ++i) ASSERT_NE(pool->alloc(pool, 1000, 0), nullptr);
        }
        ASSERT_GT(heapInUse(), base + 4000 * 1000);
    }
    EXPECT_LT(heapInUse(), base + tolerance) << "pools still alive at kernel end must be freed";
}

TEST_F(Pools, InjectedFailureHitsExactlyTheNthAllocation) {
    for (int64_t n : {1, 2, 5}) {
        SCOPED_TRACE(n);
        QOVPool* pool = make();
        void* grow = pool->alloc(pool, 8, 0);
        ASSERT_NE(grow, nullptr);
        qovh_pool_fail_after(pool, n);
        for (int64_t i = 1; i < n; ++i) {
            /* alternate alloc and realloc: both count as allocations */
            if (i % 2 == 0) {
                grow = pool->realloc(pool, grow, 8 + i, 0);
                EXPECT_NE(grow, nullptr) << "call " << i;
            } else {
                EXPECT_NE(pool->alloc(pool, 16, 0), nullptr) << "call " << i;
            }
        }
        uint64_t sizeBefore = pool->size(pool);
        EXPECT_EQ(pool->alloc(pool, 16, 0), nullptr) << "call " << n;
        EXPECT_EQ(pool->size(pool), sizeBefore);
        EXPECT_NE(pool->alloc(pool, 16, 0), nullptr) << "after the failure";
        pool->destroy(pool);
    }
    QOVPool* pool = make();
    void* b = pool->alloc(pool, 32, 0);
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(pool->realloc(pool, b, 64, 0), nullptr);
    EXPECT_EQ(pool->size(pool), 32u) << "a failed realloc leaves the block";
    EXPECT_EQ(pool->free(pool, b), QOV_OK);
    qovh_pool_fail_after(pool, 3);
    qovh_pool_fail_after(pool, 0);
    for (int i = 0; i < 5; ++i) EXPECT_NE(pool->alloc(pool, 16, 0), nullptr);
    pool->destroy(pool);
}

TEST_F(Pools, ReallocKeepsContentAndZeroFillsGrowthWhenAsked) {
    struct Case { uint64_t from; uint64_t to; uint32_t poolFlags; uint32_t flags; bool zeroGrowth; };
    const Case cases[] = {
        {16, 4096, 0, QOV_ALLOC_ZERO, true},
        {100, 100000, QOV_POOL_ZEROALL, 0, true},
        {4096, 16, 0, QOV_ALLOC_ZERO, false},
        {1, 33, 0, 0, false},
        {0, 64, 0, QOV_ALLOC_ZERO, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
        QOVPool* pool = make(c.poolFlags);
        /* leave dirty memory behind so that a missing zero fill shows */
        void* junk = pool->alloc(pool, c.to + 256, 0);
        std::memset(junk, 0xEE, c.to + 256);
        pool->free(pool, junk);
        void* other = pool->alloc(pool, 40, 0);
        auto* b = static_cast<unsigned char*>(pool->alloc(pool, c.from, 0));
        ASSERT_NE(b, nullptr);
        for (uint64_t i = 0; i < c.from; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
        auto* r = static_cast<unsigned char*>(pool->realloc(pool, b, c.to, c.flags));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
        uint64_t kept = c.from < c.to ? c.from : c.to;
        for (uint64_t i = 0; i < kept; ++i)
            ASSERT_EQ(r[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
        if (c.zeroGrowth) {
            EXPECT_TRUE(allBytes(r + c.from, c.to - c.from, 0));
        }
        EXPECT_EQ(pool->size(pool), 40 + c.to);
        EXPECT_EQ(pool->free(pool, r), QOV_OK);
        EXPECT_EQ(pool->free(pool, other), QOV_OK);
        EXPECT_EQ(pool->size(pool), 0u);
        pool->destroy(pool);
    }
    QOVPool* pool = make();
    void* fresh = pool->realloc(pool, nullptr, 24, QOV_ALLOC_ZERO);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(allBytes(fresh, 24, 0));
    EXPECT_EQ(pool->size(pool), 24u);
    pool->destroy(pool);
}

TEST_F(Pools, ForeignBlocksAreRefused) {
    QOVPool* pool = make();
    QOVPool* other = make(0, L"Other");
    void* mine = pool->alloc(pool, 64, 0);
    void* theirs = other->alloc(other, 64, 0);
    char onStack[64] = {};
    void* fromMalloc = std::malloc(64);
    struct Case { void* block; const char* what; };
    const Case cases[] = {
        {theirs, "block of another pool"},
        {onStack + 32, "stack memory"},
        {fromMalloc, "system allocator"},
        {static_cast<char*>(mine) + 16, "inside a block"},
        {reinterpret_cast<void*>(uintptr_t{0x10}), "wild address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pool->free(pool, c.block), QOV_S_BADARG);
        EXPECT_EQ(pool->realloc(pool, c.block, 128, 0), nullptr);
    }
    EXPECT_EQ(pool->size(pool), 64u);
    EXPECT_EQ(other->size(other), 64u);
    EXPECT_EQ(pool->free(pool, mine), QOV_OK);
    EXPECT_EQ(pool->free(pool, mine), QOV_S_BADARG) << "second free of the same block";
    EXPECT_EQ(other->free(other, theirs), QOV_OK);
    std::free(fromMalloc);
    QOVPool fake{};
    EXPECT_EQ(pool->alloc(&fake, 8, 0), nullptr);
    EXPECT_EQ(pool->free(&fake, theirs), QOV_S_BADARG);
    pool->destroy(pool);
    other->destroy(other);
}

TEST_F(Pools, ConcurrentAllocAndFreeKeepTheAccount) {
    QOVPool* pool = make(QOV_POOL_SHARED);
    constexpr int kThreads = 4, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([pool, t] {
            std::vector<void*> kept;
            for (int i = 0; i < kRounds; ++i) {
                void* b = pool->alloc(pool, 8 + (i % 7), QOV_ALLOC_ZERO);
                if (b == nullptr) return;
                std::memset(b, t, 8);
                if (i % 3 == 0) kept.push_back(b); else pool->free(pool, b);
            }
            /* keep one block of 1 byte per kept block, so the final size is known */
            for (void* b : kept) pool->realloc(pool, b, 1, 0);
        });
    }
    for (auto& th : threads) th.join();
    uint64_t keptPerThread = (kRounds + 2) / 3;
    EXPECT_EQ(pool->size(pool), kThreads * keptPerThread);
    EXPECT_EQ(pool->clear(pool), QOV_OK);
    EXPECT_EQ(pool->size(pool), 0u);
    pool->destroy(pool);
}

TEST_F(Pools, KernelOwnPoolExists) {
    QovhKernel* kk = qovhK(k.h);
    ASSERT_NE(kk->ownPool, nullptr);
    void* b = kk->ownPool->alloc(kk->ownPool, 10, QOV_ALLOC_ZERO);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kk->ownPool->free(kk->ownPool, b), QOV_OK);
}

}  // namespace
