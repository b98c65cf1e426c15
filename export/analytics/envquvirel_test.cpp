/*
** The environment table through the host session and the export
** procedure itself: the bond example's environment imported, then
** UKXEXPORT ENVTABLE= into a library of the analytics server's engine,
** the table exported as a CSV file and compared row by row with its
** golden file (NAME, CATEGORY, SUBCATEGORY, the parsed JSON and TABLEREF):
** the bond example without a project and the Monte Carlo example's project.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "environment/rssenvimp.h"
#include "envtable_test.h"
#include "expstore_test.h"
#include "hostsession.h"
#include "testkit.h"
#include "ukxserver.h"

namespace {

namespace fs = std::filesystem;

/* The fields of one CSV record (quotes doubled inside quoted fields); false at the end of the input. */
bool csvRecord(std::istream& in, std::vector<std::string>* fields) {
    fields->clear();
    std::string f;
    bool quoted = false, any = false;
    for (int c = in.get(); c != EOF; c = in.get()) {
        any = true;
        if (quoted) {
            if (c == '"') {
                if (in.peek() == '"') f += static_cast<char>(in.get());
                else quoted = false;
            } else {
                f += static_cast<char>(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields->push_back(f);
            f.clear();
        } else if (c == '\n') {
            fields->push_back(f);
            return true;
        } else if (c != '\r') {
            f += static_cast<char>(c);
        }
    }
    if (any) fields->push_back(f);
    return any;
}

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class EnvQuvirel : public ::testing::Test {
  protected:
    qovt::Kernel k{builtLibraries()};
    QovsSession* session = nullptr;
    fs::path dir;
    fs::path example = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio";
    qovt::UkxServer server; /* the tables written in a library of the server's engine go to it when closed */

    void SetUp() override {
        dir = fs::temp_directory_path() / ("envquvirel." + std::to_string(getpid()));
        fs::remove_all(dir);
        for (const char* d : {"risk", "srv", "riskcur"}) fs::create_directories(dir / d);
        ASSERT_TRUE(server.start(dir.string()));
        for (const auto& [name, v] : {std::pair<const wchar_t*, std::string>{L"OSENV.TAVREL_UKX_URL", server.url()},
                                      {L"OSENV.TAVREL_UKX_TOKENFILE", server.tokenFile()}}) {
            const std::wstring w(v.begin(), v.end());
            ASSERT_EQ(
                k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                     w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                QOV_OK);
        }
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(qovs_session_set_env_import(session, rssenvImportStatement), QOV_OK);
    }
    void TearDown() override {
        qovs_session_destroy(session);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string log() {
        std::string all;
        for (const qovt::LogLine& l : qovt::logLines()) all += l.text + "\n";
        return all;
    }
    int32_t run(const std::string& text) {
        qovt::clearHostRecords();
        int32_t rc = -1;
        qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
        return rc;
    }
    /* The rows of the CSV file as golden lines: NAME|CATEGORY|SUBCATEGORY|JSON|TABLEREF, the run's time masked. */
    std::vector<std::string> rows(const fs::path& csv) {
        std::ifstream in(csv, std::ios::binary);
        std::vector<std::string> out, f;
        bool header = true;
        while (csvRecord(in, &f)) {
            if (header) {
                EXPECT_EQ(f, (std::vector<std::string>{"NAME", "CATEGORY", "SUBCATEGORY", "ATTRIBUTES", "TABLEREF"}));
                header = false;
                continue;
            }
            if (f.size() != 5) {
                out.push_back("<record of " + std::to_string(f.size()) + " fields>");
                continue;
            }
            std::string json = envCanonical(trimmed(f[3]));
            const size_t at = json.find("\"dateTime\":\"");
            if (at != std::string::npos) json.replace(at + 12, 19, "YYYY-MM-DDThh:mm:ss");
            out.push_back(trimmed(f[0]) + "|" + trimmed(f[1]) + "|" + trimmed(f[2]) + "|" + json + "|" + trimmed(f[4]));
        }
        return out;
    }
};

/* One run: the example's environment imported, its market data's library a server library, UKXEXPORT. */
struct GoldenRun {
    const char* example; /* folder under examples/ */
    const char* methods; /* the method file, from the example's folder */
    const char* project; /* PROJECT=, or empty */
    const char* golden;  /* under export/analytics/ */
};

/*
** The bond example's environment without a project (its two instrument
** types and every variable), and the Monte Carlo example's project McRun
** (its covariance simulation, its market data in a library of the
** server's engine with the library's options masked): the run ends with
** 0 and 976/263 (976/259 for the project), and the table's rows equal the golden file.
*/
TEST_F(EnvQuvirel, AnExampleEnvironmentGivesTheRowsOfItsGoldenFile) {
    const GoldenRun runs[] = {
        {"bond-portfolio", "bond.mth", "", "envbonds_golden.txt"},
        {"bond-portfolio-mc", "../bond-portfolio/bond.mth", "McRun", "envbondsmc_golden.txt"},
    };
    for (const GoldenRun& g : runs) {
        SCOPED_TRACE(g.example);
        const fs::path ex = fs::path(TAVREL_SOURCE_DIR) / "examples" / g.example;
        const std::string project = g.project[0] != '\0' ? std::string(" PROJECT=") + g.project : "";
        const std::string program =
            "LIBRARY risk '" + (dir / "risk").string() + "';\n" + "LIBRARY mkt '" + (ex / "data").string() +
            "' ENGINE=UKX OPTIONS='UKXLIB=\"Market Data\" PASSWORD=secret';\n" +
            "IMPORT ENVIRONMENT risk.bonds FROM '" + (ex / "environment").string() + "' METHODS='" +
            (ex / g.methods).string() + "';\n" + "LIBRARY srv '" + (dir / "srv").string() +
            "' ENGINE=UKX OPTIONS='UKXLIB=casuser';\n" + "LIBRARY _riskcur '" + (dir / "riskcur").string() + "';\n" +
            "VEOEXPORT ENV=risk.bonds" + project + ";\nUKXEXPORT ENVTABLE=srv.envrows;\nQUIT;\n" +
            "EXPORT TABLE srv.envrows TO '" + (dir / "envrows.csv").string() + "';\n";
        ASSERT_EQ(run(program), 0) << log();
        const std::vector<int32_t> notes = qovt::hostMessageNumbers(976);
        /* the note of an exported environment, or of an exported project */
        const int32_t done = g.project[0] != '\0' ? 259 : 263;
        EXPECT_NE(std::find(notes.begin(), notes.end(), done), notes.end()) << ::testing::PrintToString(notes);
        const std::vector<std::string> got = rows(dir / "envrows.csv");
        std::ifstream golden(fs::path(TAVREL_SOURCE_DIR) / "export" / "analytics" / g.golden);
        ASSERT_TRUE(golden.good()) << g.golden;
        std::vector<std::string> want;
        for (std::string l; std::getline(golden, l);) want.push_back(l);
        EXPECT_EQ(got, want);
    }
}

/*
** The export's notes name the environment table's library as the server
** knows it: the UKXLIB= name of a server library, the libref of a base
** library; a server library without UKXLIB= names none, and the statement
** is refused (3000) with 976/277 (976/278 for the methods table) before
** anything is exported.
*/
TEST_F(EnvQuvirel, TheNotesNameTheTablesServerLibrary) {
    struct Case {
        const char* library; /* after the path */
        const char* methods; /* METHODSTABLE= clause, with its library "meth" a server library without UKXLIB= */
        int32_t rc;
        std::vector<std::string> notes; /* 976/263, 976/277, 976/278 and 976/262 with their arguments */
    } cases[] = {
        {" ENGINE=UKX OPTIONS='SERVER=h1 UKXLIB=casuser'", "", 0, {"263 ENVROWS casuser"}},
        {"", "", 0, {"263 ENVROWS SRV"}},
        {" ENGINE=UKX OPTIONS='SERVER=h1'", "", 3000, {"277 "}},
        {"", " METHODSTABLE=meth.m", 3000, {"278 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + c.methods);
        fs::remove_all(dir / "srv");
        fs::create_directories(dir / "srv");
        const std::string program =
            "LIBRARY risk '" + (dir / "risk").string() + "';\n" + "IMPORT ENVIRONMENT risk.bonds FROM '" +
            (example / "environment").string() + "' METHODS='" + (example / "bond.mth").string() + "';\n" +
            "LIBRARY srv '" + (dir / "srv").string() + "'" + c.library + ";\n" + "LIBRARY meth '" +
            (dir / "srv").string() + "' ENGINE=UKX OPTIONS='SERVER=h1';\n" + "LIBRARY _riskcur '" +
            (dir / "riskcur").string() + "';\n" + "VEOEXPORT ENV=risk.bonds;\nUKXEXPORT ENVTABLE=srv.envrows" +
            c.methods + ";\nQUIT;\n";
        EXPECT_EQ(run(program), c.rc) << log();
        std::vector<std::string> got;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 976 && (m.number == 263 || m.number == 277 || m.number == 278 || m.number == 262))
                got.push_back(std::to_string(m.number) + " " + m.args);
        EXPECT_EQ(got, c.notes);
        EXPECT_EQ(fs::exists(dir / "srv" / "envrows.yxu7bdat"), c.rc == 0);
    }
}

/*
** A section that fails after the project's rows: an array whose element
** names overflow the ATTRIBUTES column stops the export at its ARRAY row
** (976/265 naming the section); the step ends with 1012 and 976/262, and
** the table keeps the PROJECT, VERSION and ENV_SETTING rows written before.
*/
TEST_F(EnvQuvirel, AFailedArrayRowKeepsTheRowsBeforeIt) {
    const fs::path env = dir / "env";
    fs::create_directories(env);
    std::ofstream(env / "JQX_VARIABLE.csv", std::ios::binary)
        << "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,INTERPOLATION_TYPE_CD,INTERVAL_MEASUREMENT_LEVEL_CD,"
           "COMPUTATION_TYPE_CD,ROLLUP_TYPE_CD,SETTING_METHOD_TYPE_CD,CURRENCY_CD,VAR_LENGTH\n"
           "Wide,Too many names,K2,D60,R1,IT1,ML0,CT0,RU0,SM0,EUR,8\n";
    std::ofstream elements(env / "JQX_VARIABLE_ARRAY_ELEMENT.csv", std::ios::binary);
    elements << "PARENT_NM,VARIABLE_ARRAY_ELEMENTS_NM\n";
    for (int i = 0; i < 400; ++i) elements << "WIDE,Element_with_a_long_name_" << i << "\n";
    elements.close();
    const std::string program = "LIBRARY risk '" + (dir / "risk").string() + "';\n" +
                                "IMPORT ENVIRONMENT risk.wide FROM '" + env.string() + "';\n" + "LIBRARY srv '" +
                                (dir / "srv").string() + "' ENGINE=UKX OPTIONS='UKXLIB=casuser';\n" +
                                "LIBRARY _riskcur '" + (dir / "riskcur").string() + "';\n" +
                                "VEOEXPORT ENV=risk.wide;\nUKXEXPORT ENVTABLE=srv.envrows;\nQUIT;\n";
    EXPECT_EQ(run(program), 1012) << log();
    std::vector<std::string> failed;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 976 && (m.number == 265 || m.number == 262 || m.number == 263))
            failed.push_back(std::to_string(m.number));
    EXPECT_EQ(failed, (std::vector<std::string>{"265", "262"}));
    const std::string export_ = "EXPORT TABLE srv.envrows TO '" + (dir / "envrows.csv").string() + "';\n";
    ASSERT_EQ(run("LIBRARY srv '" + (dir / "srv").string() + "';\n" + export_), 0) << log();
    std::vector<std::string> kinds;
    for (const std::string& r : rows(dir / "envrows.csv"))
        kinds.push_back(r.substr(r.find('|') + 1, r.find('|', r.find('|') + 1) - r.find('|') - 1));
    EXPECT_EQ(kinds, (std::vector<std::string>{"PROJECT", "VERSION", "ENV_SETTING"}));
}

/*
** METHODSTABLE= on the Monte Carlo project with a method file of our own:
** the bond pricing method with a comment statement, a line ending in
** blanks and a call of a routine the file defines outside any method. The
** step ends with 0 and 976/276; the server gets the environment table, then
** exactly one riskMethods.add naming both tables by their server library,
** whose code holds the pricing method first, then the routine, once each,
** without the comment or the trailing blanks, ended by one zero byte.
*/
TEST_F(EnvQuvirel, TheMethodCodeGoesOnceAfterTheEnvironmentTable) {
    const fs::path ex = fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio-mc";
    std::ifstream in(fs::path(TAVREL_SOURCE_DIR) / "examples" / "bond-portfolio" / "bond.mth", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string mth = text.str();
    const std::string call = "pv = pv + cash * exp(-r * t);";
    const size_t at = mth.find(call);
    ASSERT_NE(at, std::string::npos);
    mth.replace(at, call.size(), "* the discount factor comes from a routine;\n      pv = pv + cash * disc(r, t);   ");
    mth += "function disc(r, t);\n  return (exp(-r * t));\nendfunc;\n";
    std::ofstream(dir / "bond.mth", std::ios::binary) << mth;
    const std::string program =
        "LIBRARY risk '" + (dir / "risk").string() + "';\n" + "IMPORT ENVIRONMENT risk.bonds FROM '" +
        (ex / "environment").string() + "' METHODS='" + (dir / "bond.mth").string() + "';\n" + "LIBRARY srv '" +
        (dir / "srv").string() + "' ENGINE=UKX OPTIONS='UKXLIB=casuser';\n" + "LIBRARY _riskcur '" +
        (dir / "riskcur").string() + "';\n" +
        "VEOEXPORT ENV=risk.bonds PROJECT=McRun;\nUKXEXPORT ENVTABLE=srv.envrows METHODSTABLE=srv.meth;\nQUIT;\n";
    ASSERT_EQ(run(program), 0) << log();
    std::vector<std::string> notes;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 976 && (m.number == 276 || m.number == 280 || m.number == 900))
            notes.push_back(std::to_string(m.number) + " " + m.args);
    EXPECT_EQ(notes, (std::vector<std::string>{"276 meth casuser"}));

    const std::vector<qovt::UkxServer::Request> sent = server.requests();
    std::vector<std::string> actions;
    const rapidjson::Value* add = nullptr;
    std::vector<rapidjson::Document> docs(sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        docs[i].Parse(sent[i].body.c_str(), sent[i].body.size());
        ASSERT_TRUE(docs[i].IsObject()) << sent[i].body;
        actions.push_back(docs[i]["action"].GetString());
        if (actions.back() == "table.upload")
            actions.back() += std::string(" ") + docs[i]["parameters"]["ukxlib"].GetString() + "." +
                              docs[i]["parameters"]["name"].GetString();
        if (actions.back() == "riskMethods.add") add = &docs[i]["parameters"];
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"table.upload casuser.ENVROWS", "riskMethods.add"}))
        << "the table the request names is the one uploaded";
    ASSERT_NE(add, nullptr);
    const rapidjson::Value& p = *add;
    EXPECT_STREQ(p["methodTable"]["ukxlib"].GetString(), "casuser");
    EXPECT_STREQ(p["methodTable"]["name"].GetString(), "meth");
    EXPECT_EQ(p["methodTable"]["replace"].GetInt(), 1);
    EXPECT_STREQ(p["envTable"]["ukxlib"].GetString(), "casuser");
    EXPECT_STREQ(p["envTable"]["name"].GetString(), "ENVROWS");
    EXPECT_FALSE(p.HasMember("_debug"));
    const std::string code(p["methodCode"].GetString(), p["methodCode"].GetStringLength());
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code.back(), '\0');
    EXPECT_EQ(code.find('\0'), code.size() - 1) << "one zero byte, at the end";
    std::vector<std::string> lines;
    std::istringstream split(code.substr(0, code.size() - 1));
    for (std::string l; std::getline(split, l);) lines.push_back(l);
    for (const std::string& l : lines) {
        EXPECT_FALSE(!l.empty() && l.back() == ' ') << "trailing blanks: '" << l << "'";
        const size_t b = l.find_first_not_of(' ');
        EXPECT_FALSE(b != std::string::npos && l[b] == '*') << "a comment statement went: " << l;
    }
    auto where = [&lines](const std::string& prefix) {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) found.push_back(i);
        return found;
    };
    ASSERT_EQ(where("METHOD BondPrice").size(), 1u) << code;
    EXPECT_EQ(where("METHOD BondPrice")[0], 0u) << "the pricing section comes first";
    ASSERT_EQ(where("function disc(r, t);").size(), 1u) << code;
    EXPECT_GT(where("function disc(r, t);")[0], where("ENDMETHOD;")[0]) << "the routine follows its method";
    EXPECT_EQ(where("pv = pv + cash * disc(r, t);").size(), 1u) << code;
}

/*
** The method code the server refuses fails the step: a 500 answer, a wrong
** token or none end it with 1012, the bridge's 976/923 and 976/280 naming
** the methods table; the token never reaches the log. The environment table
** is in a base library here, so riskMethods.add is the only request.
*/
TEST_F(EnvQuvirel, MethodCodeTheServerRefusesFailsTheStep) {
    const std::string wrong = (dir / "wrong.token").string();
    std::ofstream(wrong) << "not-the-token\n";
    ASSERT_EQ(::chmod(wrong.c_str(), 0600), 0);
    auto set = [this](const wchar_t* name, const std::string& v) {
        const std::wstring w(v.begin(), v.end());
        ASSERT_EQ(k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                       w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
    };
    struct Case {
        const char* what;
        int32_t status; /* the server's answer */
        std::string tokenFile;
        int32_t rc;
        std::vector<std::string> notes; /* 976/276, 923 and 280 with their arguments */
    } const cases[] = {
        {"accepted", 200, server.tokenFile(), 0, {"276 meth SRV"}},
        {"the server fails", 500, server.tokenFile(), 1012, {"923 riskMethods.add 500", "280 meth SRV"}},
        {"a wrong token", 200, wrong, 1012, {"923 riskMethods.add 401", "280 meth SRV"}},
        {"no token", 200, "", 1012, {"923 riskMethods.add 401", "280 meth SRV"}},
    };
    std::ifstream tokenIn(server.tokenFile());
    std::string token;
    std::getline(tokenIn, token);
    ASSERT_FALSE(token.empty());
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(L"OSENV.TAVREL_UKX_TOKENFILE", c.tokenFile);
        server.answer(c.status, qovt::UkxServer::kResults);
        fs::remove_all(dir / "srv");
        fs::create_directories(dir / "srv");
        const std::string program =
            "LIBRARY risk '" + (dir / "risk").string() + "';\n" + "IMPORT ENVIRONMENT risk.bonds FROM '" +
            (example / "environment").string() + "' METHODS='" + (example / "bond.mth").string() + "';\n" +
            "LIBRARY srv '" + (dir / "srv").string() + "';\n" + "LIBRARY _riskcur '" + (dir / "riskcur").string() +
            "';\n" + "VEOEXPORT ENV=risk.bonds;\nUKXEXPORT ENVTABLE=srv.envrows METHODSTABLE=srv.meth;\nQUIT;\n";
        EXPECT_EQ(run(program), c.rc) << log();
        std::vector<std::string> got;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 976 && (m.number == 276 || m.number == 923 || m.number == 280))
                got.push_back(std::to_string(m.number) + " " + m.args);
        EXPECT_EQ(got, c.notes);
        const std::vector<qovt::UkxServer::Request> requests = server.requests();
        ASSERT_EQ(requests.size(), ++sent) << "one riskMethods.add per step";
        EXPECT_NE(requests.back().body.find("\"riskMethods.add\""), std::string::npos);
        EXPECT_EQ(log().find(token), std::string::npos) << "the token reached the log";
    }
}

}  // namespace
