/*
** EXPORT TABLE of the session program: a table to a CSV file, written in
** chunks to a temporary file renamed over the target when complete. Called
** by the session-program interpreter (session.cpp).
*/
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "qov/ext/qovioe.h"
#include "qov/tables.h"
#include "supstate.h"
#include "csvtables_internal.h"

namespace qovs {

namespace {

/*
** Write at o a text value of n bytes as a CSV field (at most 2 n + 2
** bytes; returns its end): quoted when it holds ",", '"' or a line end, and
** when it would read back as a number or a missing value (empty, blank,
** "12", ".A"), so that an import without COLUMNS= gives a character column
** again.
*/
char* putText(char* o, const char* p, size_t n) {
    double v;
    unsigned char c0 = n > 0 ? static_cast<unsigned char>(p[0]) : ' ';
    bool quote =
        (c0 == ' ' || c0 == '.' || c0 == '+' || c0 == '-' || (c0 >= '0' && c0 <= '9')) && parseNumber(p, n, &v, false);
    for (size_t k = 0; !quote && k < n; ++k) quote = p[k] == ',' || p[k] == '"' || p[k] == '\r' || p[k] == '\n';
    if (!quote) {
        std::memcpy(o, p, n);
        return o + n;
    }
    *o++ = '"';
    for (size_t k = 0; k < n; ++k) {
        if (p[k] == '"') *o++ = '"';
        *o++ = p[k];
    }
    *o++ = '"';
    return o;
}

/* Bytes of a character value without its trailing blanks. */
size_t trimmedLength(const uint8_t* p, int32_t len) {
    size_t n = static_cast<size_t>(len);
    while (n > 0 && p[n - 1] == ' ') --n;
    return n;
}

}  // namespace

/*
** EXPORT TABLE: a header row of the column names, then one line per
** observation: numbers in their shortest exact form, those of a column
** whose format shows dates or datetimes as ISO 8601 text where that text
** reads back to the same number, the standard missing value as missing
** (the statement's MISSING= text, "." by default) and the special ones as
** "._", ".A" .. ".Z", texts without their trailing blanks, quoted where
** putText says. Lines end with "\n". The file is written in chunks to a
** temporary file and renamed over the target when complete.
*/
QovStatus exportTable(Session* s, const std::string& table, const std::string& file, const std::string& missing) {
    std::string lib, member;
    std::vector<TableColumn> cols;
    QovStatus st;
    XoTable* t = openWithColumns(table, &lib, &member, &cols, &st);
    if (t == nullptr) return st;
    OutputFile out(s);
    if (st == QOV_OK && (st = openOutput(&out, file)) != QOV_OK) {
        xoclose(t, 0);
        return st;
    }
    size_t rowRoom = 1; /* the most bytes a row takes: separators, numbers, texts all quoted */
    std::string head;
    for (size_t c = 0; c < cols.size(); ++c) {
        head += (c ? "," : "") + cols[c].name;
        rowRoom +=
            1 + (cols[c].numeric ? std::max(kNumberRoom, missing.size()) : 2 * static_cast<size_t>(cols[c].length) + 2);
    }
    head += '\n';
    std::memcpy(outputRoom(&out, head.size()), head.data(), head.size());
    out.used += head.size();
    int64_t rows = 0;
    XoStatus rc = XO_OK;
    while (st == QOV_OK && out.failed == QOV_OK && (rc = xybyget(t)) == XO_OK) {
        char* const start = outputRoom(&out, rowRoom);
        char* o = start;
        for (size_t c = 0; c < cols.size(); ++c) {
            if (c) *o++ = ',';
            const uint8_t* p = t->record + cols[c].offset;
            if (cols[c].numeric) {
                double v;
                std::memcpy(&v, p, 8);
                char* date = cols[c].date != 0 ? putIsoDate(o, v, cols[c].date) : nullptr;
                if (date != nullptr) {
                    o = date;
                } else if (char* e = putNumber(o, v); e == o + 1 && *o == '.') {
                    std::memcpy(o, missing.data(), missing.size());
                    o += missing.size();
                } else {
                    o = e;
                }
            } else {
                o = putText(o, reinterpret_cast<const char*>(p), trimmedLength(p, cols[c].length));
            }
        }
        *o++ = '\n';
        out.used += static_cast<size_t>(o - start);
        ++rows;
        drainOutput(&out, kChunk);
    }
    if (st == QOV_OK && out.failed == QOV_OK && rc != XO_S_EOF) st = static_cast<QovStatus>(rc);
    xoclose(t, 0);
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be read: " + statusWords(st));
        return st;
    }
    if ((st = commitOutput(&out)) != QOV_OK) return st;
    hostMessage(QOVS_MSG_EXPORTED, lib + "." + member + ": " + counted(rows, "row", "rows") + " to " + file);
    return QOV_OK;
}

}  // namespace qovs
