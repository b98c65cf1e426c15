/*
** Tests of the position layout, descriptions, type map and row stream:
** the layout passes over a position table (cross-class, common, loader and
** type variables), the failures of the set-up, the Product and Id copies
** and type defaults in the rows, golden transcripts against the scripted
** General, and a row loop that takes nothing from the pool.
*/
#include "client/grid/twvposition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <variant>

#include "client/grid/gridtest.h"
#include "client/grid/twvpds.h"
#include "client/grid/twvloadertest.h"
#include "portfoliokit.h"
#include "qov/rskpds.h"

namespace {

// The host records are filtered by this message group, so messages of other groups do not disturb
// the expected lists of numbers.
constexpr int32_t kGroup = 975;

// The bits are copied rather than converted: they form a NaN, which no numeric cast of the integer
// would give.
double missing() {
    double d;
    std::memcpy(&d, &TWV_MISSING_BITS, 8);
    return d;
}

// Compares bits, because the missing value is a NaN and == on doubles would be false even for two
// equal patterns. The copy also lets p point at an unaligned place inside a recorded row.
bool isMissing(const uint8_t* p) {
    uint64_t b;
    std::memcpy(&b, p, 8);
    return b == TWV_MISSING_BITS;
}

using Col = TableCol;
using Cell = TableCell;

// Two lower-case digits per byte, the form the script's "read bytes" lines take; b has room for
// the two digits and the closing nul.
std::string hex(const void* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
        s += b;
    }
    return s;
}

// Fixture for set-ups that read one WORK table. ref is a member because the statement values keep
// its address, so it must live through set-up, sending and teardown.
class PositionTest : public GridClientTest {
protected:
    QovpTableRef ref{};
    TwvPositions& pos() { return state->gridClient.positions; }

    void SetUp() override {
        GridClientTest::SetUp();
        // An environment without variables or types. Tests that need some replace riskEnv before
        // set-up, since the layout is built from it there.
        state->riskEnv = fakeLoaderInstance(FakeLoaderSpec{});
        state->taskKind = 0;
    }
    // The column binding goes before the table it belongs to, and both go before the base teardown
    // because pos() reads through state. The null checks cover tests that opened no table or have
    // already reset the positions.
    void TearDown() override {
        if (pos().columnGet != nullptr) xvgett(pos().columnGet);
        if (pos().table != nullptr) xoclose(pos().table, 0);
        GridClientTest::TearDown();
    }

    /* WORK.member with the columns and rows given; the procedure statement's INSTDATA= names it. */
    void table(const char* member, const std::vector<Col>& cols, const std::vector<std::vector<Cell>>& rows) {
        writeWorkTable(member, cols, rows);
        std::strcpy(ref.libref, "WORK");
        std::snprintf(ref.member, sizeof ref.member, "%s", member);
        ref.nameKind = 2;
        state->priceStmtValues.instData = &ref;
    }

    /* The names of the position variables in layout order, with offset and width. */
    std::vector<std::string> layout() {
        std::vector<std::string> out;
        const TwvPosVarSet& s = pos().pos;
        for (int32_t i = 0; i < s.count; ++i) {
            // One text per variable, as in "Currency@40:3": offset 40, width 3. The width is the
            // variable's own, so a gap up to the next offset shows padding.
            out.push_back(std::string(s.info[i].name) + "@" + std::to_string(s.offsets[i]) + ":" +
                          std::to_string(s.info[i].attr[0]));
        }
        return out;
    }

    /* The rows written to a recording channel by sendPositions (writes of the row's length). */
    std::vector<std::string> streamRows(WriteRecorder& rc) {
        state->gridChannel = &rc.rec;
        EXPECT_EQ(sendPositions(state.get()), QOV_OK);
        state->gridChannel = nullptr;
        std::vector<std::string> rows;
        for (size_t i = 0; i + 1 < rc.writes.size(); ++i) {
            int32_t l = 0;
            if (rc.writes[i].size() == 4) std::memcpy(&l, rc.writes[i].data(), 4);
            // The increment steps over the row just taken, so that its own bytes are not examined
            // as a length.
            if (l > 0 && static_cast<int64_t>(rc.writes[i + 1].size()) == l) rows.push_back(rc.writes[++i]);
        }
        return rows;
    }
};

/* ----------------------------------------------------------------- layout */

TEST_F(PositionTest, CrossClassColumnComesFirstAtItsOwnLengthThenCommonThenLoaderVariables) {
    // The class variable is 12 wide while the table's REGION column is 20, and the names differ in
    // case. The layout must keep the class variable's spelling and width, and the read must cut
    // the text to it.
    TwvCrossClassVar region{};
    region.nameLength = 6;
    region.name = "Region";
    region.kind = 2;
    region.length = 12;
    TwvCrossClassVar* regionList[] = {&region};
    state->classVars.crossCount = 1;
    state->classVars.crossVars = regionList;
    FakeLoaderSpec spec;
    spec.instVars = {{"Currency", 2, 3}, {"ShortPosition", 1, 0}};
    state->riskEnv = fakeLoaderInstance(spec);
    table("regions", {{"InstType", 8}, {"REGION", 20}, {"InstID", 8}, {"Holding", 0}},
          {{std::string("BOND"), std::string("EUROPE-WEST-LONG-NAME"), std::string("P1"), 2.5}});
    qovt::clearHostRecords();
    setupPositionXV(state.get());
    // Each variable starts on a multiple of 8: Region ends at 12, so InstType starts at 16;
    // Currency ends at 43, so ShortPosition starts at 48. The row then ends at 48 + 8 = 56.
    EXPECT_EQ(layout(), (std::vector<std::string>{"Region@0:12", "InstType@16:8", "InstID@24:8", "Holding@32:8",
                                                  "Currency@40:3", "ShortPosition@48:8"}));
    EXPECT_EQ(pos().pos.rowLength, 56);
    /* the table's Holding column is noted as the engine's own (5180) */
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{731, 5180}));
    EXPECT_EQ(pos().positionCount, 1);
    WriteRecorder rc;
    const auto rows = streamRows(rc);
    ASSERT_EQ(rows.size(), 1u);
    /* twelve bytes read into sixteen: the rest of the slot stays blank */
    EXPECT_EQ(rows[0].substr(0, 16), "EUROPE-WEST-    ");
    EXPECT_EQ(rows[0].substr(16, 16), "BOND    P1      ");
    // ShortPosition comes from the loader and has no column in the table, so its slot keeps the
    // missing value of the initial row image.
    EXPECT_TRUE(isMissing(reinterpret_cast<const uint8_t*>(rows[0].data()) + 48));
}

// The table has Product but no InstType, so the type of each row is derived before its defaults
// can be looked up. The three rows cover a type with gaps to fill, a lower-case type name with
// values of its own, and a name too long for InstType.
TEST_F(PositionTest, ProductFillsInstTypeAndTypeDefaultsFillMissingNumbersAndBlankTexts) {
    FakeLoaderSpec spec;
    spec.instVars = {{"InstType", 2, 8}};
    // Each type variable gives name, kind (1 numeric, 2 character), width, numeric default and
    // text default. Sector is not in the table, so it reaches the layout through the type alone.
    spec.types = {{"BOND", {{"Coupon", 1, 8, 0.05, ""}, {"Rating", 2, 4, 0, "AAA"}, {"Sector", 2, 6, 0, "GOV"}}, 0}};
    state->riskEnv = fakeLoaderInstance(spec);
    table("products", {{"Product", 12}, {"InstID", 8}, {"Coupon", 0}, {"Rating", 4}},
          {{std::string("BOND"), std::string("P1"), missing(), std::string("")},
           {std::string("bond"), std::string("P2"), 0.07, std::string("BB")},
           {std::string("SWAPVANILLA1"), std::string("P3"), missing(), std::string("")}});
    setupPositionXV(state.get());
    /* InstType comes from the loader before the remaining columns */
    EXPECT_EQ(layout(), (std::vector<std::string>{"InstID@0:8", "InstType@8:8", "Product@16:12", "Coupon@32:8",
                                                  "Rating@40:4", "Sector@48:6"}));
    WriteRecorder rc;
    const auto rows = streamRows(rc);
    ASSERT_EQ(rows.size(), 3u);
    double coupon = 0;
    std::memcpy(&coupon, rows[0].data() + 32, 8);
    EXPECT_EQ(coupon, 0.05);
    EXPECT_EQ(rows[0].substr(40, 4), "AAA ");
    EXPECT_EQ(rows[0].substr(8, 8), "BOND    ");
    EXPECT_EQ(rows[0].substr(48, 6), "GOV   ");
    /* values the row holds stay; the type name is found whatever its case */
    std::memcpy(&coupon, rows[1].data() + 32, 8);
    EXPECT_EQ(coupon, 0.07);
    EXPECT_EQ(rows[1].substr(40, 4), "BB  ");
    EXPECT_EQ(rows[1].substr(48, 6), "GOV   ");
    /* Product cut to the width of InstType; an unknown type keeps the missing values */
    EXPECT_EQ(rows[2].substr(8, 8), "SWAPVANI");
    EXPECT_TRUE(isMissing(reinterpret_cast<const uint8_t*>(rows[2].data()) + 32));
    EXPECT_EQ(rows[2].substr(48, 6), "      ");
}

TEST_F(PositionTest, CounterpartyIdIsDroppedBesideCptyId) {
    table("cpty", {{"InstType", 8}, {"InstID", 8}, {"COUNTERPARTYID", 8}, {"CPTYID", 8}},
          {{std::string("A"), std::string("1"), std::string("X"), std::string("Y")}});
    qovt::clearHostRecords();
    setupPositionXV(state.get());
    // The dropped column leaves no gap: CPTYID takes the slot at 16, straight after InstID.
    EXPECT_EQ(layout(), (std::vector<std::string>{"InstType@0:8", "InstID@8:8", "CPTYID@16:8"}));
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{3023});
}

// Each case is the smallest table that reaches one check. Product passes the type check in "no
// identifier", so 999 comes up rather than 18, and Id serves as identifier in "empty table", so
// the run gets as far as the row count.
TEST_F(PositionTest, SetupFailuresReportAndEndTheRun) {
    struct Case {
        const char* name;
        std::vector<Col> cols;
        std::vector<std::pair<std::string, int32_t>> envVars;
        bool empty;
        int32_t message;
        int32_t exit;
    };
    // A column length of 0 makes a numeric column, a positive one a character column. The number
    // beside an environment variable is its kind, which the column's type must agree with.
    const std::vector<Case> cases = {
        {"source twice", {{"InstType", 8}, {"InstID", 8}, {"SOURCE", 4}, {"instsource", 4}}, {}, false, 3013, 3000},
        {"numeric over a character kind", {{"InstType", 8}, {"InstID", 8}, {"Rating", 0}}, {{"Rating", 2}}, false,
         998, 3000},
        {"numeric over an array kind", {{"InstType", 8}, {"InstID", 8}, {"Curve", 0}}, {{"Curve", 60}}, false, 998,
         3000},
        {"character over a numeric kind", {{"InstType", 8}, {"InstID", 8}, {"Rate", 4}}, {{"Rate", 1}}, false, 997,
         3000},
        {"no type", {{"InstID", 8}, {"Holding", 0}}, {}, false, 18, 3000},
        {"no identifier", {{"Product", 8}, {"Holding", 0}}, {}, false, 999, 3000},
        {"empty table", {{"InstType", 8}, {"Id", 8}}, {}, true, 17, 1008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLoaderSpec spec;
        spec.envVars = c.envVars;
        state->riskEnv = fakeLoaderInstance(spec);
        std::vector<Cell> row;
        for (const Col& col : c.cols) row.push_back(col.length > 0 ? Cell(std::string("x")) : Cell(1.0));
        // The empty case still writes the table with its columns, so it fails on the row count and
        // not on a missing variable.
        table("bad", c.cols, c.empty ? std::vector<std::vector<Cell>>{} : std::vector<std::vector<Cell>>{row});
        qovt::clearHostRecords();
        // Set-up does not return on these failures; running it as a step turns the end of the
        // procedure into an exit code the test can compare.
        EXPECT_EQ(qovt::runAsStep([&] { setupPositionXV(state.get()); }), c.exit);
        const auto numbers = qovt::hostMessageNumbers(kGroup);
        ASSERT_FALSE(numbers.empty());
        // Only the last message is compared, because set-up may note other things before the
        // failure.
        EXPECT_EQ(numbers.back(), c.message);
        // A failed set-up can leave the table open, and the next case uses the same state.
        // Resetting the positions also clears the pointers, so that TearDown does not release them
        // a second time.
        if (pos().columnGet != nullptr) xvgett(pos().columnGet);
        if (pos().table != nullptr) xoclose(pos().table, 0);
        pos() = TwvPositions{};
    }
}

TEST_F(PositionTest, AnEmptyTableIsAcceptedForMarketStatesOnly) {
    table("none", {{"InstType", 8}, {"InstID", 8}}, {});
    // With this run flag the same kind of table that ends the run with message 17 in the failure
    // cases gets through set-up with a count of 0.
    state->options.runFlags = 0x1000u;
    setupPositionXV(state.get());
    EXPECT_EQ(pos().positionCount, 0);
}

/* ----------------------------------------------------- the row loop's memory */

struct CountingPool {
    QOVPool rec{};
    QOVPool* inner = nullptr;
    int32_t allocations = 0;
    explicit CountingPool(QOVPool* p) : inner(p) {
        rec = *p;
        rec.host = this;
        // The function pointer cannot capture anything, so the counter is reached through host.
        // The call goes on with inner as its pool, which lets the real allocator find its own
        // host.
        rec.alloc = [](QOVPool* q, uint64_t n, uint32_t f) -> void* {
            auto* self = static_cast<CountingPool*>(q->host);
            ++self->allocations;
            return self->inner->alloc(self->inner, n, f);
        };
    }
};

TEST_F(PositionTest, TheRowLoopTakesNothingFromThePool) {
    FakeLoaderSpec spec;
    spec.types = {{"BOND", {{"Coupon", 1, 8, 0.05, ""}}, 0}};
    state->riskEnv = fakeLoaderInstance(spec);
    std::vector<std::vector<Cell>> rows;
    // Every Coupon is missing, so each of the 1000 rows also goes through the filling of type
    // defaults, and that path is measured too.
    for (int i = 0; i < 1000; ++i) rows.push_back({std::string("BOND"), std::string("P") + std::to_string(i), missing()});
    table("many", {{"InstType", 8}, {"InstID", 8}, {"Coupon", 0}}, rows);
    setupPositionXV(state.get());
    // The pool is exchanged only after set-up, which may allocate the layout and buffers. What is
    // counted is the sending alone.
    CountingPool counting(state->procPool);
    state->procPool = &counting.rec;
    WriteRecorder rc;
    EXPECT_EQ(streamRows(rc).size(), 1000u);
    // The counting pool is local to the test, so the real one must be back before teardown works
    // with the state.
    state->procPool = counting.inner;
    EXPECT_EQ(counting.allocations, 0);
    EXPECT_EQ(pos().positionCount, 1000);
}

/* ------------------------------------------------ transcripts with the General */

/* The General's reads of one name-info record without text. */
std::string nameInfoItems(const std::string& name, int kind, int width, int offset) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "read text 32 \"%s\"\nread bytes 1 %02x\nread i32 %d\nread i32 %d\nread i32 0\nread i32 0\n"
                  "read i32 0\nread i32 0\n",
                  name.c_str(), kind, width, offset);
    return b;
}

/* Descriptions and map of the three-column table InstType, InstID, Holding. */
std::string descriptionsAndMap() {
    // Scripts are written from the General's side: "read" is what the client must send and "write"
    // is the answer. The 8806 stands between descriptions and map because sendPositionMap takes
    // that status before it writes. The last number, 24, is the row length, three slots of 8.
    return "read i32 3\n" + nameInfoItems("InstType", 0, 8, 0) + nameInfoItems("InstID", 0, 8, 8) +
           nameInfoItems("Holding", 1, 8, 16) +
           "read i32 0\nread i32 0\n"     /* no group-by name, GROUP_BY_THREAD 0 */
           "read i32 0\nread i32 0\n"     /* no instrument types, no quadratic variables */
           "write i32 8806\n"
           "read i32 3\nread bytes 16 08000006080000060000000500000000\n"
           "read i32 0\nread i32 24\n";
}

// Runs the send sequence against a scripted General that compares every item, so a change in the
// order or width of anything sent shows up as a mismatch.
class PositionStreamTest : public PositionTest {
protected:
    // Holding equals the row's number, which lets row(i) rebuild the expected bytes from i alone.
    void positions(int n) {
        std::vector<std::vector<Cell>> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back({std::string("BOND"), std::string("P") + std::to_string(i), static_cast<double>(i)});
        table("stream", {{"InstType", 8}, {"InstID", 8}, {"Holding", 0}}, rows);
    }
    // The text fills exactly 16 bytes: "BOND" with four blanks, then P and the number padded to
    // seven places. The double then overwrites the closing nul at 16 and fills the rest up to 24.
    static std::string row(int i) {
        char b[25] = {};
        std::snprintf(b, sizeof b, "BOND    P%-7d", i);
        double h = i;
        std::memcpy(b + 16, &h, 8);
        return "read i32 24\nread bytes 24 " + hex(b, 24) + "\n";
    }
    // A -1 where a row length would stand ends a batch. The scripted General answers it with a
    // one-line journal before it reads on.
    static std::string batchMark() {
        return "read i32 -1\njournal begin\njournal line \"NOTE: batch\"\njournal end\n";
    }
    // The 99 is a sentinel: the General reads it directly after the stream, so a byte too many or
    // too few from the calls before it breaks the match. Messages of set-up are cleared first,
    // leaving those of the sending for notes().
    void run(const std::string& script) {
        start(script + "read i32 99\n");
        setupPositionXV(state.get());
        qovt::clearHostRecords();
        sendPositionDescs(state.get(), 0);
        ASSERT_EQ(sendPositionMap(state.get()), 0);
        ASSERT_EQ(sendPositions(state.get()), QOV_OK);
        put(99);
        const std::string t = finish();
        // Both checks are needed: the first shows that no item differed, the second that the
        // script was played to its end.
        EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
        EXPECT_NE(t.find("END"), std::string::npos) << t;
    }
    std::vector<std::string> notes(int32_t number) {
        std::vector<std::string> out;
        for (const auto& m : qovt::hostMessages())
            if (m.group == kGroup && m.number == number) out.push_back(m.args);
        return out;
    }
};

// With a step of 2, rows 2 to 24 give 12 notes and 12 marks. Row 25 is left over: it gets the
// closing note "25 25" but no batch mark, and the ending zeros follow it directly.
TEST_F(PositionStreamTest, TwentyFivePositionsGoWithANoteAndABatchMarkEverySecondRow) {
    positions(25);
    std::string script = descriptionsAndMap();
    for (int i = 1; i <= 25; ++i) {
        script += row(i);
        if (i % 2 == 0) script += batchMark();
    }
    // The first zero ends the pass of ordinary positions, the second the quadratic pass, which is
    // empty here.
    script += "read i32 0\nread i32 0\n";
    run(script);
    std::vector<std::string> want;
    for (int i = 2; i <= 24; i += 2) want.push_back(std::to_string(i) + " 25");
    want.push_back("25 25");
    EXPECT_EQ(notes(141), want);
    EXPECT_EQ(pos().positionCount, 25);
}

// The batch is filled by the last row, so the mark still goes out before the two zeros, and the
// note for row 5 is not repeated at the end.
TEST_F(PositionStreamTest, FivePositionsTakeAnIntervalAndBatchOfFive) {
    positions(5);
    std::string script = descriptionsAndMap();
    for (int i = 1; i <= 5; ++i) script += row(i);
    script += batchMark() + "read i32 0\nread i32 0\n";
    run(script);
    EXPECT_EQ(notes(141), std::vector<std::string>{"5 5"});
}

TEST_F(PositionStreamTest, ARefusedAcknowledgementBeforeTheMapRelaysTheJournalsAndFails) {
    positions(2);
    std::string script = descriptionsAndMap();
    // The common script is cut just before its 8806 and given another status with a journal. The
    // 99 follows at once, so the test also proves that nothing of the map was sent after the
    // refusal.
    script = script.substr(0, script.find("write i32 8806")) +
             "write i32 8807\njournal begin\njournal line \"ERROR: no room\"\njournal end\nread i32 99\n";
    start(script);
    setupPositionXV(state.get());
    qovt::clearHostRecords();
    sendPositionDescs(state.get(), 0);
    EXPECT_EQ(sendPositionMap(state.get()), 1);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{197});
    put(99);
    const std::string t = finish();
    EXPECT_EQ(t.find("MISMATCH"), std::string::npos) << t;
}

/* ------------------------------------------------------- portfolio reader */

class PortfolioPositionTest : public PositionTest {
protected:
    std::vector<std::string> dirs;
    // Eight characters padded with blanks, plus the nul; a member because byLibref hands out its
    // address.
    char libref[9] = "PORT    ";

    void SetUp() override {
        PositionTest::SetUp();
        state->taskKind = 0;
    }
    void TearDown() override {
        // The libref is released before the directories it points to are deleted.
        xhldas2("PORT");
        for (const std::string& d : dirs) {
            const std::string cmd = "rm -rf '" + d + "'";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << d;
        }
        PositionTest::TearDown();
    }
    /* A portfolio library directory with one table per type (type, csv). */
    std::string library(const std::vector<std::pair<std::string, std::string>>& tables) {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        // Afterwards it holds the path, which is kept for teardown and returned for use as a
        // portfolio's location.
        char tmpl[] = "/tmp/twvpds-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dirs.push_back(tmpl);
        // PORT may still name the directory of an earlier call in the same test, so it is released
        // before it is assigned anew.
        xhldas2("PORT");
        EXPECT_EQ(xhlasn2("PORT", nullptr, tmpl, static_cast<int32_t>(std::strlen(tmpl)), 0, nullptr), XO_OK);
        for (const auto& [type, csv] : tables) EXPECT_TRUE(qovt::writePortfolioTable("PORT", type, csv));
        return tmpl;
    }
    void byLibref() { state->priceStmtValues.portfolioLibref = libref; }
    std::vector<std::string> quadLayout() {
        std::vector<std::string> out;
        const TwvPosVarSet& q = pos().quad;
        for (int32_t i = 0; i < q.count; ++i) out.push_back(q.info[i].name);
        return out;
    }
    /* The items of a recorded stream: "row:<first 8 bytes>", "-1", "0". */
    static std::vector<std::string> items(const WriteRecorder& rc) {
        std::vector<std::string> out;
        for (size_t i = 0; i < rc.writes.size(); ++i) {
            int32_t l = 0;
            if (rc.writes[i].size() != 4) continue;
            std::memcpy(&l, rc.writes[i].data(), 4);
            if (l > 0 && i + 1 < rc.writes.size() && static_cast<int32_t>(rc.writes[i + 1].size()) == l) {
                out.push_back(std::to_string(l) + ":" + rc.writes[++i].substr(8, 4));
            } else {
                out.push_back(std::to_string(l));
            }
        }
        return out;
    }
};

// Built once and shared, so tests copy it before adding types or portfolios. X and RATE are
// declared here but reach the layout only when a type uses them.
const FakeLoaderSpec& commonLoader() {
    static const FakeLoaderSpec spec = [] {
        FakeLoaderSpec s;
        s.instVars = {{"InstType", 2, 8}, {"InstID", 2, 8}, {"InstSource", 2, 4}, {"Holding", 1, 0},
                      {"X", 1, 0}, {"RATE", 1, 0}};
        return s;
    }();
    return spec;
}

TEST_F(PortfolioPositionTest, OrdinaryTypesOnlyGoInTheFirstPassThenTwoZeros) {
    FakeLoaderSpec spec = commonLoader();
    spec.types = {{"BOND", {}, 0}, {"SWAP", {}, 0}};
    state->riskEnv = fakeLoaderInstance(spec);
    library({{"BOND", "InstType:8,InstID:8,Holding,SOURCE:4\nBOND,B1,1,EXT\nBOND,B2,2,\n"},
             {"SWAP", "InstType:8,InstID:8\nSWAP,S1\n"}});
    byLibref();
    setupPositionXV(state.get());
    EXPECT_EQ(layout(), (std::vector<std::string>{"InstType@0:8", "InstID@8:8", "InstSource@16:4", "Holding@24:8"}));
    // No quadratic type, so no second layout. The row is InstSource at 16, Holding at 24 and the
    // end at 32, all of it common variables.
    EXPECT_EQ(pos().quad.count, 0);
    /* nothing but common variables: the leading length is the row */
    EXPECT_EQ(pos().leadingLength, pos().pos.rowLength);
    EXPECT_EQ(pos().positionCount, 3);
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    ASSERT_EQ(sendPositions(state.get()), QOV_OK);
    state->gridChannel = nullptr;
    /* N = 3: the note interval and batch size are 3 */
    EXPECT_EQ(items(rc), (std::vector<std::string>{"32:B1  ", "32:B2  ", "32:S1  ", "-1", "0", "0"}));
    /* InstSource is filled from the portfolio's SOURCE, the grid sees the name InstSource */
    EXPECT_EQ(rc.writes[1].substr(16, 4), "EXT ");
    EXPECT_EQ(rc.writes[3].substr(16, 4), "    ");
    EXPECT_EQ(pos().positionCount, 3);
    EXPECT_EQ(state->options.modeFlags & 0x200000u, 0u);
    EXPECT_EQ(state->positionReader, nullptr);
}

TEST_F(PortfolioPositionTest, ASharedVariableOfAQuadraticTypeComesFirstAndTwoRiskFactorsGiveTwelveNames) {
    FakeLoaderSpec spec = commonLoader();
    spec.types = {{"A", {{"X", 1, 8, 0, ""}, {"RATE", 1, 8, 0, ""}}, 0}, {"B", {{"RATE", 1, 8, 0, ""}}, 1}};
    state->riskEnv = fakeLoaderInstance(spec);
    library({{"A", "InstType:8,InstID:8,X,RATE\nA,A1,1,2\n"},
             {"B", "InstType:8,InstID:8,RATE,_RFNAME_1:32,_RFNAME_2:32\nB,Q1,3,R1,R2\nB,Q2,4,R1,\n"}});
    byLibref();
    setupPositionXV(state.get());
    // RATE stands before X although type A lists X first, because the quadratic type B uses RATE
    // too. The leading length of 32 covers the common variables and stops before RATE.
    EXPECT_EQ(layout(), (std::vector<std::string>{"InstType@0:8", "InstID@8:8", "InstSource@16:4", "Holding@24:8",
                                                  "RATE@32:8", "X@40:8"}));
    EXPECT_EQ(pos().leadingLength, 32);
    EXPECT_EQ(quadLayout(), (std::vector<std::string>{"InstType", "InstID", "InstSource", "Holding", "RATE",
                                                      "_GAMMATYPE", "_RFNUM", "_BASEVALUE", "_RFNAME_1", "_RFNAME_2",
                                                      "_RFVALUE_1", "_RFVALUE_2", "_DELTA_1", "_DELTA_2", "_GAMMA_1_1",
                                                      "_GAMMA_2_1", "_GAMMA_2_2"}));
    const int64_t quadLength = pos().quad.rowLength;
    // Five leading variables take 40 bytes, three numbers 24, two names 64, two values and two
    // deltas 32, and the gammas 24, in all 184. For n factors the gammas are the lower triangle,
    // n(n+1)/2, so two factors give 3 + 2 + 2 + 2 + 3 = 12 names.
    EXPECT_EQ(quadLength, 40 + 3 * 8 + 2 * 32 + 4 * 8 + 3 * 8);
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    ASSERT_EQ(sendPositions(state.get()), QOV_OK);
    state->gridChannel = nullptr;
    const std::string q = std::to_string(quadLength);
    // The batch count runs on across the passes: the 0 after A1 does not end the batch, and the -1
    // comes after the third position in all. Q2 has one risk factor but is sent at the same length
    // as Q1.
    EXPECT_EQ(items(rc), (std::vector<std::string>{"48:A1  ", "0", q + ":Q1  ", q + ":Q2  ", "-1", "0"}));
    EXPECT_EQ(state->options.modeFlags & 0x200000u, 0u);
}

TEST_F(PortfolioPositionTest, TheValueTableRereadsOrdinaryThenQuadraticPositionsOneByOne) {
    FakeLoaderSpec spec = commonLoader();
    spec.types = {{"A", {{"X", 1, 8, 0, ""}}, 0}, {"B", {{"RATE", 1, 8, 0, ""}}, 1}};
    state->riskEnv = fakeLoaderInstance(spec);
    library({{"A", "InstType:8,InstID:8,X\nA,A1,1\nA,A2,2\n"},
             {"B", "InstType:8,InstID:8,RATE,_RFNAME_1:32\nB,Q1,3,R1\n"}});
    byLibref();
    setupPositionXV(state.get());
    auto* r = static_cast<RskPdsHandle*>(state->positionReader);
    ASSERT_NE(r, nullptr);
    // The steps go in this order: open with the requests and both entry lists, set the row buffers
    // to their initial images, rewind, then read one position per call.
    ASSERT_EQ(twvpdsOpenForRead(r, pos().libref, pos().requests, pos().entries, pos().quadEntries, 1), 0);
    twvpdsInitPosBuffers(state.get());
    ASSERT_EQ(twvpdsRewind(r), 0);
    auto id = [&] { return std::string(reinterpret_cast<const char*>(pos().pos.row) + 8, 2); };
    // pass starts at a value that is no pass number, so the first result shows that the reader
    // sets it. count starts at 0 and grows over both passes.
    int32_t pass = 7, count = 0;
    std::vector<std::string> got;
    for (int32_t code = 0; (code = twvpdsReadPositionForValDS(state.get(), &pass, &count)) == 0;)
        got.push_back(std::to_string(pass) + ":" + id());
    /* the quadratic row's leading variables are copied over the position row's */
    EXPECT_EQ(got, (std::vector<std::string>{"1:A1", "1:A2", "2:Q1"}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(pass, 2);
    /* the reader is closed at the end: a further call ends at once */
    EXPECT_EQ(twvpdsReadPositionForValDS(state.get(), &pass, &count), RSKPDS_FATAL);
    EXPECT_EQ(count, 3);

    /* without a reader the calls with a result give 3, the others do nothing */
    state->positionReader = nullptr;
    pass = 1;
    count = 0;
    EXPECT_EQ(twvpdsReadPositionForValDS(state.get(), &pass, &count), 3);
    EXPECT_EQ(count, 0);
    RskPdsRequest* found = nullptr;
    int32_t n = -1, rf = -1;
    EXPECT_EQ(twvpdsGetInstTypes(nullptr, "PORT    ", pos().requests, &found, &n, &rf, 0), 3);
    // The outputs are left as they were when there is no reader, here the -1 set above.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(twvpdsOpenForRead(nullptr, "PORT    ", nullptr, nullptr, nullptr, 1), 3);
    EXPECT_EQ(twvpdsRead(nullptr, 0, 1, 1), 3);
    EXPECT_EQ(twvpdsRewind(nullptr), 3);
    twvpdsClose(nullptr);
    twvpdsFini(r);
}

TEST_F(PortfolioPositionTest, EveryTypeQuadraticSetsTheQuadraticOnlyMode) {
    FakeLoaderSpec spec = commonLoader();
    spec.types = {{"B", {{"RATE", 1, 8, 0, ""}}, 1}};
    state->riskEnv = fakeLoaderInstance(spec);
    library({{"B", "InstType:8,InstID:8,_RFNAME_1:32\nB,Q1,R1\n"}});
    byLibref();
    setupPositionXV(state.get());
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    ASSERT_EQ(sendPositions(state.get()), QOV_OK);
    state->gridChannel = nullptr;
    // The bit is looked at after the send. One ordinary type among the requests leaves it clear,
    // as the mixed cases above show.
    EXPECT_EQ(state->options.modeFlags & 0x200000u, 0x200000u);
}

TEST_F(PortfolioPositionTest, TwoPortfoliosSharingATypeAreRequestedOnceAndReadPassByPass) {
    FakeLoaderSpec spec = commonLoader();
    spec.types = {{"BOND", {}, 0}, {"SENS", {}, 1}};
    const std::string d1 = library({{"BOND", "InstType:8,InstID:8\nBOND,P1B1\nBOND,P1B2\n"}});
    const std::string d2 = library({{"BOND", "InstType:8,InstID:8\nBOND,P2B1\n"},
                                    {"SENS", "InstType:8,InstID:8,_RFNAME_1:32\nSENS,P2Q1,R\n"}});
    // With PORT released, set-up has to reach the tables through the portfolio paths. The names in
    // the statement differ in case from the environment's and must still be found.
    xhldas2("PORT");
    spec.portfolios = {{"First", d1}, {"second", d2}};
    state->riskEnv = fakeLoaderInstance(spec);
    char first[] = "FIRST", second[] = "Second";
    char* names[] = {first, second};
    state->priceStmtValues.portfolioName = names;
    state->priceStmtValues.portfolioCount = 2;
    qovt::clearHostRecords();
    setupPositionXV(state.get());
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), (std::vector<int32_t>{131, 131}));
    EXPECT_EQ(state->options.modeFlags & 0x4u, 0x4u);
    EXPECT_EQ(pos().positionCount, 4);
    ASSERT_NE(pos().requests, nullptr);
    EXPECT_EQ(pos().requests->positionCount, 2);   /* the first portfolio's count */
    // The list has two requests, one for each type: BOND appears once though both portfolios hold
    // it. The total of 4 is made up of two, one and one rows.
    ASSERT_NE(pos().requests->next, nullptr);
    EXPECT_EQ(pos().requests->next->next, nullptr);
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    ASSERT_EQ(sendPositions(state.get()), QOV_OK);
    state->gridChannel = nullptr;
    const std::string q = std::to_string(pos().quad.rowLength);
    // BOND is read from both portfolios before any SENS row goes out, so the passes follow the
    // kind of type and not the portfolio. The fourth row fills the batch and brings the -1.
    EXPECT_EQ(items(rc), (std::vector<std::string>{"32:P1B1", "32:P1B2", "32:P2B1", "0", q + ":P2Q1", "-1", "0"}));
}

TEST_F(PortfolioPositionTest, OmittedTypesAreReportedAndNotRead) {
    FakeLoaderSpec spec = commonLoader();
    // The extra 1 marks OLD as omitted; BOND has the same entry without it.
    spec.types = {{"BOND", {}, 0}, {"OLD", {}, 0, 1}};
    state->riskEnv = fakeLoaderInstance(spec);
    library({{"BOND", "InstType:8,InstID:8\nBOND,B1\n"}, {"OLD", "InstType:8,InstID:8\nOLD,O1\nOLD,O2\n"}});
    byLibref();
    qovt::clearHostRecords();
    setupPositionXV(state.get());
    const auto msgs = qovt::hostMessages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().number, 460);
    EXPECT_EQ(msgs.back().args, "2 1");
    WriteRecorder rc;
    state->gridChannel = &rc.rec;
    ASSERT_EQ(sendPositions(state.get()), QOV_OK);
    state->gridChannel = nullptr;
    // Neither O1 nor O2 is in the stream, and the single row ends without a batch mark.
    EXPECT_EQ(items(rc), (std::vector<std::string>{"32:B1  ", "0", "0"}));
}

TEST_F(PortfolioPositionTest, AnUnknownPortfolioNameEndsTheRun) {
    FakeLoaderSpec spec = commonLoader();
    spec.types = {{"BOND", {}, 0}};
    // The path need not exist, because the run ends when the name is not found, with 126 as the
    // only message of the group.
    spec.portfolios = {{"Known", "/nonexistent"}};
    state->riskEnv = fakeLoaderInstance(spec);
    char name[] = "Unknown";
    char* names[] = {name};
    state->priceStmtValues.portfolioName = names;
    state->priceStmtValues.portfolioCount = 1;
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { setupPositionXV(state.get()); }), 3000);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup), std::vector<int32_t>{126});
}

}  // namespace
