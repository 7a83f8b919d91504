#!/usr/bin/env bash
# zdv-notify beside a bare C client (bench/bare_load: a thread per connection doing socket,
# connect, send, recv, shutdown, close), both against a bare C server (bench/bare_server, a
# thread per processor, so that the server is not what limits the clients), whole processes on
# loopback, in alternating rounds of one run each. Prints, per connection count, the medians and
# the ratio of cycles per second (ours / bare; at 1 connection the cycle-time ratio is its
# inverse), then the open-loop rate reached at 90 % of the bare rate, the wall time of single runs
# beside a one-cycle run of the plainest C loop, and the system calls per cycle.
# Usage: bench/client_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"
port="$(start bare "$build/bench/bare_server" 0 "$(server_threads)")"

# The yardstick first: bare_load must be as plain as the plainest C loop (bench/plain_load.c),
# or every ratio below flatters. Fails when the plain loop is faster by more than the rounds'
# spread.
echo "-- the yardstick: bench/bare_load beside the plainest C loop"
yard=() plain=()
for _ in $(seq "$rounds"); do
  yard+=("$(rate "$build/bench/bare_load" "$port" 8 "$cycles")")
  plain+=("$(rate "$build/bench/plain_load" "$port" 8 "$cycles")")
done
python3 - "${yard[*]}" "${plain[*]}" <<'PY'
import statistics, sys
yard, plain = (list(map(float, a.split())) for a in sys.argv[1:])
my, mp = statistics.median(yard), statistics.median(plain)
spread = max(max(yard) - min(yard), max(plain) - min(plain))
print(f"8 connections: bare_load {my:.0f}/s  plain C {mp:.0f}/s  ratio {my / mp:.3f}"
      f"  (paired rounds {statistics.median(y / p for y, p in zip(yard, plain)):.3f};"
      f" spread {spread:.0f}/s)")
if mp - my > spread:
    sys.exit("bench/bare_load is slower than a plain C loop by more than the spread")
PY

# zdv-notify as users run it: --json (what scripts read), --json with a --timeout, and the text
# summary; each beside the bare client in the same rounds.
for form in json json-timeout text; do
  echo "-- zdv-notify with ${form}"
  for conns in 1 8 64; do
    ours=() bare=()
    for _ in $(seq "$rounds"); do
      args=(--server 127.0.0.1 --port "$port" --count "$cycles" --concurrency "$conns" --interval 0)
      case "$form" in
        json) ours+=("$(rate "$build/cli/zdv-notify" "${args[@]}" --json)") ;;
        json-timeout) ours+=("$(rate "$build/cli/zdv-notify" "${args[@]}" --json --timeout 5000)") ;;
        text) ours+=("$(text_rate "$build/cli/zdv-notify" "${args[@]}")") ;;
      esac
      bare+=("$(rate "$build/bench/bare_load" "$port" "$conns" "$cycles")")
    done
    mo="$(median "${ours[@]}")"; mb="$(median "${bare[@]}")"
    pr="$(paired "${ours[*]}" "${bare[*]}")"
    [ "$conns" = 8 ] && [ "$form" = json ] && bare8="$mb"
    python3 -c "print('%2d connections: ours %8.0f/s  bare %8.0f/s  ratio %.3f  (cycle time %.3f x bare; paired rounds %.3f)' % ($conns, $mo, $mb, $mo / $mb, $mb / $mo, $pr))"
  done
done

# Open loop: --rate at 90 % of the bare client's closed-loop rate at 8 connections, which the
# run must reach within 1 % (latency counted from each request's intended start).
asked="$(python3 -c "print(round(0.9 * $bare8))")"
reached=()
for _ in $(seq "$rounds"); do
  reached+=("$(rate "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" --count "$((asked * 2))" \
    --concurrency 8 --interval 0 --json --rate "$asked" --timeout 5000)")
done
python3 -c "print('--rate %d (90%% of bare): reached %.0f/s, ratio %.4f' % ($asked, $(median "${reached[@]}"), $(median "${reached[@]}") / $asked))"

# Single runs: one notification per process, beside the plainest C loop's one-cycle process.
single() {
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
times = []
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter() - t)
print(statistics.median(times) * 1000)
PY
}
so=() sb=()
for _ in $(seq "$rounds"); do
  so+=("$(single 20 "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port")")
  sb+=("$(single 20 "$build/bench/plain_load" "$port" 1 1)")
done
mso="$(median "${so[@]}")"; msb="$(median "${sb[@]}")"
python3 -c "print('single run: ours %.2f ms  plain C %.2f ms  ratio %.2f (paired rounds %.2f)' % ($mso, $msb, $mso / $msb, $(paired "${so[*]}" "${sb[*]}")))"

# System calls per cycle: the difference between runs of 2n and n cycles, so start-up drops out.
if command -v strace >/dev/null; then
  calls() {  # calls N PROGRAM...: total system calls of a run, threads included
    local n="$1"; shift
    strace -f -qq -c -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
    python3 - "$work/strace.txt" <<'PY'
import sys
for line in open(sys.argv[1]):
    parts = line.split()
    if parts and parts[-1] == "total":
        print(parts[3] if len(parts) >= 5 else parts[2])
PY
  }
  n=2000
  o1="$(calls $n "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" --count $n --interval 0 --json)"
  o2="$(calls $n "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" --count $((2 * n)) --interval 0 --json)"
  b1="$(calls $n "$build/bench/bare_load" "$port" 1 $n)"
  b2="$(calls $n "$build/bench/bare_load" "$port" 1 $((2 * n)))"
  python3 -c "print('system calls per cycle: ours %.2f  bare %.2f' % (($o2 - $o1) / $n, ($b2 - $b1) / $n))"
fi
