/*
** Tests of the interpreter's run form: fused element reads, multiply-add,
** step-and-test and inverted loop tests give the same bits as the plain
** instructions (the traced code keeps trace steps between the parts, so
** it fuses less), missing values included; run errors keep their place;
** an array whose elements are bound after code generation is read anew.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dvx_impl.h"
#include "dvx_testkit.h"

namespace {

using dvxt::bits;
using dvxt::Fixture;

/* The journal lines of a slot from line `from` on. */
std::vector<std::wstring> linesOf(QOVJournal* j, int64_t from) {
    std::vector<std::wstring> out;
    for (int64_t i = from; i < j->lineCount(j); ++i) {
        int32_t level;
        const QOVChar* t;
        int64_t len;
        j->lineAt(j, i, &level, &t, &len);
        out.emplace_back(t, size_t(len));
    }
    return out;
}

const char* kForms =
    "array a[4] (1.5, ., .A, 4);\n"
    "array b[3] (2, .B, 0);\n"
    "method _print_; call setop('PRINT'); endmethod;\n"
    "method m;\n"
    "  i = 1; y = 3; z = .C; w = 2; v = 0.25;\n"
    "  r1 = a[i] + b[i];\n"           /* both elements */
    "  r2 = a[i + 1] - b[i + 1];\n"   /* . - .B: the first operand's pattern */
    "  r3 = a[i + 2] * b[i + 1];\n"   /* .A * .B */
    "  r4 = x9 / b[3];\n"             /* missing / 0 */
    "  r5 = 1e308 * 10 + a[1];\n"     /* overflow: standard missing */
    "  r6 = b[3] / b[3];\n"           /* 0 / 0 */
    "  r7 = z + w * v;\n"             /* multiply-add with a missing addend */
    "  r8 = w * v - a[3];\n"
    "  r9 = -a[3] * 2;\n"
    "  r10 = -r5 * y + b[2] * 0;\n"
    "  r11 = a[4] - y - 0.5;\n"
    "  r12 = 7 - a[i] / 2;\n"
    "  r13 = exp(-v * w); r14 = exp(-a[3] * w); r15 = exp(-y * (-1000));\n"  /* discount factors */
    "  s = 0; do k = 1 to 4; if a[k] > 1 then s = s + k; end;\n"
    "  u = 0; do k = 1 to 4; if a[k] < 2 then u = u + 10 ** k; end;\n"
    "  j = 0; do while (j < 3 and a[j + 1] ne 4); j = j + 1; end;\n"      /* ends at the bound */
    "  j2 = 0; do while (j2 < 9 and a[j2 + 1] ne 4); j2 = j2 + 1; end;\n" /* ends at an element */
    "  j3 = 6; do while (j3 >= 3 and a[j3 - 2] >= 2); j3 = j3 - 2; end;\n"  /* down, missing below 2 */
    "  n = 0; do k = 10 to 1 by -3; n = n + 1; end;\n"
    "  q = 0; c = 0; do while (c < 5); c = c + 1; if c = 2 then continue; q = q + c; end;\n"
    "  p = 0; do until (p >= 3); p = p + 1; end;\n"
    "  g = 0; do k = 1 to 10 while (g < 6); g = g + k; end;\n"
    "  h = 0; do while (h < max(2, 4)); h = h + 1; end;\n"
    "endmethod;\n";

TEST(DorvexRunForm, FusedFormsGiveTheBitsOfThePlainInstructions) {
    Fixture f;
    ASSERT_EQ(f.compile(kForms), QOV_OK) << f.lastError();
    const char* names[] = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11",
                           "r12", "r13", "r14", "r15", "s", "u", "j", "j2", "j3", "n", "q", "c", "p", "g", "h", "k"};
    ASSERT_EQ(f.run("m"), QOV_OK);
    std::vector<uint64_t> untraced;
    for (const char* n : names) untraced.push_back(bits(f.num(n)));
    ASSERT_EQ(f.run("_print_"), QOV_OK);
    ASSERT_EQ(f.run("m"), QOV_OK);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        EXPECT_EQ(bits(f.num(names[i])), untraced[i]) << names[i];

    struct Expect {
        const char* name;
        uint64_t    bits;
    };
    const double kStd = dvx::missing();
    const Expect expected[] = {
        {"r1", bits(3.5)},
        {"r2", dvx::kMissStandard},
        {"r3", dvx::kMissA},
        {"r4", dvx::kMissStandard},
        {"r5", bits(kStd)},
        {"r6", bits(kStd)},
        {"r7", dvx::kMissA - 2 * dvx::kMissStep},  /* .C */
        {"r8", dvx::kMissA},
        {"r9", dvx::kMissA},
        {"r10", dvx::kMissStandard},
        {"r11", bits(0.5)},
        {"r12", bits(6.25)},
        {"r13", bits(std::exp(-0.5))},
        {"r14", dvx::kMissA},
        {"r15", dvx::kMissStandard},  /* overflow */
        {"s", bits(5.0)},     /* elements 1 and 4 are above 1; missing ones are below */
        {"u", bits(1110.0)},  /* 1.5, . and .A are below 2 */
        {"j", bits(3.0)},
        {"j2", bits(3.0)},
        {"j3", bits(4.0)},
        {"n", bits(4.0)},
        {"q", bits(13.0)},
        {"c", bits(5.0)},
        {"p", bits(3.0)},
        {"g", bits(6.0)},
        {"h", bits(4.0)},
    };
    for (const Expect& x : expected) EXPECT_EQ(bits(f.num(x.name)), x.bits) << x.name;
}

const char* kChains =
    "array a[3] (2, .B, 8);\n"
    "method _print_; call setop('PRINT'); endmethod;\n"
    "method m;\n"
    "  x = 3; y = 0.5; z = .C; u = 4;\n"
    "  r1 = (x - u) / (y - x);\n"          /* the divisor just computed */
    "  r2 = x * y + u;\n"                  /* the addend's partner just computed */
    "  r3 = (z - x) / (y - u);\n"          /* missing dividend from storage */
    "  r4 = (x - y) / (z + u);\n"          /* missing divisor just computed */
    "  r5 = (z * x) / (a[2] * 1);\n"       /* both missing: the first operand's pattern */
    "  r6 = u - z * x;\n"
    "  r7 = a[1] + y * (a[3] - a[1]);\n"   /* interpolation: multiply-add on a fresh difference */
    "  r8 = a[2] + y * (a[3] - a[1]);\n"
    "  r9 = (z - x) * y + 1;\n"
    "  r10 = a[1] + y * (a[3] - a[1]) + u;\n"  /* and the sum taken on */
    "  if x > 2 then do; w = x * 2; q9 = y + 1; end; else w = y * 4;\n"
    "  w2 = w + u;\n"                      /* reached by a jump from the other branch */
    "  s = 0; do k = 1 to 3; t = x * k; s = s + t * (k - 1); end;\n"
    "  c = 0; v = 1; do while (c < 4); c = c + 1; v = v * 2 + c; end;\n"
    "endmethod;\n";

TEST(DorvexRunForm, ResultsTakenFromTheRegisterMatchStorage) {
    Fixture f;
    std::string list = testing::TempDir() + "dvx_chains.lst";
    QovStatus st = f.api->pushText(f.c, kChains, int64_t(std::strlen(kChains)));
    if (st == QOV_OK) st = f.api->parse(f.c);
    if (st == QOV_OK) st = f.api->allocate(f.c);
    if (st == QOV_OK) st = f.api->generate(f.c, list.c_str(), 1, 0);
    ASSERT_EQ(st, QOV_OK) << f.lastError();
    std::string listing;
    if (FILE* fp = std::fopen(list.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) listing.append(buf, n);
        std::fclose(fp);
    }
    std::remove(list.c_str());
    /* the untraced run form takes operands from the register; the traced one cannot */
    EXPECT_NE(listing.find("QA_DIV"), std::string::npos);
    EXPECT_NE(listing.find("PA_ADD"), std::string::npos);
    EXPECT_NE(listing.find("MULADD_D_QA"), std::string::npos);

    const char* names[] = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "w", "q9", "w2", "s", "t", "c", "v"};
    ASSERT_EQ(f.run("m"), QOV_OK);
    std::vector<uint64_t> untraced;
    for (const char* n : names) untraced.push_back(bits(f.num(n)));
    ASSERT_EQ(f.run("_print_"), QOV_OK);
    ASSERT_EQ(f.run("m"), QOV_OK);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        EXPECT_EQ(bits(f.num(names[i])), untraced[i]) << names[i];

    const uint64_t kC = dvx::kMissA - 2 * dvx::kMissStep, kB = dvx::kMissA - dvx::kMissStep;
    struct Expect {
        const char* name;
        uint64_t    bits;
    } expected[] = {
        {"r1", bits(0.4)}, {"r2", bits(5.5)}, {"r3", kC},  {"r4", kC},       {"r5", kC},
        {"r6", kC},        {"r7", bits(5.0)}, {"r8", kB},  {"r9", kC},       {"r10", bits(9.0)}, {"w", bits(6.0)},
        {"q9", bits(1.5)}, {"w2", bits(10.0)}, {"s", bits(24.0)}, {"t", bits(9.0)}, {"c", bits(4.0)},
        {"v", bits(42.0)},
    };
    for (const Expect& x : expected) EXPECT_EQ(bits(f.num(x.name)), x.bits) << x.name;
}

TEST(DorvexRunForm, SubscriptErrorsInFusedFormsKeepTheirPlace) {
    const char* cases[] = {
        "r = b[i + 5] + 1;",           /* element, then its use */
        "r = b[1] * b[i + 3];",        /* two elements */
        "if b[i + 4] < 2 then r = 1;", /* element compared */
        "r = 1; r = y + b[i - 1];",    /* element on the right */
        "j = 0; do while (j < 9 and b[j + 1] < 9); j = j + 1; end;",  /* inside a search loop */
    };
    for (const char* body : cases) {
        Fixture f;
        std::string text = std::string("array b[3] (1, 2, 3);\nmethod _print_; call setop('PRINT'); endmethod;\n"
                                       "method m; i = 1; y = 2;\n  ") +
                           body + "\nendmethod;";
        ASSERT_EQ(f.compile(text), QOV_OK) << body << " " << f.lastError();
        QOVJournal* j = f.api->slotJournal(f.e0);
        ASSERT_EQ(f.run("m"), DVX_S_RUNTIME) << body;
        std::vector<std::wstring> plain = linesOf(j, 0);
        ASSERT_EQ(plain.size(), 1u) << body;
        EXPECT_NE(plain[0].find(L"out of range for the array b"), std::wstring::npos) << body;
        EXPECT_NE(plain[0].find(L"line 4, column"), std::wstring::npos) << body;
        ASSERT_EQ(f.run("_print_"), QOV_OK);
        int64_t from = j->lineCount(j);
        ASSERT_EQ(f.run("m"), DVX_S_RUNTIME) << body;
        std::vector<std::wstring> traced = linesOf(j, from);
        ASSERT_FALSE(traced.empty()) << body;
        EXPECT_EQ(traced.back(), plain[0]) << body;
    }
}

TEST(DorvexRunForm, ElementsBoundAfterCodeGenerationAreReadThroughTheirVariable) {
    Fixture f;
    ASSERT_EQ(f.compile("array q[3] (10, 20, 30);\n"
                        "method g; v = q[2] + q[1]; q[3] = v * 2; endmethod;"),
              QOV_OK)
        << f.lastError();
    ASSERT_EQ(f.run("g"), QOV_OK);
    EXPECT_EQ(f.num("v"), 30);
    DvxSymbol* q = f.sym("q");
    ASSERT_EQ(f.api->declareArrayElement(q, "QX", 2, 1), QOV_OK);
    ASSERT_EQ(f.api->declareArrayElement(q, "QZ", 2, 2), QOV_OK);
    *f.api->numAddress(f.sym("QX"), f.e0) = 5;
    ASSERT_EQ(f.run("g"), QOV_OK);
    EXPECT_EQ(f.num("v"), 15);
    EXPECT_EQ(f.num("QZ"), 30);
    EXPECT_EQ(*f.api->arrayElement(q, f.e0, 1), 5);
}

}  // namespace
