#!/usr/bin/env bash
# A load run's --report against the stand-in server on loopback: the page fetches nothing and
# holds no script, and headless Chromium renders it into a picture that is not blank.
# Usage: report_render_test.sh ZDV_NOTIFY ZDV_STANDIN_SERVER [PNG_INK]
set -uo pipefail
notify="$1" server="$2" ink="${3:-}"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
"$server" --port 0 --quiet >"$work/server.out" 2>/dev/null &
pid=$!
for _ in $(seq 50); do
  grep -q "listening on" "$work/server.out" && break
  sleep 0.1
done
port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.out")"
[ -n "$port" ] || { echo "FAIL: the server did not start"; exit 1; }

"$notify" --server 127.0.0.1 --port "$port" --duration 2s --rate 200 --concurrency 2 \
  --threshold 'p99<5s' --threshold 'errors<1%' --field Card=4000123412341234 --mask Card \
  --report "$work/report.html" >/dev/null || { echo "FAIL: the load run failed"; exit 1; }
page="$work/report.html"
for part in "<svg" "Latency over time" "Latency by percentile" "return code" "Thresholds" \
            "Every threshold held" "p99&lt;5s" "Throughput over time" "Return codes over time" \
            "started (UTC)" "(zdvATMPOSAlarmTest)" "command line" "Card=400012******1234" \
            "late starts" "0 Notification accepted"; do
  grep -qF "$part" "$page" || { echo "FAIL: the page has no \"$part\""; exit 1; }
done
if grep -q "4000123412341234" "$page"; then echo "FAIL: a masked value is on the page"; exit 1; fi
# Axis ticks at round values: each chart's y labels a step of 1, 2 or 5 times a power of ten
# apart (never 3.54 and 7.08).
python3 - "$page" <<'PY' || exit 1
import math, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
for svg in re.findall(r"<svg.*?</svg>", page, re.S):
    ys = [float(v) for v in re.findall(r'text-anchor="end">([0-9.]+)<', svg)]
    steps = {round(b - a, 9) for a, b in zip(ys, ys[1:])}
    if len(steps) != 1:
        sys.exit(f"FAIL: uneven axis ticks {ys}")
    mantissa = round(steps.pop() / 10 ** math.floor(math.log10(ys[1] - ys[0])), 6)
    if mantissa not in (1, 2, 5):
        sys.exit(f"FAIL: an axis tick is not a round value: {ys}")
PY

# A run in which nothing connected says so at the top and draws no latency.
"$notify" --server 127.0.0.1 --port 1 --count 5 --report "$work/failed.html" >/dev/null
grep -q "No cycle got a reply" "$work/failed.html" || { echo "FAIL: no warning on a failed run"; exit 1; }
if grep -q "Latency by percentile" "$work/failed.html"; then
  echo "FAIL: a failed run draws latency"; exit 1
fi
echo "ok: a failed run's page says so"
for fetch in "<script" "src=" "href=" "@import" "url("; do
  if grep -qi "$fetch" "$page"; then echo "FAIL: the page holds \"$fetch\""; exit 1; fi
done
echo "ok: the page is self-contained ($(wc -c <"$page") bytes)"

browser="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$browser" ] || [ -z "$ink" ]; then
  echo "SKIP: no chromium (scripts/setup.sh installs it) or no image check"
  exit 77
fi
timeout 60 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=900,1400 --screenshot="$work/report.png" \
  "file://$page" >/dev/null 2>&1
[ -s "$work/report.png" ] || { echo "FAIL: chromium wrote no picture"; exit 1; }
share="$("$ink" "$work/report.png")" || { echo "FAIL: cannot read the picture"; exit 1; }
echo "rendered: $share of the pixels inked"
awk -v s="$share" 'BEGIN { exit !(s > 0.03) }' || { echo "FAIL: the rendered page is blank"; exit 1; }
echo "ok: the page renders"
