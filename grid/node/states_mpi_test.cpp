/*
** States-only PRICE runs in one process and under mpiexec on 2 and 4
** ranks with 2 pricing threads per node: the states the client reads back
** and the states the Captains' market-state slices hold are the same in
** the three modes (to 1e-12 relative), for the covariance from history
** rows and from the client, the delta-normal method, client states and
** states with the options. Every wait is bounded.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "grid/node/gridrun.h"
#include "grid/node/statesrun.h"
#include "montestore.h"

namespace {

using ostrelt::GridRun;
using ostrelt::haveMpiexec;
using ostrelt::StatesBack;
using ostrelt::StatesRun;

/* What a run left: the states read back and the slices' records. */
struct Seen {
    // The states as the client read them, with got telling whether the word announcing them came.
    StatesBack back;
    // Keyed by state number and horizon value, so slices spread over several Captains merge into
    // one map that compares directly with that of a single node.
    std::map<std::pair<int32_t, int32_t>, ostrelt::SliceState> slices;
    std::string transcript;
    // Stays -1 when the run could not start, which the test's check for 0 then reports.
    int32_t code = -1;
};

// mkdtemp fills in the X's in place, hence the writable array. An empty string means that no
// directory was made.
std::string tempDir() {
    char tmpl[] = "/tmp/ostrel-states-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

// rmdir takes an empty directory, so the slice files must be gone first; readStateSlices deletes
// them as it reads.
void removeDir(const std::string& d) {
    if (!d.empty()) rmdir(d.c_str());
}

/* captains 0: one process; else a job of captains + 1 ranks. */
Seen runIn(int32_t captains, StatesRun r) {
    Seen s;
    const std::string dir = tempDir();
    // The path goes out as a file prefix, so the slash is what puts the slices inside the
    // directory.
    r.workPath = dir + "/";
    if (captains == 0) {
        qovt::Kernel k(ostrelt::extConfig());
        ostrelt::SoloRun run(k);
        if (run.ch != nullptr && run.start() == QOV_OK) {
            ostrelt::ScriptedClient client(run.ch);
            ostrelt::runStatesOnly(client, 1, false, r, &s.back);
            int32_t general = -1, captain = -1;
            run.finish(&general, &captain);
            // Two node results are folded into one code, so the caller checks one process and a
            // job alike.
            s.code = general == 0 && captain == 0 ? 0 : 1;
            s.transcript = client.transcript();
        }
    } else {
        GridRun run;
        if (run.start(captains, false) == QOV_OK) {
            ostrelt::ScriptedClient client(run.ch);
            ostrelt::runStatesOnly(client, captains, true, r, &s.back);
            s.code = run.finish();
            s.transcript = client.transcript();
        }
    }
    // The slices are read after finish, when the nodes are done with them, and before the
    // directory is removed.
    s.slices = ostrelt::readStateSlices(dir, nullptr);
    removeDir(dir);
    return s;
}

// The tolerance is relative above 1 and absolute below: for b = 400 it is 4e-10, for b = 0.01 it
// is 1e-12. A NaN on either side is not near.
bool near(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

std::vector<std::vector<double>> history(int32_t m) {
    std::vector<std::vector<double>> rows;
    for (int32_t k = 0; k < m; ++k) {
        const double a = std::sin(1.7 * k), b = std::cos(0.45 * k) + 0.02 * k, c = std::sin(0.13 * k * k);
        // The fourth factor is 2a + b, so the covariance is singular and the modes must agree on a
        // matrix of deficient rank too. Row 0 is {0, 1, 0, 1}.
        rows.push_back({a, b, c, 2 * a + b});
    }
    return rows;
}

/* A store of correlated geometric Brownian factors RF1..RF4 on the node's own draws. */
std::string monteImage() {
    qovt::Kernel k(ostrelt::extConfig());
    qovt::MonteModelSpec spec;
    std::string text = "method STEP;\n";
    for (int32_t i = 1; i <= 4; ++i) {
        const std::string v = "RF" + std::to_string(i);
        spec.names.push_back(v);
        spec.means.push_back(0);
        text += "  " + v + " = " + v + " * exp(0.03 * _DT_ + 0.25 * sqrt(_DT_) * _E_[" + std::to_string(i) + "]);\n";
        // The covariance is a lower triangle by rows, ten values for four factors: 1, then 0.4 1,
        // then 0.4 0.4 1, and so on.
        for (int32_t j = 1; j <= i; ++j) spec.cov.push_back(i == j ? 1.0 : 0.4);
    }
    spec.texts = {text + "endmethod;\n"};
    const std::string dir = tempDir();
    std::string image;
    // A failed write leaves the image empty, which the test asserts against before any run.
    if (!dir.empty() && qovt::writeMonteModel(k.h, dir + "/m.qoveitem", spec) == 0)
        image = qovt::fileBytes(dir + "/m.qoveitem");
    unlink((dir + "/m.qoveitem").c_str());
    removeDir(dir);
    return image;
}

TEST(StatesMpi, EveryModeGivesTheClientAndTheSlicesTheSameStates) {
    if (!haveMpiexec()) GTEST_SKIP() << "no mpiexec";
    struct Case {
        const char* what;
        int32_t method;
        bool clientMatrix, optionStates, describe;
    };
    const Case cases[] = {
        {"method 6 from history rows", 6, false, false, false},
        {"method 6 from the client's matrix", 6, true, false, false},
        {"method 10 from history rows", 10, false, false, true},
        {"method 8", 8, false, false, false},
        {"states with the options", 1, false, true, false},
        {"method 7 on the nodes' own draws", 7, false, false, true},
    };
    const std::string model = monteImage();
    ASSERT_FALSE(model.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatesRun r;
        r.method = c.method;
        r.clientMatrix = c.clientMatrix;
        r.optionStates = c.optionStates;
        r.describe = c.describe;
        r.threads = 2;
        // The estimating methods get 25 rows and method 7 gets 3 data rows. In the client-matrix
        // case the rows are not sent, since the script takes step 24 instead of step 3.
        r.history = history(c.method == 6 || c.method == 10 ? 25 : c.method == 7 ? 3 : 0);
        r.model = model;
        // Lower triangle by rows with the diagonal 4, 9, 16, 25; it is sent in the client-matrix
        // case.
        r.matrix = {4, 1, 9, 0.5, 2, 16, 2.5, 1, 3, 25};
        std::vector<Seen> seen;
        // The one-process run comes first because seen[0] is the reference for the other two.
        for (int32_t captains : {0, 1, 3}) {
            seen.push_back(runIn(captains, r));
            const Seen& s = seen.back();
            ASSERT_EQ(s.code, 0) << captains << " Captains\n" << s.transcript;
            ASSERT_TRUE(s.back.got) << captains << " Captains";
        }
        const Seen& one = seen[0];
        EXPECT_EQ(one.slices.empty(), c.method == 10) << "every method but 10 writes the slice";
        if (c.method != 10) {
            // 5 states at 2 horizons, the defaults of StatesRun.
            EXPECT_EQ(one.slices.size(), 10u);
        }
        EXPECT_EQ(one.back.records.size(), c.describe ? 10u : 0u);
        for (size_t m = 1; m < seen.size(); ++m) {
            const Seen& other = seen[m];
            // Equal counts are asserted first because the loops below index both sides with the
            // same i.
            ASSERT_EQ(other.back.records.size(), one.back.records.size()) << "mode " << m;
            for (size_t i = 0; i < one.back.records.size(); ++i)
                for (size_t k = 0; k < one.back.records[i].size(); ++k)
                    if (c.method == 7) /* draws keyed by the replication over all nodes: the same bits */
                        EXPECT_EQ(other.back.records[i][k], one.back.records[i][k]) << "record " << i << " value " << k;
                    else
                        EXPECT_TRUE(near(other.back.records[i][k], one.back.records[i][k]))
                            << "record " << i << " value " << k;
            // Equal sizes, together with finding each key of the reference below, prove that both
            // maps have the same keys: no state is lost or extra.
            ASSERT_EQ(other.slices.size(), one.slices.size()) << "mode " << m;
            std::set<int32_t> nodes;
            for (const auto& [key, st] : one.slices) {
                auto it = other.slices.find(key);
                ASSERT_NE(it, other.slices.end()) << "state " << key.first << " horizon " << key.second;
                nodes.insert(it->second.node);
                for (size_t k = 0; k < st.values.size(); ++k)
                    EXPECT_TRUE(near(it->second.values[k], st.values[k]))
                        << "state " << key.first << " horizon " << key.second << " value " << k << ": "
                        << it->second.values[k] << " against " << st.values[k];
            }
            if (!one.slices.empty()) {
                // Mode 1 has one Captain and mode 2 has three. The node numbers come from the
                // slice file names, so three distinct ones show that the states were really
                // divided.
                EXPECT_EQ(nodes.size(), m == 1 ? 1u : 3u) << "every Captain holds its share";
            }
        }
    }
}

}  // namespace
