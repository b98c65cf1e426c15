/*
** A parameter matrix completed from its market data's table (rskpmxi): rows
** and numeric columns read when not listed, listed ones checked against the
** table, and the tables it cannot read (no row-name column, a numeric one,
** no numeric column, no table); then each name bound to its variable.
*/
#include <cstring>
#include <string>
#include <vector>

#include "qov/risk_pmx.h"
#include "risktest.h"
#include "worktable.h"

namespace {

// Drives one pass of the loop below: the table to write, the names listed beforehand, the
// variables that exist, and what must come out. An empty list leaves the matrix's flag for it at
// 0, so a case cannot express a list that is known but has no entries.
struct Case {
    const char* what;
    std::vector<TableCol> cols;
    std::vector<std::vector<TableCell>> rows;
    std::vector<std::string> listedRows;    /* empty: rows not known */
    std::vector<std::string> listedColumns; /* empty: columns not known */
    std::vector<std::string> variables;
    // The return value of rskpmxi. It does not count unbound names: the case without variables
    // leaves r1, R2, A and B unbound and expects 2. A table that cannot be used also gives 1, so
    // message is what tells such cases apart.
    int32_t result;
    const char* message;                /* a line that must be written, or null */
    std::vector<std::string> rowsAfter; /* the matrix's rows afterwards ("-": none, unloaded) */
    std::vector<std::string> columnsAfter;
};

class PmxSetupTest : public RiskSessionTest {
  protected:
    // The registered headers point straight at these two members, so they must outlive the
    // session's use of them; each case resets them in place.
    RiskMarketData md{};
    RiskParamMatrix m{};
    std::vector<RiskObjectHeader*> vars;

    // Files an object under its type and name with its load state already complete. The header
    // only points to the payload, which stays the caller's; variables pass null.
    RiskObjectHeader* registered(int32_t type, const std::string& name, void* payload) {
        RiskObjectHeader* o = kit->object(type, name);
        o->payload = payload;
        o->loadState = RSK_LOAD_COMPLETE;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    // The list is sized first, then filled by index. A failing ASSERT here leaves only this
    // helper, so the test itself would go on with a partly filled list.
    void list(RiskNameList* l, const std::vector<std::string>& names) {
        ASSERT_EQ(rskpidm(rs, l, static_cast<int32_t>(names.size()), 0), 0);
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_EQ(rskpida(rs, l, names[i].data(), static_cast<int64_t>(names[i].size()), static_cast<int32_t>(i)),
                      0);
    }
    // An unknown list yields the single entry "-", which keeps it distinct from a known list with
    // no names, an empty vector.
    static std::vector<std::string> names(const RiskNameList& l, uint8_t known) {
        if (!known) return {"-"};
        std::vector<std::string> out;
        for (int32_t i = 0; i < l.count; ++i)
            out.emplace_back(l.entries[i].text, static_cast<size_t>(l.entries[i].length));
        return out;
    }
};

TEST_F(PmxSetupTest, RowsAndColumnsFromTheTable) {
    // A width of 0 makes a numeric column, a positive one a character column of that width. Label
    // sits between A and b to show that character columns are skipped: the expected columns are A
    // and B, the latter upper-cased.
    const std::vector<TableCol> plain = {{"_NAME_", 8}, {"A", 0}, {"Label", 4}, {"b", 0}};
    // Three rows give two names: "  r1" loses its leading blanks but keeps its case, and the row
    // with an empty name is left out.
    const std::vector<std::vector<TableCell>> rows = {
        {"  r1", 1.0, "x", 2.0}, {"", 3.0, "y", 4.0}, {"R2", 5.0, "z", 6.0}};
    // The variable is R1 while the table's row reads r1, so the first case can return 0 only if
    // binding ignores case.
    const std::vector<std::string> all = {"R1", "R2", "A", "B"};
    const Case cases[] = {
        {"nothing listed", plain, rows, {}, {}, all, 0, nullptr, {"r1", "R2"}, {"A", "B"}},
        {"a column without variable",
         plain,
         rows,
         {},
         {},
         {"R1", "R2", "A"},
         1,
         "The column B of the parameter matrix PM is not a variable",
         {"r1", "R2"},
         {"A", "B"}},
        {"rows and columns without variables",
         plain,
         rows,
         {},
         {},
         {},
         2,
         "The row r1 of the parameter matrix PM is not a variable",
         {"r1", "R2"},
         {"A", "B"}},
        {"no row-name column",
         {{"A", 0}},
         {{1.0}},
         {},
         {},
         all,
         1,
         "The table WORK.PMXT of the parameter matrix PM has no row-name column _NAME_",
         {"-"},
         {"-"}},
        {"a numeric row-name column",
         {{"_NAME_", 0}, {"A", 0}},
         {{1.0, 2.0}},
         {},
         {},
         all,
         1,
         "The row-name column _NAME_ of the table WORK.PMXT is not a character column",
         {"-"},
         {"-"}},
        {"no numeric column",
         {{"_NAME_", 8}, {"Label", 4}},
         {{"R1", "x"}},
         {},
         {},
         all,
         1,
         "The table WORK.PMXT of the parameter matrix PM has no numeric column",
         {"-"},
         {"-"}},
        {"a listed column missing",
         plain,
         rows,
         {},
         {"A", "Z"},
         all,
         1,
         "The column Z of the parameter matrix PM is not in the table WORK.PMXT",
         {"r1", "R2"},
         {"A", "Z"}},
        {"a listed column not numeric",
         plain,
         rows,
         {},
         {"LABEL"},
         all,
         1,
         "The column LABEL of the parameter matrix PM is not numeric in the table WORK.PMXT",
         {"r1", "R2"},
         {"LABEL"}},
        {"a listed row missing",
         plain,
         rows,
         {"R2", "R9"},
         {},
         all,
         1,
         "The row R9 of the parameter matrix PM is not in the table WORK.PMXT",
         {"R2", "R9"},
         {"A", "B"}},
        {"listed rows all there", plain, rows, {"R1", "R2"}, {"B"}, all, 0, nullptr, {"R1", "R2"}, {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newSession();
        // Without this a message logged by an earlier case could satisfy the check of a later one.
        s()->lines.clear();
        writeWorkTable("PMXT", c.cols, c.rows);
        md = RiskMarketData{};
        md.table = const_cast<char*>("WORK.PMXT");
        md.tableLen = 9;
        registered(40, "PMXDATA", &md);
        m = RiskParamMatrix{};
        std::memcpy(m.marketDataBuf, "PMXDATA", 7);
        // The name's text points into m itself, so this must follow the reset of m, and m must not
        // be copied elsewhere afterwards.
        m.marketData = NameValue{RSK_NAME_MAX, 7, m.marketDataBuf};
        if (!c.listedRows.empty()) {
            list(&m.rows, c.listedRows);
            m.hasRows = 1;
        }
        if (!c.listedColumns.empty()) {
            list(&m.columns, c.listedColumns);
            m.hasColumns = 1;
        }
        RiskObjectHeader* o = registered(21, "PM", &m);
        for (const std::string& v : c.variables) registered(12, v, nullptr);

        RiskPmxBinding b{};
        EXPECT_EQ(rskpmxi(rs, o, &b), c.result);
        if (c.message != nullptr) {
            EXPECT_TRUE(anyLineHas(c.message)) << c.message;
        }
        // Both flags are combined for both lists, so "-" appears for rows and columns alike as
        // soon as either is unknown.
        EXPECT_EQ(names(m.rows, m.hasRows && m.hasColumns), c.rowsAfter);
        EXPECT_EQ(names(m.columns, m.hasRows && m.hasColumns), c.columnsAfter);
        // This also runs for cases that return 1 or 2 with both lists known: the binding must
        // still have one entry per row, each equal to a fresh lookup of that name.
        if (m.hasRows && m.hasColumns) {
            for (int32_t i = 0; i < m.rows.count; ++i) {
                const std::string n(m.rows.entries[i].text, static_cast<size_t>(m.rows.entries[i].length));
                const NameValue nv{RSK_NAME_MAX, m.rows.entries[i].length, m.rows.entries[i].text};
                ASSERT_EQ(b.rowCount, m.rows.count);
                EXPECT_EQ(b.rows[i], rskvar(rs, &nv)) << n;
            }
        }
        /* the row names read are found by the row lookup, case ignored */
        if (c.listedRows.empty() && m.hasRows) {
            // Comparing addresses shows that the lookup of "R1" reaches the entry itself, whose
            // text is "r1".
            EXPECT_EQ(rskpid(rs, &m.rows, "R1", 2), &m.rows.entries[0]);
        }
        // The lists are emptied before the next case overwrites m, which would lose their entry
        // pointers.
        rskpidm(rs, &m.rows, 0, 0);
        rskpidm(rs, &m.columns, 0, 0);
        rskpmxiFree(rs, &b);
    }
}

/* A matrix whose market data is not defined, or has no table, or names a table that is not there. */
TEST_F(PmxSetupTest, NoTableToRead) {
    // The matrix names PMXDATA in each case; a null marketData means that nothing is registered
    // under that name, so the reference leads nowhere.
    struct Miss {
        const char* what;
        const char* marketData; /* registered market data, null: none */
        const char* table;      /* its table, null: none */
        const char* message;
    } cases[] = {
        {"market data not defined", nullptr, nullptr, "The parameter matrix PM has no table to read"},
        {"market data without table", "PMXDATA", nullptr, "The parameter matrix PM has no table to read"},
        {"table missing", "PMXDATA", "WORK.NOSUCH",
         "The table WORK.NOSUCH of the parameter matrix PM cannot be opened"},
    };
    for (const Miss& c : cases) {
        SCOPED_TRACE(c.what);
        newSession();
        s()->lines.clear();
        md = RiskMarketData{};
        // A null table leaves the reset md with no table and length 0, and keeps strlen from being
        // given null.
        if (c.table != nullptr) {
            md.table = const_cast<char*>(c.table);
            md.tableLen = static_cast<int32_t>(std::strlen(c.table));
        }
        if (c.marketData != nullptr) registered(40, c.marketData, &md);
        m = RiskParamMatrix{};
        std::memcpy(m.marketDataBuf, "PMXDATA", 7);
        m.marketData = NameValue{RSK_NAME_MAX, 7, m.marketDataBuf};
        RiskObjectHeader* o = registered(21, "PM", &m);
        RiskPmxBinding b{};
        EXPECT_EQ(rskpmxi(rs, o, &b), 1);
        EXPECT_EQ(b.rows, nullptr);
        EXPECT_TRUE(anyLineHas(c.message)) << c.message;
        // The general line is expected in addition to the specific reason checked just above.
        EXPECT_TRUE(anyLineHas("The parameter matrix PM cannot be loaded"));
        // Holds as soon as one flag is unset; it does not require both to be.
        EXPECT_FALSE(m.hasRows && m.hasColumns);
    }
}

}  // namespace
