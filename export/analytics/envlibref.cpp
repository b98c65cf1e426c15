/*
** Masking of secret values in a library options text.
*/
#include "envlibref.h"

#include <cstring>

namespace {

bool nameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/* Does the option name (n bytes) hold a secret? */
bool secretName(const char* name, int64_t n) {
    char u[64];
    if (n <= 0 || n >= static_cast<int64_t>(sizeof u)) return false;
    for (int64_t i = 0; i < n; ++i) u[i] = upper(name[i]);
    u[n] = '\0';
    return std::strcmp(u, "USING") == 0 || std::strstr(u, "PASS") != nullptr || std::strstr(u, "PWD") != nullptr;
}

/* The end of the value that starts at v: past its closing quote, or at the next blank. */
int64_t valueEnd(const char* t, int64_t v, int64_t len) {
    if (v < len && (t[v] == '\'' || t[v] == '"')) {
        const char q = t[v];
        int64_t i = v + 1;
        while (i < len) {
            if (t[i] == q) {
                if (i + 1 < len && t[i + 1] == q) {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return len;
    }
    int64_t i = v;
    while (i < len && t[i] != ' ' && t[i] != '\t') ++i;
    return i;
}

struct Out {
    char* out;
    int64_t cap;
    int64_t n = 0;
    void put(const char* p, int64_t k) {
        for (int64_t i = 0; i < k; ++i, ++n)
            if (out != nullptr && n < cap) out[n] = p[i];
    }
};

}  // namespace

extern "C" {

int64_t envMaskLibOptions(const char* text, int64_t len, char* out, int64_t cap) {
    Out o{out, cap};
    if (text == nullptr || len <= 0) return 0;
    int64_t i = 0;
    while (i < len) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            /* a quoted value of an option that is not secret: copied whole, its '=' not read as keys */
            const int64_t end = valueEnd(text, i, len);
            o.put(text + i, end - i);
            i = end;
            continue;
        }
        if (!nameChar(c)) {
            o.put(text + i, 1);
            ++i;
            continue;
        }
        int64_t j = i;
        while (j < len && nameChar(text[j])) ++j;
        int64_t k = j;
        while (k < len && text[k] == ' ') ++k;
        if (k < len && text[k] == '=' && secretName(text + i, j - i)) {
            int64_t v = k + 1;
            while (v < len && text[v] == ' ') ++v;
            o.put(text + i, v - i);
            o.put(ENV_SECRET_MASK, static_cast<int64_t>(sizeof ENV_SECRET_MASK) - 1);
            i = valueEnd(text, v, len);
            continue;
        }
        o.put(text + i, j - i);
        i = j;
    }
    return o.n;
}

}  // extern "C"
