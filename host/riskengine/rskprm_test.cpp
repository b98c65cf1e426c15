/*
** Tests of the host risk engine's parameter-matrix name lists: positions
** handed out in order, a full list, and positions out of range; the row
** hash and the index that finds a stored name, case ignored.
*/
#include <gtest/gtest.h>

#include <string>

#include "riskkit.h"
#include "testkit.h"

namespace {

TEST(ParamMatrixNames, PositionsRunOutAndBadPositionsAreRefused) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskNameList l{};
    EXPECT_EQ(rskpidc(s, &l), -1);   /* not prepared */
    EXPECT_EQ(rskpida(s, &l, "A", 1, 0), 1);
    ASSERT_EQ(rskpidm(s, &l, 2, 0), 0);
    EXPECT_EQ(rskpidc(s, &l), 0);
    ASSERT_EQ(rskpida(s, &l, "ROW1", 4, 0), 0);
    EXPECT_EQ(rskpidc(s, &l), 1);
    EXPECT_EQ(rskpida(s, &l, "X", 1, 2), 1);
    EXPECT_EQ(rskpida(s, &l, "X", 1, -1), 1);
    ASSERT_EQ(rskpida(s, &l, "ROW2", 4, 1), 0);
    EXPECT_EQ(rskpidc(s, &l), -1);   /* full */
    EXPECT_EQ(std::string(l.entries[1].text, static_cast<size_t>(l.entries[1].length)), "ROW2");
    ASSERT_EQ(rskpidm(s, &l, 0, 0), 0);   /* prepared again, empty */
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(rskpidc(s, &l), -1);
}

/* The row hash of the upper-cased name: pairs of bytes, then a last odd one; only 1024 bytes count. */
TEST(ParamMatrixNames, RowHash) {
    struct Case {
        std::string name;
        uint64_t hash;
    } cases[] = {{"A", 1086}, {"ab", 1108872}, {"AB", 1108872}, {"ABC", 1132158379}, {"abc", 1132158379}, {"", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(rskNameHash(c.name.data(), static_cast<int64_t>(c.name.size())), c.hash) << c.name;
    const std::string longName(1100, 'Q');
    EXPECT_EQ(rskNameHash(longName.data(), 1100), rskNameHash(longName.data(), 1024));
    EXPECT_NE(rskNameHash(longName.data(), 1023), rskNameHash(longName.data(), 1024));
}

/*
** A row added is found by its name in any case (NUL-terminated too); a
** name not added, a prefix and a longer name are not; a row replaced is
** found under its new name only; duplicates give the first position.
*/
TEST(ParamMatrixNames, RowIndexFindsAddedRows) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskNameList l{};
    EXPECT_EQ(rskpid(s, &l, "AAA", 3), nullptr); /* not prepared */
    ASSERT_EQ(rskpidm(s, &l, 40, 0), 0);
    for (int32_t i = 0; i < 39; ++i) {
        const std::string n = "Row" + std::to_string(i);
        ASSERT_EQ(rskpida(s, &l, n.data(), static_cast<int64_t>(n.size()), i), 0);
    }
    ASSERT_EQ(rskpida(s, &l, "ROW7", 4, 39), 0);
    struct Case {
        const char* name;
        int64_t len;
        int32_t position; /* -1: none */
    } cases[] = {{"row0", 4, 0}, {"ROW38", 5, 38},  {"Row12", -1, 12}, {"ROW7", 4, 7},
                 {"ROW", 3, -1}, {"ROW120", 6, -1}, {"ROW40", 5, -1},  {"", 0, -1}};
    for (const Case& c : cases) {
        const RiskNameEntry* e = rskpid(s, &l, c.name, c.len);
        if (c.position < 0) EXPECT_EQ(e, nullptr) << c.name;
        else EXPECT_EQ(e, &l.entries[c.position]) << c.name;
    }
    ASSERT_EQ(rskpida(s, &l, "Renamed", 7, 12), 0);
    EXPECT_EQ(rskpid(s, &l, "ROW12", 5), nullptr);
    EXPECT_EQ(rskpid(s, &l, "RENAMED", 7), &l.entries[12]);
}

}  // namespace
