/*
** qovels, the host's process launch: a command text split into an
** argument vector (blanks separate, double quotes group), or a vector as
** given, started with posix_spawn, with a pipe to its input and one from its output. Registered
** as a built-in extension by the loader; layout in qov/ext/qovels.h.
*/
#include "qov/ext/qovels.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "hostutil.h"

extern char** environ;

namespace {

struct Process {
    QovelsProcess pub;  /* first: what the caller holds */
    int  toChild;       /* write end of the child's input, -1 when closed */
    int  fromChild;     /* read end of the child's output */
    bool waited;
    int  exitCode;
};

/*
** The argument vector of a command: blanks end an argument outside
** quotes, a double quote opens or closes a quoted run (the quotes are not
** kept). False for an unclosed quote or no program.
*/
bool splitCommand(const std::string& text, std::vector<std::string>* args) {
    std::string cur;
    bool quoted = false, any = false;
    for (char ch : text) {
        if (ch == '"') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any) args->push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur.push_back(ch);
            any = true;
        }
    }
    if (quoted) return false;
    if (any) args->push_back(cur);
    return !args->empty() && !(*args)[0].empty();
}

/*
** Write to the child with SIGPIPE blocked in this thread: a child that
** ended makes the write fail with EPIPE instead of ending the process; the
** signal it raised is taken before the mask is restored.
*/
int32_t procWrite(QovelsProcess* p, const void* buf, int64_t len, void*) {
    Process* q = reinterpret_cast<Process*>(p);
    const char* b = static_cast<const char*>(buf);
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    int32_t rc = 0;
    while (len > 0) {
        if (q->toChild < 0) {
            rc = 1;
            break;
        }
        ssize_t n = ::write(q->toChild, b, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE && !wasPending) {
                const timespec none{0, 0};
                sigtimedwait(&pipeSet, nullptr, &none);
            }
            rc = 1;
            break;
        }
        b += n;
        len -= n;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

int64_t procRead(QovelsProcess* p, void* buf, int64_t len, void*) {
    Process* q = reinterpret_cast<Process*>(p);
    for (;;) {
        ssize_t n = ::read(q->fromChild, buf, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

void procCloseInput(QovelsProcess* p) {
    Process* q = reinterpret_cast<Process*>(p);
    if (q->toChild >= 0) close(q->toChild);
    q->toChild = -1;
}

int32_t procWait(QovelsProcess* p) {
    Process* q = reinterpret_cast<Process*>(p);
    if (!q->waited) {
        int status = 0;
        pid_t r;
        do r = waitpid(q->pub.pid, &status, 0); while (r < 0 && errno == EINTR);
        q->waited = true;
        q->exitCode = r < 0 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
    }
    return q->exitCode;
}

void procDestroy(QovelsProcess* p) {
    Process* q = reinterpret_cast<Process*>(p);
    procCloseInput(p);
    if (!q->waited) {
        kill(q->pub.pid, SIGKILL);
        procWait(p);
    }
    close(q->fromChild);
    delete q;
}

/* Start argv[0] (searched on PATH with search) with pipes to its input and from its output (and error output). */
QovStatus spawnVector(std::vector<char*>& argv, bool search, bool mergeErrors, QovelsProcess** out) {
    int in[2], outp[2];
    if (pipe2(in, O_CLOEXEC) != 0) return QOV_S_FAILED;
    if (pipe2(outp, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return QOV_S_FAILED;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    if (mergeErrors) posix_spawn_file_actions_adddup2(&fa, outp[1], 2);
    pid_t pid = -1;
    const int rc = search ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(outp[1]);
    Process* q = rc == 0 ? new (std::nothrow) Process{} : nullptr;
    if (q == nullptr) {
        close(in[1]);
        close(outp[0]);
        if (rc == 0) {
            kill(pid, SIGKILL);
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return QOV_S_NOMEM;
        }
        return QOV_S_FAILED;
    }
    q->pub.tag = QOVELS_PROCESS_TAG;
    q->pub.pid = pid;
    q->pub.write = procWrite;
    q->pub.read = procRead;
    q->pub.closeInput = procCloseInput;
    q->pub.wait = procWait;
    q->pub.destroy = procDestroy;
    q->toChild = in[1];
    q->fromChild = outp[0];
    *out = &q->pub;
    return QOV_OK;
}

QovStatus launch(QovelsExt* x, const QovelsLaunch* req, QovelsProcess** out) {
    if (out != nullptr) *out = nullptr;
    if (x == nullptr || req == nullptr || out == nullptr || req->command == nullptr ||
        req->word != QOVELS_WORD_CHANNEL)
        return QOV_S_BADARG;
    const int64_t n = req->commandLen > 0 ? req->commandLen : static_cast<int64_t>(wcslen(req->command));
    std::string text;
    std::vector<std::string> args;
    if (!qovh_wide_to_utf8(req->command, n, &text) || !splitCommand(text, &args)) return QOV_S_BADARG;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return spawnVector(argv, false, false, out);
}

QovStatus launchArgv(QovelsExt* x, const char* const* args, int32_t count, int32_t mergeErrors, QovelsProcess** out) {
    if (out != nullptr) *out = nullptr;
    if (x == nullptr || args == nullptr || out == nullptr || count < 1 || args[0] == nullptr || args[0][0] == '\0')
        return QOV_S_BADARG;
    std::vector<std::string> copies;
    for (int32_t i = 0; i < count; ++i) {
        if (args[i] == nullptr) return QOV_S_BADARG;
        copies.emplace_back(args[i]);
    }
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    return spawnVector(argv, std::strchr(args[0], '/') == nullptr, mergeErrors != 0, out);
}

}  // namespace

/* The factory of the built-in "qovels": (handle, journal, caller data, not used). */
extern "C" ExtensionRec* qovh_qovels_factory(QOVHandle* h, QOVJournal* j, void* /*callerData*/) {
    auto* x = reinterpret_cast<QovelsExt*>(qovh_ext_record_new(h, j, L"QovEls Pool", sizeof(QovelsExt)));
    if (x == nullptr) return nullptr;
    x->launch = launch;
    x->launchArgv = launchArgv;
    return &x->base;
}
