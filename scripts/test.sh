#!/usr/bin/env bash
# Builds and runs every test: the whole tree under AddressSanitizer + UndefinedBehaviorSanitizer,
# the codec tests once more on the portable kernels (QV_SIMD=none), then the concurrency tests
# under ThreadSanitizer. Fails when a test fails, and when anything under $HOME changed: CTest
# gives every test process the build folder's per-user folders; only the compiler cache (ccache)
# may live in $HOME.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
build=${QV_BUILD_DIR:-$root/build/test}
tsan=${QV_TSAN_BUILD_DIR:-$root/build/tsan}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Anything under $HOME newer than this marker was written by the build or the tests, except the
# compiler cache and the folders above it.
marker=$(mktemp "${TMPDIR:-/tmp}/qv-home-check.XXXXXX")
ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)
home_changes() {
  [ -n "${HOME:-}" ] && [ -d "$HOME" ] || return 0
  local path
  find "$HOME" -xdev \( -path "${ccache_dir:-/nonexistent}" -prune \) -o -newer "$marker" -print 2>/dev/null |
    while IFS= read -r path; do
      case "$ccache_dir/" in "$path"/*) continue ;; esac
      printf '%s\n' "$path"
    done
}
finish() {
  local status=$? changes
  changes=$(home_changes | head -n 20)
  rm -f "$marker"
  if [ -n "$changes" ]; then
    printf 'test.sh: the build or the tests changed files under %s:\n%s\n' "$HOME" "$changes" >&2
    status=1
  fi
  exit "$status"
}
trap finish EXIT

# A fresh clone elsewhere on the same machine reuses the compiler cache: paths below the source
# folder are hashed relative to it. Line tables (-g1) are all the sanitizers' reports need.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

cmake -S . -B "$build" -G Ninja "${flags[@]}" -DQV_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
# The portable kernels, which no x86 machine picks by itself.
QV_SIMD=none ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --no-tests=error \
  -R 'DravelCodec|fuzz_tile_decode|fuzz_codec'

cmake -S . -B "$tsan" -G Ninja "${flags[@]}" -DQV_SANITIZE=thread
cmake --build "$tsan" -j "$jobs" --target qv_tsan_tests
ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L tsan --timeout 600 --no-tests=error
