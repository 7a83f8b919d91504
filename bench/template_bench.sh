#!/usr/bin/env bash
# Templates as users run them: a load whose every request carries a sequence number, an amount
# and a card number, beside the plainest C loop that formats a sequence number into each request
# (bench/plain_load's "vary"), both against the bare C server, in alternating rounds of one run.
# Then the load time and memory of a data file of 1,000,000 rows.
# Usage: bench/template_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"
port="$(start bare "$build/bench/bare_server" 0 "$(server_threads)")"

echo "-- a templated load (text summary, and --json) beside plain_load vary"
for conns in 1 8; do
  text=() json=() bare=()
  for _ in $(seq "$rounds"); do
    args=(--server 127.0.0.1 --port "$port" --count "$cycles" --concurrency "$conns" --interval 0
          --field 'Seq={{seq}}' --field 'Amount={{amount:1-500}}' --field 'Card={{card:4000:16}}')
    text+=("$(text_rate "$build/cli/zdv-notify" "${args[@]}")")
    json+=("$(rate "$build/cli/zdv-notify" "${args[@]}" --json)")
    bare+=("$(rate "$build/bench/plain_load" "$port" "$conns" "$cycles" vary)")
  done
  mb="$(median "${bare[@]}")"
  python3 -c "print('%d connections: plain C vary %.0f/s; text %.0f/s ratio %.3f (paired %.3f); --json %.0f/s ratio %.3f (paired %.3f)' % ($conns, $mb, $(median "${text[@]}"), $(median "${text[@]}") / $mb, $(paired "${text[*]}" "${bare[*]}"), $(median "${json[@]}"), $(median "${json[@]}") / $mb, $(paired "${json[*]}" "${bare[*]}")))"
done

echo "-- a data file of 1,000,000 rows"
python3 - "$work/rows.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write("Card,Amount,Terminal\n")
    for i in range(1_000_000):
        out.write(f"4000{100000000000 + i},{i % 500}.25,\"T-{i % 97}, lobby\"\n")
PY
python3 - "$build/cli/zdv-notify" "$port" "$work/rows.csv" "$rounds" <<'PY'
import os, resource, statistics, subprocess, sys, time
notify, port, rows, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
base = [notify, "--server", "127.0.0.1", "--port", port, "--count", "1", "--json"]
def run(args):
    # The time and peak memory of one child alone.
    t = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.execv(args[0], args)
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - t, usage.ru_maxrss * 1024
with_data, without = [], []
for _ in range(rounds):
    with_data.append(run(base + ["--data", rows, "--field", "Card={{csv:Card}}"]))
    without.append(run(base + ["--field", "Card=4000100000000000"]))
size = os.path.getsize(rows)
load_s = statistics.median(w[0] - o[0] for w, o in zip(with_data, without))
held = statistics.median(w[1] - o[1] for w, o in zip(with_data, without))
print(f"file {size / 1e6:.1f} MB: ready in {load_s:.3f} s, held {held / 1e6:.1f} MB"
      f" ({held / size:.2f} x its size; peak RSS beside a run without it)")
PY
