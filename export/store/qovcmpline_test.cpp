/*
** Tests of the method-line cipher: buffer capacities, round trips of
** random lines, reuse of the buffer, damaged lines, the length limit and
** the key setting's checks.
*/
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qov/hostapi.h"
#include "qovcmpline.h"
#include "qovext.h"
#include "testkit.h"

namespace {

class Cipher : public ::testing::Test {
protected:
    qovt::Kernel k;
    QOVHandle* saved = nullptr;
    QOVPool* pool = nullptr;
    ZscodeKeySet keys{};
    CipherLineBuffer enc{}, dec{};

    void SetUp() override {
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
        QOVPoolParams p{};
        pool = k.h->qovPoolCreate(k.h, &p, L"CipherTest", nullptr);
        ASSERT_NE(pool, nullptr);
        enc.pool = dec.pool = pool;
        ASSERT_EQ(qovcmpMethodKeys(&keys), 0);
    }
    void TearDown() override {
        qovcmpLineBufferFree(&enc);
        qovcmpLineBufferFree(&dec);
        EXPECT_EQ(pool->size(pool), 0u);
        pool->destroy(pool);
        Exported_QOVHandle = saved;
    }
    const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
};

TEST_F(Cipher, CapacitiesFollowTheLineLengthAndOnlyGrow) {
    const std::pair<int, int64_t> cases[] = {{0, 4}, {1, 8}, {3, 8}, {4, 12}, {6, 12}};
    for (auto [n, cap] : cases) {
        CipherLineBuffer b{};
        b.pool = pool;
        std::string line(static_cast<size_t>(n), 'a');
        ASSERT_EQ(qovcmpObfuscateLine(&b, &keys, bytes(line), n), 0);
        EXPECT_EQ(b.capacity, cap) << n;
        EXPECT_EQ(b.length, cap) << n;
        qovcmpLineBufferFree(&b);
    }
    std::string longLine(300, 'x'), shortLine = "y = 2;";
    ASSERT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(longLine), 300), 0);
    uint8_t* data = enc.data;
    ASSERT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(shortLine), 6), 0);
    EXPECT_EQ(enc.data, data) << "a shorter line reuses the buffer";
    EXPECT_EQ(enc.capacity, 404);
    EXPECT_EQ(enc.length, 12);
}

TEST_F(Cipher, RandomLinesRoundTripAndEmptyLinesToo) {
    std::mt19937 rng(27);
    std::vector<int> lengths = {0, 1, 2, 3, 4, 5, 31999, 32000};
    for (int i = 0; i < 40; ++i) lengths.push_back(static_cast<int>(rng() % 32001));
    for (int n : lengths) {
        std::string line(static_cast<size_t>(n), '\0');
        for (char& c : line) c = static_cast<char>(rng());
        ASSERT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(line), n), 0) << n;
        if (n >= 8) {
            EXPECT_NE(std::string(reinterpret_cast<char*>(enc.data) + 4, 4), line.substr(0, 4));
        }
        ASSERT_EQ(qovcmpDeobfuscateLine(&dec, &keys, enc.data, enc.length), 0) << n;
        ASSERT_EQ(dec.length, n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dec.data), static_cast<size_t>(n)), line) << n;
    }
}

TEST_F(Cipher, DamagedLinesAndOverlongLinesFail) {
    std::string line = "method p kind=pricing; v = DISCOUNT.CURRENCY * 2; endmethod;";
    ASSERT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(line), static_cast<int64_t>(line.size())), 0);
    std::vector<uint8_t> good(enc.data, enc.data + enc.length);
    struct Damage { size_t at; uint8_t x; const char* what; };
    const Damage cases[] = {{0, 0x01, "header length"}, {2, 0x10, "header"}, {4 + 4 * 10, 0x40, "the group of the middle byte"}};
    for (const Damage& d : cases) {
        std::vector<uint8_t> bad = good;
        bad[d.at] ^= d.x;
        EXPECT_EQ(qovcmpDeobfuscateLine(&dec, &keys, bad.data(), static_cast<int64_t>(bad.size())), 1) << d.what;
        EXPECT_EQ(dec.length, 0);
    }
    EXPECT_EQ(qovcmpDeobfuscateLine(&dec, &keys, good.data(), static_cast<int64_t>(good.size()) - 4), 1)
        << "a cut line";
    EXPECT_EQ(qovcmpDeobfuscateLine(&dec, &keys, good.data(), 3), 1) << "no header";
    std::string tooLong(65536, 'z');
    EXPECT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(tooLong), 65536), 1);
    EXPECT_EQ(enc.length, 0);
    ASSERT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(tooLong), 65535), 0);
    ASSERT_EQ(qovcmpDeobfuscateLine(&dec, &keys, enc.data, enc.length), 0);
    EXPECT_EQ(dec.length, 65535);
}

TEST_F(Cipher, TheKeySettingIsCheckedBeforeUse) {
    struct Case { const char* value; int32_t result; };
    const Case cases[] = {{"4292870399:65537:1475213633", 0}, {"4292870399:65537:1475213634", 1},
                          {"4292870399:0:1475213633", 1},     {"4292870399:65537:0", 1},
                          {"16777215:3:3", 1},                {"4292870399:65537", 1},
                          {"4292870399:x:1", 1},              {"4294967296:3:3", 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(qovh_set_text(k.h, "OSENV.TAVREL_METHODKEYS", c.value), QOV_OK);
        ZscodeKeySet s{};
        EXPECT_EQ(qovcmpMethodKeys(&s), c.result) << c.value;
        EXPECT_EQ(s.modulus.value, c.result != 0 ? 0u : keys.modulus.value) << c.value;
    }
}

/* Tabled deciphering gives the untabled text and the same failures; a modulus that does not split keeps the long way. */
TEST_F(Cipher, TabledLinesMatchUntabledOnesGoodOrDamaged) {
    CipherLineBuffer fast{};
    fast.pool = pool;
    ASSERT_EQ(qovcmpLineBufferTables(&fast, &keys), 0);
    std::mt19937 rng(97);
    std::vector<int> lengths = {0, 1, 2, 3, 4, 200, 5000};
    for (int i = 0; i < 30; ++i) lengths.push_back(static_cast<int>(rng() % 6000));
    for (int n : lengths) {
        std::string line(static_cast<size_t>(n), '\0');
        for (char& c : line) c = static_cast<char>(rng());
        ASSERT_EQ(qovcmpObfuscateLine(&enc, &keys, bytes(line), n), 0) << n;
        std::vector<uint8_t> stored(enc.data, enc.data + enc.length);
        for (int damage = 0; damage < 2; ++damage) {
            if (damage == 1) stored[stored.size() / 2] ^= 0x5A;
            const int32_t slow = qovcmpDeobfuscateLine(&dec, &keys, stored.data(), static_cast<int64_t>(stored.size()));
            const int32_t quick =
                qovcmpDeobfuscateLine(&fast, &keys, stored.data(), static_cast<int64_t>(stored.size()));
            ASSERT_EQ(quick, slow) << n << " damage " << damage;
            ASSERT_EQ(fast.length, dec.length) << n;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(fast.data), static_cast<size_t>(fast.length)),
                      std::string(reinterpret_cast<char*>(dec.data), static_cast<size_t>(dec.length)))
                << n;
            if (damage == 0) {
                EXPECT_EQ(slow, 0) << n;
            }
        }
    }
    /* a prime modulus has no factors to table */
    ZscodeKeySet prime = keys;
    prime.modulus.value = 4294967291u;
    EXPECT_EQ(qovcmpLineBufferTables(&fast, &prime), 1);
    qovcmpLineBufferFree(&fast);
}

}  // namespace
