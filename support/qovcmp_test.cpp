/*
** Blank-padded narrow texts: compare results, searches, moves, building,
** quotes and number conversions.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qovcmp.h"
#include "skmem.h"

namespace {

// Row 2 pads the left text to "ABC   ": positions 4 and 5 match, then blank is below 'X', giving
// -6. The \x80 row needs an unsigned compare, as a signed one would give -1. In the last row the
// null pointer overrides the length 5, so 'A' meets a pad blank and the result is 1.
TEST(BlankPaddedCompare, GivesSignedOneBasedPosition) {
    struct Row { const char* l; int32_t ll; const char* r; int32_t rl; int32_t want; } rows[] = {
        {"ABC", 3, "ABC   ", 6, 0},     {"ABC", 3, "ABC  X", 6, -6},  {"ABC\t", 4, "ABC", 3, -4},
        {"AB", 2, "AC", 2, -2},         {"ABC", 3, "AB", 2, 3},       {nullptr, 0, "   ", 3, 0},
        {"", 0, "A", 1, -1},            {"\x80", 1, "\x7F", 1, 1},    {"AB", 2, nullptr, 5, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(wzstcom(r.l, r.ll, r.r, r.rl), r.want) << (r.l ? r.l : "null") << " / " << (r.r ? r.r : "null");
    // The pad byte decides the tail: with pad 0 the two NULs match. Against blanks, the pad 0 at
    // position 3 is below 0x20, hence -3.
    EXPECT_EQ(wzbcomp("AB", 2, "AB\0\0", 4, 0), 0);
    EXPECT_EQ(wzbcomp("AB", 2, "AB  ", 4, 0), -3);
    EXPECT_EQ(wzbcomp("AB", 2, nullptr, 3, 'x'), -1);
}

TEST(BlankPaddedCompare, NulAbleAndCaseInsensitiveForms) {
    EXPECT_EQ(qovcmp_zcompar("abc", -1, "abc  ", -1), 0);
    EXPECT_EQ(qovcmp_zcompar("abd", -1, "abc", -1), 3);
    // A null pointer is the empty text even with length 4, so those four bytes must not be read.
    EXPECT_EQ(qovcmp_zcompar(nullptr, 4, "    ", 4), 0);
    EXPECT_EQ(qovcmp_zcompar(nullptr, -1, "  x", -1), -3);
    EXPECT_EQ(qovcmp_zcompup("aBc", "AbC", 3), 0);
    // The result is a byte difference, here 1. The position-based compares would give 3 for the
    // same pair.
    EXPECT_EQ(qovcmp_zcompup("abd", "ABC", 3), 'D' - 'C');
    EXPECT_EQ(qovcmp_zstrcmn("abc", -1, "ABC  ", -1), 0);
    EXPECT_EQ(qovcmp_zstrcmn("abd", 3, "ABC", 3), 'D' - 'C');
    // The first three bytes match ignoring case, so the tail " x" decides by position: its first
    // non-blank is byte 5, and the longer right text gives the minus.
    EXPECT_EQ(qovcmp_zstrcmn("abc", 3, "ABC x", 5), -5);
    EXPECT_EQ(qovcmp_zstrcmn("abc y", 5, "ABC", 3), 5);
    EXPECT_EQ(qovcmp_zstrcmn("abc\t", 4, "ABC", 3), -4);   /* a tab is below the pad blank */
    EXPECT_EQ(vzatl(' ', "   ", 3), 1);
    EXPECT_EQ(vzatl(' ', " x ", 3), 0);
    EXPECT_EQ(vzatl(' ', nullptr, 0), 1);
}

TEST(NarrowSearch, PositionsAndPatterns) {
    EXPECT_EQ(wzstpos("ABCB", 4, 'B'), 1);
    EXPECT_EQ(wzstpos(nullptr, 4, 'B'), -1);
    // A negative length means absent here, not NUL-terminated as in the NUL-able compares.
    EXPECT_EQ(qovcmp_zstrpos("ABCB", -1, 'B'), -1);
    EXPECT_EQ(qovcmp_zstrposlast("ABCB", 4, 'B'), 3);
    EXPECT_EQ(qovcmp_zstrposlast("ABCB", 4, 'Z'), -1);
    const char* t = "ABCB";
    EXPECT_EQ(qovcmp_strchr(t, 4, 'C'), t + 2);
    // The length bounds the search: 'C' stands at position 2, just outside the two bytes given.
    EXPECT_EQ(qovcmp_strchr(t, 2, 'C'), nullptr);
    // "CDE" matches two bytes at position 2 and then runs out of text. With length 3, "CD" would
    // need a fourth byte. "AAAB" searched for "AAB" fails on its third byte at position 0 and must
    // resume at position 1, not behind the bytes already matched.
    struct Row { const char* t; int32_t len; const char* p; int32_t plen; int32_t want; } rows[] = {
        {"ABCD", 4, "CD", 2, 2},  {"ABCD", 4, "CDE", 3, -1}, {"ABCD", 4, "x", 0, 0},
        {"ABCD", 4, nullptr, -1, 0}, {"ABCD", 4, "BC", -1, 1}, {"ABCD", 0, "A", 1, -1},
        {"ABCD", 3, "CD", 2, -1}, {"AAAB", 4, "AAB", 3, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(wzstndx(r.t, r.len, r.p, r.plen), r.want) << r.t << " " << r.plen;
    EXPECT_EQ(qovcmp_strndx("ABCD", 4, "CD", 2), 2);
    EXPECT_EQ(qovcmp_strndx("ABCD", 4, "DC", 2), -1);
    // The order of the text decides, not that of the set: 'y' comes before 'z' in the text
    // although the set lists 'z' first.
    EXPECT_EQ(wzstopt("xyz", 3, "zy", 2, '?'), 'y');
    EXPECT_EQ(wzstopt("xyz", 3, "q", 1, '?'), '?');
    EXPECT_EQ(wzstopt(nullptr, 3, "q", 1, '?'), '?');
    EXPECT_EQ(qovcmp_zstrver("aab", 3, "a", 1), 2);
    EXPECT_EQ(qovcmp_zstrver("aaa", 3, "a", 1), -1);
    EXPECT_EQ(wzstlen(nullptr), 0);
    EXPECT_EQ(wzstlen("abc"), 3);
}

TEST(NarrowStrip, DropsTrailingBlanksAtEveryAlignment) {
    // Aligning the buffer to 8 makes off the true offset within an 8-byte word. The furthest byte
    // used is 7 + 60 = 67, inside the 80.
    alignas(8) char buf[80];
    for (int off = 0; off < 8; ++off) {
        for (int32_t keep : {0, 1, 7, 8, 9, 17, 30}) {
            std::memset(buf, ' ', sizeof buf);
            for (int32_t i = 0; i < keep; ++i) buf[off + i] = 'x';
            for (int32_t len : {keep, keep + 1, keep + 16, 60}) {
                if (len < keep) continue;
                ASSERT_EQ(wzstrip(buf + off, len), keep) << "off " << off << " len " << len;
                ASSERT_EQ(qovcmp_zstrip(buf + off, len), keep) << "off " << off << " len " << len;
            }
        }
    }
    buf[0] = 'x';
    buf[20] = 'y';   /* an inner non-blank after blank words */
    // The last loop round left 'x' up to byte 36. This blanks bytes 21 to 60, so a text of 61
    // bytes ends in 40 blanks and 'y' at index 20 gives length 21.
    std::memset(buf + 21, ' ', 40);
    EXPECT_EQ(wzstrip(buf, 61), 21);
    EXPECT_EQ(wzstrip(buf, 0), 0);
    EXPECT_EQ(wzstrip(buf, -3), -3);
}

TEST(NarrowMove, FieldsAndNulTermination) {
    char f[8];
    std::memset(f, '#', sizeof f);
    // Width -5 leaves 5 - 1 = 4 usable bytes, with the NUL in f[4]. The '#' in f[5] shows that
    // nothing is written beyond it.
    EXPECT_EQ(wzstmov("abcdef", 6, f, -5), 4);
    EXPECT_EQ(std::string(f), "abcd");
    EXPECT_EQ(f[5], '#');
    EXPECT_EQ(wzstmov("ab", 2, f, 5), 2);
    EXPECT_EQ(std::string(f, 6), "ab   #");
    EXPECT_EQ(wzstmov(nullptr, 3, f, 4), 0);
    EXPECT_EQ(std::string(f, 4), "    ");
    EXPECT_EQ(wzstmov(nullptr, 3, f, -4), 0);
    EXPECT_EQ(f[0], 0);
    char o[] = "abcdef";
    // Source and target share two bytes. A plain forward byte copy would read back its own output
    // and leave "ababab".
    EXPECT_EQ(wzstmov(o, 4, o + 2, 4), 4);   /* overlap-safe */
    EXPECT_EQ(std::string(o), "ababcd");
    // The NUL at v[5] lies outside the width of 5, so it survives both moves and ends the strings
    // built from v.
    char v[6] = "xxxxx";
    vzmp("abc", 0, v, 5);
    EXPECT_EQ(std::string(v), "     ");
    EXPECT_EQ(qovcmp_stringmove("abcdefg", 7, v, 5), 0);
    EXPECT_EQ(std::string(v), "abcde");
    char u[4];
    // Byte 0xE9 stays as it is because just a to z change. The copy gets no NUL, so the string
    // below is built with its length.
    qovcmp_upcase("aZ\xE9", u, 3);
    EXPECT_EQ(std::string(u, 3), "AZ\xE9");
}

TEST(NarrowConcat, SeparatorsRoomAndNul) {
    char f[32];
    std::memset(f, '#', sizeof f);
    // The separator uses room as well: "AB" and '.' fill the three bytes, and "CD" is dropped.
    EXPECT_EQ(wzstcat(f, 3, '.', 2, "AB", 2, "CD", 2), 3);
    EXPECT_EQ(std::string(f, 3), "AB.");
    EXPECT_EQ(wzstcat(f, 12, '/', 2, "/tmp", 4, "x.csv", 5), 10);
    EXPECT_EQ(std::string(f, 12), "/tmp/x.csv  ");
    EXPECT_EQ(wzstcat(f, 6, -1, 3, "ab", 2, "cd", 2, "ef", 2), 6);
    EXPECT_EQ(std::string(f, 6), "abcdef");
    std::memset(f, '#', sizeof f);
    // Width -6 leaves five bytes, filled by "ab-cd", so the third text finds no room. As the
    // buffer was just filled with '#', the NUL that ends the string must come from this call.
    EXPECT_EQ(wzstcat(f, -6, '-', 3, "ab", 2, "cd", 2, "ef", 2), 5);
    EXPECT_EQ(std::string(f), "ab-cd");
    EXPECT_EQ(wzstcat(f, 8, ',', 2, "a", 1, "b", 1), 3);
    EXPECT_EQ(std::string(f, 8), "a,b     ");
}

TEST(NarrowJustify, ModesAndAllBlank) {
    // Centring halves the spare room and rounds down: "AB" in 5 leaves 3, so it starts at 1 and
    // the odd blank goes right. Inner blanks count in the length, as "A B" gives 3. Mode 'x' moves
    // nothing but still reports length and start.
    struct Row { const char* in; int32_t mode; const char* out; int32_t len, start; } rows[] = {
        {"AB   ", 'C', " AB  ", 2, 1}, {"  AB ", 'r', "   AB", 2, 3}, {"  AB ", 'R', "   AB", 2, 3},
        {"  A B", 'l', "A B  ", 3, 0}, {" AB  ", 'x', " AB  ", 2, 1}, {"     ", 'L', "     ", 0, 0},
        {"ABCDE", 'C', "ABCDE", 5, 0}, {"A    ", 'c', "  A  ", 1, 2},
    };
    for (const Row& r : rows) {
        char t[6];
        std::memcpy(t, r.in, 6);
        // No row expects -9, so the all-blank row passes only if both zeros are really stored.
        int32_t len = -9, start = -9;
        wzstjls(t, 5, r.mode, &len, &start);
        EXPECT_EQ(std::string(t, 5), r.out) << r.in << " " << char(r.mode);
        EXPECT_EQ(len, r.len) << r.in;
        EXPECT_EQ(start, r.start) << r.in;
    }
    char t[] = "  AB ";
    wzstjls(t, 5, 'L', nullptr, nullptr);
    EXPECT_EQ(std::string(t), "AB   ");
}

TEST(NarrowQuotes, StripAndDequote) {
    // In the first row the outer quotes go and the inner pair becomes one, so 7 bytes shrink to 4.
    // In the fourth, the content a"" between the outer quotes becomes a".
    struct Row { const char* in; int32_t len; const char* out; int32_t want; } rows[] = {
        {"'it''s'", 7, "it's", 4}, {"''", 2, "", 0}, {"'", 1, "'", -1}, {"\"a\"\"\"", 5, "a\"", 2},
        {"'ab'", 4, "ab", 2},
    };
    for (const Row& r : rows) {
        char t[16];
        std::memcpy(t, r.in, static_cast<size_t>(r.len) + 1);
        EXPECT_EQ(wzstrpq(t, r.len), r.want) << r.in;
        // After -1 the text is left unchecked; just the return code counts.
        if (r.want >= 0) {
            EXPECT_STREQ(t, r.out) << r.in;
        }
    }
    EXPECT_EQ(wzstrpq(nullptr, 0), 0);
    // An opening quote is dropped even without a partner, but a closing quote of the other kind
    // stays, as in the row giving abc". Blanks are stripped both outside and inside the quotes.
    struct DRow { const char* in; const char* out; } drows[] = {
        {" 'abc' ", "abc"}, {"\"abc", "abc"}, {"'", ""}, {"  x  ", "x"}, {"' a b '", "a b"},
        {"'a''b'", "a''b"}, {"'abc\"", "abc\""}, {"", ""},
    };
    for (const DRow& d : drows) {
        // The call has to store a full 64-bit length: a 7 left in the upper half would make the
        // string below about 30 GB long.
        int64_t len = static_cast<int64_t>(std::strlen(d.in)) | (int64_t{0x7} << 32);   /* only the low 32 bits count */
        const char* p = qovcmp_dequote(d.in, &len);
        EXPECT_EQ(std::string(p, static_cast<size_t>(len)), d.out) << "[" << d.in << "]";
    }
}

TEST(NarrowTranslate, TablesThroughTheHostAnchor) {
    char out[4] = "zzz";
    // The table number is checked before the anchor, so 5 gives the bad-table status even while
    // the anchor is null.
    EXPECT_EQ(wztxxlt(5, "abc", out, 3), 0x8000200Au);
    EXPECT_EQ(wztxxlt(0, "abc", out, 3), QOV_S_UNSUPPORTED);   /* no anchor in this deliverable */
    unsigned char up[256], rot[256];
    for (int i = 0; i < 256; ++i) {
        up[i] = static_cast<unsigned char>((i >= 'a' && i <= 'z') ? i - 32 : i);
        // Shifts each byte up by one, with 255 wrapping to 0, so a result from this table is easy
        // to tell from upper-casing.
        rot[i] = static_cast<unsigned char>(i + 1);
    }
    // Zero-initialised, so the host routines start switched off and their pointers null; the first
    // translations therefore go through the tables.
    QovHostEncoding enc{};
    static QovsGlobalAnchor anchor{};
    std::memcpy(anchor.upcase, up, 256);
    for (int t = 0; t < 5; ++t) std::memcpy(anchor.xlate[t], t == 2 ? up : rot, 256);
    anchor.encoding = &enc;
    v_global_gcb_anchor = &anchor;
    EXPECT_EQ(wztxxlt(2, "abc", out, 3), QOV_OK);
    EXPECT_EQ(std::string(out, 3), "ABC");
    EXPECT_EQ(wztxxlt(4, "abc", out, 3), QOV_OK);
    EXPECT_EQ(std::string(out, 3), "bcd");
    EXPECT_EQ(wztxxlt(7, "abc", out, 3), 0x8000200Au);
    EXPECT_EQ(wzbcup("abc", "ABC", 3), 0);
    EXPECT_EQ(wzbcup("abd", "ABC", 3), 'D' - 'C');
    // The anchor holds a pointer to enc, so this switch takes effect at once. Table 3 would give
    // "bcd" by its table; "LLL" proves that the routine ran, and with mode 1.
    enc.useHostRoutines = 1;
    enc.wzstrlo = [](const char* s, int32_t n, char* d, int32_t, int32_t mode) -> int32_t {
        for (int32_t i = 0; i < n; ++i) d[i] = static_cast<char>(mode == 1 ? 'L' : '?');
        return 0;
    };
    EXPECT_EQ(wztxxlt(3, "abc", out, 3), QOV_OK);
    EXPECT_EQ(std::string(out, 3), "LLL");
    EXPECT_EQ(wztxxlt(4, "abc", out, 3), QOV_OK);   /* table 4 always by its table */
    EXPECT_EQ(std::string(out, 3), "bcd");
    // With host routines on, a null routine is reported as unsupported; there is no fallback to
    // the filled table 0.
    EXPECT_EQ(wztxxlt(0, "abc", out, 3), QOV_S_UNSUPPORTED);   /* routine missing */
    // enc is a local, so the anchor must not outlive this test. The EXPECT checks above do not
    // return early on failure, so this line is still reached.
    v_global_gcb_anchor = nullptr;
    char r[] = "a.b.c";
    wzstrnc(r, 5, '/', '.');
    EXPECT_EQ(std::string(r), "a/b/c");
    double d[3] = {0, 0, 7};
    vzfdl(d, 2, 1.5);
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], 1.5);
    EXPECT_EQ(d[2], 7);
}

TEST(NarrowNumbers, ToText) {
    char b[24];
    struct Row { int32_t v; const char* want; } rows[] = {{0, "0"}, {-5, "-5"}, {1234, "1234"},
                                                       {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
    for (const Row& r : rows) {
        // The digits carry no NUL, so the returned count sets the string length. The call runs
        // while the arguments are evaluated, before the constructor reads b.
        EXPECT_EQ(std::string(b, static_cast<size_t>(qovcmp_zitos(r.v, b))), r.want);
        EXPECT_EQ(std::string(b, static_cast<size_t>(wzcichr(r.v, b))), r.want);
    }
    // The sign takes a place too: -12 fits width 3 but not 2. INT64_MIN fills its 20 bytes exactly
    // and has no positive counterpart in 64 bits.
    struct LRow { int64_t v; int32_t w; const char* want; int32_t rc; } lrows[] = {
        {-5, 1, "*", -1}, {12, 4, "  12", 0}, {-12, 3, "-12", 0}, {-12, 2, "**", -1},
        {0, 1, "0", 0}, {123, 2, "**", -1}, {INT64_MIN, 20, "-9223372036854775808", 0},
    };
    for (const LRow& r : lrows) {
        std::memset(b, '#', sizeof b);
        EXPECT_EQ(qovcmp_zltos(r.v, b, r.w), r.rc) << r.v;
        EXPECT_EQ(std::string(b, static_cast<size_t>(r.w)), r.want) << r.v;
        EXPECT_EQ(b[r.w], '#');
    }
    char f[16];
    std::memset(f, '#', sizeof f);
    qovcmp_ils(42, 5, f);
    EXPECT_EQ(std::string(f, 6), "   42#");
    qovcmp_ils(-42, -5, f);
    EXPECT_EQ(std::string(f, 6), "-42  #");
    std::memset(f, '#', sizeof f);
    // Width 16 is out of range, and the field must stay untouched.
    qovcmp_ils(1, 16, f);
    EXPECT_EQ(f[0], '#');
}

TEST(NarrowNumbers, ParseWithSignsBlanksAndOverflow) {
    // In row 1, used is 2 blanks + sign + 2 digits = 5. With signs not allowed it stops before the
    // sign, at 2. The magnitude 9223372036854775808 overflows without a minus but is valid with
    // one. On overflow the digits still count as used, though a blank after them does not.
    struct Row { const char* t; int32_t len; int32_t sign; int32_t rc; int64_t value; int32_t used; } rows[] = {
        {"  -42xyz", 8, 1, 0, -42, 5},
        {"  -42xyz", 8, 0, -3, 0, 2},
        {"9223372036854775808", 19, 1, -4, 0, 19},
        {"-9223372036854775808", 20, 1, 0, INT64_MIN, 20},
        {"9223372036854775807", 19, 0, 0, INT64_MAX, 19},
        {"-9223372036854775809 ", 21, 1, -4, 0, 20},
        {"   ", 3, 1, -1, 0, 3},
        {"", 0, 1, -1, 0, 0},
        {"  x1", 4, 1, -1, 0, 2},
        {"+ 7", 3, 1, 0, 7, 3},
        {"-  ", 3, 1, -3, 0, 3},
        {"12 34", 5, 1, 0, 12, 2},
    };
    for (const Row& r : rows) {
        int32_t used = -99;
        int64_t value = -99;
        EXPECT_EQ(qovcmp_zstol(r.t, r.len, r.sign, &used, &value), r.rc) << "[" << r.t << "]";
        EXPECT_EQ(value, r.value) << "[" << r.t << "]";
        EXPECT_EQ(used, r.used) << "[" << r.t << "]";
    }
    int32_t used = -99;
    int64_t value = -99;
    // A negative length returns before either output is stored, unlike the other failures, which
    // set value to 0 and fill in used.
    EXPECT_EQ(qovcmp_zstol("12", -1, 1, &used, &value), -2);
    EXPECT_EQ(used, -99);
    EXPECT_EQ(value, -99);
}

}  // namespace

namespace {

/* The compare result by its definition, byte by byte. */
int32_t referencePadCompare(const std::string& l, const std::string& r, unsigned char pad) {
    size_t n = l.size() > r.size() ? l.size() : r.size();
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes from 0x80 up above the ASCII ones, even where char is signed.
        unsigned char a = i < l.size() ? static_cast<unsigned char>(l[i]) : pad;
        unsigned char b = i < r.size() ? static_cast<unsigned char>(r[i]) : pad;
        // Adding 1 keeps 0 free to mean equal, so a difference in the first byte gives 1 or -1.
        if (a != b) return a > b ? static_cast<int32_t>(i + 1) : -static_cast<int32_t>(i + 1);
    }
    return 0;
}

TEST(BlankPaddedCompare, WordScansAgreeWithTheByteDefinition) {
    // Texts over a small alphabet that includes the pad bytes, with lengths
    // across several words, so differences fall on every byte of a word.
    uint32_t seed = 12345;
    // The fixed seed makes a failing round repeatable. Unsigned arithmetic wraps by definition,
    // and the shift drops the low bits, which repeat in short cycles.
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 16; };
    // The three blanks make padding runs common, while 0x7f, 0x80 and 0xff would expose a signed
    // byte compare.
    const char alphabet[] = {' ', ' ', ' ', 'a', 'b', '\x7f', '\x80', '\xff', '*'};
    for (int round = 0; round < 20000; ++round) {
        std::string l, r;
        size_t ll = next() % 40, rl = next() % 40;
        for (size_t i = 0; i < ll; ++i) l.push_back(alphabet[next() % sizeof alphabet]);
        // Starting from a prefix of l gives long equal runs; two unrelated texts would mostly
        // differ within the first few bytes and never reach the later words.
        r = l.substr(0, rl < ll ? rl : ll);
        if (next() % 3 == 0 && !r.empty()) r[next() % r.size()] = alphabet[next() % sizeof alphabet];
        while (r.size() < rl) r.push_back(alphabet[next() % 3 == 0 ? next() % sizeof alphabet : 0]);
        const unsigned char pad = next() % 2 ? ' ' : '*';
        ASSERT_EQ(referencePadCompare(l, r, pad),
                  wzbcomp(l.data(), static_cast<int32_t>(l.size()), r.data(),
                          static_cast<int32_t>(r.size()), pad))
            << "'" << l << "' vs '" << r << "' pad '" << pad << "'";
        // wzstcom takes no pad argument and always pads with blanks, so it can be held against the
        // reference for that pad alone.
        if (pad == ' ') {
            ASSERT_EQ(referencePadCompare(l, r, pad),
                      wzstcom(l.data(), static_cast<int32_t>(l.size()), r.data(),
                              static_cast<int32_t>(r.size())));
        }
    }
}

TEST(NarrowStrip, WordScanAgreesWithTheByteDefinition) {
    for (int len = 0; len <= 70; ++len) {
        for (int keep = 0; keep <= len; ++keep) {
            std::string t(static_cast<size_t>(len), ' ');
            // Puts blanks at 1, 6, 11 and so on, so that a scan stopping at the first blank
            // instead of the last non-blank is caught.
            for (int i = 0; i < keep; ++i) t[static_cast<size_t>(i)] = (i % 5 == 1) ? ' ' : 'x';
            // Without this, keep = 2 would end in the blank at index 1 and the right answer would
            // be 1, not keep.
            if (keep > 0) t[static_cast<size_t>(keep - 1)] = 'x';
            ASSERT_EQ(keep, qovcmp_zstrip(t.data(), len)) << len << " " << keep;
            ASSERT_EQ(keep, wzstrip(t.data(), len)) << len << " " << keep;
        }
    }
}

}  // namespace
