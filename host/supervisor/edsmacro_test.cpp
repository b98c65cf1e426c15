/*
** Tests of the environment save macros in submitted code: rows replaced by
** key, groups replaced by parent key, 'D' rows removed only when asked, a
** missing table on either side, and every other shape refused with nothing
** run and nothing changed.
*/
#include <sys/stat.h>

#include "qov/risk.h"
#include "supfixture.h"

namespace {

// Runs save calls through rsk_zsubmit against small real tables and compares the permanent table
// afterwards. The fixture assigns WLIB for working and PLIB for permanent tables; table writes
// rows, call builds the macro text, submit runs it and rows reads the result back as short texts.
// submit presets RSKEDS_STATUS to -1, so a 0 read back must come from the call, and a -1 shows
// that it left the status alone.
struct Row {
    std::string key;   /* K, 4 characters */
    double value;      /* V */
    char status;       /* S */
};

class SaveMacro : public SupervisorTest {
protected:
    void* env = nullptr;
    void SetUp() override {
        // The base setup must run first, because the two directories are made below the path of
        // WORK.
        SupervisorTest::SetUp();
        // Each libref gets its own directory, so the working and permanent tables can both be
        // called T.
        for (const char* l : {"WLIB", "PLIB"}) {
            std::string d = librefPath("WORK") + "/" + l;
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
            ASSERT_EQ(xhlasn2(l, nullptr, d.c_str(), static_cast<int32_t>(d.size()), 0, nullptr), 0);
        }
        ASSERT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 7, 1024, &env), 0u);
    }
    static XoOpenBlock block(const char* lib, const char* member, int32_t mode) {
        XoOpenBlock b{};
        // The libref field is padded with blanks to 8 characters, while the member name carries
        // its length separately.
        std::memset(b.libref, ' ', 8);
        std::memcpy(b.libref, lib, std::strlen(lib));
        b.memberLen = static_cast<int16_t>(std::strlen(member));
        std::memcpy(b.member, member, std::strlen(member));
        std::memcpy(b.memtype, "DATA    ", 8);
        b.mode = mode;
        b.limit = -1;
        b.one = 1;
        return b;
    }
    /* A table K (char 4), V (number), S (char 1) with these rows in order. */
    void table(const char* lib, const char* member, const std::vector<Row>& rows) {
        // Output mode replaces a table of the same name, which lets a test write plib.T again to
        // restore its starting rows.
        XoOpenBlock b = block(lib, member, XO_MODE_OUTPUT);
        XoTable* t = nullptr;
        ASSERT_EQ(xoopen(&t, &b), 0);
        XoVarList* l = nullptr;
        ASSERT_EQ(xvputi(t, 3, 32, &l), 0);
        const char* names[] = {"K", "V", "S"};
        // K fills bytes 0 to 3, V bytes 8 to 15 and S byte 16, which puts the number on an 8-byte
        // boundary.
        const int32_t types[] = {XO_CHAR, XO_NUMERIC, XO_CHAR}, lengths[] = {4, 8, 1}, offsets[] = {0, 8, 16};
        for (int i = 0; i < 3; ++i) {
            XoVarDesc d;
            xvnamei(&d);
            d.name = names[i];
            d.nameLen = 1;
            d.type = types[i];
            d.length = lengths[i];
            ASSERT_EQ(xvputd(l, &d, offsets[i], nullptr, 0, 0, 0), 0);
        }
        ASSERT_EQ(xvpute(l), 0);
        xvputt(l);
        XoVarDesc d[3];
        // Rows are filled by the offsets the table reports, not by those asked for above.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(xvname(t, i + 1, &d[i]), 0);
        for (const Row& r : rows) {
            // The blank fill pads short keys, so "P1" is stored with two trailing blanks. A key
            // must not exceed 4 characters, since its full size is copied.
            std::vector<uint8_t> rec(static_cast<size_t>(t->recordLength), ' ');
            std::memcpy(rec.data() + d[0].offset, r.key.data(), r.key.size());
            std::memcpy(rec.data() + d[1].offset, &r.value, 8);
            rec[static_cast<size_t>(d[2].offset)] = static_cast<uint8_t>(r.status);
            XoRow w{};
            w.table = t;
            w.image = rec.data();
            ASSERT_EQ(t->write(&w), 0);
        }
        ASSERT_EQ(xoclose(t, 0), 0);
    }
    /* The rows of a table as "K=V/S" texts, in table order. */
    std::vector<std::string> rows(const char* lib, const char* member) {
        XoOpenBlock b = block(lib, member, XO_MODE_READ);
        XoTable* t = nullptr;
        std::vector<std::string> out;
        // A table that cannot be opened gives an empty list, the same as one without rows.
        if (xoopen(&t, &b) != 0 || t == nullptr) return out;
        XoVarDesc d[3];
        for (int i = 0; i < 3; ++i) xvname(t, i + 1, &d[i]);
        while (xybyget(t) == 0) {
            double v;
            // Copied with memcpy because the record is a plain byte buffer.
            std::memcpy(&v, t->record + d[1].offset, 8);
            std::string k(reinterpret_cast<char*>(t->record + d[0].offset), 4);
            while (!k.empty() && k.back() == ' ') k.pop_back();
            // A row with key "B", value 20 and status 'U' reads "B=20/U"; a fraction would be cut
            // off.
            out.push_back(k + "=" + std::to_string(static_cast<int>(v)) + "/" + static_cast<char>(t->record[d[2].offset]));
        }
        xoclose(t, 0);
        return out;
    }
    /* Submit text with RSKEDS_STATUS preset to -1; the status read back (99 unreadable). */
    double submit(const std::string& text, int32_t* rc = nullptr) {
        // Set before each run, so that a result of an earlier call cannot pass for this one.
        EXPECT_EQ(xjsympn(nullptr, "RSKEDS_STATUS", 13, -1.0, 0x4c, 0), 0u);
        int32_t r = rsk_zsubmit(text.data(), static_cast<int32_t>(text.size()), env, 1);
        if (rc != nullptr) *rc = r;
        // Remains 99 if the variable cannot be read, which differs from both 0 and -1.
        double d = 99;
        xjsymgn(nullptr, "RSKEDS_STATUS", 13, &d, 0x4c, 0);
        return d;
    }
    static std::string call(const char* macro, const char* keys, int doDelete, const char* work = "wlib.T",
                            const char* status = "S") {
        // The arguments go in unchecked and unquoted, so a test can break one part of an otherwise
        // valid call.
        return std::string("%") + macro + "(JQXEDS_DS_WORKING=" + work + ", JQXEDS_DS_PERM=plib.T, JQXEDS_DS_KEYS=\"" +
               keys + "\", JQXEDS_UPDATE_DELETE_COL=" + status + ", JQXEDS_DO_DELETE=" + std::to_string(doDelete) +
               ");";
    }
};

using Rows = std::vector<std::string>;

TEST_F(SaveMacro, WorkingRowsReplaceEqualKeysAndDeletedRowsGoOnlyWhenAsked) {
    // Neither table is in key order, so the sorted result also shows that the merge sorts both
    // sides.
    const std::vector<Row> perm = {{"C", 3, 'U'}, {"A", 1, 'U'}, {"B", 2, 'U'}};
    const std::vector<Row> work = {{"D", 40, 'U'}, {"B", 20, 'U'}, {"C", 0, 'D'}};
    table("PLIB", "T", perm);
    table("WLIB", "T", work);
    int32_t rc = -1;
    EXPECT_EQ(submit(call("jqx_eds_save_env", "'K'", 1), &rc), 0);
    EXPECT_EQ(rc, 0);
    // A has no working row and is kept, B is replaced, C goes because its working row is marked
    // 'D', and D is new.
    EXPECT_EQ(rows("PLIB", "T"), (Rows{"A=1/U", "B=20/U", "D=40/U"}));   /* one pass in key order */
    // The first call changed the table, so it is written again before the run without deletion.
    table("PLIB", "T", perm);
    EXPECT_EQ(submit(call("JQX_EDS_SAVE_ENV", "'K'", 0)), 0);
    // With deletion off, the 'D' row is an ordinary replacement and C=3/U becomes C=0/D.
    EXPECT_EQ(rows("PLIB", "T"), (Rows{"A=1/U", "B=20/U", "C=0/D", "D=40/U"}));
    /* no permanent table yet: it is made from the working one; no working table: nothing changes */
    EXPECT_EQ(submit("%jqx_eds_save_env(JQXEDS_DS_WORKING=wlib.T, JQXEDS_DS_PERM=plib.FRESH, "
                     "JQXEDS_DS_KEYS=\"'K'\", JQXEDS_UPDATE_DELETE_COL=S, JQXEDS_DO_DELETE=1);"),
              0);
    // The row marked 'D' is left out of a newly made table too.
    EXPECT_EQ(rows("PLIB", "FRESH"), (Rows{"B=20/U", "D=40/U"}));
    EXPECT_EQ(submit("%jqx_eds_save_env(JQXEDS_DS_WORKING=wlib.NONE, JQXEDS_DS_PERM=plib.NEW, "
                     "JQXEDS_DS_KEYS=\"'K'\", JQXEDS_UPDATE_DELETE_COL=S, JQXEDS_DO_DELETE=1);"),
              0);
    // Shows that the call with a missing working table reported 0 but did not create the target.
    EXPECT_TRUE(rows("PLIB", "NEW").empty());
    EXPECT_EQ(submit("%jqx_eds_save_env(JQXEDS_DS_WORKING=wlib.T, JQXEDS_DS_PERM=plib.NEW, "
                     "JQXEDS_DS_KEYS=\"'K':'V'\", JQXEDS_UPDATE_DELETE_COL=S, JQXEDS_DO_DELETE=1);"),
              0);
    // Two keys, one character and one numeric, are packed into 4 + 8 = 12 bytes; the rows still
    // come out ordered by K.
    EXPECT_EQ(rows("PLIB", "NEW"), (Rows{"B=20/U", "D=40/U"}));
}

TEST_F(SaveMacro, TheChildFormReplacesWholeGroupsOfEqualParentKey) {
    // The two P1 rows are apart on purpose: the group is formed by sorting, not by position.
    table("PLIB", "T", {{"P1", 1, 'U'}, {"P2", 5, 'U'}, {"P1", 2, 'U'}, {"P3", 7, 'U'}});
    table("WLIB", "T", {{"P1", 9, 'U'}, {"P2", 0, 'D'}});
    EXPECT_EQ(submit(call("jqx_eds_save_env_child", "'K'", 1)), 0);
    // One working row takes the place of both P1 rows, the 'D' row removes P2 without a successor,
    // and P3 has no working match and stays.
    EXPECT_EQ(rows("PLIB", "T"), (Rows{"P1=9/U", "P3=7/U"}));
}

TEST_F(SaveMacro, AnyOtherShapeRunsNothingAndFails) {
    const std::vector<Row> perm = {{"A", 1, 'U'}};
    table("PLIB", "T", perm);
    table("WLIB", "T", {{"A", 2, 'U'}});
    // The valid call that some bad texts are built from; it is run by itself at the end.
    const std::string good = call("jqx_eds_save_env", "'K'", 1);
    // Nearly every text fails on its form; the one with key 'Q' is well formed and is refused only
    // once merge looks for the column.
    const std::vector<std::string> bad = {
        call("jqx_eds_save_envx", "'K'", 1),
        call("jqx_eds_save_env", "'K'", 2),
        call("jqx_eds_save_env", "K", 1),
        call("jqx_eds_save_env", "'K';'V'", 1),
        call("jqx_eds_save_env", "'K'", 1, "wl;ib.T"),
        call("jqx_eds_save_env", "'K'", 1, "wl'ib.T"),
        call("jqx_eds_save_env", "'K'", 1, "wlib.T;LIBRARY x '/'"),
        call("jqx_eds_save_env", "'K'", 1, "wlib.T", "S;"),
        call("jqx_eds_save_env", "'K'", 1, "toolongref.T"),
        call("jqx_eds_save_env", "'K'", 1, "wlib"),
        call("jqx_eds_save_env", "'Q'", 1),                                  /* no such key column */
        good + good,
        good.substr(0, good.size() - 1),
        "%jqx_eds_save_env(JQXEDS_DS_PERM=plib.T, JQXEDS_DS_WORKING=wlib.T, JQXEDS_DS_KEYS=\"'K'\", "
        "JQXEDS_UPDATE_DELETE_COL=S, JQXEDS_DO_DELETE=1);",
        "LET RSKEDS_STATUS = 0;\n" + good,
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        int32_t rc = 0;
        // -1 is the preset value, so the refused text did not set the status.
        EXPECT_EQ(submit(text, &rc), -1);
        EXPECT_EQ(rc, 1);
        // Checked after every text, so the first one that changes the table is the one reported.
        EXPECT_EQ(rows("PLIB", "T"), (Rows{"A=1/U"}));
    }
    // One bad text carries a LIBRARY statement for x; the empty path shows that it was not run.
    EXPECT_EQ(librefPath("X"), "");
    // Success here shows that the earlier refusals came from the altered texts and not from the
    // tables or the setup.
    EXPECT_EQ(submit(good), 0);   /* the run environment still works */
    EXPECT_EQ(rows("PLIB", "T"), (Rows{"A=2/U"}));
}

}  // namespace
