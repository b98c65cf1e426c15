/*
** Tests of the environment open: locating environments, inherited
** environments (missing ones, cycles, diamonds, merged requests), output
** directories, the search list, records still inherited, and the objects
** of every open environment loaded with FMTSEARCH kept in step.
*/
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "hostsession.h"
#include "risktest.h"
#include "rskmlog.h"
#include "worktable.h"
#include "rssenv.h"
#include "qov/fmod.h"
#include "rssobj.h"

namespace {

/* Libraries LIBA and LIBB, the working-copy library _RISKCUR, and environments made in them. */
class EnvOpen : public RiskSessionTest {
protected:
    std::string libA, libB, cur;
    void SetUp() override {
        RiskSessionTest::SetUp();
        libA = dir("liba");
        libB = dir("libb");
        cur = dir("riskcur");
        assign("LIBA", libA);
        assign("LIBB", libB);
        assign("_RISKCUR", cur);
    }
    void TearDown() override {
        rssenvx(rs);
        RiskSessionTest::TearDown();
    }
    void assign(const char* ref, const std::string& path) {
        ASSERT_GE(xhlasn2(lr(ref).c_str(), nullptr, path.c_str(), static_cast<int32_t>(path.size()), 0, nullptr), 0);
    }
    static std::string lr(const char* ref) {
        char b[9];
        std::snprintf(b, sizeof b, "%-8s", ref);
        return b;
    }
    /* A name value over text that outlives it (a temporary string would leave it dangling). */
    static NameValue nv(const std::string& t) {
        return NameValue{static_cast<int64_t>(t.size()), static_cast<int64_t>(t.size()), const_cast<char*>(t.data())};
    }
    static NameValue nv(std::string&&) = delete;
    static NameValue nv(const char* t) {
        const int64_t n = static_cast<int64_t>(std::strlen(t));
        return NameValue{n, n, const_cast<char*>(t)};
    }
    static void setText(uint8_t* row, int32_t off, int32_t width, const std::string& v) {
        std::memset(row + off, ' ', static_cast<size_t>(width));
        std::memcpy(row + off, v.data(), v.size() < static_cast<size_t>(width) ? v.size() : static_cast<size_t>(width));
    }
    /* An environment name in library lib inheriting refs ("LIB.NAME"), with a label and filters. */
    void makeEnv(const char* lib, const std::string& name, const std::vector<std::string>& refs,
                 const std::string& label = "", const std::vector<std::string>& filters = {}) {
        EDS* e = rskedsOpen(rs, lr(lib).c_str(), nullptr, name.data(), static_cast<int32_t>(name.size()), 1);
        ASSERT_NE(e, nullptr) << name;
        if (!refs.empty()) {
            KindTable* t = rskedsOpenDS(e, 98, 0);
            ASSERT_NE(t, nullptr);
            for (size_t i = 0; i < refs.size(); ++i) {
                rskedsResetDS(t);
                const std::string& r = refs[i];
                const size_t dot = r.find('.');
                setText(t->row, 0, 1024, r);
                setText(t->row, 1024, 32, dot == std::string::npos ? r : r.substr(dot + 1));
                setText(t->row, 1056, 8, dot == std::string::npos ? "" : r.substr(0, dot));
                rskRowSetNum(t->row, 1064, static_cast<double>(i));
                rskRowSetNum(t->row, 1080, static_cast<double>(refs.size()));
                ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
            }
            rskedsCloseDS(t);
        }
        if (!label.empty()) {
            KindTable* t = rskedsOpenDS(e, 99, 0);
            ASSERT_NE(t, nullptr);
            rskedsResetDS(t);
            setText(t->row, 0, 32, "OPTIONS");
            setText(t->row, 32, 256, label);
            t->row[296] = '0';
            ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
            rskedsCloseDS(t);
        }
        if (!filters.empty()) {
            KindTable* t = rskedsOpenDS(e, 2, 0);
            ASSERT_NE(t, nullptr);
            for (const std::string& f : filters) ASSERT_EQ(rskedsWriteDS(t, filterObject(f)), 0);
            rskedsCloseDS(t);
        }
        rskedsClose(e);
    }
    /* A filter object of that name. */
    RiskObjectHeader* filterObject(const std::string& name) {
        RiskObjectHeader* o = kit->object(10, name);
        auto* p = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        p->text = "x = 1";
        p->textLen = 5;
        o->payload = p;
        return o;
    }
    int32_t open(const std::string& ref, const NameValue* out = nullptr) {
        NameValue r = nv(ref);
        return rssenvl(rs, &r, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, out, RSSENV_LEAVE);
    }
    /* Keys of the inheritance list, head first. */
    std::vector<std::string> chain() {
        std::vector<std::string> out;
        for (auto* n = static_cast<InheritNode*>(rs->inheritHead); n != nullptr; n = n->next)
            out.emplace_back(n->env->symKey, static_cast<size_t>(n->env->symKeyLen));
        return out;
    }
    EnvironmentRecord* record(const char* lib, const std::string& name) {
        return rssenvs(rs, lr(lib).c_str(), name.data(), static_cast<int32_t>(name.size()));
    }
    /* Lines written that hold what. */
    size_t hits(const std::string& what) {
        size_t n = 0;
        for (const qovs::LogLine& l : s()->lines) n += l.text.find(what) != std::string::npos ? 1 : 0;
        return n;
    }
    RiskObjectHeader* filterNamed(const std::string& n) {
        NameValue v = nv(n);
        return rsksym(rs, rsp_get_rsksymtbl(rs, 10, 0), &v);
    }
};

TEST_F(EnvOpen, AnEnvironmentOpensWithItsWorkingCopyAndItsObjects) {
    makeEnv("LIBA", "A", {}, "the A label", {"FA"});
    ASSERT_EQ(open("liba.A"), 0);
    ASSERT_NE(rs->permanent, nullptr);
    ASSERT_NE(rs->working, nullptr);
    EXPECT_EQ(std::string(rs->permanent->libref, 8), "LIBA    ");
    EXPECT_EQ(std::string(rs->working->libref, 8), "_RISKCUR");
    EXPECT_EQ(std::string(rs->working->label, static_cast<size_t>(rs->working->labelLen)), "the A label");
    EXPECT_EQ(chain(), (std::vector<std::string>{"_RISKCUR.A"}));
    EXPECT_EQ(rs->permanent->store->changeCounter + 1.0, rs->working->store->changeCounter);
    EXPECT_EQ(std::string(rs->permanent->outputDir.buf, static_cast<size_t>(rs->permanent->outputDir.length)),
              libA + "/a/");
    RiskObjectHeader* fa = filterNamed("FA");
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(fa->origin, RSK_ORIGIN_OWN);
    EXPECT_EQ(rs->changed, 0);
    EXPECT_EQ(rs->loading, 0);
}

/*
** Every open defines the session's cash class "_SYSCASH_" in the working
** environment, with its amount and currency variables, once however often
** the environment opens; it is no change: nothing marks the environment
** changed and a save writes no instrument row of it.
*/
TEST_F(EnvOpen, EveryOpenDefinesTheCashClassWithoutChangingTheEnvironment) {
    makeEnv("LIBA", "A", {}, "", {"FA"});
    NameValue cash = nv("_syscash_");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(open("LIBA.A"), 0);
        auto* in = reinterpret_cast<RiskInstrument*>(rskcls(rs, &cash));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->h.env, rs->working);
        EXPECT_EQ(in->h.loadState, RSK_LOAD_COMPLETE);
        std::vector<std::string> vars;
        for (const RiskNameNode* n = in->vars; n != nullptr; n = n->next)
            vars.emplace_back(n->name.text, static_cast<size_t>(n->name.length));
        EXPECT_EQ(vars, (std::vector<std::string>{"_SYSCASHAMOUNT_", "CURRENCY"}));
        int64_t listed = 0;
        for (const RiskObjectHeader* o = rs->instruments.head; o != nullptr; o = o->next) listed += o == &in->h;
        EXPECT_EQ(listed, 1);
        EXPECT_EQ(rs->instruments.count, 1);
        EXPECT_EQ(rsksymDeltasChain(rsp_get_rsksymtbl(rs, RSK_TYPE_INSTRUMENT, 0)), nullptr);
        EXPECT_EQ(rs->changed, 0);
    }
    ASSERT_EQ(rssenva(rs, 0), 0);
    rssenvx(rs);
    EDS* e = rskedsOpen(rs, lr("LIBA").c_str(), nullptr, "A", 1, 0);
    ASSERT_NE(e, nullptr);
    int32_t rows = 0;
    if (KindTable* t = rskedsExistsDS(e, 21) ? rskedsOpenDS(e, 21, 0) : nullptr) {
        while (rskedsReadDS(t) == 0) ++rows;
        rskedsCloseDS(t);
    }
    rskedsClose(e);
    EXPECT_EQ(rows, 0) << "the save wrote no instrument row";
}

TEST_F(EnvOpen, OpeningAnotherEnvironmentDiscardsTheFirstAndItsWorkingCopy) {
    makeEnv("LIBA", "A", {}, "", {"FA"});
    makeEnv("LIBB", "B", {}, "", {"FB"});
    ASSERT_EQ(open("LIBA.A"), 0);
    /* a change in A's working copy that is never saved */
    {
        KindTable* t = rskedsOpenDS(rs->working->store, 2, 0);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(rskedsWriteDS(t, filterObject("UNSAVED")), 0);
        rskedsCloseDS(t);
    }
    ASSERT_EQ(open("LIBB.B"), 0);
    EXPECT_EQ(filterNamed("FA"), nullptr);
    EXPECT_NE(filterNamed("FB"), nullptr);
    EXPECT_EQ(chain(), (std::vector<std::string>{"_RISKCUR.B"}));
    EXPECT_EQ(record("LIBA", "A"), nullptr);
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_NE(filterNamed("FA"), nullptr);
    EXPECT_EQ(filterNamed("UNSAVED"), nullptr);
}

/*
** With AUTO_SAVE_ENV the open environment is saved before another one
** opens; a save that cannot be made (here: another session saved the
** environment meanwhile) refuses the open and keeps the first one open
** with its change.
*/
TEST_F(EnvOpen, AutoSaveSavesTheOpenEnvironmentFirstAndAFailedSaveKeepsItOpen) {
    struct Case {
        const char* a; /* the first environment, its own per case */
        uint8_t autoSave;
        bool savedElsewhere;
        int32_t second;  /* the second open's result */
        bool changeKept; /* FGONE is gone from it when it opens again */
    } cases[] = {{"A0", 0, false, 0, false}, {"A1", 1, false, 0, true}, {"A2", 1, true, 1, true}};
    makeEnv("LIBB", "B", {}, "", {"FB"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        const std::string a = std::string("LIBA.") + c.a;
        makeEnv("LIBA", c.a, {}, "", {"FA", "FGONE"});
        ASSERT_EQ(open(a), 0);
        RiskObjectHeader* gone = filterNamed("FGONE");
        ASSERT_NE(gone, nullptr);
        ASSERT_EQ(rssofif(rs, gone), 0);
        ASSERT_EQ(rs->changed, 1);
        rs->autoSaveEnv = c.autoSave;
        if (c.savedElsewhere) rs->permanent->store->changeCounter += 1.0;
        const size_t refusals = hits("cannot be saved before another environment is opened");
        EXPECT_EQ(open("LIBB.B"), c.second);
        EXPECT_EQ(hits("cannot be saved before another environment is opened"), refusals + (c.second != 0 ? 1 : 0));
        if (c.second != 0) {
            EXPECT_EQ(chain(), (std::vector<std::string>{std::string("_RISKCUR.") + c.a}));
            EXPECT_EQ(filterNamed("FGONE"), nullptr) << "it stays open with its change";
            EXPECT_EQ(rs->changed, 1);
            rs->permanent->store->changeCounter -= 1.0;
            ASSERT_EQ(rssenva(rs, 0), 0) << "the change is saved once the environment is as this session read it";
        }
        rs->autoSaveEnv = 0;
        ASSERT_EQ(open(a), 0);
        EXPECT_NE(filterNamed("FA"), nullptr);
        EXPECT_EQ(filterNamed("FGONE") == nullptr, c.changeKept);
    }
}

TEST_F(EnvOpen, AMissingEnvironmentIsRefusedAndLeavesNothingOpen) {
    EXPECT_EQ(open("liba.nothere"), 1);
    EXPECT_EQ(hits("Cannot find the environment"), 1u);
    EXPECT_EQ(hits("could not be opened."), 1u);
    EXPECT_EQ(open("not a name"), 1);
}

/*
** An open or create that fails leaves the session in the temporary
** environment "TEMP___" of _RISKTMP, made anew, with no permanent one;
** not so during an import, and without a temporary library the step ends.
*/
TEST_F(EnvOpen, AFailedOpenOrCreateFallsBackToTheTemporaryEnvironment) {
    makeEnv("LIBA", "A", {}, "", {"FA"});
    XoLibInfo tmp{};
    std::memcpy(tmp.libref, "_RISKTMP", 8);
    ASSERT_EQ(xhlinf2(&tmp), XO_OK) << "the risk session's temporary library";
    const std::string tmpDir(tmp.path, static_cast<size_t>(tmp.pathLen));
    const struct {
        const char* what;
        const char* ref;
        int32_t mode;
        const char* message;
    } cases[] = {
        {"a missing environment", "liba.nothere", 0, "could not be opened."},
        {"a name that is none", "not a name", 0, "could not be opened."},
        {"a create under a name that is none", "liba.no way", 2, "could not be created."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open("liba.A"), 0);
        ASSERT_NE(filterNamed("FA"), nullptr);
        /* a former temporary environment's leftovers */
        ::mkdir((tmpDir + "/temp___").c_str(), 0700);
        std::ofstream(tmpDir + "/temp___/stale.txt") << "old";
        const size_t before = hits(c.message);
        NameValue r = nv(c.ref);
        EXPECT_EQ(rssenvl(rs, &r, nullptr, nullptr, 0, nullptr, 0, nullptr, c.mode, nullptr, RSSENV_LEAVE), 1);
        EXPECT_EQ(hits(c.message), before + 1);
        ASSERT_NE(rs->working, nullptr);
        EXPECT_EQ(std::string(rs->working->libref, 8), "_RISKTMP");
        EXPECT_EQ(std::string(rs->working->name, static_cast<size_t>(rs->working->nameLen)), "TEMP___");
        EXPECT_EQ(std::string(rs->working->label, static_cast<size_t>(rs->working->labelLen)), "Temporary environment");
        EXPECT_EQ(rs->permanent, nullptr);
        EXPECT_EQ(rs->changed, 0);
        EXPECT_EQ(rs->loading, 0);
        struct stat st {};
        EXPECT_NE(::stat((tmpDir + "/temp___/stale.txt").c_str(), &st), 0) << "made anew";
    }
    /* during an import the source's failed open leaves the session as it is */
    ASSERT_EQ(open("liba.A"), 0);
    EnvironmentRecord* working = rs->working;
    rs->importActive = 1;
    EXPECT_EQ(open("liba.nothere"), 1);
    rs->importActive = 0;
    EXPECT_EQ(rs->working, working);
    /* no temporary library: 3049 and the step ends with 1012 */
    ASSERT_EQ(xhldas2("_RISKTMP"), XO_OK);
    rskpthc(rs);
    endStep();
    const int32_t code = qovt::runAsStep([&] { open("liba.nothere"); });
    beginStep();
    EXPECT_EQ(code, 1012);
    EXPECT_EQ(hits("The temporary environment cannot be made."), 1u);
}

TEST_F(EnvOpen, AnInheritedEnvironmentThatCannotBeFoundIsSkipped) {
    makeEnv("LIBB", "B", {}, "", {"FB"});
    makeEnv("LIBA", "A", {"LIBB.B", "LIBB.GONE"}, "", {"FA"});
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_EQ(hits("Cannot find the environment"), 1u);
    EXPECT_EQ(hits("it is not inherited"), 1u);
    EXPECT_EQ(rskerrGetErrorNumber(rs), -666);
    EXPECT_EQ(chain(), (std::vector<std::string>{"_RISKCUR.A", "LIBB.B"}));
    ASSERT_NE(filterNamed("FB"), nullptr);
    EXPECT_EQ(filterNamed("FB")->origin, RSK_ORIGIN_OTHER);
    EXPECT_EQ(filterNamed("FA")->origin, RSK_ORIGIN_OWN);
}

TEST_F(EnvOpen, CircularInheritanceFailsTheOpenWithTheChain) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> envs;   /* in LIBA */
    };
    const Case cases[] = {
        {"itself", {{"A", {"LIBA.A"}}}},
        {"through B", {{"B", {"LIBA.A"}}, {"A", {"LIBA.B"}}}},
        {"through B and C", {{"C", {"LIBA.A"}}, {"B", {"LIBA.C"}}, {"A", {"LIBA.B"}}}},
    };
    for (const Case& c : cases) {
        newSession();
        s()->lines.clear();
        for (const auto& e : c.envs) makeEnv("LIBA", e.first, e.second);
        EXPECT_EQ(open("LIBA.A"), 1) << c.name;
        EXPECT_EQ(hits("inherit one another in a circle"), 1u) << c.name;
        EXPECT_GE(hits("  the environment "), 2u) << c.name;
        EXPECT_EQ(hits("could not be opened."), 1u) << c.name;
        rssenvx(rs);
    }
}

TEST_F(EnvOpen, ADiamondIsNotCircularAndItsCommonEnvironmentIsListedTwice) {
    makeEnv("LIBB", "D", {}, "", {"FD"});
    makeEnv("LIBB", "B", {"LIBB.D"});
    makeEnv("LIBB", "C", {"LIBB.D"});
    makeEnv("LIBA", "A", {"LIBB.B", "LIBB.C"});
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_EQ(chain(), (std::vector<std::string>{"_RISKCUR.A", "LIBB.C", "LIBB.D", "LIBB.B", "LIBB.D"}));
    EnvironmentRecord* d = record("LIBB", "D");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->useCount, 2);
    EXPECT_EQ(rssenvf(rs, d), 1);
    EXPECT_EQ(record("LIBB", "D"), d);
    ASSERT_NE(filterNamed("FD"), nullptr);
    EXPECT_TRUE((hits("inherit one another in a circle") == 0));
}

TEST_F(EnvOpen, OutputPathsThatCannotBeUsedGiveTheDefaultDirectory) {
    makeEnv("LIBA", "A", {});
    const std::string given = dir("out");
    struct Case {
        std::string path;
        std::string dir;        /* expected output directory */
        bool message;           /* 3044 written */
        uint8_t givenFlag;      /* output-path-given flag */
    };
    const Case cases[] = {
        {"_default_outpath_", libA + "/a/", false, 1},
        {"a\\b", libA + "/a/", true, 1},
        {"/nonexistent-" + std::to_string(::getpid()) + "/x", libA + "/a/", true, 1},
        {"   ", libA + "/a/", true, 1},
        {given, given + "/", false, 1},
        {given + "/", given + "/", false, 1},
    };
    for (const Case& c : cases) {
        newSession();
        s()->lines.clear();
        NameValue out = nv(c.path);
        ASSERT_EQ(open("LIBA.A", &out), 0) << c.path;
        const EnvironmentRecord* p = rs->permanent;
        EXPECT_EQ(std::string(p->outputDir.buf, static_cast<size_t>(p->outputDir.length)), c.dir) << c.path;
        EXPECT_EQ(hits("the default output directory is used"), c.message ? 1u : 0u) << c.path;
        EXPECT_EQ(p->outputGiven, c.givenFlag) << c.path;
        rssenvx(rs);
    }
}

TEST_F(EnvOpen, ABareReferenceIsFoundInTheFirstSearchLibraryThatHoldsIt) {
    makeEnv("LIBB", "A", {});
    ASSERT_EQ(rskpthd(rs, libA.c_str(), static_cast<int32_t>(libA.size()), 1, "LIBA    "), 0);
    ASSERT_EQ(rskpthd(rs, libB.c_str(), static_cast<int32_t>(libB.size()), 1, "LIBB    "), 0);
    ASSERT_EQ(open("A"), 0);
    EXPECT_EQ(std::string(rs->permanent->libref, 8), "LIBB    ");
}

/* A reference is resolved as the path service resolves members: its library, the search list, the sample library. */
TEST_F(EnvOpen, ReferencesResolveThroughThePathService) {
    makeEnv("LIBA", "Alpha", {});
    makeEnv("_RISKCUR", "Samp", {});
    assign("RISKSAMP", cur);   /* the sample library shares the working library's directory */
    const struct {
        const char* ref;
        int32_t     rc;
        const char* libref;      /* the environment's library when found */
        const char* name;
    } cases[] = {
        {"liba.Alpha", 0, "LIBA    ", "Alpha"},
        {"LIBA.alpha", 0, "LIBA    ", "alpha"},
        {"liba.Absent", 1, "", ""},
        {"nolib.Alpha", 1, "", ""},
        {"_riskcur.Samp", 0, "RISKSAMP", "Samp"},
        {"liba.", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const size_t before = hits("Cannot find the environment");
        EnvLocation loc;
        NameValue ref = nv(c.ref);
        EXPECT_EQ(locate_env_read(rs, &ref, &loc, 0, 0), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(hits("Cannot find the environment"), before + 1);
            continue;
        }
        EXPECT_EQ(loc.exists, 1);
        EXPECT_EQ(std::string(loc.libref, 8), c.libref);
        EXPECT_EQ(std::string(loc.name, static_cast<size_t>(loc.nameLen)), c.name);
    }
}

TEST_F(EnvOpen, MergedRequestsNamingAStoredEntryThroughAnotherLibrefAreNotAddedTwice) {
    makeEnv("LIBB", "B", {});
    makeEnv("LIBB", "C", {});
    makeEnv("LIBA", "A", {"LIBB.B"});
    assign("OTHERB", libB);
    EnvNameNode* requests = nullptr;
    EnvNameNode** tail = &requests;
    for (const char* r : {"OTHERB.B", "LIBB.C"}) {
        EnvNameNode* n = rskedsTakeNameNode(rs);
        ASSERT_NE(n, nullptr);
        n->length = static_cast<int64_t>(std::strlen(r));
        std::memcpy(n->buf, r, static_cast<size_t>(n->length));
        *tail = n;
        tail = &n->next;
    }
    NameValue ref = nv("LIBA.A");
    ASSERT_EQ(rssenvo(rs, &ref, nullptr, requests, RSSENV_INH_MERGE, nullptr), 0);
    std::vector<std::string> merged;
    for (auto* n = static_cast<EnvNameNode*>(rs->inheritRequests); n != nullptr; n = n->next)
        merged.emplace_back(n->text, static_cast<size_t>(n->length));
    EXPECT_EQ(merged, (std::vector<std::string>{"LIBB.B", "LIBB.C"}));
}

TEST_F(EnvOpen, TheInheritTableIsReadInIndexOrderWithoutGaps) {
    makeEnv("LIBA", "A", {});
    EDS* e = rskedsOpen(rs, "LIBA    ", nullptr, "A", 1, 0);
    ASSERT_NE(e, nullptr);
    KindTable* t = rskedsOpenDS(e, 98, 0);
    ASSERT_NE(t, nullptr);
    const std::pair<const char*, int> rows[] = {{"LIBB.TWO", 4}, {"ZERO", 0}, {"LIBB.ONE", 2}};
    for (const auto& r : rows) {
        rskedsResetDS(t);
        const std::string ref = r.first;
        const size_t dot = ref.find('.');
        setText(t->row, 0, 1024, ref);
        setText(t->row, 1024, 32, dot == std::string::npos ? ref : ref.substr(dot + 1));
        setText(t->row, 1056, 8, dot == std::string::npos ? "" : ref.substr(0, dot));
        rskRowSetNum(t->row, 1064, r.second);
        rskRowSetNum(t->row, 1080, 3);
        ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
    }
    rskedsCloseDS(t);
    EnvNameNode* list = nullptr;
    ASSERT_EQ(rskedsLoadEnvInherit(rs, e, nullptr, 0, nullptr, &list), 0);
    std::vector<std::string> got;
    for (EnvNameNode* n = list; n != nullptr; n = n->next) got.emplace_back(n->text, static_cast<size_t>(n->length));
    EXPECT_EQ(got, (std::vector<std::string>{"ZERO", "LIBB.ONE", "LIBB.TWO"}));
    rskedsClose(e);
}

TEST_F(EnvOpen, DebugLinesTimeTheLoadOfEachEnvironment) {
    makeEnv("LIBB", "B", {});
    makeEnv("LIBA", "A", {"LIBB.B"});
    std::vector<std::string> seen;
    rs->logLine = [](void* arg, const char* text, int64_t len) {
        static_cast<std::vector<std::string>*>(arg)->emplace_back(text, static_cast<size_t>(len));
    };
    rs->logArg = &seen;
    rs->debug = 1;
    ASSERT_EQ(open("LIBA.A"), 0);
    auto count = [&](const std::string& what) {
        int n = 0;
        for (const std::string& l : seen) n += l.find(what) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("Debug note: Loading data sets for environment LIBB.B."), 1);
    EXPECT_EQ(count("Debug note: Loading data sets for environment _RISKCUR.A."), 1);
    EXPECT_EQ(count("seconds: Time to load data sets."), 2);
    EXPECT_EQ(count("seconds: Time to load variable and instrument details."), 2);
    /* once for the whole list: the matrices, then the two resolutions, each opened and timed */
    static const char* const kPhases[] = {
        "Debug note: Loading parameter and transition matrix details.",
        " seconds: Time to load parameter and transition matrix details",
        "Debug note: Resolving variable dependencies.",
        " seconds: Time to resolve variable dependencies.",
        "Debug note: Resolving instrument inheritance.",
        " seconds: Time to resolve instrument inheritance.",
    };
    std::vector<std::string> phases;
    for (const std::string& l : seen)
        for (const char* p : kPhases)
            if (l.find(p) != std::string::npos) phases.emplace_back(p);
    EXPECT_EQ(phases, std::vector<std::string>(std::begin(kPhases), std::end(kPhases)));
}

/*
** After the objects are in, the load checks the matrices' details and
** resolves the variables' dependencies and the instruments' inheritance,
** recording in the session whether each resolution failed: a base or
** currency variable that names nothing, a circle of base variables, a
** parent type that names nothing, a circle of parents. A transition
** matrix without its definition fails the load; a parameter matrix's
** undefined market data only warns. The host's own open resolves nothing,
** a restricted load leaves inheritance alone; the debug switch times each
** phase.
*/
TEST_F(EnvOpen, TheLoadResolvesDependenciesAndInheritanceAndRecordsWhetherEachFailed) {
    makeEnv("LIBA", "A", {});
    ASSERT_EQ(open("LIBA.A"), 0);
    auto text = [&](NameValue* n, char* buf, const char* t) {
        *n = NameValue{RSK_NAME_MAX, 0, buf};
        if (t != nullptr) {
            ASSERT_EQ(rskname(rs, n, t, static_cast<int64_t>(std::strlen(t))), 0);
        }
    };
    auto names = [&](RiskObjectHeader* o, int32_t type, const char* n) {
        rsk_object_names(o);
        rskname(rs, &o->name, n, static_cast<int64_t>(std::strlen(n)));
        rskname(rs, &o->usn, n, static_cast<int64_t>(std::strlen(n)));
        o->type = type;
        o->env = rs->working;
        o->origin = RSK_ORIGIN_OWN;
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 1), &o->name, o), 0);
    };
    auto variable = [&](const char* n, const char* base, const char* currency = nullptr) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        names(&v->h, 12, n);
        v->h.listIndex = 11;
        v->cptySlot = -1;
        text(&v->baseVariable, v->baseBuf, base);
        text(&v->currencyVariable, v->currencyVarBuf, currency);
    };
    auto instrument = [&](const char* n, const char* parent) {
        auto* in = reinterpret_cast<RiskInstrument*>(rskedsTakeObject(rs, RSK_FREE_INSTRUMENTS));
        names(&in->h, RSK_TYPE_INSTRUMENT, n);
        in->h.listIndex = 21;
        text(&in->superName, in->superBuf, parent);
    };
    auto drop = [&](int32_t type) {
        RiskSymTable* t = rsp_get_rsksymtbl(rs, type, 0);
        std::vector<std::string> all;
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); cursor != nullptr; o = rsksymNext(t, &cursor))
            all.emplace_back(o->name.text, static_cast<size_t>(o->name.length));
        for (const std::string& n : all) {
            NameValue v = nv(n);
            rsksymf(rs, t, &v);
        }
    };
    auto matrix = [&](int32_t type, const char* n, void* payload) {
        RiskObjectHeader* o = kit->object(type, n);
        o->payload = payload;
        names(o, type, n);
    };
    RiskParamMatrix pmx{};
    std::strcpy(pmx.marketDataBuf, "NOSUCHMD");
    pmx.marketData = NameValue{RSK_NAME_MAX, 8, pmx.marketDataBuf};
    RiskTransMat tmx{};
    struct Case {
        const char* what;
        std::function<void()> fixture;
        uint8_t hostMode, restricted;
        int32_t status;
        uint8_t dependencies, inheritance;   /* 7: left as it was */
        std::vector<const char*> warnings;
    };
    const Case cases[] = {
        {"all resolved", [&] { variable("RATE", nullptr), variable("VOL", "RATE", "RATE"), instrument("BASE", nullptr),
                               instrument("BOND", "BASE"); },
         0, 0, 0, 0, 0, {}},
        {"an undefined base and currency variable",
         [&] { variable("VOL", "NOSUCH", "NOCCY"); }, 0, 0, 0, 1, 0,
         {"base variable NOSUCH of the variable VOL is not defined", "currency variable NOCCY of the variable VOL"}},
        {"a circle of base variables", [&] { variable("X", "Y"), variable("Y", "X"), variable("Z", "X"); }, 0, 0, 0, 1, 0,
         {"The variable X is its own base variable", "The variable Y is its own base variable"}},
        {"an undefined parent type", [&] { instrument("BOND", "NOSUCH"); }, 0, 0, 0, 0, 1,
         {"instrument type BOND inherits from NOSUCH, which is not defined"}},
        {"a circle of parent types", [&] { instrument("P", "Q"), instrument("Q", "P"); }, 0, 0, 0, 0, 1,
         {"instrument type P inherits from itself through Q", "instrument type Q inherits from itself through P"}},
        {"the host's own open", [&] { variable("VOL", "NOSUCH"), instrument("BOND", "NOSUCH"); }, 1, 0, 0, 7, 7, {}},
        {"a restricted load", [&] { variable("VOL", "NOSUCH"), instrument("BOND", "NOSUCH"); }, 0, 1, 0, 1, 7,
         {"base variable NOSUCH of the variable VOL"}},
        {"a parameter matrix's undefined market data", [&] { matrix(21, "PM", &pmx); }, 0, 0, 0, 0, 0,
         {"market data NOSUCHMD of the parameter matrix PM is not defined"}},
        {"a transition matrix without its definition", [&] { matrix(28, "TM", &tmx); }, 0, 0, 1, 0, 0,
         {"transition matrix TM has no definition"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t type : {12, RSK_TYPE_INSTRUMENT, 21, 28}) drop(type);
        c.fixture();
        rs->hostMode = c.hostMode;
        rs->restrictedLoad = c.restricted;
        rs->dependenciesFailed = rs->inheritanceFailed = 7;
        s()->lines.clear();
        EXPECT_EQ(rssofli(rs), c.status);
        EXPECT_EQ(rs->dependenciesFailed, c.dependencies);
        EXPECT_EQ(rs->inheritanceFailed, c.inheritance);
        size_t warned = 0;
        for (const qovs::LogLine& l : s()->lines) warned += l.level == 3 ? 1 : 0;
        EXPECT_EQ(warned, c.warnings.size());
        for (const char* w : c.warnings) EXPECT_EQ(hits(w), 1u) << w;
        rs->hostMode = rs->restrictedLoad = 0;
    }
}

TEST_F(EnvOpen, FmtsearchTakesEachLibrefInFrontOnceAsAWholeWord) {
    struct Case {
        const char* before;
        const char* libref;
        const char* after;
    };
    const Case cases[] = {
        {"(WORK LIBA)", "LIBA    ", "(WORK LIBA)"},
        {"(WORK LIBA)", "LIBB    ", "(LIBB WORK LIBA)"},
        {"(LIBAX)", "LIBA    ", "(LIBA LIBAX)"},
        {"WORK", "LIBA    ", "(LIBA WORK)"},
        {"", "LIBA    ", "(LIBA)"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(xoptcst("FMTSEARCH", -1, c.before, static_cast<int64_t>(std::strlen(c.before))), QOV_OK);
        fmt_search_prepend(rs, c.libref);
        const char* v = nullptr;
        int64_t vl = 0;
        ASSERT_EQ(xoptcgt("FMTSEARCH", -1, &v, &vl), QOV_OK);
        EXPECT_EQ(std::string(v, static_cast<size_t>(vl)), c.after) << c.before << " + " << c.libref;
    }
}

TEST_F(EnvOpen, CatalogueMembersRegisterUnderTheirTypesNames) {
    makeEnv("LIBA", "A", {});
    XoCatalog* c = nullptr;
    ASSERT_EQ(xlopen("LIBA    ", "A", 1, 2, &c), XO_OK);
    struct Member {
        const char* name;
        const char* type;
        const char* desc;
    };
    const Member members[] = {
        {"M1", "RISK31  ", "BY_DESCRIPTION"},   /* object type 32: named by its description */
        {"M2", "RISK32  ", "kept as label"},    /* object type 33: named by its member name */
        {"M3", "RISK30  ", "PROJECTX"},         /* object type 31: not a catalogue object here */
        {"M4", "NOSUCH  ", "x"},
    };
    for (const Member& m : members) {
        XoCatEntry* e = nullptr;
        ASSERT_EQ(xlmopen(c, m.name, 2, m.type, 2, &e), XO_OK);
        ASSERT_EQ(xlmwrite(e, "x", 1), XO_OK);
        XoMemberAttr a{};
        a.descLen = static_cast<int16_t>(std::strlen(m.desc));
        std::memcpy(a.desc, m.desc, std::strlen(m.desc));
        ASSERT_EQ(xlmclose(e, 1, &a), XO_OK);
    }
    ASSERT_EQ(xlclose(c), XO_OK);
    for (int restricted = 0; restricted < 2; ++restricted) {
        newSession();
        rs->restrictedLoad = static_cast<uint8_t>(restricted);
        ASSERT_EQ(open("LIBA.A"), 0);
        auto find = [&](int32_t type, const char* name) {
            NameValue v = nv(name);
            return rsksym(rs, rsp_get_rsksymtbl(rs, type, 0), &v);
        };
        RiskObjectHeader* byDesc = find(32, "BY_DESCRIPTION");
        RiskObjectHeader* byName = find(33, "M2");
        if (restricted) {
            EXPECT_EQ(byDesc, nullptr);
            EXPECT_EQ(byName, nullptr);
        } else {
            ASSERT_NE(byDesc, nullptr);
            EXPECT_EQ(std::string(byDesc->name2.text, static_cast<size_t>(byDesc->name2.length)), "M1");
            EXPECT_EQ(byDesc->props.label.length, 0);
            EXPECT_EQ(byDesc->origin, RSK_ORIGIN_OWN);
            ASSERT_NE(byName, nullptr);
            EXPECT_EQ(std::string(byName->props.label.text, static_cast<size_t>(byName->props.label.length)),
                      "kept as label");
            EXPECT_NE(byName->props.flags & RSK_PROP_PROCESSED, 0);
        }
        EXPECT_EQ(find(31, "PROJECTX"), nullptr);
        rssenvx(rs);
    }
}

/*
** Beside stored models, catalogue members named like objects an inherited
** environment already gave are the catalogue's own copies: a function
** (type 33) is registered with "_CAT" appended, a model member (type 4) is
** skipped. Without models the working environment's members take the names
** over. The first model member registered is noted once.
*/
TEST_F(EnvOpen, BesideStoredModelsInheritedNamesFromTheCatalogueAreKeptApartOrSkipped) {
    auto members = [&](const char* lib, const char* env, const std::vector<std::pair<const char*, const char*>>& list) {
        XoCatalog* c = nullptr;
        ASSERT_EQ(xlopen(lr(lib).c_str(), env, static_cast<int32_t>(std::strlen(env)), 2, &c), XO_OK);
        for (const auto& m : list) {
            XoCatEntry* e = nullptr;
            ASSERT_EQ(xlmopen(c, m.first, static_cast<int32_t>(std::strlen(m.first)), m.second, 2, &e), XO_OK);
            ASSERT_EQ(xlmwrite(e, "x", 1), XO_OK);
            XoMemberAttr a{};
            ASSERT_EQ(xlmclose(e, 1, &a), XO_OK);
        }
        ASSERT_EQ(xlclose(c), XO_OK);
    };
    for (const bool models : {false, true}) {
        SCOPED_TRACE(models);
        /* environments of their own for each case */
        const std::string a = models ? "A1" : "A0", b = models ? "B1" : "B0";
        newSession();
        makeEnv("LIBB", b, {});
        members("LIBB", b.c_str(), {{"F1", "RISK32  "}, {"S1", "MODPARMS"}});
        makeEnv("LIBA", a, {"LIBB." + b});
        members("LIBA", a.c_str(), {{"F1", "RISK32  "}, {"F2", "RISK32  "}, {"S1", "MODPARMS"}, {"S2", "MODPARMS"}});
        {
            /* an instrument type of A, with a model entry when the case has models */
            EDS* e = rskedsOpen(rs, lr("LIBA").c_str(), nullptr, a.data(), static_cast<int32_t>(a.size()), 1);
            ASSERT_NE(e, nullptr);
            auto* in = static_cast<RiskInstrument*>(rs->pool->alloc(rs->pool, sizeof(RiskInstrument), QOV_ALLOC_ZERO));
            rsk_object_names(&in->h);
            rskname(rs, &in->h.usn, "BOND", 4);
            rskname(rs, &in->h.name, "BOND", 4);
            rskname(rs, &in->h.name2, "BOND", 4);
            in->h.type = RSK_TYPE_INSTRUMENT;
            in->h.listIndex = 21;
            std::memset(in->modelGroup, ' ', 32);
            NameValue method = nv("MERTON");
            RiskRoleData role{};
            for (char* f : {role.role, role.from, role.to, role.overrideName, role.tmxName}) std::memset(f, ' ', 32);
            std::memcpy(role.role, "OBLIGOR", 7);
            ASSERT_EQ(rskactd(rs, in, models ? 4 : RSK_INST_ACTION_PRICE, &method, 0, models ? &role : nullptr), 0);
            KindTable* t = rskedsOpenDS(e, 21, KT_WITH_CHILDREN);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(rskedsWriteDS(t, &in->h), 0);
            rskedsCloseDS(t);
            rskedsClose(e);
        }
        newSession();
        s()->lines.clear();
        ASSERT_EQ(open("LIBA." + a), 0);
        /* the stored environment's models; its working copy has none of its own */
        EXPECT_EQ(rskmodld(rs, record("LIBA", a), 0), models ? 1 : 0);
        EXPECT_EQ(rskmodld(rs, rs->working, 1), 0);
        auto origin = [&](int32_t type, const char* name) {
            NameValue v = nv(name);
            const RiskObjectHeader* o = rsksym(rs, rsp_get_rsksymtbl(rs, type, 0), &v);
            return o != nullptr ? o->origin : 0;
        };
        EXPECT_EQ(origin(33, "F1"), models ? RSK_ORIGIN_OTHER : RSK_ORIGIN_OWN);
        EXPECT_EQ(origin(33, "F1_CAT"), models ? RSK_ORIGIN_OWN : 0);
        EXPECT_EQ(origin(33, "F2"), RSK_ORIGIN_OWN) << "a name no inherited environment gave is registered as it is";
        EXPECT_EQ(origin(4, "S1"), models ? RSK_ORIGIN_OTHER : RSK_ORIGIN_OWN);
        EXPECT_EQ(origin(4, "S2"), RSK_ORIGIN_OWN);
        /* once for each environment's load: A's (through its working copy) and B's */
        EXPECT_EQ(hits("." + a + " holds model members"), 1u);
        EXPECT_EQ(hits("The catalogue of LIBB." + b + " holds model members"), 1u);
        rssenvx(rs);
    }
}

/*
** Defining an object makes the working environment its owner: a new one of
** origin 1, an inherited one overridden (3), the working one's own kept at 1;
** its properties anew and an audit entry unless an environment is loading.
*/
TEST_F(EnvOpen, DefiningAnObjectOwnsItInTheWorkingEnvironmentAndAuditsIt) {
    makeEnv("LIBB", "B", {}, "", {"FB"});
    makeEnv("LIBA", "A", {"LIBB.B"}, "", {"FA"});
    ASSERT_EQ(open("LIBA.A"), 0);
    rs->audit = 1;
    std::memcpy(rs->auditUser, "tester", 6);
    rs->auditUserLen = 6;
    rs->working->highestGenerated = 12;
    const struct {
        const char* name;
        int32_t origin;
    } cases[] = {
        {"NEWF", RSK_ORIGIN_OWN},
        {"FB", RSK_ORIGIN_OVER},
        {"FA", RSK_ORIGIN_OWN},
        {"_RSKOBJ_41", RSK_ORIGIN_OWN},
    };
    NameValue desc = nv("described");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rs->changed = 0;
        NameValue n = nv(c.name);
        RiskObjectHeader* o = nullptr;
        ASSERT_EQ(rssofid(rs, &o, &n, &desc, nullptr, 10), 0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(filterNamed(c.name), o);
        EXPECT_EQ(o->env, rs->working);
        EXPECT_EQ(o->origin, c.origin);
        EXPECT_EQ(std::string(o->props.label.text, static_cast<size_t>(o->props.label.length)), "described");
        EXPECT_NE(o->props.flags & RSK_PROP_PROCESSED, 0);
        EXPECT_EQ(rs->changed, 1);
        EXPECT_EQ(hits("Audit: tester defined the filter " + std::string(c.name) + "."), 1u);
    }
    EXPECT_EQ(rs->working->highestGenerated, 41) << "a generated name is never given twice";
    /* while an environment loads: no audit entry */
    rs->loading2 = 1;
    NameValue quiet = nv("QUIET");
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(rssofid(rs, &o, &quiet, nullptr, nullptr, 10), 0);
    rs->loading2 = 0;
    EXPECT_EQ(hits("defined the filter QUIET"), 0u);
    NameValue bad = nv("X");
    EXPECT_EQ(rssofid(rs, &o, &bad, nullptr, nullptr, 9999), 1);
    EXPECT_EQ(hits("The object type 9999 is not supported here."), 1u);
}

/* Marking stored: a catalogue object comes to the working environment; during an import a table object is registered. */
TEST_F(EnvOpen, MarkingAnObjectStoredMovesItToTheWorkingEnvironment) {
    makeEnv("LIBB", "B", {});
    makeEnv("LIBA", "A", {"LIBB.B"});
    ASSERT_EQ(open("LIBA.A"), 0);
    EnvironmentRecord* b = record("LIBB", "B");
    ASSERT_NE(b, nullptr);
    RiskObjectHeader* member = nullptr;
    NameValue m = nv("DESK");
    ASSERT_EQ(rssof_addobjf(rs, rsp_get_rsksymtbl(rs, 33, 1), &m, nullptr, b, 0, nullptr, 33, &member), 0);
    EXPECT_EQ(member->origin, RSK_ORIGIN_OTHER);
    rs->changed = 0;
    ASSERT_EQ(rssofis(rs, member), 0);
    EXPECT_EQ(member->env, rs->working);
    EXPECT_EQ(member->origin, RSK_ORIGIN_OVER);
    EXPECT_EQ(member->loadState, RSK_LOAD_COMPLETE);
    EXPECT_EQ(rs->changed, 1);
    /* a filter known to no table: registered only while an import is under way */
    RiskObjectHeader* f = filterObject("CARRIED");
    f->env = rs->working;
    ASSERT_EQ(rssofis(rs, f), 0);
    EXPECT_EQ(filterNamed("CARRIED"), nullptr);
    rs->importActive = 1;
    ASSERT_EQ(rssofis(rs, f), 0);
    rs->importActive = 0;
    EXPECT_EQ(filterNamed("CARRIED"), f);
    EnvironmentRecord* working = rs->working;
    rs->working = nullptr;
    EXPECT_EQ(rssofis(rs, f), 1);
    rs->working = working;
}

/*
** Freeing objects: an inherited one stays (3102); a table object leaves its
** table and its rows go with the next save; a catalogue object's member is
** deleted at once; an array's element stays (670/1057), a freed variable
** raises the three change bytes; a method is refused.
*/
TEST_F(EnvOpen, FreeingAnObjectRemovesItAndItsStoredFormLeavesTheEnvironment) {
    makeEnv("LIBB", "B", {}, "", {"FB"});
    makeEnv("LIBA", "A", {"LIBB.B"}, "", {"FA", "FGONE"});
    SlList* list = nullptr;
    ASSERT_EQ(slnewl(&list), 0u);
    ASSERT_EQ(slinsc(list, 0, "DESK", -1, "rates", 5), 0u);
    ASSERT_EQ(slofile(SL_FILE_WRITE, "LIBA.A.DESK.RISK32", -1, list, nullptr), 0u);
    ASSERT_EQ(open("LIBA.A"), 0);

    RiskObjectHeader* inherited = filterNamed("FB");
    ASSERT_NE(inherited, nullptr);
    EXPECT_EQ(rssofif(rs, inherited), 1);
    EXPECT_EQ(hits("FB belongs to an inherited environment"), 1u);
    EXPECT_EQ(filterNamed("FB"), inherited);

    rs->changed = 0;
    RiskObjectHeader* gone = filterNamed("FGONE");
    ASSERT_NE(gone, nullptr);
    /* loaded, its in-memory filter goes through the type's free routine: its record back onto the free list */
    ASSERT_EQ(rssofiq(rs, gone), gone);
    void* record = gone->payload;
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(rssofif(rs, gone), 0);
    EXPECT_EQ(gone->payload, nullptr);
    EXPECT_EQ(static_cast<void*>(rs->freeFilters), record);
    EXPECT_EQ(filterNamed("FGONE"), nullptr);
    EXPECT_EQ(rs->changed, 1);

    NameValue desk = nv("DESK");
    RiskSymTable* members = rsp_get_rsksymtbl(rs, 33, 0);
    RiskObjectHeader* member = rsksym(rs, members, &desk);
    ASSERT_NE(member, nullptr);
    ASSERT_EQ(rssofif(rs, member), 0);
    EXPECT_EQ(rsksym(rs, members, &desk), nullptr);
    EXPECT_NE(slofile(SL_FILE_READ, "LIBA.A.DESK.RISK32", -1, list, nullptr), 0u) << "the member is deleted at once";
    sldel(list);

    /* a variable that an array lists as its element stays */
    RiskSymTable* vars = rsp_get_rsksymtbl(rs, 12, 1);
    auto variable = [&](const char* n) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        rsk_object_names(&v->h);
        rskname(rs, &v->h.name, n, static_cast<int64_t>(std::strlen(n)));
        rskname(rs, &v->h.usn, n, static_cast<int64_t>(std::strlen(n)));
        v->h.type = 12;
        v->h.listIndex = 11;
        v->h.env = rs->working;
        v->h.origin = RSK_ORIGIN_OWN;
        v->cptySlot = -1;
        EXPECT_EQ(rsksymd(rs, vars, &v->h.name, &v->h), 0);
        return v;
    };
    RiskVariable* arr = variable("ARR");
    RiskVariable* elem = variable("ELEM");
    auto* node = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
    std::memcpy(node->buf, "elem", 4);
    node->name = NameValue{RSK_NAME_MAX, 4, node->buf};
    arr->elements = node;
    EXPECT_EQ(rssofif(rs, &elem->h), 0);
    EXPECT_EQ(hits("ELEM is an element of an array"), 1u);
    NameValue en = nv("ELEM");
    EXPECT_EQ(rsksym(rs, vars, &en), &elem->h);
    /* the change bytes: none for the filter and the kept element, the second for an instrument, all for a variable */
    const uint8_t none[3] = {0, 0, 0}, second[3] = {0, 1, 0}, all[3] = {1, 1, 1};
    EXPECT_EQ(std::memcmp(rs->freedChanges, none, 3), 0);
    auto* in = reinterpret_cast<RiskInstrument*>(rskedsTakeObject(rs, RSK_FREE_INSTRUMENTS));
    rsk_object_names(&in->h);
    rskname(rs, &in->h.name, "BOND", 4);
    rskname(rs, &in->h.usn, "BOND", 4);
    in->h.type = RSK_TYPE_INSTRUMENT;
    in->h.env = rs->working;
    in->h.origin = RSK_ORIGIN_OWN;
    RiskSymTable* instruments = rsp_get_rsksymtbl(rs, RSK_TYPE_INSTRUMENT, 1);
    ASSERT_EQ(rsksymd(rs, instruments, &in->h.name, &in->h), 0);
    ASSERT_EQ(rssofif(rs, &in->h), 0);
    NameValue bond = nv("BOND");
    EXPECT_EQ(rsksym(rs, instruments, &bond), nullptr);
    EXPECT_EQ(std::memcmp(rs->freedChanges, second, 3), 0);
    ASSERT_EQ(rssofif(rs, &arr->h), 0);
    NameValue an = nv("ARR");
    EXPECT_EQ(rsksym(rs, vars, &an), nullptr);
    EXPECT_EQ(std::memcmp(rs->freedChanges, all, 3), 0);

    NameValue pv = nv("BondPV");
    RiskObjectHeader* method = rsktrn(rs, &pv);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(rssofif(rs, method), 0) << "a method no catalogue holds still leaves the session";
    EXPECT_EQ(rsksym(rs, rsp_get_rsksymtbl(rs, RSK_TYPE_METHOD, 0), &pv), nullptr);
    /* the kind check: table types and methods */
    RiskObjectHeader catalogueObject{};
    catalogueObject.type = 33;
    EXPECT_EQ(rssofml(rs, filterNamed("FA")), 0);
    EXPECT_EQ(rssofml(rs, method), 0);
    EXPECT_EQ(rssofml(rs, &catalogueObject), 1);
    EXPECT_EQ(hits("The object type 33 is not supported here."), 1u);

    /* the save removes the freed filter's row; the others stay */
    ASSERT_EQ(rssenva(rs, 0), 0);
    newSession();
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_EQ(filterNamed("FGONE"), nullptr);
    EXPECT_NE(filterNamed("FA"), nullptr);
    EXPECT_NE(filterNamed("FB"), nullptr);
}

/* A list of one text item and a "PROPERTIES" sublist with its description and modified datetime. */
SlList* memberList(const char* value, const char* desc, double modified) {
    SlList* l = nullptr;
    SlList* p = nullptr;
    if (slnewl(&l) != 0 || slnewl(&p) != 0) return nullptr;
    slinsc(l, 0, "VALUE", -1, value, static_cast<int32_t>(std::strlen(value)));
    slinsc(p, 0, "DESC", -1, desc, static_cast<int32_t>(std::strlen(desc)));
    slinsd(p, 0, "MODIFIED", -1, modified);
    slinsl(l, 0, "PROPERTIES", -1, p);
    return l;
}

std::string textItem(SlList* l, const char* name) {
    const char* t = nullptr;
    int16_t n = 0;
    return slgnc(l, name, -1, 0, &t, &n) == 0 ? std::string(t, static_cast<size_t>(n)) : std::string("<none>");
}

/*
** Lists kept as members of an open catalogue: a write keeps the member's
** description when none is given, a read replaces the list's items and
** reads a longer member after a shorter one through the shared buffer, a
** missing member fails with the list emptied; the same member reads by its
** qualified name when the environment's catalogue is not open.
*/
TEST_F(EnvOpen, CatalogueMembersAreReadAndWrittenThroughTheOpenCatalogue) {
    makeEnv("LIBA", "A", {});
    ASSERT_EQ(open("LIBA.A"), 0);
    FmComponent* fm = rssFormatModule(rs);
    ASSERT_NE(fm, nullptr);
    XoCatalog* c = nullptr;
    ASSERT_EQ(xlopen("LIBA    ", "A", 1, 2, &c), XO_OK);
    NameValue m1 = nv("M1"), m2 = nv("M2"), none = nv("NONE");
    XoMemberAttr attr{};
    attr.descLen = 4;
    std::memcpy(attr.desc, "kept", 4);
    SlList* small = memberList("short", "d", 1.0);
    SlList* large = memberList(std::string(3000, 'x').c_str(), "d", 1.0);
    ASSERT_EQ(rssoflw(fm, c, small, &m1, "RISK32  ", &attr), 0);
    ASSERT_EQ(rssoflw(fm, c, large, &m2, "RISK32  ", nullptr), 0);
    ASSERT_EQ(rssoflw(fm, c, large, &m1, "RISK32  ", nullptr), 0) << "rewritten with the member's own attributes";
    ASSERT_EQ(rssoflw(fm, c, small, &m1, "RISK32  ", nullptr), 0);
    XoCatEntry* e = nullptr;
    ASSERT_EQ(xlmopen(c, "M1", 2, "RISK32  ", 1, &e), XO_OK);
    int64_t size = 0;
    XoMemberAttr read{};
    ASSERT_EQ(xlminfo(e, &size, &read), XO_OK);
    xlmclose(e, 1, nullptr);
    EXPECT_EQ(std::string(read.desc, static_cast<size_t>(read.descLen)), "kept");

    SlList* out = memberList("stale", "stale", 2.0);
    ASSERT_EQ(rssoflr(fm, c, out, &m1, "RISK32  "), 0);
    EXPECT_EQ(textItem(out, "VALUE"), "short");
    EXPECT_EQ(slcount(out), 2);
    ASSERT_EQ(rssoflr(fm, c, out, &m2, "RISK32  "), 0);
    EXPECT_EQ(textItem(out, "VALUE"), std::string(3000, 'x'));
    const uint64_t grown = fm->readBufferSize;
    EXPECT_GE(grown, 3000u);
    ASSERT_EQ(rssoflr(fm, c, out, &m1, "RISK32  "), 0);
    EXPECT_EQ(textItem(out, "VALUE"), "short");
    EXPECT_EQ(fm->readBufferSize, grown) << "the buffer is only grown";
    EXPECT_EQ(fm->flags & FM_FLAG_REALLOC, 0u);
    EXPECT_NE(rssoflr(fm, c, out, &none, "RISK32  "), 0);
    EXPECT_EQ(slcount(out), 0);
    EXPECT_NE(xlmfind(c, "NONE", 4, "RISK32  "), XO_OK);
    ASSERT_EQ(xlclose(c), XO_OK);

    /* the registered member reads by its qualified name: the catalogue is not open now */
    RiskObjectHeader* o = nullptr;
    ASSERT_EQ(rssof_addobjf(rs, rsp_get_rsksymtbl(rs, 33, 1), &m1, &m1, rs->working, 1, nullptr, 33, &o), 0);
    ASSERT_EQ(rs->working->library, nullptr);
    ASSERT_EQ(rssofil(rs, o, out), 0);
    EXPECT_EQ(textItem(out, "VALUE"), "short");
    sldel(small);
    sldel(large);
    sldel(out);
}

/*
** First use of an object: in merge mode a table object reads its catalogue
** member first and takes the member's description; a missing member stops
** the load (3104) unless the object is a method and CMPMODEL is not
** CATALOG; an object of a catalogue type reads its member but cannot be
** loaded by type (3100).
*/
TEST_F(EnvOpen, InMergeModeAnObjectIsReadThroughItsMemberFirst) {
    makeEnv("LIBA", "A", {}, "", {"F1", "F2"});
    SlList* list = memberList("x", "from the member", 4.0);
    ASSERT_EQ(slofile(SL_FILE_WRITE, "LIBA.A.F1.RISK11", -1, list, nullptr), 0u);
    ASSERT_EQ(slofile(SL_FILE_WRITE, "LIBA.A.M.RISK32", -1, list, nullptr), 0u);
    sldel(list);
    auto label = [](const RiskObjectHeader* o) {
        return std::string(o->props.label.text != nullptr ? o->props.label.text : "",
                           static_cast<size_t>(o->props.label.length));
    };
    for (int merge = 0; merge < 2; ++merge) {
        SCOPED_TRACE(merge);
        newSession();
        ASSERT_EQ(open("LIBA.A"), 0);
        rs->mergeMode = static_cast<uint8_t>(merge);
        RiskObjectHeader* f1 = filterNamed("F1");
        ASSERT_NE(f1, nullptr);
        ASSERT_EQ(rssofiq(rs, f1), f1);
        EXPECT_EQ(label(f1), merge ? "from the member" : "");
        RiskObjectHeader* f2 = filterNamed("F2");
        ASSERT_NE(f2, nullptr);
        EXPECT_EQ(rssofiq(rs, f2), merge ? nullptr : f2);
        EXPECT_EQ(hits("The stored definition of the object F2 cannot be read."), merge ? 1u : 0u);
        rssenvx(rs);
    }
    /* a catalogue object: its member is read, but no loader serves its type */
    newSession();
    ASSERT_EQ(open("LIBA.A"), 0);
    NameValue m = nv("M");
    RiskObjectHeader* member = rsksym(rs, rsp_get_rsksymtbl(rs, 33, 0), &m);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(rssofiq(rs, member), nullptr);
    EXPECT_EQ(hits("The object type 33 is not supported here."), 1u);
    EXPECT_EQ(hits("The stored definition of the object M cannot be read."), 0u);
    /* a method's missing member: silent, unless methods are kept in the catalogue */
    NameValue pv = nv("PV");
    RiskObjectHeader* method = rsktrn(rs, &pv);
    ASSERT_NE(method, nullptr);
    SlList* into = nullptr;
    ASSERT_EQ(slnewl(&into), 0u);
    EXPECT_EQ(rssofil(rs, method, into), 0);
    ASSERT_EQ(xoptcst("CMPMODEL", -1, "CATALOG", 7), QOV_OK);
    EXPECT_EQ(rssofil(rs, method, into), 1);
    EXPECT_EQ(hits("The stored definition of the object PV cannot be read."), 1u);
    ASSERT_EQ(xoptcst("CMPMODEL", -1, "", 0), QOV_OK);
    sldel(into);
}

/* The registry table of environment name in lib: the rows given, with an index so that it counts as one. */
void registryTable(const char* lib, const char* name, const std::vector<TableCol>& cols,
                   const std::vector<std::vector<TableCell>>& rows) {
    writeLibTable(lib, name, cols, rows);
    XoOpenBlock ob = libOpenBlock(lib, name, XO_MODE_INDEXED);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &ob), XO_OK);
    const int32_t vars[] = {1};
    XoIndexDef def{};
    def.name = "APPLNAME";
    def.nameLen = 8;
    def.vars = vars;
    def.count = 1;
    ASSERT_EQ(xikdef2(t, &def), XO_OK);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

/*
** The report registry over an inheritance list: a blank description gives
** the label APPLNAME.APPLTYPE, a long one its first 32 characters without
** trailing blanks, a label listed twice one entry owned by the environment
** read last, a table without DESCRIPT nothing; report types are numbered in
** the order met after the session's own, the report objects' types after
** them; emptying the registry moves every entry to its free chain.
*/
TEST_F(EnvOpen, TheReportRegistryListsTheReportsOfEveryEnvironmentOnce) {
    makeEnv("LIBB", "C", {});
    makeEnv("LIBB", "B", {});
    makeEnv("LIBA", "A", {"LIBB.B", "LIBB.C"});
    const std::vector<TableCol> cols{{"APPLNAME", 8}, {"APPLTYPE", 8}, {"DESCRIPT", 84}, {"REPTYPE", 32}};
    const std::string longText = std::string("Quarterly report of the desk    ") + "ABCDEFGH";
    registryTable("LIBB", "B", cols,
                  {{std::string("RPT1"), std::string("HTML"), std::string(""), std::string("DAILY")},
                   {std::string("SAME"), std::string("PDF"), std::string("Shared label"), std::string("")},
                   {std::string("X40"), std::string("TXT"), longText, std::string("WEEKLY")}});
    registryTable("LIBA", "A", cols, {{std::string("SAME2"), std::string("PDF"), std::string("Shared label"), std::string("daily")}});
    registryTable("LIBB", "C", {{"APPLNAME", 8}, {"APPLTYPE", 8}}, {{std::string("FROMC"), std::string("PDF")}});
    ASSERT_EQ(open("LIBA.A"), 0);
    const int32_t base = rs->reportTypeBase; /* the session's own report types, from its option block */
    struct Case {
        const char* label;
        const char* entry;
        const char* owner;
        int32_t origin;
        int32_t reportType;
    };
    const Case cases[] = {
        {"RPT1.HTML", "RPT1", "LIBB.B", RSK_ORIGIN_OTHER, base + 1},
        {"Shared label", "SAME2", "_RISKCUR.A", RSK_ORIGIN_OVER, base + 1}, /* the working copy of A */
        {"Quarterly report of the desk", "X40", "LIBB.B", RSK_ORIGIN_OTHER, base + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NameValue l = nv(c.label);
        RiskObjectHeader* o = rssrpt(rs, &l);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->type, 1);
        EXPECT_EQ(std::string(o->name2.text, static_cast<size_t>(o->name2.length)), c.entry);
        ASSERT_NE(o->env, nullptr);
        EXPECT_EQ(std::string(o->env->symKey, static_cast<size_t>(o->env->symKeyLen)), c.owner);
        EXPECT_EQ(o->origin, c.origin);
        EXPECT_EQ(o->loadOrigin, c.reportType);
    }
    NameValue fromC = nv("FROMC.PDF");
    EXPECT_EQ(rssrpt(rs, &fromC), nullptr) << "a table without DESCRIPT registers nothing";
    EXPECT_EQ(rsksymCount(rsp_get_rsksymtbl(rs, 1, 0)), 3);
    EXPECT_EQ(rskgtys(rs, "weekly", 6), base + 2);

    /* a report object takes the number of its report type, after those of the tables */
    RiskObjectHeader* report = kit->object(17, "R1");
    auto* r = static_cast<RiskReport*>(rs->pool->alloc(rs->pool, sizeof(RiskReport), QOV_ALLOC_ZERO));
    std::memcpy(r->typeBuf, "MONTHLY", 7);
    r->typeName = NameValue{RSK_NAME_MAX, 7, r->typeBuf};
    report->payload = r;
    report->loadState = RSK_LOAD_COMPLETE;
    ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 17, 1), &report->name, report), 0);
    ASSERT_EQ(rssrptl(rs), 0);
    EXPECT_EQ(report->loadOrigin, base + 3);
    EXPECT_EQ(rsksymCount(rsp_get_rsksymtbl(rs, 1, 0)), 3) << "loading again keeps one entry per label";

    ASSERT_EQ(rssrptc(rs), 0);
    NameValue l = nv("RPT1.HTML");
    EXPECT_EQ(rssrpt(rs, &l), nullptr);
    EXPECT_EQ(rsksymCount(rsp_get_rsksymtbl(rs, 1, 0)), 0);
    int32_t freed = 0;
    for (RiskObjectHeader* o = rs->freeReports; o != nullptr; o = o->next) ++freed;
    EXPECT_EQ(freed, 3);
}

/* Method type codes name their texts of table 668; 70 and 241 share one, unknown codes get 6801. */
TEST_F(EnvOpen, MethodTypeCodesGiveTheirDisplayTexts) {
    const struct {
        int32_t code;
        int32_t message;
    } cases[] = {{1, 6802}, {11, 6814}, {60, 6812}, {70, 6841}, {241, 6841}, {226, 6846}, {245, 6845}, {12, 6801}, {0, 6801}};
    for (const auto& c : cases) {
        char got[64], want[64];
        ASSERT_EQ(rskmstr(&rs->msgContext, want, sizeof want, 668, c.message), 0) << c.message;
        EXPECT_STREQ(rsstrnt(rs, c.code, got, sizeof got), want) << c.code;
    }
    char seventy[64], other[64];
    EXPECT_STREQ(rsstrnt(rs, 70, seventy, sizeof seventy), rsstrnt(rs, 241, other, sizeof other));
    EXPECT_STRNE(rsstrnt(rs, 12, seventy, sizeof seventy), rsstrnt(rs, 1, other, sizeof other));
}

/*
** Display currencies come from the first environment of the inheritance
** list, working one first, that has their table, even an empty one.
*/
TEST_F(EnvOpen, DisplayCurrenciesComeFromTheFirstEnvironmentWithTheirTable) {
    auto currencies = [&](const char* lib, const std::string& name, const std::vector<std::string>& codes) {
        EDS* e = rskedsOpen(rs, lr(lib).c_str(), nullptr, name.data(), static_cast<int32_t>(name.size()), 0);
        ASSERT_NE(e, nullptr);
        KindTable* t = rskedsOpenDS(e, 104, 0);
        ASSERT_NE(t, nullptr);
        for (const std::string& c : codes) {
            rskedsResetDS(t);
            std::memcpy(t->row, c.data(), 3);
            ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
        }
        rskedsCloseDS(t);
        rskedsClose(e);
    };
    auto session = [&]() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < rs->currencyCount; ++i)
            if (!rs->currencies[i].unused) out.emplace_back(rs->currencies[i].code, 3);
        return out;
    };
    makeEnv("LIBB", "B", {});
    currencies("LIBB", "B", {"EUR", "CHF"});
    makeEnv("LIBA", "A", {"LIBB.B"});
    newSession();
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_EQ(session(), (std::vector<std::string>{"EUR", "CHF"})) << "A has no table: B's";
    rssenvx(rs);
    currencies("LIBA", "A", {"000"});   /* the stored form of an empty list */
    newSession();
    ASSERT_EQ(rskcurm(rs, "USD", 1), 0);
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_EQ(session(), (std::vector<std::string>{})) << "A's empty table ends the walk";
}

/*
** A session pool that refuses every allocation from the moment an open
** makes the objects' pool anew (rskecmp) until disarmed: what the open asks
** of the session pool after that, its object tables first, fails.
*/
struct RefusingAfterDiscard {
    static inline QOVPool* pool = nullptr;
    static inline void* (*realAlloc)(QOVPool*, uint64_t, uint32_t) = nullptr;
    static inline QOVPool* (*realCreate)(QOVHandle*, const QOVPoolParams*, const QOVChar*, QOVJournal*) = nullptr;
    static inline bool armed = false;
    static void* alloc(QOVPool* p, uint64_t n, uint32_t f) { return armed ? nullptr : realAlloc(p, n, f); }
    static QOVPool* create(QOVHandle* h, const QOVPoolParams* pp, const QOVChar* name, QOVJournal* j) {
        if (name != nullptr && std::wcscmp(name, L"RiskObjects") == 0) armed = true;
        return realCreate(h, pp, name, j);
    }
    RefusingAfterDiscard(QOVHandle* h, QOVPool* p) {
        pool = p;
        realAlloc = p->alloc;
        realCreate = h->qovPoolCreate;
        p->alloc = alloc;
        h->qovPoolCreate = create;
        handle = h;
    }
    ~RefusingAfterDiscard() {
        pool->alloc = realAlloc;
        handle->qovPoolCreate = realCreate;
        armed = false;
    }
    QOVHandle* handle;
};

/*
** Every full open gives the session the object tables of the environment
** to come before anything loads: one per object type, set up (the
** counterparty and mitigation ones made but left to their set-up), empty
** but for what the open itself defines; the previous environment's are
** gone. When they cannot be made the open fails with note 500 and the
** out-of-memory flag, and the next open makes them.
*/
TEST_F(EnvOpen, EveryOpenMakesTheObjectTablesAndFailsWhenItCannot) {
    makeEnv("LIBA", "A", {}, "", {"FA"});
    makeEnv("LIBB", "B", {});
    ASSERT_EQ(open("LIBA.A"), 0);
    ASSERT_NE(filterNamed("FA"), nullptr);
    const int32_t containers[] = {RSK_TYPE_CPTY_TYPE, RSK_TYPE_MIT_TYPE,   RSK_TYPE_CPTY_DATA,
                                  RSK_TYPE_MIT_DATA,  RSK_TYPE_CPTY_INPUT, RSK_TYPE_MIT_INPUT};
    ASSERT_EQ(rskcptytypet(rs), 0); /* A's load set up a container table */
    auto tablesOfB = [&]() {
        for (int32_t type = 0; type <= RSK_MAX_TYPE; ++type) {
            SCOPED_TRACE(type);
            RiskSymTable* t = rsp_get_rsksymtbl(rs, type, 0);
            ASSERT_NE(t, nullptr);
            const bool container =
                std::find(std::begin(containers), std::end(containers), type) != std::end(containers);
            EXPECT_EQ(rsksymHashExists(t), container ? 0 : 1);
            /* B holds no object: only the cash class the open defines */
            EXPECT_EQ(rsksymCount(t), type == RSK_TYPE_INSTRUMENT ? 1 : 0);
        }
    };
    ASSERT_EQ(open("LIBB.B"), 0);
    tablesOfB();
    EXPECT_EQ(filterNamed("FA"), nullptr);

    rs->oomReported = 0;
    {
        RefusingAfterDiscard refusing(k.h, rs->pool);
        EXPECT_EQ(open("LIBA.A"), 1);
        EXPECT_TRUE(RefusingAfterDiscard::armed) << "the open made the objects' pool anew";
    }
    EXPECT_EQ(hits("not enough memory"), 1u); /* note 500 */
    EXPECT_EQ(rs->oomReported, 1);
    EXPECT_EQ(rs->working, nullptr);
    ASSERT_EQ(open("LIBB.B"), 0);
    tablesOfB();
}

/*
** The display currencies of one environment do not carry over into the
** next opened in the session: an environment without a currency table of
** its own (or inherited) shows none, and saving it stores none.
*/
TEST_F(EnvOpen, TheNextOpenStartsFromAnEmptyDisplayCurrencyTable) {
    makeEnv("LIBA", "A", {});
    makeEnv("LIBB", "B", {});
    EDS* e = rskedsOpen(rs, lr("LIBA").c_str(), nullptr, "A", 1, 0);
    ASSERT_NE(e, nullptr);
    KindTable* t = rskedsOpenDS(e, 104, 0);
    ASSERT_NE(t, nullptr);
    for (const char* c : {"EUR", "CHF"}) {
        rskedsResetDS(t);
        std::memcpy(t->row, c, 3);
        ASSERT_EQ(rskedsWriteDS(t, nullptr), 0);
    }
    rskedsCloseDS(t);
    rskedsClose(e);
    ASSERT_EQ(open("LIBA.A"), 0);
    EXPECT_EQ(rs->currencyCount, 2);
    ASSERT_EQ(open("LIBB.B"), 0);
    EXPECT_EQ(rs->currencyCount, 0) << "A's currencies shown in B";
    EXPECT_GT(rs->currencyCapacity, 0);
}

/*
** An open numbers the session's report types from its option block's type
** area first (a blank entry skipped, a name listed twice numbered once);
** a registry load numbers the environments' types after them and reuses
** an area type's number, and loading again keeps the area's numbers.
*/
TEST_F(EnvOpen, ReportTypesStartFromTheOptionBlocksTypeArea) {
    RiskOptionBlock* b = rskoptb(rs);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b->typeArea[0], 4), "HTML") << "a new block holds the engine's own types";
    std::memset(b->typeArea, ' ', sizeof b->typeArea);
    const char* area[] = {"Daily", "", "RISK", "DAILY", "Weekly"};
    for (size_t i = 0; i < std::size(area); ++i) std::memcpy(b->typeArea[i], area[i], std::strlen(area[i]));
    makeEnv("LIBA", "A", {});
    const std::vector<TableCol> cols{{"APPLNAME", 8}, {"APPLTYPE", 8}, {"DESCRIPT", 84}, {"REPTYPE", 32}};
    registryTable("LIBA", "A", cols,
                  {{std::string("R1"), std::string("PDF"), std::string("One"), std::string("risk")},
                   {std::string("R2"), std::string("PDF"), std::string("Two"), std::string("MONTHLY")}});
    ASSERT_EQ(open("LIBA.A"), 0);
    struct Case {
        const char* type;
        int32_t number;
    };
    const Case cases[] = {{"daily", 1}, {"Risk", 2}, {"WEEKLY", 3}, {"Monthly", 4}};
    auto check = [&]() {
        for (const Case& c : cases)
            EXPECT_EQ(rskgtys(rs, c.type, static_cast<int32_t>(std::strlen(c.type))), c.number) << c.type;
        for (const auto& [label, number] : {std::pair{"One", 2}, std::pair{"Two", 4}}) {
            NameValue l = nv(label);
            RiskObjectHeader* o = rssrpt(rs, &l);
            ASSERT_NE(o, nullptr) << label;
            EXPECT_EQ(o->loadOrigin, number) << label;
        }
    };
    check();
    ASSERT_EQ(rssrptl(rs), 0);
    check();
    EXPECT_EQ(rskgtys(rs, "HTML", 4), 0) << "the area replaced the engine's types";
}

TEST(ObjectIndex, MemberTypesAndGeneratedNames) {
    EXPECT_EQ(rssobfx("risk10  "), 9);
    EXPECT_EQ(rssobfx("RISK10"), 9);
    EXPECT_EQ(rssobfx("RISK43  "), -1);
    EXPECT_EQ(rssobfx("CMPSUB  "), 0);
    EXPECT_EQ(rssobfx("TCOPULA "), 43);
    for (int32_t t = 0; t < RSK_CAT_ENTRIES; ++t) {
        char out[8];
        ASSERT_EQ(rssobex(nullptr, t, out), 0);
        EXPECT_EQ(rssobfx(out), t);
        if (t > 0) {
            EXPECT_LT(std::memcmp(RSKCATENTRIES[t - 1], RSKCATENTRIES[t], 8), 0);
        }
    }
    char out[8];
    EXPECT_EQ(rssobex(nullptr, 44, out), 1);
    EXPECT_EQ(std::string(out, 8), "        ");
    EnvironmentRecord env{};
    env.highestGenerated = 12;
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"_RSKOBJ_7", "_RSKOBJ_7"},
        {"two.words", "two_words"},
        {"PLAIN", "PLAIN"},
        {"has blank", "_RSKOBJ_13"},
        {"9starts", "_RSKOBJ_14"},
    };
    for (const Case& c : cases) {
        RssNameRecord r{static_cast<int32_t>(std::strlen(c.in)), const_cast<char*>(c.in), {}};
        ASSERT_EQ(rssof_createEntryName(nullptr, &r, &env), 0) << c.in;
        EXPECT_EQ(std::string(r.text, static_cast<size_t>(r.length)), c.out) << c.in;
    }
    NameValue n41{9, 10, const_cast<char*>("_RSKOBJ_41")};
    rssofNoteEntryNumber(&env, &n41);
    EXPECT_EQ(env.highestGenerated, 41);
    RssNameRecord r{3, const_cast<char*>("a b"), {}};
    ASSERT_EQ(rssof_createEntryName(nullptr, &r, &env), 0);
    EXPECT_EQ(std::string(r.text, static_cast<size_t>(r.length)), "_RSKOBJ_42");
}

}  // namespace
