/*
** The method code of a UKXEXPORT step sent to the analytics-server
** double: every method of the projects' stages once, the pricing section
** first and the sections in order, no comment lines or trailing blanks,
** the functions the generated code calls after their section; an
** environment without methods sends nothing, and a bridge without its
** address fails the step before anything is gathered.
*/
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <sstream>

#include "expstore_test.h"
#include "qov/risk.h"
#include "ukxserver.h"

namespace {

class UkxExport : public ExportContextTest {
  protected:
    std::deque<std::vector<std::string>> texts;
    std::deque<std::vector<RiskMethodLine>> lines;
    qovt::UkxServer server;
    QovpTableRef ref{};
    char lib[7] = "ukxlib";
    char member[8] = "methods";
    std::string tmp;

    void SetUp() override {
        ExportContextTest::SetUp();
        ctx.pool = rs->pool;
        std::strcpy(ref.libref, "UKXLIB");
        std::strcpy(ref.member, "METHODS");
        ctx.server.methodTable = &ref;
        ctx.server.methodLib = lib;
        ctx.server.methodMember = member;
        tmp = dir("ukx");
        ASSERT_TRUE(server.start(tmp));
        set(L"OSENV.TAVREL_UKX_URL", server.url());
        set(L"OSENV.TAVREL_UKX_TOKENFILE", server.tokenFile());
        qovt::clearHostRecords();
    }
    void TearDown() override {
        ctx.pool = nullptr; /* the session's */
        ExportContextTest::TearDown();
    }
    void set(const wchar_t* name, const std::string& v) {
        const std::wstring w(v.begin(), v.end());
        ASSERT_EQ(k.h->qovNameValueSet(k.h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_SET, QOV_NV_TEXT,
                                       w.data(), static_cast<int64_t>(w.size() * sizeof(QOVChar)), nullptr, nullptr),
                  QOV_OK);
    }
    static NameValue nv(const char* t) {
        return NameValue{32, static_cast<int64_t>(std::strlen(t)), const_cast<char*>(t)};
    }
    /* A loaded method of kind letter kind, with a comment, trailing blanks and a call of fn (none: no call). */
    void method(const char* name, char kind, const char* fn = nullptr) {
        NameValue n = nv(name);
        RiskObjectHeader* o = rsktrn(rs, &n);
        texts.push_back({std::string("method ") + name + ";   ", "  * a comment",
                         fn != nullptr ? std::string("  x = ") + fn + "(1);" : "  x = 1;", "endmethod;"});
        lines.emplace_back();
        for (const std::string& t : texts.back()) lines.back().push_back({static_cast<int32_t>(t.size()), t.data()});
        auto* m = static_cast<RiskMethod*>(o->payload);
        *m = RiskMethod{};
        m->lines = lines.back().data();
        m->lineCount = static_cast<int32_t>(lines.back().size());
        m->kind = kind;
        o->loadState = RSK_LOAD_COMPLETE;
    }
    void function(const char* name) {
        const std::string l[] = {std::string("function ") + name + "(a);  ", "  return (a);", "endfunc;"};
        const char* p[] = {l[0].data(), l[1].data(), l[2].data()};
        const int32_t n[] = {static_cast<int32_t>(l[0].size()), static_cast<int32_t>(l[1].size()),
                             static_cast<int32_t>(l[2].size())};
        ASSERT_EQ(rskfund(rs, "FUNCS", 5, name, static_cast<int32_t>(std::strlen(name)), p, n, 3), 0);
    }
    void project(const char* name, const std::vector<std::pair<int32_t, const char*>>& methods) {
        RiskObjectHeader* o = kit->object(30, name);
        ASSERT_EQ(rskprjd(rs, nullptr, nullptr, 0, 0, o), 0);
        for (const auto& [kind, m] : methods) {
            NameValue n = nv(m);
            ASSERT_EQ(rskprja(rs, static_cast<RiskProject*>(o->payload), kind, &n, nullptr, 0), 0);
        }
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 30, 0), &o->name, o), 0);
    }
    /* The export (the fixture runs in a step, with which the bridge registers itself). */
    int32_t exportCode() { return ExportMethodCodeUkx(&ctx, nullptr); }
    std::vector<std::string> sentLines() {
        const std::vector<qovt::UkxServer::Request> got = server.requests();
        if (got.size() != 1) return {"<" + std::to_string(got.size()) + " requests>"};
        rapidjson::Document d;
        d.Parse(got[0].body.c_str());
        if (!d.IsObject() || !d["parameters"].IsObject()) return {"<not a document>"};
        std::vector<std::string> out;
        std::istringstream in(d["parameters"]["methodCode"].GetString());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};

TEST_F(UkxExport, EveryMethodGoesOnceInSectionOrderWithTheFunctionsItsCodeCalls) {
    function("f");
    function("g");
    method("PJ", 'J', "f");
    method("PV", 'V', "g");
    method("PC", 'C');
    method("PQ", 'Q');
    method("PB", 'B');
    method("PI", 'I');
    method("PZ", 'Z');
    project("P1", {{RSK_PRJ_METHOD_PROJECT, "PJ"}, {RSK_PRJ_METHOD_POSTVAR, "PV"}, {RSK_PRJ_METHOD_COMPUTED, "PC"}});
    project("P2", {{RSK_PRJ_METHOD_POSTVAR, "pv"},
                   {RSK_PRJ_METHOD_PREQUERY, "PQ"},
                   {RSK_PRJ_METHOD_ROLLUP, "PB"},
                   {RSK_PRJ_METHOD_INPUT, "PI"},
                   {RSK_PRJ_METHOD_CPTY_INPUT, "PJ"},
                   {RSK_PRJ_METHOD_COMPUTED, "PZ"}});
    ASSERT_EQ(exportCode(), 0);
    const std::vector<std::string> sent = sentLines();
    std::vector<std::string> heads;
    for (const std::string& l : sent) {
        EXPECT_TRUE(l.empty() || l.back() != ' ') << "a trailing blank: " << l;
        EXPECT_EQ(l.find_first_not_of(' ') != std::string::npos && l[l.find_first_not_of(' ')] == '*', false) << l;
        if (l.rfind("method ", 0) == 0 || l.rfind("function ", 0) == 0) heads.push_back(l);
    }
    EXPECT_EQ(heads, (std::vector<std::string>{"method PJ;", "function f(a);", "method PV;", "function g(a);",
                                               "method PC;", "method PZ;", "method PQ;", "method PB;", "method PI;"}));
    const std::vector<qovt::UkxServer::Request> got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    rapidjson::Document d;
    d.Parse(got[0].body.c_str());
    EXPECT_STREQ(d["parameters"]["methodTable"]["ukxlib"].GetString(), "ukxlib");
    EXPECT_STREQ(d["parameters"]["methodTable"]["name"].GetString(), "methods");
    EXPECT_EQ(d["parameters"]["methodTable"]["replace"].GetInt(), 1);
    EXPECT_FALSE(d["parameters"].HasMember("envTable"));
    /* the text goes with its one final zero byte */
    const rapidjson::Value& code = d["parameters"]["methodCode"];
    const std::string whole(code.GetString(), code.GetStringLength());
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.find('\0'), whole.size() - 1);
    EXPECT_EQ(whole[whole.size() - 2], '\n');

    /* a second export in the process sends the whole text again, with the debug display asked for */
    ctx.server.debugDisplay = "all";
    ASSERT_EQ(exportCode(), 0);
    ASSERT_EQ(server.requests().size(), 2u);
    rapidjson::Document again;
    again.Parse(server.requests()[1].body.c_str());
    ASSERT_TRUE(again.IsObject());
    EXPECT_STREQ(again["parameters"]["methodCode"].GetString(), d["parameters"]["methodCode"].GetString());
    EXPECT_STREQ(again["parameters"]["_debug"]["ranks"][0].GetString(), "-1");
    EXPECT_STREQ(again["parameters"]["_debug"]["display"].GetString(), "all");
    EXPECT_STREQ(ctx.server.debugNode, "-1");
}

TEST_F(UkxExport, NoAddressOrNothingToSendSendsNothing) {
    method("PJ", 'J');
    set(L"OSENV.TAVREL_UKX_URL", "");
    EXPECT_NE(exportCode(), 0); /* the step's caller reports 976/280 */
    EXPECT_EQ(qovt::hostMessageNumbers(976), (std::vector<int32_t>{920}));

    set(L"OSENV.TAVREL_UKX_URL", server.url());
    qovt::clearHostRecords();
    ASSERT_EQ(exportCode(), 0); /* no project lists the method */
    EXPECT_EQ(qovt::hostMessageNumbers(976), (std::vector<int32_t>{275}));

    ctx.server.methodTable = nullptr;
    project("P1", {{RSK_PRJ_METHOD_PROJECT, "PJ"}});
    EXPECT_EQ(exportCode(), 0);
    EXPECT_TRUE(server.requests().empty());
}

/*
** The user-statistic section ends the generator's compiler input once its
** functions are marked: the current scope's end-of-input flag is set and
** one end marker is read before the functions' source goes into the text.
*/
TEST_F(UkxExport, TheStatisticSectionEndsTheCompilersInputBeforeItsFunctions) {
    method("PJ", 'J');
    project("P1", {{RSK_PRJ_METHOD_PROJECT, "PJ"}});
    const std::string l[] = {"function sf(v[*]);", "  return (v[1]);", "endfunc;"};
    const char* p[] = {l[0].data(), l[1].data(), l[2].data()};
    const int32_t n[] = {18, 16, 8};
    ASSERT_EQ(rskfund(rs, "FUNCS", 5, "sf", 2, p, n, 3), 0);
    UserStatDef u{};
    char name[] = "es", func[] = "sf", label[] = "";
    u.name = name;
    u.nameLen = 2;
    u.func = func;
    u.funcLen = 2;
    u.label = label;
    u.distribution = 1;
    ctx.statsHead = ctx.statsTail = &u;
    ASSERT_EQ(exportCode(), 0);
    RiskGenCompiler* c = rskgencmp(rs);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*rskgeneoi(c), 1);
    EXPECT_EQ(c->endsRead, 1);
    EXPECT_EQ(c->input, nullptr);
    const std::vector<std::string> sent = sentLines();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "function sf(v[*]);"), sent.end()) << ::testing::PrintToString(sent);
    ctx.statsHead = ctx.statsTail = nullptr;
}

}  // namespace
