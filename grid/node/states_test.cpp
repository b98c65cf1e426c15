/*
** States-only PRICE runs in one-process mode: the scripted client drives
** the General of ostrel, loaded by name; the states come back after 8804
** and the Captain's market-state slice holds them. Refused streams end
** both nodes within the bounds of every read.
*/
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "grid/node/runharness.h"
#include "grid/node/scripted_store.h"
#include "grid/node/statesrun.h"
#include "montestore.h"

namespace {

using ostrelt::extConfig;
using ostrelt::SoloRun;
using ostrelt::StatesBack;
using ostrelt::StatesRun;

/* A private directory, emptied and removed at the end. */
struct TempDir {
    // Empty when the directory could not be made; the destructor then removes nothing.
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/ostrel-states-XXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir() {
        if (path.empty()) return;
        // A recursive removal is needed because trace and model files stay behind, while slices
        // are deleted on reading. A failure to remove is ignored.
        const std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) return;
    }
};

/* History rows of 4 risk factors, the last a linear combination of the first two. */
std::vector<std::vector<double>> history(int32_t m) {
    std::vector<std::vector<double>> rows;
    for (int32_t k = 0; k < m; ++k) {
        // Row 0 is {0, 1, 0, -3}. The dependent fourth column makes the covariance singular, so
        // the method 6 and 10 runs also cover a matrix without full rank.
        const double a = std::sin(1.1 * k), b = std::cos(0.3 * k) + 0.05 * k, c = std::sin(0.21 * k * k);
        rows.push_back({a, b, c, a - 3 * b});
    }
    return rows;
}

struct Outcome {
    StatesBack back;
    std::string transcript;
    // Both stay -1 when the run never started, which differs from the 1 that the refusal tests
    // expect of a node that ended in error.
    int32_t general = -1, captain = -1;
};

// Runs the script against a General and one Captain in this process, on a kernel of its own, so
// one run's settings do not reach the next. readMs is the bound handed to SoloRun, which the
// refusal tests shorten.
Outcome runSolo(const StatesRun& r, int64_t readMs = 30000, const std::string& traceDir = std::string()) {
    qovt::Kernel k(extConfig());
    // The trace directory is set on the kernel before the run is built and started on it.
    if (!traceDir.empty()) qovh_set_text(k.h, "OSENV.OSTREL_PROTOCOL_TRACE", traceDir.c_str());
    SoloRun run(k, readMs);
    Outcome out;
    if (run.ch == nullptr || run.start() != QOV_OK) return out;
    ostrelt::ScriptedClient client(run.ch);
    ostrelt::runStatesOnly(client, 1, false, r, &out.back);
    // finish fills in both node results, whatever point the script reached, so a refused stream is
    // reported as well.
    run.finish(&out.general, &out.captain);
    out.transcript = client.transcript();
    return out;
}

/* What the delta-normal analysis of a run's project sets. */
struct DeltaNormalDesc {
    // With these defaults a factor of base 100 shifts by max(0.1 * 100, 1e-4) = 10. The kept file
    // deltanormal.store is built from them, so changing one means writing that file anew.
    double epsilon = 0.1, lower = 1e-4;
    double moreDate = 0;                              /* the analysis' second date (0: the base date) */
    int32_t intervalCode = 25;                        /* DAY */
};

/* The empty runs' store whose one project (the current one) has the delta-normal analysis DN of d. */
std::string deltaNormalStore(QOVHandle* h, const DeltaNormalDesc& d) {
    // Starting from the empty runs' store keeps its other parts identical; just the analyses and
    // the project are exchanged.
    qovt::StoreNode root = ostrelt::emptyRunStore(h);
    const int32_t v = qovt::VersionDesc{}.version;
    qovt::AnalysisDesc a;
    a.name = "DN";
    a.kind = 10;
    a.epsilon = d.epsilon;
    a.horizonLower = d.lower;
    a.dn1 = d.moreDate;
    a.interval[1] = d.intervalCode;
    qovt::ProjectDesc p;
    p.name = "PRICING";
    // The project refers to its analysis by name, so this must match the name written to ANALYSES
    // below.
    p.analyses = {a.name};
    qovt::StoreNode project;
    qovt::addProject(project, 0, p, v);
    // The loop variable is a reference because the nodes are replaced inside root, which is what
    // storeImage writes out.
    for (qovt::StoreNode& c : root.children) {
        if (c.name == L"ANALYSES") c.bytes = qovt::writeAnalyses({a}, v).bytes;
        if (c.name == L"PROJSTORE_0") c = project.children[0];
    }
    const std::vector<uint8_t> image = qovt::storeImage(h, root);
    return std::string(image.begin(), image.end());
}

/* Steps in the order the node's transfers first name them. */
std::vector<int32_t> stepsOf(const std::string& trace) {
    std::vector<int32_t> steps;
    for (const ostrelt::TraceItem& t : ostrelt::readTrace(trace))
        if (steps.empty() || steps.back() != t.step) steps.push_back(t.step);
    return steps;
}

// Checks one run from three sides: the step order in the General's trace, what the client read
// back, and the slice the Captain left in the work path.
TEST(StatesOnly, AMethod6RunTakesItsStepsInOrderAndTheSliceHoldsItsStates) {
    TempDir work, trace;
    ASSERT_FALSE(work.path.empty());
    StatesRun r;
    r.history = history(30);
    r.workPath = work.path + "/";
    const Outcome o = runSolo(r, 30000, trace.path);
    ASSERT_EQ(o.general, 0) << o.transcript;
    ASSERT_EQ(o.captain, 0);
    /* after the start (before step 0, then step 0) */
    const std::vector<int32_t> steps = stepsOf(trace.path + "/trace_0.txt");
    // Guards the iterator two places past the beginning on the next line.
    ASSERT_GE(steps.size(), 2u);
    // Step 4 stands between the history rows and step 32 although the client's script has nothing
    // to send or read for it.
    EXPECT_EQ(std::vector<int32_t>(steps.begin() + 2, steps.end()), (std::vector<int32_t>{7, 8, 1, 19, 2, 23, 20, 3, 4, 32}));
    EXPECT_EQ(ostrelt::checkTracePairs(trace.path, 2), "");
    ASSERT_TRUE(o.back.got);
    // The word announcing the states still comes, but with an empty base record and no state
    // records after it.
    EXPECT_EQ(o.back.baseBytes, 0) << "no state descriptions: nothing to send";
    EXPECT_TRUE(o.back.records.empty());
    std::vector<std::vector<double>> bases;
    const auto slice = ostrelt::readStateSlices(work.path, &bases);
    // One Captain leaves one slice file, hence one base record: {0, 0, 100, 200, 300, 400}.
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0], ostrelt::baseRow(4));
    ASSERT_EQ(slice.size(), 10u) << "5 states at 2 horizons";
    std::set<double> moved;
    for (const auto& [key, st] : slice) {
        EXPECT_TRUE(key.second == 1 || key.second == 2) << "the horizon values";
        // The first two values are the state number and the horizon, so factor k is at 2 + k.
        // Subtracting its base leaves the pure movement, which can be compared across factors.
        for (int32_t k = 0; k < 4; ++k) moved.insert(st.values[2 + static_cast<size_t>(k)] - 100.0 * (k + 1));
    }
    EXPECT_EQ(slice.begin()->first.first, 1) << "states are numbered from 1";
    // 10 records of 4 factors give 40 movements. If the 5 states shared their draws there would be
    // at most 8 distinct ones, and unmoved states would give a single 0.
    EXPECT_GT(moved.size(), 30u) << "every state moved by its own draws";
}

/*
** A Monte Carlo store whose model moves factor RFk by k t + _REP_ / 1000
** at step t, over the interval NONE (the solve date is the step).
*/
std::string stepModelImage(QOVHandle* h, const std::string& dir) {
    qovt::MonteModelSpec spec;
    spec.names = {"RF1", "RF2", "RF3", "RF4"};
    spec.means = {0, 0, 0, 0};
    // The identity as a lower triangle by rows. The model text uses no random draw, so the states
    // can be computed exactly.
    spec.cov = {1, 0, 1, 0, 0, 1, 0, 0, 0, 1};
    spec.code = 0;
    spec.unit = -1;
    spec.texts = {
        "method STEP;\n  RF1 = RF1 + 1 * _T_ + _REP_ / 1000; RF2 = RF2 + 2 * _T_ + _REP_ / 1000;\n"
        "  RF3 = RF3 + 3 * _T_ + _REP_ / 1000; RF4 = RF4 + 4 * _T_ + _REP_ / 1000;\nendmethod;\n"};
    // The file is left in dir, whose owner removes it; an empty string reports a failed write.
    if (qovt::writeMonteModel(h, dir + "/m.qoveitem", spec) != 0) return "";
    return qovt::fileBytes(dir + "/m.qoveitem");
}

// The two methods have states that can be worked out by hand, so the records are checked against
// formulas rather than against another run.
TEST(StatesOnly, DeltaNormalAndMonteCarloStatesComeBackWithTheirDescriptions) {
    TempDir dir;
    qovt::Kernel kernel(extConfig());
    const std::string model = stepModelImage(kernel.h, dir.path);
    ASSERT_FALSE(model.empty());
    for (int32_t method : {10, 7}) {
        SCOPED_TRACE("method " + std::to_string(method));
        StatesRun r;
        r.method = method;
        r.history = history(method == 7 ? 3 : 30);
        r.describe = true;
        r.threads = 2;
        r.model = model;
        const Outcome o = runSolo(r);
        ASSERT_EQ(o.general, 0) << o.transcript;
        EXPECT_EQ(o.captain, 0);
        ASSERT_TRUE(o.back.got);
        EXPECT_EQ(o.back.base, ostrelt::baseRow(4));
        ASSERT_EQ(o.back.records.size(), 10u);
        // 6 doubles: the state number, the horizon and the 4 factors.
        EXPECT_EQ(o.back.recordBytes, 48);
        for (size_t i = 0; i < o.back.records.size(); ++i) {
            const std::vector<double>& rec = o.back.records[i];
            // Records run through the horizons fastest: record 5 is state index 2 at horizon index
            // 1.
            const int32_t s = static_cast<int32_t>(i / 2), h = static_cast<int32_t>(i % 2);
            /* delta-normal states live on the first horizon: the base with one factor moved by 10% */
            if (method == 10 && h == 1) {
                EXPECT_EQ(rec, std::vector<double>(6, 0.0)) << "state " << s;
                continue;
            }
            EXPECT_EQ(rec[0], s + 1);
            EXPECT_EQ(rec[1], r.horizons[static_cast<size_t>(h)]);
            for (int32_t k = 0; k < 4; ++k) {
                double want = 100.0 * (k + 1);
                // State index 3 moves factor index 1 down, from 200 to 180; state index 4 moves
                // factor index 2 up, from 300 to 330.
                if (method == 10 && k == s / 2) want += ((s + 1) % 2 != 0 ? 10.0 : -10.0) * (k + 1);
                /* the model's steps 1 .. t, each adding (k + 1) t' and the replication over 1000 */
                const double t = r.horizons[static_cast<size_t>(h)];
                // For state index 2, horizon 2 and factor index 1 the steps add 2 * (1 + 2) = 6
                // and the replication adds 2 * 3 / 1000, so 200 becomes 206.006.
                if (method == 7) want += (k + 1) * t * (t + 1) / 2 + t * (s + 1) / 1000.0;
                EXPECT_DOUBLE_EQ(rec[2 + static_cast<size_t>(k)], want) << "state " << s << " horizon " << h << " factor " << k;
            }
        }
    }
}

// Ties the kept file to the defaults of DeltaNormalDesc. Method 10 runs with no image of their own
// read that file, so their expected 10% shifts rest on this test.
TEST(StatesOnly, TheDeltaNormalRunsFileIsTheTestKitsStoreOfThatRun) {
    qovt::Kernel k(extConfig());
    const std::string image = deltaNormalStore(k.h, DeltaNormalDesc{});
    ASSERT_FALSE(image.empty());
    const char* write = getenv("OSTREL_WRITE_STORE");
    if (write != nullptr && std::string(write) == "1") {
        // The stream closes at the end of this block, so the comparison below already reads the
        // newly written file.
        std::ofstream out(OSTREL_TEST_DATA "/deltanormal.store", std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    EXPECT_EQ(ostrelt::deltaNormalRunImage(), image);
}

/*
** The shift of each factor is max(|epsilon v|, lower bound) of the
** project's delta-normal analysis; without one the states are refused.
*/
TEST(StatesOnly, DeltaNormalShiftsFollowTheProjectsAnalysis) {
    struct Case {
        const char* what;
        bool analysis;
        DeltaNormalDesc d;
    };
    // For bases 100 to 400 the first case shifts by 12, 12, 15 and 20, since 5 and 10 fall below
    // the bound; the second shifts by 20, 40, 60 and 80.
    const Case cases[] = {
        {"epsilon 0.05, a lower bound of 12 for the first two factors, a weekday horizon", true, {0.05, 12, 10, 27}},
        {"a negative epsilon moves by its size", true, {-0.2, 0, 0, 25}},
        {"no delta-normal analysis", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::Kernel k(extConfig());
        StatesRun r;
        r.method = 10;
        r.history = history(30);
        r.describe = true;
        r.threads = 2;
        // The empty runs' store must be named here: with method 10 an empty image makes the script
        // send the delta-normal store, and the refusal would not happen.
        r.image = c.analysis ? deltaNormalStore(k.h, c.d) : ostrelt::emptyRunImage();
        const Outcome o = runSolo(r);
        if (!c.analysis) {
            EXPECT_NE(o.general, 0) << o.transcript;
            EXPECT_NE(o.transcript.find("internal C function Deltanormal."), std::string::npos) << o.transcript;
            EXPECT_TRUE(o.back.records.empty()) << "no states without the analysis";
            continue;
        }
        ASSERT_EQ(o.general, 0) << o.transcript;
        ASSERT_TRUE(o.back.got);
        ASSERT_EQ(o.back.records.size(), 10u);
        for (int32_t s = 0; s < 4; ++s) {   /* state s + 1 moves factor s / 2, up for odd numbers */
            // The even records are those of the first horizon, the one that delta-normal states
            // live on. The loop covers states 1 to 4, which move the first two factors up and
            // down.
            const std::vector<double>& rec = o.back.records[static_cast<size_t>(2 * s)];
            for (int32_t f = 0; f < 4; ++f) {
                const double v = 100.0 * (f + 1);
                const double shift = std::max(std::fabs(c.d.epsilon * v), c.d.lower);
                // In the first case state 4 moves the second factor down by the bound: 200 - 12 =
                // 188.
                const double want = f != s / 2 ? v : s % 2 == 0 ? v + shift : v - shift;
                EXPECT_DOUBLE_EQ(rec[2 + static_cast<size_t>(f)], want) << "state " << s + 1 << " factor " << f;
            }
        }
    }
}

// The client's values encode state, horizon and position, so a record stored under the wrong key
// or in the wrong order is noticed.
TEST(StatesOnly, ClientStatesReachTheSliceAsSentOrAsChangesToTheBase) {
    struct Case {
        const char* what;
        bool options;
        int32_t changeMode;
    };
    for (const Case& c : {Case{"method 8", false, 0}, Case{"method 8 with changes", false, 1}, Case{"states with the options", true, 0}}) {
        SCOPED_TRACE(c.what);
        TempDir work;
        StatesRun r;
        r.method = c.options ? 1 : 8;
        r.optionStates = c.options;
        r.changeMode = c.changeMode;
        r.workPath = work.path + "/";
        const Outcome o = runSolo(r);
        ASSERT_EQ(o.general, 0) << o.transcript;
        EXPECT_EQ(o.captain, 0);
        EXPECT_TRUE(o.back.got) << "the whole stream, also for states with the options";
        EXPECT_TRUE(o.back.records.empty());
        const auto slice = ostrelt::readStateSlices(work.path, nullptr);
        ASSERT_EQ(slice.size(), 10u);
        for (const auto& [key, st] : slice) {
            if (c.options) {
                // With the options the client sends the full record, so the first two columns hold
                // its values instead of a state number and horizon. The indexes are worked out
                // from them: 3011 and 3012 give state 3010 / 1000 = 3 and horizon (3012 - 3000 -
                // 2) / 10 = 1.
                const int32_t s = static_cast<int32_t>(st.values[0] - 1) / 1000;
                const int32_t h = static_cast<int32_t>(st.values[1] - 1000.0 * s - 2) / 10;
                EXPECT_EQ(st.values, ostrelt::clientState(s, h, 6));
                continue;
            }
            // Here the key holds the state number and the horizon value. Both count from 1,
            // because the horizons are 1 and 2, so subtracting 1 gives the client's indexes.
            const std::vector<double> sent = ostrelt::clientState(key.first - 1, key.second - 1, 4);
            for (int32_t k = 0; k < 4; ++k)
                EXPECT_EQ(st.values[2 + static_cast<size_t>(k)], sent[static_cast<size_t>(k)] + (c.changeMode != 0 ? 100.0 * (k + 1) : 0.0));
        }
    }
}

/* Every refusal of a stream ends both nodes within the bounds, with 8807 where the step has a sync. */
TEST(StatesOnlyRefusals, EachRefusedStreamEndsEveryNodeInBoundedTime) {
    struct Case {
        const char* what;
        int32_t method;
        // Lengths in bytes by record; 32 is right for 4 factors, so the fault comes with the
        // second record, after one was accepted.
        std::vector<int32_t> stateLengths;
        // Replaces the length of the second row, where 32 is right at step 3 and 48 at step 22; 0
        // leaves it right.
        int32_t historyLength;
        // -1 sends the model at its own length, while 0 announces an empty model and ends the
        // script's sending there.
        int32_t modelLength;
        bool describe;
        bool failedWord;      /* the client reads 8807 */
    };
    const Case cases[] = {
        {"step 18: a record of the wrong length", 8, {32, 24}, 0, -1, false, false},
        {"step 18: the client's negative terminator", 8, {32, -1}, 0, -1, false, false},
        {"step 3: a history row of the wrong length", 6, {}, 24, -1, false, false},
        {"step 22: no model text", 7, {}, 0, 0, false, true},
        {"step 22: a data row of the wrong length", 7, {}, 16, -1, false, true},
        {"step 23: a variable the environment does not have", 6, {}, 0, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatesRun r;
        r.method = c.method;
        // At least two rows are needed, since the wrong length is applied to the second one.
        r.history = history(4);
        r.stateLengths = c.stateLengths;
        r.historyLength = c.historyLength;
        r.modelLength = c.modelLength;
        r.describe = c.describe;
        const auto start = std::chrono::steady_clock::now();
        // The reads are bounded by 5000 here, so that a node waiting for data that will not come
        // gives up well before the 20 seconds allowed for the whole run.
        const Outcome o = runSolo(r, 5000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // Exactly 1, not just nonzero: -1 would mean that the run never started and nothing was
        // refused.
        EXPECT_EQ(o.general, 1) << o.transcript;
        EXPECT_EQ(o.captain, 1);
        EXPECT_FALSE(o.back.got);
        // Compared in both directions: the word must be missing where the client is not meant to
        // read it.
        EXPECT_EQ(o.transcript.find("word 8807") != std::string::npos, c.failedWord) << o.transcript;
    }
}

/* A model the Captains cannot initialise ends step 32 on every node, naming the reason. */
TEST(StatesOnlyRefusals, ADamagedOrIndefiniteModelFailsStep32WithItsReason) {
    // Unlike the refusals above, the bytes of these models arrive with right lengths, so step 22
    // answers normally and the failure comes up when the model is initialised.
    TempDir dir;
    qovt::Kernel kernel(extConfig());
    const std::string good = stepModelImage(kernel.h, dir.path);
    ASSERT_FALSE(good.empty());
    qovt::MonteModelSpec indefinite;
    indefinite.names = {"RF1", "RF2"};
    indefinite.means = {0, 0};
    // The lower triangle of {{1, 3}, {3, 1}}, whose eigenvalues are 4 and -2, so it cannot be a
    // covariance.
    indefinite.cov = {1, 3, 1};
    ASSERT_EQ(qovt::writeMonteModel(kernel.h, dir.path + "/bad.qoveitem", indefinite), 0);
    struct Case {
        const char* what;
        std::string model;
        const char* reason;
    } const cases[] = {
        {"a store cut short", good.substr(0, good.size() - 40), "The Monte Carlo model is not an item-store image."},
        {"a covariance that is not positive semi-definite", qovt::fileBytes(dir.path + "/bad.qoveitem"),
         "The covariance of the Monte Carlo model is not positive semi-definite."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatesRun r;
        r.method = 7;
        r.history = history(2);
        r.describe = true;
        r.model = c.model;
        const Outcome o = runSolo(r, 5000);
        EXPECT_EQ(o.general, 1) << o.transcript;
        EXPECT_EQ(o.captain, 1);
        EXPECT_FALSE(o.back.got);
        // The general message and the specific reason are looked for separately, so a failure at
        // step 32 for another cause does not pass.
        EXPECT_NE(o.transcript.find("Initialization of MONTE CARLO simulation failed."), std::string::npos)
            << o.transcript;
        EXPECT_NE(o.transcript.find(c.reason), std::string::npos) << o.transcript;
        EXPECT_NE(o.transcript.find("word 8807"), std::string::npos);
    }
}

}  // namespace
