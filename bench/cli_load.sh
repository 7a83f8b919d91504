#!/usr/bin/env bash
# zdv-notify's load mode against a bare client loop, whole processes, on loopback:
#  - cycles per second with --concurrency 8 --interval 0, median of several alternating runs;
#  - peak memory of a 10,000-cycle and a 100,000-cycle run (it should not grow).
# Usage: bench/cli_load.sh [BUILD_DIR] [RUNS] [CYCLES]
set -euo pipefail
build="${1:-build/default}"
runs="${2:-5}"
cycles="${3:-20000}"
source "$(dirname "$0")/rounds.sh"
port="$(start ours "$build/server/zdv-standin-server" --port 0 --quiet --max-connections 8)"

ours=() bare=()
for i in $(seq "$runs"); do
  ours+=("$(rate "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" --count "$cycles" \
             --concurrency 8 --interval 0 --json)")
  bare+=("$(rate "$build/bench/bare_load" "$port" 8 "$cycles")")
done
mo="$(median "${ours[@]}")"; mb="$(median "${bare[@]}")"
echo "zdv-notify cycles/s: ${ours[*]} (median $mo)"
echo "bare client cycles/s: ${bare[*]} (median $mb)"
python3 -c "print('ratio: %.3f (target >= 0.9)' % ($mo / $mb))"

peak() {  # peak resident memory of one run, in KiB
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
small="$(peak "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" --count 10000 --concurrency 8 --json)"
large="$(peak "$build/cli/zdv-notify" --server 127.0.0.1 --port "$port" --count 100000 --concurrency 8 --json)"
echo "peak memory: 10,000 cycles ${small} KiB, 100,000 cycles ${large} KiB"
