/*
** Named settings: text to integer, typed reads through the text form, word
** lookup, the limit counter, short buffers and the session encoding.
*/
#include "qovnr.h"
#include "rtest.h"

namespace {

using Settings = rtest::Env;

// The last row pins the upper edge: 2^53 itself is accepted, since only a larger value counts as
// too large. The long negative row expects the same result as text that is no number.
TEST_F(Settings, TextToInteger) {
    const int64_t bad = QOVNR_NOT_A_NUMBER;
    struct Case { const wchar_t* text; int64_t want; } cases[] = {
        {L"  -42", -42}, {L"42.000 ", 42}, {L"+7", 7}, {L"42.", 42}, {L"0", 0},
        {L"42.5", bad}, {L"4x", bad}, {L"", bad}, {L"-", bad}, {L"4 2", bad},
        {L"99999999999999999999", -bad}, {L"-99999999999999999999", bad},
        {L"9007199254740992", 9007199254740992LL},
    };
    for (const Case& c : cases) EXPECT_EQ(qovnrstol(c.text), c.want) << c.text;
}

TEST_F(Settings, IntegerReadsGoThroughText) {
    setText(L"T.TWELVE", L"12");
    setText(L"T.WORD", L"twelve");
    setLong(L"T.LONG", -9);
    EXPECT_EQ(qovnrlget(L"T.TWELVE", 0, 5), 12);
    EXPECT_EQ(qovnrlget(L"T.LONG", 6, 5), -9);
    EXPECT_EQ(qovnrlget(L"T.UNSET", 0, 5), 5);
    // Placed before the read of T.WORD: converting "12" and falling back to the default for an
    // unset name must both leave the journal empty.
    EXPECT_EQ(lines().size(), 0u);
    EXPECT_EQ(qovnrlget(L"T.WORD", 0, 5), 5);
    EXPECT_EQ(count(L"The value 'twelve' of the setting T.WORD is not an integer", 4), 1);
    EXPECT_EQ(qovnrlget(nullptr, 0, 8), 8);
    setDouble(L"T.D", 2.5);
    EXPECT_EQ(qovnrdget(L"T.D", 0, 1.0), 2.5);
    EXPECT_EQ(qovnrdget(L"T.UNSET", 0, 1.0), 1.0);
    EXPECT_EQ(qovnrlset(L"T.NEW", 0, 31), 0u);
    EXPECT_EQ(qovnrlget(L"T.NEW", 0, 0), 31);
}

TEST_F(Settings, TextReadsAndShortBuffers) {
    setText(L"T.NAME", L"abc");
    // Filled with x so that the check of buf[0] proves the call with capacity 1 wrote the
    // terminator and did not find a zero already there.
    QOVChar buf[8] = {L'x', L'x'};
    EXPECT_EQ(qovnrtget(L"T.NAME", 0, buf, 1), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(qovnrtget(L"T.NAME", 0, buf, 0), 0);
    EXPECT_EQ(qovnrtget(L"T.NAME", 0, buf, 8), 3);
    EXPECT_EQ(std::wstring(buf), L"abc");
    char narrow[8];
    EXPECT_EQ(qovnrcget(L"T.NAME", 0, narrow, 8), 3);
    EXPECT_STREQ(narrow, "abc");
    /* Too long for the buffer: a failure written, nothing returned. */
    EXPECT_EQ(qovnrtget(L"T.NAME", 0, buf, 3), 0);
    // "abc" needs four characters with its terminator, so capacity 3 fails. The stored text is
    // untouched by that, and the write below replaces it with a measured length of 2.
    EXPECT_EQ(count(L"qovNameValueGet failed for T.NAME in qovnrtget", 4), 1);
    EXPECT_EQ(qovnrtset(L"T.NAME", 0, L"xy", 0), 0u);
    EXPECT_EQ(qovnrtget(L"T.NAME", 0, buf, 8), 2);
}

// The cast gives the end mark the pointer type that qovnrlook takes from its argument list.
int32_t severity(const wchar_t* name) {
    return qovnrlook(name, 0, -1, L"ERROR", 4, L"WARN", 3, L"WARNING", 3, L"NOTE", 2,
                     (const QOVChar*)nullptr);
}

TEST_F(Settings, WordLookup) {
    setText(L"T.SEV", L"warn   ");
    EXPECT_EQ(severity(L"T.SEV"), 3);
    setText(L"T.SEV", L"Note");
    EXPECT_EQ(severity(L"T.SEV"), 2);
    EXPECT_EQ(severity(L"T.UNSET"), -1);
    EXPECT_EQ(lines().size(), 0u);
    // Only trailing blanks are stripped, so the leading one makes this an unknown word, although
    // "warn   " was accepted above.
    setText(L"T.SEV", L" warn");
    EXPECT_EQ(severity(L"T.SEV"), -1);
    EXPECT_EQ(count(L"is not one of the words it accepts", 4), 1);
    QOVChar buf[8];
    EXPECT_EQ(qovnrtget(L"T.SEV", 0, buf, 8), 0);   /* emptied */
    // This second lookup finds the emptied setting and returns the default early, which is why the
    // count below is still 1.
    EXPECT_EQ(severity(L"T.SEV"), -1);
    EXPECT_EQ(count(L"is not one of the words it accepts"), 1);   /* written once */
}

// The rows cover an unset setting stored as the default, the step from 1 to 0 with its note, the
// step from 0 to -1, a value below -1 raised to -1, and a plain count from 7 to 6.
TEST_F(Settings, LimitCounter) {
    struct Case { bool preset; int64_t value; int64_t want; bool note; } cases[] = {
        {false, 0, 100, false}, {true, 1, 0, true}, {true, 0, -1, false},
        {true, -5, -1, false},  {true, 7, 6, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each row keeps the stored result of one from presetting the next.
        std::wstring name = L"T.LIMIT" + std::to_wstring(n++);
        if (c.preset) setLong(name.c_str(), c.value);
        clearLines();
        EXPECT_EQ(qovnrlimit(name.c_str(), 0, 100), c.want) << name;
        // The default 12345 is no expected value, so a result that was returned but not stored
        // would show up here.
        EXPECT_EQ(qovnrlget(name.c_str(), 0, 12345), c.want) << name;   /* stored */
        EXPECT_EQ(count(L"has been reached", 2), c.note ? 1 : 0) << name;
    }
    /* Held as text that is no number: counted from 100. */
    setText(L"T.LIMITX", L"many");
    EXPECT_EQ(qovnrlimit(L"T.LIMITX", 0, 100), 99);
}

TEST_F(Settings, SessionEncoding) {
    int32_t cur = zSessCei();
    QOVTranscoder* to = zSessToQOVChar();
    EXPECT_EQ(zsknls(cur), 0);
    // The same pointer shows that choosing the current encoding did not rebuild the transcoders.
    EXPECT_EQ(zSessToQOVChar(), to);
    int32_t other = cur == QOV_ENC_LATIN1 ? QOV_ENC_UTF8 : QOV_ENC_LATIN1;
    EXPECT_EQ(zsknls(other), 0);
    EXPECT_EQ(zSessCei(), other);
    ASSERT_NE(zSessToQOVChar(), nullptr);
    EXPECT_NE(zSessFromQOVChar(), nullptr);
    EXPECT_EQ(zSessToQOVChar()->fromEncoding, other);
    // Reads back the setting that zsknls stores along with the switch.
    EXPECT_EQ(qovnrlget(L"QOVNLS.QEL_SESSION_CEI", 0, -1), other);
    QOVChar out[8];
    EXPECT_EQ(zCharToQOVChar("MT\xE9", out, 3), 3);   /* Latin-1 e acute */
    EXPECT_EQ(out[2], (QOVChar)0xE9);
    zsknls(cur);
}

}  // namespace
