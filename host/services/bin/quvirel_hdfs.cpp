/*
** quvirel-hdfs, the program behind the stand-in's start scripts: "script
** <root>" serves the script requests on standard input and output over
** the local-directory store at root. The writer's data node is the
** machine's short host name, or QOVH_HDFS_HOST when set (tests give each
** rank its own). "datanode <root> <seconds> [<port>]" runs the data-node
** service: on a free port it publishes in root/datanode.port, or on the
** port given, which another machine's service has published (one service
** per machine, all on one port, as a cluster's data nodes are). A test asks for one failure of a kind by creating
** root/inject/<kind>; the first script to remove it fails once.
*/
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hdfsscript.h"

namespace {

std::string gRoot;

bool consumeInjection(QovHdfsStore*, const char* kind) {
    return unlink((gRoot + "/inject/" + kind).c_str()) == 0;
}

std::string shortHost() {
    const char* e = getenv("QOVH_HDFS_HOST");
    if (e != nullptr && e[0] != 0) return e;
    char b[256] = {};
    if (gethostname(b, sizeof b - 1) != 0 || b[0] == 0) return "localhost";
    char* dot = strchr(b, '.');
    if (dot != nullptr) *dot = 0;
    return b;
}

}  // namespace

/* Write the service's port where request 18 finds it: a new file, renamed into place. */
bool publishPort(const std::string& root, int32_t port) {
    const std::string tmp = root + "/datanode.port.new", dst = root + "/datanode.port";
    FILE* f = fopen(tmp.c_str(), "wxe");
    if (f == nullptr) return false;
    const bool ok = fprintf(f, "%d\n", port) > 0 && fclose(f) == 0;
    return ok && rename(tmp.c_str(), dst.c_str()) == 0;
}

int main(int argc, char** argv) {
    const bool script = argc == 3 && strcmp(argv[1], "script") == 0;
    const bool service = (argc == 4 || argc == 5) && strcmp(argv[1], "datanode") == 0;
    if (!script && !service) {
        fprintf(stderr, "usage: quvirel-hdfs script <root> | quvirel-hdfs datanode <root> <seconds> [<port>]\n");
        return 2;
    }
    gRoot = argv[2];
    QovHdfsStore* store = nullptr;
    if (qovhHdfsLocalOpen(argv[2], &store) != 0) {
        fprintf(stderr, "quvirel-hdfs: the store at '%s' cannot be opened\n", argv[2]);
        return 2;
    }
    int rc = 0;
    if (script) {
        const std::string host = shortHost();
        const HdfsScriptEnv env{store, host.c_str(), consumeInjection};
        rc = qovhHdfsServe(env, 0, 1);
    } else {
        const long seconds = strtol(argv[3], nullptr, 10);
        char* end = nullptr;
        const long given = argc == 5 ? strtol(argv[4], &end, 10) : 0;
        const bool portOk = argc == 4 || (end != argv[4] && *end == 0 && given > 0 && given <= 65535);
        int32_t port = static_cast<int32_t>(given);
        const int fd = portOk && seconds > 0 && seconds <= 3600 ? qovhHdfsServiceListen(&port) : -1;
        /* only the service that chose its port publishes it, and takes it down at its end */
        if (fd < 0 || (argc == 4 && !publishPort(gRoot, port))) {
            fprintf(stderr, "quvirel-hdfs: the data-node service cannot start\n");
            if (fd >= 0) close(fd);
            rc = 2;
        } else {
            qovhHdfsServeDataNode(store, fd, seconds * 1000);
            if (argc == 4) unlink((gRoot + "/datanode.port").c_str());
            close(fd);
        }
    }
    qovhHdfsLocalClose(store);
    return rc;
}
