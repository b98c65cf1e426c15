/*
** The per-thread diagnostic logs: the record each writer leaves, rotation
** of the thread files at the threshold, the node log shared by threads
** under its lock, and when the set-up makes logs at all.
*/
#include "grid/node/qovtwvdebugthread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Holds the directory of one test or case and also ends the logs. It must outlive the logs and the
// parameters that point at its path.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/ostrel_dbgthd_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d != nullptr ? d : "";
    }
    ~TempDir() {
        // The logs end before their directory goes. This also sets the global pointer back to
        // null; otherwise the next qovtwvDebugThreadInit would return early and keep the old
        // names.
        qovtwvDebugThreadTerm();
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The marker keeps a missing file apart from an empty one: records accepts empty text as no
    // records but rejects this.
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The fields not set here stay 0, which means grid mode, not the General, and no journal echo.
// directory borrows the characters of dir, so dir must live until the set-up has built its names.
DebugThreadParams params(const std::string& dir, int32_t threshold, int32_t threads, int32_t nodeLog) {
    DebugThreadParams p{};
    p.debugThread = 1;
    p.threshold = threshold;
    p.nodeLog = nodeLog;
    p.directory = dir.c_str();
    p.jobText = "J17";
    p.threads = threads;
    p.rank = 2;
    return p;
}

/* one position on a thread: its two records and the count */
void price(int32_t thread, int32_t k) {
    const std::string id = "P" + std::to_string(k);
    qovtwvDebugThreadInstInfo_helper(__FILE__, __LINE__, nullptr, thread, id.c_str(), static_cast<int32_t>(id.size()),
                                     "BOND", 4, nullptr, 0, 1, "Started");
    qovtwvDebugThreadInstInfo_helper(__FILE__, __LINE__, nullptr, thread, id.c_str(), static_cast<int32_t>(id.size()),
                                     "BOND", 4, nullptr, 0, 1, "Finished");
    // Counted once, after both records, so that a rotation in a thread file falls between
    // positions.
    qovtwvDebugThreadBumpCount(thread);
}

/* the records of a file, each checked against the instrument record's form; -1 when one is not */
const std::regex kRecord("\n\nDate/Time: \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d[+-]\\d{4}\nThreadId: (\\d+)\nInstType: BOND\n"
                         "InstId: P(\\d+)\nBasecase\nInfo: (Started|Finished)\n");

struct Rec {
    int thread;
    int position;
    std::string info;
};

// Returns false at the first bytes that do not form a record, with the records before them already
// in out. Empty text is valid and gives none.
bool records(const std::string& text, std::vector<Rec>* out) {
    out->clear();
    auto it = text.cbegin();
    std::smatch m;
    while (it != text.cend()) {
        // match_continuous ties the match to the current position. Without it the search would
        // skip over torn or foreign bytes and miss records that threads had mixed up.
        if (!std::regex_search(it, text.cend(), m, kRecord, std::regex_constants::match_continuous)) return false;
        out->push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
        // The next record must start exactly where this one ended.
        it = m[0].second;
    }
    return true;
}

TEST(DebugThreadLogs, EachThreadFileRotatesAtTheThresholdAndThePreviousFileIsReplaced) {
    struct Case {
        int32_t threshold;
        int32_t current;   /* positions in the current file after 7 */
        int32_t previous;  /* positions in the previous file (-1: none) */
    };
    // With a threshold of 3, rotations come before positions 4 and 7, so the current file holds 7
    // and the previous one 4 to 6. With 1, each position from 2 on rotates and leaves 7 and 6.
    // With 7, the count reaches the limit only after the last position, and no record follows to
    // rotate the file. Neither 0 nor -2 rotates.
    const Case cases[] = {{3, 1, 3}, {1, 1, 1}, {0, 7, -1}, {-2, 7, -1}, {7, 7, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        TempDir dir;
        const std::string base = dir.path + "/qovtwv_debugthread_J17_W2_T";
        // Only thread 0 gets an old previous file. A rotation has to replace it, and a run without
        // rotation has to leave it alone.
        std::ofstream(base + "0_previous") << "stale";
        DebugThreadParams p = params(dir.path, c.threshold, 2, 0);
        int32_t on = 0;
        ASSERT_EQ(qovtwvDebugThreadInit(&p, &on), QOV_OK);
        ASSERT_EQ(on, 1);
        EXPECT_EQ(qovtwvDebugThreadLogName(-1), nullptr);
        EXPECT_EQ(std::string(qovtwvDebugThreadLogName(1)), base + "1_current");
        EXPECT_EQ(qovtwvDebugThreadLogName(2), nullptr);
        // Both threads' numbers are served in turn from one real thread, which shows that each
        // entry counts and rotates by itself.
        for (int32_t k = 1; k <= 7; ++k)
            for (int32_t t = 0; t < 2; ++t) price(t, k);
        for (int32_t t = 0; t < 2; ++t) {
            const std::string stem = base + std::to_string(t);
            std::vector<Rec> cur, prev;
            ASSERT_TRUE(records(slurp(stem + "_current"), &cur)) << slurp(stem + "_current");
            // Two records for each position, Started and Finished.
            ASSERT_EQ(cur.size(), 2u * c.current);
            EXPECT_EQ(cur.back().position, 7);
            // The current file holds the last positions without a gap: one position starts at 7,
            // seven start at 1.
            EXPECT_EQ(cur.front().position, 8 - c.current);
            for (size_t i = 0; i < cur.size(); ++i) {
                EXPECT_EQ(cur[i].thread, t);
                EXPECT_EQ(cur[i].info, i % 2 == 0 ? "Started" : "Finished");
            }
            if (c.previous < 0) {
                EXPECT_EQ(exists(stem + "_previous"), t == 0);  /* only the stale one, untouched */
                continue;
            }
            ASSERT_TRUE(records(slurp(stem + "_previous"), &prev)) << slurp(stem + "_previous");
            ASSERT_EQ(prev.size(), 2u * c.previous);
            // The previous file ends right before the current one begins: with a threshold of 3
            // that is position 6.
            EXPECT_EQ(prev.back().position, 7 - c.current);
        }
    }
}

TEST(DebugThreadLogs, TheNodeLogStartsEmptyAndTakesEveryThreadsRecordsWhole) {
    TempDir dir;
    const std::string node = dir.path + "/qovtwv_debugthread_J17_W2_current";
    std::ofstream(node) << "left from an earlier run";
    const int32_t threads = 4, positions = 300;
    // The node limit becomes 1000 * 100 * 4 = 400000, far above the 1200 counts made here, and 300
    // counts stay below each thread's 1000. Nothing rotates, so all records remain in the current
    // files.
    DebugThreadParams p = params(dir.path, 1000, threads, 1);
    int32_t on = 0;
    ASSERT_EQ(qovtwvDebugThreadInit(&p, &on), QOV_OK);
    EXPECT_EQ(std::string(qovtwvDebugThreadLogName(-1)), node);
    // The set-up removes the leftover file, and the node log comes into being with the first
    // record.
    EXPECT_FALSE(exists(node));
    std::vector<std::thread> pool;
    // Each real thread uses its own thread number, as the entries without a lock require.
    for (int32_t t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int32_t k = 1; k <= positions; ++k) price(t, k);
        });
    // The files are read only after all writers have ended.
    for (std::thread& th : pool) th.join();
    std::vector<Rec> all;
    // Records of different threads may alternate in any order, but each must be whole, since the
    // lock covers the open, the write and the close.
    ASSERT_TRUE(records(slurp(node), &all));
    ASSERT_EQ(all.size(), 2u * threads * positions);
    /* per thread the records come in order: Started and Finished of 1, 2, ... */
    std::vector<int32_t> next(threads, 0);
    for (const Rec& r : all) {
        ASSERT_GE(r.thread, 0);
        ASSERT_LT(r.thread, threads);
        // n is the thread's record number from 0: records 0 and 1 belong to position 1, records 2
        // and 3 to position 2.
        const int32_t n = next[r.thread]++;
        EXPECT_EQ(r.position, n / 2 + 1);
        EXPECT_EQ(r.info, n % 2 == 0 ? "Started" : "Finished");
    }
    for (int32_t t = 0; t < threads; ++t) {
        std::vector<Rec> own;
        ASSERT_TRUE(records(slurp(qovtwvDebugThreadLogName(t)), &own));
        EXPECT_EQ(own.size(), 2u * positions);
    }
}

TEST(DebugThreadLogs, TheRecordNamesTheBaseCaseTheScenarioOrNeither) {
    TempDir dir;
    DebugThreadParams p = params(dir.path, 0, 1, 0);
    int32_t on = 0;
    ASSERT_EQ(qovtwvDebugThreadInit(&p, &on), QOV_OK);
    // Longer than the 32 characters a record keeps of a scenario name.
    const std::string longName(60, 'S');
    qovtwvDebugThreadInstInfo_helper("f", 1, nullptr, 0, "ID 1", 4, "SWAP", 4, "UP", 2, 0, "Started");
    qovtwvDebugThreadInstInfo_helper("f", 1, nullptr, 0, "ID 1", 4, "SWAP", 4, longName.c_str(), 60, 0, "Finished");
    // Neither base case nor scenario: the line for it stays in the record but is empty.
    qovtwvDebugThreadInstInfo_helper("f", 1, nullptr, 0, "ID 1", 4, "SWAP", 4, nullptr, 0, 0, "Finished");
    // Without a thread the record could go only to the journal, which is null here, so the
    // expected text has no trace of it.
    qovtwvDebugThreadInstInfo_helper("f", 1, nullptr, -1, "ID 1", 4, "SWAP", 4, nullptr, 0, 1, "Started");  /* no file */
    qovtwvDebugThread_helper("here.cpp", 42, nullptr, 0, "frame 1\nframe 2\n");
    // The time differs from run to run, so it is replaced by a fixed letter and the rest can be
    // compared byte for byte.
    const std::string text = std::regex_replace(slurp(qovtwvDebugThreadLogName(0)),
                                                std::regex("Date/Time: [^\n]*\n"), "Date/Time: D\n");
    // The file and line given to the instrument records do not appear in them; only the traceback
    // record shows its own.
    EXPECT_EQ(text, "\n\nDate/Time: D\nThreadId: 0\nInstType: SWAP\nInstId: ID 1\nScenName: UP\nInfo: Started\n"
                    "\n\nDate/Time: D\nThreadId: 0\nInstType: SWAP\nInstId: ID 1\nScenName: " +
                        std::string(32, 'S') +
                        "\nInfo: Finished\n"
                        "\n\nDate/Time: D\nThreadId: 0\nInstType: SWAP\nInstId: ID 1\n\nInfo: Finished\n"
                        "\n\nDate/Time: D\nFile: here.cpp\nLine: 42\nThreadId: 0\nTraceback:\nframe 1\nframe 2\n");
}

TEST(DebugThreadLogs, WithoutTheSwitchOnlyTheGridSettingSetsThemUp) {
    struct Case {
        int32_t debugThread, settingOn, oneProcess, enabled;
    };
    // The third case has the setting on in one-process mode, where it does not count, so the logs
    // stay off. The last two show that the switch is enough in either mode.
    const Case cases[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {1, 0, 1, 1}, {1, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.debugThread << c.settingOn << c.oneProcess);
        // Made anew for each case, as its destructor ends the logs and lets the next set-up take
        // effect.
        TempDir dir;
        DebugThreadParams p = params(dir.path, 5, 1, 0);
        p.debugThread = c.debugThread;
        p.settingOn = c.settingOn;
        p.oneProcess = c.oneProcess;
        // Given in every case, but expected only in the one-process names.
        p.instanceText = "ab12cd";
        // Starts at a value the set-up does not produce, so the check also proves that it is
        // written when the logs stay off.
        int32_t on = -1;
        ASSERT_EQ(qovtwvDebugThreadInit(&p, &on), QOV_OK);
        EXPECT_EQ(on, c.enabled);
        EXPECT_EQ(qovTwvDebugThread != nullptr, c.enabled == 1);
        if (c.enabled == 1)
            EXPECT_EQ(std::string(qovtwvDebugThreadLogName(0)),
                      dir.path + (c.oneProcess != 0 ? "/qovtwv_debugthread_J17_ab12cd_W2_T0_current"
                                                    : "/qovtwv_debugthread_J17_W2_T0_current"));
        else
            EXPECT_EQ(qovtwvDebugThreadLogName(0), nullptr);
    }
}

}  // namespace
