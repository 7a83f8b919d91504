#!/usr/bin/env bash
# Runs each fuzz target for a bounded time from a small seed corpus, with inputs up to the
# server's 1 MiB request limit.
set -euo pipefail
build="${1:-build/fuzz}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
run() {
  local target="$1" seconds="$2"
  mkdir -p "$work/$target"
  cp "$here/seeds/$target"/* "$work/$target/"
  echo "-- $target for ${seconds}s"
  local log="$work/$target.log" rc=0
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=1048576 -timeout=10 \
    -print_final_stats=1 -dict="$here/xml.dict" "$work/$target" >"$log" 2>&1 || rc=$?
  if [ "$rc" != 0 ]; then
    tail -n 60 "$log"
    echo "error: $target failed (exit $rc)" >&2
    exit 1
  fi
  grep -E 'DONE|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log"
}
run fuzz_reply "${FUZZ_SECONDS_REPLY:-60}"
run fuzz_request "${FUZZ_SECONDS_REQUEST:-30}"
run fuzz_template "${FUZZ_SECONDS_TEMPLATE:-20}"
run fuzz_script "${FUZZ_SECONDS_SCRIPT:-20}"
run fuzz_saved_run "${FUZZ_SECONDS_SAVED_RUN:-20}"
run fuzz_interval_log "${FUZZ_SECONDS_INTERVAL_LOG:-20}"
run fuzz_capture "${FUZZ_SECONDS_CAPTURE:-30}"
