#!/usr/bin/env bash
# Locust's ZdvUser in one process: USERS users that never wait against the stand-in server
# answering each request after 50 ms, for SECONDS. Prints Locust's rate beside the ceiling
# (USERS / 50 ms) and the same users on plain Python threads, which no pool holds back.
# Usage: bench/locust_bench.sh [BUILD_DIR] [USERS] [SECONDS]
set -euo pipefail
build="$(realpath "${1:-build/default}")"
users="${2:-50}"
seconds="${3:-15}"
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
export PYTHONPATH="$build/python"

"$build/server/zdv-standin-server" --port 0 --quiet --fault delay --fault-ms 50 >"$work/server" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q "^listening on" "$work/server" && break
  sleep 0.05
done
port="$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/server")"

"$python" -m locust -f "$here/../tests/python/locust_wide.py" --headless --users "$users" \
  --spawn-rate "$users" --run-time "${seconds}s" --stop-timeout 5 --loglevel WARNING \
  --host "127.0.0.1:$port" --csv "$work/run" >/dev/null 2>&1

"$python" - "$work/run_stats.csv" "$port" "$users" "$seconds" <<'PY'
import csv, sys, threading, time
from zdvnotify import Traffic
stats, port, users, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
row = next(r for r in csv.DictReader(open(stats)) if r["Name"] == "Aggregated")
print(f"locust, {users} users, one process: {float(row['Requests/s']):.0f} requests/s "
      f"({row['Request Count']} requests, {row['Failure Count']} failures, "
      f"median {row['Median Response Time']} ms)")
traffic = Traffic(["--expect-code", "0"])
count, stop = [0] * users, time.monotonic() + min(seconds, 8)
def run(i):
    user = traffic.user(i)
    while time.monotonic() < stop:
        user.run(0, "127.0.0.1", port, 10000)
        count[i] += 1
started = time.monotonic()
threads = [threading.Thread(target=run, args=(i,)) for i in range(users)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(f"plain threads, {users}: {sum(count) / (time.monotonic() - started):.0f} requests/s; "
      f"ceiling {users / 0.05:.0f}/s")
PY
