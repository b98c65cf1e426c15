/*
** The guard of a Captain's work files against an end from outside: a grid
** job ended by its launcher (another node aborted it, a node stopped
** answering, the client ended mpiexec) ends every process with SIGTERM
** before its failure end can run, which would leave the slices written so
** far beside the cube. The paths of the files open for output are kept
** where the signal's handler can reach them without a lock; the handler
** removes them and ends the process as the signal would. The same removal
** is the node's end hook in the grid table, which the grid back end runs
** before it ends the job from within (a node that MPI ends when it finds a
** peer gone runs no handler). A normal end keeps the files. Armed by a
** Captain in grid mode only: in one process the session's own signal
** handling stands.
*/
#include "grid/node/ostrel_internal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int32_t kGuardedFiles = 64;
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct GuardedPath {
    std::atomic<int32_t> state; /* 0 free, 1 being written, 2 a path to remove */
    char path[OSTREL_WORK_NAME_MAX + 1];
};

GuardedPath gGuarded[kGuardedFiles];
std::atomic<bool> gArmed{false};
struct sigaction gPrevious[sizeof kEndSignals / sizeof kEndSignals[0]];

/* The narrow path of a work-file name (its characters are the bytes of the prefix and the ASCII suffix). */
bool narrowPath(const QOVChar* name, int64_t len, char* out) {
    if (name == nullptr || len <= 0 || len > OSTREL_WORK_NAME_MAX) return false;
    for (int64_t i = 0; i < len; ++i) {
        if (name[i] <= 0 || name[i] > 0xFF) return false;
        out[i] = static_cast<char>(name[i]);
    }
    out[len] = '\0';
    return true;
}

/* Remove every guarded file (async-signal-safe; each once). */
void dropGuardedFiles() {
    for (GuardedPath& g : gGuarded) {
        int32_t guarded = 2;
        if (g.state.load() == 2) unlink(g.path);
        g.state.compare_exchange_strong(guarded, 0);
    }
}

void onEndSignal(int sig) {
    dropGuardedFiles();
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
        if (kEndSignals[i] == sig) sigaction(sig, &gPrevious[i], nullptr);
    raise(sig);
}

}  // namespace

void armWorkFileGuard() {
    if (gArmed.exchange(true)) return;
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
        sigaction(kEndSignals[i], &sa, &gPrevious[i]);
    GridFunctionSlots* t = ostrelTable();
    if (t != nullptr && t->setEndHook != nullptr) t->setEndHook(dropGuardedFiles);
}

void guardWorkFile(const QOVChar* name, int64_t len) {
    if (!gArmed.load()) return;
    for (GuardedPath& g : gGuarded) {
        int32_t idle = 0;
        if (!g.state.compare_exchange_strong(idle, 1)) continue;
        if (narrowPath(name, len, g.path)) g.state.store(2);
        else g.state.store(0);
        return;
    }
}

void forgetWorkFile(const QOVChar* name, int64_t len) {
    char path[OSTREL_WORK_NAME_MAX + 1];
    if (!gArmed.load() || !narrowPath(name, len, path)) return;
    for (GuardedPath& g : gGuarded)
        if (g.state.load() == 2 && std::strcmp(g.path, path) == 0) g.state.store(0);
}

void keepWorkFiles() {
    for (GuardedPath& g : gGuarded)
        if (g.state.load() == 2) g.state.store(0);
}
