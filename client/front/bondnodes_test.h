/*
** Test support for the runs on the three test hosts that stop or end a
** node of the grid: a process's starting environment and name, the node
** processes of a run by their rank, and a guard that ends every process a
** run started (and the run's own process group) when the test ends.
*/
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bond-portfolio/bondrun_test.h"

namespace bondnodes {

/* The entry NAME=... of a process's starting environment, or empty. */
inline std::string environOf(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    return {};
}

inline std::string commOf(pid_t pid) {
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    return comm;
}

/* The names of the processes of pids that still run. */
inline std::string named(const std::vector<pid_t>& pids) {
    std::string out;
    for (const pid_t p : pids) out += " " + std::to_string(p) + ":" + commOf(p);
    return out;
}

/* Every process the run started, and the run's own process group, ended and reaped at the end of the test. */
struct RunGuard {
    std::string mark;
    pid_t child = -1;
    ~RunGuard() {
        for (const pid_t p : qovgt::TestHosts::processesWith(mark)) {
            ::kill(p, SIGCONT);
            ::kill(p, SIGKILL);
        }
        if (child > 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
};

/* The node processes of the run that guard marks, by their rank. */
inline std::vector<std::pair<pid_t, std::string>> nodesOf(const RunGuard& guard) {
    std::vector<std::pair<pid_t, std::string>> out;
    for (const pid_t p : qovgt::TestHosts::processesWith(guard.mark))
        if (commOf(p) == "quvirel-node") out.emplace_back(p, environOf(p, "OMPI_COMM_WORLD_RANK"));
    return out;
}

}  // namespace bondnodes
