/*
** Tests of the session's client record, the names of encodings and the
** split of format texts into name, width and decimals.
*/
#include <cstring>
#include <string>

#include "supfixture.h"

namespace {

// Drives three routines and judges them by status code and by what they leave in the caller's
// buffers: wztxgcli for the client record, wztxcnm for encoding names and zspltfm for format
// texts. The SupervisorTest cases share the fixture's session and kernel, so a setting changed in
// one step is read back by a later one. The FormatSplit cases need no fixture and work on plain
// strings. Buffers are filled with marker values first, so an untouched output can be told from a
// written one.
TEST_F(SupervisorTest, ClientRecordIsEmptyUntilTheSessionIsGivenOne) {
    QovsClientRecord rec;
    // The 0x5A fill makes sure that the zero code and length come from the call and not from fresh
    // memory.
    std::memset(&rec, 0x5A, sizeof rec);
    ASSERT_EQ(wztxgcli(&rec), 0u);
    EXPECT_EQ(rec.code, 0);
    EXPECT_EQ(rec.textLen, 0);

    const QOVChar text[] = L"desktop client 9.4 ab";   /* 21 characters: one too many */
    // The length is passed apart from the text, so 21 is refused here and 20 is accepted below
    // with the same array.
    EXPECT_EQ(qovs_session_set_client(session, 92, text, 21), QOV_S_BADARG);
    EXPECT_EQ(qovs_session_set_client(session, 92, nullptr, 3), QOV_S_BADARG);
    EXPECT_EQ(qovs_session_set_client(nullptr, 92, text, 3), QOV_S_BADARG);
    // The record is fetched again after the three refusals; code 92 would show that one of them
    // had stored something.
    ASSERT_EQ(wztxgcli(&rec), 0u);
    EXPECT_EQ(rec.code, 0) << "a refused record changes nothing";

    ASSERT_EQ(qovs_session_set_client(session, 92, text, 20), 0u);
    ASSERT_EQ(wztxgcli(&rec), 0u);
    EXPECT_EQ(rec.code, 92);
    // The string is built from textLen, so the check does not lean on a terminator; the 21st
    // character, b, must be gone.
    EXPECT_EQ(std::wstring(rec.text, static_cast<size_t>(rec.textLen)), L"desktop client 9.4 a");
    EXPECT_EQ(wztxgcli(nullptr), QOV_S_BADARG);
}

TEST_F(SupervisorTest, EncodingNamesOfNumbersAndOfTheSession) {
    char name[QOVS_ENCODING_NAME_MAX];
    int64_t len = 0;
    struct Case {
        int32_t enc;
        const char* name;
    } cases[] = {{QOV_ENC_UTF8, "UTF-8"}, {QOV_ENC_WLATIN1, "windows-1252"}, {QOV_ENC_SJIS, "Shift_JIS"}};
    for (const Case& c : cases) {
        ASSERT_EQ(wztxcnm(c.enc, name, sizeof name, &len), 0u) << c.name;
        EXPECT_EQ(std::string(name, static_cast<size_t>(len)), c.name);
    }

    /* The session's encoding follows the setting, which the language service keeps. */
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(ls, nullptr);
    // The session encoding is set first through the service and then through the name-value
    // interface; QOVS_ENC_SESSION must follow both.
    ASSERT_EQ(ls->setSessionEncoding(ls, QOV_ENC_LATIN2), 0u);
    ASSERT_EQ(wztxcnm(QOVS_ENC_SESSION, name, sizeof name, &len), 0u);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "ISO-8859-2");
    // The value is an int64_t because the call below passes its type as QOV_NV_INT64 and its size
    // as 8.
    int64_t v = QOV_ENC_EUCKR;
    ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_SESSION, QOV_NV_INT64,
                                   &v, 8, nullptr, nullptr),
              0u);
    ASSERT_EQ(wztxcnm(QOVS_ENC_SESSION, name, sizeof name, &len), 0u);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "EUC-KR");

    /* Too small a buffer: the needed length and nothing copied. */
    std::memset(name, '#', sizeof name);
    // windows-1252 has 12 characters and the buffer is given as 4, so len reports 12, without a
    // terminator.
    EXPECT_EQ(wztxcnm(QOV_ENC_WLATIN1, name, 4, &len), QOV_S_TOOSMALL);
    EXPECT_EQ(len, 12);
    EXPECT_EQ(name[0], '#');

    // The calls run while the array is being initialised, top to bottom, and share name and len;
    // only their statuses are kept for the loop.
    struct Bad {
        QovStatus got;
        QovStatus want;
    } bad[] = {
        {wztxcnm(QOV_ENC_COUNT, name, sizeof name, &len), QOV_S_BADARG},
        {wztxcnm(-7, name, sizeof name, &len), QOV_S_BADARG},
        {wztxcnm(QOV_ENC_KERNEL, name, sizeof name, &len), QOV_S_BADARG},  /* no session name */
        {wztxcnm(QOV_ENC_UTF8, name, sizeof name, nullptr), QOV_S_BADARG},
        {wztxcnm(QOV_ENC_UTF8, nullptr, 12, &len), QOV_S_BADARG},
    };
    for (const Bad& b : bad) EXPECT_EQ(b.got, b.want);
}

TEST_F(SupervisorTest, EncodingNamesNeedTheLanguageService) {
    QOVLangService* ls = k.h->languageService;
    // The service is taken out for a single call. The check is an EXPECT, which goes on after a
    // failure, so the pointer is put back in either case.
    k.h->languageService = nullptr;
    char name[QOVS_ENCODING_NAME_MAX];
    int64_t len = 0;
    EXPECT_EQ(wztxcnm(QOV_ENC_UTF8, name, sizeof name, &len), QOV_S_NOLANG);
    k.h->languageService = ls;
}

// In the expected values -1 means that the part is absent. Only the digits at the end of the name
// count as width: E8601DT19.3 keeps 8601 in the name and gives width 19 and decimals 3.
TEST(FormatSplit, NameWidthAndDecimals) {
    struct Case {
        const char* text;
        const char* name;
        int32_t width, decimals;
    } cases[] = {
        {"COMMA12.2", "COMMA", 12, 2},   {"DATE9.", "DATE", 9, -1},      {"$CHAR", "$CHAR", -1, -1},
        {"$CHAR8.", "$CHAR", 8, -1},     {"$8.", "$", 8, -1},            {"8.2", "", 8, 2},
        {"F.3", "F", -1, 3},             {"BEST12", "BEST", 12, -1},     {"E8601DT19.3", "E8601DT", 19, 3},
        {"  yymmdd10.  ", "yymmdd", 10, -1}, {"", "", -1, -1},           {"   ", "", -1, -1},
        {"W32767.", "W", 32767, -1},
    };
    for (const Case& c : cases) {
        char name[40];
        int32_t w = 99, d = 99;
        // Length -1 stands for a NUL-terminated text; w and d start at 99, so a -1 must have been
        // written by the call.
        ASSERT_EQ(zspltfm(c.text, -1, name, sizeof name, &w, &d), 0u) << c.text;
        std::string want(c.name);
        // The name comes back blank-padded to the whole buffer: COMMA is followed by 35 blanks in
        // 40 bytes.
        want.resize(sizeof name, ' ');
        EXPECT_EQ(std::string(name, sizeof name), want) << c.text;
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(d, c.decimals) << c.text;
    }
    /* A counted text: nothing past its length is read. */
    char name[8];
    int32_t w = 0, d = 0;
    // Nine characters are DOLLAR10. with its point, so the width is 10 and the 2 behind it must
    // not turn up as decimals.
    ASSERT_EQ(zspltfm("DOLLAR10.2xyz", 9, name, sizeof name, &w, &d), 0u);
    EXPECT_EQ(std::string(name, 8), "DOLLAR  ");
    EXPECT_EQ(w, 10);
    EXPECT_EQ(d, -1);
}

// The limits are met from outside: W32768. is one above the width accepted in the test before, and
// COMMA needs more than the 4 bytes offered.
TEST(FormatSplit, MalformedTextsAreRefusedAndChangeNothing) {
    const std::string longName(33, 'A');
    struct Case {
        std::string text;
        int64_t cap;
        QovStatus want;
    } cases[] = {
        {"COMMA12.2x", 40, QOVS_S_BADNAME}, {"A.B.3", 40, QOVS_S_BADNAME}, {"DA TE9.", 40, QOVS_S_BADNAME},
        {"$$8.", 40, QOVS_S_BADNAME},       {"F;X.", 40, QOVS_S_BADNAME},   {longName + "8.", 40, QOVS_S_BADNAME},
        {"W32768.", 40, QOVS_S_BADVALUE},   {"F.99999", 40, QOVS_S_BADVALUE},
        {"COMMA12.2", 4, QOV_S_TOOSMALL},
    };
    for (const Case& c : cases) {
        char name[40];
        std::memset(name, '#', sizeof name);
        int32_t w = 99, d = 99;
        // The capacity comes from the row, not from sizeof name, so that a short buffer can be
        // tried on the same array.
        EXPECT_EQ(zspltfm(c.text.c_str(), -1, name, c.cap, &w, &d), c.want) << c.text;
        EXPECT_EQ(name[0], '#') << c.text;
        EXPECT_EQ(w, 99) << c.text;
        EXPECT_EQ(d, 99) << c.text;
    }
    char name[8];
    int32_t w = 0, d = 0;
    EXPECT_EQ(zspltfm(nullptr, -1, name, 8, &w, &d), QOV_S_BADARG);
    // Of the negative lengths tried, -1 is a request to measure the text, while -2 is refused.
    EXPECT_EQ(zspltfm("F8.", -2, name, 8, &w, &d), QOV_S_BADARG);
    EXPECT_EQ(zspltfm("F8.", -1, nullptr, 8, &w, &d), QOV_S_BADARG);
    EXPECT_EQ(zspltfm("F8.", -1, name, 8, nullptr, &d), QOV_S_BADARG);
    EXPECT_EQ(zspltfm("F8.", -1, name, 8, &w, nullptr), QOV_S_BADARG);
}

}  // namespace
