#!/bin/sh
# own-network.sh <lock file> <program> [arguments...]
# Runs a test program in a user and network namespace of its own: programs that listen on the
# product's fixed ports then run side by side, each with ports of its own. Inside, loopback is up,
# and a pair of virtual links with an address and the default route stands for the machine's
# network, as on a user's machine (loopback alone is a machine without a network: it keeps its
# sessions over loopback, but says it has no network). Where that cannot be set up, the program
# runs in the machine's network while holding the lock file, so such tests take turns.
# "own-network.sh --check" tells (exit status) whether it can be set up here.
setup='ip link set lo up &&
  ip link add qvnet0 type veth peer name qvnet1 &&
  ip address add 192.0.2.1/24 dev qvnet0 &&
  ip link set qvnet1 up && ip link set qvnet0 up &&
  ip route add default dev qvnet0'
if [ "$1" = --check ]; then
  exec unshare -rn sh -c "$setup" >/dev/null 2>&1
fi
lock=$1
shift
if unshare -rn sh -c "$setup" >/dev/null 2>&1; then
  exec unshare -rn sh -c "$setup"' && exec "$@"' own-network "$@"
fi
exec flock "$lock" "$@"
