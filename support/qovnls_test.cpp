/*
** Character classes: the built-in Unicode 9.0 range tables, the ASCII
** class table and the language-service path.
*/
#include <gtest/gtest.h>

#include <vector>

#include "qovext.h"
#include "qovnls.h"
#include "qovunicode9.h"
#include "testkit.h"

namespace {

// Pins the number of ranges in each built-in table and the order inRanges relies on: its binary
// search discards half of the table at each step, so a range out of place could be missed. There
// is no alnum row because qovnlsisalnum searches the alpha table and then the digit table.
TEST(UnicodeTables, RangeCountsAndOrder) {
    struct Row { const char* name; const QovU9Range* r; int32_t n, want; } rows[] = {
        {"digit", qovu9_digit, qovu9_digit_count, 54},   {"lower", qovu9_lower, qovu9_lower_count, 633},
        {"upper", qovu9_upper, qovu9_upper_count, 627},  {"alpha", qovu9_alpha, qovu9_alpha_count, 571},
        {"xdigit", qovu9_xdigit, qovu9_xdigit_count, 58}, {"punct", qovu9_punct, qovu9_punct_count, 168},
        {"graph", qovu9_graph, qovu9_graph_count, 641},  {"print", qovu9_print, qovu9_print_count, 641},
        {"cntrl", qovu9_cntrl, qovu9_cntrl_count, 20},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.n, r.want) << r.name;
        for (int32_t i = 0; i < r.n; ++i) {
            ASSERT_LE(r.r[i].first, r.r[i].last) << r.name << " " << i;
            if (i > 0) {
                // The + 1 also rejects ranges that merely touch: after a range ending at 0x39, one
                // starting at 0x3A fails, since 0x3A is not greater than 0x3A.
                ASSERT_GT(r.r[i].first, r.r[i - 1].last + 1) << r.name << " " << i;   /* sorted, merged */
            }
        }
    }
}

TEST(UnicodeTables, CaseBlocksAndExceptionLists) {
    int32_t caseBlocks = 0, minBlocks = 0, maxBlocks = 0;
    // The block tables are indexed by code point >> 7, so 512 entries of 128 code points cover
    // U+0000 to U+FFFF. A negative entry is not counted as a block.
    for (int32_t b = 0; b < 512; ++b) {
        caseBlocks += qovu9CaseBlock[b] >= 0;
        minBlocks += qovu9ClassMinBlock[b] >= 0;
        maxBlocks += qovu9ClassMaxBlock[b] >= 0;
    }
    EXPECT_EQ(caseBlocks, 19);
    EXPECT_EQ(minBlocks, 31);
    EXPECT_EQ(maxBlocks, 29);
    // 0x0300 >> 7 is entry 6, which must be negative.
    EXPECT_LT(qovu9CaseBlock[0x0300 >> 7], 0);
    for (uint32_t b : {0x0000u, 0x0580u, 0x1080u, 0x1E00u, 0x1F80u, 0x2100u, 0x2480u, 0xFF00u})
        EXPECT_GE(qovu9CaseBlock[b >> 7], 0) << std::hex << b;
    // Both exception lists end at a pair whose first value is 0, so their lengths are found by
    // walking to it.
    int32_t lower = 0, upper = 0;
    while (qovu9LowerExc[lower][0] != 0) ++lower;
    while (qovu9UpperExc[upper][0] != 0) ++upper;
    EXPECT_EQ(lower, 19);
    EXPECT_EQ(upper, 20);
    // The first upper pair, U+017F to 'S', has no counterpart in the lower list. It makes the
    // upper list one longer (20 against 19) and shifts the remaining pairs by one, hence the i + 1
    // below.
    EXPECT_EQ(qovu9UpperExc[0][0], 0x017Fu);
    EXPECT_EQ(qovu9UpperExc[0][1], 0x0053u);
    for (int32_t i = 0; i < lower; ++i) {   /* the upper list reverses each lower pair */
        EXPECT_EQ(qovu9UpperExc[i + 1][0], qovu9LowerExc[i][1]);
        EXPECT_EQ(qovu9UpperExc[i + 1][1], qovu9LowerExc[i][0]);
    }
}

TEST(AsciiClassTable, MasksAndPartners) {
    for (uint32_t c = 0; c < 128; ++c) {
        // classTest indexes the table directly with the character, so each entry must sit at its
        // own code.
        EXPECT_EQ(ansi_ccl[c].code, c);
        uint32_t want;
        // Expected masks are the QOVNLS_ category bits. Tab to carriage return carry QOVNLS_CC and
        // QOVNLS_ZP (0x1000 | 0x800), and A-F add QOVNLS_HEXLETTER to QOVNLS_LU. '$' has just
        // QOVNLS_SC, 0x8000000, which shares no bit with QOVNLS_MASK_PUNCT, so it is not
        // punctuation.
        if (c >= 0x09 && c <= 0x0D) want = 0x1800;
        else if (c < 0x20 || c == 0x7F) want = 0x1000;
        else if (c == ' ') want = 0x200;
        else if (c >= '0' && c <= '9') want = 0x40;
        else if (c >= 'A' && c <= 'F') want = 0x40000001;
        else if (c >= 'G' && c <= 'Z') want = 0x1;
        else if (c >= 'a' && c <= 'f') want = 0x40000002;
        else if (c >= 'g' && c <= 'z') want = 0x2;
        else if (c == '_') want = 0x80000;
        else if (c == '-') want = 0x100000;
        else if (c == '(' || c == '[' || c == '{') want = 0x200000;
        else if (c == ')' || c == ']' || c == '}') want = 0x400000;
        else if (c == '+' || c == '<' || c == '=' || c == '>' || c == '|' || c == '~') want = 0x4000000;
        else if (c == '$') want = 0x8000000;
        else if (c == '^' || c == '`') want = 0x10000000;
        else want = 0x2000000;
        EXPECT_EQ(ansi_ccl[c].mask, want) << c;
        // Characters without a case partner map to themselves; 'a' (97) maps to 'A' (65).
        EXPECT_EQ(ansi_ccl[c].upper, (c >= 'a' && c <= 'z') ? c - 32 : c);
        EXPECT_EQ(ansi_ccl[c].lower, (c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
    EXPECT_EQ(ansi_ccl['A'].bidi, QOVNLS_BIDI_L);
    EXPECT_EQ(ansi_ccl['7'].bidi, QOVNLS_BIDI_EN);
    EXPECT_EQ(ansi_ccl[' '].bidi, QOVNLS_BIDI_WS);
    EXPECT_EQ(ansi_ccl['\n'].bidi, QOVNLS_BIDI_B);
}

using ClassFn = int32_t (*)(uint32_t);
// One expected answer; name serves just to label a failure.
struct ClassCase { const char* name; ClassFn fn; uint32_t c; int32_t want; };

// Shared by the tests with and without a service, so an entry must hold on both paths. Many sit on
// a boundary: 0xFF47 is one past the last fullwidth hex letter, 0x200B one past a space range, and
// U+01C5 is titlecase, so alpha but not upper. The last two lie above U+FFFF.
const ClassCase kCases[] = {
    {"digit", qovnlsisdigit, '7', 1},        {"digit", qovnlsisdigit, 0x0663, 1},
    {"digit", qovnlsisdigit, 'a', 0},        {"digit", qovnlsisdigit, 0x2163, 0},
    {"lower", qovnlsislower, 'q', 1},        {"lower", qovnlsislower, 0x00DF, 1},
    {"lower", qovnlsislower, 'Q', 0},        {"upper", qovnlsisupper, 0x0416, 1},
    {"upper", qovnlsisupper, 0x01C5, 0},     {"alpha", qovnlsisalpha, 0x01C5, 1},
    {"alpha", qovnlsisalpha, 0x4E00, 1},     {"alpha", qovnlsisalpha, '5', 0},
    {"alpha", qovnlsisalpha, 0x02B0, 1},     {"alnum", qovnlsisalnum, '5', 1},
    {"alnum", qovnlsisalnum, 0x0967, 1},     {"alnum", qovnlsisalnum, '-', 0},
    {"xdigit", qovnlsisxdigit, 0xFF21, 1},   {"xdigit", qovnlsisxdigit, 'f', 1},
    {"xdigit", qovnlsisxdigit, 'g', 0},      {"xdigit", qovnlsisxdigit, 0xFF19, 1},
    {"xdigit", qovnlsisxdigit, 0xFF47, 0},   {"punct", qovnlsispunct, '!', 1},
    {"punct", qovnlsispunct, '$', 0},        {"punct", qovnlsispunct, 0x00BF, 1},
    {"punct", qovnlsispunct, 0x2014, 1},     {"graph", qovnlsisgraph, 0xE000, 1},
    {"graph", qovnlsisgraph, 0x2028, 0},     {"graph", qovnlsisgraph, ' ', 0},
    {"graph", qovnlsisgraph, '~', 1},        {"print", qovnlsisprint, 0x2028, 1},
    {"print", qovnlsisprint, 0xE000, 0},     {"print", qovnlsisprint, ' ', 1},
    {"print", qovnlsisprint, '\t', 0},       {"cntrl", qovnlsiscntrl, '\t', 1},
    {"cntrl", qovnlsiscntrl, 0x200B, 1},     {"cntrl", qovnlsiscntrl, 'A', 0},
    {"cntrl", qovnlsiscntrl, 0x2029, 1},     {"space", qovnlsisspace, 0x0085, 1},
    {"space", qovnlsisspace, 0x3000, 1},     {"space", qovnlsisspace, 0x200B, 0},
    {"space", qovnlsisspace, '\v', 1},       {"space", qovnlsisspace, 0x205F, 1},
    {"space", qovnlsisspace, 0xFEFF, 0},     {"digit", qovnlsisdigit, 0x1D7CE, 1},
    {"upper", qovnlsisupper, 0x10400, 1},
};

// With a null languageService, classTest goes straight to the range tables, for ASCII as well.
TEST(CharacterClasses, BuiltInTablesWithoutService) {
    qovt::Kernel k(QovhKernelConfig{1, 0, 0, 0, nullptr, nullptr});
    ASSERT_NE(k.h, nullptr);
    ASSERT_EQ(k.h->languageService, nullptr);
    Exported_QOVHandle = k.h;
    for (const ClassCase& c : kCases) EXPECT_EQ(c.fn(c.c), c.want) << c.name << " " << std::hex << c.c;
    // Cleared while k still exists, so that no later test reaches a destroyed kernel through the
    // global.
    Exported_QOVHandle = nullptr;
}

TEST(CharacterClasses, SameAnswersWithTheKernelService) {
    qovt::Kernel k;
    ASSERT_NE(k.h, nullptr);
    ASSERT_NE(k.h->languageService, nullptr);
    Exported_QOVHandle = k.h;
    // Compared as true or false, because a service may answer with any nonzero value.
    for (const ClassCase& c : kCases) EXPECT_EQ(c.fn(c.c) != 0, c.want != 0) << c.name << " " << std::hex << c.c;
    Exported_QOVHandle = nullptr;
}

// Below 128 the answer comes from the range tables without a service and from ansi_ccl masks with
// one. Both give exactly 1 or 0, so the values are compared directly.
TEST(CharacterClasses, AsciiFromTableAndEveryAsciiAgreesWithBuiltIn) {
    const ClassFn fns[] = {qovnlsisdigit, qovnlsislower, qovnlsisupper, qovnlsisalpha, qovnlsisalnum,
                           qovnlsisxdigit, qovnlsispunct, qovnlsisgraph, qovnlsisprint, qovnlsiscntrl};
    int32_t builtIn[10][128];
    Exported_QOVHandle = nullptr;
    for (int f = 0; f < 10; ++f)
        for (uint32_t c = 0; c < 128; ++c) builtIn[f][c] = fns[f](c);
    qovt::Kernel k;
    ASSERT_NE(k.h, nullptr);
    Exported_QOVHandle = k.h;
    for (int f = 0; f < 10; ++f)
        for (uint32_t c = 0; c < 128; ++c) EXPECT_EQ(fns[f](c), builtIn[f][c]) << "class " << f << " char " << c;
    Exported_QOVHandle = nullptr;
}

/* A service with its Unicode database: records the class tests it answers. */
struct UdbService {
    QOVLangService ls{};
    int32_t loads = 0;
    std::vector<std::pair<uint32_t, uint32_t>> asked;   /* (code point, mask) */
    // Its address is the non-null result that makes serviceHasUdb record the database as loaded.
    ExtensionRec rec{};
};
// Global because the captureless lambdas below, stored as plain function pointers, have no other
// way to reach their state.
UdbService gUdb;

TEST(CharacterClasses, ServiceLoadsItsDatabaseOnceAndGetsTheMasks) {
    gUdb.ls.loadExtension = [](QOVLangService*, const QOVChar* name, int64_t len) -> ExtensionRec* {
        gUdb.loads++;
        // The length excludes the terminator, 9 for this name. With a wrong name or length the
        // load gives null, and the tables would answer 1 where 7 is expected.
        return std::wstring(name, static_cast<size_t>(len)) == L"qovnlsudb" ? &gUdb.rec : nullptr;
    };
    gUdb.ls.isClass = [](QOVLangService*, uint32_t ch, uint32_t mask) -> int32_t {
        gUdb.asked.push_back({ch, mask});
        // 7 cannot come from the tables, so it shows who answered.
        return 7;
    };
    QOVHandle h{};
    h.languageService = &gUdb.ls;
    Exported_QOVHandle = &h;
    EXPECT_EQ(qovnlsisdigit('5'), 1);      /* ASCII: from the table, no call */
    EXPECT_EQ(qovnlsisdigit('x'), 0);
    // The load waits for the first test above U+007F.
    EXPECT_EQ(gUdb.loads, 0);
    EXPECT_EQ(qovnlsisdigit(0x0663), 7);   /* the service's answer is passed on */
    // A single call with the combined mask, 0x60007 | 0x40, replaces the two table searches.
    EXPECT_EQ(qovnlsisalnum(0x4E00), 7);
    EXPECT_EQ(qovnlsisxdigit(0xFF21), 1);  /* fixed test first */
    EXPECT_EQ(qovnlsisxdigit(0xFF10), 7);
    // The built-in graph table says 0 here, so a loaded service takes precedence over it.
    EXPECT_EQ(qovnlsisgraph(0x2028), 7);
    EXPECT_EQ(qovnlsisspace(0x3000), 1);   /* never the service */
    Exported_QOVHandle = nullptr;
    EXPECT_EQ(gUdb.loads, 1);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x0663, 0x40}, {0x4E00, 0x60047}, {0xFF10, 0x40}, {0x2028, 0xFFFE81FF}};
    // The order and the exact length matter: '5', 'x', 0xFF21 and 0x3000 must be absent, having
    // been answered before the service is reached.
    EXPECT_EQ(gUdb.asked, want);
}

}  // namespace
