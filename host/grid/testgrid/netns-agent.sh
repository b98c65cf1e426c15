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
host=$1
shift
ns=
for pair in $TAVREL_NETNS_MAP; do
    if [ "${pair%%=*}" = "$host" ]; then ns=${pair#*=}; fi
done
if [ -z "$ns" ]; then
    echo "netns-agent: no test host has the address $host" >&2
    exit 255
fi
if [ -n "$TAVREL_NETNS_TMP" ]; then
    tmp="$TAVREL_NETNS_TMP/$ns"
    mkdir -p "$tmp" || exit 255
    exec ip netns exec "$ns" env TMPDIR="$tmp" QOVH_HDFS_HOST="$host" /bin/sh -c "$*"
fi
exec ip netns exec "$ns" env QOVH_HDFS_HOST="$host" /bin/sh -c "$*"
