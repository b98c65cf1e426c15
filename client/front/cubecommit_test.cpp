/*
** A PRICE run of the bond portfolio example through quvirel whose cube
** cannot be written: a folder that cannot be made, a plain file, read-only or full,
** or the cube files' folder full. The step fails (exit status 112) with a
** line naming the descriptor or cube file and the system's reason, never
** says the cube is written, and leaves neither a descriptor, nor its lock,
** nor cube files. A cube being written is locked: a second run into it
** while the first runs is refused like a rerun into a finished cube, and
** neither disturbs the first run's cube.
*/
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bond-portfolio/bondrun_test.h"
#include "client/front/bondtail_test.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

constexpr int kStepFailed = 112; /* the exit status of a step that ended with 1012 */

/* The example's program up to the end of its PRICE step, its cube and cube files at cube and files. */
std::string pricingProgram(const std::string& cube, const std::string& files) {
    std::string program = slurp(Example{}.dir / "bond-portfolio.qv");
    const size_t end = program.find("EXPORT TABLE mkt.prices");
    if (end == std::string::npos) return "";
    program.erase(end);
    const std::string cubeOption = "CUBE='cube/bonds'", filesOption = "FILESPREFIX='cube/files'";
    const size_t c = program.find(cubeOption);
    if (c == std::string::npos) return "";
    program.replace(c, cubeOption.size(), "CUBE='" + cube + "'");
    const size_t f = program.find(filesOption);
    if (f == std::string::npos) return "";
    program.replace(f, filesOption.size(), "FILESPREFIX='" + files + "'");
    return program;
}

/* The example's queries of the cube at cube, their 95 % table exported to out. */
std::string queryProgram(const std::string& cube, const std::string& out) {
    const std::string program = slurp(Example{}.dir / "bond-portfolio.qv");
    const size_t from = program.find("TAVREL TASK=QUERY");
    const size_t to = program.find("EXPORT TABLE mkt.stat99");
    if (from == std::string::npos || to == std::string::npos) return "";
    std::string query = "LIBRARY mkt 'data';\n" + program.substr(from, to - from);
    const std::string cubeOption = "CUBE='cube/bonds'";
    const size_t c = query.find(cubeOption);
    if (c == std::string::npos) return "";
    query.replace(c, cubeOption.size(), "CUBE='" + cube + "'");
    const size_t e = query.find("'cube/stat95.csv'");
    if (e == std::string::npos) return "";
    query.replace(e, 17, "'" + out + "'");
    return query;
}

/* A fresh copy of the example at work. */
void freshCopy(const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work.parent_path());
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/*
** Run program (written as p.qv) in work, the shell commands setup first and
** after last, in a private mount namespace when private; the exit status of
** quvirel (-1 when it did not run). Its log is run.log.
*/
int runProgram(const fs::path& work, const std::string& program, const std::string& setup = "",
               const std::string& after = "", bool privateMounts = false) {
    std::ofstream(work / "p.qv", std::ios::binary | std::ios::trunc) << program;
    fs::remove(work / "run.status");
    const std::string inner = (setup.empty() ? "" : setup + "; ") + "timeout 300 " + quoted(QUVIREL_PROGRAM) +
                              " --log run.log p.qv > run.out 2>&1; echo $? > run.status" +
                              (after.empty() ? "" : "; " + after);
    const std::string command = "cd " + quoted(work.string()) + " && " +
                                (privateMounts ? "unshare -m sh -c " + quoted(inner) : "sh -c " + quoted(inner));
    std::system(command.c_str());
    std::ifstream in(work / "run.status");
    int status = -1;
    if (!(in >> status)) return -1;
    return status;
}

/* The lines of log that hold every one of parts. */
std::vector<std::string> linesWith(const std::string& log, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

/* The names in a listing (one a line) or a folder that are cube files, descriptors or their locks. */
std::vector<std::string> cubeLeftovers(const std::vector<std::string>& names) {
    std::vector<std::string> left;
    for (const std::string& n : names) {
        const bool desc = n.find(".rskcdesc") != std::string::npos;
        const bool file = n.rfind("files_", 0) == 0;
        if (desc || file) left.push_back(n);
    }
    return left;
}
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}
std::vector<std::string> namesListed(const fs::path& listing) {
    std::vector<std::string> names;
    std::ifstream in(listing);
    for (std::string n; std::getline(in, n);)
        if (!n.empty()) names.push_back(n);
    return names;
}

/* Every file of dir (not recursive) by name with its bytes. */
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

/* ---------------------------------------------------------- cube not writable */

struct Unwritable {
    const char* name;   /* the case */
    const char* dir;    /* the folder that cannot take the cube: the descriptor's or the cube files' */
    const char* cube;   /* CUBE= */
    const char* files;  /* FILESPREFIX= */
    const char* setup;  /* shell commands in the copy before the run */
    bool mounts;        /* needs a private mount namespace (root) */
    const char* line;   /* the start of the error line */
    const char* path;   /* the path it names */
    const char* reason; /* the system's reason it gives */
};

const Unwritable kUnwritable[] = {
    /* a missing folder is made; one below a plain file cannot be */
    {"a folder that cannot be made", "plain", "plain/sub/bonds", "cube/files", "echo x > plain", false,
     "ERROR: [975-236]", "plain/sub/bonds.rskcdesc, as its folder plain cannot be made", "Not a directory"},
    {"a plain file where a folder is expected", "plain", "plain/bonds", "cube/files", "echo x > plain", false,
     "ERROR: [975-236]", "plain/bonds.rskcdesc", "Not a directory"},
    {"a read-only folder", "ro", "ro/bonds", "ro/files",
     "mkdir -p ro/files && mount --bind ro ro && mount -o remount,ro,bind ro", true, "ERROR: [975-236]",
     "ro/bonds.rskcdesc", "Read-only file system"},
    /* the lock beside the descriptor takes no space: the run prices, its cube files go to cube/, the commit fails */
    {"a full folder for the descriptor", "full", "full/bonds", "cube/files",
     "mkdir -p full && mount -t tmpfs -o size=16k tmpfs full && (head -c 16384 /dev/zero > full/filler || true)", true,
     "ERROR: [975-236]", "full/bonds.rskcdesc", "No space left on device"},
    /* the cube files fill their folder while the nodes write them */
    {"a full folder for the cube files", "full", "cube/bonds", "full/files",
     "mkdir -p full && mount -t tmpfs -o size=64k tmpfs full && mkdir full/files", true, "ERROR: The cube file '",
     "full/files_C000000_", "cannot be written: No space left on device"},
};

TEST(CubeCommit, ACubeThatCannotBeWrittenFailsTheStepNamingItsPathAndReasonAndLeavesNothingOfIt) {
    const bool root = geteuid() == 0;
    for (const Unwritable& u : kUnwritable) {
        SCOPED_TRACE(u.name);
        if (u.mounts && !root) {
            std::printf("[  SKIPPED ] %s: mounting a read-only or full folder needs root\n", u.name);
            continue;
        }
        const fs::path work = fs::temp_directory_path() / ("cubecommit-" + std::to_string(getpid()));
        freshCopy(work);
        const std::string dir = u.dir;
        const std::string program = pricingProgram(u.cube, u.files);
        ASSERT_FALSE(program.empty()) << "the example no longer reads as expected";
        const int status = runProgram(work, program, u.setup, "ls -A " + dir + " > after.list 2>/dev/null", u.mounts);
        const std::string log = slurp(work / "run.log");
        EXPECT_EQ(status, kStepFailed) << log;
        EXPECT_FALSE(linesWith(log, {u.line, u.path, u.reason}).empty()) << log;
        EXPECT_TRUE(linesWith(log, {"Cube written"}).empty()) << log;
        EXPECT_EQ(linesWith(log, {"highest return code 1012"}).size(), 1u) << log;
        /* nothing of the cube in the folder (seen inside the namespace) nor in the example's cube folder */
        EXPECT_EQ(cubeLeftovers(namesListed(work / "after.list")), std::vector<std::string>{}) << log;
        EXPECT_EQ(cubeLeftovers(namesIn(work / "cube")), std::vector<std::string>{}) << log;
        if (!::testing::Test::HasFailure()) fs::remove_all(work);
    }
}

/* -------------------------------------------------------- missing folders */

/*
** The folders of CUBE= and FILESPREFIX= that do not exist are made, with
** their parents, of mode 0777 less the umask, and the cube is written.
*/
TEST(CubeCommit, TheMissingFoldersOfTheCubeAndItsFilesAreMadeWithTheirParents) {
    const fs::path work = fs::temp_directory_path() / ("cubefolders-" + std::to_string(getpid()));
    freshCopy(work);
    fs::remove_all(work / "cube");
    const std::string program = pricingProgram("made/desc/bonds", "made/slices/files");
    ASSERT_FALSE(program.empty()) << "the example no longer reads as expected";
    const int status = runProgram(work, program, "umask 027");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(linesWith(log, {"Cube written: made/desc/bonds.rskcdesc"}).size(), 1u) << log;
    EXPECT_TRUE(fs::is_regular_file(work / "made/desc/bonds.rskcdesc"));
    int slices = 0;
    if (fs::is_directory(work / "made/slices"))
        for (const auto& e : fs::directory_iterator(work / "made/slices"))
            slices += e.path().filename().string().rfind("files_C000000_", 0) == 0 ? 1 : 0;
    EXPECT_GE(slices, 3) << log;
    for (const char* folder : {"made", "made/desc", "made/slices", "made/slices/files"}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(fs::is_directory(work / folder));
        EXPECT_EQ(fs::status(work / folder).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

/* ------------------------------------------------------- a cube being written */

/* A process of quvirel running program p.qv in work, its log run.log. */
pid_t startRun(const fs::path& work, const std::string& program) {
    std::ofstream(work / "p.qv", std::ios::binary | std::ios::trunc) << program;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(work.c_str()) != 0) _exit(127);
    const int out = open("run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    execl(QUVIREL_PROGRAM, QUVIREL_PROGRAM, "--log", "run.log", "p.qv", static_cast<char*>(nullptr));
    _exit(127);
}

/* Wait for the run pid to end; its exit status, -1 when it did not exit. */
int finish(pid_t pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

/*
** Stop the run pid the moment the lock named lock appears in the folder
** watched by notify; false when the run ended first.
*/
/* Whether another process holds the flock of path (tried without waiting, let go at once). */
bool lockHeld(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
}

bool stopAtLock(int notify, pid_t pid, const std::string& lock) {
    for (;;) {
        pollfd p{notify, POLLIN, 0};
        const int ready = poll(&p, 1, 1000);
        if (ready > 0) {
            alignas(inotify_event) char buf[4096];
            const ssize_t n = read(notify, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && lock == e->name) {
                    /* stopped for sure before the caller looks at the folder */
                    kill(pid, SIGSTOP);
                    int st = 0;
                    return waitpid(pid, &st, WUNTRACED) == pid && WIFSTOPPED(st);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return false;
    }
}

/*
** Two PRICE runs into one cube, from two copies of the example: the first
** is stopped while it writes the cube (its lock there, no descriptor yet);
** the second, run then, is refused with 47 and changes no file of the
** cube's folder; the first, let go, writes the cube, which a query reads
** to the example's own statistics.
*/
TEST(CubeCommit, ASecondRunIntoACubeBeingWrittenIsRefusedAndTheFirstCubeIsWhole) {
    const fs::path base = fs::temp_directory_path() / ("cubecommit-two-" + std::to_string(getpid()));
    const fs::path first = base / "first", second = base / "second", shared = base / "shared";
    const std::string cube = (shared / "bonds").string(), files = (shared / "files").string();
    const std::string lock = "bonds.rskcdesc.lock";
    const std::string program = pricingProgram(cube, files);
    ASSERT_FALSE(program.empty()) << "the example no longer reads as expected";
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        fs::remove_all(base);
        freshCopy(first);
        freshCopy(second);
        fs::create_directories(shared / "files");
        const int notify = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(notify, 0);
        ASSERT_GE(inotify_add_watch(notify, shared.c_str(), IN_CREATE), 0);
        const pid_t a = startRun(first, program);
        ASSERT_GT(a, 0);
        const bool stopped = stopAtLock(notify, a, lock);
        close(notify);
        /* the first run must be caught between its lock and its commit, the lock held (the file is
           made before it is locked); else it is tried again */
        caught = stopped && !fs::exists(shared / "bonds.rskcdesc") && lockHeld(shared / lock);
        if (!caught) {
            if (stopped) kill(a, SIGCONT);
            finish(a);
            continue;
        }
        const auto before = snapshot(shared);
        EXPECT_EQ(before.count(lock), 1u);
        const int refused = runProgram(second, program);
        const std::string secondLog = slurp(second / "run.log");
        EXPECT_EQ(refused, kStepFailed) << secondLog;
        EXPECT_EQ(linesWith(secondLog, {"[975-47]", cube + ".rskcdesc"}).size(), 1u) << secondLog;
        EXPECT_TRUE(linesWith(secondLog, {"Cube written"}).empty()) << secondLog;
        EXPECT_TRUE(snapshot(shared) == before) << "the refused run changed the cube's folder";
        kill(a, SIGCONT);
        const int written = finish(a);
        const std::string firstLog = slurp(first / "run.log");
        EXPECT_EQ(written, 0) << firstLog;
        EXPECT_EQ(linesWith(firstLog, {"[975-235] Cube written", cube + ".rskcdesc"}).size(), 1u) << firstLog;
        EXPECT_TRUE(fs::exists(shared / "bonds.rskcdesc"));
        EXPECT_FALSE(fs::exists(shared / lock)) << "the lock outlived its run";
    }
    ASSERT_TRUE(caught) << "the first run never was stopped while it wrote the cube";
    const std::string query = queryProgram(cube, "stat95.csv");
    ASSERT_FALSE(query.empty()) << "the example no longer reads as expected";
    const int queried = runProgram(first, query);
    EXPECT_EQ(queried, 0) << slurp(first / "run.log");
    const auto rows = bondtail::csvRows(first / "stat95.csv");
    const auto reference = bondtail::csvRows(Example{}.dir / "stat95-reference.csv");
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(rows, reference);
    if (!::testing::Test::HasFailure()) fs::remove_all(base);
}

/* A rerun into a finished cube is refused with 47 and leaves every file of the cube's folder as it was. */
TEST(CubeCommit, ARerunIntoAWrittenCubeIsRefusedAndTheCubeStaysAsItWas) {
    const fs::path work = fs::temp_directory_path() / ("cubecommit-rerun-" + std::to_string(getpid()));
    freshCopy(work);
    const std::string program = pricingProgram("cube/bonds", "cube/files");
    ASSERT_FALSE(program.empty()) << "the example no longer reads as expected";
    ASSERT_EQ(runProgram(work, program), 0) << slurp(work / "run.log");
    const auto before = snapshot(work / "cube");
    ASSERT_EQ(before.count("bonds.rskcdesc"), 1u);
    EXPECT_EQ(runProgram(work, program), kStepFailed) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(linesWith(log, {"[975-47]", "cube/bonds.rskcdesc"}).size(), 1u) << log;
    EXPECT_TRUE(linesWith(log, {"Cube written"}).empty()) << log;
    EXPECT_TRUE(snapshot(work / "cube") == before) << "the refused rerun changed the cube's folder";
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace
