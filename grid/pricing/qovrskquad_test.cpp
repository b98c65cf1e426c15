/*
** Where the delta-gamma variables of a position row begin, and the start
** buffer made from there to the row's end: the laid-out offsets when the
** layout exists (its smallest, "_RFNUM" included), else the first variable
** of the scan's names ("_RFNUM" is not one of them); blanks with the
** missing value at each numeric variable; a row without such variables,
** or one that begins at offset 0, has none, and that is remembered.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/node/ostrel.h"
#include "grid/pricing/qovrsk.h"
#include "testkit.h"

namespace {

NameInfo var(const char* name, uint8_t kind, int32_t length, int32_t offset) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = kind;
    v.attr[0] = length;
    v.attr[1] = offset;
    return v;
}

TEST(QuadStartBuffer, TheSmallestQuadraticOffsetStartsABufferOfBlanksAndMissingValues) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"quad", nullptr);
    const std::vector<NameInfo> row = {var("ID", 0, 8, 0),          var("NOTIONAL", 1, 8, 8),   var("_RFNUM", 1, 8, 16),
                                       var("_GAMMATYPE", 1, 8, 24), var("_BASEVALUE", 1, 8, 32), var("_RFNAME_1", 0, 8, 40),
                                       var("_RFVALUE_1", 1, 8, 48), var("_DELTA_1", 1, 8, 56),   var("_GAMMA_1", 1, 8, 64)};
    const std::vector<NameInfo> plain = {var("ID", 0, 8, 0), var("NOTIONAL", 1, 8, 8), var("_GAMMATYPES", 1, 8, 16)};
    const std::vector<NameInfo> atZero = {var("_DELTA_1", 1, 8, 0), var("NOTIONAL", 1, 8, 8)};
    struct Case {
        const char* name;
        const std::vector<NameInfo>* vars;
        bool layout;
        int32_t offset, var;
    } cases[] = {
        {"laid out: the smallest of the seven, _RFNUM", &row, true, 16, 2},
        {"not laid out: the first name of the scan, _GAMMATYPE", &row, false, 24, 3},
        {"no quadratic variable (a longer name is not one)", &plain, false, -1, -1},
        {"the first at offset 0", &atZero, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeState ns{};
        ns.posVars = const_cast<NameInfo*>(c.vars->data());
        ns.posVarCount = static_cast<int32_t>(c.vars->size());
        QuadLayout layout{};
        const int32_t offsets[7] = {24, 16, 32, 40, 48, 56, 64};
        std::memcpy(layout.offsets, offsets, sizeof offsets);
        QovrskPrivate q{};
        q.node = &ns;
        q.pool = pool;
        q.rowsStoredWhole = 1;
        q.maxStoredRowLength = 72;
        q.quad = c.layout ? &layout : nullptr;
        int32_t v = 99;
        EXPECT_EQ(getMinQuadOffset(&q, &v), c.offset);
        EXPECT_EQ(v, c.var);
        const uint8_t* b = quadSetInitBuffer(&q);
        if (c.offset < 0) {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(q.quadInitStart, -1) << "remembered as absent";
            EXPECT_EQ(quadSetInitBuffer(&q), nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(q.quadInitStart, c.offset);
        ASSERT_EQ(q.quadInitLength, 72 - c.offset);
        EXPECT_EQ(quadSetInitBuffer(&q), b) << "made once";
        for (const NameInfo& x : *c.vars) {
            const int32_t at = x.attr[1] - c.offset;
            if (at < 0) continue;
            if (x.kind == 0) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + at), 8), std::string(8, ' ')) << x.name;
                continue;
            }
            double d = 0;
            std::memcpy(&d, b + at, 8);
            EXPECT_TRUE(d != d) << x.name;
        }
    }
    pool->destroy(pool);
}

}  // namespace
