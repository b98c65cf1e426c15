/*
** Tests of the host risk engine's parameter-matrix name lists: positions
** handed out in order, a full list, and positions out of range.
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

}  // namespace
