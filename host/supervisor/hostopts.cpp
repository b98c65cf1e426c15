/*
** Host services the method-compiler options of the client use: a character
** option read with its kind word, the token reader over a text cursor, the
** token stack that option-taking services read, and the lookup of the
** lockdown service in the kernel's name/value store.
*/
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "qov/sup.h"
#include "supstate.h"

using namespace qovs;

/*
** The option's value as xyrcgef gives it (blank-padded into buf), and its
** kind word: the kind code in the high byte (1: the session's character
** options are plain texts), the request's flags in the low 16 bits.
*/
extern "C" QovStatus xyrcgefk(const char* name, int64_t nameLen, uint32_t flags, char* buf, int64_t cap,
                              int64_t* valueLen, uint32_t* kindWord) {
    if (name == nullptr || kindWord == nullptr) return QOV_S_BADARG;
    QovStatus st = xyrcgef(0, name, nameLen, buf, cap, valueLen);
    if (st != QOV_OK) return st;
    *kindWord = QOVS_OPTKIND_TEXT << 24 | (flags & 0xFFFFu);
    return QOV_OK;
}

/* Next token at *cursor (before end): blanks skipped; quoted strings keep their quotes. */
extern "C" int32_t wyrgttk(const char** cursor, const char* end, const char** token, int32_t* tokenLen) {
    if (cursor == nullptr || *cursor == nullptr || token == nullptr || tokenLen == nullptr) return QOVS_TOKEN_END;
    const char* p = *cursor;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    *token = p;
    *tokenLen = 0;
    if (p >= end || *p == '\0') {
        *cursor = p;
        return QOVS_TOKEN_END;
    }
    const char* start = p;
    if (*p == '\'' || *p == '"') {
        const char q = *p++;
        for (;;) {
            if (p >= end || *p == '\0') {
                *cursor = p;
                *tokenLen = static_cast<int32_t>(p - start);
                return QOVS_TOKEN_OPEN;
            }
            if (*p == q) {
                if (p + 1 < end && p[1] == q) {
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            ++p;
        }
    } else {
        while (p < end && *p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\'' &&
               *p != '"')
            ++p;
    }
    *cursor = p;
    *tokenLen = static_cast<int32_t>(p - start);
    return QOVS_TOKEN_WORD;
}

/* The tokens of the option texts pushed, over one copy of each text. */
struct QovsTokenStack {
    std::string text;                       /* the texts pushed, one after the other */
    std::vector<std::pair<size_t, size_t>> tokens;   /* offset in text and length of each token */
    std::string span;                       /* wytktxt's answer */
};

extern "C" QovsTokenStack* wytkmak(void) { return new (std::nothrow) QovsTokenStack(); }

extern "C" QovStatus wytkini(QovsTokenStack* stack, const char* text, int64_t len) {
    if (stack == nullptr || (text == nullptr && len != 0)) return QOV_S_BADARG;
    const size_t n = text == nullptr ? 0 : len < 0 ? std::strlen(text) : static_cast<size_t>(len);
    std::vector<std::pair<size_t, size_t>> found;
    const char* cursor = text;
    const char* end = text + n;
    const size_t base = stack->text.size();
    for (;;) {
        const char* token = nullptr;
        int32_t tokenLen = 0;
        const int32_t kind = wyrgttk(&cursor, end, &token, &tokenLen);
        if (kind == QOVS_TOKEN_END) break;
        if (kind == QOVS_TOKEN_OPEN) return QOV_S_BADARG;
        found.emplace_back(base + static_cast<size_t>(token - text), static_cast<size_t>(tokenLen));
    }
    stack->text.append(text, n);
    stack->tokens.insert(stack->tokens.end(), found.begin(), found.end());
    return QOV_OK;
}

extern "C" int32_t wytkcnt(const QovsTokenStack* stack) {
    return stack != nullptr ? static_cast<int32_t>(stack->tokens.size()) : 0;
}

extern "C" const char* wytktxt(const QovsTokenStack* stack, int64_t* len) {
    if (len != nullptr) *len = 0;
    if (stack == nullptr || stack->tokens.empty()) return nullptr;
    auto* self = const_cast<QovsTokenStack*>(stack);
    const size_t first = stack->tokens.front().first;
    const size_t last = stack->tokens.back().first + stack->tokens.back().second;
    self->span.assign(stack->text, first, last - first);
    if (len != nullptr) *len = static_cast<int64_t>(self->span.size());
    return self->span.c_str();
}

extern "C" void wytkfre(QovsTokenStack* stack) { delete stack; }

/* The object of "QOVLOCKDOWN.HANDLE" (value type 5), or null when none is set. */
extern "C" QovsLockdown* qovsLockdown(void) {
    Session* s = current();
    QOVHandle* h = s != nullptr ? s->h : nullptr;
    if (h == nullptr || h->qovNameValueGet == nullptr) return nullptr;
    void* object = nullptr;
    int64_t size = sizeof object;
    const QOVChar* name = QOVS_LOCKDOWN_NAME;
    if (h->qovNameValueGet(h, name, static_cast<int64_t>(std::wcslen(name)), QOV_NV_OBJECT, &object, &size) !=
            QOV_OK ||
        size != static_cast<int64_t>(sizeof object))
        return nullptr;
    return static_cast<QovsLockdown*>(object);
}
