#!/bin/sh
# Remote agent of the tests' several-host grid runs: mpiexec calls it as it
# would call ssh (host, then the command line); the host is one of the test
# hosts' addresses, and the command runs in the network namespace that
# TAVREL_NETNS_MAP ("address=namespace ...") gives that address.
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
exec ip netns exec "$ns" /bin/sh -c "$*"
