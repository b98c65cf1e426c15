/*
** Portfolio filters on a Captain over a loaded cube of five positions:
** mode-1 exclusions that later mode-2 filters leave standing while each
** mode-2 filter re-evaluates the previous one's, the count without a
** filter, the details bytes, the stress start that includes every
** position, and a cube without positions.
*/
#include "grid/distribution/qovportfcpn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/scenario/qovportf.h"
#include "client/scenario/qovportpert.h"
#include "grid/pricing/posreadcube_test.h"
#include "grid/pricing/qovrskcap.h"

namespace {

NameInfo var(const char* name, uint8_t kind, int32_t width, int32_t offset) {
    NameInfo v{};
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = kind;
    v.attr[0] = width;
    v.attr[1] = offset;
    return v;
}

/*
** The fixture's full rows: Rate at 0 (1.5 1.5 2.5 2.5 missing), Ccy $5 at 8
** (EUR USD EUR + USD), Id $4 at 16 (p000 ... p004). A second cube of the
** compute object holds no positions.
*/
struct Captain {
    postest::Cube cube;
    CaptainNode c{};
    QOVPool* pool = nullptr;
    PortfolioFilter* filter = nullptr;
    std::vector<NameInfo> vars = {var("Rate", 1, 8, 0), var("Ccy", 0, 5, 8), var("Id", 0, 4, 16)};
    Captain() {
        EXPECT_EQ(cube.load(), QOV_OK);
        cube.c.q.shape.cubeCount = 2;
        c.node = &cube.c.ns;
        /* the compute object is the first member of the Captain's pricer record */
        c.pricer = reinterpret_cast<CaptainCompute*>(&cube.c.q);
        QOVPoolParams pp{};
        pool = cube.c.k.h->qovPoolCreate(cube.c.k.h, &pp, L"filters", nullptr);
    }
    ~Captain() {
        portfClean(filter);
        pool->destroy(pool);
    }
    PortfolioFilter* compile(const char* text) {
        filter = portfReset(filter, pool, nullptr, 0, vars.data(), static_cast<int32_t>(vars.size()));
        EXPECT_NE(filter, nullptr);
        EXPECT_EQ(portfSetFilter(filter, text, static_cast<int32_t>(std::strlen(text))), 0);
        EXPECT_EQ(portfParse(filter), 0) << text;
        return filter;
    }
    CubeCtx& first() { return cube.c.cubes[0]; }
    std::vector<int> bytes(const uint8_t* b) { return b == nullptr ? std::vector<int>{} : std::vector<int>(b, b + 5); }
};

TEST(CaptainFilters, ModeOneExclusionsStandWhileEachModeTwoFilterReplacesThePreviousOne) {
    Captain k;
    struct Step {
        int32_t mode;
        const char* text;   /* null: no filter */
        int32_t count;
        std::vector<int> status;
    } steps[] = {
        {PORTF_MODE_PROC, "Ccy = 'EUR'", 2, {0, 1, 0, 1, 1}},
        {PORTF_MODE_QUERY, "Rate > 2", 1, {2, 1, 0, 1, 1}},
        /* p001 passes Rate < 2 but stays out: the procedure's filter excluded it */
        {PORTF_MODE_QUERY, "Rate < 2", 1, {0, 1, 2, 1, 1}},
        {PORTF_MODE_QUERY, nullptr, 2, {0, 1, 0, 1, 1}},
        {PORTF_MODE_PROC, "Id ne 'p002'", 1, {0, 1, 1, 1, 1}},
    };
    k.cube.c.cubes[1].includedCount = 77;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text != nullptr ? s.text : "no filter");
        k.c.portFilterMode = s.mode;
        PortfolioFilter* f = s.text != nullptr ? k.compile(s.text) : nullptr;
        EXPECT_EQ(portfEvaluateCpn(f, &k.c, f != nullptr ? 1 : 0), s.count);
        EXPECT_EQ(k.first().includedCount, s.count);
        EXPECT_EQ(k.bytes(k.first().filterStatus), s.status);
        EXPECT_EQ(k.cube.c.cubes[1].includedCount, 0) << "a cube without positions includes none";
    }
}

TEST(CaptainFilters, TheDetailsFilterMarksEveryPositionOrClearsTheMarksWithoutOne) {
    Captain k;
    k.c.portFilterMode = PORTF_MODE_PROC;
    ASSERT_EQ(portfEvaluateCpn(k.compile("Ccy = 'USD'"), &k.c, 1), 2);
    k.cube.c.cubes[1].detailCount = 77;
    /* every position is read, whatever its status */
    EXPECT_EQ(portfEvaluateCpnDetails(k.compile("Id in ('p000', 'p001', 'p004') and Rate > 1"), &k.c, 1), 2);
    EXPECT_EQ(k.bytes(k.first().detailStatus), (std::vector<int>{0, 0, 2, 2, 2}));
    EXPECT_EQ(k.first().detailCount, 2);
    EXPECT_EQ(portfEvaluateCpnDetails(nullptr, &k.c, 0), 5);
    EXPECT_EQ(k.bytes(k.first().detailStatus), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(k.first().detailCount, 5);
    EXPECT_EQ(k.cube.c.cubes[1].detailCount, 77) << "a cube without positions keeps its count";
    EXPECT_EQ(k.bytes(k.first().filterStatus), (std::vector<int>{1, 0, 1, 1, 0})) << "details leave the statuses";
}

TEST(CaptainFilters, AStressRunStartsWithEveryPositionIncludedAndOtherRunsLeaveTheStatuses) {
    Captain k;
    k.c.portFilterMode = PORTF_MODE_PROC;
    ASSERT_EQ(portfEvaluateCpn(k.compile("Rate > 2"), &k.c, 1), 2);
    k.cube.c.cubes[1].includedCount = 77;
    k.cube.c.q.stressMode = 0;
    EXPECT_EQ(portfInitCpn(&k.c), 0);
    EXPECT_EQ(k.bytes(k.first().filterStatus), (std::vector<int>{1, 1, 0, 0, 1}));
    EXPECT_EQ(k.first().includedCount, 2);
    k.cube.c.q.stressMode = 1;
    EXPECT_EQ(portfInitCpn(&k.c), 0);
    EXPECT_EQ(k.bytes(k.first().filterStatus), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(k.first().includedCount, 5);
    EXPECT_EQ(k.cube.c.cubes[1].includedCount, 77);
    EXPECT_EQ(k.cube.c.cubes[1].filterStatus, nullptr);
}

/*
** The overlap check: three filters marked position by position, the
** positions passing two or more reported in row order with their InstID
** and membership bytes. A position whose exclusion byte is 1 is never
** marked, and without an InstID variable the ids are blanks.
*/
TEST(CaptainFilters, TheOverlapCheckReportsThePositionsThatPassTwoFiltersOrMore) {
    const std::string blank(PORTF_INSTID_CHARS, ' ');
    auto id = [&](const char* v) { return std::string(v) + blank.substr(std::strlen(v)); };
    struct Case {
        const char* what;
        bool excludeThird;
        bool instid;
        std::vector<std::string> ids;
        std::vector<int> members;
    } cases[] = {
        {"every position", false, true, {id("p000"), id("p002")}, {1, 0, 1, 1, 1, 1}},
        {"p002 excluded", true, true, {id("p000")}, {1, 0, 1}},
        {"no InstID variable", false, false, {blank, blank}, {1, 0, 1, 1, 1, 1}},
    };
    const char* filters[] = {"Ccy = 'EUR'", "Rate > 2", "Id ne 'p003'"};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Captain k;
        const uint8_t excluded[5] = {0, 0, 1, 0, 0};
        if (t.excludeThird) k.first().excluded = excluded;
        if (t.instid) k.vars.push_back(var("instid", 0, 4, 16));
        PortfOverlap o{};
        ASSERT_EQ(portfOverlapStart(&o, &k.c, 3), 0);
        EXPECT_EQ(o.cubes, 2);
        EXPECT_EQ(o.marks[1], nullptr) << "a cube without positions has no matrix";
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(portfOverlapMark(&o, &k.c, k.compile(filters[i]), i), 0);
        ASSERT_EQ(portfOverlapCollect(&o, &k.c, k.vars.data(), static_cast<int32_t>(k.vars.size())), 0);
        ASSERT_EQ(o.count, static_cast<int32_t>(t.ids.size()));
        for (int32_t r = 0; r < o.count; ++r)
            EXPECT_EQ(std::string(o.ids + r * PORTF_INSTID_CHARS, PORTF_INSTID_CHARS), t.ids[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(std::vector<int>(o.members, o.members + 3 * o.count), t.members);
        portfOverlapFree(&o, &k.c);
        EXPECT_EQ(o.marks, nullptr);
    }
}

TEST(CaptainFilters, AnOverlapCheckWithoutFiltersOrWithOneFilterReportsNoPositions) {
    Captain k;
    for (int32_t filters : {0, 1}) {
        PortfOverlap o{};
        ASSERT_EQ(portfOverlapStart(&o, &k.c, filters), 0);
        if (filters == 1) {
            EXPECT_EQ(portfOverlapMark(&o, &k.c, k.compile("Rate > 0"), 0), 0);
        }
        ASSERT_EQ(portfOverlapCollect(&o, &k.c, k.vars.data(), static_cast<int32_t>(k.vars.size())), 0);
        EXPECT_EQ(o.count, 0) << filters;
        EXPECT_EQ(o.ids, nullptr);
        portfOverlapFree(&o, &k.c);
    }
}

/*
** With base portfolio perturbations (Rate + 1 on every position) a query's
** filter sees each row as they leave it, on a copy; the procedure's own
** filter and a later pass without perturbations see the stored rows.
*/
TEST(CaptainFilters, AQueryFilterSeesTheBasePerturbedRowsAndTheStoredRowsStayAsTheyWere) {
    struct Step {
        int32_t mode;
        int32_t count;
        std::vector<int> status;
    } const steps[] = {
        {PORTF_MODE_QUERY, 2, {2, 2, 0, 0, 2}},
        {PORTF_MODE_PROC, 0, {1, 1, 1, 1, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        Captain k;
        Exported_QOVHandle = k.cube.c.k.h;
        QovrskPrivate& q = k.cube.c.q;
        PortPertSet* set = ppertReset(nullptr, 0, k.pool, nullptr, k.vars.data(), static_cast<int32_t>(k.vars.size()),
                                      q.threadCount, 1);
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(ppertSetBasePerturb(0, nullptr, set, 0, PPERT_KIND_BASE, 0, 1.0, std::nan(""), std::nan(""), nullptr,
                                      PPERT_CHANGE_ADD, PPERT_RULE_NONE, 0, nullptr),
                  0);
        ASSERT_EQ(ppertGenerate(set, 0, 0), QOV_OK);
        q.portfolioPerturbs = set;
        k.c.portFilterMode = s.mode;
        EXPECT_EQ(portfEvaluateCpn(k.compile("Rate > 3"), &k.c, 1), s.count);
        EXPECT_EQ(k.bytes(k.first().filterStatus), s.status);
        q.portfolioPerturbs = nullptr;
        ppertClean(set);
        k.c.portFilterMode = PORTF_MODE_QUERY;
        EXPECT_EQ(portfEvaluateCpn(k.compile("Rate > 2 and Rate < 3"), &k.c, 1), s.mode == PORTF_MODE_QUERY ? 2 : 0)
            << "the stored rates";
    }
}

}  // namespace
