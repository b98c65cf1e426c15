/*
** The protocol trace of the grid node: one line per transfer of the
** message layer, written to trace_<rank>.txt when the setting names a
** directory. Both node mains open and close it; the step dispatch names
** the step in progress.
*/
#include "grid/node/ostrel_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qovtwvutil.h"
#include "grid/node/qovtwvdebugscentrans.h"

using namespace ostrelnode;

/* ========================================================= Protocol trace */

namespace {

thread_local int gTraceFd = -1;       /* this node's trace file, -1 when off */
thread_local int32_t gTraceStep = -1; /* step in progress */

const char* typeName(QovGridHandle type) {
    GridFunctionSlots* t = ostrelTable();
    if (t == nullptr) return "?";
    if (type == t->typeByte) return "byte";
    if (type == t->typeInt32) return "int32";
    if (type == t->typeInt64) return "int64";
    if (type == t->typeChar) return "char";
    if (type == t->typeDouble) return "double";
    if (type == t->typeUint64) return "uint64";
    return "?";
}

}  // namespace

namespace ostrelnode {

/* One trace line: step, operation, peer (root or rank), count, type. */
void traceLine(const char* op, int32_t peer, int64_t count, QovGridHandle type) {
    if (gTraceFd < 0) return;
    char line[128];
    const int n = snprintf(line, sizeof line, "%d %s %d %lld %s\n", gTraceStep, op, peer, static_cast<long long>(count),
                           typeName(type));
    if (n > 0 && write(gTraceFd, line, static_cast<size_t>(n)) < 0) {
        close(gTraceFd);
        gTraceFd = -1;
    }
}

}  // namespace ostrelnode

void ostrelTraceOpen(int32_t rank) {
    if (gTraceFd >= 0) return;
    char path[1024];
    if (!qovtwvGridSettingText(L"OSENV.OSTREL_PROTOCOL_TRACE", path, 900)) return;
    const size_t used = strlen(path);
    snprintf(path + used, sizeof path - used, "/trace_%d.txt", rank);
    gTraceFd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void ostrelTraceClose(void) {
    if (gTraceFd >= 0) close(gTraceFd);
    gTraceFd = -1;
    gTraceStep = -1;
}

void ostrelTraceStep(int32_t step) { gTraceStep = step; }
