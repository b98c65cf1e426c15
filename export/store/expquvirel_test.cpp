/*
** The project store through the host session and the export procedure
** itself: an environment written in a library of the test, then
** VEOEXPORT of it. The kinds the store once refused pass their items.
*/
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "environment/rskeds.h"
#include "environment/risktest.h"
#include "expstore_test.h"
#include "qov/risk.h"
#include "hostsession.h"
#include "qov/sup.h"
#include "qovimage.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

class ProjectStoreRun : public ::testing::Test {
protected:
    qovt::Kernel k{builtLibraries()};
    QovsSession* session = nullptr;
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("projstore." + std::to_string(getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "envlib");
        fs::create_directories(dir / "out");
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        qovs_session_destroy(session);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    /* The environment ENVLIB.risk written by fill in a risk session of its own. */
    void makeEnv(const std::function<void(RiskSession*, EDS*)>& fill) {
        qovt::runAsStep([&] {
            qovBindAnchors(qovt::globalAnchor(), nullptr);
            const std::string lib = (dir / "envlib").string();
            ASSERT_GE(xhlasn2("ENVLIB  ", nullptr, lib.c_str(), static_cast<int32_t>(lib.size()), 0, nullptr), 0);
            const std::string cur = (dir / "riskcur").string();
            fs::create_directories(cur);
            ASSERT_GE(xhlasn2("_RISKCUR", nullptr, cur.c_str(), static_cast<int32_t>(cur.size()), 0, nullptr), 0);
            RiskSession* rs = rsk_session_create(k.h, nullptr);
            ASSERT_NE(rs, nullptr);
            EDS* e = rskedsOpen(rs, "ENVLIB  ", nullptr, "risk", 4, 1);
            ASSERT_NE(e, nullptr);
            fill(rs, e);
            rskedsClose(e);
            rsk_session_destroy(rs);
        });
    }
    /* A variable of the environment (list index 11). */
    static RiskVariable* variable(RiskSession* rs, const char* name) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        rsk_object_names(&v->h);
        std::string up(name);
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rskname(rs, &v->h.usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &v->h.name, up.data(), static_cast<int64_t>(up.size()));
        rskname(rs, &v->h.name2, up.data(), static_cast<int64_t>(up.size()));
        v->h.type = 12;
        v->h.listIndex = 11;
        v->cptySlot = -1;
        v->dataType = 1;
        v->valueLength = 8;
        return v;
    }
    static void writeVariables(EDS* e, std::vector<RiskVariable*> vs) {
        KindTable* t = rskedsOpenDS(e, 11, KT_WITH_CHILDREN);
        ASSERT_NE(t, nullptr);
        for (RiskVariable* v : vs) ASSERT_EQ(rskedsWriteDS(t, &v->h), 0);
        rskedsCloseDS(t);
    }
    int32_t exportProject(const std::string& statements = "", const std::string& only = "PROJECT",
                          const std::string& out = "out", const std::string& env = "envlib.risk") {
        const std::string text = "LIBRARY envlib '" + (dir / "envlib").string() + "';\nLIBRARY out '" +
                                 (dir / out).string() + "';\n" + statements + "VEOEXPORT ENV=" + env + " ONLY=" + only +
                                 " ITEMSTORELOCATION=out;\nQUIT;";
        qovt::clearHostRecords();
        int32_t rc = -1;
        qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
        return rc;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 976 && m.number != 2000) out.push_back(std::to_string(m.number) + (m.args.empty() ? "" : " " + m.args));
        return out;
    }
};

/* A transition matrix of no table and no states (list index 25). */
void writeMatrix(RiskSession* rs, EDS* e) {
    RiskObjectHeader* o = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
    rsk_object_names(o);
    rskname(rs, &o->usn, "Ratings", 7);
    rskname(rs, &o->name, "RATINGS", 7);
    rskname(rs, &o->name2, "RATINGS", 7);
    o->type = 28;
    o->listIndex = 25;
    transitionMatrix(rs, o, 1, "", "", 0);
    KindTable* t = rskedsOpenDS(e, 25, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(rskedsWriteDS(t, o), 0);
    rskedsCloseDS(t);
}

/*
** Each kind the store once refused (an array variable, a reference
** variable, a transition matrix of no table) passes its item: no 900 and
** not the item's own message; the run then stops later, where such an
** environment without a project stops (107, no store).
*/
TEST_F(ProjectStoreRun, KindsOnceRefusedPassTheirItems) {
    auto withVariable = [](std::function<void(RiskVariable*)> make) {
        return [make](RiskSession* rs, EDS* e) {
            RiskVariable* plain = variable(rs, "Spot");
            RiskVariable* odd = variable(rs, "Odd");
            make(odd);
            writeVariables(e, {plain, odd});
        };
    };
    struct Case {
        const char* kind;
        std::function<void(RiskSession*, EDS*)> fill;
        std::string itemMessage;
        std::string stop; /* where the run stops after the item */
    } cases[] = {
        {"array variable", withVariable([](RiskVariable* v) { v->dataType = 60; }), "118", "245"},
        {"reference variable", withVariable([](RiskVariable* v) { v->kind = 6; }), "119", "245"},
        /* its distribution function is no function of the session: the pricing program refuses it */
        {"transition matrix", writeMatrix, "120", "167"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "envlib");
        fs::create_directories(dir / "envlib");
        makeEnv(c.fill);
        EXPECT_EQ(exportProject(), 1012) << c.kind;
        const std::vector<std::string> got = messages();
        std::string all;
        for (const std::string& m : got) all += m + "; ";
        auto starts = [&](const std::string& p) {
            return std::any_of(got.begin(), got.end(), [&](const std::string& m) { return m.rfind(p, 0) == 0; });
        };
        EXPECT_FALSE(starts("900")) << c.kind << ": " << all;
        EXPECT_FALSE(starts(c.itemMessage)) << c.kind << ": " << all;
        EXPECT_TRUE(starts(c.stop)) << c.kind << ": " << all;
        EXPECT_TRUE(starts("107")) << c.kind << ": " << all;
        EXPECT_FALSE(fs::exists(dir / "out" / "_tavrel_proj.qoveitem")) << c.kind;
    }
}

/*
** A filter of 2500 characters, which the environment keeps in rows of
** 1024, 1024 and 452 characters: ONLY=RMB_OVERRIDE writes it whole into
** the override store's "FILTER", with its length 2500.
*/
TEST_F(ProjectStoreRun, OverrideFilterPiecesAreJoined) {
    std::string text;
    for (int i = 0; i < 2500; ++i) text += static_cast<char>('a' + i % 26);
    makeEnv([&](RiskSession* rs, EDS* e) {
        auto* o = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
        rsk_object_names(o);
        rskname(rs, &o->usn, "Long", 4);
        rskname(rs, &o->name, "LONG", 4);
        rskname(rs, &o->name2, "LONG", 4);
        o->type = 10;
        o->listIndex = 2;
        auto* f = static_cast<RiskFilter*>(rs->pool->alloc(rs->pool, sizeof(RiskFilter), QOV_ALLOC_ZERO));
        f->text = text.data();
        f->textLen = static_cast<int32_t>(text.size());
        o->payload = f;
        KindTable* t = rskedsOpenDS(e, 2, 0);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(rskedsWriteDS(t, o), 0);
        rskedsCloseDS(t);
    });
    EXPECT_EQ(exportProject("", "RMB_OVERRIDE"), 0);
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    const std::string p = (dir / "out" / "_tavrel_proj_ovr.qoveitem").string();
    const std::string got = storeLeaf(x, std::wstring(p.begin(), p.end()), L"FILTER");
    x->unload(x);
    std::string want(4, '\0');
    want[0] = 1;
    want += std::string("LONG").append(28, '\0');
    const int32_t len = 2500;
    want.append(reinterpret_cast<const char*>(&len), 4).append(text);
    EXPECT_EQ(got, want);
}

/* A driver of the environment (list index 111) with its instrument variables, risk factors and child drivers. */
void writeDriver(RiskSession* rs, KindTable* t, const char* name, const char* label,
                 std::vector<std::array<const char*, 3>> vars, std::vector<const char*> factors,
                 std::vector<const char*> children) {
    auto text = [rs](NameValue* v, const char* t0) { rskname(rs, v, t0, static_cast<int64_t>(std::strlen(t0))); };
    auto* o = static_cast<RiskObjectHeader*>(rs->pool->alloc(rs->pool, sizeof(RiskObjectHeader), QOV_ALLOC_ZERO));
    rsk_object_names(o);
    text(&o->usn, name);
    text(&o->name, name);
    text(&o->name2, name);
    if (*label != 0) text(&o->props.label, label);
    o->type = 46;
    o->listIndex = 111;
    auto* d = static_cast<RiskDriver*>(rs->pool->alloc(rs->pool, sizeof(RiskDriver), QOV_ALLOC_ZERO));
    RiskDriverVar** nextVar = &d->variables;
    for (const auto& v : vars) {
        auto* n = static_cast<RiskDriverVar*>(rs->pool->alloc(rs->pool, sizeof(RiskDriverVar), QOV_ALLOC_ZERO));
        text(&n->name, v[0]);
        text(&n->ref1, v[1]);
        text(&n->ref2, v[2]);
        *nextVar = n;
        nextVar = &n->next;
    }
    auto names = [&](RiskNameNode** head, const std::vector<const char*>& list) {
        for (const char* t0 : list) {
            auto* n = static_cast<RiskNameNode*>(rs->pool->alloc(rs->pool, sizeof(RiskNameNode), QOV_ALLOC_ZERO));
            text(&n->name, t0);
            *head = n;
            head = &n->next;
        }
    };
    names(&d->riskFactors, factors);
    names(&d->drivers, children);
    o->payload = d;
    ASSERT_EQ(rskedsWriteDS(t, o), 0);
}

/*
** ONLY=RMB_OVERRIDE reads the drivers of the environment's driver tables
** through the host's merge: one record per driver in key order, the rows
** of a driver's instrument variables, risk factors and child drivers
** matched one to one (nothing of one row carried into the next), an
** instrument variable with only a second reference written with no
** reference, a driver without rows of its own with three zero counts.
*/
TEST_F(ProjectStoreRun, OverrideDriversComeFromTheMergedDriverTables) {
    makeEnv([](RiskSession* rs, EDS* e) {
        KindTable* t = rskedsOpenDS(e, 111, KT_WITH_CHILDREN);
        ASSERT_NE(t, nullptr);
        writeDriver(rs, t, "RATES", "Rate drivers", {{"COUPON", "IR_EUR", ""}, {"NOTIONAL", "", "IR_GBP"}},
                    {"IR_EUR", "IR_USD", "IR_GBP"}, {"FX"});
        writeDriver(rs, t, "FX", "", {}, {}, {});
        rskedsCloseDS(t);
    });
    EXPECT_EQ(exportProject("", "RMB_OVERRIDE"), 0);
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    const std::string p = (dir / "out" / "_tavrel_proj_ovr.qoveitem").string();
    const std::string got = storeLeaf(x, std::wstring(p.begin(), p.end()), L"DRIVER");
    x->unload(x);
    std::string want;
    auto i32 = [&](int32_t v) { want.append(reinterpret_cast<const char*>(&v), 4); };
    auto text = [&](const std::string& t0) {
        i32(static_cast<int32_t>(t0.size()));
        want += t0;
    };
    i32(2);
    text("FX");
    text("");
    for (int32_t v : {0, 0, 0, 0}) i32(v); /* level, no variables, risk factors or drivers */
    text("RATES");
    text("Rate drivers");
    i32(0);
    i32(2);
    text("COUPON");
    i32(1);
    text("IR_EUR");
    i32(0);
    text("NOTIONAL");
    i32(0);
    i32(3);
    for (const char* f : {"IR_EUR", "IR_USD", "IR_GBP"}) text(f);
    i32(1);
    text("FX");
    EXPECT_EQ(got, want);
}

/*
** An override environment named with ';', quotes or nine letters is
** refused at its open, naming it: the step fails, no override store is
** made and no driver program runs (no merged table is left).
*/
TEST_F(ProjectStoreRun, OverrideNamesThatAreNoNamesAreRefusedAndNothingIsSubmitted) {
    makeEnv([](RiskSession* rs, EDS* e) {
        KindTable* t = rskedsOpenDS(e, 111, KT_WITH_CHILDREN);
        ASSERT_NE(t, nullptr);
        writeDriver(rs, t, "FX", "", {}, {}, {});
        rskedsCloseDS(t);
    });
    for (const std::string env : {"'envlib;x.risk'", "\"env'lib.risk\"", "ENVLIBXYZ.risk"}) {
        SCOPED_TRACE(env);
        EXPECT_NE(exportProject("", "RMB_OVERRIDE", "out", env), 0);
        const std::vector<std::string> got = messages();
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const std::string& m) { return m.rfind("114 ", 0) == 0; }));
        EXPECT_FALSE(fs::exists(dir / "out" / "_tavrel_proj_ovr.qoveitem"));
    }
    const std::string print = "PRINT TABLE work._combined_driver_;\nQUIT;";
    int32_t rc = -1;
    qovs_session_run(session, print.data(), static_cast<int64_t>(print.size()), &rc);
    EXPECT_NE(rc, 0) << "no merge ran";
    EXPECT_EQ(exportProject("", "RMB_OVERRIDE"), 0) << "the environment itself exports";
    qovs_session_run(session, print.data(), static_cast<int64_t>(print.size()), &rc);
    EXPECT_EQ(rc, 0) << "its merge ran";
}

/* An environment without a driver table: no "DRIVER" item, the run ends 0. */
TEST_F(ProjectStoreRun, AnOverrideEnvironmentWithoutDriversHasNoDriverItem) {
    makeEnv([](RiskSession* rs, EDS* e) { writeVariables(e, {variable(rs, "Rate")}); });
    EXPECT_EQ(exportProject("", "RMB_OVERRIDE"), 0);
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    const std::string p = (dir / "out" / "_tavrel_proj_ovr.qoveitem").string();
    EXPECT_EQ(storeLeaf(x, std::wstring(p.begin(), p.end()), L"DRIVER"), "<none>");
    x->unload(x);
}

/*
** EXPORTMACROS=YES: the macro variables the program set reach the data
** store's MACROVARDATA as name and value records, the automatic ones left
** out; the step ends 0 and says the data store is written.
*/
TEST_F(ProjectStoreRun, MacroVariablesReachTheDataStore) {
    makeEnv([](RiskSession* rs, EDS* e) { writeVariables(e, {variable(rs, "Spot")}); });
    const std::string lets = "LET greeting = 'hello, world';\nLET n = 3;\n";
    EXPECT_EQ(exportProject(lets, "NONE EXPORTMACROS=YES"), 0);
    const std::vector<std::string> got = messages();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& m) { return m.rfind("900", 0) == 0; }), 0);
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    const std::string p = (dir / "out" / "_tavrel_data.qoveitem").string();
    const std::string item = storeLeaf(x, std::wstring(p.begin(), p.end()), L"MACROVARDATA");
    x->unload(x);
    std::string want;
    auto text = [&](const std::string& t) {
        const int32_t n = static_cast<int32_t>(t.size());
        want.append(reinterpret_cast<const char*>(&n), 4).append(t);
    };
    text("GREETING");
    text("hello, world");
    text("N");
    text("3");
    EXPECT_EQ(item, want);
}

/*
** A store location whose name has letters outside ASCII: the override
** store is written in that folder under its own name, and nothing else
** appears beside it.
*/
TEST_F(ProjectStoreRun, StoresGoToAFolderNamedInLettersOutsideAscii) {
    const std::string folder = "magasin-\xc3\xa9t\xc3\xa9";
    fs::create_directories(dir / folder);
    makeEnv([&](RiskSession* rs, EDS* e) { writeVariables(e, {variable(rs, "Rate")}); });
    EXPECT_EQ(exportProject("", "RMB_OVERRIDE", folder), 0);
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir / folder)) names.push_back(f.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"_tavrel_proj_ovr.qoveitem"}));
    std::vector<std::string> beside;
    for (const auto& f : fs::directory_iterator(dir)) beside.push_back(f.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"envlib", folder, "out", "riskcur"}));
}

}  // namespace
