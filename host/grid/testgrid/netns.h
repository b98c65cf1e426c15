/*
** Test hosts for several-machine grid runs on one machine: network
** namespaces on a bridge of their own, each with an address of a /24 of
** their set's, and the environment that makes mpiexec start its daemons in
** them through netns-agent.sh instead of ssh. The client stays in the
** namespace of the test, on the bridge's address. Each host has a
** temporary directory of its own, as it would on a machine of its own.
** Everything made is removed again when the record goes, the bridge once
** no other set exists (below).
**
** Several sets of test hosts may exist at once, each in a slot of its own:
** a lock file held while the set exists, and the bridge's, namespaces' and
** links' names and the /24 that the slot's number gives. ctest hands a test
** its slot (the test_hosts resource, CTEST_RESOURCE_GROUP_0_TEST_HOSTS);
** that slot is taken when it is free, else any free one (another build
** tree's tests may hold it), else the test waits for its own. A process
** that ctest gave no slot takes the first free one of kTestHostSlots (the
** build's count of sets, TAVREL_TEST_HOST_SETS, given to every target that
** makes test hosts) or waits. A slot's names serve one set after another:
** the host links are deleted by name, not left to the end of a namespace
** (which a daemon that outlived its job, or the kernel still tearing it
** down, may keep), and whatever a killed earlier holder of the slot left
** is removed before the names are made again.
**
** The bridges are the only interfaces with an IPv4 address that the sets
** add to the test's own namespace, where every mpiexec of the machine
** lists the interfaces when it starts: one that goes between the listing
** and the look-up of its address (ENODEV) ends the walk, so that mpiexec
** misses the interfaces listed after it, the one of its own hosts' subnet
** among them, and its daemons never reach it. Every set therefore holds
** the hosts' network lock (kNetLockPath) shared from before it takes its
** slot until it is gone, and a bridge goes only when the set that goes
** finds no other (the lock exclusive without waiting): the last set to go
** removes every set's bridge; the one a slot kept is taken over by its
** next set.
**
** The hosts go only once the jobs run on them have ended: a client that
** gave up may return before its mpiexec has heard the end of every
** daemon, and a daemon whose link is gone can no longer tell it, so that
** mpiexec would wait out its whole time-out. A job's processes are those
** in one of the hosts' namespaces (the daemons and the nodes, whatever
** environment they were started with) and those whose starting
** environment holds the set's TAVREL_NETNS_TMP (mpiexec and the agents,
** in this namespace). A process caught in an exec shows neither its
** environment nor, before the agent enters its host, the namespace, so
** none is left only when two looks a moment apart find none. The record
** waits a bounded time for them to end on their own, then ends them.
**
** The agent notes each step of a start in the set's agent.log (under
** TAVREL_NETNS_TMP) and says on standard error, which is mpiexec's
** output, the step that failed; the record writes the notes to standard
** error when it goes, so that the output of a failed test shows how far
** each start came.
*/
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace qovgt {

#ifndef TAVREL_TEST_HOST_SETS
#error "TAVREL_TEST_HOST_SETS (the build's sets of test hosts) is not defined: link the target with tavrel_test_hosts"
#endif

/* The slots a process that ctest gave none chooses from: those ctest hands out. */
inline constexpr int32_t kTestHostSlots = TAVREL_TEST_HOST_SETS;

/*
** Bounds on the end of the jobs still running on a set's hosts when it
** goes. A sound job is ending already (its client has given up or read
** the end): the first bound is far past the end of its daemons on a
** loaded machine, and only a job that hangs waits it out.
*/
inline constexpr int64_t kJobsEndMs = 60000;   /* to end on their own, the network still up */
inline constexpr int64_t kJobsTermMs = 5000;   /* SIGTERM to SIGKILL */
inline constexpr int64_t kJobsLookAgainMs = 50; /* between the two looks that find no process of the set */

/* Held shared by every set while it exists, exclusive by the last to go while it removes the bridges. */
inline constexpr const char* kNetLockPath = "/tmp/tavrel-test-hosts-net.lock";

struct TestHosts {
    std::string bridge;                  /* the bridge, holding the client's address */
    std::vector<std::string> spaces;     /* one namespace per host */
    int32_t slot = -1;                   /* the slot of this set: its /24 is 10.250.<slot>.0 */
    int turn = -1;                       /* the slot's lock, held while the hosts exist */
    int net = -1;                        /* the hosts' network lock (kNetLockPath), held shared meanwhile */
    std::string tmp;                     /* the hosts' temporary directories are under it */
    std::vector<std::string> links;      /* the hosts' links on the bridge's side */

    /* The lock file of slot k (slot 0's is the single set's of older trees, which then take turns with it). */
    static std::string lockPath(int32_t k) {
        return k == 0 ? std::string("/tmp/tavrel-test-hosts.lock")
                      : "/tmp/tavrel-test-hosts-" + std::to_string(k) + ".lock";
    }

    /* The slot ctest gave this process ("id:<k>,slots:1"), or -1 when none or not one of 0..255. */
    static int32_t givenSlot() {
        const char* v = std::getenv("CTEST_RESOURCE_GROUP_0_TEST_HOSTS");
        if (v == nullptr || std::strncmp(v, "id:", 3) != 0) return -1;
        int32_t k = 0;
        const char* p = v + 3;
        if (*p < '0' || *p > '9') return -1;
        for (; *p >= '0' && *p <= '9'; ++p) {
            k = k * 10 + (*p - '0');
            if (k > 255) return -1;
        }
        return *p == '\0' || *p == ',' ? k : -1;
    }

    /* Slot k's lock without waiting; true when this record now holds it. */
    bool tryTake(int32_t k) {
        const int fd = ::open(lockPath(k).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        turn = fd;
        slot = k;
        return true;
    }

    /*
    ** Take a slot: the given one, else any free one, else wait for the
    ** given one (or one by the pid); false when its lock file cannot be
    ** opened or locked.
    */
    bool take() {
        if (!holdNetwork()) return false;
        const int32_t given = givenSlot();
        if (given >= 0 && tryTake(given)) return true;
        const int32_t slots = given >= kTestHostSlots ? given + 1 : kTestHostSlots;
        for (int32_t k = 0; k < slots; ++k)
            if (k != given && tryTake(k)) return true;
        const int32_t k = given >= 0 ? given : static_cast<int32_t>(getpid() % kTestHostSlots);
        const int fd = ::open(lockPath(k).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        int locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR) locked = ::flock(fd, LOCK_EX);
        if (locked != 0) {
            ::close(fd);
            return false;
        }
        turn = fd;
        slot = k;
        return true;
    }

    /* The hosts' network lock held shared (waiting while the last set to go removes the bridges); false when not. */
    bool holdNetwork() {
        const int fd = ::open(kNetLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        int locked = ::flock(fd, LOCK_SH);
        while (locked != 0 && errno == EINTR) locked = ::flock(fd, LOCK_SH);
        if (locked != 0) {
            ::close(fd);
            return false;
        }
        net = fd;
        return true;
    }

    /* The slot whose bridge name is ("tvbs" and the slot's number), or -1 when it is no set's bridge. */
    static int32_t bridgeSlot(const std::string& name) {
        if (name.size() <= 4 || name.size() > 7 || name.compare(0, 4, "tvbs") != 0 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos)
            return -1;
        const int32_t k = static_cast<int32_t>(std::strtol(name.c_str() + 4, nullptr, 10));
        return k <= 255 ? k : -1;
    }

    /*
    ** The bridges removed when no set but the one holding fd (the network
    ** lock, shared, and no slot's lock any more) exists: each bridge whose
    ** slot is free (a set of a tree that takes no network lock may hold
    ** one). True when they were; false, the bridges left for the next
    ** holders of their slots or the last set to go, when another set exists.
    */
    static bool removeBridgesWhenLast(int fd) {
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
        std::vector<std::string> bridges;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec))
            if (bridgeSlot(e.path().filename().string()) >= 0) bridges.push_back(e.path().filename().string());
        for (const std::string& b : bridges) {
            const int slotFd = ::open(lockPath(bridgeSlot(b)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (slotFd < 0) continue;
            if (::flock(slotFd, LOCK_EX | LOCK_NB) == 0) ip("link delete " + b);
            ::close(slotFd);
        }
        return true;
    }

    /*
    ** Remove what an earlier holder of the slot, killed before it could,
    ** left: its namespaces and the host ends of its links (a namespace that
    ** a daemon still runs in keeps its link otherwise). Its bridge stays
    ** and is taken over, as the bridges go only with the last set. Only
    ** called with the slot's lock held.
    */
    static void clearSlot(const std::string& tag) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("tvn" + tag + "-", 0) == 0) ip("netns delete " + n);
        }
        for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("tvv" + tag + "a", 0) == 0) ip("link delete " + n);
        }
    }

    /* Run an ip command quietly; true when it succeeded. */
    static bool ip(const std::string& args) {
        const std::string cmd = "ip " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    /* The slot's /24 up to its last number. */
    std::string network() const { return "10.250." + std::to_string(slot) + "."; }
    std::string subnet() const { return network() + "0/24"; }
    /* The address of host i (0-based); the client's is clientAddress(). */
    std::string address(size_t i) const { return network() + std::to_string(i + 2); }
    std::string clientAddress() const { return network() + "1"; }

    /* Make n hosts; false with the reason when namespaces cannot be made here. */
    bool up(size_t n, std::string* why) {
        if (geteuid() != 0) {
            *why = "network namespaces need root";
            return false;
        }
        if (!take()) {
            *why = "no lock of the test hosts' slots can be taken (" + lockPath(0) + " and the others)";
            return false;
        }
        const std::string tag = "s" + std::to_string(slot);
        bridge = "tvb" + tag;
        clearSlot(tag);
        /* the bridge an earlier set of the slot left is taken over */
        if (!ip("link show " + bridge) && !ip("link add " + bridge + " type bridge")) {
            *why = "no bridge can be made here (ip link add " + bridge + " type bridge failed)";
            return false;
        }
        std::string tmpl = "/tmp/tavrel-hosts-" + tag + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            *why = "no temporary directory for the hosts";
            return false;
        }
        tmp = tmpl;
        if (!ip("addr replace " + clientAddress() + "/24 dev " + bridge) || !ip("link set " + bridge + " up")) {
            *why = "the bridge takes no address";
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            const std::string ns = "tvn" + tag + "-" + std::to_string(i);
            const std::string outer = "tvv" + tag + "a" + std::to_string(i);
            const std::string inner = "tvv" + tag + "b" + std::to_string(i);
            if (!ip("netns add " + ns)) {
                *why = "no network namespace can be made here (ip netns add failed)";
                return false;
            }
            spaces.push_back(ns);
            if (!ip("link add " + outer + " type veth peer name " + inner)) {
                *why = "the links of a test host cannot be set up (ip link add " + outer + " type veth failed)";
                return false;
            }
            links.push_back(outer);
            if (!ip("link set " + inner + " netns " + ns) || !ip("link set " + outer + " master " + bridge) ||
                !ip("link set " + outer + " up") ||
                !ip("-n " + ns + " addr add " + address(i) + "/24 dev " + inner) ||
                !ip("-n " + ns + " link set " + inner + " up") || !ip("-n " + ns + " link set lo up")) {
                *why = "the links of a test host cannot be set up";
                return false;
            }
        }
        return true;
    }

    /* mpiexec's settings for these hosts: the agent, no tree spawn, traffic on the subnet only. */
    std::vector<std::string> env(const char* agent) const {
        std::string map;
        for (size_t i = 0; i < spaces.size(); ++i) map += (i ? " " : "") + address(i) + "=" + spaces[i];
        return {std::string("OMPI_MCA_plm_rsh_agent=") + agent, "OMPI_MCA_plm_rsh_no_tree_spawn=1",
                "OMPI_MCA_oob_tcp_if_include=" + subnet(), "OMPI_MCA_btl_tcp_if_include=" + subnet(),
                "TAVREL_NETNS_MAP=" + map, "TAVREL_NETNS_TMP=" + tmp};
    }

    /* The identity (device and inode) of a namespace's or process's network namespace file. */
    struct SpaceId {
        dev_t dev = 0;
        ino_t ino = 0;
    };
    static bool spaceIdOf(const std::string& path, SpaceId* id) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        id->dev = st.st_dev;
        id->ino = st.st_ino;
        return true;
    }
    /* The identities of this set's namespaces that still exist. */
    std::vector<SpaceId> spaceIds() const {
        std::vector<SpaceId> ids;
        for (const std::string& ns : spaces) {
            SpaceId id;
            if (spaceIdOf("/run/netns/" + ns, &id)) ids.push_back(id);
        }
        return ids;
    }

    /* Whether process n (its /proc name) has ended but is not yet reaped; a process gone counts as ended. */
    static bool ended(const std::string& n) {
        std::ifstream in("/proc/" + n + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
               stat[paren + 2] == 'X';
    }

    /*
    ** The processes other than this one, not ended, that are in one of the
    ** namespaces ids or whose starting environment holds exactly mark (a
    ** "NAME=value" entry; empty: none).
    */
    static std::vector<pid_t> processesOf(const std::string& mark, const std::vector<SpaceId>& ids) {
        std::vector<pid_t> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string n = e.path().filename().string();
            if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::strtol(n.c_str(), nullptr, 10));
            if (pid == getpid() || ended(n)) continue;
            bool of = false;
            SpaceId id;
            if (!ids.empty() && spaceIdOf("/proc/" + n + "/ns/net", &id))
                for (const SpaceId& s : ids) of = of || (s.dev == id.dev && s.ino == id.ino);
            if (!of && !mark.empty()) {
                std::ifstream in("/proc/" + n + "/environ", std::ios::binary);
                for (std::string entry; !of && std::getline(in, entry, '\0');) of = entry == mark;
            }
            if (of) out.push_back(pid);
        }
        return out;
    }
    /* The processes other than this one whose starting environment holds exactly mark. */
    static std::vector<pid_t> processesWith(const std::string& mark) { return processesOf(mark, {}); }

    /*
    ** Wait at most ms for the processes of mark and ids to end; true when
    ** two looks kJobsLookAgainMs apart found none.
    */
    static bool awaitEnd(const std::string& mark, const std::vector<SpaceId>& ids, int64_t ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int32_t emptyLooks = 0;
        for (;;) {
            emptyLooks = processesOf(mark, ids).empty() ? emptyLooks + 1 : 0;
            if (emptyLooks >= 2) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(emptyLooks > 0 ? kJobsLookAgainMs : 20));
        }
    }

    /* Wait at most ms for the processes whose starting environment holds mark to end; true when none is left. */
    static bool awaitEnd(const std::string& mark, int64_t ms) { return awaitEnd(mark, {}, ms); }

    /*
    ** End the jobs run on these hosts while their links are still up: give
    ** them kJobsEndMs to end by themselves, then SIGTERM (mpiexec ends its
    ** job so) and, after kJobsTermMs, SIGKILL what is left.
    */
    void endJobs() const {
        const std::string mark = tmp.empty() ? std::string() : "TAVREL_NETNS_TMP=" + tmp;
        const std::vector<SpaceId> ids = spaceIds();
        if (mark.empty() && ids.empty()) return;
        if (awaitEnd(mark, ids, kJobsEndMs)) return;
        for (const pid_t p : processesOf(mark, ids)) ::kill(p, SIGTERM);
        if (awaitEnd(mark, ids, kJobsTermMs)) return;
        for (const pid_t p : processesOf(mark, ids)) ::kill(p, SIGKILL);
        awaitEnd(mark, ids, kJobsTermMs);
    }

    /* What the agent noted of the starts on these hosts (empty when none was made). */
    std::string agentLog() const {
        if (tmp.empty()) return std::string();
        std::ifstream in(tmp + "/agent.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ~TestHosts() {
        endJobs();
        const std::string notes = agentLog();
        if (!notes.empty())
            std::fprintf(stderr, "test hosts %s, the agent's steps:\n%s", bridge.c_str(), notes.c_str());
        /* a pair goes with either end, wherever the other end is */
        for (const std::string& l : links) ip("link delete " + l);
        for (const std::string& ns : spaces) ip("netns delete " + ns);
        if (!tmp.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tmp, ec);
        }
        if (turn >= 0) ::close(turn);
        /* the bridge stays while another set's jobs may start: the last set to go removes them all */
        removeBridgesWhenLast(net);
        if (net >= 0) ::close(net);
    }
};

}  // namespace qovgt
