/*
** PRINT TABLE of the session program: the columns and the first rows of a
** table on the print output, padded by display width. Called by the
** session-program interpreter (session.cpp).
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

/* Code points shown two columns wide (East Asian wide and full-width forms). */
constexpr uint32_t kWide[][2] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

/* Category bits of the marks and format characters that take no column: Mn, Me, Cf. */
constexpr uint32_t kZeroWidth = (1u << 3) | (1u << 5) | (1u << 13);

/*
** Columns that UTF-8 text takes on a terminal: one per code point, none
** for combining marks and format characters (the language service's
** categories), two for wide ones; a byte that is not UTF-8 takes one.
*/
size_t displayWidth(Session* s, const std::string& t) {
    QOVLangService* ls = s->h != nullptr ? s->h->languageService : nullptr;
    size_t w = 0;
    for (size_t i = 0; i < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more == 4 || i + more >= t.size()) { /* not a lead byte, or the sequence is cut off */
            ++w;
            ++i;
            continue;
        }
        uint32_t cp = more == 0 ? c : c & (0x3Fu >> more);
        bool ok = true;
        for (size_t k = 1; k <= more; ++k) {
            unsigned char d = static_cast<unsigned char>(t[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if (!ok) {
            ++w;
            ++i;
            continue;
        }
        i += more + 1;
        if (cp < 0x80) {
            ++w;
            continue;
        }
        if (ls != nullptr && ls->isClass != nullptr && ls->isClass(ls, cp, kZeroWidth) != 0) continue;
        bool wide = false;
        for (const auto& r : kWide) wide = wide || (cp >= r[0] && cp <= r[1]);
        w += wide ? 2 : 1;
    }
    return w;
}

/* A value as PRINT shows it: line ends written as \n and \r, a backslash as itself. */
std::string shownValue(std::string v) {
    if (v.find_first_of("\r\n") == std::string::npos) return v;
    std::string out;
    for (char c : v) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace

/*
** PRINT TABLE: to the print output, a title with the counts, one line per
** column (number, name, type N or $, length), then the first obs
** observations under a header of the column names: numbers right-aligned,
** texts left-aligned, padded by display width; line ends inside a value
** are shown escaped.
*/
QovStatus printTable(Session* s, const std::string& table, int64_t obs) {
    std::string lib, member;
    std::vector<TableColumn> cols;
    QovStatus st;
    XoTable* t = openWithColumns(table, &lib, &member, &cols, &st);
    if (t == nullptr) return st;
    int64_t nobs = 0;
    if (st == QOV_OK) st = static_cast<QovStatus>(xoinfo(t, XO_INFO_NOBS, &nobs));
    std::vector<std::vector<std::string>> cells;
    XoStatus rc = XO_OK;
    while (st == QOV_OK && static_cast<int64_t>(cells.size()) < obs && (rc = xybyget(t)) == XO_OK) {
        std::vector<std::string> line;
        for (const TableColumn& c : cols) {
            const uint8_t* p = t->record + c.offset;
            if (c.numeric) {
                double v;
                std::memcpy(&v, p, 8);
                line.push_back(numberText(v));
            } else {
                line.push_back(shownValue(charValue(p, c.length)));
            }
        }
        cells.push_back(std::move(line));
    }
    if (st == QOV_OK && rc != XO_OK && rc != XO_S_EOF) st = static_cast<QovStatus>(rc);
    xoclose(t, 0);
    if (st != QOV_OK) {
        hostMessage(QOVS_MSG_TABLE, lib + "." + member + ": cannot be read: " + statusWords(st));
        return st;
    }
    std::string text = "Table " + lib + "." + upperText(member.c_str(), static_cast<int64_t>(member.size())) + ": " +
                       std::to_string(nobs) + " observations, " + std::to_string(cols.size()) + " columns\n";
    size_t nameWidth = 4;
    for (const TableColumn& c : cols) nameWidth = c.name.size() > nameWidth ? c.name.size() : nameWidth;
    for (size_t c = 0; c < cols.size(); ++c) {
        char row[96];
        std::snprintf(row, sizeof row, "%5zu  %-*s  %s %5d\n", c + 1, static_cast<int>(nameWidth), cols[c].name.c_str(),
                      cols[c].numeric ? "N" : "$", cols[c].length);
        text += row;
    }
    if (!cells.empty()) {
        std::vector<std::vector<size_t>> widths(cells.size());
        std::vector<size_t> width(cols.size());
        for (size_t c = 0; c < cols.size(); ++c) width[c] = cols[c].name.size();
        for (size_t r = 0; r < cells.size(); ++r) {
            for (size_t c = 0; c < cols.size(); ++c) {
                widths[r].push_back(displayWidth(s, cells[r][c]));
                width[c] = widths[r][c] > width[c] ? widths[r][c] : width[c];
            }
        }
        size_t obsWidth = std::to_string(cells.size()).size() > 3 ? std::to_string(cells.size()).size() : 3;
        auto pad = [](const std::string& v, size_t has, size_t w, bool right) {
            std::string fill(w > has ? w - has : 0, ' ');
            return right ? fill + v : v + fill;
        };
        std::string head = pad("Obs", 3, obsWidth, true);
        for (size_t c = 0; c < cols.size(); ++c) {
            head += "  " + pad(cols[c].name, cols[c].name.size(), width[c], cols[c].numeric);
        }
        while (!head.empty() && head.back() == ' ') head.pop_back();
        text += head + "\n";
        for (size_t r = 0; r < cells.size(); ++r) {
            std::string n = std::to_string(r + 1);
            std::string line = pad(n, n.size(), obsWidth, true);
            for (size_t c = 0; c < cols.size(); ++c) {
                line += "  " + pad(cells[r][c], widths[r][c], width[c], cols[c].numeric);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\n";
        }
    }
    text.pop_back();
    writeLines(s, 2, 1, text);
    return QOV_OK;
}

}  // namespace qovs
