/*
** Packed key values: the key length, values of numeric and text variables
** with their zero filler, left-out variables, levels without a value, the
** compacted form with a fixed level, and one key for 0.0 and -0.0.
*/
#include "grid/merge/qovcapmerge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/query/qovrskccvars.h"
#include "testkit.h"

namespace {

struct Keys {
    qovt::Kernel k;
    QOVPool* pool = nullptr;
    OSTREL_OPTIONS o{};
    NameInfo vars[3]{};
    CCVarLevels* s = nullptr;
    Keys() {
        QOVPoolParams pp{};
        pool = k.h->qovPoolCreate(k.h, &pp, L"test", nullptr);
        o.runType = OSTREL_TASK_QUERY;
        const int32_t kind[3] = {1, 0, 0}, length[3] = {8, 5, 8};
        for (int32_t v = 0; v < 3; ++v) {
            memset(vars[v].name, ' ', 32);
            vars[v].kind = static_cast<uint8_t>(kind[v]);
            vars[v].attr[0] = length[v];
        }
        s = qovrskccInit(k.h, pool, 3, 0, vars, nullptr, &o, 0, nullptr);
    }
    ~Keys() {
        qovrskccClean(s);
        pool->destroy(pool);
    }
    std::string key(const int32_t* levels) {
        std::vector<uint8_t> out(static_cast<size_t>(qovcapKeyLength(s, levels)), 0);
        GetKeyValues(s, levels, out.data());
        return std::string(out.begin(), out.end());
    }
};

std::string hexOf(const std::string& b) {
    cbftest::MemFile f;
    f.put(0, b.data(), static_cast<int64_t>(b.size()));
    return f.hex();
}

TEST(PackedKeys, NumericAndTextValuesWithFillerLeftOutVariablesAndMissingLevels) {
    Keys k;
    ASSERT_NE(k.s, nullptr);
    const double x = 2.0;
    ASSERT_EQ(qovrskccMerge(k.s, 0, &x, 0, 0), 0);
    ASSERT_EQ(qovrskccMerge(k.s, 1, "ABCDE", 0, 0), 0);
    ASSERT_EQ(qovrskccMerge(k.s, 2, "EIGHTBYT", 0, 0), 0);
    ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
    const int32_t all[3] = {0, 0, 0}, none[3] = {-2, -2, -2}, textOnly[3] = {-2, 0, -2}, unknown[3] = {5, 3, -2};
    EXPECT_EQ(qovcapKeyLength(k.s, all), 24);
    EXPECT_EQ(qovcapKeyLength(k.s, none), 0);
    EXPECT_EQ(hexOf(k.key(all)), cbftest::hexOf("0000000000000040 4142434445000000 4549474854425954"));
    EXPECT_EQ(hexOf(k.key(textOnly)), cbftest::hexOf("4142434445000000")) << "length 5 takes 8, the last 3 zero";
    EXPECT_EQ(hexOf(k.key(unknown)), cbftest::hexOf("0000000000feffff 2020202020000000")) << "missing value, blanks";

    const int32_t classIndex[3] = {0, -1, -2}, grouping[1] = {0};
    std::vector<uint8_t> out(16, 0);
    GetKeyValuesCompacted(k.s, classIndex, grouping, out.data());
    EXPECT_EQ(std::string(out.begin(), out.end()), k.key(textOnly).insert(0, k.key(all).substr(0, 8)))
        << "the fixed level 0 packs its value whatever the list holds";
}

TEST(PackedKeys, PlusAndMinusZeroInEitherOrderGiveOneKey) {
    std::string keys[2];
    const double orders[2][2] = {{0.0, -0.0}, {-0.0, 0.0}};
    for (int32_t i = 0; i < 2; ++i) {
        Keys k;
        ASSERT_NE(k.s, nullptr);
        int32_t first[3] = {0, -2, -2}, second[3] = {0, -2, -2};
        uint8_t a[8], b[8];
        memcpy(a, &orders[i][0], 8);
        memcpy(b, &orders[i][1], 8);
        ASSERT_EQ(qovrskccNormalizeLevelKeys(k.s, first, a, 8), QOV_OK);
        ASSERT_EQ(qovrskccNormalizeLevelKeys(k.s, second, b, 8), QOV_OK);
        ASSERT_EQ(qovrskccDoneNormalize(k.s), QOV_OK);
        EXPECT_EQ(first[0], second[0]);
        EXPECT_EQ(k.key(first), k.key(second));
        keys[i] = k.key(first);
    }
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(keys[0], std::string(8, '\0'));
}

}  // namespace
