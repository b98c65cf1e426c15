/*
** The pre-pass statistics rows of a post-variable query mapped onto the
** Captains' order: with and without a profit-and-loss variable, with
** variables only the General derives and plain variables in the list, in
** place and into rows of their own.
*/
#include "grid/query/ostrelgqdist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/query/ostrelgq.h"
#include "grid/stats/ostrelgt.h"

namespace {

NameInfo outVar(const char* name, uint32_t flags) {
    NameInfo v{};
    memset(v.name, ' ', 32);
    memcpy(v.name, name, strlen(name));
    v.attr[3] = static_cast<int32_t>(flags);
    return v;
}

const NameInfo kV0 = outVar("V0", OV_CAPTAIN_8M | 3u);
const NameInfo kV1 = outVar("V1", OV_CAPTAIN_8M | 6u);
const NameInfo kPlDerived = outVar("PL", OV_DERIVED | static_cast<uint32_t>(OUTVAR_PNL) | 5u);
const NameInfo kPlCaptain = outVar("PL", OV_CAPTAIN_8M | static_cast<uint32_t>(OUTVAR_PNL) | 5u);
const NameInfo kPlain = outVar("QTY", 13u);

constexpr int64_t kRow = 16;
constexpr int32_t kGroups = 2;

/* Row r of a buffer marked with its tag and number: the row it came from shows after a move. */
std::vector<uint8_t> rows(int32_t count, char tag) {
    std::vector<uint8_t> b(static_cast<size_t>(count * kRow));
    for (int32_t r = 0; r < count; ++r) {
        const std::string mark = std::string(1, tag) + std::to_string(r);
        memset(b.data() + r * kRow, '.', kRow);
        memcpy(b.data() + r * kRow, mark.data(), mark.size());
    }
    return b;
}
std::string rowAt(const std::vector<uint8_t>& b, int32_t r) {
    std::string s(reinterpret_cast<const char*>(b.data() + r * kRow), kRow);
    return s.substr(0, s.find('.'));
}

struct MapCase {
    const char* what;
    std::vector<NameInfo> vars;
    bool inPlace;                      /* the target rows are the pre-pass rows */
    std::vector<std::string> want;     /* the target rows of both groups afterwards */
};

TEST(PostvarRowMap, CaptainRowsTakeTheirVariablesRowsAndTheMarkToMarketRowTheProfitAndLossRow) {
    const MapCase cases[] = {
        {"no profit and loss, in place: nothing moves", {kV0, kV1}, true, {"p0", "p1", "p2", "p3"}},
        {"no profit and loss, rows of their own", {kV0, kV1}, false, {"p0", "p1", "p2", "p3"}},
        {"a derived profit-and-loss variable", {kV0, kV1, kPlDerived}, false, {"p2", "p1", "p5", "p4"}},
        {"a plain variable has no pre-pass row", {kV0, kPlain, kV1, kPlDerived}, false, {"p2", "p1", "p5", "p4"}},
        {"a Captain-side profit-and-loss variable, in place", {kPlCaptain, kV0, kV1}, true, {"p0", "p0", "p2", "p3", "p3", "p5"}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = static_cast<int32_t>(c.vars.size());
        const int32_t b = OutVarsClientCount(c.vars.data(), n, QK_PREPASS);
        const int32_t a = OutVarsCaptainSide(c.vars.data(), n, nullptr);
        std::vector<uint8_t> pre = rows(kGroups * b, 'p');
        std::vector<uint8_t> own = rows(kGroups * a, 'c');
        std::vector<uint8_t>& target = c.inPlace ? pre : own;
        MapHeaderStatsForPV(c.vars.data(), n, pre.data(), kGroups * b, target.data(), kRow);
        ASSERT_EQ(c.want.size(), static_cast<size_t>(kGroups * a));
        for (int32_t r = 0; r < kGroups * a; ++r) EXPECT_EQ(rowAt(target, r), c.want[static_cast<size_t>(r)]) << "row " << r;
        if (!c.inPlace) {
            for (int32_t r = 0; r < kGroups * b; ++r) EXPECT_EQ(rowAt(pre, r), "p" + std::to_string(r)) << "the pre-pass rows stay";
        }
    }
}

}  // namespace
