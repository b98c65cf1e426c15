/*
** Linked into every test binary and the STRESS grid benchmark: the process
** keeps the grid nodes' debug records in a private directory of its own
** instead of /var/tmp. The directory is made before the tests run (mode
** 0700 under /tmp), named by OSTREL_DEBUG_DIR in the environment, so that
** the nodes the process runs and those of the programs and jobs it starts
** find it through the setting "OSENV.OSTREL_DEBUG_DIR", and removed with
** what it holds when the process ends. A process that finds the variable
** set (a test program run by a test) keeps the directory it was given.
*/
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

char gDir[64];          /* the directory made here; empty when none */
pid_t gMaker = -1;      /* the process that made it (a forked child leaves it) */

void removeDebugDir() {
    if (gDir[0] == '\0' || getpid() != gMaker) return;
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
}

bool makeDebugDir() {
    const char* given = std::getenv("OSTREL_DEBUG_DIR");
    if (given != nullptr && given[0] != '\0') return false;
    char tmpl[] = "/tmp/tavrel-debug-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    std::memcpy(gDir, tmpl, sizeof tmpl);
    gMaker = getpid();
    if (setenv("OSTREL_DEBUG_DIR", gDir, 1) != 0 || std::atexit(removeDebugDir) != 0) {
        removeDebugDir();
        gDir[0] = '\0';
        return false;
    }
    return true;
}

[[maybe_unused]] const bool gMade = makeDebugDir();

}  // namespace
