#!/bin/sh
# Remote agent of the tests' several-host grid runs: mpiexec calls it as it
# would call ssh (host, then the command line); the host is one of the test
# hosts' addresses, and the command runs in the network namespace that
# TAVREL_NETNS_MAP ("address=namespace ...") gives that address. The test
# hosts share one file system: each gets a temporary directory of its own
# under TAVREL_NETNS_TMP, as a machine of its own has its own /tmp, so that
# the daemons' session directories never meet. The store stand-in names a
# host's data node by QOVH_HDFS_HOST: the host's address, as a machine of
# its own would have a host name of its own.
#
# Each step of a start is noted with its time in agent.log under
# TAVREL_NETNS_TMP (the test hosts' record shows the notes when it goes),
# the last one from inside the host's namespace just before the command
# starts. A step that fails is said on standard error, which is mpiexec's
# output, naming the host and the step, and the agent ends with 255 as ssh
# does when it cannot reach a host (ip itself says why it cannot enter a
# namespace).
host=$1
shift
log=
if [ -n "$TAVREL_NETNS_TMP" ]; then log=$TAVREL_NETNS_TMP/agent.log; fi
note() {
    if [ -n "$log" ]; then { printf '%s %s: %s\n' "$(date -u +%T.%3N)" "$host" "$*" >> "$log"; } 2>/dev/null; fi
}
fail() {
    echo "netns-agent: host $host: $*" >&2
    note "failed: $*"
    exit 255
}
note "agent $$ started by $PPID"
ns=
for pair in $TAVREL_NETNS_MAP; do
    if [ "${pair%%=*}" = "$host" ]; then ns=${pair#*=}; fi
done
if [ -z "$ns" ]; then fail "no test host has this address (TAVREL_NETNS_MAP is \"$TAVREL_NETNS_MAP\")"; fi
if [ ! -e "/run/netns/$ns" ]; then fail "its network namespace $ns is gone (no /run/netns/$ns)"; fi
if ! command -v ip >/dev/null 2>&1; then fail "no ip command on the path ($PATH)"; fi
if [ -n "$TAVREL_NETNS_TMP" ]; then
    tmp="$TAVREL_NETNS_TMP/$ns"
    mkdir -p "$tmp" || fail "its temporary directory $tmp cannot be made"
    note "entering $ns"
    exec ip netns exec "$ns" env TMPDIR="$tmp" QOVH_HDFS_HOST="$host" /bin/sh -c \
        '{ printf "%s %s: %s\n" "$(date -u +%T.%3N)" "$1" "in $2, the command starts" >> "$0"; } 2>/dev/null; exec /bin/sh -c "$3"' \
        "$log" "$host" "$ns" "$*"
fi
exec ip netns exec "$ns" env QOVH_HDFS_HOST="$host" /bin/sh -c "$*"
