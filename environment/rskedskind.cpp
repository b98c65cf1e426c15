/*
** Helpers the kind callbacks share: the main-kind header columns, text
** columns, and the stored table reference (libref, member and the
** libref's key, so that a reference follows a moved library). Callers:
** the data, counterparty, mitigation and portfolio kinds.
*/
#include <cstring>

#include "rskeds.h"

extern "C" {

int32_t rskedsMainHeader(KindTable* t, RiskObjectHeader* o) {
    int32_t rc = rskedsDefCopyKeysToBuf(t, o);
    if (rc != 0) return rc;
    char* r = reinterpret_cast<char*>(t->row);
    return fillRowBufFromObj_POBJF(t, o, r, r + 32, r + 64, r + 320, reinterpret_cast<double*>(t->row + 832), r + 841);
}

int32_t rskedsMainLoadHeader(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    const char* r = reinterpret_cast<const char*>(t->row);
    return loadFP_POBJF(t, o, headerOnly, r, r + 32, r + 64, rskRowNum(t->row, 832), r + 320);
}

int32_t rskedsStripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

void rskedsPutText(KindTable* t, int32_t off, int32_t width, const char* text, int64_t len) {
    char* c = reinterpret_cast<char*>(t->row + off);
    std::memset(c, ' ', static_cast<size_t>(width));
    if (text != nullptr && len > 0) std::memcpy(c, text, static_cast<size_t>(len > width ? width : len));
}

void rskedsPutTableRef(KindTable* t, RiskObjectHeader* o, const char* text, int32_t len, int32_t libOff,
                       int32_t memOff, int32_t keyOff) {
    int32_t g = 0;
    while (g < len && text[g] != '.') ++g;
    if (g == len) {
        rskedsPutText(t, libOff, 8, "WORK", 4);
        rskedsPutText(t, memOff, 32, text, len);
    } else {
        rskedsPutText(t, libOff, 8, text, g);
        rskedsPutText(t, memOff, 32, text + g + 1, len - g - 1);
    }
    rskRowSetNum(t->row, keyOff,
                 rskpthFindLibrefKey(t->store->session, o->env, reinterpret_cast<const char*>(t->row + libOff)));
}

int32_t rskedsTableRefText(KindTable* t, int32_t libOff, int32_t memOff, int32_t keyOff, NameValue* out) {
    const char* lib = reinterpret_cast<const char*>(t->row + libOff);
    const char* mem = reinterpret_cast<const char*>(t->row + memOff);
    const int32_t ll = rskedsStripped(lib, 8), ml = rskedsStripped(mem, 32);
    std::memcpy(out->text, lib, static_cast<size_t>(ll));
    out->text[ll] = '.';
    std::memcpy(out->text + ll + 1, mem, static_cast<size_t>(ml));
    out->capacity = RSK_TABLE_TEXT_MAX;
    out->length = ll + 1 + ml;
    return rskpthUpdatePathUsingLibrefKey(t->store->session, nullptr, out, rskRowNum(t->row, keyOff));
}

}  // extern "C"
