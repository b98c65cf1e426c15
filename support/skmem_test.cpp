/*
** Missing values and the sk memory and string primitives.
*/
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "skmem.h"
#include "skminmax.h"
#include "testkit.h"

namespace {

// Patterns are compared as integers because two identical NaNs are never equal as doubles.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(SkMissVal, MapsLettersAndSignsToTheirPatterns) {
    // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges, so a bound that is
    // off by one would give them a letter's pattern. For 'M', letter 12 from 0, byte 5 is 0xFD -
    // 0x0C = 0xF1.
    struct Row { int c; uint64_t want; } rows[] = {
        {'.', 0xFFFFFE0000000000ull}, {'x', 0xFFFFE60000000000ull}, {0, 0xFFFFFE0000000000ull},
        {'?', 0xFFFFFE0000000000ull}, {'a', 0xFFFFFD0000000000ull}, {'A', 0xFFFFFD0000000000ull},
        {'z', 0xFFFFE40000000000ull}, {'Z', 0xFFFFE40000000000ull}, {'_', 0xFFFFFF0000000000ull},
        {'-', 0xFFFFFF0000000000ull}, {'M', 0xFFFFF10000000000ull}, {'@', 0xFFFFFE0000000000ull},
        {'[', 0xFFFFFE0000000000ull}, {'`', 0xFFFFFE0000000000ull}, {'{', 0xFFFFFE0000000000ull},
    };
    for (const Row& r : rows) EXPECT_EQ(bits(skMissVal(r.c)), r.want) << "character " << r.c;
}

TEST(SkMissVal, TableHoldsEveryPatternAndByteFiveNamesIt) {
    EXPECT_EQ(bits(skmissv_struct[0]), 0u);
    // Starts at 1 because entry 0 is an ordinary zero and would fail the NaN checks below.
    for (int i = 1; i < 29; ++i) {
        uint64_t b = bits(skmissv_struct[i]);
        EXPECT_EQ(b & 0xFFFFFFFFFFull, 0u) << i;
        // Entry 1 gives 0xFF, entry 3 (A) 0xFD and entry 28 (Z) 0xE4, so the byte alone identifies
        // the value.
        EXPECT_EQ((b >> 40) & 0xFF, 0x100u - i) << i;
        // Sixteen leading ones fill the sign, the exponent and the quiet bit, which makes the
        // pattern a quiet NaN whatever byte 5 holds.
        EXPECT_EQ(b >> 48, 0xFFFFu) << i;
        EXPECT_NE(skmissv_struct[i], skmissv_struct[i]) << i;   /* missing means unequal to itself */
        EXPECT_EQ(skMissArray(&skmissv_struct[i], 1), 1) << i;
    }
}

TEST(SkMissArray, FindsAnyNaNAndNothingElse) {
    // Negative zero and infinity are unusual but equal to themselves, so they must not count as
    // missing.
    double v[4] = {1.0, -0.0, INFINITY, 3.0};
    EXPECT_EQ(skMissArray(v, 4), 0);
    EXPECT_EQ(skMissArray(v, 0), 0);
    // The NaN sits in the last place: a count of 4 must reach it and a count of 3 must stop short
    // of it.
    v[3] = std::nan("");
    EXPECT_EQ(skMissArray(v, 4), 1);
    EXPECT_EQ(skMissArray(v, 3), 0);
}

TEST(SkMem, NotAndScanFamilies) {
    const char b[] = "aaab";
    // With no bytes to contradict it the answer is 1, whereas the scans below answer -1 for a
    // count of 0.
    EXPECT_EQ(skMemNot('a', b, 0), 1);
    EXPECT_EQ(skMemNot('a', b, 3), 1);
    EXPECT_EQ(skMemNot('a', b, 4), 0);
    const QOVChar w[] = L"xxy";
    EXPECT_EQ(skMemTNot(L'x', w, 0), 1);
    EXPECT_EQ(skMemTNot(L'x', w, 2), 1);
    EXPECT_EQ(skMemTNot(L'x', w, 3), 0);
    EXPECT_EQ(skMemScan(b, 0, 'a'), -1);
    EXPECT_EQ(skMemScan(nullptr, 4, 'a'), -1);
    EXPECT_EQ(skMemScan(b, 4, 'b'), 3);
    EXPECT_EQ(skMemScan(b, 3, 'b'), -1);
    EXPECT_EQ(skMemNScan(b, 4, 'a'), 3);
    EXPECT_EQ(skMemNScan(b, 3, 'a'), -1);
    EXPECT_EQ(skMemNScan(b, 0, 'a'), -1);
    EXPECT_EQ(skMemNScan(nullptr, 3, 'a'), -1);
    EXPECT_EQ(skMemTNScan(w, 3, L'x'), 2);
    EXPECT_EQ(skMemTNScan(w, 2, L'x'), -1);
    EXPECT_EQ(skMemTNScan(nullptr, 2, L'x'), -1);
    const unsigned char hi[] = {0x10, 0xF0};
    // The argument is the int 240; a comparison with a signed char holding the same bits, -16,
    // would miss it.
    EXPECT_EQ(skMemScan(hi, 2, 0xF0), 1);   /* the value is compared as a byte */
}

TEST(SkMem, CompareOrdersBytesUnsignedAndCharactersBySign) {
    // 0x80 follows 0x7F only as an unsigned byte; as a signed char it would be -128 and the sign
    // would flip.
    const unsigned char a[] = {0x41, 0x80}, b[] = {0x41, 0x7F};
    EXPECT_EQ(skMemCmp(a, b, 2), 1);
    EXPECT_EQ(skMemCmp(b, a, 2), -1);
    EXPECT_EQ(skMemCmp(a, b, 1), 0);
    const QOVChar l[] = {0x41, 0x41}, r[] = {0x41, 0xE9};
    EXPECT_EQ(skWMemCmp(l, r, 2), -1);
    EXPECT_EQ(skWMemCmp(r, l, 2), 1);
    // The count ends before the differing second character, so only the equal first pair is looked
    // at.
    EXPECT_EQ(skWMemCmp(l, r, 1), 0);
}

TEST(SkMemCpy, OverlapUpwardsPropagatesWhileSCpyShifts) {
    // Short and long counts are tried because a vectorised or library copy may take different
    // paths for them.
    for (uint64_t n : {5ull, 97ull, 300ull}) {
        // One byte more than n, since the destination starts one above the source.
        std::vector<unsigned char> a(n + 1), b(n + 1);
        for (uint64_t i = 0; i <= n; ++i) a[i] = b[i] = static_cast<unsigned char>('a' + i % 26);
        EXPECT_EQ(skMemCpy(a.data(), a.data() + 1, n), a.data() + 1);
        // Each byte read is the one just written, so the first 'a' spreads over the whole buffer.
        for (uint64_t i = 0; i <= n; ++i) ASSERT_EQ(a[i], 'a') << "n=" << n << " i=" << i;
        skMemSCpy(b.data(), b.data() + 1, n);
        EXPECT_EQ(b[0], 'a');
        // Here the old contents move up by one: b[1] holds the former b[0], and b[0] itself is
        // untouched.
        for (uint64_t i = 1; i <= n; ++i) ASSERT_EQ(b[i], 'a' + (i - 1) % 26) << "n=" << n << " i=" << i;
    }
    /* Downwards both shift intact; disjoint both copy. */
    char c[] = "abcdef", d[] = "abcdef";
    // Four bytes move down by two; positions 4 and 5 are not written, so the old "ef" remains
    // behind the copied "cdef".
    skMemCpy(c + 2, c, 4);
    skMemSCpy(d + 2, d, 4);
    EXPECT_STREQ(c, "cdefef");
    EXPECT_STREQ(d, "cdefef");
    char src[200], dst[200];
    // Values run to 199, so bytes with the top bit set are copied too.
    for (int i = 0; i < 200; ++i) src[i] = static_cast<char>(i);
    skMemCpy(src, dst, 200);
    EXPECT_EQ(std::memcmp(src, dst, 200), 0);
}

TEST(SkStr, CaseChangesOnlyAsciiLetters) {
    unsigned char all[256], up[256], low[256];
    // Every byte value is tried, so a change to any non-letter, including those from 0x80 up, is
    // caught.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    std::memcpy(up, all, 256);
    std::memcpy(low, all, 256);
    skStrUp(reinterpret_cast<char*>(up), 256);
    skStrLow(reinterpret_cast<char*>(low), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(up[i], (i >= 'a' && i <= 'z') ? i - 32 : i) << i;
        EXPECT_EQ(low[i], (i >= 'A' && i <= 'Z') ? i + 32 : i) << i;
    }
}

TEST(SkStr, LengthsAndCopiesAcceptNull) {
    EXPECT_EQ(skStrLen(nullptr), 0u);
    EXPECT_EQ(skStrLen("abc"), 3u);
    EXPECT_EQ(skStrTLen(nullptr), 0u);
    EXPECT_EQ(skStrTLen(L"abcd"), 4u);
    // Filled beforehand, so an empty result shows that the NUL was really stored.
    char d[8] = "xyz";
    skStrCpy(nullptr, d);
    EXPECT_STREQ(d, "");
    skStrCpy("hi", d);
    EXPECT_STREQ(d, "hi");
    // Nothing to compare: the call only has to return without writing through the null pointer.
    skStrCpy("hi", nullptr);
    QOVChar w[8] = L"xyz";
    skStrTCpy(nullptr, w);
    EXPECT_EQ(w[0], 0);
    skStrTCpy(L"wide", w);
    EXPECT_EQ(std::wstring(w), L"wide");
    QOVChar f[5];
    skMemTSet(f, L'#', 5);
    EXPECT_EQ(std::wstring(f, 5), L"#####");
    char m[4];
    skMemSet(m, 'q', 4);
    EXPECT_EQ(std::string(m, 4), "qqqq");
}

TEST(SkMemDup, CopiesIntoThePoolAndRefusesNulls) {
    qovt::Kernel k;
    ASSERT_NE(k.h, nullptr);
    QOVPool* pool = k.h->qovPoolCreate(k.h, nullptr, nullptr, nullptr);
    ASSERT_NE(pool, nullptr);
    const char src[] = "payload";
    // sizeof counts the NUL as well, which the string comparison below needs.
    void* p = skMemDup(src, sizeof src, pool);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, static_cast<const void*>(src));
    EXPECT_STREQ(static_cast<char*>(p), "payload");
    EXPECT_EQ(skMemDup(nullptr, 4, pool), nullptr);
    EXPECT_EQ(skMemDup(src, 4, nullptr), nullptr);
    // Arms the pool so that the next allocation fails; skMemDup must then return null and not copy
    // into it.
    qovh_pool_fail_after(pool, 1);
    EXPECT_EQ(skMemDup(src, 4, pool), nullptr);
    // The copy in p is never released on its own; it must not be used after this point.
    pool->destroy(pool);
}

TEST(SkMisc, UnsupAndMinMax) {
    EXPECT_EQ(skUnsup(), 0x803FC004u);
    EXPECT_EQ(max(-3, 2), 2);
    EXPECT_EQ(min(-3, 2), -3);
    EXPECT_EQ(max(INT32_MIN, INT32_MIN), INT32_MIN);
}

/* A procedure pool that records what the handlers pass on. */
struct RecPool {
    // Must stay the first member: the callbacks get a pointer to the pool and cast it back to the
    // whole RecPool, which only works while both share one address.
    QovProcPool pool;
    uint64_t size = 0, freedSize = 0;
    uint32_t flags = 0, freedFlags = 0;
    void* freed = nullptr;
    // Stands in for allocated memory. It is smaller than the 40 bytes requested below, which does
    // no harm as nothing is written to it.
    char block[16];
};

TEST(VmHandlers, PassEveryArgumentThrough) {
    RecPool rp{};
    // The lambda captures nothing, so that it converts to the function pointer; its state is
    // reached through the pool argument.
    rp.pool.alloc = [](QovProcPool* p, uint64_t size, uint32_t flags) -> void* {
        auto* r = reinterpret_cast<RecPool*>(p);
        r->size = size;
        r->flags = flags;
        return r->block;
    };
    rp.pool.free = [](QovProcPool* p, void* block, uint64_t size, uint32_t flags) {
        auto* r = reinterpret_cast<RecPool*>(p);
        r->freed = block;
        r->freedSize = size;
        r->freedFlags = flags;
    };
    EXPECT_EQ(vmalcp_handler(&rp.pool, 40, 0x2002), rp.block);
    EXPECT_EQ(rp.size, 40u);
    EXPECT_EQ(rp.flags, 0x2002u);
    // Size and flags differ from the first call, so values left over from it cannot satisfy the
    // checks.
    EXPECT_EQ(vmalloc_handler(&rp.pool, 12, 0x2006), rp.block);
    EXPECT_EQ(rp.size, 12u);
    EXPECT_EQ(rp.flags, 0x2006u);
    vmfree_handler(&rp.pool, rp.block, 12, 4);
    EXPECT_EQ(rp.freed, rp.block);
    EXPECT_EQ(rp.freedSize, 12u);
    EXPECT_EQ(rp.freedFlags, 4u);
    // Null pools must be caught in the handlers, as there is no operation to call through them.
    EXPECT_EQ(vmalcp_handler(nullptr, 8, 0x2000), nullptr);
    vmfree_handler(nullptr, rp.block, 8, 0);
}

}  // namespace
