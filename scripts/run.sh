#!/usr/bin/env bash
# Set-up, build, then the tool: the stand-in server on 127.0.0.1:5500 in the background and the
# dialog in front. The server stops when the dialog closes. Builds and installs only what these
# two need (build/run); scripts/test.sh builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
There is no display here: neither DISPLAY nor WAYLAND_DISPLAY is set, so the dialog cannot open.
To run it under a virtual X server instead:
  apt-get install xvfb xauth          (as root, or with sudo)
  xvfb-run -a bash scripts/run.sh
MSG
  exit 1
fi

build=build/run
log="$build/standin-server.log"
"$build/server/zdv-standin-server" --address 127.0.0.1 --port 5500 >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
sleep 0.3
if kill -0 "$server" 2>/dev/null; then
  echo "Stand-in server listening on 127.0.0.1:5500 (log: $log)."
  echo "Type 127.0.0.1 as the Server IP Address, press Create XML, then Send XML to Server."
else
  echo "The stand-in server could not start: $(tail -n 1 "$log")" >&2
  echo "Port 5500 is probably taken by another server; the dialog opens all the same." >&2
fi
"$build/app/zdvATMPOSAlarmTest"
