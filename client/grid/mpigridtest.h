/*
** Test helper of the grid client's tests under mpiexec (built when the
** node program is): the bridge's MPI launcher set to run quvirel-node
** with a scripted General, and two Captains with the head node on this
** machine.
*/
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/grid/gridtest.h"
#include "mpiconnect.h"

/*
** Grid mode under mpiexec: the MPI launcher of the bridge set to run
** quvirel-node with the scripted General of g (the test machine's switches
** and a file for mpiexec's output), and two Captains named by NODEINFO with
** the head node, all on this machine. Undone at the end.
*/
class MpiGrid {
public:
    MpiGrid(QOVHandle* h, RGRDStr* state, const qovt::ScriptedGeneral& g) : state_(state) {
        env_ = g.environment(20000);
        env_.push_back(std::string("QUVIREL_EXTPATH=") + qovt::scriptedKernelConfig().extensionPath);
        env_.push_back("QOVMPI_END_WAIT_MS=5000");
        for (const std::string& e : env_) envp_.push_back(e.c_str());
        envp_.push_back(nullptr);
        const int fd = mkstemp(output_);
        if (fd >= 0) close(fd);
        QovhGridLaunch d{};
        d.testFlags = QOVH_GRID_TEST_OVERSUBSCRIBE | (geteuid() == 0 ? QOVH_GRID_TEST_AS_ROOT : 0u);
        d.jobId = "twvconnect";
        d.launcher = TWV_TEST_NODE;
        d.mpiexec = TWV_TEST_MPIEXEC;
        d.maxRuntimeSec = 90;
        d.connectTimeoutMs = 60000;
        d.env = envp_.data();
        d.outputPath = output_;
        EXPECT_EQ(qovh_grid_mpi_launcher_install(&d), QOV_OK);
        qovh_set_text(h, "OSENV.GRIDINSTALLLOC", "/opt/grid");
        qovh_set_text(h, "OSENV.GRIDHOST", "localhost 127.0.0.1");
        state->gridSetup.workers = names_;
        state->gridSetup.workerCount = 2;
        state->gridSetup.nodeInfoRootNode = head_;
        state->nodesRequested = 2;
    }
    ~MpiGrid() {
        qovh_grid_mpi_launcher_install(nullptr);
        unlink(output_);
        state_->gridSetup.workers = nullptr;
        state_->gridSetup.workerCount = 0;
        state_->gridSetup.nodeInfoRootNode = nullptr;
    }
    static bool available() {
        const std::string mpiexec = TWV_TEST_MPIEXEC;
        return !mpiexec.empty() && access(mpiexec.c_str(), X_OK) == 0;
    }

private:
    RGRDStr* state_;
    std::vector<std::string> env_;
    std::vector<const char*> envp_;
    char output_[32] = "/tmp/twvconnect-mpi-XXXXXX";
    QOVChar c1_[10] = L"localhost";
    QOVChar c2_[10] = L"127.0.0.1";
    QOVChar* names_[2] = {c1_, c2_};
    char head_[10] = "localhost";
};
