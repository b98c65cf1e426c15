/*
** Tests of the bridge to the analytics server against its test double: a
** run posts its parameters as one document with the run's token and hands
** every result item over; the instance is registered for later lookups;
** settings that are missing or unsafe, and a server that refuses, cannot
** be reached or answers nonsense, each end with their message and status;
** the token never reaches the log.
*/
#include "qov/ukxbridge.h"

#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <fstream>

#include "qov/tables.h"
#include "supfixture.h"
#include "ukxserver.h"

namespace {

// Fixture: SetUp starts the test server and points the settings at it, init() fills b through the
// loaded module, and runAdd() posts a parameter list whose results take() records in items and
// texts.
class UkxBridge : public SupervisorTest {
  protected:
    // Made the session's current task in SetUp, since init registers the instance as a task
    // resource and fails without one.
    qovs::Task task;
    std::string dir;
    qovt::UkxServer server;
    UkxBridgeInstance b{};
    QOVPool* pool = nullptr;
    // Copies of the delivered items. Their handles point into the parsed answer, which run
    // destroys on return, so they must not be used after a run.
    std::vector<UkxActionResult> items;
    // One line per delivered item: kind, name and, for an integer or a string, the value.
    std::vector<std::string> texts;

    void SetUp() override {
        SupervisorTest::SetUp();
        char tmpl[] = "/tmp/ukxbridgeXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The server must be running before its address and token file are put into the settings.
        ASSERT_TRUE(server.start(dir));
        set(L"OSENV.TAVREL_UKX_URL", server.url());
        set(L"OSENV.TAVREL_UKX_TOKENFILE", server.tokenFile());
        s()->task = &task;
        pool = k.h->qovPoolCreate(k.h, nullptr, L"ukx bridge tests", nullptr);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override {
        // The session must not keep a pointer to a member of this fixture, which is destroyed
        // after TearDown.
        s()->task = nullptr;
        if (pool != nullptr) pool->destroy(pool);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        SupervisorTest::TearDown();
    }
    void set(const wchar_t* name, const std::string& value) {
        // Widens byte by byte, which is right for ASCII only; the bridge refuses a setting with
        // other characters anyway.
        const std::wstring w(value.begin(), value.end());
        // The name's length is counted in characters, the value's in bytes. An empty value is
        // stored too, and the bridge treats it as not set.
        ASSERT_EQ(k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                       w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
    }
    /* Loads the module and runs its init entry on b: the init status. */
    QovStatus init() {
        void* m = nullptr;
        void* fn = nullptr;
        EXPECT_EQ(wiloadv(UKX_BRIDGE_MODULE, -1, &m), QOV_OK);
        EXPECT_EQ(viidb2g(m, UKX_BRIDGE_INIT, -1, &fn), QOV_OK);
        if (fn == nullptr) return QOV_S_FAILED;
        // Set before the call because init clears the instance but carries this one field over.
        b.vector = m;
        UkxBridgeInit rec{};
        // Init only checks that this is not null. The name that a run's action is matched against
        // comes from loadActionSet.
        rec.actionSet = "riskMethods";
        rec.flags = UKX_BRIDGE_FLAGS;
        // Starts as 1 so that a successful init that forgot to store its status would fail the
        // comparison below.
        QovStatus cell = 1;
        const QovStatus st = reinterpret_cast<UkxBridgeInitFn>(fn)(&b, &rec, &cell);
        EXPECT_EQ(cell, st);
        return st;
    }
    UkxParamList* list() {
        UkxParamList* l = nullptr;
        // The new list is the caller's to destroy until it is added to another list, which then
        // owns it.
        EXPECT_EQ(b.createList(&b, pool, 0, 0, &l), QOV_OK);
        return l;
    }
    /* The parameters of the method code's action, with the code given. */
    UkxParamList* params(const std::string& code) {
        // Builds a tree of four lists. Each addList passes ownership to the outer list, so
        // destroying the returned one frees them all.
        UkxParamList* p = list();
        UkxParamList* table = list();
        EXPECT_EQ(table->ops->addString(table, "ukxlib", "UKXLIB"), QOV_OK);
        EXPECT_EQ(table->ops->addString(table, "name", "methods"), QOV_OK);
        EXPECT_EQ(table->ops->addInt(table, "replace", 1), QOV_OK);
        EXPECT_EQ(p->ops->addList(p, "methodTable", table), QOV_OK);
        UkxParamList* debug = list();
        UkxParamList* ranks = list();
        // An item without a name: a list with no named item is written as a JSON array, so this
        // becomes ["-1"] while the other lists become objects.
        EXPECT_EQ(ranks->ops->addString(ranks, nullptr, "-1"), QOV_OK);
        EXPECT_EQ(debug->ops->addList(debug, "ranks", ranks), QOV_OK);
        EXPECT_EQ(debug->ops->addString(debug, "display", "all"), QOV_OK);
        EXPECT_EQ(p->ops->addList(p, "_debug", debug), QOV_OK);
        EXPECT_EQ(p->ops->addString(p, "methodCode", code.c_str()), QOV_OK);
        return p;
    }
    // Called by run once per result item, with the fixture as context. A return other than 0 stops
    // the delivery and makes the run end with QOV_S_FAILED.
    static int32_t take(void* context, const UkxActionResult* item) {
        auto* t = static_cast<UkxBridge*>(context);
        t->items.push_back(*item);
        // The name belongs to the parsed answer and would dangle after the run, so the kept copy
        // drops it; the text below copies it instead.
        t->items.back().name = nullptr;
        std::string seen = std::to_string(item->kind) + " " + item->name;
        if (item->kind == UKX_RESULT_INT) seen += " " + std::to_string(item->value.i);
        if (item->kind == UKX_RESULT_STRING) {
            char* text = nullptr;
            int64_t len = 0;
            // The text is allocated from the fixture's pool, so it is freed with the pool in
            // TearDown.
            if (t->b.stringResult(&t->b, t->pool, item->value.handle, &text, &len) != QOV_OK) return 2;
            seen += " " + std::string(text, static_cast<size_t>(len));
        }
        if (item->kind == UKX_RESULT_TABLE &&
            t->b.tableResult(&t->b, item->value.handle, UKX_COLUMN_INFO_TYPE, 0) != QOV_OK)
            return 2;
        t->texts.push_back(seen);
        return 0;
    }
    int32_t runAdd(UkxParamList* p) {
        UkxActionRequest r{};
        // The part before the dot must equal the loaded action set, else run returns UKX_S_NOSET
        // without posting.
        r.action = "riskMethods.add";
        return b.run(&b, &r, p, this, take);
    }
    // The first line of the server's own token file, whatever token file the setting names at the
    // moment.
    std::string token() {
        std::ifstream f(server.tokenFile());
        std::string t;
        std::getline(f, t);
        return t;
    }
    void expectTokenNeverLogged() {
        const std::string t = token();
        // An empty token would be found in every string and fail each check below for the wrong
        // reason.
        ASSERT_FALSE(t.empty());
        for (const qovs::LogLine& l : s()->lines) EXPECT_EQ(l.text.find(t), std::string::npos) << l.text;
        for (const qovs::MessageRec& m : s()->messages) EXPECT_EQ(m.args.find(t), std::string::npos) << m.args;
    }
};

TEST_F(UkxBridge, ARunPostsItsParametersAsOneDocumentAndHandsEveryResultOver) {
    ASSERT_EQ(init(), QOV_OK);
    EXPECT_EQ(b.valid, UKX_BRIDGE_VALID);
    void* value = nullptr;
    // Init registers the instance under this name with kind 2, and the stored value is the address
    // of b itself, not a copy.
    ASSERT_EQ(xytngl(nullptr, UKX_BRIDGE_REGNAME, -1, 2, nullptr, &value), QOV_OK);
    EXPECT_EQ(value, &b);
    ASSERT_EQ(b.loadActionSet(&b, "riskMethods"), QOV_OK);

    // The quotes, backslash and line breaks must survive JSON escaping. The zero byte at the end
    // is cut off again wherever the text is used.
    const std::string code = std::string("method p;\n  x = \"a\\b\";\nendmethod;\n") + '\0';
    UkxParamList* p = params(code.substr(0, code.size() - 1));
    EXPECT_EQ(runAdd(p), UKX_RUN_DONE);
    // A run only reads the list, so the caller still has to destroy it.
    EXPECT_EQ(p->ops->destroy(p), QOV_OK);

    const std::vector<qovt::UkxServer::Request> got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/actions");
    EXPECT_EQ(got[0].authorization, "Bearer " + token());
    rapidjson::Document d;
    d.Parse(got[0].body.c_str());
    ASSERT_TRUE(d.IsObject()) << got[0].body;
    EXPECT_STREQ(d["action"].GetString(), "riskMethods.add");
    const rapidjson::Value& prm = d["parameters"];
    EXPECT_STREQ(prm["methodTable"]["ukxlib"].GetString(), "UKXLIB");
    EXPECT_STREQ(prm["methodTable"]["name"].GetString(), "methods");
    EXPECT_EQ(prm["methodTable"]["replace"].GetInt(), 1);
    ASSERT_TRUE(prm["_debug"]["ranks"].IsArray());
    EXPECT_STREQ(prm["_debug"]["ranks"][0].GetString(), "-1");
    EXPECT_STREQ(prm["_debug"]["display"].GetString(), "all");
    EXPECT_EQ(prm["methodCode"].GetString(), code.substr(0, code.size() - 1));
    EXPECT_EQ(texts, (std::vector<std::string>{"1 methods 3", "4 table ukx.methods", "7 columns"}));
    expectTokenNeverLogged();
}

/* A counted string item keeps every byte, zero bytes too, and a bad count is refused. */
TEST_F(UkxBridge, ACountedStringItemGoesWithItsZeroBytes) {
    ASSERT_EQ(init(), QOV_OK);
    ASSERT_EQ(b.loadActionSet(&b, "riskMethods"), QOV_OK);
    // The cases are 0, 4 and 4 bytes long. "a\0b" needs its count of 3, as the text would
    // otherwise end at its first zero byte. This local array hides the fixture's texts, which
    // take() goes on filling.
    const std::string texts[] = {std::string(), std::string("x;\n") + '\0', std::string("a\0b", 3) + '\0'};
    for (const std::string& t : texts) {
        UkxParamList* p = list();
        ASSERT_EQ(p->ops->addText(p, "methodCode", t.data(), static_cast<int64_t>(t.size())), QOV_OK);
        EXPECT_EQ(runAdd(p), UKX_RUN_DONE);
        EXPECT_EQ(p->ops->destroy(p), QOV_OK);
        rapidjson::Document d;
        d.Parse(server.requests().back().body.c_str());
        ASSERT_TRUE(d.IsObject()) << server.requests().back().body;
        const rapidjson::Value& v = d["parameters"]["methodCode"];
        EXPECT_EQ(std::string(v.GetString(), v.GetStringLength()), t);
    }
    UkxParamList* p = list();
    // Both calls are refused before an item is made, so the list stays empty. A null text is
    // refused only with a count above 0.
    EXPECT_EQ(p->ops->addText(p, "methodCode", "x", -1), QOV_S_BADARG);
    EXPECT_EQ(p->ops->addText(p, "methodCode", nullptr, 1), QOV_S_BADARG);
    EXPECT_EQ(p->ops->destroy(p), QOV_OK);
}

/*
** A table written in a library of engine "UKX" goes to the server when it
** is closed; one marked as the server's own sends nothing; a refused upload
** fails the close.
*/
TEST_F(UkxBridge, AClosedTableOfTheServersLibraryIsUploadedUnlessMarked) {
    const std::string lib = dir + "/lib";
    ASSERT_EQ(::mkdir(lib.c_str(), 0700), 0);
    // The library reference is padded with blanks to 8 characters. The UKXLIB= name, casuser, is
    // what the upload sends as ukxlib. No init is needed in this test: an upload reads the
    // settings itself.
    ASSERT_EQ(xhlasn2("UKX     ", "UKX", lib.c_str(), static_cast<int32_t>(lib.size()), 0, "UKXLIB=casuser"), XO_OK);
    const std::string csv = dir + "/rows.csv";
    // The second row has no VALUE, to show how a missing number is sent.
    std::ofstream(csv) << "NAME,VALUE\na,1\nb,\n";
    const QovsCsvColumn cols[] = {{"NAME", 0, 8, 0}, {"VALUE", 1, 8, 0}};
    auto load = [&](const char* table) {
        QovsCsvImport imp{table, csv.c_str(), cols, 2, 0, 1, 0};
        return qovs_csv_import(&imp);
    };
    // The mark has to be set before the table is written, because the upload happens at its close.
    ASSERT_EQ(xotreq("ukx", "meth", XO_REQ_NOUPLOAD), XO_OK);
    struct Case {
        const char* table;
        int32_t answer; /* the server's HTTP status */
        bool fails;
        size_t sent; /* requests so far */
    };
    // The counts add up over the cases, so their order matters: the first load posts (1), the next
    // two send nothing (still 1), and the last posts again (2) but gets a 500, which fails the
    // load.
    const Case cases[] = {
        {"ukx.rows", 200, false, 1},
        {"ukx.meth", 200, false, 1},  /* marked */
        {"work.rows", 200, false, 1}, /* the base engine's */
        {"ukx.rows", 500, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.answer));
        server.answer(c.answer, qovt::UkxServer::kResults);
        EXPECT_EQ(load(c.table) != QOV_OK, c.fails);
        ASSERT_EQ(server.requests().size(), c.sent);
    }
    // The refused upload logs its action and the HTTP status as the message's arguments.
    EXPECT_TRUE(std::any_of(s()->messages.begin(), s()->messages.end(), [](const qovs::MessageRec& m) {
        return m.group == 976 && m.number == 923 && m.args == "table.upload 500";
    }));
    rapidjson::Document d;
    d.Parse(server.requests()[0].body.c_str());
    ASSERT_TRUE(d.IsObject()) << server.requests()[0].body;
    EXPECT_STREQ(d["action"].GetString(), "table.upload");
    EXPECT_STREQ(d["parameters"]["ukxlib"].GetString(), "casuser");
    EXPECT_STREQ(d["parameters"]["name"].GetString(), "rows");
    EXPECT_EQ(d["parameters"]["replace"].GetInt(), 1);
    // Header line first; the missing number of row b is an empty field after the comma.
    EXPECT_STREQ(d["parameters"]["rows"].GetString(), "NAME,VALUE\na,1\nb,\n");
    EXPECT_EQ(server.requests()[0].authorization, "Bearer " + token());
    expectTokenNeverLogged();
}

TEST_F(UkxBridge, UnsafeOrMissingSettingsAndFailedRunsEndWithTheirMessage) {
    const std::string closed = "http://127.0.0.1:1/actions";
    // HTTPS against the port where the first server speaks plain HTTP, so the handshake cannot
    // succeed.
    const std::string tls = "https://127.0.0.1:" + std::to_string(server.port()) + "/actions";
    const std::string loose = dir + "/loose.token";
    const std::string wrong = dir + "/wrong.token";
    std::ofstream(loose) << "secret\n";
    ::chmod(loose.c_str(), 0644);
    // With mode 0600 this file passes the bridge's own checks, so the refusal has to come from the
    // server, as a 401.
    std::ofstream(wrong) << "not-the-token\n";
    ::chmod(wrong.c_str(), 0600);
    struct Case {
        const char* what;
        std::string url, tokenFile;
        int32_t status; /* the server's answer */
        const char* body;
        QovStatus initStatus; /* 0: then the run's */
        int32_t runStatus;
        int32_t message; /* 976/... */
        // Compared as a prefix of the message's arguments, so an empty text accepts any. The
        // transport cases use this to leave out all or part of libcurl's wording.
        std::string args;
    };
    // Kept aside because each case overwrites both settings.
    const std::string url = server.url(), tok = server.tokenFile();
    qovt::UkxServer trusted; /* over TLS with its fixture certificate */
    const std::string tlsDir = dir + "/tls";
    ASSERT_EQ(::mkdir(tlsDir.c_str(), 0700), 0);
    ASSERT_TRUE(trusted.start(tlsDir, 60000, true));
    // Cases with an init status other than 0 never get to a run. An empty token file setting is no
    // error: init succeeds, the request goes out without an Authorization header, and the server
    // answers 401.
    const Case cases[] = {
        {"no address", "", tok, 200, nullptr, UKX_S_SETTING, 0, 920, "OSENV.TAVREL_UKX_URL"},
        {"plain HTTP off this machine", "http://analytics.example.com/actions", tok, 200, nullptr, UKX_S_SETTING, 0,
         921, "OSENV.TAVREL_UKX_URL"},
        {"not a URL", "::", tok, 200, nullptr, UKX_S_SETTING, 0, 921, "OSENV.TAVREL_UKX_URL"},
        {"a token file others may read", url, loose, 200, nullptr, UKX_S_SETTING, 0, 922,
         "OSENV.TAVREL_UKX_TOKENFILE " + loose},
        {"no token file", url, dir + "/none", 200, nullptr, UKX_S_SETTING, 0, 922,
         "OSENV.TAVREL_UKX_TOKENFILE " + dir + "/none"},
        {"the server fails", url, tok, 500, "{}", 0, static_cast<int32_t>(UKX_S_REFUSED), 923, "riskMethods.add 500"},
        {"a wrong token", url, wrong, 200, nullptr, 0, static_cast<int32_t>(UKX_S_REFUSED), 923, "riskMethods.add 401"},
        {"no token", url, "", 200, nullptr, 0, static_cast<int32_t>(UKX_S_REFUSED), 923, "riskMethods.add 401"},
        {"no result list", url, tok, 200, "{\"results\":3}", 0, static_cast<int32_t>(UKX_S_ANSWER), 925,
         "riskMethods.add"},
        {"nothing listening", closed, tok, 200, nullptr, 0, static_cast<int32_t>(UKX_S_UNREACHED), 924, ""},
        {"HTTPS to a server without a certificate", tls, tok, 200, nullptr, 0, static_cast<int32_t>(UKX_S_UNREACHED),
         924, ""},
        {"HTTPS to a certificate this machine does not trust", trusted.url(), tok, 200, nullptr, 0,
         static_cast<int32_t>(UKX_S_UNREACHED), 924, "riskMethods.add SSL peer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects exactly one message of its number, so those of earlier cases have to
        // go first.
        s()->messages.clear();
        set(L"OSENV.TAVREL_UKX_URL", c.url);
        set(L"OSENV.TAVREL_UKX_TOKENFILE", c.tokenFile);
        server.answer(c.status, c.body != nullptr ? c.body : qovt::UkxServer::kResults);
        // With valid back at 0, init treats b as new and does not drop an earlier state. The name
        // may still be registered from an earlier case; then only its value is set again.
        b = UkxBridgeInstance{};
        ASSERT_EQ(init(), c.initStatus);
        if (c.initStatus == QOV_OK) {
            ASSERT_EQ(b.loadActionSet(&b, "riskMethods"), QOV_OK);
            UkxParamList* p = params("method m; endmethod;");
            EXPECT_EQ(runAdd(p), c.runStatus);
            p->ops->destroy(p);
        } else {
            EXPECT_NE(b.valid, UKX_BRIDGE_VALID);
        }
        const std::vector<std::string> m = messages(976, c.message);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].substr(0, c.args.size()), c.args);
    }
    // No case may hand over an item; even the answer with a bad result list is refused before the
    // first callback.
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(trusted.requests().empty()); /* the handshake failed before anything was sent */
    expectTokenNeverLogged();
}

TEST_F(UkxBridge, ARunNeedsItsActionSetAndARegistrationNeedsAStep) {
    ASSERT_EQ(init(), QOV_OK);
    UkxParamList* p = params("x");
    // No action set has been loaded yet.
    EXPECT_EQ(runAdd(p), static_cast<int32_t>(UKX_S_NOSET));
    ASSERT_EQ(b.loadActionSet(&b, "otherSet"), QOV_OK);
    // Now a set is loaded, but "riskMethods.add" does not begin with "otherSet.".
    EXPECT_EQ(runAdd(p), static_cast<int32_t>(UKX_S_NOSET));
    /* a list belongs to one list only */
    UkxParamList* nested = list();
    ASSERT_EQ(p->ops->addList(p, "a", nested), QOV_OK);
    EXPECT_EQ(p->ops->addList(p, "b", nested), QOV_S_BADARG);
    // Frees nested as well, exactly once, because the second addList was refused and left it with
    // its first owner.
    p->ops->destroy(p);
    EXPECT_TRUE(server.requests().empty());

    s()->task = nullptr;
    UkxBridgeInstance other{};
    // Leaves b blank, so valid cannot still be set from the first init when it is checked below.
    std::swap(other, b);
    // The settings are still good, so init gets as far as the registration, whose lookup fails
    // without a current task. Init then drops the new state and returns that status.
    EXPECT_EQ(init(), QOVS_S_NOSTEP);
    EXPECT_NE(b.valid, UKX_BRIDGE_VALID);
}

}  // namespace
