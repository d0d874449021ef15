#!/bin/sh
# own-network.sh <lock file> <program> [arguments...]
# Runs a test program in a user and network namespace of its own, with only loopback, brought up:
# programs that listen on the product's fixed ports then run side by side, each with ports of its
# own. Where namespaces are not allowed, the program runs while holding the lock file instead, so
# such tests take turns.
lock=$1
shift
if unshare -rn ip link set lo up 2>/dev/null; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
exec flock "$lock" "$@"
