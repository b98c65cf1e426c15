/*
** Tests of the host risk engine's option blocks: what each kind of option
** accepts and refuses, format defaults beside set texts, the archive
** libref, and the session's own block setting the session's system bytes.
*/
#include <gtest/gtest.h>

#include <string>

#include "riskkit.h"
#include "testkit.h"

namespace {

/* The text an accessor answers, its length taken after the call. */
template <typename F>
std::string textOf(F get) {
    int64_t n = 0;
    const char* p = get(&n);
    return p != nullptr ? std::string(p, static_cast<size_t>(n)) : std::string("(none)");
}

TEST(OptionBlocks, EachKindOfOptionTakesItsValuesAndRefusesOthers) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskOptionBlock* b = rskoptNew(s);
    ASSERT_NE(b, nullptr);
    const std::string room1024(1024, 'p'), over41(42, 'f');
    struct Case {
        const char* what;
        int32_t code;
        int32_t value;
        const char* text;
        int64_t len;
        int32_t status;
    };
    const Case cases[] = {
        {"flag 1", 295, 1, nullptr, 0, 0},          {"flag 2", 295, 2, nullptr, 0, 1},
        {"integer", 326, -7, nullptr, 0, 0},        {"digit 9", 205, 9, nullptr, 0, 0},
        {"digit 10", 205, 10, nullptr, 0, 1},       {"digit -1", 116, -1, nullptr, 0, 1},
        {"text of its room", 285, 0, room1024.c_str(), 1024, 0},
        {"text over its room", 248, 0, over41.c_str(), 42, 1},
        {"unknown code", 290, 1, nullptr, 0, 1},    {"code out of range", 340, 1, nullptr, 0, 1},
        {"negative code", -1, 1, nullptr, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(rskopts(s, c.code, b, c.value, c.text, c.len, 0), c.status) << c.what;
    EXPECT_EQ(rskopts(s, 295, nullptr, 1, nullptr, 0, 0), 1);
    EXPECT_EQ(rskoptInt(b, 295), 1);
    EXPECT_EQ(rskoptInt(b, 326), -7);
    EXPECT_EQ(rskoptInt(b, 205), 9);
    EXPECT_EQ(rskoptInt(b, 116), 0);
    ASSERT_EQ(rskopts(s, 229, b, 4, nullptr, 0, 1e4), 0);
    EXPECT_EQ(rskoptInt(b, 229), 4);
    EXPECT_EQ(rskoptDouble(b, 229), 1e4);
    EXPECT_EQ(textOf([&](int64_t* n) { return rskoptText(b, 285, n); }), room1024);
    EXPECT_EQ(textOf([&](int64_t* n) { return rskoptText(b, 295, n); }), "(none)");
}

TEST(OptionBlocks, FormatsFallBackToTheirDefaultsAndTheSessionBlockSetsItsSystemBytes) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    RiskOptionBlock* b = rskoptb(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rskoptb(s), b);
    for (int32_t code = 241; code <= 247; ++code) {
        const char* def = rskoptDefaultFormat(code);
        ASSERT_NE(def, nullptr) << code;
        EXPECT_EQ(textOf([&](int64_t* n) { return rskoptFormat(b, code, n); }), def) << code;
    }
    EXPECT_EQ(rskoptDefaultFormat(248), nullptr);
    ASSERT_EQ(rskopts(s, 244, b, 0, "YYMMDD10.", 9, 0), 0);
    EXPECT_EQ(textOf([&](int64_t* n) { return rskoptFormat(b, 244, n); }), "YYMMDD10.");
    ASSERT_EQ(rskopts(s, 244, b, 0, nullptr, 0, 0), 0);   /* cleared: the default again */
    EXPECT_EQ(textOf([&](int64_t* n) { return rskoptFormat(b, 244, n); }), rskoptDefaultFormat(244));
    EXPECT_EQ(std::string(rskoptArchiveLib(b), 8), "        ");
    rskoptSetArchiveLib(b, "ARCH");
    EXPECT_EQ(std::string(rskoptArchiveLib(b), 8), "ARCH    ");
    for (int32_t code : {301, 302, 304, 307}) ASSERT_EQ(rskopts(s, code, b, 1, nullptr, 0, 0), 0);
    EXPECT_EQ(s->keepLib + s->autoSaveEnv + s->searchOption + s->backupBeforeSave, 4);
    RiskOptionBlock* other = rskoptNew(s);
    ASSERT_EQ(rskopts(s, 301, other, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(s->keepLib, 1);   /* another block leaves the session alone */
    ASSERT_EQ(rskopts(s, 301, b, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(s->keepLib, 0);
}

/* The session's option getter answers what the session's block holds; an unknown code or no session is refused. */
TEST(OptionBlocks, TheGetterReadsTheSessionsBlock) {
    qovt::Kernel k;
    qovt::RiskKit kit(k.h);
    RiskSession* s = kit.s;
    int32_t v = -1;
    double d = -1;
    ASSERT_EQ(rskoptg(s, 106, &v, &d), 0);
    EXPECT_EQ(v, 1); /* never set: the default kernel */
    ASSERT_EQ(rskopts(s, 106, rskoptb(s), 2, nullptr, 0, 0), 0);
    ASSERT_EQ(rskopts(s, 229, rskoptb(s), 4, nullptr, 0, 0.5), 0);
    ASSERT_EQ(rskoptg(s, 106, &v, nullptr), 0);
    EXPECT_EQ(v, 2);
    ASSERT_EQ(rskoptg(s, 229, &v, &d), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(d, 0.5);
    /* a project's own block is not the session's */
    RiskOptionBlock* project = rskoptNew(s);
    ASSERT_EQ(rskopts(s, 106, project, 3, nullptr, 0, 0), 0);
    ASSERT_EQ(rskoptg(s, 106, &v, nullptr), 0);
    EXPECT_EQ(v, 2);
    v = 7;
    EXPECT_EQ(rskoptg(s, 290, &v, nullptr), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(rskoptg(nullptr, 106, &v, nullptr), 1);
}

}  // namespace
