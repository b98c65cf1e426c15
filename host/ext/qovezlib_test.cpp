/*
** Tests of the host's compression (qovezlib) and cipher (qoveeam): round
** trips, the refusals of a short room or damaged input, the cipher's
** construction against a published AES-256-CBC vector, and the key rules.
*/
#include "qov/ext/qovezlib.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qov/ext/qoveeam.h"
#include "testkit.h"

namespace {

template <class Ext>
class Loaded : public ::testing::Test {
  protected:
    qovt::Kernel k;
    Ext* x = nullptr;
    void load(const QOVChar* name) {
        ASSERT_NE(k.h, nullptr);
        x = reinterpret_cast<Ext*>(k.h->qovExtensionLoad(k.h, name, 0, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x != nullptr) {
            EXPECT_EQ(x->base.release(&x->base), QOV_OK);
        }
    }
};

class Ezlib : public Loaded<QovezlibExt> {
  protected:
    void SetUp() override { load(L"qovezlib"); }
};

class Eeam : public Loaded<QoveeamExt> {
  protected:
    void SetUp() override { load(L"qoveeam"); }
    QoveeamCipher* make() {
        QoveeamCipher* c = nullptr;
        EXPECT_EQ(x->create(x, L"AESNOPAD", 8, nullptr, &c), QOV_OK);
        return c;
    }
};

std::vector<uint8_t> hex(const char* s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; s[i] != 0 && s[i + 1] != 0; i += 2) {
        const char b[3] = {s[i], s[i + 1], 0};
        out.push_back(static_cast<uint8_t>(strtoul(b, nullptr, 16)));
    }
    return out;
}

TEST_F(Ezlib, CompressedRangesComeBackByteForByteAndAShortRoomOrDamageIsAStatus) {
    std::vector<uint8_t> rows(10000);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>((i * 7) % 13);
    std::vector<uint8_t> packed(static_cast<size_t>(x->bound(x, 10000)));
    int64_t c = static_cast<int64_t>(packed.size());
    ASSERT_EQ(x->compress(x, packed.data(), &c, rows.data(), 10000), QOV_OK);
    EXPECT_LT(c, 10000);
    std::vector<uint8_t> back(10000);
    int64_t u = 10000;
    ASSERT_EQ(x->uncompress(x, back.data(), &u, packed.data(), c), QOV_OK);
    EXPECT_EQ(u, 10000);
    EXPECT_EQ(back, rows);

    int64_t small = 9999;
    EXPECT_EQ(x->uncompress(x, back.data(), &small, packed.data(), c), QOV_S_TOOSMALL);
    int64_t tiny = 4;
    EXPECT_EQ(x->compress(x, packed.data(), &tiny, rows.data(), 10000), QOV_S_TOOSMALL);
    u = 10000;
    EXPECT_EQ(x->uncompress(x, back.data(), &u, packed.data(), c / 2), QOV_S_FAILED);
    std::vector<uint8_t> bad = packed;
    bad[2] ^= 0xFF;
    bad[5] ^= 0x55;
    u = 10000;
    EXPECT_NE(x->uncompress(x, back.data(), &u, bad.data(), c), QOV_OK);
    u = 10000;
    EXPECT_EQ(x->uncompress(x, back.data(), &u, packed.data(), -1), QOV_S_BADARG);
    EXPECT_EQ(x->bound(x, -1), -1);
}

TEST_F(Eeam, TheCipherIsAes256CbcOnTheKeysFirst32BytesWithTheSaltAsInitialValue) {
    /* the published AES-256-CBC vector: key, initial value, two plain and cipher blocks */
    std::vector<uint8_t> key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    key.resize(64, 0xA5); /* bytes 32 to 63 take no part */
    const std::vector<uint8_t> iv = hex("000102030405060708090a0b0c0d0e0f");
    const std::vector<uint8_t> plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::vector<uint8_t> want = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    QoveeamCipher* c = make();
    ASSERT_NE(c, nullptr);
    QoveeamKey k{key.data(), 64, iv.data(), 16, {}};
    ASSERT_EQ(x->setKey(c, &k), QOV_OK);
    const uint8_t* out = nullptr;
    int64_t n = 0;
    ASSERT_EQ(x->encrypt(c, plain.data(), 32, &out, &n), QOV_OK);
    ASSERT_EQ(n, 32);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 32), want);
    std::vector<uint8_t> back(32);
    int64_t got = 0, rest = -1;
    ASSERT_EQ(x->decrypt(c, want.data(), 32, back.data(), &got, &rest), QOV_OK);
    EXPECT_EQ(got, 32);
    EXPECT_EQ(rest, 0);
    EXPECT_EQ(back, plain);

    /* without a salt the initial value is 16 zero bytes: another cipher text */
    QoveeamKey bare{key.data(), 64, nullptr, 0, {}};
    ASSERT_EQ(x->setKey(c, &bare), QOV_OK);
    ASSERT_EQ(x->encrypt(c, plain.data(), 32, &out, &n), QOV_OK);
    EXPECT_NE(std::vector<uint8_t>(out, out + 32), want);
    EXPECT_EQ(x->destroy(c), QOV_OK);
}

TEST_F(Eeam, BadNamesLengthsAndKeysAreRefused) {
    QoveeamCipher* c = nullptr;
    EXPECT_EQ(x->create(x, L"AESPAD", 6, nullptr, &c), QOV_S_UNSUPPORTED);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(x->create(x, L"AESNOPAX", 8, nullptr, &c), QOV_S_UNSUPPORTED);
    c = make();
    ASSERT_NE(c, nullptr);
    uint8_t buf[48] = {};
    const uint8_t* out = nullptr;
    int64_t n = 0, rest = 0;
    EXPECT_EQ(x->encrypt(c, buf, 16, &out, &n), QOV_S_BADARG); /* no key yet */
    const uint8_t key[64] = {1};
    QoveeamKey shortKey{key, 31, nullptr, 0, {}};
    EXPECT_EQ(x->setKey(c, &shortKey), QOV_S_BADARG);
    QoveeamKey oddSalt{key, 64, key, 8, {}};
    EXPECT_EQ(x->setKey(c, &oddSalt), QOV_S_BADARG);
    QoveeamKey k{key, 64, nullptr, 0, {}};
    ASSERT_EQ(x->setKey(c, &k), QOV_OK);
    EXPECT_EQ(x->encrypt(c, buf, 17, &out, &n), QOV_S_BADARG);
    ASSERT_EQ(x->encrypt(c, buf, 0, &out, &n), QOV_OK);
    EXPECT_EQ(n, 0);
    uint8_t back[48];
    ASSERT_EQ(x->decrypt(c, buf, 40, back, &n, &rest), QOV_OK);
    EXPECT_EQ(n, 32);
    EXPECT_EQ(rest, 8);
    EXPECT_EQ(x->destroy(c), QOV_OK);
    EXPECT_EQ(x->destroy(nullptr), QOV_OK);
}

}  // namespace
