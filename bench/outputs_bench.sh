#!/usr/bin/env bash
# What each output costs, by the wall clock of whole processes: zdv-notify's load at 8
# connections with the text summary, --json, --report, --histogram, --save, --hlog and
# thresholds, each beside the plainest C loop (bench/plain_load) in the same alternating rounds,
# against the bare C server. Prints each output's median rate, its ratio to the plain loop (and
# the paired-round median) and to text; then the CPU each process spent per cycle, ours and the
# plain loop's, and what the output adds to text's.
# Usage: bench/outputs_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-40000}"
source "$(dirname "$0")/rounds.sh"
port="$(start bare "$build/bench/bare_server" 0 "$(server_threads)")"
args=(--server 127.0.0.1 --port "$port" --count "$cycles" --concurrency 8 --interval 0)

run_output() {  # run_output NAME: one run of zdv-notify with that output: "RATE CPU_US"
  local extra=()
  case "$1" in
    json) extra=(--json) ;;
    report) extra=(--report "$work/r.html") ;;
    histogram) extra=(--histogram "$work/h.hgrm") ;;
    save) extra=(--save "$work/s.json") ;;
    hlog) extra=(--hlog "$work/run.hlog") ;;
    thresholds) extra=(--threshold 'p99<1s' --threshold 'errors<1%' --threshold 'code:0>=99%') ;;
  esac
  measure "$cycles" "$build/cli/zdv-notify" "${args[@]}" "${extra[@]}"
}

# One untimed run of each first: the first runs after a start find cold caches.
measure "$cycles" "$build/bench/plain_load" "$port" 8 "$cycles" >/dev/null
run_output text >/dev/null

echo "-- each output at 8 connections, $cycles cycles, $rounds rounds"
text_rate="" text_cpu=""
for output in text json report histogram save hlog thresholds; do
  ours=() plain=() ours_cpu=() plain_cpu=()
  for _ in $(seq "$rounds"); do
    read -r r c <<<"$(run_output "$output")"; ours+=("$r"); ours_cpu+=("$c")
    read -r r c <<<"$(measure "$cycles" "$build/bench/plain_load" "$port" 8 "$cycles")"
    plain+=("$r"); plain_cpu+=("$c")
  done
  mo="$(median "${ours[@]}")"; mp="$(median "${plain[@]}")"
  co="$(median "${ours_cpu[@]}")"; cp="$(median "${plain_cpu[@]}")"
  pr="$(paired "${ours[*]}" "${plain[*]}")"
  [ "$output" = text ] && text_rate="$mo" && text_cpu="$co"
  python3 -c "print('%-10s ours %7.0f/s  plain C %7.0f/s  ratio %.3f (paired %.3f)  beside text %.3f | CPU/cycle ours %.2f us, plain C %.2f us, beyond text %+.2f us' % ('$output', $mo, $mp, $mo / $mp, $pr, $mo / $text_rate, $co, $cp, $co - $text_cpu))"
done
