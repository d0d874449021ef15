#!/usr/bin/env bash
# Streams over a loopback link shaped 16 -> 4 -> 16 Mbit/s inside a user and network namespace
# (the shaped-link test) and leaves in <folder>:
#   tablet-16mbit.png, tablet-4mbit.png, tablet-restored.png   the tablet's picture at each step
#   graph-rtt.png, graph-throughput.png                        the statistics window's graphs
#   shaped-rate.csv                                            link, metered and measured rates every 50 ms
#   the rate control's own recording (its CSV)
# Usage: scripts/shaped-demo.sh <folder> [build folder, default build/release]
set -euo pipefail
out=${1:?usage: $0 <folder> [build folder]}
build=${2:-build/release}
binary="$build/tests/shaped/Shaped_tests"
[ -x "$binary" ] || cmake --build "$build" --target Shaped_tests
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The run's logs and caches stay beside the results, never in $HOME.
for kind in state config data cache; do mkdir -p "$out/xdg/$kind"; done
export XDG_STATE_HOME="$out/xdg/state" XDG_CONFIG_HOME="$out/xdg/config" XDG_DATA_HOME="$out/xdg/data" \
       XDG_CACHE_HOME="$out/xdg/cache"
# The graphs keep the font libraries' process-wide caches until exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
QV_SHAPED_OUTPUT="$out" "$binary" --gtest_filter=ShapedLink.MeteredRateFollowsTheShapedLink
ls -l "$out"
