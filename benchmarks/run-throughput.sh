#!/usr/bin/env bash
# The throughput figures on a quiet machine: the compressor, encoder and decoder rows of the
# pipeline benchmark, the streaming benchmark's scroll cases and the display stream's still
# screen, each run several times (three by default) pinned to its own cores, the load average
# printed before each run. Ends with one table: each row's runs, the worst of them and the target.
#
#   benchmarks/run-throughput.sh [-c cores (taskset list, all by default)] [-t thread counts ("1 2 4 8")]
#                                [-r runs (3)] [-R receiver cores] [-o output folder]
#                                [-p parts ("compressor threads decoder streaming still")] <bench-build-dir>
#
# <bench-build-dir> is a Release tree configured with -DQV_BUILD_BENCHMARKS=ON; the benchmarks
# are built there first when missing. Pinning: an N-thread codec row and its TurboJPEG row share
# the first N + 1 cores of the list (the extra one for the thread that takes the tiles), the
# one-thread compressor and its tile encodes alone 2, the speed-up's one- and N-thread rows
# N + 1, the decoder row 4 + 1, the still screen one core, the streaming cases (with
# their private X server) every core of the list, the receiving tablet's decoding on the -R cores
# when given (QV_STREAMING_RECEIVER_CORES). The rows of a ratio that compares two benchmarks of
# one kind run in one process, their repetitions shuffled together, and their medians are
# compared. The logs and CSV and JSON files stay in the output folder; the benchmarks get a HOME
# of their own in it.
set -euo pipefail

usage() {
  echo "usage: benchmarks/run-throughput.sh [-c cores] [-t \"1 2 4 8\"] [-r runs] [-R cores] [-o folder]" \
       "[-p \"compressor threads decoder streaming still\"] <bench-build-dir>" >&2
}
all_parts="compressor threads decoder streaming still"
cores="0-$(($(nproc) - 1))" threads="1 2 4 8" runs=3 out="" receiver="" sections=$all_parts
while getopts "c:t:r:R:o:p:h" option; do
  case $option in
    p) sections=$OPTARG ;;
    c) cores=$OPTARG ;;
    t) threads=$OPTARG ;;
    r) runs=$OPTARG ;;
    R) receiver=$OPTARG ;;
    o) out=$OPTARG ;;
    *) usage; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { usage; exit 2; }
[[ $cores =~ ^[0-9]+([-,][0-9]+)*$ ]] || { echo "bad core list: $cores" >&2; exit 2; }
[[ $threads =~ ^[1-9][0-9]*( [1-9][0-9]*)*$ ]] || { echo "bad thread counts: $threads" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bad run count: $runs" >&2; exit 2; }
for part in $sections; do
  [[ " $all_parts " == *" $part "* ]] || { echo "unknown part: $part (parts: $all_parts)" >&2; exit 2; }
done
# wanted <part>: whether that part of the figures is run and shown.
wanted() { [[ " $sections " == *" $1 "* ]]; }
[[ -z $receiver || $receiver =~ ^[0-9]+([-,][0-9]+)*$ ]] || { echo "bad receiver cores: $receiver" >&2; exit 2; }
build=$(cd "$1" && pwd)
grep -q '^QV_BUILD_BENCHMARKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
  { echo "$build is not a tree configured with -DQV_BUILD_BENCHMARKS=ON" >&2; exit 2; }
grep -q '^CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" ||
  echo "warning: $build is not a Release tree; the figures are not the targets' figures" >&2
out=${out:-$(mktemp -d /tmp/throughput.XXXXXX)}
mkdir -p "$out/home"
out=$(cd "$out" && pwd)
export HOME=$out/home

pipeline=$build/benchmarks/pipeline/pipeline_benchmark
streaming=$build/benchmarks/streaming/streaming_benchmark
still=$build/benchmarks/displaystream/displaystream_benchmark
if ! [ -x "$pipeline" ] || ! [ -x "$streaming" ] || ! [ -x "$still" ]; then
  cmake --build "$build" -t pipeline_benchmark streaming_benchmark displaystream_benchmark
fi

# The core list expanded, one core a word.
list=()
IFS=, read -ra parts <<< "$cores"
for part in "${parts[@]}"; do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; ++c)); do list+=("$c"); done
  else
    list+=("$part")
  fi
done
# The first n cores of the list (all of them when it has fewer), comma-separated.
first_cores() {
  local n=$(($1 < ${#list[@]} ? $1 : ${#list[@]}))
  local IFS=,
  echo "${list[*]:0:n}"
}

# run <tag> <cores> <program> <arguments...>: the program's runs, each into <tag>-<run>.csv
# (<tag>-<run>.json with format=json, for runs whose rows have different counters).
run() {
  local tag=$1 pin=$2 program=$3 kind=${format:-csv}
  shift 3
  for ((i = 1; i <= runs; ++i)); do
    echo "$(date +%T) $tag run $i on cores $pin, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    taskset -c "$pin" "$program" --benchmark_out="$out/$tag-$i.$kind" --benchmark_out_format="$kind" "$@" \
      > "$out/$tag-$i.log" 2>&1 || echo "  $tag run $i failed: see $out/$tag-$i.log"
  done
}

# value <tag> <run> <name regex> <column>: a column (real_time or a counter) of the first row
# whose name matches; nothing when there is none or it failed.
value() {
  local file=$out/$1-$2.csv
  if [ -f "$out/$1-$2.json" ]; then
    # The reporter writes one key a line; a row's name comes before its figures.
    awk -v pattern="$3" -v column="$4" '
      function text(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
      /^      "name": / { name = text($0); next }
      /^      "error_occurred": true/ { if (name ~ pattern) exit }
      index($0, "      \"" column "\": ") == 1 && name ~ pattern { print text($0); exit }' "$out/$1-$2.json"
    return 0
  fi
  [ -f "$file" ] || return 0
  awk -v pattern="$3" -v column="$4" '
    function split_csv(line, field,    n, i, c, text, quoted) {
      n = 0; text = ""; quoted = 0
      for (i = 1; i <= length(line); ++i) {
        c = substr(line, i, 1)
        if (c == "\"") {
          if (quoted && substr(line, i + 1, 1) == "\"") { text = text c; ++i } else quoted = !quoted
        } else if (c == "," && !quoted) { field[++n] = text; text = "" }
        else text = text c
      }
      field[++n] = text
      return n
    }
    /^name,/ { n = split_csv($0, head); for (i = 1; i <= n; ++i) index_of[head[i]] = i; ready = 1; next }
    ready {
      split_csv($0, field)
      if (field[1] !~ pattern || field[index_of["error_occurred"]] == "true") next
      if (column in index_of) print field[index_of[column]]
      exit
    }' "$file"
}

table=$out/table.txt
: > "$table"
# row <label> <target> <worst: max|min> <limit or -> <values...>: one line of the table.
row() {
  local label=$1 target=$2 worst=$3 limit=$4
  shift 4
  awk -v label="$label" -v target="$target" -v worst="$worst" -v limit="$limit" -v runs="$runs" '
    BEGIN {
      line = sprintf("%-52s", label); have = 0
      for (i = 1; i <= runs; ++i) {
        v = ARGV[i]; ARGV[i] = ""
        if (v == "") { line = line sprintf(" %8s", "n/a"); missing = 1; continue }
        line = line sprintf(" %8s", shown(v))
        if (!have || (worst == "max" ? v + 0 > w : v + 0 < w)) w = v + 0
        have = 1
      }
      verdict = ""
      if (!have) verdict = "no figure"
      else if (limit != "-") verdict = (worst == "max" ? w <= limit : w >= limit) ? "met" : "MISSED"
      if (missing && have) verdict = verdict " (a run failed)"
      printf "%s %8s  %-8s %s\n", line, have ? shown(w) : "n/a", target, verdict
    }
    function shown(x) { return sprintf(x >= 1000 || x <= -1000 ? "%.0f" : "%.3g", x) }' "$@" >> "$table"
}
# ratios <tag a> <regex a> <column a> <tag b> <regex b> <column b>: per run, a's figure over b's.
ratios() {
  local i a b
  for ((i = 1; i <= runs; ++i)); do
    a=$(value "$1" "$i" "$2" "$3")
    b=$(value "$4" "$i" "$5" "$6")
    if [ -n "$a" ] && [ -n "$b" ]; then awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6g\n", a / b }'; else echo; fi
  done
}
# values <tag> <regex> <column>: one line per run, empty where the run has no figure.
values() {
  local tag=$1 i
  for ((i = 1; i <= runs; ++i)); do echo "$(value "$tag" "$i" "$2" "$3")"; done
}
# value_row <label> <target> <worst> <limit> <tag> <regex> <column>: a row of one column's figures.
value_row() {
  local figures
  mapfile -t figures < <(values "$5" "$6" "$7")
  row "$1" "$2" "$3" "$4" "${figures[@]}"
}

started=$(date +%s)
echo "Output in $out; cores $cores; threads $threads; $runs runs each"

# --- The compressor against its tile encodes, one thread at 1080p, both in one process on the
# same two cores, their repetitions shuffled together so the machine's drift falls on both alike;
# the medians are compared.
wanted compressor && format=json run single "$(first_cores 2)" "$pipeline" \
  --benchmark_filter='^BM_(TileEncodesAlone|CodecFixedState)/1920/1080/1/[02]/' --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
# --- The codec and TurboJPEG bands at 4K state 2, per thread count.
wanted threads && for t in $threads; do
  run "threads$t" "$(first_cores $((t + 1)))" "$pipeline" \
    --benchmark_filter="^(BM_CodecFixedState/3840/2160/$t/2/|BM_TurboJpegBands/3840/2160/$t/2/80/)"
done
# --- The speed-up from one thread to the most, both in one process on the most's cores, their
# repetitions shuffled together; the medians are compared.
most=$(tr ' ' '\n' <<< "$threads" | sort -n | tail -1)
speedup=$(wanted threads && [ "$most" -gt 1 ] && [[ " $threads " == *" 1 "* ]] && echo yes || true)
[ -n "$speedup" ] && format=json run speedup "$(first_cores $((most + 1)))" "$pipeline" \
  --benchmark_filter="^BM_CodecFixedState/3840/2160/(1|$most)/2/" --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
# --- The decoder, four threads at 1080p state 2, against TurboJPEG bands.
wanted decoder && run decoder "$(first_cores 5)" "$pipeline" --benchmark_filter='^BM_DecoderAgainstJpegBands/1920/1080/4/2/2/80/'
# --- Streaming: the scroll at the top rate, 1080p and 4K.
if [ -n "$receiver" ]; then export QV_STREAMING_RECEIVER_CORES=$receiver; fi
wanted streaming && run streaming "$cores" "$streaming" --benchmark_filter='^CodecStream/(1080|2160)/0/0/'
unset QV_STREAMING_RECEIVER_CORES
# --- A still screen, the codec planning its empty frames.
wanted still && run still "$(first_cores 1)" "$still" --benchmark_filter='^BM_Idle(FrameRingEngine|SerialQueueWorker)/1/'

header=$(printf "%-52s" "row")
for ((i = 1; i <= runs; ++i)); do header+=$(printf " %8s" "run $i"); done
header+=$(printf " %8s  %-8s %s" "worst" "target" "")

wanted compressor && for state in 0 2; do
  mapfile -t v < <(ratios single "^BM_CodecFixedState/1920/1080/1/$state/.*_median$" real_time \
                          single "^BM_TileEncodesAlone/1920/1080/1/$state/.*_median$" real_time)
  row "compressor 1 thread / tile encodes alone, 1080p s$state" "<= 1.3" max 1.3 "${v[@]}"
  value_row "compressor 1 thread 1080p s$state: context switches/frame" "" max - \
    single "^BM_CodecFixedState/1920/1080/1/$state/.*_median$" "ctxsw/frame"
  value_row "compressor 1 thread 1080p s$state: CPU ms/frame" "" max - \
    single "^BM_CodecFixedState/1920/1080/1/$state/.*_median$" "cpu_ms/frame"
done
wanted threads && for t in $threads; do
  value_row "codec 4K s2, $t threads: ms per frame" "" max - "threads$t" "^BM_CodecFixedState/3840/2160/$t/2/" real_time
  value_row "TurboJPEG bands 4K 4:2:0 q80, $t threads: ms" "" max - \
    "threads$t" "^BM_TurboJpegBands/3840/2160/$t/2/80/" real_time
  target="" limit=-
  if [ "$t" -ge 4 ]; then target="<= 1" limit=1; fi
  mapfile -t v < <(ratios "threads$t" "^BM_CodecFixedState/3840/2160/$t/2/" real_time \
                          "threads$t" "^BM_TurboJpegBands/3840/2160/$t/2/80/" real_time)
  row "codec / TurboJPEG bands 4K s2, $t threads" "$target" max "$limit" "${v[@]}"
  value_row "codec 4K s2, $t threads: context switches/frame" "" max - \
    "threads$t" "^BM_CodecFixedState/3840/2160/$t/2/" "ctxsw/frame"
  value_row "codec 4K s2, $t threads: CPU ms/frame (all threads)" "" max - \
    "threads$t" "^BM_CodecFixedState/3840/2160/$t/2/" "cpu_ms/frame"
  value_row "TurboJPEG bands 4K, $t threads: CPU ms/frame" "" max - \
    "threads$t" "^BM_TurboJpegBands/3840/2160/$t/2/80/" "cpu_ms/frame"
done
if [ -n "$speedup" ]; then
  mapfile -t v < <(ratios speedup "^BM_CodecFixedState/3840/2160/1/2/.*_median$" real_time \
                          speedup "^BM_CodecFixedState/3840/2160/$most/2/.*_median$" real_time)
  target="" limit=-
  if [ "$most" -eq 8 ]; then target=">= 5" limit=5; fi
  row "codec 4K s2 speed-up, $most threads / 1 thread" "$target" min "$limit" "${v[@]}"
fi
wanted decoder && value_row "decoder 4 threads 1080p s2 / TurboJPEG bands (speed)" ">= 1.2" min 1.2 \
  decoder "^BM_DecoderAgainstJpegBands/1920/1080/4/2/2/80/" speed_vs_jpeg
if wanted streaming; then
  value_row "streaming 1080p scroll top rate: lost tiles" "0" max 0 streaming "^CodecStream/1080/0/0/" lost_tiles
  value_row "streaming 1080p scroll top rate: p99 ms" "<= 34" max 34 streaming "^CodecStream/1080/0/0/" latency_p99_ms
  value_row "streaming 4K scroll top rate: fps" ">= 45" min 45 streaming "^CodecStream/2160/0/0/" fps
fi
if wanted still; then
  value_row "still screen, frame-ring engine: % of one core" "<= 1" max 1 still "^BM_IdleFrameRingEngine/1/" core_percent
  value_row "still screen, serial-queue worker: % of one core" "<= 1" max 1 \
    still "^BM_IdleSerialQueueWorker/1/" core_percent
fi

echo
echo "Worst of $runs runs per row (cores $cores; load average now $(cut -d' ' -f1-3 /proc/loadavg);" \
     "$(($(date +%s) - started)) s in all)"
echo "$header"
cat "$table"
