/*
** Tests of creating and saving environments through the lifecycle: create,
** save in place and open afresh, saves without changes, save-as onto
** itself, onto an inherited environment and onto a new name, and a commit
** failing after the backup put back byte for byte.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "risktest.h"
#include "rssenv.h"

namespace {

class EnvSave : public RiskSessionTest {
protected:
    std::string libA, libB;
    void SetUp() override {
        RiskSessionTest::SetUp();
        libA = dir("liba");
        libB = dir("libb");
        assign("LIBA", libA);
        assign("LIBB", libB);
        assign("_RISKCUR", dir("riskcur"));
    }
    void TearDown() override {
        rssenvx(rs);
        RiskSessionTest::TearDown();
    }
    void assign(const char* ref, const std::string& path) {
        char b[9];
        std::snprintf(b, sizeof b, "%-8s", ref);
        ASSERT_GE(xhlasn2(b, nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), 0);
    }
    static NameValue nv(const char* t) {
        const int64_t n = static_cast<int64_t>(std::strlen(t));
        return NameValue{n, n, const_cast<char*>(t)};
    }
    int32_t create(const char* ref, const char* add = nullptr, int32_t mode = 2) {
        NameValue r = nv(ref);
        const int64_t addLen = add != nullptr ? static_cast<int64_t>(std::strlen(add)) + 1 : 0;
        return rssenvl(rs, &r, nullptr, nullptr, 0, add, addLen, nullptr, mode, nullptr, RSSENV_LEAVE);
    }
    int32_t open(const char* ref) {
        NameValue r = nv(ref);
        return rssenvl(rs, &r, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, RSSENV_LEAVE);
    }
    /* A fresh risk session (the old one's stores closed first). */
    void freshSession() {
        rssenvx(rs);
        newSession();
    }
    /* A filter of the working environment, noted as a change of the session. */
    RiskObjectHeader* filter(const char* name, const char* text) {
        RiskObjectHeader* o = rskedsTakeObject(rs, RSK_FREE_OTHERS);
        rsk_object_names(o);
        rskname(rs, &o->usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &o->name, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &o->name2, name, static_cast<int64_t>(std::strlen(name)));
        o->type = 10;
        o->listIndex = 2;
        o->env = rs->working;
        auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        f->text = const_cast<char*>(text);
        f->textLen = static_cast<int32_t>(std::strlen(text));
        o->payload = f;
        kit->changed(o);
        rs->changed = 1;
        return o;
    }
    /* The filter names the session now knows, sorted. */
    std::vector<std::string> filters() {
        std::vector<std::string> out;
        RiskSymTable* t = rsp_get_rsksymtbl(rs, 10, 0);
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor))
            if (o != nullptr) out.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
        std::sort(out.begin(), out.end());
        return out;
    }
    /* The filter names stored in an environment's own table. */
    static std::vector<std::string> storedFilters(EDS* store) {
        std::vector<std::string> out;
        KindTable* t = store != nullptr ? rskedsOpenDS(store, 2, KT_READONLY) : nullptr;
        while (t != nullptr && rskedsReadDS(t) == 0) {
            std::string n(reinterpret_cast<const char*>(t->row), 32);
            out.push_back(n.substr(0, n.find_last_not_of(' ') + 1));
        }
        rskedsCloseDS(t);
        return out;
    }
    /* The session's display currencies in use. */
    std::vector<std::string> currencies() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < rs->currencyCount; ++i)
            if (!rs->currencies[i].unused) out.emplace_back(rs->currencies[i].code, 3);
        return out;
    }
    double permanentCounter() {
        KindTable* t = rskedsOpenDS(rs->permanent->store, 0, KT_READONLY);
        double v = -1;
        if (t != nullptr && rskedsReadDS(t) == 0) v = rskRowNum(t->row, 120);
        rskedsCloseDS(t);
        return v;
    }
    /* Every file of a directory with its bytes. */
    static std::map<std::string, std::string> files(const std::string& d) {
        std::map<std::string, std::string> out;
        DIR* dp = ::opendir(d.c_str());
        for (struct dirent* e = dp != nullptr ? ::readdir(dp) : nullptr; e != nullptr; e = ::readdir(dp)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::ifstream in(d + "/" + n, std::ios::binary);
            std::ostringstream b;
            b << in.rdbuf();
            out[n] = b.str();
        }
        if (dp != nullptr) ::closedir(dp);
        return out;
    }
};

TEST_F(EnvSave, ACreatedEnvironmentIsSavedAndReadAfreshByAnOpen) {
    ASSERT_EQ(create("liba.Alpha"), 0);
    ASSERT_NE(rs->permanent, nullptr);
    EXPECT_EQ(std::string(rs->working->libref, 8), "_RISKCUR");
    filter("LIQUID", "rating = 'AAA'");
    filter("SHORT", "maturity < 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_EQ(rs->changed, 0);
    const double first = permanentCounter();
    filter("LONG", "maturity > 10");
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_EQ(permanentCounter(), first + 1);   /* every later save adds one */
    /* nothing changed: nothing is written */
    const auto before = files(libA + "/alpha");
    EXPECT_EQ(rssenva(rs, 0), 0);
    EXPECT_EQ(files(libA + "/alpha"), before);

    freshSession();
    ASSERT_EQ(open("liba.Alpha"), 0);
    EXPECT_EQ(filters(), (std::vector<std::string>{"LIQUID", "LONG", "SHORT"}));
    /* a create under the same name replaces it */
    freshSession();
    ASSERT_EQ(create("liba.Alpha", nullptr, 1), 0);
    freshSession();
    ASSERT_EQ(open("liba.Alpha"), 0);
    EXPECT_TRUE(filters().empty());
}

TEST_F(EnvSave, SaveAsWritesANewEnvironmentAndRefusesOneThatIsInherited) {
    ASSERT_EQ(create("libb.Base"), 0);
    filter("BASEF", "x = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(create("liba.Alpha", "libb.Base"), 0);
    filter("OWN", "y = 2");
    NameValue inherited = nv("libb.Base");
    EXPECT_EQ(rssensa(rs, &inherited, nullptr, 0), 1);
    NameValue copy = nv("liba.Copy");
    ASSERT_EQ(rssensa(rs, &copy, nullptr, 0), 0);
    EXPECT_EQ(std::string(rs->permanent->name, static_cast<size_t>(rs->permanent->nameLen)), "Copy");
    NameValue self = nv("liba.Copy");
    EXPECT_EQ(rssensa(rs, &self, nullptr, 0), 0);   /* the open environment itself: saved in place */
    freshSession();
    ASSERT_EQ(open("liba.Copy"), 0);
    /* the copy inherits what Alpha inherits: it holds OWN itself and reads BASEF from Base */
    EXPECT_EQ(filters(), (std::vector<std::string>{"BASEF", "OWN"}));
    EXPECT_EQ(storedFilters(rs->permanent->store), (std::vector<std::string>{"OWN"}));
}

/* An open reads the display currencies of the first environment of its inheritance list that has them, even none. */
TEST_F(EnvSave, DisplayCurrenciesComeFromTheFirstEnvironmentThatHasThem) {
    ASSERT_EQ(create("libb.Base"), 0);
    for (const char* c : {"EUR", "CHF"}) ASSERT_EQ(rskcurm(rs, c, 1), 0);
    rs->changed = 0;
    ASSERT_EQ(rsscuds(rs), 0);
    EXPECT_EQ(rs->changed, 1);
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(create("liba.Alpha", "libb.Base"), 0);
    filter("OWN", "y = 2");
    ASSERT_EQ(rssenva(rs, 0), 0);

    freshSession();
    ASSERT_EQ(open("liba.Alpha"), 0);
    /* Alpha has none: Base's, in the key order of the committed table */
    EXPECT_EQ(currencies(), (std::vector<std::string>{"CHF", "EUR"}));
    ASSERT_EQ(rskcurm(rs, nullptr, -2), 0);
    ASSERT_EQ(rsscuds(rs), 0);
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(open("liba.Alpha"), 0);
    EXPECT_TRUE(currencies().empty()) << "Alpha's own empty list stops the walk";
}

/* A save-as copies the former environment's method catalogue into the copy, and the changed methods over it. */
TEST_F(EnvSave, ASaveAsKeepsTheChangedMethodsOverTheCopiedCatalogue) {
    ASSERT_EQ(create("liba.Alpha"), 0);
    filter("OWN", "y = 2");
    ASSERT_EQ(rssenva(rs, 0), 0);
    const std::vector<std::string> before = {"method BondPV kind=price;", "  _value_ = 1;", "endmethod;"};
    const std::vector<std::string> after = {"method BondPV kind=price;", "  _value_ = 2;", "endmethod;"};
    const std::vector<std::string> other = {"method Spread kind=price;", "endmethod;"};
    const std::string perm(rs->permanent->name, static_cast<size_t>(rs->permanent->nameLen));
    const std::string work(rs->working->name, static_cast<size_t>(rs->working->nameLen));
    ASSERT_EQ(writeCatalogueMethod("LIBA", perm.c_str(), "BondPV", 'P', before), 0);
    ASSERT_EQ(writeCatalogueMethod("LIBA", perm.c_str(), "Spread", 'P', other), 0);
    ASSERT_EQ(writeCatalogueMethod(std::string(rs->working->libref, 8).c_str(), work.c_str(), "BondPV", 'P', after), 0);
    NameValue name = nv("BondPV");
    RiskObjectHeader* o = rsktrn(rs, &name);
    ASSERT_NE(o, nullptr);
    kit->changed(o);
    rs->changed = 1;
    NameValue copy = nv("liba.Copy");
    ASSERT_EQ(rssensa(rs, &copy, nullptr, 0), 0);
    EXPECT_EQ(catalogueMethodLines(rs, rs->permanent, "BondPV"), after);
    EXPECT_EQ(catalogueMethodLines(rs, rs->permanent, "Spread"), other) << "the rest of the catalogue is copied";
}

TEST_F(EnvSave, ACommitFailingAfterTheBackupLeavesTheTablesAsTheyWere) {
    ASSERT_EQ(create("liba.Alpha"), 0);
    filter("KEEP", "x = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    /* an inherit table makes the environment one that is backed up */
    KindTable* t = rskedsOpenDS(rs->permanent->store, 98, 0);
    ASSERT_NE(t, nullptr);
    rskedsResetDS(t);
    std::memcpy(t->row, "LIBB.BASE", 9);
    rskRowSetNum(t->row, 1064, 0);
    ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
    rskedsCloseDS(t);
    rs->backupBeforeSave = 1;
    filter("KEEP", "x = 2");
    RiskObjectHeader* grid = kit->object(18, "Monthly");
    grid->listIndex = 5;
    grid->env = rs->working;
    ASSERT_EQ(rsktgdd(rs, &grid->payload, &grid->usn, 0, 0, grid), 0);
    ASSERT_EQ(rsktgda(rs, static_cast<RiskTimeGrid*>(grid->payload), 2, 0, nullptr, 1), 0);
    kit->changed(grid);
    /* the time grids' permanent table cannot be merged: the filters are committed first, then the save fails */
    std::ofstream(libA + "/alpha/jqx_timegrid.yxu7bdat", std::ios::trunc) << "not a table";
    const auto before = files(libA + "/alpha");
    EXPECT_EQ(rssenva(rs, 0), 1);
    EXPECT_EQ(files(libA + "/alpha"), before);
    EXPECT_EQ(rs->changed, 1);
    EXPECT_FALSE(files(libA + "/_backup_/alpha").empty());
}

}  // namespace
