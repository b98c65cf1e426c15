/*
** Tests of the environment table's rows: the five columns at their places
** and widths in the written table, every column blank-padded, texts that
** fill their column exactly, over-long texts refused with 976/265 and the
** row's section word without a byte written past the row, and a table
** that cannot take the columns closed with 1020.
*/
#include "envrow.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "envtable_test.h"

namespace {

using EnvRowTest = EnvTableTest;

// Writes three rows through the whole sequence of prepare, begin, text, put, release and close,
// then reads the table back. The rows are a sparse one, one with every column full, and a sparse
// one again, so that both padding and leftovers from the row before would show.
TEST_F(EnvRowTest, RowsAreWrittenWithTheirColumnsInPlaceAndBlankPadded) {
    XoTable* t = openOutput("ENVT");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(envTablePrepare(&ctx, &t), 0);
    // Preparation nulls the pointer when it fails, so this confirms that the table is still open.
    ASSERT_NE(t, nullptr);
    const std::string json = "{\"version\":{\"major\":1,\"minor\":0}}";
    // Not valid JSON, which is fine here: the row functions check the length of a text, not its
    // content.
    const std::string full(ENV_ATTRIBUTES_BYTES, 'j');
    const std::string name(ENV_NAME_BYTES, 'n');
    const std::string ref(ENV_TABLEREF_BYTES, 'r');
    // A null subcategory and a null name are allowed and leave their columns blank.
    ASSERT_EQ(EnvRowBegin(&ctx, "VERSION", nullptr, nullptr, 0), 0);
    ASSERT_EQ(envRowText(&ctx, ENV_ATTRIBUTES, json.data(), static_cast<int64_t>(json.size())), 0);
    ASSERT_EQ(EnvRowPut(&ctx), XO_OK);
    /* every column filled to its last byte */
    ASSERT_EQ(EnvRowBegin(&ctx, "TABLE_REF_PADDED_TO_32_BYTES____", "SUBCATEGORY_OF_32_BYTES_________", name.data(),
                          static_cast<int64_t>(name.size())),
              0);
    ASSERT_EQ(envRowText(&ctx, ENV_ATTRIBUTES, full.data(), static_cast<int64_t>(full.size())), 0);
    ASSERT_EQ(envRowText(&ctx, ENV_TABLEREF, ref.data(), static_cast<int64_t>(ref.size())), 0);
    ASSERT_EQ(EnvRowPut(&ctx), XO_OK);
    /* a row with no JSON: the earlier row's texts are gone */
    ASSERT_EQ(EnvRowBegin(&ctx, "TABLE_REF", "METHODS", "methods", 7), 0);
    // No text was set since EnvRowBegin, so the 10,240 letters j of the row before would be
    // written again if it did not blank the buffer.
    ASSERT_EQ(EnvRowPut(&ctx), XO_OK);
    // Read before envTableRelease, which nulls ctx.envTable.
    EXPECT_EQ(ctx.envTable->rowsPut, 3);
    EXPECT_EQ(ctx.envTable->failedAppends, 0);
    // Ends only the binding; the table is still the test's to close.
    envTableRelease(&ctx);
    ASSERT_EQ(xoclose(t, 0), XO_OK);

    std::vector<EnvColumnSeen> cols;
    const std::vector<std::string> rows = readBack("ENVT", &cols);
    ASSERT_EQ(cols.size(), 5u);
    const char* names[] = {"NAME", "CATEGORY", "SUBCATEGORY", "ATTRIBUTES", "TABLEREF"};
    for (int32_t c = 0; c < ENV_COLUMNS; ++c) {
        EXPECT_EQ(cols[c].name, names[c]);
        EXPECT_EQ(cols[c].type, XO_CHAR);
        EXPECT_EQ(cols[c].length, kEnvColumnWidth[c]) << names[c];
        EXPECT_EQ(cols[c].offset, kEnvColumnOffset[c]) << names[c];
    }
    ASSERT_EQ(rows.size(), 3u);
    auto padded = [](const std::string& s, int32_t w) {
        // Needs a text no longer than w, since the unsigned subtraction would wrap otherwise.
        return s + std::string(static_cast<size_t>(w) - s.size(), ' ');
    };
    ASSERT_EQ(rows[0].size(), static_cast<size_t>(ENV_ROW_BYTES));
    EXPECT_EQ(column(rows[0], ENV_NAME), padded("", ENV_NAME_BYTES));
    EXPECT_EQ(column(rows[0], ENV_CATEGORY), padded("VERSION", ENV_WORD_BYTES));
    EXPECT_EQ(column(rows[0], ENV_SUBCATEGORY), padded("", ENV_WORD_BYTES));
    EXPECT_EQ(column(rows[0], ENV_ATTRIBUTES), padded(json, ENV_ATTRIBUTES_BYTES));
    EXPECT_EQ(column(rows[0], ENV_TABLEREF), padded("", ENV_TABLEREF_BYTES));
    EXPECT_EQ(column(rows[1], ENV_NAME), name);
    EXPECT_EQ(column(rows[1], ENV_ATTRIBUTES), full);
    EXPECT_EQ(column(rows[1], ENV_TABLEREF), ref);
    // Compares the whole row at once: 65 + 32 + 32 + 10240 + 256 = 10625 bytes.
    EXPECT_EQ(rows[2], padded("methods", ENV_NAME_BYTES) + padded("TABLE_REF", ENV_WORD_BYTES) +
                           padded("METHODS", ENV_WORD_BYTES) + padded("", ENV_ATTRIBUTES_BYTES) +
                           padded("", ENV_TABLEREF_BYTES));
}

// Runs each refusal on a hand-made EnvTable and checks three things: the return code 1, exactly
// one message with the right section word, and an untouched guard. No row is put, so the table,
// its column list and its record can stay null.
TEST_F(EnvRowTest, OverLongTextsFailTheRowAndNothingIsWrittenPastIt) {
    /* a row buffer with a guard after it, so that any write past the row shows */
    constexpr int32_t kGuard = 64;
    // TABLEREF ends at 10369 + 256 = 10625, so the first guard byte is the one right after the
    // last column.
    std::vector<uint8_t> buf(ENV_ROW_BYTES + kGuard, '#');
    EnvTable e{};
    e.row = buf.data();
    for (int32_t c = 0; c < ENV_COLUMNS; ++c) e.column[c] = e.row + kEnvColumnOffset[c];
    ctx.envTable = &e;
    // Longer than any length passed below, so the cases never read past their source.
    const std::string big(ENV_ATTRIBUTES_BYTES + 100, 'x');
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing.
        int32_t (*run)(ExportContext*, const std::string&);
    };
    const Case cases[] = {
        {"a name of 66 bytes",
         [](ExportContext* c, const std::string& b) { return EnvRowBegin(c, "VARIABLE", "CURVE", b.data(), 66); }},
        {"a category of 33 bytes",
         [](ExportContext* c, const std::string&) {
             return EnvRowBegin(c, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", nullptr, nullptr, 0);
         }},
        {"a subcategory of 33 bytes",
         [](ExportContext* c, const std::string&) {
             return EnvRowBegin(c, "ARRAY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", nullptr, 0);
         }},
        {"a JSON text of 10,241 bytes",
         [](ExportContext* c, const std::string& b) {
             // Sets the section word for the message. Its result is not looked at, but a failure
             // here would add a second message and break the count of one.
             EnvRowBegin(c, "ANALYSIS", nullptr, "a", 1);
             return envRowText(c, ENV_ATTRIBUTES, b.data(), ENV_ATTRIBUTES_BYTES + 1);
         }},
        {"a table reference of 257 bytes",
         [](ExportContext* c, const std::string& b) {
             // The section word TABLE_REF set here is also the one the last case reports, as that
             // case begins no row.
             EnvRowBegin(c, "TABLE_REF", "PARAM", "p", 1);
             return envRowText(c, ENV_TABLEREF, b.data(), ENV_TABLEREF_BYTES + 1);
         }},
        {"a text for the name column",
         [](ExportContext* c, const std::string& b) { return envRowText(c, ENV_NAME, b.data(), 3); }},
    };
    // Runs parallel to cases, so both must keep the same order. The second word is the 33-byte
    // category cut to its first 32 bytes, without the final 6.
    const char* sections[] = {"VARIABLE", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ARRAY", "ANALYSIS", "TABLE_REF",
                              "TABLE_REF"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Drops the messages of the case before, so that exactly one is expected each time.
        qovt::clearHostRecords();
        EXPECT_EQ(cases[i].run(&ctx, big), 1);
        const std::vector<qovt::HostMessage> m = qovt::hostMessages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].group, 976);
        EXPECT_EQ(m[0].number, 265);
        EXPECT_NE(m[0].args.find(sections[i]), std::string::npos) << m[0].args;
        for (int32_t g = 0; g < kGuard; ++g) {
            ASSERT_EQ(buf[ENV_ROW_BYTES + g], '#') << "byte " << g << " past the row";
        }
    }
    // The EnvTable is a local of this test, so the context must not keep its address once the test
    // returns.
    ctx.envTable = nullptr;
}

// A table opened for reading refuses the new columns, which leads envTablePrepare into its failure
// path after the allocations have succeeded.
TEST_F(EnvRowTest, ATableThatCannotTakeTheColumnsIsClosedWith1020) {
    writeWorkTable("OLDT", {{"X", 0}}, {{1.0}});
    const XoOpenBlock ob = workOpenBlock("OLDT", XO_MODE_READ);
    XoTable* t = nullptr;
    ASSERT_EQ(xoopen(&t, &ob), XO_OK);
    EXPECT_EQ(envTablePrepare(&ctx, &t), ENV_RC_COLUMNS);
    // Already closed and nulled by envTablePrepare, so the test must not call xoclose itself.
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(ctx.envTable, nullptr);
}

}  // namespace
