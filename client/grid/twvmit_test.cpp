/*
** Tests of the mitigation columns and blocks: a table given with the
** statement (accepted and dropped columns), the columns merged from the
** portfolio's sources (the type text, renames, kinds that disagree), the
** description block with the General's acknowledgement and the data block
** byte by byte, and a failed write.
*/
#include "client/grid/twvmit.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvloadertest.h"

namespace {

constexpr int32_t kGroup = 975;

using Col = TableCol;
using Cell = TableCell;

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string f64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
/*
** A text as a column of length bytes gives it (blank-padded) in a field of
** width bytes, the rest zero bytes (the row is cleared before every row).
*/
std::string field(const std::string& s, size_t length, size_t width) {
    std::string out = s;
    out.resize(length, ' ');
    out.resize(width, '\0');
    return out;
}
std::string zeros(size_t width) { return std::string(width, '\0'); }

/* A name-info record as one string: name, kind, width, offset. */
std::string record(const NameInfo& r) {
    return std::string(r.name) + "/" + std::to_string(r.kind) + "/" + std::to_string(r.attr[0]) + "@" +
           std::to_string(r.attr[1]);
}

/* A channel that keeps every write and answers reads with the scripted int32 words. */
struct Answering : WriteRecorder {
    std::deque<int32_t> answers;
    Answering() {
        rec.read = [](QovGridChannel* ch, void* buf, int64_t n, const uint32_t*) -> QovStatus {
            auto* self = static_cast<Answering*>(static_cast<WriteRecorder*>(ch->host));
            if (n != 4 || self->answers.empty()) return QOVG_S_CLOSED;
            std::memcpy(buf, &self->answers.front(), 4);
            self->answers.pop_front();
            return QOV_OK;
        };
    }
};

class MitTest : public GridClientTest {
protected:
    QovpTableRef ref{};
    FakeLoaderSpec spec;

    void SetUp() override {
        GridClientTest::SetUp();
        spec.roleVars = {{"EXPOSUREID", 1, 12, 2}, {"MITIGANTID", 1, 12, 2}, {"HAIRCUT", 1, 12}, {"RATING", 1, 11}};
        state->taskKind = 0;
    }
    void TearDown() override {
        TwvMitCleanup(state.get());
        GridClientTest::TearDown();
    }
    TwvMitState& m() { return *state->mitState; }

    /* WORK.member as the statement's mitigation table. */
    void given(const char* member, const std::vector<Col>& cols, const std::vector<std::vector<Cell>>& rows) {
        writeWorkTable(member, cols, rows);
        std::strcpy(ref.libref, "WORK");
        std::snprintf(ref.member, sizeof ref.member, "%s", member);
        ref.nameKind = 2;
        state->mitigationData.request.ref = &ref;
    }
    /* Prepare with the loader of spec; the run's exit code (-1 when it went on). */
    int32_t prepare() {
        state->riskEnv = fakeLoaderInstance(spec);
        qovt::clearHostRecords();
        return qovt::runAsStep([&] { PrepareMitData(state.get(), nullptr); });
    }
    /* The descriptions as written (their result in *result), the General answering with words. */
    std::string descriptions(const std::vector<int32_t>& words, int32_t* result) {
        Answering a;
        a.answers.assign(words.begin(), words.end());
        state->gridChannel = &a.rec;
        *result = sendMitDataDescs(state.get());
        state->gridChannel = nullptr;
        return a.bytes();
    }
    std::string data(WriteRecorder& rc, int32_t want = 0) {
        state->gridChannel = &rc.rec;
        EXPECT_EQ(sendMitData(state.get()), want);
        state->gridChannel = nullptr;
        return rc.bytes();
    }
    /* The records the descriptions carry, as written by the channel's record writer. */
    std::string records(const NameInfo* info, int32_t n) {
        WriteRecorder rc;
        state->gridChannel = &rc.rec;
        TwvGridWriteNameInfo(state.get(), info, n);
        state->gridChannel = nullptr;
        return rc.bytes();
    }
};

/*
** A given table: the mitigation variables of the environment are taken in
** table order, a column the environment does not know (35) or knows in
** another role (40) is dropped; the count is the table's rows. The
** descriptions are acknowledged with 8806 after the journals; the data
** block is the type map and each row.
*/
TEST_F(MitTest, AGivenTableSendsItsMitigationColumnsAndEveryRow) {
    given("mits", {{"ExposureId", 6}, {"Colour", 4}, {"MitigantId", 12}, {"Rating", 0}, {"Haircut", 0}},
          {{std::string("E1"), std::string("red"), std::string("M1"), 3.0, 0.1},
           {std::string("E2"), std::string("blue"), std::string("COLLATERAL"), 5.0, 0.25}});
    ASSERT_EQ(prepare(), -1);
    EXPECT_EQ(mitdataSetInTavrel(state.get()), 1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{35, 40}));
    EXPECT_EQ(state->options.mitCount, 2);
    ASSERT_EQ(m().count, 3);
    EXPECT_EQ(record(m().info[0]), "ExposureId/0/6@0");
    EXPECT_EQ(record(m().info[1]), "MitigantId/0/12@8");
    EXPECT_EQ(record(m().info[2]), "Haircut/1/8@24");
    EXPECT_EQ(m().rowLength, 32);
    int32_t result = -1;
    const std::string descs = descriptions({TWV_WORD_JOURNAL, 0, 8806}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(descs, i32(3) + records(m().info, 3) + i32(32));
    WriteRecorder rc;
    const std::string want = i32(3) + i32(0x06000008) + i32(0x06000010) + i32(0x05000000) + i32(0) + i32(32) +
                             field("E1", 6, 8) + field("M1", 12, 16) + f64(0.1) + i32(32) + field("E2", 6, 8) +
                             field("COLLATERAL", 12, 16) + f64(0.25) + i32(0);
    EXPECT_EQ(data(rc), want);
}

/* The General's answer to the descriptions: no journal block 2539, a status other than 8806 2540. */
TEST_F(MitTest, DescriptionsTheGeneralDoesNotAcceptFail) {
    given("one", {{"EXPOSUREID", 4}, {"MITIGANTID", 4}}, {{std::string("E"), std::string("M")}});
    ASSERT_EQ(prepare(), -1);
    const struct {
        std::vector<int32_t> answers;
        int32_t result;
    } cases[] = {{{}, 2539}, {{8806}, 2539}, {{TWV_WORD_JOURNAL, 0, 8807}, 2540}, {{TWV_WORD_JOURNAL, 0, 8806}, 0}};
    for (const auto& k : cases) {
        qovt::clearHostRecords();
        int32_t result = -1;
        descriptions(k.answers, &result);
        EXPECT_EQ(result, k.result);
        const auto numbers = qovt::hostMessageNumbers(kGroup);
        if (k.result != 0) {
            ASSERT_FALSE(numbers.empty());
            EXPECT_EQ(numbers.back(), k.result);
        }
    }
}

/*
** Sources merged: "MitigationType" comes first, as wide as the longest type
** text and its end; columns are taken as they are, a renamed one as named,
** a character column as wide as its widest source; a source's type text
** fills the start of the type field of its rows; what a row does not
** supply is zero bytes. A column of two kinds ends the run with 1012.
*/
TEST_F(MitTest, SourcesMergeIntoOneLayoutAndATypeTextFillsItsRows) {
    writeWorkTable("cash", {{"EXPOSUREID", 4}, {"MITIGANTID", 4}, {"AMT", 0}},
                   {{std::string("E1"), std::string("C1"), 50.0}});
    writeWorkTable("guar", {{"EXPOSUREID", 9}, {"GUARANTOR", 3}}, {{std::string("E2LONGID"), std::string("G")}});
    spec.mitSources = {{"WORK    ", "CASH", "CASH", {{"AMT", "AMOUNT"}}}, {"WORK    ", "GUAR", "GUARANTEE", {}}};
    ASSERT_EQ(prepare(), -1);
    EXPECT_EQ(mitdataSetInTavrel(state.get()), 0);
    EXPECT_EQ(state->options.mitCount, 2);
    std::vector<std::string> cols;
    for (const TwvMitColumn* k = m().head; k != nullptr; k = k->next)
        cols.push_back(std::string(k->name) + "/" + std::to_string(k->kind) + "/" + std::to_string(k->width) + "@" +
                       std::to_string(k->offset));
    EXPECT_EQ(cols, (std::vector<std::string>{"MitigationType/2/10@0", "EXPOSUREID/2/9@16", "MITIGANTID/2/4@32",
                                              "AMOUNT/1/8@40", "GUARANTOR/2/3@48"}));
    int32_t result = -1;
    descriptions({TWV_WORD_JOURNAL, 0, 8806}, &result);
    EXPECT_EQ(result, 0);
    WriteRecorder rc;
    const std::string head = i32(5) + i32(0x06000010) + i32(0x06000010) + i32(0x06000008) + i32(0x05000000) +
                             i32(0x06000008) + i32(0);
    const std::string rows = i32(56) + field("CASH", 4, 16) + field("E1", 4, 16) + field("C1", 4, 8) + f64(50) + zeros(8) +
                             i32(56) + field("GUARANTEE", 9, 16) + field("E2LONGID", 9, 16) + zeros(8) + zeros(8) +
                             field("G", 3, 8) + i32(0);
    EXPECT_EQ(data(rc), head + rows);

    TwvMitCleanup(state.get());
    state->mitState = nullptr;
    writeWorkTable("two", {{"EXPOSUREID", 4}, {"AMT", 3}}, {{std::string("E3"), std::string("AA")}});
    spec.mitSources.push_back({"WORK    ", "TWO", "", {{"AMT", "AMOUNT"}}});
    EXPECT_EQ(prepare(), 1012);
    const auto numbers = qovt::hostMessageNumbers(kGroup);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 2239);
}

/* Progress notes every tenth of the rows and at the last; a write that fails gives 162 and the result 1. */
TEST_F(MitTest, ProgressNotesAndAFailedWrite) {
    std::vector<std::vector<Cell>> rows;
    for (int32_t i = 0; i < 25; ++i) rows.push_back({std::string("E" + std::to_string(i)), 1.0 * i});
    given("many", {{"EXPOSUREID", 4}, {"HAIRCUT", 0}}, rows);
    ASSERT_EQ(prepare(), -1);
    WriteRecorder rc;
    qovt::clearHostRecords();
    data(rc);
    std::vector<int64_t> notes;
    for (const qovt::HostMessage& h : qovt::hostMessages())
        if (h.group == kGroup && h.number == 158) notes.push_back(std::stoll(h.args));
    EXPECT_EQ(notes, (std::vector<int64_t>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 25}));
    WriteRecorder failing;
    failing.failAt = 9;   /* the fourth row's length */
    qovt::clearHostRecords();
    data(failing, 1);
    const auto numbers = qovt::hostMessageNumbers(kGroup);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 162);
}

}  // namespace
