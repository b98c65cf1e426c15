/*
** Tests of the hierarchy option a query session sends: the hierarchy's
** table read row by row into its value columns and levels, the grid's two
** replies, and the tables and rows that are reported and left out; and
** the value order of a query's keys under the hierarchy.
*/
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "querytest.h"
#include "worktable.h"

namespace {

class HierarchyOptionTest : public QueryTest {
protected:
    WriteRecorder rec;
    static std::deque<int32_t>& replies() {
        static std::deque<int32_t> r;
        return r;
    }
    std::vector<std::string> names = {"VALUE", "EXPO", "PV", "FLAGGED"};
    std::vector<int32_t> lengths;
    std::vector<const char*> strings;
    std::vector<uint32_t> types = {3, 6, 1, 0x10000006u};
    char* levelNames[2] = {const_cast<char*>("REGION"), const_cast<char*>("DESK")};
    int32_t levelNumbers[2] = {-1, -1};
    InputTableRef ref{};
    void* holder = &ref;
    TwvHierarchy h{};
    void SetUp() override {
        QueryTest::SetUp();
        qovt::clearHostRecords();
        replies().clear();
        state->gridChannel = &rec.rec;
        rec.rec.read = [](QovGridChannel*, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            if (replies().empty() || n != 4) return QOVG_S_CLOSED;
            const int32_t v = replies().front();
            replies().pop_front();
            std::memcpy(buf, &v, 4);
            return QOV_OK;
        };
        classVars({{"REGION", false, 8}, {"DESK", false, 8}, {"INSTID", false, 8}});
        for (const std::string& n : names) {
            lengths.push_back(static_cast<int32_t>(n.size()));
            strings.push_back(n.c_str());
        }
        TwvOutVarSet& s = state->outVars;
        s.outVarCount = static_cast<int32_t>(names.size());
        s.outVarLengths = lengths.data();
        s.outVarStrings = const_cast<char**>(strings.data());
        s.outVarTypes = types.data();
        std::strcpy(h.name, "Books");
        h.levelCount = 2;
        h.levelNames = levelNames;
        h.levelNumbers = levelNumbers;
        std::memcpy(ref.libref, "WORK    ", 8);
        std::strcpy(ref.member, "RU");
        h.rollup = &holder;
        state->outputOptions.outputHierarchy = &h;
    }
    void TearDown() override {
        state->outputOptions.outputHierarchy = nullptr;
        state->gridChannel = nullptr;
        state->outVars = TwvOutVarSet{};
        QueryTest::TearDown();
    }
    int32_t count(int32_t number) {
        int32_t n = 0;
        for (int32_t m : qovt::hostMessageNumbers(975)) n += m == number ? 1 : 0;
        return n;
    }
};

/* The client's bytes of a cell text: its length and its characters. */
Bytes& cell(Bytes& b, const std::string& t) {
    b.i32(static_cast<int32_t>(t.size()));
    b.s += t;
    return b;
}

/*
** A table with a level column: its value columns go as output-variable
** numbers (a mark-to-market column once), every row of a level or of the
** top with its texts cut to 32 characters and freed of trailing blanks;
** a column of no output variable, a flagged one, a second mark-to-market
** column, a row naming no key variable and one naming a key variable that
** is no level are noted and left out.
*/
TEST_F(HierarchyOptionTest, TheTableGoesRowByRowWithItsValueColumnsAndLevels) {
    writeWorkTable("RU",
                   {{"CCVAR", 8}, {"EXPO", 12}, {"NoSuch", 4}, {"value", 40}, {"PV", 8}, {"FLAGGED", 4}, {"N", 0}},
                   {{std::string("_TOP_"), std::string("_none_"), std::string("a"), std::string(40, 'x'), std::string("p"),
                     std::string("f"), 1.0},
                    {std::string("DESK"), std::string(""), std::string("a"), std::string("MyRU  "), std::string("p"),
                     std::string("f"), 2.0},
                    {std::string("BOOK"), std::string("b"), std::string("a"), std::string("b"), std::string("p"),
                     std::string("f"), 3.0},
                    {std::string("INSTID"), std::string("i"), std::string("a"), std::string("i"), std::string("p"),
                     std::string("f"), 4.0},
                    {std::string("region"), std::string("_MISSING_"), std::string("a"), std::string(""), std::string("p"),
                     std::string("f"), 5.0}});
    replies() = {0, 0};
    EXPECT_EQ(TwvSendHierarchyOption(state.get()), QOV_OK);
    Bytes want;
    want.i32(-39).i32(5);
    want.s += "Books";
    want.i32(2).i32(0).i32(1).i32(0).i32(2).i32(1).i32(0);
    want.i32(-1);
    cell(want, "_none_");
    cell(want, std::string(32, 'x'));
    want.i32(1);
    cell(want, "");
    cell(want, "MyRU");
    want.i32(0);
    cell(want, "_MISSING_");
    cell(want, "");
    want.i32(-2);
    EXPECT_EQ(rec.bytes(), want.s);
    EXPECT_TRUE(replies().empty()) << "both replies read";
    EXPECT_EQ(state->outputOptions.outputHierarchy, &h);
    EXPECT_EQ(count(5013), 1) << "NoSuch";
    EXPECT_EQ(count(5011), 1) << "FLAGGED";
    EXPECT_EQ(count(5012), 1) << "PV after value";
    EXPECT_EQ(count(5009), 1) << "BOOK";
    EXPECT_EQ(count(5010), 1) << "INSTID";
    EXPECT_EQ(ref.table, nullptr) << "the table is closed again";
}

/*
** A grid that cannot take the table ends the option with 0x803FC009 after
** the reply; a table without a level column is sent as none, and a
** hierarchy whose level is no key variable as no hierarchy, both dropped.
*/
TEST_F(HierarchyOptionTest, ARefusedTableEndsTheOptionAndATableWithoutLevelsIsNone) {
    writeWorkTable("RU", {{"CCVAR", 8}, {"EXPO", 12}}, {{std::string("DESK"), std::string("s")}});
    replies() = {2};
    EXPECT_EQ(TwvSendHierarchyOption(state.get()), TWV_S_FAILED);
    EXPECT_EQ(rec.bytes(), Bytes{}.i32(-39).i32(5).text("Books").i32(2).i32(0).i32(1).i32(0).i32(1).s);
    rec.writes.clear();

    writeWorkTable("RU", {{"LEVEL", 8}, {"EXPO", 12}}, {{std::string("DESK"), std::string("s")}});
    EXPECT_EQ(TwvSendHierarchyOption(state.get()), QOV_OK);
    EXPECT_EQ(rec.bytes(), Bytes{}.i32(-39).i32(5).text("Books").i32(2).i32(0).i32(1).i32(-1).s);
    EXPECT_EQ(count(5008), 1);
    EXPECT_EQ(state->outputOptions.outputHierarchy, nullptr);
    rec.writes.clear();

    state->outputOptions.outputHierarchy = &h;
    levelNames[1] = const_cast<char*>("NOKEY");
    EXPECT_EQ(TwvSendHierarchyOption(state.get()), QOV_OK);
    EXPECT_EQ(rec.bytes(), Bytes{}.i32(-39).i32(0).s);
    EXPECT_EQ(count(653), 1);
    EXPECT_EQ(state->outputOptions.outputHierarchy, nullptr);
}

/*
** A query's keys under the hierarchy REGION (level 1), DESK (level 2):
** keys that are no level come first, then the levels from the top, each
** giving the place of its values among the statement's; a key that is no
** level after a level key is noted (5007) and takes no entry.
*/
TEST_F(HierarchyOptionTest, AQuerysKeysTakeTheirValuesInTheHierarchysOrder) {
    levelNumbers[0] = 0;
    levelNumbers[1] = 1;
    struct Case {
        const char* text;
        std::vector<int32_t> order, keys;
        int32_t plain;
        int32_t notes5007;
    } cases[] = {
        {"INSTID='i' DESK='d' REGION='r'", {0, 2, 1}, {2, 0, 1}, 1, 0},
        {"REGION='r' DESK='d'", {0, 1}, {0, 1}, 0, 0},
        {"INSTID='i' REGION='r'", {0, 1}, {2, 0}, 1, 0},
        {"DESK='d' INSTID='i'", {-1, 0}, {0, 1}, 0, 1},
        {"REGION='r' INSTID='i' DESK='d'", {0, 2}, {0, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        qovt::clearHostRecords();
        QovpStmtNode* node = query(c.text);
        int32_t n = static_cast<int32_t>(std::count(c.text, c.text + std::strlen(c.text), '=')), plain = -1;
        int32_t* keys = nullptr;
        int32_t* order = nullptr;
        step([&] { order = TwvSetupQueryForHierarchy(state.get(), node, &n, &plain, &keys); });
        ASSERT_NE(order, nullptr) << c.text;
        EXPECT_EQ(std::vector<int32_t>(order, order + n), c.order) << c.text;
        EXPECT_EQ(std::vector<int32_t>(keys, keys + n), c.keys) << c.text;
        EXPECT_EQ(plain, c.plain) << c.text;
        EXPECT_EQ(count(5007), c.notes5007) << c.text;
    }
}

}  // namespace
