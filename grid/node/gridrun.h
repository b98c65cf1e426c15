/*
** The tests' harness of ostrel jobs under mpiexec: quvirel-node runs the
** extension on every rank with its protocol traces; the client's end of
** the channel, and the job's end awaited within a bound.
*/
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "grid/node/runharness.h"
#include "testgrid/mpi_run.h"

namespace ostrelt {

inline constexpr int32_t kRuntimeSec = 90;   /* mpiexec's own time-out */
inline constexpr int64_t kReadMs = 60000;    /* bound on each client read */
inline constexpr int64_t kEndMs = 60000;     /* bound on mpiexec ending */

inline bool haveMpiexec() {
    const std::string path = OSTREL_TEST_MPIEXEC;
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

/* One grid job of ostrel with its protocol traces, and the client's end of its channel. */
struct GridRun {
    qovt::Kernel k{extConfig()};
    qovgt::MpiRun run;
    QovGridChannel*& ch = run.ch;
    std::string& output = run.output;
    std::string traces;   /* the nodes' protocol traces */

    /* failSpec: "rank,pool,n" makes that allocation fail on that rank (empty: none). */
    /* hosts, hostEnv: one host per rank and mpiexec's settings for them (empty: this machine). */
    QovStatus start(int32_t captains, bool syncSends, const std::string& failSpec = std::string(),
                    const std::string& hosts = std::string(), const std::vector<std::string>& hostEnv = {}) {
        char dir[] = "/tmp/ostrel-trace-XXXXXX";
        if (mkdtemp(dir) == nullptr) return QOV_S_FAILED;
        traces = dir;
        if (syncSends) qovh_set_text(k.h, "OSENV.QOVMPI_SYNC_SEND", "1");
        qovgt::MpiRunSpec s;
        s.extension = "ostrel";
        s.launcher = OSTREL_TEST_NODE;
        s.mpiexec = OSTREL_TEST_MPIEXEC;
        s.captains = captains;
        s.runtimeSec = kRuntimeSec;
        s.readMs = kReadMs;
        /* the nodes' private directories go under the traces too: a rank the job kills leaves its own behind */
        s.env = {std::string("QUVIREL_EXTPATH=") + OSTREL_TEST_EXTDIR, "OSTREL_PROTOCOL_TRACE=" + traces,
                 "QOVMPI_END_WAIT_MS=5000", "QOVOPT_ENV_UTILLOC=" + traces};
        if (!failSpec.empty()) s.env.push_back("QUVIREL_TEST_POOL_FAIL=" + failSpec);
        s.env.insert(s.env.end(), hostEnv.begin(), hostEnv.end());
        if (!hosts.empty()) {
            s.hosts = hosts.c_str();
            s.connectMs = 30000;
            s.startAttempts = 2;
        }
        return run.start(k.h, s);
    }
    /* The run's end includes the job's: the client waits, bounded, for mpiexec's exit code. */
    int32_t finish() {
        int32_t code = -1;
        EXPECT_EQ(run.finish(kEndMs, &code), QOV_OK) << "mpiexec did not end";
        return code;
    }
    ~GridRun() {
        if (traces.empty()) return;
        for (int r = 0; r < 8; ++r) unlink((traces + "/trace_" + std::to_string(r) + ".txt").c_str());
        if (DIR* d = opendir(traces.c_str())) {
            std::vector<std::string> left;
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("qovproc_", 0) == 0) left.push_back(traces + "/" + e->d_name);
            closedir(d);
            for (const std::string& p : left) rmdir(p.c_str());
        }
        rmdir(traces.c_str());
    }
};

}  // namespace ostrelt
