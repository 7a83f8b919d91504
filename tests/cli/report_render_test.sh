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

"$notify" --server 127.0.0.1 --port "$port" --duration 2 --rate 200 --concurrency 2 \
  --report "$work/report.html" >/dev/null || { echo "FAIL: the load run failed"; exit 1; }
page="$work/report.html"
for part in "<svg" "Latency over time" "Latency by percentile" "return code"; do
  grep -q "$part" "$page" || { echo "FAIL: the page has no \"$part\""; exit 1; }
done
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
