/*
** Tests of the input tables and the generic table transfer: the data
** reference descriptor in its forms (golden bytes), the direct-read decision
** by engine, grid and permission, the row block's progress and failures,
** statements' tables refused or resolved, and tables of a stored cube
** opened again through their recorded libraries.
*/
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/front/morvane.h"
#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvinputds.h"

namespace {

// Message group that hasMessage, count and args filter on; a message of any other group is
// invisible to these tests.
constexpr int32_t kGroup = 975;

// Every test works on one state record whose grid channel is the recorder rec, so what the client
// would send can be compared as bytes or counted as writes. The statement reference stmt is a
// member because the input reference keeps a pointer to it after statementTable has returned.
class InputTableTest : public GridClientTest {
protected:
    WriteRecorder rec;
    QovpTableRef stmt{};

    void SetUp() override {
        GridClientTest::SetUp();
        state->gridChannel = &rec.rec;
        gridMode(false);
        qovt::clearHostRecords();
    }
    void TearDown() override {
        // Catches a table left open when an assertion ends a test early; it has to run while the
        // state record still exists, so before the base class's TearDown.
        TwvCloseInputDataset(&state->inputTable);
        // The channel points into this fixture's own rec, so the state must let go of it before
        // the base class cleans up.
        state->gridChannel = nullptr;
        gridMode(false);
        GridClientTest::TearDown();
    }
    // Both host options are written on every call, whether on or off, so a case never inherits
    // half of the previous case's setting.
    void gridMode(bool on) {
        qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", on ? "/opt/grid" : "");
        qovh_set_text(k.h, "OSENV.GRIDHOST", on ? "head" : "");
    }
    /* A library of that engine over a fresh directory of WORK's. */
    void library(const char* libref, const char* engine, const char* options = nullptr) {
        XoLibInfo work{};
        std::memcpy(work.libref, "WORK    ", 8);
        ASSERT_EQ(xhlinf2(&work), XO_OK);
        // The path is taken by its recorded length rather than up to a NUL. Each library gets its
        // own directory below WORK, named after the libref.
        const std::string dir = std::string(work.path, static_cast<size_t>(work.pathLen)) + "/" + libref;
        mkdir(dir.c_str(), 0700);
        // Any code from 0 up counts as assigned; only a negative one fails the helper. A null
        // engine or null options is handed on as it is.
        ASSERT_GE(xhlasn2(libref, engine, dir.c_str(), static_cast<int32_t>(dir.size()), 0, options), 0);
    }
    /* The three-column table of the golden cases in libref.member, with rows rows. */
    void rates(const char* libref, const char* member, int rows) {
        // Row 0 is "aba", 0.5, "x"; row 1 is "abb", 1.0, "x". ratesBlocks rebuilds the same values
        // by the same formula, so the two must change together. The letter runs from 'a', which
        // leaves room for 26 rows before it passes 'z'.
        std::vector<std::vector<TableCell>> r;
        for (int i = 0; i < rows; ++i)
            r.push_back({std::string("ab") + static_cast<char>('a' + i), 0.5 * (i + 1), std::string("x")});
        writeLibTable(libref, member, {{"Name", 3}, {"Rate", 0}, {"C", 1}}, r);
    }
    /* The statement's reference to libref.member in the economic-data record. */
    InputTableRef& statementTable(const char* libref, const char* member, int32_t allowDirect) {
        std::strcpy(stmt.libref, libref);
        std::strcpy(stmt.member, member);
        stmt.nameKind = 2;
        InputTableRef& ref = state->inputTable.ref;
        // Wipes the record, table and reader pointers included, without closing anything. A case
        // must therefore close its table before the next call.
        ref = InputTableRef{};
        ref.stmtRef = &stmt;
        ref.allowDirect = allowDirect;
        return ref;
    }
    bool hasMessage(int32_t number) {
        for (int32_t n : qovt::hostMessageNumbers(kGroup))
            if (n == number) return true;
        return false;
    }
    int32_t count(int32_t number) {
        int32_t n = 0;
        for (int32_t m : qovt::hostMessageNumbers(kGroup)) n += m == number ? 1 : 0;
        return n;
    }
    std::string args(int32_t number) {
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == kGroup && m.number == number) return m.args;
        return "<none>";
    }
};

/* The name-info record of a column as the column-description block writes it. */
Bytes& nameInfo(Bytes& b, const std::string& name, uint8_t kind, int32_t width, int32_t offset) {
    std::string n = name;
    // The name is a fixed field of 32 bytes filled with NULs. With the kind byte and six int32
    // after it a record takes 32 + 1 + 24 = 57 bytes.
    n.resize(32, '\0');
    return b.text(n).raw(&kind, 1).i32(width).i32(offset).i32(0).i32(0).i32(0).i32(0);
}

/* The column and row blocks of the rates table with rows rows, the row count sent as count. */
Bytes ratesBlocks(int rows, int32_t count) {
    Bytes b;
    b.i32(3);
    // Kind 0 is a character column, 1 a numeric one. The widths are the real ones (3, 8, 1), but
    // each column takes a multiple of 8 bytes in the row, hence the offsets 0, 8 and 16.
    nameInfo(b, "Name", 0, 3, 0);
    nameInfo(b, "Rate", 1, 8, 8);
    nameInfo(b, "C", 0, 1, 16);
    // The row block starts here with its own column count. Unlike the name records, the type map
    // carries padded widths: 0x06000000 + 8 for both character columns. A 0 ends the map, then
    // comes the row count.
    b.i32(3).i32(0x06000008).i32(0x05000000).i32(0x06000008).i32(0).i32(count);
    for (int i = 0; i < rows; ++i) {
        std::string name = std::string("ab") + static_cast<char>('a' + i);
        name.resize(8, '\0');
        std::string c = "x";
        c.resize(8, '\0');
        // Each row is preceded by its length, 3 columns of 8 bytes = 24.
        b.i32(24).text(name).f64(0.5 * (i + 1)).text(c);
    }
    // A 0 where the next row's length would stand ends the block.
    b.i32(0);
    return b;
}

// Each case resolves a reference, sends its descriptor and compares the bytes with a hand-built
// expectation. The checks after the loop look at marks in the state record that the cases leave
// behind together.
TEST_F(InputTableTest, TheDataReferenceDescriptorInEachOfItsForms) {
    library("ECON", nullptr);
    library("MEM", "YXUIOLA");
    // The directory is given in mixed case on purpose: the expected descriptor holds it in lower
    // case.
    library("HDF", "YXUHDAT", "hdfs_path=\"/Data/Econ\";");
    rates("ECON", "rates", 2);
    rates("ECON", "none", 0);
    rates("MEM", "rates", 2);
    rates("HDF", "rates", 2);
    struct Case {
        const char* what;
        const char* libref;
        const char* member;
        bool        grid;
        bool        present;      /* false: the reference is not resolved */
        Bytes       expected;
        bool        emptyNote;    /* 975/2028 */
        bool        streamed;     /* the rows went: table closed, reader dropped */
    };
    auto named = [](const char* member) {
        Bytes b;
        // Present 1, index 0, then a 0 at the place where the HDFS form has its path length, then
        // the member name's length and the name without a NUL.
        b.i32(1).i32(0).i32(0).i32(static_cast<int32_t>(std::strlen(member))).text(member);
        return b;
    };
    Bytes rows = named("RATES");
    rows.s += ratesBlocks(2, 2).s;
    Bytes empty = named("NONE");
    // A column count of 0 stands for the whole column block, and no row block follows it.
    empty.i32(0);
    Bytes hdfs;
    const std::string path = std::string("/data/econ/rates") + '\0';
    // The length includes the NUL: "/data/econ/rates" has 16 characters, so 17 is sent.
    hdfs.i32(1).i32(0).i32(static_cast<int32_t>(path.size())).text(path);
    const Case cases[] = {
        {"not present: one int32 0", "ECON", "RATES", false, false, Bytes{}.i32(0), false, false},
        {"streamed by the client: columns and rows", "ECON", "RATES", false, true, rows, false, true},
        {"no rows: an empty column block after the name", "ECON", "NONE", false, true, empty, true, false},
        {"in-memory engine on one machine: streamed", "MEM", "RATES", false, true, rows, false, true},
        {"in-memory engine on a grid: the name only", "MEM", "RATES", true, true, named("RATES"), false, false},
        {"HDFS engine: the lower-cased path and its NUL", "HDF", "RATES", false, true, hdfs, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        gridMode(c.grid);
        // Direct reading is allowed in every case, so only the engine and the grid setting decide
        // which form is sent.
        InputTableRef& ref = statementTable(c.libref, c.member, 1);
        if (c.present) {
            // runAsStep yields -1 when the code returned normally instead of ending the step. The
            // result is checked with EXPECT inside the lambda, since an ASSERT there would leave
            // only the lambda.
            ASSERT_EQ(qovt::runAsStep([&] { EXPECT_EQ(TwvProcessInputDataset(state.get(), &ref), 0); }), -1);
        }
        // Drops whatever was written so far, so that the comparison covers the descriptor alone.
        rec.writes.clear();
        EXPECT_EQ(TwvSendDataRefDesc(state.get(), &ref), 0);
        EXPECT_EQ(hexOf(rec.bytes()), hexOf(c.expected.s));
        EXPECT_EQ(hasMessage(2028), c.emptyNote);
        /* a table whose rows went is closed; the others wait for their owner */
        if (c.streamed) {
            EXPECT_EQ(ref.reader, nullptr);
            EXPECT_EQ(ref.table, nullptr);
        }
        // Needed for the forms that send no rows: their table is still open, and the next
        // statementTable call would overwrite the only pointer to it.
        TwvCloseInputDataset(&ref);
    }
    // Two cases stream rows and the expected value is still 1, so this is a mark that it happened,
    // not a tally.
    EXPECT_EQ(state->gridClient.inputTablesLoaded, 1);
    EXPECT_EQ(state->gridClient.hdfsTablesUsed, 1);
    EXPECT_EQ(state->gridClient.pembTablesUsed, 1);
    EXPECT_NE(state->options.runFlags & OSTREL_RUN_NODE_TABLES, 0u);
}

TEST_F(InputTableTest, TheNodesReadATableThemselvesOnlyWhereItsEngineAndTheRunAllowIt) {
    struct Case {
        const char* engine;
        bool        grid;
        int32_t     allowDirect;
        uint8_t     direct, hdfs;
    } cases[] = {
        {"YXUHDAT ", false, 1, 1, 1}, {"hadoop  ", true, 1, 1, 1},  {"HADOOP  ", false, 0, 0, 0},
        {"YXUIOLA ", true, 1, 1, 0},  {"YXUIOLA ", false, 1, 0, 0}, {"YXUIOLA ", true, 0, 0, 0},
        {"        ", true, 1, 0, 0},  {"V9      ", true, 1, 0, 0},  {"\0       ", true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Built from exactly 8 bytes, because one of the engines begins with a NUL and would
        // otherwise print as nothing.
        SCOPED_TRACE(std::string(c.engine, 8) + (c.grid ? " grid" : " one machine") +
                     (c.allowDirect ? " allowed" : ""));
        gridMode(c.grid);
        InputTableRef ref{};
        std::memcpy(ref.engine, c.engine, 8);
        ref.allowDirect = c.allowDirect;
        // Starting from 7 shows that both flags are really cleared, also where direct reading is
        // not allowed or the engine is unknown.
        ref.direct = ref.hdfs = 7;
        TwvDecideDirectRead(state.get(), &ref);
        EXPECT_EQ(ref.direct, c.direct);
        EXPECT_EQ(ref.hdfs, c.hdfs);
    }
}

// A tenth of 25 rows is 2 in whole numbers, so notes come after rows 2, 4 to 24, which is 12, and
// one more at the end makes 13. With a row count of 0 or -1 there is no tenth to work with and
// every row is noted.
TEST_F(InputTableTest, TheRowBlockNotesProgressAndFailsCleanlyOnABrokenChannel) {
    library("ECON", nullptr);
    rates("ECON", "rates", 25);
    struct Case {
        const char* what;
        int64_t     rowCount;     /* as the reader is told; -2: as the table says */
        int32_t     failAt;       /* the write that fails, 0 none */
        int32_t     rc;
        int32_t     notes;        /* progress notes 975/925 */
        int32_t     rowCountSent;
    } cases[] = {
        {"25 rows: a note every second row and at the end", -2, 0, 0, 13, 25},
        {"unknown count: a note every row, -1 sent", -1, 0, 0, 25, -1},
        {"a reported count of 0 with rows: every row, no division by zero", 0, 0, 0, 25, 0},
        {"the type map's write fails", -2, 2, 1, 0, 0},
        {"a row's write fails", -2, 9, 1, 1, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        InputTableRef& ref = statementTable("ECON", "RATES", 0);
        ASSERT_EQ(qovt::runAsStep([&] { EXPECT_EQ(TwvProcessInputDataset(state.get(), &ref), 0); }), -1);
        ASSERT_NE(ref.reader, nullptr);
        // Changes only what the reader claims; the table keeps its 25 rows, and all of them are
        // expected to be sent.
        if (c.rowCount != -2) ref.reader->rowCount = c.rowCount;
        rec.writes.clear();
        // Writes 1 to 3 are the column count, the type map and the row count, and each row takes
        // two more. Write 9 is thus the second one of row 3, by which time row 2 has given the
        // single progress note.
        rec.failAt = c.failAt;
        EXPECT_EQ(twvds_sendData(state.get(), ref.reader, 1, 581, 925, 926), c.rc);
        rec.failAt = 0;
        EXPECT_EQ(count(925), c.notes);
        EXPECT_EQ(hasMessage(926), c.rc != 0);
        // The table is closed after success and failure alike. The reference sees it because the
        // reader holds the address of this very field.
        EXPECT_EQ(ref.table, nullptr);
        if (c.failAt == 0) {
            ASSERT_GE(rec.writes.size(), 3u);
            int32_t sent = 0;
            std::memcpy(&sent, rec.writes[2].data(), 4);
            EXPECT_EQ(sent, c.rowCountSent);
            /* column count, map, count, two writes a row, the end */
            EXPECT_EQ(rec.writes.size(), 3u + 2u * 25u + 1u);
            EXPECT_EQ(rec.writes.back(), std::string(4, '\0'));
        } else {
            // The failing write is not recorded and nothing may follow it: failAt 9 leaves 8
            // writes, failAt 2 leaves 1.
            EXPECT_EQ(rec.writes.size(), static_cast<size_t>(c.failAt - 1));
        }
        TwvCloseInputDataset(&ref);
    }
}

// Covers both ways of refusing: a failure that ends the step with a return code, and one that
// returns a status and lets the run go on.
TEST_F(InputTableTest, AStatementsTableIsRefusedOrResolvedWithItsLibrary) {
    library("HDF", "YXUHDAT", "hdfs_path='/d'");
    library("BAD", "YXUHDAT", "other=1");
    library("ECON", nullptr);
    rates("HDF", "rates", 1);
    rates("BAD", "rates", 1);
    rates("ECON", "rates", 1);
    struct Case {
        const char* what;
        const char* libref;
        const char* member;
        int32_t     allowDirect;
        int32_t     step;         /* the step's return code, -1: it went on */
        int32_t     rc;           /* TwvProcessInputDataset's result when it returned */
        int32_t     message;
    } cases[] = {
        {"an HDFS table where the nodes may not read it", "HDF", "RATES", 0, TWV_RC_IO, 0, 669},
        {"an HDFS library without a directory", "BAD", "RATES", 1, -1, static_cast<int32_t>(0x84BFFB44u), 915},
        {"a table that does not exist", "ECON", "MISSING", 0, -1, 1, 2027},
        {"a library that is not assigned", "NOLIB", "RATES", 0, -1, 1, 2027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        InputTableRef& ref = statementTable(c.libref, c.member, c.allowDirect);
        // No case expects -5, so it shows up if the call never stored a result.
        int32_t rc = -5;
        EXPECT_EQ(qovt::runAsStep([&] { rc = TwvProcessInputDataset(state.get(), &ref); }), c.step);
        // When the step was ended the function did not return, so there is no result to compare.
        if (c.step == -1) {
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(ref.present, 0);
        }
        EXPECT_TRUE(hasMessage(c.message));
        TwvCloseInputDataset(&ref);
    }
    /* resolved: the library's path is kept for a later run to assign it again */
    InputTableRef& ref = statementTable("ECON", "RATES", 0);
    ASSERT_EQ(qovt::runAsStep([&] { EXPECT_EQ(TwvProcessInputDataset(state.get(), &ref), 0); }), -1);
    ASSERT_NE(ref.path, nullptr);
    EXPECT_NE(std::string(ref.path).find("/ECON"), std::string::npos);
    // The path and the option text exclude each other: a library that is neither HDFS nor
    // in-memory records its path only.
    EXPECT_EQ(ref.options, nullptr);
    EXPECT_EQ(ref.present, 1);
}

// The references are filled by hand as a stored cube would give them, without a statement
// reference. The GENERIC case uses the name STORED2 because the first case has already assigned
// STORED, and note 2026 is expected only for a library assigned by the call itself.
TEST_F(InputTableTest, AStoredCubesTableIsOpenedAgainThroughItsRecordedLibrary) {
    library("ECON", nullptr);
    rates("ECON", "rates", 2);
    rates("ECON", "none", 0);
    XoLibInfo info{};
    std::memcpy(info.libref, "ECON    ", 8);
    ASSERT_EQ(xhlinf2(&info), XO_OK);
    const std::string dir(info.path, static_cast<size_t>(info.pathLen));
    struct Case {
        const char* what;
        const char* libref;       /* recorded; STORED is unassigned and assigned from the path */
        const char* member;
        bool        generic;
        int32_t     rc;
        int32_t     present;
        int32_t     message;      /* expected, 0 none */
        int32_t     absent;       /* not expected */
    } cases[] = {
        {"an unassigned library is assigned from the recorded path", "STORED", "RATES", false, 0, 1, 2026, 0},
        {"an assigned library only gets its notes", "ECON", "RATES", false, 0, 1, 0, 2026},
        {"a table without rows is not loaded", "ECON", "NONE", false, 1, 0, 2028, 0},
        {"a missing table", "ECON", "GONE", false, 1, 0, 2027, 0},
        {"GENERIC masks the path", "STORED2", "RATES", true, 0, 1, 2026, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        if (c.generic) state->options.runFlags |= OSTREL_RUN_GENERIC;
        InputTableRef ref{};
        // The libref field is 8 bytes, blank-padded and without a NUL, so "ECON" is stored with
        // four blanks after it.
        std::memset(ref.libref, ' ', 8);
        std::memcpy(ref.libref, c.libref, std::strlen(c.libref));
        std::strcpy(ref.member, c.member);
        // The reference only borrows dir's buffer, which outlives the loop; the cast is there for
        // the field's type.
        ref.path = const_cast<char*>(dir.c_str());
        // Must be set before the call: a reference that is not present is skipped with result 0,
        // as the end of this test shows.
        ref.present = 1;
        int32_t rc = -5;
        ASSERT_EQ(qovt::runAsStep([&] { rc = TwvOpenInputDsForLoad(state.get(), &ref); }), -1);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(ref.present, c.present);
        // A table that failed to open gets index -1, which keeps it apart from the first loadable
        // table at 0.
        EXPECT_EQ(ref.index, c.present == 1 ? 0 : -1);
        if (c.message != 0) {
            EXPECT_TRUE(hasMessage(c.message));
        }
        if (c.absent != 0) {
            EXPECT_FALSE(hasMessage(c.absent));
        }
        if (c.present == 1) {
            EXPECT_NE(ref.table, nullptr);
            ASSERT_NE(ref.reader, nullptr);
            EXPECT_EQ(ref.reader->rowCount, 2);
        } else {
            EXPECT_EQ(ref.table, nullptr);
        }
        if (c.message == 2026) {
            // Checks both directions: the masking text must be there under GENERIC and must not be
            // there otherwise.
            EXPECT_EQ(args(2026).find(TWV_GENERIC_PATH) != std::string::npos, c.generic) << args(2026);
        }
        // The flag lives in the shared state record, so it is taken back before the next case.
        state->options.runFlags &= ~OSTREL_RUN_GENERIC;
        TwvCloseInputDataset(&ref);
    }
    /* a reference that is not present is left alone */
    InputTableRef none{};
    std::strcpy(none.member, "RATES");
    EXPECT_EQ(TwvOpenInputDsForLoad(state.get(), &none), 0);
    // The index stays at 0 and does not become -1: skipping a reference is not treated as a
    // failure.
    EXPECT_EQ(none.index, 0);
    EXPECT_EQ(none.table, nullptr);
}

}  // namespace
