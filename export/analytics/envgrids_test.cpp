/*
** Tests of the TIMEGRID, TABLE_REF / CFDATA and HIERARCHY rows of the
** analytics-server export, through its driver: interval words and whole
** numbers of the points, scenario cash flows of value data, without legs
** or without market data, and the hierarchies of the project's
** cross-classification with and without the all-keys switch.
*/
#include "envgrids.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"
#include "hostsession.h"

namespace {

using Row = std::vector<std::string>; /* NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES, TABLEREF */

constexpr int32_t kTimeGridType = 18;
constexpr int32_t kMarketDataType = 40;
constexpr int32_t kScenCfType = 45;
constexpr int32_t kCrossClassType = 37;
constexpr int32_t kProjectType = 30;

class EnvGrids : public EnvTableRun {
  protected:
    template <typename T>
    T* payload(int32_t type, const char* name) {
        auto* p = static_cast<T*>(rs->pool->alloc(rs->pool, sizeof(T), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = kit->object(type, name);
        o->loadState = RSK_LOAD_COMPLETE;
        o->payload = p;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return p;
    }
    void grid(const char* name, const std::vector<std::pair<double, int32_t>>& points) {
        auto* g = payload<RiskTimeGrid>(kTimeGridType, name);
        for (const auto& [amount, unit] : points) {
            auto* p = static_cast<RiskGridPoint*>(rs->pool->alloc(rs->pool, sizeof(RiskGridPoint), QOV_ALLOC_ZERO));
            p->amount = amount;
            p->unit = unit;
            if (g->last != nullptr) g->last->next = p;
            else g->points = p;
            g->last = p;
            ++g->count;
        }
    }
    void marketData(const char* name, const char* table) {
        auto* d = payload<RiskMarketData>(kMarketDataType, name);
        d->type = 3;
        std::strcpy(d->tableBuf, table);
        d->tableLen = static_cast<int32_t>(std::strlen(table));
        d->table = d->tableBuf;
    }
    RiskNameNode* node(const char* name) {
        auto* n = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
        std::strcpy(n->buf, name);
        n->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), n->buf};
        return n;
    }
    void cashFlow(const char* name, char valueFlag, char keyCase, const char* market,
                  const std::vector<const char*>& legs) {
        auto* f = payload<RiskScenarioCf>(kScenCfType, name);
        f->valueFlag = valueFlag;
        f->keyCase = keyCase;
        std::strcpy(f->marketDataBuf, market);
        f->marketData = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(market)), f->marketDataBuf};
        for (const char* l : legs) {
            RiskNameNode* n = node(l);
            if (f->legsTail != nullptr) f->legsTail->next = n;
            else f->legs = n;
            f->legsTail = n;
        }
    }
    /* A project of that cross-classification with hierarchies of those class variables. */
    void crossClass(const char* name, const std::vector<std::vector<const char*>>& hierarchies) {
        RiskObjectHeader* o = kit->object(kCrossClassType, name);
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rskccsd(rs, &o->payload, &o->usn, nullptr, nullptr, o), 0);
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kCrossClassType, 0), &o->name, o), 0);
        auto* cc = static_cast<RiskCrossClass*>(o->payload);
        for (const auto& vars : hierarchies) {
            RiskHierarchy* h = nullptr;
            ASSERT_EQ(rskccsa(rs, cc, &h), 0);
            for (const char* v : vars) {
                const NameValue n = text(v);
                ASSERT_EQ(rskhier(rs, cc, h, &n, 0), 0);
            }
        }
        auto* p = payload<RiskProject>(kProjectType, "PROJ");
        std::strcpy(p->crossClassBuf, name);
        p->crossClass = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), p->crossClassBuf};
    }
    std::vector<int32_t> notes() { return qovt::hostMessageNumbers(976); }
};

/* Points (3, month), (1, year), (2, week), a number 2.9 written as 2, every other unit code a week, and a grid without points. */
TEST_F(EnvGrids, TimeGridsGiveAWordAndAWholeNumberPerPoint) {
    grid("QTR", {{3, 3}, {1, 4}, {2, 2}});
    grid("MIXED", {{2.9, 1}, {-1.5, 5}, {4, 0}, {7, 9}});
    grid("EMPTY", {});
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"QTR", "TIMEGRID", "", R"({"timeGrid":{"intervals":["MONTH","YEAR","WEEK"],"numbers":[3,1,2]}})", ""},
        {"MIXED", "TIMEGRID", "", R"({"timeGrid":{"intervals":["DAY","HOUR","WEEK","WEEK"],"numbers":[2,-1,4,7]}})",
         ""},
        {"EMPTY", "TIMEGRID", "", R"({"timeGrid":{"intervals":[],"numbers":[]}})", ""},
    };
    EXPECT_EQ(tableRows("TIMEGRID"), want);
}

/*
** Scenario cash flows: legs and the key case with the table of their
** market data; one of value data passed over with 976/287; one without
** legs noted with 976/290 and written; one whose market data do not exist
** passed over without a note; the all-keys switch writes the case flag.
*/
TEST_F(EnvGrids, ScenarioCashFlowsReferenceTheTableOfTheirMarketData) {
    marketData("CFMD", "WORK.CFTAB");
    cashFlow("LEGS", '1', 'S', "CFMD", {"Fixed", "Float"});
    cashFlow("VALUES", '2', ' ', "CFMD", {"maturity"});
    cashFlow("NOLEGS", '1', 'I', "CFMD", {});
    cashFlow("LOST", '1', 'I', "NOSUCH", {"Leg"});
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"LEGS", "TABLE_REF", "CFDATA", R"({"dataAttr":{"isCaseSensitive":true,"legNames":["Fixed","Float"]}})",
         "WORK.CFTAB"},
        {"NOLEGS", "TABLE_REF", "CFDATA", R"({"dataAttr":{}})", "WORK.CFTAB"},
    };
    EXPECT_EQ(tableRows("TABLE_REF"), want);
    const std::vector<int32_t> n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), 287), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), 290), 1);
    EXPECT_EQ(tableRows("LIBREF").size(), 1u) << "one library for both rows";

    qovt::clearHostRecords();
    ctx.server.debugJson = 1;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> rows = tableRows("TABLE_REF");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][3], R"({"dataAttr":{"isCaseSensitive":false}})");
}

/* Three hierarchies: named by place, the first the default; the all-keys switch adds the label and every default flag. */
TEST_F(EnvGrids, TheProjectsHierarchiesListTheirClassVariablesLevelByLevel) {
    crossClass("CC", {{"Region", "Country"}, {"Sector"}, {}});
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, "PROJ", 4), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"0", "HIERARCHY", "", R"({"hierarchy":{"default":true,"classVars":["Region","Country"]}})", ""},
        {"1", "HIERARCHY", "", R"({"hierarchy":{"classVars":["Sector"]}})", ""},
        {"2", "HIERARCHY", "", R"({"hierarchy":{"classVars":[]}})", ""},
    };
    EXPECT_EQ(tableRows("HIERARCHY"), want);

    qovt::clearHostRecords();
    ctx.server.debugJson = 1;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, "PROJ", 4), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> all = tableRows("HIERARCHY");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1][3], R"({"hierarchy":{"label":"","default":false,"classVars":["Sector"]}})");
    /* without a project there is no cross-classification to describe */
    qovt::clearHostRecords();
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0);
    EXPECT_TRUE(tableRows("HIERARCHY").empty());
}

}  // namespace
