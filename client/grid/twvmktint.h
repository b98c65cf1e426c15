/*
** Helpers the market-data modules share (twvmktcols.cpp, twvmktdata.cpp,
** twvcovdata.cpp): the pool blocks of the run, the missing value, texts
** of column names, dates in "NLDATES", the tables' row counts and the
** loader's view of a market variable. Internal to client/grid.
*/
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvenv.h"
#include "client/grid/twvmarket.h"
#include "client/gui/twvgui.h"
#include "skmem.h"

namespace twvmkt {

/* Widths of a market-variable entry. */
inline constexpr int32_t kNumWidth = 8;
/* Bucket count hint of the transformation-variable set. */
inline constexpr int32_t kRftHashHint = 100;
/* Rejected columns reported before the closing message. */
inline constexpr int32_t kWarnLimit = 20;
/* Smallest base value of a ratio change. */
inline constexpr double kRatioFloor = 1.491668147e-154;

inline double missing() { return skmissv_struct[SKMISS_STANDARD]; }
inline bool isMissing(double v) { return std::isnan(v); }

inline TwvMarket& market(RGRDStr* state) { return state->gridClient.market; }

/* count bytes zero-filled from the procedure pool; null when there are none. */
inline void* poolTry(RGRDStr* state, int64_t count) {
    if (count <= 0) count = 1;
    return state->procPool->alloc(state->procPool, static_cast<size_t>(count), QOV_ALLOC_ZERO);
}

/* count bytes zero-filled from the procedure pool; without them the run ends with 1016. */
inline void* poolBytes(RGRDStr* state, int64_t count) {
    void* p = poolTry(state, count);
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

inline void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

/* Fill n doubles with the missing value. */
inline void fillMissing(double* row, int64_t n) {
    const double m = missing();
    for (int64_t i = 0; i < n; ++i) row[i] = m;
}

/* Length of a NUL-padded text of at most cap bytes. */
inline int32_t textLength(const char* text, int32_t cap) {
    int32_t n = 0;
    while (n < cap && text[n] != '\0') ++n;
    return n;
}

/* Length without trailing blanks. */
inline int32_t stripped(const char* text, int32_t len) {
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\0')) --len;
    return len;
}

/* A text starts with prefix (upper case), ASCII case ignored. */
inline bool startsWithFold(const char* text, int32_t len, const char* prefix) {
    const int32_t n = static_cast<int32_t>(std::strlen(prefix));
    if (len < n) return false;
    for (int32_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

/* Two names equal with ASCII case ignored. */
inline bool sameName(const char* a, int32_t alen, const char* b, int32_t blen) {
    return twvSameNameFold(a, alen, b, blen);
}

/* Copy a name of len bytes into a 33-byte NUL-terminated buffer; false when it is longer than 32. */
inline bool copyName(char* out, const char* name, int32_t len) {
    std::memset(out, 0, 33);
    if (len < 0 || len > 32) return false;
    std::memcpy(out, name, static_cast<size_t>(len));
    return true;
}

/* The name-info record's name and its length. */
inline int32_t entryNameLength(const NameInfo& e) { return textLength(e.name, 32); }

/* A market-variable entry: kind 1 with width, row offset and lags. */
inline void setEntry(NameInfo& e, const char* name, int32_t len, int32_t width, int32_t offset, int32_t lags) {
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name, static_cast<size_t>(len > 32 ? 32 : len));
    e.kind = 1;
    e.attr[0] = width;
    e.attr[1] = offset;
    e.attr[4] = lags;
}

/* The table's name for messages ("LIBREF.MEMBER"). */
inline const char* tableName(const XoTable* t) { return t != nullptr ? t->name : ""; }

/* The table's row count: the host's, or its alternative count when the host does not know it. */
inline int64_t rowCount(XoTable* t) {
    int64_t n = -1;
    if (xoinfo(t, XO_INFO_NOBS, &n) != XO_OK) n = -1;
    if (n < 0 && xoinfo(t, XO_INFO_NOBS2, &n) != XO_OK) n = 0;
    return n;
}

/* The date value in "NLDATES" at width 10, left-justified and without trailing blanks, into out (11 bytes). */
inline void dateText(const XoFormatInfo& fmt, double date, char* out) {
    char buf[10];
    std::memset(out, 0, 11);
    if (xpfs(&fmt, 10, date, buf) != XO_OK) return;
    int32_t b = 0;
    while (b < 10 && buf[b] == ' ') ++b;
    const int32_t n = stripped(buf + b, 10 - b);
    std::memcpy(out, buf + b, static_cast<size_t>(n));
}

/* The host format "NLDATES"; false when the host has none. */
inline bool nlDates(XoFormatInfo* fmt) { return xfrname("NLDATES", 7, 'F', fmt) == XO_OK; }

/* The loader's variable of that name, or null. */
inline twvrec::RfVarSpec* findVar(const RGRDStr* state, const char* name, int32_t len) {
    return twvenv::findVar(state, name, len);
}

/* Role 3 or type code 10: never a market variable. */
inline bool nonMarketVar(const RGRDStr* state, const char* name, int32_t len) {
    const twvrec::RfVarSpec* v = findVar(state, name, len);
    return v != nullptr && (v->roleCode == 3 || v->typeCode == 10);
}

/* Bytes of a row entry of width and lags. */
inline int32_t entryBytes(int32_t width, int32_t lags) { return width + 8 * lags; }

/* Reset a table's row cursor; false when the host refuses. */
inline bool rewind(XoTable* t) { return t != nullptr && xbyrwnd(t, 66) == XO_OK; }

/* Fetch the next row: 1 a row, 0 the end, -1 a read failure. */
inline int32_t nextRow(XoTable* t) {
    const XoStatus st = xybyget(t);
    if (st == XO_OK) return 1;
    return st == XO_S_EOF ? 0 : -1;
}

/* Open a statement's table reference for reading; null (after the host's message) when it cannot be opened. */
XoTable* openRef(const QovpTableRef* ref);

/* The measurement scales of the market variables (entries 2 and up), built once. */
void buildVarScales(RGRDStr* state);

}  // namespace twvmkt
