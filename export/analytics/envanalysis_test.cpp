/*
** Tests of the project's rows of the analytics-server export, through its
** driver: the ANALYSIS row of the default, Monte Carlo, historical and
** delta-normal analyses with their members in order, the built-in output
** variables after it, the method lists, and the market data sources
** described once each, as TABLE_REF or as the states of a scenario
** simulation.
*/
#include "envanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"
#include "hostsession.h"

namespace {

using Row = std::vector<std::string>; /* NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES, TABLEREF */

constexpr int32_t kProjectType = 30;
constexpr int32_t kAnalysisType = 34;
constexpr int32_t kMarketDataType = 40;

double missing() { return __builtin_nan(""); }

class EnvAnalyses : public EnvTableRun {
  protected:
    RiskProject* project = nullptr;
    void SetUp() override {
        EnvTableRun::SetUp();
        project = payload<RiskProject>(kProjectType, "PROJ");
    }
    template <typename T>
    T* payload(int32_t type, const char* name) {
        auto* p = static_cast<T*>(rs->pool->alloc(rs->pool, sizeof(T), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = kit->object(type, name);
        o->loadState = RSK_LOAD_COMPLETE;
        o->payload = p;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return p;
    }
    RiskNameNode* node(const char* name) {
        auto* n = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
        std::strcpy(n->buf, name);
        n->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), n->buf};
        return n;
    }
    void append(RiskNameChain& c, const char* name) {
        RiskNameNode* n = node(name);
        if (c.tail != nullptr) c.tail->next = n;
        else c.head = n;
        c.tail = n;
        ++c.count;
    }
    RiskAnalysis* analysis(const char* name, int32_t type) {
        auto* a = payload<RiskAnalysis>(kAnalysisType, name);
        a->type = type;
        a->sim.wishart = a->sim.stressParm = a->sim.lambda = missing();
        a->sim.startDate = a->sim.endDate = missing();
        append(project->analyses, name);
        return a;
    }
    void horizons(RiskAnalysis* a, std::vector<int32_t> h) {
        a->sim.horizonCount = static_cast<int32_t>(h.size());
        a->sim.horizons = static_cast<int32_t*>(rs->pool->alloc(rs->pool, 4 * h.size(), 0));
        std::memcpy(a->sim.horizons, h.data(), 4 * h.size());
    }
    RiskMarketData* market(const char* name, int32_t type, const char* table) {
        auto* d = payload<RiskMarketData>(kMarketDataType, name);
        d->type = type;
        std::strcpy(d->tableBuf, table);
        d->tableLen = static_cast<int32_t>(std::strlen(table));
        d->table = d->tableBuf;
        return d;
    }
    void projectSource(const char* name) {
        auto* r = static_cast<RiskDataSetRef*>(rs->pool->alloc(rs->pool, sizeof(RiskDataSetRef), QOV_ALLOC_ZERO));
        std::strcpy(r->nameBuf, name);
        r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), r->nameBuf};
        if (project->marketDataTail != nullptr) project->marketDataTail->next = r;
        else project->marketData = r;
        project->marketDataTail = r;
        ++project->marketDataCount;
    }
    int32_t run() { return ExportRiskMetadataToUkx(&ctx, "PROJ", 4); }
    std::vector<int32_t> notes() { return qovt::hostMessageNumbers(976); }
    /* The rows before the OPTIONS and PROJECT rows: the project's own sections. */
    std::vector<Row> projectRows() {
        std::vector<Row> out;
        for (const Row& r : tableRows()) {
            if (r[1] == "OPTIONS" || r[1] == "PROJECT") break;
            out.push_back(r);
        }
        return out;
    }
};

/* Without an analysis: "_default_" of type MTM with an empty horizon list; an exposure-weighted computed variable brings the Exposure row. */
TEST_F(EnvAnalyses, AProjectWithoutAnAnalysisGetsTheDefaultOne) {
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    EXPECT_EQ(projectRows(),
              (std::vector<Row>{{"_default_", "ANALYSIS", "",
                                 R"({"analysisAttr":{"type":"MTM","horAttr":{"horizonNumbers":[]}}})", ""}}));
    auto* w = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
    rsk_object_names(&w->h);
    rskname(rs, &w->h.name, "WEIGHTED", 8);
    w->h.type = 12;
    w->kind = 7;
    w->weight = 2;
    rs->variables.head = rs->variables.tail = &w->h;
    rs->variables.count = 1;
    qovt::clearHostRecords();
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = projectRows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1][0], "Exposure");
    EXPECT_EQ(got[1][1], "VARIABLE");
    EXPECT_EQ(got[1][2], "PRICE");
}

/*
** A Monte Carlo analysis of code 15 is written as 7 (GENSIM, every
** horizon); generator 4 is the server's TWISTER with antithetic draws;
** its interval, alignment and horizons; its PL flag brings the PL row.
*/
TEST_F(EnvAnalyses, AMonteCarloAnalysisWithItsDrawsGeneratorAndHorizons) {
    RiskAnalysis* a = analysis("MC", 15);
    a->sim.draws = 1000;
    a->sim.seed = 12345;
    a->sim.generator = 4;
    a->sim.pl = 1;
    std::memcpy(a->sim.interval, "WEEKDAY", 7);
    a->sim.intervalLen = 7;
    a->sim.align = 'E';
    a->pivot = 1;
    horizons(a, {1, 10});
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = projectRows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Row{"MC", "ANALYSIS", "",
                           R"({"analysisAttr":{"type":"GENSIM","nDraws":1000,"seed":12345,"generator":"TWISTER",)"
                           R"("useAntithetic":true,"generateAllHorizons":true,"usePivoting":true,)"
                           R"("horAttr":{"interval":"WEEKDAY","align":"E","horizonNumbers":[1,10]}}})",
                           ""}));
    EXPECT_EQ(a->type, 7);
    EXPECT_EQ(got[1][0], "PL");
}

/* A historical simulation writes its dates and none of the covariance members; generator 0 no generator. */
TEST_F(EnvAnalyses, AHistoricalSimulationWritesItsDatesOnly) {
    RiskAnalysis* a = analysis("HS", 8);
    a->sim.draws = 250;
    a->sim.startDate = 23376; /* 2024-01-01 */
    a->sim.historicalOverlap = 1;
    a->shrinkage = 1;
    a->sim.lambda = 0.94;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    EXPECT_EQ(projectRows().at(0)[3], R"({"analysisAttr":{"type":"HISTSIM","nDraws":250,"seed":0,)"
                                      R"("useOverlappingData":true,"startDate":"2024-01-01",)"
                                      R"("horAttr":{"horizonNumbers":[]}}})");
}

/*
** A delta-normal analysis: the session's bounds (1e-6 and 1e-4 by default) and no horizon list; its one source
** first, then of the project's sources the first current one (the second
** passed over) and the first of another kind, each described once.
*/
TEST_F(EnvAnalyses, ADeltaNormalAnalysisAndTheProjectsSourcesEachOnce) {
    RiskAnalysis* a = analysis("DN", 10);
    std::strcpy(a->deltaInputBuf, "COV");
    a->deltaInput = NameValue{RSK_NAME_MAX, 3, a->deltaInputBuf};
    market("COV", 5, "WORK.COVT")->tolerance = 1e-6;
    market("CUR1", 3, "WORK.CUR1T")->flags = RSK_MD_VERIFIED;
    market("CUR2", 3, "WORK.CUR2T");
    market("HIST", 1, "WORK.HISTT")->tolerance = 1e-8;
    for (const char* s : {"CUR1", "CUR2", "COV", "HIST"}) projectSource(s);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"DN", "ANALYSIS", "",
         R"({"analysisAttr":{"type":"DNORM","hlowerbound":0.000001,"epsilon":0.0001,"horAttr":{}}})", ""},
        {"COV", "TABLE_REF", "MARKET", R"({"mktAttr":{"type":"COVARIANCE","choleskyTolerance":0.000001}})",
         "WORK.COVT"},
        {"CUR1", "TABLE_REF", "MARKET", R"({"mktAttr":{"type":"CURRENT","psdVerified":true}})", "WORK.CUR1T"},
    };
    EXPECT_EQ(projectRows(), want);
}

/* The sources a scenario simulation lists are its states; a CHANGES source stays market data. */
TEST_F(EnvAnalyses, AScenarioSimulationsSourcesAreItsStatesTables) {
    RiskAnalysis* a = analysis("SC", 9);
    a->sim.draws = 3;
    horizons(a, {1});
    for (const char* s : {"STATES", "CHG"}) {
        RiskNameNode* n = node(s);
        if (a->inputDataTail != nullptr) a->inputDataTail->next = n;
        else a->inputData = n;
        a->inputDataTail = n;
    }
    market("STATES", 6, "WORK.ST");
    market("CHG", 7, "WORK.CH");
    std::memcpy(project->currency, "EUR", 3);
    project->runDate = 23376;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = projectRows();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], (Row{"STATES", "STATES_TABLE", "SIMULATION",
                           R"({"valuesAttr":{"nDraws":3,"asOfDate":23376.0,"numeraire":"EUR",)"
                           R"("analysis":{"name":"SC","horAttr":{"horizonNumbers":[1]}}}})",
                           "WORK.ST"}));
    EXPECT_EQ(got[2], (Row{"CHG", "TABLE_REF", "MARKET", R"({"mktAttr":{"type":"CHANGES"}})", "WORK.CH"}));
}

/*
** Method lists: PREQUERY with its names and its methods table, an empty
** list writes nothing; TRANS the first method of each transformation set
** (a linear transformation names none, a set that does not exist gives
** nothing).
*/
TEST_F(EnvAnalyses, MethodListsAndTransformations) {
    append(project->preQueryMethods, "Pre1");
    append(project->preQueryMethods, "Pre2");
    auto* set = payload<RiskRftSet>(38, "RFT");
    auto item = [this](int32_t type, const char* name) {
        auto* i = static_cast<RiskRftItem*>(rs->pool->alloc(rs->pool, sizeof(RiskRftItem), QOV_ALLOC_ZERO));
        i->type = type;
        std::strcpy(i->nameBuf, name);
        i->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), i->nameBuf};
        return i;
    };
    set->items = item(RSK_RFT_LINEAR, "PMX1");
    set->items->next = item(RSK_RFT_METHOD, "Shift");
    set->items->next->next = item(RSK_RFT_METHOD, "Later");
    set->count = 3;
    append(project->rftSets, "RFT");
    append(project->rftSets, "NOSUCH");
    char lib[] = "casuser", member[] = "methods";
    ctx.server.methodLib = lib;
    ctx.server.methodMember = member;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = projectRows();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0],
              (Row{"", "METHOD_LIST", "PREQUERY", R"({"methList":{"methods":["Pre1","Pre2"]}})", "casuser.methods"}));
    EXPECT_EQ(got[1], (Row{"", "METHOD_LIST", "TRANS", R"({"methList":{"methods":["Shift"]}})", "casuser.methods"}));
}

/*
** A sensitivity analysis: a blank analysis of its name with its bounds,
** cross gammas and factors ("_date_" for theta); numeric derivatives and
** an instrument restriction are noted (976/252, 976/253).
*/
TEST_F(EnvAnalyses, ASensitivityAnalysisNamesItsFactors) {
    RiskAnalysis* a = analysis("SENS", 2);
    a->riskFactors = node("EUR_Z1Y");
    a->riskFactors->next = node("EUR_Z2Y");
    a->theta = 1;
    a->secondDeriv = 1;
    a->numericDeriv = 1;
    std::strcpy(a->instIdBuf, "B01");
    a->instId = NameValue{RSK_NAME_MAX, 3, a->instIdBuf};
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    EXPECT_EQ(projectRows(),
              (std::vector<Row>{{"SENS", "ANALYSIS", "",
                                 R"({"analysisAttr":{"type":"MTM","epsilon":0.0001,"hlowerbound":0.000001,)"
                                 R"("crossGammas":true,"factors":["EUR_Z1Y","EUR_Z2Y","_date_"],)"
                                 R"("horAttr":{"horizonNumbers":[]}}})",
                                 ""}}));
    const std::vector<int32_t> n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), 252), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), 253), 1);
}

/*
** A cash-flow analysis of type 3 wrapping a Monte Carlo analysis: the
** ANALYSIS row carries the cash-flow analysis's name and the wrapped
** analysis's settings; two bucket arrays give four ARRAY rows, CF and CUM
** for each in list order (a ratio of 1 is FORWARD: no distribution
** members); Macaulay durations add the duration and convexity rows, and
** the interest income row comes always. An environment array named like
** a bucket row is left out of the ARRAY rows.
*/
TEST_F(EnvAnalyses, ACashFlowAnalysisGivesItsBucketArraysAndVariables) {
    RiskAnalysis* cf = analysis("CFA", 13);
    cf->cfKind = 3;
    cf->durationType = 1;
    std::strcpy(cf->cfAnalysisBuf, "MC");
    cf->cfAnalysis = NameValue{RSK_NAME_MAX, 2, cf->cfAnalysisBuf};
    RiskAnalysis* mc = payload<RiskAnalysis>(kAnalysisType, "MC");
    mc->type = 7;
    mc->sim.wishart = mc->sim.stressParm = mc->sim.lambda = missing();
    mc->sim.draws = 10;
    project->cfRatio = 1;
    for (const char* leg : {"Coupon", "Principal"}) {
        auto* b = static_cast<RiskBucket*>(rs->pool->alloc(rs->pool, sizeof(RiskBucket), QOV_ALLOC_ZERO));
        std::strcpy(b->byMethodBuf, leg);
        b->byMethod = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(leg)), b->byMethodBuf};
        std::strcpy(b->timeGridBuf, "TG");
        b->timeGrid = NameValue{RSK_NAME_MAX, 2, b->timeGridBuf};
        b->relative = 1;
        b->startDay = missing();
        if (project->bucketsTail != nullptr) project->bucketsTail->next = b;
        else project->buckets = b;
        project->bucketsTail = b;
    }
    auto* same = static_cast<RiskVariable*>(rs->pool->alloc(rs->pool, sizeof(RiskVariable), QOV_ALLOC_ZERO));
    rsk_object_names(&same->h);
    rskname(rs, &same->h.usn, "CFCoupon", 8);
    rskname(rs, &same->h.name, "CFCOUPON", 8);
    same->h.type = 12;
    same->h.loadState = RSK_LOAD_COMPLETE;
    same->kind = 2;
    same->role = 301;
    same->dataType = 60;
    same->valueLength = 2;
    rs->variables.head = rs->variables.tail = &same->h;
    rs->variables.count = 1;
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &same->h.name, &same->h), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    EXPECT_EQ(same->valueLength, 0);
    EXPECT_EQ(tableRows("ARRAY").size(), 4u) << "the environment's CFCOUPON is left out";
    const std::vector<Row> got = projectRows();
    std::vector<std::string> names;
    for (const Row& r : got) names.push_back(r[1] + " " + r[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"ANALYSIS CFA", "ARRAY CFCoupon", "ARRAY CUMCoupon", "ARRAY CFPrincipal",
                                               "ARRAY CUMPrincipal", "VARIABLE MacaulayDur", "VARIABLE MacaulayCnvx",
                                               "VARIABLE IntIncome"}));
    ASSERT_EQ(got.size(), 8u);
    EXPECT_NE(got[0][3].find(R"("type":"GENSIM","nDraws":10)"), std::string::npos) << got[0][3];
    rapidjson::Document d;
    d.Parse(got[2][3].c_str());
    ASSERT_TRUE(d.IsObject()) << got[2][3];
    const auto& spec = d["cfArraySpec"];
    std::vector<std::string> members;
    for (auto m = spec.MemberBegin(); m != spec.MemberEnd(); ++m) members.push_back(m->name.GetString());
    EXPECT_EQ(members, (std::vector<std::string>{"cfVarType", "legName", "timeGridName", "startType", "bucketType"}));
    EXPECT_STREQ(spec["bucketType"].GetString(), "CUM");
    EXPECT_STREQ(spec["startType"].GetString(), "REL");
    EXPECT_TRUE(d.HasMember("varAttr") && d.HasMember("outOpts"));
    d.Parse(got[5][3].c_str());
    ASSERT_TRUE(d.IsObject()) << got[5][3];
    EXPECT_STREQ(d["cfVarSpec"]["durationType"].GetString(), "MACAULAY");
}

}  // namespace

namespace {

/*
** The PROJECT row of a project: its default as-of date as a date text; a
** date of 0 or before is no date (the project keeps it missing after the
** export) and, like a missing one, gives no member.
*/
TEST_F(EnvAnalyses, TheProjectRowCarriesItsDefaultAsOfDateAndOneOfZeroOrBeforeIsNone) {
    struct Case {
        double runDate;
        const char* member; /* the member's text, null: none */
        bool missingAfter;
    };
    const Case cases[] = {{23376, R"("defaultAsOfDate":"2024-01-01")", false},
                          {0, nullptr, true},
                          {-5, nullptr, true},
                          {missing(), nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runDate);
        project->runDate = c.runDate;
        qovt::clearHostRecords();
        ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
        const std::vector<Row> rows = tableRows("PROJECT");
        ASSERT_EQ(rows.size(), 1u);
        const std::string& json = rows[0][3];
        if (c.member != nullptr) {
            EXPECT_NE(json.find(c.member), std::string::npos) << json;
        } else {
            EXPECT_EQ(json.find("defaultAsOfDate"), std::string::npos) << json;
        }
        EXPECT_EQ(std::isnan(project->runDate), c.missingAfter);
    }
}

}  // namespace
