/*
** Tests of the record scrambler: round trips of every length to 300,
** lengths of the scrambled form, the pass-through below 2^24, exact
** modular products, the byte helpers and key sets read from a setting.
*/
#include "zscode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "qovext.h"
#include "testkit.h"

namespace {

/* N = 65521 x 65519; e d = 1 modulo lcm(p - 1, q - 1). */
const ZscodeKey kN{4292870399u, 0}, kE{65537u, 0}, kD{1475213633u, 0};

TEST(Zscode, EveryLengthRoundTrips) {
    for (int32_t n = 0; n <= 300; ++n) {
        std::vector<uint8_t> plain(static_cast<size_t>(n) + 1);
        for (int32_t i = 0; i < n; ++i) plain[(size_t)i] = static_cast<uint8_t>(i * 37 + n);
        std::vector<uint8_t> s(static_cast<size_t>(zscodeScrambledLength(n)));
        int32_t sl = 0;
        ASSERT_EQ(zscode(&kN, &kE, plain.data(), n, ZSCODE_SCRAMBLE, s.data(), &sl), &sl);
        ASSERT_EQ(sl, 4 + 4 * ((n + 2) / 3)) << n;
        if (n >= 3) {
            EXPECT_NE(std::memcmp(s.data() + 4, plain.data(), 3), 0) << n;
        }
        std::vector<uint8_t> back(static_cast<size_t>(n) + 1, 0xEE);
        int32_t bl = -5;
        zscode(&kN, &kD, s.data(), sl, ZSCODE_UNSCRAMBLE, back.data(), &bl);
        ASSERT_EQ(bl, n);
        EXPECT_EQ(std::memcmp(back.data(), plain.data(), static_cast<size_t>(n)), 0) << n;
        EXPECT_EQ(back[(size_t)n], 0xEE) << n;   /* nothing past the plain length */
    }
    struct Len { int32_t n, scrambled; } lens[] = {{0, 4}, {1, 8}, {2, 8}, {3, 8}, {4, 12}};
    for (const Len& l : lens) EXPECT_EQ(zscodeScrambledLength(l.n), l.scrambled);
}

TEST(Zscode, SmallModulusCopiesAndBadInputIsRefused) {
    const ZscodeKey small{(1u << 24) - 1, 0};
    const uint8_t in[] = "plain";
    uint8_t out[8] = {0};
    int32_t n = 0;
    zscode(&small, &kE, in, 5, ZSCODE_SCRAMBLE, out, &n);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::memcmp(out, in, 5), 0);
    zscode(&small, &kD, in, 5, ZSCODE_UNSCRAMBLE, out, &n);
    EXPECT_EQ(n, 5);
    std::vector<uint8_t> big(65536), dst(static_cast<size_t>(zscodeScrambledLength(65536)));
    zscode(&kN, &kE, big.data(), 65536, ZSCODE_SCRAMBLE, dst.data(), &n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(zscode(&kN, &kE, in, 5, ZSCODE_SCRAMBLE, nullptr, &n), &n);
    EXPECT_EQ(n, -1);
    /* The empty input's header holds 0 as its byte term. */
    uint8_t hdr[4];
    zscode(&kN, &kE, nullptr, 0, ZSCODE_SCRAMBLE, hdr, &n);
    ASSERT_EQ(n, 4);
    uint32_t h = hdr[0] | hdr[1] << 8 | hdr[2] << 16 | static_cast<uint32_t>(hdr[3]) << 24;
    ZscodeKey r{};
    zpowmod(h, kD.value, kN.value, &r);
    EXPECT_EQ(r.value, 0u);
}

TEST(Zscode, ModularProductsAreExact) {
    EXPECT_EQ(zmod4(6, 6, 7), 1u);
    EXPECT_EQ(zmod4(0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFu), 1u);
    EXPECT_EQ(zmod4(0xFFFFFFFDu, 0xFFFFFFFDu, 0xFFFFFFFFu), 4u);
    uint32_t p[2];
    zprod4(0xFFFFFFFFu, 0xFFFFFFFFu, p);
    EXPECT_EQ(p[0], 0xFFFFFFFEu);
    EXPECT_EQ(p[1], 1u);
    ZscodeKey r{};
    zpowmod(12345, 0, 97, &r);
    EXPECT_EQ(r.value, 1u);
    zpowmod(3, 200, 1000003, &r);
    uint64_t want = 1;
    for (int i = 0; i < 200; ++i) want = want * 3 % 1000003;
    EXPECT_EQ(r.value, want);
}

TEST(Zscode, ByteHelpers) {
    EXPECT_EQ(MEMCMP("abc", "abd", 3), -1);
    EXPECT_EQ(MEMCMP("abc", "abd", 2), 0);
    EXPECT_EQ(MEMCMP("\xff", "a", 1), 1);
    EXPECT_EQ(MEMCMP("a", "b", 0), 0);
    char b[] = "abcdef";
    reverse(b, 6);
    EXPECT_STREQ(b, "fedcba");
    reverse(b, 1);
    EXPECT_STREQ(b, "fedcba");
    MEMCPY(b, b + 2, 4);   /* towards lower addresses inside one buffer */
    EXPECT_STREQ(b, "dcbaba");
    MEMSET(b, 0x178, 2);
    EXPECT_EQ(b[0], 'x');
    EXPECT_EQ(MEMSET(b, 'q', 0), 0);
    EXPECT_EQ(b[2], 'b');
}

TEST(Zscode, KeySetsComeFromTheSetting) {
    qovt::Kernel k;
    Exported_QOVHandle = k.h;
    auto set = [&](const wchar_t* v) {
        return k.h->qovNameValueSet(k.h, ZSCODE_LIBKEYS_SETTING, static_cast<int64_t>(std::wcslen(ZSCODE_LIBKEYS_SETTING)),
                                    QOV_NV_SET, QOV_NV_TEXT, v, static_cast<int64_t>(std::wcslen(v) * sizeof(wchar_t)),
                                    nullptr, nullptr);
    };
    ZscodeKeySet ks{};
    EXPECT_EQ(zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &ks), 1);   /* not set */
    ASSERT_EQ(set(L"4292870399:65537:1475213633"), 0u);
    ASSERT_EQ(zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &ks), 0);
    EXPECT_EQ(ks.modulus.value, kN.value);
    EXPECT_EQ(ks.encode.value, kE.value);
    EXPECT_EQ(ks.decode.value, kD.value);
    for (const wchar_t* bad : {L"16777215:3:5", L"4292870399:65537", L"4292870399:x:1", L"4294967296:1:1", L"1::2"}) {
        ASSERT_EQ(set(bad), 0u);
        EXPECT_EQ(zscodeKeysFromSetting(ZSCODE_LIBKEYS_SETTING, &ks), 1) << static_cast<const void*>(bad);
        EXPECT_EQ(ks.modulus.value, 0u);
    }
    Exported_QOVHandle = nullptr;
}

}  // namespace
