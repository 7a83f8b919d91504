#!/usr/bin/env bash
# The stand-in server beside a bare C server (bench/bare_server: accept, read to the zero byte,
# a fixed reply, close; as many blocking loops as the stand-in has acceptors, two), under one bare
# C client (bench/bare_load), whole processes on loopback, in alternating rounds of one run each;
# prints the ratio of cycles per second at 1, 8 and 64 connections. Then a hostile run against the
# stand-in server: 200 slow clients (a byte every half second) beside normal clients (their p99
# and losses), and 64 concurrent 1 MiB requests of small empty elements (the server's peak
# memory, and what it holds afterwards).
# Both with the same request every cycle and with every request different.
# Usage: bench/server_bench.sh [BUILD_DIR] [ROUNDS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-7}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"
bare_port="$(start bare "$build/bench/bare_server" 0 2)"
ours_port="$(start ours "$build/server/zdv-standin-server" --port 0 --quiet)"
ours_pid="$(cat "$work/ours.pid")"

# The same request again and again (the per-thread memo answers it), then every request
# different (a sequence number in one field: the fresh check every real request takes).
for requests in same different; do
  vary=(); [ "$requests" = different ] && vary=(vary)
  echo "-- $requests request each cycle"
  for conns in 1 8 64; do
    o=() b=()
    for _ in $(seq "$rounds"); do
      o+=("$(rate "$build/bench/bare_load" "$ours_port" "$conns" "$cycles" "${vary[@]}")")
      b+=("$(rate "$build/bench/bare_load" "$bare_port" "$conns" "$cycles" "${vary[@]}")")
    done
    mo="$(median "${o[@]}")"; mb="$(median "${b[@]}")"
    pr="$(paired "${o[*]}" "${b[*]}")"
    python3 -c "print('%2d connections: stand-in %8.0f/s  bare %8.0f/s  ratio %.3f  (paired rounds %.3f)' % ($conns, $mo, $mb, $mo / $mb, $pr))"
  done
done

if command -v strace >/dev/null; then
  strace -f -qq -c -o "$work/strace.txt" -p "$ours_pid" &
  tracer=$!
  sleep 0.5
  "$build/bench/bare_load" "$ours_port" 1 2000 >/dev/null
  kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
  python3 - "$work/strace.txt" <<'PY'
import sys
calls = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
        calls[parts[-1]] = int(parts[3])
per = {k: v / 2000 for k, v in calls.items() if v >= 1000}
print("system calls per request: %.2f (%s)" % (sum(per.values()),
      ", ".join("%s %.2f" % kv for kv in sorted(per.items()))))
PY
fi

echo "-- hostile clients against the stand-in server"
python3 - "$ours_port" "$ours_pid" "$build/cli/zdv-notify" <<'PY'
import json, socket, subprocess, sys, threading, time
port, pid, notify = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def vm(field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field):
            return int(line.split()[1]) // 1024
    return -1

stop = threading.Event()
def slow_clients(n):
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        socks.append(s)
    while not stop.is_set():
        for s in socks:
            try:
                s.send(b"<")
            except OSError:
                pass
        stop.wait(0.5)
    for s in socks:
        s.close()

t = threading.Thread(target=slow_clients, args=(200,))
t.start()
time.sleep(1)
run = subprocess.run([notify, "--server", "127.0.0.1", "--port", str(port), "--count", "2000",
                      "--concurrency", "4", "--interval", "0", "--json"],
                     capture_output=True, text=True, timeout=120)
stop.set(); t.join()
summary = json.loads(run.stdout)
print("200 slow clients: normal requests %d, lost %d, p50 %.2f ms, p99 %.2f ms" % (
      summary["cycles"], summary["failures"], summary["cycle_ms"]["p50"], summary["cycle_ms"]["p99"]))

before = vm("VmRSS:")
big = b"<NData>" + b"<a/>" * ((1 << 20) // 4 - 4) + b"</NData>\0"
def big_client(results):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(big)
    results.append(s.recv(512))
    s.close()
results = []
threads = [threading.Thread(target=big_client, args=(results,)) for _ in range(64)]
for th in threads: th.start()
for th in threads: th.join()
time.sleep(0.5)
codes = {}
for r in results:
    code = r.split(b"<RCode>")[1].split(b"<")[0].decode() if b"<RCode>" in r else "none"
    codes[code] = codes.get(code, 0) + 1
print("64 x 1 MiB requests: codes %s; server memory before %d MiB, peak %d MiB, after %d MiB" % (
      codes, before, vm("VmHWM:"), vm("VmRSS:")))
PY
