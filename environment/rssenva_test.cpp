/*
** Tests of creating and saving environments through the lifecycle: create,
** save in place and open afresh, saves without changes, save-as onto
** itself, onto an inherited environment and onto a new name, and a commit
** failing after the backup put back byte for byte.
*/
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    void assign(const char* ref, const std::string& path) { assignLib(ref, path); }
    static NameValue nv(const char* t) { return text(t); }
    int32_t create(const char* ref, const char* add = nullptr, int32_t mode = 2, const char* outPath = nullptr) {
        NameValue r = nv(ref);
        NameValue out = nv(outPath != nullptr ? outPath : "");
        const int64_t addLen = add != nullptr ? static_cast<int64_t>(std::strlen(add)) + 1 : 0;
        return rssenvl(rs, &r, nullptr, nullptr, 0, add, addLen, nullptr, mode, outPath != nullptr ? &out : nullptr,
                       RSSENV_LEAVE);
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
    /* Every entry below d: files with their bytes, directories as "<dir>", links as "-> " and their target; never followed. */
    static std::map<std::string, std::string> tree(const std::string& d, const std::string& prefix = "") {
        std::map<std::string, std::string> out;
        DIR* dp = ::opendir(d.c_str());
        for (struct dirent* e = dp != nullptr ? ::readdir(dp) : nullptr; e != nullptr; e = ::readdir(dp)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string path = d + "/" + n;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                char target[1024];
                const ssize_t tl = ::readlink(path.c_str(), target, sizeof target);
                out[prefix + n] = "-> " + std::string(target, tl > 0 ? static_cast<size_t>(tl) : 0);
            } else if (S_ISDIR(st.st_mode)) {
                out[prefix + n] = "<dir>";
                for (const auto& [k, v] : tree(path, prefix + n + "/")) out[k] = v;
            } else {
                std::ifstream in(path, std::ios::binary);
                std::ostringstream b;
                b << in.rdbuf();
                out[prefix + n] = b.str();
            }
        }
        if (dp != nullptr) ::closedir(dp);
        return out;
    }
    /* Make the session's working environment fail its next commit: a changed time grid over an unreadable table. */
    void failNextCommit(const std::string& tableDir) {
        RiskObjectHeader* grid = kit->object(18, "Monthly");
        grid->listIndex = 5;
        grid->env = rs->working;
        ASSERT_EQ(rsktgdd(rs, &grid->payload, &grid->usn, 0, 0, grid), 0);
        ASSERT_EQ(rsktgda(rs, static_cast<RiskTimeGrid*>(grid->payload), 2, 0, nullptr, 1), 0);
        kit->changed(grid);
        std::ofstream(tableDir + "/jqx_timegrid.yxu7bdat", std::ios::trunc) << "not a table";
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
    /* the time grids' permanent table cannot be merged: the filters are committed first, then the save fails */
    failNextCommit(libA + "/alpha");
    const auto before = files(libA + "/alpha");
    EXPECT_EQ(rssenva(rs, 0), 1);
    EXPECT_EQ(files(libA + "/alpha"), before);
    EXPECT_EQ(rs->changed, 1);
    EXPECT_FALSE(files(libA + "/_backup_/alpha").empty());
}

/*
** A save-as over an existing environment backs it up by moving its output
** directory into "_backup_"; a failed commit puts every file back; an
** output directory that is a symbolic link is never moved nor removed.
*/
TEST_F(EnvSave, ASaveAsMovesTheTargetsOutputDirectoryAsideAndAFailedCommitPutsItBack) {
    const struct {
        const char* what;
        bool linked;             /* the target's output directory is a link to a directory outside the library */
        bool failing;            /* the commit fails after the backup */
    } cases[] = {
        {"the default output directory, moved by rename", false, false},
        {"a failed commit", false, true},
        {"a linked output directory", true, false},
        {"a linked output directory and a failed commit", true, true},
    };
    int32_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(i++);
        const std::string target = "liba.T" + n, tables = libA + "/t" + n;
        const std::string outside = dir("outside" + n), link = libA + "/out" + n;
        if (c.linked) {
            ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
        }
        freshSession();
        ASSERT_EQ(create(target.c_str(), nullptr, 2, c.linked ? link.c_str() : nullptr), 0);
        filter("KEEP", "x = 1");
        ASSERT_EQ(rssenva(rs, 0), 0);
        const std::string out = c.linked ? link : tables;
        ASSERT_EQ(::mkdir((out + "/run1").c_str(), 0700), 0);
        std::ofstream(out + "/run1/top.txt") << "summary";

        freshSession();
        const std::string source = "liba.S" + n;
        ASSERT_EQ(create(source.c_str()), 0);
        filter("OWN", "y = 2");
        ASSERT_EQ(rssenva(rs, 0), 0);
        EnvironmentRecord* previous = rs->permanent;
        if (c.failing) failNextCommit(libA + "/s" + n);
        rs->backupBeforeSave = 1;
        const auto before = tree(tables), outsideBefore = tree(outside);
        ASSERT_FALSE(before.empty());
        NameValue ref = nv(target.c_str());
        const int32_t rc = rssensa(rs, &ref, nullptr, 0);
        EXPECT_EQ(tree(outside), outsideBefore) << "nothing outside the library changes";
        struct stat st {};
        if (c.linked) {
            EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays";
        }
        const auto backup = tree(libA + "/_backup_/t" + n);
        if (c.failing) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(rs->permanent, previous);
            EXPECT_EQ(tree(tables), before) << "every file as before";
            continue;
        }
        ASSERT_EQ(rc, 0);
        if (c.linked) {
            EXPECT_EQ(backup.count("run1"), 0u) << "a linked output directory is not moved";
            EXPECT_EQ(backup.count("jqx_environment.yxu7bdat"), 1u) << "the tables are copied";
        } else {
            EXPECT_EQ(backup, before) << "the whole directory, tables and output, moved aside";
            EXPECT_EQ(tree(tables).count("run1"), 0u);
        }
        freshSession();
        const std::string name = "T" + n;
        EDS* saved = rskedsOpen(rs, "LIBA    ", nullptr, name.c_str(), static_cast<int32_t>(name.size()), 0);
        EXPECT_EQ(storedFilters(saved), (std::vector<std::string>{"OWN"})) << "the save-as replaced the tables";
        if (saved != nullptr) rskedsClose(saved);
    }
}

TEST_F(EnvSave, TheMovesRenameWritesNoNoteAndTheLogIsBackAfterTheMove) {
    /* the callback the move installs around its rename: a failed rename's note goes nowhere */
    const std::string none = libA + "/none", to = libA + "/x";
    auto logged = [this](const char* what) {
        for (const qovs::LogLine& l : s()->lines)
            if (l.text.find(what) != std::string::npos) return true;
        return false;
    };
    QovsLogCallback before = nullptr;
    ASSERT_EQ(xplogcb(rskeatlog, &before), 0u);
    EXPECT_EQ(xxrenam(none.c_str(), -1, to.c_str(), -1), QOVS_S_NOFILE);
    ASSERT_EQ(xplogcb(before, nullptr), 0u);
    EXPECT_FALSE(logged("[990-21]"));
    EXPECT_TRUE(s()->messages.empty());

    /* a save-as that moves the target's output directory aside by rename puts the log back */
    ASSERT_EQ(create("liba.T"), 0);
    filter("KEEP", "x = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(create("liba.S"), 0);
    filter("OWN", "y = 2");
    ASSERT_EQ(rssenva(rs, 0), 0);
    rs->backupBeforeSave = 1;
    NameValue ref = nv("liba.T");
    ASSERT_EQ(rssensa(rs, &ref, nullptr, 0), 0);
    EXPECT_EQ(tree(libA + "/_backup_/t").count("jqx_environment.yxu7bdat"), 1u) << "the directory moved aside";
    QovsLogCallback after = rskeatlog;
    ASSERT_EQ(xplogcb(nullptr, &after), 0u);
    EXPECT_EQ(after, nullptr) << "the session's own log again";
    EXPECT_EQ(xxrenam(none.c_str(), -1, to.c_str(), -1), QOVS_S_NOFILE);
    EXPECT_TRUE(logged("[990-21]"));
}

TEST_F(EnvSave, OpensAndSavesWriteAuditEntriesAndASaveWithoutChangesWritesOnlyThat) {
    rs->audit = 1;
    std::memcpy(rs->auditUser, "quant", 5);
    rs->auditUserLen = 5;
    ASSERT_EQ(create("liba.Alpha"), 0);
    EXPECT_TRUE(anyLineHas("Audit: quant opened the environment Alpha in " + libA));
    filter("F", "x = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_TRUE(anyLineHas("Audit: quant saved the environment."));
    const auto before = files(libA + "/alpha");
    const size_t lines = s()->lines.size();
    ASSERT_EQ(rssenva(rs, 0), 0);
    EXPECT_EQ(files(libA + "/alpha"), before);
    ASSERT_EQ(s()->lines.size(), lines + 1);
    EXPECT_EQ(s()->lines.back().text.find("Audit: quant saved the environment."), 0u);
    filter("G", "y = 2");
    NameValue copy = nv("liba.Copy");
    ASSERT_EQ(rssensa(rs, &copy, nullptr, 0), 0);
    EXPECT_TRUE(anyLineHas("Audit: quant saved the environment as liba.Copy."));
    rs->audit = 0;
}

TEST_F(EnvSave, SaveAsCopiesThePortfolioFilesAndTheOutputDirectories) {
    ASSERT_EQ(create("liba.Alpha"), 0);
    filter("F", "x = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    /* a portfolio and an output held in memory, their files under the environment's output directory */
    const std::string out = libA + "/alpha";
    for (const std::string& d : {out + "/_JQX_PORTS", out + "/_JQX_PORTS/book1", out + "/run1", out + "/run1/sub"})
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    std::ofstream(out + "/_JQX_PORTS/book1/positions.txt") << "bond 100";
    std::ofstream(out + "/run1/top.txt") << "summary";
    std::ofstream(out + "/run1/sub/cube.txt") << "values";
    rs->loading = 1;   /* registered in memory, not changes of the session */
    RiskObjectHeader* book = kit->object(RSK_TYPE_PORTFOLIO, "Book1");
    book->origin = RSK_ORIGIN_OWN;
    book->env = rs->working;
    book->payload = rs->pool->alloc(rs->pool, sizeof(RiskPortfolio), QOV_ALLOC_ZERO);
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_PORTFOLIO, 1), &book->name, book), 0);
    RiskObjectHeader* run = kit->object(41, "run1");
    run->origin = RSK_ORIGIN_OWN;
    run->env = rs->working;
    run->payload = rs->pool->alloc(rs->pool, sizeof(RiskOutput), QOV_ALLOC_ZERO);
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 41, 1), &run->name, run), 0);
    rs->loading = 0;
    filter("G", "y = 2");
    NameValue copy = nv("liba.Copy");
    ASSERT_EQ(rssensa(rs, &copy, nullptr, 0), 0);
    EXPECT_EQ(files(libA + "/copy/_JQX_PORTS/book1"), files(out + "/_JQX_PORTS/book1"));
    EXPECT_EQ(files(libA + "/copy/run1"), files(out + "/run1"));
    EXPECT_EQ(files(libA + "/copy/run1/sub"), files(out + "/run1/sub"));
    EXPECT_EQ(files(libA + "/copy/run1/sub").size(), 1u);
    EXPECT_EQ(run->env, rs->permanent);
}

TEST_F(EnvSave, ASaveKilledMidwayLeavesEveryTableWholeAndTheBackupIntact) {
    /* an environment that inherits another, so that its saves take a backup first */
    ASSERT_EQ(create("libb.Base"), 0);
    filter("BASEF", "b = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(create("liba.Alpha", "libb.Base"), 0);
    static const char* const kNames[] = {"F1", "F2", "F3", "F4", "F5"};
    for (const char* n : kNames) filter(n, "x = 0");
    ASSERT_EQ(rssenva(rs, 0), 0);
    ASSERT_TRUE(rskedsExistsDS(rs->permanent->store, 98)) << "the inherit table is saved";
    rs->backupBeforeSave = 1;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        /* the child saves again and again, every filter's text one number higher each time */
        ::close(pipefd[0]);
        static std::string texts[2];
        for (int32_t cycle = 1;; ++cycle) {
            std::string& t = texts[cycle % 2];
            t = "x = " + std::to_string(cycle);
            for (const char* n : kNames) filter(n, t.c_str());
            if (rssenva(rs, 0) != 0) ::_exit(3);
            char c = 'x';
            if (cycle == 2 && ::write(pipefd[1], &c, 1) != 1) ::_exit(4);
        }
    }
    ::close(pipefd[1]);
    struct pollfd p{pipefd[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the saving child did not start";
    char c = 0;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipefd[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

    /* a copy the kill cut short stays a ".part" file beside the whole table it was to replace */
    for (const std::string& d : {libA + "/alpha", libA + "/_backup_/alpha"}) {
        SCOPED_TRACE(d);
        const auto all = files(d);
        EXPECT_FALSE(all.empty());
        for (const auto& [name, bytes] : all) {
            const size_t part = name.rfind(".part");
            if (part != std::string::npos && part + 5 == name.size()) {
                EXPECT_EQ(all.count(name.substr(0, part)), 1u) << name << " replaces no table";
            }
        }
    }
    freshSession();
    NameValue none{0, 0, nullptr};
    NameValue a = nv("liba.Alpha");
    ASSERT_EQ(rssenvo(rs, &a, nullptr, nullptr, RSSENV_INH_REPLACE, &none), 0);
    ASSERT_EQ(build_inherit_list(rs, rs->working, nullptr, nullptr), 0);
    ASSERT_EQ(rssofli(rs), 0);
    /* one commit's filters, all five from the same save */
    std::string seen;
    RiskSymTable* t = rsp_get_rsksymtbl(rs, 10, 0);
    for (const char* n : kNames) {
        NameValue name = nv(n);
        RiskObjectHeader* o = rsksym(rs, t, &name);
        ASSERT_NE(o, nullptr) << n;
        auto* f = static_cast<RiskFilter*>(rssofiq(rs, o)->payload);
        ASSERT_NE(f, nullptr);
        const std::string text(f->text, static_cast<size_t>(f->textLen));
        if (seen.empty()) seen = text;
        EXPECT_EQ(text, seen) << n;
    }
    /* the backup holds a whole environment too: opened as one where it lies */
    assign("BACKUPA", libA + "/_backup_");
    freshSession();
    NameValue b = nv("backupa.Alpha");
    ASSERT_EQ(rssenvo(rs, &b, nullptr, nullptr, RSSENV_INH_REPLACE, &none), 0);
    ASSERT_EQ(build_inherit_list(rs, rs->working, nullptr, nullptr), 0);
    ASSERT_EQ(rssofli(rs), 0);
    EXPECT_EQ(filters(), (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5"}));
}

}  // namespace

namespace {

/*
** A save-as over an environment whose working copy an earlier session left
** in _RISKCUR: opening the target, in the same session or a later one,
** shows what the save-as wrote, not the former contents from that copy.
*/
TEST_F(EnvSave, AnOpenAfterASaveAsOverAnEnvironmentShowsOnlyTheNewContents) {
    ASSERT_EQ(create("libb.Target"), 0);
    filter("OLD", "x = 1");
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(create("liba.Alpha"), 0);
    filter("NEW", "y = 2");
    NameValue t = nv("libb.Target");
    ASSERT_EQ(rssensa(rs, &t, nullptr, 0), 0);
    ASSERT_EQ(open("libb.Target"), 0);
    EXPECT_EQ(filters(), (std::vector<std::string>{"NEW"})) << "in the same session";
    EXPECT_EQ(storedFilters(rs->working->store), (std::vector<std::string>{})) << "a fresh working copy";
    freshSession();
    ASSERT_EQ(open("libb.Target"), 0);
    EXPECT_EQ(filters(), (std::vector<std::string>{"NEW"})) << "in a later session";
    /* a working copy of the environment's own last commit is kept as it is */
    filter("MORE", "z = 3");
    ASSERT_EQ(rssenva(rs, 0), 0);
    freshSession();
    ASSERT_EQ(open("libb.Target"), 0);
    EXPECT_EQ(filters(), (std::vector<std::string>{"MORE", "NEW"}));
    EXPECT_EQ(storedFilters(rs->working->store), (std::vector<std::string>{"MORE"}));
}

}  // namespace
