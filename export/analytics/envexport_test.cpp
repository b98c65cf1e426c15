/*
** Tests of the analytics-server export's driver and its environment rows:
** PROJECT, VERSION and ENV_SETTING as parsed JSON with their members in
** order, with and without the all-keys switch, NAME= and a portfolio; the
** portfolio choice and its notes; an unknown project; and a section this
** build cannot write ending the export with the earlier rows kept.
*/
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"
#include "qov/tables.h"
#include "hostsession.h"

namespace {

/* A real as the shortest text that reads back to it. */
std::string real(double v) {
    char t[32];
    // Seventeen significant digits bring any finite double back unchanged, so the loop ends with a
    // text that reads back even without the break. 0.05 stops at one digit and gives "0.05", which
    // the expected rows can spell plainly.
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(t, sizeof t, "%.*g", p, v);
        if (std::strtod(t, nullptr) == v) break;
    }
    return t;
}

// Fixture of the driver's tests: portfolios are put into the session before the export runs, then
// the written table ENVT is read back as comparable rows beside the numbers of the logged notes.
class EnvExport : public EnvTableRun {
  protected:
    void portfolio(const char* name) {
        RiskObjectHeader* o = kit->object(RSK_TYPE_PORTFOLIO, name);
        // Marked loaded before it enters the symbol table, because the driver takes the portfolio
        // from what rssofiq returns for the entry.
        o->loadState = RSK_LOAD_COMPLETE;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(rsksymd(rs, rsksymKindTable(rs, RSK_KIND_PORTFOLIOS), &o->name, o), 0);
    }
    /* Each row as NAME, CATEGORY, SUBCATEGORY and its members as "name=value" in order (dateTime by its shape). */
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        for (const std::string& r : readBack("ENVT")) {
            std::vector<std::string> row = {column(r, ENV_NAME, true), column(r, ENV_CATEGORY, true),
                                            column(r, ENV_SUBCATEGORY, true)};
            const std::string json = column(r, ENV_ATTRIBUTES, true);
            rapidjson::Document d;
            d.Parse(json.data(), json.size());
            // A document must be an object with exactly one member, its group. Anything else stays
            // in the result under a marker with its raw text, so a comparison fails showing what
            // was written. The check also makes the MemberBegin below valid.
            if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 1) {
                row.push_back("<not one group> " + json);
                out.push_back(row);
                continue;
            }
            const auto& group = *d.MemberBegin();
            row.push_back(std::string(group.name.GetString()) + ":");
            // Members come in document order, so comparing the vectors checks the writing order as
            // well as the values.
            for (auto m = group.value.MemberBegin(); m != group.value.MemberEnd(); ++m) {
                std::string v;
                // The parsed text is quoted without escaping again: a name holding Risk "Env"
                // shows as name="Risk "Env"". The quotes keep a string "1" apart from the number
                // 1.
                if (m->value.IsString()) v = "\"" + std::string(m->value.GetString()) + "\"";
                else if (m->value.IsBool()) v = m->value.GetBool() ? "true" : "false";
                else if (m->value.IsInt64()) v = std::to_string(m->value.GetInt64());
                else if (m->value.IsDouble()) v = real(m->value.GetDouble());
                else v = "?";
                const std::string n = m->name.GetString();
                if (n == "dateTime") {
                    const std::string t = m->value.IsString() ? m->value.GetString() : "";
                    // The time of the run varies, so only its shape is compared. The length is
                    // tested first, which keeps the indexes in range; a text of another shape is
                    // kept as it is and shows in the mismatch.
                    v = t.size() == 19 && t[4] == '-' && t[10] == 'T' && t[13] == ':' ? "<datetime>" : t;
                }
                row.push_back(n + "=" + v);
            }
            out.push_back(row);
        }
        return out;
    }
    std::vector<int32_t> notes() { return qovt::hostMessageNumbers(976); }
};

using Row = std::vector<std::string>;

TEST_F(EnvExport, AnEmptyEnvironmentWritesTheProjectVersionAndEnvironmentRows) {
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    // With no portfolio named and none in the session, the choice ends in the single note 269.
    EXPECT_EQ(notes(), std::vector<int32_t>{269});
    // No OPTIONS row appears, since the query options stand at their defaults and antithetic is
    // off. NAME falls back to the table's member name, and VERSION is begun without a name.
    const std::vector<Row> want = {
        {"ENVT", "PROJECT", "", "projAttr:", "name=\"ENVT\"", "dateTime=<datetime>", "isStressDisabled=true"},
        {"", "VERSION", "", "version:", "major=1", "minor=0"},
        {"ENVT", "ENV_SETTING", "", "envAttr:", "libName=\"\""},
    };
    EXPECT_EQ(rows(), want);
    /* the date formats are released with the run */
    EXPECT_EQ(ctx.fmtExt, nullptr);
    EXPECT_EQ(ctx.datetimeFmt, nullptr);
    EXPECT_EQ(ctx.envTable, nullptr);
}

TEST_F(EnvExport, TheAllKeysSwitchAndNameSettingWriteEveryMember) {
    // The driver copies debugJson into allKeys, which writes members even at their defaults.
    ctx.server.debugJson = 1;
    ctx.server.envName = "Risk \"Env\"";
    // The length counts the two quotes: four letters, a blank and five characters make 10.
    ctx.server.envNameLen = 10;
    ctx.server.label = "Daily";
    ctx.server.labelLen = 5;
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    // maxLegLen is missing even here: it is written only when it differs from 10000, the value the
    // driver passes. The numeraire is missing too, as it needs a project.
    const std::vector<Row> want = {
        {"", "OPTIONS", "QUERY", "queryOptions:", "bandwidth=0.5", "alpha=0.05", "pctlDef=1", "evtCutOff=0.05",
         "nDensity=32", "kernel=\"NORMAL\"", "varDef=\"DF\""},
        {"", "OPTIONS", "EVALUATION", "evalOptions:", "legInitFrequency=\"ONCE\"", "useAntithetic=false"},
        {"Risk \"Env\"", "PROJECT", "", "projAttr:", "name=\"Risk \"Env\"\"", "label=\"Daily\"", "dateTime=<datetime>",
         "isStressDisabled=true", "hasPortfolio=false"},
        {"", "VERSION", "", "version:", "major=1", "minor=0"},
        {"Risk \"Env\"", "ENV_SETTING", "", "envAttr:", "libName=\"\"", "portfolio=\"\"", "projectName=\"\""},
    };
    EXPECT_EQ(rows(), want);
}

TEST_F(EnvExport, APortfolioIsChosenWithItsNotes) {
    portfolio("Bonds");
    portfolio("Swaps");
    // A name that is not found does not end the export: note 266 is logged and the first portfolio
    // is taken. 267 follows because there are two to choose from, and 268 names the choice.
    ctx.server.portSources = "NOSUCH";
    ctx.server.portSourcesLen = 6;
    EXPECT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0);
    const std::vector<qovt::HostMessage> m = qovt::hostMessages();
    std::vector<std::pair<int32_t, std::string>> seen;
    for (const qovt::HostMessage& h : m)
        if (h.group == 976) seen.emplace_back(h.number, h.args);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 266);
    EXPECT_NE(seen[0].second.find("NOSUCH"), std::string::npos);
    EXPECT_EQ(seen[1].first, 267);
    EXPECT_NE(seen[1].second.find("BONDS"), std::string::npos);
    EXPECT_EQ(seen[2].first, 268);
    EXPECT_NE(seen[2].second.find("BONDS"), std::string::npos);
    // A chosen portfolio drops isStressDisabled and brings in hasPortfolio without the all-keys
    // switch.
    const std::vector<Row> want = {
        {"ENVT", "PROJECT", "", "projAttr:", "name=\"ENVT\"", "dateTime=<datetime>", "hasPortfolio=true"},
        {"", "VERSION", "", "version:", "major=1", "minor=0"},
        {"ENVT", "ENV_SETTING", "", "envAttr:", "libName=\"\"", "portfolio=\"BONDS\""},
    };
    EXPECT_EQ(rows(), want);
}

TEST_F(EnvExport, PortfolioFiltersCarryTheirTextAndATooLongOneIsPassedOver) {
    // The column's width is inclusive: 10240 bytes are written, 10241 are passed over.
    const std::string full(ENV_ATTRIBUTES_BYTES, 'f');
    const std::string over(ENV_ATTRIBUTES_BYTES + 1, 'o');
    const std::pair<const char*, const std::string*> filters[] = {{"Plain", nullptr}, {"Full", &full}, {"Over", &over}};
    for (const auto& [name, text] : filters) {
        changedFilter(name, text != nullptr ? text->c_str() : "rating = 'AA' and ccy = \"EUR\"")->loadState =
            RSK_LOAD_COMPLETE;
    }
    ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
    const std::vector<qovt::HostMessage> m = qovt::hostMessages();
    // The portfolio is chosen before any row is written and the filters come near the end, hence
    // 269 before 281.
    ASSERT_EQ(notes(), (std::vector<int32_t>{269, 281}));
    EXPECT_NE(m.back().args.find("OVER 10240"), std::string::npos) << m.back().args;
    const std::vector<std::string> r = readBack("ENVT");
    // PROJECT, VERSION and ENV_SETTING take rows 0 to 2, so the two filters that fit are rows 3
    // and 4. Their WHERE text is no JSON document and is compared raw.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(column(r[3], ENV_NAME, true), "PLAIN");
    EXPECT_EQ(column(r[3], ENV_CATEGORY, true), "PORTFILTER");
    EXPECT_EQ(column(r[3], ENV_SUBCATEGORY, true), "");
    EXPECT_EQ(column(r[3], ENV_ATTRIBUTES, true), "rating = 'AA' and ccy = \"EUR\"");
    EXPECT_EQ(column(r[4], ENV_NAME, true), "FULL");
    EXPECT_EQ(column(r[4], ENV_ATTRIBUTES), full);
}

TEST_F(EnvExport, OnlyOptionsOffTheirDefaultsAreWrittenWithTheAntitheticSwitchApart) {
    struct Case {
        // One option moved off its default per case; value serves the integer options and d the
        // real ones.
        const char* what;
        int32_t code; /* option set, 0 none */
        int32_t value;
        double d;
        uint8_t antithetic;
        std::vector<Row> options; /* the OPTIONS rows */
    };
    const Case cases[] = {
        {"alpha 0.01", 101, 0, 0.01, 0, {{"", "OPTIONS", "QUERY", "queryOptions:", "alpha=0.01"}}},
        {"a bandwidth of 0.3", 104, 0, 0.3, 0, {{"", "OPTIONS", "QUERY", "queryOptions:", "bandwidth=0.3"}}},
        {"the third kernel", 106, 3, 0, 0, {{"", "OPTIONS", "QUERY", "queryOptions:", "kernel=\"QUADRATIC\""}}},
        {"64 density points", 105, 64, 0, 0, {{"", "OPTIONS", "QUERY", "queryOptions:", "nDensity=64"}}},
        {"antithetic only", 0, 0, 0, 1, {{"", "OPTIONS", "EVALUATION", "evalOptions:", "useAntithetic=true"}}},
        {"nothing off its default", 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session drops the option set by the case before; the context must then point to
        // it, since the driver reads the session from there.
        newSession();
        ctx.session = rs;
        ctx.server.antithetic = c.antithetic;
        if (c.code != 0) {
            ASSERT_EQ(rskopts(rs, c.code, rskoptb(rs), c.value, nullptr, 0, c.d), 0);
        }
        qovt::clearHostRecords();
        ASSERT_EQ(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0) << ::testing::PrintToString(notes());
        std::vector<Row> got = rows();
        std::vector<Row> options;
        for (const Row& r : got) {
            if (r[1] == "OPTIONS") options.push_back(r);
        }
        EXPECT_EQ(options, c.options);
        // Guards the unsigned subtraction below. PROJECT is counted from the end because the
        // number of OPTIONS rows before it varies.
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got[got.size() - 3][1], "PROJECT"); /* the options come first */
    }
}

TEST_F(EnvExport, AnUnknownProjectWritesNothing) {
    EXPECT_EQ(ExportRiskMetadataToUkx(&ctx, "NOPROJ", 6), EXP_RC_RESOURCE);
    EXPECT_EQ(notes(), std::vector<int32_t>{143});
    // The project is looked up before the table is opened for output, so a failed lookup leaves no
    // table to read.
    const XoOpenBlock ob = workOpenBlock("ENVT", XO_MODE_READ);
    XoTable* t = nullptr;
    EXPECT_NE(xoopen(&t, &ob), XO_OK);
}

/*
** The statement named the table's server library; a library reassigned
** afterwards without UKXLIB= no longer names one when the table opens:
** the export ends with 976/277 and writes no row.
*/
TEST_F(EnvExport, ALibraryThatLosesItsServerNameBeforeTheOpenWritesNoTable) {
    const std::string d = dir("late");
    ASSERT_EQ(xhlasn2("LATE    ", "UKX", d.c_str(), static_cast<int32_t>(d.size()), 0, "UKXLIB=casuser"), XO_OK);
    char item[2 + XO_SERVERLIB_MAX];
    ASSERT_EQ(xhlsrv2("LATE    ", item), XO_OK);
    char casuser[] = "casuser";
    // The driver pads the libref with blanks to eight bytes, so this matches the library assigned
    // above.
    std::strcpy(ref.libref, "LATE");
    ctx.server.envLib = casuser;
    ASSERT_EQ(xhlasn2("LATE    ", "UKX", d.c_str(), static_cast<int32_t>(d.size()), 0, "SERVER=h1"), XO_S_ASSIGNED);
    ASSERT_EQ(xhlsrv2("LATE    ", item), XO_S_MISSING);
    EXPECT_NE(ExportRiskMetadataToUkx(&ctx, nullptr, 0), 0);
    // The server name is asked of the opened table, not taken from envLib, so the name set above
    // does not help.
    EXPECT_EQ(notes(), std::vector<int32_t>{277});
    EXPECT_FALSE(std::ifstream(d + "/envt.yxu7bdat").good());
    // Frees the libref so that the assignment does not outlast this test.
    EXPECT_EQ(xhldas2("LATE"), XO_OK);
}

}  // namespace
