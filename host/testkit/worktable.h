/*
** Test tables in WORK: a table of named numeric and character columns
** written row by row through the host's table services. Used by the tests
** of the code that reads host tables (grid client, export).
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "qov/tables.h"

/* A column of a test table and the values of its rows (texts or numbers). */
struct TableCol {
    std::string name;
    int32_t     length;           /* 0: numeric */
};
using TableCell = std::variant<std::string, double>;

/* The open request of libref.member (a data member; libref at most 8 characters) in mode (XO_MODE_*). */
inline XoOpenBlock libOpenBlock(const char* libref, const char* member, int32_t mode) {
    XoOpenBlock ob{};
    std::memset(ob.libref, ' ', 8);
    std::memcpy(ob.libref, libref, std::strlen(libref) < 8 ? std::strlen(libref) : 8);
    ob.memberLen = static_cast<int16_t>(std::strlen(member));
    std::memcpy(ob.member, member, std::strlen(member));
    std::memcpy(ob.memtype, "DATA    ", 8);
    ob.mode = mode;
    ob.limit = -1;
    ob.one = 1;
    return ob;
}

/* The open request of WORK.member (a data member) in mode (XO_MODE_*). */
inline XoOpenBlock workOpenBlock(const char* member, int32_t mode) { return libOpenBlock("WORK", member, mode); }

/* libref.member with the columns and rows given (texts blank-padded to their lengths). */
inline void writeLibTable(const char* libref, const char* member, const std::vector<TableCol>& cols,
                          const std::vector<std::vector<TableCell>>& rows) {
    const XoOpenBlock ob = libOpenBlock(libref, member, XO_MODE_OUTPUT);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &ob), XO_OK);
    std::vector<std::string> buf(cols.size());
    XoVarList* l = nullptr;
    ASSERT_EQ(xvputi(t, static_cast<int32_t>(cols.size()), 33, &l), XO_OK);
    for (size_t c = 0; c < cols.size(); ++c) {
        buf[c].assign(cols[c].length > 0 ? cols[c].length : 8, '\0');
        XoVarDesc d;
        xvnamei(&d);
        d.name = cols[c].name.c_str();
        d.nameLen = static_cast<int32_t>(cols[c].name.size());
        d.type = cols[c].length > 0 ? XO_CHAR : XO_NUMERIC;
        d.length = cols[c].length > 0 ? cols[c].length : 8;
        ASSERT_EQ(xvputd(l, &d, 0, buf[c].data(), 0, 0, 0), XO_OK);
    }
    ASSERT_EQ(xvpute(l), XO_OK);
    for (const auto& row : rows) {
        for (size_t c = 0; c < cols.size(); ++c) {
            if (cols[c].length > 0) {
                std::string s = std::get<std::string>(row[c]);
                s.resize(static_cast<size_t>(cols[c].length), ' ');
                std::memcpy(buf[c].data(), s.data(), s.size());
            } else {
                double v = std::get<double>(row[c]);
                std::memcpy(buf[c].data(), &v, 8);
            }
        }
        ASSERT_EQ(xyvput(l, nullptr), XO_OK);
        XoRow r{};
        r.table = t;
        ASSERT_EQ(t->write(&r), XO_OK);
    }
    xvputt(l);
    ASSERT_EQ(xoclose(t, 0), XO_OK);
}

/* WORK.member with the columns and rows given (texts blank-padded to their lengths). */
inline void writeWorkTable(const char* member, const std::vector<TableCol>& cols,
                           const std::vector<std::vector<TableCell>>& rows) {
    writeLibTable("WORK", member, cols, rows);
}

