/*
** The distributed file store's local stand-in for the example's runs on
** test hosts: a store under a fresh directory with the data-node service
** of this machine and one on each test host, ended and removed with the
** record.
*/
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "qov/hdfs.h"

namespace bondstore {

namespace fs = std::filesystem;

inline constexpr const char* kStandInDir = QOVH_HDFS_MPIDIR; /* the start scripts' directory */
inline constexpr const char* kStandIn = QOVH_HDFS_MPIDIR "/../bin/quvirel-hdfs";
inline constexpr const char* kServiceSeconds = "600"; /* the services' longest life; ended at the test's end */

/* True when the process pid (in whichever network namespace) listens on TCP port. */
inline bool listensOn(pid_t pid, int32_t port) {
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/tcp");
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0 && state == "0A") return true;
    }
    return false;
}

/*
** A stand-in store under a fresh directory: its root, the data-node service
** of this machine (which publishes its port) and, for test hosts, one on
** each host at the same port, as every machine of a cluster runs its own.
** The services are ended by their process ids and the directory removed
** when the record goes.
*/
struct StandIn {
    fs::path dir;
    std::string root;
    std::vector<pid_t> services;
    QovHdfsStore* s = nullptr;

    pid_t spawn(const std::vector<std::string>& args) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (pid > 0) services.push_back(pid);
        return pid;
    }

    /* The store and its services, on the hosts of net when given; false when one cannot start. */
    bool start(const std::string& stem, const qovgt::TestHosts* net) {
        dir = fs::temp_directory_path() / (stem + "-store-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        root = (dir / "store").string();
        if (qovhHdfsLocalOpen(root.c_str(), &s) != QOV_OK) return false;
        const pid_t first = spawn({kStandIn, "datanode", root, kServiceSeconds});
        if (first <= 0) return false;
        int32_t port = 0;
        for (int i = 0; i < 2000 && port == 0; ++i) {
            std::ifstream in(root + "/datanode.port");
            if (!(in >> port)) port = 0;
            if (port == 0) usleep(5000);
        }
        if (port <= 0) return false;
        if (net == nullptr) return true;
        for (const std::string& ns : net->spaces) {
            const pid_t pid =
                spawn({"ip", "netns", "exec", ns, kStandIn, "datanode", root, kServiceSeconds, std::to_string(port)});
            if (pid <= 0) return false;
            bool up = false;
            for (int i = 0; i < 2000 && !up; ++i) {
                up = listensOn(pid, port);
                if (!up) usleep(5000);
            }
            if (!up) return false;
        }
        return true;
    }

    /* The settings that lead the grid's nodes to the stand-in. */
    std::string env() const { return "QOVMPI_DIR='" + std::string(kStandInDir) + "' HADOOP_HOME='" + root + "'"; }

    /* The store names of the tables whose name ends with suffix. */
    std::vector<std::string> tables(const std::string& suffix) const {
        std::vector<std::string> out;
        std::error_code ec;
        const fs::path names = fs::path(root) / "names";
        for (auto it = fs::recursive_directory_iterator(names, ec); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = "/" + fs::relative(it->path(), names).string();
            if (it->is_regular_file() && rel.find("/.pieces/") == std::string::npos && rel.size() > suffix.size() &&
                rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    /* The blocks of table (every replica), or none when it cannot be listed. */
    std::vector<QovHdfsBlock> blocks(const std::string& table) const {
        std::vector<QovHdfsBlock> out;
        if (s == nullptr || s->ops->listBlocks(s, table.c_str(), &out) != QOV_OK) out.clear();
        return out;
    }

    ~StandIn() {
        for (const pid_t pid : services) kill(pid, SIGTERM);
        for (const pid_t pid : services) waitpid(pid, nullptr, 0);
        if (s != nullptr) qovhHdfsLocalClose(s);
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

}  // namespace bondstore
