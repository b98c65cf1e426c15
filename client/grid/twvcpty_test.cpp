/*
** Tests of the counterparty columns and blocks: a table given with the
** statement (accepted and dropped columns, the missing key columns), the
** columns merged from the portfolio's sources (type widths, a source's
** type text, kinds that disagree), the description and data blocks byte by
** byte on a recording channel, the progress notes and a failed write.
*/
#include "client/grid/twvcpty.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvloadertest.h"

namespace {

constexpr int32_t kGroup = 975;

using Col = TableCol;
using Cell = TableCell;

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string f64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string padded(const std::string& s, size_t width) {
    std::string out = s;
    out.resize(width, ' ');
    return out;
}
std::string missing() {
    const uint64_t bits = 0xFFFFFE0000000000ull;
    return std::string(reinterpret_cast<const char*>(&bits), 8);
}

/* A name-info record as one string: name, kind, width, offset, attribute 4. */
std::string record(const NameInfo& r) {
    return std::string(r.name) + "/" + std::to_string(r.kind) + "/" + std::to_string(r.attr[0]) + "@" +
           std::to_string(r.attr[1]) + "#" + std::to_string(r.attr[4]);
}

class CptyTest : public GridClientTest {
protected:
    QovpTableRef ref{};
    FakeLoaderSpec spec;

    void SetUp() override {
        GridClientTest::SetUp();
        spec.roleVars = {{"RATING", 1, 11}, {"LIMIT", 902, 11}, {"REGION", 1, 11, 2}, {"PD", 902, 0},
                         {"RATE", 1, 321}};
        spec.arrays = {{"PD", 3}};
        spec.cptyMethods = true;
        state->taskKind = 0;
    }
    void TearDown() override {
        TwvCptyCleanup(state.get());
        GridClientTest::TearDown();
    }
    TwvCptyState& c() { return *state->cptyState; }

    /* WORK.member as the statement's counterparty table. */
    void given(const char* member, const std::vector<Col>& cols, const std::vector<std::vector<Cell>>& rows) {
        writeWorkTable(member, cols, rows);
        std::strcpy(ref.libref, "WORK");
        std::snprintf(ref.member, sizeof ref.member, "%s", member);
        ref.nameKind = 2;
        state->counterpartyData.request.ref = &ref;
    }
    /* Prepare with the loader of spec; the run's exit code (-1 when it went on). */
    int32_t prepare() {
        state->riskEnv = fakeLoaderInstance(spec);
        qovt::clearHostRecords();
        return qovt::runAsStep([&] { PrepareCptyData(state.get(), nullptr); });
    }
    std::vector<std::string> columns() {
        std::vector<std::string> out;
        const NameInfo* info = c().info;
        if (info == nullptr) {
            for (const TwvCptyColumn* k = c().head; k != nullptr; k = k->next)
                out.push_back(std::string(k->name) + "/" + std::to_string(k->kind) + "/" + std::to_string(k->width) +
                              "@" + std::to_string(k->offset));
            return out;
        }
        for (int32_t i = 0; i < c().count; ++i) out.push_back(record(info[i]));
        return out;
    }
    /* What the two senders write, each as one string. */
    std::string sent(WriteRecorder& rc, bool data) {
        state->gridChannel = &rc.rec;
        const size_t from = rc.writes.size();
        if (data) EXPECT_EQ(sendCptyData(state.get()), 0);
        else sendCptyDataDescs(state.get());
        state->gridChannel = nullptr;
        std::string out;
        for (size_t i = from; i < rc.writes.size(); ++i) out += rc.writes[i];
        return out;
    }
};

/*
** A given table: the key columns and a counterparty variable are taken in
** table order, a variable the environment does not know (33) or knows in
** another role (34) is dropped; the count is the table's rows; both blocks
** follow, the identifier's width is kept, and the output variables carry
** their array widths, a column that is one of them its index.
*/
TEST_F(CptyTest, AGivenTableSendsItsAcceptedColumnsAndEveryRow) {
    given("cptys", {{"CPTYID", 6}, {"Colour", 4}, {"CptyType", 5}, {"Rating", 0}, {"Rate", 0}, {"LIMIT", 0}},
          {{std::string("C1"), std::string("red"), std::string("BANK"), 3.0, 0.1, 100.0},
           {std::string("C2"), std::string("blue"), std::string("CORP"), 5.0, 0.2, 250.0}});
    ASSERT_EQ(prepare(), -1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{33, 34}));
    EXPECT_EQ(state->options.cptyCount, 2);
    EXPECT_EQ(columns(), (std::vector<std::string>{"CPTYID/0/8@0#0", "CptyType/0/8@8#0", "Rating/1/8@16#0",
                                                   "LIMIT/1/8@24#0"}));
    WriteRecorder rc;
    const std::string descs = sent(rc, false);
    EXPECT_EQ(columns(), (std::vector<std::string>{"CPTYID/0/8@0#-1", "CptyType/0/8@8#-1", "Rating/1/8@16#-1",
                                                   "LIMIT/1/8@24#0"}));
    EXPECT_EQ(c().idWidth, 8);
    ASSERT_EQ(c().outCount, 2);
    EXPECT_EQ(record(c().outVars[0]), "LIMIT/1/8@0#0");
    EXPECT_EQ(record(c().outVars[1]), "PD/1/24@8#0");
    WriteRecorder records;
    state->gridChannel = &records.rec;
    TwvGridWriteNameInfo(state.get(), c().info, 4);
    const size_t columnBytes = records.writes.size();
    TwvGridWriteNameInfo(state.get(), c().outVars, 2);
    state->gridChannel = nullptr;
    std::string columnRecords, outRecords;
    for (size_t i = 0; i < records.writes.size(); ++i) (i < columnBytes ? columnRecords : outRecords) += records.writes[i];
    EXPECT_EQ(descs, i32(4) + columnRecords + i32(2) + outRecords);

    const std::string data = sent(rc, true);
    const std::string want = i32(4) + i32(0x06000008) + i32(0x06000008) + i32(0x05000000) + i32(0x05000000) + i32(0) +
                             i32(32) + padded("C1", 8) + padded("BANK", 8) + f64(3) + f64(100) + i32(32) +
                             padded("C2", 8) + padded("CORP", 8) + f64(5) + f64(250) + i32(0);
    EXPECT_EQ(data, want);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{33, 34, 157}));
}

/* A given table without an identifier or a type column ends the run with 1008 after 31 or 32. */
TEST_F(CptyTest, AGivenTableWithoutAKeyColumnEndsTheRun) {
    const struct {
        const char* member;
        std::vector<Col> cols;
        int32_t message;
    } cases[] = {{"noid", {{"CPTYTYPE", 4}, {"RATING", 0}}, 31}, {"notype", {{"COUNTERPARTYID", 4}, {"RATING", 0}}, 32}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.member);
        std::vector<Cell> row;
        for (const Col& col : k.cols) row.push_back(col.length > 0 ? Cell(std::string("x")) : Cell(1.0));
        given(k.member, k.cols, {row});
        TwvCptyCleanup(state.get());
        state->cptyState = nullptr;
        EXPECT_EQ(prepare(), 1008);
        const auto numbers = qovt::hostMessageNumbers(kGroup);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), k.message);
    }
}

/*
** Sources merged: "CPTYTYPE" of 4 and "COUNTERPARTYTYPE" of 12 are one
** column of width 12 (16 bytes); a renamed column is taken as named; a
** source's type text fills the start of the type field of its rows, which
** have no type column; what a row does not supply stays missing or blank.
*/
TEST_F(CptyTest, SourcesMergeIntoOneLayoutAndATypeTextFillsItsRows) {
    writeWorkTable("banks", {{"CPTYID", 4}, {"CPTYTYPE", 4}, {"RATING", 0}},
                   {{std::string("B1"), std::string("BANK"), 2.0}});
    writeWorkTable("corps", {{"CPTYID", 6}, {"COUNTERPARTYTYPE", 12}, {"LIM", 0}},
                   {{std::string("K1"), std::string("CORPORATEXYZ"), 7.0}});
    writeWorkTable("funds", {{"CPTYID", 3}, {"REGION", 5}}, {{std::string("F1"), std::string("EU")}});
    spec.cptySources = {{"WORK    ", "BANKS", "", {}},
                        {"WORK    ", "CORPS", "", {{"LIM", "LIMIT"}}},
                        {"WORK    ", "FUNDS", "FUND", {}}};
    ASSERT_EQ(prepare(), -1);
    EXPECT_EQ(state->options.cptyCount, 3);
    EXPECT_EQ(columns(), (std::vector<std::string>{"CPTYTYPE/2/12@0", "CPTYID/2/6@16", "RATING/1/8@24",
                                                   "LIMIT/1/8@32", "REGION/2/5@40"}));
    WriteRecorder rc;
    sent(rc, false);
    const std::string data = sent(rc, true);
    const std::string head = i32(5) + i32(0x06000010) + i32(0x06000008) + i32(0x05000000) + i32(0x05000000) +
                             i32(0x06000008) + i32(0);
    const std::string rows = i32(48) + padded("BANK", 16) + padded("B1", 8) + f64(2) + missing() + padded("", 8) +
                             i32(48) + padded("CORPORATEXYZ", 16) + padded("K1", 8) + missing() + f64(7) + padded("", 8) +
                             i32(48) + padded("FUND", 16) + padded("F1", 8) + missing() + missing() + padded("EU", 8) +
                             i32(0);
    EXPECT_EQ(data, head + rows);
}

/* A column numeric in one source and character in another ends the run with 1012 after 484. */
TEST_F(CptyTest, AColumnOfTwoKindsEndsTheRun) {
    writeWorkTable("one", {{"CPTYID", 4}, {"RATING", 0}}, {{std::string("A"), 1.0}});
    writeWorkTable("two", {{"CPTYID", 4}, {"RATING", 3}}, {{std::string("B"), std::string("AA")}});
    spec.cptySources = {{"WORK    ", "ONE", "", {}}, {"WORK    ", "TWO", "", {}}};
    EXPECT_EQ(prepare(), 1012);
    const auto numbers = qovt::hostMessageNumbers(kGroup);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 484);
}

/*
** Progress notes of the data block: every tenth of the rows and the last
** (every row below ten); without counterparty methods a PRICE run is noted
** with 97; a write that fails gives 159 and the result 1.
*/
TEST_F(CptyTest, ProgressNotesAndAFailedWrite) {
    const struct {
        int32_t rows;
        std::vector<int64_t> notes;
    } cases[] = {{7, {7}}, {25, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 25}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rows);
        std::vector<std::vector<Cell>> rows;
        for (int32_t i = 0; i < k.rows; ++i) rows.push_back({std::string("C" + std::to_string(i)), std::string("T")});
        const std::string member = "many" + std::to_string(k.rows);
        TwvCptyCleanup(state.get());
        state->cptyState = nullptr;
        given(member.c_str(), {{"CPTYID", 4}, {"CPTYTYPE", 1}}, rows);
        spec.cptyMethods = k.rows != 7;
        ASSERT_EQ(prepare(), -1);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup), k.rows == 7 ? std::vector<int32_t>{97} : std::vector<int32_t>{});
        WriteRecorder rc;
        sent(rc, false);
        qovt::clearHostRecords();
        sent(rc, true);
        std::vector<int64_t> notes;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == kGroup && m.number == 157) notes.push_back(std::stoll(m.args));
        EXPECT_EQ(notes, k.notes);
    }
    WriteRecorder failing;
    failing.failAt = 9;   /* the fourth row's length */
    state->gridChannel = &failing.rec;
    qovt::clearHostRecords();
    EXPECT_EQ(sendCptyData(state.get()), 1);
    state->gridChannel = nullptr;
    const auto numbers = qovt::hostMessageNumbers(kGroup);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 159);
}

}  // namespace
