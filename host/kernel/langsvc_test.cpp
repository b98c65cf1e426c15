/*
** Tests of the kernel's language service: case mapping and category masks
** of single code points, transcoders and measuring, collation objects,
** encoding names, locales and the session encoding, and the kernel without
** a service.
*/
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel_impl.h"
#include "testkit.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets its own fixture object and so its own kernel, which means a session encoding or
// setting changed in one test cannot reach the next. The tests call the service through the
// function pointers of ls, passing the object itself as first argument, and compare statuses,
// sizes and bytes.
class LangService : public testing::Test {
protected:
    qovt::Kernel k;
    QOVLangService* ls = nullptr;
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so the tests use k.h and ls
        // without checking them again.
        ASSERT_NE(k.h, nullptr);
        ls = k.h->languageService;
        ASSERT_NE(ls, nullptr);
    }

    /* Convert src with t into a buffer of room bytes; the status goes to *st. */
    static Bytes convert(QOVTranscoder* t, const void* src, int64_t n, int64_t room,
                         QovStatus* st, int64_t* out) {
        // One byte more than room is allocated and everything is filled with 0xAA; the extra byte
        // is the guard checked after the call. It also keeps dst.data() pointing at real storage
        // when room is 0.
        Bytes dst(static_cast<size_t>(room) + 1, 0xAA);
        *st = t->convert(t, src, n, dst.data(), room, out, 0);
        EXPECT_EQ(dst[static_cast<size_t>(room)], 0xAA) << "wrote past the room given";
        // Only on success does *out count bytes written. After QOV_S_TOOSMALL it holds the needed
        // size, which may exceed the buffer, so every other status keeps the room bytes without
        // the guard.
        dst.resize(*st == QOV_OK ? static_cast<size_t>(*out) : static_cast<size_t>(room));
        return dst;
    }
};

// Gives the raw memory of the string in host byte order, without the terminating NUL. This matches
// kernel text only while wchar_t and QOVChar have the same layout; byte counts written as numbers
// in these tests, such as 12 for three characters, further assume four bytes per character.
Bytes bytesOf(const std::wstring& w) {
    const auto* p = reinterpret_cast<const unsigned char*>(w.data());
    return Bytes(p, p + w.size() * sizeof(QOVChar));
}

Bytes bytesOf(const char* s) {
    return Bytes(reinterpret_cast<const unsigned char*>(s),
                 reinterpret_cast<const unsigned char*>(s) + std::strlen(s));
}

TEST_F(LangService, CaseMappingIsTheSimpleUnicodeMapping) {
    struct Case {
        // Both mappings are given for each code point because they need not undo each other:
        // U+0131 maps up to 'I' (0x49) but is its own lower case, and final sigma U+03C2 maps up
        // to U+03A3, whose lower case is U+03C3. U+00FF maps up to U+0178, so a Latin-1 character
        // can leave Latin-1.
        uint32_t ch, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'},          {'Z', 'Z', 'z'},          {'5', '5', '5'},
        {0x00E9, 0x00C9, 0x00E9}, {0x00C9, 0x00C9, 0x00E9}, {0x00FF, 0x0178, 0x00FF},
        {0x00DF, 0x00DF, 0x00DF}, /* sharp s has no simple upper case */
        {0x00B5, 0x039C, 0x00B5}, {0x03B1, 0x0391, 0x03B1}, {0x03A3, 0x03A3, 0x03C3},
        {0x03C2, 0x03A3, 0x03C2}, {0x0131, 0x0049, 0x0131}, {0x10428, 0x10400, 0x10428},
        {0x10400, 0x10400, 0x10428},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ls->toUpper(ls, c.ch, 1), c.upper) << std::hex << c.ch;
        EXPECT_EQ(ls->toLower(ls, c.ch, 1), c.lower) << std::hex << c.ch;
    }
    /* Only option 1 maps; code points beyond Unicode stay as they are. */
    EXPECT_EQ(ls->toUpper(ls, 'a', 0), static_cast<uint32_t>('a'));
    // The low 16 bits of 0x110061 are 'a', so a mapping that cut the value down to 16 bits would
    // return something else here.
    EXPECT_EQ(ls->toUpper(ls, 0x110061, 1), 0x110061u);
}

TEST_F(LangService, ClassTestsUseTheCallersCategoryBits) {
    // These are the bits callers pass in mask. Alpha and Punct join several categories: 0x60007
    // includes Lu, Ll and Lo but not Nd, and 0x3F80000 includes Pc. That is why U+4E00, an Lo
    // character, passes Alpha while the digit U+0661 does not.
    constexpr uint32_t Lu = 0x1, Ll = 0x2, Nd = 0x40, Zs = 0x200, Zl = 0x400, Cc = 0x1000,
                       Cn = 0x10000, Lo = 0x40000, Pc = 0x80000, Sc = 0x8000000, Hex = 0x40000000,
                       Alpha = 0x60007, Punct = 0x3F80000;
    struct Case {
        uint32_t ch, mask;
        // The expected result is exactly 1 or 0, not the matching mask bits, since it is compared
        // with EXPECT_EQ.
        int32_t in;
    } cases[] = {
        {'A', Lu, 1},        {'A', Ll, 0},       {'a', Ll, 1},          {0x00E9, Alpha, 1},
        {0x00E9, Lu, 0},     {0x0391, Lu, 1},    {0x03C9, Ll, 1},       {'7', Nd, 1},
        {0x0661, Nd, 1},     {0x0661, 0x200, 0}, /* ICU's own bit for Nd is not ours */
        {0x0661, Alpha, 0},  {' ', Zs, 1},       {0x3000, Zs, 1},       {0x00A0, Zs, 1},
        {0x2028, Zl, 1},     {0x2028, Zs, 0},    {0x0085, Cc, 1},       {'_', Pc, 1},
        {0x00BF, Punct, 1},  {'$', Sc, 1},       {0x20AC, Sc, 1},       {0x4E00, Lo, 1},
        {0x4E00, Alpha, 1},  {0x0378, Cn, 1},    {0xFF21, Hex, 1},      {'g', Hex, 0},
        {0xFF21, Nd, 0},     {0x1D7CE, Nd, 1},   {0x110000, Cn, 1},
    };
    // Several categories are tested on one character to keep near neighbours apart: U+2028 is Zl
    // and not Zs, and fullwidth A (U+FF21) is Hex but not Nd. U+110000 lies beyond Unicode and
    // still counts as Cn, just like the unassigned U+0378.
    for (const Case& c : cases) {
        EXPECT_EQ(ls->isClass(ls, c.ch, c.mask), c.in) << std::hex << c.ch << " mask " << c.mask;
    }
}

TEST_F(LangService, Utf8AndKernelTextRoundTrip) {
    // The text has UTF-8 sequences of one, two, three and four bytes: 15 bytes for 9 characters,
    // which makes 36 bytes of kernel text. Both results fit into the 64 bytes of room.
    const char* utf8 = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E";
    const std::wstring wide = L"héllo € \U0001D11E";
    QOVTranscoder* in = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    QOVTranscoder* out = ls->fromKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->fromEncoding, QOV_ENC_UTF8);
    EXPECT_EQ(in->toEncoding, QOV_ENC_KERNEL);
    QovStatus st;
    int64_t n = -1;
    EXPECT_EQ(convert(in, utf8, static_cast<int64_t>(std::strlen(utf8)), 64, &st, &n),
              bytesOf(wide));
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(n, static_cast<int64_t>(wide.size() * sizeof(QOVChar)));
    // The n passed by value is the byte count left by the first conversion, so this call converts
    // exactly what that one reported and then overwrites n with the UTF-8 size.
    EXPECT_EQ(convert(out, wide.data(), n, 64, &st, &n), bytesOf(utf8));
    EXPECT_EQ(st, QOV_OK);
    // Empty input is a success with size 0, not a bad argument.
    convert(in, "", 0, 0, &st, &n);
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(in->destroy(in), QOV_OK);
    EXPECT_EQ(out->destroy(out), QOV_OK);
}

TEST_F(LangService, Latin1AndKernelText) {
    QOVTranscoder* t = nullptr;
    ASSERT_EQ(ls->transcoderCreate(ls, QOV_ENC_LATIN1, QOV_ENC_KERNEL, &t), QOV_OK);
    const unsigned char latin1[] = {'A', 0xE9, 0xFF, 0xA0};
    QovStatus st;
    int64_t n;
    EXPECT_EQ(convert(t, latin1, 4, 32, &st, &n), bytesOf(std::wstring(L"Aéÿ\u00A0")));
    EXPECT_EQ(st, QOV_OK);
    t->destroy(t);

    ASSERT_EQ(ls->transcoderCreate(ls, QOV_ENC_KERNEL, QOV_ENC_LATIN1, &t), QOV_OK);
    const std::wstring ok = L"Aéÿ";
    // Source lengths are bytes, not characters: 12 bytes are three characters and give three
    // Latin-1 bytes.
    EXPECT_EQ(convert(t, ok.data(), 12, 8, &st, &n), (Bytes{'A', 0xE9, 0xFF}));
    EXPECT_EQ(st, QOV_OK);
    /* A character Latin-1 cannot hold is refused, never replaced silently. */
    const std::wstring euro = L"A€";
    // The leading A could be converted, yet the whole call fails and reports 0 bytes, so a caller
    // cannot take a partial result for a complete one.
    convert(t, euro.data(), 8, 8, &st, &n);
    EXPECT_EQ(st, QOV_S_FAILED);
    EXPECT_EQ(n, 0);
    t->destroy(t);
}

TEST_F(LangService, TooSmallTargetReportsTheNeededBytes) {
    QOVTranscoder* t = ls->fromKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(t, nullptr);
    const std::wstring w = L"aé€\U0001D11E"; /* 1 + 2 + 3 + 4 bytes of UTF-8 */
    // The rooms end at different places in the output: before it, after 'a', inside the three
    // bytes of the euro sign (bytes 4 to 6), and one byte short of the end. In each case n must be
    // the full 10, not the bytes that happened to fit, and the guard in convert() must survive.
    for (int64_t room : {0, 1, 5, 9}) {
        QovStatus st;
        int64_t n = -1;
        convert(t, w.data(), 16, room, &st, &n);
        EXPECT_EQ(st, QOV_S_TOOSMALL) << room;
        EXPECT_EQ(n, 10) << room;
    }
    QovStatus st;
    int64_t n;
    // Exactly the reported size is enough; no room for a terminator is needed.
    convert(t, w.data(), 16, 10, &st, &n);
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(n, 10);
    /* Longer than the internal pivot: the needed size still counts everything. */
    std::wstring big;
    // 6000 characters make 24000 source bytes; each pair takes 2 + 3 bytes of UTF-8, so the result
    // is 15000 bytes. A count that stopped once the 100 bytes were full would come out far lower.
    for (int i = 0; i < 3000; ++i) big += L"é€";
    convert(t, big.data(), static_cast<int64_t>(big.size() * 4), 100, &st, &n);
    EXPECT_EQ(st, QOV_S_TOOSMALL);
    EXPECT_EQ(n, 3000 * 5);
    // The size reported by the failed call is used as the room here, the usual
    // measure-then-convert sequence.
    Bytes full = convert(t, big.data(), static_cast<int64_t>(big.size() * 4), 3000 * 5, &st, &n);
    EXPECT_EQ(st, QOV_OK);
    EXPECT_EQ(full.size(), 3000u * 5);
    t->destroy(t);
}

TEST_F(LangService, OneTranscoderServesSeveralThreads) {
    QOVTranscoder* t = ls->fromKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(t, nullptr);
    std::wstring text;
    // The text is 2800 characters of mixed width and converts to 700 * 10 = 7000 bytes, which fits
    // the 8000-byte buffer of each thread.
    for (int i = 0; i < 700; ++i) text += L"aé€\U0001D11E";
    const int64_t srcBytes = static_cast<int64_t>(text.size() * sizeof(QOVChar));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        // The threads share only the transcoder, the source text and the counter; each has its own
        // buffer and size. The lambda captures by reference, so all of these must outlive the
        // threads.
        threads.emplace_back([&] {
            std::vector<char> buf(8000);
            for (int i = 0; i < 200; ++i) {
                int64_t out = 0;
                QovStatus st = t->convert(t, text.data(), srcBytes, buf.data(),
                                          static_cast<int64_t>(buf.size()), &out, 0);
                // The length is tested first, so the comparison at out - 10 is reached only when
                // out is 7000 and stays inside the buffer. Conversion state mixed up between
                // threads would show as a wrong status, length, beginning or end.
                if (st != QOV_OK || out != 700 * 10 ||
                    std::memcmp(buf.data(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 10) != 0 ||
                    std::memcmp(buf.data() + out - 10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 10) != 0) {
                    wrong++;
                }
            }
        });
    }
    // The join must come before wrong is read and before t is destroyed, as the threads use both.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    t->destroy(t);
}

TEST_F(LangService, InvalidInputFailsCleanly) {
    QOVTranscoder* in = ls->toKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(in, nullptr);
    // In order: a sequence cut short, an overlong NUL, an encoded surrogate (U+D800), a value
    // above U+10FFFF (0x110000), a byte that never occurs in UTF-8, a continuation byte with no
    // start, and good text ending in a cut sequence. The last one checks that input missing its
    // end is reported even though everything before it was converted.
    const char* bad[] = {"\xC3", "a\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                         "\x80", "ok\xE2\x82"};
    for (const char* b : bad) {
        QovStatus st;
        int64_t n = -1;
        convert(in, b, static_cast<int64_t>(std::strlen(b)), 64, &st, &n);
        EXPECT_EQ(st, QOV_S_FAILED) << b;
        EXPECT_EQ(n, 0);
    }
    QOVTranscoder* out = ls->fromKernelCreate(ls, QOV_ENC_UTF8, 0, 0);
    ASSERT_NE(out, nullptr);
    // Kernel text can hold values that are no characters, so the direction out of the kernel must
    // check as well: a lone surrogate after a good character, and a value one past the last code
    // point.
    const QOVChar surrogate[] = {L'a', static_cast<QOVChar>(0xD800)};
    const QOVChar beyond[] = {static_cast<QOVChar>(0x110000)};
    QovStatus st;
    int64_t n;
    convert(out, surrogate, 8, 16, &st, &n);
    EXPECT_EQ(st, QOV_S_FAILED);
    convert(out, beyond, 4, 16, &st, &n);
    EXPECT_EQ(st, QOV_S_FAILED);
    convert(out, L"abc", 5, 16, &st, &n); /* not a whole character */
    EXPECT_EQ(st, QOV_S_FAILED);
    char buf[4];
    // Broken calls give QOV_S_BADARG, while bad text gives QOV_S_FAILED, so callers can tell the
    // two apart.
    EXPECT_EQ(out->convert(out, L"a", -1, buf, 4, &n, 0), QOV_S_BADARG);
    EXPECT_EQ(out->convert(out, nullptr, 4, buf, 4, &n, 0), QOV_S_BADARG);
    EXPECT_EQ(out->convert(out, L"a", 4, nullptr, 4, &n, 0), QOV_S_BADARG);
    // The two short forms return the object itself and have only null to signal an unknown
    // encoding number; transcoderCreate returns a status. QOV_ENC_COUNT and -1 test both ends of
    // the range.
    EXPECT_EQ(ls->toKernelCreate(ls, QOV_ENC_COUNT, 0, 0), nullptr);
    EXPECT_EQ(ls->fromKernelCreate(ls, -1, 0, 0), nullptr);
    QOVTranscoder* t = nullptr;
    EXPECT_EQ(ls->transcoderCreate(ls, 99, QOV_ENC_KERNEL, &t), QOV_S_BADARG);
    in->destroy(in);
    out->destroy(out);
}

TEST_F(LangService, MeasureGivesTheConvertedSize) {
    // Three characters in 2 + 3 + 4 = 9 bytes of UTF-8; the same text takes 12 bytes of kernel
    // text, and 2 + 2 + 4 = 8 bytes of UTF-16, so no byte order mark is counted.
    const char* utf8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"; /* é € U+1D11E */
    const std::wstring wide = L"é€\U0001D11E";
    struct Case {
        int32_t from;
        const void* text;
        int64_t bytes;
        int32_t to;
        int64_t needed;
    } cases[] = {
        {QOV_ENC_UTF8, utf8, 9, QOV_ENC_KERNEL, 12},
        {QOV_ENC_KERNEL, wide.data(), 12, QOV_ENC_UTF8, 9},
        {QOV_ENC_KERNEL, wide.data(), 12, QOV_ENC_UTF16LE, 8},
        {QOV_ENC_UTF8, utf8, 5, QOV_ENC_LATIN9, 2}, /* é and € are both in Latin-9 */
        {QOV_ENC_UTF8, utf8, 0, QOV_ENC_KERNEL, 0},
    };
    for (const Case& c : cases) {
        int64_t n = -1;
        EXPECT_EQ(ls->measure(ls, c.from, c.text, c.bytes, c.to, &n), QOV_OK);
        EXPECT_EQ(n, c.needed) << c.from << "->" << c.to;
    }
    int64_t n;
    // Measuring applies the same checks as converting: cut input and a character the target cannot
    // hold (the euro sign in Latin-1) fail instead of giving a size, and an unknown encoding or a
    // null result pointer is a bad argument.
    EXPECT_EQ(ls->measure(ls, QOV_ENC_UTF8, "\xC3", 1, QOV_ENC_KERNEL, &n), QOV_S_FAILED);
    EXPECT_EQ(ls->measure(ls, QOV_ENC_UTF8, utf8, 9, QOV_ENC_LATIN1, &n), QOV_S_FAILED);
    EXPECT_EQ(ls->measure(ls, QOV_ENC_UTF8, utf8, 9, 42, &n), QOV_S_BADARG);
    EXPECT_EQ(ls->measure(ls, QOV_ENC_UTF8, utf8, 9, QOV_ENC_KERNEL, nullptr), QOV_S_BADARG);
}

TEST_F(LangService, CollatorModes) {
    QOVCollator* c = nullptr;
    ASSERT_EQ(ls->collatorCreate(ls, L"en_US", 0, &c), QOV_OK);
    ASSERT_NE(c, nullptr);
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        // The three modes disagree on purpose. For "é" and "f", exact order puts é last (0xE9 >
        // 0x66), the locale puts it first, and ignoring case still puts it last because É (0xC9)
        // is above F (0x46): that mode compares upper-cased code points, not locale order. The two
        // Greek words are equal there because final sigma also maps up to Σ.
        int32_t exact, locale, ignoreCase; /* signs */
    } cases[] = {
        {L"abc", L"abc", 0, 0, 0},   {L"a", L"B", 1, -1, -1},       {L"ABC", L"abc", -1, 1, 0},
        {L"é", L"f", 1, -1, 1},      {L"ab", L"abc", -1, -1, -1},   {L"Σίσυφος", L"ΣΊΣΥΦΟΣ", 1, -1, 0},
        {L"", L"a", -1, -1, -1},
    };
    // Only the sign of compare() is checked; the size of a nonzero result is not part of what
    // callers may rely on.
    auto sgn = [](int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const Case& t : cases) {
        int64_t la = static_cast<int64_t>(std::wcslen(t.a)), lb = static_cast<int64_t>(std::wcslen(t.b));
        EXPECT_EQ(sgn(c->compare(c, t.a, la, t.b, lb, QOV_COLL_EXACT)), t.exact) << t.a << " " << t.b;
        EXPECT_EQ(sgn(c->compare(c, t.a, la, t.b, lb, QOV_COLL_LOCALE)), t.locale) << t.a << " " << t.b;
        EXPECT_EQ(sgn(c->compare(c, t.a, la, t.b, lb, QOV_COLL_IGNORECASE)), t.ignoreCase)
            << t.a << " " << t.b;
    }
    /* Lengths count characters; a negative length means NUL-terminated. */
    EXPECT_EQ(c->compare(c, L"abcX", 3, L"abcY", 3, QOV_COLL_EXACT), 0);
    EXPECT_EQ(c->compare(c, L"abc", -1, L"abc", 3, QOV_COLL_EXACT), 0);
    std::wstring text = L"straße é ω";
    // The text is changed in place, which works because the simple mapping turns one character
    // into one character. Sharp s therefore stays, where a full mapping to SS would make the
    // string longer.
    EXPECT_EQ(c->upcase(c, text.data(), static_cast<int64_t>(text.size()), 0), QOV_OK);
    EXPECT_EQ(text, L"STRAßE É Ω");
    EXPECT_EQ(c->upcase(c, nullptr, 3, 0), QOV_S_BADARG);
    EXPECT_EQ(c->destroy(c), QOV_OK);

    // The same variable takes a new object; the former one was destroyed just above, as the caller
    // owns each object these create calls return.
    ASSERT_EQ(ls->caseFoldCreate(ls, QOV_ENC_LATIN1, 0, &c, k.h), QOV_OK);
    EXPECT_EQ(c->encoding, QOV_ENC_LATIN1);
    EXPECT_EQ(c->compare(c, L"Zürich", 6, L"ZÜRICH", 6, QOV_COLL_IGNORECASE), 0);
    // Case is ignored but accents are not: Ü and U stay different.
    EXPECT_NE(c->compare(c, L"Zürich", 6, L"ZURICH", 6, QOV_COLL_IGNORECASE), 0);
    /* the text search of the upper-casing object, without regard to case */
    struct Find { const wchar_t* text; int64_t len; const wchar_t* pattern; int64_t plen; int64_t at; } finds[] = {
        {L"a+GET_QUERYVAL(x)", -1, L"get_queryval", -1, 2},
        {L"Straße und ZÜRICH", -1, L"zürich", 6, 11},
        {L"abc", -1, L"", 0, 0},
        {L"abc", -1, L"abcd", -1, -1},
        {L"abcdef", 3, L"def", -1, -1},      /* only the first len characters are searched */
        {nullptr, 0, L"a", 1, -1},
    };
    for (const Find& f : finds) EXPECT_EQ(c->find(c, f.text, f.len, f.pattern, f.plen), f.at) << f.pattern;
    EXPECT_EQ(c->destroy(c), QOV_OK);

    EXPECT_EQ(ls->collatorCreate(ls, L"en US", 0, &c), QOV_S_BADARG);
    // The variable still held the destroyed object's address, so this shows that a failed create
    // clears the result and leaves no stale pointer behind.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(ls->caseFoldCreate(ls, 77, 0, &c, k.h), QOV_S_BADARG);
}

TEST_F(LangService, EncodingNamesAndInfo) {
    struct Case {
        const char* name;
        int32_t number;
    } cases[] = {
        {"UTF-8", QOV_ENC_UTF8},         {"utf8", QOV_ENC_UTF8},
        {"ISO-8859-1", QOV_ENC_LATIN1},  {"latin1", QOV_ENC_LATIN1},
        {"windows-1252", QOV_ENC_WLATIN1}, {"cp1252", QOV_ENC_WLATIN1},
        {"US-ASCII", QOV_ENC_ASCII},     {"UTF-16BE", QOV_ENC_UTF16BE},
        {"UTF-32LE", QOV_ENC_UTF32LE},   {"ISO-8859-15", QOV_ENC_LATIN9},
        {"Shift_JIS", QOV_ENC_SJIS},     {"EUC-KR", QOV_ENC_EUCKR},
        {"windows-1251", QOV_ENC_CP1251}, {"no-such-encoding", -1},
        {"", -1},                        {"KOI8-R", -1}, /* known to ICU, not numbered here */
    };
    // Aliases and different spellings lead to the same number. A result of -1 covers unknown,
    // empty and null names alike, and also names ICU could open but which have no number in this
    // table.
    for (const Case& c : cases) EXPECT_EQ(ls->encodingByName(ls, c.name), c.number) << c.name;
    EXPECT_EQ(ls->encodingByName(ls, nullptr), -1);

    QOVEncodingInfo info{};
    ASSERT_EQ(ls->encodingInfo(ls, QOV_ENC_SJIS, &info), QOV_OK);
    EXPECT_EQ(info.encoding, QOV_ENC_SJIS);
    // Shift_JIS has a variable width of one or two bytes per character, whereas kernel text has at
    // least sizeof(QOVChar) for each.
    EXPECT_EQ(info.minBytesPerChar, 1);
    EXPECT_EQ(info.maxBytesPerChar, 2);
    EXPECT_STREQ(info.name, "Shift_JIS");
    ASSERT_EQ(ls->encodingInfo(ls, QOV_ENC_KERNEL, &info), QOV_OK);
    EXPECT_EQ(info.minBytesPerChar, static_cast<int32_t>(sizeof(QOVChar)));
    EXPECT_EQ(ls->encodingInfo(ls, QOV_ENC_COUNT, &info), QOV_S_BADARG);
    EXPECT_EQ(ls->defaultEncoding(ls), QOV_ENC_UTF8);
}

TEST_F(LangService, LocalesBelongToTheHandle) {
    QOVLocale* loc = nullptr;
    // A length of 0 here means the name ends at its NUL, unlike convert(), where 0 means empty.
    // The part after the dot chooses the encoding of the locale.
    ASSERT_EQ(ls->localeCreate(ls, L"de_DE.ISO-8859-1", 0, &loc), QOV_OK);
    EXPECT_EQ(loc->owner, k.h);
    EXPECT_EQ(loc->encoding, QOV_ENC_LATIN1);
    EXPECT_EQ(std::wstring(loc->name), L"de_DE.ISO-8859-1");
    EXPECT_EQ(ls->localeDestroy(ls, loc), QOV_OK);
    // With a length of 5 only "fr_FR" is read and the rest is ignored. The name has no encoding
    // part, so the locale takes the session encoding.
    ASSERT_EQ(ls->localeCreate(ls, L"fr_FRxyz", 5, &loc), QOV_OK);
    EXPECT_EQ(std::wstring(loc->name), L"fr_FR");
    EXPECT_EQ(loc->encoding, ls->sessionEncoding(ls));
    EXPECT_EQ(ls->localeDestroy(ls, loc), QOV_OK);
    // Refused are an empty name, a space, an encoding part that names no known encoding, and a
    // character outside ASCII.
    for (const wchar_t* bad : {L"", L"en US", L"de_DE.NOPE", L"ja_JP\u00E9"}) {
        EXPECT_EQ(ls->localeCreate(ls, bad, 0, &loc), QOV_S_BADARG) << bad;
    }
    /* A locale the service did not make is not the service's to destroy. */
    QOVLocale foreign{0x6c636f6cu, QOV_ENC_UTF8, k.h, L"en_US"};
    EXPECT_EQ(ls->localeDestroy(ls, &foreign), QOV_S_BADARG);
    // The kernel's own default locale is refused too, since other code reaches it through the
    // handle. Either pointer may be null, hence the two checks.
    if (k.h->defaultLocale != nullptr && k.h->defaultLocale->locale != nullptr) {
        EXPECT_EQ(ls->localeDestroy(ls, k.h->defaultLocale->locale), QOV_S_BADARG);
    }
}

TEST_F(LangService, SessionEncodingLivesInTheDefaultLocale) {
    QOVDefaultLocale* dl = k.h->defaultLocale;
    ASSERT_NE(dl, nullptr);
    EXPECT_EQ(ls->sessionEncoding(ls), QOV_ENC_UTF8);
    EXPECT_EQ(dl->sessionEncoding, QOV_ENC_UTF8);
    ASSERT_NE(dl->sessToKernel, nullptr);
    ASSERT_NE(dl->kernelToSess, nullptr);
    EXPECT_EQ(dl->sessToKernel->fromEncoding, QOV_ENC_UTF8);
    EXPECT_EQ(dl->kernelToSess->toEncoding, QOV_ENC_UTF8);

    // Kept to show below that switching the encoding does not free the transcoder it replaces.
    QOVTranscoder* oldIn = dl->sessToKernel;
    ASSERT_EQ(ls->setSessionEncoding(ls, QOV_ENC_LATIN1), QOV_OK);
    EXPECT_EQ(ls->sessionEncoding(ls), QOV_ENC_LATIN1);
    EXPECT_EQ(dl->sessToKernel->fromEncoding, QOV_ENC_LATIN1);
    EXPECT_EQ(dl->kernelToSess->toEncoding, QOV_ENC_LATIN1);
    int64_t v = 0, size = 8;
    // Switching also updates the named setting, so code that reads the option sees the same
    // encoding as code that asks the service.
    ASSERT_EQ(k.h->qovNameValueGet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_INT64, &v, &size),
              QOV_OK);
    EXPECT_EQ(v, QOV_ENC_LATIN1);
    const unsigned char e9 = 0xE9;
    QovStatus st;
    int64_t n;
    EXPECT_EQ(convert(dl->sessToKernel, &e9, 1, 8, &st, &n), bytesOf(std::wstring(L"é")));
    /* The replaced transcoder stays usable for threads still holding it. */
    EXPECT_EQ(convert(oldIn, "\xC3\xA9", 2, 8, &st, &n), bytesOf(std::wstring(L"é")));

    QOVTranscoder* cur = dl->sessToKernel;
    EXPECT_EQ(ls->setSessionEncoding(ls, QOV_ENC_LATIN1), QOV_OK);
    EXPECT_EQ(dl->sessToKernel, cur) << "same encoding: nothing replaced";
    // Refused numbers must leave the encoding as it was. QOV_ENC_KERNEL is a valid encoding for a
    // transcoder but not for a session.
    EXPECT_EQ(ls->setSessionEncoding(ls, QOV_ENC_COUNT), QOV_S_BADARG);
    EXPECT_EQ(ls->setSessionEncoding(ls, QOV_ENC_KERNEL), QOV_S_BADARG);
    EXPECT_EQ(ls->sessionEncoding(ls), QOV_ENC_LATIN1);
}

TEST_F(LangService, SettingChoosesTheSessionEncodingAtInstall) {
    // Install and uninstall work on the kernel's internal structure, not on the public handle.
    QovhKernel* kk = qovhK(k.h);
    struct Case {
        bool asText;
        int64_t value;
        int32_t expected;
    } cases[] = {
        {false, QOV_ENC_WLATIN2, QOV_ENC_WLATIN2},
        {false, 999, QOV_ENC_UTF8},
        {true, 0, QOV_ENC_UTF8}, /* text is never read as a number */
    };
    // All cases run on one kernel: each stores its setting, takes the service down and installs it
    // again, because the setting is read at install. An unusable value falls back to UTF-8 and
    // does not make the install fail.
    for (const Case& c : cases) {
        if (c.asText) {
            ASSERT_EQ(qovh_set_text(k.h, "QOVNLS.QEL_SESSION_CEI", "11"), QOV_OK);
        } else {
            ASSERT_EQ(k.h->qovNameValueSet(k.h, L"QOVNLS.QEL_SESSION_CEI", 0, QOV_NV_SESSION,
                                           QOV_NV_INT64, &c.value, 8, nullptr, nullptr),
                      QOV_OK);
        }
        // Cleared before the reinstall so that a warning from an earlier case cannot satisfy this
        // one.
        k.captured.lines.clear();
        qovh_lang_uninstall(kk);
        EXPECT_EQ(k.h->languageService, nullptr);
        ASSERT_EQ(qovh_lang_install(kk), QOV_OK);
        // The pointer must be fetched again, as uninstall has taken away the service that ls
        // pointed to.
        ls = k.h->languageService;
        ASSERT_NE(ls, nullptr);
        EXPECT_EQ(ls->sessionEncoding(ls), c.expected) << c.value;
        bool warned = false;
        for (const qovt::Line& l : k.captured.lines) {
            warned |= l.level == QOV_LVL_WARN &&
                      l.text.find(L"QOVNLS.QEL_SESSION_CEI") != std::wstring::npos;
        }
        // A warning naming the setting is expected exactly when the value was not used: none for
        // QOV_ENC_WLATIN2, one for 999. In the text case the 0 is never stored; it only takes part
        // in this comparison.
        EXPECT_EQ(warned, c.expected != c.value) << c.value;
        ASSERT_NE(k.h->defaultLocale, nullptr);
        ASSERT_NE(k.h->defaultLocale->sessToKernel, nullptr);
        EXPECT_EQ(k.h->defaultLocale->sessToKernel->fromEncoding, c.expected);
    }
}

TEST_F(LangService, UnicodeDatabaseExtensionIsNotOffered) {
    // Null is a normal answer here, so callers of loadExtension must be ready for it.
    EXPECT_EQ(ls->loadExtension(ls, L"qovnlsudb", 9), nullptr);
    EXPECT_EQ(ls->loadExtension(ls, nullptr, 0), nullptr);
}

// This is a plain TEST because the fixture's SetUp requires a service. The default locale may
// exist all the same, but then without session transcoders, so code using those must check for
// null.
TEST(LangServiceOff, KernelWithoutServiceHasNone) {
    QovhKernelConfig cfg{};
    cfg.noLanguageService = 1;
    qovt::Kernel k(cfg);
    ASSERT_NE(k.h, nullptr);
    EXPECT_EQ(k.h->languageService, nullptr);
    if (k.h->defaultLocale != nullptr) {
        EXPECT_EQ(k.h->defaultLocale->sessToKernel, nullptr);
        EXPECT_EQ(k.h->defaultLocale->kernelToSess, nullptr);
    }
}

}  // namespace

TEST_F(LangService, NumbersInTheLocalesNumericForm) {
    QOVLocale* loc = nullptr;
    ASSERT_EQ(ls->localeCreate(ls, L"en_US", 0, &loc), QOV_OK);
    struct Parse {
        const char* text;
        QovStatus status;
        double value;
    } parses[] = {{"  12.5 ", QOV_OK, 12.5}, {"-0.25", QOV_OK, -0.25}, {"+1e3", QOV_OK, 1000},
                  {".5", QOV_OK, 0.5},       {"1,5", QOV_S_BADARG, 0}, {"inf", QOV_S_BADARG, 0},
                  {"", QOV_S_BADARG, 0},     {"1 2", QOV_S_BADARG, 0}, {"abc", QOV_S_BADARG, 0}};
    for (const Parse& p : parses) {
        // The start value -7 is no expected result, so it shows that a refused text leaves the
        // caller's variable untouched.
        double v = -7;
        // Spaces around the number are accepted, but the whole text must be one number: "1 2"
        // fails, and so does "1,5", as the comma is not the decimal sign in en_US.
        EXPECT_EQ(ls->numberParse(ls, loc, p.text, static_cast<int64_t>(std::strlen(p.text)), &v), p.status) << p.text;
        EXPECT_EQ(v, p.status == QOV_OK ? p.value : -7) << p.text;
    }
    // Width is the most characters allowed, not a padding: 42 in width 8 stays "42", while the
    // nine digits of 123456789 do not fit and become "1.23E+08", exactly eight. 2.25 with one
    // decimal is a tie and goes to the even digit, "2.2". A decimals value of -17 gives up to 17
    // significant digits, so 0.1 shows as 0.10000000000000001, and negative zero keeps its sign.
    struct Format {
        double value;
        int32_t width, decimals;
        const char* text;
    } formats[] = {{42, 8, 0, "42"},          {-3.5, 8, 0, "-4"},    {2.25, 8, 1, "2.2"},
                   {123456789, 8, 0, "1.23E+08"}, {0.1, 32, -17, "0.10000000000000001"},
                   {-0.0, 32, -17, "-0"},      {1e300, 32, -17, "1.0000000000000001E+300"}};
    for (const Format& f : formats) {
        char buf[40];
        int64_t n = 0;
        ASSERT_EQ(ls->numberFormat(ls, loc, f.value, f.width, f.decimals, buf, &n), QOV_OK) << f.text;
        // The text is taken by the returned length, so the test does not rely on a terminating
        // NUL.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), f.text);
    }
    char buf[8];
    int64_t n = 0;
    // Even rounded to one digit, "-2E+300" needs seven characters and cannot fit into four, so the
    // call is refused instead of returning a shortened number. NaN is refused whatever the width.
    EXPECT_EQ(ls->numberFormat(ls, loc, -1.5e300, 4, 0, buf, &n), QOV_S_BADARG);
    EXPECT_EQ(ls->numberFormat(ls, loc, std::nan(""), 8, 0, buf, &n), QOV_S_BADARG);
    EXPECT_EQ(ls->localeDestroy(ls, loc), QOV_OK);
}
