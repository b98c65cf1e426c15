// Common text utilities: transcoding into growing buffers, strip, element
// names, digits, compares, search, switch values, name hash, binary search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fakepool_test.h"
#include "qovext.h"
#include "qovtwvutil.h"
#include "testkit.h"

namespace {

using qovtest::FakePool;

/*
** A Latin-1 transcoder pair and a language service whose measure answers
** exactly (or fails on request), installed in a handle of the test's own.
*/
struct FakeLang {
    // The service and both transcoders keep a host pointer to this object, and h points at ls, so
    // a FakeLang has to stay where it was built; a copy would still refer to the first one.
    QOVHandle h{};
    QOVLangService ls{};
    QOVTranscoder toNarrow{}, toWide{};
    bool measureFails = false;
    bool convertFails = false;
    // The handle that was exported before the test, put back by the destructor so later tests find
    // the global as it was.
    QOVHandle* saved;

    // The callbacks are lambdas without captures, since they are stored in plain function
    // pointers; the failure flags are reached through host instead.
    static FakeLang* self(QOVTranscoder* t) { return static_cast<FakeLang*>(t->host); }

    FakeLang() : saved(Exported_QOVHandle) {
        ls.host = this;
        // Answers in bytes of the target encoding. With a four-byte QOVChar, five Latin-1 bytes
        // measure as 20 and five wide characters (20 bytes) measure as 5, so the sizes the tests
        // expect can be worked out by hand.
        ls.measure = [](QOVLangService* l, int32_t from, const void*, int64_t bytes, int32_t,
                        int64_t* out) -> QovStatus {
            if (static_cast<FakeLang*>(l->host)->measureFails) return QOV_S_FAILED;
            /* One byte per wide character each way. */
            *out = from == QOV_ENC_KERNEL ? bytes / static_cast<int64_t>(sizeof(QOVChar))
                                          : bytes * static_cast<int64_t>(sizeof(QOVChar));
            return QOV_OK;
        };
        toNarrow.fromEncoding = QOV_ENC_KERNEL;
        toNarrow.toEncoding = QOV_ENC_LATIN1;
        toNarrow.host = this;
        // Keeps the low byte of each wide character, which is exact for Latin-1 (U+00E9 becomes
        // 0xE9). The room check comes before the loop, so a refused call writes nothing and leaves
        // *out unset.
        toNarrow.convert = [](QOVTranscoder* t, const void* src, int64_t srcBytes, void* dst,
                              int64_t room, int64_t* out, int32_t) -> QovStatus {
            if (self(t)->convertFails) return QOV_S_FAILED;
            const QOVChar* w = static_cast<const QOVChar*>(src);
            const int64_t n = srcBytes / static_cast<int64_t>(sizeof(QOVChar));
            if (n > room) return QOV_S_TOOSMALL;
            for (int64_t i = 0; i < n; ++i) static_cast<char*>(dst)[i] = static_cast<char>(w[i]);
            *out = n;
            return QOV_OK;
        };
        toWide.fromEncoding = QOV_ENC_LATIN1;
        toWide.toEncoding = QOV_ENC_KERNEL;
        toWide.host = this;
        // Bytes go through unsigned char before widening: where plain char is signed, 0xE9 would
        // otherwise be sign-extended to a negative value instead of U+00E9. Room and *out count
        // bytes here, not characters.
        toWide.convert = [](QOVTranscoder* t, const void* src, int64_t srcBytes, void* dst,
                            int64_t room, int64_t* out, int32_t) -> QovStatus {
            if (self(t)->convertFails) return QOV_S_FAILED;
            if (srcBytes * static_cast<int64_t>(sizeof(QOVChar)) > room) return QOV_S_TOOSMALL;
            for (int64_t i = 0; i < srcBytes; ++i)
                static_cast<QOVChar*>(dst)[i] = static_cast<unsigned char>(static_cast<const char*>(src)[i]);
            *out = srcBytes * static_cast<int64_t>(sizeof(QOVChar));
            return QOV_OK;
        };
        // Installed last, when the service and both transcoders are filled in, so the exported
        // handle does not lead to a half-built service.
        h.languageService = &ls;
        Exported_QOVHandle = &h;
    }
    ~FakeLang() { Exported_QOVHandle = saved; }
};

TEST(Transcode, ToWideGrowsTheBufferFreesTheOldAndReportsNoMemory) {
    FakeLang lang;
    FakePool pool;
    // The starting buffer comes from the same pool, because growing hands it back there; a buffer
    // from elsewhere would be counted as a bad free.
    QOVChar* buf = static_cast<QOVChar*>(pool.pool.alloc(&pool.pool, 2 * sizeof(QOVChar), 0));
    int32_t cap = 2;
    // Taken after the starting buffer was allocated, so the difference below counts the growth
    // alone.
    const int64_t allocs = pool.allocs;
    // Five characters do not fit the capacity of 2, so the buffer is replaced by one of exactly 5.
    // The result and the capacity both count characters, although the transcoder works in bytes.
    EXPECT_EQ(5, qovtwvToQOVChar(&lang.toWide, &pool.pool, "h\xe9llo", 5, &buf, &cap));
    EXPECT_EQ(allocs + 1, pool.allocs);
    EXPECT_EQ(1u, pool.live());   /* the old buffer went back */
    EXPECT_EQ(0, pool.badFrees);
    EXPECT_EQ(5, cap);
    EXPECT_EQ(std::wstring(L"h\u00e9llo"), std::wstring(buf, 5));
    /* A big enough buffer is kept; the buffer never shrinks. */
    QOVChar* kept = buf;
    // Two characters fit into 5: the pointer stays the same and cap keeps the real capacity rather
    // than the length of the latest text.
    EXPECT_EQ(2, qovtwvToQOVChar(&lang.toWide, &pool.pool, "ab", 2, &buf, &cap));
    EXPECT_EQ(kept, buf);
    EXPECT_EQ(5, cap);
    /* Failed allocation: -1 and a null buffer. */
    pool.failAt = 1;
    // Eight characters exceed the capacity of 5 and force an allocation, which the pool refuses.
    // The old buffer is gone as well, so a caller that gets -1 has lost its former text and must
    // not free or read the buffer.
    EXPECT_EQ(-1, qovtwvToQOVChar(&lang.toWide, &pool.pool, "abcdefgh", 8, &buf, &cap));
    EXPECT_EQ(nullptr, buf);
    EXPECT_EQ(0u, pool.live());   /* everything was freed */
    /* Without a pool the buffer is used as given; too small is a failed conversion. */
    QOVChar local[3];
    QOVChar* lp = local;
    int32_t lcap = 3;
    // Three characters fill the three places exactly; the full capacity is usable because no
    // terminator is added.
    EXPECT_EQ(3, qovtwvToQOVChar(&lang.toWide, nullptr, "xyz", 3, &lp, &lcap));
    // Four characters need more than the three places. With no pool there is nothing to grow from,
    // so the transcoder's refusal shows up as 0, while -1 stays reserved for a failed allocation.
    EXPECT_EQ(0, qovtwvToQOVChar(&lang.toWide, nullptr, "wxyz", 4, &lp, &lcap));
    lang.convertFails = true;
    EXPECT_EQ(0, qovtwvToQOVChar(&lang.toWide, nullptr, "x", 1, &lp, &lcap));
    // A missing transcoder is reported like a failed conversion. As an empty text also gives 0,
    // callers cannot tell these cases apart by the result alone.
    EXPECT_EQ(0, qovtwvToQOVChar(nullptr, nullptr, "x", 1, &lp, &lcap));
}

TEST(Transcode, ToNarrowMeasuresAddsTheExtraByteAndFallsBackWhenMeasureFails) {
    FakeLang lang;
    FakePool pool;
    char* buf = nullptr;
    int32_t cap = 0;
    // The measured size is 4 and extra adds 1, giving a capacity of 5. The result is still 4: the
    // spare byte is left for the caller's terminator and is not part of the text.
    EXPECT_EQ(4, qovtwvFromQOVCharWithExtra(&lang.toNarrow, &pool.pool, L"caf\u00e9", 4, &buf,
                                            &cap, 1));
    EXPECT_EQ(5, cap);
    EXPECT_EQ(std::string("caf\xe9"), std::string(buf, 4));
    char* first = buf;
    // Three bytes fit the capacity of 5 left by the call before, so the same pointer must come
    // back.
    EXPECT_EQ(3, qovtwvFromQOVChar(&lang.toNarrow, &pool.pool, L"abc", 3, &buf, &cap));
    EXPECT_EQ(first, buf);
    lang.measureFails = true;   /* one byte per character */
    // With no measured size, seven characters are taken as seven bytes. That exceeds 5, so the
    // buffer is replaced, and without extra the new capacity is 7 and not 8.
    EXPECT_EQ(7, qovtwvFromQOVChar(&lang.toNarrow, &pool.pool, L"abcdefg", 7, &buf, &cap));
    EXPECT_EQ(7, cap);
    pool.failAt = 1;
    EXPECT_EQ(-1, qovtwvFromQOVChar(&lang.toNarrow, &pool.pool, L"abcdefghij", 10, &buf, &cap));
    EXPECT_EQ(nullptr, buf);
    // Zero live blocks after the refused growth from 7 to 10 shows that the 7-byte buffer was
    // released and not leaked when its replacement failed.
    EXPECT_EQ(0u, pool.live());
    EXPECT_EQ(0, pool.badFrees);
}

TEST(TextUtil, StripElementNameAndLeadingZeroes) {
    struct StripCase { const char* text; int32_t len, expected; };
    // Blanks and NULs may be mixed at the end: "AB", blank, NUL, blank strips from 5 to 2. Leading
    // blanks stay, so " A" with a NUL gives 2, and a negative length counts as empty.
    const StripCase strips[] = {{"AB \0 ", 5, 2}, {"     ", 5, 0}, {"A", 1, 1},
                                {"", 0, 0},       {"AB", -3, 0},   {" A\0", 3, 2}};
    for (const StripCase& c : strips) EXPECT_EQ(c.expected, qovtwvStrip(c.text, c.len)) << c.text;

    struct ZeroCase { int32_t width, value; const char* expected; };
    // The low digits win when the width is too small: 1234 in two places is "34". Width 0 is valid
    // and writes nothing, and the largest int32_t fills ten places without a leading zero.
    const ZeroCase zeros[] = {{5, 42, "00042"}, {2, 1234, "34"}, {1, 0, "0"}, {0, 7, ""},
                              {10, 2147483647, "2147483647"}};
    for (const ZeroCase& c : zeros) {
        char out[16];
        // The filler makes a stray write visible: the byte just after the digits must still be
        // '#'. The widest case uses index 10 of 16, so that check stays inside the array.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(QOV_OK, qovtwvItoaLeadingZeroes(out, c.width, c.value));
        EXPECT_EQ(std::string(c.expected), std::string(out, static_cast<size_t>(c.width)));
        EXPECT_EQ('#', out[c.width]);   /* no terminator */
    }
    char out[4];
    // A minus sign has no place in a fixed-width digit field, so a negative value is refused as a
    // bad argument instead of being formatted.
    EXPECT_EQ(QOV_S_BADARG, qovtwvItoaLeadingZeroes(out, 2, -1));
    EXPECT_EQ(QOV_S_BADARG, qovtwvItoaLeadingZeroes(nullptr, 2, 1));
}

TEST(TextUtil, ElementNamesThroughTheKernelFormatter) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    // Swapped after the assertion on k.h, so a kernel that fails to start ends the test with the
    // global untouched.
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    struct Case { const char* base; int32_t len, index; const char* expected; };
    // The two bases sit on either side of the limit: 29 characters plus "_12" make 32, and 30 plus
    // "_12" make 33.
    const std::string b30(30, 'B'), b29(29, 'B');
    const Case cases[] = {
        {"ASSET", 5, 12, "ASSET_12"},
        {"ASSETXYZ", 5, 12, "ASSET_12"},   /* only len bytes of the base */
        {"V", -1, -3, "V_-3"},
        {b29.c_str(), 29, 12, nullptr},    /* 32 characters: accepted */
        {b30.c_str(), 30, 12, nullptr},    /* 33 characters: refused */
    };
    for (const Case& c : cases) {
        // Larger than the 32 characters a name may take, so that the byte after the longest
        // accepted name can be checked too.
        char out[40];
        std::memset(out, '#', sizeof out);
        const int32_t n = qovtwvElementName(out, c.base, c.len, c.index);
        // A null expected text stands for the two long bases: the one of 29 characters must come
        // back whole with its suffix, the one of 30 must give an empty name.
        std::string expected = c.expected != nullptr ? c.expected
                               : c.len == 29         ? b29 + "_12"
                                                     : "";
        EXPECT_EQ(static_cast<int32_t>(expected.size()), n) << c.base;
        EXPECT_EQ(expected, std::string(out, static_cast<size_t>(n)));
        // For the refused name n is 0, so this also requires that the first byte of out was left
        // alone.
        EXPECT_EQ('#', out[n]);
    }
    Exported_QOVHandle = saved;
}

TEST(TextUtil, ComparesByteWiseAndIgnoringCase) {
    struct Case { const char *a, *b; int32_t n; int sign, signUp; };
    // sign is the expected order byte by byte, signUp the order after folding. For "abc" and
    // "ABD", 'a' (97) is above 'A' (65), giving 1; folded, the first difference is 'C' against
    // 'D', giving -1. The pair 0x80 and 0x7F needs an unsigned compare, as a signed char would
    // reverse it.
    const Case cases[] = {
        {"abc", "ABD", 3, 1, -1}, {"abc", "ABD", 2, 1, 0}, {"abc", "abc", 3, 0, 0},
        {"ab\xe9", "AB\xc9", 3, 1, 1},   /* bytes above 127 are not folded */
        {"a", "b", 0, 0, 0},      {"\x80", "\x7f", 1, 1, 1},
    };
    auto sign = [](int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sign, sign(qovtwvComp(nullptr, c.a, c.b, c.n))) << c.a << " " << c.b << " " << c.n;
        EXPECT_EQ(c.signUp, sign(qovtwvCompup(nullptr, c.a, c.b, c.n))) << c.a << " " << c.b;
    }
    // Without a collator the result is the difference of the first unequal bytes and not merely a
    // sign; both calls give -1 here, the second after folding.
    EXPECT_EQ('c' - 'd', qovtwvComp(nullptr, "abc", "abd", 3));
    EXPECT_EQ('C' - 'D', qovtwvCompup(nullptr, "abc", "ABD", 3));
}

TEST(TextUtil, DigitsPositionsAndSearch) {
    struct IntCase { const char* text; int32_t len, expected; };
    // Parsing ends at the first non-digit or at len, whichever comes first: "7X" gives 7 and "123"
    // with length 2 gives 12. A result of 0 may mean the number zero or no digits at all.
    const IntCase ints[] = {{"12", 2, 12}, {"7X", 2, 7}, {"12", 0, 0}, {"X1", 2, 0},
                            {"123", 2, 12}, {"0042", 4, 42}, {"12", -1, 0}};
    for (const IntCase& c : ints) EXPECT_EQ(c.expected, qovtwvChar2int(c.text, c.len)) << c.text;

    // 'c' stands at 2 and 5; the first position counts.
    EXPECT_EQ(2, qovtwvStrpos("abcabc", 6, 'c'));
    EXPECT_EQ(-1, qovtwvStrpos("abc", 0, 'a'));
    EXPECT_EQ(-1, qovtwvStrpos("abc", 3, 'z'));

    struct FindCase { const char* text; const char* pat; int32_t exact, expected; };
    // With exact 0 the text is folded but the pattern is not, so patterns are passed in upper
    // case. An empty pattern matches at 0 even in an empty text, and a pattern longer than the
    // text gives -1.
    const FindCase finds[] = {
        {"hello world", "WORLD", 0, 6}, {"hello world", "WORLD", 1, -1},
        {"hello world", "world", 1, 6}, {"abc", "", 1, 0},
        {"ab", "abc", 1, -1},            {"", "", 0, 0},
    };
    for (const FindCase& c : finds)
        EXPECT_EQ(c.expected, qovtwvStrndx(nullptr, c.text, static_cast<int32_t>(std::strlen(c.text)),
                                           c.pat, static_cast<int32_t>(std::strlen(c.pat)), c.exact))
            << c.text << " / " << c.pat;
    /* A match beyond byte 512 is found ignoring case, and the text is unchanged. */
    std::string longText(700, 'x');
    // The text is now 706 bytes and the match ends at its last byte, so a search that folded just
    // a leading part of the text, or stopped one position early, would miss it.
    longText += "needle";
    const std::string before = longText;
    EXPECT_EQ(700, qovtwvStrndx(nullptr, longText.data(), static_cast<int32_t>(longText.size()),
                                "NEEDLE", 6, 0));
    EXPECT_EQ(before, longText);

    // Five bytes are upper-cased into a separate buffer. 0xE9 stays as it is because without a
    // collator the ASCII rule folds a to z alone.
    char dst[6];
    qovtwvUpcase(nullptr, "ab\xe9z1", dst, 5);
    EXPECT_EQ(std::string("AB\xe9Z1"), std::string(dst, 5));
}

TEST(TextUtil, SwitchValuesInDecimalAndHexadecimal) {
    struct Case { const wchar_t* text; int64_t len; uint64_t expected; const wchar_t* after; };
    // An X switches to base 16, so "0x1F" is 1 * 16 + 15 = 31. Without one the base stays ten, yet
    // the letters A to F still count as 10 to 15: "1A" is 1 * 10 + 10 = 20 and "ff" is 15 * 10 +
    // 15 = 165. Other characters end the number, as the blank does in "12 34".
    const Case cases[] = {
        {L"0x1F", 4, 31, L"0X1F"}, {L"12", 2, 12, L"12"},   {L"1A", 2, 20, L"1A"},
        {L"YES", 3, 0, L"YES"},    {L"12 34", 5, 12, L"12 34"}, {L"123", 2, 12, L"123"},
        {L"ff", 2, 165, L"FF"},    {L"", 0, 0, L""},
    };
    for (const Case& c : cases) {
        // The function writes into its argument, so it gets a copy; the literals in the table must
        // not be modified.
        std::wstring text = c.text;
        EXPECT_EQ(c.expected, qovtwvStr2Uint(text.data(), c.len)) << c.len;
        EXPECT_EQ(std::wstring(c.after), text);   /* upper-cased in place */
    }
}

TEST(TextUtil, NameHashIsMurmur3X86Seed0ModuloTheSize) {
    struct Case { std::string bytes; uint32_t hash; };
    // The lengths cover the hash's separate paths: whole four-byte blocks, tails of 3, 2 and 1
    // bytes, and 43 bytes as ten blocks with a tail of 3. The text of NULs needs its explicit
    // length, as a string built from the bare literal would be empty.
    const Case cases[] = {
        {"", 0u},
        {std::string("\0\0\0\0", 4), 0x2362F9DEu},
        {"\x21\x43\x65\x87", 0xF55B516Bu},
        {"\x21\x43\x65", 0x7E4A8634u},
        {"\x21\x43", 0xA0F7B07Au},
        {"\x21", 0x72661CF4u},
        {"\xff\xff\xff\xff", 0x76293B50u},
        {"The quick brown fox jumps over the lazy dog", 0x2E4FF723u},
    };
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.bytes.size());
        // A modulus of 0xFFFFFFFF leaves every smaller hash unchanged, so this compares
        // practically the full 32 bits; the modulus 7 below then checks the reduction to a node
        // number.
        EXPECT_EQ(c.hash % 0xFFFFFFFFu, namehash_murmur3(c.bytes.data(), n, 0xFFFFFFFFu)) << n;
        EXPECT_EQ(c.hash % 7u, namehash_murmur3(c.bytes.data(), n, 7u));
    }
    // Size 0 has to be caught before the reduction, which would otherwise divide by zero.
    EXPECT_EQ(0u, namehash_murmur3("abc", 3, 0));
    EXPECT_EQ(0u, namehash_murmur3(nullptr, 3, 5));
}

TEST(TextUtil, BinarySearchInSortedDoubles) {
    const double a[] = {1.0, 2.0, 3.5, 7.0, 9.0};
    struct Case { const double* array; int64_t count; double value; int64_t expected; };
    // An empty array is a plain miss (-1), while a missing one is told apart by -2. NaN is neither
    // less nor greater than an element, so the search is expected to settle on its first middle,
    // (0 + 4) / 2 = 2.
    const Case cases[] = {
        {a, 5, 1.0, 0},  {a, 5, 9.0, 4},   {a, 5, 3.5, 2}, {a, 5, 4.0, -1},
        {a, 5, 0.0, -1}, {a, 5, 10.0, -1}, {a, 0, 1.0, -1}, {nullptr, 5, 1.0, -2},
        {a, 5, std::numeric_limits<double>::quiet_NaN(), 2},   /* the first middle probed */
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, qovtwvFindIndexInSortedArray(c.array, c.count, c.value)) << c.value;
    // The value 2 stands at 1, 2 and 3. Which of the equal elements is found is left open, so
    // callers must not count on the first.
    const double dup[] = {1, 2, 2, 2, 3};
    const int64_t i = qovtwvFindIndexInSortedArray(dup, 5, 2.0);
    EXPECT_TRUE(i >= 1 && i <= 3);
}

TEST(TwvUtil, UpcaseFoldsNarrowTextOfTheObjectsEncodingThroughTheKernel) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(nullptr, ls);
    QOVCollator* coll = nullptr;
    // The collator is made for UTF-8, so the narrow texts below are read as multi-byte characters
    // and not as single bytes.
    ASSERT_EQ(QOV_OK, ls->caseFoldCreate(ls, QOV_ENC_UTF8, 0, &coll, k.h));
    struct Case { std::string in, out; } cases[] = {
        {"r\xC3\xA9sum\xC3\xA9", "R\xC3\x89SUM\xC3\x89"},  /* "résumé" */
        {"mixed Case 42", "MIXED CASE 42"},
        {"ab\xFF", "AB\xFF"},                                /* not UTF-8: the ASCII rule */
    };
    for (const Case& c : cases) {
        // The output gets the input's length. That suffices here because the two forms of the
        // accented letter, C3 A9 and C3 89, both take two bytes.
        std::string dst(c.in.size(), '\0');
        qovtwvUpcase(coll, c.in.data(), dst.data(), static_cast<int32_t>(c.in.size()));
        EXPECT_EQ(c.out, dst) << c.in;
    }
    /* An upper-case pattern found in a text of the encoding, ignoring the text's case. */
    EXPECT_EQ(4, qovtwvStrndx(coll, "the r\xC3\xA9sum\xC3\xA9", 12, "R\xC3\x89SUM\xC3\x89", 8, 0));
    // The collator came from this kernel's language service, so it is released while k is still
    // alive.
    coll->destroy(coll);
    Exported_QOVHandle = saved;
}

}  // namespace

namespace {

TEST(TwvUtil, CompAndCompupCompareNarrowTextOfTheObjectsEncodingThroughTheKernel) {
    qovt::Kernel k;
    ASSERT_NE(nullptr, k.h);
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(nullptr, ls);
    QOVCollator* coll = nullptr;
    ASSERT_EQ(QOV_OK, ls->caseFoldCreate(ls, QOV_ENC_UTF8, 0, &coll, k.h));
    /* The texts end at n: nothing past them is read (the buffers are exactly n bytes). */
    std::string a = "r\xC3\xA9sum\xC3\xA9", b = "R\xC3\x89SUM\xC3\x89";
    // Vectors carry no terminator, unlike the strings they are copied from, so a read past byte 8
    // would leave the allocation and a memory checker could report it.
    std::vector<char> ea(a.begin(), a.end()), eb(b.begin(), b.end());
    EXPECT_EQ(0, qovtwvCompup(coll, ea.data(), eb.data(), static_cast<int32_t>(ea.size())));
    EXPECT_EQ(0, qovtwvCompup(coll, "ir1_3", "IR1_3", 5));
    // EXPECT_GT(0, x) requires x to be negative: "abc" sorts before "ABD" once case is ignored.
    EXPECT_GT(0, qovtwvCompup(coll, "abc", "ABD", 3));
    EXPECT_NE(0, qovtwvCompup(coll, "ab\xFF", "AB\xFE", 3));  /* not UTF-8: the ASCII rule */
    /* The exact compare reads the same n bytes through the same conversion, and keeps case. */
    EXPECT_EQ(0, qovtwvComp(coll, ea.data(), ea.data(), static_cast<int32_t>(ea.size())));
    // The same pair that compares equal ignoring case must differ here, so the exact compare may
    // not use a collation that folds.
    EXPECT_NE(0, qovtwvComp(coll, ea.data(), eb.data(), static_cast<int32_t>(ea.size())));
    EXPECT_GT(0, qovtwvComp(coll, "abc", "abd", 3));
    EXPECT_NE(0, qovtwvComp(coll, "abc", "ABC", 3));
    // 0xFE against 0xFF must be negative, so the fallback keeps the order of the unsigned bytes.
    EXPECT_GT(0, qovtwvComp(coll, "ab\xFE", "ab\xFF", 3)); /* not UTF-8: the bytes */
    coll->destroy(coll);
    Exported_QOVHandle = saved;
}

}  // namespace
