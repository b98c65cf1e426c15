/*
** Tests of the kernel's wide formatter, the status texts by family, the
** catalogue registry and the handle's formatting operations.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_impl.h"
#include "testkit.h"

namespace {

// SetUp points this at the fixture's kernel and TearDown clears it, so the free variadic helpers
// F, S, Fcap, Flen and Scap work just while a Format test is running.
QovhKernel* gK = nullptr;   /* kernel of the running test, for the helpers */

/* Format with the arguments; the text, or "<status xxxxxxxx>" on failure. */
std::wstring F(const QOVChar* fmt, ...) {
    // Expected texts must stay below 512 characters. A longer one comes back as QOV_S_TOOSMALL, so
    // the row fails with a status string instead of a cut text.
    QOVChar buf[512];
    int64_t len = -1;
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = qovh_vformat(gK, fmt, 0, buf, 512, &len, ap);
    va_end(ap);
    if (st != QOV_OK) return L"<status " + std::to_wstring(st) + L">";
    // Comparing with wcslen catches a wrong length as well as a stray NUL inside the text. It has
    // to be EXPECT: ASSERT returns without a value, which does not compile in a function that
    // returns a string.
    EXPECT_EQ(static_cast<int64_t>(std::wcslen(buf)), len) << "outLen for " << fmt;
    return buf;
}

/* The status text of st with the arguments. */
std::wstring S(QovStatus code, ...) {
    // The arguments a status takes depend on the text behind its code, so the caller must pass
    // them in that text's order and exact types. The compiler checks nothing through the ellipsis.
    QOVChar buf[512];
    int64_t len = -1;
    va_list ap;
    va_start(ap, code);
    QovStatus st = qovh_vstatus(gK, code, buf, 512, &len, ap);
    va_end(ap);
    if (st != QOV_OK) return L"<status " + std::to_wstring(st) + L">";
    EXPECT_EQ(static_cast<int64_t>(std::wcslen(buf)), len);
    return buf;
}

/* Raw call for truncation checks. */
QovStatus Fcap(QOVChar* buf, int64_t cap, int64_t* outLen, const QOVChar* fmt, ...) {
    // Unlike F, this leaves the status, buffer and length to the caller, who can then pass a null
    // buffer, a null length pointer or a small capacity.
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = qovh_vformat(gK, fmt, 0, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

// The text is produced while the table is being built, so all formatting in a table is over before
// check() compares its first row.
struct Row {
    const char* what;       /* the format, for the failure message */
    std::wstring got;
    const QOVChar* expected;
};

/* A kernel without the message catalogue: these tests register their own. */
QovhKernelConfig withoutCatalogue() {
    // Value-initialised, so that noCatalogue is the one setting that departs from the defaults.
    // With a catalogue present, rows that expect the generic "Message 677 of group 151." could get
    // a real text.
    QovhKernelConfig cfg{};
    cfg.noCatalogue = 1;
    return cfg;
}

// googletest builds a new fixture for each test, so each has its own kernel and a catalogue
// registered by one test cannot reach another. The kernel is a member: it exists before SetUp and
// goes away after TearDown has cleared gK.
class Format : public ::testing::Test {
protected:
    qovt::Kernel k{withoutCatalogue()};
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test runs on a null
        // handle.
        ASSERT_NE(k.h, nullptr);
        gK = qovhK(k.h);
    }
    void TearDown() override { gK = nullptr; }
    // EXPECT carries on after a mismatch, so one run reports every bad row of the table.
    void check(const std::vector<Row>& rows) {
        for (const Row& r : rows) EXPECT_EQ(r.got, std::wstring(r.expected)) << "format " << r.what;
    }
};

/* Counted texts without a terminator. */
const QOVChar kWideNoNul[3] = {L'a', L'b', L'c'};
// The rows pass exactly the array sizes, 3 and 2, as precision. A formatter that looked for a NUL
// before applying the count would read past the end of these arrays.
const char kNarrowNoNul[2] = {'x', 'y'};

// Precision on a narrow text counts bytes and is applied before UTF-8 decoding: 4 bytes of
// "caf\xC3\xA9" end in a lone C3, which prints as U+00C3, the character with the byte's own value.
// Width counts decoded characters: the same five bytes make four characters, so %6hs adds two
// blanks. A negative * width aligns left, a precision of "." alone is 0, and "(null)" is cut by
// precision like any other text.
TEST_F(Format, TextDirectives) {
    check({
        {"%s", F(L"[%s]", L"wide"), L"[wide]"},
        {"%S", F(L"[%S]", L"wide"), L"[wide]"},
        {"%hs", F(L"[%hs]", "narrow"), L"[narrow]"},
        {"%hS", F(L"[%hS]", "narrow"), L"[narrow]"},
        {"%.*S no NUL", F(L"[%.*S]", 3, kWideNoNul), L"[abc]"},
        {"%.*hs no NUL", F(L"[%.*hs]", 2, kNarrowNoNul), L"[xy]"},
        {"%.*hS", F(L"[%.*hS]", 3, "hello"), L"[hel]"},
        {"%.*s stops at NUL", F(L"[%.*s]", 10, L"ab"), L"[ab]"},
        {"%*hs", F(L"[%*hs]", 5, "ab"), L"[   ab]"},
        {"%*hs negative", F(L"[%*hs]", -5, "ab"), L"[ab   ]"},
        {"%*.s", F(L"[%*.s]", 4, L"abc"), L"[    ]"},
        {"%-6s", F(L"[%-6s]", L"ab"), L"[ab    ]"},
        {"%6.2s", F(L"[%6.2s]", L"abcdef"), L"[    ab]"},
        {"%s null", F(L"[%s]", static_cast<const QOVChar*>(nullptr)), L"[(null)]"},
        {"%hs null", F(L"[%hs]", static_cast<const char*>(nullptr)), L"[(null)]"},
        {"%.*S null", F(L"[%.*S]", 2, static_cast<const QOVChar*>(nullptr)), L"[(n]"},
        {"%hs UTF-8", F(L"[%hs]", "caf\xC3\xA9"), L"[caf\u00E9]"},
        {"%6hs UTF-8 pads by characters", F(L"[%6hs]", "caf\xC3\xA9"), L"[  caf\u00E9]"},
        {"%hs bad byte", F(L"[%hs]", "a\xFF"), L"[a\u00FF]"},
        {"%.*hs cuts a sequence", F(L"[%.*hs]", 4, "caf\xC3\xA9"), L"[caf\u00C3]"},
        {"%c", F(L"[%c]", static_cast<int>(L'\u00E9')), L"[\u00E9]"},
        {"%hc", F(L"[%hc]", 'A'), L"[A]"},
        {"%3c", F(L"[%3c]", static_cast<int>(L'x')), L"[  x]"},
    });
}

// The sign takes part in a zero-padded width, so %05d of -42 is "-0042" and not "-00042". %hd
// keeps the low 16 bits, turning 65535 into -1. %.0d of 0 prints no digit at all, and %#x puts no
// prefix on 0. The l rows pass values such as 5000000000L, so they rely on a 64-bit long.
TEST_F(Format, IntegerDirectives) {
    check({
        {"%d", F(L"%d", -42), L"-42"},
        {"%d min", F(L"%d", INT32_MIN), L"-2147483648"},
        {"%i", F(L"%i", 7), L"7"},
        {"%3i", F(L"[%3i]", 5), L"[  5]"},
        {"%-3i", F(L"[%-3i]", 5), L"[5  ]"},
        {"%+d", F(L"%+d", 5), L"+5"},
        {"% d", F(L"% d", 5), L" 5"},
        {"%05d", F(L"%05d", -42), L"-0042"},
        {"%.3d", F(L"%.3d", 7), L"007"},
        {"%.0d of 0", F(L"[%.0d]", 0), L"[]"},
        {"%u", F(L"%u", 4294967295u), L"4294967295"},
        {"%x", F(L"%x", 255), L"ff"},
        {"%X", F(L"%X", 255), L"FF"},
        {"%#x", F(L"%#x", 255), L"0xff"},
        {"%#x of 0", F(L"%#x", 0), L"0"},
        {"%o", F(L"%o", 8), L"10"},
        {"%#o", F(L"%#o", 8), L"010"},
        {"%08X", F(L"%08X", 0xBEEFu), L"0000BEEF"},
        {"%08X negative", F(L"%08X", -1), L"FFFFFFFF"},
        {"%8x", F(L"[%8x]", 0xABCu), L"[     abc]"},
        {"%li", F(L"%li", static_cast<long>(INT64_MIN)), L"-9223372036854775808"},
        {"%ld", F(L"%ld", 5000000000L), L"5000000000"},
        {"%lli", F(L"%lli", -5000000000LL), L"-5000000000"},
        {"%lld", F(L"%lld", INT64_MAX), L"9223372036854775807"},
        {"%lu", F(L"%lu", UINT64_MAX), L"18446744073709551615"},
        {"%llu", F(L"%llu", 10000000000ULL), L"10000000000"},
        {"%lx", F(L"%lx", 0x1234567890ULL), L"1234567890"},
        {"%llx", F(L"%llx", 0xDEADBEEFCAFEULL), L"deadbeefcafe"},
        {"%llX", F(L"%llX", 0xDEADBEEFCAFEULL), L"DEADBEEFCAFE"},
        {"%16llx", F(L"[%16llx]", 0xABCDEFULL), L"[          abcdef]"},
        {"%hd", F(L"%hd", 65535), L"-1"},
        {"%p", F(L"%p", reinterpret_cast<void*>(0x1234)), L"0x1234"},
        {"%p null", F(L"%p", static_cast<void*>(nullptr)), L"0x0"},
    });
}

// %.0f of 2.5 is an exact tie and goes to the even digit, 2. Infinity ignores the zero flag and is
// padded with blanks. 1e22 is exactly representable as a double, so its digits can be compared in
// full.
TEST_F(Format, FloatingPointDirectives) {
    check({
        {"%f", F(L"%f", 1.5), L"1.500000"},
        {"%.3f", F(L"%.3f", 3.14159), L"3.142"},
        {"%.0f", F(L"%.0f", 2.5), L"2"},
        {"%20g", F(L"[%20g]", 1e-5), L"[               1e-05]"},
        {"%-8.1f", F(L"[%-8.1f]", 1.0), L"[1.0     ]"},
        {"%010.2f", F(L"%010.2f", -3.5), L"-000003.50"},
        {"%+.1f", F(L"%+.1f", 2.0), L"+2.0"},
        {"%e", F(L"%e", 12345.678), L"1.234568e+04"},
        {"%E", F(L"%E", 12345.678), L"1.234568E+04"},
        {"%g", F(L"%g", 0.5), L"0.5"},
        {"%g large", F(L"%g", 1234567.0), L"1.23457e+06"},
        {"%G", F(L"%G", 1e-10), L"1E-10"},
        {"%#g", F(L"%#g", 1.0), L"1.00000"},
        {"%.17g", F(L"%.17g", 0.1), L"0.10000000000000001"},
        {"%f infinity", F(L"[%08f]", 1.0 / 0.0), L"[     inf]"},
        {"%.0f large", F(L"%.0f", 1e22), L"10000000000000000000000"},
    });
    /* Precisions past every digit a double has: the rest are zeros, exactly placed. */
    QOVChar buf[1400];
    int64_t len = 0;
    ASSERT_EQ(Fcap(buf, 1400, &len, L"%.1200f|", 0.5), QOV_OK);
    // "0." gives 2 characters, the precision 1200 and the bar 1, hence 1203. The 5 is the first of
    // the 1200 decimals, which leaves 1199 zeros. The bar shows that text after the padding lands
    // in the right place.
    EXPECT_EQ(len, 1203);
    EXPECT_EQ(std::wstring(buf), L"0.5" + std::wstring(1199, L'0') + L"|");
    ASSERT_EQ(Fcap(buf, 1400, &len, L"%.1200E", -1.0), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"-1." + std::wstring(1200, L'0') + L"E+00");
    ASSERT_EQ(Fcap(buf, 1400, &len, L"%.1200g", 0.25), QOV_OK);
    // %g drops trailing zeros, so the huge precision does not lengthen the text.
    EXPECT_EQ(std::wstring(buf), L"0.25");
    /* Only the stored part of a huge field costs anything. */
    EXPECT_EQ(Fcap(buf, 8, &len, L"%.100000000f", 1.0), QOV_S_TOOSMALL);
    // One digit, the point and 100000000 decimals. The buffer of 8 holds the first 7 characters
    // and the terminator, while the length still reports the whole text.
    EXPECT_EQ(len, 100000002);
    EXPECT_EQ(std::wstring(buf), L"1.00000");
}

// A directive the formatter does not know is copied as it stands and consumes no argument: in
// "%y%d" the 9 is still there for %d. %n falls under the same rule. The row passes no pointer for
// it, so a formatter that obeyed it would write through a garbage address.
TEST_F(Format, PercentSeverityAndUnknownDirectives) {
    check({
        {"%%", F(L"100%%"), L"100%"},
        {"%1z", F(L"%1zfailed"), L"ERROR: failed"},
        {"%2z", F(L"%2zcareful"), L"WARNING: careful"},
        {"%3z", F(L"%3zfyi"), L"NOTE: fyi"},
        {"%4z unknown", F(L"%4zx"), L"%4zx"},
        {"%z unknown", F(L"%zx"), L"%zx"},
        {"%q unknown", F(L"a%qb"), L"a%qb"},
        {"%n never writes", F(L"a%nb"), L"a%nb"},
        {"unknown takes no argument", F(L"%y%d", 9), L"%y9"},
        {"trailing %", F(L"abc%"), L"abc%"},
        {"trailing %5", F(L"abc%5"), L"abc%5"},
        {"mixed", F(L"%3z%hs: %d of %s", "x", 3, L"y"), L"NOTE: x: 3 of y"},
    });
}

/* The Part's example: "Machine%d" given with length 9 inside a longer text. */
QovStatus Flen(QOVChar* buf, int64_t cap, int64_t* outLen, const QOVChar* fmt, int64_t fmtLen, ...) {
    // va_start needs the last named parameter, which is why the format length comes right before
    // the ellipsis here.
    va_list ap;
    va_start(ap, fmtLen);
    QovStatus st = qovh_vformat(gK, fmt, fmtLen, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

TEST_F(Format, FormatLengthLimitsTheFormat) {
    QOVChar buf[512];
    int64_t len = 0;
    // The first 9 characters are "Machine%d". The rest of the format, with its second %d, is out
    // of reach, so 99 is left unread.
    EXPECT_EQ(Flen(buf, 512, &len, L"Machine%dXYZ%d", 9, 7, 99), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"Machine7");
    EXPECT_EQ(len, 8);
    /* A length that ends inside a directive prints that piece as it stands. */
    EXPECT_EQ(Flen(buf, 512, &len, L"ab%08X", 5, 1u), QOV_OK);
    // Five characters end before the X, so "%08" is no complete directive and is printed
    // literally, leaving the argument unused.
    EXPECT_EQ(std::wstring(buf), L"ab%08");
    /* 0 and negative lengths mean up to the terminator. */
    EXPECT_EQ(Flen(buf, 512, &len, L"n=%d", -1, 4), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"n=4");
}

// The capacity counts the terminator. "abc" and "defgh" make 8 characters, so 9 is the smallest
// capacity that fits, 8 loses the "h", and 1 leaves room for the terminator alone.
TEST_F(Format, TruncationKeepsTerminatorAndFullLength) {
    struct Case {
        int64_t cap;
        QovStatus status;
        const QOVChar* stored;
    };
    const Case cases[] = {
        {9, QOV_OK, L"abcdefgh"},       /* exact fit */
        {8, QOV_S_TOOSMALL, L"abcdefg"},
        {5, QOV_S_TOOSMALL, L"abcd"},
        {1, QOV_S_TOOSMALL, L""},
    };
    for (const Case& c : cases) {
        QOVChar buf[16];
        // The filler makes an overrun visible: buf[cap] must still be '#' after the call. The
        // largest capacity is 9, so that index stays inside the 16 elements.
        for (QOVChar& ch : buf) ch = L'#';
        int64_t len = -1;
        EXPECT_EQ(Fcap(buf, c.cap, &len, L"abc%s", L"defgh"), c.status) << "cap " << c.cap;
        EXPECT_EQ(std::wstring(buf), std::wstring(c.stored)) << "cap " << c.cap;
        EXPECT_EQ(len, 8) << "cap " << c.cap;
        EXPECT_EQ(buf[c.cap], L'#') << "wrote past cap " << c.cap;
    }
    /* Measuring: no room at all, null buffer. */
    int64_t len = -1;
    // A null buffer is accepted with capacity 0, and the status is still QOV_S_TOOSMALL. The
    // length is what the caller wants: 10 for the field, 1 for the bar and 3 for "xyz" make 14.
    EXPECT_EQ(Fcap(nullptr, 0, &len, L"%10d|%hs", 1, "xyz"), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 14);
    /* A wide field cut early still counts in full. */
    QOVChar small[4];
    EXPECT_EQ(Fcap(small, 4, &len, L"%1000000d", 5), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 1000000);
    // The field is right-aligned, so the three characters that fit are padding and the 5 itself is
    // cut.
    EXPECT_EQ(std::wstring(small), L"   ");
    /* The length pointer may be null. */
    EXPECT_EQ(Fcap(small, 4, nullptr, L"ok"), QOV_OK);
}

// A null buffer is an error as soon as the capacity is positive. With capacity 0 it is a measuring
// call, as the truncation test shows.
TEST_F(Format, BadArgumentsAreRefused) {
    QOVChar buf[8];
    int64_t len = -1;
    EXPECT_EQ(Fcap(buf, 8, &len, nullptr), QOV_S_BADARG);
    EXPECT_EQ(Fcap(nullptr, 8, &len, L"x"), QOV_S_BADARG);
}

/* ------------------------------------------------------- Status texts */

TEST_F(Format, StatusTextsOfEachFamily) {
    // Codes with an entry give their own text, and the others fall back to a generic text of their
    // family that carries the code or message number. Arguments follow the text: 42ULL is passed
    // twice because it is printed in decimal and in hexadecimal, "42 (0x2A)". Counted names take
    // an int before the text, so 18 cuts "OSENV.YXU_RNG_SEEDjunk" before "junk". The generator
    // name is narrow in the announcement but wide in the other rows.
    check({
        {"success", S(QOV_OK), L"Success."},
        {"kernel no memory", S(QOV_S_NOMEM), L"Memory could not be allocated."},
        {"kernel bad argument", S(QOV_S_BADARG), L"A required argument is missing or invalid."},
        {"kernel unknown", S(0x803FC777u), L"Unknown kernel status 0x803FC777."},
        {"sink refused", S(QOV_S_SINKREFUSED), L"The line sink could not be attached."},
        {"file not found", S(0x80BFE801u), L"File not found."},
        {"directory not found", S(0x80BFE802u), L"Directory not found."},
        {"authorization", S(0x80BFE803u), L"Insufficient authorization."},
        {"file locked", S(0x80BFE807u), L"File locked by another user."},
        {"end of file", S(0x80BFE80Au), L"End of file."},
        {"path too long", S(0x80BFE812u), L"Path too long."},
        {"host error", S(0x80BFE815u), L"Host-specific error."},
        {"pipe returned", S(0x80BFE82Fu), L"Pipe command returned an error."},
        {"file code without meaning", S(0x80BFE82Cu), L"File service status 0x80BFE82C."},
        {"file code past the table", S(0x80BFE830u), L"File service status 0x80BFE830."},
        {"random never initialised", S(0x8C7FE80Au), L"The random-number stream was never initialised."},
        {"random stream limit", S(0x8C7FE81Cu, 1024ULL, 1023ULL, L"SUBKEY32"),
         L"The stream number 1024 is above the limit 1023 of the generator SUBKEY32."},
        {"random seed mapped", S(0x8C7FE818u, 4294967295ULL, L"MT64", 2147483648ULL, 2147483648ULL, 1.5),
         L"Seeds go up to 4294967295: the generator MT64 uses the seed 2147483648 (0x80000000) "
         L"in place of the seed asked for, 1.5."},
        {"random announcement", S(0x8C7FE829u, "Mersenne twister", 42ULL, 42ULL),
         L"Random numbers from Mersenne twister with the seed 42 (0x2A)."},
        {"setting not an integer",
         S(0x8C7FE8C8u, 2, L"4x--", 18, L"OSENV.YXU_RNG_SEEDjunk", -9007199254740992LL, 9007199254740992LL),
         L"The value '4x' of the setting OSENV.YXU_RNG_SEED is not an integer from "
         L"-9007199254740992 to 9007199254740992."},
        {"limit reached", S(0x8C7FE8CAu, 24, L"OSENV.YXU_RNG_NOTE_LIMIT"),
         L"The limit OSENV.YXU_RNG_NOTE_LIMIT has been reached; messages it counts are no longer written."},
        {"random without table entry", S(0x8C7FE8FFu), L"Random-number library status 0x8C7FE8FF."},
        {"supervisor", S(0x8000200Au), L"Host status 0x8000200A."},
        {"second group", S(0x84BFC804u), L"Message 4 of the grid message group."},
        {"catalogue without catalogue", S(0x84BFF801u + 676), L"Message 677 of group 151."},
        {"not a failure", S(5u), L"Status 0x00000005."},
    });
}

TEST_F(Format, EveryNamedStatusHasItsOwnText) {
    const QovStatus kernelCodes[] = {QOV_S_NOMEM, QOV_S_FAILED, QOV_S_UNSUPPORTED, QOV_S_BADARG,
                                     QOV_S_TIMEOUT, QOV_S_GAVEUP, QOV_S_EOD, QOV_S_NOMSG,
                                     QOV_S_OTHERTYPE, QOV_S_TOOSMALL, QOV_S_NOTSET, QOV_S_NOLANG,
                                     QOV_S_SINKREFUSED};
    // Holds 13 kernel texts followed by 45 file texts (47 codes less the two skipped). An index in
    // a failure message below 13 is therefore a position in kernelCodes, and index 13 is k = 0.
    std::vector<std::wstring> seen;
    for (QovStatus c : kernelCodes) seen.push_back(S(c));
    for (uint32_t k = 0; k <= 0x2E; ++k) {
        if (k == 0x2B || k == 0x2C) continue;   /* no meaning of their own */
        seen.push_back(S(QOV_FAMILY_IOE + 1 + k));
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        // The lower-case "status 0x" is the mark of the fallback texts, such as "File service
        // status 0x80BFE82C.". A code that lost its table entry is caught here.
        EXPECT_EQ(seen[i].find(L"status 0x"), std::wstring::npos) << "generic text: " << i;
        // S is called without arguments for these codes, so their texts must not contain
        // directives.
        EXPECT_EQ(seen[i].find(L'%'), std::wstring::npos) << "unformatted directive: " << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[i], seen[j]) << i << " and " << j;
    }
}

// outLen comes last among the named parameters so that va_start can use it. The message arguments,
// if any, follow it.
QovStatus Scap(QovStatus code, QOVChar* buf, int64_t cap, int64_t* outLen, ...) {
    va_list ap;
    va_start(ap, outLen);
    QovStatus st = qovh_vstatus(gK, code, buf, cap, outLen, ap);
    va_end(ap);
    return st;
}

// One text is fixed and the other has the code formatted into it, and both obey the same cutting
// rule. A capacity of 6 keeps 5 characters, and the length stays that of the full text, 15 and 23.
TEST_F(Format, StatusTextIsCutLikeAFormat) {
    QOVChar buf[6];
    int64_t len = -1;
    EXPECT_EQ(Scap(0x80BFE801u, buf, 6, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(std::wstring(buf), L"File ");
    EXPECT_EQ(len, 15);
    EXPECT_EQ(Scap(0x8000200Au, buf, 6, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(std::wstring(buf), L"Host ");
    EXPECT_EQ(len, 23);
}

/* ------------------------------------------------------- Catalogue */

/* A catalogue of the test's own: GetQOVMessage at +80, a few messages. */
struct FakeCatalogue {
    // rec must stay the first member, because fakeGetMessage turns the record pointer it receives
    // back into the whole structure.
    ExtensionRec rec;
    void* words[1];
    // Starts at 0, a number no fake message uses, so 0 means this catalogue has not been
    // consulted.
    int32_t asked;   /* last number asked for */
};

// types says how the arguments are read. One directive can need several letters: "%.*s" goes with
// "fs*", where f is the 64-bit count. A null types leaves the reading to the directives.
struct FakeMessage {
    int32_t n;
    const QOVChar* text;
    const char* types;
};

const FakeMessage kFakeMessages[] = {
    {1, L"Memory allocation failed for %lli bytes.", "m"},
    {3, L"The Quvirel extension %.*s cannot be loaded.", "fs*"},
    {5, L"The format of the exported item store (version %hs (EX:%d)) is not supported.", "hi"},
    {10, L"A duplicate COUNTERPARTYID '%.*hs' was found.", "fh*"},
    {882, L"The operation failed with status code: 0x%08X, error message: %.*s.", "ifs*"},
    {900, L"Value %g.", "d"},
    {901, L"Wrong letter %s then %d.", "ii"},     /* a text directive given an integer letter */
    {902, L"Short of letters %d %d.", "i"},
    {903, L"No letters %d.", nullptr},             /* no type string: the directives decide */
};

// Stands in for the catalogue's lookup. The number is recorded before the search, so misses leave
// a trace too. On a miss the text is set to null and *types is left untouched, so the caller has
// to go by the status.
QovStatus fakeGetMessage(ExtensionRec* rec, int32_t n, const QOVChar** text, const char** types) {
    if (rec == nullptr) return QOV_S_BADARG;
    reinterpret_cast<FakeCatalogue*>(rec)->asked = n;
    for (const FakeMessage& m : kFakeMessages) {
        if (m.n == n) {
            *text = m.text;
            if (types != nullptr) *types = m.types;
            return QOV_OK;
        }
    }
    *text = nullptr;
    return QOV_S_NOMSG;
}

// The kernel calls through the registered record itself, as the changes in asked show, so the
// structure must stay in place for as long as messages may be looked up.
FakeCatalogue makeCatalogue() {
    FakeCatalogue c{};
    c.rec.tag = QOV_TAG_NEVO;
    c.words[0] = reinterpret_cast<void*>(&fakeGetMessage);
    // The lookup pointer has to sit 80 bytes into the record. If ExtensionRec changes size, this
    // stops the build instead of letting the kernel call through a wrong word.
    static_assert(offsetof(FakeCatalogue, words) == 80);
    return c;
}

// Message numbers are plain offsets from the family base, so msg(1) without a catalogue reads
// "Message 1 of group 151.".
constexpr QovStatus msg(int32_t n) { return QOV_FAMILY_CATALOGUE + static_cast<QovStatus>(n); }

// The type letters, not the directives, decide how arguments are fetched. In message 901 the
// letter i does not suit %s, so the directive is printed as it stands, yet its argument 1 is
// consumed and %d gets 2. Message 902 has a single letter, so its second %d stays literal. The
// value 2^40 in message 1 shows that m reads 64 bits.
TEST_F(Format, CatalogueMessagesAreFilledByTheirTypes) {
    FakeCatalogue cat = makeCatalogue();
    ASSERT_EQ(qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, &cat.rec), QOV_OK);
    check({
        {"1 m", S(msg(1), static_cast<int64_t>(1) << 40), L"Memory allocation failed for 1099511627776 bytes."},
        {"3 fs*", S(msg(3), static_cast<int64_t>(6), L"dorvexTAIL"),
         L"The Quvirel extension dorvex cannot be loaded."},
        {"5 hi", S(msg(5), "7.1", 3), L"The format of the exported item store (version 7.1 (EX:3)) is not supported."},
        {"10 fh*", S(msg(10), static_cast<int64_t>(4), "C001xx"), L"A duplicate COUNTERPARTYID 'C001' was found."},
        {"882 ifs*", S(msg(882), 0x80BFE801u, static_cast<int64_t>(14), L"File not found."),
         L"The operation failed with status code: 0x80BFE801, error message: File not found."},
        {"900 d", S(msg(900), 2.5), L"Value 2.5."},
        {"901 mismatch printed as it stands", S(msg(901), 1, 2), L"Wrong letter %s then 2."},
        {"902 letters run out", S(msg(902), 1, 2), L"Short of letters 1 %d."},
        {"903 untyped", S(msg(903), 4), L"No letters 4."},
        {"missing message", S(msg(1031)), L"Message 1031 of group 151."},
    });
    // Elements of a braced list are evaluated in order, so the last row asked last. The catalogue
    // was consulted for 1031, and its refusal led to the generic text.
    EXPECT_EQ(cat.asked, 1031);

    /*
    ** The letter f reads the count as 64 bits: 2^32 + 3 is a count beyond the
    ** text, which then prints to its NUL (read as an int it would have been 3).
    */
    EXPECT_EQ(S(msg(3), (static_cast<int64_t>(1) << 32) | 3, L"abcdef"),
              L"The Quvirel extension abcdef cannot be loaded.");

    /* Unregistering brings the generic text back. */
    ASSERT_EQ(qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, nullptr), QOV_OK);
    EXPECT_EQ(S(msg(1), static_cast<int64_t>(8)), L"Message 1 of group 151.");
}

TEST_F(Format, CatalogueRegistrationChecksItsArguments) {
    FakeCatalogue cat = makeCatalogue();
    EXPECT_EQ(qovh_register_catalogue(nullptr, QOV_CATALOGUE_GROUP, &cat.rec), QOV_S_BADARG);
    EXPECT_EQ(qovh_register_catalogue(k.h, -1, &cat.rec), QOV_S_BADARG);
    FakeCatalogue empty{};
    // An all-zero record, with neither tag nor lookup function, is refused.
    EXPECT_EQ(qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, &empty.rec), QOV_S_BADARG);
    /* Another group does not answer group 151. */
    ASSERT_EQ(qovh_register_catalogue(k.h, 152, &cat.rec), QOV_OK);
    // The record is now registered, but under 152, so a message of group 151 must not reach it.
    EXPECT_EQ(S(msg(1), static_cast<int64_t>(8)), L"Message 1 of group 151.");
    /* Re-registering a group replaces its record. */
    FakeCatalogue second = makeCatalogue();
    ASSERT_EQ(qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, &cat.rec), QOV_OK);
    ASSERT_EQ(qovh_register_catalogue(k.h, QOV_CATALOGUE_GROUP, &second.rec), QOV_OK);
    EXPECT_EQ(S(msg(900), 1.0), L"Value 1.");
    EXPECT_EQ(second.asked, 900);
    // Still 0 although cat was registered twice: group 152 was not consulted for message 1, and
    // second had replaced cat under group 151 before message 900 was asked for.
    EXPECT_EQ(cat.asked, 0);
}

/* ------------------------------------------------------- Handle operations */

/* A pool of the test's own that counts its live blocks. */
struct CountingPool {
    // Must stay the first member: the callbacks receive a QOVPool* and cast it back to the
    // CountingPool around it.
    QOVPool pool;
    int live = 0;
    int allocs = 0;
    CountingPool() : pool{} {
        // Lambdas without captures convert to the plain function pointers the pool holds, so their
        // state has to come in through p. malloc does not clear the block, so the terminator the
        // tests rely on must be written by the formatter.
        pool.alloc = [](QOVPool* p, uint64_t size, uint32_t) -> void* {
            auto* c = reinterpret_cast<CountingPool*>(p);
            c->live++;
            c->allocs++;
            return std::malloc(size);
        };
        pool.free = [](QOVPool* p, void* block) -> QovStatus {
            // Freeing null is allowed and must not lower the count, or live would no longer match
            // the blocks handed out.
            if (block != nullptr) reinterpret_cast<CountingPool*>(p)->live--;
            std::free(block);
            return QOV_OK;
        };
    }
};

// The handle's operations take a va_list. This wrapper and the three after it turn a variadic call
// into one, each ending its named parameters with the one va_start uses.
QovStatus Capture(QOVHandle* h, QOVCapture* out, const QOVChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = h->capture(h, out, fmt, ap);
    va_end(ap);
    return st;
}
QovStatus RenderFmt(QOVHandle* h, QOVLocaleRef* ref, QOVCapture* out, const QOVChar* fmt,
                    int64_t fmtLen, ...) {
    va_list ap;
    va_start(ap, fmtLen);
    QovStatus st = h->renderFmt(h, ref, out, fmt, fmtLen, ap);
    va_end(ap);
    return st;
}
QovStatus FormatBuff(QOVHandle* h, QOVLocaleRef* ref, QOVChar* buf, int64_t cap, int64_t* len,
                     const QOVChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    QovStatus st = h->formatBuff(h, ref, fmt, 0, buf, cap, len, 0, ap);
    va_end(ap);
    return st;
}
QovStatus StatusBuff(QOVHandle* h, QOVLocaleRef* ref, QovStatus code, QOVChar* buf, int64_t cap,
                     int64_t* len, ...) {
    va_list ap;
    va_start(ap, len);
    QovStatus st = h->statusBuff(h, ref, code, buf, cap, len, ap);
    va_end(ap);
    return st;
}

// All captures name the counting pool, so their blocks can be counted and must be given back to
// it. The length excludes the terminator: "n=42" is 4.
TEST_F(Format, CaptureRenderAndRenderFmtRoundTrip) {
    CountingPool pool;
    QOVCapture a{nullptr, 0, &pool.pool};
    ASSERT_EQ(Capture(k.h, &a, L"%hs=%d", "n", 42), QOV_OK);
    EXPECT_EQ(std::wstring(a.text), L"n=42");
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.pool, &pool.pool);

    /* Longer than the formatter's scratch: formatted again into the pool block. */
    QOVCapture big{nullptr, 0, &pool.pool};
    // A va_list that has been read cannot be read again, so the second pass needs its own copy of
    // the arguments. The length is 700 + 1 + 3 = 704, and the 7 is the last character of its
    // field, at index 699.
    ASSERT_EQ(Capture(k.h, &big, L"%700d|%s", 7, L"end"), QOV_OK);
    EXPECT_EQ(big.length, 704);
    EXPECT_EQ(std::wstring(big.text).substr(699), L"7|end");

    QOVCapture copy{nullptr, 0, &pool.pool};
    ASSERT_EQ(k.h->render(k.h, nullptr, &a, &copy), QOV_OK);
    // render makes a separate block, so the source and the copy are freed independently below.
    EXPECT_NE(copy.text, a.text);
    EXPECT_EQ(std::wstring(copy.text), L"n=42");
    EXPECT_EQ(copy.length, 4);

    QOVCapture r{nullptr, 0, &pool.pool};
    // Seven characters cover exactly "%s/%08X", so " and more" is left out. The result is "id/"
    // plus eight digits, 11 characters.
    ASSERT_EQ(RenderFmt(k.h, nullptr, &r, L"%s/%08X and more", 7, L"id", 0xABCu), QOV_OK);
    EXPECT_EQ(std::wstring(r.text), L"id/00000ABC");
    EXPECT_EQ(r.length, 11);

    // One block per capture: any scratch block taken from the pool on the way must have been
    // returned by now.
    EXPECT_EQ(pool.live, 4);
    for (QOVCapture* c : {&a, &big, &copy, &r}) pool.pool.free(&pool.pool, c->text);
    EXPECT_EQ(pool.live, 0);
}

// With a null pool in the capture, the block comes from ownPool. The field stays null afterwards,
// so the caller cannot find the owner through c.pool and has to free the text through the kernel's
// pool.
TEST_F(Format, CaptureUsesTheKernelsOwnPoolByDefault) {
    QovhKernel* kk = qovhK(k.h);
    ASSERT_NE(kk->ownPool, nullptr);
    QOVCapture c{nullptr, 0, nullptr};
    ASSERT_EQ(Capture(k.h, &c, L"%3zdone"), QOV_OK);
    EXPECT_EQ(std::wstring(c.text), L"NOTE: done");
    EXPECT_EQ(c.pool, nullptr);
    QOVCapture copy{nullptr, 0, nullptr};
    ASSERT_EQ(k.h->render(k.h, nullptr, &c, &copy), QOV_OK);
    EXPECT_EQ(std::wstring(copy.text), L"NOTE: done");
    EXPECT_EQ(kk->ownPool->free(kk->ownPool, c.text), QOV_OK);
    EXPECT_EQ(kk->ownPool->free(kk->ownPool, copy.text), QOV_OK);
}

TEST_F(Format, CaptureFailuresAreStatuses) {
    CountingPool pool;
    // Replaces the counting allocator with one that fails, to show that running out of memory is
    // reported as a status and leaves the capture's text null.
    pool.pool.alloc = [](QOVPool*, uint64_t, uint32_t) -> void* { return nullptr; };
    QOVCapture c{nullptr, 0, &pool.pool};
    EXPECT_EQ(Capture(k.h, &c, L"x"), QOV_S_NOMEM);
    EXPECT_EQ(c.text, nullptr);
    EXPECT_EQ(Capture(k.h, nullptr, L"x"), QOV_S_BADARG);
    EXPECT_EQ(Capture(k.h, &c, nullptr), QOV_S_BADARG);
    // A null text with a length of 3 contradicts itself, and render must refuse it before copying.
    QOVCapture bad{nullptr, 3, nullptr};
    QOVCapture out{nullptr, 0, nullptr};
    EXPECT_EQ(k.h->render(k.h, nullptr, &bad, &out), QOV_S_BADARG);
}

// The owner field ties the locale to this handle, and the next test depends on it: a locale with
// another owner is refused.
TEST_F(Format, DefaultLocaleRecord) {
    QOVDefaultLocale* d = k.h->defaultLocale;
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->locale, nullptr);
    EXPECT_EQ(d->locale->owner, k.h);
    EXPECT_EQ(std::wstring(d->locale->name), L"en_US");
    EXPECT_EQ(d->sessionEncoding, QOV_ENC_UTF8);
}

// A null reference, a reference without a locale and the kernel's own locale are all accepted. A
// locale owned by something else gives QOV_S_BADARG from both operations.
TEST_F(Format, FormatBuffAndStatusBuffCheckTheLocale) {
    QOVChar buf[64];
    int64_t len = -1;
    QOVLocaleRef none{nullptr, nullptr};
    QOVLocaleRef mine{k.h->defaultLocale->locale, nullptr};
    EXPECT_EQ(FormatBuff(k.h, nullptr, buf, 64, &len, L"Machine%d", 3), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"Machine3");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(FormatBuff(k.h, &none, buf, 64, &len, L"%.3f", 0.5), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"0.500");
    EXPECT_EQ(FormatBuff(k.h, &mine, buf, 64, &len, L"%s", L"ok"), QOV_OK);
    EXPECT_EQ(std::wstring(buf), L"ok");

    // Has the default locale's name and encoding but another owner. The owner is merely the
    // structure's own address, good for comparing and not usable as a handle.
    QOVLocale foreign{0x6c636f6cu, QOV_ENC_UTF8, reinterpret_cast<QOVHandle*>(&foreign), L"en_US"};
    QOVLocaleRef theirs{&foreign, nullptr};
    EXPECT_EQ(FormatBuff(k.h, &theirs, buf, 64, &len, L"x"), QOV_S_BADARG);
    EXPECT_EQ(StatusBuff(k.h, &theirs, QOV_S_NOMEM, buf, 64, &len), QOV_S_BADARG);

    EXPECT_EQ(StatusBuff(k.h, &mine, 0x8C7FE81Cu, buf, 64, &len, 2000ULL, 1023ULL, L"RANUNI"), QOV_S_TOOSMALL);
    // The full text has 71 characters and the buffer holds 63 plus the terminator. The second
    // call, with room for 128, passes the arguments afresh and gets the whole text.
    EXPECT_EQ(len, 71);
    QOVChar wide[128];
    EXPECT_EQ(StatusBuff(k.h, nullptr, 0x8C7FE81Cu, wide, 128, &len, 2000ULL, 1023ULL, L"RANUNI"), QOV_OK);
    EXPECT_EQ(std::wstring(wide), L"The stream number 2000 is above the limit 1023 of the generator RANUNI.");
}

}  // namespace
