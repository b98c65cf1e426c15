/*
** Helpers the kind callbacks share: the main-kind header columns, text
** columns, and the stored table reference (libref, member and the
** libref's key, so that a reference follows a moved library). Callers:
** the data, counterparty, mitigation, portfolio, project, output,
** securitization and the remaining main kinds.
*/
#include <cmath>
#include <cstring>

#include "qov/sup.h"
#include "qovcmp.h"
#include "rskeds.h"
#include "rskmlog.h"

namespace {

// Below this limit each whole number has an exact double, so the cast to a 64-bit integer keeps
// the key's value.
constexpr double kKeyLimit = 9007199254740992.0;   /* 2^53: keys at or above are not looked up */

}  // namespace

extern "C" {

// Fills the columns at fixed offsets up to 841, so a kind that uses this must begin with the same
// layout; an instrument's own columns start at 849. The keys come first, and their failure ends
// the call.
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

// Drops blanks and null characters at the end only, and gives 0 for a blank column: "AB" followed
// by a blank and a null gives 2.
int32_t rskedsStripped(const char* p, int32_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

// Longer text is cut to the width without an error, and null or empty text leaves blanks. The text
// must not lie in the column itself, which is blanked before the copy.
void rskedsPutText(KindTable* t, int32_t off, int32_t width, const char* text, int64_t len) {
    char* c = reinterpret_cast<char*>(t->row + off);
    std::memset(c, ' ', static_cast<size_t>(width));
    if (text != nullptr && len > 0) std::memcpy(c, text, static_cast<size_t>(len > width ? width : len));
}

// Splits at the first dot: "SALES.Q1" gives libref SALES and member Q1, while "Q1" alone gets
// WORK.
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
    // Must follow the writes above, as the key is looked up from the libref column just filled.
    rskRowSetNum(t->row, keyOff,
                 rskpthFindLibrefKey(t->store->session, o->env, reinterpret_cast<const char*>(t->row + libOff)));
}

// Writes up to 41 characters (8, a dot, 32) into the caller's buffer, without a terminator, before
// the key is used to update the reference.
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

void rskedsPutUpper(KindTable* t, int32_t off, int32_t width, const char* text, int64_t len) {
    rskedsPutText(t, off, width, text, len);
    // Repeats the cut made by rskedsPutText, so only characters really copied are upper-cased.
    const int64_t n = text != nullptr && len > 0 ? (len > width ? width : len) : 0;
    char* c = reinterpret_cast<char*>(t->row + off);
    if (n > 0) qovcmp_upcase(c, c, static_cast<int32_t>(n));
}

// Takes one digit only: prefix "V" with 2 gives "V2". Any other code is logged and returns 8 with
// the row unchanged.
int32_t rskedsPutCode(KindTable* t, int32_t off, const char* prefix, int32_t code) {
    const size_t p = std::strlen(prefix);
    if (code < 0 || code > 9) {
        const char* column = "";
        for (int64_t i = 0; i < t->kind->columnCount; ++i)
            if (t->kind->columns[i].offset == off) column = t->kind->columns[i].name;
        rskmlog(&t->store->session->msgContext, 598, 1751, code, t->kind->tableName, column);
        return 8;
    }
    char* c = reinterpret_cast<char*>(t->row + off);
    std::memcpy(c, prefix, p);
    c[p] = static_cast<char>('0' + code);
    return 0;
}

// Returns 1 with the digit, or 0 with code left as it was.
int32_t rskedsDigitAt(KindTable* t, int32_t off, int32_t* code) {
    const double v = wzrlchr(reinterpret_cast<const char*>(t->row + off), 1);
    if (!std::isfinite(v)) return 0;
    *code = static_cast<int32_t>(v);
    return 1;
}

// Starts from the stored libref, upper-cased and padded to 8 characters without a terminator; an
// entry found by the key replaces it.
void rskedsKeyedLibref(KindTable* t, int32_t libOff, int32_t keyOff, char* out) {
    std::memset(out, ' ', 8);
    const char* lib = reinterpret_cast<const char*>(t->row + libOff);
    const int32_t n = rskedsStripped(lib, 8);
    std::memcpy(out, lib, static_cast<size_t>(n));
    qovcmp_upcase(out, out, n);
    const double key = rskRowNum(t->row, keyOff);
    // A missing key is a NaN and ends here with the stored libref, before the cast that could not
    // hold it.
    if (!std::isfinite(key) || key >= kKeyLimit || key <= -kKeyLimit) return;
    const LibrefKeyEntry* e = rskpthFindKey2Lib(t->store->session, rskedsEnvName(t->store),
                                                rskedsEnvNameLength(t->store), static_cast<int64_t>(key));
    if (e != nullptr && std::memcmp(e->libref, out, 8) != 0) std::memcpy(out, e->libref, 8);
}

int32_t rskedsMainAdd(KindTable* t, RiskObjectHeader* o, int32_t child) {
    if (t == nullptr) return 1;
    if (o == nullptr) return rskedsDefAdd(t, nullptr);
    int32_t rc = rskedsMainHeader(t, o);
    if (rc == 0) rc = rskedsDefAdd(t, o);
    // Child rows are saved only once the parent's row has been written.
    return rc != 0 ? rc : rskedsSaveChildTable(t, child, o);
}

void rskedsItemRow(KindTable* t, RiskObjectHeader* o, const NameValue* name) {
    // Clears the previous item's columns, so those a caller does not set, such as the role of a
    // plain method, stay blank.
    rskedsResetDS(t);
    char* r = reinterpret_cast<char*>(t->row);
    addFP_SimpleList(t, o, name, r, r + 32, reinterpret_cast<double*>(t->row + 64), r + 73, 1);
}

int32_t rskedsPutWideCode(KindTable* t, int32_t off, int32_t width, const char* prefix, int32_t code) {
    char text[24];
    const size_t p = std::strlen(prefix);
    // With at most 8 prefix characters and 10 digits, the 24-character buffer cannot overflow.
    if (code < 0 || p > 8) return 8;
    std::memcpy(text, prefix, p);
    const int32_t n = wzcichr(code, text + p);
    // Prefix "K" and 99 need 3 characters and fit a width of 3; 100 needs 4 and gives 8. Unlike
    // rskedsPutCode, nothing is logged.
    if (static_cast<int32_t>(p) + n > width) return 8;
    rskedsPutText(t, off, width, text, static_cast<int64_t>(p) + n);
    return 0;
}

int32_t rskedsCodeAt(KindTable* t, int32_t off, int32_t n, int32_t* code) {
    const char* c = reinterpret_cast<const char*>(t->row + off);
    if (rskedsStripped(c, n) == 0) return 0;
    const double v = wzrlchr(c, n);
    // Accepts whole numbers from 0 to below 1e9, which also keeps the cast within int32: "05"
    // gives 5, "1.5" is refused.
    if (!std::isfinite(v) || v < 0 || v >= 1e9 || v != std::floor(v)) return 0;
    *code = static_cast<int32_t>(v);
    return 1;
}

}  // extern "C"
