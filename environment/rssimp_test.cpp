/*
** Tests of importing objects from another environment into the open one:
** outside an import, names given in a buffer, in a list and all of a type,
** objects that are not found, the state put back at the end and kept for
** the next import, the imported objects saved with the target, and an
** output imported with its library.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "risktest.h"
#include "rssenv.h"

namespace {

class EnvImportObjects : public RiskSessionTest {
protected:
    void SetUp() override {
        RiskSessionTest::SetUp();
        assignLib("LIBA", dir("liba"));
        assignLib("LIBB", dir("libb"));
        assignLib("_RISKCUR", dir("riskcur"));
        /* the source: two filters and two variables */
        ASSERT_EQ(create("libb.Base"), 0);
        filter("BF1");
        filter("BF2");
        variable("RATE");
        variable("SPREAD");
        ASSERT_EQ(rssenva(rs, 0), 0);
        /* the target has a filter of its own */
        freshSession();
        ASSERT_EQ(create("liba.Alpha"), 0);
        filter("OWN");
        ASSERT_EQ(rssenva(rs, 0), 0);
    }
    void TearDown() override {
        rssenvx(rs);
        RiskSessionTest::TearDown();
    }
    int32_t create(const char* ref, const char* add = nullptr) {
        NameValue r = text(ref);
        const int64_t addLen = add != nullptr ? static_cast<int64_t>(std::strlen(add)) + 1 : 0;
        return rssenvl(rs, &r, nullptr, nullptr, 0, add, addLen, nullptr, 2, nullptr, RSSENV_LEAVE);
    }
    void freshSession() {
        rssenvx(rs);
        newSession();
    }
    void filter(const char* name) { changedFilter(name); }
    void variable(const char* name) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        rsk_object_names(&v->h);
        const int64_t n = static_cast<int64_t>(std::strlen(name));
        rskname(rs, &v->h.usn, name, n);
        rskname(rs, &v->h.name, name, n);
        rskname(rs, &v->h.name2, name, n);
        v->h.type = 12;
        v->h.listIndex = 11;
        v->h.env = rs->working;
        v->cptySlot = -1;
        v->kind = 3, v->dataType = 1, v->valueLength = 8;
        ASSERT_EQ(rskvar_get_format(rs, "BEST12.", 7, v), 0);
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 1), &v->h.name, &v->h), 0);
        rs->changed = 1;
    }
    std::vector<std::string> names(int32_t type) {
        std::vector<std::string> out;
        RiskSymTable* t = rsp_get_rsksymtbl(rs, type, 0);
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor))
            if (o != nullptr) out.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string workingName() { return std::string(rs->working->name, static_cast<size_t>(rs->working->nameLen)); }
};

TEST_F(EnvImportObjects, OperationsOutsideAnImportAreRefused) {
    EXPECT_EQ(rssimpv(rs, 1, nullptr, 0, nullptr), 1);
    EXPECT_EQ(rssimpo(rs, 1, nullptr, 0, nullptr, nullptr, 10), 1);
    EXPECT_EQ(rssimpx(rs), 1);
    EnvironmentRecord* a = nullptr;
    EXPECT_EQ(rssimpGetEnv(rs, &a, nullptr), 1);
    EXPECT_TRUE(anyLineHas("No import into an environment is under way"));
    EXPECT_EQ(workingName(), "Alpha");
}

TEST_F(EnvImportObjects, NamedAndAllObjectsAreTransferredAndSavedWithTheTarget) {
    EnvironmentRecord* work = rs->working;
    EnvironmentRecord* perm = rs->permanent;
    rs->changed = 0;
    NameValue src = text("libb.Base");
    ASSERT_EQ(rssimp0(rs, &src), 0);
    EXPECT_EQ(workingName(), "Base");
    EnvironmentRecord *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(rssimpGetEnv(rs, &t1, &t2), 0);
    EXPECT_EQ(t1, work);
    EXPECT_EQ(t2, perm);
    EXPECT_EQ(rssimp0(rs, &src), 1);   /* one import at a time */
    /* a buffer of two NUL-terminated names transfers exactly those two */
    static const char twoNames[] = "BF1\0BF2";
    EXPECT_EQ(rssimpo(rs, 0, twoNames, sizeof twoNames, nullptr, nullptr, 10), 0);
    /* a name the source lacks fails, the others still go */
    static const char withMissing[] = "NOPE\0RATE";
    EXPECT_EQ(rssimpv(rs, 0, withMissing, sizeof withMissing, nullptr), 1);
    EXPECT_TRUE(anyLineHas("NOPE"));
    filter("SCRATCH");   /* made in the source's state, which the next import finds again */
    ASSERT_EQ(rssimpx(rs), 0);
    EXPECT_EQ(rssimpGetEnv(rs, &t1, nullptr), 1);
    EXPECT_EQ(rs->working, work);
    EXPECT_EQ(rs->permanent, perm);
    EXPECT_EQ(rs->changed, 1);
    EXPECT_EQ(names(10), (std::vector<std::string>{"BF1", "BF2", "OWN"}));
    EXPECT_EQ(names(12), (std::vector<std::string>{"RATE"}));

    /* a second import starts from the source as the first left it; all variables this time */
    ASSERT_EQ(rssimp0(rs, &src), 0);
    EXPECT_EQ(names(10), (std::vector<std::string>{"BF1", "BF2", "SCRATCH"}));
    EXPECT_EQ(names(12), (std::vector<std::string>{"RATE", "SPREAD"}));
    EXPECT_EQ(rssimpv(rs, 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(rssimpx(rs), 0);
    EXPECT_EQ(names(12), (std::vector<std::string>{"RATE", "SPREAD"}));

    /* saved with the target, read back by an open of its own */
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    NameValue a = text("liba.Alpha");
    NameValue none{0, 0, nullptr};
    /* the target alone, without what it inherits */
    ASSERT_EQ(rssenvo(rs, &a, nullptr, nullptr, RSSENV_INH_REPLACE, &none), 0);
    ASSERT_EQ(build_inherit_list(rs, rs->working, nullptr, nullptr), 0);
    ASSERT_EQ(rssofli(rs), 0);
    EXPECT_EQ(names(10), (std::vector<std::string>{"BF1", "BF2", "OWN"}));
    EXPECT_EQ(names(12), (std::vector<std::string>{"RATE", "SPREAD"}));
}

/*
** The session's variable list follows its variable table over opens that
** keep objects in the session: the second import finds the source's
** variables from the first and loads none anew, a restricted open reloads
** the variables it already holds; each stays listed once, in load order.
*/
TEST_F(EnvImportObjects, VariablesKeptInTheSessionStayListedOnceOverImportsAndRestrictedOpens) {
    auto listed = [&] {
        std::vector<std::string> out;
        for (const RiskObjectHeader* o = rs->variables.head; o != nullptr; o = o->next)
            out.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
        EXPECT_EQ(static_cast<int64_t>(out.size()), rs->variables.count);
        return out;
    };
    const std::vector<std::string> both{"RATE", "SPREAD"};
    NameValue src = text("libb.Base");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first import" : "second import, the source as the first left it");
        ASSERT_EQ(rssimp0(rs, &src), 0);
        EXPECT_EQ(listed(), both);
        ASSERT_EQ(rssimpx(rs), 0);
        EXPECT_EQ(listed(), std::vector<std::string>{}) << "the target has no variables";
    }
    freshSession();
    ASSERT_EQ(rssenvl(rs, &src, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    EXPECT_EQ(listed(), both);
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(rssenvy(rs, &src), 0);
        EXPECT_EQ(listed(), both) << "restricted open " << again + 1;
    }
}

/*
** While an import runs the target's display-currency table waits in the
** import record, entry for entry (a code marked unused stays so), and the
** source has an empty table of its own, on every import of the session
** (none is read from the source's store during an import); the end puts
** the target's back whatever the source's side did to its own.
*/
TEST_F(EnvImportObjects, TheTargetsDisplayCurrenciesComeBackAndTheSourceStartsWithoutAny) {
    EDS* e = rskedsOpen(rs, "LIBB    ", nullptr, "Base", 4, 0);
    ASSERT_NE(e, nullptr);
    KindTable* t = rskedsOpenDS(e, 104, 0);
    ASSERT_NE(t, nullptr);
    std::memcpy(t->row, "CHF", 3);
    ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
    rskedsCloseDS(t);
    rskedsClose(e);
    auto codes = [&] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < rs->currencyCount; ++i)
            out.push_back(std::string(rs->currencies[i].code, 3) + (rs->currencies[i].unused ? "-" : ""));
        return out;
    };
    ASSERT_EQ(rskcurm(rs, "USD", 1), 0);
    ASSERT_EQ(rskcurm(rs, "EUR", 1), 0);
    rs->currencies[1].unused = 1;
    const std::vector<std::string> target{"USD", "EUR-"};
    NameValue src = text("libb.Base");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first import" : "second import");
        ASSERT_EQ(rssimp0(rs, &src), 0);
        EXPECT_EQ(codes(), std::vector<std::string>{}) << "the source's table";
        for (const char* c : {"JPY", "USD", "GBP"}) ASSERT_EQ(rskcurm(rs, c, 1), 0);
        ASSERT_EQ(rssimpx(rs), 0);
        EXPECT_EQ(codes(), target);
    }
}

/*
** An output imported from the source takes its library along: the target
** knows the libref, saves it with its own, and a later session that finds
** the libref unassigned assigns it again from the target's table.
*/
TEST_F(EnvImportObjects, AnImportedOutputBringsItsLibraryToTheTarget) {
    const std::string results = dir("results");
    assignLib("RESLIB", results);
    freshSession();
    NameValue base = text("libb.Base");
    ASSERT_EQ(rssenvl(rs, &base, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    ASSERT_EQ(rskpths2(rs, rs->working, "RESLIB  ", LIB_NAMED), 0);
    RiskObjectHeader* o = kit->object(41, "RUN1");
    o->listIndex = 90;
    o->env = rs->working;
    NameValue sub = text("nightly");
    ASSERT_EQ(rskoutd(rs, &o->payload, &o->usn, nullptr, nullptr, &sub, "        ", 0, o, 1, 0), 0);
    auto* out = static_cast<RiskOutput*>(o->payload);
    std::memcpy(out->outLibref, "RESLIB  ", 8);
    NameValue tn = text("VAR"), td = text("value at risk");
    ASSERT_EQ(rskoutad(rs, out, &tn, &td), 0);
    kit->changed(o);
    rs->changed = 1;
    ASSERT_EQ(rssenva(rs, 0), 0);

    freshSession();
    NameValue alpha = text("liba.Alpha");
    ASSERT_EQ(rssenvl(rs, &alpha, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE), 0);
    ASSERT_EQ(rssimp0(rs, &base), 0);
    static const char kName[] = "RUN1";
    EXPECT_EQ(rssimpo(rs, 0, kName, sizeof kName, nullptr, nullptr, 41), 0);
    ASSERT_EQ(rssimpx(rs), 0);
    EXPECT_EQ(names(41), (std::vector<std::string>{"RUN1"}));
    ASSERT_EQ(rssenva(rs, 0), 0);

    freshSession();
    ASSERT_EQ(xhldas2("RESLIB  "), XO_OK);
    NameValue none{0, 0, nullptr};
    ASSERT_EQ(rssenvo(rs, &alpha, nullptr, nullptr, RSSENV_INH_REPLACE, &none), 0);
    ASSERT_EQ(build_inherit_list(rs, rs->working, nullptr, nullptr), 0);
    ASSERT_EQ(rssofli(rs), 0);
    NameValue run = text("RUN1");
    RiskObjectHeader* got = rsksym(rs, rsp_get_rsksymtbl(rs, 41, 0), &run);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(rssofiq(rs, got), got);
    const auto* loaded = static_cast<const RiskOutput*>(got->payload);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::string(loaded->outputPath.text, static_cast<size_t>(loaded->outputPath.length)), results);
    EXPECT_EQ(loaded->tableCount, 1);
    XoLibInfo info{};
    std::memcpy(info.libref, "RESLIB  ", 8);
    EXPECT_EQ(xhlinf2(&info), XO_OK) << "assigned again from the target's libref table";
}

}  // namespace
