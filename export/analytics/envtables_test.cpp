/*
** Tests of the table references of the analytics-server export: the
** server library of a library of the server's engine read from its
** UKXLIB= option (quoted, plain, absent), other libraries kept by libref
** with a note on every reference, one cached entry per library, the
** LIBREF rows in the order first met with their secrets masked, and the
** methods table's row and library.
*/
#include "envtables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"
#include "hostsession.h"

namespace {

using Row = std::vector<std::string>; /* NAME, CATEGORY, SUBCATEGORY, ATTRIBUTES, TABLEREF */

class EnvTables : public EnvTableRun {
  protected:
    XoTable* t = nullptr;
    void SetUp() override {
        EnvTableRun::SetUp();
        ctx.journal = nullptr;
    }
    void library(const char* ref, const char* engine, const char* options) {
        const std::string d = dir(std::string("lib_") + ref);
        char b[9];
        std::snprintf(b, sizeof b, "%-8s", ref);
        ASSERT_GE(xhlasn2(b, engine, d.c_str(), static_cast<int32_t>(d.size()), 0, options), 0);
    }
    void open() {
        t = openOutput("ENVT");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(envTablePrepare(&ctx, &t), 0);
        ASSERT_EQ(envLibrefsCreate(&ctx), 0);
    }
    /* One TABLE_REF row naming ref: the reference's result. */
    int32_t reference(const char* name, const char* ref) {
        EXPECT_EQ(EnvRowBegin(&ctx, "TABLE_REF", "INSTRUMENT", name, static_cast<int64_t>(std::strlen(name))), 0);
        const NameValue r = text(ref);
        const int32_t rc = InsertTableRefUkx(&ctx, &r, nullptr, nullptr);
        EnvRowPut(&ctx);
        return rc;
    }
    void close() {
        envTableRelease(&ctx);
        ASSERT_EQ(xoclose(t, 0), XO_OK);
    }
    std::vector<int32_t> notes() { return qovt::hostMessageNumbers(976); }
};

/*
** Each library's server library: a quoted UKXLIB= value with a blank, a
** plain value up to the next blank (key in lower case), a double-quoted
** one; a server-engine library without the key (976/286) and a library of
** another engine keep their libref, with 976/270.
*/
TEST_F(EnvTables, TheServerLibraryComesFromTheUkxlibOptionOfTheServersLibraries) {
    library("SRVQ", "UKX", "UKXLIB='My Lib' PASSWORD=abc");
    library("SRVP", "ukx", "ukxlib=CASLIB2 other=1");
    library("SRVD", "UKX", "UKXLIB=\"Dq\"");
    library("SRVN", "UKX", "x=1");
    library("SRVB", nullptr, nullptr);
    open();
    struct Case {
        const char* ref;
        const char* tableRef;
        std::vector<int32_t> notes;
    };
    const Case cases[] = {
        {"srvq.pos", "My Lib.pos", {}},       {"SRVP.Pos", "CASLIB2.Pos", {}}, {"SRVD.pos", "Dq.pos", {}},
        {"SRVN.pos", "SRVN.pos", {286, 270}}, {"SRVB.pos", "SRVB.pos", {270}},
    };
    for (const Case& c : cases) {
        qovt::clearHostRecords();
        EXPECT_EQ(reference("P", c.ref), 0) << c.ref;
        EXPECT_EQ(notes(), c.notes) << c.ref;
    }
    ASSERT_EQ(exportLibRefRows(&ctx), 0);
    close();
    std::vector<std::string> refs;
    for (const Row& r : tableRows("TABLE_REF")) refs.push_back(r[4]);
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(c.tableRef);
    EXPECT_EQ(refs, want);
    std::vector<Row> libs = tableRows("LIBREF");
    ASSERT_EQ(libs.size(), 5u);
    libs.pop_back(); /* the base library's path is the test's directory */
    const std::vector<Row> expected = {
        {"SRVQ", "LIBREF", "UKX",
         R"({"libRef":{"options":"UKXLIB='My Lib' PASSWORD=********","engine":"UKX","libname":"SRVQ",)"
         R"("ukxlib":"My Lib"}})",
         ""},
        {"SRVP", "LIBREF", "UKX",
         R"({"libRef":{"options":"ukxlib=CASLIB2 other=1","engine":"UKX","libname":"SRVP","ukxlib":"CASLIB2"}})", ""},
        {"SRVD", "LIBREF", "UKX",
         R"({"libRef":{"options":"UKXLIB=\"Dq\"","engine":"UKX","libname":"SRVD","ukxlib":"Dq"}})", ""},
        {"SRVN", "LIBREF", "UKX", R"({"libRef":{"options":"x=1","engine":"UKX","libname":"SRVN"}})", ""},
    };
    EXPECT_EQ(libs, expected);
}

/*
** A library met again keeps what was learnt first (its options changed
** since are not read again) and gives one LIBREF row at the place of its
** first reference; a library unknown to the server is noted every time.
*/
TEST_F(EnvTables, ALibraryIsDescribedOnceAtItsFirstReference) {
    library("SRVQ", "UKX", "UKXLIB=First");
    library("SRVB", nullptr, nullptr);
    open();
    EXPECT_EQ(reference("A", "SRVB.a"), 0);
    EXPECT_EQ(reference("B", "SRVQ.b"), 0);
    library("SRVQ", "UKX", "UKXLIB=Second");
    EXPECT_EQ(reference("C", "SRVQ.c"), 0);
    EXPECT_EQ(reference("D", "SRVB.d"), 0);
    ASSERT_EQ(exportLibRefRows(&ctx), 0);
    close();
    std::vector<std::string> refs, libs;
    for (const Row& r : tableRows("TABLE_REF")) refs.push_back(r[4]);
    for (const Row& r : tableRows("LIBREF")) libs.push_back(r[0]);
    EXPECT_EQ(refs, (std::vector<std::string>{"SRVB.a", "First.b", "First.c", "SRVB.d"}));
    EXPECT_EQ(libs, (std::vector<std::string>{"SRVB", "SRVQ"}));
    const std::vector<int32_t> n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), 270), 2);
}

/* A reference in no assigned library leaves TABLEREF blank and returns the split's status; a name over 256 bytes fails with 976/265. */
TEST_F(EnvTables, AReferenceThatCannotBeMadeLeavesTheColumnAlone) {
    library("SRVL", "UKX", ("UKXLIB=" + std::string(260, 'L')).c_str());
    open();
    EXPECT_NE(reference("X", "NOLIB.t"), 0);
    qovt::clearHostRecords();
    EXPECT_EQ(reference("Y", "SRVL.t"), 1);
    EXPECT_EQ(notes(), std::vector<int32_t>{265});
    close();
    for (const Row& r : tableRows("TABLE_REF")) EXPECT_EQ(r[4], "") << r[0];
}

/* Through the driver: the methods table's row, and its library as a server library of engine UKX. */
TEST_F(EnvTables, TheMethodsTableGetsItsRowAndALibraryRowOfTheServersEngine) {
    char lib[] = "casuser", member[] = "methods";
    ctx.server.methodTable = &ref;
    ctx.server.methodLib = lib;
    ctx.server.methodMember = member;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> rows = tableRows();
    ASSERT_GE(rows.size(), 2u);
    const std::vector<Row> last(rows.end() - 2, rows.end());
    const std::vector<Row> want = {
        {"methods", "TABLE_REF", "METHODS", "", "casuser.methods"},
        {"casuser", "LIBREF", "UKX", R"({"libRef":{"engine":"UKX","libname":"casuser","ukxlib":"casuser"}})", ""},
    };
    EXPECT_EQ(last, want);
}

/* A registered object of type with a zero-filled payload of T. */
template <typename T>
T* made(qovt::RiskKit& kit, RiskSession* rs, int32_t type, const char* name) {
    auto* p = static_cast<T*>(rs->pool->alloc(rs->pool, sizeof(T), QOV_ALLOC_ZERO));
    RiskObjectHeader* o = kit.object(type, name);
    o->loadState = RSK_LOAD_COMPLETE;
    o->payload = p;
    EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
    return p;
}

/*
** The portfolio's position data: the first simple and the first quadratic
** position table described (976/282 for the second simple one, 976/283
** for one of kind 2), then its counterparty and mitigation data sets, each
** with the TABLEREF of its table; a data set that does not exist ends the
** export with 976/148.
*/
TEST_F(EnvTables, ThePortfoliosDataSetsAreDescribedByKind) {
    constexpr int32_t kInstData = 13;
    struct Set {
        int32_t type;
        const char* name;
        int32_t layout;
        const char* table;
    };
    const Set sets[] = {{kInstData, "S1", 1, "WORK.S1T"},          {kInstData, "S2", 1, "WORK.S2T"},
                        {kInstData, "K2", 2, "WORK.K2T"},          {kInstData, "Q1", 4, "WORK.Q1T"},
                        {RSK_TYPE_CPTY_DATA, "CP", 0, "WORK.CPT"}, {RSK_TYPE_MIT_DATA, "MT", 0, "WORK.MTT"}};
    auto* src = made<RiskSource>(*kit, rs, RSK_TYPE_SOURCE, "POS");
    RiskDataSetRef** tails[3] = {&src->lists[0], &src->lists[1], &src->lists[2]};
    for (const Set& set : sets) {
        const int32_t list = set.type == kInstData ? 0 : set.type == RSK_TYPE_CPTY_DATA ? 1 : 2;
        if (list == 0) {
            auto* d = made<RiskInstData>(*kit, rs, set.type, set.name);
            d->layout = set.layout;
            std::strcpy(d->tableBuf, set.table);
            d->table = d->tableBuf;
            d->tableLen = static_cast<int32_t>(std::strlen(set.table));
        } else {
            auto* d = made<RiskCptyData>(*kit, rs, set.type, set.name);
            std::strcpy(d->table, set.table);
            d->tableLen = static_cast<int32_t>(std::strlen(set.table));
        }
        auto* r = static_cast<RiskDataSetRef*>(rs->pool->alloc(rs->pool, sizeof(RiskDataSetRef), QOV_ALLOC_ZERO));
        std::strcpy(r->nameBuf, set.name);
        r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(set.name)), r->nameBuf};
        *tails[list] = r;
        tails[list] = &r->next;
        ++src->count[list];
    }
    auto* port = made<RiskPortfolio>(*kit, rs, RSK_TYPE_PORTFOLIO, "BOOK");
    std::strcpy(port->positionBuf, "POS");
    port->position = NameValue{RSK_NAME_MAX, 3, port->positionBuf};
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<Row> want = {
        {"S1", "TABLE_REF", "INSTRUMENT", R"({"instAttr":{"type":"SIMPLE"}})", "WORK.S1T"},
        {"Q1", "TABLE_REF", "INSTRUMENT", R"({"instAttr":{"type":"QUADRATIC"}})", "WORK.Q1T"},
        {"CP", "TABLE_REF", "COUNTERPARTY", "", "WORK.CPT"},
        {"MT", "TABLE_REF", "MITIGATION", "", "WORK.MTT"},
    };
    EXPECT_EQ(tableRows("TABLE_REF"), want);
    const std::vector<int32_t> n = notes();
    EXPECT_EQ(std::count(n.begin(), n.end(), 282), 1);
    EXPECT_EQ(std::count(n.begin(), n.end(), 283), 1);

    /* a data set the environment does not hold */
    std::strcpy(src->lists[1]->nameBuf, "GONE");
    qovt::clearHostRecords();
    EXPECT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 1);
    EXPECT_EQ(notes().back(), 148);
}

}  // namespace
