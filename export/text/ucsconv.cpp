/*
** The Unicode converters: table-driven UTF-8 reading, the UTF-16 and
** UTF-32 readers and writers in both byte orders and the two drivers.
*/
#include "ucsconv.h"

#include <cstring>

namespace {

constexpr uint8_t seqLen(int32_t b) {
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
}
constexpr uint8_t isCont(int32_t b) { return b >= 0x80 && b < 0xC0 ? 1 : 0; }
constexpr uint8_t firstOk(int32_t b) { return b < 0x80 || (b >= 0xC2 && b <= 0xF4) ? 1 : 0; }

const uint8_t* const kSeq = kUcsSeqLen;
const uint8_t* const kCont = kUcsIsCont;
const uint8_t* const kFirst = kUcsFirstOk;
constexpr uint8_t kPayload[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

void set(int64_t* p, int64_t v) {
    if (p != nullptr) *p = v;
}

QovStatus put16(uint16_t u, bool big, uint8_t* out, int64_t room, int64_t* written) {
    set(written, 0);
    if (room < 2) return UCS_S_NOROOM;
    out[0] = static_cast<uint8_t>(big ? u >> 8 : u & 0xFF);
    out[1] = static_cast<uint8_t>(big ? u & 0xFF : u >> 8);
    set(written, 2);
    return QOV_OK;
}

QovStatus putPair(uint32_t cp, bool big, uint8_t* out, int64_t room, int64_t* written) {
    if (cp < 0x10000) return put16(static_cast<uint16_t>(cp), big, out, room, written);
    set(written, 0);
    if (room < 4) return UCS_S_NOROOM;
    const uint32_t c = cp - 0x10000;
    put16(static_cast<uint16_t>(0xD800 + ((c >> 10) & 0x3FF)), big, out, 2, nullptr);
    put16(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)), big, out + 2, 2, nullptr);
    set(written, 4);
    return QOV_OK;
}

QovStatus read16(const uint8_t* in, int64_t remaining, bool big, uint32_t* cp, int64_t* consumed) {
    auto unit = [big](const uint8_t* b) -> uint32_t {
        return big ? (uint32_t{b[0]} << 8) | b[1] : (uint32_t{b[1]} << 8) | b[0];
    };
    if (remaining < 2) {
        *cp = UCS_REPLACEMENT;
        set(consumed, remaining > 0 ? remaining : 0);
        return UCS_S_TRUNCATED;
    }
    const uint32_t u = unit(in);
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (remaining < 4) { /* the pair is cut by the end of the input */
            *cp = UCS_REPLACEMENT;
            set(consumed, remaining);
            return UCS_S_TRUNCATED;
        }
        const uint32_t v = unit(in + 2);
        set(consumed, 4);
        if (v >= 0xDC00 && v <= 0xDFFF) {
            *cp = (((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
            return QOV_OK;
        }
        *cp = UCS_REPLACEMENT;
        return UCS_S_REPLACED;
    }
    set(consumed, 2);
    if (u >= 0xDC00 && u <= 0xDFFF) {
        *cp = UCS_REPLACEMENT;
        return UCS_S_REPLACED;
    }
    *cp = u;
    return QOV_OK;
}

QovStatus read32(const uint8_t* in, int64_t remaining, bool big, uint32_t* cp, int64_t* consumed) {
    if (remaining < 4) {
        *cp = UCS_REPLACEMENT;
        set(consumed, remaining > 0 ? remaining : 0);
        return UCS_S_TRUNCATED;
    }
    *cp = big ? Byte2DWord_swap(in) : Byte2DWord(in);
    set(consumed, 4);
    return QOV_OK;
}

QovStatus put32(uint32_t cp, bool big, uint8_t* out, int64_t room, int64_t* written) {
    set(written, 0);
    if (room < 4) return UCS_S_NOROOM;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t shift = big ? 24 - 8 * i : 8 * i;
        out[i] = static_cast<uint8_t>(cp >> shift);
    }
    set(written, 4);
    return QOV_OK;
}

}  // namespace

extern "C" {

#define UCS_X16(f, b)                                                                                          \
    f(b), f(b + 1), f(b + 2), f(b + 3), f(b + 4), f(b + 5), f(b + 6), f(b + 7), f(b + 8), f(b + 9), f(b + 10), \
        f(b + 11), f(b + 12), f(b + 13), f(b + 14), f(b + 15)
#define UCS_X256(f)                                                                                                \
    UCS_X16(f, 0), UCS_X16(f, 16), UCS_X16(f, 32), UCS_X16(f, 48), UCS_X16(f, 64), UCS_X16(f, 80), UCS_X16(f, 96), \
        UCS_X16(f, 112), UCS_X16(f, 128), UCS_X16(f, 144), UCS_X16(f, 160), UCS_X16(f, 176), UCS_X16(f, 192),      \
        UCS_X16(f, 208), UCS_X16(f, 224), UCS_X16(f, 240)
const uint8_t kUcsSeqLen[256] = {UCS_X256(seqLen)};
const uint8_t kUcsIsCont[256] = {UCS_X256(isCont)};
const uint8_t kUcsFirstOk[256] = {UCS_X256(firstOk)};
#undef UCS_X256
#undef UCS_X16

QovStatus UTF8_UTF32(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed) {
    if (remaining <= 0) {
        *cp = UCS_REPLACEMENT;
        set(consumed, 0);
        return UCS_S_TRUNCATED;
    }
    const uint8_t b = in[0];
    if (b < 0x80) {
        *cp = b;
        set(consumed, 1);
        return QOV_OK;
    }
    const int64_t n = kSeq[b];
    if (!kFirst[b]) {
        int64_t k = 1;
        while (k < n && k < remaining && kCont[in[k]]) ++k;
        *cp = UCS_REPLACEMENT;
        set(consumed, k);
        return UCS_S_REPLACED;
    }
    if (remaining < n) {
        *cp = UCS_REPLACEMENT;
        set(consumed, remaining);
        return UCS_S_TRUNCATED;
    }
    uint32_t c = b & kPayload[n];
    for (int64_t k = 1; k < n; ++k) c = (c << 6) | (in[k] & 0x3Fu);
    *cp = c;
    set(consumed, n);
    return QOV_OK;
}

QovStatus UTF32_UTF8(uint32_t c, uint8_t* out, int64_t room, int64_t* written) {
    const int64_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    set(written, 0);
    if (room < n) return UCS_S_NOROOM;
    switch (n) {
        case 1: out[0] = static_cast<uint8_t>(c); break;
        case 2:
            out[0] = static_cast<uint8_t>(0xC0 + (c >> 6));
            out[1] = static_cast<uint8_t>(0x80 + (c & 0x3F));
            break;
        case 3:
            out[0] = static_cast<uint8_t>(0xE0 + (c >> 12));
            out[1] = static_cast<uint8_t>(0x80 + ((c >> 6) & 0x3F));
            out[2] = static_cast<uint8_t>(0x80 + (c & 0x3F));
            break;
        default:
            out[0] = static_cast<uint8_t>(0xF0 + (c >> 18));
            out[1] = static_cast<uint8_t>(0x80 + ((c >> 12) & 0x3F));
            out[2] = static_cast<uint8_t>(0x80 + ((c >> 6) & 0x3F));
            out[3] = static_cast<uint8_t>(0x80 + (c & 0x3F));
            break;
    }
    set(written, n);
    return QOV_OK;
}

QovStatus UTF16_UTF8(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return UTF32_UTF8(cp & 0xFFFFu, out, room, written);
}

QovStatus UTF8_UTF16(const uint8_t* in, int64_t remaining, uint16_t units[2], int32_t* count, int64_t* consumed) {
    uint32_t c = 0;
    if (UTF8_UTF32(in, remaining, &c, consumed) != QOV_OK) {
        units[0] = 0xFFFD;
        if (count != nullptr) *count = 1;
        return UCS_S_REPLACED;
    }
    if (c < 0x10000) {
        units[0] = static_cast<uint16_t>(c);
        if (count != nullptr) *count = 1;
        return QOV_OK;
    }
    const uint32_t d = c - 0x10000;
    units[0] = static_cast<uint16_t>(0xD800 + ((d >> 10) & 0x3FF));
    units[1] = static_cast<uint16_t>(0xDC00 + (d & 0x3FF));
    if (count != nullptr) *count = 2;
    return QOV_OK;
}

QovStatus UTF16_UTF32(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed) {
    return read16(in, remaining, true, cp, consumed);
}
QovStatus UTF16_UTF32_SWAP(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed) {
    return read16(in, remaining, false, cp, consumed);
}
QovStatus UTF32_UTF16(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return put16(static_cast<uint16_t>(cp), false, out, room, written);
}
QovStatus UTF32_UTF16_SWAP(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return put16(static_cast<uint16_t>(cp), true, out, room, written);
}
QovStatus UTF32_UTF16s(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return putPair(cp, false, out, room, written);
}
QovStatus UTF32_UTF16s_SWAP(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return putPair(cp, true, out, room, written);
}
QovStatus COPY_UTF32b(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed) {
    return read32(in, remaining, true, cp, consumed);
}
QovStatus COPY_UTF32b_SWAP(const uint8_t* in, int64_t remaining, uint32_t* cp, int64_t* consumed) {
    return read32(in, remaining, false, cp, consumed);
}
QovStatus COPY_UTF32(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return put32(cp, true, out, room, written);
}
QovStatus COPY_UTF32_SWAP(uint32_t cp, uint8_t* out, int64_t room, int64_t* written) {
    return put32(cp, false, out, room, written);
}

uint32_t Byte2DWord(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
uint32_t Byte2DWord_swap(const uint8_t* b) {
    return uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}
uint16_t Byte2Word(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint16_t Byte2Word_swap(const uint8_t* b) { return static_cast<uint16_t>(b[1] | b[0] << 8); }
uint16_t BYTE_UTF16_UTF32(const uint8_t* b) { return Byte2Word_swap(b); }
uint16_t BYTE_UTF16_UTF32_SWAP(const uint8_t* b) { return Byte2Word(b); }

QovStatus COPY_UTF(const uint8_t* in, int64_t inLen, uint8_t* out, int64_t capacity, int64_t* copied) {
    const int64_t n = inLen < capacity ? inLen : capacity;
    if (n > 0) std::memmove(out, in, static_cast<size_t>(n));
    set(copied, n > 0 ? n : 0);
    return inLen > capacity ? UCS_S_NOROOM : QOV_OK;
}

int32_t isLegalUTF8(const uint8_t* b, int64_t len, int64_t* valid) {
    set(valid, len);
    if (len < 1 || len > 4) return 1;
    int32_t ok = 1;
    if (len == 4 && !kCont[b[3]]) {
        set(valid, 3);
        ok = 0;
    }
    if (len >= 3 && !kCont[b[2]]) {
        set(valid, 2);
        ok = 0;
    }
    if (len >= 2) {
        if (!kCont[b[1]]) {
            set(valid, 1);
            ok = 0;
        } else if ((b[0] == 0xE0 && b[1] < 0xA0) || (b[0] == 0xED && b[1] > 0x9F) || (b[0] == 0xF0 && b[1] < 0x90)) {
            ok = 0;
        }
    }
    if ((b[0] >= 0x80 && b[0] <= 0xC1) || b[0] > 0xF4) ok = 0;
    return ok;
}

int64_t GET_UTF8_LEN_FROM_QOVCHAR(const uint32_t* cps, int64_t count) {
    int64_t n = 0;
    for (int64_t i = 0; i < count; ++i) n += cps[i] < 0x80 ? 1 : cps[i] < 0x800 ? 2 : cps[i] < 0x10000 ? 3 : 4;
    return n;
}

QovStatus ConvertToUTF32(const uint8_t* in, int64_t inLen, uint8_t* out, int64_t capacity, int64_t* outLen,
                         UcsReader reader, UcsWriter writer) {
    const int64_t most = capacity / 4;
    int64_t made = 0;
    int64_t pos = 0;
    QovStatus st = QOV_OK;
    while (made < most && pos < inLen) {
        uint32_t cp = 0;
        int64_t used = 0;
        st = reader(in + pos, inLen - pos, &cp, &used);
        if (st != QOV_OK) break;
        pos += used > 0 ? used : 1;
        int64_t wrote = 0;
        st = writer(cp, out + 4 * made, capacity - 4 * made, &wrote);
        if (st != QOV_OK) break;
        ++made;
    }
    set(outLen, 4 * made);
    return st;
}

QovStatus ConvertFromUTF32(const uint8_t* in, int64_t inLen, uint8_t* out, int64_t capacity, int64_t* outLen,
                           UcsWriter writer, UcsReader reader) {
    const int64_t n = inLen / 4;
    int64_t done = 0;
    int64_t pos = 0;
    QovStatus st = QOV_OK;
    for (int64_t i = 0; i < n && pos < capacity; ++i) {
        uint32_t cp = 0;
        reader(in + 4 * i, inLen - 4 * i, &cp, nullptr);
        int64_t wrote = 0;
        st = writer(cp, out + pos, capacity - pos, &wrote);
        if (st != QOV_OK) break;
        pos += wrote;
        ++done;
    }
    set(outLen, pos);
    return st;
}

}  // extern "C"
