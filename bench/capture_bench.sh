#!/usr/bin/env bash
# zdv-notify import of a capture of a million exchanges beside the plainest C loop over libpcap
# that puts the same streams together into requests and replies (and writes nothing), in
# alternating rounds: each round's ratio of wall times, their median, and each one's largest
# resident size, with the capture's size for scale (memory follows the connections open at once,
# not the file). Usage: bench/capture_bench.sh [BUILD_DIR] [ROUNDS] [EXCHANGES] [AT_ONCE]
set -euo pipefail
build="${1:-build/default}"
rounds="${2:-5}"
exchanges="${3:-1000000}"
at_once="${4:-16}"
here="$(dirname "$0")"
# shellcheck source=bench/rounds.sh
source "$here/rounds.sh"

capture="$work/traffic.pcap"
"$build/bench/capture_make" "$capture" "$exchanges" "$at_once"
echo "capture: $exchanges exchanges, $at_once connections at once, $(($(stat -c %s "$capture") / 1048576)) MiB"

# "SECONDS MAX_RSS_MIB" of one whole process.
timed() {
  python3 - "$@" <<'PY'
import os, sys, time
t = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
wall = time.perf_counter() - t
if status != 0:
    sys.exit(f"{sys.argv[1]} failed: status {status}")
print(f"{wall:.3f} {usage.ru_maxrss / 1024:.1f}")
PY
}

plain=() ours=() plain_rss=() ours_rss=()
for round in $(seq "$rounds"); do
  read -r t m < <(timed "$build/bench/plain_capture" "$capture" 5500)
  plain+=("$t"); plain_rss+=("$m")
  read -r t m < <(timed "$build/cli/zdv-notify" import "$capture" -o "$work/session.jsonl")
  ours+=("$t"); ours_rss+=("$m")
  echo "round $round: plain C loop ${plain[-1]} s, zdv-notify import ${ours[-1]} s"
done
lines="$(wc -l <"$work/session.jsonl")"
[ "$lines" = "$exchanges" ] || { echo "error: the session holds $lines exchanges" >&2; exit 1; }
echo "plain C loop (libpcap, reassembly, nothing written): median $(median "${plain[@]}") s, $(median "${plain_rss[@]}") MiB"
echo "zdv-notify import (the session written):            median $(median "${ours[@]}") s, $(median "${ours_rss[@]}") MiB"
echo "import / plain, median of each round's ratio: $(paired "${ours[*]}" "${plain[*]}") (target <= 1.5)"
