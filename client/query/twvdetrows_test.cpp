/*
** Detail and column-information rows through the scripted General: the
** detail blocks read after each ready exchange and handed to the writer,
** refusals and missing room ending the run before it; column-information
** rows, counts and texts handed to the writer as they came, and answers
** that do not fit the run's position columns refused before any writer
** runs.
*/
#include "client/query/qlooptest.h"

namespace {

using namespace qtest;

// Builds a variable description the way the column code reads it: the name is blank-padded to 32
// bytes without a NUL, so the given name must not be longer than that. A non-zero kind makes the
// column numeric, and attr[0] is the length that sizes a character column's texts.
NameInfo posVar(const char* name, int32_t numeric, int32_t length) {
    NameInfo v{};
    std::memset(v.name, ' ', 32);
    std::memcpy(v.name, name, std::strlen(name));
    v.kind = static_cast<uint8_t>(numeric != 0 ? 1 : 0);
    v.attr[0] = length;
    return v;
}

// CUR stands in both lists but takes only one global column, so the two lists of three and two
// variables give four columns, not five. The row counts, column numbers and text lengths in the
// scripts below all rest on this layout.
class ColInfoRowsTest : public QueryLoopFixture {
protected:
    /* global columns: RATE 0, CUR 1, ID 2 from the position variables, NOTIONAL 3 from the quadratic ones */
    NameInfo pos[3] = {posVar("RATE", 1, 8), posVar("CUR", 0, 5), posVar("ID", 0, 8)};
    NameInfo quad[2] = {posVar("CUR", 0, 5), posVar("NOTIONAL", 1, 8)};
    // The state is given pointers to the fixture's own arrays, not copies, so pos and quad must
    // stay in place while the state uses them.
    void SetUp() override {
        QueryLoopFixture::SetUp();
        classVars({{"DESK", 4}});
        outVars({{"VALUE", kValueType}});
        TwvPositions& p = state->gridClient.positions;
        p.pos.info = pos;
        p.pos.count = 3;
        p.quad.info = quad;
        p.quad.count = 2;
        open(TWV_OUT_PORTCOLINFO);
        record({-2});
    }
    // Sends the numbers as their bytes in memory, so one call scripts a whole block that the
    // client reads with a single read.
    static std::string int32s(const std::vector<int32_t>& v) {
        return writeBytes(hexOf(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4)));
    }
    // The 0 is the row's second field. It does not show up in the recorded writer call, which
    // holds five numbers a row: the column and the four doubles.
    static std::string numericRow(int32_t column, double a, double b, double c, double d) {
        OSTREL_COLINFO_DBL r{column, 0, a, b, c, d};
        return writeBytes(hexRec(r));
    }
    static std::string charRow(int32_t column, int32_t values) {
        OSTREL_COLINFO_CHAR r{column, values, 0};
        return writeBytes(hexRec(r));
    }
};

TEST_F(ColInfoRowsTest, RowsCountsAndTextsReachTheWriterOnceAsTheGeneralWroteThem) {
    /* two numeric columns, CUR with two values and ID with one: three count pairs, 5 + 5 + 8 text bytes */
    start(readsRecordWith({-2}) + rowsFollow(9) + "write i32 2\nwrite i32 2\n" + numericRow(0, 1.5, 2.5, 1.0, 3.0) +
          numericRow(3, 7, 8, 6, 9) + charRow(1, 2) + charRow(2, 1) + "write i32 3\nwrite i32 18\n" +
          int32s({2, 3, 1, 1, 4, 4}) + writeBytes(hexOf("EUR  USD  p0000001")) + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_COLINFO), 0); }), 0);
    expectPlayed(finish());
    const std::vector<Call> c = callsOf("PORTCOLINFO");
    ASSERT_EQ(c.size(), 1u) << "one writer call with every row";
    EXPECT_EQ(c[0].outVar, 2) << "numeric rows";
    EXPECT_EQ(c[0].phase, 2) << "character rows";
    EXPECT_EQ(c[0].record, (std::vector<double>{0, 1.5, 2.5, 1.0, 3.0, 3, 7, 8, 6, 9}));
    // The first four numbers are the character rows as column and value count, (1, 2) and (2, 1).
    // The other six are the three pairs in the order they were sent.
    EXPECT_EQ(c[0].levels, (std::vector<int32_t>{1, 2, 2, 1, 2, 3, 1, 1, 4, 4}));
    EXPECT_EQ(c[0].classText, "EUR  USD  p0000001");
}

// With a value count of 0 the client goes straight on to the journal. A scripted text length would
// be left unread, so the script has none; the character row itself must also say 0 values to be
// accepted.
TEST_F(ColInfoRowsTest, WithoutValuesNeitherTextLengthNorTextsAreRead) {
    start(readsRecordWith({-2}) + rowsFollow(1) + "write i32 0\nwrite i32 1\n" + charRow(2, 0) + "write i32 0\n" + journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_COLINFO), 0); }), 0);
    expectPlayed(finish());
    const std::vector<Call> c = callsOf("PORTCOLINFO");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].levels, (std::vector<int32_t>{2, 0}));
    EXPECT_TRUE(c[0].classText.empty());
}

TEST_F(ColInfoRowsTest, AnswersThatDoNotFitTheRunsColumnsEndTheRunBeforeAnyWriter) {
    struct Case {
        const char* name;
        std::string answer;
    };
    // Each answer is refused by a different check. Five numeric rows exceed the four columns,
    // column 1 is CUR and not numeric, and column 4 is one past the last. Two CUR values
    // contradict a count of 3, and they need 2 * 5 = 10 text bytes, not 12. The negative count is
    // built so that the sums agree: -1 + 2 = 1 value and -5 + 16 = 11 bytes, so only the sign
    // check can refuse it.
    const Case cases[] = {
        {"more numeric rows than columns", "write i32 5\nwrite i32 0\n"},
        {"a numeric row of a character column", "write i32 1\nwrite i32 0\n" + numericRow(1, 1, 1, 1, 1)},
        {"a character row past the columns", "write i32 0\nwrite i32 1\n" + charRow(4, 1) + "write i32 1\nwrite i32 5\n"},
        {"values that do not add up", "write i32 0\nwrite i32 1\n" + charRow(1, 2) + "write i32 3\nwrite i32 15\n"},
        {"text bytes that do not add up", "write i32 0\nwrite i32 1\n" + charRow(1, 2) + "write i32 2\nwrite i32 12\n"},
        {"a negative value count", "write i32 0\nwrite i32 2\n" + charRow(1, -1) + charRow(2, 2) + "write i32 1\nwrite i32 11\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Calls and host messages are cleared for each case, so that the last message and the
        // empty call list below belong to this case alone.
        calls().clear();
        qovt::clearHostRecords();
        start(readsRecordWith({-2}) + rowsFollow(1) + t.answer);
        // The refusal ends the run, and step gives the exit code 1012. The query loop's own result
        // is therefore not compared here, unlike in the tests that succeed.
        EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_COLINFO); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 103);
        finish();
        EXPECT_TRUE(callsOf("PORTCOLINFO").empty());
    }
}

/* The fixture's global columns RATE, CUR, ID and NOTIONAL as detail blocks of two rows. */
class DetailRowsTest : public ColInfoRowsTest {
protected:
    // Adds the DETAILS output to the setup of the base class, so the column layout and the open
    // PORTCOLINFO output are kept.
    void SetUp() override {
        ColInfoRowsTest::SetUp();
        open(TWV_OUT_DETAILS);
    }
    /* The General's ready flag, the client's answer, the block. */
    static std::string block(const std::string& bytes) { return "write i32 1\nread i32 1\n" + writeBytes(hexOf(bytes)); }
    // One numeric column over the two rows, 16 bytes in host order.
    static std::string doubles(double a, double b) {
        const double v[2] = {a, b};
        return std::string(reinterpret_cast<const char*>(v), 16);
    }
};

TEST_F(DetailRowsTest, TheRowKindsAndEveryColumnReachTheWriterAfterTheClientsFiveAnswers) {
    const int32_t k[2] = {0, 1};
    // The lone "read i32 1" is the client's answer for its column array, which has no flag from
    // the General before it. The column blocks then follow in global order: 16 bytes for RATE, 2 *
    // 5 for CUR, 2 * 8 for ID and 16 for NOTIONAL.
    start(readsRecordWith({-2}) + rowsFollow(2) + block(std::string(reinterpret_cast<const char*>(k), 8)) + "read i32 1\n" +
          block(doubles(1.5, miss())) + block("EUR  USD  ") + block("p0000001p0000002") + block(doubles(miss(), 2e6)) +
          journal());
    EXPECT_EQ(step([&] { EXPECT_EQ(TwvQueryLoop(state.get(), TWV_QK_DETAILS), 0); }), 0);
    expectPlayed(finish());
    const std::vector<Call> c = callsOf("DETAILS");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].outVar, 2) << "rows";
    EXPECT_EQ(c[0].levels, (std::vector<int32_t>{0, 1})) << "row kinds";
    // The record holds RATE's two rows and then NOTIONAL's, so entries 1 and 2 are the miss()
    // values and only 0 and 3 are compared.
    ASSERT_EQ(c[0].record.size(), 4u);
    EXPECT_EQ(c[0].record[0], 1.5);
    EXPECT_EQ(c[0].record[3], 2e6);
    EXPECT_EQ(c[0].classText, "EUR  USD  p0000001p0000002");
    /* the quadratic table's writer gets the same answer and picks its rows by their kind */
    const std::vector<Call> q = callsOf("QUADS");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].outVar, 2) << "rows";
    EXPECT_EQ(q[0].levels, (std::vector<int32_t>{0, 1})) << "row kinds";
}

TEST_F(DetailRowsTest, ABlockTheGeneralDoesNotHaveEndsTheRunWithItsJournalBeforeAnyWriter) {
    struct Case {
        const char* name;
        std::string answer;
    };
    const int32_t k[2] = {0, 0};
    // The part of the exchange that has to succeed before the first column: the row kinds, then
    // the client's answer for the column array.
    const std::string kinds = block(std::string(reinterpret_cast<const char*>(k), 8)) + "read i32 1\n";
    const Case cases[] = {
        {"no row kinds: nothing else is read", "write i32 0\nread i32 0\n" + journal()},
        {"no third column", kinds + block(doubles(1, 2)) + block("EUR  USD  ") + "write i32 0\nread i32 0\n" + journal()},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        calls().clear();
        qovt::clearHostRecords();
        start(readsRecordWith({-2}) + rowsFollow(2) + t.answer);
        EXPECT_EQ(step([&] { TwvQueryLoop(state.get(), TWV_QK_DETAILS); }), 1012);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 103);
        // Shows that the client answered 0 to the flag 0 and then read the journal. In the second
        // case RATE and CUR have already arrived when ID is missing, and NOTIONAL is never asked
        // for.
        expectPlayed(finish());
        EXPECT_TRUE(callsOf("DETAILS").empty());
    }
}

}  // namespace
