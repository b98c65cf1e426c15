/*
** Tests of the output-variable counts of the query kinds from the node
** state: a client list of five with two plain variables, a Captain list of
** three, with and without a sensitivity list, on the General and on a
** Captain; the row conversion, and its guard without Captain variables.
*/
#include <gtest/gtest.h>

#include "grid/node/ostrel.h"

namespace {

struct Counts {
    int32_t kind;
    int32_t client;      /* GetClientQryNumOutVars */
    int32_t captain;     /* GetCpnQryNumOutVars */
    int32_t inGeneral;   /* GetQryNumOutVarsInCtx on the General */
    int32_t inCaptain;   /* and on a Captain */
};

TEST(QueryOutVars, EachKindCountsItsListOnBothRoles) {
    NameInfo client[5]{}, captain[3]{}, sensitivity[4]{};
    NodeState ns{};
    ns.outVars = client;
    ns.outVarCount = 5;
    ns.plainVarCount = 2;
    ns.query.captainVars = captain;
    ns.query.captainVarCount = 3;
    const Counts withList[] = {
        {0, 5, 3, 5, 3}, {1, 5, 3, 5, 3}, {2, 3, 3, 5, 3}, {3, 3, 3, 5, 3}, {4, 3, 3, 5, 3},
        {5, 0, 3, 5, 3}, {6, 4, 4, 4, 4}, {7, 0, 3, 5, 3}, {10, 0, 3, 5, 3},
    };
    for (int32_t round = 0; round < 2; ++round) {
        /* the second round's sensitivity query has no list: its counts are 0 */
        ns.query.sensitivityVars = round == 0 ? sensitivity : nullptr;
        ns.query.sensitivityVarCount = 4;
        for (const Counts& c : withList) {
            const bool noList = round == 1 && c.kind == 6;
            EXPECT_EQ(GetClientQryNumOutVars(&ns, c.kind), noList ? 0 : c.client) << c.kind;
            EXPECT_EQ(GetCpnQryNumOutVars(&ns, c.kind), noList ? 0 : c.captain) << c.kind;
            const NameInfo* out = nullptr;
            EXPECT_EQ(GetCpnQryOutVars(&ns, c.kind, &out), noList ? 0 : c.captain) << c.kind;
            EXPECT_EQ(out, captain);
            ns.isGeneral = 1;
            EXPECT_EQ(GetQryNumOutVarsInCtx(&ns, c.kind), noList ? 0 : c.inGeneral) << c.kind;
            ns.isGeneral = 0;
            EXPECT_EQ(GetQryNumOutVarsInCtx(&ns, c.kind), noList ? 0 : c.inCaptain) << c.kind;
        }
    }
    EXPECT_EQ(GetClientOutVars(&ns), client);
}

TEST(QueryOutVars, CaptainRowsBecomeClientRowsGroupByGroup) {
    NameInfo client[2]{}, captain[3]{};
    NodeState ns{};
    ns.outVars = client;
    ns.outVarCount = 2;
    ns.query.captainVars = captain;
    ns.query.captainVarCount = 3;
    /* seven rows: two full groups of three Captain rows */
    EXPECT_EQ(GetQueryRowsToClient(&ns, 0, 7), 4);
    EXPECT_EQ(GetQueryRowsToClient(&ns, 1, 9), 6);
    EXPECT_EQ(GetQueryRowsToClient(&ns, 4, 7), 7);
    EXPECT_EQ(GetQueryRowsToClient(&ns, 6, 7), 7);
    /* without Captain variables nothing is divided */
    ns.query.captainVarCount = 0;
    EXPECT_EQ(GetQueryRowsToClient(&ns, 0, 7), 0);
    EXPECT_EQ(GetClientQryNumOutVars(static_cast<const NodeState*>(nullptr), 0), 0);
}

}  // namespace
