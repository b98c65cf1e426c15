/*
** Row fixtures of the scripted client, read from small CSV files beside
** the golden transcripts: position streams (their sections, each with its
** type map, and journal points), value rows and mitigation rows.
**
** The file is read line by line; a line starting with '#' is a comment.
** "@section,NAME:TYPE,..." opens a section of rows and names its columns,
** TYPE being Cw (w characters, blank-padded) or N (a double). "@journal"
** is a journal point of the position stream. Every other line is one row
** of the open section: its cells in column order, a row of the column
** widths' sum of bytes, padded with blanks to a multiple of 8. A type map
** has one word per column: characters of their width, one double.
*/
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grid/node/scripted_client.h"
#include "qov/grid.h"

namespace ostrelt {

struct CsvColumn {
    std::string name;
    bool numeric = false;
    int32_t width = 8;   /* bytes in the row */
    int32_t offset = 0;
};

struct CsvSection {
    std::vector<CsvColumn> columns;
    int32_t rowBytes = 0;   /* every row of the section, padded to 8 */
    /* the section's type map: one word per column */
    std::vector<uint32_t> map() const {
        std::vector<uint32_t> m;
        for (const CsvColumn& c : columns)
            m.push_back(c.numeric ? qovgMapWord(QOVG_KIND_DOUBLE, 0, 1)
                                  : qovgMapWord(QOVG_KIND_CHAR, 0, static_cast<uint32_t>(c.width)));
        return m;
    }
    /* bytes of the leading character columns */
    int32_t leadingChars() const {
        int32_t n = 0;
        for (const CsvColumn& c : columns) {
            if (c.numeric) break;
            n += c.width;
        }
        return n;
    }
};

/* One item of the stream: a row of a section, or a journal point (section -1). */
struct CsvItem {
    int32_t section = 0;
    std::vector<uint8_t> bytes;
};

struct CsvRows {
    std::vector<CsvSection> sections;
    std::vector<CsvItem> items;
    std::string error;   /* empty when the whole file was read */

    bool ok() const { return error.empty() && !sections.empty(); }
    /* rows of section s, in file order */
    std::vector<std::vector<uint8_t>> rows(int32_t s = 0) const {
        std::vector<std::vector<uint8_t>> out;
        for (const CsvItem& i : items)
            if (i.section == s) out.push_back(i.bytes);
        return out;
    }
    int32_t largestRow() const {
        int32_t n = 0;
        for (const CsvSection& s : sections) n = std::max(n, s.rowBytes);
        return n;
    }
};

inline std::vector<std::string> csvCells(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

/* The fixture `name` of the test data directory. */
inline CsvRows readCsvRows(const std::string& name) {
    CsvRows t;
    std::ifstream in(std::string(OSTREL_TEST_DATA) + "/" + name);
    if (!in) {
        t.error = name + " cannot be opened";
        return t;
    }
    std::string line;
    for (int32_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        const std::vector<std::string> cells = csvCells(line);
        if (cells[0] == "@journal") {
            t.items.push_back(CsvItem{-1, {}});
            continue;
        }
        if (cells[0] == "@section") {
            CsvSection s;
            int32_t at = 0;
            for (size_t k = 1; k < cells.size(); ++k) {
                const size_t colon = cells[k].find(':');
                CsvColumn c;
                c.name = cells[k].substr(0, colon);
                const std::string type = colon == std::string::npos ? "" : cells[k].substr(colon + 1);
                if (type == "N") {
                    c.numeric = true;
                } else if (type.size() > 1 && type[0] == 'C' && atoi(type.c_str() + 1) > 0) {
                    c.width = atoi(type.c_str() + 1);
                } else {
                    t.error = where + "column " + cells[k] + " has no type C<width> or N";
                    return t;
                }
                c.offset = at;
                at += c.width;
                s.columns.push_back(c);
            }
            s.rowBytes = (at + 7) / 8 * 8;
            t.sections.push_back(s);
            continue;
        }
        if (t.sections.empty()) {
            t.error = where + "a row before any @section";
            return t;
        }
        const CsvSection& s = t.sections.back();
        if (cells.size() != s.columns.size()) {
            t.error = where + std::to_string(cells.size()) + " cells for " + std::to_string(s.columns.size()) + " columns";
            return t;
        }
        CsvItem item;
        item.section = static_cast<int32_t>(t.sections.size()) - 1;
        item.bytes.assign(static_cast<size_t>(s.rowBytes), ' ');
        for (size_t k = 0; k < cells.size(); ++k) {
            const CsvColumn& c = s.columns[k];
            if (c.numeric) {
                char* end = nullptr;
                const double v = strtod(cells[k].c_str(), &end);
                if (cells[k].empty() || *end != 0) {
                    t.error = where + "'" + cells[k] + "' is not a number";
                    return t;
                }
                memcpy(item.bytes.data() + c.offset, &v, 8);
            } else {
                if (static_cast<int32_t>(cells[k].size()) > c.width) {
                    t.error = where + "'" + cells[k] + "' is wider than its column";
                    return t;
                }
                memcpy(item.bytes.data() + c.offset, cells[k].data(), cells[k].size());
            }
        }
        t.items.push_back(item);
    }
    if (t.sections.empty()) t.error = name + " has no @section";
    return t;
}

/* A type map as the client sends it: its word count, the words, the end word. */
inline void writeTypeMap(ScriptedClient& c, const CsvSection& s) {
    const std::vector<uint32_t> m = s.map();
    c.writeInt(static_cast<int32_t>(m.size()));
    for (uint32_t w : m) c.writeInt(static_cast<int32_t>(w));
    c.writeInt(0);
}

/* Each row of section s: its length and its bytes. */
inline void writeRows(ScriptedClient& c, const CsvRows& t, int32_t s = 0) {
    for (const std::vector<uint8_t>& row : t.rows(s)) {
        c.writeInt(static_cast<int32_t>(row.size()));
        c.writeBytes(row.data(), static_cast<int64_t>(row.size()));
    }
}

/*
** The position stream of step 12 after its opening word: the two
** sections' type maps (no second one when the file has one section), the
** largest row, every row and journal point in file order (a journal point
** is answered by the step's journals), each section's end.
*/
inline void writePositionStream(ScriptedClient& c, const CsvRows& t) {
    writeTypeMap(c, t.sections[0]);
    if (t.sections.size() > 1) writeTypeMap(c, t.sections[1]);
    else c.writeInt(0);
    c.writeInt(t.largestRow());
    int32_t section = 0;
    for (const CsvItem& i : t.items) {
        if (i.section < 0) {
            c.writeInt(-1);
            c.expectJournal();
            continue;
        }
        for (; section < i.section && section < 2; ++section) c.writeInt(0);
        c.writeInt(static_cast<int32_t>(i.bytes.size()));
        c.writeBytes(i.bytes.data(), static_cast<int64_t>(i.bytes.size()));
    }
    for (; section < 2; ++section) c.writeInt(0);
}

}  // namespace ostrelt
