/*
** Tests of IMPORT ENVIRONMENT through the session program: a folder of
** kind files and a method file become an environment whose rows the store
** loads and whose method a later compilation finds; every refusal names
** its file, line and column (or method line) and leaves the library as it
** was; a second import replaces the environment whole.
*/
#include "rssenvimp.h"
#include "rssenvfunc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "risktest.h"
#include "rskmeth.h"

namespace {

const char* kVariables =
    "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,INTERPOLATION_TYPE_CD,INTERVAL_MEASUREMENT_LEVEL_CD,"
    "COMPUTATION_TYPE_CD,ROLLUP_TYPE_CD,SETTING_METHOD_TYPE_CD,CURRENCY_CD,VAR_LENGTH\n"
    "Coupon,Annual coupon rate,K1,D1,R1,IT0,ML0,CT0,RU0,SM0,,8\n"
    "ZeroCurve,Zero rates,K70,D1,R1,IT1,ML0,CT0,RU0,SM0,EUR,8\n";
const char* kElements =
    "PARENT_NM,VARIABLE_ARRAY_ELEMENTS_NM\n"
    "ZEROCURVE,Y1\n"
    "ZEROCURVE,Y2\n";
const char* kMethods =
    "METHOD BondPV KIND=PRICE DESC='Plain bond present value';\n"
    "  BEGINBLOCK MAIN;\n"
    "    _value_ = 100 / (1 + coupon);\n"
    "  ENDBLOCK;\n"
    "ENDMETHOD;\n";

class EnvImport : public RiskSessionTest {
protected:
    std::string root;      /* the program's directory */
    std::string lib;       /* the library RISK */
    void SetUp() override {
        RiskSessionTest::SetUp();
        root = dir("envimport");
        lib = root + "/lib";
        ::mkdir(lib.c_str(), 0700);
        ASSERT_EQ(qovs_session_set_env_import(session, rssenvImportStatement), QOV_OK);
        ASSERT_EQ(qovs_session_set_directory(session, root.c_str()), QOV_OK);
    }
    void put(const std::string& rel, const std::string& text) {
        std::string path = root + "/" + rel;
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
        std::ofstream(path, std::ios::binary) << text;
    }
    /* The good folder "good" and its method file. */
    void goodFolder() {
        put("good/JQX_VARIABLE.csv", kVariables);
        put("good/jqx_variable_array_element.csv", kElements);
        put("good.mth", kMethods);
    }
    /* Run statements after LIBRARY risk 'lib'; the highest return code. */
    int32_t run(const std::string& statements) {
        endStep();
        std::string program = "LIBRARY risk 'lib';\n" + statements;
        int32_t rc = -1;
        EXPECT_EQ(qovs_session_run(session, program.data(), static_cast<int64_t>(program.size()), &rc), QOV_OK);
        beginStep();
        return rc;
    }
    /* Every file below dir with its size and modification time, names relative. */
    std::map<std::string, std::string> tree(const std::string& d, const std::string& rel = "") {
        std::map<std::string, std::string> out;
        DIR* h = ::opendir(d.c_str());
        if (h == nullptr) return out;
        while (dirent* e = ::readdir(h)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat sb{};
            ::lstat((d + "/" + n).c_str(), &sb);
            out[rel + n] = std::to_string(sb.st_size) + "@" + std::to_string(sb.st_mtim.tv_sec) + "." +
                           std::to_string(sb.st_mtim.tv_nsec);
            if (S_ISDIR(sb.st_mode)) {
                std::map<std::string, std::string> sub = tree(d + "/" + n, rel + n + "/");
                out.insert(sub.begin(), sub.end());
            }
        }
        ::closedir(h);
        return out;
    }
    /* The environment RISK.bonds opened in a fresh risk session (null when it does not open). */
    EnvironmentRecord env{};
    EDS* open() {
        newSession();
        env = EnvironmentRecord{};
        rskEnvRecordInit(&env, "RISK", "bonds", 5, nullptr, 0);
        env.store = rskedsOpen(rs, "RISK    ", &env, nullptr, 0, 0);
        return env.store;
    }
    void TearDown() override {
        if (env.store != nullptr) rskedsClose(env.store);
        RiskSessionTest::TearDown();
    }
    RiskVariable* variable(RiskSymTable* t, const char* name) {
        NameValue n{32, static_cast<int64_t>(std::strlen(name)), const_cast<char*>(name)};
        return reinterpret_cast<RiskVariable*>(rsksym(rs, t, &n));
    }
};

TEST_F(EnvImport, KindFilesAndMethodsBecomeAnEnvironmentTheStoreLoadsAndACompilationFinds) {
    goodFolder();
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='good.mth';\n"), 0);
    ASSERT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED).size(), 1u);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED)[0], "RISK.bonds: 2 kinds, 4 rows, 1 method from good");
    /* nothing of the staging is left beside the environment */
    std::map<std::string, std::string> files = tree(lib);
    for (const auto& [name, info] : files) EXPECT_EQ(name.rfind("bonds", 0), 0u) << name;

    ASSERT_NE(open(), nullptr);
    RiskSymTable* t = rsp_get_rsksymtbl(rs, 12, 0);
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, 12, 1), 0);
    RiskVariable* coupon = variable(t, "COUPON");
    RiskVariable* curve = variable(t, "ZEROCURVE");
    ASSERT_NE(coupon, nullptr);
    ASSERT_NE(curve, nullptr);
    /* completed from their rows and item rows */
    ASSERT_EQ(rssofiq(rs, &coupon->h), &coupon->h);
    ASSERT_EQ(rssofiq(rs, &curve->h), &curve->h);
    EXPECT_EQ(std::string(coupon->h.usn.text, static_cast<size_t>(coupon->h.usn.length)), "Coupon");
    EXPECT_EQ(coupon->kind, 1);
    EXPECT_EQ(curve->kind, 70);
    EXPECT_EQ(curve->interpolation, 1);
    EXPECT_EQ(std::string(curve->currency, 3), "EUR");
    std::vector<std::string> elements;
    for (RiskNameNode* n = curve->elements; n != nullptr; n = n->next) elements.emplace_back(n->name.text, static_cast<size_t>(n->name.length));
    EXPECT_EQ(elements, (std::vector<std::string>{"Y1", "Y2"}));

    /* the method is in the environment's method store: a compilation's RUNMETHOD finds it there */
    RskMethodState* st = rskcompi(nullptr, nullptr, nullptr, nullptr, cmphact, 0, 0);
    ASSERT_NE(st, nullptr);
    const char* const list[] = {"RISK.BONDS"};
    st->compiler->catalogs = list;
    st->compiler->catalogCount = 1;
    const char* call = "RUNMETHOD BondPV;\n";
    ASSERT_EQ(cmpcomp(st->compiler, call, static_cast<int64_t>(std::strlen(call))), QOV_OK);
    EXPECT_EQ(st->compiler->returnCode, 0);
    RskMethod* m = find_method(st, "BONDPV", 6);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->defined, 1);
    EXPECT_EQ(m->kind, 'P');
    rskcompe(st->compiler);
}

TEST_F(EnvImport, ASecondImportReplacesTheEnvironmentWhole) {
    goodFolder();
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='good.mth';\n"), 0);
    put("other/JQX_VARIABLE.csv", "VARIABLE_NM,KIND_CD,DATATYPE_CD,ROLE_CD,INTERPOLATION_TYPE_CD,"
                                  "INTERVAL_MEASUREMENT_LEVEL_CD,COMPUTATION_TYPE_CD,ROLLUP_TYPE_CD,SETTING_METHOD_TYPE_CD\n"
                                  "Notional,K1,D1,R1,IT0,ML0,CT0,RU0,SM0\n");
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'other';\n"), 0);
    ASSERT_NE(open(), nullptr);
    RiskSymTable* t = rsp_get_rsksymtbl(rs, 12, 0);
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, 12, 1), 0);
    EXPECT_NE(variable(t, "NOTIONAL"), nullptr);
    EXPECT_EQ(variable(t, "COUPON"), nullptr);
    /* the old method store went with the old environment */
    std::map<std::string, std::string> files = tree(lib);
    for (const auto& [name, info] : files) EXPECT_EQ(name.find("jqx_method"), std::string::npos) << name;
}

TEST_F(EnvImport, EveryRefusalNamesWhereAndLeavesTheLibraryAsItWas) {
    goodFolder();
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='good.mth';\n"), 0);
    const std::map<std::string, std::string> before = tree(lib);
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* file;       /* a file of folder "bad" (or the method file bad.mth) */
        const char* text;
        const char* statement;
        int32_t number;         /* the message: 10 a CSV fault, 16 the import's own, 8 the statement */
        const char* says;       /* in the message's text */
    } cases[] = {
        {"bad/JQX_VARIABLE.csv", "VARIABLE_NM,COLOUR\nA,red\n", nullptr, QOVS_MSG_CSV,
         "bad/JQX_VARIABLE.csv line 1 column 2 (COLOUR): not a column of JQX_VARIABLE"},
        {"bad/JQX_VARIABLE.csv", "VARIABLE_NM,VAR_LENGTH\nA,8\n\"B\nC\",x\n", nullptr, QOVS_MSG_CSV,
         "bad/JQX_VARIABLE.csv line 4 column 2 (VAR_LENGTH): 'x' is not a number"},
        {"bad/JQX_VARIABLE.csv", "VARIABLE_NM,KIND_CD\nA,K1\n ,K1\n", nullptr, QOVS_MSG_CSV,
         "bad/JQX_VARIABLE.csv line 3 column 1 (VARIABLE_NM): a value is required"},
        {"bad/JQX_VARIABLE.csv", "LABEL_TXT\nno name\n", nullptr, QOVS_MSG_CSV,
         "bad/JQX_VARIABLE.csv line 1 column 2 (VARIABLE_NM): the header lacks this column"},
        {"bad/JQX_VARIABLE.csv", "VARIABLE_NM,KIND_CD\nA,K1\nB,K1000000000000\n", nullptr, QOVS_MSG_CSV,
         "bad/JQX_VARIABLE.csv line 3 column 2 (KIND_CD): text longer than the column's length 10"},
        {"bad/JQX_VARIABLE.csv", "VARIABLE_NM\nA\nB\na\n", nullptr, QOVS_MSG_ENVFILE,
         "file 'bad/JQX_VARIABLE.csv' row 3: the key of an earlier row is given again"},
        {"bad/JQX_VARIABLE_ARRAY_ELEMENT.csv", "PARENT_NM,VARIABLE_ARRAY_ELEMENTS_NM\nnope,Y1\n", nullptr,
         QOVS_MSG_ENVFILE,
         "file 'bad/JQX_VARIABLE_ARRAY_ELEMENT.csv' row 1: PARENT_NM NOPE names no row of JQX_VARIABLE"},
        {"bad/JQX_INSTRUMENT.csv", "INSTRUMENT_NM,SUPER_INSTRUMENT_NM\nA,\nC,b\n", nullptr, QOVS_MSG_ENVFILE,
         "file 'bad/JQX_INSTRUMENT.csv' row 2 column 2 (SUPER_INSTRUMENT_NM): 'b' names no row of JQX_INSTRUMENT"},
        {"bad/JQX_VARIABLE.csv", "LABEL_TXT,VARIABLE_NM,ROLE_CD\nx,A,R3\ny,B,R4\n", nullptr, QOVS_MSG_ENVFILE,
         "file 'bad/JQX_VARIABLE.csv' row 2 column 3 (ROLE_CD): 'R4' is not a variable role"},
        {"bad/JQX_POSITIONS.csv", "A\n1\n", nullptr, QOVS_MSG_ENVFILE,
         "file 'bad/JQX_POSITIONS.csv': JQX_POSITIONS is not the table of an object kind"},
        {"bad/JQX_ENVIRONMENT.csv", "LABEL_TXT\nx\n", nullptr, QOVS_MSG_ENVFILE,
         "the import writes JQX_ENVIRONMENT itself"},
        {"bad/JQX_METHOD.csv", "A\n1\n", nullptr, QOVS_MSG_ENVFILE, "methods come from the METHODS= file"},
        {"bad.mth", "METHOD X KIND=PRICE;\n BEGINBLOCK MAIN;\n  y = (1 + ;\n ENDBLOCK;\nENDMETHOD;\n",
         "IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='bad.mth';", QOVS_MSG_ENVFILE,
         "method file 'bad.mth' line 3 column"},
        {"bad.mth", "x = 1;\n", "IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='bad.mth';", QOVS_MSG_ENVFILE,
         "method file 'bad.mth' defines no method"},
        {nullptr, nullptr, "IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='none.mth';", QOVS_MSG_ENVFILE,
         "method file 'none.mth' cannot be read"},
        {nullptr, nullptr, "IMPORT ENVIRONMENT risk.bonds FROM 'nowhere';", QOVS_MSG_ENVFILE,
         "folder 'nowhere' is not a directory"},
        {nullptr, nullptr, "IMPORT ENVIRONMENT other.bonds FROM 'good';", QOVS_MSG_ENVFILE,
         "the libref OTHER is not assigned"},
        {nullptr, nullptr, "IMPORT ENVIRONMENT bonds FROM 'good';", QOVS_MSG_BADVALUE, "environment bonds"},
        {nullptr, nullptr, "IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS=x;", QOVS_MSG_STATEMENT,
         "IMPORT ENVIRONMENT"},
    };
    for (const Case& c : cases) {
        std::string rel = c.file != nullptr ? c.file : "";
        if (c.file != nullptr) put(rel, c.text);
        s()->messages.clear();
        std::string statement = c.statement != nullptr ? c.statement : "IMPORT ENVIRONMENT risk.bonds FROM 'bad';";
        EXPECT_EQ(run(statement + "\n"), QOVS_RC_INVALID) << statement << " " << rel;
        bool said = false;
        for (const std::string& m : messages(QOVS_GROUP_HOST, c.number)) said = said || m.find(c.says) != std::string::npos;
        EXPECT_TRUE(said) << c.says;
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED).size(), 0u) << c.says;
        EXPECT_EQ(tree(lib), before) << c.says;
        if (c.file != nullptr) std::remove((root + "/" + rel).c_str());
    }
}

/* A method row's action code is checked on import: without one the type would be kept without its method. */
TEST_F(EnvImport, AMethodRowWithoutAnActionCodeIsRefusedWithItsRow) {
    goodFolder();
    put("good/JQX_INSTRUMENT.csv", "INSTRUMENT_NM\nBOND\n");
    put("two.mth", std::string(kMethods) +
                       "METHOD Other KIND=PRICE;\n  BEGINBLOCK MAIN;\n    _value_ = 1;\n  ENDBLOCK;\nENDMETHOD;\n");
    struct Case {
        const char* code;
        bool accepted;
    } cases[] = {{"A01", true}, {"a02", true}, {"A5", true}, {"", false}, {"B01", false}, {"AB1", false}, {"A-1", false}};
    for (const Case& c : cases) {
        put("good/JQX_INSTRUMENT_ITEM_METHOD.csv",
            std::string("PARENT_NM,INST_ITEM_METHOD_NM,INST_ITEM_METHOD_ACTION_CD\nBOND,BondPV,A01\nBOND,Other,") + c.code + "\n");
        s()->messages.clear();
        /* the second row's method is one of the method file's, so that only its action code can refuse it */
        const int32_t rc = run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='two.mth';\n");
        EXPECT_EQ(rc, c.accepted ? 0 : QOVS_RC_INVALID) << c.code;
        const std::string says = std::string("file 'good/JQX_INSTRUMENT_ITEM_METHOD.csv' row 2: INST_ITEM_METHOD_ACTION_CD '") +
                                 c.code + "' is not an action code";
        bool said = false;
        for (const std::string& m : messages(QOVS_GROUP_HOST, QOVS_MSG_ENVFILE)) said = said || m.find(says) != std::string::npos;
        EXPECT_EQ(said, !c.accepted) << c.code;
    }
}

/*
** The codes the engine reads beyond the common ones are imported and load: a
** counterparty score's kind, a value over time, an FX spot, a volatility
** surface, a mitigation's role 999 (read as 910), spline end points.
*/
TEST_F(EnvImport, EveryCodeTheEngineKnowsIsImportedAndLoads) {
    struct Case {
        const char* row; /* KIND_CD to EXTRAPOLATION_TYPE_CD */
        int32_t kind, role;
    } cases[] = {
        {"K902,D1,R0,IT0,ET0,ET0,XT0", 902, 0},
        {"K7,D1,R3,IT0,,,", 7, 3},
        {"K1,D1,R204,IT0,,,", 7, 204},
        {"K1,D1,R441,IT1,,,XT2", 1, 441},
        {"K70,D1,R801,IT4,ET1,ET4,XT1", 70, 801},
        {"K12,D2,R999,IT0,,,", 12, 910},
        {"K102,D2,R425,IT6,,,", 102, 425},
        {"K11,D2,R11,IT0,,,", 11, 11},
        {"K60,D1,R534,IT5,,,", 60, 534},
    };
    for (const Case& c : cases) {
        put("codes/JQX_VARIABLE.csv", std::string("VARIABLE_NM,KIND_CD,DATATYPE_CD,ROLE_CD,INTERPOLATION_TYPE_CD,"
                                                  "LOWER_ENDPOINT_TYPE_CD,UPPER_ENDPOINT_TYPE_CD,EXTRAPOLATION_TYPE_CD,"
                                                  "INTERVAL_MEASUREMENT_LEVEL_CD,COMPUTATION_TYPE_CD,ROLLUP_TYPE_CD,"
                                                  "SETTING_METHOD_TYPE_CD,VAR_LENGTH\nV,") +
                                          c.row + ",ML3,CT9,RU9,SM9,32767\n");
        s()->messages.clear();
        ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'codes';\n"), 0) << c.row;
        ASSERT_NE(open(), nullptr);
        RiskSymTable* t = rsp_get_rsksymtbl(rs, 12, 0);
        ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, 12, 1), 0) << c.row;
        RiskVariable* v = variable(t, "V");
        ASSERT_NE(v, nullptr) << c.row;
        ASSERT_EQ(rssofiq(rs, &v->h), &v->h) << c.row;
        EXPECT_EQ(v->kind, c.kind) << c.row;
        EXPECT_EQ(v->role, c.role) << c.row;
        rskedsClose(env.store);
        env.store = nullptr;
    }
}

/* A currency of three letters in small or mixed letters is kept, and loaded, in capitals. */
TEST_F(EnvImport, ACurrencyOfSmallLettersIsKeptInCapitals) {
    put("fx/JQX_VARIABLE.csv",
        "VARIABLE_NM,KIND_CD,DATATYPE_CD,ROLE_CD,CURRENCY_CD,CURRENCY_FROM_CD\nV,K1,D1,R341,usd,eUr\n");
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'fx';\n"), 0);
    ASSERT_NE(open(), nullptr);
    RiskSymTable* t = rsp_get_rsksymtbl(rs, 12, 0);
    ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, 12, 1), 0);
    RiskVariable* v = variable(t, "V");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(rssofiq(rs, &v->h), &v->h);
    EXPECT_EQ(std::string(v->currency, 3), "USD");
    EXPECT_EQ(std::string(v->currencyFrom, 3), "EUR");
}

/*
** A name a method reads that it never sets and that no variable of the
** environment gives is noted with the method, the name and the line of the
** method file where it is first used outside a comment; the import goes on.
*/
TEST_F(EnvImport, ANameAMethodReadsButNothingSetsIsNotedWithItsLine) {
    goodFolder();
    struct Case {
        const char* body; /* the statements of the block MAIN, from line 3 of the file */
        std::vector<std::string> notes;
    } cases[] = {
        {"    t = 2;\n    /* rr: the rate */\n    _value_ = coupon * exp(-rr * t);\n",
         {"The method M reads rr (line 5 of the method file 'm.mth')"}},
        {"    do k = 1 to 3; s = s + k * Coupon; end;\n    _value_ = s;\n", {}},
        {"    x = 'rate';\n    if rate > 0 then _value_ = Rate + Other;\n",
         {"The method M reads rate (line 4 of", "The method M reads Other (line 4 of"}},
    };
    for (const Case& c : cases) {
        put("m.mth", std::string("METHOD M KIND=PRICE;\n  BEGINBLOCK MAIN;\n") + c.body + "  ENDBLOCK;\nENDMETHOD;\n");
        s()->lines.clear();
        ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='m.mth';\n"), 0) << c.body;
        std::vector<std::string> noted;
        for (const qovs::LogLine& l : s()->lines)
            if (l.text.find("which it never sets") != std::string::npos) noted.push_back(l.text);
        ASSERT_EQ(noted.size(), c.notes.size()) << c.body;
        for (size_t i = 0; i < noted.size(); ++i) EXPECT_NE(noted[i].find(c.notes[i]), std::string::npos) << noted[i];
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED).size(), 1u) << c.body;
        s()->messages.clear();
    }
}

/*
** A statement the method compiler refuses is named at its line and column
** in the method file: an indented one, the second of two on one line, and
** one over two lines at its second.
*/
TEST_F(EnvImport, ACompileErrorIsNamedAtItsLineAndColumnInTheMethodFile) {
    goodFolder();
    const struct {
        const char* body; /* the block MAIN, from line 3 of the file */
        const char* says;
    } cases[] = {
        {"  y = (1 + ;\n", "method file 'bad.mth' line 3 column 12: "},
        {"  x = 1; y = 2 ** ** 2;\n", "method file 'bad.mth' line 3 column 19: "},
        {"  y = 1 +\n    (2 + ;\n", "method file 'bad.mth' line 4 column 10: "},
    };
    for (const auto& c : cases) {
        put("bad.mth", std::string("METHOD X KIND=PRICE;\n BEGINBLOCK MAIN;\n") + c.body + " ENDBLOCK;\nENDMETHOD;\n");
        s()->messages.clear();
        EXPECT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='bad.mth';\n"), QOVS_RC_INVALID) << c.body;
        std::string all;
        for (const std::string& m : messages(QOVS_GROUP_HOST, QOVS_MSG_ENVFILE)) all += m + "\n";
        EXPECT_NE(all.find(c.says), std::string::npos) << c.says << "\n" << all;
    }
}

/*
** The import keeps, beside the environment, where each stored line of a
** method begins in its file: blank and comment lines left out, two
** statements on one line each at its own column, a statement over two
** lines at its first.
*/
TEST_F(EnvImport, TheStoredLinesOfAMethodArePlacedInTheMethodFile) {
    goodFolder();
    put("m.mth",
        "METHOD M KIND=PRICE;\n"
        "\n"
        "  BEGINBLOCK MAIN;\n"
        "    /* the rate */\n"
        "    t = 2;   u = 3;\n"
        "    _value_ = t *\n"
        "      u;\n"
        "  ENDBLOCK;\n"
        "ENDMETHOD;\n"
        "method N kind=price; _value_ = 1; endmethod;\n");
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='m.mth';\n"), 0);
    std::ifstream in(lib + "/bonds/" + RSSENV_LINES_FILE, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "M 1:1 3:3 5:5 5:14 6:5 8:3 9:1\nN 10:1 10:22 10:35\n");
}

/*
** A PRICE method that never names _value_ (outside comments and quoted
** texts) and runs no other method values its positions 0: the import warns
** of it with its lines and ends with 4; one that assigns it, runs a method
** that may, or is no PRICE method is not named. The import goes on.
*/
TEST_F(EnvImport, APriceMethodThatNeverAssignsItsValueIsNotedWithItsLines) {
    goodFolder();
    struct Case {
        const char* kind;
        const char* body; /* the statements of the block MAIN, from line 8 of the file */
        bool noted;
    } cases[] = {
        {"PRICE", "    pv = coupon * 2;\n", true},
        {"PRICE", "    /* _value_ = pv; */ pv = coupon;\n    x = '_value_';\n", true},
        {"PRICE", "    pv = coupon;\n    _VALUE_ = pv;\n", false},
        {"PRICE", "    runmethod other;\n", false},
        {"POSTPRICE", "    pv = coupon * 2;\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.body);
        put("m.mth", std::string("METHOD OTHER KIND=PRICE;\n  BEGINBLOCK MAIN;\n    _value_ = 1;\n  ENDBLOCK;\n"
                                 "ENDMETHOD;\nMETHOD M KIND=") +
                         c.kind + ";\n  BEGINBLOCK MAIN;\n" + c.body + "  ENDBLOCK;\nENDMETHOD;\n");
        s()->lines.clear();
        /* the warning ends the statement with 4; an import without it ends with 0 */
        ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='m.mth';\n"), c.noted ? QOVS_RC_WARN : 0);
        std::vector<std::string> noted;
        for (const qovs::LogLine& l : s()->lines)
            if (l.text.find("never assigns _value_") != std::string::npos) noted.push_back(l.text);
        const int32_t last = 9 + static_cast<int32_t>(std::count(c.body, c.body + std::strlen(c.body), '\n'));
        const std::string want = "The PRICE method M (lines 6 to " + std::to_string(last) +
                                 " of the method file 'm.mth') never assigns _value_: the positions it prices are "
                                 "valued 0.";
        ASSERT_EQ(noted.size(), c.noted ? 1u : 0u);
        if (c.noted) {
            EXPECT_NE(noted[0].find(want), std::string::npos) << noted[0];
        }
        EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED).size(), 1u);
        s()->messages.clear();
    }
}

/*
** A method that calls a function nothing defines is refused at import with
** the method file's line and column of the call, and nothing is stored; a
** call of the engine's functions, of a FUNCTION of the file, of the
** method's own array or of a built-in goes through. Without the engine's
** names nothing is refused.
*/
TEST_F(EnvImport, ACallOfAFunctionNothingDefinesIsRefusedWithItsPlace) {
    goodFolder();
    const char* engine[] = {"CF_READ", "Rate_Interp"};
    struct Case {
        const char* body;    /* the statements of the block MAIN, from line 6 of the file */
        const char* refusal; /* empty: imported */
    } cases[] = {
        {"    _value_ = coupon * probnrm(0.5);\n",
         "method file 'm.mth' line 6 column 24: the method M calls "
         "probnrm, which is no function of the method language, of the method file or of the engine"},
        {"    x = 1;\n    if x then _value_ = exp(1) + Other(2, 3);\n",
         "method file 'm.mth' line 7 column 34: the method M calls Other,"},
        {"    _value_ = rate_interp(coupon, 2) + discount(0.1, 2);\n", ""},
        {"    array w[2] (1, 2);\n    _value_ = w(1) + w[2] + max(coupon, 1) + dim(w);\n", ""},
        {"    call cf_read(1);\n    _value_ = zerocurve(1);\n", ""},
    };
    put("m.mth", "x");
    for (int32_t known = 1; known >= 0; --known) {
        ASSERT_EQ(qovs_session_set_engine_functions(session, known != 0 ? engine : nullptr, known != 0 ? 2 : 0),
                  QOV_OK);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(known != 0 ? "known: " : "not known: ") + c.body);
            put("m.mth", std::string("function discount(r, t);\n  return(exp(-r * t));\nendfunc;\n"
                                     "METHOD M KIND=PRICE;\n  BEGINBLOCK MAIN;\n") +
                             c.body + "  ENDBLOCK;\nENDMETHOD;\n");
            const std::map<std::string, std::string> before = tree(lib);
            const bool refused = known != 0 && c.refusal[0] != 0;
            EXPECT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good' METHODS='m.mth';\n") > QOVS_RC_WARN, refused);
            const auto refusals = messages(QOVS_GROUP_HOST, QOVS_MSG_ENVFILE);
            ASSERT_EQ(refusals.size(), refused ? 1u : 0u);
            if (refused) {
                EXPECT_NE(refusals[0].find(c.refusal), std::string::npos) << refusals[0];
                EXPECT_EQ(tree(lib), before);
            }
            EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_ENVIMPORTED).size(), refused ? 0u : 1u);
            s()->messages.clear();
        }
    }
}

TEST_F(EnvImport, ASessionWithoutAnEnvironmentWriterRefusesTheStatement) {
    goodFolder();
    ASSERT_EQ(qovs_session_set_env_import(session, nullptr), QOV_OK);
    EXPECT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM 'good';\n"), QOVS_RC_INVALID);
    EXPECT_EQ(messages(QOVS_GROUP_HOST, QOVS_MSG_NOTAVAIL).size(), 1u);
    EXPECT_TRUE(tree(lib).empty());
}

TEST_F(EnvImport, TheBondPortfolioExampleLoadsWholeThroughTheStore) {
    const std::string example = std::string(TAVREL_SOURCE_DIR) + "/examples/bond-portfolio";
    ASSERT_EQ(run("IMPORT ENVIRONMENT risk.bonds FROM '" + example + "/environment' METHODS='" + example + "/bond.mth';\n"), 0);
    ASSERT_NE(open(), nullptr);
    struct Kind {
        int32_t type;           /* object type */
        size_t count;           /* objects */
    } kinds[] = {{rskedsGetObjtype(11), 39}, {rskedsGetObjtype(17), 1}, {rskedsGetObjtype(19), 1}};
    for (const Kind& k : kinds) {
        RiskSymTable* t = rsp_get_rsksymtbl(rs, k.type, 0);
        ASSERT_EQ(rskedsLoadAllRiskObjects(rs, &env, 1, t, k.type, 1), 0) << k.type;
        size_t n = 0;
        const void* cursor = nullptr;
        for (RiskObjectHeader* o = rsksymNext(t, &cursor); o != nullptr; o = rsksymNext(t, &cursor), ++n) {
            EXPECT_EQ(rssofiq(rs, o), o) << std::string(o->name.text, static_cast<size_t>(o->name.length));
            EXPECT_EQ(o->loadState, RSK_LOAD_COMPLETE) << std::string(o->name.text, static_cast<size_t>(o->name.length));
        }
        EXPECT_EQ(n, k.count) << k.type;
    }
    RiskVariable* rate = variable(rsp_get_rsksymtbl(rs, 12, 0), "GBP_Z30Y");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->role, 321);
    EXPECT_EQ(std::string(rate->currency, 3), "GBP");
    RiskVariable* ccy = variable(rsp_get_rsksymtbl(rs, 12, 0), "CURRENCY");
    ASSERT_NE(ccy, nullptr);
    EXPECT_EQ(ccy->hostType, 2);
    EXPECT_EQ(ccy->valueLength, 3);
}

/* The column tables of docs/environments.md are the store's: names, types, lengths and keys in order. */
TEST(EnvironmentsDocument, ListsEveryColumnOfItsKindsAsTheStoreHasThem) {
    std::ifstream in(std::string(TAVREL_SOURCE_DIR) + "/docs/environments.md");
    ASSERT_TRUE(in.good());
    std::map<std::string, std::vector<std::string>> documented;
    std::string line, kind;
    while (std::getline(in, line)) {
        if (line.rfind("#### `", 0) == 0) {
            kind = line.substr(6, line.find('`', 6) - 6);
            continue;
        }
        if (kind.empty() || line.rfind("| ", 0) != 0 || line.rfind("| column", 0) == 0) {
            if (line.empty() == false && line[0] != '|') kind.clear();
            continue;
        }
        std::stringstream cells(line.substr(2));
        std::string name, type, key;
        std::getline(cells, name, '|');
        std::getline(cells, type, '|');
        std::getline(cells, key, '|');
        auto trim = [](std::string v) {
            while (!v.empty() && v.front() == ' ') v.erase(v.begin());
            while (!v.empty() && v.back() == ' ') v.pop_back();
            return v;
        };
        documented[kind].push_back(trim(name) + " " + trim(type) + " " + trim(key));
    }
    ASSERT_GE(documented.size(), 9u);
    for (const auto& [table, rows] : documented) {
        const RskKindInfo* k = nullptr;
        for (int32_t i = 0; i < RSKEDS_COUNT && k == nullptr; ++i)
            if (table == rskedsGetDSInfo(i)->tableName) k = rskedsGetDSInfo(i);
        ASSERT_NE(k, nullptr) << table;
        std::vector<std::string> store;
        for (int64_t c = 0; c < k->columnCount; ++c) {
            const RskColumn& col = k->columns[c];
            std::string type = col.type == CMPDSX_NUMERIC ? "N" : "$ " + std::to_string(col.length);
            store.push_back(std::string(col.name) + " " + type + " " + (col.key ? "yes" : ""));
        }
        EXPECT_EQ(rows, store) << table;
    }
}

}  // namespace
