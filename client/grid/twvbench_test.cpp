/*
** Tests of the benchmark tables: the statement's checks and numbering, the
** exchange with the scripted General (a benchmark the grid takes nothing
** of leaves the data stream and later counts, the result layout is kept),
** and an answer that cannot be read.
*/
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/front/morvane.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvgrid.h"
#include "testlib/frontfixture.h"

namespace {

// Each test gets a library BM in a directory below WORK's own path, with one table, bench, of two
// rows. The helpers run parsed statements and then read the entries straight from
// state->benchmarks.
class BenchTest : public FrontTest {
protected:
    void SetUp() override {
        FrontTest::SetUp();
        XoLibInfo work{};
        // The libref field is filled as eight blank-padded characters, without a terminator.
        std::memcpy(work.libref, "WORK    ", 8);
        ASSERT_EQ(xhlinf2(&work), XO_OK);
        const std::string dir = std::string(work.path, static_cast<size_t>(work.pathLen)) + "/bm";
        mkdir(dir.c_str(), 0700);
        ASSERT_GE(xhlasn2("BM", nullptr, dir.c_str(), static_cast<int32_t>(dir.size()), 0, nullptr), 0);
        writeLibTable("BM", "bench", {{"Node", 4}, {"Value", 0}}, {{std::string("A"), 1.0}, {std::string("B"), 2.0}});
    }
    void TearDown() override {
        // Entries whose rows were never sent still hold open tables, so these are closed while BM
        // is still assigned and the state still exists.
        TwvCloseBenchTables(state.get());
        xhldas2("BM");
        FrontTest::TearDown();
    }
    /* Interpret every BENCHMARKS statement of program in a run of kind; the step's code. */
    int32_t statements(int32_t kind, const std::string& program) {
        // The text parsed is the same for all kinds of run; the kind under test is set by hand
        // afterwards. The selected statements share one step, so one that ends the step keeps
        // those after it from running.
        std::vector<QovpStmtNode*> nodes = parse("TASK=PRICE; " + program);
        state->taskKind = kind;
        return step([&] {
            for (QovpStmtNode* n : nodes)
                if (std::strncmp(n->keyword, "BENCHMARKS", 10) == 0) TwvBenchStmt(state.get(), n, 0);
        });
    }
    std::vector<TwvBenchEntry*> entries() {
        std::vector<TwvBenchEntry*> out;
        for (auto* e = static_cast<TwvBenchEntry*>(state->benchmarks.head); e != nullptr; e = e->next)
            out.push_back(e);
        return out;
    }
    bool noted(int32_t number) {
        for (int32_t n : notes())
            if (n == number) return true;
        return false;
    }
};

TEST_F(BenchTest, TheStatementTakesItsTableOnlyInRunsThatPriceAndNumbersTheEntries) {
    // Refusing the statement in a query run is a note, not an abort: the step still runs through
    // with -1, and neither an entry nor the present flag is left behind.
    EXPECT_EQ(statements(TWV_TASK_QUERY, "BENCHMARKS DATA=bm.bench;"), -1);
    EXPECT_TRUE(noted(96));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(state->options.benchmarksPresent, 0);

    EXPECT_EQ(statements(TWV_TASK_PRICE,
                         "BENCHMARKS DATA=bm.bench ROLLUP=REGULAR; BENCHMARKS DATA=bm.bench HIERARCHY=YES "
                         "ROLLUP=REGULAR; BENCHMARKS DATA=bm.nosuch; BENCHMARKS DATA=bm.bench;"),
              -1);
    EXPECT_TRUE(noted(930));
    EXPECT_TRUE(noted(2027));
    const std::vector<TwvBenchEntry*> e = entries();
    ASSERT_EQ(e.size(), 3u);
    // The table that does not exist takes no number, so the fourth statement gets index 2 and the
    // numbering has no gap.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(e[static_cast<size_t>(i)]->table.index, i);
    // ROLLUP=REGULAR counts only together with a hierarchy: the first statement has none and ends
    // with 0, the second keeps its 1.
    EXPECT_EQ(e[0]->rollup, 0);
    EXPECT_EQ(e[1]->hierarchy, 1);
    EXPECT_EQ(e[1]->rollup, 1);
    EXPECT_EQ(state->benchmarks.count, 3);
    EXPECT_EQ(state->options.benchmarksPresent, 1);

    // An unknown hierarchy name ends the step with a code, whereas the missing table above let the
    // following statement run.
    EXPECT_EQ(statements(TWV_TASK_PRICE, "BENCHMARKS DATA=bm.bench HIERARCHIES=(nosuch);"), TWV_RC_INVALID);
    EXPECT_TRUE(noted(240));
}

/* The General's reads of an entry's head and location, and of the bench table's column block. */
std::string entryReads(int32_t index, bool columns) {
    Bytes b;
    b.i32(0).i32(0).i32(index).i32(0).i32(5).text("BENCH");
    if (columns) {
        // Names fill 32 bytes with trailing zeros. Node is 4 wide at offset 0, yet Value starts at
        // 8, which keeps the double aligned.
        auto info = [&](const std::string& name, uint8_t kind, int32_t width, int32_t offset) {
            std::string n = name;
            n.resize(32, '\0');
            b.text(n).raw(&kind, 1).i32(width).i32(offset).i32(0).i32(0).i32(0).i32(0);
        };
        b.i32(2);
        info("Node", 0, 4, 0);
        info("Value", 1, 8, 8);
    }
    b.i32(0);   /* no hierarchies */
    return "read bytes " + std::to_string(b.s.size()) + " " + hexOf(b.s) + "\n";
}

TEST_F(BenchTest, TheGridsAnswersKeepTheResultLayoutAndDropABenchmarkItTakesNothingOf) {
    ASSERT_EQ(statements(TWV_TASK_PRICE, "BENCHMARKS DATA=bm.bench; BENCHMARKS DATA=bm.bench;"), -1);
    std::string name1 = "BM_VALUE";
    name1.resize(32, '\0');
    std::string name2 = "BM_NODE";
    name2.resize(32, '\0');
    // Script reads are what the client sends, writes what it gets back. The grid answers each
    // entry with its column count, here 3 and then 0, and after both entries with the 2 columns of
    // the result layout.
    std::string script = "read i32 2\n" + entryReads(0, true) + "write i32 3\n" + entryReads(1, true) +
                         "write i32 0\nwrite i32 2\n";
    script += "write bytes 32 " + hexOf(name1) + "\nwrite bytes 1 01\nwrite i32 8\nwrite i32 0\nwrite i32 0\n";
    script += "write bytes 32 " + hexOf(name2) + "\nwrite bytes 1 00\nwrite i32 5\nwrite i32 8\nwrite i32 0\n";
    script += "journal begin\njournal end\n";
    /* only the first benchmark's rows, with their count */
    Bytes rows;
    rows.i32(2).i32(0x06000008).i32(0x05000000).i32(0).i32(2);
    for (const char* node : {"A", "B"}) {
        std::string cell = node;
        cell.resize(4, ' ');
        cell.resize(8, '\0');
        // A row goes out behind its length: 8 bytes of node cell and 8 of the double make 16. The
        // cell is blank-padded to the column's width of 4, then zero-filled to 8.
        rows.i32(16).text(cell).f64(node[0] == 'A' ? 1.0 : 2.0);
    }
    rows.i32(0);
    script += "read bytes " + std::to_string(rows.s.size()) + " " + hexOf(rows.s) + "\n";
    start(script);
    int32_t info = -5, data = -5;
    // Both calls share one script because the second depends on what the first left: rows sent for
    // the refused benchmark would not match the script.
    EXPECT_EQ(step([&] {
                  info = TwvSendBenchInfo(state.get());
                  data = TwvSendBenchData(state.get());
              }),
              -1);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(data, 0);
    expectPlayed(finish());
    const std::vector<TwvBenchEntry*> e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->gridColumns, 3);
    // The refused entry stays in the list, so two are still found, but it is no longer present and
    // has lost its number.
    EXPECT_EQ(e[1]->table.present, 0);
    EXPECT_EQ(e[1]->table.index, -1);
    const RgrdBenchmarks& b = state->benchmarks;
    ASSERT_EQ(b.resultColumns, 2);
    EXPECT_EQ(std::string(b.resultDescs[1].name), "BM_NODE");
    EXPECT_EQ(b.resultMap[0], 0x05000000u);
    EXPECT_EQ(b.resultMap[1], 0x06000008u);
    EXPECT_EQ(b.resultMap[2], 0u);
    // The 8-byte value and the 5-character node end at 13, which is rounded up to 16.
    EXPECT_EQ(b.resultRowLength, 16);

    /* a later exchange counts only the benchmark still present; an answer that cannot be read refuses it */
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    EXPECT_EQ(step([&] { info = TwvSendBenchInfo(state.get()); }), -1);
    // The recorder is local to this test, so the channel is taken out of the state before it goes
    // away.
    state->gridChannel = nullptr;
    EXPECT_EQ(info, static_cast<int32_t>(0x803FC009u));
    ASSERT_FALSE(rec.writes.empty());
    int32_t present = 0;
    std::memcpy(&present, rec.writes[0].data(), 4);
    EXPECT_EQ(present, 1);
}

}  // namespace
