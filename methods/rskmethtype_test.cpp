/*
** Tests of the method type and block names and of the variable-reference
** rule by method type, class and scope.
*/
#include <gtest/gtest.h>

#include <cstring>

#include "rskmethtype.h"

namespace {

TEST(MethodNames, TypeNamesAndBlockCodes) {
    struct TypeCase { int32_t code; const char* name; };
    // Codes 4, 6 and 18 are gaps inside the table's range, while 0, 21 and -1 lie outside it; the
    // lookup scans for an equal code, so both kinds end at the empty string, not null.
    const TypeCase types[] = {{3, "PRICING"}, {20, "COMPUTED_ROLLUP"}, {2, "INPUT"}, {17, "MODEL"},
                              {4, ""}, {6, ""}, {18, ""}, {0, ""}, {21, ""}, {-1, ""}};
    for (const TypeCase& t : types) EXPECT_STREQ(qovrskGetMethodString(t.code), t.name) << t.code;
    struct BlockCase { const char* name; int32_t len; int32_t code; };
    // The length decides before the text does: INIT with 9 fails against its 4 characters, so
    // nothing past the literal is compared. A blank, '1' and 'u' fall outside the first-character
    // range 'A' to 't'; BLOCK passes it but matches no entry.
    const BlockCase blocks[] = {
        {"thread_term", 11, 3}, {"INIT", 9, -1}, {"INIT", 4, 0}, {"AGE_INDEX", 9, 5}, {"MaIn", 4, 2},
        {"MAINX", 5, -1}, {"MAI", 3, -1}, {" MAIN", 5, -1}, {"1NIT", 4, -1}, {"BLOCK", 5, -1},
        {"static_init", 11, 1}, {"Loan_Term", 9, 3}, {"TERM", 4, 4}, {"INST_INIT", 9, 1}, {"u", 1, -1},
    };
    for (const BlockCase& b : blocks) EXPECT_EQ(BlockNameToEnum(b.name, b.len), b.code) << b.name << "/" << b.len;
}

TEST(MethodNames, VariableReferenceByTypeClassScopeAndBuiltInName) {
    struct Case { int32_t type, varClass; const char* name; int32_t scope; int32_t answer; };
    // Row order follows the rule's early returns. Type 13 answers 0 for zzz before the name search
    // that would give 2, and scope 2 admits type 10 with class 12, which its class set lacks. Type
    // 70 checks the bound that keeps the bit shift below 64.
    const Case cases[] = {
        {2, 8, "", 0, 1},  {3, 8, "", 0, 0},         /* class 8: refused only in INPUT */
        {13, 5, "", 2, 0}, {13, 1, "zzz", 0, 0},     /* ALLOCATION: everything */
        {9, 3, "", 1, 0},  {3, 3, "", 1, 1},         /* scope 1: POSTVAR alone */
        {10, 12, "", 2, 0}, {9, 2, "", 2, 1},        /* scope 2: POSTPRICE alone */
        {19, 1, "ID", 3, 0}, {3, 2, "", 3, 1},       /* scope 3: PREQUERY alone */
        {3, 1, "statenumber", 0, 0}, {2, 1, "STATENUMBER", 0, 1},
        {8, 1, "BASEDATE", 0, 0}, {8, 1, "BASECASE", 0, 1}, {3, 1, "NumHorizons", 0, 2},
        {2, 1, "ID", 0, 0}, {12, 1, "InstId", 0, 1}, {12, 1, "MITIGANTID", 0, 0}, {3, 1, "MITIGANTID", 0, 1},
        {20, 1, "_VALUE_", 0, 0}, {5, 1, "_VALUE_", 0, 1}, {70, 1, "ID", 0, 1},
        {2, 3, "", 0, 0}, {2, 2, "", 0, 1}, {15, 3, "", 0, 0}, {20, 9, "", 0, 1},
        {3, 11, "", 0, 0}, {5, 3, "", 0, 1}, {12, 12, "", 0, 0}, {7, 3, "", 0, 1}, {21, 3, "", 0, 1},
    };
    // Empty names suffice outside class 1, the one class whose name is read.
    for (const Case& c : cases)
        EXPECT_EQ(qovrskCheckVarRefContext(c.type, c.varClass, static_cast<int32_t>(strlen(c.name)), c.name, c.scope),
                  c.answer)
            << c.type << " " << c.varClass << " " << c.name << " " << c.scope;
}

}  // namespace
