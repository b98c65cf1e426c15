/*
** Test hosts for several-machine grid runs on one machine: network
** namespaces on a bridge of their own, each with an address of a /24 that
** this process picks from its id, and the environment that makes mpiexec
** start its daemons in them through netns-agent.sh instead of ssh. The
** client stays in the namespace of the test, on the bridge's address.
** Each host has a temporary directory of its own, as it would on a machine
** of its own. Everything made is removed again when the record goes. Test processes
** that run at the same time take turns, so that two sets of test hosts
** never start their daemons on the machine together.
**
** The names carry the process id and the number of the set within the
** process: a namespace the kernel still tears down after its daemons, or
** a daemon that outlives its job, never holds a name the next set of the
** same process needs. The host links are deleted by name, not left to the
** namespace's end; and what a killed earlier process of the same id left
** under these names is cleared before they are made.
*/
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

namespace qovgt {

struct TestHosts {
    std::string bridge;                  /* the bridge, holding the client's address */
    std::vector<std::string> spaces;     /* one namespace per host */
    int32_t a = 0, b = 0;                /* the /24 is 10.a.b.0 */
    bool made = false;
    int turn = -1;                       /* the lock held while the hosts exist */
    std::string tmp;                     /* the hosts' temporary directories are under it */
    std::vector<std::string> links;      /* the hosts' links on the bridge's side */

    /* Run an ip command quietly; true when it succeeded. */
    static bool ip(const std::string& args) {
        const std::string cmd = "ip " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    /* The number of the next set of test hosts made by this process (0 .. 35, then again). */
    static int32_t nextSet() {
        static int32_t made = 0;
        return made++ % 36;
    }
    std::string subnet() const { return "10." + std::to_string(a) + "." + std::to_string(b) + ".0/24"; }
    /* The address of host i (0-based); the client's is clientAddress(). */
    std::string address(size_t i) const {
        return "10." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(i + 2);
    }
    std::string clientAddress() const { return "10." + std::to_string(a) + "." + std::to_string(b) + ".1"; }

    /* Make n hosts; false with the reason when namespaces cannot be made here. */
    bool up(size_t n, std::string* why) {
        if (geteuid() != 0) {
            *why = "network namespaces need root";
            return false;
        }
        turn = ::open("/tmp/tavrel-test-hosts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (turn >= 0) ::flock(turn, LOCK_EX);
        const long id = static_cast<long>(getpid());
        a = 100 + static_cast<int32_t>((id >> 8) % 150);
        b = static_cast<int32_t>(id & 0xff);
        /* at most 7 digits of id: a link's name "tvv<id>s<set>a<host>" keeps within 15 characters */
        const std::string tag = std::to_string(id) + "s" + "0123456789abcdefghijklmnopqrstuvwxyz"[nextSet()];
        bridge = "tvb" + tag;
        for (size_t i = 0; i < n; ++i) {
            ip("link delete tvv" + tag + "a" + std::to_string(i));
            ip("netns delete tvn" + tag + "-" + std::to_string(i));
        }
        ip("link delete " + bridge);
        if (!ip("link add " + bridge + " type bridge")) {
            *why = "no bridge can be made here (ip link add " + bridge + " type bridge failed)";
            return false;
        }
        made = true;
        std::string tmpl = "/tmp/tavrel-hosts-" + tag + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            *why = "no temporary directory for the hosts";
            return false;
        }
        tmp = tmpl;
        if (!ip("addr add " + clientAddress() + "/24 dev " + bridge) || !ip("link set " + bridge + " up")) {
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

    ~TestHosts() {
        /* a pair goes with either end, wherever the other end is */
        for (const std::string& l : links) ip("link delete " + l);
        for (const std::string& ns : spaces) ip("netns delete " + ns);
        if (made) ip("link delete " + bridge);
        if (!tmp.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tmp, ec);
        }
        if (turn >= 0) ::close(turn);
    }
};

}  // namespace qovgt
