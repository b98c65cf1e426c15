/*
** Tests of the UTF-8 helpers and the Unicode converters: one table of
** byte cases (each an operation on the input bytes and what it must
** answer, as text), the UTF-16 readers at the end of their input, the
** modified forms round trip, and combining marks through the language
** service.
*/
#include "utf8text.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qovext.h"
#include "testkit.h"
#include "ucsconv.h"

namespace {

// Bytes as two-digit hex with single blanks between. A count of zero or less gives an empty text,
// so a length left at its start value of -1 reads nothing.
std::string hex(const void* p, int64_t n) {
    std::string s;
    char b[4];
    for (int64_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s%02X", i == 0 ? "" : " ", static_cast<const uint8_t*>(p)[i]);
        s += b;
    }
    return s;
}
std::string hex(const std::string& s) { return hex(s.data(), static_cast<int64_t>(s.size())); }
std::string st(QovStatus s) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", s);
    return b;
}
const uint8_t* u(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int64_t n(const std::string& s) { return static_cast<int64_t>(s.size()); }
/* Bytes with their NULs: "\x00\x41"_b is two bytes. */
std::string operator""_b(const char* s, size_t len) { return std::string(s, len); }

/* A reader's answer: "U+code consumed status". */
std::string readOne(UcsReader r, const std::string& in) {
    uint32_t cp = 0;
    // No row expects -1, so a reader that leaves the count unset fails its row.
    int64_t used = -1;
    const QovStatus s = r(u(in), n(in), &cp, &used);
    char b[48];
    std::snprintf(b, sizeof b, "U+%04X %lld %s", cp, static_cast<long long>(used), st(s).c_str());
    return b;
}

// Decodes UTF-8 and writes UTF-32, high byte first. cap is the real size of the output: 41 C3 A9
// 42 has three characters, and with cap 8 the row expects the first two and a zero status.
std::string toUtf32(const std::string& in, int64_t cap) {
    std::vector<uint8_t> out(static_cast<size_t>(cap));
    int64_t len = -1;
    const QovStatus s = ConvertToUTF32(u(in), n(in), out.data(), cap, &len, UTF8_UTF32, COPY_UTF32);
    return hex(out.data(), len) + " / " + std::to_string(len) + " " + st(s);
}

// Bytes written before an error still show, so the rows can check that no part of a character is
// left behind: a pair needs six bytes, and with cap 5 only the leading 61 remains.
std::string modified(bool encode, const std::string& in, int32_t flags, int64_t cap = 64) {
    std::string out(static_cast<size_t>(cap), '\0');
    int64_t len = -1;
    const QovStatus s = encode ? qovzsu8Encode(in.data(), n(in), out.data(), cap, &len, flags)
                               : qovzsu8Decode(in.data(), n(in), out.data(), cap, &len, flags);
    return hex(out.data(), len) + " " + st(s);
}

// op carries its own mode, width or second operand, so a row needs one input. Inputs that hold a
// NUL use _b, since a plain literal would end there and cut D8 3D 00 41 to two bytes.
struct ByteCase {
    const char* what;
    std::string in;
    std::function<std::string(const std::string&)> op;
    std::string want;
};

TEST(Utf8Bytes, EveryCaseGivesItsAnswer) {
    // Bytes up to the end of the last whole character: 61 62 C3 gives 2, and with A9 added 4. A
    // last byte of FF gives 0, not 2.
    auto blenb = [](const std::string& s) { return std::to_string(UTF8_BLENB(s.data(), n(s))); };
    auto charSize = [](const std::string& s) {
        // 9 is neither valid answer, so a flag left unset would show. C3 41 gives "1/0": the size
        // covers the C3 alone, not the 41 that fails to continue it.
        uint8_t valid = 9;
        const int32_t size = qovzsu8CharSize(s.c_str(), &valid);
        return std::to_string(size) + "/" + std::to_string(valid);
    };
    // The returned op copies mode, which is gone by the time the row runs. From 78 E3 80 80 20,
    // mode 0 takes only the 20 and leaves 4 bytes; mode 2 also takes E3 80 80 and leaves 1.
    auto strip = [](int32_t mode) {
        return [mode](const std::string& s) { return std::to_string(qovzsu8StripBlanks(s.data(), n(s), mode)); };
    };
    // The row's input is a, the argument here is b. The rows expect 0 when only a trailing blank
    // differs, 1 when only case does, 2 or -2 for more, with -2 where a is the shorter text.
    auto normCompare = [](const std::string& b) {
        return [b](const std::string& a) { return std::to_string(qovzsu8NormCompare(a.data(), n(a), b.data(), n(b))); };
    };
    auto copyInto = [](int64_t width) {
        return [width](const std::string& s) {
            // Filled with x so that a byte the copy skips would show as 78. At width 4, 61 62 63
            // C3 A9 gives count 3 and a blank, as C3 must not be stored without its A9.
            std::string f(static_cast<size_t>(width), 'x');
            const int64_t c = qovzsu8Copy(s.data(), n(s), f.data(), width);
            return std::to_string(c) + " " + hex(f);
        };
    };
    auto legal = [](const std::string& s) {
        int64_t valid = -1;
        const int32_t r = isLegalUTF8(u(s), n(s), &valid);
        return std::to_string(r) + "/" + std::to_string(valid);
    };
    // The input here is a code point in hex digits, not bytes. 1F600 less 10000 is F600: its upper
    // ten bits, 3D, give D83D and its lower ten, 200, give DE00. UTF32_UTF16s stores each unit low
    // byte first; UTF32_UTF16 writes the single unit F600.
    auto units16 = [](UcsWriter w) {
        return [w](const std::string& s) {
            uint8_t out[4] = {};
            int64_t wrote = -1;
            const QovStatus r = w(static_cast<uint32_t>(std::stoul(s, nullptr, 16)), out, 4, &wrote);
            return hex(out, wrote) + " " + st(r);
        };
    };
    // For the UTF-16 and UTF-32 readers, 803FE808 goes with malformed input and 803FE814 with
    // input that ends inside a character; the modified-form encoder answers 803FE808 to both.
    // Under U8_MODIFIED each surrogate of a pair takes three bytes: D83D becomes ED A0 BD and DE00
    // becomes ED B8 80.
    const ByteCase cases[] = {
        {"a cut 2-byte character", "\x61\x62\xC3", blenb, "2"},
        {"a whole 2-byte character", "\x61\x62\xC3\xA9", blenb, "4"},
        {"a stray continuation byte", "\x61\x62\xA9", blenb, "2"},
        {"an invalid last start", "\x61\x62\xFF", blenb, "0"},
        {"an overlong 3-byte form", "\xE0\x80\x80", charSize, "3/0"},
        {"the euro sign", "\xE2\x82\xAC", charSize, "3/1"},
        {"a missing continuation", "\xC3\x41", charSize, "1/0"},
        {"a surrogate in UTF-8", "\xED\xA0\x80", charSize, "3/0"},
        {"the blank only", "\x78\xE3\x80\x80\x20", strip(0), "4"},
        {"the ideographic space too", "\x78\xE3\x80\x80\x20", strip(2), "1"},
        {"controls only in the wide mode", "x\t\xC2\x85", strip(2), "4"},
        {"controls in the wide mode", "x\t\xC2\x85", strip(1), "1"},
        {"case only", "abc", normCompare("ABC"), "1"},
        {"a trailing blank", "abc ", normCompare("abc"), "0"},
        {"beyond case", "abd", normCompare("ABC"), "2"},
        {"a longer b", "ab", normCompare("abc"), "-2"},
        {"case of a non-ASCII letter", "\xC3\xA9", normCompare("\xC3\x89"), "1"},
        {"a 2-byte character cut off", "abc\xC3\xA9", copyInto(4), "3 61 62 63 20"},
        {"a field wider than the text", "ab", copyInto(4), "2 61 62 20 20"},
        {"UTF-8 into 8 bytes", "\x41\xC3\xA9\x42", [](const std::string& s) { return toUtf32(s, 8); },
         "00 00 00 41 00 00 00 E9 / 8 00000000"},
        {"an invalid byte stops", "\x41\xFF\x42", [](const std::string& s) { return toUtf32(s, 12); },
         "00 00 00 41 / 4 803FE808"},
        {"a cut 3-byte character", "\x41\xE2\x82", [](const std::string& s) { return toUtf32(s, 12); },
         "00 00 00 41 / 4 803FE814"},
        {"a surrogate pair", "\xD8\x3D\xDE\x00"_b, [](const std::string& s) { return readOne(UTF16_UTF32, s); },
         "U+1F600 4 00000000"},
        {"a high surrogate and a letter", "\xD8\x3D\x00\x41"_b,
         [](const std::string& s) { return readOne(UTF16_UTF32, s); }, "U+FFFD 4 803FE808"},
        {"a lone low surrogate", "\xDE\x00\x00\x41"_b, [](const std::string& s) { return readOne(UTF16_UTF32, s); },
         "U+FFFD 2 803FE808"},
        {"a little-endian pair", "\x3D\xD8\x00\xDE"_b,
         [](const std::string& s) { return readOne(UTF16_UTF32_SWAP, s); }, "U+1F600 4 00000000"},
        {"a high surrogate with 2 bytes left", "\xD8\x3D", [](const std::string& s) { return readOne(UTF16_UTF32, s); },
         "U+FFFD 2 803FE814"},
        {"a high surrogate with 3 bytes left", "\xD8\x3D\xDE",
         [](const std::string& s) { return readOne(UTF16_UTF32, s); }, "U+FFFD 3 803FE814"},
        {"one byte of a unit", "\xD8", [](const std::string& s) { return readOne(UTF16_UTF32, s); },
         "U+FFFD 1 803FE814"},
        {"3 bytes of UTF-32", "\x00\x00\x41"_b, [](const std::string& s) { return readOne(COPY_UTF32b, s); },
         "U+FFFD 3 803FE814"},
        {"pairs little-endian", "1F600", units16(UTF32_UTF16s), "3D D8 00 DE 00000000"},
        {"pairs big-endian", "1F600", units16(UTF32_UTF16s_SWAP), "D8 3D DE 00 00000000"},
        {"one unit keeps the low bits", "1F600", units16(UTF32_UTF16), "00 F6 00000000"},
        {"an overlong second byte", "\xE0\x9F\x80", legal, "0/3"},
        {"a missing continuation", "\xC3\x28", legal, "0/1"},
        {"a legal 4-byte form", "\xF0\x9F\x98\x80", legal, "1/4"},
        {"five bytes are not tested", "\xFF\xFF\xFF\xFF\xFF", legal, "1/5"},
        {"a supplementary character as a pair", "\xF0\x9F\x98\x80",
         [](const std::string& s) { return modified(true, s, U8_MODIFIED); }, "ED A0 BD ED B8 80 00000000"},
        {"the pair back", "\xED\xA0\xBD\xED\xB8\x80",
         [](const std::string& s) { return modified(false, s, U8_MODIFIED); }, "F0 9F 98 80 00000000"},
        {"a lone high surrogate at the end", "\xED\xA0\xBD",
         [](const std::string& s) { return modified(false, s, U8_MODIFIED); }, "EF BF BD 803FE808"},
        {"NUL in modified UTF-8", "a\0b"_b, [](const std::string& s) { return modified(true, s, U8_MODIFIED); },
         "61 C0 80 62 00000000"},
        {"NUL in CESU-8", "a\0"_b, [](const std::string& s) { return modified(true, s, 0); }, "61 00 00000000"},
        {"C0 80 back to NUL", "\xC0\x80", [](const std::string& s) { return modified(false, s, U8_MODIFIED); },
         "00 00000000"},
        {"no supplementary characters", "\xF0\x9F\x98\x80",
         [](const std::string& s) { return modified(true, s, U8_NOSUPP); }, "EF BF BD 803FE808"},
        {"a surrogate in the input", "\xED\xA0\x80", [](const std::string& s) { return modified(true, s, 0); },
         "EF BF BD 803FE808"},
        {"a cut character in the input", "a\xE2\x82", [](const std::string& s) { return modified(true, s, 0); },
         "61 EF BF BD 803FE808"},
        {"no room for the pair", "a\xF0\x9F\x98\x80",
         [](const std::string& s) { return modified(true, s, U8_MODIFIED, 5); }, "61 803FE807"},
        {"no room for the NUL", std::string("a\xC0\x80", 3),
         [](const std::string& s) { return modified(false, s, U8_MODIFIED, 1); }, "61 803FE807"},
    };
    // A failed row does not end the loop, so one run reports all wrong rows.
    for (const ByteCase& c : cases) {
        EXPECT_EQ(c.op(c.in), c.want) << c.what << ": " << hex(c.in);
    }
}

TEST(Utf8Bytes, CountsAndLengthsStopAtTheTextsEnd) {
    const std::string t = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; /* 4 characters in 10 bytes */
    EXPECT_EQ(UTF8_SLEN(t.c_str()), 4);
    EXPECT_EQ(UTF8_SLENB(t.data(), n(t)), 4);
    EXPECT_EQ(UTF8_SLEN("a\xE2\x82"), 2); /* the NUL inside the last character ends the count */
    EXPECT_EQ(UTF8_SLEN(nullptr), 0);
    EXPECT_EQ(UTF8_BLEN(t.c_str()), 10);
    EXPECT_EQ(qovzsu8NumChars(t.data(), 5), 3); /* the euro sign cut to two bytes still counts */
    // The count here is in characters: the first three take 1 + 2 + 3 bytes.
    EXPECT_EQ(qovzsu8ByteLength(t.data(), 3), 6);
    int64_t chars = -1, bytes = -1;
    qovzsu8Lengths(t.c_str(), &chars, &bytes);
    EXPECT_EQ(chars, 4);
    EXPECT_EQ(bytes, 10);
    const uint32_t cps[] = {0x41, 0xE9, 0x20AC, 0x1F600};
    EXPECT_EQ(GET_UTF8_LEN_FROM_QOVCHAR(cps, 4), 10);
    EXPECT_EQ(GET_UTF8_LEN_FROM_QOVCHAR(cps, 0), 0);
}

TEST(Utf8Bytes, ConvertersRoundTripThroughUtf32) {
    const std::string t = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    uint8_t wide[16] = {};
    int64_t wlen = 0;
    ASSERT_EQ(ConvertToUTF32(u(t), n(t), wide, sizeof wide, &wlen, UTF8_UTF32, COPY_UTF32), QOV_OK);
    ASSERT_EQ(wlen, 16);
    char back[16] = {};
    int64_t blen = 0;
    // COPY_UTF32 wrote the high byte first, and COPY_UTF32b is the reader for that order; the last
    // two arguments are always writer and reader of matching forms.
    ASSERT_EQ(
        ConvertFromUTF32(wide, wlen, reinterpret_cast<uint8_t*>(back), sizeof back, &blen, UTF32_UTF8, COPY_UTF32b),
        QOV_OK);
    EXPECT_EQ(std::string(back, static_cast<size_t>(blen)), t);
    /* no room for the last character: the writer's status, the bytes before it */
    EXPECT_EQ(ConvertFromUTF32(wide, wlen, reinterpret_cast<uint8_t*>(back), 8, &blen, UTF32_UTF8, COPY_UTF32b),
              UCS_S_NOROOM);
    // The first three characters take six bytes. The fourth needs four and two are left, so none
    // of it is written.
    EXPECT_EQ(blen, 6);
    /* and through UTF-16 pairs in both orders */
    for (UcsWriter w : {UTF32_UTF16s, UTF32_UTF16s_SWAP}) {
        uint8_t u16[16] = {};
        int64_t ulen = 0;
        ASSERT_EQ(ConvertFromUTF32(wide, wlen, u16, sizeof u16, &ulen, w, COPY_UTF32b), QOV_OK);
        // Three characters take one unit each and the last takes two: five units, ten bytes.
        ASSERT_EQ(ulen, 10);
        uint8_t again[16] = {};
        int64_t alen = 0;
        // The reader has to match the byte order of w: UTF32_UTF16s writes low byte first, which
        // UTF16_UTF32_SWAP reads, and the other pair works high byte first.
        ASSERT_EQ(ConvertToUTF32(u16, ulen, again, sizeof again, &alen,
                                 w == UTF32_UTF16s ? UTF16_UTF32_SWAP : UTF16_UTF32, COPY_UTF32),
                  QOV_OK);
        EXPECT_EQ(hex(again, alen), hex(wide, wlen));
    }
}

TEST(Utf8Bytes, EveryScalarValueRoundTripsThroughTheModifiedForm) {
    // Takes each code below 0x800, which covers NUL and the one- and two-byte forms, then every
    // 97th, which still samples the three- and four-byte ranges in a short run.
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x800 ? 1 : 97) {
        // Surrogates are not scalar values and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        uint8_t in[4] = {};
        int64_t len = 0;
        ASSERT_EQ(UTF32_UTF8(cp, in, 4, &len), QOV_OK);
        // The modified form takes up to six bytes, two surrogates of three each; plain UTF-8 takes
        // at most four.
        char mod[8] = {}, back[4] = {};
        int64_t mlen = 0, blen = 0;
        ASSERT_EQ(qovzsu8Encode(reinterpret_cast<char*>(in), len, mod, sizeof mod, &mlen, U8_MODIFIED), QOV_OK) << cp;
        // Even code 0 must leave no zero byte, as it becomes C0 80.
        EXPECT_EQ(std::memchr(mod, 0, static_cast<size_t>(mlen)), nullptr) << cp;
        ASSERT_EQ(qovzsu8Decode(mod, mlen, back, sizeof back, &blen, U8_MODIFIED), QOV_OK) << cp;
        ASSERT_EQ(hex(back, blen), hex(in, len)) << cp;
    }
}

TEST(Utf8Bytes, CombiningMarksComeFromTheLanguageService) {
    qovt::Kernel k;
    // The handle is global but k ends with this test, so the old value must be put back. The
    // checks in between are EXPECT for that reason: a failing ASSERT would return early and leave
    // the global pointing into a destroyed kernel.
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    EXPECT_EQ(qovzsu8IsCombining("\xCC\x81"), 1);     /* U+0301, a non-spacing mark */
    EXPECT_EQ(qovzsu8IsCombining("\xE2\x80\x8C"), 1); /* the zero-width non-joiner */
    EXPECT_EQ(qovzsu8IsCombining("a"), 0);
    EXPECT_EQ(qovzsu8IsCombining("\xC3\xA9"), 0);
    EXPECT_EQ(qovzsu8NormEqual("\xC3\x89t\xC3\xA9", 5, "\xC3\xA9T\xC3\x89", 5), 1);
    // A trailing blank counts here, while qovzsu8NormCompare answers 0 for such a pair.
    EXPECT_EQ(qovzsu8NormEqual("abc", 3, "abc ", 4), 0);
    Exported_QOVHandle = saved;
}

}  // namespace
