#!/usr/bin/env bash
# Measures what CI costs: runs the test command (scripts/test.sh) from fresh clones of a commit,
# first with an empty compiler cache, then again from a second clone with the cache the first
# left, optionally pinned to some cores, and reports for each run the wall and CPU time of every
# phase, the ten slowest translation units and the ten slowest tests. The clones, the cache and
# the logs stay in the output folder; nothing is written to the working tree or to $HOME.
#
#   bash scripts/ci-budget.sh [-c cores (taskset list, e.g. 2,3)] [-r commit (HEAD)]
#                             [-m cold|warm|both (both)] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { echo "usage: bash scripts/ci-budget.sh [-c cores] [-r commit] [-m cold|warm|both] [output folder]" >&2; }
cores="" rev=HEAD mode=both
while getopts "c:r:m:h" option; do
  case $option in
    c) cores=$OPTARG ;;
    r) rev=$OPTARG ;;
    m) mode=$OPTARG ;;
    *) usage; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case $mode in cold|warm|both) ;; *) usage; exit 2 ;; esac
if [ -n "$cores" ] && ! [[ $cores =~ ^[0-9,-]+$ ]]; then usage; exit 2; fi
commit=$(git rev-parse --verify "$rev^{commit}")
out=${1:-$root/build/ci-budget/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
bash scripts/setup.sh

pin=()
if [ -n "$cores" ]; then pin=(taskset -c "$cores"); fi
# Its own compiler cache, so that "cold" means empty whatever other builds left behind.
export CCACHE_DIR=$out/ccache
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

# The ten slowest steps of the ninja logs given (v5: start end mtime output hash, in ms).
slowest_units() {
  awk '!/^#/ { t[$4] = $2 - $1 } END { for (o in t) printf "%8.1f  %s\n", t[o] / 1000, o }' "$@" |
    sort -rn | sed -n 1,10p
}
# The ten slowest tests by CTest's recorded cost (average seconds per run).
slowest_tests() {
  awk '/^---/ { exit } NF == 3 { printf "%8.1f  %s\n", $3, $1 }' "$@" | sort -rn | sed -n 1,10p
}

run() {
  local kind=$1 clone=$out/clone-$1 status=0
  rm -rf "$clone"
  ccache -z > /dev/null 2>&1 || true
  git clone -q --no-hardlinks "$root" "$clone"
  git -C "$clone" checkout -q "$commit"
  echo "ci-budget: $kind run of $(git -C "$clone" log -1 --format='%h %s' | cut -c1-70)" \
       "on ${cores:-all} cores; log in $out/$kind.log" >&2
  QV_PHASE_FILE=$out/phases-$kind.txt "${pin[@]}" bash "$clone/scripts/test.sh" > "$out/$kind.log" 2>&1 ||
    status=$?
  {
    echo "## $kind compiler cache (exit status $status; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
    cat "$out/phases-$kind.txt" 2>/dev/null || echo "(no phase table: see $out/$kind.log)"
    echo
    echo "ten slowest build steps (s):"
    slowest_units "$clone"/build/*/.ninja_log 2>/dev/null | sed "s|$clone/||"
    echo
    echo "ten slowest tests (s):"
    slowest_tests "$clone"/build/*/Testing/Temporary/CTestCostData.txt 2>/dev/null
    echo
    echo "compiler cache: $(ccache -s 2>/dev/null | grep -iE 'hits|cache size' | tr -s ' ' | paste -sd';')"
    echo
  } | tee -a "$out/report.md"
  return "$status"
}

status=0
case $mode in
  cold) rm -rf "$CCACHE_DIR"; run cold || status=$? ;;
  warm) run warm || status=$? ;;
  both) rm -rf "$CCACHE_DIR"; run cold || status=$?; run warm || status=$? ;;
esac
echo "ci-budget: report in $out/report.md" >&2
exit "$status"
