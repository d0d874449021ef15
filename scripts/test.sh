#!/usr/bin/env bash
# Builds and runs every test: the whole tree under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the concurrency tests again under ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
build=${QV_BUILD_DIR:-$root/build/test}
tsan=${QV_TSAN_BUILD_DIR:-$root/build/tsan}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Test processes log and keep defaults in the build folder, not the user's own folders.
export XDG_STATE_HOME=$root/build/xdg/state XDG_CONFIG_HOME=$root/build/xdg/config
export XDG_DATA_HOME=$root/build/xdg/data XDG_CACHE_HOME=$root/build/xdg/cache
mkdir -p "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=thread
cmake --build "$tsan" -j "$jobs" --target qv_tsan_tests
ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L tsan --timeout 600 --no-tests=error
