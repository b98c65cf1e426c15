/*
** The UTF-8 text helpers. Every walk is bounded by its text's length (or
** its NUL); characters are decoded with the UTF-8 reader of ucsconv.cpp.
** Case mapping goes through the kernel's wide lower-casing, which asks
** the language service above U+007F and keeps built-in tables otherwise.
*/
#include "utf8text.h"

#include <atomic>
#include <cstring>

#include "qovnls.h"
#include "qovzs.h"

namespace {

// Measures, compares, copies and converts UTF-8 texts. Character lengths come from a table indexed
// by the first byte, checked where needed against the continuation bytes that really follow; code
// points are decoded where blanks, case or combining marks matter. The caseless comparisons try
// equal bytes first and lower-case only on a difference. The field copy relies on UTF8_BLENB to
// avoid cutting a character, and the encoder and decoder write through Out, which refuses whatever
// exceeds the capacity. The one thing remembered between calls is the language service that was
// last given its Unicode database.
const auto* U(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
int32_t seq(const char* p) { return kUcsSeqLen[U(p)[0]]; }
bool cont(char c) { return kUcsIsCont[static_cast<uint8_t>(c)] != 0; }

/* One character of text (at most rest bytes): its code point and length (at least 1). */
uint32_t decode(const char* p, int64_t rest, int64_t* used) {
    uint32_t cp = 0;
    int64_t n = 0;
    // Both results start at 0, and a length of 0 becomes 1 below, so a loop that steps by it moves
    // on whatever the reader finds.
    UTF8_UTF32(U(p), rest, &cp, &n);
    *used = n > 0 ? n : 1;
    return cp;
}

// ASCII is mapped here without a call, as A (65) + 32 gives a (97). Characters above U+FFFF go to
// the service directly, because one QOVChar may have only 16 bits; without a service they stay as
// they are.
uint32_t lower(uint32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    if (cp < 0x10000) {
        QOVChar c = static_cast<QOVChar>(cp);
        qovzstlo(&c, 1);
        return static_cast<uint32_t>(c);
    }
    QOVLangService* ls = qovnlsService();
    return ls != nullptr && ls->toLower != nullptr ? ls->toLower(ls, cp, 1) : cp;
}

bool isBlank(uint32_t c, int32_t mode) {
    if (c == 0x20) return true;
    if (mode == 0) return false;
    if (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
        c == 0x205F || c == 0x3000)
        return true;
    return mode != 2 && ((c >= 0x09 && c <= 0x0D) || c == 0x85);
}

/* Bytes of one character measured as its first byte and the continuation bytes after it, within rest. */
int64_t measured(const char* p, int64_t rest) {
    // A broken sequence is measured as one piece: E2 82 followed by A gives 2, so the walk resumes
    // at the A. The result is at least 1, which keeps the callers' loops moving.
    const int64_t n = seq(p);
    int64_t k = 1;
    while (k < n && k < rest && cont(p[k])) ++k;
    return k;
}

/* Output with room checks: false once a write does not fit. */
struct Out {
    char* out;
    int64_t cap;
    int64_t len = 0;
    bool put(const void* bytes, int64_t n) {
        // Room is found by subtraction, so a large n cannot overflow a sum. A write that does not
        // fit stores nothing at all, and len counts whole writes only.
        if (cap - len < n) return false;
        std::memcpy(out + len, bytes, static_cast<size_t>(n));
        len += n;
        return true;
    }
    bool replacement() { return put("\xEF\xBF\xBD", 3); }
};

/* Continuation bytes after the first byte, up to n - 1 of them, within rest. */
int64_t contAfter(const char* p, int64_t n, int64_t rest) {
    // A result below n means the character is cut short or broken; the encoder and decoder both
    // detect it this way.
    int64_t k = 1;
    while (k < n && k < rest && cont(p[k])) ++k;
    return k;
}

}  // namespace

extern "C" {

int64_t UTF8_SLEN(const char* text) {
    if (text == nullptr) return 0;
    int64_t count = 0;
    for (const char* p = text; *p != '\0';) {
        ++count;
        const int32_t n = seq(p);
        // The sequence is searched for the NUL before p jumps over it, else a cut last character
        // would carry p past the end. The cut character still counts: E2 82 NUL gives 1.
        for (int32_t k = 1; k < n; ++k)
            if (p[k] == '\0') return count;
        p += n;
    }
    return count;
}

int64_t UTF8_SLENB(const char* text, int64_t len) {
    if (text == nullptr) return 0;
    int64_t count = 0;
    // Only first bytes are looked at. A character cut by len counts as one: with E2 82 and len 2,
    // pos goes from 0 to 3 and the count is 1.
    for (int64_t pos = 0; pos < len; pos += seq(text + pos)) ++count;
    return count;
}

int64_t UTF8_BLENB(const char* text, int64_t len) {
    if (text == nullptr || len <= 0) return 0;
    // An ASCII byte is a whole character, so the prefix needs no search.
    if (U(text)[len - 1] < 0x80) return len;
    int64_t start = len - 1;
    while (start > 0 && cont(text[start])) --start;
    if (!kUcsFirstOk[U(text)[start]]) return 0;
    // The last character stays if it ends within len, else the prefix stops at its start. For a,
    // E2, 82 and len 3, start is 1 and 1 + 3 exceeds 3, so the result is 1.
    return start + seq(text + start) <= len ? start + seq(text + start) : start;
}

int64_t UTF8_BLEN(const char* text) {
    return text == nullptr ? 0 : UTF8_BLENB(text, static_cast<int64_t>(std::strlen(text)));
}

int32_t utf8_len(const char* ch) { return seq(ch); }

int32_t qovzsu8CharSize(const char* ch, uint8_t* valid) {
    const int32_t n = seq(ch);
    // No length is given, so the walk relies on a byte that is no continuation, such as the
    // closing NUL, to stop it.
    int32_t size = 1;
    while (size < n && cont(ch[size])) ++size;
    if (valid != nullptr) {
        const uint8_t b = U(ch)[0];
        const uint8_t b1 = size > 1 ? U(ch)[1] : 0;
        bool ok = kUcsFirstOk[b] != 0 && size == n;
        // Three first bytes narrow the second one: E0 below A0 and F0 below 90 would be overlong
        // forms, and ED above 9F a surrogate.
        if (ok && b == 0xE0) ok = b1 >= 0xA0 && b1 <= 0xBF;
        if (ok && b == 0xED) ok = b1 >= 0x80 && b1 <= 0x9F;
        if (ok && b == 0xF0) ok = b1 >= 0x90 && b1 <= 0xBF;
        *valid = ok ? 1 : 0;
    }
    return size;
}

const char* qovzsu8NextChar(const char* ch) { return ch + qovzsu8CharSize(ch, nullptr); }

int64_t qovzsu8NumChars(const char* text, int64_t len) {
    int64_t count = 0;
    // Broken pieces count as characters: E2 82 A gives 2 here, while UTF8_SLENB steps over all
    // three bytes and gives 1.
    for (int64_t pos = 0; pos < len; ++count) pos += measured(text + pos, len - pos);
    return count;
}

int64_t qovzsu8ByteLength(const char* text, int64_t count) {
    int64_t pos = 0;
    // The bound stands for no limit. The text must really hold count characters, because a NUL is
    // counted like any other and does not stop the walk.
    for (int64_t i = 0; i < count; ++i) pos += measured(text + pos, INT64_MAX - pos);
    return pos;
}

void qovzsu8Lengths(const char* text, int64_t* chars, int64_t* bytes) {
    // A null text leaves both outputs as they were.
    if (text == nullptr) return;
    const auto n = static_cast<int64_t>(std::strlen(text));
    if (chars != nullptr) *chars = qovzsu8NumChars(text, n);
    if (bytes != nullptr) *bytes = n;
}

int64_t qovzsu8StripBlanks(const char* text, int64_t len, int32_t mode) {
    int64_t end = len;
    while (end > 0) {
        int64_t start = end - 1;
        while (start > 0 && cont(text[start])) --start;
        int64_t used = 0;
        const uint32_t cp = mode == 0 ? U(text)[start] : decode(text + start, end - start, &used);
        // Mode 0 knows only the one-byte blank, so a longer last character ends the stripping. For
        // a, U+3000, blank (5 bytes) mode 0 returns 4, while mode 2 goes on and returns 1.
        if (mode == 0 && start != end - 1) break;
        if (!isBlank(cp, mode)) break;
        end = start;
    }
    return end;
}

int32_t qovzsu8CompareText(const char* a, int64_t an, const char* b, int64_t bn, int32_t) {
    const int64_t n = an < bn ? an : bn;
    // Bytes are compared unsigned, which for UTF-8 gives code point order; with a signed char, C3
    // would sort before a.
    for (int64_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return U(a)[i] > U(b)[i] ? 1 : -1;
    return an == bn ? 0 : an > bn ? 1 : -1;
}

int32_t qovzsu8Compare(const char* a, int64_t an, const char* b, int64_t bn) {
    return qovzsu8CompareText(a, an, b, bn, 20);
}

int32_t qovzsu8NormCompareText(const char* a, int64_t an, const char* b, int64_t bn, int32_t) {
    // Holds the first case difference, which counts only if nothing stronger follows: Ab against
    // aB gives -1, but Ab against aC gives -2.
    int32_t tie = 0;
    int64_t i = 0, j = 0;
    while (i < an && j < bn) {
        const uint8_t x = U(a)[i], y = U(b)[j];
        if (x == y && x < 0x80) {
            ++i, ++j;
            continue;
        }
        if (x == y) {
            const int64_t n = kUcsSeqLen[x];
            // Equal whole sequences are skipped without decoding; a cut or different one falls
            // through to the decoder below.
            if (an - i >= n && bn - j >= n && std::memcmp(a + i, b + j, static_cast<size_t>(n)) == 0) {
                i += n, j += n;
                continue;
            }
        } else if (x < 0x80 && y < 0x80) {
            const uint32_t lx = lower(x), ly = lower(y);
            if (lx != ly) return lx < ly ? -2 : 2;
            if (tie == 0) tie = x > y ? 1 : -1;
            ++i, ++j;
            continue;
        }
        int64_t ua = 0, ub = 0;
        const uint32_t ca = decode(a + i, an - i, &ua), cb = decode(b + j, bn - j, &ub);
        if (tie == 0) tie = ca < cb ? -1 : 1;
        const auto la = static_cast<int32_t>(lower(ca)), lb = static_cast<int32_t>(lower(cb));
        if (la != lb) return la < lb ? -2 : 2;
        // Each side moves by its own length, since letters that differ in case can differ in size:
        // U+212A takes three bytes and its lower case k one.
        i += ua, j += ub;
    }
    if (an - i == bn - j) return tie;
    const char* rest = an - i > 0 ? a + i : b + j;
    const int64_t n = an - i > 0 ? an - i : bn - j;
    // One text is used up here. The rest may hold blanks only: "ab  " against "ab" returns tie,
    // while "ab c" against "ab" returns 2.
    for (int64_t k = 0; k < n; ++k)
        if (rest[k] != ' ') return an - i > 0 ? 2 : -2;
    return tie;
}

int32_t qovzsu8NormCompare(const char* a, int64_t an, const char* b, int64_t bn) {
    return qovzsu8NormCompareText(a, an, b, bn, 20);
}

int32_t qovzsu8NormEqualText(const char* a, int64_t an, const char* b, int64_t bn, int32_t) {
    int64_t i = 0, j = 0;
    while (i < an && j < bn) {
        const int64_t n = seq(a + i);
        if (a[i] == b[j] && an - i >= n && bn - j >= n && std::memcmp(a + i, b + j, static_cast<size_t>(n)) == 0) {
            i += n, j += n;
            continue;
        }
        int64_t ua = 0, ub = 0;
        if (lower(decode(a + i, an - i, &ua)) != lower(decode(b + j, bn - j, &ub))) return 0;
        i += ua, j += ub;
    }
    // Both texts must be used up, so "ab " and "ab" are unequal here although the comparison above
    // ignores that blank.
    return i == an && j == bn ? 1 : 0;
}

int32_t qovzsu8NormEqual(const char* a, int64_t an, const char* b, int64_t bn) {
    return qovzsu8NormEqualText(a, an, b, bn, 20);
}

int64_t qovzsu8CopyText(const char* src, int64_t srcLen, int32_t, char* dst, int64_t dstLen) {
    if (dst == nullptr || dstLen <= 0) return 0;
    int64_t n = 0;
    if (src != nullptr) {
        // Two characters C3 A9 C3 A9 for a field of 3 bytes give n = 2, and the third byte becomes
        // a blank instead of half a character.
        n = UTF8_BLENB(src, srcLen < dstLen ? srcLen : dstLen);
        // memmove allows the source and the field to overlap.
        if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
    }
    std::memset(dst + n, ' ', static_cast<size_t>(dstLen - n));
    return n;
}

int64_t qovzsu8Copy(const char* src, int64_t srcLen, char* dst, int64_t dstLen) {
    return qovzsu8CopyText(src, srcLen, 20, dst, dstLen);
}

int32_t _QOVZSU8IsFunct(const char* ch, int32_t (*test)(uint32_t)) {
    int64_t used = 0;
    // The measured size is the bound, so the reader does not go past a broken character.
    return test(decode(ch, qovzsu8CharSize(ch, nullptr), &used));
}

int32_t qovzsu8IsCombining(const char* ch) {
    int64_t used = 0;
    const uint32_t cp = decode(ch, qovzsu8CharSize(ch, nullptr), &used);
    // These two joiners are format characters in Unicode, not marks, so the class test below would
    // not report them.
    if (cp == 0x200C || cp == 0x200D) return 1;
    QOVLangService* ls = qovnlsService();
    if (ls == nullptr || ls->isClass == nullptr) return 0;
    /* The service is given its Unicode database before the first test it answers for this library. */
    static std::atomic<QOVLangService*> given{nullptr};
    // The service is remembered by address, so a different one is given the database again. The
    // release store follows the load, so a thread that reads this address here also sees the load
    // done.
    if (given.load(std::memory_order_acquire) != ls) {
        static const QOVChar kUdb[] = L"qovnlsudb";
        if (ls->loadExtension != nullptr) ls->loadExtension(ls, kUdb, sizeof kUdb / sizeof kUdb[0] - 1);
        given.store(ls, std::memory_order_release);
    }
    constexpr uint32_t kMarks = 56; /* Mn, Mc and Me */
    return ls->isClass(ls, cp, kMarks) != 0 ? 1 : 0;
}

QovStatus qovzsu8Encode(const char* src, int64_t srcLen, char* out, int64_t cap, int64_t* outLen, int32_t flags) {
    Out o{out, cap};
    QovStatus st = QOV_OK;
    // U8_MODIFIED wins over U8_NOSUPP: pairs are left out only when U8_NOSUPP stands alone.
    const bool pairs = (flags & U8_MODIFIED) != 0 || (flags & U8_NOSUPP) == 0;
    for (int64_t pos = 0; pos < srcLen;) {
        const char* p = src + pos;
        const uint8_t b = U(p)[0];
        const int64_t n = kUcsSeqLen[b];
        bool ok = true;
        // Tested first, because the branches below read the character's later bytes. The whole
        // broken piece becomes one U+FFFD.
        if (n > 1 && contAfter(p, n, srcLen - pos) < n) {
            ok = o.replacement();
            st = UCS_S_REPLACED;
            pos += contAfter(p, n, srcLen - pos);
        } else if (n == 4) {
            if (pairs) {
                const uint32_t u =
                    ((b & 0x07u) << 18) | ((U(p)[1] & 0x3Fu) << 12) | ((U(p)[2] & 0x3Fu) << 6) | (U(p)[3] & 0x3Fu);
                // For U+1F600 (F0 9F 98 80) this gives ED A0 BD ED B8 80, the surrogates D83D and
                // DE00. Taking 1 from the top bits is the subtraction of 0x10000, and the last
                // byte carries over unchanged.
                const uint8_t six[6] = {0xED,
                                        static_cast<uint8_t>(0xA0 + ((u >> 16) - 1)),
                                        static_cast<uint8_t>(0x80 | ((u >> 10) & 0x3F)),
                                        0xED,
                                        static_cast<uint8_t>(0xB0 + ((u >> 6) & 0x0F)),
                                        U(p)[3]};
                ok = o.put(six, 6);
            } else {
                ok = o.replacement();
                st = UCS_S_REPLACED;
            }
            pos += 4;
        } else if (b == 0 && (flags & U8_MODIFIED) != 0) {
            ok = o.put("\xC0\x80", 2);
            pos += 1;
        } else if ((n == 1 && b >= 0x80) || (b == 0xED && U(p)[1] >= 0xA0)) {
            // Reached for a stray byte from 80 up and for a surrogate already present in the
            // source, whose three bytes become one U+FFFD.
            ok = o.replacement();
            st = UCS_S_REPLACED;
            pos += n;
        } else {
            ok = o.put(p, n);
            pos += n;
        }
        // Lack of room replaces an earlier UCS_S_REPLACED. As a pair is written in one put, the
        // output never ends between its halves.
        if (!ok) {
            st = UCS_S_NOROOM;
            break;
        }
    }
    if (outLen != nullptr) *outLen = o.len;
    return st;
}

QovStatus qovzsu8Decode(const char* src, int64_t srcLen, char* out, int64_t cap, int64_t* outLen, int32_t flags) {
    if ((flags & U8_NOSUPP) != 0 && (flags & U8_MODIFIED) == 0) {
        const int64_t m = srcLen < cap ? srcLen : cap;
        // With m as both lengths, blanks can fill only the place of a cut last character.
        const int64_t n = qovzsu8Copy(src, m, out, m);
        if (outLen != nullptr) *outLen = n;
        return n < srcLen ? UCS_S_NOROOM : QOV_OK;
    }
    Out o{out, cap};
    QovStatus st = QOV_OK;
    const char* pending = nullptr; /* a high surrogate's three bytes */
    bool ok = true;
    for (int64_t pos = 0; pos < srcLen && ok;) {
        const char* p = src + pos;
        const uint8_t b = U(p)[0];
        const int64_t n = kUcsSeqLen[b];
        if (n > 1 && contAfter(p, n, srcLen - pos) < n) {
            ok = o.replacement();
            st = UCS_S_REPLACED;
            pos += contAfter(p, n, srcLen - pos);
            continue;
        }
        if (n == 3 && b == 0xED && U(p)[1] >= 0xA0) {
            if (pending == nullptr) {
                // Nothing is written for the first half until the next character shows whether a
                // second one follows.
                pending = p;
            } else {
                const uint8_t h1 = U(pending)[1], h2 = U(pending)[2], l1 = U(p)[1], l2 = U(p)[2];
                // ED A0 BD ED B8 80 becomes F0 9F 98 80: adding 1 to the low bits of h1 puts back
                // the 0x10000 that the pair leaves out.
                const uint8_t four[4] = {
                    static_cast<uint8_t>(0xF0 + (((h1 & 0x0F) + 1) >> 2)),
                    static_cast<uint8_t>(0x80 + ((((h1 & 0x0F) + 1) & 3) << 4) + ((h2 & 0x3F) >> 2)),
                    static_cast<uint8_t>(0x80 + ((h2 & 3) << 4) + (l1 & 0x0F)), l2};
                ok = o.put(four, 4);
                pending = nullptr;
            }
            pos += 3;
            continue;
        }
        if (pending != nullptr) {
            // The half left alone gets its U+FFFD before the current character is written, which
            // keeps the order of the input.
            ok = o.replacement();
            st = UCS_S_REPLACED;
            pending = nullptr;
            if (!ok) break;
        }
        if (b == 0xC0 && n == 2 && U(p)[1] == 0x80 && (flags & U8_MODIFIED) != 0) {
            // Writes the literal's own NUL. C0 starts no valid character, so this case has to come
            // before the first-byte test.
            ok = o.put("", 1);
        } else if (!kUcsFirstOk[b]) {
            ok = o.replacement();
            st = UCS_S_REPLACED;
        } else {
            ok = o.put(p, n);
        }
        pos += n < srcLen - pos ? n : srcLen - pos;
    }
    // Covers a text that ends right after a first half.
    if (ok && pending != nullptr) {
        ok = o.replacement();
        st = UCS_S_REPLACED;
    }
    // Set last, so that lack of room wins over a replacement noted in the same step.
    if (!ok) st = UCS_S_NOROOM;
    if (outLen != nullptr) *outLen = o.len;
    return st;
}

}  // extern "C"
