#!/usr/bin/env bash
# Builds and runs every test: the whole tree under AddressSanitizer + UndefinedBehaviorSanitizer,
# the codec tests once more on the portable kernels (QV_SIMD=none), then the concurrency tests
# under ThreadSanitizer, built with clang. Fails when a test fails, and when anything under $HOME changed: CTest
# gives every test process the build folder's per-user folders; only the compiler cache (ccache)
# may live in $HOME. Prints the wall and CPU time of each phase at the end (and writes the table
# to $QV_PHASE_FILE when set).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Wall and CPU time per phase. CPU time is this shell's and that of every child it waited for
# (the compilers under ninja, the test programs under ctest), in clock ticks from /proc.
ticks_per_second=$(getconf CLK_TCK)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
cpu_ms() {
  local stat fields
  stat=$(< "/proc/${1:-$$}/stat")
  read -ra fields <<< "${stat##*) }"
  echo $(( (fields[11] + fields[12] + fields[13] + fields[14]) * 1000 / ticks_per_second ))
}
seconds() { printf '%d.%d' $(( $1 / 1000 )) $(( $1 % 1000 / 100 )); }
phase_lines=()
phase_name=""
phase_end() {
  [ -n "$phase_name" ] || return 0
  local cpu=$(( $(cpu_ms) - phase_cpu0 ))
  (( cpu >= 0 )) || cpu=0
  phase_lines+=("$(printf '%-20s %9s %9s %s' "$phase_name" "$(seconds $(( $(now_ms) - phase_wall0 )))" \
    "$(seconds "$cpu")" "$1")")
  phase_name=""
}
# phase <name> <command...>: runs the command as one timed phase of the run.
phase() {
  phase_name=$1 phase_wall0=$(now_ms) phase_cpu0=$(cpu_ms)
  shift
  "$@"
  phase_end ""
}
print_phases() {
  [ ${#phase_lines[@]} -gt 0 ] || return 0
  {
    printf '\ntest.sh: where the time went (%s jobs, %s cores online)\n' "${jobs:-?}" "$(nproc)"
    printf '%-20s %9s %9s\n' phase 'wall s' 'cpu s'
    printf '%s\n' "${phase_lines[@]}"
    [ ! -s "${side_file:-}" ] || sed 's/^/  /' "$side_file"
    printf '%-20s %9s %9s\n' total "$(seconds $(( $(now_ms) - run_wall0 )))" \
      "$(seconds $(( $(cpu_ms) - run_cpu0 )))"
  } | tee ${QV_PHASE_FILE:+"$QV_PHASE_FILE"} >&2
}
run_wall0=$(now_ms) run_cpu0=$(cpu_ms)

# Anything under $HOME newer than this marker was written by the build or the tests, except the
# compiler cache and the folders above it.
marker=$(mktemp "${TMPDIR:-/tmp}/qv-home-check.XXXXXX")
ccache_dir=""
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
  local status=$? changes count
  set +e
  local pid
  for pid in "${side_pids[@]}"; do kill_tree "$pid"; done
  phase_end "(failed)"
  print_phases
  # Every path is read before any is printed: a reader that stopped early would end the trap
  # through SIGPIPE before it said anything.
  changes=$(home_changes)
  rm -f "$marker"
  if [ -n "$changes" ]; then
    count=$(printf '%s\n' "$changes" | wc -l)
    printf 'test.sh: the build or the tests changed %d paths under %s; the first:\n' "$count" "$HOME" >&2
    printf '%s\n' "$changes" | sed -n 1,20p >&2
    status=1
  fi
  rm -f "$side_file" "$side_file".* "$side_log" "$side_log".*
  exit "$status"
}

# Work beside the main phases: the second sanitizer tree builds from the start, taking the cores
# the first tree's build leaves idle (its links and last long files) and then those its tests
# leave idle while they wait on their programs, servers and sockets; the portable-kernel tests run
# beside its last steps, and the benchmarks build after it, beside its tests. This work runs at the
# lowest priority, so the main phases keep the cores they use; each phase's output goes to a log
# printed only when it fails, its phase lines (indented in the table) to $side_file.
side_pids=()
side_file=$(mktemp "${TMPDIR:-/tmp}/qv-side-phases.XXXXXX")
side_log=$(mktemp "${TMPDIR:-/tmp}/qv-side-log.XXXXXX")
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# side_phase <name> <command or function...>: one phase of the work beside, from within its own
# shell, which takes the lowest priority for itself and all it starts.
side_phase() {
  local name=$1 self=$BASHPID wall0 cpu0 cpu status=0
  shift
  renice -n 19 -p "$self" > /dev/null
  wall0=$(now_ms) cpu0=$(cpu_ms "$self")
  "$@" > "$side_log.$name" 2>&1 || status=$?
  cpu=$(( $(cpu_ms "$self") - cpu0 ))
  printf '%-18s %9s %9s %s\n' "$name" "$(seconds $(( $(now_ms) - wall0 )))" "$(seconds "$cpu")" \
    "(beside the rest$([ "$status" = 0 ] || echo ', failed'))" >> "$side_file"
  echo "$cpu" > "$side_file.$name"
  touch "$side_file.$name.ended"
  return "$status"
}
# side_start <after or ""> <name> <command...>: starts one phase of the work beside, once the one
# named after (if any) has ended. Sets side_pid.
side_start() {
  local after=$1
  shift
  (
    if [ -n "$after" ]; then while [ ! -e "$side_file.$after.ended" ]; do sleep 1; done; fi
    side_phase "$@"
  ) &
  side_pid=$!
  side_pids+=("$side_pid")
}
# side_wait <pid> <name>: waits for a phase of the work beside as a phase of the table; its CPU time
# is counted in its own line.
side_wait() {
  local pid=$1 name=$2 status=0
  phase_name=$name-wait phase_wall0=$(now_ms) phase_cpu0=$(cpu_ms)
  wait "$pid" || status=$?
  local kept=() other
  for other in "${side_pids[@]}"; do [ "$other" = "$pid" ] || kept+=("$other"); done
  side_pids=("${kept[@]}")
  if [ -f "$side_file.$name" ]; then
    phase_cpu0=$(( phase_cpu0 + $(< "$side_file.$name") ))
    rm -f "$side_file.$name"
  fi
  if [ "$status" != 0 ]; then
    printf '\ntest.sh: %s, beside the rest, failed; its output:\n' "$name" >&2
    cat "$side_log.$name" >&2
    phase_end "(failed)"
    return "$status"
  fi
  phase_end ""
}
trap finish EXIT

phase setup bash scripts/setup.sh
ccache_dir=$(ccache -k cache_dir 2>/dev/null || true)

jobs=$(nproc)
# Many tests spend much of their time waiting on processes of their own (the program, a tablet, an
# X server) or on sockets, leaving their core idle: one test more than cores keeps every core busy
# (on 2 cores the ASan test phase took 463 s with 2 at a time, 341 s with 3). More than that slows
# the whole-program tests, the longest, which start first and set the phase's length on many cores.
test_jobs=${QV_TEST_JOBS:-$((jobs + 1))}
build=${QV_BUILD_DIR:-$root/build/test}
tsan=${QV_TSAN_BUILD_DIR:-$root/build/tsan}
# intercept_tls_get_addr=0: up to LLVM 16 the runtime's __tls_get_addr hook can take a thread's
# dynamic TLS block (libraries loaded at run time, such as the OpenCL driver) for an old glibc
# header, and the leak checker's tracer then dies at exit ("Tracer caught signal 11") now and then.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Runs of the same user on one machine share its network and the program's name, so two test runs
# side by side can pair one's tablet with the other's program. QV_CTEST_LOCK names a file that
# every test phase holds (flock) while it runs; other runs that take the same lock wait for it.
ctest=(ctest)
if [ -n "${QV_CTEST_LOCK:-}" ]; then ctest=(flock "$QV_CTEST_LOCK" ctest); fi

# A test program of the tree still running after QV_HANG_SECONDS (CTest ends it at 600) has the
# stacks of all its threads printed once, so a hang that comes once in many runs leaves more
# behind than a timeout. Programs under the tree are found by their path.
hang_seconds=${QV_HANG_SECONDS:-480}
watch_hangs() {
  local folder=$1 seen=" " pid secs program rest
  while sleep 15; do
    while read -r pid secs program rest; do
      [[ $program == "$folder"/* && $secs -ge $hang_seconds && $seen != *" $pid "* ]] || continue
      seen+="$pid "
      printf '\ntest.sh: %s (pid %s) has run for %s s; the stacks of its threads:\n' "$program" "$pid" "$secs" >&2
      timeout 120 gdb -p "$pid" -batch -nx -ex "thread apply all bt" 2>&1 | grep -E '^(Thread |#)' >&2 || true
    done < <(ps -eo pid=,etimes=,args=)
  done
}
# tests <tree> <ctest arguments...>: CTest on the tree with the hang watcher beside it.
tests() {
  local folder=$1 watcher status=0
  shift
  watch_hangs "$folder" &
  watcher=$!
  "${ctest[@]}" --test-dir "$folder" "$@" || status=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null || true
  return "$status"
}

# A fresh clone elsewhere on the same machine reuses the compiler cache: paths below the source
# folder are hashed relative to it. Line tables (-g1) are all the sanitizers' reports need; -O1
# compiles in about 60 % of the time -O2 takes under the sanitizers.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# Unity builds: each target's sources compile in batches of QV_UNITY_BATCH files, so the headers
# they share (the standard library, GoogleTest, the libraries' own) are parsed once a batch. The few
# files that cannot share a batch are marked in their folder's CMakeLists (qv_unity_alone).
flags+=(-DCMAKE_UNITY_BUILD=ON "-DCMAKE_UNITY_BUILD_BATCH_SIZE=${QV_UNITY_BATCH:-8}")

# No precompiled header here: its contents name the build folder, so every test file that used it
# would miss the compiler cache in each fresh clone, which costs far more than the header saves.
flags+=(-DQV_PRECOMPILED_HEADERS=OFF)

# Both sanitizer trees are built with clang, which compiles a sanitized file in half to two thirds
# of g++'s time (the ThreadSanitizer tree: 513 CPU s against 720); g++ builds the program in
# scripts/run.sh. Both trees are configured at once (configuring is one process each).
configure_trees() {
  local tsan_status=0 tsan_log
  tsan_log=$(mktemp "${TMPDIR:-/tmp}/qv-tsan-configure.XXXXXX")
  cmake -S . -B "$tsan" -G Ninja "${flags[@]}" -DQV_SANITIZE=thread -DQV_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > "$tsan_log" 2>&1 &
  local tsan_pid=$!
  # The benchmarks are compiled once, in this tree, beside its tests, so they cannot rot; they
  # never run here.
  cmake -S . -B "$build" -G Ninja "${flags[@]}" -DQV_SANITIZE=address,undefined \
    -DQV_BUILD_BENCHMARKS=ON -DQV_BENCHMARKS_IN_ALL=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ||
    { kill "$tsan_pid" 2>/dev/null; wait "$tsan_pid" 2>/dev/null; rm -f "$tsan_log"; return 1; }
  wait "$tsan_pid" || tsan_status=$?
  cat "$tsan_log"
  rm -f "$tsan_log"
  return "$tsan_status"
}
# CMake's unity files include their sources by absolute path, which differs from clone to clone,
# so the compiler cache could find a fresh clone's batches only by preprocessing each one. Included
# by a path relative to themselves instead, they read the same in every clone and hit the cache
# directly; a batch not in the cache is then compiled once, without a preprocessing pass to look it
# up (depend mode: the compiler's own list of the headers it read keys the cache). In a tree that is
# configured again, a batch whose text is unchanged gets back the time it was first written, so
# nothing that is up to date builds again.
relocate_unity() {
  local file relative
  while IFS= read -r -d '' file; do
    relative=$(realpath --relative-to="${file%/*}" "$root")
    sed "s|^#include \"$root/|#include \"$relative/|" "$file" > "$file.new"
    if [ -f "$file.relative" ] && cmp -s "$file.new" "$file.relative"; then
      rm -f "$file.new"
    else
      mv -f "$file.new" "$file.relative"
    fi
    cp -p "$file.relative" "$file"
  done < <(find "$1" -path '*/Unity/*' \( -name 'unity_*_cxx.cxx' -o -name 'unity_*_c.c' \) -print0)
}
export CCACHE_DEPEND=true

source scripts/compiling.sh

phase configure configure_trees
relocate_unity "$build"
relocate_unity "$tsan"
side_start "" tsan-build "${compiling[@]}" cmake --build "$tsan" -j "$jobs" --target qv_tsan_tests
tsan_side=$side_pid
phase asan-build "${compiling[@]}" cmake --build "$build" -j "$jobs"
# What the run command builds, by the same target names (its launch step is a test of the tree).
source scripts/program.sh
phase program-build "${compiling[@]}" cmake --build "$build" -j "$jobs" --target "${program_targets[@]}"
check_program_targets "$build"
side_start tsan-build bench-build "${compiling[@]}" cmake --build "$build" -j "$jobs" --target benchmarks/all
bench_side=$side_pid

phase asan-tests tests "$build" --output-on-failure -j "$test_jobs" --timeout 600
# The portable kernels, which no x86 machine picks by itself: beside the second tree's last steps
# and its tests, which leave cores idle.
simd_none_tests() {
  QV_SIMD=none tests "$build" --output-on-failure -j "$test_jobs" --timeout 600 \
    --no-tests=error -R 'DravelCodec|fuzz_tile_decode|fuzz_codec'
}
side_start "" simd-none-tests simd_none_tests
simd_side=$side_pid
side_wait "$tsan_side" tsan-build
phase tsan-tests tests "$tsan" --output-on-failure -j "$test_jobs" -L tsan --timeout 600 --no-tests=error
side_wait "$simd_side" simd-none-tests
side_wait "$bench_side" bench-build
