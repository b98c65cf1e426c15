/*
** One grid job under mpiexec for the tests of every grid extension: the
** job started through the node launcher with the test switches, the
** client's channel end over its connection, and a bounded wait for
** mpiexec's exit code. mpiexec's output goes to a file of its own.
*/
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "mpiconnect.h"

namespace qovgt {

struct MpiRunSpec {
    const char* extension = nullptr;     /* grid extension name */
    const char* launcher = nullptr;      /* quvirel-node */
    const char* mpiexec = nullptr;
    const char* jobId = "mpitest";
    int32_t captains = 1;
    int32_t runtimeSec = 90;             /* mpiexec's own time-out */
    int64_t readMs = 60000;              /* bound on each client read */
    std::vector<std::string> env;        /* "NAME=value" entries for the nodes */
    const char* hosts = nullptr;         /* one host per rank in rank order; null: this machine */
    int64_t connectMs = 60000;           /* bound on the General's connect-back */
    /*
    ** Starts on test hosts made of network namespaces: OpenMPI's daemons
    ** started through the remote agent now and then never report to
    ** mpiexec on a loaded machine, so a start that times out is made once
    ** more before it counts as failed.
    */
    int32_t startAttempts = 1;
};

struct MpiRun {
    QovhGridJob* job = nullptr;
    QovGridChannel* ch = nullptr;
    std::string output;   /* file with mpiexec's output */

    /* Start the job and make the client's channel end; 0 or the failing status. */
    QovStatus start(QOVHandle* h, const MpiRunSpec& s) {
        QovStatus st = QOVG_S_TIMEOUT;
        for (int32_t attempt = 0; attempt < s.startAttempts && st == QOVG_S_TIMEOUT; ++attempt) st = startOnce(h, s);
        return st;
    }

    QovStatus startOnce(QOVHandle* h, const MpiRunSpec& s) {
        if (!output.empty()) unlink(output.c_str());
        char tmpl[] = "/tmp/qovgmpi-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        output = tmpl;
        std::vector<const char*> env;
        for (const std::string& e : s.env) env.push_back(e.c_str());
        env.push_back(nullptr);
        QovhGridLaunch p{};
        p.captains = s.captains;
        p.testFlags = QOVH_GRID_TEST_AS_ROOT | QOVH_GRID_TEST_OVERSUBSCRIBE;
        p.extension = s.extension;
        p.jobId = s.jobId;
        p.launcher = s.launcher;
        p.mpiexec = s.mpiexec;
        p.maxRuntimeSec = s.runtimeSec;
        p.connectTimeoutMs = s.connectMs;
        p.env = env.data();
        p.outputPath = output.c_str();
        p.hosts = s.hosts;
        QovStatus st = qovh_grid_job_start(h, &p, &job);
        if (st != QOV_OK) return st;
        /* The channel owns a second descriptor; the job keeps its own for waiting. */
        QovgTransport t{};
        st = qovh_grid_fd_transport(dup(qovh_grid_job_fd(job)), &t);
        if (st != QOV_OK) return st;
        ch = qovg_channel_over(h, &t, qovh_grid_job_peer_rep(job));
        if (ch == nullptr) return QOV_S_NOMEM;
        ch->setOption(ch, QOVG_OPT_READ_TIMEOUT, s.readMs);
        return QOV_OK;
    }

    /* Close the client's end and wait at most endMs for mpiexec; *code its exit code (-1: none). */
    QovStatus finish(int64_t endMs, int32_t* code) {
        if (ch != nullptr) {
            ch->shutdown(ch);
            ch->destroy(ch);
            ch = nullptr;
        }
        qovh_grid_job_close(job);
        *code = -1;
        return qovh_grid_job_wait(job, endMs, code);
    }

    ~MpiRun() {
        if (ch != nullptr) ch->destroy(ch);
        qovh_grid_job_destroy(job);
        if (!output.empty()) unlink(output.c_str());
    }
};

}  // namespace qovgt
