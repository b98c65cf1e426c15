/*
** Helpers of the host table tests: a kernel with the table services
** started, open blocks, and a small table writer and reader.
*/
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qov/tables.h"
#include "testkit.h"

namespace tabt {

inline XoOpenBlock block(const char* lib, const char* member, int32_t mode) {
    XoOpenBlock b{};
    // Blanks go in first so a short libref is padded to its 8 bytes: "WORK" is stored as "WORK"
    // plus four blanks. The member name is not padded; its length travels in memberLen.
    std::memset(b.libref, ' ', 8);
    std::memcpy(b.libref, lib, std::strlen(lib));
    b.memberLen = (int16_t)std::strlen(member);
    std::memcpy(b.member, member, std::strlen(member) > 32 ? 32 : std::strlen(member));
    std::memcpy(b.memtype, "DATA    ", 8);
    b.mode = mode;
    b.limit = -1;
    b.one = 1;
    return b;
}

/* One row of the test tables: KEY $8, SEQ numeric, NAME $12. */
struct Row {
    std::string key;
    double seq;
    std::string name;
    // Compares all three fields exactly, seq included, so a row whose seq is NaN is unequal even
    // to itself.
    bool operator==(const Row&) const = default;
};

struct Fixture : ::testing::Test {
    qovt::Kernel k;
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs. The
    // kernel is a member, so it exists before the services start and outlives their end.
    void SetUp() override { ASSERT_EQ(qovh_tables_start(k.h), XO_OK); }
    void TearDown() override { qovh_tables_end(); }

    /* An output open of lib.member with the test columns, taking rows one at a time. */
    struct RowWriter {
        XoTable* t = nullptr;
        XoVarList* l = nullptr;
        // open() registers the addresses of key, seq and name with the variable list, and put()
        // refills them for each row. The writer must therefore stay at the same address, neither
        // copied nor moved, from open() to the last put().
        char key[8], name[12];
        double seq = 0;
        void open(const char* lib, const char* member) {
            XoOpenBlock b = block(lib, member, XO_MODE_OUTPUT);
            ASSERT_EQ(xoopen(&t, &b), XO_OK);
            ASSERT_EQ(xvputi(t, 3, 33, &l), XO_OK);
            XoVarDesc d;
            // The one descriptor serves all three columns, so each starts with xvnamei. Without
            // it, the format and width set for SEQ would still be there when NAME is described.
            xvnamei(&d); d.name = "KEY"; d.type = XO_CHAR; d.length = 8;
            ASSERT_EQ(xvputd(l, &d, 0, key, 0, 0, 0), XO_OK);
            xvnamei(&d); d.name = "SEQ"; d.type = XO_NUMERIC; d.length = 8; d.format = "F"; d.formatWidth = 8;
            ASSERT_EQ(xvputd(l, &d, 0, &seq, 0, 0, 0), XO_OK);
            xvnamei(&d); d.name = "NAME"; d.type = XO_CHAR; d.length = 12; d.label = "Display name";
            ASSERT_EQ(xvputd(l, &d, 0, name, 0, 0, 0), XO_OK);
            ASSERT_EQ(xvpute(l), XO_OK);
        }
        // Needs a successful open(), a key of at most 8 bytes and a name of at most 12. The
        // buffers are blanked before each copy, or a short value would keep the tail of the
        // previous row. xyvput has to run before write, and its failure is returned without
        // writing.
        XoStatus put(const Row& r) {
            std::memset(key, ' ', 8);
            std::memcpy(key, r.key.data(), r.key.size());
            std::memset(name, ' ', 12);
            std::memcpy(name, r.name.data(), r.name.size());
            seq = r.seq;
            if (XoStatus st = xyvput(l, nullptr); st != XO_OK) return st;
            XoRow row{};
            row.table = t;
            return t->write(&row);
        }
    };

    /* Write rows as lib.member through an output open. */
    void writeRows(const char* lib, const char* member, const std::vector<Row>& rows) {
        RowWriter w;
        // An ASSERT inside open() returns only from open(), so this check is what stops the
        // writing here too.
        ASSERT_NO_FATAL_FAILURE(w.open(lib, member));
        for (const Row& r : rows) ASSERT_EQ(w.put(r), XO_OK);
        ASSERT_EQ(xoclose(w.t, 0), XO_OK);
    }

    /* Rows read from an open table until the end (trailing blanks dropped). */
    static std::vector<Row> readAll(XoTable* t) {
        std::vector<Row> out;
        int32_t vk = 0, vs = 0, vn = 0;
        // The three spellings differ in case from the stored KEY, SEQ and NAME on purpose of
        // lookup: each must still be found.
        EXPECT_EQ(xvfind(t, "key", -1, &vk, 0), XO_OK);
        EXPECT_EQ(xvfind(t, "SEQ", -1, &vs, 0), XO_OK);
        EXPECT_EQ(xvfind(t, "Name", -1, &vn, 0), XO_OK);
        struct { char key[8]; double seq; char name[12]; } buf;
        XoVarList* l = nullptr;
        EXPECT_EQ(xvgeti(t, 3, &l), XO_OK);
        // Fields are registered as offsets into buf with no address; the base is supplied later by
        // xyvget(l, &buf).
        EXPECT_EQ(xvgetd(l, vk, offsetof(decltype(buf), key), nullptr, 8, 8, 0, 0), XO_OK);
        EXPECT_EQ(xvgetd(l, vs, offsetof(decltype(buf), seq), nullptr, 8, 8, 0, 0), XO_OK);
        EXPECT_EQ(xvgetd(l, vn, offsetof(decltype(buf), name), nullptr, 12, 8, 0, 0), XO_OK);
        EXPECT_EQ(xvgete(l), XO_OK);
        XoRow row{};
        row.table = t;
        row.op = XO_OP_NEXT;
        row.flags = XO_ROW_COUNT;
        for (;;) {
            XoStatus st = t->read(&row);
            if (st == XO_S_EOF) break;
            EXPECT_EQ(st, XO_OK);
            // EXPECT does not leave the loop, so a read error must break out here; the rows
            // gathered so far are still returned.
            if (st != XO_OK) break;
            EXPECT_EQ(xyvget(l, &buf), XO_OK);
            // For "ab" plus six blanks the last non-blank is at 1, so erasing starts at 2. An
            // all-blank field gives npos, which wraps to 0 when 1 is added, and becomes an empty
            // string.
            auto trim = [](const char* p, size_t n) { std::string s(p, n); s.erase(s.find_last_not_of(' ') + 1); return s; };
            out.push_back(Row{trim(buf.key, 8), buf.seq, trim(buf.name, 12)});
        }
        xvgett(l);
        return out;
    }

    std::vector<Row> readMember(const char* lib, const char* member) {
        XoTable* t = nullptr;
        XoOpenBlock b = block(lib, member, 0x1000001);
        EXPECT_EQ(xoopen(&t, &b), XO_OK);
        // A failed open is already recorded as a test failure, so the caller just gets no rows.
        if (!t) return {};
        std::vector<Row> rows = readAll(t);
        EXPECT_EQ(xoclose(t, 0), XO_OK);
        return rows;
    }
};

// Rows {"a", 1} and {"b", 2} give "a:1,b:2", and no rows give an empty string. The cast drops any
// fraction, so 2.7 shows as 2.
inline std::string keysOf(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& r : rows) { if (!s.empty()) s += ","; s += r.key + ":" + std::to_string((int)r.seq); }
    return s;
}

}  // namespace tabt
