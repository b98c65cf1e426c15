/*
** Tests of the matrix, evaluation-type and model rows of the
** analytics-server export, through the export's driver: the transition
** matrices' type words and optional members (with and without the all-keys
** switch) and their table references, the parameter matrices' tables, the
** instrument, mitigation and counterparty types with their methods, the
** post-load method list, and each model described once under the group
** of the first type that lists it.
*/
#include "envmodels.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"
#include "hostsession.h"

namespace {

using Row = std::vector<std::string>; /* NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES, TABLEREF */

constexpr int32_t kTransitionMatrixType = 28;
constexpr int32_t kParamMatrixType = 21;
constexpr int32_t kMarketDataType = 40;

class EnvModels : public EnvTableRun {
  protected:
    RiskObjectHeader* registered(int32_t type, const char* name) {
        RiskObjectHeader* o = kit->object(type, name);
        o->loadState = RSK_LOAD_COMPLETE;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    RiskTmxDef* matrix(const char* name, int32_t type, const char* table) {
        RiskObjectHeader* o = kit->object(kTransitionMatrixType, name);
        o->loadState = RSK_LOAD_COMPLETE;
        transitionMatrix(rs, o, type, table, "A\0B\0", 2);
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, kTransitionMatrixType, 0), &o->name, o), 0);
        return static_cast<RiskTransMat*>(o->payload)->def;
    }
    void marketData(const char* name, const char* table) {
        auto* d = static_cast<RiskMarketData*>(rs->pool->alloc(rs->pool, sizeof(RiskMarketData), QOV_ALLOC_ZERO));
        d->type = 5;
        std::strcpy(d->tableBuf, table);
        d->tableLen = static_cast<int32_t>(std::strlen(table));
        d->table = d->tableBuf;
        registered(kMarketDataType, name)->payload = d;
    }
    void paramMatrix(const char* name, int32_t linear, const char* market) {
        auto* m = static_cast<RiskParamMatrix*>(rs->pool->alloc(rs->pool, sizeof(RiskParamMatrix), QOV_ALLOC_ZERO));
        m->linear = linear;
        std::strcpy(m->marketDataBuf, market);
        m->marketData = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(market)), m->marketDataBuf};
        registered(kParamMatrixType, name)->payload = m;
    }
    static void label(RiskObjectHeader* o, const char* text) {
        o->props.label = NameValue{0, static_cast<int64_t>(std::strlen(text)), const_cast<char*>(text)};
    }
    static void field(char* f, const char* text) {
        std::memset(f, ' ', 32);
        std::memcpy(f, text, std::strlen(text));
    }
    RiskInstrument* instrument(const char* name, const char* group) {
        auto* t = static_cast<RiskInstrument*>(rs->pool->alloc(rs->pool, sizeof(RiskInstrument), QOV_ALLOC_ZERO));
        RiskObjectHeader* o = &t->h;
        rsk_object_names(o);
        rskname(rs, &o->usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &o->name, name, static_cast<int64_t>(std::strlen(name)));
        o->type = RSK_TYPE_INSTRUMENT;
        o->loadState = RSK_LOAD_COMPLETE;
        if (group != nullptr) field(t->modelGroup, group);
        if (rs->instruments.tail != nullptr) rs->instruments.tail->next = o;
        else rs->instruments.head = o;
        rs->instruments.tail = o;
        ++rs->instruments.count;
        return t;
    }
    void method(RiskInstrument* t, int32_t action, const char* name) {
        const NameValue n = text(name);
        ASSERT_EQ(rskactd(rs, t, action, &n, 0, nullptr), 0);
    }
    void model(RiskInstrument* t, const char* name, const char* role, double override, const char* tmx = "") {
        RiskRoleData r{};
        field(r.role, role);
        field(r.from, "");
        field(r.to, "");
        field(r.overrideName, "");
        field(r.tmxName, tmx);
        r.overrideValue = override;
        const NameValue n = text(name);
        ASSERT_EQ(rskactd(rs, t, 10, &n, 0, &r), 0);
    }
    RiskCptyType* counterparty(const char* name, const char* group, int32_t mcType) {
        auto* c = static_cast<RiskCptyType*>(rs->pool->alloc(rs->pool, sizeof(RiskCptyType), QOV_ALLOC_ZERO));
        field(c->modelGroup, group);
        c->mcType = mcType;
        registered(RSK_TYPE_CPTY_TYPE, name)->payload = c;
        return c;
    }
    RiskCptyMethod* action(RiskCptyType* c, int32_t number, const char* name, const char* role) {
        auto* a = static_cast<RiskCptyMethod*>(rs->pool->alloc(rs->pool, sizeof(RiskCptyMethod), QOV_ALLOC_ZERO));
        std::strcpy(a->nameBuf, name);
        a->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), a->nameBuf};
        a->action = number;
        for (char* f : {a->role, a->from, a->to, a->overrideName, a->tmxName}) field(f, "");
        field(a->role, role);
        field(a->from, "GOOD");
        a->overrideValue = 1.0;
        if (c->methodTail != nullptr) c->methodTail->next = a;
        else c->methods = a;
        c->methodTail = a;
        ++c->methodCount;
        return a;
    }
    int32_t run() { return ExportRiskMetadataToUkx(&ctx, nullptr, 0); }
    std::vector<int32_t> notes() { return qovt::hostMessageNumbers(976); }
};

/*
** Type words and optional members: a generator and an initial matrix of
** type 4, type 9 as UNDEF, a matrix without interval or table; the table
** of a matrix becomes its TABLEREF and its library a LIBREF row.
*/
TEST_F(EnvModels, TransitionMatricesAreDescribedByTypeWithTheirTables) {
    matrix("GEN", 4, "WORK.GENTAB");
    RiskTmxDef* initial = matrix("INIT", 4, "");
    initial->continuous = 0;
    initial->transitionFrom = 0;
    RiskTmxDef* odd = matrix("ODD", 1, "");
    odd->type = 9;
    odd->intervalLen = 0;
    odd->align = '\0';
    odd->cdf.length = 0;
    odd->timeVariable.length = 0;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"GEN", "TABLE_REF", "TRANSMAT",
         R"({"tmxAttr":{"type":"GENERATOR","cdfFunc":"PROBNR","interval":"QUARTER","align":"M","isContinuous":true,)"
         R"("transFrom":"BASECASE","timeVar":"TIME"}})",
         "WORK.GENTAB"},
        {"INIT", "TABLE_REF", "TRANSMAT",
         R"({"tmxAttr":{"type":"INITIAL","cdfFunc":"PROBNR","interval":"QUARTER","align":"M",)"
         R"("transFrom":"PREVIOUS","timeVar":"TIME"}})",
         ""},
        {"ODD", "TABLE_REF", "TRANSMAT", R"({"tmxAttr":{"type":"UNDEF","isContinuous":true,"transFrom":"BASECASE"}})",
         ""},
    };
    EXPECT_EQ(tableRows("TABLE_REF"), want);
    /* the library of the table is described once, by its path, and noted as unknown to the server */
    const std::vector<Row> libs = tableRows("LIBREF");
    ASSERT_EQ(libs.size(), 1u);
    EXPECT_EQ(libs[0][0], "WORK");
    rapidjson::Document d;
    d.Parse(libs[0][3].c_str());
    ASSERT_TRUE(d.IsObject());
    const auto& lib = d["libRef"];
    std::vector<std::string> members;
    for (auto m = lib.MemberBegin(); m != lib.MemberEnd(); ++m) members.push_back(m->name.GetString());
    EXPECT_EQ(members, (std::vector<std::string>{"path", "libname"}));
    EXPECT_STREQ(lib["libname"].GetString(), "WORK");
    const std::vector<int32_t> n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), 270), 1);
}

/* Under the all-keys switch a matrix without an interval writes the empty interval and a blank alignment. */
TEST_F(EnvModels, TheAllKeysSwitchWritesEveryMatrixMember) {
    RiskTmxDef* d = matrix("BARE", 2, "");
    d->intervalLen = 0;
    d->align = '\0';
    d->continuous = 0;
    d->inverseCdf.length = 0;
    paramMatrix("LIN", 0, "NOSUCH");
    ctx.server.debugJson = 1;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"BARE", "TABLE_REF", "TRANSMAT",
         R"({"tmxAttr":{"type":"THRESH","cdfFunc":"PROBNR","invcdfFunc":"","interval":"","align":" ",)"
         R"("isContinuous":false,"transFrom":"BASECASE","timeVar":"TIME"}})",
         ""},
        {"LIN", "TABLE_REF", "PARAM", R"({"pmxAttr":{"isLinTrans":false,"sortColumn":""}})", ""},
    };
    EXPECT_EQ(tableRows("TABLE_REF"), want);
}

/* A parameter matrix's TABLEREF is the table of its market data; one whose market data do not exist keeps it blank. */
TEST_F(EnvModels, ParameterMatricesReferenceTheTableOfTheirMarketData) {
    marketData("COVS", "WORK.COVTAB");
    paramMatrix("LIN", 1, "COVS");
    paramMatrix("LOST", 0, "NOSUCH");
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"LIN", "TABLE_REF", "PARAM", R"({"pmxAttr":{"isLinTrans":true}})", "WORK.COVTAB"},
        {"LOST", "TABLE_REF", "PARAM", R"({"pmxAttr":{}})", ""},
    };
    EXPECT_EQ(tableRows("TABLE_REF"), want);
}

/*
** Instrument types: label, pricing and post-load method, stochastic flag;
** "_syscash_" has no EVAL_TYPE row but its group and models are handed
** on; a post-load method brings the POSTLOAD list; "M1" listed by two
** types in two spellings is described once, with the first type's group;
** an override of 1 is left out.
*/
TEST_F(EnvModels, InstrumentTypesTheirGroupsAndEachModelOnce) {
    RiskInstrument* bond = instrument("Bond", "RATES");
    label(&bond->h, "Bonds");
    bond->mcType = 1;
    method(bond, RSK_INST_ACTION_PRICE, "BondPrice");
    model(bond, "M1", "DEFAULT", 1.0, "TM1");
    RiskInstrument* swap = instrument("Swap", "OTHER");
    method(swap, RSK_INST_ACTION_POSTLOAD, "SwapLoad");
    model(swap, "m1", "OTHER", 0.5);
    model(swap, "M2", "", 0.5);
    RiskInstrument* cash = instrument("_syscash_", "CASHG");
    model(cash, "MC", "CASH", 2.0);
    instrument("Plain", nullptr);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> eval = {
        {"Bond", "EVAL_TYPE", "INSTRUMENT",
         R"({"evaluationType":{"label":"Bonds","method":"BondPrice","isStochastic":true}})", ""},
        {"Swap", "EVAL_TYPE", "INSTRUMENT", R"({"evaluationType":{"postLoadMethod":"SwapLoad"}})", ""},
        {"Plain", "EVAL_TYPE", "INSTRUMENT", R"({"evaluationType":{}})", ""},
    };
    EXPECT_EQ(tableRows("EVAL_TYPE"), eval);
    EXPECT_EQ(tableRows("METHOD_LIST"),
              (std::vector<Row>{{"", "METHOD_LIST", "POSTLOAD", R"({"methList":{"useEvalType":true}})", ""}}));
    const std::vector<Row> groups = {
        {"RATES_Bond", "MODEL_GROUP_MAP", "INSTRUMENT",
         R"({"modelGroupAttr":{"group":"RATES","evalName":"Bond","evalType":"INSTRUMENT"}})", ""},
        {"OTHER_Swap", "MODEL_GROUP_MAP", "INSTRUMENT",
         R"({"modelGroupAttr":{"group":"OTHER","evalName":"Swap","evalType":"INSTRUMENT"}})", ""},
        {"CASHG__syscash_", "MODEL_GROUP_MAP", "INSTRUMENT",
         R"({"modelGroupAttr":{"group":"CASHG","evalName":"_syscash_","evalType":"INSTRUMENT"}})", ""},
    };
    EXPECT_EQ(tableRows("MODEL_GROUP_MAP"), groups);
    const std::vector<Row> models = {
        {"M1", "MODEL", "", R"({"modelAttr":{"role":"DEFAULT","group":"RATES","method":"M1","transMat":"TM1"}})", ""},
        {"M2", "MODEL", "", R"({"modelAttr":{"role":"","group":"OTHER","method":"M2","override":0.5}})", ""},
        {"MC", "MODEL", "", R"({"modelAttr":{"role":"CASH","group":"CASHG","method":"MC","override":2.0}})", ""},
    };
    EXPECT_EQ(tableRows("MODEL"), models);
}

/*
** With the counterparty and mitigation contexts set up: a mitigation type
** with its label, a counterparty type valued by its scoring method with
** its group and the model of its role action; without the contexts
** neither kind is described.
*/
TEST_F(EnvModels, CounterpartyAndMitigationTypesNeedTheirContexts) {
    RiskCptyType* c = counterparty("Corp", "CREDIT", 1);
    action(c, RSK_CPTY_ACTION_SCORING, "Score", "");
    action(c, 7, "Migrate", "MIGRATION");
    label(registered(RSK_TYPE_MIT_TYPE, "Guar"), "Guarantees");
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    EXPECT_TRUE(tableRows("EVAL_TYPE").empty());
    EXPECT_TRUE(tableRows("MODEL").empty());

    qovt::clearHostRecords();
    rs->cptyConReady = 1;
    rs->mitConReady = 1;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"GUAR", "EVAL_TYPE", "MITIGATION", R"({"evaluationType":{"label":"Guarantees","method":""}})", ""},
        {"CORP", "EVAL_TYPE", "COUNTERPARTY", R"({"evaluationType":{"method":"Score","isStochastic":true}})", ""},
        {"CREDIT_CORP", "MODEL_GROUP_MAP", "COUNTERPARTY",
         R"({"modelGroupAttr":{"group":"CREDIT","evalName":"CORP","evalType":"COUNTERPARTY"}})", ""},
        {"Migrate", "MODEL", "",
         R"({"modelAttr":{"role":"MIGRATION","group":"CREDIT","method":"Migrate",)"
         R"("stateFrom":"GOOD"}})",
         ""},
    };
    std::vector<Row> got;
    for (const Row& r : tableRows())
        if (r[1] == "EVAL_TYPE" || r[1] == "MODEL_GROUP_MAP" || r[1] == "MODEL") got.push_back(r);
    EXPECT_EQ(got, want);
}

/* The longest group and type names fill NAME exactly. */
TEST_F(EnvModels, TheLongestGroupRowNameFillsItsColumn) {
    RiskInstrument* t = instrument("Instrument_type_of_thirty_two_ch", "Model_group_of_thirty_two_chars_");
    model(t, "M", "R", 1.0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> got = tableRows("MODEL_GROUP_MAP");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], "Model_group_of_thirty_two_chars__Instrument_type_of_thirty_two_ch");
    EXPECT_EQ(got[0][0].size(), static_cast<size_t>(ENV_NAME_BYTES));
}

/* A matrix whose table names a library that is not assigned fails its row: 976/284, the split's code, rows before kept. */
TEST_F(EnvModels, AMatrixTableInNoLibraryStopsTheExportAfterTheRowsBefore) {
    matrix("LOST", 1, "NOLIB.T");
    EXPECT_EQ(run(), 1);
    const std::vector<int32_t> n = notes();
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back(), 284);
    EXPECT_TRUE(tableRows("TABLE_REF").empty());
    EXPECT_EQ(tableRows("VERSION").size(), 1u);
}

}  // namespace
