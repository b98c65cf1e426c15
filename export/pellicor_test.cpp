/*
** The export procedure's steps run through the host session in this
** process, with the tests' build of the procedure (recording environment
** opener, project-store writer and Monte Carlo writer): return codes,
** messages with their arguments and the stores written.
*/
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostsession.h"
#include "qov/ext/qoveitem.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "recexport.h"
#include "testkit.h"
#include "ukxserver.h"

namespace {

namespace fs = std::filesystem;

QovhKernelConfig searchConfig() {
    static const std::string path = std::string(TESTLIB_PELLICOR) + ":" + BUILD_LIB_DIR;
    QovhKernelConfig cfg{};
    cfg.extensionPath = path.c_str();
    return cfg;
}

// Gives each test a kernel, directory and session of its own. The kernel is a member, so it exists
// before SetUp makes the session from k.h and goes after TearDown has destroyed it. A test sets
// how the recording writers behave with fixture(), executes a step with run(), then looks at
// messages(), count(), record() and leaf().
class ExportStepTest : public ::testing::Test {
protected:
    qovt::Kernel k{searchConfig()};
    fs::path dir;
    QovsSession* session = nullptr;
    void* lib = nullptr;
    RecexportFixtureFn fixture = nullptr;
    RecexportRecordFn record = nullptr;

    void SetUp() override {
        // Process id and test name together keep tests that run in parallel out of each other's
        // directories. The remove_all below clears what an earlier process with the same id may
        // have left.
        dir = fs::temp_directory_path() / ("pellicor." + std::to_string(getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Opening a file that is already loaded yields the same image, so settings made through
        // these two functions reach the code that runs from this file. With RTLD_LOCAL the names
        // stay out of the global lookup and have to be fetched through the handle.
        lib = dlopen((std::string(TESTLIB_PELLICOR) + "/libpellicor.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        fixture = reinterpret_cast<RecexportFixtureFn>(dlsym(lib, "recexport_fixture"));
        record = reinterpret_cast<RecexportRecordFn>(dlsym(lib, "recexport_record"));
        ASSERT_NE(fixture, nullptr);
        ASSERT_NE(record, nullptr);
        // The starting behaviour: environments E1 and E2 can be opened, the project-store writer
        // returns 0, and the Monte Carlo writer returns -1, its code for no Monte Carlo analysis.
        // Tests that need other results call fixture again before run().
        fixture("E1 E2", 0, -1);
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(qovs_session_set_directory(session, dir.c_str()), 0);
    }
    void TearDown() override {
        // The session goes before the library handle is given up, so no session is left that could
        // still call into unloaded code.
        qovs_session_destroy(session);
        dlclose(lib);
        // The error_code overload reports a failed removal instead of throwing, so leftovers on
        // disk do not fail a test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    /* Run a program; its return code. */
    int32_t run(const std::string& text) {
        // Drops the messages of the previous run, so messages() and count() speak of the latest
        // run alone, even when a test runs several programs.
        qovt::clearHostRecords();
        // Starts at -1 so that a run that sets no code cannot pass for one that ended with 0.
        int32_t rc = -1;
        qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
        return rc;
    }
    /* The messages of group 976, "number args" each. */
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const qovt::HostMessage& m : qovt::hostMessages()) {
            // Group 975 is let through as well, and the text does not show the group. Number 114
            // with argument E9 becomes "114 E9"; a message without arguments is the bare number,
            // with no trailing blank.
            if (m.group != 976 && m.group != 975) continue;
            out.push_back(std::to_string(m.number) + (m.args.empty() ? "" : " " + m.args));
        }
        return out;
    }
    // Unlike messages(), this looks at group 976 alone.
    int count(int32_t number) {
        int n = 0;
        for (const qovt::HostMessage& m : qovt::hostMessages()) n += m.group == 976 && m.number == number;
        return n;
    }
    // Assigns the library "out" to the test's directory. It has to come before the VEOEXPORT step
    // whose ITEMSTORELOCATION=out refers to it.
    std::string location() { return "LIBRARY out '" + dir.string() + "';\n"; }
    /* The bytes of a leaf (path of names below the root) of the store file, or "<none>". */
    std::string leaf(const fs::path& file, std::vector<std::wstring> names) {
        // The extension is loaded for this call and unloaded at its end, after every store has
        // been closed, because the close calls go through it.
        auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        if (x == nullptr) return "<no extension>";
        const std::wstring path = file.wstring();
        int32_t st = 0;
        QoveitemStore* root = x->openStore(x, nullptr, path.c_str(), static_cast<int32_t>(path.size()), 1, &st);
        std::string out = "<none>";
        std::vector<QoveitemStore*> open;
        QoveitemStore* at = root;
        for (size_t i = 0; at != nullptr && i + 1 < names.size(); ++i) {
            at = x->openStore(x, at, names[i].c_str(), static_cast<int32_t>(names[i].size()), 1, &st);
            if (at != nullptr) open.push_back(at);
        }
        if (at != nullptr) {
            const std::wstring& n = names.back();
            QoveitemItem* it = x->openItem(x, at, n.c_str(), static_cast<int32_t>(n.size()), 1, &st);
            if (it != nullptr) {
                out.assign(static_cast<size_t>(it->size), '\0');
                it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
                it->close(it);
            } else {
                // The name is no item, so it is tried as a group. Asking for the member after no
                // name gives the first one; an immediate end of list means the group exists but is
                // empty, which callers can thus tell from a missing one.
                QoveitemStore* g = x->openStore(x, at, n.c_str(), static_cast<int32_t>(n.size()), 1, &st);
                if (g != nullptr) {
                    QOVChar buf[QOVEITEM_NAME_MAX];
                    int32_t len = 0, type = 0;
                    out = x->nextMember(x, g, nullptr, 0, buf, &len, &type) == QOVEITEM_S_EOF ? "<empty group>"
                                                                                            : "<group>";
                    x->closeStore(x, g);
                }
            }
        }
        // Inner groups are closed before those that hold them. The root is not in this list and is
        // closed separately, so a path of one name does not close it twice.
        for (auto i = open.rbegin(); i != open.rend(); ++i) x->closeStore(x, *i);
        if (root != nullptr) x->closeStore(x, root);
        x->unload(x);
        return out;
    }
};

// Builds a string that may contain zero bytes, which a plain literal would cut at the first one.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

/* The statement checks: codes and the messages they leave. */
TEST_F(ExportStepTest, StatementChecks) {
    struct Case {
        const char* text;
        int32_t rc;
        std::vector<std::string> wanted;   /* messages that must be there, in order */
    } cases[] = {
        {"VEOEXPORT ONLY=NONE;", 3000, {"100"}},
        {"VEOEXPORT ENV=E1; UKXEXPORT NAME=x;", 3000, {"261"}},
        {"VEOEXPORT ENV=E9 ONLY=DATA;", 1012, {"114 E9"}},
        {"VEOEXPORT ENV=E1 ONLY=NONE MODEL=m.a;", 3000, {"901 MODEL="}},
        {"VEOEXPORT ENV=E1 ONLY=RMB_OVERRIDE ITEMSTORELOCATION=out;", 0, {"219 <System-specific pathname>"}},
        {"VEOEXPORT ENV=E1 ONLY=(PROJECT DATA);\nUKXEXPORT ENVTABLE=work.envrows;",
         0,
         {"271", "257 DATA", "269", "263 ENVROWS WORK"}},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that none depends on what the one before it did to the
        // recorder.
        fixture("E1 E2", 0, -1);
        EXPECT_EQ(run(std::string("OPTIONS GENERIC;\n") + location() + c.text + "\nQUIT;"), c.rc) << c.text;
        const std::vector<std::string> got = messages();
        // Looks for the wanted messages as an ordered subsequence: other messages may stand
        // between them. The position is kept from one wanted text to the next, so "257 DATA" is
        // searched from where "271" was found. Once one is missing the position is at the end and
        // the remaining ones fail too.
        size_t at = 0;
        for (const std::string& w : c.wanted) {
            while (at < got.size() && got[at] != w) ++at;
            std::string all;
            for (const std::string& g : got) all += g + "|";
            EXPECT_LT(at, got.size()) << c.text << ": no message " << w << " in " << all;
        }
    }
}

// Names of statistics are compared without regard to case: ABC repeats abc, gives one 243 and is
// dropped, while the run still ends with 0.
TEST_F(ExportStepTest, DuplicateStatisticsAndServerStatementsReportOnce) {
    EXPECT_EQ(run("OPTIONS GENERIC;\n" + location() + "VEOEXPORT ENV=E1 ONLY=PROJECT ITEMSTORELOCATION=out;\n"
                  "USERSTAT abc FUNC=f DIST_TYPE=STANDARD;\nUSERSTAT ABC FUNC=g DIST_TYPE=RAW LABEL='x';\n"
                  "USERSTAT other FUNC=h DIST_TYPE=CONTRIB;\nQUIT;"),
              0);
    EXPECT_EQ(count(243), 1);
    // The newline in the searched text shows that no third name follows "other". ONLY=PROJECT is
    // needed here because the project-store writer is what records the names.
    EXPECT_NE(std::string(record()).find("stats abc other\n"), std::string::npos) << record();

    fixture("E1", 0, -1);
    EXPECT_EQ(run("OPTIONS GENERIC;\nVEOEXPORT ENV=E1;\nUKXEXPORT ENVTABLE=a;\nUKXEXPORT ENVTABLE=b;\n"
                  "UKXEXPORT ENVTABLE=c;\nQUIT;"),
              0);
    // Two of the three UKXEXPORT statements are surplus, yet 260 comes once, not once per surplus
    // statement, and one table is written.
    EXPECT_EQ(count(260), 1);
    EXPECT_EQ(count(263), 1);
}

/*
** METHODSTABLE= sends the method code after the environment table, to the
** analytics-server double: the example environment has no methods, so
** nothing goes (275) and the step ends well (276); without the server's
** address the step fails with the bridge's message and 280.
*/
TEST_F(ExportStepTest, TheMethodCodeGoesAfterTheEnvironmentTableOrTheStepFails) {
    qovt::UkxServer server;
    ASSERT_TRUE(server.start(dir.string()));
    // The name's length is counted in characters but the value's in bytes, hence the sizeof.
    // Widening byte by byte is right for ASCII text such as these. The ASSERT returns from the
    // lambda alone; the test itself goes on.
    auto set = [this](const wchar_t* name, const std::string& v) {
        const std::wstring w(v.begin(), v.end());
        ASSERT_EQ(k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                       w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
    };
    set(L"OSENV.TAVREL_UKX_TOKENFILE", server.tokenFile());
    const std::string step =
        "OPTIONS GENERIC;\nVEOEXPORT ENV=E1 ONLY=(PROJECT DATA);\n"
        "UKXEXPORT ENVTABLE=work.envrows METHODSTABLE=work.meth;\nQUIT;";
    struct Case {
        std::string url;
        int32_t rc;
        std::vector<std::string> wanted;
    };
    // In the failing cases 263 still comes first: the environment table is complete before the
    // missing or refused address is reported, and the step fails afterwards.
    const Case cases[] = {
        {server.url(), 0, {"263 ENVROWS WORK", "275", "276 meth WORK"}},
        {"", 1012, {"263 ENVROWS WORK", "920 OSENV.TAVREL_UKX_URL", "280 meth WORK"}},
        {"http://analytics.example.com/x", 1012, {"263 ENVROWS WORK", "921 OSENV.TAVREL_UKX_URL", "280 meth WORK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        set(L"OSENV.TAVREL_UKX_URL", c.url);
        fixture("E1 E2", 0, -1);
        EXPECT_EQ(run(step), c.rc);
        std::vector<std::string> got;
        // Keeps the run's own order and repeats, so the comparison fails on a wrong order, a
        // missing message or one written twice. Messages not in the list are ignored.
        for (const std::string& m : messages())
            for (const std::string& w : c.wanted)
                if (m == w) got.push_back(m);
        EXPECT_EQ(got, c.wanted) << ::testing::PrintToString(messages());
    }
    // Holds over all three cases: a table in WORK is not uploaded, and without methods there is no
    // code to send.
    EXPECT_TRUE(server.requests().empty());
}

/*
** An environment table in a library of engine "UKX" goes to the server when
** the export closes it, before any method code; the methods table is the
** server's own and is not uploaded. A refused upload fails the table's
** close and so the step.
*/
TEST_F(ExportStepTest, TheEnvironmentTableOfTheServersLibraryIsUploadedFirst) {
    qovt::UkxServer server;
    ASSERT_TRUE(server.start(dir.string()));
    for (const auto& [name, v] : {std::pair<const wchar_t*, std::string>{L"OSENV.TAVREL_UKX_URL", server.url()},
                                  {L"OSENV.TAVREL_UKX_TOKENFILE", server.tokenFile()}}) {
        const std::wstring w(v.begin(), v.end());
        ASSERT_EQ(k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                       w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
    }
    // This local string hides the fixture's library handle of the same name; TearDown still closes
    // the handle.
    const std::string lib = (dir / "ukx").string();
    fs::create_directories(lib);
    // The library reference is padded with blanks to eight characters. UKXLIB= gives the library's
    // name on the server, which is why the messages below say casuser and not ukx.
    ASSERT_EQ(xhlasn2("UKX     ", "UKX", lib.c_str(), static_cast<int32_t>(lib.size()), 0, "UKXLIB=casuser"), XO_OK);
    const std::string step =
        "OPTIONS GENERIC;\nVEOEXPORT ENV=E1 ONLY=(PROJECT DATA);\n"
        "UKXEXPORT ENVTABLE=ukx.envrows METHODSTABLE=ukx.meth;\nQUIT;";
    EXPECT_EQ(run(step), 0);
    const std::vector<std::string> wanted = {"263 ENVROWS casuser", "275", "276 meth casuser"};
    std::vector<std::string> got;
    for (const std::string& m : messages())
        if (std::find(wanted.begin(), wanted.end(), m) != wanted.end()) got.push_back(m);
    EXPECT_EQ(got, wanted) << ::testing::PrintToString(messages());
    std::vector<qovt::UkxServer::Request> sent = server.requests();
    // One request for two tables named in the statement: the upload of ENVROWS. An upload of the
    // methods table would make it two.
    ASSERT_EQ(sent.size(), 1u);
    rapidjson::Document d;
    d.Parse(sent[0].body.c_str());
    // A failed parse leaves the document null, so this also catches malformed JSON, and it must
    // hold before members are taken by name.
    ASSERT_TRUE(d.IsObject()) << sent[0].body;
    EXPECT_STREQ(d["action"].GetString(), "table.upload");
    EXPECT_STREQ(d["parameters"]["ukxlib"].GetString(), "casuser");
    EXPECT_STREQ(d["parameters"]["name"].GetString(), "ENVROWS");
    const std::string rows = d["parameters"]["rows"].GetString();
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The leading
    // newline in the next search ties it to the start of a row after the heading.
    EXPECT_EQ(rows.rfind("NAME,CATEGORY,SUBCATEGORY,ATTRIBUTES,TABLEREF\n", 0), 0u) << rows;
    EXPECT_NE(rows.find("\nENVROWS,PROJECT,"), std::string::npos) << rows;

    // From here the server refuses, and the same step is run again.
    server.answer(500, "");
    EXPECT_EQ(run(step), 1012);
    // The list of requests runs on across both steps: one from the first and one refused upload. A
    // retry, or method code sent after the refusal, would raise it.
    EXPECT_EQ(server.requests().size(), 2u);
    const std::vector<std::string> all = messages();
    EXPECT_NE(std::find(all.begin(), all.end(), "923 table.upload 500"), all.end()) << ::testing::PrintToString(all);
    EXPECT_NE(std::find(all.begin(), all.end(), "262 ENVROWS casuser"), all.end()) << ::testing::PrintToString(all);
}

/* ONLY=NONE makes no session and opens nothing; GENERIC hides paths and the release note. */
TEST_F(ExportStepTest, NoneAndGeneric) {
    EXPECT_EQ(run("VEOEXPORT ENV=E1 ONLY=NONE;\nQUIT;"), 0);
    // Not even the opening of E1 is recorded, although ENV= names it.
    EXPECT_EQ(std::string(record()), "");
    EXPECT_EQ(count(2000), 1);
    EXPECT_TRUE(fs::is_empty(dir));

    EXPECT_EQ(run("OPTIONS GENERIC;\n" + location() + "VEOEXPORT ENV=E1 ONLY=DATA ITEMSTORELOCATION=out;\nQUIT;"), 0);
    EXPECT_EQ(count(2000), 0);
    EXPECT_EQ(messages().back(), "152 <System-specific pathname>");
}

/* NSEEDS= is truncated to an integer and defaults to 5000; MODEL= adds the Monte Carlo store. */
TEST_F(ExportStepTest, SeedsAndModelsReachTheMonteCarloWriter) {
    EXPECT_EQ(run(location() + "VEOEXPORT ENV=E1 ONLY=MONTE NSEEDS=2.9 ITEMSTORELOCATION=out PROJECT=p1;\nQUIT;"), 0);
    // The whole record is compared, so it also proves that the project-store writer was not
    // called. 2.9 seeds arrive as 2.
    EXPECT_EQ(std::string(record()), "open E1\nmonte 2 'p1' models '' " + (dir / "_tavrel_monte.qoveitem").string() + "\n");

    // A last argument of 0 makes the Monte Carlo writer report a written store, which 138 below
    // depends on.
    fixture("E1", 0, 0);
    EXPECT_EQ(run(location() + "VEOEXPORT ENV=E1 ONLY=RMB_OVERRIDE MODELS=(m.a m.b) ITEMSTORELOCATION=out;\nQUIT;"), 0);
    fixture("E1", 0, 0);
    EXPECT_EQ(run(location() + "VEOEXPORT ENV=E1 ONLY=DATA MODEL=m.a ITEMSTORELOCATION=out;\nQUIT;"), 0);
    EXPECT_NE(std::string(record()).find("monte 5000 '' models 'm.a|' "), std::string::npos) << record();
    EXPECT_EQ(count(138), 1);

    // Any positive result counts as failure: the writer's 4 becomes 139 and the step's own code
    // 1012.
    fixture("E1", 0, 4);
    EXPECT_EQ(run(location() + "VEOEXPORT ENV=E1 ONLY=MONTE ITEMSTORELOCATION=out;\nQUIT;"), 1012);
    EXPECT_EQ(count(139), 1);
}

/* ONLY=DATA of an environment without variables: the version group, an empty TMXDATA, no LAGDATA. */
TEST_F(ExportStepTest, DataStoreOfAnEmptyEnvironment) {
    EXPECT_EQ(run(location() + "VEOEXPORT ENV=E1 ONLY=DATA ITEMSTORELOCATION=out;\nQUIT;"), 0);
    const fs::path data = dir / "_tavrel_data.qoveitem";
    // The version as a four-byte integer, low byte first: 0x83 is 8 * 16 + 3 = 131, the value of
    // EXP_STORE_VERSION.
    EXPECT_EQ(leaf(data, {L"VERSION_STORE", L"VERSION_INFO"}), bytes({0x83, 0, 0, 0}));
    EXPECT_EQ(leaf(data, {L"TMXDATA"}), "<empty group>");
    EXPECT_EQ(leaf(data, {L"LAGDATA"}), "<none>");
    EXPECT_EQ(messages().back(), "152 " + data.string());
    EXPECT_FALSE(fs::exists(dir / "_tavrel_proj.qoveitem"));
}

/* Every store by default; the project writer's failure gives up its store and keeps the earlier file. */
TEST_F(ExportStepTest, DefaultRunAndFailedProjectWriter) {
    const std::string step = location() + "VEOEXPORT ENV=E2 ITEMSTORELOCATION=out;\nQUIT;";
    EXPECT_EQ(run(step), 0);
    // Fixes the order of the work: environment, project store, Monte Carlo store. The writer's -1
    // for no analysis does not spoil the return code.
    EXPECT_EQ(std::string(record()), "open E2\nproject '' mode 0 stats\nmonte 5000 '' models '' " +
                                         (dir / "_tavrel_monte.qoveitem").string() + "\n");
    const fs::path proj = dir / "_tavrel_proj.qoveitem";
    // The project store holds VERSION_INFO right below its root, while the data store keeps it in
    // the group VERSION_STORE.
    EXPECT_EQ(leaf(proj, {L"VERSION_INFO"}), bytes({0x83, 0, 0, 0}));
    EXPECT_EQ(count(101), 1);
    EXPECT_EQ(count(108), 1);
    // The time is what shows that the file was left alone, since a rewritten store would hold the
    // same version bytes; the content shows that it can still be read.
    const auto before = fs::last_write_time(proj);
    const std::string content = leaf(proj, {L"VERSION_INFO"});

    fixture("E2", 1, -1);
    EXPECT_EQ(run(step), 1012);
    EXPECT_EQ(count(107), 1);
    EXPECT_EQ(fs::last_write_time(proj), before);
    EXPECT_EQ(leaf(proj, {L"VERSION_INFO"}), content);
    // Finds leftovers of the abandoned store: a file under a name without the usual prefix would
    // fail here.
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().rfind("_tavrel_", 0), 0u) << e.path();
    }
}

/* A store path over 1024 bytes is refused, not cut. */
TEST_F(ExportStepTest, OverlongLocation) {
    // Adds directories of 200 characters, each within the usual limit of 255 for one name, until
    // the path has at least 1014 bytes. "/_tavrel_data.qoveitem" adds 22, so the store path has
    // 1036 bytes or more and exceeds 1024, though the directory itself can be created.
    fs::path deep = dir;
    while (deep.string().size() < 1024 - 10) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    EXPECT_EQ(run("OPTIONS GENERIC;\nLIBRARY out '" + deep.string() + "';\n"
                  "VEOEXPORT ENV=E1 ONLY=DATA ITEMSTORELOCATION=out;\nQUIT;"),
              1012);
    EXPECT_EQ(count(150), 1);
    EXPECT_FALSE(fs::exists(deep / "_tavrel_data.qoveitem"));
}

}  // namespace

namespace {

/* The deliverable itself: the environment is opened into the risk session by the lifecycle. */
TEST(ExportDeliverable, UnknownEnvironmentIsRefused) {
    QovhKernelConfig cfg{};
    // The tests' directory is left out of this path, so the recording build used by the other
    // tests is not picked up from there.
    cfg.extensionPath = BUILD_LIB_DIR;
    qovt::Kernel k{cfg};
    QovsSessionConfig sc{};
    sc.quiet = 1;
    QovsSession* session = qovs_session_create(k.h, &sc);
    ASSERT_NE(session, nullptr);
    // Done by hand, as there is no run() here; it also drops messages written while the session
    // was created.
    qovt::clearHostRecords();
    const std::string text = "VEOEXPORT ENV=nosuch ONLY=DATA;\nQUIT;";
    int32_t rc = -1;
    qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
    EXPECT_EQ(rc, 1012);
    int opened = 0;
    for (const qovt::HostMessage& m : qovt::hostMessages()) opened += m.group == 976 && m.number == 114;
    EXPECT_EQ(opened, 1);
    // Ended explicitly, because the kernel it was made from is destroyed when this scope closes.
    qovs_session_destroy(session);
}

}  // namespace
