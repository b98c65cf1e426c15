/*
** MACROVARDATA of the data store: the session's macro variables listed by
** the host and written as name and value records, values joined from their
** pieces (blanks at a piece's end kept), automatic variables left out, and
** the refusals of a list table that cannot be read.
*/
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "expstore_test.h"
#include "worktable.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

class MacroDataTest : public ExportContextTest {
  protected:
    MacroDataTest() {
        poolName = L"macro test";
        storeFile = "_tavrel_data.qoveitem";
    }
    void open() {
        int32_t st = 0;
        ctx.dataStore =
            x->openStore(x, nullptr, wide().c_str(), static_cast<int32_t>(wide().size()), QOVEITEM_CREATE, &st);
        ASSERT_NE(ctx.dataStore, nullptr);
    }
    /* The MACROVARDATA bytes of the closed store, or "<none>". */
    std::string written() {
        if (ctx.dataStore != nullptr) x->closeStore(x, ctx.dataStore);
        ctx.dataStore = nullptr;
        return storeLeaf(x, wide(), L"MACROVARDATA");
    }
    /* The item read as name and value counted texts ("<damaged>" ends a cut one). */
    static Records records(const std::string& b) {
        Records out;
        size_t at = 0;
        auto text = [&](std::string* t) {
            int32_t n = 0;
            if (at + 4 > b.size()) return false;
            std::memcpy(&n, b.data() + at, 4);
            at += 4;
            if (n < 0 || at + static_cast<size_t>(n) > b.size()) return false;
            t->assign(b.data() + at, static_cast<size_t>(n));
            at += static_cast<size_t>(n);
            return true;
        };
        while (at < b.size()) {
            std::string n, v;
            if (!text(&n) || !text(&v)) {
                out.emplace_back("<damaged>", "");
                break;
            }
            out.emplace_back(n, v);
        }
        return out;
    }
    /* exportMacroTable over the item of a fresh store: its result. */
    int32_t fromTable() {
        open();
        ExpLeaf leaf;
        EXPECT_EQ(expLeafOpen(x, ctx.dataStore, L"MACROVARDATA", 12, &leaf), 0);
        const int32_t rc = exportMacroTable(&ctx, &leaf);
        expLeafClose(&leaf);
        return rc;
    }
    static void setText(const char* name, const std::string& value) {
        ASSERT_EQ(xyrcset(nullptr, name, -1, value.data(), static_cast<int64_t>(value.size()), 1), 0u);
    }
};

TEST_F(MacroDataTest, TheSessionsVariablesAreWrittenWholeWithoutTheAutomaticOnes) {
    /* 450 bytes in three pieces, blanks falling on both piece ends */
    std::string longValue(450, 'x');
    longValue[198] = longValue[199] = ' ';
    longValue[399] = ' ';
    setText("Long_Value", longValue);
    ASSERT_EQ(xjsympn(nullptr, "COUNT", -1, 5, 0x4c, 0), 0u);
    setText("EMPTY", "");
    setText("PASSWORD", "s3cret value");
    char* user = nullptr;
    int64_t userLen = 0;
    ASSERT_EQ(xjsymgc(nullptr, "SYSUSERID", 9, &user, &userLen, 0x4c, 0), 0u); /* automatic: made on use */
    xjsymfr(user);
    open();
    EXPECT_EQ(exportMacroData(&ctx), 0);
    EXPECT_EQ(records(written()),
              (Records{{"COUNT", "5"}, {"EMPTY", ""}, {"LONG_VALUE", longValue}, {"PASSWORD", "s3cret value"}}));
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
}

TEST_F(MacroDataTest, NoUserVariableGivesAnEmptyItem) {
    open();
    EXPECT_EQ(exportMacroData(&ctx), 0);
    EXPECT_EQ(written(), "");
}

TEST_F(MacroDataTest, RowsOfTheListTableBecomeRecords) {
    const double missing = std::nan("");
    struct Case {
        const char* what;
        std::vector<std::vector<TableCell>> rows; /* NAME, OFFSET, VALUE (8 wide) */
        Records expected;
    };
    const std::vector<Case> cases = {
        {"three pieces joined",
         {{"A", 0.0, "abcdefgh"}, {"A", 8.0, "ijklmnop"}, {"A", 16.0, "qr"}},
         {{"A", "abcdefghijklmnopqr"}}},
        {"blanks at a piece's end kept", {{"A", 0.0, "ab"}, {"A", 8.0, "cd  "}}, {{"A", "ab      cd"}}},
        {"two rows of offset 0", {{"A", 0.0, "one"}, {"B", 0.0, "two"}}, {{"A", "one"}, {"B", "two"}}},
        {"a first row of another offset starts the first record",
         {{"A", 8.0, "one"}, {"B", 0.0, "two"}},
         {{"A", "one"}, {"B", "two"}}},
        {"a missing offset continues", {{"A", 0.0, "ab"}, {"A", missing, "cd"}}, {{"A", "abcd"}}},
        {"an offset behind the text appends", {{"A", 0.0, "abcdefgh"}, {"A", 3.0, "ij"}}, {{"A", "abcdefghij"}}},
        {"no rows", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeLibTable("WORK", "_macros_", {{"SCOPE", 8}, {"NAME", 32}, {"OFFSET", 0}, {"VALUE", 8}}, [&] {
            std::vector<std::vector<TableCell>> rows;
            for (const auto& r : c.rows) rows.push_back({std::string("GLOBAL"), r[0], r[1], r[2]});
            return rows;
        }());
        EXPECT_EQ(fromTable(), 0);
        EXPECT_EQ(records(written()), c.expected);
    }
}

/* A listing that cannot run (no session to run it in) fails with 976/134: an older list table is not taken. */
TEST_F(MacroDataTest, AListingThatDidNotRunLeavesAnOlderTableAlone) {
    writeLibTable("WORK", "_macros_", {{"SCOPE", 8}, {"NAME", 32}, {"OFFSET", 0}, {"VALUE", 8}},
                  {{std::string("GLOBAL"), std::string("OLD"), 0.0, std::string("stale")}});
    ctx.session = nullptr;
    open();
    EXPECT_EQ(exportMacroData(&ctx), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(976), std::vector<int32_t>{134});
    EXPECT_EQ(written(), "");
}

TEST_F(MacroDataTest, AListTableThatCannotBeReadFailsWith1012) {
    /* no table at all: 976/134 */
    EXPECT_EQ(fromTable(), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(976), std::vector<int32_t>{134});
    EXPECT_EQ(written(), "");
    /* no OFFSET column: no message, the item stays empty */
    writeLibTable("WORK", "_macros_", {{"NAME", 32}, {"VALUE", 8}}, {{std::string("A"), std::string("v")}});
    EXPECT_EQ(fromTable(), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(976), std::vector<int32_t>{134});
    EXPECT_EQ(written(), "");
}

}  // namespace
