/*
** The tests' stand-in for the ssh client: checks that it was started with
** exactly the argument vector the host's ssh extension builds (batch mode,
** the connect time, "--", the host, the command text), appends the host
** to the file named by QOVESSH_STANDIN_LOG, and runs the command text with
** "sh -c" in the directory QOVESSH_STANDIN_DIR, or in an empty temporary
** directory of its own. QOVESSH_STANDIN_FAIL "host:word" makes a command
** on that host whose text holds word fail.
*/
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* want[] = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=20", "--"};
    if (argc != 8) {
        std::fprintf(stderr, "sshstandin: %d arguments\n", argc - 1);
        return 97;
    }
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(argv[i + 1], want[i]) != 0) {
            std::fprintf(stderr, "sshstandin: argument %d is %s\n", i + 1, argv[i + 1]);
            return 97;
        }
    const std::string host = argv[6], command = argv[7];
    if (const char* log = std::getenv("QOVESSH_STANDIN_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", host.c_str());
            std::fclose(f);
        }
    }
    if (const char* fail = std::getenv("QOVESSH_STANDIN_FAIL")) {
        const std::string f = fail;
        const size_t colon = f.find(':');
        if (colon != std::string::npos && f.substr(0, colon) == host && command.find(f.substr(colon + 1)) != std::string::npos) {
            std::printf("sshstandin: %s fails on %s\n", command.c_str(), host.c_str());
            return 1;
        }
    }
    char own[] = "/tmp/sshstandin.XXXXXX";
    const char* dir = std::getenv("QOVESSH_STANDIN_DIR");
    const bool temporary = dir == nullptr;
    if (temporary && (dir = mkdtemp(own)) == nullptr) return 96;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(96);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(95);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0) {}
    if (temporary) rmdir(own);
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 94;
}
