#!/usr/bin/env bash
# What each output costs, by the wall clock of whole processes: zdv-notify's load at 8
# connections with the text summary, --json, --report, --histogram, --save, --hlog and
# thresholds, each beside the plainest C loop (bench/plain_load) in the same alternating rounds,
# against the bare C server. Prints each output's median rate, its ratio to the plain loop (and
# the paired-round median) and to text.
# Usage: bench/outputs_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"
port="$(start bare "$build/bench/bare_server" 0 2)"
args=(--server 127.0.0.1 --port "$port" --count "$cycles" --concurrency 8 --interval 0)

run_output() {  # run_output NAME: one run of zdv-notify with that output, its wall-clock rate
  local extra=()
  case "$1" in
    json) extra=(--json) ;;
    report) extra=(--report "$work/r.html") ;;
    histogram) extra=(--histogram "$work/h.hgrm") ;;
    save) extra=(--save "$work/s.json") ;;
    hlog) extra=(--hlog "$work/run.hlog") ;;
    thresholds) extra=(--threshold 'p99<1s' --threshold 'errors<1%' --threshold 'code:0>=99%') ;;
  esac
  wall_rate "$cycles" "$build/cli/zdv-notify" "${args[@]}" "${extra[@]}"
}

# One untimed run of each first: the first runs after a start find cold caches.
wall_rate "$cycles" "$build/bench/plain_load" "$port" 8 "$cycles" >/dev/null
run_output text >/dev/null

text_median=""
for output in text json report histogram save hlog thresholds; do
  ours=() plain=()
  for _ in $(seq "$rounds"); do
    ours+=("$(run_output "$output")")
    plain+=("$(wall_rate "$cycles" "$build/bench/plain_load" "$port" 8 "$cycles")")
  done
  mo="$(median "${ours[@]}")"; mp="$(median "${plain[@]}")"
  pr="$(paired "${ours[*]}" "${plain[*]}")"
  [ "$output" = text ] && text_median="$mo"
  python3 -c "print('%-10s ours %8.0f/s  plain C %8.0f/s  ratio %.3f (paired rounds %.3f)  beside text %.3f' % ('$output', $mo, $mp, $mo / $mp, $pr, $mo / $text_median))"
done
