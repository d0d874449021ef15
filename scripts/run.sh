#!/usr/bin/env bash
# Builds the program "Nexel View" (Release, no sanitizers, no benchmarks, in build/run) with what
# it launches beside it (the launcher agent, the display driver and its tools), and runs it on
# $DISPLAY through scripts/launch.sh. Without a display it runs on a private Xvfb server, prints
# how a tablet pairs, and starts the Avahi daemon when none runs, so that a tablet can still find
# it and connect. Arguments go to the program (for instance -fullscreen). Ends when the program
# ends, with its status; what was started for it (Xvfb, avahi-daemon) ends with it.
#
# Nothing is written into $HOME beyond what the program itself keeps in its XDG folders (logs,
# settings, its runtime tree).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
source scripts/compiling.sh
if [ ! -f build/run/CMakeCache.txt ]; then
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE= -DQV_BUILD_BENCHMARKS=OFF
fi
source scripts/program.sh
"${compiling[@]}" cmake --build build/run --target "${program_targets[@]}"
check_program_targets build/run
exec bash scripts/launch.sh build/run "$@"

