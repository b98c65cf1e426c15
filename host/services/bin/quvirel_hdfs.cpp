/*
** quvirel-hdfs, the program behind the stand-in's start scripts: "script
** <root>" serves the script requests on standard input and output over
** the local-directory store at root. The writer's data node is the
** machine's short host name, or QOVH_HDFS_HOST when set (tests give each
** rank its own). A test asks for one failure of a kind by creating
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

int main(int argc, char** argv) {
    if (argc != 3 || strcmp(argv[1], "script") != 0) {
        fprintf(stderr, "usage: quvirel-hdfs script <root>\n");
        return 2;
    }
    gRoot = argv[2];
    QovHdfsStore* store = nullptr;
    if (qovhHdfsLocalOpen(argv[2], &store) != 0) {
        fprintf(stderr, "quvirel-hdfs: the store at '%s' cannot be opened\n", argv[2]);
        return 2;
    }
    const std::string host = shortHost();
    const HdfsScriptEnv env{store, host.c_str(), consumeInjection};
    const int rc = qovhHdfsServe(env, 0, 1);
    qovhHdfsLocalClose(store);
    return rc;
}
