/*
** The words of the interval functions: the table of the functions with
** the kinds of their arguments, the codes and checks of alignment, size
** and counting-method words, and the bounded integer parser of the
** export. Called by the data-store writers and the export's users.
*/
#include <cstring>
#include <initializer_list>
#include <utility>

#include "qovcmp.h"
#include "zintqel2port.h"

namespace {

constexpr int32_t kWordMax = 12;

constexpr IntFuncArgs fn(const char* name, int32_t len, std::initializer_list<std::pair<int32_t, int32_t>> kinds) {
    IntFuncArgs f{};
    for (int32_t i = 0; i < 32; ++i) f.name[i] = i < len ? name[i] : ' ';
    f.nameLen = len;
    for (const auto& k : kinds) f.kinds[k.first - 1] = k.second;
    return f;
}

/* The positions below m of kind in kinds; a -1 after them when there are fewer than argc. */
int32_t positions(const int32_t* kinds, int32_t m, int32_t argc, int32_t kind, int32_t* out, bool endMark) {
    int32_t n = 0;
    for (int32_t i = 0; i < m; ++i)
        if (kinds[i] == kind) {
            if (out != nullptr) out[n] = i;
            ++n;
        }
    if (out != nullptr && endMark && n < argc) out[n] = -1;
    return n;
}

int32_t firstLetter(const char* text) {
    if (text == nullptr || text[0] == '\0') return -1;
    char c = text[0];
    if (wztxxlt(WZ_XLT_UPPER, &c, &c, 1) != 0) qovcmp_upcase(text, &c, 1);
    return c;
}

/* 0 when the non-blank part of text is a word of list (blank-delimited), 1 otherwise. */
int32_t checkWord(int32_t len, const char* text, char* letter, const char* list) {
    if (text == nullptr || len <= 0) return 1;
    int32_t from = 0, to = len;
    while (from < to && text[from] == ' ') ++from;
    while (to > from && text[to - 1] == ' ') --to;
    const int32_t n = to - from;
    if (n < 1 || n > kWordMax) return 1;
    char word[kWordMax + 2];
    word[0] = ' ';
    if (wztxxlt(WZ_XLT_UPPER, text + from, word + 1, n) != 0) qovcmp_upcase(text + from, word + 1, n);
    word[n + 1] = ' ';
    *letter = word[1];
    return wzstndx(list, static_cast<int32_t>(std::strlen(list)), word, n + 2) >= 0 ? 0 : 1;
}

}  // namespace

extern "C" {

const IntFuncArgs intFuncArgs[ZINT_FUNCS] = {
    fn("HOLIDAY", 7, {{1, 6}}),
    fn("INTCINDEX", 9, {{1, ZINT_ARG_INTERVAL}}),
    fn("INTCK", 5, {{1, ZINT_ARG_INTERVAL}, {4, ZINT_ARG_METHOD}}),
    fn("INTCYCLE", 8, {{1, ZINT_ARG_INTERVAL}}),
    fn("INTFIT", 6, {{3, 7}}),
    fn("INTFMT", 6, {{1, ZINT_ARG_INTERVAL}, {2, 5}}),
    fn("INTGET", 6, {}),
    fn("INTINDEX", 8, {{1, ZINT_ARG_INTERVAL}, {3, 4}}),
    fn("INTNX", 5, {{1, ZINT_ARG_INTERVAL}, {4, ZINT_ARG_ALIGN}, {5, ZINT_ARG_INTERVAL}}),
    fn("INTSEAS", 7, {{1, ZINT_ARG_INTERVAL}, {2, 4}}),
    fn("INTSHIFT", 8, {{1, ZINT_ARG_INTERVAL}}),
    fn("INTTEST", 7, {{1, ZINT_ARG_INTERVAL}}),
    fn("NWKDOM", 6, {}),
    fn("INTNEST", 7, {{1, ZINT_ARG_INTERVAL}, {2, ZINT_ARG_INTERVAL}}),
};

int32_t zintargs(const char* name, int32_t nameLen, int32_t argc, int32_t* kinds, int32_t* intervals, int32_t* aligns,
                 int32_t* methods) {
    const IntFuncArgs* f = nullptr;
    for (const IntFuncArgs& e : intFuncArgs)
        if (name != nullptr && e.nameLen == nameLen && wzbcup(e.name, name, nameLen) == 0) f = &e;
    if (f == nullptr) return -1;
    const int32_t m = argc >= 0 && argc < ZINT_ARGS_MAX ? argc : ZINT_ARGS_MAX;
    if (kinds != nullptr && argc > 0) {
        const int32_t n = argc < ZINT_ARGS_MAX ? argc : ZINT_ARGS_MAX;
        for (int32_t i = 0; i < n; ++i) kinds[i] = f->kinds[i];
        if (argc > ZINT_ARGS_MAX) kinds[ZINT_ARGS_MAX] = -1;
    }
    const int32_t found = positions(f->kinds, m, argc, ZINT_ARG_INTERVAL, intervals, false);
    positions(f->kinds, m, argc, ZINT_ARG_ALIGN, aligns, true);
    positions(f->kinds, m, argc, ZINT_ARG_METHOD, methods, true);
    return intervals != nullptr ? found : 0;
}

int32_t zintalign2flag(const char* text) {
    switch (firstLetter(text)) {
        case 'B': return 0;
        case 'M': return 1;
        case 'E': return 2;
        case 'S': return 3;
        default: return -1;
    }
}

int32_t zintsize2flag(const char* text) {
    switch (firstLetter(text)) {
        case 'S': return 2;
        case 'L': return 4;
        default: return -1;
    }
}

int32_t zintdisc2flag(const char* text) {
    switch (firstLetter(text)) {
        case 'D': return 0;
        case 'C': return 1;
        default: return -1;
    }
}

int32_t zint_check_align(int32_t len, const char* text, char* letter) {
    return checkWord(len, text, letter, " B M E S BEGINNING BEGIN BEG MIDDLE MID ENDING END SAMEDAY SAME ");
}

int32_t zint_check_size(int32_t len, const char* text, char* letter) {
    return checkWord(len, text, letter, " SHORT S LONG L ");
}

int32_t zint_check_disc(int32_t len, const char* text, char* letter) {
    return checkWord(len, text, letter, " C D CONT DISC CONTINUOUS DISCRETE ");
}

int32_t zatoi(const char* text, int32_t len, int32_t signs, int32_t* used, int32_t* value) {
    if (len < 0) len = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    *used = 0;
    *value = 0;
    if (len <= 0 || text == nullptr) return ZATOI_NONE;
    int32_t state = ZATOI_NONE, v = 0, i = 0;
    bool negative = false;
    for (; i < len; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (state == ZATOI_NONE && (c == '-' || c == '+')) {
            if (signs == 0) {
                state = ZATOI_SIGN;
                break;
            }
            negative = c == '-';
            state = ZATOI_SIGN;
            continue;
        }
        if (c == ' ' && (state == ZATOI_NONE || state == ZATOI_SIGN)) continue;
        if (!digit) break;
        if (state == ZATOI_OVERFLOW) continue;
        const int32_t d = c - '0';
        if (v > (2147483647 - d) / 10) {
            v = 0;
            state = ZATOI_OVERFLOW;
        } else {
            v = v * 10 + d;
            state = ZATOI_NUMBER;
        }
    }
    *used = i;
    *value = negative ? -v : v;
    return state;
}

}  // extern "C"
