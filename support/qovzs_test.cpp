/*
** Wide kernel texts: moves, searches, strips, comparisons and case mapping
** by the built-in tables and through the language service.
*/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qovext.h"
#include "qovzs.h"
#include "testkit.h"

namespace {

using W = std::wstring;

// The qovzs functions take signed 64-bit counts while size() is unsigned, so the conversion is
// done once here.
int64_t N(const W& s) { return static_cast<int64_t>(s.size()); }

/* Binds a kernel (with or without its language service) for one test. */
struct Bound {
    qovt::Kernel k;
    // The kernel member is built before the body runs, so the global receives a finished handle.
    // Creation can still give a null handle, which is why the tests assert b.k.h before relying on
    // it.
    explicit Bound(int32_t noService) : k(cfgOf(noService)) { Exported_QOVHandle = k.h; }
    // The body runs before k is destroyed, so the global never outlives the kernel it points to.
    // It is set to null, not to its former value, so two Bound objects must not be nested.
    ~Bound() { Exported_QOVHandle = nullptr; }
    // Static because it runs in the member initialiser, before k exists. Every other configuration
    // field stays zero.
    static QovhKernelConfig cfgOf(int32_t noService) {
        QovhKernelConfig c{};
        c.noLanguageService = noService;
        return c;
    }
};

TEST(WideText, MoveSearchAndStrip) {
    QOVChar f[8];
    for (QOVChar& c : f) c = L'#';
    // Width -5 leaves 5 - 1 = 4 usable characters, so "abcdef" is cut to "abcd" and the NUL goes
    // into f[4].
    EXPECT_EQ(qovzsmov(L"abcdef", 6, f, -5), 4);
    EXPECT_EQ(W(f), L"abcd");
    // A positive width writes no NUL: the three blanks replace the old "cd" and its terminator, so
    // the field must be read with an explicit length.
    EXPECT_EQ(qovzsmov(L"ab", 2, f, 5), 2);
    EXPECT_EQ(W(f, 5), L"ab   ");
    EXPECT_EQ(qovzsmov(nullptr, 2, f, 3), 0);
    EXPECT_EQ(W(f, 3), L"   ");
    EXPECT_EQ(qovzsmov(nullptr, 2, f, -3), 0);
    EXPECT_EQ(f[0], 0);
    // "DE" matches its D at position 3 but has no character left for the E, so it is absent. The
    // last row's -1 makes the search measure "BC" by its NUL.
    struct Row { const QOVChar* t; int64_t n; const QOVChar* p; int64_t pn; int64_t want; } rows[] = {
        {L"ABCD", 4, L"CD", 2, 2}, {L"ABCD", 4, L"x", 0, 0}, {L"ABCD", 4, nullptr, -1, 0},
        {L"ABCD", 0, L"A", 1, -1}, {L"ABCD", 4, L"DE", 2, -1}, {L"ABCD", 4, L"BC", -1, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(qovzsndx(r.t, r.n, r.p, r.pn), r.want) << r.t << " " << r.pn;
    EXPECT_EQ(qovzspos(L"abcb", 4, L'b'), 1);
    EXPECT_EQ(qovzspos(L"abcb", 4, L'z'), -1);
    EXPECT_EQ(qovzspos(nullptr, 4, L'b'), -1);
    // All-equal text answers -1, but empty or null text answers 0, so a caller cannot treat the
    // two alike.
    EXPECT_EQ(qovzsnot(L"    ", 4, L' '), -1);
    EXPECT_EQ(qovzsnot(L"  x ", 4, L' '), 2);
    EXPECT_EQ(qovzsnot(L"", 0, L' '), 0);
    EXPECT_EQ(qovzsnot(nullptr, 3, L' '), 0);
    EXPECT_EQ(qovzstrp(L"ab  ", 4), 2);
    EXPECT_EQ(qovzstrp(L"    ", 4), 0);
}

TEST(WideText, StripBlanksByMode) {
    // Only the run at the end counts: in "ab \t" the tab stops modes 0 and 2 at once, leaving 4,
    // while mode 1 takes both characters and leaves 2. Mode 7 behaves like mode 1, so it drops
    // U+0085, which mode 2 keeps.
    struct Row { W t; int32_t mode; int64_t want; } rows[] = {
        {L"ab \t", 2, 4},            {L"ab \t", 1, 2},          {L"ab \t", 0, 4},
        {L"ab \u3000\u00A0 ", 2, 2}, {L"ab \u3000\u00A0 ", 0, 5}, {L"ab\u0085", 2, 3},
        {L"ab\u0085", 7, 2},          {L"ab\u200B", 1, 3},      {L"ab\u2028\u202F", 2, 2},
    };
    for (const Row& r : rows) EXPECT_EQ(qovzsStripBlanks(r.t.data(), N(r.t), r.mode), r.want) << "mode " << r.mode;
}

TEST(WideCompare, NcmpKeepsFirstCaseSignAndIgnoresTrailingBlanks) {
    // A real difference outranks an earlier case difference. In "aBc" against "Abd" the first
    // unequal pair alone would give 1, but c against d remains after lower-casing, so the result
    // is -2. In "ab" against "AB x" the tail is not all blank, so it counts as a difference.
    struct Row { W l, r; int32_t want; } rows[] = {
        {L"abc", L"abc  ", 0}, {L"Abc", L"abc", -1}, {L"abc", L"Abc", 1}, {L"abd", L"ABC", 2},
        {L"ab", L"abc", -2},   {L"abc", L"ab", 2},   {L"abc ", L"abc", 0}, {L"aBc", L"Abd", -2},
        {L"\u00C9", L"\u00E9", -1}, {L"", L"  ", 0}, {L"ab", L"AB x", -2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(qovzsncmp(r.l.data(), N(r.l), r.r.data(), N(r.r)), r.want) << "[" << r.l.size() << "]";
}

TEST(WideCompare, EqualityForms) {
    const W e1 = L"\u00C9t\u00C9", e2 = L"\u00E9t\u00E9";
    EXPECT_EQ(qovzseqn(e1.data(), 3, e2.data(), 3), 1);
    EXPECT_EQ(qovzsCompare(e1.data(), 3, e2.data(), 3), 0);
    EXPECT_EQ(qovzsCompare(e1.data(), 3, e1.data(), 3), 1);
    EXPECT_EQ(qovzsCompare(e1.data(), 3, e1.data(), 2), 0);
    // Unlike qovzsncmp, the equality forms compare the counts first, so a trailing blank makes
    // texts unequal.
    EXPECT_EQ(qovzseqn(L"ab", 2, L"ab ", 3), 0);
    for (int32_t noService : {1, 0}) {
        Bound b(noService);
        ASSERT_NE(b.k.h, nullptr);
        // U+0130 stands on both sides, so the expected result does not depend on how the service
        // lower-cases it.
        W l = L"Name\u0130", r = L"nAME\u0130";
        EXPECT_EQ(qovzsCompareNorm(l.data(), N(l), r.data(), N(r)), 1) << noService;
        EXPECT_EQ(l, L"Name\u0130");   /* inputs unchanged */
        EXPECT_EQ(qovzsCompareNorm(L"abc", 3, L"abd", 3), 0);
        EXPECT_EQ(qovzsCompareNorm(e1.data(), 3, e2.data(), 3), 1);
    }
}

TEST(WideCase, BuiltInTablesTellingRows) {
    // With no handle, qovzstup and qovzstlo must use the built-in tables, which lets each row be
    // checked against the one-character functions too.
    Exported_QOVHandle = nullptr;
    // Mappings need not be reversible: U+017F upper-cases to S yet lower-cases to itself, and the
    // title-case U+01C5 moves both ways, to U+01C4 and U+01C6.
    struct Row { uint32_t c, up, low; } rows[] = {
        {'a', 'A', 'a'},          {'Z', 'Z', 'z'},          {0x00E9, 0x00C9, 0x00E9},
        {0x00B5, 0x00B5, 0x00B5}, {0x0131, 0x0131, 0x0131}, {0x017F, 'S', 0x017F},
        {0x018E, 0x018E, 0x0258}, {0x0258, 0x018E, 0x0258}, {0x0189, 0x0189, 0x0189},
        {0x019F, 0x019F, 0x019F}, {0x01A6, 0x01A6, 0x01A6}, {0x0180, 0x0180, 0x0180},
        {0x0195, 0x0195, 0x0195}, {0x019A, 0x019A, 0x019A}, {0x019B, 0x019B, 0x019B},
        {0x019E, 0x019E, 0x019E}, {0x01BF, 0x01BF, 0x01BF}, {0x01DD, 0x01DD, 0x01DD},
        {0x01F9, 0x01F9, 0x01F9}, {0x01F7, 0x01F7, 0x01F7}, {0x0218, 0x0218, 0x0218},
        {0x0219, 0x0219, 0x0219}, {0x0181, 0x0181, 0x0253}, {0x0253, 0x0181, 0x0253},
        {0x1FF8, 0x1FF8, 0x1F78}, {0x1F78, 0x1FF8, 0x1F78}, {0x00DF, 0x00DF, 0x00DF},
        {0x00FF, 0x0178, 0x00FF}, {0x0178, 0x0178, 0x00FF}, {0x03C2, 0x03A3, 0x03C2},
        {0x0436, 0x0416, 0x0436}, {0x2170, 0x2160, 0x2170}, {0x24D0, 0x24B6, 0x24D0},
        {0xFF41, 0xFF21, 0xFF41}, {0x01C5, 0x01C4, 0x01C6}, {0x0130, 0x0130, 0x0130},
        {0x0561, 0x0531, 0x0561}, {0x10D0, 0x10A0, 0x10D0}, {0x1E9E, 0x1E9E, 0x1E9E},
        {0x13A0, 0x13A0, 0x13A0}, {0x1F600, 0x1F600, 0x1F600},
    };
    for (const Row& r : rows) {
        // Mapping is in place, so each direction gets its own slot, and the count of 1 keeps
        // either call off the other's slot.
        QOVChar t[2] = {static_cast<QOVChar>(r.c), static_cast<QOVChar>(r.c)};
        qovzstup(t, 1);
        qovzstlo(t + 1, 1);
        EXPECT_EQ(static_cast<uint32_t>(t[0]), r.up) << std::hex << r.c;
        EXPECT_EQ(static_cast<uint32_t>(t[1]), r.low) << std::hex << r.c;
        EXPECT_EQ(qovzsUpperBuiltin(r.c), r.up) << std::hex << r.c;
        EXPECT_EQ(qovzsLowerBuiltin(r.c), r.low) << std::hex << r.c;
    }
}

TEST(WideCase, ClassMinimumAndMaximum) {
    // A class can be wider than an upper and lower pair: i, I, U+0130 and U+0131 form one class,
    // running from 'I' to U+0131.
    struct Row { uint32_t c, lo, hi; } rows[] = {
        {'I', 'I', 0x0131},       {'i', 'I', 0x0131},       {0x0130, 'I', 0x0131},
        {0x0131, 'I', 0x0131},    {'k', 'K', 0x212A},       {'K', 'K', 0x212A},
        {0x212A, 'K', 0x212A},    {'s', 'S', 0x017F},       {0x017F, 'S', 0x017F},
        {0x00E5, 0x00C5, 0x212B}, {0x212B, 0x00C5, 0x212B}, {0x00B5, 0x00B5, 0x03BC},
        {0x039C, 0x00B5, 0x03BC}, {0x03C2, 0x03A3, 0x03C3}, {0x03A3, 0x03A3, 0x03C3},
        {0x01C5, 0x01C4, 0x01C6}, {0x00DF, 0x00DF, 0x00DF}, {0x1E9E, 0x00DF, 0x1E9E},
        {'7', '7', '7'},          {0x1F600, 0x1F600, 0x1F600},
    };
    for (const Row& r : rows) {
        QOVChar a[1] = {static_cast<QOVChar>(r.c)}, b[1] = {static_cast<QOVChar>(r.c)};
        EXPECT_EQ(static_cast<uint32_t>(qovzstmin(a, 1)), r.lo) << std::hex << r.c;
        EXPECT_EQ(static_cast<uint32_t>(qovzstmax(b, 1)), r.hi) << std::hex << r.c;
    }
    QOVChar t[3] = {L'k', L'x', L'K'};
    // The return value is the last character after mapping, here the K at index 2, not the
    // smallest of the text.
    EXPECT_EQ(qovzstmin(t, 3), 'K');
    EXPECT_EQ(W(t, 3), L"KXK");
    EXPECT_EQ(qovzstmax(t, 0), -1);
}

TEST(WideCase, LanguageServiceGivesTheSameForASample) {
    const W sample = L"Az\u00E9\u00C9\u0436\u0416\u03C3\u03A3\u0561\u0100\u0101\u1E00\u1F00\uFF41 9_";
    W upBuiltin = sample, lowBuiltin = sample;
    // The built-in results must be taken before Bound publishes a handle; otherwise both sides of
    // the comparison would come from the service.
    Exported_QOVHandle = nullptr;
    qovzstup(upBuiltin.data(), N(upBuiltin));
    qovzstlo(lowBuiltin.data(), N(lowBuiltin));
    Bound b(0);
    ASSERT_NE(b.k.h, nullptr);
    // Without a service the mapping would fall back to the tables and the comparison would prove
    // nothing.
    ASSERT_NE(b.k.h->languageService, nullptr);
    W up = sample, low = sample;
    qovzstup(up.data(), N(up));
    qovzstlo(low.data(), N(low));
    EXPECT_EQ(up, upBuiltin);
    EXPECT_EQ(low, lowBuiltin);
    /* Above U+FFFF only the service maps: Deseret. */
    W des = L"\U00010428";
    qovzstup(des.data(), N(des));
    EXPECT_EQ(static_cast<uint32_t>(des[0]), 0x10400u);
}

/* A language service that records the calls made to it. */
struct FakeService {
    QOVLangService ls{};
    std::vector<uint32_t> upperCalls;
    int32_t lastOption = 0;
};

TEST(WideCase, ServiceIsAskedOnlyAboveAsciiWithOptionOne) {
    // Static storage lets the lambda reach the recorder without a capture; a capturing lambda
    // could not become the plain function pointer toUpper needs.
    static FakeService fake;
    fake.ls.toUpper = [](QOVLangService*, uint32_t ch, int32_t option) -> uint32_t {
        fake.upperCalls.push_back(ch);
        fake.lastOption = option;
        // Adding 1 is no real case mapping, so U+00E9 turning into U+00EA, not U+00C9, shows that
        // the service's answer was stored.
        return ch + 1;
    };
    QOVHandle h{};
    h.languageService = &fake.ls;
    Exported_QOVHandle = &h;
    QOVChar t[3] = {L'a', 0xE9, 0x1F600};
    qovzstup(t, 3);
    // Cleared before h goes out of scope, so that the global does not keep the address of a local.
    Exported_QOVHandle = nullptr;
    EXPECT_EQ(t[0], L'A');
    EXPECT_EQ(static_cast<uint32_t>(t[1]), 0xEAu);
    EXPECT_EQ(static_cast<uint32_t>(t[2]), 0x1F601u);
    // 'a' is missing from the record because ASCII is mapped without the service, while U+1F600 is
    // passed on although the tables leave it alone.
    EXPECT_EQ(fake.upperCalls, (std::vector<uint32_t>{0xE9, 0x1F600}));
    EXPECT_EQ(fake.lastOption, 1);
}

}  // namespace
