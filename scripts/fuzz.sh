#!/usr/bin/env bash
# A fuzz campaign, as run before a release: builds the coverage-instrumented tree (clang,
# libFuzzer, every library with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every
# fuzz target for the given number of seconds, at most as many at once as the machine has cores,
# each on a copy of its seed corpus. Prints per target the executions per second, the coverage
# (libFuzzer's cov and ft, after the seeds and at the end) and the findings (crash, leak, timeout
# and out-of-memory inputs). Exits non-zero when any target found something.
#
#   bash scripts/fuzz.sh [-j jobs] [seconds (300)] [target name pattern (all)]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { echo "usage: bash scripts/fuzz.sh [-j jobs] [seconds] [target name pattern]" >&2; }
cores=$(nproc)
jobs=$cores
while getopts "j:h" option; do
  case $option in
    j) jobs=$OPTARG ;;
    *) usage; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds=${1:-300}
pattern=${2:-.}
if ! [[ $seconds =~ ^[1-9][0-9]*$ && $jobs =~ ^[1-9][0-9]*$ ]]; then usage; exit 2; fi
if (( jobs > cores )); then jobs=$cores; fi

bash scripts/setup.sh
build=${QV_FUZZ_BUILD_DIR:-$root/build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_LIBFUZZER=ON
cmake --build "$build" -j "$jobs"

campaign=$build/campaign/$(date -u +%Y%m%dT%H%M%SZ)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target on a copy of its seeds; new inputs go to that copy, never to the sources.
# Output of the code under test is dropped (-close_fd_mask); libFuzzer's and the sanitizers'
# reports still reach the log.
run_target() {
  local name=$1 program=$2 seeds=$3 dir=$campaign/$1
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -n "$seeds" ] && [ -d "$seeds" ]; then cp -R "$seeds/." "$dir/corpus/"; fi
  "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -close_fd_mask=3 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1 || true
}

names=()
running=0
while IFS=$'\t' read -r name program seeds; do
  [[ $name =~ $pattern ]] || continue
  if (( running >= jobs )); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzz: $name for ${seconds}s"
  run_target "$name" "$program" "$seeds" </dev/null &
  running=$((running + 1))
  names+=("$name")
done <"$build/fuzz-targets.tsv"
wait
if (( ${#names[@]} == 0 )); then echo "fuzz: no target matches '$pattern'" >&2; exit 2; fi

# The value after "key: " on the last libFuzzer status line that has it.
status_value() { grep -aE "^#[0-9]+" "$1" | grep -aoE "$2: [0-9]+" | tail -n 1 | grep -oE '[0-9]+$' || true; }

found=0
printf '\n%-26s %9s %15s %8s  %s\n' target exec/s "cov seeds→end" ft findings
for name in "${names[@]}"; do
  dir=$campaign/$name
  seeded=$(grep -aoE 'INITED cov: [0-9]+' "$dir/log" | grep -oE '[0-9]+$' || true)
  cov=$(status_value "$dir/log" cov)
  ft=$(status_value "$dir/log" ft)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
  [ -n "$rate" ] || rate=$(status_value "$dir/log" exec/s)
  findings=$(find "$dir/findings" -type f | sort)
  count=$(printf '%s' "$findings" | grep -c . || true)
  found=$((found + count))
  summary=none
  if (( count > 0 )); then summary="$count: $(printf '%s\n' "$findings" | xargs -n1 basename | tr '\n' ' ')"; fi
  printf '%-26s %9s %15s %8s  %s\n' "$name" "${rate:--}" "${seeded:--}→${cov:--}" "${ft:--}" "$summary"
done
echo "fuzz: logs, grown corpora and findings in $campaign"
if (( found > 0 )); then exit 1; fi
