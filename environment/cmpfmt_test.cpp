/*
** Tests of format binding: names, widths and decimals through the host
** catalogue, clamping with reporting off, refusal and messages with it on,
** unknown names, and informat lengths.
*/
#include "cmpfmt.h"

#include <string>

#include "qov/tables.h"
#include "qovimage.h"
#include "support/zproc_test.h"

namespace {

class Cmpfmt : public ProcTest {};

int32_t catalogueValue(const char* name, char kind) {
    XoFormatInfo f{};
    EXPECT_EQ(xfrname(name, -1, kind, &f), XO_OK) << name;
    return f.value;
}

TEST_F(Cmpfmt, BindsWidthsAndDecimalsWithinTheFormatsLimits) {
    struct Case {
        const char* spec;
        int32_t code;
        const char* name;
        int16_t width, decimals;
    } cases[] = {
        {"BEST12.", CMPFMT_FORMAT, "BEST", 12, 0},
        {"BEST40.", CMPFMT_FORMAT, "BEST", 32, 0},      /* above the maximum: the maximum */
        {"BEST", CMPFMT_FORMAT, "BEST", 12, 0},         /* no width: the default */
        {"COMMA12.2", CMPFMT_FORMAT, "COMMA", 12, 2},
        {"COMMA12.40", CMPFMT_FORMAT, "COMMA", 12, 31}, /* decimals clamped */
        {"$CHAR10.", CMPFMT_FORMAT, "$CHAR", 10, 0},
        {"$CHAR.", CMPFMT_FORMAT, "$CHAR", -1, 0},      /* a character format without width */
        {"BEST32.", CMPFMT_INFORMAT, "BEST", 32, 0},
    };
    for (const Case& c : cases) {
        cmpfmt_binding b{};
        EXPECT_EQ(cmpfmt(nullptr, c.code, &b, c.spec, 0), QOV_OK) << c.spec;
        EXPECT_EQ(b.spec, c.spec);
        EXPECT_EQ(b.noFormat, 0);
        EXPECT_EQ(b.width, c.width) << c.spec;
        EXPECT_EQ(b.decimals, c.decimals) << c.spec;
        EXPECT_EQ(b.value, catalogueValue(c.name, c.code == CMPFMT_FORMAT ? 'F' : 'I') + c.decimals) << c.spec;
    }
    cmpfmt_binding none{};
    none.width = 7;
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &none, nullptr, 1), QOV_OK);
    EXPECT_EQ(none.noFormat, 1);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.spec, nullptr);
}

TEST_F(Cmpfmt, ReportingRefusesWidthsOutsideTheLimitsAndUnknownNames) {
    cmpfmt_binding b{};
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "BEST40.", 9), 1);
    ASSERT_EQ(messages(166, 242).size(), 1u);
    EXPECT_NE(messages(166, 242)[0].find("32"), std::string::npos);
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "NOSUCH8.", 0), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_TRUE(messages(166, 70).empty());
    EXPECT_EQ(b.value, 0);
    EXPECT_EQ(b.width, 8);
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "NOSUCH8.", 3), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_EQ(messages(166, 70).size(), 1u);
    EXPECT_EQ(cmpfmt(nullptr, CMPFMT_INFORMAT, &b, "NLDATES10.", 0), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_NE(cmpfmt(nullptr, CMPFMT_FORMAT, &b, "BE ST!", 0), QOV_OK);
}

TEST_F(Cmpfmt, InformatLengths) {
    int32_t len = -1, width = -1;
    EXPECT_EQ(zldifmt("BEST32.", &len, &width), QOV_OK);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(len, catalogueValue("BEST", 'I'));
    EXPECT_EQ(zldifmt("COMMA10.2", &len, &width), QOV_OK);
    EXPECT_EQ(len, catalogueValue("COMMA", 'I') + 2);
    EXPECT_EQ(zldifmt("NLDATES10.", &len, &width), static_cast<QovStatus>(XO_S_NOFORMAT));
    EXPECT_EQ(len, 0);
    EXPECT_EQ(width, 10);
}

}  // namespace
