#!/usr/bin/env bash
# Cost as the work grows, whole processes in alternating rounds of one run on loopback:
#   - zdv-notify's load (--json) at 1, 64 and 512 connections, beside the plain C loop at the
#     same count, against the bare C server: rates, their ratio, and the CPU each process spent
#     per cycle;
#   - 1, 2, 4 and 8 placeholders in the request at 8 connections, beside the plain C loop that
#     formats a sequence number into each request (plain_load's "vary");
#   - the stand-in server's own CPU per request while 1 to 4,000 connections are open: one
#     sending requests one after another, the others connected and silent.
# Each table ends with each step's cost per cycle beside its first step's.
# Usage: bench/scaling_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"
port="$(start bare "$build/bench/bare_server" 0 "$(server_threads)")"

# One step's line: rates beside the plain loop's, and CPU per cycle (ours, the loop's, and ours
# beside the first step's).
step_line() {  # step_line LABEL OURS PLAIN OURS_CPU PLAIN_CPU FIRST_CPU
  python3 - "$@" <<'PY'
import statistics, sys
label, ours, plain, oc, pc, first = sys.argv[1], *(list(map(float, a.split())) for a in sys.argv[2:6]), sys.argv[6]
mo, mp, co, cp = (statistics.median(v) for v in (ours, plain, oc, pc))
first = float(first) if first else co
print(f"{label:>16}: ours {mo:7.0f}/s  plain C {mp:7.0f}/s  ratio {mo / mp:.3f}"
      f" (paired {statistics.median(o / p for o, p in zip(ours, plain)):.3f})"
      f" | CPU/cycle ours {co:6.2f} us, plain C {cp:6.2f} us; ours x{co / first:.3f} of the first step")
PY
}

echo "-- the load (--json) by connections, $cycles cycles, $rounds rounds"
first=""
for conns in 1 64 512; do
  ours=() plain=() oc=() pc=()
  for _ in $(seq "$rounds"); do
    read -r r c <<<"$(measure "$cycles" "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" \
      --count "$cycles" --concurrency "$conns" --interval 0 --json)"
    ours+=("$r"); oc+=("$c")
    read -r r c <<<"$(measure "$cycles" "$build/bench/plain_load" "$port" "$conns" "$cycles")"
    plain+=("$r"); pc+=("$c")
  done
  step_line "$conns connections" "${ours[*]}" "${plain[*]}" "${oc[*]}" "${pc[*]}" "$first"
  [ -z "$first" ] && first="$(median "${oc[@]}")"
done

# Placeholders of every kind that draws, one field each up to five, then several in one value.
placeholders() {  # placeholders N: the --field options holding N placeholders in all
  local kinds=('{{seq}}' '{{amount:1-500}}' '{{card:4000:16}}' '{{int:1-99999}}' '{{uuid}}'
               '{{now}}' '{{pick:a|b|c}}' '{{seq}}')
  local fields=() i
  for ((i = 0; i < $1; ++i)); do
    if ((i < 5)); then fields+=("P$i=${kinds[$i]}"); else fields[4]+="-${kinds[$i]}"; fi
  done
  for f in "${fields[@]}"; do printf -- '--field\n%s\n' "$f"; done
}
echo "-- placeholders in each request at 8 connections, beside plain_load vary"
first=""
for n in 1 2 4 8; do
  mapfile -t fields < <(placeholders "$n")
  ours=() plain=() oc=() pc=()
  for _ in $(seq "$rounds"); do
    read -r r c <<<"$(measure "$cycles" "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" \
      --count "$cycles" --concurrency 8 --interval 0 --json "${fields[@]}")"
    ours+=("$r"); oc+=("$c")
    read -r r c <<<"$(measure "$cycles" "$build/bench/plain_load" "$port" 8 "$cycles" vary)"
    plain+=("$r"); pc+=("$c")
  done
  step_line "$n placeholders" "${ours[*]}" "${plain[*]}" "${oc[*]}" "${pc[*]}" "$first"
  [ -z "$first" ] && first="$(median "${oc[@]}")"
done

echo "-- the stand-in server by open connections: its CPU per request"
ours_port="$(start ours "$build/server/zdv-standin-server" --port 0 --quiet \
  --read-timeout-ms 600000 --max-connections 8192)"
python3 - "$ours_port" "$(cat "$work/ours.pid")" "$build/bench/bare_load" "$rounds" "$cycles" <<'PY'
import json, os, socket, statistics, subprocess, sys, time
port, pid, load, rounds, cycles = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
tick = os.sysconf("SC_CLK_TCK")

def server_cpu():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime

idle, first = [], None
for total in (1, 10, 100, 1000, 4000):
    while len(idle) < total - 1:
        idle.append(socket.create_connection(("127.0.0.1", port)))
    time.sleep(0.5)  # the silent ones settle in the waiting room
    costs, rates = [], []
    for _ in range(rounds):
        before = server_cpu()
        out = subprocess.run([load, str(port), "1", str(cycles)], capture_output=True, text=True,
                             check=True, timeout=300).stdout
        costs.append((server_cpu() - before) * 1e6 / cycles)
        rates.append(json.loads(out)["rate"])
    cost = statistics.median(costs)
    first = first or cost
    print(f"{total:>5} open: {statistics.median(rates):7.0f} requests/s, server CPU/request"
          f" {cost:6.2f} us; x{cost / first:.3f} of 1 open")
for s in idle:
    s.close()
PY
